// The RSA class over the crypto library stand-in: modulus sizes, the chunking of encrypt and
// decrypt as the library calls see it, the key-export retry and its bound, keys of every form,
// signatures, and the protected data keys, read back by OpenSSL directly.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/Ywc.h"
#include "crypto/YwcRSA.h"
#include "crypto/Ywcl.h"
#include "support/HexVectors.h"

namespace {

using cryptotest::bucket;
using cryptotest::bytes;
using cryptotest::Bytes;
using cryptotest::hex;
using cryptotest::message;
using cryptotest::randomBytes;

// The fixed front of the error that encrypt and decrypt both give on an object without a key. The
// tests append the library's own reason to it, so a change of wording in getModSize shows up here.
const char kModSize[] = "YwcRSA::getModSize: Failed to retrieve modulus size from RSA cipher: ";
const char kWrongRsaKey[] = "Ywc::decryptDataKey: Failed to decrypt data key: wrong RSA key.";

// PKCS #1 DER private keys made once with openssl genrsa.
const Bytes& privateKey(int bits)
{
    // Each size is read from disk once per process. References into a std::map stay valid when
    // other sizes are added, so callers may hold the returned key while asking for another. An
    // entry that stayed empty is read again on the next call.
    static std::map<int, Bytes> s_keys;
    Bytes& key = s_keys[bits];
    if (key.empty()) {
        bool found = false;
        key = testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/rsa_private_" +
                                       std::to_string(bits) + ".hex",
                                   &found);
        // EXPECT and not ASSERT, because ASSERT can only return from a function without a result.
        // A missing file therefore lets the test run on with whatever was read.
        EXPECT_TRUE(found) << bits;
    }
    return key;
}

// The public half in the library's own form, taken from the private key.
Bytes publicKey(int bits)
{
    // The public half is never stored as a vector: the private key goes into a throwaway object
    // and getPubKey(false) hands it out in the form that setPubKey(..., false) takes back.
    YwcRSA rsa;
    const Bytes& pri = privateKey(bits);
    rsa.setPriKey(pri.data(), static_cast<int>(pri.size()), false);
    return bytes(rsa.getPubKey(false));
}

// Calls of one library entry, seen through a recorder put in its place for one test.
template <typename Fn>
class EntrySwap {
public:
    // The entry in place is saved before the replacement goes in, and the destructor puts it back.
    // That also holds when an ASSERT leaves the test early, so later tests find the real entry
    // again. The entry is kept by reference and must outlive this object.
    EntrySwap(YwclEntry<Fn>& entry, Fn replacement) : m_entry(entry), m_saved(entry.get())
    {
        m_entry.set(replacement);
    }
    ~EntrySwap() { m_entry.set(m_saved); }
    // A recorder passes its calls on through g_realCrypt or g_realExport, so the test has to store
    // this value there before it makes the first library call under the swap.
    Fn saved() const { return m_saved; }

private:
    YwclEntry<Fn>& m_entry;
    Fn m_saved;
};

// The recorders are plain functions and can't capture anything, so they share these globals with
// the tests. Entries are only appended; a test that makes several measurements clears the list
// between them.
std::vector<int> g_lengths;
// Serves the encrypt and the decrypt entry alike, as both have this type. Only one of them can be
// recorded at a time.
ywcl_fn::Crypt g_realCrypt = nullptr;
ywcl_fn::Export g_realExport = nullptr;
// Read by greedyExport only. SetUp does not reset it, so a test that changes it has to put it back
// to 0.
int g_askFor = 0;

int recordCrypt(void* ctx, const void* in, int length, void* out, int* outLength)
{
    // Noted before the call, so a call that fails in the library is counted too.
    g_lengths.push_back(length);
    return g_realCrypt(ctx, in, length, out, outLength);
}

int recordExport(void* ctx, unsigned char* buffer, int* size)
{
    // The size goes in as the room offered and can come back as the size needed, so it is noted
    // before the library can overwrite it.
    g_lengths.push_back(*size);
    return g_realExport(ctx, buffer, size);
}

