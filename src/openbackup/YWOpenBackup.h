#pragma once
// The process-wide state behind the YWOB_* entry points and the checks they share.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "YWOB.h"
#include "core/CZeError.h"
#include "core/FXCodeLocation.h"
#include "files/CZeLibrary.h"
#include "openbackup/YWOBErrors.h"

class YWOB_session_t;
class YWOB_hJob;
class YWOB_hStream;

// The session registry: a session is appended on a successful network open and erased on a
// successful close. The caller must not open or close sessions while another thread uses the
// interface; one that does gets an invalid-handle error, never a freed session: the list is
// read and changed under its lock only, and a look-up holds what it found.
typedef std::list<boost::shared_ptr<YWOB_session_t> > YWOB_SessionList;
extern YWOB_SessionList sessions;

extern std::atomic<bool> SockInitDone;
extern std::string g_strBaseOutDirPath;
extern bool g_bUseCompositeMode;

// The libraries of the local and direct-restore modes, freed when destroyed.
extern CZeLibrary oObjectOpsLibrary;
extern CZeLibrary oOBService;
extern bool bLocalInterfaceChecked;
extern bool bLocalInterface;
extern bool bDMRDirect;

// Entry points of the outside libraries; a slot that is not null is bound and takes the call.
typedef CZeError (*YWLocal_Init_f)(int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType,
                                   const char* configuration, reportError_f reportError, YWOB_session_t** session,
                                   YWOB_hError** error);
typedef CZeError (*YWLocal_Deinit_f)(YWOB_session_t*, int16_t, YWOB_hError**);
typedef CZeError (*YWLocal_StartJob_f)(YWOB_session_t*, int16_t, int32_t, YWOB_JobType, const char*, YWOB_hJob**,
                                       uint32_t*, YWOB_hError**);
typedef CZeError (*YWLocal_EndJob_f)(YWOB_hJob*, YWOB_hError**);
typedef CZeError (*YWLocal_StartStream_f)(YWOB_hJob*, YWOB_hStream**, YWOB_hError**);
typedef CZeError (*YWLocal_EndStream_f)(YWOB_hStream*, YWOB_hError**);
typedef CZeError (*YWLocal_SendItem_f)(YWOB_hStream*, void*, const char*, YWOB_ItemType, const char*, char*, int64_t,
                                       YWOB_BackupItemAttributes_t*, YWOB_BackupCallbackInfo_t*, YWOB_hError**);
typedef CZeError (*YWLocal_SendItemBegin_f)(YWOB_hStream*, YWOB_hItem**, const char*, YWOB_ItemType, const char*,
                                            char*, int64_t, YWOB_BackupItemExtendedAttributes_t*, YWOB_hError**);
typedef CZeError (*YWLocal_SendMetadata_f)(YWOB_hStream*, YWOB_hItem*, YWOB_MetadataID, const char*, size_t,
                                           YWOB_hError**);
typedef CZeError (*YWLocal_SendData_f)(YWOB_hStream*, YWOB_hItem*, const char*, int64_t, YWOB_hError**);
typedef CZeError (*YWLocal_SendEnd_f)(YWOB_hStream*, YWOB_hItem*, YWOB_ItemStatus, const char*, YWOB_hError**);
typedef CZeError (*YWLocal_CommitStream_f)(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**);
typedef CZeError (*YWLocal_GetBackuplist_f)(YWOB_session_t*, void*, YWOB_BackupItemsQuery_t*, backupItemInfo_f,
                                            YWOB_hError**);
typedef CZeError (*YWLocal_MarkDeleted_f)(YWOB_session_t*, const char*, const char*, YWOB_hError**);
typedef CZeError (*YWLocal_SendContentList_f)(YWOB_session_t*, YWOB_hJob*, void*, int16_t, contentItem_f,
                                              backupItemInfo_f, YWOB_hError**);
typedef CZeError (*YWLocal_RestoreObject_f)(YWOB_hJob*, void*, const char*, uint64_t, uint64_t,
                                            YWOB_RestoreCallbackInfo_t*, YWOB_hError**);
typedef CZeError (*YWLocal_GetCommitedItems_f)(YWOB_hStream*, void*, backupItemInfo_f, YWOB_hError**);
typedef CZeError (*YWLocal_StopDMR_f)();

