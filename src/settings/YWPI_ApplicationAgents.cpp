/*
 * Gives the SQL Server, Exchange mailbox, SharePoint and NAS agents settings of their own on top
 * of the agent base class. Settings with a fixed name are described by constant rules, which a
 * getter or setter hands to settings(), in most cases with the member that holds the number. NAS
 * client records take another path: their methods check the arguments, build a key and call
 * m_pReader directly, and failures pass through one helper that records the error text.
 */
#include "settings/YWPI_ApplicationAgents.h"

#include "registry/YwRegKey.h"

namespace {
typedef YWPI_Setting S;
typedef YWPI_MSSqlAgent Q;
const char kSql[] = "MSSQLAgent";

// EveryCall sends each getter to the registry again, so a changed value is seen by an existing
// object.
constexpr S sql(const char* value) { return S::number(kSql, value, 0).cached(S::EveryCall); }
// Rows are picked by the Value enum, so their order must match it: VdiBlockSize is 3 and has to
// find nVDIBLOCKSIZE in the fourth row. The size check below catches a missing row but not two
// swapped ones.
constexpr S kSqlValues[] = {sql("nVDIGETCMDTIMEOUT"), sql("nVDIBUFFERCOUNT"), sql("nVDIMAXTRANSFERSIZE"),
                            sql("nVDIBLOCKSIZE"), sql("bStopBackupOnFirstDbError"), sql("bEnableVSSDiff"),
                            sql("bStopAutoDiscovery"), sql("nIgnoreNonExistentDB"), sql("nSQLSMOFLAGS"),
                            sql("nSQLTIMER"), sql("nLogLevel"), sql("nCOLLECTFILEPERSIST")};
static_assert(sizeof(kSqlValues) / sizeof(kSqlValues[0]) == Q::ValueCount, "one row per member");
constexpr S kSqlField =
    S::number(kSql, "", 0).valueAfterCaller().writes(S::WroteNumber).copying(S::CopyCode).keeps(S::KeepOrEmpty);

constexpr S kTimeDiff =
    S::number("MSExchangeMBAgent", "nSingleInstanceTimeDifference", 26).cached(S::ReadOnce).writes(S::WroteNumber);
constexpr S kTimeDiffWrite = kTimeDiff.copying(S::CopyCode);
// Both SharePoint rules use the same value name in different sections, so each agent has its own
// switch; NonZero turns the number into a flag.
constexpr S kKeepStaged = S::number("MSSharePoint", "bKEEPSTAGEDFILES", 0).cached(S::EveryCall).as(S::NonZero);
constexpr S kKeepStagedDoc =
    S::number("MSSharepointDocAgent", "bKEEPSTAGEDFILES", 0).cached(S::EveryCall).as(S::NonZero);

const char kNasClients[] = "~NAS/Client List/NAS_";
const char kBadArguments[] = "One or more of the input arguments is INVALID.";
const char kBadClient[] = "Invalid client name passed as input.";

// Application types whose backup sets are Unix file-system sets.
constexpr int kUnixFsTypes[] = {1, 11, 17, 18, 19, 20, 21, 29, 33, 34, 36, 41, 42, 43, 58, 63, 64, 73, 74, 83, 91, 93, 106};

bool usable(const char* text) { return text != nullptr && text[0] != '\0'; }
} // namespace

// The empty parentheses after m_ullValues set the whole array to 0 before the first read.
YWPI_MSSqlAgent::YWPI_MSSqlAgent() : YWPI_ApplicationAgentBase(AAT_MSSQL), m_ullValues() {}
YWPI_MSSqlAgent::YWPI_MSSqlAgent(EvDebug* debug) : YWPI_ApplicationAgentBase(AAT_MSSQL, debug), m_ullValues() {}

