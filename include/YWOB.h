#ifndef YWOB_H
#define YWOB_H
/* C records of the Open Backup client interface. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's certificate information: four texts, any of which may be null. A first text
   that is neither null nor empty offers a certificate. */
typedef struct CertificateInfo_s {
    const char* text1; /* the certificate offered, or null or empty for none */
    const char* text2;
    const char* text3; /* kept only */
    const char* text4;
} CertificateInfo_t;

/* The browse query; the interface reads the first 48 bytes only. */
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
    YWOB_JOB_RESTORE = 1
} YWOB_JobType;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(CertificateInfo_t) == 32, "CertificateInfo_t layout");
static_assert(sizeof(YWOB_BackupItemsQuery_t) == 48, "YWOB_BackupItemsQuery_t layout");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, fromTime) == 8, "fromTime");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, toTime) == 16, "toTime");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, includeDeleted) == 24, "includeDeleted");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, includeFailed) == 26, "includeFailed");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, filter) == 32, "filter");
static_assert(__builtin_offsetof(YWOB_BackupItemsQuery_t, viewName) == 40, "viewName");
static_assert(sizeof(YWOB_ItemType) == 4 && sizeof(YWOB_JobType) == 4, "32-bit enumerations");
#endif

#endif
