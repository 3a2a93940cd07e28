#pragma once
// File-system calls of the older layer with UTF-8 names: each converts its name arguments
// to the locale's encoding before the call and returns what the call returns, errno
// included. Native names the locale cannot decode come back marked (their raw bytes between
// U+200B and U+FEFF) and reach the same file when given back. Exported for the product's
// other programs.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <utime.h>

#include <string>

// With `error` given, a failure's message goes there instead of the debug log.
std::string utfToMbe(const char* name, std::string* error);
std::string mbeToUtf(const char* name, std::string* error);
std::string ucsToUtf(const char* name, std::string* error);

int stat_utf(const char* name, struct stat* st);
int lstat_utf(const char* name, struct stat* st);
int statfs_utf(const char* name, struct statfs* st);
int truncate_utf(const char* name, long length);
int open_utf(const char* name, int flags);
int open_utf(const char* name, int flags, unsigned int mode);
int creat_utf(const char* name, unsigned int mode);
long readlink_utf(const char* name, char* buffer, unsigned long size);
int link_utf(const char* existing, const char* newName);
int symlink_utf(const char* target, const char* linkName);
int rename_utf(const char* from, const char* to);
int mkdir_utf(const char* name, unsigned int mode);
int rmdir_utf(const char* name);
int chdir_utf(const char* name);
int unlink_utf(const char* name);
int access_utf(const char* name, int mode);
int utime_utf(const char* name, const struct utimbuf* times);
int chmod_utf(const char* name, unsigned int mode);
int chown_utf(const char* name, unsigned int uid, unsigned int gid);
int lchown_utf(const char* name, unsigned int uid, unsigned int gid);
int mknod_utf(const char* name, unsigned int mode, unsigned long device);
FILE* fopen_utf(const char* name, const char* mode);
int lchmod_utf(const char* name, unsigned int mode);

// A UTF-8 form that does not fit `size` bytes gives null with ERANGE.
char* getcwd_utf(char* buffer, unsigned long size);
int getcwd_utf(std::string& out);
DIR* opendir_utf(const char* name);
// The record (a block of 1304 bytes whose name field may run past the system's 256 bytes)
// stays valid until the next read or the close of the same stream.
struct dirent* readdir_utf(DIR* dir, std::string* nativeName);
// `entry` must be a block of 1304 bytes; an entry whose UTF-8 name does not fit is skipped.
int readdir_r_utf(DIR* dir, struct dirent* entry, struct dirent** result, std::string* nativeName);
int closedir_utf(DIR* dir);

// Reader of the ignore-locale setting (FileSystemAgent, nIgnoreLocale); false when the value
// is missing. The registry installs the real one at load; without it the switch is off.
typedef bool (*IgnoreLocaleReader_f)(unsigned long* value);
void setIgnoreLocaleReader(IgnoreLocaleReader_f reader);

// The event raised when a directory entry is skipped.
const int YW_UTF_READDIR_EVENT = 0x11000006;
