#include "settings/YWPI_FileSystemAgent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/auto_lock.h"
#include "registry/FXNamedMutex.h"
#include "settings/YWPI_SettingsInternal.h"

std::atomic<long> g_lSettingsLockWaitMs(10000);

namespace {
typedef YWPI_Setting S;
const char kFs[] = "FileSystemAgent";
const unsigned long kUddiCapacity = 1024;
const char kListLock[] = "YWPIqvfsAcessListUpdateLock";

constexpr S kPreserveFileTimes = S::number(kFs, "nPreserveFileTimes", 0).failingWithCode().writes(S::WroteCode);
constexpr S kFailForProxy = S::number(kFs, "nFailForProxy", 0).failingWithCode().writes(S::WroteCode);
constexpr S kFailForSeekFailure = S::number(kFs, "nFailForSeekFailure", 0);
constexpr S kSkipDirErrors = S::number(kFs, "nSkipDirErrors", 0).writes(S::WroteCode);
constexpr S kOnDiskCaching = S::number(kFs, "nUseOnDiskCaching", 0);
constexpr S kMergeOption = S::number(kFs, "nDisableOrvantaMerge", 0);
constexpr S kDirFiltering = S::number(kFs, "nFilterOrvantaDirectories", 0);
constexpr S kMtPathFiltering = S::number(kFs, "nDoNotFilterOrvantaMagneticMountPaths", 0);
constexpr S kMaxFileSizeToContentIdx = S::number(kFs, "sMaxFileSizeToContentIdx", 50);
constexpr S kJobMgrInterval =
    S::number(kFs, "UpdateJobManagerIntervalInSeconds", 0).copying(S::CopyCode).roleGated(300);
constexpr S kUddiPath = S::text(kFs, "sUDDIDatabasePath").cached(S::Uncached);
constexpr S kRemoveBeforeOpen = S::textEquals(kFs, "sUNLINKTOREPLACE", "yes").copying(S::CopyCode);
constexpr S kAccessList = S::text("MediaAgent", "sqvfsStorageAccessList").cached(S::Uncached);

constexpr S kMovedCount = S::number(kFs, "nNumberOfMovedMagMountPaths", 0).copying(S::CopyCode);
constexpr S kSidbCount = S::number(kFs, "nNumberOfSIDBAccessPath", 0).copying(S::CopyCode);
// Numbered entries: the caller's text is the value's prefix, the suffix its index.
constexpr S kMovedEntry = S::text(kFs, "").cached(S::Uncached).copying(S::CopyCode).valueAfterCaller();
constexpr S kSidbEntry = kMovedEntry;
const char kMovedPrefix[] = "sMovedMagneticMountPath";
const char kSidbPrefix[] = "sSIDBAccessPath";
const char kSidbLock[] = "YWPISIDBAccessPathRegLock";
const size_t kEntryBuffer = 4096;

std::string entryName(const char* prefix, long index) { return prefix + std::to_string(index); }

// The counts read as a number with default 0 and no error copy.
constexpr S readCount(S row) { return row.copying(S::CopyNone); }
} // namespace

YWPI_FileSystemAgent::YWPI_FileSystemAgent() : YWPI_ApplicationAgentBase(AAT_FILESYSTEM) {}

YWPI_FileSystemAgent::YWPI_FileSystemAgent(EvDebug* debug) : YWPI_ApplicationAgentBase(AAT_FILESYSTEM, debug) {}

YWPI_FileSystemAgent::~YWPI_FileSystemAgent() = default;

