#pragma once

#include "settings/YWPI_ApplicationAgentBase.h"
#include "settings/YWPI_FileSystemAgent.h"

// The agent classes: each fixes its agent type; five add settings of their own (below). The
// file-system agent has its own header.
#define YWPI_AGENT_CLASS(Name, Type)                                                                  \
    class Name : public YWPI_ApplicationAgentBase {                                                   \
    public:                                                                                           \
        Name() : YWPI_ApplicationAgentBase(YWPI_ApplicationAgentBase::Type) {}                        \
        explicit Name(EvDebug* debug) : YWPI_ApplicationAgentBase(YWPI_ApplicationAgentBase::Type, debug) {} \
    }

YWPI_AGENT_CLASS(YWPI_Win2KFileSystemAgent, AAT_FILESYSTEM);
YWPI_AGENT_CLASS(YWPI_LotusNotesDOCAgent, AAT_LOTUSNOTES_DOC);
YWPI_AGENT_CLASS(YWPI_LotusNotesDBAgent, AAT_LOTUSNOTES_DB);
YWPI_AGENT_CLASS(YWPI_MSExchangeDBAgent, AAT_MSEXCHANGE_DB);
YWPI_AGENT_CLASS(YWPI_NDSAgent, AAT_NDS);
YWPI_AGENT_CLASS(YWPI_ProxyHostAgent, AAT_PROXYHOST);
YWPI_AGENT_CLASS(YWPI_ZoderedEXDBAgent, AAT_ZODERED_EXDB);
YWPI_AGENT_CLASS(YWPI_ZoderedEXMBAgent, AAT_ZODERED_EXMB);
YWPI_AGENT_CLASS(YWPI_ZoderedEX2KDBAgent, AAT_ZODERED_EX2KDB);
YWPI_AGENT_CLASS(YWPI_ZoderedEX2KMBAgent, AAT_ZODERED_EX2KMB);
YWPI_AGENT_CLASS(YWPI_ZoderedFSAgent, AAT_ZODERED_FS);
YWPI_AGENT_CLASS(YWPI_SANVolBkp, AAT_SANVOLBKP);
YWPI_AGENT_CLASS(YWPI_WinXPFileSystemAgent, AAT_WINXP_FS);
YWPI_AGENT_CLASS(YWPI_WinXP64FileSystemAgent, AAT_WINXP64_FS);
YWPI_AGENT_CLASS(YWPI_MSExchangeMBPubFolderAgent, AAT_MSEXCHANGE_MBPUBFOLDER);
YWPI_AGENT_CLASS(YWPI_GranularADAgent, AAT_GRANULAR_AD);
YWPI_AGENT_CLASS(YWPI_WinDOTNET32FileSystemAgent, AAT_WINDOTNET32_FS);
YWPI_AGENT_CLASS(YWPI_WinDOTNET64FileSystemAgent, AAT_WINDOTNET64_FS);
YWPI_AGENT_CLASS(YWPI_MSExchange2KPubFolderAgent, AAT_MSEXCHANGE2K_PUBFOLDER);
YWPI_AGENT_CLASS(YWPI_MSExchange2KDataMigratorAgent, AAT_MSEXCHANGE2K_DATAMIGRATOR);
YWPI_AGENT_CLASS(YWPI_UnixLotusNotesDBAgent, AAT_UNIX_LOTUSNOTES_DB);
YWPI_AGENT_CLASS(YWPI_UnixLotusNotesDOCAgent, AAT_UNIX_LOTUSNOTES_DOC);
YWPI_AGENT_CLASS(YWPI_MSWinFSDataMigratorAgent, AAT_MSWINFS_DATAMIGRATOR);
YWPI_AGENT_CLASS(YWPI_FSImage, AAT_FSIMAGE);
YWPI_AGENT_CLASS(YWPI_OnlineContentIndexingAgent, AAT_ONLINE_CONTENTINDEXING);
YWPI_AGENT_CLASS(YWPI_MSExchange2KDataArchiverAgent, AAT_MSEXCHANGE2K_DATAARCHIVER);
YWPI_AGENT_CLASS(YWPI_UnixLotusNotes6DBAgent, AAT_UNIX_LOTUSNOTES6_DB);
YWPI_AGENT_CLASS(YWPI_MSSharePointSRMAgent, AAT_MSSHAREPOINT_SRM);
YWPI_AGENT_CLASS(YWPI_MSExchangeOnlineCIAgent, AAT_MSEXCHANGE_ONLINE_CI);

