/*
 * Maps key names to directories below a registry root and carries out value and sub-key operations
 * on them. open() only fixes the key's paths; later calls check those paths with requireOpen and
 * pass them on, together with the root's length, to the process-wide cache in YwRegSS or to
 * descriptor-based directory calls. Reads try the cache without a lock and take the shared
 * registry lock only when the file has changed, while changes made through a handle run under the
 * exclusive lock. Errors start as YwException inside each operation and end in fail(), which
 * records the text and rethrows or lets the method return its failure result.
 */
#include "registry/YwRegKey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "files/FXSharedFolder.h"
#include "registry/YWPI_Focus.h"
#include "registry/YwRegCache.h"
#include "threads/YwNamedSyncStaticStorage.h"

namespace {

// Shares the key's directory with the sub-keys, so the name is reserved: listing skips it, and
// rename and delete refuse it as a sub-key name.
const char kPropertiesName[] = ".properties";
// Deeper trees than this are not a registry of ours; delKey leaves what lies below.
const int kMaxRemoveDepth = 256;

// The file and line recorded are those of this helper, so the function argument is what tells a
// reader of the error where it arose. Being noreturn, it lets callers go on after a check without
// an else branch.
[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

std::string systemText(int error)
{
    char buffer[256];
    // Relies on the GNU strerror_r, which returns the text's address; that may be a static string
    // rather than buffer, so the return value is used and not the array.
    return std::string(strerror_r(error, buffer, sizeof(buffer)));
}

// Value names on disk: a space stands for '_'.
std::string normaliseValueName(const char* name)
{
    // Reads and writes both go through this mapping, so "my key" and "my_key" reach the same
    // stored value.
    std::string text(name);
    for (char& c : text) {
        if (c == ' ')
            c = '_';
    }
    return text;
}

void checkWritableName(const char* function, const std::string& name)
{
    // Callers normalise first, so plain spaces are already '_' here; what is still refused is
    // other white space, such as a tab, which would break the "name value" line format.
    if (!YwRegCache::isStorableName(name))
        raise(function, "Parameter name is not allowed to contain white space characters.");
}

// Removes the entry name of the directory parentFd; a directory with everything below it.
// Symbolic links are removed themselves, never followed. What cannot be removed stays.
void removeTree(int parentFd, const char* name, int depth)
{
    // O_DIRECTORY with O_NOFOLLOW makes the open fail with ENOTDIR or ELOOP for a plain file or a
    // link, and just those are unlinked below. Another error, such as a missing entry or denied
    // access, leaves things as they are.
    int fd = fs_calls::OpenAt(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            fs_calls::UnlinkAt(parentFd, name, 0);
        return;
    }
    // From here the stream owns fd: closedir closes it, and only a failed fdopendir needs the
    // explicit Close. fd stays usable for the *at calls until then.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        fs_calls::Close(fd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st;
        // The link itself is examined, so a link to a directory takes the unlink branch and its
        // target is left alone.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The starting entry has depth 0, so directories down to depth 256 are emptied. One at
            // depth 257 is skipped, and the folders above it then stay too, because a directory
            // that is not empty cannot be removed.
            if (depth < kMaxRemoveDepth)
                removeTree(fd, entry->d_name, depth + 1);
        } else {
            fs_calls::UnlinkAt(fd, entry->d_name, 0);
        }
    }
    closedir(dir);
    // Must come after the loop, since only an empty directory can be removed.
    fs_calls::UnlinkAt(parentFd, name, AT_REMOVEDIR);
}

// A refusal or replacement is logged once per text and process.
void logOnce(const std::string& text)
{
    static std::mutex s_mutex;
    static std::set<std::string> s_logged;
    {
        // The guard covers only the set lookup and insert; the block ends before the logging call,
        // so other threads do not wait on log output.
        std::lock_guard<std::mutex> guard(s_mutex);
        if (!s_logged.insert(text).second)
            return;
    }
    EvDebug(nullptr).Error("YwRegKey", "%s", text.c_str());
}

