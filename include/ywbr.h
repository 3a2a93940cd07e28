#ifndef YWBR_H
#define YWBR_H
/* The stream backup/restore C interface: a plug-in opens, writes or reads, and closes the objects
   of one dump stream, and browses what was backed up. The records are plain C records in the
   host's byte order (LP64, natural alignment); their layouts are pinned below.

   Every call returns 0 on success, -1 with a text in the handle for a failure of this interface,
   or the code of the client-interface call that failed. A handle is used by one thread at a
   time. */
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Given to the wrapper before its options are read. */
typedef struct YWBRParams_s {
    int32_t appType;
    int32_t proxyPort;
    uint64_t mode; /* 1 backup, 2 restore, 4 query */
    char proxyHost[256];
    char clientName[256];
    char instanceName[256];
} YWBRParams_t;

typedef struct YWBRHandle_s {
    YWBRParams_t* params;  /* made by ywbr_memset_and_allocate_params, released by ywbr_end */
    const char* cmdLine;   /* the caller's option text; only read */
    void* wrapper;         /* made by ywbr_init, released by ywbr_end */
    char errorText[256];   /* the last failure */
    char ywGuid[256];      /* restore: the object to restore (empty: by name); backup: the new item's */
    int32_t errorCode;     /* 0 none, -1 this interface, 2 empty browse, an errno value or the entity's code */
    int32_t reserved1;
    int32_t dataType;      /* the object's data type (0 counts as 1) */
    char reserved2[12];
} YWBRHandle_t;

/* One key and value of an object's metadata; entries and texts from the C allocator. */
typedef struct YWBRMetadata_s {
    char* key;
    char* value;
    struct YWBRMetadata_s* next;
} YWBRMetadata_t;

/* One browse result; texts are cut to fit with their NUL. */
typedef struct YWBRBrowseResp_s {
    char path[4096];
    char objectGuid[256];
    char ywGuid[256]; /* the identifier a restore asks for */
    int64_t type;     /* 0 file, 1 container, 2 link */
    int64_t itemValue;
} YWBRBrowseResp_t;

int ywbr_memset_and_allocate_params(YWBRHandle_t* handle);
int ywbr_set_trace_file(const char* fileName);
/* Valid until the next ywbr_set_trace_file. */
const char* ywbr_get_trace_file(void);
int ywbr_init(YWBRHandle_t* handle);
int ywbr_open(YWBRHandle_t* handle, const char* name, int dataType, YWBRMetadata_t* metadata);
int ywbr_write(YWBRHandle_t* handle, const char* buffer, int length);
/* 0 when all `length` bytes came; at the end of the object the negative shortfall. */
int ywbr_read(YWBRHandle_t* handle, char* buffer, int length);
int ywbr_close(YWBRHandle_t* handle);
int ywbr_end(YWBRHandle_t* handle);
/* *response: count entries from the C allocator, released by the caller with free(). */
int ywbr_browse(YWBRHandle_t* handle, const char* query, const char* view, time_t startTime, time_t endTime,
                int allCycles, YWBRBrowseResp_t** response, size_t* count);
int ywbr_free_metadata_list(YWBRMetadata_t* list);

#ifdef __cplusplus
}
#define YWBR_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define YWBR_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

YWBR_STATIC_ASSERT(sizeof(YWBRHandle_t) == 560, "YWBRHandle_t layout");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, params) == 0, "params");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, cmdLine) == 8, "cmdLine");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, wrapper) == 16, "wrapper");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, errorText) == 24, "errorText");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, ywGuid) == 280, "ywGuid");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, errorCode) == 536, "errorCode");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, reserved1) == 540, "reserved1");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, dataType) == 544, "dataType");
YWBR_STATIC_ASSERT(offsetof(YWBRHandle_t, reserved2) == 548, "reserved2");

YWBR_STATIC_ASSERT(sizeof(YWBRParams_t) == 784, "YWBRParams_t layout");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, appType) == 0, "appType");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, proxyPort) == 4, "proxyPort");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, mode) == 8, "mode");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, proxyHost) == 16, "proxyHost");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, clientName) == 272, "clientName");
YWBR_STATIC_ASSERT(offsetof(YWBRParams_t, instanceName) == 528, "instanceName");

YWBR_STATIC_ASSERT(sizeof(YWBRMetadata_t) == 24, "YWBRMetadata_t layout");
YWBR_STATIC_ASSERT(offsetof(YWBRMetadata_t, key) == 0, "key");
YWBR_STATIC_ASSERT(offsetof(YWBRMetadata_t, value) == 8, "value");
YWBR_STATIC_ASSERT(offsetof(YWBRMetadata_t, next) == 16, "next");

YWBR_STATIC_ASSERT(sizeof(YWBRBrowseResp_t) == 4624, "YWBRBrowseResp_t layout");
YWBR_STATIC_ASSERT(offsetof(YWBRBrowseResp_t, path) == 0, "path");
YWBR_STATIC_ASSERT(offsetof(YWBRBrowseResp_t, objectGuid) == 4096, "objectGuid");
YWBR_STATIC_ASSERT(offsetof(YWBRBrowseResp_t, ywGuid) == 4352, "ywGuid");
YWBR_STATIC_ASSERT(offsetof(YWBRBrowseResp_t, type) == 4608, "type");
YWBR_STATIC_ASSERT(offsetof(YWBRBrowseResp_t, itemValue) == 4616, "itemValue");

#undef YWBR_STATIC_ASSERT

#endif
