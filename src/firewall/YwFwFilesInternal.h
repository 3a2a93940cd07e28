#pragma once
// Line and side-file helpers of the firewall client's configuration-file rewrites.
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "core/CZeError.h"
#include "files/FXFile.h"

namespace ywfw_client {

// One whole line of `f` (any length) into `line`, without its newline; false at the end.
bool readWholeLine(FILE* f, std::string& line, bool& hadNewline);

// The line without everything from its first "#", blanks and line ends trimmed on both sides.
std::string trimmedContent(const std::string& line);

// Opens a configuration file for a read that feeds a rewrite ("re").
FILE* openForReading(const std::string& path);
// Test knob: the open of openForReading (null: fopen), so that a read can be made to fail.
extern FILE* (*openForReadingForTest)(const char* path);

// Creates the file a rewrite builds beside its original: a file left under that name is
// removed first and the name made anew, never through a link, with the given permission bits
// whatever the umask; false with errno set on failure, and nothing left behind.
bool createSideFile(auto_handle& handle, const std::string& path, mode_t mode);

// Writes all of `text` into the side file; false with errno set on failure.
bool writeSideFile(const auto_handle& handle, const std::string& text);

// Puts the written side file in the place of `path` (synced, renamed, the folder synced),
// through `handle` when it is given. The empty text on success, else the failed step's text:
// "Couldn't write to " + side for the sync (the side file is then gone and `path` as it
// was), "Couldn't rename " + side + " to " + path, "Couldn't sync the folder of " + path.
// `inPlace`, when given, says whether the new file is at `path`: after success, and after a
// failed folder sync, when only its durability is not known.
std::string replaceBySideFile(const auto_handle* handle, const std::string& side, const std::string& path,
                              CZeError* error = nullptr, bool* inPlace = nullptr);

// The permission bits of `path`, or `fallback` when it cannot be read.
mode_t fileMode(const std::string& path, mode_t fallback);

// Appends `text` and, when asked, a line feed.
void addText(std::string& into, const std::string& text, bool newline);

} // namespace ywfw_client
