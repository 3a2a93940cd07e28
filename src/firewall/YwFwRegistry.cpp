// Registry glue of the firewall library: values under its own "~" rule, sub-key lists, the
// product type, the directory caches and the firewall file lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/FsCalls.h"
#include "core/YwException.h"
#include "files/FXFile.h"
#include "files/FXSharedFolder.h"
#include "firewall/YwFwError.h"
#include "firewall/YwFwInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"
#include "threads/YwFileLock.h"
#include "threads/YwNamedSyncStaticStorage.h"
#include "ywfw.h"

namespace {

const char kRegKeyError[] = "Unable to open registry key \"%s\": %s";

bool focusUsable(const char* focus)
{
    if (focus == nullptr || *focus == '\0')
        return false;
    if (strcmp(focus, ".") == 0 || strcmp(focus, "..") == 0)
        return false;
    return strpbrk(focus, "/\\") == nullptr;
}

// The key to open: a "~" key expanded, any other as it stands. False when it cannot be named.
bool resolveKey(const char* key, std::string& resolved)
{
    if (key == nullptr)
        return false;
    if (key[0] == '~')
        return ywfw_internal::expandFocusKey(key, resolved);
    resolved = key;
    return true;
}

void logRegistryError(const char* key, const char* reason)
{
    ywfw_log_msg(0, 0, 1, "", kRegKeyError, key != nullptr ? key : "(null)", reason);
}

// Runs a registry operation; every exception becomes the error line and `failure`: these are
// C functions.
template <typename Result, typename Work>
Result guarded(const char* key, Result failure, Work work)
{
    try {
        return work();
    } catch (const YwException& e) {
        logRegistryError(key, e.getMessage() != nullptr ? e.getMessage() : "");
    } catch (...) {
        logRegistryError(key, "unknown error");
    }
    return failure;
}

} // namespace

bool ywfw_internal::expandFocusKey(const char* key, std::string& expanded)
{
    const char* focus = YWPI_Focus::getFocus();
    if (!focusUsable(focus))
        return false;
    expanded = std::string("Orvanta/") + focus + "/" + (key + 1);
    return true;
}

extern "C" int ywfw_get_reg_value(const char* key, const char* name, char* buffer, int size)
{
    std::string resolved;
    if (!resolveKey(key, resolved) || name == nullptr)
        return -1;
    return guarded(key, -1, [&]() -> int {
        YwRegKey regKey(true);
        regKey.open(resolved.c_str(), false);
        const char* value = regKey.getValue(name);
        if (value == nullptr)
            return -1;
        size_t length = strlen(value);
        if (length + 1 > static_cast<size_t>(size < 0 ? 0 : size))
            return length + 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length + 1);
        memcpy(buffer, value, length + 1);
        return 0;
    });
}

extern "C" int ywfw_set_reg_value(const char* key, const char* name, const char* value)
{
    std::string resolved;
    if (!resolveKey(key, resolved) || name == nullptr || value == nullptr)
        return -1;
    return guarded(key, -1, [&]() -> int {
        YwRegKey regKey(true);
        if (key[0] == '~') {
            // The instance must exist under the registry root in force.
            struct stat st;
            std::string instanceDir = regKey.getRoot() + "/Orvanta/" + YWPI_Focus::getFocus();
            if (stat(instanceDir.c_str(), &st) != 0)
                return -1;
        }
        regKey.open(resolved.c_str(), false);
        regKey.setValue(name, value);
        return 0;
    });
}

extern "C" char* ywfw_get_subkey_list(const char* key, int* count)
{
    if (count != nullptr)
        *count = 0;
    if (key == nullptr)
        return nullptr;
    char* result = guarded(key, static_cast<char*>(nullptr), [&]() -> char* {
        std::list<std::string> names;
        YWPlatformInfo info;
        bool listed;
        if (key[0] == '~') {
            if (!focusUsable(YWPI_Focus::getFocus()))
                return nullptr;
            listed = info.getSubKeys(key, &names);
        } else {
            listed = info.getRegSubKeysFromAbsPath(key, &names);
        }
        if (!listed)
            return nullptr;
        std::string joined;
        for (const std::string& n : names) {
            if (&n != &names.front())
                joined += ' ';
            joined += n;
            if (count != nullptr)
                ++*count;
        }
        return strdup(joined.c_str());
    });
    if (result == nullptr && count != nullptr)
        *count = 0;
    return result;
}

extern "C" int ywfw_get_producttype(void)
{
    return YWPI_Focus::getProductType();
}

// Directories ---------------------------------------------------------------------------------

namespace {

const int kDirSize = 1024;

// A directory cache: filled once under the lock and never rewritten, so a returned pointer
// always shows a whole text.
struct DirCache {
    char text[kDirSize] = {0};
};

std::mutex& dirMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

DirCache g_logDir, g_baseDir, g_configDir, g_tempDir;
// The override: each setting publishes a new copy that is never freed.
std::atomic<const char*> g_logOverride{nullptr};

// Reads the value into the cache when it fits; true when the cache holds a text afterwards.
bool fillFromRegistry(DirCache& cache, const char* section, const char* name)
{
    char value[kDirSize];
    if (ywfw_get_reg_value(section, name, value, sizeof value) != 0 || value[0] == '\0')
        return false;
    memcpy(cache.text, value, strlen(value) + 1);
    return true;
}

} // namespace

