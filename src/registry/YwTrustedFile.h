#pragma once
// What a process that may be root runs or loads: a file that no one but root or this process's
// user can have chosen. The file and every folder above it, as named and as resolved, belong to
// root or to this user, and no one else may change them: group write only for the product's
// group, and a folder others may write only with the sticky bit, which keeps our entries ours.
// A file that passes cannot be swapped by another user between the check and its use.
#include <sys/stat.h>

#include <string>

class YwTrustedFile {
public:
    // "" when `path` passes, else why not. A name that cannot be looked at (a missing file
    // included) is refused with the system's text.
    static std::string Refusal(const std::string& path);
    // Judges `path` as above, opens the resolved file once (its last part without following a
    // link, without waiting on a FIFO, close-on-exec) and judges what was opened: a regular
    // file passing the same rule. Read-only where that is allowed, else for execution only
    // (O_PATH). Returns the descriptor, or -1 with `refusal` telling why; `resolved` gets the
    // path without links.
    static int Open(const std::string& path, std::string& refusal, std::string* resolved = nullptr);
    // The rule for one status taken without following a link (fstat of what was opened): ""
    // or why not, naming `name`.
    static std::string RefusalOfStatus(const std::string& name, const struct stat& st);
    // For a descriptor of Open: the interpreter a "#!" line names, or "" for a file without one
    // (or one that cannot be read). An interpreter of a script is judged by the same rule.
    static std::string Interpreter(int fd);
};
