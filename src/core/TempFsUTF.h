#pragma once
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <utime.h>

#include <string>

#include "core/NameMarkingCore.h"

// The newer layer's file-name calls: names are UTF-8 inside the system and are converted to
// the locale's encoding at the system call; native names the locale cannot decode come back
// marked (raw bytes between U+200B and U+FEFF) and reach the same file when given back.
// The *_utf twins take and return what the system call does, errno included.
class TempFsUTF {
public:
    template <class T> using dirent_utf = name_marking::dirent_utf<T>;

    // Non-zero: every native name with a byte above 0x7F is marked, whatever the locale.
    static void SetIgnoreLocale(bool ignore);

    // With `error` given, a failure's message goes there instead of the log. A name that
    // does not convert comes back as its bytes unchanged.
    static std::string utfToMbe(const char* name, std::string* error = nullptr);
    static std::string mbeToUtf(const char* name, std::string* error = nullptr);
    // The marked form, whatever the switch and the locale.
    static std::string ucsToUtf(const char* name, std::string* error = nullptr);

    // A form that does not fit `size` bytes gives null with ERANGE.
    static char* getcwd_utf(char* buffer, size_t size);
    static int getcwd_utf(std::string& path);

    static DIR* opendir_utf(const char* name);
    // The record stays valid until the next read or the close of the same stream; its name
    // field may run past the system's 256 bytes into the block behind it.
    static struct dirent* readdir_utf(DIR* dir, std::string* rawName = nullptr);
    // `entry` must be a block of name_marking::kDirentBlockSize bytes; an entry whose UTF-8
    // name does not fit it is skipped.
    static int readdir_r_utf(DIR* dir, struct dirent* entry, struct dirent** result, std::string* rawName = nullptr);
    static int closedir_utf(DIR* dir);

    static int truncate_utf(const char* name, off_t length);
    static int stat_utf(const char* name, struct stat* info);
    static int lstat_utf(const char* name, struct stat* info);
    static int statfs_utf(const char* name, struct statfs* info);
    static int open_utf(const char* name, int flags);
    static int open_utf(const char* name, int flags, mode_t mode);
    static int creat_utf(const char* name, mode_t mode);
    static ssize_t readlink_utf(const char* name, char* buffer, size_t size);
    static int link_utf(const char* existing, const char* newName);
    static int symlink_utf(const char* target, const char* linkName);
    static int mkdir_utf(const char* name, mode_t mode);
    static int rmdir_utf(const char* name);
    static int chdir_utf(const char* name);
    static int unlink_utf(const char* name);
    static int rename_utf(const char* from, const char* to);
    static FILE* fopen_utf(const char* name, const char* mode);
    static int access_utf(const char* name, int mode);
    static int utime_utf(const char* name, const struct utimbuf* times);
    static int chmod_utf(const char* name, mode_t mode);
    static int chown_utf(const char* name, uid_t owner, gid_t group);
    static int lchown_utf(const char* name, uid_t owner, gid_t group);
    static int mknod_utf(const char* name, mode_t mode, dev_t device);
    static int lchmod_utf(const char* name, mode_t mode);

private:
    static int s_iIgnoreLocale;
};