unsigned long YWPI_MSSqlAgent::read(Value which) { return settings().number(kSqlValues[which], &m_ullValues[which]); }
unsigned long YWPI_MSSqlAgent::vdiGetCmdTimeOut() { return read(VdiGetCmdTimeOut); }
unsigned long YWPI_MSSqlAgent::vdiBufferCount() { return read(VdiBufferCount); }
unsigned long YWPI_MSSqlAgent::vdiMaxTransferSize() { return read(VdiMaxTransferSize); }
unsigned long YWPI_MSSqlAgent::vdiBlockSize() { return read(VdiBlockSize); }
unsigned long YWPI_MSSqlAgent::bStopBackupOnFirstDbError() { return read(StopOnFirstDbError); }
unsigned long YWPI_MSSqlAgent::enableVSSDifferential() { return read(VssDifferential); }
unsigned long YWPI_MSSqlAgent::stopAutoDiscovery() { return read(StopAutoDiscovery); }
unsigned long YWPI_MSSqlAgent::isIgnoreNonExistantDB() { return read(IgnoreNonExistentDb); }
unsigned long YWPI_MSSqlAgent::getSQLSMOFlags() { return read(SmoFlags); }
unsigned long YWPI_MSSqlAgent::sqlTimer() { return read(SqlTimer); }
unsigned long YWPI_MSSqlAgent::logLevel() { return read(LogLevel); }
unsigned long YWPI_MSSqlAgent::collectFilePersists() { return read(CollectFilePersist); }

// One write rule serves all the setters because the value name travels with the call. A null
// member is replaced by a local variable, so a caller that keeps no copy can still write. As 0 is
// also the failure result, writing 0 returns 0 either way.
unsigned long YWPI_MSSqlAgent::setField(const char* value, unsigned long number, unsigned long* member)
{
    unsigned long scratch = 0;
    return static_cast<unsigned long>(
        settings().setNumber(kSqlField, number, member != nullptr ? member : &scratch, {nullptr, value}));
}
unsigned long YWPI_MSSqlAgent::setVDIGetCmdTimeOut(unsigned long number)
{
    return setField(kSqlValues[VdiGetCmdTimeOut].value, number, &m_ullValues[VdiGetCmdTimeOut]);
}
unsigned long YWPI_MSSqlAgent::setVDIBufferCount(unsigned long number)
{
    return setField(kSqlValues[VdiBufferCount].value, number, &m_ullValues[VdiBufferCount]);
}
unsigned long YWPI_MSSqlAgent::setSQLTimer(unsigned long number)
{
    return setField(kSqlValues[SqlTimer].value, number, &m_ullValues[SqlTimer]);
}

// Leaves the member for the value alone, which works because its getter reads the registry again
// on the next call. A failure copies the reader's error code but not its text.
bool YWPI_MSSqlAgent::deleteField(const char* value)
{
    if (m_pReader->deleteField(kSql, value))
        return true;
    settings().copyError(S::CopyCode);
    return false;
}
bool YWPI_MSSqlAgent::deleteVDIGetCmdTimeOut() { return deleteField(kSqlValues[VdiGetCmdTimeOut].value); }
bool YWPI_MSSqlAgent::deleteVDIBufferCount() { return deleteField(kSqlValues[VdiBufferCount].value); }
bool YWPI_MSSqlAgent::deleteSQLTimer() { return deleteField(kSqlValues[SqlTimer].value); }

YWPI_MSExchangeMBAgent::YWPI_MSExchangeMBAgent() : YWPI_ApplicationAgentBase(AAT_MSEXCHANGE_MB), m_ullSingleInstanceTimeDiff(0)
{
}
YWPI_MSExchangeMBAgent::YWPI_MSExchangeMBAgent(EvDebug* debug)
    : YWPI_ApplicationAgentBase(AAT_MSEXCHANGE_MB, debug), m_ullSingleInstanceTimeDiff(0)
{
}
unsigned long YWPI_MSExchangeMBAgent::getSingleInstanceTimeDiff()
{
    return settings().number(kTimeDiff, &m_ullSingleInstanceTimeDiff);
}
unsigned long YWPI_MSExchangeMBAgent::setSingleInstanceTimeDiff(unsigned long number)
{
    return static_cast<unsigned long>(settings().setNumber(kTimeDiffWrite, number));
}

