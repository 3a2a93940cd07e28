#include "registry/YwRegCache.h"

#include "registry/RegistryTestHooks.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "debuglog/EvDebug.h"
#include "files/FXSharedFolder.h"
#include "files/FXSideFile.h"
#include "files/FilesTestHooks.h"
#include "registry/YWPI_Focus.h"


namespace {

bool isBlank(unsigned char c)
{
    return isspace(c) != 0;
}

std::atomic<YwRegCache::SaveProbe> g_saveProbe{nullptr};

int probe(YwRegCache::SaveStep step, const std::string& path)
{
    YwRegCache::SaveProbe p = g_saveProbe.load();
    return p == nullptr ? 0 : p(step, path.c_str());
}

// The filler's length source: seeded per process (a forked child seeds again), so that
// processes do not write the same sequence of sizes. Used under the cache's lock only.
unsigned fillerRandom()
{
    static std::minstd_rand generator;
    static pid_t seededFor = 0;
    pid_t pid = getpid();
    if (pid != seededFor) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::random_device device;
        std::seed_seq seed{static_cast<unsigned>(pid), static_cast<unsigned>(now.tv_nsec),
                           static_cast<unsigned>(now.tv_sec), device()};
        generator.seed(seed);
        seededFor = pid;
    }
    return static_cast<unsigned>(generator());
}

// The values that unwrap every stored password of their form.
const char* const kKeyMaterialNames[] = {"GlobalMiscProp", "sYwPwdV5EncKey"};

int closeKeepingErrno(int fd)
{
    int saved = errno;
    int rc = fs_calls::Close(fd);
    errno = saved;
    return rc;
}

// The mode a registry file or folder keeps: never writable by others whatever the umask, and
// by its group only when that is the product's group, so no other user can change a value (a
// service's program, say). Readers keep their access.
mode_t narrowed(const struct stat& st, gid_t group)
{
    mode_t mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH);
    if (group == 0 || st.st_gid != group)
        mode &= ~static_cast<mode_t>(S_IWGRP);
    return mode;
}

// What the registry uses below its root, and the root itself: a folder or values file of root,
// of this process's user or of the product's group, that no one else may change (a folder
// others may write only with the sticky bit, which keeps our entries ours). Anything else may
// have been planted by another local user, to have root read their values or write through
// their folder. The product's group is looked up only when the owner alone does not decide.
std::string refusalOf(const std::string& path, const struct stat& st, bool ownerOnly = false)
{
    const bool ours = st.st_uid == 0 || st.st_uid == geteuid();
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    const bool othersWrite = !ownerOnly && !sticky && (st.st_mode & S_IWOTH) != 0;
    const bool groupWrite = !ownerOnly && !sticky && (st.st_mode & S_IWGRP) != 0;
    if (ours && !othersWrite && !groupWrite)
        return std::string();
    const gid_t group = YwRegCache::getOrvantaGroup();
    const bool productGroup = group != 0 && st.st_gid == group;
    if (!ours && !productGroup)
        return path + " belongs to uid " + std::to_string(st.st_uid) + ", neither root, this process's user nor the product's group";
    if (othersWrite)
        return path + " can be written by other users";
    if (groupWrite && !productGroup)
        return path + " can be written by its group (gid " + std::to_string(st.st_gid) + ")";
    return std::string();
}

// A refusal is logged once per text and process; the line goes out after the cache's section
// is left, since logging may read the registry.
std::mutex g_refusedMutex;
std::set<std::string> g_refused;
thread_local std::vector<std::string> t_toLog;

CZeError refused(const std::string& why)
{
    {
        std::lock_guard<std::mutex> guard(g_refusedMutex);
        if (g_refused.insert(why).second)
            t_toLog.push_back(why);
    }
    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EPERM, "Refused: %s", why.c_str());
}

void logRefusals()
{
    std::vector<std::string> lines;
    lines.swap(t_toLog);
    for (const std::string& line : lines)
        EvDebug(nullptr).Error("YwRegCache", "Registry entry refused: %s", line.c_str());
}

int syncRetrying(int fd)
{
    int rc;
    do
        rc = files_internal::ReplaceFsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int other)
    {
        if (fd >= 0)
            closeKeepingErrno(fd);
        fd = other;
    }
};

