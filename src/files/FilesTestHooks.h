#pragma once
// What the file subsystem keeps for its own tests: the calls a test must control and the
// mount-table path. Not part of the exported C interface; production code never sets them.
#include <sys/stat.h>
#include <sys/vfs.h>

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

} // namespace files_internal
