#include "registry/YwRegCache.h"

#include "registry/RegistryTestHooks.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/FXSideFile.h"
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

// A folder just made lasts only once the folder that holds it is on disk; one whose parent
// cannot be synced is taken away again, so that the next save makes it and syncs it anew.
CZeError madeDurable(const std::string& dir)
{
    const std::string::size_type slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    CZeError synced = FXSideFile::Sync(parent);
    if (synced.IsError())
        rmdir(dir.c_str());
    return synced;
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

CZeError madeNarrow(const std::string& dir, gid_t group)
{
    // Judged and re-moded through one descriptor, never through a link put at the name.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            const mode_t mode = narrowed(st, group);
            if (mode != (st.st_mode & 07777))
                (void)::fchmod(fd, mode);
        }
        ::close(fd);
    }
    return madeDurable(dir);
}

// Creates a directory and its missing parents, each new one synced into its parent.
CZeError mkdir1(const std::string& dir, gid_t group)
{
    if (fs_calls::Mkdir(dir.c_str(), 0777) == 0)
        return madeNarrow(dir, group);
    if (errno == EEXIST)
        return CZeError::Success();
    if (errno != ENOENT)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't create %s", dir.c_str());
    std::string::size_type slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid directory %s", dir.c_str());
    CZeError parent = mkdir1(dir.substr(0, slash), group);
    if (parent.IsError())
        return parent.Push(ZE_CODE_LOCATION, "Couldn't create %s", dir.c_str());
    if (fs_calls::Mkdir(dir.c_str(), 0777) == 0)
        return madeNarrow(dir, group);
    return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't create %s", dir.c_str());
}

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

CZeError YwRegCache::validate(const std::string& path, Key& key, bool reload)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            key.clear();
            return CZeError::Success();
        }
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", path.c_str());
    }
    if (key.sameFile(st))
        return CZeError::Success();
    if (!reload)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EAGAIN,
                                       "Key changed on disk. Please lock registry and call again");
    return load(path, key);
}

CZeError YwRegCache::load(const std::string& path, Key& key)
{
    key.clear();
    int fd = fs_calls::Open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Deleted since the stat: the same as a missing file.
        if (errno == ENOENT)
            return CZeError::Success();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s", path.c_str());
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't stat %s", path.c_str());
    }
    if (st.st_size < 0 || st.st_size > kMaxFileSize) {
        fs_calls::Close(fd);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFBIG, "Couldn't read from %s", path.c_str());
    }
    size_t size = static_cast<size_t>(st.st_size);
    std::vector<char> buffer(size + 1, '\0');
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer.data() + done, size - done);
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

CZeError YwRegCache::save(const std::string& path, Key& key, gid_t group)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Invalid registry file name %s", path.c_str());
    CZeError made = mkdir1(path.substr(0, slash), group);
    if (made.IsError())
        return made.Push(ZE_CODE_LOCATION, "Can't save contents of %s", path.c_str());

    key.values[".yw.filler"] = std::string(fillerRandom() % 64, ' ');
    const std::string text = format(key.values);

    // The temporary is always a file of our own: a leftover (or a planted link) is removed and
    // the name created afresh, never opened through a link.
    const std::string temp = path + ".new";
    if (fs_calls::Unlink(temp.c_str()) != 0 && errno != ENOENT)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s for writing", temp.c_str());
    // Key material is never readable by others, not even while it is written.
    const bool secret = holdsKeyMaterial(key.values);
    const int fd = fs_calls::Open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0666);
    if (fd < 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't open %s for writing", temp.c_str());
    auto_handle file(fd);

    // From here a failure removes the temporary file, so none is left behind.
    auto fail = [&](CZeError error) {
        file.reset(-1);
        fs_calls::Unlink(temp.c_str());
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
        ssize_t n = pread(fd, back.data() + got, text.size() - got, static_cast<off_t>(got));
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
    CZeError replaced = FXSideFile::Replace(file, temp, path, &failed);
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

CZeError YwRegCache::get(const std::string& path, const std::string& name, std::string& value, bool reload)
{
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, reload);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    auto it = key.values.find(name);
    if (it == key.values.end())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOENT, "%s doesn't exist in %s", name.c_str(), path.c_str());
    value = it->second;
    return CZeError::Success();
}

CZeError YwRegCache::getAll(const std::string& path, ValueMap& values, bool reload)
{
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, reload);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    values = key.values;
    return CZeError::Success();
}

CZeError YwRegCache::set(const std::string& path, const std::string& name, const std::string& value)
{
    if (!isStorableName(name) || !isStorableValue(value))
        return checkStorable(ValueMap{{name, value}}).Push(ZE_CODE_LOCATION);
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, true);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    key.values[name] = value;
    error = save(path, key, group);
    if (error.IsError()) {
        // Nothing unsaved may look as if it were on disk: the next lookup reads the file again.
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
}

CZeError YwRegCache::setAll(const std::string& path, const ValueMap& values)
{
    CZeError error = checkStorable(values);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    key.values = values;
    error = save(path, key, group);
    if (error.IsError()) {
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
}

CZeError YwRegCache::delValue(const std::string& path, const std::string& name)
{
    gid_t group = getuid() == 0 ? 0 : getOrvantaGroup();
    SectionGuard guard(m_csec);
    Key& key = m_files[path];
    CZeError error = validate(path, key, true);
    if (error.IsError())
        return error.Push(ZE_CODE_LOCATION);
    key.values.erase(name);
    error = save(path, key, group);
    if (error.IsError()) {
        key.clear();
        return error.Push(ZE_CODE_LOCATION);
    }
    return error;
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
