// Reader of the tunnel daemon's element coding.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "firewall/YwEbmlInternal.h"
#include "yw_ebml.h"

// These checks stop the build if the context's field order or message size changes in the header.
static_assert(offsetof(YwEbmlCtx, pos) == 0, "YwEbmlCtx field order");
static_assert(offsetof(YwEbmlCtx, end) > offsetof(YwEbmlCtx, pos), "YwEbmlCtx field order");
static_assert(offsetof(YwEbmlCtx, size) > offsetof(YwEbmlCtx, end), "YwEbmlCtx field order");
static_assert(offsetof(YwEbmlCtx, error) > offsetof(YwEbmlCtx, size), "YwEbmlCtx field order");
static_assert(offsetof(YwEbmlCtx, msg) > offsetof(YwEbmlCtx, error), "YwEbmlCtx field order");
static_assert(sizeof(((YwEbmlCtx*)nullptr)->msg) == 256, "YwEbmlCtx message size");

extern "C" {
const char* const yw_ebml_err_eof_msg = "Unexpectedly reached the end of message buffer";
const char* const yw_ebml_err_corrupt_msg = "Can't decode UTF number: message is corrupt";
// The only one of these texts with a conversion, so it is passed as a format with one int; the
// others are printed through "%s".
const char* const yw_ebml_err_invalid_num_tag_length = "Numeric tag has invalid length (%d), message is corrupt";
const char* const yw_ebml_err_str_tag_no_nul = "String tag is corrupt (string is not NUL-terminated)";
}

