/*
 * Reads and writes the settings of a media agent in two ways. The indexing account and the setters
 * of cache folders go straight to m_pReader, after refusedClient() has checked the client name
 * that becomes part of the section, and outcome() turns the reader's result into a return code.
 * The cache-folder and tuning getters hand a constant row to settings(), and the row states such
 * things as value name, fallback, caching and role gate. Members passed beside a row are its
 * cache, which clear() empties at construction.
 */
#include "settings/YWPI_MediaAgent.h"

#include <cstring>

#include "registry/YwRegKey.h"

namespace {
typedef YWPI_Setting S;
const char kMa[] = "MediaAgent";
const char kClient[] = "Machines\\%s";
const char kPasswordValue[] = "sINDEXINGPASSWORD";
const unsigned long kAll = ~0ul;
const size_t kPasswordCapacity = 2048;

constexpr S kIndexCache =
    S::directory(kClient, "").valueAfterCaller().cached(S::EveryCall).copying(S::CopyCodeAndText).roleGated(0);
constexpr S kRoles = S::number(kMa, "nRolesBitMask", 0).as(S::Signed32).copying(S::CopyCodeAndText);

// The tuning rows: role-gated, every failed read copies the reader's code.
constexpr S tuning(const char* value, unsigned long fallback)
{
    // The fallback is passed to the gate as well, so a machine without the role gets the same
    // number unless the row states another gate value.
    return S::number(kMa, value, fallback).copying(S::CopyCode).roleGated(fallback);
}
constexpr S flagRow(const char* value) { return S::presence(kMa, value).copying(S::CopyCode).roleGated(0); }
constexpr S kICLInterval = tuning("ICLCheckIntervalMinutes", kAll);
constexpr S kICLDisabled = tuning("DoNotCheckICLValidility", kAll).as(S::NonZero);
constexpr S kResync = tuning("nYWMAResyncTime", 0).cached(S::WhenAskedOrZero);
// The read falls back to 120 but the gate value is 0, so a result of 0 can mean that this machine
// lacks the role.
constexpr S kCloseChunk = tuning("nCloseChunkTimeoutSeconds", 120).cached(S::WhenAsked).roleGated(0);
constexpr S kEndOfTape = tuning("DoNotCheckForEndOfTapeAfterSeek", 0).cached(S::ResetEachCall);
constexpr S kCalculatedSpace = tuning("OrvantaCalculatedSpace", 0).cached(S::WhenAsked);
constexpr S kMaxMountRetry =
    tuning("DataMoverMaxMountRetryValue", 0).cached(S::ResetEachCall).onFailure(kAll, 0);
constexpr S kRetrySleep =
    tuning("DataMoverMaxMountRetrySleepTime", 0).cached(S::WhenAsked).onFailure(kAll, 0);
constexpr S kMaxReadRetry = tuning("DataMoverMaxReadRetryValue", 0);
constexpr S kCloseChunkImmediately = flagRow("DataMoverCloseChunkImmediately");
constexpr S kDoNotWrite = flagRow("DataMoverDoNotWriteToMedia");
constexpr S kWaitBeforeClose = tuning("DataMoverWaitTimeBeforeChunkCloseInSec", 0);
constexpr S kFileMarkCaching = tuning("OrvantaFileMarkCaching", 0).cached(S::WhenAsked);
constexpr S kJobMgrInterval = tuning("UpdateJobManagerIntervalInSeconds", 0);
constexpr S kNoFailCleaning = flagRow("DoNotFailCleaningReq");
constexpr S kSyncFileMark = flagRow("SyncWriteFileMark");
constexpr S kStandaloneThreshold = tuning("StandAloneMountThreshold", kAll).as(S::Signed32);
constexpr S kScsiInterval = tuning("ScsiUpdateIntervalSec", kAll);
constexpr S kDataPathInterval = tuning("DataPathUpdateIntervalMinutes", kAll);
constexpr S kTapeAlert = flagRow("DisableTapeAlert");
constexpr S kPrePostCommand = S::text(kMa, "dRUNDRIVEPREPOSTCMD").copying(S::CopyCodeAndText).roleGated(0);

// Tells a protected password from a plain one by its first character: "8ab" goes to decrypt(),
// while "4ab" and "secret" are taken as they stand.
bool isFormCharacter(char c) { return c == '1' || c == '2' || c == '3' || c == '5' || c == '8'; }

// Zeroes what held a password before it is released.
struct Wiped {
    std::string text;
    char clear[kPasswordCapacity + 1];
    Wiped() { clear[0] = '\0'; }
    ~Wiped()
    {
        // explicit_bzero() is used because the compiler may drop a plain memset() on memory that
        // is about to be released.
        if (!text.empty())
            explicit_bzero(&text[0], text.size());
        explicit_bzero(clear, sizeof clear);
    }
};

std::string clientSection(const char* client) { return std::string("Machines\\") + client; }
} // namespace

YWPI_MediaAgent::YWPI_MediaAgent() : YWPI_PlatformBase(2ul)
{
    clear();
}

