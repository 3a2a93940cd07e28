#include "settings/YWPI_EventManager.h"

#include "settings/YWPI_SettingsReader.h"

namespace {
const char kSection[] = "EventManager";
const int kLocaleBufferSize = 1024;
} // namespace

YWPI_EventManager::YWPI_EventManager() : YWPlatformInfo()
{
    initialize();
}

YWPI_EventManager::YWPI_EventManager(EvDebug* debug) : YWPlatformInfo(debug)
{
    initialize();
}

YWPI_EventManager::YWPI_EventManager(int printErrors, int logErrors) : YWPlatformInfo(printErrors, logErrors)
{
    initialize();
}

YWPI_EventManager::~YWPI_EventManager()
{
    m_pReader = nullptr;
}

void YWPI_EventManager::initialize()
{
    m_pReader = this;
    m_llErrorCode = 0;
    m_sErrorText.clear();
    m_sLogFilesDirectory.clear();
}

const char* YWPI_EventManager::getLogFilesDirectory()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, "dEVLOGDIR", m_sLogFilesDirectory, YWPI_SettingsReader::CopyCodeAndText);
}

unsigned long YWPI_EventManager::getDebugFlag()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nDEBUG", 0, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_EventManager::getMaxLogFilesSize()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .clamped(kSection, "nMaxLogFileSize", 5, 50, 5, 5, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_EventManager::getMaxLogFilesCount()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .clamped(kSection, "nMaxLogFileCount", 2, 10, 1, 1, YWPI_SettingsReader::CopyCode);
}

unsigned long YWPI_EventManager::getSocketTimeout()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nEventSocketTimeout", 0, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_EventManager::setSocketTimeout(unsigned long seconds)
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
                   .setNumber(kSection, "nEventSocketTimeout", seconds, YWPI_SettingsReader::CopyNone)
               ? seconds
               : 0;
}

unsigned long YWPI_EventManager::getInactivitySocketTimeout()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nSocketInactivityTimeout", 900, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_EventManager::setInactivitySocketTimeout(unsigned long seconds)
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
                   .setNumber(kSection, "nSocketInactivityTimeout", seconds, YWPI_SettingsReader::CopyNone)
               ? seconds
               : 0;
}

bool YWPI_EventManager::getRedirectEventsToLog(int& redirect)
{
    unsigned long number = 0;
    if (!YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
             .numberInto(kSection, "bRedirectEventsToLog", number, YWPI_SettingsReader::CopyCodeAndText))
        return false;
    redirect = static_cast<int>(number & 0xFFFFFFFFul);
    return true;
}

bool YWPI_EventManager::setRedirectEventsToLog(int redirect)
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .setNumber(kSection, "bRedirectEventsToLog", static_cast<unsigned long>(static_cast<long>(redirect)),
                   YWPI_SettingsReader::CopyCode);
}

bool YWPI_EventManager::getEvMsgLocalesToRedirect(std::set<std::string>& locales)
{
    char buffer[kLocaleBufferSize] = {};
    int length = kLocaleBufferSize;
    if (!m_pReader->getMultiString(kSection, "sEvMsgLocalesToRedirect", buffer, &length)) {
        YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText).copyError(YWPI_SettingsReader::CopyCode);
        return false;
    }
    FromMultiSZStringToSet(buffer, length, locales);
    return true;
}

bool YWPI_EventManager::setEvMsgLocalesToRedirect(const std::set<std::string>& locales)
{
    char buffer[kLocaleBufferSize];
    int length = kLocaleBufferSize;
    if (!FromSetToMultiSZString(locales, buffer, length))
        return false;
    if (!m_pReader->setMultiString(kSection, "sEvMsgLocalesToRedirect", buffer, length)) {
        YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText).copyError(YWPI_SettingsReader::CopyCode);
        return false;
    }
    return true;
}

bool YWPI_EventManager::getCreateAlertsLog()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .present(kSection, "CreateAlertsLog", YWPI_SettingsReader::CopyCodeAndText);
}
