/*
 * Wraps file-system calls so that callers use UTF-8 names while the system sees native ones. Names
 * going in pass through utfToMbe by way of NativeName; names coming out of directory reads and
 * getcwd pass through mbeToUtf, which settles the ignore-locale switch on its first use. Directory
 * streams carry extra state in two maps keyed by DIR*, each under its own lock: opendir_utf
 * records the directory's name, readdir_utf fills the stream's converted record, and closedir_utf
 * drops both. A stream from opendir_utf must therefore be closed with closedir_utf.
 */
#include "files/UtfCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/FsCalls.h"
#include "core/NameMarkingCore.h"
#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "events/EvEvent.h"
#include "threads/YwCriticalSection.h"

static_assert(sizeof(off_t) == 8, "file calls need 64-bit offsets");

namespace {

// Constant-initialized, so a reader installed during static initialization stays in place. Access
// goes through the atomic builtins.
IgnoreLocaleReader_f g_ignoreLocaleReader = nullptr;
// -1 until the first name from the system is converted; then 0 or 1 for the process.
int ignore_locale = -1;

// Directory-stream tables; built at load, destroyed at exit.
YwCriticalSection dirent_csec;
// Guarded by dirent_csec. A map node does not move when other streams are added or removed, so a
// stream's slot keeps its address until closedir_utf erases it.
std::map<DIR*, name_marking::dirent_utf<struct dirent> > dirent_map;
YwCriticalSection dirname_csec;
// Native directory names, guarded by dirname_csec; they serve only to name the directory when an
// entry is skipped.
std::map<DIR*, std::string> dirname_map;

// Enters at construction, leaves at destruction.
class Section {
public:
    explicit Section(YwCriticalSection& section) : m_section(section) { m_section.enter(true); }
    ~Section()
    {
        // A destructor is noexcept by default, so an exception escaping from leave would end the
        // process.
        try {
            m_section.leave();
        } catch (const YwException&) {
        }
    }

private:
    YwCriticalSection& m_section;
};

// Stores 0 when there is no reader, no value or a value of 0, and 1 otherwise. From then on the
// switch is no longer -1, so a reader installed after the first conversion has no effect. Threads
// racing here may each call the reader and store their result.
void initIgnoreLocale()
{
    IgnoreLocaleReader_f reader = __atomic_load_n(&g_ignoreLocaleReader, __ATOMIC_ACQUIRE);
    unsigned long value = 0;
    const int on = (reader != nullptr && reader(&value) && value != 0) ? 1 : 0;
    __atomic_store_n(&ignore_locale, on, __ATOMIC_RELAXED);
    if (on == 1)
        EvDebug(nullptr).Debug("initIgnoreLocale", "OS locale will be ignored when interpreting file names.");
}

// The format must take two strings, the message and then the name. A second report to the same
// error text replaces the first.
void report(std::string* error, const std::string& message, const char* function, const char* format,
            const char* name)
{
    if (error != nullptr)
        *error = message;
    else
        EvDebug(nullptr).Error(function, format, message.c_str(), name);
}

// Converts the name when constructed. As a temporary inside a call it lives until the full
// expression ends, so the converted text outlasts the system call that reads it.
typedef name_marking::NativeName<&utfToMbe> NativeName;

// Returns a copy, so the text stays usable after the lock is released. A stream with no recorded
// name gives an empty text.
std::string directoryNameOf(DIR* dir)
{
    Section guard(dirname_csec);
    auto it = dirname_map.find(dir);
    return it != dirname_map.end() ? it->second + "/" : std::string();
}

// A skipped entry: one major event and one error line.
void entrySkipped(const char* function, const std::string& message, DIR* dir, const char* nativeName)
{
    std::string text = message + " (";
    // Failing to take the lock costs only the directory part of the message; the event is raised
    // all the same.
    try {
        text += directoryNameOf(dir);
    } catch (const YwException&) {
    }
    text += nativeName;
    text += ")";
    EvEvent event;
    event.addArgument(text.c_str(), EvEvent::ArgText);
    event.MajorEvent(YW_UTF_READDIR_EVENT, 0, 0);
    // The text goes in as an argument because a file name may contain percent signs.
    event.Error(function, "%s", text.c_str());
}

} // namespace