// The registry-wide lock file, as the lock objects will find it: one that is not the
// registry's own is replaced, never narrowed in place, so that no descriptor a stranger took of
// it before can hold the lock.
void replaceWrongLockFile(const std::string& lockPath)
{
    const std::string::size_type slash = lockPath.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string what;
    // For "/etc/YorwickRegistry/.global.lock" this opens "/etc/YorwickRegistry" and the leaf is
    // ".global.lock". With a slash at position 0 the substring would be empty, hence the explicit
    // "/".
    const int folder = FXSharedFolder::OpenFolder(slash == 0 ? "/" : lockPath.substr(0, slash), what);
    if (folder < 0)
        return; // The lock object reports it.
    if (FXSharedFolder::ReplaceUnusableLockFile(folder, lockPath.substr(slash + 1), lockPath, what))
        logOnce(what);
    fs_calls::Close(folder);
}

} // namespace

const char* YwRegKey::globalLock()
{
    // Done each time a path is handed to a lock object, so a wrong file is replaced before the
    // lock is taken on it. The returned pointer belongs to m_globalLockPath and holds until
    // setRegBase changes that string.
    replaceWrongLockFile(m_globalLockPath);
    return m_globalLockPath.c_str();
}

const std::string& YwRegKey::baseRoot()
{
    // A function-local static is initialised once, even with several threads, so later changes to
    // the environment have no effect. secure_getenv yields null in a program run with raised
    // privileges, which then uses the default, as does an empty YWREG.
    static const std::string root = [] {
        const char* env = secure_getenv("YWREG");
        return std::string(env != nullptr && *env != '\0' ? env : "/etc/YorwickRegistry");
    }();
    return root;
}

bool YwRegKey::isPlainComponent(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    // The backslash is refused as well, because normaliseKeyName would turn it into a separator
    // and one component would become two.
    return strpbrk(name, "/\\") == nullptr;
}

