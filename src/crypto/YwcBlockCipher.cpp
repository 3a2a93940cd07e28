/*
 * Builds ECB, CBC and OFB processing of any length around the one-block calls encBlock and
 * decBlock. A block size and a key must be in place before any mode runs, and CBC also needs an
 * IV; checkMode enforces this for all modes. ECB pads a partial last block with zeros, while CBC
 * keeps the length by ciphertext stealing once there is at least one whole block. CBC carries its
 * chain in m_iv, whereas OFB keeps its position in the caller's context. The bucket forms size the
 * output and then call the pointer forms.
 */
#include "crypto/YwcBlockCipher.h"

#include <cstring>
#include <string>

#include "core/YwException.h"

namespace {

// Sizes the stack buffers of every mode; setBlockSize refuses anything larger, so one block always
// fits.
const int kMaxBlock = 256;

[[noreturn]] void raise(const char* function, const std::string& message)
{
    // The recorded file and line are those of this helper, so the function name is what tells the
    // callers apart.
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

std::string format(const char* pattern, int value)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void xorInto(unsigned char* target, const unsigned char* other, int count)
{
    for (int i = 0; i < count; ++i)
        target[i] ^= other[i];
}

} // namespace

// Size 0 means "not known yet", and an empty m_iv means "no IV preset"; checkMode tests for both.
YwcBlockCipher::YwcBlockCipher(int kind)
    : m_nBlockSize(0), m_nBlockExponent(0), m_nKind(kind), m_bKeySet(false), m_iv(0)
{
}

YwcBlockCipher::~YwcBlockCipher() {}

void YwcBlockCipher::setBlockSize(int size)
{
    static const char kFunction[] = "YwcBlockCipher::setBlockSize";
    if (size < 1 || size > kMaxBlock)
        raise(kFunction, format("Invalid block size %d specified.", size));
    int exponent = 0;
    // Halves the size down to 1 and refuses an odd value on the way: 16 takes four steps, giving
    // exponent 4, while 12 goes to 6, then 3, and is refused.
    for (int rest = size; rest != 1; rest >>= 1, ++exponent)
        if (rest & 1)
            raise(kFunction, format("Invalid block size %d specified: must be a power of 2.", size));
    m_nBlockSize = size;
    m_nBlockExponent = exponent;
    // A preset IV must cover a whole block, because CBC copies m_nBlockSize bytes out of it. An
    // empty one stays empty so that it still counts as missing.
    if (m_iv.size() != 0 && m_iv.size() < size)
        m_iv.resize(size);
}

void YwcBlockCipher::setIV(const YwcBucket& iv)
{
    if (m_nBlockSize == 0)
        raise("YwcBlockCipher::setIV", "Cannot set IV: Block size is not known yet.");
    YwcBucket chain(iv);
    // Fits the IV to exactly one block, whatever length the caller gave; this is why the block
    // size must come first.
    chain.resize(m_nBlockSize);
    m_iv = chain;
}

// Returns true when there is data to process and false when there is none. A null text in the
// refusals switches that check off. Key, block size and IV are tested before the data, so a badly
// prepared cipher is reported even for empty input.
bool YwcBlockCipher::checkMode(const ModeRefusals& refusals, const void* in, const void* out, int length,
                               int unit) const
{
    if (!m_bKeySet)
        raise(refusals.function, refusals.noKey);
    if (refusals.noBlockSize != nullptr && m_nBlockSize == 0)
        raise(refusals.function, refusals.noBlockSize);
    if (refusals.noIV != nullptr && m_iv.size() == 0)
        raise(refusals.function, refusals.noIV);
    if (in == nullptr || length <= 0)
        return false;
    const int block = unit != 0 ? unit : m_nBlockSize;
    if (refusals.shortInput != nullptr && length < block)
        raise(refusals.function, refusals.shortInput);
    // The mask works as a remainder only because block is a power of two: with 16, a length of 20
    // leaves 20 & 15 = 4.
    if (refusals.raggedInput != nullptr && (length & (block - 1)) != 0)
        raise(refusals.function, refusals.raggedInput);
    if (refusals.noOutput != nullptr && out == nullptr)
        raise(refusals.function, refusals.noOutput);
    return true;
}

int YwcBlockCipher::encECB(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlockCipher::encECB", "Cannot encrypt data: The key must be preset.",
        "Cannot encrypt data: Block size has not been set yet.", nullptr, nullptr, nullptr,
        "Cannot encrypt data: NULL output buffer pointer."};
    if (!checkMode(kRefusals, in, out, length))
        return 0;
    const int b = m_nBlockSize;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    // Rounds down to whole blocks: 20 bytes with exponent 4 give 16.
    const int whole = (length >> m_nBlockExponent) << m_nBlockExponent;
    for (int off = 0; off < whole; off += b)
        encBlock(src + off, dst + off);
    if (whole == length)
        return length;
    // The rest is padded with zeros to a full block, so out needs room beyond length: 20 bytes
    // with 16-byte blocks write 32. The original length is not recorded, and decECB returns the
    // padding as data.
    unsigned char last[kMaxBlock];
    std::memset(last, 0, static_cast<size_t>(b));
    std::memcpy(last, src + whole, static_cast<size_t>(length - whole));
    encBlock(last, dst + whole);
    return whole + b;
}

