/*
 * Checks the project's SHA-256, SHA-384 and SHA-512 code against published digests and against
 * OpenSSL. One helper feeds the data through Init, Update and Final in pieces of a chosen size,
 * another asks OpenSSL for the same digest in one call, and both return hex text to compare. The
 * tests vary length, piece size and memory alignment, then look at how a context is wiped and how
 * the digest object is used again. A context needs its Init before each new message.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "pipeline/Sha2.h"
#include "pipeline/cSHA512.h"
#include "support/HexVectors.h"

namespace {

std::string hex(const uint8_t* p, size_t n) { return testhex::ToHex(p, n); }

enum class Algo { Sha256, Sha384, Sha512 };

// Digest through our functions, feeding the data in pieces of `piece` bytes (0 = one call).
std::string ours(Algo algo, const std::string& data, size_t piece = 0)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    // Empty data leads to no Update call at all, so Final then has to give the digest of the empty
    // message from a fresh context.
    if (piece == 0)
        piece = n ? n : 1;
    // Room for the longest digest; SHA-256 fills 32 bytes of it and SHA-384 fills 48.
    uint8_t out[64];
    if (algo == Algo::Sha256) {
        _SHA256_CTX c;
        SHA256_Init(&c);
        for (size_t off = 0; off < n; off += piece)
            SHA256_Update(&c, p + off, static_cast<uint32_t>(std::min(piece, n - off)));
        SHA256_Final(out, &c);
        return hex(out, 32);
    }
    // SHA-384 works on the SHA-512 context, so the type does not tell the two apart. Init, Update
    // and Final must all be taken from the same family.
    _SHA512_CTX c;
    if (algo == Algo::Sha384)
        SHA384_Init(&c);
    else
        SHA512_Init(&c);
    for (size_t off = 0; off < n; off += piece) {
        // The last piece is cut to what is left: 1000 bytes in pieces of 999 go in as 999 and then
        // 1.
        uint32_t len = static_cast<uint32_t>(std::min(piece, n - off));
        if (algo == Algo::Sha384)
            SHA384_Update(&c, p + off, len);
        else
            SHA512_Update(&c, p + off, len);
    }
    if (algo == Algo::Sha384) {
        SHA384_Final(out, &c);
        return hex(out, 48);
    }
    SHA512_Final(out, &c);
    return hex(out, 64);
}

std::string reference(Algo algo, const std::string& data)
{
    const EVP_MD* md = algo == Algo::Sha256 ? EVP_sha256() : algo == Algo::Sha384 ? EVP_sha384() : EVP_sha512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, md, nullptr), 1);
    // The length comes from OpenSSL, so a digest of the wrong size fails the comparison too.
    return hex(out, len);
}

TEST(Sha2Test, SeesTheHostByteOrder)
{
    // The compiler's own macros serve as the independent answer.
    EXPECT_EQ(IsLittleEndian(), __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
}

TEST(Sha2Test, StandardVectors)
{
    // 56 bytes, or 448 bits. The padding byte and the 8-byte length no longer fit into the 64-byte
    // block (56 + 1 + 8 = 65), so SHA-256 has to add a second one.
    const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same edge for the 128-byte blocks of SHA-384 and SHA-512: 112 + 1 + 16 = 129.
    const std::string m896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                             "mnopqrstnopqrstu";
    // Exactly 15625 blocks of 64 bytes, so for SHA-256 the padding fills a block of its own.
    const std::string million(1000000, 'a');
    struct {
        Algo algo;
        // Null stands for the empty message.
        const std::string* data;
        const char* digest;
    } cases[] = {
        {Algo::Sha256, nullptr, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algo::Sha384, nullptr,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {Algo::Sha512, nullptr,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd474"
         "17a81a538327af927da3e"},
        {Algo::Sha256, &m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algo::Sha384, &m896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {Algo::Sha512, &m896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6d"
         "d26545e96e55b874be909"},
        {Algo::Sha256, &million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algo::Sha512, &million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c4"
         "9aa2e4eadb217ad8cc09b"},
    };
    const std::string abc = "abc";
    for (auto& c : cases)
        EXPECT_EQ(ours(c.algo, c.data ? *c.data : std::string()), c.digest);
    EXPECT_EQ(ours(Algo::Sha256, abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ours(Algo::Sha512, abc),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
              "3643ce80e2a9ac94fa54ca49f");
}

TEST(Sha2Test, PiecesGiveTheSameDigest)
{
    std::mt19937 rng(7);
    std::string data(1000, '\0');
    for (auto& ch : data)
        ch = static_cast<char>(rng());
    // The piece sizes lie around the block sizes 64 and 128 and around 112, where the length field
    // of a 128-byte block begins. A piece of 65, for instance, completes a 64-byte block and
    // leaves one byte waiting for the next Update.
    for (Algo algo : {Algo::Sha256, Algo::Sha384, Algo::Sha512}) {
        const std::string whole = ours(algo, data);
        for (size_t piece : {1, 63, 64, 65, 111, 112, 127, 128, 129, 999})
            EXPECT_EQ(ours(algo, data, piece), whole) << "piece " << piece;
    }
}

TEST(Sha2Test, RandomInputsAgreeWithAnIndependentImplementation)
{
    std::mt19937 rng(12345);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 0 to 699, so empty and sub-block inputs can occur as well as inputs of
        // several blocks.
        std::string data(rng() % 700, '\0');
        for (auto& ch : data)
            ch = static_cast<char>(rng());
        for (Algo algo : {Algo::Sha256, Algo::Sha384, Algo::Sha512})
            ASSERT_EQ(ours(algo, data, 1 + rng() % 200), reference(algo, data)) << "length " << data.size();
    }
}

// Long inputs taken many blocks at a time, from addresses of every alignment, as the dedupe
// module hands over its pipeline blocks.
TEST(Sha2Test, LongUnalignedInputsAgreeWithAnIndependentImplementation)
{
    std::mt19937 rng(4711);
    // The 8 spare bytes keep the longest input inside the buffer: offset 7 plus 299999 bytes ends
    // at 300006, so substr never shortens it.
    std::string buffer(300000 + 8, '\0');
    for (auto& ch : buffer)
        ch = static_cast<char>(rng());
    for (int i = 0; i < 16; ++i) {
        // Sixteen rounds use each offset from 0 to 7 twice.
        const size_t offset = static_cast<size_t>(i % 8);
        const std::string data = buffer.substr(offset, 1000 + rng() % 299000);
        _SHA512_CTX c;
        SHA512_Init(&c);
        // Points into the buffer and not into data, because the copy has an alignment of its own
        // and would hide the offset.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer.data()) + offset;
        for (size_t at = 0; at < data.size();) {
            const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 70000);
            SHA512_Update(&c, p + at, static_cast<uint32_t>(n));
            at += n;
        }
        uint8_t out[64];
        SHA512_Final(out, &c);
        ASSERT_EQ(hex(out, 64), reference(Algo::Sha512, data)) << "length " << data.size() << " at +" << offset;
    }
}

// Final without an output buffer gives no digest but must still clear the context. memcmp covers
// the whole struct, so no buffered input or hash state may remain in it.
TEST(Sha2Test, FinalWithoutDigestZeroesTheContext)
{
    _SHA512_CTX c;
    SHA512_Init(&c);
    SHA512_Update(&c, reinterpret_cast<const uint8_t*>("abc"), 3);
    SHA512_Final(nullptr, &c);
    _SHA512_CTX zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);

    _SHA256_CTX d;
    SHA256_Init(&d);
    SHA256_Update(&d, reinterpret_cast<const uint8_t*>("abc"), 3);
    SHA256_Final(nullptr, &d);
    _SHA256_CTX zero256;
    std::memset(&zero256, 0, sizeof zero256);
    EXPECT_EQ(std::memcmp(&d, &zero256, sizeof d), 0);
    // A null context has to be accepted without being written to.
    SHA256_Init(nullptr); // ignored
}

TEST(Sha2Test, DigestObjectIsReusableAfterInit)
{
    cSHA512 sha;
    EXPECT_EQ(sha.GetDigestSize(), 64);
    unsigned char a[64], b[64];
    // The same object runs twice. Equal results show that Init clears whatever the previous Finish
    // left, and the split into "ab" and "c" that Append continues the message.
    for (unsigned char* out : {a, b}) {
        sha.Init();
        sha.Append("ab", 2);
        sha.Append("c", 1);
        sha.Finish(out);
    }
    EXPECT_EQ(hex(a, 64), reference(Algo::Sha512, "abc"));
    EXPECT_EQ(std::memcmp(a, b, 64), 0);
}

} // namespace