// Says "too small" (errno 4 from the library itself) and asks for g_askFor bytes, or one more
// byte than last time when g_askFor is 0.
int greedyExport(void* ctx, unsigned char*, int* size)
{
    g_lengths.push_back(*size);
    // The real export runs with no buffer just to leave the library's own error behind. It gets a
    // copy of the size, so what it reports does not disturb the size this function asks for.
    int need = *size;
    g_realExport(ctx, nullptr, &need);
    *size = g_askFor > 0 ? g_askFor : *size + 1;
    return -1;
}

class Rsa : public ::testing::Test {
protected:
    void SetUp() override
    {
        cryptotest::useStandin();
        g_lengths.clear();
    }
    // Loads a stored private key in the library form. Calling it again on the same object replaces
    // the key, which the modulus size test relies on.
    void keyed(YwcRSA& rsa, int bits)
    {
        const Bytes& pri = privateKey(bits);
        rsa.setPriKey(pri.data(), static_cast<int>(pri.size()), false);
    }
};

TEST_F(Rsa, ModulusSizeInBytes)
{
    YwcRSA rsa;
    keyed(rsa, 2048);
    EXPECT_EQ(rsa.getModSize(), 256);
    keyed(rsa, 1023);
    // The size is rounded up to whole bytes: 1023 bits need 128 bytes, since 127 bytes hold only
    // 1016 bits.
    EXPECT_EQ(rsa.getModSize(), 128);
    keyed(rsa, 4096);
    EXPECT_EQ(rsa.getModSize(), 512);
}

// The lengths given are 0, yet encrypt and decrypt still fail: the modulus size is asked for
// before the length matters. The key export has its own message, and verify answers false instead
// of throwing.
TEST_F(Rsa, KeylessObjectReportsTheModulusSizeFirst)
{
    YwcRSA rsa;
    unsigned char out[16];
    EXPECT_EQ(message([&] { rsa.encrypt(out, out, 0); }), std::string(kModSize) + "RSA key not set");
    EXPECT_EQ(message([&] { rsa.decrypt(out, out, 0); }), std::string(kModSize) + "RSA key not set");
    EXPECT_EQ(message([&] { rsa.getPubKey(true); }),
              "YwcRSA::getPubKey: Failed to retrieve RSA public key from RSA cipher: RSA key not set");
    EXPECT_FALSE(rsa.verify(out, 1, out, 16));
}

// PKCS #1 v1.5 padding takes at least 11 bytes of a block, so a 256-byte modulus leaves 245 for
// data. An input of 246 bytes is cut into 245 and 1 and gives 512 bytes of output. Raw chunks use
// the full 256.
TEST_F(Rsa, ChunksOfEncryptAndDecrypt)
{
    YwcRSA rsa;
    keyed(rsa, 2048);
    // Only the encrypt entry is swapped, so the decrypt calls further down leave the recorded
    // lengths alone.
    EntrySwap<ywcl_fn::Crypt> enc(Ywcl::rsa_encrypt, recordCrypt);
    g_realCrypt = enc.saved();
    std::mt19937 random(7);
    const Bytes data = randomBytes(random, 512);
    std::vector<unsigned char> out(1024);

    // The lengths sit on both sides of a chunk's edge. An empty padded input makes no library call
    // and writes nothing; a raw input of 300 bytes ends in a short chunk of 44, which still gives
    // a whole block.
    const struct {
        bool padding;
        int length;
        std::vector<int> chunks;
    } cases[] = {
        {true, 245, {245}},   {true, 246, {245, 1}}, {true, 0, {}},        {true, 490, {245, 245}},
        {false, 512, {256, 256}}, {false, 300, {256, 44}}, {false, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.padding ? " padded" : " raw"));
        rsa.enablePadding(c.padding);
        // A copy for this case, so that clearing the first byte of its raw blocks does not change
        // the data for the cases after it.
        Bytes in(data.begin(), data.begin() + c.length);
        // Raw blocks must stay below the modulus.
        for (int i = 0; i < c.length; i += 256)
            in[static_cast<size_t>(i)] = 0;
        g_lengths.clear();
        const int written = rsa.encrypt(in.data(), out.data(), c.length);
        EXPECT_EQ(g_lengths, c.chunks);
        // A short last chunk costs a full block as well, so the output length depends on the
        // number of chunks and not on the input length.
        EXPECT_EQ(written, 256 * static_cast<int>(c.chunks.size()));
        // Only padded blocks carry their clear length. A raw block comes back as a whole modulus,
        // so its length could not be compared with the input's.
        if (c.padding) {
            // The extra byte gives the vector a real buffer for the empty case, where nothing was
            // written.
            std::vector<unsigned char> back(static_cast<size_t>(written) + 1);
            ASSERT_EQ(rsa.decrypt(out.data(), back.data(), written), c.length);
            EXPECT_EQ(Bytes(back.begin(), back.begin() + c.length), in);
        }
    }
}