void setIgnoreLocaleReader(IgnoreLocaleReader_f reader)
{
    // Pairs with the acquire load in initIgnoreLocale, so whatever was written before the reader
    // was installed is visible to the thread that calls it.
    __atomic_store_n(&g_ignoreLocaleReader, reader, __ATOMIC_RELEASE);
}

// Returns whatever the conversion produced even when it failed. The error text is written only on
// failure, so a caller that tests it must pass it in empty.
std::string utfToMbe(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    std::string out, message;
    if (!name_marking::utfToNative(name, out, message))
        report(error, message, "utfToMbe", "%s (%s)", name);
    return out;
}

std::string mbeToUtf(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    if (__atomic_load_n(&ignore_locale, __ATOMIC_RELAXED) == -1)
        initIgnoreLocale();
    name_marking::NativeReport problems;
    std::string out =
        name_marking::nativeToUtf(name, __atomic_load_n(&ignore_locale, __ATOMIC_RELAXED) == 1, problems);
    // Both problems can occur for one name. With an error text given, the mark error is written
    // last and is the one that remains.
    if (!problems.localeError.empty())
        report(error, problems.localeError, "mbeToUtf", "%s (%s). Make sure that system locale is set correctly.",
               name);
    if (!problems.markError.empty())
        report(error, problems.markError, "mbeToUtf", "%s (%s)", name);
    return out;
}

std::string ucsToUtf(const char* name, std::string* error)
{
    if (name == nullptr)
        return std::string();
    std::string out, message;
    if (!name_marking::markedForm(name, out, message))
        report(error, message, "ucsToUtf", "%s (%s)", name);
    return out;
}

int stat_utf(const char* name, struct stat* st) { return ::stat(NativeName(name), st); }
int lstat_utf(const char* name, struct stat* st) { return ::lstat(NativeName(name), st); }
int statfs_utf(const char* name, struct statfs* st) { return ::statfs(NativeName(name), st); }
int truncate_utf(const char* name, long length) { return ::truncate(NativeName(name), length); }
int open_utf(const char* name, int flags) { return fs_calls::Open(NativeName(name), flags); }
int open_utf(const char* name, int flags, unsigned int mode) { return fs_calls::Open(NativeName(name), flags, mode); }
int creat_utf(const char* name, unsigned int mode) { return ::creat(NativeName(name), mode); }
// The target comes back as the system's raw bytes, not converted to UTF-8 and without a
// terminating NUL; the return value is its length.
long readlink_utf(const char* name, char* buffer, unsigned long size)
{
    return ::readlink(NativeName(name), buffer, size);
}
int link_utf(const char* existing, const char* newName)
{
    NativeName from(existing);
    NativeName to(newName);
    return ::link(from, to);
}
int symlink_utf(const char* target, const char* linkName)
{
    NativeName from(target);
    NativeName to(linkName);
    return ::symlink(from, to);
}
int rename_utf(const char* from, const char* to)
{
    NativeName source(from);
    NativeName destination(to);
    return fs_calls::Rename(source, destination);
}
int mkdir_utf(const char* name, unsigned int mode) { return fs_calls::Mkdir(NativeName(name), mode); }
int rmdir_utf(const char* name) { return fs_calls::UnlinkAt(AT_FDCWD, NativeName(name), AT_REMOVEDIR); }
int chdir_utf(const char* name) { return ::chdir(NativeName(name)); }
int unlink_utf(const char* name) { return fs_calls::Unlink(NativeName(name)); }
int access_utf(const char* name, int mode) { return ::access(NativeName(name), mode); }
int utime_utf(const char* name, const struct utimbuf* times) { return ::utime(NativeName(name), times); }
int chmod_utf(const char* name, unsigned int mode) { return ::chmod(NativeName(name), mode); }
int chown_utf(const char* name, unsigned int uid, unsigned int gid) { return ::chown(NativeName(name), uid, gid); }
int lchown_utf(const char* name, unsigned int uid, unsigned int gid) { return ::lchown(NativeName(name), uid, gid); }
int mknod_utf(const char* name, unsigned int mode, unsigned long device)
{
    return ::mknod(NativeName(name), mode, device);
}
FILE* fopen_utf(const char* name, const char* mode) { return fs_calls::Fopen(NativeName(name), mode); }
int lchmod_utf(const char*, unsigned int)
{
    errno = ENOSYS;
    return -1;
}

