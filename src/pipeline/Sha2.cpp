/*
 * Computes SHA-256, SHA-384 and SHA-512 digests over data that arrives in pieces of any length. A
 * hash runs as Init, any number of Updates, then Final; between the calls the context carries the
 * chaining state, the bytes of an unfinished block and the message length in bits. Update
 * completes a waiting block, compresses whole blocks straight from the caller's memory and keeps
 * the rest. Final pads, writes the digest and zeroes the context, so a new Init must come before
 * the next message. SHA-384 runs on the SHA-512 code with other starting values and a shorter
 * digest.
 */
#include "pipeline/Sha2.h"

#include <cstring>

#include "files/SharedUtils.h"

namespace {

// The SHA-256 round constants: entry t is added in round t, so both values and order are fixed by
// the standard.
const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One constant for each of the 80 SHA-512 rounds. storeSum reads them two at a time, starting at
// an even index.
const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

const uint32_t sha256_initial_hash_value[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Because SHA-384 starts from its own values, its digest is not simply the first 48 bytes of the
// SHA-512 digest of the same data.
const uint64_t sha384_initial_hash_value[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                               0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                               0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

const uint64_t sha512_initial_hash_value[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                               0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                               0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// n must be 1 to 31 here and 1 to 63 in rotr64: with 0, the left shift would be by the full width,
// which is undefined. For example, rotr32(1, 1) is 0x80000000.
inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Writes v most significant byte first: the digest and the length field are big-endian on
// every host.
inline void putBe32(uint8_t* p, uint32_t v)
{
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
inline void putBe64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<uint8_t>(v);
}
inline uint32_t getBe32(const uint8_t* p)
{
    // The casts come before the shifts because a plain byte is promoted to int, and 0x80 or more
    // shifted by 24 would not fit in a signed int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The same word as getBe32 builds, in one load and, on a little-endian host, one byte swap.
inline uint64_t loadBe64(const uint8_t* p)
{
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && defined(__ORDER_LITTLE_ENDIAN__)
    uint64_t v;
    // The caller's data may start at any address; memcpy makes the load valid without alignment,
    // which reading through a cast pointer would not be.
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap64(v);
#endif
#else
    return (uint64_t(getBe32(p)) << 32) | getBe32(p + 4);
#endif
}

} // namespace

bool IsLittleEndian() { return hostIsLittleEndian(); }

// ---- SHA-256

void SHA256_Init(_SHA256_CTX* context)
{
    if (context == nullptr)
        return;
    std::memcpy(context->state, sha256_initial_hash_value, sizeof context->state);
    std::memset(context->buffer, 0, sizeof context->buffer);
    context->bitcount = 0;
}

// Mixes one block into the state and touches neither the buffer nor the bit count, so the block
// may be the context's own buffer.
void SHA256_Transform(_SHA256_CTX* context, const uint8_t block[64])
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = getBe32(block + 4 * t);
    // Stretches the 16 message words to 64, each built from four earlier ones: w[16] comes from
    // w[0], w[1], w[9] and w[14]. The sums wrap modulo 2^32, as the algorithm requires.
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];
    uint32_t e = context->state[4], f = context->state[5], g = context->state[6], h = context->state[7];
    for (int t = 0; t < 64; ++t) {
        // Both sums are taken from the old a to h, before the variables below start to move.
        uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + K256[t] + w[t];
        uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from h down to a so that each variable takes its neighbour's old value. In
        // another order, a value would be overwritten before it was passed on.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the old state to the result, instead of replacing it, chains the blocks together and
    // keeps the compression from being run backwards.
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
    context->state[4] += e;
    context->state[5] += f;
    context->state[6] += g;
    context->state[7] += h;
}

void SHA256_Update(_SHA256_CTX* context, const uint8_t* data, uint32_t length)
{
    if (length == 0 || context == nullptr)
        return;
    // The fill level of the buffer is not stored but derived from the bit count: after 100 bytes
    // the count is 800, and 100 % 64 leaves 36 bytes waiting.
    size_t used = static_cast<size_t>((context->bitcount >> 3) % 64);
    // Widened before the shift: a length of 536870912 bytes is 2^32 bits and would become 0 in 32
    // bits.
    context->bitcount += static_cast<uint64_t>(length) << 3;
    size_t len = length;
    if (used > 0) {
        size_t take = 64 - used;
        // Strictly greater, so data that exactly fills the block is compressed now: with 60 bytes
        // waiting and 4 new ones, take is 4 and the block is done. The buffer therefore never
        // holds a full block between calls.
        if (take > len) {
            std::memcpy(context->buffer + used, data, len);
            return;
        }
        std::memcpy(context->buffer + used, data, take);
        SHA256_Transform(context, context->buffer);
        data += take;
        len -= take;
    }
    for (; len >= 64; data += 64, len -= 64)
        SHA256_Transform(context, data);
    // The rest goes to the start of the buffer, since an earlier partial block has been compressed
    // by now.
    if (len > 0)
        std::memcpy(context->buffer, data, len);
}

void SHA256_Final(uint8_t digest[32], _SHA256_CTX* context)
{
    if (context == nullptr)
        return;
    // Without a digest to write, the call only clears the context.
    if (digest != nullptr) {
        size_t used = static_cast<size_t>((context->bitcount >> 3) % 64);
        // At most 63 bytes are waiting, so there is always room for the marker byte.
        context->buffer[used++] = 0x80;
        // The length needs bytes 56 to 63. A message of 55 bytes makes used 56 and still fits in
        // one block; with 56 bytes it is 57, so this block is filled with zeros and the length
        // goes into another.
        if (used > 56) {
            std::memset(context->buffer + used, 0, 64 - used);
            SHA256_Transform(context, context->buffer);
            used = 0;
        }
        std::memset(context->buffer + used, 0, 56 - used);
        // The padding did not pass through SHA256_Update, so the count is still that of the
        // message alone.
        putBe64(context->buffer + 56, context->bitcount);
        SHA256_Transform(context, context->buffer);
        for (int i = 0; i < 8; ++i)
            putBe32(digest + 4 * i, context->state[i]);
    }
    std::memset(context, 0, sizeof *context);
}

// ---- SHA-512 / SHA-384

static void sha512Init(_SHA512_CTX* context, const uint64_t* initial)
{
    if (context == nullptr)
        return;
    std::memcpy(context->state, initial, sizeof context->state);
    std::memset(context->buffer, 0, sizeof context->buffer);
    // The length is a 128-bit number, with the low half in bitcount[0] and the high half in
    // bitcount[1].
    context->bitcount[0] = context->bitcount[1] = 0;
}

void SHA512_Init(_SHA512_CTX* context) { sha512Init(context, sha512_initial_hash_value); }
void SHA384_Init(_SHA512_CTX* context) { sha512Init(context, sha384_initial_hash_value); }

// The SHA-512 compression, written for speed: the rounds are unrolled so that the working
// variables rotate by renaming and stay in registers, the message schedule is worked out two
// words at a time in vector registers between the rounds, its words with the round constants
// added live on a ring of 16, and whole blocks are taken straight from the caller's bytes.
#define YW_S512_BIG0(x) rotr64(rotr64(rotr64((x), 5) ^ (x), 6) ^ (x), 28)
// In the same way, 23 + 4 + 14, 4 + 14 and 14 give the rotations by 41, 18 and 14.
#define YW_S512_BIG1(x) rotr64(rotr64(rotr64((x), 23) ^ (x), 4) ^ (x), 14)
// Each set bit of x picks the bit of y, each clear one the bit of z: (y ^ z) ^ z is y, and 0 ^ z
// is z. This needs no complement of x.
#define YW_S512_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)); this round's a ^ b is the next round's b ^ c. The sums
// that do not depend on e go first, off the path from one round's e to the next.
#define YW_S512_ROUND(a, b, c, d, e, f, g, h, i, w)                                                        \
    do {                                                                                                   \
        const uint64_t hw = (h) + (w);                                                                     \
        const uint64_t sc = YW_S512_BIG1(e) + YW_S512_CH(e, f, g);                                         \
        const uint64_t ab = (a) ^ (b);                                                                     \
        (d) = ((d) + hw) + sc;                                                                             \
        (h) = (hw + YW_S512_BIG0(a) + ((b) ^ (ab & bc))) + sc;                                             \
        bc = ab;                                                                                           \
    } while (0)
// Two message words at once: w[t] needs w[t-2], so the two halves of a pair are independent. The
// sixteen words of the window stay in eight pairs; the words between two pairs are put together
// by a shuffle, not read back from memory, where they were stored in other halves.
typedef uint64_t Pair __attribute__((vector_size(16)));
// The index type that the GCC form of the shuffle in middle takes.
typedef int64_t PairIndex __attribute__((vector_size(16)));
inline Pair rotrPair(Pair x, int n) { return (x >> n) | (x << (64 - n)); }
// The high word of x and the low word of y.
inline Pair middle(Pair x, Pair y)
{
#if defined(__clang__)
    // Lanes are numbered across both arguments, so 1 is the high word of x and 2 the low word of
    // y: from (w0, w1) and (w2, w3) comes (w1, w2).
    return __builtin_shufflevector(x, y, 1, 2);
#else
    return __builtin_shuffle(x, y, PairIndex{1, 2});
#endif
}
// Makes the words t and t + 1 from the 16 before them. For t = 16, x0 holds w0 and w1, the two
// middles give (w1, w2) and (w9, w10), and x7 holds w14 and w15, which yields w16 and w17. The
// pairs x2, x3 and x6 play no part in this step.
inline Pair nextPair(Pair x0, Pair x1, Pair x4, Pair x5, Pair x7)
{
    const Pair w15 = middle(x0, x1);
    const Pair s0 = rotrPair(w15, 1) ^ rotrPair(w15, 8) ^ (w15 >> 7);
    const Pair s1 = rotrPair(x7, 19) ^ rotrPair(x7, 61) ^ (x7 >> 6);
    return x0 + s0 + middle(x4, x5) + s1;
}
// Stores word plus constant, the form in which the rounds use them. w is a copy, so the caller's
// pair keeps the bare words that the schedule still needs. The memcpy calls are there because the
// arrays need not have a vector's alignment.
inline void storeSum(uint64_t* to, Pair w, const uint64_t* k)
{
    Pair kp;
    std::memcpy(&kp, k, sizeof kp);
    w += kp;
    std::memcpy(to, &w, sizeof w);
}

// Rounds i and i + 1, and meanwhile the pair of words that rounds i + 16 and i + 17 will use:
// the schedule's vector work fills the gaps of the rounds' scalar chain.
#define YW_S512_TWO(a, b, c, d, e, f, g, h, i, x0, x1, x4, x5, x7)                                         \
    YW_S512_ROUND(a, b, c, d, e, f, g, h, (i), wk[(i)&15]);                                                \
    YW_S512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, wk[((i) + 1) & 15]);                                    \
    if ((i) + 16 < 80) {                                                                                   \
        x0 = nextPair(x0, x1, x4, x5, x7);                                                                 \
        storeSum(wk + ((i)&15), x0, K512 + (i) + 16);                                                      \
    }
// Instead of moving values, each line shifts the roles of the letters by two and those of the
// pairs by one. After eight lines both are back where they began, so copies of this macro can
// follow one another directly.
#define YW_S512_SIXTEEN(i)                                                                                 \
    YW_S512_TWO(a, b, c, d, e, f, g, h, (i) + 0, x0, x1, x4, x5, x7);                                      \
    YW_S512_TWO(g, h, a, b, c, d, e, f, (i) + 2, x1, x2, x5, x6, x0);                                      \
    YW_S512_TWO(e, f, g, h, a, b, c, d, (i) + 4, x2, x3, x6, x7, x1);                                      \
    YW_S512_TWO(c, d, e, f, g, h, a, b, (i) + 6, x3, x4, x7, x0, x2);                                      \
    YW_S512_TWO(a, b, c, d, e, f, g, h, (i) + 8, x4, x5, x0, x1, x3);                                      \
    YW_S512_TWO(g, h, a, b, c, d, e, f, (i) + 10, x5, x6, x1, x2, x4);                                     \
    YW_S512_TWO(e, f, g, h, a, b, c, d, (i) + 12, x6, x7, x2, x3, x5);                                     \
    YW_S512_TWO(c, d, e, f, g, h, a, b, (i) + 14, x7, x0, x3, x4, x6)

// On x86-64 a second copy for processors with the three-operand vector and rotate forms, chosen
// at load time: the same code, with fewer register copies. Not under ThreadSanitizer
// (YW_NO_TARGET_CLONES): the load-time chooser is instrumented and runs before the sanitizer is up.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__has_attribute) && !defined(YW_NO_TARGET_CLONES)
#if __has_attribute(target_clones)
__attribute__((target_clones("arch=haswell", "default")))
#endif
#endif
static void sha512Blocks(uint64_t state[8], const uint8_t* data, size_t count)
{
    // The state is held in locals across all blocks; with a count of 0 it stays as it was.
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; count > 0; --count, data += 128) {
        uint64_t wk[16];
// Loads the words 2j and 2j + 1 from bytes 16j to 16j + 15; j = 7 covers bytes 112 to 127 and
// constants 14 and 15. It declares the pair variable, so it must be expanded directly in the loop
// body.
#define YW_S512_LOAD(j)                                                                                    \
    Pair x##j = Pair{loadBe64(data + 16 * (j)), loadBe64(data + 16 * (j) + 8)};                           \
    storeSum(wk + 2 * (j), x##j, K512 + 2 * (j))
        YW_S512_LOAD(0);
        YW_S512_LOAD(1);
        YW_S512_LOAD(2);
        YW_S512_LOAD(3);
        YW_S512_LOAD(4);
        YW_S512_LOAD(5);
        YW_S512_LOAD(6);
        YW_S512_LOAD(7);
#undef YW_S512_LOAD
        // The first round expects b ^ c here, and each round leaves its own a ^ b for the next. It
        // is computed anew for each block because the additions at the end of a block change b and
        // c.
        uint64_t bc = b ^ c;
        YW_S512_SIXTEEN(0);
        YW_S512_SIXTEEN(16);
        YW_S512_SIXTEEN(32);
        YW_S512_SIXTEEN(48);
        // From round 64 on, YW_S512_TWO leaves out the schedule: no word beyond 79 is needed, and
        // K512 ends there.
        YW_S512_SIXTEEN(64);
        // Sets the state and the local together, so the next block starts from the updated values
        // without reloading them.
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
}

#undef YW_S512_SIXTEEN
#undef YW_S512_TWO
#undef YW_S512_ROUND
#undef YW_S512_CH
#undef YW_S512_BIG1
#undef YW_S512_BIG0

void SHA512_Transform(_SHA512_CTX* context, const uint8_t block[128]) { sha512Blocks(context->state, block, 1); }

void SHA512_Update(_SHA512_CTX* context, const uint8_t* data, uint32_t length)
{
    if (length == 0 || context == nullptr)
        return;
    // The low half is enough: a block is 1024 bits, which divides 2^64, so a carry into the high
    // half does not change the position.
    size_t used = static_cast<size_t>((context->bitcount[0] >> 3) % 128);
    uint64_t bits = static_cast<uint64_t>(length) << 3;
    context->bitcount[0] += bits;
    // An unsigned sum smaller than what was added has wrapped: 2^64 - 8 plus 16 gives 8, and the
    // carry goes into the high half.
    if (context->bitcount[0] < bits)
        ++context->bitcount[1];
    size_t len = length;
    if (used > 0) {
        size_t take = 128 - used;
        if (take > len) {
            std::memcpy(context->buffer + used, data, len);
            return;
        }
        std::memcpy(context->buffer + used, data, take);
        SHA512_Transform(context, context->buffer);
        data += take;
        len -= take;
    }
    if (len >= 128) {
        // All whole blocks go in one call, so the working variables stay loaded between them. For
        // 300 bytes that is 2 blocks; data moves on by 256 and 44 bytes remain for the buffer.
        sha512Blocks(context->state, data, len / 128);
        data += len - len % 128;
        len %= 128;
    }
    if (len > 0)
        std::memcpy(context->buffer, data, len);
}

void SHA384_Update(_SHA512_CTX* context, const uint8_t* data, uint32_t length)
{
    // The two hashes differ only in their starting values and digest length, so the data is taken
    // in the same way.
    SHA512_Update(context, data, length);
}

// Pads and compresses the end of the message, leaving the result in the state. It does not test
// for a null context; sha512Final does that before calling.
void SHA512_Last(_SHA512_CTX* context)
{
    size_t used = static_cast<size_t>((context->bitcount[0] >> 3) % 128);
    context->buffer[used++] = 0x80;
    // The length takes 16 bytes here, from 112 on: 111 message bytes still fit with it in one
    // block, while 112 need a second one.
    if (used > 112) {
        std::memset(context->buffer + used, 0, 128 - used);
        SHA512_Transform(context, context->buffer);
        used = 0;
    }
    std::memset(context->buffer + used, 0, 112 - used);
    // The high half goes first, so the two words form one big-endian 128-bit number.
    putBe64(context->buffer + 112, context->bitcount[1]);
    putBe64(context->buffer + 120, context->bitcount[0]);
    SHA512_Transform(context, context->buffer);
}

// Writes 8 * words bytes, so the digest must have room for 64 with 8 words and 48 with 6. As in
// SHA256_Final, a null digest only clears the context.
static void sha512Final(uint8_t* digest, _SHA512_CTX* context, int words)
{
    if (context == nullptr)
        return;
    if (digest != nullptr) {
        SHA512_Last(context);
        for (int i = 0; i < words; ++i)
            putBe64(digest + 8 * i, context->state[i]);
    }
    std::memset(context, 0, sizeof *context);
}

void SHA512_Final(uint8_t digest[64], _SHA512_CTX* context) { sha512Final(digest, context, 8); }
// Six words cut the result to 48 bytes; the last two state words are computed but not given out.
void SHA384_Final(uint8_t digest[48], _SHA512_CTX* context) { sha512Final(digest, context, 6); }