TEST_F(Rsa, DecryptTakesWholeModulusBlocks)
{
    YwcRSA rsa;
    keyed(rsa, 2048);
    std::vector<unsigned char> cipher(512);
    const Bytes clear = {0x00, 0x11, 0x22};
    ASSERT_EQ(rsa.encrypt(clear.data(), cipher.data(), 3), 256);
    // Encrypted on its own and placed right behind the first block, so the two blocks together
    // look like one long ciphertext.
    ASSERT_EQ(rsa.encrypt(clear.data(), cipher.data() + 256, 3), 256);
    std::vector<unsigned char> out(512);
    // A length of 255 is refused before any block is decrypted, while 0 counts as a multiple of
    // the modulus and simply gives 0 bytes.
    EXPECT_EQ(message([&] { rsa.decrypt(cipher.data(), out.data(), 255); }),
              "YwcRSA::decrypt: Cannot decrypt RSA ciphertext: data length is not multiple of the modulus.");
    EXPECT_EQ(rsa.decrypt(cipher.data(), out.data(), 0), 0);

    // Swapped in only now, so the list holds nothing but the calls of the 512-byte decrypt below.
    EntrySwap<ywcl_fn::Crypt> dec(Ywcl::rsa_decrypt, recordCrypt);
    g_realCrypt = dec.saved();
    // The clear bytes of the two blocks are joined without a gap, 3 + 3 = 6, although each block
    // takes up 256 bytes of ciphertext.
    EXPECT_EQ(rsa.decrypt(cipher.data(), out.data(), 512), 6);
    EXPECT_EQ(g_lengths, (std::vector<int>{256, 256}));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x00, 0x11, 0x22, 0x00, 0x11, 0x22}));

    // Without padding the library gives whole blocks back.
    rsa.enablePadding(false);
    g_lengths.clear();
    // The same ciphertext as before: with padding off, the padding bytes stay in the output, so
    // the result is 2 * 256 bytes and not 6.
    EXPECT_EQ(rsa.decrypt(cipher.data(), out.data(), 512), 512);
    // A block above the modulus fails in the library; the block before it stays written.
    std::fill(cipher.begin() + 256, cipher.end(), 0xff);
    rsa.enablePadding(true);
    const std::string text = message([&] { rsa.decrypt(cipher.data(), out.data(), 512); });
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix and leaves the library's further wording open.
    EXPECT_EQ(text.rfind("YwcRSA::decrypt: Failed to decrypt one data block with RSA: RSA decryption failed", 0), 0u)
        << text;
    // The raw decrypt before left padding bytes at the front of this buffer, so finding the clear
    // bytes there shows that the failed call wrote its first block.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), clear);
}

// SEQUENCE { INTEGER n, INTEGER 3 } for a modulus given by its bytes.
Bytes pkcs1Public(const Bytes& n)
{
    // The zero byte in front keeps the integer positive when the top bit of the modulus is set, as
    // it is for both moduli used here. Lengths are written in DER's one-byte form, which holds for
    // a modulus of up to 121 bytes.
    Bytes integer = {0x02, static_cast<unsigned char>(n.size() + 1), 0x00};
    integer.insert(integer.end(), n.begin(), n.end());
    // The 3 added here is the exponent's own integer. For 11 modulus bytes the first integer takes
    // 14 bytes, so the sequence length is 17.
    Bytes out = {0x30, static_cast<unsigned char>(integer.size() + 3)};
    out.insert(out.end(), integer.begin(), integer.end());
    out.insert(out.end(), {0x02, 0x01, 0x03});
    return out;
}

