#ifndef YWOB_H
#define YWOB_H
/* The Open Backup client interface: handles, C records, callback types and entry points.
   The records are the boundary format between an application and the library (LP64, natural
   alignment); their layouts are pinned below. */
#include <stddef.h>
#include <stdint.h>

/* Opaque handles. Each is the address of an object the library owns; the library checks every
   handle it is given against its registries before using it. */
#ifdef __cplusplus
class YWOB_session_t;
class YWOB_hJob;
class YWOB_hStream;
class YWOB_hItem;
class YWOB_hError;
#else
typedef struct YWOB_session_t YWOB_session_t;
typedef struct YWOB_hJob YWOB_hJob;
typedef struct YWOB_hStream YWOB_hStream;
typedef struct YWOB_hItem YWOB_hItem;
typedef struct YWOB_hError YWOB_hError;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's certificate information: four texts, any of which may be null. The session keeps
   its own copies (null as empty); the first two go to the connection's certificate opening, where
   a first text that is neither null nor empty offers a certificate. */
typedef struct CertificateInfo_s {
    const char* text1; /* the certificate offered, or null or empty for none */
    const char* text2;
    const char* text3; /* kept only */
    const char* text4;
} CertificateInfo_t;

/* In and out record of YWOB_Init2: the ids to ask for, filled back after a successful open. */
typedef struct ClientInfo_s {
    int32_t pellarumId;  /* backup domain id */
    int32_t clientId;
    int32_t instanceId;
    int32_t backupsetId;
    int32_t appId;       /* application (sub-client) id */
} ClientInfo_t;

/* An item's attributes, copied by position into the item header. */
typedef struct YWOB_BackupItemAttributes_s {
    uint64_t mode;  /* file mode word; the header adds 0x4000 for a container, 0x8000 otherwise */
    uint64_t uid;
    uint64_t gid;
    uint64_t ctime; /* seconds */
    uint64_t mtime;
    uint64_t atime;
    uint64_t spare1;
    uint64_t spare2;
} YWOB_BackupItemAttributes_t;

/* The attributes with the extended flags: non-zero flags make a version-2 item header. */
typedef struct YWOB_BackupItemExtendedAttributes_s {
    uint64_t mode;
    uint64_t uid;
    uint64_t gid;
    uint64_t ctime;
    uint64_t mtime;
    uint64_t atime;
    uint64_t spare1;
    uint64_t spare2;
    uint64_t flags;  /* YWOB_ITEM_FLAG_DATA, YWOB_ITEM_FLAG_NOT_SINGLE_INSTANCED */
    uint64_t spare3; /* copied, never read */
} YWOB_BackupItemExtendedAttributes_t;

#define YWOB_ITEM_FLAG_DATA 1ULL
#define YWOB_ITEM_FLAG_NOT_SINGLE_INSTANCED 4ULL /* log items: no single instancing */

/* The browse query; the interface reads the first 48 bytes only (a caller's record may be
   longer). */
typedef struct YWOB_BackupItemsQuery_s {
    int64_t reserved;
    int64_t fromTime;
    int64_t toTime;
    int16_t includeDeleted;
    int16_t includeFailed;
    const char* filter;   /* null counts as empty */
    const char* viewName; /* null counts as empty */
} YWOB_BackupItemsQuery_t;

/* 32-bit enumerations; in C++ their type is fixed so that any 32-bit value a peer sends is a
   valid value. */
#ifdef __cplusplus
#define YWOB_ENUM_INT32 : int32_t
#else
#define YWOB_ENUM_INT32
#endif

typedef enum YWOB_ItemType_e YWOB_ENUM_INT32 {
    YWOB_ITEM_FILE = 0,
    YWOB_ITEM_CONTAINER = 1,
    YWOB_ITEM_LINK = 2
} YWOB_ItemType;

typedef enum YWOB_JobType_e YWOB_ENUM_INT32 {
    YWOB_JOB_BACKUP = 0,
    YWOB_JOB_RESTORE = 1 /* the streams of a restore job run the restore thread */
} YWOB_JobType;

