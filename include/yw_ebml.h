#pragma once
/* Reader of the tunnel daemon's EBML-style element coding: tag, length, data, with tags and
   lengths as UTF numbers of 1 to 4 bytes. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct YwEbmlCtx {
    const uint8_t* pos; /* first byte of the range; never advanced */
    const uint8_t* end; /* one past the last byte */
    uint32_t size;
    int32_t error; /* 0, or 100 / 101 of the last failure */
    char msg[256];
} YwEbmlCtx;

/* Failure codes of yw_ebml_parse. */
enum { YW_EBML_ERR_EOF = 100, YW_EBML_ERR_CORRUPT = 101 };

/* Value types of a request. */
enum {
    YW_EBML_SKIP = 0,
    YW_EBML_INT8 = 1,
    YW_EBML_INT32 = 2,
    YW_EBML_INT16 = 3,
    YW_EBML_UINT32 = 4,
    YW_EBML_INT64 = 5,
    YW_EBML_STRING = 6,
    YW_EBML_LIST = 7,
    YW_EBML_BYTES = 8,
    YW_EBML_UUID = 9
};

/* Destination of type 8. */
typedef struct YwEbmlBytes {
    const uint8_t* data;
    int32_t len;
} YwEbmlBytes;

extern const char* const yw_ebml_err_eof_msg;
extern const char* const yw_ebml_err_corrupt_msg;
extern const char* const yw_ebml_err_invalid_num_tag_length;
extern const char* const yw_ebml_err_str_tag_no_nul;

void yw_ebml_init(YwEbmlCtx* ctx, const void* data, uint32_t size);
/* Requests are (int tag, int type, void* dest) groups ended by a tag of 0. Returns 0 when the
   whole range was read, else 100 or 101 with ctx->error and ctx->msg set. */
int yw_ebml_parse(YwEbmlCtx* ctx, int tag, int type, void* dest, ...);

#ifdef __cplusplus
}
#endif
