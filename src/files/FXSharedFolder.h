#pragma once
// What the library finds already made in a folder that other users may write (sticky or not, as
// /tmp is, or that another user owns) it uses only when this process's user or root owns it and
// others cannot write it, and a file or FIFO only with one link (another name is another user's
// way to it); a folder there may be writable by others only with the sticky bit, as /tmp is.
// Anything else may have been planted by another local user, to read what we write or to hold
// our locks.
#include <sys/stat.h>

#include <string>

class FXSharedFolder {
public:
    // Users other than the owner and the group may write the folder.
    static bool OthersMayWrite(const struct stat& folder);
    // "" when `st`, the status of `path`, passes the rule above; else why not, naming the path
    // and its owner. Asked whatever the folder.
    static std::string Refusal(const std::string& path, const struct stat& st);
    // The rule where it applies: "" when the folder of `path` is not writable by others or when
    // `st` passes. What the library opens it judges on the descriptor, so another user who may
    // rename entries of the folder can swap nothing in between; what it makes there gives others
    // no access, so such a user can remove it but neither read nor write it.
    static std::string RefusalIn(const std::string& path, const struct stat& st);
    // RefusalIn for what a descriptor has open (status taken with fstat, and kept in `status`
    // when given); its folder is judged through `folderFd` when given, else by its path.
    static std::string RefusalOfOpened(int fd, const std::string& path, struct stat* status = nullptr,
                                       int folderFd = -1);
    // Opens the folder `path` without following a link at its last component and judges it as
    // above. Returns the descriptor (close-on-exec), or -1 with errno set and `refusal` telling
    // why (errno EPERM when the check refused it).
    static int OpenFolder(const std::string& path, std::string& refusal);
    // Opens `name` in the folder `folderFd` without following a link and without waiting on a
    // FIFO (O_NONBLOCK stays set), and judges what was opened before anything else is done with
    // it; `path` names it in the refusal. Returns the descriptor, or -1 with errno set and
    // `refusal` telling why (errno EPERM when the check refused it).
    static int OpenIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                      std::string& refusal, struct stat* status = nullptr);
    // The folder `path` that the library makes and shares. In a folder others may write it is
    // made 01777 like /tmp, so that no user can take away another's entries, and one found there
    // is used only when RefusalIn passes it; else this process's own "<path>.<euid>" (0700) is
    // made or used under the same rule, and `why` tells why `path` was not. Elsewhere it is made
    // as before, 0777 narrowed by the umask. Returns 0 with the folder in `used`, or an errno
    // with `why`.
    static int MakeFolder(const std::string& path, std::string& used, std::string& why);
};
