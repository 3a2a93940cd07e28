// The library's 16-byte digest (an MD5 variant: big-endian words, and the padded length in the
// bit count), CRC-32, monotonic clocks, UUID texts and hex dumps.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "files/CZeCRC32.h"
#include "ywfw.h"

namespace {

// MD5's additive constants, one for each of the 64 steps and indexed together with kShift.
// Changing any of them changes the digests.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation counts, four repeating in each group of 16 steps.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must lie between 1 and 31, as a shift by 32 is undefined; the counts in kShift run from 4 to
// 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void block_transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    // The bytes 01 02 03 04 become 0x01020304, where standard MD5 would read 0x04030201. Digests
    // therefore do not match those of an ordinary MD5 library.
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each group of 16 steps visits all the words in another order. Here step 16 takes
            // word 1 and step 17 word 6; the next group starts at word 5 and the last at word 0.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Computed before the variables are shifted along, since it needs the old a and b.
        uint32_t next = b + rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the state it started from, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void resetState(ywfw_md5_ctx* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count = 0;
    ctx->pending_len = 0;
    memset(ctx->pending, 0, sizeof ctx->pending);
}

void appendByte(ywfw_md5_ctx* ctx, uint8_t byte)
{
    // A full block is flushed only when another byte arrives, so pending_len may be 64 on return.
    // finish() can thus put 0x80 in the last free byte and carry on in a new block.
    if (ctx->pending_len == 64) {
        block_transform(ctx->state, ctx->pending);
        ctx->pending_len = 0;
    }
    ctx->pending[ctx->pending_len++] = byte;
}

void finish(ywfw_md5_ctx* ctx)
{
    uint64_t n = ctx->count;
    appendByte(ctx, 0x80);
    ++n;
    // Pads until 8 bytes are left in the block. A 3-byte message gets 0x80 and 52 zeros; one of 56
    // bytes has no room left for the length and runs into a second block.
    while (n % 64 != 56) {
        appendByte(ctx, 0);
        ++n;
    }
    // n includes the padding by now: the 3-byte message yields 56 * 8 = 448 bits, where standard
    // MD5 would store 24.
    uint64_t bits = n * 8;
    // The length goes in low byte first, although the transform reads words high byte first.
    for (int i = 0; i < 8; ++i)
        ctx->pending[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    block_transform(ctx->state, ctx->pending);
    // Only the counters are reset. The state stays, because it is the digest that getBytes()
    // reads.
    ctx->count = 0;
    ctx->pending_len = 0;
}

void getBytes(const uint32_t state[4], uint8_t out[16])
{
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[4 * w + i] = static_cast<uint8_t>(state[w] >> (24 - 8 * i));
}

} // namespace

extern "C" ywfw_md5_ctx* ywfw_md5_init(void)
{
    // Null when memory runs out; otherwise the caller owns the context and releases it with
    // ywfw_md5_destroy.
    ywfw_md5_ctx* ctx = static_cast<ywfw_md5_ctx*>(calloc(1, sizeof(ywfw_md5_ctx)));
    if (ctx != nullptr)
        resetState(ctx);
    return ctx;
}

extern "C" void ywfw_md5_update(ywfw_md5_ctx* ctx, const void* data, uint64_t len)
{
    if (ctx == nullptr || len == 0 || data == nullptr)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->count += len;
    while (len > 0) {
        // Fills the pending block first. With 60 bytes pending and 10 new ones, 4 complete the
        // block, it is transformed, and the other 6 start the next.
        uint64_t take = 64 - ctx->pending_len;
        if (take > len)
            take = len;
        memcpy(ctx->pending + ctx->pending_len, p, take);
        ctx->pending_len += take;
        p += take;
        len -= take;
        if (ctx->pending_len == 64) {
            block_transform(ctx->state, ctx->pending);
            ctx->pending_len = 0;
        }
    }
}

extern "C" void ywfw_md5_pad(ywfw_md5_ctx* ctx)
{
    // Call this once, after the last update and before ywfw_md5_get. A second call would add
    // another padding block and change the digest.
    if (ctx != nullptr)
        finish(ctx);
}

extern "C" void ywfw_md5_get(const ywfw_md5_ctx* ctx, uint8_t out[16])
{
    if (ctx == nullptr) {
        memset(out, 0, 16);
        return;
    }
    // Copies the state as it stands; before padding it covers whole blocks only.
    getBytes(ctx->state, out);
}

extern "C" void ywfw_md5_destroy(ywfw_md5_ctx* ctx)
{
    free(ctx);
}

extern "C" void ywfw_md5_compute(const void* data, uint64_t len, uint8_t out[16])
{
    // On the stack: no allocation can fail, and `out` may overlap the input.
    ywfw_md5_ctx ctx;
    resetState(&ctx);
    // Null data is ignored by the update, so the result is then the digest of an empty message.
    ywfw_md5_update(&ctx, data, len);
    finish(&ctx);
    getBytes(ctx.state, out);
}

extern "C" void ywfw_crc32(const void* data, uint64_t len, uint32_t* crc)
{
    // *crc is a running value: the caller sets its start and may chain calls over several pieces.
    // Empty input leaves it unchanged.
    if (crc == nullptr || len == 0 || data == nullptr)
        return;
    *crc = CZeCRC32::Advance(*crc, data, len);
}

extern "C" int64_t ywfw_uclock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Microseconds of the monotonic clock, fit for measuring intervals but not a time of day.
    // Seconds are widened before the multiplication.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

extern "C" int64_t ywfw_clock(void)
{
    return ywfw_uclock() / 1000000;
}

// UUID texts ----------------------------------------------------------------------------------

namespace {

// A generator of the UUID maker's own, so the host program's rand() sequence is left alone.
struct UuidState {
    std::mutex mutex;
    bool init = false;
    uint8_t last[16] = {0};
    // Holds pointers into rdState once it is initialised, so this struct must not be copied or
    // moved.
    struct random_data rd;
    char rdState[128];
};

UuidState& uuidState()
{
    // Allocated once and never freed, so it stays usable while static objects are destroyed at
    // exit.
    static UuidState* s = new UuidState;
    return *s;
}

uint8_t randomByte(UuidState& s)
{
    int32_t r = 0;
    random_r(&s.rd, &r);
    // Takes the byte from the high bits of a 31-bit number. The quotient runs from 0 to 256, and
    // the mask turns that one top value into 0. The caller must hold the mutex.
    return static_cast<uint8_t>((r / 8388607) & 0xFF);
}

} // namespace

extern "C" int ywfw_generate_uuid(char text[39])
{
    UuidState& s = uuidState();
    uint8_t digest[16];
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.init) {
            // initstate_r expects a zeroed structure on first use.
            memset(&s.rd, 0, sizeof s.rd);
            initstate_r(static_cast<unsigned int>(ywfw_uclock()), s.rdState, sizeof s.rdState, &s.rd);
            for (uint8_t& b : s.last)
                b = randomByte(s);
            s.init = true;
        }
        // Eight bytes of clock, the 16 of the previous UUID and 16 random ones. Feeding the last
        // result back ties each UUID to the one before, even if the clock has not moved.
        uint8_t input[40];
        uint64_t now = static_cast<uint64_t>(ywfw_uclock());
        for (int i = 0; i < 8; ++i)
            input[i] = static_cast<uint8_t>(now >> (56 - 8 * i));
        memcpy(input + 8, s.last, 16);
        for (int i = 24; i < 40; ++i)
            input[i] = randomByte(s);
        ywfw_md5_compute(input, sizeof input, digest);
        memcpy(s.last, digest, 16);
    }
    const uint8_t* d = digest;
    // 32 digits, 4 dashes and 2 braces make 38 characters, so text needs 39 bytes with the NUL.
    // The digest is a local copy, which is why formatting needs no lock.
    return snprintf(text, 39, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", d[0], d[1],
                    d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

// Hex dump ------------------------------------------------------------------------------------

extern "C" void ywfw_hexdump(const void* data, int len)
{
    if (data == nullptr || len <= 0 || ywfw_log_mask == 0)
        return;
    static std::mutex* lineMutex = new std::mutex;
    // Shared by all threads under lineMutex. A full line takes 50 characters of hex, 3 before the
    // text, 16 of text, a bar and the NUL: 71 of the 80 bytes.
    static char line[80];
    static const char digits[] = "0123456789abcdef";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> guard(*lineMutex);
    for (int offset = 0; offset < len; offset += 16) {
        int count = len - offset < 16 ? len - offset : 16;
        char* p = line;
        for (int pos = 0; pos < 16; ++pos) {
            if (pos == 0 || pos == 8)
                *p++ = ' ';
            if (pos < count) {
                uint8_t b = bytes[offset + pos];
                *p++ = ' ';
                *p++ = digits[b >> 4];
                *p++ = digits[b & 0xF];
            } else {
                // Blanks stand in for missing bytes, so the text column of a short last line stays
                // aligned.
                memcpy(p, "   ", 3);
                p += 3;
            }
        }
        *p++ = ' ';
        *p++ = ' ';
        *p++ = '|';
        for (int pos = 0; pos < count; ++pos) {
            uint8_t b = bytes[offset + pos];
            *p++ = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        *p++ = '|';
        *p = '\0';
        // Passed as an argument because the text column may contain a percent sign. The lock is
        // held during this call, so the logger must not call ywfw_hexdump itself.
        ywfw_log_msg(0, 0, 0, "", "%s", line);
    }
}