int YwcBlockCipher::decECB(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlockCipher::decECB", "Cannot decrypt data: The key must be preset.",
        "Cannot decrypt data: Block size has not been set yet.", nullptr, nullptr, nullptr,
        "Cannot decrypt data: NULL output buffer pointer."};
    if (!checkMode(kRefusals, in, out, length))
        return 0;
    // Its text names the block size, so it is made here, after the output check.
    if ((length & (m_nBlockSize - 1)) != 0)
        raise(kRefusals.function, format("Cannot decrypt data: Encrypted data must be provided in %d-byte blocks.",
                                m_nBlockSize));
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    for (int off = 0; off < length; off += m_nBlockSize)
        decBlock(src + off, dst + off);
    return length;
}

int YwcBlockCipher::encCBC(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlockCipher::encCBC", "Cannot enccrypt data: The key must be preset.",
        "Cannot encrypt data: Block size has not been set yet.", "Cannot encrypt data: IV must be preset.", nullptr,
        nullptr, "Cannot encrypt data: NULL output buffer pointer."};
    if (!checkMode(kRefusals, in, out, length))
        return 0;
    const int b = m_nBlockSize;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    const int r = length & (b - 1);
    unsigned char chain[kMaxBlock];
    unsigned char block[kMaxBlock];
    std::memcpy(chain, m_iv.data(), static_cast<size_t>(b));
    // With no whole block to steal from, the input is zero-padded and one full block is written,
    // so out must hold b bytes even for a length of 1. m_iv is not advanced here.
    if (length < b) {
        std::memset(block, 0, static_cast<size_t>(b));
        std::memcpy(block, src, static_cast<size_t>(length));
        xorInto(block, chain, b);
        encBlock(block, dst);
        return b;
    }
    // With a partial block, the last whole block is held aside for the stealing.
    const int chained = r == 0 ? length : length - r - b;
    // For 37 bytes and 16-byte blocks, r is 5 and chained is 16: one block goes through this loop,
    // bytes 16 to 31 are held aside and bytes 32 to 36 form the tail.
    for (int off = 0; off < chained; off += b) {
        std::memcpy(block, src + off, static_cast<size_t>(b));
        xorInto(block, chain, b);
        encBlock(block, chain);
        std::memcpy(dst + off, chain, static_cast<size_t>(b));
    }
    if (r == 0) {
        // The last ciphertext block becomes the next IV, so consecutive whole-block calls form one
        // chain. The endings with a partial block leave m_iv as it was.
        m_iv = YwcBucket(chain, b);
        return length;
    }
    unsigned char tail[kMaxBlock];
    std::memcpy(block, src + chained, static_cast<size_t>(b));
    std::memset(tail, 0, static_cast<size_t>(b));
    // The tail is copied before anything is written at chained, so input and output may be the
    // same buffer.
    std::memcpy(tail, src + chained + b, static_cast<size_t>(r));
    xorInto(block, chain, b);
    unsigned char held[kMaxBlock];
    encBlock(block, held);
    // The zero padding of the tail lets bytes r to b - 1 of held pass unchanged into this block.
    // Decryption recovers them from there, so they need not be stored.
    xorInto(tail, held, b);
    encBlock(tail, dst + chained);
    // The two last pieces are stored swapped: the full block made from the tail comes first, then
    // the first r bytes of held. That keeps the output at exactly length bytes.
    std::memcpy(dst + chained + b, held, static_cast<size_t>(r));
    return length;
}