char* getcwd_utf(char* buffer, unsigned long size)
{
    return name_marking::currentDirectoryInto(buffer, size, &mbeToUtf);
}

int getcwd_utf(std::string& out)
{
    try {
        std::string error;
        int code = 0;
        // The exception only carries the message and code to the handler below, which logs it and
        // returns -1.
        if (!name_marking::currentDirectory(out, &mbeToUtf, error, code))
            throw YwException("::getcwd_utf(string&)", error, "ywutf", __LINE__, code);
        return 0;
    } catch (const YwException& e) {
        EvDebug(nullptr).Error("getcwd1_utf", "%s", e.getMessage());
        return -1;
    }
}

DIR* opendir_utf(const char* name)
{
    NativeName native(name);
    DIR* dir = ::opendir(native);
    if (dir == nullptr)
        return nullptr;
    try {
        Section guard(dirname_csec);
        // Assignment rather than insertion: the system may reuse the address of a closed stream,
        // and an old name must not survive.
        dirname_map[dir] = static_cast<const char*>(native);
    } catch (const YwException& e) {
        // Without the recorded name the stream still works, so it is returned anyway.
        EvDebug(nullptr).Error("opendir_utf", "%s", e.getMessage());
    }
    return dir;
}

struct dirent* readdir_utf(DIR* dir, std::string* nativeName)
{
    for (;;) {
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            return nullptr;
        // Set before the entry is known to be usable, so after a skipped entry at the end of the
        // directory it holds the skipped name although null is returned.
        if (nativeName != nullptr)
            *nativeName = entry->d_name;
        // Converted before the lock: a failed conversion may log.
        const std::string utf8 = mbeToUtf(entry->d_name, nullptr);
        std::string failure;
        try {
            Section guard(dirent_csec);
            // Turns the two standard exceptions into YwException, so a lock failure and a storage
            // failure end in the same handler and both skip the entry.
            try {
                name_marking::dirent_utf<struct dirent>& slot = dirent_map[dir];
                slot.assign(*entry, utf8);
                // The lock protects the map, not the record: threads reading the same stream would
                // share this slot.
                return slot.get();
            } catch (const std::bad_alloc&) {
                throw YwException("dirent_utf", "Not enough memory", "ywutf", __LINE__, -1);
            } catch (const std::length_error&) {
                throw YwException("dirent_utf", "Converted name does not fit the entry record", "ywutf", __LINE__,
                                  -1);
            }
        } catch (const YwException& e) {
            failure = e.getMessage();
        }
        // Runs after dirent_csec has been released, since it takes dirname_csec and logs. The
        // system's entry stays valid until the next readdir.
        entrySkipped("readdir_utf", failure, dir, entry->d_name);
    }
}

int readdir_r_utf(DIR* dir, struct dirent* entry, struct dirent** result, std::string* nativeName)
{
    for (;;) {
        const int rc = name_marking::readdirInto(dir, entry, result);
        if (rc != 0 || *result == nullptr)
            return rc;
        if (nativeName != nullptr)
            *nativeName = entry->d_name;
        const std::string utf8 = mbeToUtf(entry->d_name, nullptr);
        // The name is converted in place in the caller's block, so neither the maps nor
        // dirent_csec are involved.
        if (name_marking::putName(entry, utf8, name_marking::kDirentNameRoom))
            return rc;
        entrySkipped("readdir_r_utf", "Converted name does not fit the entry record", dir, entry->d_name);
    }
}

int closedir_utf(DIR* dir)
{
    try {
        {
            // The records go before the stream is closed. After closedir another thread's
            // opendir_utf could receive the same address, and its new entries would be erased
            // here. The two locks are taken in turn, not nested.
            Section guard(dirent_csec);
            dirent_map.erase(dir);
        }
        {
            Section guard(dirname_csec);
            dirname_map.erase(dir);
        }
    } catch (const YwException& e) {
        EvDebug(nullptr).Error("closedir_utf", "%s", e.getMessage());
        return -1;
    }
    return ::closedir(dir);
}