/* 0: the item ended well; any other value: it failed. */
typedef enum YWOB_ItemStatus_e YWOB_ENUM_INT32 {
    YWOB_ITEM_STATUS_OK = 0,
    YWOB_ITEM_STATUS_FAILED = 1
} YWOB_ItemStatus;

typedef enum YWOB_CommitMode_e YWOB_ENUM_INT32 {
    YWOB_COMMIT = 0,
    YWOB_COMMIT_LIST_ONLY = 1
} YWOB_CommitMode;

typedef uint32_t YWOB_MetadataID;

/* Job options word of YWOB_StartJob, passed to the proxy unchanged. */
#define YWOB_FORONDEMANDBKP 0x80
#define YWOB_FORONDEMANDFULLBKP 0x81

/* The pull callbacks of a backup item. On entry *length is the capacity (65536); on return it
   holds the bytes filled. A negative result is a failure. */
typedef struct YWOB_BackupCallbackInfo_s {
    int32_t (*getMetadata)(void* context, uint32_t* metadataId, char* buffer, uint32_t* length);
    int32_t (*getData)(void* context, char* buffer, uint32_t* length);
    /* told the GUID the proxy assigned to a non-container item; may be null; its result is
       ignored */
    int32_t (*onGuidAssigned)(void* context, const char* identifier, const char* guid);
} YWOB_BackupCallbackInfo_t;

/* The restore callbacks, called on the restore thread of the stream that receives the object.
   A non-zero result of onHeader, onMetadata or onData interrupts the object; the proxy still
   ends it and onEof follows. onMetadata with a null buffer and length 0 ends a metadata
   section (its result is ignored). failed is 1 when the object did not end well. */
typedef struct YWOB_RestoreCallbackInfo_s {
    int32_t (*onHeader)(void* context, const char* name, const char* identifier, YWOB_ItemType type,
                        YWOB_BackupItemAttributes_t* attributes, int64_t size);
    int32_t (*onMetadata)(void* context, uint32_t metadataId, char* buffer, uint64_t length);
    int32_t (*onData)(void* context, char* buffer, uint64_t length);
    void (*onEof)(void* context, int32_t failed);
} YWOB_RestoreCallbackInfo_t;

/* The error-report callback: context is always null; code is the low 16 bits of the error's
   integer code, sign-extended (0 for a success handed over and for counter reports); text is
   the error's full text. */
typedef void (*reportError_f)(void* context, int32_t code, const char* text);

/* Called once per browsed or committed item, in order; non-zero skips the rest of the current
   browse reply. */
typedef int32_t (*backupItemInfo_f)(void* context, const char* name, const char* identifier,
                                    const char* backupIdentifier, YWOB_ItemType type, int64_t value);

/* Only passed through to the local object-operations library. */
typedef int32_t (*contentItem_f)(void* context, const char* name, const char* identifier, YWOB_ItemType type,
                                 int64_t value);

/* Every entry point returns 0 on success; on failure the interface code (0x2000 to 0x2022), the
   low 16 bits of another integer-coded error, or -1, and fills *error when error is not null. */

int32_t YWOB_Init(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                  int32_t proxyClientId, int32_t pellarumId, int32_t clientId, int32_t appId, int32_t appType,
                  const char* configuration, reportError_f reportError, YWOB_session_t** session,
                  YWOB_hError** error);

int32_t YWOB_Init2(const CertificateInfo_t* certificate, const char* proxyHost, int16_t proxyPort,
                   const char* clientName, int32_t appType, reportError_f reportError, ClientInfo_t* clientInfo,
                   YWOB_session_t** session, const char* configuration, const char* instanceName,
                   const char* backupsetName, const char* subclientName, const char* fifthText,
                   int32_t replyTimeout, int32_t proxyClientId, const char* options, YWOB_hError** error);

int32_t YWOB_Deinit(YWOB_session_t* session, int16_t flag, YWOB_hError** error);

