// The modes of the block cipher base over a small cipher written here, so that the mode code is
// checked apart from the outside library: ECB padding, CBC chaining and CS2 ciphertext stealing,
// OFB streaming, the IV and block-size rules and every precondition message.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/YwcBlockCipher.h"

namespace {

using cryptotest::bucket;
using cryptotest::Bytes;
using cryptotest::message;
using cryptotest::toHex;

// An invertible toy: byte i of the output is byte i+1 of the input plus key byte i.
class ToyCipher : public YwcBlockCipher {
public:
    // A size of 0 leaves the block size unset and withKey = false leaves the key unset, so the
    // precondition tests can lack one thing at a time. The 99 is the kind that kind() must hand
    // back.
    explicit ToyCipher(int blockSize, bool withKey = true) : YwcBlockCipher(99)
    {
        if (blockSize > 0)
            setBlockSize(blockSize);
        if (withKey) {
            unsigned char key[32];
            // The sum is cut to a byte: 0x14 for i = 0, 0x25 for i = 1, 0x13 for i = 15. The 32
            // values all differ, so using the wrong key position changes the output.
            for (int i = 0; i < 32; ++i)
                key[i] = static_cast<unsigned char>(0x11 * (i + 1) + 3);
            setKey(key, 32);
        }
    }
    void setKey(const YwcBucket& key) override { setKey(key.data(), key.size()); }
    // Does no checking of its own. The length must be above zero, because the block functions take
    // an index modulo m_key.size().
    void setKey(const void* key, int length) override
    {
        m_key.assign(static_cast<const unsigned char*>(key), static_cast<const unsigned char*>(key) + length);
        // An inherited flag that the derived class has to raise itself once it holds a key.
        m_bKeySet = true;
    }
    void encBlock(const void* in, void* out) override
    {
        // Counts decryptions as well as encryptions, so a test can show that a refused call never
        // reached the cipher.
        ++calls;
        const unsigned char* p = static_cast<const unsigned char*>(in);
        // Output is gathered here first, so in and out may be the same buffer. 256 bytes is the
        // largest block size the base class accepts.
        unsigned char tmp[256];
        const int b = blockSize();
        // With 8-byte blocks out[0] = in[1] + 0x14 and out[7] = in[0] + 0x8b, modulo 256. Blocks
        // longer than the key reuse it from the start.
        for (int i = 0; i < b; ++i)
            tmp[i] = static_cast<unsigned char>(p[(i + 1) % b] + m_key[static_cast<size_t>(i) % m_key.size()]);
        std::memcpy(out, tmp, static_cast<size_t>(b));
    }
    void decBlock(const void* in, void* out) override
    {
        ++calls;
        const unsigned char* p = static_cast<const unsigned char*>(in);
        unsigned char tmp[256];
        const int b = blockSize();
        // Undoes encBlock: subtract the key byte, then put the result back one place further, so
        // in[0] - 0x14 goes to out[1].
        for (int i = 0; i < b; ++i)
            tmp[(i + 1) % b] = static_cast<unsigned char>(p[i] - m_key[static_cast<size_t>(i) % m_key.size()]);
        std::memcpy(out, tmp, static_cast<size_t>(b));
    }
    // Encrypts a single block apart from the mode code, for the results worked out by hand. The
    // argument must be exactly one block long, since the output is sized from it. It raises calls
    // too.
    Bytes enc(const Bytes& block)
    {
        Bytes out(block.size());
        encBlock(block.data(), out.data());
        return out;
    }
    // Lets a test change the block size of a cipher that already has a key and an IV.
    void setBlockSizeForTest(int size) { setBlockSize(size); }
    int calls = 0;

private:
    Bytes m_key;
};

// Repeatable test data: pattern(3) is 37, 48, 59. A shorter pattern with the same seed is a prefix
// of a longer one, and values repeat only after 256 bytes, so swapped or shifted blocks show up.
Bytes pattern(int n, int seed = 1)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[static_cast<size_t>(i)] = static_cast<unsigned char>(seed * 37 + i * 11);
    return b;
}

// The result has the length of a, so b must be at least as long.
Bytes xorOf(Bytes a, const Bytes& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        a[i] ^= b[i];
    return a;
}

