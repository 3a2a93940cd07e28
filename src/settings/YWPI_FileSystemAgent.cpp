/*
 * Keeps the file-system settings, several numbered path lists and the answers to whether pruning
 * may run, all in the registry. Plain settings go through constant rows handed to settings(). A
 * list is a count plus values named prefix and index, and an entry is visible only while its index
 * is below the count, so adding writes the entry before raising the count and clearing zeroes the
 * count before deleting. Mount and drive paths also have a detail key under MediaAgent, which the
 * lookups search. Pruning answers combine time windows with a switch for the single mount path,
 * read under a named lock.
 */
#include "settings/YWPI_FileSystemAgent.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <map>

#include "core/auto_lock.h"
#include "crypto/YWPassword.h"
#include "debuglog/EvDebug.h"
#include "registry/FXNamedMutex.h"
#include "registry/YwRegKey.h"
#include "settings/YWPI_PruningWindow.h"
#include "settings/YWPI_SettingsInternal.h"
#include "threads/MDLock.h"

// Loaded afresh at every lock attempt in underLock, so a change takes effect from the next call;
// the default is 10 seconds.
std::atomic<long> g_lSettingsLockWaitMs(10000);
std::atomic<unsigned int> g_uMountPathLockWaitMs(60000);
// When set, this function supplies the moment at which pruning windows are judged; null means the
// system clock.
std::atomic<long long (*)()> g_pfnPruningNow(nullptr);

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
// One row serves both lists because it holds no name of its own: the caller passes the full entry
// name with each read or write.
constexpr S kSidbEntry = kMovedEntry;
const char kMovedPrefix[] = "sMovedMagneticMountPath";
const char kSidbPrefix[] = "sSIDBAccessPath";
const char kSidbLock[] = "YWPISIDBAccessPathRegLock";
// Size limit used when deleting a moved path: an entry of 4096 bytes or more neither matches the
// given path nor is moved into a gap.
const size_t kEntryBuffer = 4096;

// Index 3 with the prefix sSIDBAccessPath gives sSIDBAccessPath3; there is no padding, and
// listedEntries relies on that exact form.
std::string entryName(const char* prefix, long index) { return prefix + std::to_string(index); }

// The counts read as a number with default 0 and no error copy.
constexpr S readCount(S row) { return row.copying(S::CopyNone); }

const char kMa[] = "MediaAgent";
constexpr S kMountPathCount = S::number(kFs, "nNumberOfMagMountPaths", 0);
constexpr S kDrivePathCount = S::number(kFs, "nNumberOfPnPDrivePaths", 0);
constexpr S kOrigMPIDLookup = S::number(kMa, "nEnableMPIDLookupWithOrigMPID", 0);
const char kMountPathPrefix[] = "sMagneticMountPath";
const char kDrivePathPrefix[] = "sPnPDrivePath";
const char kMountPathLock[] = "YWMAMntPathRegLock";
const char kLookupFunction[] =
    "BOOL YWPI_FileSystemAgent::getMagneticMountPathInfo(int, int, std::string&, std::string&, std::string&, int&, "
    "int&, int&, int&, std::string&, unsigned int&)";

// The detail key of an entry: MediaAgent\{n}, or MediaAgent\sPnPDrivePath{n} for drive paths.
std::string entryKey(const char* keyPrefix, unsigned long index)
{
    return std::string(kMa) + "\\" + keyPrefix + std::to_string(index);
}

// Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF gives -1 whether or not the upper
// bits were filled by sign extension.
int low32(unsigned long n) { return static_cast<int>(static_cast<unsigned int>(n & 0xFFFFFFFFul)); }
// The counterpart of low32: -1 becomes 4294967295 rather than a 64-bit value of all ones, and
// low32 turns it back into -1.
unsigned long stored32(int n) { return static_cast<unsigned long>(static_cast<unsigned int>(n)); }

// The part of a stored mount path that a caller's path must equal or lie below.
std::string mountPathRoot(const std::string& stored)
{
    // Drops the marker folder, if there is one, and the last folder before it. For
    // "/mnt/lib/disk/YW_MAGNETIC" the marker is at 14, the search starts at 12 to step over the
    // slash at 13, finds the slash at 8 and gives "/mnt/lib". "/mnt/lib/disk" without a marker
    // gives the same. A marker below 2 takes the plain search, because marker - 2 would wrap
    // around.
    size_t marker = stored.find("YW_MAGNETIC");
    size_t slash = marker == std::string::npos || marker < 2 ? stored.rfind('/') : stored.rfind('/', marker - 2);
    return slash == std::string::npos ? stored : stored.substr(0, slash);
}