YWPI_MediaAgent::YWPI_MediaAgent(EvDebug* debug) : YWPI_PlatformBase(2ul, debug)
{
    clear();
}

YWPI_MediaAgent::~YWPI_MediaAgent() = default;

void YWPI_MediaAgent::clear()
{
    m_sIndexCacheDirectory.clear();
    m_sPrePostDriveCommandFileName.clear();
    m_ulResyncTime = m_ulCloseChunkTimeout = m_ulEndOfTape = m_ulCalculatedSpace = 0;
    m_ulFileMarkCaching = m_ulMaxMountRetry = m_ulRetrySleepTime = 0;
    m_llErrorCode = 0;
}

bool YWPI_MediaAgent::refusedClient(const char* client)
{
    // Has to run before clientSection(), which joins the name into the section as it is: "ma01"
    // gives Machines\ma01, and a name with a separator in it would lead to another key.
    if (YwRegKey::isPlainComponent(client))
        return false;
    m_llErrorCode = -1;
    return true;
}

long long YWPI_MediaAgent::outcome(bool ok)
{
    if (ok)
        return 0;
    // Call this method straight after the reader operation, since it fetches the reader's last
    // code. Success leaves m_llErrorCode as it was, so judge a call by its result and not by that
    // member.
    m_llErrorCode = m_pReader->getLastErrorCode();
    return m_llErrorCode;
}

long long YWPI_MediaAgent::setIndexingUserName(const char* client, char* name)
{
    if (name == nullptr || refusedClient(client))
        return -1;
    return outcome(m_pReader->setString(clientSection(client).c_str(), "sINDEXINGUSER", name));
}

long long YWPI_MediaAgent::setIndexingUserPwd(const char* client, char* password)
{
    if (password == nullptr || refusedClient(client))
        return -1;
    return outcome(m_pReader->setPasswordAsV8(clientSection(client).c_str(), kPasswordValue, password));
}

long long YWPI_MediaAgent::getIndexingUserName(const char* client, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || refusedClient(client))
        return -1;
    buffer[0] = '\0';
    bool ok = m_pReader->getString(clientSection(client).c_str(), "sINDEXINGUSER", buffer, size);
    // Clears whatever a failed read may have left, so the caller gets either the name or an empty
    // string.
    if (!ok)
        buffer[0] = '\0';
    return outcome(ok);
}

long long YWPI_MediaAgent::getIndexingUserPwd(const char* client, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0 || refusedClient(client))
        return -1;
    buffer[0] = '\0';
    const std::string section = clientSection(client);
    // The destructor wipes the stored and the decrypted text on the early returns below as well as
    // at the end.
    Wiped held;
    if (!m_pReader->getString(section.c_str(), kPasswordValue, &held.text))
        return outcome(false);
    // An empty value counts as plain, so it skips decrypt() and gives an empty password with
    // result 0.
    const bool plain = held.text.empty() || !isFormCharacter(held.text[0]);
    const char* clear = held.text.c_str();
    if (!plain) {
        YWPassword password;
        unsigned long length = kPasswordCapacity;
        if (!password.decrypt(held.text.c_str(), held.clear, &length)) {
            m_llErrorCode = -1;
            return -1;
        }
        clear = held.clear;
    }
    const size_t length = strlen(clear);
    // Equal length is refused too, because the NUL needs a place: with size 8, seven characters
    // fit and eight give -4. This return comes before the rewrite below, so a plain value then
    // stays as stored.
    if (length >= static_cast<size_t>(size)) {
        m_llErrorCode = -4;
        return -4;
    }
    memcpy(buffer, clear, length + 1);
    // A password an earlier release left in plain text is stored protected from now on; the
    // reader logs a failed write, the read stands.
    if (plain && !held.text.empty())
        m_pReader->setPasswordAsV8(section.c_str(), kPasswordValue, held.text.c_str());
    return 0;
}

long long YWPI_MediaAgent::setIndexCacheDirectory(const char* client, const char* value, const char* directory)
{
    if (value == nullptr || directory == nullptr || refusedClient(client))
        return -1;
    return outcome(m_pReader->setString(clientSection(client).c_str(), value, directory));
}

long long YWPI_MediaAgent::setIndexLogsCacheDirectory(const char* client, const std::string& directory)
{
    return setIndexCacheDirectory(client, "INDEXLOGSCACHE", directory.c_str());
}

const char* YWPI_MediaAgent::getIndexCacheDirectory(const char* client, const char* value, std::string& directory)
{
    // The client fills the %s of the section, and value is the name read inside it.
    return settings().text(kIndexCache, directory, false, {client, value});
}

const char* YWPI_MediaAgent::getIndexCacheDirectory(const char* client)
{
    // One member string takes the result for all clients, so copy the text before asking for
    // another client.
    return getIndexCacheDirectory(client, "dFSINDEXCACHE", m_sIndexCacheDirectory);
}

bool YWPI_MediaAgent::getIndexCacheDirectory(const char* client, char* buffer, unsigned long size)
{
    return YWPI_SettingsReader::copyToBuffer(getIndexCacheDirectory(client), buffer, size);
}