bool YwRegKey::normaliseKeyName(const char* name, std::string& normalised)
{
    // Cleared before any check, so a false result leaves the output empty rather than holding an
    // earlier name.
    normalised.clear();
    if (name == nullptr)
        return false;
    std::string text(name);
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    std::string::size_type first = text.find_first_not_of('/');
    std::string::size_type last = text.find_last_not_of('/');
    // Nothing but separators, or an empty string: no component is left to name a key.
    if (first == std::string::npos)
        return false;
    text = text.substr(first, last - first + 1);
    // A run of separators is one: "~/Jobinfo" expands to "<instance>//Jobinfo", which must name
    // the same key as "~Jobinfo", so that no record ever lives under two directories.
    std::string result;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find('/', start);
        std::string component = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Dot components are refused, not resolved: "a/../b" fails instead of becoming "b", which
        // keeps a key name from climbing out of the root.
        if (component == "." || component == "..")
            return false;
        // Empty components come from runs of separators and are dropped. "\a//b/" becomes
        // "/a//b/", is trimmed to "a//b", splits into "a", "" and "b", and ends as "a/b".
        if (!component.empty()) {
            if (!result.empty())
                result += '/';
            result += component;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    normalised = result;
    return true;
}

YwRegKey::YwRegKey(bool throwErrors) : m_throwErrors(throwErrors), m_fileLock(true)
{
    // The other methods use YwRegSS::cache without a null check, so the holder is initialised
    // before the handle can be used.
    YwRegSS::init();
    // The prefix from getRegRoot applies only to this default root; setRegBase replaces the whole
    // string, prefix included.
    m_root = std::string(YWPI_Focus::getRegRoot()) + baseRoot();
    m_globalLockPath = m_root + "/.global.lock";
}

YwRegKey::~YwRegKey() {}

void YwRegKey::fail(const YwException& error)
{
    // Stored before the throw, so getErrorText() works in both modes. Callers put their failure
    // return after fail(), and it is reached only when m_throwErrors is false.
    m_errorText = error.formatError();
    if (m_throwErrors)
        throw error;
}

void YwRegKey::requireOpen(const char* function) const
{
    // An empty m_keyPath is the mark of an unopened handle; open() fills it.
    if (m_keyPath.empty())
        raise(function, "You need to open the key first.");
}

void YwRegKey::setRegBase(const char* root)
{
    // Throws whatever m_throwErrors says, since there is no result to return. The root must not
    // change under an open key, because m_keyPath was built from it and its length is passed to
    // the cache with that path.
    if (!m_keyPath.empty()) {
        YwException error("YwRegKey::setRegBase", "Registry base can only be changed when the key is not open.",
                          __FILE__, __LINE__, -1);
        m_errorText = error.formatError();
        throw error;
    }
    m_root = root != nullptr ? root : "";
    m_globalLockPath = m_root + "/.global.lock";
    m_value.clear();
    m_keyPath.clear();
    m_keyName.clear();
    m_errorText.clear();
}

int YwRegKey::open(const char* keyName, bool check)
{
    static const char kFunction[] = "YwRegKey::open";
    try {
        const char* p = keyName != nullptr ? keyName : "";
        // Leading separators are skipped first so that "" and "//" both get the empty-name
        // message; other bad names are reported as invalid.
        while (*p == '/' || *p == '\\')
            ++p;
        if (*p == '\0')
            raise(kFunction, "Empty key name passed to YwRegKey::open().");
        std::string name;
        if (!normaliseKeyName(p, name))
            raise(kFunction, std::string("Invalid key name passed to YwRegKey::open(): ") + p);
        m_keyName = name;
        // Set before the existence check, so the handle counts as open even when -2 is returned,
        // and setRegBase then refuses. A name rejected above leaves the previous key in place.
        m_keyPath = m_root + "/" + m_keyName + "/" + kPropertiesName;
        if (!check)
            return 0;
        // Looked at from the root as every key is: the folder that holds the key, then its name.
        std::string dir = m_root + "/" + m_keyName;
        // m_keyName is not empty and has no leading slash, so this slash lies at or beyond the end
        // of the root. For root "/r" and key "a/b" the parent is "/r/a" and the leaf "b"; for key
        // "a" the parent is the root itself.
        const std::string::size_type slash = dir.rfind('/');
        CZeError error;
        const int parent = YwRegCache::OpenKeyFolder(dir.substr(0, slash), m_root.size(), error);
        if (parent < 0) {
            if (FXErrorUtil::IsErrNo(error, ENOENT))
                return -2;
            raise(kFunction, "Couldn't stat " + dir + ": " + error.AsString());
        }
        struct stat st;
        const int found = fstatat(parent, dir.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW);
        // Kept at once, because the Close that follows may overwrite errno.
        const int statError = errno;
        fs_calls::Close(parent);
        if (found == 0)
            return 0;
        if (statError == ENOENT)
            return -2;
        raise(kFunction, "Couldn't stat " + dir + ": " + systemText(statError));
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

// The current value by the lock-free path, reloading under the shared lock when the file
// changed since this process read it.
std::string YwRegKey::readValue(const char* function, const std::string& name, bool& found)
{
    std::string value;
    // With reload false, a file changed on disk gives EAGAIN instead of being parsed. The second
    // call, with reload true, runs only under the shared lock, which keeps out writers holding the
    // exclusive one. The shared lock ends with its block.
    CZeError error = YwRegSS::cache->get(m_keyPath, name, value, false, m_root.size());
    if (FXErrorUtil::IsErrNo(error, EAGAIN)) {
        YwFileLock shared(true);
        shared.lock(globalLock(), YwFileLock::RO, -1);
        error = YwRegSS::cache->get(m_keyPath, name, value, true, m_root.size());
    }
    found = false;
    // A missing file and a missing name look alike here: found is false and nothing is thrown.
    if (FXErrorUtil::IsErrNo(error, ENOENT))
        return value;
    if (error.IsError())
        raise(function, error.AsString());
    found = true;
    return value;
}

const char* YwRegKey::getValue(const char* name)
{
    static const char kFunction[] = "YwRegKey::getValue";
    try {
        if (name == nullptr || *name == '\0')
            raise(kFunction, "Parameter name cannot be empty.");
        std::string normalised = normaliseValueName(name);
        // Cleared up front so that a null result can be told apart: the error text stays empty
        // when the value is merely absent and is filled when the read failed.
        m_errorText.clear();
        requireOpen(kFunction);
        bool found;
        std::string value = readValue(kFunction, normalised, found);
        if (!found)
            return nullptr;
        // The handle keeps the text because the returned pointer must outlive this call. When the
        // value is not found, m_value keeps its earlier content.
        m_value = value;
        return m_value.c_str();
    } catch (const YwException& error) {
        fail(error);
        return nullptr;
    }
}

int YwRegKey::setValue(const char* name, const char* value)
{
    static const char kFunction[] = "YwRegKey::setValue";
    try {
        if (name == nullptr || *name == '\0')
            raise(kFunction, "Parameter name cannot be empty.");
        std::string normalised = normaliseValueName(name);
        // A null value is stored as an empty string; it does not delete the entry.
        std::string text = value != nullptr ? value : "";
        if (text.find('\n') != std::string::npos)
            raise(kFunction, "Parameter value is not allowed to contain new line characters.");
        checkWritableName(kFunction, normalised);
        requireOpen(kFunction);
        // Writing a value that is already there costs neither the exclusive lock nor a rewrite of
        // the file. A failure of this read does not reach fail(), so it leaves no error text.
        try {
            bool found;
            std::string current = readValue(kFunction, normalised, found);
            if (found && current == text)
                return 0;
        } catch (const YwException&) {
            // Written below under the exclusive lock, which reads the file again.
        }
        // Declared inside the try block, so the lock is given up on return and also during
        // unwinding, before fail() runs.
        YwFileLock exclusive(true);
        exclusive.lock(globalLock(), YwFileLock::RW, -1);
        CZeError error = YwRegSS::cache->set(m_keyPath, normalised, text, m_root.size());
        if (error.IsError())
            raise(kFunction, error.AsString());
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

int YwRegKey::delValue(const char* name)
{
    static const char kFunction[] = "YwRegKey::delValue";
    try {
        if (name == nullptr || *name == '\0')
            raise(kFunction, "Parameter name cannot be empty.");
        std::string normalised = normaliseValueName(name);
        checkWritableName(kFunction, normalised);
        requireOpen(kFunction);
        YwFileLock exclusive(true);
        exclusive.lock(globalLock(), YwFileLock::RW, -1);
        CZeError error = YwRegSS::cache->delValue(m_keyPath, normalised, m_root.size());
        if (error.IsError())
            raise(kFunction, error.AsString());
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

void YwRegKey::setAll(const ValueMap& values)
{
    static const char kFunction[] = "YwRegKey::setAll";
    try {
        m_errorText.clear();
        requireOpen(kFunction);
        // Every pair must read back as written.
        for (const auto& pair : values) {
            if (!YwRegCache::isStorableName(pair.first))
                raise(kFunction, "Parameter name [" + pair.first +
                                     "] is not allowed to be empty or to contain white space characters.");
            if (!YwRegCache::isStorableValue(pair.second))
                raise(kFunction, "Parameter value of " + pair.first +
                                     " is not allowed to contain new line or NUL characters.");
        }
        YwFileLock exclusive(true);
        exclusive.lock(globalLock(), YwFileLock::RW, -1);
        CZeError error = YwRegSS::cache->setAll(m_keyPath, values, m_root.size());
        if (error.IsError())
            raise(kFunction, error.AsString());
    } catch (const YwException& error) {
        fail(error);
    }
}

YwRegKey::ValueMap YwRegKey::getAll()
{
    static const char kFunction[] = "YwRegKey::getAll";
    ValueMap values;
    try {
        m_errorText.clear();
        requireOpen(kFunction);
        // The same two steps as readValue: first without a lock, then a reload under the shared
        // lock on EAGAIN. A missing values file gives an empty map without an error text.
        CZeError error = YwRegSS::cache->getAll(m_keyPath, values, false, m_root.size());
        if (FXErrorUtil::IsErrNo(error, EAGAIN)) {
            YwFileLock shared(true);
            shared.lock(globalLock(), YwFileLock::RO, -1);
            error = YwRegSS::cache->getAll(m_keyPath, values, true, m_root.size());
        }
        if (FXErrorUtil::IsErrNo(error, ENOENT))
            return ValueMap();
        if (error.IsError())
            raise(kFunction, error.AsString());
    } catch (const YwException& error) {
        // Emptied before fail(), so a caller that does not get the exception receives no partly
        // filled map.
        values.clear();
        fail(error);
    }
    return values;
}

std::list<std::string> YwRegKey::getValueNames()
{
    m_errorText.clear();
    std::list<std::string> names;
    // Names come out sorted, as the map iterates in key order. A failure in getAll either throws
    // through here or gives an empty list with the error text set.
    for (const auto& pair : getAll())
        names.push_back(pair.first);
    return names;
}

namespace {
const char kMoveCopyTag[] = ".ywmove.";
const char kMoveGoneTag[] = ".ywgone.";
} // namespace

std::string YwRegKey::moveLeftoverOf(const std::string& path, bool copy)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type leaf = slash == std::string::npos ? 0 : slash + 1;
    // The tag goes before the last component, so the leftover stays in the same directory:
    // "/r/a/b" gives "/r/a/.ywmove.b" for the copy and "/r/a/.ywgone.b" for the old tree.
    return path.substr(0, leaf) + (copy ? kMoveCopyTag : kMoveGoneTag) + path.substr(leaf);
}

bool YwRegKey::isMoveLeftover(const char* name)
{
    // sizeof counts the closing NUL, so one is subtracted and only the 8 characters of the tag are
    // compared, making this a prefix test.
    return strncmp(name, kMoveCopyTag, sizeof kMoveCopyTag - 1) == 0 ||
           strncmp(name, kMoveGoneTag, sizeof kMoveGoneTag - 1) == 0;
}

std::list<std::string> YwRegKey::getSubKeyNames()
{
    static const char kFunction[] = "YwRegKey::getSubKeyNames";
    std::list<std::string> names;
    try {
        m_errorText.clear();
        requireOpen(kFunction);
        std::string dirPath = m_root + "/" + m_keyName;
        CZeError error;
        const int fd = YwRegCache::OpenKeyFolder(dirPath, m_root.size(), error);
        if (fd < 0) {
            // A key without a directory simply has no sub-keys: the list is empty and no error is
            // recorded.
            if (FXErrorUtil::IsErrNo(error, ENOENT))
                return names;
            raise(kFunction, "Failed to open key " + m_keyName + ":\n" + error.AsString());
        }
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            // Saved before Close, which could change errno and so the reported reason.
            const int failed = errno;
            fs_calls::Close(fd);
            raise(kFunction, "Failed to open key " + m_keyName + ":\n" + systemText(failed));
        }
        while (struct dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
                strcmp(entry->d_name, kPropertiesName) == 0 || isMoveLeftover(entry->d_name))
                continue;
            struct stat st;
            // Flag 0 follows links, so a link to a directory is listed as a sub-key, unlike in
            // removeTree. Names come in directory order, not sorted.
            if (fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                names.push_back(entry->d_name);
        }
        closedir(dir);
    } catch (const YwException& error) {
        names.clear();
        fail(error);
    }
    return names;
}

int YwRegKey::renameSubKey(const char* oldName, const char* newName)
{
    static const char kFunction[] = "YwRegKey::renameSubKey";
    try {
        requireOpen(kFunction);
        const char* from = oldName != nullptr ? oldName : "";
        const char* to = newName != nullptr ? newName : "";
        // Only single components are taken, which keeps both names directly inside this key's
        // folder; ".properties" is refused because renaming it would move the key's own values.
        if (!isPlainComponent(from) || !isPlainComponent(to) || strcmp(from, kPropertiesName) == 0 ||
            strcmp(to, kPropertiesName) == 0)
            raise(kFunction, std::string("Invalid sub-key name passed: ") + from + " to " + to);
        YwFileLock exclusive(true);
        exclusive.lock(globalLock(), YwFileLock::RW, -1);
        // Both names in the key's folder, reached from the root without following a link.
        CZeError error;
        const int folder = YwRegCache::OpenKeyFolder(m_root + "/" + m_keyName, m_root.size(), error);
        if (folder < 0)
            raise(kFunction, std::string("Unable to rename ") + from + " to " + to + ": " + error.AsString());
        const int renamed = fs_calls::RenameAt(folder, from, folder, to);
        const int renameError = errno;
        fs_calls::Close(folder);
        if (renamed != 0)
            raise(kFunction, std::string("Unable to rename ") + from + " to " + to + ": " + systemText(renameError));
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

int YwRegKey::delSubKey(const char* name)
{
    static const char kFunction[] = "YwRegKey::delSubKey";
    try {
        requireOpen(kFunction);
        if (!isPlainComponent(name) || strcmp(name, kPropertiesName) == 0)
            raise(kFunction, std::string("Invalid sub-key name passed: ") + (name != nullptr ? name : ""));
        YwFileLock exclusive(true);
        exclusive.lock(globalLock(), YwFileLock::RW, -1);
        // delKey takes no lock itself, so the exclusive one is held around it. It works through a
        // throwing handle of its own on the same root, and its exceptions end in the catch below.
        delKey(m_root.c_str(), (m_keyName + "/" + name).c_str());
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

void YwRegKey::delKey(const char* root, const char* keyName)
{
    YwRegKey key(true);
    key.setRegBase(root);
    // A key that does not exist counts as deleted; other failures throw, because the handle was
    // built with throwErrors.
    if (key.open(keyName, true) == -2)
        return;
    std::string::size_type slash = key.m_keyName.rfind('/');
    std::string parent = key.m_root;
    std::string leaf = key.m_keyName;
    // Splits the normalised name: "a/b/c" gives the parent "<root>/a/b" and the leaf "c", while a
    // top-level "a" keeps the root as parent. removeTree needs the parent's descriptor and the
    // bare leaf.
    if (slash != std::string::npos) {
        parent += "/" + key.m_keyName.substr(0, slash);
        leaf = key.m_keyName.substr(slash + 1);
    }
    // Reached from the root as every key is: nothing is removed through a link.
    CZeError error;
    int parentFd = YwRegCache::OpenKeyFolder(parent, key.m_root.size(), error);
    if (parentFd < 0)
        return;
    removeTree(parentFd, leaf.c_str(), 0);
    fs_calls::Close(parentFd);
}

int YwRegKey::lock(YwFileLock::LockType type)
{
    try {
        requireOpen("YwRegKey::lock");
        // Uses the member lock rather than a local one, so it stays held after this call returns,
        // across further operations on the handle.
        m_fileLock.lock(globalLock(), type, -1);
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}

int YwRegKey::unlock()
{
    try {
        requireOpen("YwRegKey::unlock");
        m_fileLock.unlock();
        return 0;
    } catch (const YwException& error) {
        fail(error);
        return -1;
    }
}
