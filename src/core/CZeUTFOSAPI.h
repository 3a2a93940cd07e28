#pragma once
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <utime.h>

#include <string>

#include "core/CZeError.h"

// POSIX file calls for the newer layer: UTF-8 names go through TempFsUTF to the locale's
// encoding, names from the system come back with their bytes, and every call returns a
// CZeError instead of a result and errno. Results go through out-parameters, which are
// written whenever the system call is made.
class CZeUTFOSAPI {
public:
    // Win32 774 with the conversion's message when the name does not convert; `local` then
    // holds the name unconverted.
    static CZeError UTF8ToLocalEncoding(const char* name, std::string& local);
    // Keeps the bytes.
    static CZeError LocalEncodingToUTF8(const char* name, std::string& utf8);

    static CZeError fopen(FILE** fp, const char* name, const char* mode);
    static CZeError freopen(FILE** fp, const char* name, const char* mode, FILE* stream);
    static CZeError open(int* fd, const char* name, int flags, int mode);
    static CZeError open2(int* fd, const char* name, int flags, int unused, int mode);
    static CZeError creat(int* fd, const char* name, int mode);
    static CZeError readlink(int* readSize, const char* name, char* buffer, size_t size);
    // `szTempFileName` gets the name of a new empty file made from the pattern's trailing
    // XXXXXX; it needs room for the pattern's length.
    static CZeError mktemp(char* szTempFileName, char* pattern);
    static CZeError access(const char* name, int mode);
    static CZeError chmod(const char* name, mode_t mode);
    static CZeError remove(const char* name);
    static CZeError stat(const char* name, struct stat* info);
    static CZeError lstat(const char* name, struct stat* info);
    static CZeError statfs(const char* name, struct statfs* info);
    static CZeError mkdir(const char* name, mode_t mode);
    static CZeError chdir(const char* name);
    static CZeError rmdir(const char* name);
    static CZeError unlink(const char* name);
    static CZeError utime(const char* name, const struct utimbuf* times);
    static CZeError rename(const char* from, const char* to);
    static CZeError link(const char* existing, const char* newName);
    static CZeError symlink(const char* target, const char* newName);
    static CZeError opendir(DIR** dir, const char* name);
    // Inode and name only; ENOENT at the end; EOVERFLOW for a name of 256 bytes or more.
    static CZeError readdir(struct dirent* entry, DIR* dir);
    // Success with *result null at the end.
    static CZeError readdir_r(DIR* dir, struct dirent* entry, struct dirent** result);
};