// Opens the folder of the values file `path` from the registry root (the first `rootLength`
// bytes of `path`; 0: the walk starts at "/"), one component at a time, none entered through a
// link, each judged on its descriptor. The root is opened without following a link at its last
// part and judged the same way. With `make` the missing folders are made (mode 0777 narrowed
// through the new folder's descriptor, each synced into the folder that holds it); without,
// ENOENT tells that one is missing.
CZeError openKeyFolder(const std::string& path, size_t rootLength, bool make, gid_t group, Descriptor& folder)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (rootLength > dir.size() || (rootLength > 0 && rootLength < dir.size() && dir[rootLength] != '/'))
        rootLength = 0;
    // Without a root the walk starts where the path does: at "/", or at the working folder.
    const std::string root = rootLength != 0 ? dir.substr(0, rootLength) : dir[0] == '/' ? "/" : ".";
    std::string why;
    folder.reset(FXSharedFolder::OpenFolder(root, why));
    if (folder.fd < 0) {
        if (errno == EPERM)
            return refused(why);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s", root.c_str());
    }
    struct stat st;
    if (fstat(folder.fd, &st) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", root.c_str());
    // The root is the installation's: only its owner is judged here (what others may do in it is
    // judged by what is found below it).
    why = refusalOf(root, st, rootLength != 0);
    if (!why.empty())
        return refused(why);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::string reached = root == "/" ? "" : root;
    for (std::string::size_type start = rootLength; start < dir.size();) {
        std::string::size_type end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        const std::string part = dir.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        reached += "/" + part;
        if (part == "..")
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid directory %s", reached.c_str());
        Descriptor next;
        next.reset(fs_calls::OpenAt(folder.fd, part.c_str(), flags));
        if (next.fd < 0 && errno == ENOENT && make) {
            if (fs_calls::MkdirAt(folder.fd, part.c_str(), 0777) == 0) {
                next.reset(fs_calls::OpenAt(folder.fd, part.c_str(), flags));
                if (next.fd < 0)
                    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't create %s", reached.c_str());
                // Re-moded through its own descriptor, never through a name, and only while it
                // is the folder this process made: one put at the name meanwhile is judged below
                // and left as it was.
                if (fstat(next.fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                    narrowed(st, group) != (st.st_mode & 07777))
                    (void)::fchmod(next.fd, narrowed(st, group));
                // A folder just made lasts only once the folder that holds it is on disk; one
                // whose parent cannot be synced is taken away again, so that the next save makes
                // it and syncs it anew.
                if (syncRetrying(folder.fd) != 0) {
                    const std::string parent = reached.substr(0, reached.rfind('/'));
                    CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't sync %s",
                                                             parent.empty() ? "/" : parent.c_str());
                    next.reset(-1);
                    ::unlinkat(folder.fd, part.c_str(), AT_REMOVEDIR);
                    return error.Push(ZE_CODE_LOCATION, "Couldn't create %s", reached.c_str());
                }
            } else if (errno == EEXIST) {
                next.reset(fs_calls::OpenAt(folder.fd, part.c_str(), flags));
            } else {
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't create %s", reached.c_str());
            }
        }
        if (next.fd < 0) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR)
                return refused(reached + " is not a folder (a link or a file)");
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, make ? "Couldn't create %s" : "Couldn't open %s",
                                           reached.c_str());
        }
        if (fstat(next.fd, &st) != 0)
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", reached.c_str());
        why = refusalOf(reached, st);
        if (!why.empty())
            return refused(why);
        folder.reset(next.fd);
        next.fd = -1;
    }
    return CZeError::Success();
}

// The leaf OpenKeyFolder hands the walk, which opens only the folders above it.
const char kLeafless[] = ".properties";

// The last part of a values file's path.
std::string leafOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Declared before the section's guard, so that its lines go out once the section is left.
struct Logged {
    ~Logged() { logRefusals(); }
};

