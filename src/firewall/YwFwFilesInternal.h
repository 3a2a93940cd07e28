#pragma once
// Line and side-file helpers of the firewall client's configuration-file rewrites. Every file
// is reached through its folder's descriptor, never through a link, and what was judged is
// read and replaced through the descriptor that judged it.
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/CZeError.h"
#include "files/FXFile.h"

namespace ywfw_client {

// One whole line of `f` (any length) into `line`, without its newline; false at the end.
bool readWholeLine(FILE* f, std::string& line, bool& hadNewline);

// The line of `text` that starts at `at` into `line`, without its newline; false past the end.
// `at` moves behind the line.
bool nextLine(const std::string& text, size_t& at, std::string& line, bool& hadNewline);

// The line without everything from its first "#", blanks and line ends trimmed on both sides.
std::string trimmedContent(const std::string& line);

// The folder of configuration files one operation works in, held open: its files are opened
// relative to it. Others may make entries in a shared one (writable by others or by its
// group, or another user's), so what is found there is judged before it is used.
class ConfigFolder {
public:
    // Opens `dir` (its last component not followed) and judges it; false with errno and `why`.
    bool Open(const std::string& dir, std::string& why);
    // The folder of `path` opened as above; `name` receives the last component.
    bool OpenOf(const std::string& path, std::string& name, std::string& why);
    int Descriptor() const { return m_fd.get(); }
    bool Shared() const { return m_shared; }
    std::string PathOf(const std::string& name) const { return m_dir + "/" + name; }

private:
    auto_handle m_fd;
    std::string m_dir;
    bool m_shared = false;
};

// Opens `name` of the folder with `flags` (O_RDONLY or O_RDWR) without following a link and
// without waiting on a FIFO, and judges what was opened before anything is done with it: a
// regular file, and in a shared folder root's or this user's, with one link, not writable by
// others. -1 with errno on failure: ENOENT for a missing file (`why` empty), EPERM for a
// refused one (`why` says why, and the refusal is logged under `fn`).
int openConfigFile(const char* fn, const ConfigFolder& folder, const std::string& name, int flags,
                   struct stat& st, std::string& why);

// All of an opened configuration file, at most the reader's bound; false with errno set.
bool readOpened(int fd, std::string& text);
// Test knob: the read of readOpened (null: read(2)), so that a read can be made to fail.
extern ssize_t (*readForTest)(int fd, void* buffer, size_t size);

// The mode of a file that replaces `old`: its permission bits, never set-id or sticky ones.
mode_t rewrittenMode(const struct stat& old);

// Creates the file a rewrite builds beside its original, `side` in the folder: a file left
// under that name is removed first and the name made anew, never through a link, with the
// given permission bits whatever the umask; false with errno set on failure, and nothing left.
bool createSideFile(const ConfigFolder& folder, auto_handle& handle, const std::string& side, mode_t mode);

// Writes all of `text` into the side file; false with errno set on failure.
bool writeSideFile(const auto_handle& handle, const std::string& text);

// Puts the written side file in the place of `name` (synced through `handle`, renamed, the
// folder synced). The empty text on success, else the failed step's text: "Couldn't write to "
// + side for the sync (the side file is then gone and the name as it was), "Couldn't rename " +
// side + " to " + path, "Couldn't sync the folder of " + path. A side file that is no longer
// the one `handle` wrote is not renamed. `inPlace`, when given, says whether the new file is at
// the name: after success, and after a failed folder sync, when only its durability is not known.
std::string replaceBySideFile(const ConfigFolder& folder, const auto_handle& handle, const std::string& side,
                              const std::string& name, CZeError* error = nullptr, bool* inPlace = nullptr);

// Removes `name` of the folder (through the file-system seam); errors are ignored.
void removeName(const ConfigFolder& folder, const std::string& name);

// Appends `text` and, when asked, a line feed.
void addText(std::string& into, const std::string& text, bool newline);

} // namespace ywfw_client
