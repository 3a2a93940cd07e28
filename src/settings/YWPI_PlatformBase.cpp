/*
 * Gives a settings object one role and picks registry sections and reader calls by that role.
 * Construction settles the role, from the argument or from the machine's type bits; later calls
 * check it against the machine through invalidYWPlatform() and then switch on it. Reads go through
 * m_pReader or the held m_base, and failures are reported through the shared m_llErrorCode. Server
 * names, directories, install status and the override answer are held in members, so the order of
 * calls can affect what a caller sees.
 */
#include "settings/YWPI_PlatformBase.h"

#include <cstring>

namespace {
typedef YWPI_Setting S;
const long long kWrongPlatform = 0x1400000B;
const long long kNetworkPasswordNotSet = 0x1400001F;
const int kNameBuffer = 257;

constexpr S kHomeHubmaster = S::directory("Hubmaster", "dHOME").roleGated(0);
constexpr S kHomeMediaAgent = S::directory("MediaAgent", "dHOME").roleGated(0);
constexpr S kHomePlynth = S::directory("Plynth", "dHOME").roleGated(0);
constexpr S kHomeHubnet = S::directory("Hubnet", "dHOME").roleGated(0);
constexpr S kConfigMediaAgent = S::directory("MediaAgent", "dCONFIGDIR").roleGated(0);
constexpr S kConfigPlynth = S::directory("Plynth", "dCONFIGDIR").roleGated(0);
// The %s is filled with the client name that getInstallStatus passes along; the other two install
// settings have fixed sections.
constexpr S kInstallMediaAgent = S::number("Machines\\%s\\MediaAgent", "nINSTALL", 0).cached(S::WhenAskedOrZero).roleGated(0);
constexpr S kInstallPlynth = S::number("Plynth", "nINSTALL", 0).cached(S::WhenAskedOrZero).roleGated(0);
constexpr S kInstallHubmaster = S::number("Hubmaster", "nINSTALL", 0).cached(S::WhenAskedOrZero).roleGated(0);

// The size must include the terminator: "abc" needs 4, and with 3 the buffer stays untouched. A
// null text gives false, so callers can pass a failed lookup straight in.
bool copyIfFits(const char* text, char* buffer, unsigned long size)
{
    if (text == nullptr || buffer == nullptr || strlen(text) + 1 > size)
        return false;
    memcpy(buffer, text, strlen(text) + 1);
    return true;
}
} // namespace

YWPI_PlatformBase::YWPI_PlatformBase() : YWPI_PlatformBase(PLATFORM_NONE, 0, nullptr) {}

YWPI_PlatformBase::YWPI_PlatformBase(YWPI_PlatformType role) : YWPI_PlatformBase(role, 0, nullptr) {}

// A combined value such as 3 is not a single role; it converts to PLATFORM_NONE, and the machine's
// type then decides.
YWPI_PlatformBase::YWPI_PlatformBase(unsigned long role)
    : YWPI_PlatformBase(convertPIDToEnumPlatformType(role), 0, nullptr)
{
}

YWPI_PlatformBase::YWPI_PlatformBase(YWPI_PlatformType role, EvDebug* debug) : YWPI_PlatformBase(role, 0, debug) {}

YWPI_PlatformBase::YWPI_PlatformBase(unsigned long role, EvDebug* debug)
    : YWPI_PlatformBase(convertPIDToEnumPlatformType(role), 0, debug)
{
}

// The unnamed number only sets this overload apart from the public two-argument one, so that the
// others can delegate here. The base part is built before m_base, so at that moment the address it
// receives may be stored but not used. The role lookup needs a working reader and therefore waits
// for the body.
YWPI_PlatformBase::YWPI_PlatformBase(YWPI_PlatformType role, unsigned long, EvDebug* debug)
    : YWPI_SettingsState(&m_base),
      m_iHubserverOverride(-1),
      m_base(debug),
      m_pBase(&m_base),
      m_password(),
      m_pPassword(&m_password),
      m_ullInstallStatus(0),
      m_eRole(role)
{
    initialize(role);
}

YWPI_PlatformBase::~YWPI_PlatformBase()
{
    // Both pointers refer to members of this object, so there is nothing to delete.
    m_pBase = nullptr;
    m_pPassword = nullptr;
}