bool underRoot(const std::string& path, const std::string& root)
{
    // The character after the root must be a slash, so "/mnt/lib2" does not count as lying under
    // "/mnt/lib". The size test comes first and keeps that index inside the path.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Holds the mount-path semaphore for one whole-record read.
class MountPathLock {
public:
    // Waits once, up to the configured time. A timeout is logged but does not throw, so each user
    // must ask held() before reading.
    MountPathLock() : m_lock(kMountPathLock), m_held(m_lock.set(g_uMountPathLockWaitMs.load()))
    {
        if (!m_held) {
            EvDebug debug(nullptr);
            debug.DebugLvl("YWPI_FileSystemAgent", 0, "Failed to set Named lock [%s].", kMountPathLock);
        }
    }
    ~MountPathLock()
    {
        // Releasing after a failed wait would give back a semaphore this object never obtained.
        if (m_held)
            m_lock.unset();
    }
    bool held() const { return m_held; }

private:
    // Must stay declared before m_held: members are initialized in declaration order, and the
    // initializer of m_held calls set() on this lock.
    MDLock m_lock;
    bool m_held;
};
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

// No length is passed, so the caller's buffer must have room for kUddiCapacity, 1024 bytes.
int YWPI_FileSystemAgent::getUDDIDatabasePath(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    const char* path = settings().buffer(kUddiPath, buffer, kUddiCapacity);
    // An empty path is reported as -1, just like one that could not be read.
    return path != nullptr && path[0] != '\0' ? 0 : -1;
}

bool YWPI_FileSystemAgent::getRemoveBeforeOpen() { return settings().flag(kRemoveBeforeOpen); }

// Runs work while holding the named mutex and returns its result. With lock false the mutex is not
// taken, so the caller has to keep other users of the list out. A timeout gives false and code -1
// without running work, which means false alone does not tell a timeout from a failure inside
// work.
template <typename Work>
bool YWPI_FileSystemAgent::underLock(const char* name, bool lock, Work work)
{
    FXNamedMutex mutex(name);
    // Declared after mutex so that it is destroyed first; the return value of work() is computed
    // before either of them goes.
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
        // Read into a local and swapped in only on success, so a failed read leaves the caller's
        // list unchanged.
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
        // A result of zero from setText means that the write failed.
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
    // Cleared first so that a failed read does not leave the caller's old text in place. A length
    // of zero or less is skipped, because a negative one would turn into a huge size in the cast.
    if (*length > 0)
        memset(buffer, 0, static_cast<size_t>(*length));
    std::string name = entryName(kMovedPrefix, index);
    if (m_pReader->getString(kFs, name.c_str(), buffer, length))
        return true;
    settings().copyError(S::CopyCode);
    return false;
}

// Finds the index at which the next entry is to be written. It asks the reader directly instead of
// using the count getters, whose default of 0 would hide a failed read and let the new entry
// overwrite entry 0.
bool YWPI_FileSystemAgent::countForAdd(const char* countValue, unsigned long& count)
{
    unsigned long number = 0;
    if (m_pReader->getNumber(kFs, countValue, &number)) {
        // Stored as a signed 32-bit number: a negative count, or one that cannot grow, is no
        // index to write at.
        const long n = static_cast<long>(number);
        // A stored 0xFFFFFFFF comes back as -1 and is refused. INT_MAX is refused too, since the
        // raised count would no longer fit a signed 32-bit number.
        if (n >= 0 && n < INT_MAX) {
            count = static_cast<unsigned long>(n);
            return true;
        }
    } else if (m_pReader->getLastErrorCode() == -2 || m_pReader->getLastErrorCode() == -3) {
        // Only these two codes start a new list at 0; after any other read failure the existing
        // entries may still be there, so the add is refused.
        count = 0;
        return true;
    }
    m_llErrorCode = -1;
    m_sErrorText = std::string("Count ") + countValue + " in section " + kFs +
                   " is not a count a path can be added to; nothing was written.";
    return false;
}

// With a count of 3 the path goes to sMovedMagneticMountPath3 and the count then becomes 4. If
// writing the entry fails, the count is not touched and the list stays as it was.
bool YWPI_FileSystemAgent::addMovedMagneticMountPath(std::string path)
{
    unsigned long n = 0;
    if (!countForAdd("nNumberOfMovedMagMountPaths", n))
        return false;
    std::string name = entryName(kMovedPrefix, static_cast<long>(n));
    if (settings().setText(kMovedEntry, path.c_str(), nullptr, {nullptr, name.c_str()}) == 0)
        return false;
    // A count that cannot be raised leaves the entry invisible: that is a failure.
    return setMovedMagneticMountPathCount(n + 1);
}

// Removes the lowest entry equal to path and fills the gap with the last one, so the order of the
// list may change. With a count of 4 and a match at 1, entry 3 is copied to 1, entry 3 is deleted
// and the count becomes 3. A path listed twice loses one entry per call.
bool YWPI_FileSystemAgent::deleteMovedMagneticMountPath(std::string path)
{
    // Cut to 32 bits and read as signed, so a negative stored count ends in the test below instead
    // of acting as a huge one.
    const int n = static_cast<int>(getMovedMagneticMountPathCount() & 0xFFFFFFFFul);
    if (n <= 0)
        return false;
    // The entries below the count come from one listing of the section: a count in the billions
    // costs that listing, not billions of reads.
    std::map<std::string, std::string> values;
    if (!m_pReader->getRegValues(YWPlatformInfo::sectionNameToKey(kFs).c_str(), &values))
        return false;
    std::vector<std::string> names;
    names.reserve(values.size());
    for (const auto& value : values)
        names.push_back(value.first);
    // The count itself marks "not found", since no listed index can reach it.
    int j = n;
    for (unsigned long index : listedEntries(names, kMovedPrefix, static_cast<unsigned long>(n))) {
        // The name exists in the map: listedEntries accepts an index only when rebuilding the name
        // from it gives the listed name.
        const std::string& entry = values[entryName(kMovedPrefix, static_cast<long>(index))];
        if (entry.size() < kEntryBuffer && entry == path) {
            j = static_cast<int>(index);
            break;
        }
    }
    if (j == n)
        return false;
    const int last = n - 1;
    std::string lastName = entryName(kMovedPrefix, last);
    // When the match is the last entry nothing has to be moved, and deleting it is enough.
    if (j != last) {
        std::string moved;
        if (settings().text(kMovedEntry, moved, false, {nullptr, lastName.c_str()}) == nullptr ||
            moved.size() >= kEntryBuffer)
            return false;
        std::string name = entryName(kMovedPrefix, j);
        // The copy is written before the last entry is deleted, so a failure here returns with
        // that last entry still in place.
        if (settings().setText(kMovedEntry, moved.c_str(), nullptr, {nullptr, name.c_str()}) == 0)
            return false;
    }
    // The result is not checked: once the count is lowered, a leftover value lies beyond it, and
    // the next add writes over it.
    m_pReader->deleteField(kFs, lastName.c_str());
    // A count that cannot be lowered would show the moved entry twice: that is a failure.
    return setMovedMagneticMountPathCount(static_cast<unsigned long>(last));
}

unsigned long YWPI_FileSystemAgent::getSIDBAccessPathCount() { return settings().number(readCount(kSidbCount)); }

bool YWPI_FileSystemAgent::setSIDBAccessPathCount(unsigned long count) { return settings().setNumber(kSidbCount, count) != 0; }

// Works like addMovedMagneticMountPath, but the mutex spans reading the count and both writes, so
// two callers that lock cannot pick the same index.
bool YWPI_FileSystemAgent::addSIDBAccessPath(std::string path, bool lock)
{
    return underLock(kSidbLock, lock, [&] {
        unsigned long n = 0;
        if (!countForAdd("nNumberOfSIDBAccessPath", n))
            return false;
        std::string name = entryName(kSidbPrefix, static_cast<long>(n));
        // The order of the two operands matters: the count is raised only once the entry is
        // stored.
        return settings().setText(kSidbEntry, path.c_str(), nullptr, {nullptr, name.c_str()}) != 0 &&
               setSIDBAccessPathCount(n + 1);
    });
}

// Appends to paths without clearing it. The first entry that cannot be read ends the call with
// false, and the entries read before it stay in paths.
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
        // The old count is kept because it limits which entries are deleted after the stored count
        // has become 0.
        unsigned long n = getSIDBAccessPathCount();
        if (!setSIDBAccessPathCount(0))
            return false;
        std::map<std::string, std::string> values;
        // Still a success: with the count at 0 the list is already empty for its readers, and the
        // values left behind are out of reach.
        if (!m_pReader->getRegValues(YWPlatformInfo::sectionNameToKey(kFs).c_str(), &values))
            return true;
        std::vector<std::string> names;
        for (const auto& value : values)
            names.push_back(value.first);
        for (unsigned long index : listedEntries(names, kSidbPrefix, n))
            m_pReader->deleteField(kFs, entryName(kSidbPrefix, static_cast<long>(index)).c_str());
        return true;
    });
}