TEST_F(Rsa, ModulusTooSmallForAChunkIsRefused)
{
    // 88 bits: 11 bytes, no room beside the padding; a byte more leaves room for one.
    Bytes n11(11, 0);
    // The top bit makes the modulus exactly 88 bits long and the last byte makes it odd. It needs
    // no known factors, as only the public side is used.
    n11[0] = 0x80;
    n11[10] = 0x01;
    YwcRSA rsa;
    const Bytes key = pkcs1Public(n11);
    rsa.setPubKey(key.data(), static_cast<int>(key.size()), false);
    ASSERT_EQ(rsa.getModSize(), 11);
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char out[64];
    EXPECT_EQ(message([&] { rsa.encrypt(in, out, 4); }),
              "YwcRSA::encrypt: Failed to retrieve modulus size from RSA cipher: a modulus of 11 bytes is too small.");
    // An empty input is refused too, though with a 2048-bit key it passes: the room left in a
    // block is checked before there is any chunk to encrypt.
    EXPECT_EQ(message([&] { rsa.encrypt(in, out, 0); }),
              "YwcRSA::encrypt: Failed to retrieve modulus size from RSA cipher: a modulus of 11 bytes is too small.");
    const Bytes data(static_cast<size_t>(10), 1);
    // The data key path ends in the same encrypt, and its error comes through unchanged.
    EXPECT_EQ(message([&] { Ywc::encryptDataKey(bucket(data), bucket(key), false); }),
              "YwcRSA::encrypt: Failed to retrieve modulus size from RSA cipher: a modulus of 11 bytes is too small.");
    // Raw, the same modulus takes chunks of 11 bytes.
    rsa.enablePadding(false);
    // One byte of input still fills a whole block of 11.
    EXPECT_EQ(rsa.encrypt(in, out, 1), 11);

    YwcRSA one;
    // A modulus of a single byte is refused even without padding. getModSize itself accepts it, so
    // the refusal belongs to encrypt.
    const Bytes tiny = pkcs1Public({0xc5});
    one.setPubKey(tiny.data(), static_cast<int>(tiny.size()), false);
    ASSERT_EQ(one.getModSize(), 1);
    one.enablePadding(false);
    EXPECT_EQ(message([&] { one.encrypt(in, out, 1); }),
              "YwcRSA::encrypt: Failed to retrieve modulus size from RSA cipher: a modulus of 1 bytes is too small.");
}

// The first export offers 1024 bytes. A 4096-bit private key does not fit, so the library reports
// the size it needs and the second call offers exactly that.
TEST_F(Rsa, ExportRetriesOnceWithTheReportedSize)
{
    YwcRSA rsa;
    keyed(rsa, 4096);
    YwcBucket der;
    {
        // The inner block ends the swap before the key is exported again in the library form
        // below, so the list keeps just these two calls.
        EntrySwap<ywcl_fn::Export> swap(Ywcl::rsa_get_pri_key_der, recordExport);
        g_realExport = swap.saved();
        der = rsa.getPriKey(true);
    }
    ASSERT_EQ(g_lengths.size(), 2u);
    EXPECT_EQ(g_lengths[0], 1024);
    // The recorder notes the room offered, so this compares the second buffer with the length of
    // the key finally returned.
    EXPECT_EQ(g_lengths[1], der.size());
    EXPECT_GT(der.size(), 1024);
    // The whole PKCS #8 key, as OpenSSL reads it.
    const unsigned char* p = der.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_AutoPrivateKey(nullptr, &p, der.size()),
                                                          EVP_PKEY_free);
    ASSERT_NE(key.get(), nullptr);
    // OpenSSL moves the pointer past what it has parsed. Standing at the end means that the bucket
    // carries no spare bytes from the larger buffer.
    EXPECT_EQ(p, der.data() + der.size());
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);

    // The library form of the same key is the vector itself.
    EXPECT_EQ(bytes(rsa.getPriKey(false)), privateKey(4096));
}

