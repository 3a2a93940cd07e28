// The four digests over the stand-in, as objects and one-shot functions: published vectors,
// HMAC by key, pieces, reset, the buffer rules, constructor failures, and SHA-2 of random data
// against the pipeline's own SHA-2 code.
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/YwcMD5.h"
#include "crypto/YwcSHA1.h"
#include "crypto/YwcSHA256.h"
#include "crypto/YwcSHA512.h"
#include "pipeline/Sha2.h"

namespace {

using cryptotest::message;
using cryptotest::toHex;

struct Member {
    const char* className;
    const char* family;
    const char* name;
    int size;
    std::function<YwcHash*()> make;
    std::function<YwcBucket(const void*, int)> oneShot;
};

// Built on first use and kept for the whole run, so references to its rows stay valid. A digest
// added here is picked up by the tests that loop over members(); the vector and HMAC tests also
// need cases of their own.
const std::vector<Member>& members()
{
    static const std::vector<Member> s = {
        {"YwcMD5", "md5", "MD5", 16, [] { return new YwcMD5; }, Ywc::md5},
        {"YwcSHA1", "sha1", "SHA1", 20, [] { return new YwcSHA1; }, Ywc::sha1},
        {"YwcSHA256", "sha256", "SHA256", 32, [] { return new YwcSHA256; }, Ywc::sha256},
        {"YwcSHA512", "sha512", "SHA512", 64, [] { return new YwcSHA512; }, Ywc::sha512},
    };
    return s;
}

// Looks a row up by its family text. A misspelt family in a case table aborts the run, as there is
// no row to return a reference to.
const Member& member(const std::string& family)
{
    for (const Member& m : members())
        if (family == m.family)
            return m;
    std::abort();
}

class HashFamily : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

// 56 characters, or 448 bits. With the 0x80 byte and the 8-byte length that is 65 bytes, one more
// than a 64-byte block, so SHA-1 and SHA-256 need a second block just for the padding.
const char k448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST_F(HashFamily, VectorsThroughObjectsAndOneShots)
{
    const struct {
        const char* family;
        std::string data;
        const char* digest;
    } cases[] = {
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha512", "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha512", k448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
         "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    };
    for (const auto& c : cases) {
        const Member& m = member(c.family);
        // A new object needs no reset.
        std::unique_ptr<YwcHash> h(m.make());
        // digestSize can be read as soon as the object is made, before any data is added.
        EXPECT_EQ(h->digestSize, m.size);
        h->addData(c.data.data(), static_cast<int>(c.data.size()));
        EXPECT_EQ(toHex(h->finish()), c.digest) << m.className << " '" << c.data << "'";
        EXPECT_EQ(toHex(m.oneShot(c.data.data(), static_cast<int>(c.data.size()))), c.digest) << m.className;
    }
}

TEST_F(HashFamily, HmacByKeyAndBackToPlain)
{
    const std::string hiThere = "Hi There";
    // Goes with keys of 80 and 131 bytes. They are longer than the block, which is 64 bytes for
    // SHA-1 and SHA-256 and 128 for SHA-512, so HMAC has to hash the key before using it.
    const std::string bigKeyFirst = "Test Using Larger Than Block-Size Key - Hash Key First";
    const struct {
        const char* family;
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        {"md5", std::string(16, '\x0b'), hiThere, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"md5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {"sha1", std::string(80, '\xaa'), bigKeyFirst, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"sha256", std::string(20, '\x0b'), hiThere,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256", std::string(131, '\xaa'), bigKeyFirst,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha512", std::string(131, '\xaa'), bigKeyFirst,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const auto& c : cases) {
        const Member& m = member(c.family);
        std::unique_ptr<YwcHash> h(m.make());
        h->key = YwcBucket(c.key.data(), static_cast<int>(c.key.size()));
        // The key is assigned to an object that already exists, and the reset() that follows
        // starts the keyed digest. The second round shows that the key outlives finish() and
        // another reset().
        for (int round = 0; round < 2; ++round) {
            h->reset();
            h->addData(c.data.data(), static_cast<int>(c.data.size()));
            EXPECT_EQ(toHex(h->finish()), c.mac) << m.className << " round " << round;
        }
        // An empty key followed by reset() turns the object back into a plain digest, equal to the
        // one-shot result.
        h->key = YwcBucket(0);
        h->reset();
        h->addData("abc", 3);
        EXPECT_EQ(toHex(h->finish()), toHex(m.oneShot("abc", 3))) << m.className;
    }
}

TEST_F(HashFamily, PiecesResetAndBuffers)
{
    std::mt19937 random(5);
    std::vector<unsigned char> data(300);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    for (const Member& m : members()) {
        const std::string whole = toHex(m.oneShot(data.data(), static_cast<int>(data.size())));
        std::unique_ptr<YwcHash> h(m.make());
        // Splits run from 0 to 294 in steps of 7. Because 7 is odd, the 43 splits all fall at
        // different offsets within a 64-byte block, and the first one makes the first piece empty.
        for (size_t split = 0; split <= data.size(); split += 7) {
            // The object was finished in the previous pass, so it needs a reset before it takes
            // data again.
            h->reset();
            h->addData(data.data(), static_cast<int>(split));
            // Adding zero bytes in the middle must leave the digest unchanged.
            h->addData(data.data(), 0);
            h->addData(data.data() + split, static_cast<int>(data.size() - split));
            ASSERT_EQ(toHex(h->finish()), whole) << m.className << " split " << split;
        }
        // A second digest after reset equals a new object's.
        h->reset();
        h->addData("x", 1);
        std::unique_ptr<YwcHash> fresh(m.make());
        fresh->addData("x", 1);
        EXPECT_EQ(toHex(h->finish()), toHex(fresh->finish()));

        // A buffer 44 bytes longer than the digest is allowed; only the first m.size bytes are
        // compared below.
        std::vector<unsigned char> out(static_cast<size_t>(m.size) + 44, 0xEE);
        h->reset();
        EXPECT_EQ(message([&] { h->_finish(out.data(), m.size - 1); }),
                  std::string(m.className) + "::finish: Buffer for " + m.name + " digest must be at least " +
                      std::to_string(m.size) + "-byte long.");
        // There is no reset after the refused call, so this also shows that a buffer one byte
        // short, 15 for MD5, leaves the digest ready to finish. No data was added, hence the
        // comparison with the digest of nothing.
        h->_finish(out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(toHex(out.data(), static_cast<size_t>(m.size)), toHex(m.oneShot("", 0))) << m.className;
    }
}

TEST_F(HashFamily, ConstructorFailures)
{
    for (const Member& m : members()) {
        setenv("YWCL_STANDIN_FAIL_INIT", m.family, 1);
        EXPECT_EQ(message([&] { std::unique_ptr<YwcHash> h(m.make()); }),
                  std::string(m.className) + ": Failed to instantiate " + m.name + " hasher: " + m.family +
                      " context refused by test switch");
        // Cleared within the same pass, or later tests in this process could not make this digest.
        unsetenv("YWCL_STANDIN_FAIL_INIT");
    }
}

TEST_F(HashFamily, Sha2AgainstThePipelinesOwnCode)
{
    std::mt19937 random(99);
    // Sizes from 0 to 4999 bytes cover inputs of many blocks with uneven ends. The two
    // implementations check each other, so no stored digests are needed, and the size printed on a
    // failure helps to find the case.
    for (int round = 0; round < 20; ++round) {
        std::vector<unsigned char> data(random() % 5000);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        _SHA256_CTX c256;
        SHA256_Init(&c256);
        SHA256_Update(&c256, data.data(), static_cast<uint32_t>(data.size()));
        uint8_t d256[32];
        SHA256_Final(d256, &c256);
        EXPECT_EQ(toHex(Ywc::sha256(data.data(), static_cast<int>(data.size()))), toHex(d256, 32)) << data.size();
        _SHA512_CTX c512;
        SHA512_Init(&c512);
        SHA512_Update(&c512, data.data(), static_cast<uint32_t>(data.size()));
        uint8_t d512[64];
        SHA512_Final(d512, &c512);
        EXPECT_EQ(toHex(Ywc::sha512(data.data(), static_cast<int>(data.size()))), toHex(d512, 64)) << data.size();
    }
}

} // namespace
