/*
 * Answers each setting by handing a constant row, and where there is one a cache member, to the
 * short-lived reader that settings() builds per call. The row decides whether the cache answers,
 * what a failed read gives and how a number is bounded, so the methods here mostly choose row,
 * cache and value name. In the numeric caches 0 stands for "not read yet", which is why
 * initialize() has to run before a getter does. Setters go through the same reader, but only those
 * that pass a cache keep it in step with the registry.
 */
#include "settings/YWPI_Session.h"

#include <sys/socket.h>

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Session";
const unsigned long kDefaultYWDPort = 8400;

// The empty value name is a suffix, so the caller's text is the whole name. A failed read leaves
// the cache at 0, and the next call reads again.
constexpr S kPort = S::number(kSection, "", 0).cached(S::ReadOnce).copying(S::CopyCode).valueAfterCaller();
// The default also goes into the cache after a failed read: a missing value is remembered as 120
// until a refresh, while a stored 0 is read again on each call.
constexpr S kAttachTimeOut = S::number(kSection, "nATTACH_TIMEOUT", 120).cached(S::WhenAskedOrZero);
constexpr S kDisconnectTimeOut = S::number(kSection, "nDISCONNECT_TIMEOUT", 120).cached(S::WhenAskedOrZero);
constexpr S kCSAuthenticationExpiration =
    S::number(kSection, "nCSAuthenticationExpiration", 0).cached(S::WhenAskedOrZero);
// Because the clamp turns 0 into 1 and a failure caches 40, this cache is non-zero after the first
// call and later reads need refresh.
constexpr S kRetryCount = S::number(kSection, "nRetryCount", 40).cached(S::WhenAskedOrZero).saturate(1, 100);
constexpr S kRetryInterval = S::number(kSection, "nRetryInterval", 30).cached(S::WhenAskedOrZero).saturate(1, 100);
constexpr S kSendMessageRetry = S::number(kSection, "nEnableSendMessageRetry", 0);
// Sign extension makes a stored 4294967295 come out as -1.
constexpr S kRSyncThresh = S::number(kSection, "nFILEXFER_RSYNC_THRESH", 65536).as(S::Signed32);
constexpr S kSHAThresh = S::number(kSection, "nFILEXFER_SHA_THRESH", 4194304).as(S::Signed32);
// The default is 1, so a failed read means enabled; a stored 5 also counts as enabled.
constexpr S kPortCaching = S::number(kSection, "nEnablePortCaching", 1).as(S::NonZero);
constexpr S kBlacklist = S::number(kSection, "nEnableSessionBlacklist", 0).as(S::NonZero);
constexpr S kBlacklistLogging = S::number(kSection, "nEnableSessionBlacklistLogging", 0).as(S::NonZero);
constexpr S kBlacklistExpiration = S::number(kSection, "nSessionBlacklistExpirationTimeout", 3600);
constexpr S kBlacklistGraceAttempts = S::number(kSection, "nSessionBlacklistGraceAttempts", 3);
constexpr S kInterfaceOverride = S::number(kSection, "nEnableSessionInterfaceOverride", 0).as(S::NonZero);
constexpr S kInterfacePairMapExpiration = S::number(kSection, "nSessionInterfacePairMapExpirationTimeout", 3600);
constexpr S kSessionPoolDisabled = S::number(kSection, "nSessionPoolDisabled", 0).as(S::NonZero).copying(S::CopyCode);
constexpr S kSessionLoggingDisabled =
    S::number(kSection, "nSessionLoggingDisabled", 0).as(S::NonZero).copying(S::CopyCode);
constexpr S kPreferredIPFamily = S::number(kSection, "nPreferredIPFamily", 1);
constexpr S kAntiChatter = S::number(kSection, "nChatterFlag", 0).as(S::NonZero);
constexpr S kFdsetSize = S::number(kSection, "_FDSETSZ", 0).as(S::Signed32).valueAfterCaller();
constexpr S kFileXferDirectory = S::text(kSection, "dFILEXFERDIR").copying(S::CopyCodeAndText);
// Setters.
constexpr S kField = S::number(kSection, "", 0).valueAfterCaller().copying(S::CopyCode).writes(S::WroteNumber).keeps(S::KeepOrEmpty);
} // namespace