// A library that is never satisfied must not keep the export going. There are two bounds: the
// number of calls and the size that will be allocated.
TEST_F(Rsa, ExportRetryIsBounded)
{
    YwcRSA rsa;
    keyed(rsa, 1023);
    const char failed[] = "YwcRSA::getPubKey: Failed to retrieve RSA public key from RSA cipher: ";
    EntrySwap<ywcl_fn::Export> swap(Ywcl::rsa_get_pub_key, greedyExport);
    g_realExport = swap.saved();

    g_askFor = 0;
    std::string text = message([&] { rsa.getPubKey(false); });
    EXPECT_EQ(text.rfind(failed, 0), 0u) << text;
    // With one more byte asked for each time, the export gives up after eight calls, from 1024 up
    // to 1031.
    EXPECT_EQ(g_lengths, (std::vector<int>{1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031}));

    g_lengths.clear();
    // One byte above 1 MiB, 1048577: the request is turned down at once, so no second call is
    // recorded.
    g_askFor = (1 << 20) + 1;
    text = message([&] { rsa.getPubKey(false); });
    EXPECT_EQ(text.rfind(failed, 0), 0u) << text;
    EXPECT_EQ(g_lengths, (std::vector<int>{1024}));
    // Back to the default by hand, as the fixture leaves this global alone.
    g_askFor = 0;
}

// One 1023-bit pair is written in three public and three private forms. Each public form encrypts
// for each private form, nine pairings, so a form that loads a different key shows up as a failed
// decrypt.
TEST_F(Rsa, KeysOfEveryForm)
{
    YwcRSA source;
    keyed(source, 1023);
    const YwcBucket pubDer = source.getPubKey(true);
    const YwcBucket priDer = source.getPriKey(true);
    const YwcBucket pubOwn = source.getPubKey(false);

    // PEM texts written by OpenSSL: a public key and a private key under a pass phrase.
    const Bytes& pri = privateKey(1023);
    // A separate pointer, because OpenSSL advances the one it is given.
    const unsigned char* p = pri.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pri.size())), EVP_PKEY_free);
    ASSERT_NE(key.get(), nullptr);
    auto pemOf = [&](bool privatePart) {
        BIO* bio = BIO_new(BIO_s_mem());
        // With no callback, OpenSSL takes the last argument as a zero-terminated pass phrase. The
        // cast is there because the parameter is not const.
        const int ok = privatePart ? PEM_write_bio_PrivateKey(bio, key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                                              const_cast<char*>("pem pass"))
                                   : PEM_write_bio_PUBKEY(bio, key.get());
        EXPECT_EQ(ok, 1);
        char* text = nullptr;
        const long n = BIO_get_mem_data(bio, &text);
        // The text belongs to the BIO, so it has to be copied before the BIO is freed.
        std::string pem(text, static_cast<size_t>(n));
        BIO_free(bio);
        return pem;
    };
    const std::string pubPem = pemOf(false);
    const std::string priPem = pemOf(true);

    const Bytes clear = {'d', 'a', 't', 'a'};
    std::vector<unsigned char> cipher(128);
    std::vector<unsigned char> back(128);
    // A new object for each call, so a key left from an earlier pairing can't stand in for one
    // that failed to load. The ciphertext goes into the shared buffer that decryptWith reads, so
    // this has to run first.
    auto encryptWith = [&](const std::function<void(YwcRSA&)>& set) {
        YwcRSA rsa;
        set(rsa);
        EXPECT_EQ(rsa.encrypt(clear.data(), cipher.data(), 4), 128);
    };
    auto decryptWith = [&](const std::function<void(YwcRSA&)>& set) {
        YwcRSA rsa;
        set(rsa);
        EXPECT_EQ(rsa.decrypt(cipher.data(), back.data(), 128), 4);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 4), clear);
    };
    const std::vector<std::function<void(YwcRSA&)>> publics = {
        [&](YwcRSA& r) { r.setPubKey(pubDer.data(), pubDer.size(), true); },
        [&](YwcRSA& r) { r.setPubKey(pubOwn.data(), pubOwn.size(), false); },
        [&](YwcRSA& r) { r.setPubKeyPEM(pubPem.c_str()); },
    };
    const std::vector<std::function<void(YwcRSA&)>> privates = {
        [&](YwcRSA& r) { r.setPriKey(priDer.data(), priDer.size(), true); },
        [&](YwcRSA& r) { r.setPriKey(pri.data(), static_cast<int>(pri.size()), false); },
        [&](YwcRSA& r) { r.setPriKeyPEM(priPem.c_str(), "pem pass"); },
    };
    for (size_t i = 0; i < publics.size(); ++i)
        for (size_t j = 0; j < privates.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + "/" + std::to_string(j));
            encryptWith(publics[i]);
            decryptWith(privates[j]);
        }

    YwcRSA rsa;
    const char* const garbage = "not a key";
    // Nine characters, matching the length passed below. The fourth refusal differs from the
    // others: its key text is good and only the pass phrase is wrong.
    const struct {
        std::function<void()> call;
        const char* prefix;
    } refused[] = {
        {[&] { rsa.setPubKey(garbage, 9, true); }, "YwcRSA::setPubKey: Failed to set RSA public key: "},
        {[&] { rsa.setPubKeyPEM(garbage); }, "YwcRSA::setPubKeyPEM: Failed to set RSA public key: "},
        {[&] { rsa.setPriKey(garbage, 9, false); }, "YwcRSA::setPriKey: Failed to set RSA private key: "},
        {[&] { rsa.setPriKeyPEM(priPem.c_str(), "other"); }, "YwcRSA::setPriKeyPEM: Failed to set RSA private key: "},
    };
    for (const auto& r : refused) {
        const std::string text = message(r.call);
        EXPECT_EQ(text.rfind(r.prefix, 0), 0u) << text;
        // The text must be longer than the prefix, meaning that some library reason follows it.
        // Its wording is left open, as it differs with the form of the key.
        EXPECT_GT(text.size(), std::strlen(r.prefix)) << text;
    }
    // A public key alone has no private half to give.
    rsa.setPubKeyPEM(pubPem.c_str());
    // The object has just refused four keys and still takes a good one. The missing private half
    // is reported as such and not as a missing key.
    EXPECT_EQ(message([&] { rsa.getPriKey(true); }),
              "YwcRSA::getPriKey: Failed to retrieve RSA private key from RSA cipher: RSA private key not set");
}