// Picks the names that are the prefix followed by an index below count and returns those indexes
// in ascending order. The names sSIDBAccessPath10, sSIDBAccessPath2 and sSIDBAccessPath02 give {2}
// for a count of 5 and {2, 10} for a count of 11. An empty prefix accepts only names that are bare
// numbers.
std::vector<unsigned long> YWPI_FileSystemAgent::listedEntries(const std::vector<std::string>& names,
                                                               const char* prefix, unsigned long count)
{
    std::vector<unsigned long> found;
    const size_t start = strlen(prefix);
    for (const std::string& name : names) {
        // Needs 1 to 19 digits after the prefix; 19 digits still fit an unsigned 64-bit number.
        // The digit test also turns away signs and spaces, which strtoul would accept.
        if (name.size() <= start || name.size() > start + 19 || name.compare(0, start, prefix) != 0 ||
            name.find_first_not_of("0123456789", start) != std::string::npos)
            continue;
        // strtoul sets errno on overflow but does not reset it, so an older error would otherwise
        // reject a good index.
        errno = 0;
        unsigned long index = strtoul(name.c_str() + start, nullptr, 10);
        // "01" is not entry 1.
        if (errno == 0 && index < count && name == prefix + std::to_string(index))
            found.push_back(index);
    }
    // Sorted as numbers, so 2 comes before 10. The searches depend on this to settle on the lowest
    // matching index.
    std::sort(found.begin(), found.end());
    return found;
}

unsigned long YWPI_FileSystemAgent::getMagneticMountPathCount() { return settings().number(kMountPathCount); }
bool YWPI_FileSystemAgent::setMagneticMountPathCount(unsigned long count)
{
    return settings().setNumber(kMountPathCount, count) != 0;
}
unsigned long YWPI_FileSystemAgent::getPnPDrivePathCount() { return settings().number(kDrivePathCount); }
bool YWPI_FileSystemAgent::setPnPDrivePathCount(unsigned long count)
{
    return settings().setNumber(kDrivePathCount, count) != 0;
}

