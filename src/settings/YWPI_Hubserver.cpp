/*
 * Gives typed access to the settings of the "Hubmaster" section and a few values stored elsewhere.
 * Constant descriptions say where each value lives and how a read or write of it behaves; the
 * methods pass one of them to the shared reader and convert the result. Texts are returned from
 * buffers of the object, except the socket address, which sits in a buffer of the calling thread.
 * A later call of the same getter reuses its buffer, so callers that keep a text must copy it.
 */
#include "settings/YWPI_Hubserver.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Hubmaster";
// The width follows unsigned long: 18446744073709551615 where long has 64 bits, 4294967295 where
// it has 32. Compare against the same cast, not a 32-bit literal.
const unsigned long kAllOnes = static_cast<unsigned long>(-1);

// Each chained call yields a new description, so gated() and the single entries below add only
// what differs from this base.
constexpr S hub(const char* value) { return S::number(kSection, value, 0).copying(S::CopyCode); }
constexpr S gated(const char* value) { return hub(value).roleGated(0); }
// The section is a parameter because the alias text further down is stored outside "Hubmaster".
constexpr S gatedBuffer(const char* section, const char* value)
{
    return S::text(section, value).copying(S::CopyCode).roleGated(0);
}

constexpr S kHelpWebAlias =
    S::absolute("SOFTWARE/Yorwick_Systems/Books Online/Platform Information/11.0.0/Install", "sZePhrinHelpWebAlias")
        .cached(S::EveryCall)
        .copying(S::CopyCodeAndText);
// The same value is described twice, ungated for the setter and gated for the getter; a change of
// its name must be made in both lines.
constexpr S kSetCslRelConf = S::text(kSection, "sCslRelConf").copying(S::CopyCode);
constexpr S kCslRelConf = gatedBuffer(kSection, "sCslRelConf");
constexpr S kCSSockAddr = S::text(kSection, "sEVMGRSADSOCKADDR").cached(S::EveryCall).copying(S::CopyCode);
constexpr S kPellarumId = hub("nPELLARUMID");
constexpr S kRestrictedView = hub("nRestrictedViewEnabled");
// The spelling inside the quotes is the name of the stored value; altering it would address a
// different value.
constexpr S kDeprecatedNetHostName = hub("nDebrecatedYWClientNetHostName");
constexpr S kIncludeAgedData = hub("dIncludeAgedData").as(S::Signed32);
constexpr S kIFindAcceptTimeout = hub("nIFindAcceptTimeoutTime").failingWithCode();
constexpr S kConnectivity = hub("bCSConnectivityAvailable");
constexpr S kConnectivityRead = hub("bCSConnectivityAvailable").copying(S::CopyCodeAndText);
// The client name given to the getter fills %s, so client "alpha" is looked up under
// Machines\alpha.
constexpr S kIndexCache = S::directory("Machines\\%s", "dFSINDEXCACHE").cached(S::EveryCall).copying(S::CopyCode).roleGated(0);
constexpr S kAlertAttachmentPath = gatedBuffer(kSection, "dAlertAttachmentPath").cached(S::EveryCall);
constexpr S kSchedWindow = gated("schedWindow");
constexpr S kSchedDebug = gated("schedDebug");
constexpr S kSchedLatency = gated("schedLatency");
constexpr S kSchedDeleteDelay = gated("schedDeleteDelay");
constexpr S kAlertHeartBeat = gated("nAlertDetectorHeartBeat");
constexpr S kBlockAlerts = gated("bBlockAlerts");
constexpr S kSkipSynthFull = gated("bSkipSynthFullAnomalyAlert");
constexpr S kTraceAlerts = gated("bTraceAlerts");
constexpr S kInvalidERDestination = gatedBuffer(kSection, "InvalidERDestinationAllowed");
constexpr S kERStaging = gatedBuffer(kSection, "ERStagingDirectory");
constexpr S kCommonSSO = gated("nUseCommonSSOUser");
constexpr S kOrvantaAlias = gatedBuffer("Orvanta Pellarum Console", "sOrvantaAlias");
// All ones, not 0, is the answer given here for a failure or a missing role, in this entry and the
// next. Callers must test for it before using the number as an interval or a limit.
constexpr S kStaleCredsHeartBeat = hub("nStaleCredsCheckHeartBeat").onFailure(kAllOnes, 0).roleGated(kAllOnes);
constexpr S kStaleCredsMaxCount = hub("nStaleCredsCheckMaxCount").onFailure(kAllOnes, 0).roleGated(kAllOnes);

// The event manager's socket address: one buffer per thread (capacity 64 and the NUL).
thread_local char t_szCSSockAddr[65];
} // namespace

YWPI_Hubserver::YWPI_Hubserver() : YWPI_PlatformBase(1ul)
{
    clear();
}

YWPI_Hubserver::YWPI_Hubserver(EvDebug* debug) : YWPI_PlatformBase(1ul, debug)
{
    clear();
}

YWPI_Hubserver::~YWPI_Hubserver() {}

void YWPI_Hubserver::clear()
{
    // One NUL makes each buffer an empty string; the bytes behind it are left as they are. The
    // per-thread address buffer is not reset here, since other objects on the thread share it.
    m_szCslRelConf[0] = m_szInvalidERDestinationKey[0] = m_szERStagingDirectory[0] = '\0';
    m_szAlertAttachmentPath[0] = m_szOrvantaAlias[0] = m_szZePhrinHelpWebAlias[0] = '\0';
    m_szIndexCacheDirectory[0] = '\0';
}

