// The crypto library stand-in at the C level, loaded by its absolute path: published vectors of
// every cipher, digest and HMAC, the random entries, the RSA entries and the last-error header.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/CryptoTestSupport.h"

namespace {

using cryptotest::hex;
using cryptotest::toHex;
using Bytes = std::vector<unsigned char>;

void* library()
{
    // The static opens the library on first use and keeps the handle until the process ends, so
    // addresses found through it stay valid for the whole run. A failed open is remembered as null
    // and not tried again.
    static void* s_handle = dlopen(YW_YWCL_STANDIN, RTLD_NOW);
    return s_handle;
}

template <typename Fn>
Fn entry(const std::string& name)
{
    // Fn is the caller's claim about the C signature. The cast checks nothing, so the alias chosen
    // has to match the entry's parameters and return type exactly.
    void* address = library() != nullptr ? dlsym(library(), name.c_str()) : nullptr;
    if (address == nullptr)
        ADD_FAILURE() << "missing entry " << name;
    return reinterpret_cast<Fn>(address);
}

using InitFn = void* (*)(void*, char*, int);
using DestroyFn = int (*)(void*);
using BytesFn = int (*)(void*, const void*, int);
using BlockFn = int (*)(void*, const void*, void*);
using CbcFn = int (*)(void*, const void*, int, void*, void*);
using OutFn = int (*)(void*, void*, int);
using TextFn = const char* (*)(void*);
using NumberFn = int (*)(void*);

// The base of the tests below, which reach the library through entry() by name. SetUp runs before
// each test, so the library has to accept being initialised repeatedly in one process. Zero means
// success for the int entries, and failures leave their text either in a caller's buffer or in the
// context.
class YwclStandin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // dlerror is streamed so that a library that cannot be opened says why. Stopping here
        // keeps the body of the test from running without one.
        ASSERT_NE(library(), nullptr) << dlerror();
        char reason[1024] = "";
        ASSERT_EQ(entry<int (*)(const char*, char*, int)>("ywcl_init")(YW_YWCL_STANDIN, reason, sizeof reason), 0)
            << reason;
    }
    // One entry serves the contexts of all families, so no family name is needed. The C text is
    // copied into a string and stays intact when a later call replaces the error.
    std::string lastError(void* ctx) { return entry<TextFn>("ywcl_get_last_error")(ctx); }
    int lastErrno(void* ctx) { return entry<NumberFn>("ywcl_get_last_errno")(ctx); }
};