// Resets the override answer, install status and error code, but not the stored server names or
// directories.
void YWPI_PlatformBase::initialize(YWPI_PlatformType role)
{
    m_iHubserverOverride = -1;
    m_ullInstallStatus = 0;
    m_llErrorCode = 0;
    if (role == PLATFORM_NONE) {
        // The machine's type straight from the reader, not the held object's cache.
        unsigned long type = m_pReader->getYWPlatformType();
        // The order decides for machines with several roles: type 6 (4 and 2) becomes
        // PLATFORM_HUBCLIENT, and type 7 becomes PLATFORM_HUBSERVER. A type with none of these
        // three bits, such as 16, leaves PLATFORM_NONE.
        role = (type & 1) ? PLATFORM_HUBSERVER : (type & 4) ? PLATFORM_HUBCLIENT : (type & 2) ? PLATFORM_MEDIAAGENT
                                                                                        : PLATFORM_NONE;
    }
    m_eRole = role;
}

// Lets through exactly the nonzero enumerators. Combinations such as 6 and bits without an
// enumerator, such as 32 and 64, give 0.
unsigned long YWPI_PlatformBase::validatePIDPlatformType(unsigned long type)
{
    switch (type) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 128:
    case 256:
        return type;
    default:
        return 0;
    }
}

unsigned long YWPI_PlatformBase::convertEnumToPIDPlatformType(YWPI_PlatformType role)
{
    return validatePIDPlatformType(static_cast<unsigned long>(role));
}

YWPI_PlatformBase::YWPI_PlatformType YWPI_PlatformBase::convertPIDToEnumPlatformType(unsigned long type)
{
    // Validating before the cast keeps the result to a named enumerator.
    return static_cast<YWPI_PlatformType>(validatePIDPlatformType(type));
}

const char* YWPI_PlatformBase::getPlatformTypeName(unsigned long type)
{
    // Only three roles have a name here; valid roles such as 8 or 16 also end up as "UnKnown".
    switch (type) {
    case 1:
        return "Hubserver";
    case 2:
        return "MediaAgent";
    case 4:
        return "Plynth";
    default:
        return "UnKnown";
    }
}

const char* YWPI_PlatformBase::getPlatformTypeName(YWPI_PlatformType role)
{
    return getPlatformTypeName(convertEnumToPIDPlatformType(role));
}

unsigned long long YWPI_PlatformBase::getSystemYWPlatformType()
{
    return m_pBase->getPlatformType();
}

bool YWPI_PlatformBase::verifyCurrentPlatformType(YWPI_PlatformType role)
{
    unsigned long long type = m_pBase->getPlatformType();
    // Type 0 counts as a failed read, so the held object's own code is passed on instead of the
    // wrong-role code.
    if (type == 0) {
        m_llErrorCode = m_pBase->getErrorCode();
        return false;
    }
    // Keeps the role bits that the machine lacks. Role 2 on type 5 leaves 2 and fails; on type 6
    // it leaves 0 and passes. PLATFORM_NONE has no bits and passes on any nonzero type, so callers
    // still need a default branch after the gate.
    if ((convertEnumToPIDPlatformType(role) & ~type) != 0) {
        m_llErrorCode = kWrongPlatform;
        return false;
    }
    return true;
}

bool YWPI_PlatformBase::invalidYWPlatform()
{
    return !verifyCurrentPlatformType(m_eRole);
}

const char* YWPI_PlatformBase::getHomeDirectory()
{
    switch (m_eRole) {
    case PLATFORM_HUBSERVER:
    case PLATFORM_HUBSERVER_EXT:
        return settings().text(kHomeHubmaster, m_sHomeDirectory);
    case PLATFORM_MEDIAAGENT:
        return settings().text(kHomeMediaAgent, m_sHomeDirectory);
    case PLATFORM_HUBCLIENT:
        return settings().text(kHomePlynth, m_sHomeDirectory);
    case PLATFORM_HUBNET:
        return settings().text(kHomeHubnet, m_sHomeDirectory);
    default:
        // Called for its side effect: it sets the error code if the machine lacks the role. The
        // result is null either way.
        invalidYWPlatform();
        return nullptr;
    }
}