// Copies n bytes starting at from; from + n must not pass the end.
Bytes slice(const Bytes& b, size_t from, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(BlockModes, EcbPadsTheLastBlock)
{
    ToyCipher c(16);
    const Bytes in = pattern(17);
    Bytes out(32, 0xCC);
    // The returned count is the padded length, 17 rounded up to 32, so the output buffer needs
    // room for that and not just for the input.
    EXPECT_EQ(c.encECB(in.data(), out.data(), 17), 32);
    EXPECT_EQ(slice(out, 0, 16), c.enc(slice(in, 0, 16)));
    // The expected second block is the one byte left over and 15 zeros.
    Bytes last(16, 0);
    last[0] = in[16];
    EXPECT_EQ(slice(out, 16, 16), c.enc(last));
    EXPECT_EQ(message([&] { c.decECB(out.data(), out.data(), 17); }),
              "YwcBlockCipher::decECB: Cannot decrypt data: Encrypted data must be provided in 16-byte blocks.");
    Bytes back(32);
    EXPECT_EQ(c.decECB(out.data(), back.data(), 32), 32);
    EXPECT_EQ(slice(back, 0, 17), in);
    // Decryption cannot tell padding from data, so a caller who needs the 17 bytes has to remember
    // the length.
    EXPECT_EQ(slice(back, 17, 15), Bytes(15, 0)) << "the padding stays";
}

TEST(BlockModes, CbcChainsAcrossCalls)
{
    ToyCipher one(16), two(16);
    const YwcBucket iv = bucket(pattern(16, 5));
    one.setIV(iv);
    two.setIV(iv);
    const Bytes in = pattern(48);
    Bytes whole(48), parts(48);
    EXPECT_EQ(one.encCBC(in.data(), whole.data(), 48), 48);
    // The same 48 bytes as above, split 32 + 16. It matches because the first call leaves its last
    // ciphertext block as the IV for the second. The split must fall on a block boundary.
    EXPECT_EQ(two.encCBC(in.data(), parts.data(), 32), 32);
    EXPECT_EQ(two.encCBC(in.data() + 32, parts.data() + 32, 16), 16);
    EXPECT_EQ(whole, parts);
    EXPECT_EQ(toHex(one.iv()), toHex(slice(whole, 32, 16))) << "the IV is the last ciphertext block";
    // By hand: C1 = E(IV ^ P1).
    EXPECT_EQ(slice(whole, 0, 16), one.enc(xorOf(pattern(16, 5), slice(in, 0, 16))));
    // Decryption continues the chain too.
    ToyCipher three(16);
    three.setIV(iv);
    Bytes back(48);
    // When decrypting, the block carried over is the last ciphertext block of the input, so these
    // two calls join up in the same way.
    EXPECT_EQ(three.decCBC(whole.data(), back.data(), 32), 32);
    EXPECT_EQ(three.decCBC(whole.data() + 32, back.data() + 32, 16), 16);
    EXPECT_EQ(back, in);

    // A call ending in a partial block leaves the IV where it was.
    ToyCipher four(16);
    four.setIV(iv);
    Bytes forty(40);
    EXPECT_EQ(four.encCBC(pattern(40).data(), forty.data(), 40), 40);
    // 40 bytes are two blocks and 8 more. As the IV has not moved, the decryption below needs no
    // new setIV, but a further call would not continue this chain.
    EXPECT_EQ(toHex(four.iv()), toHex(pattern(16, 5)));
    Bytes fortyBack(40);
    EXPECT_EQ(four.decCBC(forty.data(), fortyBack.data(), 40), 40);
    EXPECT_EQ(fortyBack, pattern(40));
    EXPECT_EQ(toHex(four.iv()), toHex(pattern(16, 5)));
}

TEST(BlockModes, CiphertextStealingByHand)
{
    ToyCipher c(8);
    const Bytes ivBytes = pattern(8, 9);
    c.setIV(bucket(ivBytes));
    const Bytes in = pattern(13, 3);
    Bytes out(13);
    // 13 bytes are one block of 8 and 5 more, and the output stays at 13.
    EXPECT_EQ(c.encCBC(in.data(), out.data(), 13), 13);
    // The first block's normal CBC result. Just 5 bytes of it survive in the output.
    const Bytes e = c.enc(xorOf(ivBytes, slice(in, 0, 8)));
    Bytes tail(8, 0);
    std::memcpy(tail.data(), in.data() + 8, 5);
    // The tail is padded with zeros and chained on e. Decrypting d gives e XOR tail, and where the
    // tail is zero that is e itself, which brings back the 3 bytes of e that were dropped.
    const Bytes d = c.enc(xorOf(e, tail));
    // The full block d comes first and the cut block e last. The decryption depends on this order.
    EXPECT_EQ(slice(out, 0, 8), d);
    EXPECT_EQ(slice(out, 8, 5), slice(e, 0, 5));
    Bytes back(13);
    EXPECT_EQ(c.decCBC(out.data(), back.data(), 13), 13);
    EXPECT_EQ(back, in);

    // Every length from one block on, with several blocks before the partial one.
    for (int n = 8; n <= 40; ++n) {
        ToyCipher k(8);
        k.setIV(bucket(ivBytes));
        // The length doubles as the seed, so the data differs from one length to the next.
        const Bytes data = pattern(n, n);
        Bytes enc(static_cast<size_t>(n)), dec(static_cast<size_t>(n));
        ASSERT_EQ(k.encCBC(data.data(), enc.data(), n), n);
        k.setIV(bucket(ivBytes)); // whole blocks moved it on
        ASSERT_EQ(k.decCBC(enc.data(), dec.data(), n), n);
        EXPECT_EQ(dec, data) << n;
    }
}

TEST(BlockModes, ShortInputsAndTooShortCiphertext)
{
    ToyCipher c(8);
    const Bytes ivBytes = pattern(8, 4);
    c.setIV(bucket(ivBytes));
    const Bytes in = pattern(5);
    // Below one block there is no earlier block to steal from, so 5 bytes grow to a full 8 and the
    // buffer must be that large.
    Bytes out(8, 0xCC);
    EXPECT_EQ(c.encCBC(in.data(), out.data(), 5), 8);
    Bytes padded(8, 0);
    std::memcpy(padded.data(), in.data(), 5);
    EXPECT_EQ(out, c.enc(xorOf(padded, ivBytes)));
    // The output is a whole block, yet the IV stays, because the input was a partial one. That
    // lets the decryption below run without a reset.
    EXPECT_EQ(toHex(c.iv()), toHex(ivBytes));
    Bytes back(8, 0xCC);
    EXPECT_EQ(c.decCBC(out.data(), back.data(), 8), 8);
    // The three zero bytes of padding remain, as with ECB.
    EXPECT_EQ(back, padded);
    EXPECT_EQ(message([&] { c.decCBC(out.data(), back.data(), 7); }),
              "YwcBlockCipher::decCBC: Cannot decrypt data: Encrypted data length is smaller than the block size.");
}

TEST(BlockModes, OfbStreamsAcrossCalls)
{
    ToyCipher c(8);
    const Bytes ivBytes = pattern(8, 6);
    // The stream position lives in the context and not in the cipher, so two streams can run side
    // by side on one object and setIV is not needed.
    YwcBlockCipher::OFBCtx whole{bucket(ivBytes), 0};
    YwcBlockCipher::OFBCtx parts{bucket(ivBytes), 0};
    Bytes a = pattern(11), b = pattern(11);
    c.encOFB(a.data(), 11, &whole);
    c.encOFB(b.data(), 5, &parts);
    // Three keystream bytes are left after the first 5. This call uses them up, then takes 3 from
    // a new block.
    c.encOFB(b.data() + 5, 6, &parts);
    EXPECT_EQ(a, b);
    // Counts the unused bytes of the current keystream block, not the used ones: 11 bytes take 8 +
    // 3, and 8 - 3 = 5.
    EXPECT_EQ(parts.remaining, 5);
    // By hand: the keystream is E(IV), E(E(IV)).
    const Bytes k1 = c.enc(ivBytes), k2 = c.enc(k1);
    Bytes keystream = k1;
    keystream.insert(keystream.end(), k2.begin(), k2.begin() + 3);
    EXPECT_EQ(a, xorOf(pattern(11), keystream));
    // The same call decrypts.
    YwcBlockCipher::OFBCtx again{bucket(ivBytes), 0};
    // OFB is an XOR with the keystream, so a second pass restores the data, provided the context
    // starts again from the IV.
    c.encOFB(a.data(), 11, &again);
    EXPECT_EQ(a, pattern(11));
    // A feedback of another size is cut or padded to one block.
    YwcBlockCipher::OFBCtx longer{bucket(pattern(12, 6)), 0};
    Bytes x = pattern(3);
    c.encOFB(x.data(), 3, &longer);
    // The size is corrected in the caller's context: the 12 bytes were cut to the first 8 before
    // encryption.
    EXPECT_EQ(longer.feedback.size(), 8);
    EXPECT_EQ(x, xorOf(pattern(3), slice(c.enc(slice(pattern(12, 6), 0, 8)), 0, 3)));
    // A remaining count outside the block is refused before any byte is read.
    for (int bad : {-1, 9}) {
        // With 8-byte blocks, -1 and 9 lie just outside the range on either side.
        YwcBlockCipher::OFBCtx broken{bucket(ivBytes), bad};
        EXPECT_EQ(message([&] { c.encOFB(x.data(), 3, &broken); }),
                  "YwcBlockCipher::encOFB: Cannot process data: Invalid OFB context state.")
            << bad;
    }
}

TEST(BlockModes, IvAndBlockSize)
{
    ToyCipher c(16);
    c.setIV(bucket(pattern(4)));
    // Four bytes are filled up with 12 zero bytes, which are 24 hex digits.
    EXPECT_EQ(toHex(c.iv()), toHex(pattern(4)) + std::string(24, '0'));
    c.setIV(bucket(pattern(20)));
    EXPECT_EQ(toHex(c.iv()), toHex(slice(pattern(20), 0, 16)));

    // 512 is a power of two and 257 is not, yet both get the range message, so the range is
    // checked before the power-of-two rule.
    for (int size : {0, 512, -3, 257}) {
        EXPECT_EQ(message([&] { c.setBlockSizeForTest(size); }),
                  "YwcBlockCipher::setBlockSize: Invalid block size " + std::to_string(size) + " specified.");
    }
    // These lie within 1 to 256 but have more than one bit set.
    for (int size : {12, 3, 255, 96}) {
        EXPECT_EQ(message([&] { c.setBlockSizeForTest(size); }),
                  "YwcBlockCipher::setBlockSize: Invalid block size " + std::to_string(size) +
                      " specified: must be a power of 2.");
        EXPECT_EQ(c.blockSize(), 16) << "a refused size changes nothing";
        EXPECT_EQ(c.blockExponent(), 4);
    }
    // The smallest size allowed; the exponent is the base-2 logarithm, 0 here and 8 for 256.
    c.setBlockSizeForTest(1);
    EXPECT_EQ(c.blockSize(), 1);
    EXPECT_EQ(c.blockExponent(), 0);
    c.setBlockSizeForTest(256);
    EXPECT_EQ(c.blockExponent(), 8);
    EXPECT_EQ(c.iv().size(), 256) << "a shorter IV grows with the block";
    // The first 16 bytes of the IV survive even though the block size was 1 in between, so
    // shrinking the block does not cut the stored IV.
    EXPECT_EQ(toHex(c.iv()).substr(0, 32), toHex(slice(pattern(20), 0, 16)));
    EXPECT_EQ(c.kind(), 99);
}

TEST(BlockModes, BucketForms)
{
    ToyCipher c(16);
    c.setIV(bucket(pattern(16, 2)));
    EXPECT_EQ(c.encCBC(YwcBucket(0)).size(), 0);
    const YwcBucket twenty = bucket(pattern(20));
    const YwcBucket enc = c.encCBC(twenty);
    EXPECT_EQ(enc.size(), 20);
    // The IV from the top of the test still applies: the empty call did not move it, nor did 20
    // bytes, which end in a partial block.
    EXPECT_EQ(toHex(c.decCBC(enc)), toHex(twenty));
    EXPECT_EQ(c.encCBC(bucket(pattern(5))).size(), 16);
    const YwcBucket ecb = c.encECB(bucket(pattern(17)));
    EXPECT_EQ(ecb.size(), 32);
    // 34 hex digits are the 17 original bytes; the padding after them is skipped.
    EXPECT_EQ(toHex(c.decECB(ecb)).substr(0, 34), toHex(pattern(17)));
    EXPECT_EQ(c.encECB(YwcBucket(0)).size(), 0);
    EXPECT_EQ(c.decECB(YwcBucket(0)).size(), 0);
    // Over the inline limit.
    const YwcBucket big = bucket(pattern(300));
    // 300 bytes are 18 blocks and 12 more, so the IV stays put and the outer decryption starts
    // where the inner encryption did.
    EXPECT_EQ(toHex(c.decCBC(c.encCBC(big))), toHex(big));
}

TEST(BlockModes, PreconditionMessages)
{
    unsigned char in[32] = {1}, out[32];
    YwcBlockCipher::OFBCtx ctx{YwcBucket(8), 0};
    const std::string ecbEnc = "YwcBlockCipher::encECB: Cannot encrypt data: ";
    const std::string ecbDec = "YwcBlockCipher::decECB: Cannot decrypt data: ";
    const std::string cbcEnc = "YwcBlockCipher::encCBC: Cannot encrypt data: ";
    const std::string cbcDec = "YwcBlockCipher::decCBC: Cannot decrypt data: ";
    // Shorter than the other prefixes because the two messages about the context do not contain
    // "Cannot process data".
    const std::string ofb = "YwcBlockCipher::encOFB: ";

    // Block size and IV are set, so the key is the one thing missing.
    ToyCipher noKey(8, false);
    noKey.setIV(YwcBucket(8));
    EXPECT_EQ(message([&] { noKey.encECB(in, out, 8); }), ecbEnc + "The key must be preset.");
    EXPECT_EQ(message([&] { noKey.decECB(in, out, 8); }), ecbDec + "The key must be preset.");
    // Written out in full because this text differs from the prefix that the other encCBC messages
    // share.
    EXPECT_EQ(message([&] { noKey.encCBC(in, out, 8); }),
              "YwcBlockCipher::encCBC: Cannot enccrypt data: The key must be preset.");
    EXPECT_EQ(message([&] { noKey.decCBC(in, out, 8); }), cbcDec + "The key must be preset.");
    EXPECT_EQ(message([&] { noKey.encOFB(in, 8, &ctx); }), ofb + "Cannot process data: The key must be preset.");
    EXPECT_EQ(noKey.calls, 0);

    // Has a key but no block size. It cannot be given an IV either, so the CBC messages below also
    // show that the size is checked before the IV.
    ToyCipher noSize(0);
    EXPECT_EQ(message([&] { noSize.setIV(YwcBucket(8)); }),
              "YwcBlockCipher::setIV: Cannot set IV: Block size is not known yet.");
    EXPECT_EQ(message([&] { noSize.encECB(in, out, 8); }), ecbEnc + "Block size has not been set yet.");
    EXPECT_EQ(message([&] { noSize.decECB(in, out, 8); }), ecbDec + "Block size has not been set yet.");
    EXPECT_EQ(message([&] { noSize.encCBC(in, out, 8); }), cbcEnc + "Block size has not been set yet.");
    EXPECT_EQ(message([&] { noSize.decCBC(in, out, 8); }), cbcDec + "Block size has not been set yet.");
    EXPECT_EQ(message([&] { noSize.encOFB(in, 8, &ctx); }), ofb + "Cannot process data: Block size has not been set yet.");

    ToyCipher noIv(8);
    EXPECT_EQ(message([&] { noIv.encCBC(in, out, 8); }), cbcEnc + "IV must be preset.");
    EXPECT_EQ(message([&] { noIv.decCBC(in, out, 8); }), cbcDec + "IV must be preset.");
    // OFB does not use the cipher's own IV, so what is refused here is the null context, and below
    // it a context with empty feedback.
    EXPECT_EQ(message([&] { noIv.encOFB(in, 8, nullptr); }), ofb + "Invalid pointer to OFB Context provided");
    YwcBlockCipher::OFBCtx empty{YwcBucket(0), 0};
    EXPECT_EQ(message([&] { noIv.encOFB(in, 8, &empty); }), ofb + "Empty IV provided");

    ToyCipher ready(8);
    ready.setIV(YwcBucket(8));
    EXPECT_EQ(message([&] { ready.encECB(in, nullptr, 8); }), ecbEnc + "NULL output buffer pointer.");
    EXPECT_EQ(message([&] { ready.decECB(in, nullptr, 8); }), ecbDec + "NULL output buffer pointer.");
    EXPECT_EQ(message([&] { ready.encCBC(in, nullptr, 8); }), cbcEnc + "NULL output buffer pointer.");
    EXPECT_EQ(message([&] { ready.decCBC(in, nullptr, 8); }), cbcDec + "NULL output buffer pointer.");
    // A null input or nothing to do returns 0 even with a null output; so does a negative length.
    for (int length : {0, -8}) {
        // The length is looked at before the output pointer, so these calls return 0 where a
        // length of 8 was refused above.
        EXPECT_EQ(ready.encECB(in, nullptr, length), 0);
        EXPECT_EQ(ready.decECB(in, nullptr, length), 0);
        EXPECT_EQ(ready.encCBC(in, nullptr, length), 0);
        EXPECT_EQ(ready.decCBC(in, nullptr, length), 0);
    }
    EXPECT_EQ(ready.encECB(nullptr, nullptr, 8), 0);
    // Three bytes would be too short for decCBC; the null input is noticed first and gives 0
    // instead of that error.
    EXPECT_EQ(ready.decCBC(nullptr, nullptr, 3), 0);
    // Covers the refused calls and the ones that had nothing to do: neither kind touched the
    // cipher.
    EXPECT_EQ(ready.calls, 0);
    ready.encOFB(in, -4, &ctx);
    EXPECT_EQ(ctx.remaining, 0);
    // A failed precondition leaves the IV.
    ready.setIV(bucket(pattern(8)));
    // Two whole blocks would have moved the IV, so this shows that the checks come before the
    // chaining state is changed.
    EXPECT_NE(message([&] { ready.encCBC(in, nullptr, 16); }), "");
    EXPECT_EQ(toHex(ready.iv()), toHex(pattern(8)));
}

} // namespace
