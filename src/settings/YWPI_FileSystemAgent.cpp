#include "settings/YWPI_FileSystemAgent.h"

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
bool YWPI_FileSystemAgent::underListLock(Work work)
{
    FXNamedMutex mutex(kListLock);
    auto_lock hold(mutex, false);
    if (!hold.TryLock(CTimeInterval::FromMilliseconds(g_lSettingsLockWaitMs.load())) || !work()) {
        m_llErrorCode = -1;
        return false;
    }
    return true;
}

bool YWPI_FileSystemAgent::getStorageAndAccessClientListForqvfs(std::string& list)
{
    return underListLock([&] {
        std::string read;
        if (settings().text(kAccessList, read) == nullptr)
            return false;
        list.swap(read);
        return true;
    });
}

bool YWPI_FileSystemAgent::setStorageAndAccessClientListForqvfs(std::string& list)
{
    return underListLock([&] { return settings().setText(kAccessList, list.c_str()) != 0; });
}