const char* YWPI_PlatformBase::getConfigDirectoryBase()
{
    switch (m_eRole) {
    case PLATFORM_MEDIAAGENT:
        return settings().text(kConfigMediaAgent, m_sConfigDirectory);
    case PLATFORM_HUBCLIENT:
        return settings().text(kConfigPlynth, m_sConfigDirectory);
    // Unlike getHomeDirectory, this branch does not run the gate, so the error code stays
    // unchanged.
    default:
        return nullptr;
    }
}

unsigned long YWPI_PlatformBase::getInstallStatus(const char* client, bool refresh)
{
    switch (m_eRole) {
    case PLATFORM_MEDIAAGENT:
        return settings().number(kInstallMediaAgent, &m_ullInstallStatus, refresh, {client, nullptr});
    case PLATFORM_HUBCLIENT:
        return settings().number(kInstallPlynth, &m_ullInstallStatus, refresh);
    case PLATFORM_HUBSERVER:
        return settings().number(kInstallHubmaster, &m_ullInstallStatus, refresh);
    default:
        // Both paths return 0, but the stored status is cleared only when the gate is open.
        if (invalidYWPlatform())
            return 0;
        m_ullInstallStatus = 0;
        return 0;
    }
}

bool YWPI_PlatformBase::isInstallStatus(const char* client, unsigned long status)
{
    if (invalidYWPlatform())
        return false;
    // Asks for a refresh, so that the comparison does not rest on an earlier status.
    unsigned long current = getInstallStatus(client, true);
    // 0 also stands for a failed read, so it matches nothing, not even a requested status of 0.
    return current != 0 && current == status;
}

int YWPI_PlatformBase::checkHubserverOverride()
{
    if (invalidYWPlatform())
        return -1;
    const char* section = m_eRole == PLATFORM_MEDIAAGENT ? "MediaAgent" : m_eRole == PLATFORM_HUBCLIENT ? "Plynth" : nullptr;
    if (section == nullptr) {
        m_iHubserverOverride = 0;
        return 0;
    }
    char host[256];
    // Only the presence of the value counts; the host text is dropped. Code -3 is taken as "no
    // such value" and gives 0, while any other failure gives -1.
    if (m_pReader->getString(section, "sCSHOSTNAME", host, static_cast<int>(sizeof(host))))
        m_iHubserverOverride = 1;
    else
        m_iHubserverOverride = m_pReader->getLastErrorCode() == -3 ? 0 : -1;
    return m_iHubserverOverride;
}

int YWPI_PlatformBase::getHubserverOverride(bool refresh)
{
    // -1 doubles as "not known yet", so a failed check is tried again on the next call, while 0
    // and 1 are kept until a refresh.
    if (m_iHubserverOverride == -1 || refresh)
        checkHubserverOverride();
    return m_iHubserverOverride;
}

bool YWPI_PlatformBase::getBaseHomeDirectory(char* buffer, unsigned long size)
{
    return YWPI_SettingsReader::copyToBuffer(m_pBase->getHomeDirectory(), buffer, size);
}

bool YWPI_PlatformBase::setFocus(const char* focus)
{
    return m_pReader->setFocus(focus);
}

const char* YWPI_PlatformBase::centralServerName(CentralName which, const std::string& remote)
{
    // The gate comes before the stored name, so even a known name is withheld when the role check
    // fails.
    if (invalidYWPlatform())
        return nullptr;
    std::string& cache = which == CentralHost ? m_sHubserverHostName : m_sHubserverClientName;
    // Empty text marks a name not yet read. A failed lookup leaves it empty, so the next call asks
    // the reader again.
    if (!cache.empty())
        return cache.c_str();
    char name[kNameBuffer] = {};
    bool ok;
    switch (m_eRole) {
    case PLATFORM_MEDIAAGENT:
        ok = which == CentralHost ? m_pReader->getMediaAgentCSHostName(name, kNameBuffer, remote)
                                  : m_pReader->getMediaAgentCSClientName(name, kNameBuffer, remote);
        break;
    case PLATFORM_HUBCLIENT:
        ok = which == CentralHost ? m_pReader->getHubclientCSHostName(name, kNameBuffer, remote)
                                  : m_pReader->getHubclientCSClientName(name, kNameBuffer, remote);
        break;
    case PLATFORM_HUBSERVER:
        ok = which == CentralHost ? m_pReader->getHubserverHostName(name, kNameBuffer, remote)
                                  : m_pReader->getHubserverClientName(name, kNameBuffer, remote);
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) {
        settings().copyError(YWPI_Setting::CopyCode);
        return nullptr;
    }
    cache = name;
    // The pointer refers to this object's own string; callers must not free it or use it after the
    // object is gone.
    return cache.c_str();
}

