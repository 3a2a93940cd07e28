#include "settings/YWPI_Base.h"

#include <climits>

#include "registry/YWPI_Focus.h"
#include "settings/YWPI_SettingsReader.h"

namespace {
const char kSection[] = "Base";
} // namespace

YWPI_Base::YWPI_Base() : YWPI_EventManager(0, 1)
{
    initialize();
}

YWPI_Base::YWPI_Base(EvDebug* debug) : YWPI_EventManager(debug)
{
    initialize();
}

YWPI_Base::~YWPI_Base() {}

void YWPI_Base::initialize()
{
    m_ullPlatformType = 0;
}

const char* YWPI_Base::getHomeDirectory()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, "dBASEHOME", m_sHomeDirectory, YWPI_SettingsReader::CopyNone);
}

const char* YWPI_Base::getOrvantaDirectory()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, "dORVANTAHOME", m_sOrvantaDirectory, YWPI_SettingsReader::CopyNone);
}

bool YWPI_Base::getOrvantaDirectory(char* buffer, unsigned long size)
{
    return YWPI_SettingsReader::copyToBuffer(getOrvantaDirectory(), buffer, size);
}

const char* YWPI_Base::getOrvantaDBPath()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText("Install", "Hubmaster_DB_Path", m_sOrvantaDBPath, YWPI_SettingsReader::CopyNone);
}

const char* YWPI_Base::getOrvantaTempDirectory()
{
    const char* value = YWPI_Focus::getProductType() == 2 ? "dTEMP" : "dORVANTATEMPDIR";
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, value, m_sTempDirectory, YWPI_SettingsReader::CopyNone);
}

void YWPI_Base::getOrvantaTempDirectory(char* buffer, unsigned long size)
{
    YWPI_SettingsReader::copyToBuffer(getOrvantaTempDirectory(), buffer, size);
}

const char* YWPI_Base::getJobControlDirectory()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, "dJOBCONTROLDIR", m_sJobControlDirectory, YWPI_SettingsReader::CopyNone);
}

const char* YWPI_Base::getVersion()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .readOnceText(kSection, "sVERSION", m_sVersion, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_Base::getVersionNumber()
{
    const char* version = getVersion();
    if (version == nullptr || *version == '\0')
        return static_cast<unsigned long>(-1);
    unsigned long number = 0;
    for (const char* p = version; *p != '\0' && *p != '('; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (number > (ULONG_MAX - digit) / 10)
            return static_cast<unsigned long>(-1);
        number = number * 10 + digit;
    }
    return number;
}

const char* YWPI_Base::getPassPhraseDirectory()
{
    if (!m_sPassPhraseDirectory.empty())
        return m_sPassPhraseDirectory.c_str();
    const char* home = getOrvantaDirectory();
    if (home == nullptr)
        return nullptr;
    m_sPassPhraseDirectory = std::string(home) + "/" + "PF";
    return m_sPassPhraseDirectory.c_str();
}

bool YWPI_Base::getPassPhraseDirectory(char* buffer, unsigned long size)
{
    return YWPI_SettingsReader::copyToBuffer(getPassPhraseDirectory(), buffer, size);
}

unsigned long YWPI_Base::getMaxCountSessionPoolToJM()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nMaxCountSessionPoolToJM", 10, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_Base::getMaxCountSessionPoolToAppMan()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nMaxCountSessionPoolToAppMan", 10, YWPI_SettingsReader::CopyNone);
}

unsigned long YWPI_Base::getArchiveTimeoutMinutes()
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .number(kSection, "nArchiveTimeoutMinutes", 200, YWPI_SettingsReader::CopyNone);
}

bool YWPI_Base::setArchiveTimeoutMinutes(unsigned long minutes)
{
    return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText)
        .setNumber(kSection, "nArchiveTimeoutMinutes", minutes, YWPI_SettingsReader::CopyNone);
}
