/*
 * Routes the block cipher interface to library functions through a per-cipher table. The declare
 * macro makes a YwcBlockCipher subclass that holds one library context, and the define macro fills
 * its methods with calls that pass the table and that context to the shared functions. The
 * constructor creates the context, setKey loads a key and only then sets m_bKeySet, encBlock and
 * decBlock handle one block, and the destructor gives the context back through destroy. Copying is
 * deleted, since two objects with one context would destroy it twice.
 */
#pragma once
#include "crypto/Ywcl.h"

// What distinguishes one block cipher of the family from another: its library entries and the
// names its failures carry. The six ciphers share the code below and differ only in this table.
struct YwcCipherFamily {
    // The entries are references, so the table holds no function of its own: whatever Ywcl::init
    // does to an entry after the table was built is seen here at the next call.
    YwclEntry<ywcl_fn::Init>& init;
    YwclEntry<ywcl_fn::Destroy>& destroy;
    YwclEntry<ywcl_fn::Bytes>& setKey;
    YwclEntry<ywcl_fn::Block>& encrypt;
    YwclEntry<ywcl_fn::Block>& decrypt;
    // These three and constructorFunction go out as the function name in YwException, so a failure
    // in shared code is reported under the name of the cipher's own method.
    const char* setKeyFunction;
    const char* encBlockFunction;
    const char* decBlockFunction;
    const char* constructorFunction;
    const char* name;
};

// Loads the library and creates a context; throws "Failed to instantiate <name> cipher: ...".
void* YwcCipherCreate(const YwcCipherFamily& family);
// Throws if the library refuses the key. A negative length is passed on as 0, so whether an empty
// key is acceptable is left to the library.
void YwcCipherSetKey(const YwcCipherFamily& family, void* context, const void* key, int length);

inline void YwcCipherBlock(const YwcCipherFamily& family, void* context, const void* in, void* out, bool encrypt);
// Builds its message from the context's last error, so call it right after the failed block,
// before any other use of that context.
[[noreturn]] void YwcCipherBlockFailed(const YwcCipherFamily& family, void* context, bool encrypt);

// No length reaches the library, so in and out must each have room for one whole block of the
// cipher, for example 8 bytes for YwcGOST.
inline void YwcCipherBlock(const YwcCipherFamily& family, void* context, const void* in, void* out, bool encrypt)
{
    if ((encrypt ? family.encrypt(context, in, out) : family.decrypt(context, in, out)) != 0)
        YwcCipherBlockFailed(family, context, encrypt);
}

// The class of one family member, declared in its own header; further members may follow.
#define YWC_DECLARE_BLOCK_CIPHER(Class, ...)                                                                  \
    class Class : public YwcBlockCipher {                                                                    \
    public:                                                                                                  \
        Class();                                                                                             \
        ~Class() override;                                                                                   \
        void setKey(const YwcBucket& key) override;                                                          \
        void setKey(const void* key, int length) override;                                                   \
        void encBlock(const void* in, void* out) override;                                                   \
        void decBlock(const void* in, void* out) override;                                                   \
        __VA_ARGS__                                                                                          \
                                                                                                             \
    private:                                                                                                 \
        Class(const Class&) = delete;                                                                        \
        Class& operator=(const Class&) = delete;                                                             \
        void* m_pContext;                                                                                    \
    };

// Its definitions, in its own source.
#define YWC_DEFINE_BLOCK_CIPHER(Class, kindNumber, blockBytes, family)                                       \
    Class::Class() : YwcBlockCipher(kindNumber), m_pContext(YwcCipherCreate(family))                         \
    {                                                                                                        \
        setBlockSize(blockBytes);                                                                            \
    }                                                                                                        \
    Class::~Class() { (family).destroy(m_pContext); }                                                        \
    void Class::setKey(const YwcBucket& key) { setKey(key.data(), key.size()); }                             \
    void Class::setKey(const void* key, int length)                                                          \
    {                                                                                                        \
        YwcCipherSetKey(family, m_pContext, key, length);                                                    \
        m_bKeySet = true;                                                                                    \
    }                                                                                                        \
    void Class::encBlock(const void* in, void* out) { YwcCipherBlock(family, m_pContext, in, out, true); }  \
    void Class::decBlock(const void* in, void* out) { YwcCipherBlock(family, m_pContext, in, out, false); }