extern YWLocal_Init_f fYWLocal_Init;
extern YWLocal_Deinit_f fYWLocal_Deinit;
extern YWLocal_StartJob_f fYWLocal_StartJob;
extern YWLocal_EndJob_f fYWLocal_EndJob;
extern YWLocal_StartStream_f fYWLocal_StartStream;
extern YWLocal_EndStream_f fYWLocal_EndStream;
extern YWLocal_SendItem_f fYWLocal_SendItem;
extern YWLocal_SendItemBegin_f fYWLocal_SendItemBegin;
extern YWLocal_SendMetadata_f fYWLocal_SendMetadata;
extern YWLocal_SendData_f fYWLocal_SendData;
extern YWLocal_SendEnd_f fYWLocal_SendEnd;
extern YWLocal_CommitStream_f fYWLocal_CommitStream;
extern YWLocal_GetBackuplist_f fYWLocal_GetBackuplist;
extern YWLocal_MarkDeleted_f fYWLocal_MarkDeleted;
extern YWLocal_SendContentList_f fYWLocal_SendContentList;
extern YWLocal_RestoreObject_f fYWLocal_RestoreObject;
extern YWLocal_GetCommitedItems_f fYWLocal_GetCommitedItems;
extern YWLocal_StopDMR_f fYWLocal_StopDMR;

// The local-mode open of YWOB_Init: 0 when the local library opened the session, 1 when the
// local mode is unavailable, any other value is YWOB_Init's result.
int32_t YWLocalYWOB_Init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                         int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType,
                         const char* configuration, reportError_f reportError, YWOB_session_t** session,
                         YWOB_hError** error);

// The location of an entry point's own errors: source "YWOpenBackup" and its prototype text.
#define YWOB_ENTRY_LOCATION(prototype) FXCodeLocation("YWOpenBackup", prototype, __LINE__)

// Equal when the pointer held is that address.
bool operator==(const boost::shared_ptr<YWOB_session_t>& held, const YWOB_session_t* session);

// Accepts a session whose active job has the address it holds.
struct findJobHandler {
    explicit findJobHandler(YWOB_hJob* job) : m_pJob(job) {}
    bool operator()(const boost::shared_ptr<YWOB_session_t>& session) const;
    YWOB_hJob* m_pJob;
};

namespace YWOB {

// Accepts every certificate record.
CZeError verifyCA(const CertificateInfo_t* certificate);
// The registered session with this address, or empty.
boost::shared_ptr<YWOB_session_t> findSession(const YWOB_session_t* session);
// The stream with this address that an active job holds, held, with that job (when asked);
// empty when none.
boost::shared_ptr<YWOB_hStream> registeredStream(const YWOB_hStream* stream, boost::shared_ptr<YWOB_hJob>* job);
// One end of a handle at a time: while an end of a session, job or stream runs, a second end of
// it is refused at once as an ended handle. The end holds the handle until the mark is
// released, so that its address is not reused while marked.
class EndMark {
public:
    explicit EndMark(const void* handle);
    ~EndMark() { release(); }
    EndMark(const EndMark&) = delete;
    EndMark& operator=(const EndMark&) = delete;
    bool claimed() const { return m_bClaimed; }
    // Before the handle is let go.
    void release();

private:
    const void* m_pHandle;
    bool m_bClaimed;
};
// The registered session whose active job is this one, or empty.
boost::shared_ptr<YWOB_session_t> sessionOfJob(const YWOB_hJob* job);
// 0x2005 for a null job, 0x2006 for one that no registered session holds as its active job.
CZeError verifyJob(YWOB_hJob* job);
// The stream check of the stream entry points: success at once in the direct-restore mode;
// 0x200a for a null stream, 0x200b for one that no active job holds. A verified stream leaves
// the keep-alive list.
CZeError verifyStream(YWOB_hStream* stream);
// The same registry walk without ending keep-alive: whether an active job holds the stream.
bool isRegisteredStream(YWOB_hStream* stream);
// Tries the direct-restore mode after a successful YWOB_Init2 whose configuration asks for it.
void enterDirectRestoreMode();

} // namespace YWOB
