/*
 * Wraps file-system calls so that callers pass UTF-8 names while the system gets them in the
 * locale's encoding. Names going out pass through utfToMbe inside a NativeName; names from getcwd
 * and readdir come back through mbeToUtf, which obeys the process-wide s_iIgnoreLocale. Directory
 * streams also use two tables keyed by DIR*, each behind its own lock, and the two locks are not
 * held together. A stream from opendir_utf must end in closedir_utf, which drops its table
 * entries. Calls through fs_calls can be made to fail by a test hook; those written with :: go
 * straight to the system.
 */
#include "core/TempFsUTF.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/CLogWriterInterface.h"
#include "core/FXCriticalSection.h"
#include "core/FsCalls.h"
#include "core/auto_lock.h"

static_assert(sizeof(off_t) == 8, "file calls need 64-bit offsets");

// -1 means not set yet, 0 follow the locale, 1 ignore it. It is read and written with atomic
// operations, as conversions may run on several threads.
int TempFsUTF::s_iIgnoreLocale = -1;

namespace {

// Directory-stream tables; built at load, destroyed at exit.
FXCriticalSection g_direntCsec;
// Holds the latest converted entry of each stream, which is the memory readdir_utf hands out.
// Guarded by g_direntCsec.
std::map<DIR*, name_marking::dirent_utf<struct dirent> > g_direntMap;
FXCriticalSection g_dirnameCsec;
// Native folder name of each stream from opendir_utf, used only in error messages. Guarded by
// g_dirnameCsec.
std::map<DIR*, std::string> g_dirnameMap;

// Owns the converted text, so a temporary written inside a call's arguments lives until that call
// returns. A failed conversion is logged and the name goes to the system unchanged.
typedef name_marking::NativeName<&TempFsUTF::utfToMbe> NativeName;

// The message goes to the caller's text, or else to an error line under the caller's name.
void report(std::string* error, const std::string& message, const char* name, const char* function, int line,
            bool hint)
{
    // A caller that passes a string gets the bare message and nothing is logged; the name and the
    // locale hint appear only in the log line.
    if (error != nullptr)
        *error = message;
    else if (hint)
        GetLogWriter()->LogMessage(-1, function, line, 0, nullptr, "%s (%s); Make sure system locale is set correctly",
                                   message.c_str(), name);
    else
        GetLogWriter()->LogMessage(-1, function, line, 0, nullptr, "%s (%s)", message.c_str(), name);
}

std::string directoryNameOf(DIR* dir)
{
    auto_lock guard(g_dirnameCsec);
    auto it = g_dirnameMap.find(dir);
    // A stream that is not in the table gives an empty prefix, so the message then shows the entry
    // name alone.
    return it != g_dirnameMap.end() ? it->second + "/" : std::string();
}

} // namespace

void TempFsUTF::SetIgnoreLocale(bool ignore)
{
    __atomic_store_n(&s_iIgnoreLocale, ignore ? 1 : 0, __ATOMIC_RELAXED);
    if (ignore)
        ZE_LOG(1, "OS locale will be ignored when interpreting file names");
}

std::string TempFsUTF::utfToMbe(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    std::string out, message;
    if (!name_marking::utfToNative(name, out, message))
        report(error, message, name, __PRETTY_FUNCTION__, __LINE__, false);
    return out;
}