struct SectionGuard {
    explicit SectionGuard(YwCriticalSectionH& section) : m_section(section) { m_section.enter(true); }
    ~SectionGuard() { m_section.leave(); }
    YwCriticalSectionH& m_section;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Key

void YwRegCache::Key::clear()
{
    device = inode = 0;
    size = mtimeSec = mtimeNsec = ctimeSec = ctimeNsec = 0;
    values.clear();
}

bool YwRegCache::Key::sameFile(const struct stat& st) const
{
    return device == static_cast<uint64_t>(st.st_dev) && inode == static_cast<uint64_t>(st.st_ino) &&
           size == static_cast<int64_t>(st.st_size) && mtimeSec == st.st_mtim.tv_sec &&
           mtimeNsec == st.st_mtim.tv_nsec && ctimeSec == st.st_ctim.tv_sec &&
           ctimeNsec == st.st_ctim.tv_nsec;
}

void YwRegCache::Key::takeSignature(const struct stat& st)
{
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    size = static_cast<int64_t>(st.st_size);
    mtimeSec = st.st_mtim.tv_sec;
    mtimeNsec = st.st_mtim.tv_nsec;
    ctimeSec = st.st_ctim.tv_sec;
    ctimeNsec = st.st_ctim.tv_nsec;
}

// ---------------------------------------------------------------------------------------------
// File format

void YwRegCache::parse(const char* text, ValueMap& values)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        while (*p != '\0' && isBlank(*p))
            ++p;
        if (*p == '\0')
            return;
        const unsigned char* nameStart = p;
        while (*p != '\0' && !isBlank(*p))
            ++p;
        std::string name(reinterpret_cast<const char*>(nameStart), p - nameStart);
        // The value starts where the white space after the name ends, if that is still on the
        // name's line; otherwise the value is empty and the next line stays a line of its own.
        const unsigned char* lineEnd = p;
        while (*lineEnd != '\0' && *lineEnd != '\n')
            ++lineEnd;
        const unsigned char* q = p;
        while (*q != '\0' && isBlank(*q))
            ++q;
        if (q < lineEnd) {
            values[name].assign(reinterpret_cast<const char*>(q), lineEnd - q);
            p = lineEnd;
        } else {
            values[name].clear();
            p = lineEnd;
        }
    }
}

std::string YwRegCache::format(const ValueMap& values)
{
    std::string text;
    for (const auto& pair : values) {
        text += pair.first;
        text += ' ';
        text += pair.second;
        text += '\n';
    }
    return text;
}

bool YwRegCache::isStorableName(const std::string& name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        if (c == '\0' || isBlank(c))
            return false;
    }
    return true;
}

bool YwRegCache::isStorableValue(const std::string& value)
{
    return value.find('\n') == std::string::npos && value.find('\0') == std::string::npos;
}

void RegistryTestHooks::SetSaveProbe(YwRegCache::SaveProbe p)
{
    g_saveProbe.store(p);
}

// ---------------------------------------------------------------------------------------------
// Cache

YwRegCache::YwRegCache() {}

YwRegCache::~YwRegCache() {}

CZeError YwRegCache::validate(const std::string& path, Key& key, bool reload, size_t rootLength)
{
    // Walked from the root on every look, and nothing found used by its name again: another
    // user who may rename entries above a folder can swap nothing in.
    Descriptor folder;
    CZeError opened = openKeyFolder(path, rootLength, false, 0, folder);
    if (FXErrorUtil::IsErrNo(opened, ENOENT)) {
        key.clear();
        return CZeError::Success();
    }
    if (opened.IsError())
        return opened.Push(ZE_CODE_LOCATION, "Couldn't stat %s", path.c_str());
    const std::string leaf = leafOf(path);
    struct stat st;
    if (fstatat(folder.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            key.clear();
            return CZeError::Success();
        }
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", path.c_str());
    }
    if (!S_ISREG(st.st_mode))
        return refused(path + " is not a regular file").Push(ZE_CODE_LOCATION, "Couldn't stat %s", path.c_str());
    if (key.sameFile(st))
        return CZeError::Success();
    if (!reload)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EAGAIN,
                                       "Key changed on disk. Please lock registry and call again");
    return load(folder.fd, path, key);
}

