#pragma once
#include "crypto/YwcBucket.h"

// Abstract block cipher of the crypto framework: a concrete cipher gives key setup and one-block
// operations; the modes (ECB with zero padding, CBC with CS2 ciphertext stealing, OFB) and all
// checks are here. One object is used by one thread at a time. Failures throw YwException
// (errno -1). Negative lengths count as 0.
class YwcBlockCipher {
public:
    struct OFBCtx {
        // The current keystream block: the IV before the first call.
        YwcBucket feedback;
        // Keystream bytes of feedback not used yet: 0 before the first call.
        int remaining;
    };

    virtual ~YwcBlockCipher();
    virtual void setKey(const YwcBucket& key) = 0;
    virtual void setKey(const void* key, int length) = 0;
    virtual void encBlock(const void* in, void* out) = 0;
    virtual void decBlock(const void* in, void* out) = 0;

    // A power of two from 1 to 256; a refused size leaves the cipher as it was.
    void setBlockSize(int size);
    // Truncated or zero-padded to one block.
    void setIV(const YwcBucket& iv);

    int encECB(const void* in, void* out, int length);
    int decECB(const void* in, void* out, int length);
    int encCBC(const void* in, void* out, int length);
    int decCBC(const void* in, void* out, int length);
    void encOFB(void* data, int length, OFBCtx* ctx);

    YwcBucket encECB(const YwcBucket& in);
    YwcBucket decECB(const YwcBucket& in);
    YwcBucket encCBC(const YwcBucket& in);
    YwcBucket decCBC(const YwcBucket& in);

    int blockSize() const { return m_nBlockSize; }
    int blockExponent() const { return m_nBlockExponent; }
    int kind() const { return m_nKind; }
    const YwcBucket& iv() const { return m_iv; }
    bool isKeySet() const { return m_bKeySet; }

protected:
    // createCipher gives a cipher the number it was made for.
    friend class Ywc;
    explicit YwcBlockCipher(int kind);

    // What one mode says when its arguments are refused, in the order they are checked; a null
    // text is a check that mode does not make.
    struct ModeRefusals {
        const char* function;
        const char* noKey;
        const char* noBlockSize;
        const char* noIV;
        const char* shortInput;  // less than one block
        const char* raggedInput; // not whole blocks of `unit` bytes
        const char* noOutput;
    };
    // Throws the first refusal that applies; false when there is no input (nothing to do).
    // `unit` is the block the input is measured in, the cipher's own when 0.
    bool checkMode(const ModeRefusals& refusals, const void* in, const void* out, int length, int unit = 0) const;

    int m_nBlockSize;
    int m_nBlockExponent;
    int m_nKind;
    bool m_bKeySet;
    YwcBucket m_iv;

private:
    YwcBlockCipher(const YwcBlockCipher&) = delete;
    YwcBlockCipher& operator=(const YwcBlockCipher&) = delete;
};
