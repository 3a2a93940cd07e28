#pragma once

#include "settings/YWPI_ApplicationAgentBase.h"
#include "settings/YWPI_FileSystemAgent.h"

// The agent classes: each fixes its agent type and adds nothing else. Those with settings of
// their own (SQL Server, Exchange mailbox, SharePoint, NAS) are declared here in their least
// form too, so every caller names one class; the file-system agent has its own header.
#define YWPI_AGENT_CLASS(Name, Type)                                                                  \
    class Name : public YWPI_ApplicationAgentBase {                                                   \
    public:                                                                                           \
        Name() : YWPI_ApplicationAgentBase(YWPI_ApplicationAgentBase::Type) {}                        \
        explicit Name(EvDebug* debug) : YWPI_ApplicationAgentBase(YWPI_ApplicationAgentBase::Type, debug) {} \
    }

YWPI_AGENT_CLASS(YWPI_Win2KFileSystemAgent, AAT_FILESYSTEM);
YWPI_AGENT_CLASS(YWPI_LotusNotesDOCAgent, AAT_LOTUSNOTES_DOC);
YWPI_AGENT_CLASS(YWPI_LotusNotesDBAgent, AAT_LOTUSNOTES_DB);
YWPI_AGENT_CLASS(YWPI_MSSqlAgent, AAT_MSSQL);
YWPI_AGENT_CLASS(YWPI_MSExchangeDBAgent, AAT_MSEXCHANGE_DB);
YWPI_AGENT_CLASS(YWPI_MSExchangeMBAgent, AAT_MSEXCHANGE_MB);
YWPI_AGENT_CLASS(YWPI_NDSAgent, AAT_NDS);
YWPI_AGENT_CLASS(YWPI_NASAgent, AAT_NAS);
YWPI_AGENT_CLASS(YWPI_ProxyHostAgent, AAT_PROXYHOST);
YWPI_AGENT_CLASS(YWPI_ZoderedEXDBAgent, AAT_ZODERED_EXDB);
YWPI_AGENT_CLASS(YWPI_ZoderedEXMBAgent, AAT_ZODERED_EXMB);
YWPI_AGENT_CLASS(YWPI_ZoderedEX2KDBAgent, AAT_ZODERED_EX2KDB);
YWPI_AGENT_CLASS(YWPI_ZoderedEX2KMBAgent, AAT_ZODERED_EX2KMB);
YWPI_AGENT_CLASS(YWPI_ZoderedFSAgent, AAT_ZODERED_FS);
YWPI_AGENT_CLASS(YWPI_MSSharePointAgent, AAT_MSSHAREPOINT);
YWPI_AGENT_CLASS(YWPI_SANVolBkp, AAT_SANVOLBKP);
YWPI_AGENT_CLASS(YWPI_WinXPFileSystemAgent, AAT_WINXP_FS);
YWPI_AGENT_CLASS(YWPI_WinXP64FileSystemAgent, AAT_WINXP64_FS);
YWPI_AGENT_CLASS(YWPI_MSExchangeMBPubFolderAgent, AAT_MSEXCHANGE_MBPUBFOLDER);
YWPI_AGENT_CLASS(YWPI_GranularADAgent, AAT_GRANULAR_AD);
YWPI_AGENT_CLASS(YWPI_WinDOTNET32FileSystemAgent, AAT_WINDOTNET32_FS);
YWPI_AGENT_CLASS(YWPI_WinDOTNET64FileSystemAgent, AAT_WINDOTNET64_FS);
YWPI_AGENT_CLASS(YWPI_MSExchange2KPubFolderAgent, AAT_MSEXCHANGE2K_PUBFOLDER);
YWPI_AGENT_CLASS(YWPI_MSExchange2KDataMigratorAgent, AAT_MSEXCHANGE2K_DATAMIGRATOR);
YWPI_AGENT_CLASS(YWPI_MSSharePointDocAgent, AAT_MSSHAREPOINT_DOC);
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