int32_t YWOB_StartJob(YWOB_session_t* session, int16_t jobParameter, int32_t jobOptions, YWOB_JobType type,
                      const char* jobToken, YWOB_hJob** job, uint32_t* jobId, YWOB_hError** error);

/* The error slot comes before the completion status. */
int32_t YWOB_EndJob(YWOB_hJob* job, YWOB_hError** error, int32_t status);

/* name: a path when it begins with "/" or "\" or its second character is ":", else the item's
   identifier. Returns once the proxy has accepted the request; the object arrives through the
   callbacks on a restore thread. */
int32_t YWOB_RestoreObject(YWOB_hJob* job, void* context, const char* name, uint64_t offset, uint64_t length,
                           YWOB_RestoreCallbackInfo_t* callbacks, YWOB_hError** error);

/* Streams and items. A stream's data type reaches the proxy unchanged; its bit 4 marks a log
   stream (no single instancing). YWOB_StartStream uses data type 1. */
int32_t YWOB_StartStream(YWOB_hJob* job, YWOB_hStream** stream, YWOB_hError** error);
int32_t YWOB_StartStream2(YWOB_hJob* job, YWOB_hStream** stream, YWOB_hError** error, uint64_t dataType);
int32_t YWOB_EndStream(YWOB_hStream* stream, YWOB_hError** error);

/* One whole item, its metadata and data pulled through the callbacks. Names are at most 1028
   bytes; guid, when not null, receives the assigned GUID (255 bytes). */
int32_t YWOB_SendItem(YWOB_hStream* stream, void* context, const char* name, YWOB_ItemType type,
                      const char* identifier, char* guid, int64_t size, YWOB_BackupItemAttributes_t* attributes,
                      YWOB_BackupCallbackInfo_t* callbacks, YWOB_hError** error);
/* An item sent piecewise: begin, metadata blocks, data, end. */
int32_t YWOB_SendItemBegin(YWOB_hStream* stream, YWOB_hItem** item, const char* name, YWOB_ItemType type,
                           const char* identifier, char* guid, int64_t size, YWOB_BackupItemAttributes_t* attributes,
                           YWOB_hError** error);
int32_t YWOB_SendItemBegin2(YWOB_hStream* stream, YWOB_hItem** item, const char* name, YWOB_ItemType type,
                            const char* identifier, char* guid, int64_t size,
                            YWOB_BackupItemExtendedAttributes_t* attributes, YWOB_hError** error);
int32_t YWOB_SendMetadata(YWOB_hStream* stream, YWOB_hItem* item, YWOB_MetadataID metadataId, const char* bytes,
                          size_t length, YWOB_hError** error);
/* The bytes leave, in pieces of at most 65536, before the call returns. */
int32_t YWOB_SendData(YWOB_hStream* stream, YWOB_hItem* item, const char* bytes, int64_t length,
                      YWOB_hError** error);
/* Status 0 ends the item well; any other status cancels it (with the reason when given). */
int32_t YWOB_SendEnd(YWOB_hStream* stream, YWOB_hItem* item, YWOB_ItemStatus status, const char* reason,
                     YWOB_hError** error);
int32_t YWOB_CommitStream(YWOB_hStream* stream, void* context, backupItemInfo_f callback, YWOB_hError** error);
int32_t YWOB_GetCommitedItems(YWOB_hStream* stream, void* context, backupItemInfo_f callback,
                              YWOB_hError** error);

/* Browse: the callback is called once per item, in order, before the call returns. */
int32_t YWOB_GetBackuplist(YWOB_session_t* session, void* context, YWOB_BackupItemsQuery_t* query,
                           backupItemInfo_f callback, YWOB_hError** error);
int32_t YWOB_MarkDeleted(YWOB_session_t* session, const char* name, const char* identifier, YWOB_hError** error);
int32_t YWOB_SendContentList(YWOB_session_t* session, YWOB_hJob* job, void* context, int16_t flag,
                             contentItem_f contentItem, backupItemInfo_f itemInfo, YWOB_hError** error);

