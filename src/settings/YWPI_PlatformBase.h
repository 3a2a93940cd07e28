#pragma once
#include <string>

#include "crypto/YWPassword.h"
#include "settings/YWPI_Base.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// The common part of every role settings class: one role per object, fixed at construction,
// and a role gate that every role setting passes first (error code 0x1400000B when the machine
// lacks the role, or the held YWPI_Base's code when the machine's type cannot be read). Values
// are read through the YWPlatformInfo part of the held YWPI_Base, under its focus.
//
// The central server's host and client names are kept once read: a remote pellarum asked for
// later, a changed registry or a new focus is not seen by the same object.
class YWPI_PlatformBase : public YWPI_SettingsState {
public:
    enum YWPI_PlatformType {
        PLATFORM_NONE = 0,
        PLATFORM_HUBSERVER = 1,
        PLATFORM_MEDIAAGENT = 2,
        PLATFORM_HUBCLIENT = 4,
        PLATFORM_HUBSERVER_EXT = 8,
        PLATFORM_HUBNET = 16,
        PLATFORM_SDK = 128,
        PLATFORM_OTHER = 256,
    };

    // Role 0: taken from the machine.
    YWPI_PlatformBase();
    explicit YWPI_PlatformBase(YWPI_PlatformType role);
    // A platform-type bit value; one that is not a single role takes the machine's role.
    explicit YWPI_PlatformBase(unsigned long role);
    YWPI_PlatformBase(YWPI_PlatformType role, EvDebug* debug);
    YWPI_PlatformBase(unsigned long role, EvDebug* debug);
    ~YWPI_PlatformBase();

    void initialize(YWPI_PlatformType role);

    static unsigned long validatePIDPlatformType(unsigned long type);
    static unsigned long convertEnumToPIDPlatformType(YWPI_PlatformType role);
    static YWPI_PlatformType convertPIDToEnumPlatformType(unsigned long type);
    unsigned long getClassPIDPlatformType() const { return convertEnumToPIDPlatformType(m_eRole); }
    YWPI_PlatformType getClassEnumPlatformType() const { return m_eRole; }
    YWPI_PlatformType getYWPlatformType() const { return m_eRole; }
    static const char* getPlatformTypeName(unsigned long type);
    static const char* getPlatformTypeName(YWPI_PlatformType role);
    const char* getPlatformTypeName() const { return getPlatformTypeName(m_eRole); }
    unsigned long long getSystemYWPlatformType();

    bool verifyCurrentPlatformType(YWPI_PlatformType role);
    // The role gate: true when the machine lacks this object's role.
    bool invalidYWPlatform();

    const char* getHomeDirectory();
    const char* getConfigDirectoryBase();
    unsigned long getInstallStatus(const char* client, bool refresh);
    bool isInstallStatus(const char* client, unsigned long status);
    bool isInstallActive(const char* client) { return isInstallStatus(client, 1); }
    bool isInstallInactive(const char* client) { return isInstallStatus(client, 2); }
    bool isInstallFailed(const char* client) { return isInstallStatus(client, 3); }
    // 1 when the role's section names a central-server host of its own, 0 when it has none
    // (or the role has no such section), -1 on any other failure.
    int checkHubserverOverride();
    int getHubserverOverride(bool refresh);

    // The held YWPI_Base's settings, without role gate.
    const char* getBaseHomeDirectory() { return m_pBase->getHomeDirectory(); }
    bool getBaseHomeDirectory(char* buffer, unsigned long size);
    const char* getOrvantaDirectory() { return m_pBase->getOrvantaDirectory(); }
    const char* getOrvantaDBPath() { return m_pBase->getOrvantaDBPath(); }
    const char* getOrvantaTempDirectory() { return m_pBase->getOrvantaTempDirectory(); }
    const char* getJobControlDirectory() { return m_pBase->getJobControlDirectory(); }
    const char* getVersion() { return m_pBase->getVersion(); }
    const char* getBaseVersion() { return m_pBase->getVersion(); }
    const char* getLogFilesDirectory() { return m_pBase->getLogFilesDirectory(); }

    // The reader's patch list of the package of that type number.
    const char* getPatchList(int type) { return m_pReader->getPatchList(type); }

    // Later reads of this object (its held YWPI_Base too) use this instance; caches stay.
    bool setFocus(const char* focus);

    const char* getHubserverHostName(std::string remote);
    const char* getHubserverHostName();
    const char* getHubserverClientName(std::string remote);
    const char* getHubserverClientName();
    bool getHubserverHostName(char* buffer, int size);
    bool getHubmasterHostName(char* buffer, unsigned long size);

    // The role's network password in this object's password member; null when it cannot be read.
    YWPassword* getNetworkPassword();
    // Replaces the role's network password (text clear, or already protected); the old one is
    // written back when the write fails (0x1400001F when that fails too).
    bool setNetworkPassword(const char* text, bool alreadyProtected);

protected:
    // The reader with this object's role gate.
    YWPI_SettingsReader settings()
    {
        return YWPI_SettingsReader(m_pReader, m_llErrorCode, m_sErrorText, &gateClosed, this);
    }
    YWPI_Base* base() { return m_pBase; }
    YWPassword* password() { return m_pPassword; }

private:
    YWPI_PlatformBase(YWPI_PlatformType role, unsigned long, EvDebug* debug);
    static bool gateClosed(void* self) { return static_cast<YWPI_PlatformBase*>(self)->invalidYWPlatform(); }
    // Which central-server name a call asks for.
    enum CentralName { CentralHost, CentralClient };
    const char* centralServerName(CentralName which, const std::string& remote);
    // The role-specific network-password write; false for roles without one.
    bool writeNetworkPassword(YWPassword* password, bool& known);

    int m_iHubserverOverride;
    YWPI_Base m_base;
    YWPI_Base* m_pBase;
    YWPassword m_password;
    YWPassword* m_pPassword;
    unsigned long m_ullInstallStatus;
    YWPI_PlatformType m_eRole;
    std::string m_sHomeDirectory;
    std::string m_sHubserverHostName;
    std::string m_sHubserverClientName;
    std::string m_sConfigDirectory;
};