int YwcBlockCipher::decCBC(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlockCipher::decCBC", "Cannot decrypt data: The key must be preset.",
        "Cannot decrypt data: Block size has not been set yet.", "Cannot decrypt data: IV must be preset.",
        "Cannot decrypt data: Encrypted data length is smaller than the block size.", nullptr,
        "Cannot decrypt data: NULL output buffer pointer."};
    if (!checkMode(kRefusals, in, out, length))
        return 0;
    const int b = m_nBlockSize;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    const int r = length & (b - 1);
    unsigned char chain[kMaxBlock];
    unsigned char cipher[kMaxBlock];
    unsigned char block[kMaxBlock];
    std::memcpy(chain, m_iv.data(), static_cast<size_t>(b));
    const int chained = r == 0 ? length : length - r - b;
    for (int off = 0; off < chained; off += b) {
        // Copied first because writing dst may overwrite the ciphertext when decrypting in place,
        // and it is needed afterwards as the next chain value.
        std::memcpy(cipher, src + off, static_cast<size_t>(b));
        decBlock(cipher, block);
        xorInto(block, chain, b);
        std::memcpy(dst + off, block, static_cast<size_t>(b));
        std::memcpy(chain, cipher, static_cast<size_t>(b));
    }
    if (r == 0) {
        m_iv = YwcBucket(chain, b);
        return length;
    }
    // D is the last whole input block, E* the r bytes after it.
    unsigned char x[kMaxBlock];
    unsigned char e[kMaxBlock];
    std::memcpy(cipher, src + chained, static_cast<size_t>(b));
    std::memcpy(e, src + chained + b, static_cast<size_t>(r));
    // x is the zero-padded tail XORed with the held block of encCBC.
    decBlock(cipher, x);
    unsigned char partial[kMaxBlock];
    // The first r bytes of the held block are in e, so XORing them away leaves the plain tail.
    for (int i = 0; i < r; ++i)
        partial[i] = x[i] ^ e[i];
    // Past r the tail was zero, so x holds the held block's own bytes there; they complete e to a
    // full block that can be decrypted.
    std::memcpy(e + r, x + r, static_cast<size_t>(b - r));
    decBlock(e, block);
    // chain is still the ciphertext before the two swapped pieces, or the IV when nothing was
    // chained, just as in encryption.
    xorInto(block, chain, b);
    std::memcpy(dst + chained, block, static_cast<size_t>(b));
    std::memcpy(dst + chained + b, partial, static_cast<size_t>(r));
    return length;
}

// XORs a key stream into the data in place, so the same call encrypts and decrypts. The context
// carries the stream between calls: 5 bytes and then 11 give the same result as 16 at once. A bad
// context is refused even when there is no data.
void YwcBlockCipher::encOFB(void* data, int length, OFBCtx* ctx)
{
    static const ModeRefusals kRefusals = {
        "YwcBlockCipher::encOFB", "Cannot process data: The key must be preset.",
        "Cannot process data: Block size has not been set yet.", nullptr, nullptr, nullptr, nullptr};
    // The context is checked before the data, so only the cipher's own state is checked here.
    checkMode(kRefusals, nullptr, nullptr, 0);
    const char* const kFunction = kRefusals.function;
    if (ctx == nullptr)
        raise(kFunction, "Invalid pointer to OFB Context provided");
    if (ctx->feedback.size() == 0)
        raise(kFunction, "Empty IV provided");
    const int b = m_nBlockSize;
    // remaining counts the unused bytes at the end of feedback; outside 0 to b, the index below
    // would leave the block.
    if (ctx->remaining < 0 || ctx->remaining > b)
        raise(kFunction, "Cannot process data: Invalid OFB context state.");
    if (ctx->feedback.size() != b)
        ctx->feedback.resize(b);
    if (data == nullptr || length <= 0)
        return;
    unsigned char* p = static_cast<unsigned char*>(data);
    unsigned char* feedback = ctx->feedback.data();
    unsigned char next[kMaxBlock];
    int remaining = ctx->remaining;
    for (int i = 0; i < length; ++i) {
        if (remaining == 0) {
            // Each key stream block is the encryption of the one before, starting from the IV, so
            // decBlock is not needed in this mode.
            encBlock(feedback, next);
            std::memcpy(feedback, next, static_cast<size_t>(b));
            remaining = b;
        }
        // With 8-byte blocks and 3 bytes remaining, the indexes are 5, 6 and 7; then a new block
        // starts at 0.
        p[i] ^= feedback[b - remaining];
        --remaining;
    }
    ctx->remaining = remaining;
}

YwcBucket YwcBlockCipher::encECB(const YwcBucket& in)
{
    // Avoids dividing by zero while the block size is unknown; the call below then raises the
    // proper refusal.
    const int b = m_nBlockSize > 0 ? m_nBlockSize : 1;
    const int n = in.size();
    // Rounds up to whole blocks without forming n + b - 1: 17 bytes with 16-byte blocks give (16 /
    // 16 + 1) * 16 = 32.
    YwcBucket out(n == 0 ? 0 : ((n - 1) / b + 1) * b);
    const int written = encECB(in.data(), out.data(), n);
    out.resize(written);
    return out;
}

YwcBucket YwcBlockCipher::decECB(const YwcBucket& in)
{
    YwcBucket out(in.size());
    decECB(in.data(), out.data(), in.size());
    return out;
}

YwcBucket YwcBlockCipher::encCBC(const YwcBucket& in)
{
    const int n = in.size();
    // Only input shorter than a block grows: with 16-byte blocks, 5 bytes need 16, while 37 stay
    // 37 through stealing.
    YwcBucket out(n == 0 ? 0 : (n < m_nBlockSize ? m_nBlockSize : n));
    const int written = encCBC(in.data(), out.data(), n);
    out.resize(written);
    return out;
}

YwcBucket YwcBlockCipher::decCBC(const YwcBucket& in)
{
    // Decryption writes as many bytes as it reads, so zero padding added to a short input by
    // encCBC remains in the result.
    YwcBucket out(in.size());
    decCBC(in.data(), out.data(), in.size());
    return out;
}
