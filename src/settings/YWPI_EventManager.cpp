/*
 * Gives typed access to the values of one settings section by pairing each accessor with a
 * constant row that names the value, its default and its error handling. An accessor only passes
 * its row to settings(), which does the reading or writing through the platform reader this object
 * itself is. The constructors differ only in how they build that reader, and then reset the same
 * error state. The locale list alone is converted here, between a set and a fixed multi-string
 * buffer.
 */
#include "settings/YWPI_EventManager.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "EventManager";
const int kLocaleBufferSize = 1024;

constexpr S kLogFilesDirectory = S::text(kSection, "dEVLOGDIR").copying(S::CopyCodeAndText);
constexpr S kDebugFlag = S::number(kSection, "nDEBUG", 0);
constexpr S kMaxLogFileSize = S::number(kSection, "nMaxLogFileSize", 5).clamped(5, 50, 5, 5);
// The fallback 1 lies outside the accepted range of 2 to 10: a stored 12 reads as 1, not as 10.
constexpr S kMaxLogFileCount =
    S::number(kSection, "nMaxLogFileCount", 1).clamped(2, 10, 1, 1).copying(S::CopyCodeWhenMissing);
constexpr S kSocketTimeout = S::number(kSection, "nEventSocketTimeout", 0).writes(S::WroteNumber);
constexpr S kInactivityTimeout = S::number(kSection, "nSocketInactivityTimeout", 900).writes(S::WroteNumber);
constexpr S kRedirectEvents = S::number(kSection, "bRedirectEventsToLog", 0).copying(S::CopyCodeAndText);
// Names the same value as kRedirectEvents; a separate row is needed because a failed write copies
// only the code, while a failed read copies the text too.
constexpr S kSetRedirectEvents = S::number(kSection, "bRedirectEventsToLog", 0).copying(S::CopyCode);
constexpr S kLocales = S::multiString(kSection, "sEvMsgLocalesToRedirect").copying(S::CopyCode);
constexpr S kCreateAlertsLog = S::presence(kSection, "CreateAlertsLog").copying(S::CopyCodeAndText);
} // namespace

YWPI_EventManager::YWPI_EventManager() : YWPlatformInfo(), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_EventManager::YWPI_EventManager(EvDebug* debug) : YWPlatformInfo(debug), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_EventManager::YWPI_EventManager(int printErrors, int logErrors)
    : YWPlatformInfo(printErrors, logErrors), YWPI_SettingsState(this)
{
    initialize();
}

YWPI_EventManager::~YWPI_EventManager() {}

void YWPI_EventManager::initialize()
{
    m_llErrorCode = 0;
    m_sErrorText.clear();
    m_sLogFilesDirectory.clear();
}

const char* YWPI_EventManager::getLogFilesDirectory() { return settings().text(kLogFilesDirectory, m_sLogFilesDirectory); }
unsigned long YWPI_EventManager::getDebugFlag() { return settings().number(kDebugFlag); }
unsigned long YWPI_EventManager::getMaxLogFilesSize() { return settings().number(kMaxLogFileSize); }
unsigned long YWPI_EventManager::getMaxLogFilesCount() { return settings().number(kMaxLogFileCount); }
unsigned long YWPI_EventManager::getSocketTimeout() { return settings().number(kSocketTimeout); }
unsigned long YWPI_EventManager::setSocketTimeout(unsigned long s) { return settings().setNumber(kSocketTimeout, s); }
unsigned long YWPI_EventManager::getInactivitySocketTimeout() { return settings().number(kInactivityTimeout); }
unsigned long YWPI_EventManager::setInactivitySocketTimeout(unsigned long s)
{
    return settings().setNumber(kInactivityTimeout, s);
}
bool YWPI_EventManager::getRedirectEventsToLog(int& redirect) { return settings().into(kRedirectEvents, &redirect); }
bool YWPI_EventManager::setRedirectEventsToLog(int redirect)
{
    // Going through long sign-extends a negative argument, so -1 becomes all one bits.
    return settings().setNumber(kSetRedirectEvents, static_cast<unsigned long>(static_cast<long>(redirect))) != 0;
}
bool YWPI_EventManager::getCreateAlertsLog() { return settings().flag(kCreateAlertsLog); }

bool YWPI_EventManager::getEvMsgLocalesToRedirect(std::set<std::string>& locales)
{
    char buffer[kLocaleBufferSize] = {};
    int length = kLocaleBufferSize;
    // A failed read returns before the conversion, so locales keeps what the caller had in it.
    if (!settings().multiString(kLocales, buffer, length))
        return false;
    FromMultiSZStringToSet(buffer, length, locales);
    return true;
}

bool YWPI_EventManager::setEvMsgLocalesToRedirect(const std::set<std::string>& locales)
{
    char buffer[kLocaleBufferSize];
    int length = kLocaleBufferSize;
    // The conversion comes before the write, so a set that cannot be laid out leaves the stored
    // list as it was.
    if (!FromSetToMultiSZString(locales, buffer, length))
        return false;
    return settings().setMultiString(kLocales, buffer, length) != 0;
}
