#pragma once
// What the library finds already made in a folder that other users may write (sticky or not, as
// /tmp is, or that another user owns) it uses only when this process's user or root owns it and
// others cannot write it, and a file or FIFO only with one link (another name is another user's
// way to it); a folder there may be writable by others only with the sticky bit, as /tmp is.
// Anything else may have been planted by another local user, to read what we write or to hold
// our locks.
#include <sys/stat.h>

#include <cstddef>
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
    // What a file opened in a shared folder must be: a FIFO only where a FIFO is the job.
    enum Kind { RegularFile, FifoFile };
    // OpenIn (no link followed, no wait on a FIFO, no controlling terminal taken) for a file of
    // one kind: anything else at the name is refused (EPERM) before it is used.
    static int OpenFileIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                          Kind kind, std::string& refusal, struct stat* status = nullptr);
    // A lock file `name` in the folder `folderFd`, opened (made with `mode` when missing) as by
    // OpenFileIn(RegularFile), and refused as it refuses. One that belongs to another user, or is
    // this user's with bits beyond `mode`, is not narrowed but replaced: a new empty file is made
    // beside it with `mode` and renamed over it, so that no descriptor another process took of
    // the old one holds the lock. Where the replacement cannot be made (another user's file in a
    // sticky folder, for a process that is not root) the old file is refused and left as it was.
    // `replaced`, when given, tells whether the file was replaced.
    static int OpenLockFileIn(int folderFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                              std::string& refusal, struct stat* status = nullptr, bool* replaced = nullptr);
    // The folder `name` of the folder `parentFd`, made with mkdirat when missing and changed
    // only through the descriptor of what was opened (no link followed): a folder this call made
    // is fchmod'ed to `mode` once fstat shows it is this user's folder; one found there is judged
    // as RefusalOfOpened judges it and left as it is. Returns the descriptor (close-on-exec), or
    // -1 with errno set and `refusal` telling why; `made`, when given, tells whether it was made.
    static int MakeFolderIn(int parentFd, const std::string& name, const std::string& path, mode_t mode,
                            std::string& refusal, bool* made = nullptr);
    // Reads an open file from its current offset to its end, at most `limit` bytes: 0, EFBIG when
    // there is more, or the errno of a failed read (EAGAIN for a FIFO with nothing in it).
    static int ReadBounded(int fd, size_t limit, std::string& bytes);
    // The mode of a file rewritten in the place of one with mode `old`: never a set-id or sticky
    // bit, never wider than the old file nor than `limit`.
    static mode_t RewrittenMode(mode_t old, mode_t limit);

    // The folder `path` that the library makes and shares. In a folder others may write it is
    // made 01777 like /tmp, so that no user can take away another's entries, and one found there
    // is used only when RefusalIn passes it; else this process's own "<path>.<euid>" (0700) is
    // made or used under the same rule, and `why` tells why `path` was not. When that name is
    // refused too, this user's one fallback "<path>.<euid>.XXXXXX" (0700): the first by name of
    // those already there that pass, so that the next process finds the same one, or one made
    // now; other fallbacks of this user left empty are removed. Every folder is made with mkdirat
    // and re-moded only through the descriptor of what was made. Elsewhere it is made as before,
    // 0777 narrowed by the umask. Returns 0 with the folder in `used`, or an errno with `why`.
    static int MakeFolder(const std::string& path, std::string& used, std::string& why);
};