unsigned long YWPI_FileSystemAgent::getPreserveFileTimes() { return settings().number(kPreserveFileTimes); }
unsigned long YWPI_FileSystemAgent::getFailForProxy() { return settings().number(kFailForProxy); }
long long YWPI_FileSystemAgent::setPreserveFileTimes(unsigned long value)
{
    return settings().setNumber(kPreserveFileTimes, value);
}
long long YWPI_FileSystemAgent::setFailForProxy(unsigned long value) { return settings().setNumber(kFailForProxy, value); }
long long YWPI_FileSystemAgent::setSkipDirErrors(unsigned long value) { return settings().setNumber(kSkipDirErrors, value); }
unsigned long YWPI_FileSystemAgent::getFailForSeekFailure() { return settings().number(kFailForSeekFailure); }
unsigned long YWPI_FileSystemAgent::getSkipDirErrors() { return settings().number(kSkipDirErrors); }
unsigned long YWPI_FileSystemAgent::getOnDiskCaching() { return settings().number(kOnDiskCaching); }
unsigned long YWPI_FileSystemAgent::getOrvantaMergeOption() { return settings().number(kMergeOption); }
unsigned long YWPI_FileSystemAgent::getEnableOrvantaDirFiltering() { return settings().number(kDirFiltering); }
unsigned long YWPI_FileSystemAgent::getDisableOrvantaMtPathFiltering() { return settings().number(kMtPathFiltering); }
unsigned long YWPI_FileSystemAgent::getMaxFileSizeToContentIdx() { return settings().number(kMaxFileSizeToContentIdx); }
unsigned long YWPI_FileSystemAgent::getJobMgrUpdataTimeInterval() { return settings().number(kJobMgrInterval); }

int YWPI_FileSystemAgent::getUDDIDatabasePath(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    const char* path = settings().buffer(kUddiPath, buffer, kUddiCapacity);
    return path != nullptr && path[0] != '\0' ? 0 : -1;
}

bool YWPI_FileSystemAgent::getRemoveBeforeOpen() { return settings().flag(kRemoveBeforeOpen); }

template <typename Work>
bool YWPI_FileSystemAgent::underLock(const char* name, bool lock, Work work)
{
    FXNamedMutex mutex(name);
    auto_lock hold(mutex, false);
    if (lock && !hold.TryLock(CTimeInterval::FromMilliseconds(g_lSettingsLockWaitMs.load()))) {
        m_llErrorCode = -1;
        return false;
    }
    return work();
}

bool YWPI_FileSystemAgent::getStorageAndAccessClientListForqvfs(std::string& list)
{
    return underLock(kListLock, true, [&] {
        std::string read;
        if (settings().text(kAccessList, read) == nullptr) {
            m_llErrorCode = -1;
            return false;
        }
        list.swap(read);
        return true;
    });
}

bool YWPI_FileSystemAgent::setStorageAndAccessClientListForqvfs(std::string& list)
{
    return underLock(kListLock, true, [&] {
        if (settings().setText(kAccessList, list.c_str()) != 0)
            return true;
        m_llErrorCode = -1;
        return false;
    });
}

unsigned long YWPI_FileSystemAgent::getMovedMagneticMountPathCount() { return settings().number(readCount(kMovedCount)); }

bool YWPI_FileSystemAgent::setMovedMagneticMountPathCount(unsigned long count)
{
    return settings().setNumber(kMovedCount, count) != 0;
}

bool YWPI_FileSystemAgent::getMovedMagneticMountPath(char* buffer, int* length, int index)
{
    if (buffer == nullptr || length == nullptr)
        return false;
    if (*length > 0)
        memset(buffer, 0, static_cast<size_t>(*length));
    std::string name = entryName(kMovedPrefix, index);
    if (m_pReader->getString(kFs, name.c_str(), buffer, length))
        return true;
    settings().copyError(S::CopyCode);
    return false;
}

bool YWPI_FileSystemAgent::addMovedMagneticMountPath(std::string path)
{
    unsigned long n = getMovedMagneticMountPathCount();
    std::string name = entryName(kMovedPrefix, static_cast<long>(n));
    if (settings().setText(kMovedEntry, path.c_str(), nullptr, {nullptr, name.c_str()}) == 0)
        return false;
    // A count that cannot be raised leaves the entry invisible: that is a failure.
    return setMovedMagneticMountPathCount(n + 1);
}

