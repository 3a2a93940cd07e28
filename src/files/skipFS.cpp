/*
 * Decides whether a path lies on a file system that a scan leaves out, and keeps the list of
 * directories to leave out. A path's device number is looked up in the cache first; on a miss the
 * type is probed with statfs, and stored if the cache is on. The type is then matched against the
 * colon-wrapped skip list. One mutex guards the lists and the cache, and it is released before
 * probing and logging, so slow file systems do not hold up other threads.
 */
#include "files/skipFS.h"

#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>

#include "core/CLogWriterInterface.h"
#include "files/DirectoryExt.h"
#include "files/FilesTestHooks.h"

// The colons delimit whole names, so ":nfs:" is not found inside ":nfs3:". The double colon makes
// an empty type name match as well. Types such as ext3, xfs and gpfs are absent and therefore
// scanned.
const char* const skipFS::s_pszDefaultIgnoreFSTypes =
    ":nfs:nfs3:nfs4:autofs:lofs:tmpfs:proc:ctfs:udf:cifs:smbfs:debugfs:devfs::iso9660:isofs:openpromfs:devfs:procfs:"
    "nsspool:sysfs:floppy:ufs:devpts:devtmpfs:";

unsigned int yw_fs_major(const struct stat* status)
{
    // The major number is split: its low 12 bits come from bits 8 to 19 of the device number, the
    // rest from the upper half. A device number of 0x0801 gives 8.
    const uint64_t device = static_cast<uint64_t>(status->st_dev);
    return static_cast<unsigned int>((((device & 0xFFFFFFFFULL) >> 8) & 0xFFFULL) | ((device >> 32) & 0xFFFFF000ULL));
}

namespace {

const char kError[] = "Error";

// The type name of a known magic, or null.
const char* KnownType(uint64_t magic)
{
    struct Row {
        uint64_t magic;
        const char* type;
    };
    static const Row kRows[] = {
        {0xEF53, "ext3"},           {0x6969, "nfs"},     {0x9FA0, "proc"},       {0x9FA1, "openpromfs"},
        {0x58465342, "xfs"},        {0x6E737300, "nsspool"}, {0x15013346, "udf"}, {0x47504653, "gpfs"},
        {0x1CD1, "devpts"},         {0x517B, "smbfs"},   {0x0187, "autofs"},     {0x1373, "devfs"},
        {0x62656572, "sysfs"},      {0x9660, "iso9660"}, {0x01021994, "tmpfs"},
    };
    // Bit 24 is masked out, so 0xFE534D42 and 0xFF534D42 both count as cifs.
    if ((magic & ~0x01000000ULL) == 0xFE534D42ULL)
        return "cifs";
    for (const Row& row : kRows)
        if (row.magic == magic)
            return row.type;
    return nullptr;
}

} // namespace

skipFS& skipFS::getInstance()
{
    static skipFS instance;
    return instance;
}

skipFS::skipFS() : m_bCacheOn(false), m_itRemembered(m_typeCache.end()), m_bRemembered(false), m_bFirstCallLogged(false)
{
    SetIgnoreFSTypes(std::string());
}

void skipFS::SetIgnoreFSTypes(const std::string& types)
{
    // The built-in list replaces an empty one before front() and back() are called, which need a
    // non-empty string. An argument of "nfs" ends up as ":nfs:".
    std::string list = types.empty() ? std::string(s_pszDefaultIgnoreFSTypes) : types;
    if (list.front() != ':')
        list.insert(list.begin(), ':');
    if (list.back() != ':')
        list.push_back(':');
    // The list is complete before the lock is taken, so readers see either the old or the new one.
    // The swapped-out text is freed after the guard has released the mutex.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_strSkipTypes.swap(list);
}

std::string skipFS::GetIgnoreFSTypes()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_strSkipTypes;
}

void skipFS::SetFSCacheEnabled(bool on)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Switching the cache off keeps its entries; they are used again once it is switched on.
        m_bCacheOn = on;
    }
    ZE_LOG(0, "FSType cache is %s", on ? "enabled" : "disabled");
}

void skipFS::setIgnoreDirs(const std::string& directory)
{
    std::string entry = directory;
    if (entry.empty() || entry.back() != '/')
        entry.push_back('/');
    std::lock_guard<std::mutex> guard(m_mutex);
    m_skipDirs.push_back(entry);
}

bool skipFS::isSkipDir(const std::string& directory)
{
    // Gets the same trailing slash as the stored entries, so "/var/tmp" and "/var/tmp/" are equal,
    // while "/var/tmp/a" matches neither.
    std::string entry = directory;
    if (entry.empty() || entry.back() != '/')
        entry.push_back('/');
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::string& dir : m_skipDirs)
        if (dir == entry)
            return true;
    return false;
}

bool skipFS::isSkipFS(const std::string& type)
{
    const std::string probe = ":" + type + ":";
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_strSkipTypes.find(probe) != std::string::npos;
}