const char* YWPI_PlatformBase::getHubserverHostName(std::string remote) { return centralServerName(CentralHost, remote); }
const char* YWPI_PlatformBase::getHubserverHostName() { return centralServerName(CentralHost, std::string()); }
const char* YWPI_PlatformBase::getHubserverClientName(std::string remote)
{
    return centralServerName(CentralClient, remote);
}
const char* YWPI_PlatformBase::getHubserverClientName() { return centralServerName(CentralClient, std::string()); }

bool YWPI_PlatformBase::getHubserverHostName(char* buffer, int size)
{
    // The sign is tested before the cast, because -1 would turn into a huge unsigned size and
    // defeat the length check.
    return size > 0 && copyIfFits(getHubserverHostName(), buffer, static_cast<unsigned long>(size));
}

bool YWPI_PlatformBase::getHubmasterHostName(char* buffer, unsigned long size)
{
    return copyIfFits(getHubserverHostName(), buffer, size);
}

// The result is the object's single password member, which the next call fills again; callers must
// not delete it.
YWPassword* YWPI_PlatformBase::getNetworkPassword()
{
    if (invalidYWPlatform())
        return nullptr;
    bool ok;
    switch (m_eRole) {
    case PLATFORM_MEDIAAGENT:
        ok = m_pReader->getMediaAgentNetworkPassword(m_pPassword);
        break;
    case PLATFORM_HUBCLIENT:
        ok = m_pReader->getHubclientNetworkPassword(m_pPassword);
        break;
    case PLATFORM_HUBSERVER:
        ok = m_pReader->getHubserverNetworkPassword(m_pPassword);
        break;
    default:
        ok = false;
        break;
    }
    return ok ? m_pPassword : nullptr;
}

// Both a failed write and a role without a password return false; known tells them apart.
bool YWPI_PlatformBase::writeNetworkPassword(YWPassword* password, bool& known)
{
    known = true;
    switch (m_eRole) {
    case PLATFORM_MEDIAAGENT:
        return m_pReader->setMediaAgentNetworkPassword(password);
    case PLATFORM_HUBCLIENT:
        return m_pReader->setHubclientNetworkPassword(password);
    case PLATFORM_HUBSERVER:
        return m_pReader->setHubserverNetworkPassword(password);
    default:
        known = false;
        return false;
    }
}

bool YWPI_PlatformBase::setNetworkPassword(const char* text, bool alreadyProtected)
{
    if (invalidYWPlatform() || text == nullptr)
        return false;
    // A separate object is needed, because getNetworkPassword below fills the member with the old
    // password.
    YWPassword fresh;
    if (!(alreadyProtected ? fresh.putEncPwd(text) : fresh.encrypt(text))) {
        m_llErrorCode = static_cast<long long>(fresh.getLastError());
        // The code now comes from the password object, so text left from an earlier error would
        // not belong to it.
        m_sErrorText.clear();
        return false;
    }
    // Must come before the write, as this is the copy to go back to. If the old password cannot be
    // read, nothing is written.
    YWPassword* current = getNetworkPassword();
    if (current == nullptr)
        return false;
    bool known = false;
    if (writeNetworkPassword(&fresh, known))
        return true;
    if (!known) {
        m_llErrorCode = kNetworkPasswordNotSet;
        return false;
    }
    // Puts the old password back. The call still returns false when that works, and the code is
    // replaced only when it fails too.
    if (!writeNetworkPassword(current, known))
        m_llErrorCode = kNetworkPasswordNotSet;
    return false;
}