/* Keeps an idle stream alive with a service check each minute until the next call on it. */
int32_t YWOB_StartKeepStreamAlive(YWOB_hStream* stream, void* reserved);

/* The error's full 32-bit code and its one-line text (cut to size - 1 characters). */
int32_t YWOB_GetError(YWOB_hError* error, int32_t* code, char* text, int32_t size);
void YWOB_FreeError(YWOB_hError* error);

/* Installs a log writer for the directory ("/tmp" when empty) and name at the given level. */
int32_t YWOB_EnableLogging(const char* directory, const char* logName, void* reserved, int32_t debugLevel);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(CertificateInfo_t) == 32, "CertificateInfo_t layout");
static_assert(__builtin_offsetof(CertificateInfo_t, text2) == 8, "text2");
static_assert(__builtin_offsetof(CertificateInfo_t, text3) == 16, "text3");
static_assert(__builtin_offsetof(CertificateInfo_t, text4) == 24, "text4");

static_assert(sizeof(ClientInfo_t) == 20, "ClientInfo_t layout");
static_assert(__builtin_offsetof(ClientInfo_t, clientId) == 4, "clientId");
static_assert(__builtin_offsetof(ClientInfo_t, instanceId) == 8, "instanceId");
static_assert(__builtin_offsetof(ClientInfo_t, backupsetId) == 12, "backupsetId");
static_assert(__builtin_offsetof(ClientInfo_t, appId) == 16, "appId");

static_assert(sizeof(YWOB_BackupItemAttributes_t) == 64, "YWOB_BackupItemAttributes_t layout");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, uid) == 8, "uid");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, gid) == 16, "gid");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, ctime) == 24, "ctime");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, mtime) == 32, "mtime");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, atime) == 40, "atime");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, spare1) == 48, "spare1");
static_assert(__builtin_offsetof(YWOB_BackupItemAttributes_t, spare2) == 56, "spare2");

static_assert(sizeof(YWOB_BackupItemExtendedAttributes_t) == 80, "YWOB_BackupItemExtendedAttributes_t layout");
static_assert(__builtin_offsetof(YWOB_BackupItemExtendedAttributes_t, spare2) == 56, "extended spare2");
static_assert(__builtin_offsetof(YWOB_BackupItemExtendedAttributes_t, flags) == 64, "flags");
static_assert(__builtin_offsetof(YWOB_BackupItemExtendedAttributes_t, spare3) == 72, "spare3");

static_assert(sizeof(YWOB_BackupItemsQuery_t) == 48, "YWOB_BackupItemsQuery_t layout");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, fromTime) == 8, "fromTime");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, toTime) == 16, "toTime");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, includeDeleted) == 24, "includeDeleted");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, includeFailed) == 26, "includeFailed");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, filter) == 32, "filter");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, viewName) == 40, "viewName");

static_assert(sizeof(YWOB_BackupCallbackInfo_t) == 24, "YWOB_BackupCallbackInfo_t layout");
static_assert(__builtin_offsetof(YWOB_BackupCallbackInfo_t, getData) == 8, "getData");
static_assert(__builtin_offsetof(YWOB_BackupCallbackInfo_t, onGuidAssigned) == 16, "onGuidAssigned");

static_assert(sizeof(YWOB_RestoreCallbackInfo_t) == 32, "YWOB_RestoreCallbackInfo_t layout");
static_assert(__builtin_offsetof(YWOB_RestoreCallbackInfo_t, onMetadata) == 8, "onMetadata");
static_assert(__builtin_offsetof(YWOB_RestoreCallbackInfo_t, onData) == 16, "onData");
static_assert(__builtin_offsetof(YWOB_RestoreCallbackInfo_t, onEof) == 24, "onEof");

static_assert(sizeof(YWOB_ItemType) == 4 && sizeof(YWOB_JobType) == 4 && sizeof(YWOB_ItemStatus) == 4 &&
                  sizeof(YWOB_CommitMode) == 4 && sizeof(YWOB_MetadataID) == 4,
              "32-bit enumerations");
#endif

#endif