extern "C" const char* ywfw_get_log_dir(void)
{
    const char* override = g_logOverride.load();
    if (override != nullptr)
        return override;
    std::lock_guard<std::mutex> guard(dirMutex());
    if (g_logDir.text[0] != '\0')
        return g_logDir.text;
    char value[kDirSize];
    int rc = ywfw_get_reg_value("~EventManager", "dEVLOGDIR", value, sizeof value);
    if (rc < 0)
        strcpy(g_logDir.text, "/var/log");
    else if (rc == 0)
        memcpy(g_logDir.text, value, strlen(value) + 1);
    return g_logDir.text;
}

extern "C" void ywfw_set_log_dir(const char* dir)
{
    if (dir == nullptr || *dir == '\0')
        return;
    // Earlier texts stay alive: a caller may still hold one.
    static std::list<std::string>* published = new std::list<std::string>;
    std::lock_guard<std::mutex> guard(dirMutex());
    published->emplace_back(dir, strnlen(dir, kDirSize - 1));
    g_logOverride.store(published->back().c_str());
}

extern "C" const char* ywfw_get_base_dir(void)
{
    std::lock_guard<std::mutex> guard(dirMutex());
    if (g_baseDir.text[0] != '\0' || fillFromRegistry(g_baseDir, "~Base", "dBASEHOME"))
        return g_baseDir.text;
    return nullptr;
}

extern "C" const char* ywfw_get_config_dir(void)
{
    std::lock_guard<std::mutex> guard(dirMutex());
    if (g_configDir.text[0] != '\0' || fillFromRegistry(g_configDir, "~Base", "sConfigDir") ||
        fillFromRegistry(g_configDir, "~Base", "dBASEHOME"))
        return g_configDir.text;
    return nullptr;
}

extern "C" const char* ywfw_get_temp_dir(void)
{
    std::lock_guard<std::mutex> guard(dirMutex());
    if (g_tempDir.text[0] != '\0' || fillFromRegistry(g_tempDir, "~Base", "dORVANTATEMPDIR"))
        return g_tempDir.text;
    return nullptr;
}

// The firewall file lock ----------------------------------------------------------------------

namespace {

const char kLockName[] = "FwLock.txt";
const int kLockNameTries = 16;

// Whether the lock file found can be used as it is: a regular file of one link, root's or this
// user's (or, where the product has a group, one of that group's, which its other users make),
// that no one but its owner and group may open. A descriptor another user took while it was
// wider would keep its record lock, and ours would wait on it for ever.
bool lockFileUsable(const struct stat& st)
{
    gid_t group = 0;
    const bool owner = st.st_uid == geteuid() || st.st_uid == 0 || (ywOrvantaGroupId(group) && st.st_gid == group);
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && owner && (st.st_mode & 07777 & ~static_cast<mode_t>(0660)) == 0;
}

// A lock file that is not usable is replaced: a new one, 0600, renamed over it, so that no
// descriptor taken on the old one counts. Where that cannot be done the lock itself says why.
void replaceUnusableLockFile(const std::string& temp)
{
    std::string why;
    auto_handle folder(FXSharedFolder::OpenFolder(temp, why));
    struct stat st;
    if (!folder.valid() || fstatat(folder.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0 || lockFileUsable(st))
        return;
    for (int i = 0; i < kLockNameTries; ++i) {
        const std::string side = std::string(kLockName) + "." + std::to_string(getpid()) + "." + std::to_string(i);
        auto_handle made(fs_calls::OpenAt(folder.get(), side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          0600));
        if (!made.valid()) {
            if (errno == EEXIST)
                continue;
            return;
        }
        // Only what was judged is replaced: another process may have put a good one there.
        struct stat again;
        const bool same = fstatat(folder.get(), kLockName, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                          again.st_dev == st.st_dev && again.st_ino == st.st_ino;
        if (!same || fs_calls::Fchmod(made.get(), 0600) != 0 ||
            fs_calls::RenameAt(folder.get(), side.c_str(), folder.get(), kLockName) != 0) {
            fs_calls::UnlinkAt(folder.get(), side.c_str(), 0);
            return;
        }
        ywfw_log_msg(0, 0, 1, "ywfw_lock_fw_files", "The lock file %s/%s (mode %o, owner %u, %u links) was replaced",
                     temp.c_str(), kLockName, static_cast<unsigned>(st.st_mode & 07777),
                     static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_nlink));
        return;
    }
}

} // namespace

void* ywfw_internal::lockFwFilesWithin(int milliseconds)
{
    const char* temp = ywfw_get_temp_dir();
    if (temp == nullptr)
        throw YwFwError(-1, "Failed to retrieve Orvanta Config directory.");
    replaceUnusableLockFile(temp);
    std::string path = std::string(temp) + "/" + kLockName;
    std::unique_ptr<YwFileLock> lock(new YwFileLock(true));
    if (lock->lock(path.c_str(), YwFileLock::RW, milliseconds) != 0)
        return nullptr;
    return lock.release();
}

extern "C" void* ywfw_lock_fw_files(void)
{
    return ywfw_internal::lockFwFilesWithin(-1);
}

extern "C" void ywfw_unlock_fw_files(void* handle)
{
    delete static_cast<YwFileLock*>(handle);
}