// Returns the indexes below the count whose detail key exists, so gaps in the numbering do no
// harm. A count that is zero or negative, or a failed listing, gives an empty result, which
// callers see as no entries.
std::vector<unsigned long> YWPI_FileSystemAgent::mountPathEntries()
{
    const int count = low32(getMagneticMountPathCount());
    if (count <= 0)
        return {};
    std::list<std::string> keys;
    if (!m_pReader->getSubKeys(kMa, &keys))
        return {};
    return listedEntries(std::vector<std::string>(keys.begin(), keys.end()), "", static_cast<unsigned long>(count));
}

// Stores one mount path twice: as the flat value sMagneticMountPath{n} and in full under its
// detail key. The count is not changed, so the entry is found by the lookups only when
// setMagneticMountPathCount makes it greater than index.
bool YWPI_FileSystemAgent::setMagneticMountPath(int index, int id, char* path, char* user, char* password,
                                                int origPellarumId, int origMPId, int mpType, int deviceType,
                                                int deviceAccessType, int attributes, char* exProps)
{
    // Only protected texts reach the registry: a clear one would be stored as it stands.
    if (password != nullptr && *password != '\0') {
        // The probe is used only to see whether the text is accepted as protected. It runs ahead
        // of the first write, so a refused password leaves the stored entry untouched; a null or
        // empty password skips it.
        YWPassword probe;
        if (!probe.putEncPwd(password)) {
            m_llErrorCode = -1;
            return false;
        }
    }
    YWPI_SettingsReader reader = settings();
    auto failed = [&] {
        reader.copyError(S::CopyCode);
        return false;
    };
    if (index < 0 || !m_pReader->setString(kFs, entryName(kMountPathPrefix, index).c_str(), path))
        return failed();
    const std::string key = entryKey("", static_cast<unsigned long>(index));
    const char* k = key.c_str();
    // The chain stops at the first failure and undoes nothing, so a false result can leave the
    // entry partly written. A null exProps leaves an MPExProps value that is already stored as it
    // is.
    if (!m_pReader->createRegKey(YWPlatformInfo::sectionNameToKey(k).c_str()) ||
        !m_pReader->setNumber(k, "Id", stored32(id)) || !m_pReader->setString(k, "Path", path) ||
        !m_pReader->setString(k, "User", user) || !m_pReader->setEncryptedPasswordAsV8(k, "Pass", password) ||
        !m_pReader->setNumber(k, "OrigPellarumId", stored32(origPellarumId)) ||
        !m_pReader->setNumber(k, "OrigMPId", stored32(origMPId)) || !m_pReader->setNumber(k, "MPType", stored32(mpType)) ||
        !m_pReader->setNumber(k, "DeviceType", stored32(deviceType)) ||
        !m_pReader->setNumber(k, "DeviceAccessType", stored32(deviceAccessType)) ||
        !m_pReader->setNumber(k, "Attributes", stored32(attributes)) ||
        (exProps != nullptr && !m_pReader->setString(k, "MPExProps", exProps)))
        return failed();
    return true;
}

bool YWPI_FileSystemAgent::setMagneticMountPath(int index, int id, char* path, char* user, char* password,
                                                int origPellarumId, int origMPId, int mpType, int deviceType)
{
    // Storing 0 for the device access type and the attributes replaces whatever values an earlier,
    // longer call put there.
    return setMagneticMountPath(index, id, path, user, password, origPellarumId, origMPId, mpType, deviceType, 0, 0,
                                nullptr);
}

bool YWPI_FileSystemAgent::setMagneticMountPath(int index, int id, char* path, char* user, char* password,
                                                int origPellarumId, int origMPId, int mpType, int deviceType,
                                                int deviceAccessType)
{
    return setMagneticMountPath(index, id, path, user, password, origPellarumId, origMPId, mpType, deviceType,
                                deviceAccessType, 0, nullptr);
}

bool YWPI_FileSystemAgent::setMagneticMountPath(int index, int id, char* path, char* user, char* password,
                                                int origPellarumId, int origMPId, int mpType, int deviceType,
                                                int deviceAccessType, int attributes)
{
    // The null keeps any extra properties already stored under the key; passing an empty text
    // instead would overwrite them.
    return setMagneticMountPath(index, id, path, user, password, origPellarumId, origMPId, mpType, deviceType,
                                deviceAccessType, attributes, nullptr);
}

// The path is stored both as a flat value and in the detail key. Index 2 uses the name
// sPnPDrivePath2 for both, once as a value in FileSystemAgent and once as a key under MediaAgent.
// As with mount paths, the count is left to the caller.
bool YWPI_FileSystemAgent::setPnPDrivePath(int index, int id, const char* path)
{
    // Built for a negative index as well, but not used then, because the index test comes first in
    // the condition below.
    const std::string key = entryKey(kDrivePathPrefix, static_cast<unsigned long>(index));
    if (index >= 0 && m_pReader->setString(kFs, entryName(kDrivePathPrefix, index).c_str(), path) &&
        m_pReader->createRegKey(YWPlatformInfo::sectionNameToKey(key.c_str()).c_str()) &&
        m_pReader->setNumber(key.c_str(), "Id", stored32(id)) && m_pReader->setString(key.c_str(), "Path", path))
        return true;
    settings().copyError(S::CopyCode);
    return false;
}

