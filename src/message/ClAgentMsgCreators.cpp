/*
 * Fills part of a code-indexed table with functions that each make one kind of empty message. The
 * pairs of code and creator stand in a constant list, and addAgentMsgCreators copies them into the
 * table its caller owns. Creators take no arguments, so classes whose constructor needs one get a
 * small function of their own. The messages are made later, when a creator is called.
 */
#include "message/ClAgentMsgCreators.h"

#include "message/ClClientBackupSize.h"
#include "message/ClClientBrowseRepMsg.h"
#include "message/ClClientBrowseReqMsg.h"
#include "message/ClCommitBackupJobMsg.h"
#include "message/ClCreateIndexFlagMsg.h"
#include "message/ClDownloadDirChangeFile.h"
#include "message/ClDownloadLogFile.h"
#include "message/ClEventMsg.h"
#include "message/ClIBMDRBackupCleanMsg.h"
#include "message/ClIBMDRBackupJobMsg.h"
#include "message/ClIBMDRRestoreJobMsg.h"
#include "message/ClInitializeTapeMLBMode.h"
#include "message/ClProcessOutFileMsg.h"
#include "message/ClScanConfigMsg.h"
#include "message/ClScanResultMsg.h"
#include "message/ClScriptExecute.h"
#include "message/ClSyntheticFullCollectFileMsg.h"
#include "message/ClTapeCopyMsg.h"
#include "message/ClTapeCopyReplyMsg.h"
#include "message/ClTapeFullMsg.h"
#include "message/ClTapeInfoMsg.h"
#include "message/ClTapeRestoreDataMsg.h"
#include "message/ClVTLDRCleanupMsg.h"
#include "message/VTLIBMDRRestoreJobMsg.h"

namespace {

// Needs a class with a default constructor that derives from ClProxyMsg; anything else fails to
// compile.
template <typename T>
ClProxyMsg* create()
{
    return new T();
}

// The two classes whose receiving constructor takes an argument get 0.
ClProxyMsg* createClientBrowseRep()
{
    return new ClClientBrowseRepMsg(0);
}

ClProxyMsg* createTapeRestoreData()
{
    // The argument marks the value as not set yet, since the creator knows nothing of the message
    // but its class.
    return new ClTapeRestoreDataMsg(IBMiSAV_notSet);
}

// Ties a code to the function that makes its message; the code doubles as the index in the
// caller's table.
struct Row {
    ClProxyMsgType code;
    ClProxyMsgCreator creator;
};

// The order of rows does not matter as long as no code appears twice; with a repeated code the
// later row would win. A new message of this group needs a row here and a code no higher than the
// caller's lastCode.
const Row s_rows[] = {
    {CL_MSG_SCAN_CONFIG, &create<ClScanConfigMsg>},
    {CL_MSG_SCAN_RESULT, &create<ClScanResultMsg>},
    {CL_MSG_SYNTHETIC_FULL_COLLECT_FILE, &create<ClSyntheticFullCollectFileMsg>},
    {CL_MSG_CLIENT_BROWSE_REQ, &create<ClClientBrowseReqMsg>},
    {CL_MSG_CLIENT_BROWSE_REP, &createClientBrowseRep},
    {CL_MSG_DOWNLOAD_LOG_FILE, &create<ClDownloadLogFile>},
    {CL_MSG_SCRIPT_EXECUTE, &create<ClScriptExecute>},
    {CL_MSG_COMMIT_BACKUP_JOB, &create<ClCommitBackupJobMsg>},
    {CL_MSG_IBMDR_BACKUP_JOB, &create<ClIBMDRBackupJobMsg>},
    {CL_MSG_IBMDR_BACKUP_CLEAN, &create<ClIBMDRBackupCleanMsg>},
    {CL_MSG_IBMDR_RESTORE_JOB, &create<ClIBMDRRestoreJobMsg>},
    {CL_MSG_EVENT, &create<ClEventMsg>},
    {CL_MSG_TAPE_INFO, &create<ClTapeInfoMsg>},
    {CL_MSG_TAPE_RESTORE_DATA, &createTapeRestoreData},
    {CL_MSG_CREATE_INDEX_FLAG, &create<ClCreateIndexFlagMsg>},
    {CL_MSG_TAPE_COPY, &create<ClTapeCopyMsg>},
    {CL_MSG_TAPE_COPY_REPLY, &create<ClTapeCopyReplyMsg>},
    {CL_MSG_DOWNLOAD_DIR_CHANGE_FILE, &create<ClDownloadDirChangeFile>},
    {CL_MSG_TAPE_FULL, &create<ClTapeFullMsg>},
    {CL_MSG_CLIENT_BACKUP_SIZE, &create<ClClientBackupSize>},
    {CL_MSG_INITIALIZE_TAPE_MLB_MODE, &create<ClInitializeTapeMLBMode>},
    {CL_MSG_PROCESS_OUT_FILE, &create<ClProcessOutFileMsg>},
    {CL_MSG_VTL_DR_CLEANUP, &create<ClVTLDRCleanupMsg>},
    {CL_MSG_VTL_IBMDR_RESTORE_JOB, &create<VTLIBMDRRestoreJobMsg>},
};

} // namespace

// The array must hold lastCode + 1 entries. Entries without a row here keep what the caller put in
// them, and an entry with a row is overwritten.
void addAgentMsgCreators(ClProxyMsgCreator entries[], unsigned lastCode)
{
    for (const Row& row : s_rows)
        if (row.code <= lastCode)
            entries[row.code] = row.creator;
}