CZeError YwRegCache::load(int folder, const std::string& path, Key& key)
{
    key.clear();
    int fd = fs_calls::OpenAt(folder, leafOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Deleted since the stat: the same as a missing file.
        if (errno == ENOENT)
            return CZeError::Success();
        if (errno == ELOOP)
            return refused(path + " is not a regular file").Push(ZE_CODE_LOCATION, "Couldn't open %s", path.c_str());
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s", path.c_str());
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", path.c_str());
    }
    // Judged on what was opened, before a byte of it is read.
    const std::string why = S_ISREG(st.st_mode) ? refusalOf(path, st) : path + " is not a regular file";
    if (!why.empty()) {
        fs_calls::Close(fd);
        return refused(why).Push(ZE_CODE_LOCATION, "Couldn't open %s", path.c_str());
    }
    if (st.st_size < 0 || st.st_size > kMaxFileSize) {
        fs_calls::Close(fd);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFBIG, "Couldn't read from %s", path.c_str());
    }
    size_t size = static_cast<size_t>(st.st_size);
    std::vector<char> buffer(size + 1, '\0');
    size_t done = 0;
    while (done < size) {
        ssize_t n = fs_calls::Read(fd, buffer.data() + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            closeKeepingErrno(fd);
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't read from %s", path.c_str());
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    buffer[done] = '\0';
    fs_calls::Close(fd);
    parse(buffer.data(), key.values);
    key.takeSignature(st);
    return CZeError::Success();
}

CZeError YwRegCache::save(const std::string& path, Key& key, gid_t group, size_t rootLength)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid registry file name %s", path.c_str());
    Descriptor folder;
    CZeError made = openKeyFolder(path, rootLength, true, group, folder);
    if (made.IsError())
        return made.Push(ZE_CODE_LOCATION, "Can't save contents of %s", path.c_str());
    const int dirFd = folder.fd;
    const std::string leaf = leafOf(path);

    key.values[".yw.filler"] = std::string(fillerRandom() % 64, ' ');
    const std::string text = format(key.values);

    // The temporary is always a file of our own: a leftover (or a planted link) is removed and
    // the name created afresh, never opened through a link.
    const std::string temp = path + ".new";
    const std::string tempLeaf = leaf + ".new";
    if (fs_calls::UnlinkAt(dirFd, tempLeaf.c_str(), 0) != 0 && errno != ENOENT)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s for writing", temp.c_str());
    // Key material is never readable by others, not even while it is written.
    const bool secret = holdsKeyMaterial(key.values);
    const int fd = fs_calls::OpenAt(dirFd, tempLeaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0666);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s for writing", temp.c_str());
    auto_handle file(fd);

    // From here a failure removes the temporary file, so none is left behind.
    auto fail = [&](CZeError error) {
        file.reset(-1);
        fs_calls::UnlinkAt(dirFd, tempLeaf.c_str(), 0);
        return error;
    };
    int injected;
    if ((injected = probe(SaveOpened, temp)) != 0)
        return fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, injected, "Couldn't open %s for writing",
                                            temp.c_str()));

    injected = probe(SaveWriting, temp);
    CZeError wrote = injected != 0 ? FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, injected, "Write failed")
                                   : FXSideFile::Write(file, text);
    if (wrote.IsError())
        return fail(wrote.Push(ZE_CODE_LOCATION, "Couldn't write %zd bytes into %s",
                               static_cast<ssize_t>(text.size()), temp.c_str()));

    std::vector<char> back(text.size() + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = fs_calls::Pread(fd, back.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got != text.size())
        return fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't read %zd bytes back from %s",
                                            static_cast<ssize_t>(text.size()), temp.c_str()));
    if (memcmp(back.data(), text.data(), text.size()) != 0 || probe(SaveVerified, temp) != 0)
        return fail(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 1, "Data verification failed"));

    // Up to 9999 seconds in the past; the outcome does not matter. Set before the sync, so
    // that the times and the group reach the disk with the data.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(fillerRandom() % 10000);
    times[1] = times[0];
    futimens(fd, times);
    const bool grouped = group != 0 && getuid() != 0;
    if (grouped) {
        int ignored = fs_calls::Fchown(fd, getuid(), group);
        (void)ignored;
    }
    if (secret && fs_calls::Fchmod(fd, grouped ? 0640 : 0600) != 0)
        return fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't set the mode of %s", temp.c_str()));
    struct stat created;
    if (!secret && fstat(fd, &created) == 0 && narrowed(created, grouped ? group : 0) != (created.st_mode & 07777) &&
        fs_calls::Fchmod(fd, narrowed(created, grouped ? group : 0)) != 0)
        return fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't set the mode of %s", temp.c_str()));

    if ((injected = probe(SaveSynced, temp)) != 0)
        return fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, injected, "Couldn't sync %s", temp.c_str()));
    // Synced, renamed over the values file and the key's folder synced; a failure before the
    // rename has removed the temporary.
    FXSideFile::Step failed = FXSideFile::StepNone;
    CZeError replaced = FXSideFile::ReplaceAt(file, dirFd, tempLeaf, leaf, true, &failed);
    if (failed == FXSideFile::StepRename)
        replaced = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, FXErrorUtil::GetErrNo(replaced), "rename(%s, %s) failed",
                                           temp.c_str(), path.c_str());
    if (replaced.IsError())
        return replaced.Push(ZE_CODE_LOCATION, "Can't save contents of %s", path.c_str());
    // The file is in place; only the signature remains to be taken, from our own descriptor so
    // that it is the file this save wrote.
    struct stat st;
    injected = probe(SaveRenamed, path);
    if (injected != 0 || fstat(fd, &st) != 0) {
        int err = injected != 0 ? injected : errno;
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, err, "Couldn't stat %s", path.c_str());
    }
    file.reset(-1);
    key.takeSignature(st);
    // This process sees what every reader of the file sees (leading blanks of a value and the
    // filler's spaces do not read back).
    key.values.clear();
    parse(text.c_str(), key.values);
    return CZeError::Success();
}