TEST_F(Rsa, GeneratedPairsWork)
{
    for (const bool der : {true, false}) {
        SCOPED_TRACE(der);
        // Both buckets start with old content, which the generated keys have to replace. Bytes
        // left over would upset the parsing or the end checks below.
        YwcBucket pub("old", 3);
        YwcBucket pri("old", 3);
        Ywc::generateRSAPair(1024, pub, pri, der);
        YwcRSA encryptor;
        encryptor.setPubKey(pub.data(), pub.size(), der);
        EXPECT_EQ(encryptor.getModSize(), 128);
        // OpenSSL reads both halves (SubjectPublicKeyInfo and PKCS #8, or PKCS #1) as one pair.
        const unsigned char* p = pub.data();
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pubKey(
            der ? d2i_PUBKEY(nullptr, &p, pub.size()) : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, pub.size()),
            EVP_PKEY_free);
        ASSERT_NE(pubKey.get(), nullptr);
        EXPECT_EQ(p, pub.data() + pub.size());
        // The pointer was moved through the public key and is now set to the start of the private
        // one.
        p = pri.data();
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> priKey(
            der ? d2i_AutoPrivateKey(nullptr, &p, pri.size())
                : d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, pri.size()),
            EVP_PKEY_free);
        ASSERT_NE(priKey.get(), nullptr);
        EXPECT_EQ(p, pri.data() + pri.size());
        EXPECT_EQ(EVP_PKEY_get_bits(priKey.get()), 1024);
        // OpenSSL compares the public parts here, which ties the two separately exported halves to
        // the same pair.
        EXPECT_EQ(EVP_PKEY_eq(pubKey.get(), priKey.get()), 1);

        const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8};
        const YwcBucket enc = Ywc::encryptDataKey(bucket(key), pub, der);
        EXPECT_EQ(bytes(Ywc::decryptDataKey(enc, pri, der)), key);
    }
    YwcBucket pub;
    YwcBucket pri;
    // An unsupported length fails in the library, and its reason, with the length in it, is passed
    // on.
    EXPECT_EQ(message([&] { YwcRSA::genKeyPair(100, pub, pri, true); }),
              "YwcRSA::genKeyPair: Failed to generate RSA key pair: Unsupported modulus length 100");
}