// Empties a numbered list together with its detail keys. With an old count of 3, entries 0 to 2
// are deleted, while a stray entry 5 stays. If a listing fails, its deletions are skipped and the
// result is still true, since the count is already 0.
bool YWPI_FileSystemAgent::clearEntries(const char* countValue, const char* flatPrefix, const char* keyPrefix)
{
    const S row = S::number(kFs, countValue, 0);
    const unsigned long count = settings().number(row);
    // Zeroed ahead of the deletions so that an interrupted clear leaves an empty list rather than
    // a count over missing entries. If this write fails, nothing is deleted.
    if (!m_pReader->setNumber(kFs, countValue, 0))
        return false;
    // Only what exists below the old count is deleted, found in one listing each.
    std::map<std::string, std::string> values;
    std::vector<std::string> names;
    if (m_pReader->getRegValues(YWPlatformInfo::sectionNameToKey(kFs).c_str(), &values))
        for (const auto& value : values)
            names.push_back(value.first);
    for (unsigned long index : listedEntries(names, flatPrefix, count))
        m_pReader->deleteField(kFs, entryName(flatPrefix, static_cast<long>(index)).c_str());
    std::list<std::string> keys;
    if (m_pReader->getSubKeys(kMa, &keys))
        for (unsigned long index : listedEntries(std::vector<std::string>(keys.begin(), keys.end()), keyPrefix, count))
            m_pReader->delRegKey(YWPlatformInfo::sectionNameToKey(entryKey(keyPrefix, index).c_str()).c_str());
    return true;
}

bool YWPI_FileSystemAgent::clearMagneticMountPaths()
{
    // The empty key prefix limits the deletion to detail keys with purely numeric names, so the
    // sPnPDrivePath keys beside them survive.
    return clearEntries("nNumberOfMagMountPaths", kMountPathPrefix, "");
}

// The flat values and the detail keys of drive paths share one prefix, hence the same argument
// twice.
bool YWPI_FileSystemAgent::clearPnPDrivePaths() { return clearEntries("nNumberOfPnPDrivePaths", kDrivePathPrefix, kDrivePathPrefix); }

// Shared by the mount and drive path getters. With a null id the detail key is not read at all.
// With an id, a detail key that lacks a readable Id makes the call fail although the path may
// already be in buffer; *id is written only on success.
bool YWPI_FileSystemAgent::getEntryPath(const char* flatPrefix, const char* keyPrefix, char* buffer, int* length,
                                        int index, int* id)
{
    if (buffer == nullptr || length == nullptr)
        return false;
    if (*length > 0)
        memset(buffer, 0, static_cast<size_t>(*length));
    unsigned long number = 0;
    if (index >= 0 && m_pReader->getString(kFs, entryName(flatPrefix, index).c_str(), buffer, length) &&
        (id == nullptr ||
         m_pReader->getNumber(entryKey(keyPrefix, static_cast<unsigned long>(index)).c_str(), "Id", &number))) {
        if (id != nullptr)
            *id = low32(number);
        return true;
    }
    settings().copyError(S::CopyCode);
    return false;
}

bool YWPI_FileSystemAgent::getMagneticMountPath(char* buffer, int* length, int index, int* id)
{
    return getEntryPath(kMountPathPrefix, "", buffer, length, index, id);
}

bool YWPI_FileSystemAgent::getPnPDrivePath(char* buffer, int* length, int index, int* id)
{
    return getEntryPath(kDrivePathPrefix, kDrivePathPrefix, buffer, length, index, id);
}

// Leaves out unchanged on failure, which is why the caller below gives each output a default
// before calling.
bool YWPI_FileSystemAgent::readEntryNumber(const std::string& key, const char* value, int& out)
{
    unsigned long number = 0;
    if (!m_pReader->getNumber(key.c_str(), value, &number)) {
        settings().copyError(S::CopyCode);
        return false;
    }
    out = low32(number);
    return true;
}

// Reads one detail key in a fixed order and stops at the first required value that fails. The
// outputs after that point keep what the caller had in them, so they mean something only when the
// result is true.
bool YWPI_FileSystemAgent::readMagneticMountPathInfoFromKey(const std::string& key, std::string& path,
                                                            std::string& user, std::string& password, int& id,
                                                            int& mpType, int& deviceType, int& deviceAccessType,
                                                            int& attributes, std::string& exProps)
{
    const char* k = key.c_str();
    // Pass is fetched as text in the same way as Path and User; nothing here converts it.
    if (!m_pReader->getString(k, "Path", &path) || !m_pReader->getString(k, "User", &user) ||
        !m_pReader->getString(k, "Pass", &password)) {
        settings().copyError(S::CopyCode);
        return false;
    }
    // The one optional value: if it cannot be read, the output is emptied and the read goes on.
    if (!m_pReader->getString(k, "MPExProps", &exProps))
        exProps.clear();
    id = -1;
    if (!readEntryNumber(key, "Id", id))
        return false;
    mpType = -1;
    if (!readEntryNumber(key, "MPType", mpType))
        return false;
    deviceType = -1;
    if (!readEntryNumber(key, "DeviceType", deviceType))
        return false;
    deviceAccessType = -1;
    if (!readEntryNumber(key, "DeviceAccessType", deviceAccessType))
        return false;
    // The default here is 0, unlike the -1 used for the other numbers.
    attributes = 0;
    return readEntryNumber(key, "Attributes", attributes);
}

