/*
 * Answers questions about the installed product: where its directories are, which version it has
 * and which roles the machine plays. Text getters hand a constant rule and their own string member
 * to settings(); the pass phrase directory and the version number are then derived from such
 * getters. The platform type is fetched on demand and kept in the object.
 */
#include "settings/YWPI_Base.h"

#include <climits>

#include "registry/YWPI_Focus.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Base";

constexpr S kHomeDirectory = S::text(kSection, "dBASEHOME");
constexpr S kOrvantaDirectory = S::text(kSection, "dORVANTAHOME");
constexpr S kOrvantaDBPath = S::text("Install", "Hubmaster_DB_Path");
constexpr S kTempDirectory = S::text(kSection, "dORVANTATEMPDIR");
constexpr S kTempDirectoryType2 = S::text(kSection, "dTEMP");
constexpr S kJobControlDirectory = S::text(kSection, "dJOBCONTROLDIR");
constexpr S kVersion = S::text(kSection, "sVERSION");
constexpr S kSessionPoolToJM = S::number(kSection, "nMaxCountSessionPoolToJM", 10);
constexpr S kSessionPoolToAppMan = S::number(kSection, "nMaxCountSessionPoolToAppMan", 10);
constexpr S kArchiveTimeout = S::number(kSection, "nArchiveTimeoutMinutes", 200);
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
    // getPlatformType takes 0 to mean not read yet, so both constructors must set it.
    m_ullPlatformType = 0;
}

const char* YWPI_Base::getHomeDirectory() { return settings().text(kHomeDirectory, m_sHomeDirectory); }

const char* YWPI_Base::getOrvantaDirectory() { return settings().text(kOrvantaDirectory, m_sOrvantaDirectory); }

bool YWPI_Base::getOrvantaDirectory(char* buffer, unsigned long size)
{
    return YWPI_SettingsReader::copyToBuffer(getOrvantaDirectory(), buffer, size);
}

const char* YWPI_Base::getOrvantaDBPath() { return settings().text(kOrvantaDBPath, m_sOrvantaDBPath); }

const char* YWPI_Base::getOrvantaTempDirectory()
{
    return settings().text(YWPI_Focus::getProductType() == 2 ? kTempDirectoryType2 : kTempDirectory, m_sTempDirectory);
}

void YWPI_Base::getOrvantaTempDirectory(char* buffer, unsigned long size)
{
    YWPI_SettingsReader::copyToBuffer(getOrvantaTempDirectory(), buffer, size);
}

const char* YWPI_Base::getJobControlDirectory() { return settings().text(kJobControlDirectory, m_sJobControlDirectory); }

const char* YWPI_Base::getVersion() { return settings().text(kVersion, m_sVersion); }

// Skips separators and joins the digits: "11.0.0(SP7)" runs through 1, 11, 110 and 1100, then
// stops at the bracket, so the 7 does not count. A text without digits before the bracket gives 0;
// the -1 is the largest unsigned long.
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
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. With a 32-bit
        // unsigned long, 429496729 followed by 6 is above the limit of 429496728 and gives -1.
        if (number > (ULONG_MAX - digit) / 10)
            return static_cast<unsigned long>(-1);
        number = number * 10 + digit;
    }
    return number;
}

// Once built, the path is kept: "/opt/x" gives "/opt/x/PF" on every later call. After a failed
// read the member stays empty, so the next call tries again.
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

unsigned long YWPI_Base::getMaxCountSessionPoolToJM() { return settings().number(kSessionPoolToJM); }

unsigned long YWPI_Base::getMaxCountSessionPoolToAppMan() { return settings().number(kSessionPoolToAppMan); }

unsigned long YWPI_Base::getArchiveTimeoutMinutes() { return settings().number(kArchiveTimeout); }

bool YWPI_Base::setArchiveTimeoutMinutes(unsigned long minutes)
{
    return settings().setNumber(kArchiveTimeout, minutes) != 0;
}

unsigned long long YWPI_Base::getPlatformType()
{
    if (m_ullPlatformType == 0)
        m_ullPlatformType = getYWPlatformType();
    return m_ullPlatformType;
}

bool YWPI_Base::isPlatformType(unsigned long mask)
{
    unsigned long long type = getPlatformType();
    // For mask 5, type 7 leaves 5 and passes, while type 4 leaves 4 and fails. The test for 0
    // keeps an unknown type from matching an empty mask.
    return type != 0 && (type & mask) == mask;
}