TEST_F(Rsa, SignAndVerify)
{
    YwcRSA rsa;
    keyed(rsa, 2048);
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    // A signature is as long as the modulus, 256 bytes for this key.
    std::vector<unsigned char> signature(256);
    rsa.sign(data.data(), 100, signature.data(), 256);
    EXPECT_TRUE(rsa.verify(data.data(), 100, signature.data(), 256));
    data[40] ^= 1;
    EXPECT_FALSE(rsa.verify(data.data(), 100, signature.data(), 256));
    // The same bit is flipped back, so the data is right again and the next check fails because of
    // the signature alone.
    data[40] ^= 1;
    signature[0] ^= 1;
    EXPECT_FALSE(rsa.verify(data.data(), 100, signature.data(), 256));
    // The library's text alone.
    EXPECT_EQ(message([&] { rsa.sign(data.data(), 100, signature.data(), 255); }),
              "YwcRSA::sign: Signature buffer must hold 256 bytes");
}

TEST_F(Rsa, ConstructorFailureCarriesTheLibraryReason)
{
    cryptotest::inFreshChild([] {
        // Set ahead of useStandin and of the constructor, so both run with the switch in place.
        setenv("YWCL_STANDIN_FAIL_INIT", "rsa", 1);
        cryptotest::useStandin();
        std::string text;
        try {
            YwcRSA rsa;
        } catch (const YwException& e) {
            // The text stays empty when the constructor does not throw, so the check below fails
            // in that case as well.
            text = std::string(e.getFunctionName()) + ": " + e.getMessage();
        }
        CRYPTO_CHECK(text == "YwcRSA: Failed to instantiate RSA cipher: rsa context refused by test switch");
    });
}

// The CRC of the data keys written out bit by bit: reflected 0xEDB88320 from all ones, no final
// inversion.
unsigned int bitwiseCrc(const Bytes& data)
{
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        // The mask is all ones when the lowest bit is set and zero otherwise, so the polynomial is
        // applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The usual CRC-32 inverts this value, so a ready-made routine would give its complement. For
    // empty data the result is the starting value, 0xFFFFFFFF.
    return crc;
}

// OpenSSL's own PKCS #1 v1.5 decryption of each block, joined.
Bytes opensslDecrypt(const YwcBucket& enc, int bits)
{
    const Bytes& pri = privateKey(bits);
    const unsigned char* p = pri.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pri.size())), EVP_PKEY_free);
    EXPECT_NE(key.get(), nullptr);
    const int m = EVP_PKEY_get_size(key.get());
    Bytes out;
    // The input has to be a whole number of blocks, because each step hands m bytes to OpenSSL
    // even near the end.
    for (int at = 0; at < enc.size(); at += m) {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
        std::vector<unsigned char> block(static_cast<size_t>(m));
        // Goes in as the room in the block and comes out as the clear length, so only the real
        // clear bytes are joined below.
        size_t n = block.size();
        EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), block.data(), &n, enc.data() + at, static_cast<size_t>(m)), 1);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    return out;
}