// Hands the detail key of each existing entry to match, lowest index first, and stops at the first
// hit. found is written only when there is one.
template <typename Match>
bool YWPI_FileSystemAgent::findMountPath(Match match, unsigned long& found)
{
    for (unsigned long index : mountPathEntries())
        if (match(entryKey("", index))) {
            found = index;
            return true;
        }
    return false;
}

// Finds an entry by id and then reads it whole. For pellarumId 2 the id is compared with Id; for
// another value, such as 5, both OrigMPId and OrigPellarumId must agree. index is set as soon as
// an entry matches, even if reading its values then fails.
bool YWPI_FileSystemAgent::getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path,
                                                    std::string& user, std::string& password, int& mpType,
                                                    int& deviceType, int& deviceAccessType, int& attributes,
                                                    std::string& exProps, unsigned int& index)
{
    // Numbers that do not read never match; the reader's code stays out of the object here.
    auto equals = [this](const std::string& key, const char* value, int expected) {
        unsigned long number = 0;
        return m_pReader->getNumber(key.c_str(), value, &number) && low32(number) == expected;
    };
    unsigned long found = 0;
    bool matched = findMountPath(
        [&](const std::string& key) {
            return pellarumId == 2 ? equals(key, "Id", mountPathId)
                                   : equals(key, "OrigMPId", mountPathId) && equals(key, "OrigPellarumId", pellarumId);
        },
        found);
    // The retry looks for the same id in OrigMPId, paired with OrigPellarumId 2. It runs only if
    // the first search found nothing and the setting is not 0.
    if (!matched && pellarumId == 2 && settings().number(kOrigMPIDLookup) != 0) {
        EvDebug local(nullptr);
        // The reader's own debug object is preferred; the local one only stands in when the reader
        // has none.
        EvDebug* debug = m_pReader->getDebug() != nullptr ? m_pReader->getDebug() : &local;
        debug->Error(kLookupFunction,
                     "Lookup failed for MPID [%d], retrying with origMPID as registry for mpid lookup with origMPID "
                     "enabled",
                     mountPathId);
        matched = findMountPath(
            [&](const std::string& key) { return equals(key, "OrigMPId", mountPathId) && equals(key, "OrigPellarumId", 2); },
            found);
    }
    if (!matched)
        return false;
    index = static_cast<unsigned int>(found);
    // The stored Id is read but dropped: after a match on OrigMPId it can differ from mountPathId.
    int id = 0;
    return readMagneticMountPathInfoFromKey(entryKey("", found), path, user, password, id, mpType, deviceType,
                                            deviceAccessType, attributes, exProps);
}

// Each shorter overload drops one output and calls the next longer one. The dropped value must
// still be readable, so an entry without DeviceAccessType fails even for the overload that does
// not return it.
bool YWPI_FileSystemAgent::getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path,
                                                    std::string& user, std::string& password, int& mpType,
                                                    int& deviceType, int& deviceAccessType, int& attributes,
                                                    std::string& exProps)
{
    unsigned int index = 0;
    return getMagneticMountPathInfo(mountPathId, pellarumId, path, user, password, mpType, deviceType,
                                    deviceAccessType, attributes, exProps, index);
}

bool YWPI_FileSystemAgent::getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path,
                                                    std::string& user, std::string& password, int& mpType,
                                                    int& deviceType, int& deviceAccessType, int& attributes)
{
    std::string exProps;
    return getMagneticMountPathInfo(mountPathId, pellarumId, path, user, password, mpType, deviceType,
                                    deviceAccessType, attributes, exProps);
}

bool YWPI_FileSystemAgent::getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path,
                                                    std::string& user, std::string& password, int& mpType,
                                                    int& deviceType, int& deviceAccessType)
{
    int attributes = 0;
    return getMagneticMountPathInfo(mountPathId, pellarumId, path, user, password, mpType, deviceType,
                                    deviceAccessType, attributes);
}

bool YWPI_FileSystemAgent::getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path,
                                                    std::string& user, std::string& password, int& mpType,
                                                    int& deviceType)
{
    int deviceAccessType = 0;
    return getMagneticMountPathInfo(mountPathId, pellarumId, path, user, password, mpType, deviceType,
                                    deviceAccessType);
}

