#pragma once
// What the file subsystem keeps for its own tests: the calls a test must control and the
// mount-table path. Not part of the exported C interface; production code never sets them.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <sys/types.h>

#include <string>

namespace files_internal {

// The calls behind the file-system type probe; null restores the real call.
typedef int (*StatfsCall_f)(const char* path, struct statfs* info);
typedef int (*StatCall_f)(const char* path, struct stat* info);
void SetFsProbeCalls(StatfsCall_f statfsCall, StatCall_f statCall);
int ProbeStatfs(const char* path, struct statfs* info);
int ProbeStat(const char* path, struct stat* info);

// The mount table the readers open; the empty text restores "/etc/mtab".
void SetMountTablePath(const std::string& path);
std::string MountTablePath();

// Every regular-expression match through the counted engine, also for the simple expressions
// that are otherwise bounded before they run: the two roads must give the same answers.
void SetRegexAlwaysCounted(bool counted);
bool RegexAlwaysCounted();

// The calls behind the replace of a file (files/FXSideFile.h): the side file's writes, the
// syncs of the file and of its folder, and the rename. A null member restores the real call.
struct ReplaceCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
};
void SetReplaceCalls(const ReplaceCalls& calls);
ssize_t ReplaceWrite(int fd, const void* data, size_t size);
int ReplaceFsync(int fd);
int ReplaceRename(const char* from, const char* to);
int ReplaceRenameAt(int fromFolder, const char* from, int toFolder, const char* to);

// Side files always made with a name, as on a file system without unnamed temporary files.
void SetSideFilesNamed(bool named);
bool SideFilesNamed();

} // namespace files_internal
