#pragma once
// Line and side-file helpers of the firewall client's configuration-file rewrites.
#include <cstdio>
#include <string>

#include <sys/types.h>

namespace ywfw_client {

// One whole line of `f` (any length) into `line`, without its newline; false at the end.
bool readWholeLine(FILE* f, std::string& line, bool& hadNewline);

// The line without everything from its first "#", blanks and line ends trimmed on both sides.
std::string trimmedContent(const std::string& line);

// Creates (or truncates) the file a rewrite builds beside its original: never through a link,
// with the given permission bits whatever the umask; null with errno set on failure.
FILE* openSideFile(const std::string& path, mode_t mode);

// The permission bits of `path`, or `fallback` when it cannot be read.
mode_t fileMode(const std::string& path, mode_t fallback);

// Writes all of `text` and, when asked, a line feed; false on a write failure.
bool writeText(FILE* f, const std::string& text, bool newline);

} // namespace ywfw_client