CZeError YwRegCache::checkStorable(const ValueMap& values)
{
    for (const auto& pair : values) {
        if (!isStorableName(pair.first))
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid value name [%s]", pair.first.c_str());
        if (!isStorableValue(pair.second))
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid value of %s", pair.first.c_str());
    }
    return CZeError::Success();
}

CZeError YwRegCache::get(const std::string& path, const std::string& name, std::string& value, bool reload,
                         size_t rootLength)
{
    Logged logged;
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, reload, rootLength);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    auto it = key.values.find(name);
    if (it == key.values.end())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOENT, "%s doesn't exist in %s", name.c_str(), path.c_str());
    value = it->second;
    return CZeError::Success();
}

CZeError YwRegCache::getAll(const std::string& path, ValueMap& values, bool reload, size_t rootLength)
{
    Logged logged;
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, reload, rootLength);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    values = key.values;
    return CZeError::Success();
}

CZeError YwRegCache::set(const std::string& path, const std::string& name, const std::string& value,
                         size_t rootLength)
{
    if (!isStorableName(name) || !isStorableValue(value))
        return checkStorable(ValueMap{{name, value}}).Push(ZE_CODE_LOCATION);
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    Logged logged;
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, true, rootLength);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    key.values[name] = value;
    error = save(path, key, group, rootLength);
    if (error.IsError()) {
        // Nothing unsaved may look as if it were on disk: the next lookup reads the file again.
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
}

CZeError YwRegCache::setAll(const std::string& path, const ValueMap& values, size_t rootLength)
{
    CZeError error = checkStorable(values);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    Logged logged;
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    key.values = values;
    error = save(path, key, group, rootLength);
    if (error.IsError()) {
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
}

CZeError YwRegCache::delValue(const std::string& path, const std::string& name, size_t rootLength)
{
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    Logged logged;
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, true, rootLength);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    key.values.erase(name);
    error = save(path, key, group, rootLength);
    if (error.IsError()) {
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
}

int YwRegCache::OpenKeyFolder(const std::string& dir, size_t rootLength, CZeError& error)
{
    Logged logged;
    Descriptor folder;
    // The walk takes the folder of a values file: any leaf will do.
    error = openKeyFolder(dir + "/" + kLeafless, rootLength, false, 0, folder);
    if (error.IsError())
        return -1;
    const int fd = folder.fd;
    folder.fd = -1;
    return fd;
}

bool YwRegCache::holdsKeyMaterial(const ValueMap& values)
{
    for (const char* name : kKeyMaterialNames) {
        if (values.find(name) != values.end())
            return true;
    }
    return false;
}

gid_t YwRegCache::getOrvantaGroup()
{
    const char* name = YWPI_Focus::getOrvantaGroup();
    if (name == nullptr || *name == '\0')
        return 0;
    struct group entry;
    struct group* result = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
        return 0;
    return result->gr_gid;
}

// ---------------------------------------------------------------------------------------------

YwRegCache* YwRegSS::cache = nullptr;

void YwRegSS::init()
{
    // Function-local: the first caller creates it, also one that runs before this file's own
    // load-time initialiser.
    static YwRegCache* created = new YwRegCache();
    // Only the first call writes; later calls from any thread only read.
    if (cache != created)
        cache = created;
}

namespace {
struct RegistryLoadInit {
    RegistryLoadInit() { YwRegSS::init(); }
} g_registryLoadInit;
} // namespace