bool YWPI_FileSystemAgent::deleteMovedMagneticMountPath(std::string path)
{
    const int n = static_cast<int>(getMovedMagneticMountPathCount() & 0xFFFFFFFFul);
    if (n <= 0)
        return false;
    int j = 0;
    for (; j < n; ++j) {
        std::string name = entryName(kMovedPrefix, j);
        std::string entry;
        if (m_pReader->getString(kFs, name.c_str(), &entry) && entry.size() < kEntryBuffer && entry == path)
            break;
    }
    if (j == n)
        return false;
    const int last = n - 1;
    std::string lastName = entryName(kMovedPrefix, last);
    if (j != last) {
        std::string moved;
        if (settings().text(kMovedEntry, moved, false, {nullptr, lastName.c_str()}) == nullptr ||
            moved.size() >= kEntryBuffer)
            return false;
        std::string name = entryName(kMovedPrefix, j);
        if (settings().setText(kMovedEntry, moved.c_str(), nullptr, {nullptr, name.c_str()}) == 0)
            return false;
    }
    m_pReader->deleteField(kFs, lastName.c_str());
    // A count that cannot be lowered would show the moved entry twice: that is a failure.
    return setMovedMagneticMountPathCount(static_cast<unsigned long>(last));
}

unsigned long YWPI_FileSystemAgent::getSIDBAccessPathCount() { return settings().number(readCount(kSidbCount)); }

bool YWPI_FileSystemAgent::setSIDBAccessPathCount(unsigned long count) { return settings().setNumber(kSidbCount, count) != 0; }

bool YWPI_FileSystemAgent::addSIDBAccessPath(std::string path, bool lock)
{
    return underLock(kSidbLock, lock, [&] {
        unsigned long n = getSIDBAccessPathCount();
        std::string name = entryName(kSidbPrefix, static_cast<long>(n));
        return settings().setText(kSidbEntry, path.c_str(), nullptr, {nullptr, name.c_str()}) != 0 &&
               setSIDBAccessPathCount(n + 1);
    });
}

bool YWPI_FileSystemAgent::getAllSIDBAccessPath(std::vector<std::string>& paths, bool lock)
{
    return underLock(kSidbLock, lock, [&] {
        unsigned long n = getSIDBAccessPathCount();
        for (unsigned long i = 0; i < n; ++i) {
            std::string name = entryName(kSidbPrefix, static_cast<long>(i));
            std::string entry;
            if (settings().text(kSidbEntry, entry, false, {nullptr, name.c_str()}) == nullptr)
                return false;
            paths.push_back(entry);
        }
        return true;
    });
}

bool YWPI_FileSystemAgent::clearAllSIDBAccesspaths(bool lock)
{
    return underLock(kSidbLock, lock, [&] {
        unsigned long n = getSIDBAccessPathCount();
        if (!setSIDBAccessPathCount(0))
            return false;
        // The entries below the old count that exist, found in one listing: a stored count in the
        // billions must not become billions of deletions.
        std::map<std::string, std::string> values;
        if (!m_pReader->getRegValues(YWPlatformInfo::sectionNameToKey(kFs).c_str(), &values))
            return true;
        const size_t prefix = strlen(kSidbPrefix);
        for (const auto& value : values) {
            const std::string& name = value.first;
            if (name.size() <= prefix || name.size() > prefix + 19 || name.compare(0, prefix, kSidbPrefix) != 0 ||
                name.find_first_not_of("0123456789", prefix) != std::string::npos)
                continue;
            errno = 0;
            unsigned long index = strtoul(name.c_str() + prefix, nullptr, 10);
            if (errno == 0 && index < n && name == entryName(kSidbPrefix, static_cast<long>(index)))
                m_pReader->deleteField(kFs, name.c_str());
        }
        return true;
    });
}