// The 4 CRC bytes are encrypted together with the key. A key of 241 bytes fills one chunk of 245
// exactly; 242 bytes need a second block that holds just the last CRC byte. An empty key still
// gives one block.
TEST_F(Rsa, DataKeysReadByOpenssl)
{
    const YwcBucket pub = bucket(publicKey(2048));
    std::mt19937 random(11);
    for (const size_t n : {size_t(32), size_t(0), size_t(241), size_t(242), size_t(300)}) {
        SCOPED_TRACE(n);
        const Bytes key = randomBytes(random, n);
        const YwcBucket enc = Ywc::encryptDataKey(bucket(key), pub, false);
        // Adding 244 before dividing by 245 rounds up: 241 gives 489 / 245 = 1 and 242 gives 490 /
        // 245 = 2.
        EXPECT_EQ(enc.size(), 256 * static_cast<int>((n + 4 + 244) / 245));
        Bytes want = key;
        const unsigned int crc = bitwiseCrc(key);
        // The CRC follows the key with its highest byte first. This order is part of the stored
        // form, so keys already protected depend on it.
        want.insert(want.end(), {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                 static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)});
        EXPECT_EQ(opensslDecrypt(enc, 2048), want);
        EXPECT_EQ(bytes(Ywc::decryptDataKey(enc, bucket(privateKey(2048)), false)), key);
    }
}

TEST_F(Rsa, DataKeyUnderAnotherKeyOrTooShort)
{
    const Bytes key(32, 0x5a);
    const YwcBucket enc = Ywc::encryptDataKey(bucket(key), bucket(publicKey(2048)), false);
    ASSERT_EQ(enc.size(), 256);
    // Another pair (a modulus of half the size reads the block as two): a wrong key or an RSA error.
    try {
        // The 256 bytes are two whole blocks for a 128-byte modulus, so the length check lets them
        // through. The failure comes either from the library in one of the blocks or from the CRC
        // of whatever came out.
        Ywc::decryptDataKey(enc, bucket(privateKey(1023)), false);
        ADD_FAILURE() << "decrypted under another key";
    } catch (const Ywc::WrongKey& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to decrypt data key: wrong RSA key.");
    } catch (const YwException& e) {
        EXPECT_EQ(std::string(e.getFunctionName()), "YwcRSA::decrypt");
    }
    // Here the modulus is 512 bytes and the ciphertext only half a block, so decrypt stops at the
    // length and the error is not reported as a wrong key.
    EXPECT_EQ(message([&] { Ywc::decryptDataKey(enc, bucket(privateKey(4096)), false); }),
              "YwcRSA::decrypt: Cannot decrypt RSA ciphertext: data length is not multiple of the modulus.");

    // Blocks of fewer than 4 clear bytes cannot hold the CRC.
    YwcRSA rsa;
    const Bytes pub = publicKey(2048);
    rsa.setPubKey(pub.data(), static_cast<int>(pub.size()), false);
    for (int n : {3, 1}) {
        YwcBucket shortOne(256);
        const Bytes clear(static_cast<size_t>(n), 0x42);
        // These blocks decrypt without an RSA error, under the right key. It is the length check
        // for the CRC that turns them into a wrong key error.
        ASSERT_EQ(rsa.encrypt(clear.data(), shortOne.data(), n), 256);
        try {
            Ywc::decryptDataKey(shortOne, bucket(privateKey(2048)), false);
            ADD_FAILURE() << n;
        } catch (const Ywc::WrongKey& e) {
            EXPECT_EQ(std::string(e.getFunctionName()) + ": " + e.getMessage(), kWrongRsaKey);
            EXPECT_EQ(e.getLine(), -1);
        }
    }
    // A changed CRC byte.
    const Bytes clear = {1, 2, 3, 4, 5, 6};
    // Six clear bytes are long enough to be split: 1 and 2 are taken as the key, 3 to 6 as its
    // CRC. The comparison is reached and fails.
    YwcBucket changed(256);
    ASSERT_EQ(rsa.encrypt(clear.data(), changed.data(), 6), 256);
    EXPECT_THROW(Ywc::decryptDataKey(changed, bucket(privateKey(2048)), false), Ywc::WrongKey);
    // An empty public key is refused when it is set, before anything is encrypted.
    EXPECT_EQ(message([&] { Ywc::encryptDataKey(bucket(key), YwcBucket(), false); }),
              "YwcRSA::setPubKey: Failed to set RSA public key: Empty key");
}

} // namespace