// Built from application type 82 (agent type 95).
class YWPI_MSExchangePubFolderDMAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_MSExchangePubFolderDMAgent() : YWPI_ApplicationAgentBase(82ul) {}
    explicit YWPI_MSExchangePubFolderDMAgent(EvDebug* debug) : YWPI_ApplicationAgentBase(82ul, debug) {}
};

#undef YWPI_AGENT_CLASS

// The SQL Server agent: every getter reads its value on each call into its member and gives
// the number read, or 0 without an error copy.
class YWPI_MSSqlAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_MSSqlAgent();
    explicit YWPI_MSSqlAgent(EvDebug* debug);

    unsigned long vdiGetCmdTimeOut();
    unsigned long vdiBufferCount();
    unsigned long vdiMaxTransferSize();
    unsigned long vdiBlockSize();
    unsigned long bStopBackupOnFirstDbError();
    unsigned long enableVSSDifferential();
    unsigned long stopAutoDiscovery();
    unsigned long isIgnoreNonExistantDB();
    unsigned long getSQLSMOFlags();
    unsigned long sqlTimer();
    unsigned long logLevel();
    unsigned long collectFilePersists();

    // Writes the number; member takes it on success (returned), 0 on failure (0 returned).
    unsigned long setField(const char* value, unsigned long number, unsigned long* member);
    unsigned long setVDIGetCmdTimeOut(unsigned long number);
    unsigned long setVDIBufferCount(unsigned long number);
    unsigned long setSQLTimer(unsigned long number);
    bool deleteField(const char* value);
    bool deleteVDIGetCmdTimeOut();
    bool deleteVDIBufferCount();
    bool deleteSQLTimer();

    enum Value { VdiGetCmdTimeOut, VdiBufferCount, VdiMaxTransferSize, VdiBlockSize, StopOnFirstDbError,
                 VssDifferential, StopAutoDiscovery, IgnoreNonExistentDb, SmoFlags, SqlTimer, LogLevel,
                 CollectFilePersist, ValueCount };

private:
    unsigned long read(Value which);
    unsigned long m_ullValues[ValueCount];
};

class YWPI_MSExchangeMBAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_MSExchangeMBAgent();
    explicit YWPI_MSExchangeMBAgent(EvDebug* debug);
    // Kept once not 0; 26 (kept) when it cannot be read.
    unsigned long getSingleInstanceTimeDiff();
    unsigned long setSingleInstanceTimeDiff(unsigned long number);

private:
    unsigned long m_ullSingleInstanceTimeDiff;
};

class YWPI_MSSharePointAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_MSSharePointAgent();
    explicit YWPI_MSSharePointAgent(EvDebug* debug);
    bool isKeepStagedFiles();

private:
    unsigned long m_ullKeepStagedFiles;
};

class YWPI_MSSharePointDocAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_MSSharePointDocAgent();
    explicit YWPI_MSSharePointDocAgent(EvDebug* debug);
    bool isKeepStagedFiles();

private:
    unsigned long m_ullKeepStagedFiles;
};

// The NAS agent: one record "~NAS/Client List/NAS_<client>" per NAS client of the instance.
class YWPI_NASAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_NASAgent();
    explicit YWPI_NASAgent(EvDebug* debug);
    ~YWPI_NASAgent();
    bool configNASClient(const char* clientName, const char* hostName);
    bool deConfigNASClient(const char* clientName);
    // The text of the last failed NAS client operation.
    const std::string& getNASErrorText() const { return m_sNASErrorText; }

private:
    bool failed(bool copyReader);
    std::string m_sNASErrorText;
};

// True exactly for the application types whose backup sets are Unix file-system sets.
bool IsUnixFsBackupSetType(int applicationType);
// The application type of this platform (the Linux file system).
unsigned long GetAppType();
// Turns every backslash into a slash, in place; a null path is left alone.
void pathconvert(char* path);