// A known answer for one block in ECB mode, with key, plain text and cipher text as hex. The
// family is the middle part of the entry names: "aes" leads to ywcl_aes_init, ywcl_aes_set_key and
// so on.
struct Kat {
    const char* family;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 C.1 and C.3; Blowfish zero and all-ones; Serpent NESSIE set 1 vector 0; Twofish
// 128- and 256-bit zero keys; the SP 800-67 example (three blocks); RFC 8891's example.
const Kat kKats[] = {
    {"aes", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"blowfish", "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"blowfish", "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"serpent", "80000000000000000000000000000000", "00000000000000000000000000000000",
     "264e5481eff42a4606abda06c0bfda3d"},
    {"twofish", "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"twofish", "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663", "a826fd8ce53b855f"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123", "6b2062726f776e20", "cce21c8112256fe6"},
    {"3des", "0123456789abcdef23456789abcdef01456789abcdef0123", "666f78206a756d70", "68d5c05dd9b6b900"},
    {"gost", "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "fedcba9876543210",
     "4ee901e5c2d8ca3d"},
};

TEST_F(YwclStandin, BlockCipherVectors)
{
    for (const Kat& k : kKats) {
        const std::string f = std::string("ywcl_") + k.family;
        char reason[1024] = "";
        // A failed init has no context to ask for an error, so the reason comes back through the
        // caller's buffer. Once a context exists, lastError takes over.
        void* ctx = entry<InitFn>(f + "_init")(nullptr, reason, sizeof reason);
        ASSERT_NE(ctx, nullptr) << reason;
        const Bytes key = hex(k.key), plain = hex(k.plain), cipher = hex(k.cipher);
        ASSERT_EQ(entry<BytesFn>(f + "_set_key")(ctx, key.data(), static_cast<int>(key.size())), 0)
            << k.family << ": " << lastError(ctx);
        // The block size follows from the vector: 16 bytes for aes, serpent and twofish, 8 for
        // blowfish, 3des and gost. The block entries take no length, so the buffer must hold a
        // whole block.
        Bytes out(plain.size());
        ASSERT_EQ(entry<BlockFn>(f + "_ecb_encrypt")(ctx, plain.data(), out.data()), 0) << lastError(ctx);
        EXPECT_EQ(toHex(out), k.cipher) << k.family << " key " << k.key;
        // Decryption starts from the published cipher text rather than from the output above, so
        // it is tested on its own. Two matching mistakes in both directions could not cancel out.
        ASSERT_EQ(entry<BlockFn>(f + "_ecb_decrypt")(ctx, cipher.data(), out.data()), 0);
        EXPECT_EQ(toHex(out), k.plain) << k.family;
        entry<DestroyFn>(f + "_destroy")(ctx);
    }
}

TEST_F(YwclStandin, KeyLengthsAndErrorsPerFamily)
{
    // Lengths are in bytes. Blowfish takes a range up to 72, while the other families accept fixed
    // sizes; twofish takes 16 and 32 but refuses 24.
    const struct {
        const char* family;
        std::vector<int> good;
        std::vector<int> bad;
    } cases[] = {
        {"blowfish", {8, 16, 56, 72}, {0, 73}},
        {"aes", {16, 24, 32}, {0, 8, 15, 17, 33}},
        {"serpent", {16, 24, 32}, {0, 8, 15, 20}},
        {"twofish", {16, 32}, {0, 24, 8}},
        {"3des", {24}, {0, 8, 16, 32}},
        {"gost", {32}, {0, 16, 24}},
    };
    unsigned char key[80];
    // The bytes keep changing along the key, so the three 8-byte parts of the 3des key differ and
    // it is not refused as weak. The buffer of 80 covers the longest length asked for, 73.
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = static_cast<unsigned char>(0x31 + 7 * i);
    for (const auto& c : cases) {
        const std::string f = std::string("ywcl_") + c.family;
        char reason[1024];
        void* ctx = entry<InitFn>(f + "_init")(nullptr, reason, sizeof reason);
        ASSERT_NE(ctx, nullptr);
        unsigned char block[16] = {0};
        // A fresh context has no key and must refuse to encrypt instead of working with an empty
        // one.
        EXPECT_NE(entry<BlockFn>(f + "_ecb_encrypt")(ctx, block, block), 0) << "no key yet";
        EXPECT_NE(lastError(ctx), "");
        for (int n : c.bad) {
            EXPECT_NE(entry<BytesFn>(f + "_set_key")(ctx, key, n), 0) << c.family << " " << n;
            // The message has to contain the rejected length, such as "33" for aes, so that a
            // caller can see what was passed.
            EXPECT_NE(lastError(ctx).find(std::to_string(n)), std::string::npos) << lastError(ctx);
            EXPECT_EQ(lastError(ctx).find("1>"), std::string::npos);
        }
        // The accepted lengths run on the context that has just refused the bad ones. A refusal
        // must leave it usable, and a new key may replace an earlier one.
        for (int n : c.good)
            EXPECT_EQ(entry<BytesFn>(f + "_set_key")(ctx, key, n), 0) << c.family << " " << n << lastError(ctx);
        entry<DestroyFn>(f + "_destroy")(ctx);
    }
}

// A 3DES key whose three parts are equal is single DES in disguise: libgcrypt calls it weak.
TEST_F(YwclStandin, WeakTripleDesKeyIsRefused)
{
    char reason[1024];
    void* ctx = entry<InitFn>("ywcl_3des_init")(nullptr, reason, sizeof reason);
    const Bytes weak = hex("0101010101010101 0101010101010101 0101010101010101");
    // With three equal parts, encrypt-decrypt-encrypt cancels down to a single DES pass, so a key
    // of the right length is still turned down.
    EXPECT_NE(entry<BytesFn>("ywcl_3des_set_key")(ctx, weak.data(), 24), 0);
    // The search leaves out the first letter so that both "Weak" and "weak" match.
    EXPECT_NE(lastError(ctx).find("eak"), std::string::npos) << lastError(ctx);
    entry<DestroyFn>("ywcl_3des_destroy")(ctx);
}

// The classic CBC vector: "7654321 Now is the time for " and its NUL, zero-padded to 32 bytes.
TEST_F(YwclStandin, BlowfishCbcAdvancesTheIv)
{
    char reason[1024];
    void* ctx = entry<InitFn>("ywcl_blowfish_init")(nullptr, reason, sizeof reason);
    const Bytes key = hex("0123456789abcdeff0e1d2c3b4a59687");
    ASSERT_EQ(entry<BytesFn>("ywcl_blowfish_set_key")(ctx, key.data(), 16), 0);
    unsigned char data[32] = {0};
    // The text has 28 characters, and 29 copies its terminating NUL too. The three zero bytes left
    // in data fill the fourth 8-byte block.
    std::memcpy(data, "7654321 Now is the time for ", 29);
    Bytes iv = hex("fedcba9876543210");
    unsigned char out[32];
    ASSERT_EQ(entry<CbcFn>("ywcl_blowfish_cbc_encrypt")(ctx, data, 32, out, iv.data()), 0);
    // The two adjoining literals join into one text of 64 digits, 33 and 31 long, which is 32
    // bytes.
    EXPECT_EQ(toHex(out, 32), "6b77b4d63006dee605b156e2740397935" "8deb9e7154616d959f1652bd5ff92cc");
    // The call writes the last cipher block, here the final 16 digits above, back into iv. A
    // caller can therefore continue a long message with another call.
    EXPECT_EQ(toHex(iv), "59f1652bd5ff92cc");
    Bytes back(32);
    // The encryption has overwritten iv, so the start value must be restored. Otherwise the first
    // block would decrypt wrongly, as CBC mixes the IV into it.
    iv = hex("fedcba9876543210");
    ASSERT_EQ(entry<CbcFn>("ywcl_blowfish_cbc_decrypt")(ctx, out, 32, back.data(), iv.data()), 0);
    EXPECT_EQ(std::memcmp(back.data(), data, 32), 0);
    // Decryption also leaves the last cipher block in iv, which is the end of its input and not of
    // its output.
    EXPECT_EQ(toHex(iv), "59f1652bd5ff92cc");
    // In place, both ways.
    unsigned char same[32];
    std::memcpy(same, data, 32);
    iv = hex("fedcba9876543210");
    ASSERT_EQ(entry<CbcFn>("ywcl_blowfish_cbc_encrypt")(ctx, same, 32, same, iv.data()), 0);
    EXPECT_EQ(std::memcmp(same, out, 32), 0);
    EXPECT_EQ(toHex(iv), "59f1652bd5ff92cc");
    iv = hex("fedcba9876543210");
    // Decrypting in place overwrites the cipher text that the next block and the returned IV
    // depend on. The library has to save each cipher block first, and the two checks below would
    // show it if it did not.
    ASSERT_EQ(entry<CbcFn>("ywcl_blowfish_cbc_decrypt")(ctx, same, 32, same, iv.data()), 0);
    EXPECT_EQ(std::memcmp(same, data, 32), 0);
    EXPECT_EQ(toHex(iv), "59f1652bd5ff92cc");
    // 29 is not a multiple of the 8-byte block. The library adds no padding of its own and refuses
    // the call.
    EXPECT_NE(entry<CbcFn>("ywcl_blowfish_cbc_encrypt")(ctx, data, 29, out, iv.data()), 0) << "not whole blocks";
    entry<DestroyFn>("ywcl_blowfish_destroy")(ctx);
}

// The expected digest is hex text, and half its length also gives the output size that the test
// asks for.
struct DigestCase {
    const char* family;
    std::string data;
    const char* digest;
};

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

// 56 characters, or 448 bits. With SHA-1 and SHA-256 the padding byte and the 8-byte length no
// longer fit in the same 64-byte block (56+1+8 = 65), so the final step has to process a second
// one.
const char k448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST_F(YwclStandin, DigestVectors)
{
    const DigestCase cases[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha512", "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", k448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    };
    for (const DigestCase& c : cases) {
        const std::string f = std::string("ywcl_") + c.family;
        char reason[1024];
        void* ctx = entry<InitFn>(f + "_init")(nullptr, reason, sizeof reason);
        ASSERT_NE(ctx, nullptr);
        // Two digits stand for one byte: the 32 digits of an MD5 digest give 16 bytes of output.
        const size_t n = std::strlen(c.digest) / 2;
        // Fed in two pieces; then once more after a reset.
        for (int round = 0; round < 2; ++round) {
            // For "abc" the pieces are 1 and 2 bytes long, for "a" 0 and 1. The empty message
            // gives two updates of length 0, which must succeed as well.
            const size_t half = c.data.size() / 2;
            ASSERT_EQ(entry<BytesFn>(f + "_update")(ctx, c.data.data(), static_cast<int>(half)), 0);
            ASSERT_EQ(entry<BytesFn>(f + "_update")(ctx, c.data.data() + half, static_cast<int>(c.data.size() - half)),
                      0);
            Bytes out(n);
            // One byte too few has to be refused without finishing the digest, because the next
            // call asks the same context for the full result and must get it.
            EXPECT_NE(entry<OutFn>(f + "_final")(ctx, out.data(), static_cast<int>(n - 1)), 0) << "short output";
            ASSERT_EQ(entry<OutFn>(f + "_final")(ctx, out.data(), static_cast<int>(n)), 0) << lastError(ctx);
            EXPECT_EQ(toHex(out), c.digest) << c.family << " '" << c.data << "' round " << round;
            // The reset makes the context ready for a new message after the final. Without it the
            // second round would not start from a clean state. DestroyFn is used because reset has
            // the same signature.
            ASSERT_EQ(entry<DestroyFn>(f + "_reset")(ctx), 0);
        }
        entry<DestroyFn>(f + "_destroy")(ctx);
    }
}

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256, SHA-512), with the keys longer than a block.
TEST_F(YwclStandin, HmacVectors)
{
    // The vectors cover keys shorter and longer than the hash block. 80 bytes exceed the 64 of MD5
    // and SHA-1, and 131 exceed even the 128 of SHA-512; HMAC first hashes such a key and uses the
    // digest in its place.
    const std::string hiThere = "Hi There";
    const std::string bigKeyFirst = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string bigData = "This is a test using a larger than block-size key and a larger than block-size data. "
                                "The key needs to be hashed before being used by the HMAC algorithm.";
    const struct {
        const char* family;
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {"md5", repeat('\x0b', 16), hiThere, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"md5", repeat('\xaa', 80), bigKeyFirst, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"sha1", repeat('\x0b', 20), hiThere, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"sha1", repeat('\xaa', 80), bigKeyFirst, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"sha256", repeat('\x0b', 20), hiThere, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256", repeat('\xaa', 131), bigKeyFirst,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha256", repeat('\xaa', 131), bigData, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"sha512", repeat('\x0b', 20), hiThere,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"sha512", repeat('\xaa', 131), bigKeyFirst,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"sha512", repeat('\xaa', 131), bigData,
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        const std::string f = std::string("ywcl_") + c.family;
        char reason[1024];
        void* ctx = entry<InitFn>(f + "_init")(nullptr, reason, sizeof reason);
        // The HMAC entries work on the context of the plain digest, so no separate init is needed.
        // The key must go in before any data, as it forms the start of the inner hash.
        ASSERT_EQ(entry<BytesFn>(f + "_hmac_init")(ctx, c.key.data(), static_cast<int>(c.key.size())), 0);
        ASSERT_EQ(entry<BytesFn>(f + "_hmac_update")(ctx, c.data.data(), static_cast<int>(c.data.size())), 0);
        const size_t n = std::strlen(c.mac) / 2;
        Bytes out(n);
        ASSERT_EQ(entry<OutFn>(f + "_hmac_final")(ctx, out.data(), static_cast<int>(n)), 0) << lastError(ctx);
        EXPECT_EQ(toHex(out), c.mac) << c.family << " key " << c.key.size();
        entry<DestroyFn>(f + "_destroy")(ctx);
    }
}

TEST_F(YwclStandin, RandomEntries)
{
    char reason[1024];
    void* ctx = entry<InitFn>("ywcl_frand_init")(nullptr, reason, sizeof reason);
    ASSERT_NE(ctx, nullptr);
    // Random output has no expected value to compare with. What can be checked is that two draws
    // differ, even with a reseed between them, and that the first has replaced the zeros in its
    // buffer: 32 bytes, or 64 digits.
    unsigned char a[32] = {0}, b[32] = {0};
    ASSERT_EQ(entry<OutFn>("ywcl_frand_get")(ctx, a, sizeof a), 0);
    ASSERT_EQ(entry<BytesFn>("ywcl_frand_reseed")(ctx, "seed", 4), 0);
    ASSERT_EQ(entry<OutFn>("ywcl_frand_get")(ctx, b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_NE(toHex(a, sizeof a), std::string(64, '0'));
    entry<DestroyFn>("ywcl_frand_destroy")(ctx);
}

TEST_F(YwclStandin, ResolvedOnlyEntriesFailPlainly)
{
    // These entries exist under their names but carry out no work. A caller gets a plain failure,
    // a null context or -1, instead of a result that looks usable.
    char reason[1024] = "";
    EXPECT_EQ(entry<InitFn>("ywcl_des_init")(nullptr, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, "not supported");
    // Cleared so that the text from the des call cannot satisfy the next comparison.
    reason[0] = '\0';
    EXPECT_EQ(entry<InitFn>("ywcl_twister_init")(nullptr, reason, sizeof reason), nullptr);
    EXPECT_STREQ(reason, "not supported");
    EXPECT_EQ(entry<int (*)(void*)>("ywcl_free_mem")(nullptr), -1);
    EXPECT_EQ(entry<int (*)(void*, const void*, int, void*)>("ywcl_scramble")(nullptr, "x", 1, reason), -1);
    // aes itself works, as its ECB vectors show; its CBC entry is the one not supported. There is
    // a context in this case, so the reason is read through lastError.
    void* aes = entry<InitFn>("ywcl_aes_init")(nullptr, reason, sizeof reason);
    unsigned char iv[16] = {0};
    EXPECT_EQ(entry<CbcFn>("ywcl_aes_cbc_encrypt")(aes, iv, 16, iv, iv), -1);
    EXPECT_EQ(lastError(aes), "not supported");
    entry<DestroyFn>("ywcl_aes_destroy")(aes);
    EXPECT_EQ(entry<int (*)()>("ywcl_get_status")(), 0);
    EXPECT_NE(std::string(entry<const char* (*)()>("ywcl_get_version")()), "");
}

// ---- RSA ----

using ExportFn = int (*)(void*, unsigned char*, int*);
using CryptFn = int (*)(void*, const void*, int, void*, int*);
using SignFn = int (*)(void*, const void*, int, void*, int);
using VerifyFn = int (*)(void*, const void*, int, const void*, int);

// Adds what the RSA tests share: new contexts, one common key pair, and the two-step export.
// Contexts from newContext belong to the test that made them and are destroyed there, while the
// one from keyed stays.
class YwclStandinRsa : public YwclStandin {
protected:
    void* newContext()
    {
        char reason[1024];
        void* ctx = entry<InitFn>("ywcl_rsa_init")(nullptr, reason, sizeof reason);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do
        // not compile in a function that returns one.
        EXPECT_NE(ctx, nullptr) << reason;
        return ctx;
    }
    // One key pair for the whole program: generation is slow under emulation.
    void* keyed()
    {
        // The context is shared by the tests and lives until the process ends, so a test must not
        // destroy it and has to undo any setting it changes, as the raw mode test does with
        // padding.
        static void* s_ctx = nullptr;
        if (s_ctx == nullptr) {
            s_ctx = newContext();
            EXPECT_EQ(entry<int (*)(void*, int)>("ywcl_rsa_gen_key_pair")(s_ctx, 2048), 0) << lastError(s_ctx);
        }
        return s_ctx;
    }
    Bytes exported(void* ctx, const char* name)
    {
        // The first call passes no buffer and size 0. It fails with errno 4, the report for a
        // buffer too small, and puts the needed size into size.
        int size = 0;
        EXPECT_NE(entry<ExportFn>(name)(ctx, nullptr, &size), 0);
        EXPECT_EQ(lastErrno(ctx), 4);
        Bytes out(static_cast<size_t>(size));
        EXPECT_EQ(entry<ExportFn>(name)(ctx, out.data(), &size), 0) << lastError(ctx);
        // The second call sets size again to what it wrote, and the result is cut to that length
        // so that comparisons see no trailing bytes.
        out.resize(static_cast<size_t>(size));
        return out;
    }
    int modBits(void* ctx)
    {
        int bits = 0;
        EXPECT_EQ(entry<int (*)(void*, int*)>("ywcl_rsa_get_mod_size")(ctx, &bits), 0);
        return bits;
    }
};

TEST_F(YwclStandinRsa, ExportIntoATooSmallBufferGivesTheSize)
{
    void* ctx = keyed();
    for (const char* name :
         {"ywcl_rsa_get_pri_key", "ywcl_rsa_get_pri_key_der", "ywcl_rsa_get_pub_key", "ywcl_rsa_get_pub_key_der"}) {
        unsigned char small[10];
        // A recognisable filler shows whether the refused export touched the buffer; zeros could
        // be mistaken for output.
        std::memset(small, 0x5a, sizeof small);
        int size = sizeof small;
        EXPECT_NE(entry<ExportFn>(name)(ctx, small, &size), 0) << name;
        EXPECT_EQ(lastErrno(ctx), 4) << name;
        EXPECT_GT(size, 10) << name;
        EXPECT_EQ(small[0], 0x5a) << "nothing written";
        const Bytes full = exported(ctx, name);
        // The size given on refusal must equal the length of a real export, since callers allocate
        // by it.
        EXPECT_EQ(static_cast<int>(full.size()), size);
        EXPECT_EQ(full[0], 0x30) << "a DER SEQUENCE";
    }
    EXPECT_EQ(modBits(ctx), 2048);
    // A context that holds no key has no modulus, so the query must fail and give a reason.
    void* empty = newContext();
    int bits = 0;
    EXPECT_NE(entry<int (*)(void*, int*)>("ywcl_rsa_get_mod_size")(empty, &bits), 0);
    EXPECT_NE(lastError(empty), "");
    entry<DestroyFn>("ywcl_rsa_destroy")(empty);
}

TEST_F(YwclStandinRsa, KeysOfBothFormsReadBack)
{
    void* ctx = keyed();
    const struct {
        const char* get;
        const char* set;
    } forms[] = {
        {"ywcl_rsa_get_pri_key", "ywcl_rsa_set_pri_key"},
        {"ywcl_rsa_get_pri_key_der", "ywcl_rsa_set_pri_key_der"},
        {"ywcl_rsa_get_pub_key", "ywcl_rsa_set_pub_key"},
        {"ywcl_rsa_get_pub_key_der", "ywcl_rsa_set_pub_key_der"},
    };
    // The public key in this form is the yardstick: whatever form a key was loaded from, exporting
    // it again this way must give the same bytes.
    const Bytes spki = exported(ctx, "ywcl_rsa_get_pub_key_der");
    for (const auto& f : forms) {
        const Bytes key = exported(ctx, f.get);
        void* other = newContext();
        ASSERT_EQ(entry<BytesFn>(f.set)(other, key.data(), static_cast<int>(key.size())), 0)
            << f.set << ": " << lastError(other);
        // For the two private forms this also shows that the public part is available after
        // loading a private key alone.
        EXPECT_EQ(exported(other, "ywcl_rsa_get_pub_key_der"), spki) << f.set;
        EXPECT_EQ(modBits(other), 2048);
        entry<DestroyFn>("ywcl_rsa_destroy")(other);
    }
}

TEST_F(YwclStandinRsa, PaddedRoundTripsAndTheLengthLimit)
{
    void* ctx = keyed();
    // One byte more than fits, so that the refused call at the end still has real data behind its
    // length.
    Bytes data(246);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 13 + 1);
    Bytes out(256), back(256);
    int n = 0;
    // PKCS #1 padding takes at least 11 bytes of the 256-byte modulus, which leaves 245 for data.
    // The output fills the whole modulus regardless of the input length.
    ASSERT_EQ(entry<CryptFn>("ywcl_rsa_encrypt")(ctx, data.data(), 245, out.data(), &n), 0) << lastError(ctx);
    EXPECT_EQ(n, 256);
    int m = 0;
    ASSERT_EQ(entry<CryptFn>("ywcl_rsa_decrypt")(ctx, out.data(), n, back.data(), &m), 0) << lastError(ctx);
    ASSERT_EQ(m, 245);
    EXPECT_EQ(std::memcmp(back.data(), data.data(), 245), 0);
    // 246 bytes would leave 10 for the padding, so the call has to fail instead of cutting the
    // data short.
    EXPECT_NE(entry<CryptFn>("ywcl_rsa_encrypt")(ctx, data.data(), 246, out.data(), &n), 0);
    EXPECT_NE(lastError(ctx), "");
}

TEST_F(YwclStandinRsa, RawModeWorksOnTheWholeModulus)
{
    void* ctx = keyed();
    // Without padding the input is taken as one big number. This changes the shared context, hence
    // the switch back at the end.
    ASSERT_EQ(entry<int (*)(void*, bool)>("ywcl_rsa_enable_padding")(ctx, false), 0);
    const unsigned char small[3] = {1, 2, 3};
    Bytes out(256), back(256);
    int n = 0, m = 0;
    ASSERT_EQ(entry<CryptFn>("ywcl_rsa_encrypt")(ctx, small, 3, out.data(), &n), 0) << lastError(ctx);
    EXPECT_EQ(n, 256);
    ASSERT_EQ(entry<CryptFn>("ywcl_rsa_decrypt")(ctx, out.data(), n, back.data(), &m), 0) << lastError(ctx);
    ASSERT_EQ(m, 256);
    // Raw decryption cannot know how long the input was and returns the full width: 253 zero
    // bytes, which are 506 digits, and then the three bytes.
    EXPECT_EQ(toHex(back), std::string(506, '0') + "010203") << "left-padded with zeros";
    // An input not below the modulus fails.
    const Bytes all(256, 0xff);
    // 256 bytes of 0xff are 2^2048-1, which no 2048-bit modulus exceeds. RSA can represent only
    // numbers below the modulus.
    EXPECT_NE(entry<CryptFn>("ywcl_rsa_encrypt")(ctx, all.data(), 256, out.data(), &n), 0);
    // The tests share this context, and those that rely on padding may run after this one.
    ASSERT_EQ(entry<int (*)(void*, bool)>("ywcl_rsa_enable_padding")(ctx, true), 0);
}

TEST_F(YwclStandinRsa, SignAndVerify)
{
    void* ctx = keyed();
    std::string data = "the data that is signed";
    Bytes signature(256);
    // The signature is as long as the modulus, 256 bytes. The capacity passed is one less,
    // although the vector itself is large enough.
    EXPECT_NE(entry<SignFn>("ywcl_rsa_sign")(ctx, data.data(), static_cast<int>(data.size()), signature.data(), 255), 0)
        << "buffer shorter than the modulus";
    ASSERT_EQ(entry<SignFn>("ywcl_rsa_sign")(ctx, data.data(), static_cast<int>(data.size()), signature.data(), 256), 0)
        << lastError(ctx);
    // A public-only context verifies.
    const Bytes pub = exported(ctx, "ywcl_rsa_get_pub_key");
    void* verifier = newContext();
    ASSERT_EQ(entry<BytesFn>("ywcl_rsa_set_pub_key")(verifier, pub.data(), static_cast<int>(pub.size())), 0);
    EXPECT_EQ(entry<VerifyFn>("ywcl_rsa_verify")(verifier, data.data(), static_cast<int>(data.size()),
                                                 signature.data(), 256),
              0);
    // Flipping the lowest bit turns the space at index 3 into '!'. One changed bit in the data
    // must be enough to reject the signature.
    data[3] ^= 1;
    EXPECT_NE(entry<VerifyFn>("ywcl_rsa_verify")(verifier, data.data(), static_cast<int>(data.size()),
                                                 signature.data(), 256),
              0);
    // The same XOR restores the data, so the failure expected next can come from the damaged
    // signature alone.
    data[3] ^= 1;
    signature[100] ^= 0x40;
    EXPECT_NE(entry<VerifyFn>("ywcl_rsa_verify")(verifier, data.data(), static_cast<int>(data.size()),
                                                 signature.data(), 256),
              0);
    entry<DestroyFn>("ywcl_rsa_destroy")(verifier);
}

std::string readText(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, which the later key or modulus checks then reject.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    // Binary again, since DER is not text and a translated byte would break its lengths. An
    // existing file is replaced.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Run only by check_rsa_keys.sh (hence disabled) with the folder where openssl put its keys: reads them all, then
// writes this library's keys for openssl to read.
TEST_F(YwclStandinRsa, DISABLED_ExchangesKeyFilesWithOpenssl)
{
    // The folder comes from the environment because the script chooses it; a run without it is
    // reported as skipped rather than failed.
    const char* dir = std::getenv("YW_RSA_KEY_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "run by check_rsa_keys.sh";
    const std::string d = dir;
    std::string modulus = readText(d + "/k.modulus");
    // The file's line end is stripped so that only the digits take part in the comparisons.
    while (!modulus.empty() && (modulus.back() == '\n' || modulus.back() == '\r'))
        modulus.pop_back();
    auto modulusOf = [&](void* ctx) {
        // The public key's PKCS #1 form holds the modulus as its first INTEGER.
        const Bytes pub = exported(ctx, "ywcl_rsa_get_pub_key");
        std::string text = toHex(pub);
        // The INTEGER tag 02 is followed by the length 129, written either as 82 0081 or as 81 81,
        // so 8 or 6 digits are skipped to reach the value. This fits a 1024-bit modulus: 128 bytes
        // and a leading zero.
        const size_t at = text.find("02820081") != std::string::npos ? text.find("02820081") + 8
                                                                       : text.find("028181") + 6;
        // 129 bytes are 258 digits. DER puts a 00 byte before a number whose top bit is set, and
        // removing it leaves the 256 digits of the modulus.
        std::string n = text.substr(at, 258);
        if (n.compare(0, 2, "00") == 0)
            n = n.substr(2);
        // toHex writes lower case, while the modulus text is compared in upper case.
        for (char& c : n)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    using PemPass = int (*)(void*, const char*, const char*);
    using Pem = int (*)(void*, const char*);
    for (const char* file : {"k.pem", "k.pkcs1.pem", "k.enc.pem"}) {
        void* ctx = newContext();
        const std::string pem = readText(d + "/" + file);
        ASSERT_EQ(entry<PemPass>("ywcl_rsa_set_pri_key_pem")(ctx, pem.c_str(), "pass-phrase"), 0)
            << file << ": " << lastError(ctx);
        EXPECT_EQ(modulusOf(ctx), modulus) << file;
        entry<DestroyFn>("ywcl_rsa_destroy")(ctx);
    }
    {
        void* ctx = newContext();
        const std::string pem = readText(d + "/k.enc.pem");
        // The encrypted key must be refused with a wrong pass phrase, which shows that its success
        // above depended on the right one.
        EXPECT_NE(entry<PemPass>("ywcl_rsa_set_pri_key_pem")(ctx, pem.c_str(), "wrong"), 0);
        entry<DestroyFn>("ywcl_rsa_destroy")(ctx);
    }
    for (const char* file : {"k.pub.pem", "k.rsapub.pem"}) {
        void* ctx = newContext();
        const std::string pem = readText(d + "/" + file);
        ASSERT_EQ(entry<Pem>("ywcl_rsa_set_pub_key_pem")(ctx, pem.c_str()), 0) << file << ": " << lastError(ctx);
        EXPECT_EQ(modulusOf(ctx), modulus) << file;
        entry<DestroyFn>("ywcl_rsa_destroy")(ctx);
    }
    void* ctx = newContext();
    // 1024 bits and not the 2048 of the shared key, because modulusOf looks for an INTEGER of 129
    // bytes.
    ASSERT_EQ(entry<int (*)(void*, int)>("ywcl_rsa_gen_key_pair")(ctx, 1024), 0);
    writeBytes(d + "/pri.pkcs1.der", exported(ctx, "ywcl_rsa_get_pri_key"));
    writeBytes(d + "/pri.pkcs8.der", exported(ctx, "ywcl_rsa_get_pri_key_der"));
    writeBytes(d + "/pub.pkcs1.der", exported(ctx, "ywcl_rsa_get_pub_key"));
    writeBytes(d + "/pub.spki.der", exported(ctx, "ywcl_rsa_get_pub_key_der"));
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the test returns to the script.
    std::ofstream(d + "/modulus.txt") << modulusOf(ctx) << "\n";
    entry<DestroyFn>("ywcl_rsa_destroy")(ctx);
}

} // namespace
