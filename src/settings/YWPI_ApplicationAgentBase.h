#pragma once
#include <string>

#include "settings/YWPI_Hubclient.h"

class EvDebug;

// Settings of one application agent on a client machine. The agent type fixes the agent's
// registry section (null for types without one) and converts to and from the product's
// application type numbers through one constant table. The install status, version and home
// directory are each read at most once while they hold a value; the install status cache is
// shared by every client the object is asked about.
class YWPI_ApplicationAgentBase : public YWPI_Hubclient {
public:
    // The agent types 1 to 116 of the table; only the types of the agent classes are named.
    enum YWPI_ApplicationAgentType : unsigned int {
        AAT_NONE = 0,
        AAT_FILESYSTEM = 1,
        AAT_LOTUSNOTES_DOC = 2,
        AAT_LOTUSNOTES_DB = 3,
        AAT_MSSQL = 4,
        AAT_MSEXCHANGE_DB = 5,
        AAT_MSEXCHANGE_MB = 6,
        AAT_NDS = 10,
        AAT_NAS = 13,
        AAT_PROXYHOST = 25,
        AAT_ZODERED_EXDB = 26,
        AAT_ZODERED_EXMB = 27,
        AAT_ZODERED_EX2KDB = 28,
        AAT_ZODERED_EX2KMB = 29,
        AAT_ZODERED_FS = 30,
        AAT_MSSHAREPOINT = 31,
        AAT_SANVOLBKP = 32,
        AAT_WINXP_FS = 33,
        AAT_WINXP64_FS = 34,
        AAT_MSEXCHANGE_MBPUBFOLDER = 35,
        AAT_GRANULAR_AD = 39,
        AAT_WINDOTNET32_FS = 43,
        AAT_WINDOTNET64_FS = 44,
        AAT_MSEXCHANGE2K_PUBFOLDER = 45,
        AAT_MSEXCHANGE2K_DATAMIGRATOR = 46,
        AAT_MSSHAREPOINT_DOC = 47,
        AAT_UNIX_LOTUSNOTES_DB = 51,
        AAT_UNIX_LOTUSNOTES_DOC = 53,
        AAT_MSWINFS_DATAMIGRATOR = 64,
        AAT_FSIMAGE = 73,
        AAT_ONLINE_CONTENTINDEXING = 74,
        AAT_MSEXCHANGE2K_DATAARCHIVER = 79,
        AAT_MSEXCHANGE_PUBFOLDER_DM = 95,
        AAT_UNIX_LOTUSNOTES6_DB = 102,
        AAT_MSSHAREPOINT_SRM = 113,
        AAT_MSEXCHANGE_ONLINE_CI = 114,
        AAT_LAST = 116,
    };

    YWPI_ApplicationAgentBase();
    explicit YWPI_ApplicationAgentBase(YWPI_ApplicationAgentType type);
    explicit YWPI_ApplicationAgentBase(unsigned long applicationType);
    YWPI_ApplicationAgentBase(YWPI_ApplicationAgentType type, EvDebug* debug);
    YWPI_ApplicationAgentBase(unsigned long applicationType, EvDebug* debug);
    ~YWPI_ApplicationAgentBase();

    void initialize(YWPI_ApplicationAgentType type);
    // Sets the section of the agent type once; a type without one is logged as unknown.
    void setSectionName();
    const char* getSectionName() const { return m_pszSectionName; }

    static YWPI_ApplicationAgentType convertAMToEnumAAT(unsigned long applicationType);
    static unsigned long convertEnumToAMAAT(YWPI_ApplicationAgentType type);
    YWPI_ApplicationAgentType getClassEnumAAT() const { return m_eAgentType; }
    unsigned long getClassAMAAT() const { return convertEnumToAMAAT(m_eAgentType); }

    // Display names: the object's name buffer, a fixed text or the empty text.
    const char* getAATName(unsigned long applicationType);
    const char* getAATName(YWPI_ApplicationAgentType type) { return getAATName(convertEnumToAMAAT(type)); }
    const char* getAATName() { return getAATName(m_eAgentType); }

    unsigned long getAgentInstallStatus(const char* client, bool refresh);
    // True when no status is cached and none can be read for client (or it reads 0).
    bool invalidApplicationAgentType(const char* client);
    bool isAgentInstallStatus(const char* client, unsigned long status);
    bool isAgentInstallActive(const char* client) { return isAgentInstallStatus(client, 1); }
    bool isAgentInstallInactive(const char* client) { return isAgentInstallStatus(client, 2); }
    bool isAgentInstallFailed(const char* client) { return isAgentInstallStatus(client, 3); }
    const char* getAgentVersion(const char* client);
    const char* getAgentDirectory(const char* client);

private:
    const char* m_pszSectionName;
    YWPI_ApplicationAgentType m_eAgentType;
    unsigned long m_ullAgentInstallStatus;
    std::string m_sAgentHomeDirectory;
    char m_szAgentVersion[256];
    char m_szTypeName[128];
};
