#pragma once
// Type codes of the scan, browse, script, commit and download messages, the IBM i
// disaster-recovery orders, the tape and VTL messages and the event message, for the fuzz
// target's list of known types.
#include "message/ClProxyMsgType.h"

#define AGENT_MSG_FUZZ_TYPES                                                                                 \
    CL_MSG_SCAN_CONFIG, CL_MSG_SCAN_RESULT, CL_MSG_SYNTHETIC_FULL_COLLECT_FILE, CL_MSG_CLIENT_BROWSE_REQ,    \
        CL_MSG_CLIENT_BROWSE_REP, CL_MSG_DOWNLOAD_LOG_FILE, CL_MSG_SCRIPT_EXECUTE, CL_MSG_COMMIT_BACKUP_JOB, \
        CL_MSG_IBMDR_BACKUP_JOB, CL_MSG_IBMDR_BACKUP_CLEAN, CL_MSG_IBMDR_RESTORE_JOB, CL_MSG_EVENT,          \
        CL_MSG_TAPE_INFO, CL_MSG_TAPE_RESTORE_DATA, CL_MSG_CREATE_INDEX_FLAG, CL_MSG_TAPE_COPY,             \
        CL_MSG_TAPE_COPY_REPLY, CL_MSG_DOWNLOAD_DIR_CHANGE_FILE, CL_MSG_TAPE_FULL, CL_MSG_CLIENT_BACKUP_SIZE, \
        CL_MSG_INITIALIZE_TAPE_MLB_MODE, CL_MSG_PROCESS_OUT_FILE, CL_MSG_VTL_DR_CLEANUP,                    \
        CL_MSG_VTL_IBMDR_RESTORE_JOB,