namespace {

// Upper limit for the requests of one parse call, the first, named one included.
const int kMaxRequests = 256;

struct Request {
    int tag;
    int type;
    void* dest;
};

int fail(YwEbmlCtx* ctx, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats the message into the context, cutting it to the buffer, and returns the code so that
// callers can report and leave in one statement.
int fail(YwEbmlCtx* ctx, int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(ctx->msg, sizeof ctx->msg, format, args);
    va_end(args);
    ctx->msg[sizeof ctx->msg - 1] = '\0';
    ctx->error = code;
    return code;
}

// Reads one UTF number at p.
int readNumber(const uint8_t*& p, const uint8_t* end, uint32_t& value, char* msg, size_t msgSize)
{
    if (p >= end) {
        snprintf(msg, msgSize, "%s", yw_ebml_err_eof_msg);
        return YW_EBML_ERR_EOF;
    }
    uint8_t first = *p;
    int length;
    // The position of the highest set bit in the first byte gives the number's length, from one to
    // four bytes. A first byte below 0x10 has no valid length.
    if (first & 0x80)
        length = 1;
    else if (first & 0x40)
        length = 2;
    else if (first & 0x20)
        length = 3;
    else if (first & 0x10)
        length = 4;
    else {
        snprintf(msg, msgSize, "%s", yw_ebml_err_corrupt_msg);
        return YW_EBML_ERR_CORRUPT;
    }
    if (end - p < length) {
        snprintf(msg, msgSize, "%s", yw_ebml_err_eof_msg);
        return YW_EBML_ERR_EOF;
    }
    // Removes the length marker and appends the remaining bytes, high byte first: 0x41 0x02 has
    // length 2 and gives 1 * 256 + 2 = 258. Four bytes carry at most 28 bits, so the value also
    // fits a signed 32-bit integer.
    value = first & (0xFFu >> length);
    for (int i = 1; i < length; ++i)
        value = (value << 8) | p[i];
    // The caller's position moves only after a complete number; on failure it still points at the
    // number's first byte.
    p += length;
    return 0;
}

} // namespace

// Reads the tag and then the length, leaving p at the first payload byte.
int ywfw_ebml::readHeader(const uint8_t*& p, const uint8_t* end, uint32_t& tag, uint32_t& length, char* msg,
                          size_t msgSize)
{
    int rc = readNumber(p, end, tag, msg, msgSize);
    if (rc == 0)
        rc = readNumber(p, end, length, msg, msgSize);
    // With this check the caller can add length to p without passing end, and the payload can be
    // read without further bounds tests.
    if (rc == 0 && length > static_cast<uint32_t>(end - p)) {
        snprintf(msg, msgSize, "%s", yw_ebml_err_eof_msg);
        rc = YW_EBML_ERR_EOF;
    }
    return rc;
}

bool ywfw_ebml::readInteger(const uint8_t* data, uint32_t length, uint64_t& value)
{
    if (length < 1 || length > 8)
        return false;
    value = 0;
    // Big-endian and unsigned: the bytes 0x01 0x02 give 258, and a single 0xFF gives 255.
    for (uint32_t i = 0; i < length; ++i)
        value = (value << 8) | data[i];
    return true;
}

extern "C" void yw_ebml_init(YwEbmlCtx* ctx, const void* data, uint32_t size)
{
    // The data is not copied. The buffer must outlive the context and every string, list or byte
    // result taken from it.
    ctx->pos = static_cast<const uint8_t*>(data);
    ctx->size = size;
    ctx->end = ctx->pos + size;
    ctx->error = 0;
    ctx->msg[0] = '\0';
}

// Takes triples of tag, type and destination, ended by a single 0 tag. Elements nobody asked for
// are skipped, and the destination of an absent element is left untouched, so callers should
// preset it. If an element occurs twice, the later one overwrites the earlier. After an error,
// destinations filled before it keep their new values.
extern "C" int yw_ebml_parse(YwEbmlCtx* ctx, int tag, int type, void* dest, ...)
{
    Request requests[kMaxRequests];
    int count = 0;
    requests[count++] = Request{tag, type, dest};
    // A first tag of 0 means that no requests follow, so the variable arguments are not read at
    // all.
    if (tag != 0) {
        va_list args;
        va_start(args, dest);
        while (count < kMaxRequests) {
            int t = va_arg(args, int);
            // Tested before the type and destination are fetched, because the closing 0 has
            // neither behind it.
            if (t == 0)
                break;
            int ty = va_arg(args, int);
            void* d = va_arg(args, void*);
            requests[count++] = Request{t, ty, d};
        }
        va_end(args);
    }

    // A local copy: the context's position does not move, so a later call on the same context
    // starts at the first element again.
    const uint8_t* p = ctx->pos;
    const uint8_t* end = ctx->end;
    while (p < end) {
        uint32_t elementTag = 0, length = 0;
        int rc = ywfw_ebml::readHeader(p, end, elementTag, length, ctx->msg, sizeof ctx->msg);
        if (rc != 0) {
            ctx->error = rc;
            return rc;
        }
        const uint8_t* data = p;
        // Advanced before the element is handled, so each continue below goes on with the next
        // element.
        p += length;
        const Request* request = nullptr;
        // The first request with this tag wins; a second request for the same tag receives
        // nothing.
        for (int i = 0; i < count; ++i) {
            if (requests[i].tag != 0 && static_cast<uint32_t>(requests[i].tag) == elementTag) {
                request = &requests[i];
                break;
            }
        }
        // A null destination skips the element without checking its contents.
        if (request == nullptr || request->dest == nullptr)
            continue;
        switch (request->type) {
        case YW_EBML_INT8:
        case YW_EBML_INT32:
        case YW_EBML_INT16:
        case YW_EBML_UINT32:
        case YW_EBML_INT64: {
            uint64_t value = 0;
            if (!ywfw_ebml::readInteger(data, length, value))
                return fail(ctx, YW_EBML_ERR_CORRUPT, yw_ebml_err_invalid_num_tag_length, static_cast<int>(length));
            if (request->type == YW_EBML_INT8) {
                // Narrower types keep the low bits, so 0x0102 read as an 8-bit value becomes 2.
                // memcpy puts no alignment demand on the destination.
                uint8_t v = static_cast<uint8_t>(value);
                memcpy(request->dest, &v, 1);
            } else if (request->type == YW_EBML_INT16) {
                uint16_t v = static_cast<uint16_t>(value);
                memcpy(request->dest, &v, 2);
            } else if (request->type == YW_EBML_INT64) {
                memcpy(request->dest, &value, 8);
            } else {
                uint32_t v = static_cast<uint32_t>(value);
                memcpy(request->dest, &v, 4);
            }
            break;
        }
        case YW_EBML_STRING: {
            // The length is tested first, since an empty payload has no last byte to look at.
            if (length < 1 || data[length - 1] != '\0')
                return fail(ctx, YW_EBML_ERR_CORRUPT, "%s", yw_ebml_err_str_tag_no_nul);
            const char* text = reinterpret_cast<const char*>(data);
            // Stores the pointer and not the characters: the destination is a const char* that
            // points into the message buffer.
            memcpy(request->dest, &text, sizeof text);
            break;
        }
        case YW_EBML_LIST: {
            // The destination becomes a context of its own over the payload, ready for another
            // yw_ebml_parse call. Errors inside the list are recorded there and not in the outer
            // context.
            YwEbmlCtx* list = static_cast<YwEbmlCtx*>(request->dest);
            memset(list, 0, sizeof *list);
            list->pos = data;
            list->end = data + length;
            list->size = length;
            break;
        }
        case YW_EBML_BYTES: {
            YwEbmlBytes* bytes = static_cast<YwEbmlBytes*>(request->dest);
            bytes->data = data;
            // The cast keeps the value, as a length has at most 28 bits.
            bytes->len = static_cast<int32_t>(length);
            break;
        }
        case YW_EBML_UUID:
            if (length != 16)
                return fail(ctx, YW_EBML_ERR_CORRUPT, "Invalid UUID length %d", static_cast<int>(length));
            memcpy(request->dest, data, 16);
            break;
        // A request with an unknown type is passed over like an unrequested element and is not an
        // error.
        default:
            break;
        }
    }
    return 0;
}