// Finds the entry by location instead of by id. An entry stored as "/mnt/lib/disk" has the root
// "/mnt/lib", so the path "/mnt/lib/other/file" matches it. When several entries share a root, the
// lowest index wins.
bool YWPI_FileSystemAgent::getMagneticMountPathInfo(const std::string& path, std::string& user,
                                                    std::string& password, int& id, int& mpType, int& deviceType,
                                                    int& deviceAccessType, int& attributes, std::string& exProps)
{
    unsigned long found = 0;
    bool matched = findMountPath(
        [&](const std::string& key) {
            std::string stored;
            return m_pReader->getString(key.c_str(), "Path", &stored) && underRoot(path, mountPathRoot(stored));
        },
        found);
    if (!matched)
        return false;
    // Receives the path as stored, which can differ from the caller's; this overload does not
    // return it.
    std::string storedPath;
    return readMagneticMountPathInfoFromKey(entryKey("", found), storedPath, user, password, id, mpType, deviceType,
                                            deviceAccessType, attributes, exProps);
}

bool YWPI_FileSystemAgent::getMagneticMountPathInfo(const std::string& path, std::string& user,
                                                    std::string& password, int& id, int& mpType, int& deviceType,
                                                    int& deviceAccessType, int& attributes)
{
    std::string exProps;
    return getMagneticMountPathInfo(path, user, password, id, mpType, deviceType, deviceAccessType, attributes,
                                    exProps);
}

// Holds the lock over the search and the read, so that the fields come from one state as far as
// other holders of the lock go. The two ids are those asked for, not read from the entry, and are
// set even when the lookup then fails. exProps, origId and origPellarumId of the record are not
// filled.
bool YWPI_FileSystemAgent::getMagneticMountPath(int mountPathId, int pellarumId, SMountPath* record)
{
    MountPathLock lock;
    if (!lock.held() || record == nullptr)
        return false;
    record->id = mountPathId;
    record->pellarumId = pellarumId;
    return getMagneticMountPathInfo(mountPathId, pellarumId, record->path, record->user, record->password,
                                    record->mpType, record->deviceType, record->deviceAccessType, record->attributes);
}

// Appends to the caller's list without clearing it. True means that the lock was obtained and the
// walk finished; it does not promise that anything was added.
bool YWPI_FileSystemAgent::getAllMagneticMountPaths(std::list<SMountPath>* records)
{
    MountPathLock lock;
    if (!lock.held() || records == nullptr)
        return false;
    for (unsigned long index : mountPathEntries()) {
        const std::string key = entryKey("", index);
        SMountPath record;
        // An entry whose required values cannot all be read is left out, and the others are still
        // returned.
        if (!readMagneticMountPathInfoFromKey(key, record.path, record.user, record.password, record.id,
                                              record.mpType, record.deviceType, record.deviceAccessType,
                                              record.attributes, record.exProps))
            continue;
        unsigned long number = 0;
        // The original ids are optional here: one that cannot be read becomes 0 and the record is
        // kept.
        record.origId = m_pReader->getNumber(key.c_str(), "OrigMPId", &number) ? low32(number) : 0;
        number = 0;
        record.origPellarumId = m_pReader->getNumber(key.c_str(), "OrigPellarumId", &number) ? low32(number) : 0;
        records->push_back(record);
    }
    return true;
}

// True for a path that begins with one of the four prefixes, so "IP|x" is skipped and "ip|x" is
// not. The bar is part of the prefix, which keeps an ordinary path starting with "IP" from
// matching. Null gives false.
bool YWPI_FileSystemAgent::SkipProcessingMagMountPath(char* path)
{
    if (path == nullptr)
        return false;
    for (const char* prefix : {"IP|", "SAN|", "FC|", "ISCSI|"})
        if (strncmp(path, prefix, strlen(prefix)) == 0)
            return true;
    return false;
}

namespace {
const char kPruningLock[] = "YWPIPruningControlRegLock";
const char kWindowFormatError[] = "OperationWindow string format is not proper in registry.";
} // namespace

// Builds the path of a pruning key, for example Machines\host1\PruningControl\MountPathPruning\12
// for a machine host1.
bool YWPI_FileSystemAgent::pruningKey(const char* rest, std::string& key)
{
    const char* machine = m_pReader->getPhysicalMachine();
    // The name is joined into a key path, so it has to be a single component; otherwise the result
    // would address another key. key is left unchanged on refusal.
    if (!YwRegKey::isPlainComponent(machine)) {
        m_llErrorCode = -1;
        return false;
    }
    key = std::string("Machines\\") + machine + "\\PruningControl\\" + rest;
    return true;
}

// Turns a failed read into an answer: code -2 means that no restriction is stored, so pruning is
// enabled and the result is 0. Any other code gives 1 and leaves enabled alone. The code stays in
// m_llErrorCode in both cases, so -2 can be seen there after a success.
int YWPI_FileSystemAgent::missingKeyIsFine(bool& enabled)
{
    m_llErrorCode = low32(static_cast<unsigned long>(m_pReader->getLastErrorCode()));
    if (m_llErrorCode != -2)
        return 1;
    enabled = true;
    return 0;
}