YWPI_MSSharePointAgent::YWPI_MSSharePointAgent() : YWPI_ApplicationAgentBase(AAT_MSSHAREPOINT), m_ullKeepStagedFiles(0) {}
YWPI_MSSharePointAgent::YWPI_MSSharePointAgent(EvDebug* debug)
    : YWPI_ApplicationAgentBase(AAT_MSSHAREPOINT, debug), m_ullKeepStagedFiles(0)
{
}
bool YWPI_MSSharePointAgent::isKeepStagedFiles() { return settings().flag(kKeepStaged, &m_ullKeepStagedFiles); }

YWPI_MSSharePointDocAgent::YWPI_MSSharePointDocAgent()
    : YWPI_ApplicationAgentBase(AAT_MSSHAREPOINT_DOC), m_ullKeepStagedFiles(0)
{
}
YWPI_MSSharePointDocAgent::YWPI_MSSharePointDocAgent(EvDebug* debug)
    : YWPI_ApplicationAgentBase(AAT_MSSHAREPOINT_DOC, debug), m_ullKeepStagedFiles(0)
{
}
bool YWPI_MSSharePointDocAgent::isKeepStagedFiles() { return settings().flag(kKeepStagedDoc, &m_ullKeepStagedFiles); }

YWPI_NASAgent::YWPI_NASAgent() : YWPI_ApplicationAgentBase(AAT_NAS) {}
YWPI_NASAgent::YWPI_NASAgent(EvDebug* debug) : YWPI_ApplicationAgentBase(AAT_NAS, debug) {}
YWPI_NASAgent::~YWPI_NASAgent() = default;

// Returns false so that callers can leave with its result. With copyReader the reader's error is
// brought over first, because m_sNASErrorText is taken from m_sErrorText; refused arguments pass
// false, as their text is already set and must not be replaced.
bool YWPI_NASAgent::failed(bool copyReader)
{
    if (copyReader)
        settings().copyError(S::CopyCodeAndText);
    m_sNASErrorText = m_sErrorText;
    return false;
}

bool YWPI_NASAgent::configNASClient(const char* clientName, const char* hostName)
{
    // The client name becomes one key component; a name that could reach another key is refused.
    if (!usable(clientName) || !usable(hostName) || !YwRegKey::isPlainComponent(clientName)) {
        m_sErrorText = kBadArguments;
        return failed(false);
    }
    // The client "filer1" gets the key "~NAS/Client List/NAS_filer1". The calls below run left to
    // right and stop at the first failure, so no value is written without its key, and a key
    // already created stays when a value fails.
    std::string key = std::string(kNasClients) + clientName;
    if (!m_pReader->createRegKey(key.c_str()) || !m_pReader->setRegString(key.c_str(), "sCLIENTNAME", clientName) ||
        !m_pReader->setRegString(key.c_str(), "sHOSTNAME", hostName))
        return failed(true);
    return true;
}

bool YWPI_NASAgent::deConfigNASClient(const char* clientName)
{
    if (!usable(clientName) || !YwRegKey::isPlainComponent(clientName)) {
        m_sErrorText = kBadClient;
        return failed(false);
    }
    std::string key = std::string(kNasClients) + clientName;
    // The helper runs just when the delete fails, and its false becomes the result.
    return m_pReader->delRegKey(key.c_str()) || failed(true);
}

// Compares with each entry in turn, so the order of the list does not matter: 29 is found, while
// 30 reaches the end and gives false.
bool IsUnixFsBackupSetType(int applicationType)
{
    for (int type : kUnixFsTypes)
        if (type == applicationType)
            return true;
    return false;
}

unsigned long GetAppType() { return 29; }

// Works on the caller's buffer, which must be writable and end in a null character; the length
// stays the same.
void pathconvert(char* path)
{
    if (path == nullptr)
        return;
    for (; *path != '\0'; ++path)
        if (*path == '\\')
            *path = '/';
}