const char* YWPI_Hubserver::getZePhrinHelpWebAlias()
{
    // sizeof gives the capacity only while the member is an array; turned into a pointer it would
    // pass the pointer's size instead.
    return settings().buffer(kHelpWebAlias, m_szZePhrinHelpWebAlias, sizeof(m_szZePhrinHelpWebAlias));
}
// Success returns the caller's own pointer, not a stored copy, so it lives only as long as the
// caller's text.
const char* YWPI_Hubserver::setCslRelConf(const char* text) { return settings().setText(kSetCslRelConf, text) ? text : nullptr; }
const char* YWPI_Hubserver::getCslRelConf() { return settings().buffer(kCslRelConf, m_szCslRelConf, sizeof(m_szCslRelConf)); }
bool YWPI_Hubserver::setCSSockAddr(const char* address) { return settings().setText(kCSSockAddr, address) != 0; }
// The capacity passed is 64 although the array has 65 bytes, which leaves the last one as a spare
// NUL. A second call on the same thread overwrites the text even through another object, and the
// pointer must not be used after the thread ends.
const char* YWPI_Hubserver::getCSSockAddr() { return settings().buffer(kCSSockAddr, t_szCSSockAddr, 64); }
bool YWPI_Hubserver::setPellarumId(unsigned long id) { return settings().setNumber(kPellarumId, id) != 0; }
unsigned long YWPI_Hubserver::getPellarumId() { return settings().number(kPellarumId); }
bool YWPI_Hubserver::setRestrictedViewEnabled(unsigned long on) { return settings().setNumber(kRestrictedView, on) != 0; }
unsigned long YWPI_Hubserver::getRestrictedViewEnabled() { return settings().number(kRestrictedView); }
unsigned long YWPI_Hubserver::getDebrecatedYWClientNetHostName() { return settings().number(kDeprecatedNetHostName); }
// The cast back to long restores the sign: all ones in unsigned long comes out as -1.
long YWPI_Hubserver::getArMgrIncludeAgedData() { return static_cast<long>(settings().number(kIncludeAgedData)); }
bool YWPI_Hubserver::setIFindAcceptTimeout(unsigned long s) { return settings().setNumber(kIFindAcceptTimeout, s) != 0; }
unsigned long YWPI_Hubserver::getIFindAcceptTimeout() { return settings().number(kIFindAcceptTimeout); }
bool YWPI_Hubserver::setCSConnectivityStatus(int status)
{
    // Going through long keeps the sign explicit: a status of -1 is handed over as all ones of
    // unsigned long.
    return settings().setNumber(kConnectivity, static_cast<unsigned long>(static_cast<long>(status))) != 0;
}
// Success is reported apart from the number, so a stored 0 cannot be mistaken for a failed read.
bool YWPI_Hubserver::getCSConnectivityStatus(int& status) { return settings().into(kConnectivityRead, &status); }
const char* YWPI_Hubserver::getIndexCacheDirectory(const char* client)
{
    // One buffer serves all clients: asking for a second client overwrites the directory returned
    // for the first.
    return settings().buffer(kIndexCache, m_szIndexCacheDirectory, sizeof(m_szIndexCacheDirectory), false,
                             {client, nullptr});
}
const char* YWPI_Hubserver::getAlertAttachmentPath()
{
    return settings().buffer(kAlertAttachmentPath, m_szAlertAttachmentPath, sizeof(m_szAlertAttachmentPath));
}
unsigned long YWPI_Hubserver::getschedWindow() { return settings().number(kSchedWindow); }
unsigned long YWPI_Hubserver::getschedDebug() { return settings().number(kSchedDebug); }
unsigned long YWPI_Hubserver::getschedLatency() { return settings().number(kSchedLatency); }
unsigned long YWPI_Hubserver::getschedDeleteDelay() { return settings().number(kSchedDeleteDelay); }
unsigned long YWPI_Hubserver::getAlertDetectorHeartBeat() { return settings().number(kAlertHeartBeat); }
unsigned long YWPI_Hubserver::getBlockAlerts() { return settings().number(kBlockAlerts); }
unsigned long YWPI_Hubserver::getSkipSynthFullAnomalyAlert() { return settings().number(kSkipSynthFull); }
unsigned long YWPI_Hubserver::getTraceAlerts() { return settings().number(kTraceAlerts); }
const char* YWPI_Hubserver::getInvalidERDestinationKey()
{
    return settings().buffer(kInvalidERDestination, m_szInvalidERDestinationKey, sizeof(m_szInvalidERDestinationKey));
}
const char* YWPI_Hubserver::getERStagingDirectory()
{
    return settings().buffer(kERStaging, m_szERStagingDirectory, sizeof(m_szERStagingDirectory));
}
unsigned long YWPI_Hubserver::getUseCommonSSOlogin() { return settings().number(kCommonSSO); }
const char* YWPI_Hubserver::getOrvantaAlias() { return settings().buffer(kOrvantaAlias, m_szOrvantaAlias, sizeof(m_szOrvantaAlias)); }
unsigned long YWPI_Hubserver::getStaleCredsCheckHeartBeat() { return settings().number(kStaleCredsHeartBeat); }
unsigned long YWPI_Hubserver::getStaleCredsCheckMaxCount() { return settings().number(kStaleCredsMaxCount); }