// Pruning is disabled while the present moment lies in one of the stored operation windows. The
// result 0 means that enabled holds the answer; 1 means that it could not be found out.
int YWPI_FileSystemAgent::isPruningEnabledInMediaAgent(bool& enabled)
{
    // The present moment, taken once.
    long long (*clock)() = g_pfnPruningNow.load();
    const time_t now = clock != nullptr ? static_cast<time_t>(clock()) : time(nullptr);
    struct tm local = {};
    // The windows are compared with local weekday, hour and minute, taken from the same instant as
    // now, so that the values cannot disagree around midnight.
    localtime_r(&now, &local);
    std::string windows;
    if (!pruningKey("MediaAgentPruningOperationWindow", windows))
        return 1;
    // Starts as failure, so a lock timeout or an early return inside the block is reported as 1
    // without further code; the result of underLock itself is not needed.
    int result = 1;
    underLock(kPruningLock, true, [&] {
        std::list<std::string> schedules;
        if (!m_pReader->getSubKeys(windows.c_str(), &schedules)) {
            result = missingKeyIsFine(enabled);
            return false;
        }
        for (const std::string& schedule : schedules) {
            const std::string key = windows + "\\" + schedule;
            unsigned long count = 0;
            if (!m_pReader->getNumber(key.c_str(), "NoOfPruningSchdule", &count)) {
                m_llErrorCode = low32(static_cast<unsigned long>(m_pReader->getLastErrorCode()));
                return false;
            }
            // Windows are numbered from 1: a count of 2 reads OpWindow_1 and OpWindow_2. A count
            // that is negative as a signed number reads none.
            for (int i = 1; i <= low32(count); ++i) {
                std::string window;
                if (!m_pReader->getString(key.c_str(), ("OpWindow_" + std::to_string(i)).c_str(), &window)) {
                    settings().copyError(S::CopyCode);
                    return false;
                }
                switch (YWPI_EvaluateOperationWindow(window.c_str(), static_cast<long long>(now), local.tm_wday,
                                                     local.tm_hour, local.tm_min)) {
                // One malformed window ends the check as a failure, even if a later window would
                // have covered the moment.
                case YWPI_WINDOW_MALFORMED:
                    m_sErrorText = kWindowFormatError;
                    return false;
                // The first window that covers the moment decides; the remaining windows and
                // schedules are not read.
                case YWPI_WINDOW_COVERS:
                    enabled = false;
                    result = 0;
                    return true;
                default:
                    break;
                }
            }
        }
        // Reached when no window covered the moment, which includes a key without any schedules.
        enabled = true;
        result = 0;
        return true;
    });
    return result;
}

// Reads the switch of one mount path under the same lock as the windows. The result has the same
// meaning as in isPruningEnabledInMediaAgent.
int YWPI_FileSystemAgent::isPruningEnabledInMountPath(int mountPathId, bool& enabled)
{
    std::string key;
    if (!pruningKey(("MountPathPruning\\" + std::to_string(mountPathId)).c_str(), key))
        return 1;
    int result = 1;
    underLock(kPruningLock, true, [&] {
        unsigned long disabled = 0;
        if (!m_pReader->getNumber(key.c_str(), "bDisablePruning", &disabled)) {
            result = missingKeyIsFine(enabled);
            return false;
        }
        // Only the value 1 disables; 0 or 2 leaves pruning enabled.
        enabled = disabled != 1;
        result = 0;
        return true;
    });
    return result;
}

// Both checks must allow pruning. The windows come first, and when they forbid it or cannot be
// read the mount path is not looked at.
int YWPI_FileSystemAgent::isPruningAllowed(int mountPathId, bool& enabled)
{
    int result = isPruningEnabledInMediaAgent(enabled);
    if (result != 0 || !enabled)
        return result;
    return isPruningEnabledInMountPath(mountPathId, enabled);
}

// The same decision with a cause: reason becomes 2 when a window forbids pruning and 1 when the
// mount path's switch does. It is not written when pruning is allowed or a check fails, so the
// caller should set it beforehand.
int YWPI_FileSystemAgent::isPruningAllowed(int mountPathId, bool& enabled, int& reason)
{
    int result = isPruningEnabledInMediaAgent(enabled);
    if (result != 0)
        return result;
    if (!enabled) {
        reason = 2;
        return 0;
    }
    result = isPruningEnabledInMountPath(mountPathId, enabled);
    if (result == 0 && !enabled)
        reason = 1;
    return result;
}

// Takes the ids from the sub-key names and appends them to ids without clearing it.
int YWPI_FileSystemAgent::getPruningDisabledMountPaths(std::vector<unsigned int>& ids)
{
    std::string key;
    if (!pruningKey("MountPathPruning", key))
        return 1;
    int result = 1;
    underLock(kPruningLock, true, [&] {
        std::list<std::string> paths;
        if (!m_pReader->getSubKeys(key.c_str(), &paths)) {
            // The flag is needed only for the call. A code of -2 gives the result 0 with nothing
            // added, so a key that does not exist reads as an empty list.
            bool unused = false;
            result = missingKeyIsFine(unused);
            return false;
        }
        // A name that does not start with a number is converted to 0 by strtoul and is still
        // added.
        for (const std::string& name : paths)
            ids.push_back(static_cast<unsigned int>(strtoul(name.c_str(), nullptr, 10)));
        result = 0;
        return true;
    });
    return result;
}