bool YWPI_MediaAgent::getIndexLogsCacheDirectory(const char* client, std::string& directory)
{
    // The second read runs only when the first gave null. Both use the same string, so on success
    // directory holds the folder that was found.
    return getIndexCacheDirectory(client, "INDEXLOGSCACHE", directory) != nullptr ||
           getIndexCacheDirectory(client, "dFSINDEXCACHE", directory) != nullptr;
}

bool YWPI_MediaAgent::setMediaAgentRoles(int mask)
{
    // Going through unsigned int first stops sign extension: a mask of -1 is passed as 4294967295,
    // where a direct cast to a 64-bit unsigned long would give 18446744073709551615.
    return settings().setNumber(kRoles, static_cast<unsigned long>(static_cast<unsigned int>(mask))) != 0;
}

bool YWPI_MediaAgent::getMediaAgentRoles(int& mask) { return settings().into(kRoles, &mask); }

bool YWPI_MediaAgent::areRolesEnabledOnMA(int mask, bool& enabled)
{
    int stored = 0;
    if (!getMediaAgentRoles(stored))
        return false;
    // One shared bit is enough: with 5 stored, mask 6 gives true through bit 4, and mask 2 gives
    // false. When the read fails, enabled keeps the caller's value.
    enabled = (stored & mask) != 0;
    return true;
}

unsigned long YWPI_MediaAgent::getICLCheckIntervalInMinutes() { return settings().number(kICLInterval); }
unsigned long YWPI_MediaAgent::IsICLCheckingDisabled() { return settings().number(kICLDisabled); }
unsigned long YWPI_MediaAgent::getYWMAResyncTime(bool refresh)
{
    return settings().number(kResync, &m_ulResyncTime, refresh);
}
unsigned long YWPI_MediaAgent::getCloseChunkTimeout(bool refresh)
{
    return settings().number(kCloseChunk, &m_ulCloseChunkTimeout, refresh);
}
unsigned long YWPI_MediaAgent::getDoNotCheckForEndofTapeAfterSeek(bool refresh)
{
    return settings().number(kEndOfTape, &m_ulEndOfTape, refresh);
}
unsigned long YWPI_MediaAgent::getOrvantaCalculatedSpace(bool refresh)
{
    return settings().number(kCalculatedSpace, &m_ulCalculatedSpace, refresh);
}
unsigned long YWPI_MediaAgent::getDMMaxMountRetry(bool refresh)
{
    return settings().number(kMaxMountRetry, &m_ulMaxMountRetry, refresh);
}
unsigned long YWPI_MediaAgent::getDMMaxRetrySleepTime(bool refresh)
{
    return settings().number(kRetrySleep, &m_ulRetrySleepTime, refresh);
}
unsigned long YWPI_MediaAgent::getDMMaxReadRetry() { return settings().number(kMaxReadRetry); }
bool YWPI_MediaAgent::getDMCloseChunkImmediately() { return settings().flag(kCloseChunkImmediately); }
bool YWPI_MediaAgent::getDMDoNotWriteToMedia() { return settings().flag(kDoNotWrite); }
unsigned long YWPI_MediaAgent::getDMWaitTimeBeforeChunkClose() { return settings().number(kWaitBeforeClose); }
unsigned long YWPI_MediaAgent::IsFileMarkCachingDisabled(bool refresh)
{
    return settings().number(kFileMarkCaching, &m_ulFileMarkCaching, refresh);
}
// The argument has no effect, since this row is given no cache that a refresh could renew.
unsigned long YWPI_MediaAgent::getJobMgrUpdataTimeInterval(bool) { return settings().number(kJobMgrInterval); }
bool YWPI_MediaAgent::getDoNotFailCleaningReq() { return settings().flag(kNoFailCleaning); }
bool YWPI_MediaAgent::getSyncWriteFileMark() { return settings().flag(kSyncFileMark); }
int YWPI_MediaAgent::getStandaloneMountThreshold()
{
    // Keeps the low 32 bits, which the casts then reread as signed: the all-ones fallback becomes
    // 4294967295 and then -1.
    return static_cast<int>(static_cast<unsigned int>(settings().number(kStandaloneThreshold) & 0xFFFFFFFFul));
}
unsigned long YWPI_MediaAgent::getSCSIUpdateIntervalSeconds() { return settings().number(kScsiInterval); }
unsigned long YWPI_MediaAgent::getDataPathUpdateIntervalMinutes() { return settings().number(kDataPathInterval); }
bool YWPI_MediaAgent::getDisableTapeAlert() { return settings().flag(kTapeAlert); }
const char* YWPI_MediaAgent::getPrePostDriveCommandFileName()
{
    return settings().text(kPrePostCommand, m_sPrePostDriveCommandFileName);
}
const char* YWPI_MediaAgent::getConfigDirectory()
{
    // The platform test is made by hand here because this text does not come through a role-gated
    // row.
    return invalidYWPlatform() ? nullptr : getConfigDirectoryBase();
}