// The object is its own reader: the YWPlatformInfo base is built first, so the state base can take
// its pointer.
YWPI_Session::YWPI_Session(int printErrors, int logErrors)
    : YWPlatformInfo(printErrors, logErrors), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Session::YWPI_Session(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_Session::~YWPI_Session() {}

void YWPI_Session::initialize()
{
    m_sSection = kSection;
    m_llErrorCode = 0;
    m_ulYWDPort = m_ulEMCPort = m_ulSMMLMPort = m_ulEMSPort = m_ulJMPort = m_ulYWMLMPort = 0;
    m_ulAttachTimeOut = m_ulDisconnectTimeOut = m_ulCSAuthenticationExpiration = 0;
    m_ulRetryCount = m_ulRetryInterval = 0;
    // This flag needs -1 as its unread mark, since 0 is a real answer (disabled).
    m_llSendMessageRetry = -1;
    m_sFileXferDirectory.clear();
}

unsigned long YWPI_Session::getPortNumber(const char* value, unsigned long* cache)
{
    // Without a cache nothing is read and no error code is set.
    if (cache == nullptr)
        return 0;
    // A non-zero cache is returned whatever name is passed, so each value name needs a cache of
    // its own. A null name is refused and gives 0.
    return settings().number(kPort, cache, false, {nullptr, value});
}

unsigned long YWPI_Session::getYWDPort()
{
    // The default replaces only the result. The cache stays 0, so a port stored later is picked up
    // by the next call.
    unsigned long port = getPortNumber("nYWDPORT", &m_ulYWDPort);
    return port != 0 ? port : kDefaultYWDPort;
}

unsigned long YWPI_Session::getEMSPort() { return getPortNumber("nEMSPORT", &m_ulEMSPort); }
unsigned long YWPI_Session::getEMCPort() { return getPortNumber("nEVMGRCPORT", &m_ulEMCPort); }
unsigned long YWPI_Session::getJMPort() { return getPortNumber("nJMPORT", &m_ulJMPort); }
unsigned long YWPI_Session::getSMMLMPort() { return getPortNumber("nSMMLMPORT", &m_ulSMMLMPort); }
unsigned long YWPI_Session::getYWMLMPort() { return getPortNumber("nYWMLMPORT", &m_ulYWMLMPort); }

unsigned long YWPI_Session::getAttachTimeOut(bool r) { return settings().number(kAttachTimeOut, &m_ulAttachTimeOut, r); }
unsigned long YWPI_Session::getDisconnectTimeOut(bool r)
{
    return settings().number(kDisconnectTimeOut, &m_ulDisconnectTimeOut, r);
}
unsigned long YWPI_Session::getCSAuthenticationExpiration(bool r)
{
    return settings().number(kCSAuthenticationExpiration, &m_ulCSAuthenticationExpiration, r);
}
unsigned long YWPI_Session::getRetryCount(bool r) { return settings().number(kRetryCount, &m_ulRetryCount, r); }
unsigned long YWPI_Session::getRetryInterval(bool r) { return settings().number(kRetryInterval, &m_ulRetryInterval, r); }

bool YWPI_Session::IsSendMesssageRetryEnabled(bool refresh)
{
    // Both 0 and 1 answer from the cache here; only a negative cache or refresh leads to a read.
    if (m_llSendMessageRetry >= 0 && !refresh)
        return m_llSendMessageRetry > 0;
    unsigned long value = 0;
    // A failed read is cached as disabled and is not tried again until refresh is true.
    if (!settings().into(kSendMessageRetry, &value)) {
        m_llSendMessageRetry = 0;
        return false;
    }
    // A stored -1 gives false and is read again next time.
    m_llSendMessageRetry = static_cast<long long>(value);
    return m_llSendMessageRetry > 0;
}

int YWPI_Session::getFileXferRSyncThresh() { return static_cast<int>(settings().number(kRSyncThresh)); }
int YWPI_Session::getFileXferSHAThresh() { return static_cast<int>(settings().number(kSHAThresh)); }
bool YWPI_Session::IsPortCachingEnabled() { return settings().flag(kPortCaching); }
bool YWPI_Session::IsSessionBlacklistEnabled() { return settings().flag(kBlacklist); }
bool YWPI_Session::IsSessionBlacklistLoggingEnabled() { return settings().flag(kBlacklistLogging); }
unsigned long YWPI_Session::getSessionBlacklistExpirationTimeout() { return settings().number(kBlacklistExpiration); }
unsigned long YWPI_Session::getSessionBlacklistGraceAttempts() { return settings().number(kBlacklistGraceAttempts); }
bool YWPI_Session::IsSessionInterfaceOverrideEnabled() { return settings().flag(kInterfaceOverride); }
unsigned long YWPI_Session::getSessionInterfacePairMapExpirationTimeout()
{
    return settings().number(kInterfacePairMapExpiration);
}
bool YWPI_Session::getIsSessionPoolDisabled() { return settings().flag(kSessionPoolDisabled); }
bool YWPI_Session::getIsSessionLoggingDisabled() { return settings().flag(kSessionLoggingDisabled); }

int YWPI_Session::GetPreferredIPFamily()
{
    // A failed read yields the row's 1 and so AF_INET, whereas a stored 0 is a successful read and
    // ends in AF_UNSPEC.
    switch (settings().number(kPreferredIPFamily)) {
    case 1:
        return AF_INET;
    case 2:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

bool YWPI_Session::IsAntiChatterFlagOn() { return settings().flag(kAntiChatter); }
int YWPI_Session::getFdsetSize(const char* application)
{
    // The value name is the application's text plus the row's suffix: "default" reads
    // default_FDSETSZ. With no cache, each call goes to the registry.
    return static_cast<int>(settings().number(kFdsetSize, nullptr, false, {nullptr, application}));
}
int YWPI_Session::getFdsetSize() { return getFdsetSize("default"); }
// The pointer refers to the member string, which is not read again once it holds text. An empty
// string counts as unread.
const char* YWPI_Session::getFileXferDirectory() { return settings().text(kFileXferDirectory, m_sFileXferDirectory); }

unsigned long YWPI_Session::setField(const char* value, unsigned long number, unsigned long* cache)
{
    // Writing 0 successfully also returns 0, so the result alone does not tell that case from a
    // failure.
    return settings().setNumber(kField, number, cache, {nullptr, value});
}
// After a successful write the getter answers from the cache without a read, except for 0, which
// it reads back.
unsigned long YWPI_Session::setAttachTimeOut(unsigned long s) { return setField("nATTACH_TIMEOUT", s, &m_ulAttachTimeOut); }
unsigned long YWPI_Session::setDisconnectTimeOut(unsigned long s)
{
    return setField("nDISCONNECT_TIMEOUT", s, &m_ulDisconnectTimeOut);
}
// The cached flag is not updated, so a getter that has already answered needs refresh to see the
// change.
bool YWPI_Session::SendMsgRetry_SetEnabledFlag(bool on) { return settings().setNumber(kSendMessageRetry, on ? 1 : 0) != 0; }
// The getter's row is used for writing too, so its clamp applies: 500 is written as 100.
bool YWPI_Session::SendMsgRetry_SetRetryCount(unsigned long n) { return settings().setNumber(kRetryCount, n) != 0; }
bool YWPI_Session::SendMsgRetry_SetRetryInterval(unsigned long n)
{
    return settings().setNumber(kRetryInterval, n) != 0;
}