std::string TempFsUTF::mbeToUtf(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    int ignore = -1;
    // The first conversion settles an unset flag to 0. The exchange acts only on -1, so it cannot
    // overwrite a value that SetIgnoreLocale has just stored.
    __atomic_compare_exchange_n(&s_iIgnoreLocale, &ignore, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    ignore = __atomic_load_n(&s_iIgnoreLocale, __ATOMIC_RELAXED);
    name_marking::NativeReport problems;
    std::string out = name_marking::nativeToUtf(name, ignore == 1, problems);
    if (!problems.localeError.empty())
        report(error, problems.localeError, name, __PRETTY_FUNCTION__, __LINE__, true);
    if (!problems.markError.empty())
        report(error, problems.markError, name, __PRETTY_FUNCTION__, __LINE__, false);
    return out;
}

std::string TempFsUTF::ucsToUtf(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    std::string out, message;
    if (!name_marking::markedForm(name, out, message))
        report(error, message, name, __PRETTY_FUNCTION__, __LINE__, false);
    return out;
}

char* TempFsUTF::getcwd_utf(char* buffer, size_t size)
{
    return name_marking::currentDirectoryInto(buffer, size, &TempFsUTF::mbeToUtf);
}

int TempFsUTF::getcwd_utf(std::string& path)
{
    std::string error;
    int code = 0;
    if (!name_marking::currentDirectory(path, &TempFsUTF::mbeToUtf, error, code)) {
        ZE_LOG(-1, "%s", error.c_str());
        return -1;
    }
    return 0;
}

DIR* TempFsUTF::opendir_utf(const char* name)
{
    NativeName native(name);
    DIR* dir = ::opendir(native);
    if (dir == nullptr)
        return nullptr;
    auto_lock guard(g_dirnameCsec);
    // Assigning rather than inserting matters: a leftover entry under a reused DIR address is
    // replaced.
    g_dirnameMap[dir] = static_cast<const char*>(native);
    return dir;
}

struct dirent* TempFsUTF::readdir_utf(DIR* dir, std::string* rawName)
{
    // An entry whose converted name cannot be stored is logged and skipped, and the loop reads the
    // next one, so null still comes only from readdir itself.
    for (;;) {
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            return nullptr;
        if (rawName != nullptr)
            *rawName = entry->d_name;
        // Converted before the lock: a failed conversion may log.
        const std::string utf8 = mbeToUtf(entry->d_name, nullptr);
        const char* failure = nullptr;
        {
            auto_lock guard(g_direntCsec);
            try {
                name_marking::dirent_utf<struct dirent>& slot = g_direntMap[dir];
                // assign builds the new block before freeing the old one, so the record returned
                // earlier for this stream becomes invalid here.
                slot.assign(*entry, utf8);
                return slot.get();
            } catch (const std::bad_alloc&) {
                failure = "Not enough memory";
            } catch (const std::length_error&) {
                failure = "Converted name does not fit the entry record";
            }
        }
        // By now g_direntCsec is released, so directoryNameOf can take its own lock without
        // nesting. The entry is still readable because readdir has not been called again.
        const std::string text = std::string(failure) + " (" + directoryNameOf(dir) + entry->d_name + ")";
        ZE_LOG(-1, "%s", text.c_str());
    }
}

int TempFsUTF::readdir_r_utf(DIR* dir, struct dirent* entry, struct dirent** result, std::string* rawName)
{
    for (;;) {
        const int rc = name_marking::readdirInto(dir, entry, result);
        if (rc != 0 || *result == nullptr)
            return rc;
        // The raw name must be taken here, before putName writes the UTF-8 form over the same
        // field.
        if (rawName != nullptr)
            *rawName = entry->d_name;
        const std::string utf8 = mbeToUtf(entry->d_name, nullptr);
        // The room is that of a kDirentBlockSize block, so the caller's record must be that large;
        // a plain struct dirent could be overrun by a long name.
        if (name_marking::putName(entry, utf8, name_marking::kDirentNameRoom))
            return rc;
        const std::string text = std::string("Converted name does not fit the entry record (") + directoryNameOf(dir) +
                                 entry->d_name + ")";
        ZE_LOG(-1, "%s", text.c_str());
    }
}

int TempFsUTF::closedir_utf(DIR* dir)
{
    {
        auto_lock guard(g_direntCsec);
        // Both tables are cleared before the stream is closed. Afterwards another thread's opendir
        // could get the same address, and a late erase would remove its entry.
        g_direntMap.erase(dir);
    }
    {
        auto_lock guard(g_dirnameCsec);
        g_dirnameMap.erase(dir);
    }
    return ::closedir(dir);
}

int TempFsUTF::truncate_utf(const char* name, off_t length) { return ::truncate(NativeName(name), length); }
int TempFsUTF::stat_utf(const char* name, struct stat* info) { return ::stat(NativeName(name), info); }
int TempFsUTF::lstat_utf(const char* name, struct stat* info) { return ::lstat(NativeName(name), info); }
int TempFsUTF::statfs_utf(const char* name, struct statfs* info) { return ::statfs(NativeName(name), info); }
// No mode is passed on, so it is 0; flags that create a file need the overload with a mode.
int TempFsUTF::open_utf(const char* name, int flags) { return fs_calls::Open(NativeName(name), flags); }
int TempFsUTF::open_utf(const char* name, int flags, mode_t mode) { return fs_calls::Open(NativeName(name), flags, mode); }
int TempFsUTF::creat_utf(const char* name, mode_t mode) { return ::creat(NativeName(name), mode); }
ssize_t TempFsUTF::readlink_utf(const char* name, char* buffer, size_t size)
{
    // Only the link's own name is converted. The target arrives as native bytes, and readlink adds
    // no closing zero.
    return ::readlink(NativeName(name), buffer, size);
}
int TempFsUTF::link_utf(const char* existing, const char* newName)
{
    NativeName from(existing);
    NativeName to(newName);
    return ::link(from, to);
}
int TempFsUTF::symlink_utf(const char* target, const char* linkName)
{
    // The target is converted too, so the link stores native bytes that the system can follow.
    NativeName from(target);
    NativeName to(linkName);
    return ::symlink(from, to);
}
int TempFsUTF::mkdir_utf(const char* name, mode_t mode) { return fs_calls::Mkdir(NativeName(name), mode); }
// Removing a folder goes through UnlinkAt, so a test hook sees it as an Unlink call with
// AT_REMOVEDIR.
int TempFsUTF::rmdir_utf(const char* name) { return fs_calls::UnlinkAt(AT_FDCWD, NativeName(name), AT_REMOVEDIR); }
int TempFsUTF::chdir_utf(const char* name) { return ::chdir(NativeName(name)); }
int TempFsUTF::unlink_utf(const char* name) { return fs_calls::Unlink(NativeName(name)); }
int TempFsUTF::rename_utf(const char* from, const char* to)
{
    NativeName source(from);
    NativeName destination(to);
    return fs_calls::Rename(source, destination);
}
FILE* TempFsUTF::fopen_utf(const char* name, const char* mode) { return fs_calls::Fopen(NativeName(name), mode); }
int TempFsUTF::access_utf(const char* name, int mode) { return ::access(NativeName(name), mode); }
int TempFsUTF::utime_utf(const char* name, const struct utimbuf* times) { return ::utime(NativeName(name), times); }
int TempFsUTF::chmod_utf(const char* name, mode_t mode) { return ::chmod(NativeName(name), mode); }
int TempFsUTF::chown_utf(const char* name, uid_t owner, gid_t group) { return ::chown(NativeName(name), owner, group); }
int TempFsUTF::lchown_utf(const char* name, uid_t owner, gid_t group)
{
    return ::lchown(NativeName(name), owner, group);
}
int TempFsUTF::mknod_utf(const char* name, mode_t mode, dev_t device) { return ::mknod(NativeName(name), mode, device); }
int TempFsUTF::lchmod_utf(const char*, mode_t)
{
    // Fails on every call without looking at its arguments; callers must be ready for ENOSYS.
    errno = ENOSYS;
    return -1;
}
