// The tunnel daemon's challenge and answer.
#include <sys/random.h>
#include <time.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/HexDigits.h"
#include "crypto/YwcBucket.h"
#include "firewall/YwFwInternal.h"
#include "ywfw.h"

// Shared with the daemon; a site may set its own in "~Firewall" sYWFWD_AUTH_KEY.
const uint8_t ywfw_internal::kBuiltinResponseValue[16] = {0x5a, 0x17, 0xc3, 0x8e, 0x21, 0x9b, 0x64, 0xf0,
                                                          0x0d, 0xa6, 0x3f, 0x72, 0xe8, 0x45, 0xb9, 0x1c};

namespace {

// MT19937 with the seeding of its first publication (multiplier 69069).
struct Twister {
    // State of 624 words plus the index of the next word to hand out. The start value 625 fails
    // the range test in next() just as 624 does, so `seeded` is what tells a caller whether seed()
    // is still due.
    uint32_t mt[624];
    int mti = 625;
    bool seeded = false;

    // Each word is the one before times 69069 modulo 2^32: seed 1 gives 1, 69069, 475559465. A
    // zero seed would give zero words throughout, which is why the clock seed has its lowest bit
    // forced on.
    void seed(uint32_t s)
    {
        mt[0] = s;
        for (int i = 1; i < 624; ++i)
            mt[i] = 69069u * mt[i - 1];
        mti = 624;
        seeded = true;
    }

    uint32_t next()
    {
        static const uint32_t mag01[2] = {0x0u, 0x9908b0dfu};
        if (mti >= 624) {
            // The state is renewed in place and in ascending order. From k = 227 on, (k + 397) %
            // 624 wraps to words already renewed in this pass, so the order is part of the
            // sequence.
            for (int k = 0; k < 624; ++k) {
                uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7fffffffu);
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ mag01[y & 1];
            }
            mti = 0;
        }
        uint32_t y = mt[mti++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }
};

std::mutex& challengeMutex()
{
    // Allocated once and never freed, so the lock still works while static objects are being
    // destroyed.
    static std::mutex* m = new std::mutex;
    return *m;
}
Twister g_twister;
// Never cleared again: after one test seed, each later challenge of the process comes from
// g_twister.
bool g_testSeedSet = false;

bool fillRandom(uint8_t* out, size_t len)
{
    size_t got = 0;
    while (got < len) {
        // getrandom may deliver fewer bytes than asked, so the loop continues behind those
        // received. After a failure `out` may be partly filled, but the generator then overwrites
        // all 16 bytes.
        ssize_t n = getrandom(out + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// The configured value when it is 32 hexadecimal digits, else the built-in one.
void responseValue(uint8_t value[16])
{
    // Set first, so that each early return leaves a usable value.
    memcpy(value, ywfw_internal::kBuiltinResponseValue, 16);
    char text[64];
    int rc = ywfw_get_reg_value("~Firewall", "sYWFWD_AUTH_KEY", text, sizeof text);
    if (rc < 0)
        return;
    // A negative result returns silently above; a positive one, or a length other than 32, is
    // logged as invalid.
    bool valid = rc == 0 && strlen(text) == 32;
    uint8_t configured[16];
    for (int i = 0; valid && i < 16; ++i) {
        int hi = HexDigitValue(text[2 * i]);
        int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            valid = false;
        else
            configured[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    YwcWipe(text, sizeof text);
    if (!valid) {
        YwcWipe(configured, sizeof configured);
        ywfw_log_msg(0, 0, 1, "", "ywfw_compute_response(): Invalid sYWFWD_AUTH_KEY, using the built-in value");
        return;
    }
    memcpy(value, configured, 16);
    YwcWipe(configured, sizeof configured);
}

} // namespace

extern "C" void ywfw_set_challenge_seed(uint32_t seed)
{
    std::lock_guard<std::mutex> guard(challengeMutex());
    g_twister.seed(seed);
    g_testSeedSet = true;
}

extern "C" void ywfw_make_challenge(uint8_t out[16])
{
    std::lock_guard<std::mutex> guard(challengeMutex());
    if (!g_testSeedSet && fillRandom(out, 16))
        return;
    // The reproducible generator: under a test seed, or when the system has no random source.
    if (!g_twister.seeded)
        g_twister.seed(static_cast<uint32_t>(time(nullptr)) | 1u);
    // Four words, high byte first: 0x01020304 is stored as 01 02 03 04.
    for (int w = 0; w < 4; ++w) {
        uint32_t y = g_twister.next();
        out[4 * w] = static_cast<uint8_t>(y >> 24);
        out[4 * w + 1] = static_cast<uint8_t>(y >> 16);
        out[4 * w + 2] = static_cast<uint8_t>(y >> 8);
        out[4 * w + 3] = static_cast<uint8_t>(y);
    }
}

extern "C" void ywfw_compute_response(const uint8_t challenge[16], uint8_t out[16])
{
    uint8_t value[16];
    responseValue(value);
    uint8_t mixed[16];
    // The answer is the MD5 of challenge XOR value: 0x0f against 0x5a gives 0x55.
    for (int i = 0; i < 16; ++i)
        mixed[i] = challenge[i] ^ value[i];
    YwcWipe(value, sizeof value);
    ywfw_md5_compute(mixed, sizeof mixed, out);
    // The key's bytes can be read back from the mix with the challenge, which is no secret.
    YwcWipe(mixed, sizeof mixed);
}