bool skipFS::isSkipFS(const std::string& path, std::string& type, const struct stat* status)
{
    // The atomic exchange lets exactly one thread write this message, however many make their
    // first call together.
    if (!m_bFirstCallLogged.exchange(true)) {
        const std::string types = GetIgnoreFSTypes();
        ZE_LOG(0, "We will skip file system types [%s] from backup", types.c_str());
    }
    bool skip = false;
    type = GetFsType(path, skip, status);
    ZE_LOG(3, "Name=[%s], GetFSType=[%s], skipFS=[%d]", path.c_str(), type.c_str(), skip ? 1 : 0);
    return skip;
}

bool skipFS::cachedType(uint64_t device, std::string& type)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_bCacheOn)
        return false;
    if (m_typeCache.empty()) {
        m_bRemembered = false;
        return false;
    }
    // Consecutive paths are often on the same device, so the last hit is tried before the map
    // search. The iterator stays valid because inserting into a map does not move its elements and
    // nothing here erases them.
    if (m_bRemembered && m_itRemembered->first == device) {
        type = m_itRemembered->second;
        return true;
    }
    auto found = m_typeCache.find(device);
    if (found == m_typeCache.end())
        return false;
    m_itRemembered = found;
    m_bRemembered = true;
    type = found->second;
    return true;
}

std::string skipFS::ProbeType(const std::string& path, bool lookBelow)
{
    struct statfs fs;
    if (files_internal::ProbeStatfs(path.c_str(), &fs) != 0) {
        // Saved at once, since logging may change errno.
        const int error = errno;
        ZE_LOG(-1, "statfs '%s' failed, errno=%d", path.c_str(), error);
        return kError;
    }
    const uint64_t magic = static_cast<uint64_t>(fs.f_type);
    if (const char* known = KnownType(magic))
        return known;
    char decimal[32];
    // A magic missing from the table is reported as its decimal text, so 0x1234 becomes "4660". A
    // skip list can name such a type by that number.
    std::snprintf(decimal, sizeof decimal, "%lld", static_cast<long long>(magic));
    struct stat info;
    if (files_internal::ProbeStat(path.c_str(), &info) != 0) {
        const int error = errno;
        ZE_LOG(-1, "stat '%s' failed, errno=%d", path.c_str(), error);
        return kError;
    }
    // Reached only for an unknown magic: a floppy whose file system is in the table gets that
    // type's name instead.
    if (yw_fs_major(&info) == 2)
        return "floppy";
    if (magic != 0 || !lookBelow)
        return decimal;
    // A mount point that reports no magic: its first entry tells.
    DirectoryExt directory;
    if (directory.openDirectory(path.c_str()) != 0)
        return "0";
    for (const char* name = directory.read(); name != nullptr; name = directory.read()) {
        const std::string entry = name;
        if (entry == "." || entry == "..")
            continue;
        const std::string child = path + "/" + entry;
        // Only the first real entry is examined. Its name has been copied, so the directory can be
        // closed before the next probe, and passing false limits the descent to one level.
        directory.close();
        return ProbeType(child, false);
    }
    return "0";
}

std::string skipFS::GetFsType(const std::string& path, bool& skip, const struct stat* status)
{
    std::string type;
    struct stat own;
    if (status == nullptr) {
        if (files_internal::ProbeStat(path.c_str(), &own) != 0) {
            const int error = errno;
            if (error == ENOENT)
                ZE_LOG(7, "stat64 '%s' failed, errno=%d", path.c_str(), error);
            else
                ZE_LOG(-1, "stat64 '%s' failed, errno=%d", path.c_str(), error);
            // "Error" goes through the skip list like any other type, so the path is skipped only
            // if the list contains that word.
            type = kError;
        } else {
            status = &own;
        }
    }
    if (status != nullptr) {
        // The device number is the cache key. A status taken from a path on another device would
        // store this path's type under the wrong key.
        const uint64_t device = static_cast<uint64_t>(status->st_dev);
        if (!cachedType(device, type)) {
            // Runs without the lock, so two threads may probe the same device at once; the later
            // one then overwrites the entry.
            type = ProbeType(path, true);
            // A failure says nothing about the device: the next path on it asks again.
            if (type != kError) {
                bool cacheOn;
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    // Copied under the lock so that the log line below agrees with what was
                    // stored, even if the setting changes in between.
                    cacheOn = m_bCacheOn;
                    if (cacheOn)
                        m_typeCache[device] = type;
                }
                if (cacheOn)
                    ZE_LOG(1, "add fstype '%s' for '%s' to cache (dev_key:%llX)", type.c_str(), path.c_str(),
                           static_cast<unsigned long long>(device));
            }
        }
    }
    // The cache holds types and not decisions, so a changed skip list also applies to devices
    // already cached. isSkipFS locks the non-recursive mutex itself, so it must not be held here.
    skip = isSkipFS(type);
    return type;
}
