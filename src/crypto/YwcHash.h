/*
 * Gives digest classes one interface and hands their work to shared functions steered by a table
 * of library functions. The declare macro makes a YwcHash subclass that owns a library context,
 * and the define macro forwards its methods to YwcHashReset, YwcHashAdd and YwcHashFinish together
 * with that context and the object's current key. Data goes in through addData and the digest
 * comes out through _finish, or through finish, which supplies the buffer.
 */
#pragma once
#include "crypto/YwcBucket.h"
#include "crypto/Ywcl.h"

// Abstract message digest over the outside crypto library: a plain digest while key is empty,
// an HMAC under key otherwise. Assign key, then reset; a finished digest starts again with
// reset. One object is used by one thread at a time. Failures throw YwException (errno -1).
class YwcHash {
public:
    virtual ~YwcHash();
    virtual void reset() = 0;
    virtual void addData(const void* data, int length) = 0;
    // out must hold at least digestSize bytes.
    virtual void _finish(void* out, int length) = 0;

    // Sizes the buffer from digestSize and lets the subclass fill it through the virtual _finish,
    // so subclasses need no version of their own.
    YwcBucket finish()
    {
        YwcBucket digest(digestSize);
        _finish(digest.data(), digest.size());
        return digest;
    }

    // Read afresh on every reset, addData and _finish instead of being stored at reset. Changing
    // it from empty to set in mid-digest would send the remaining data to the HMAC functions
    // without hmacInit having run.
    YwcBucket key;
    // The define macro sets it from the family table. Lowering it afterwards makes finish throw,
    // because YwcHashFinish compares the buffer with the table's own size.
    int digestSize;

protected:
    explicit YwcHash(int size) : key(0), digestSize(size) {}

private:
    YwcHash(const YwcHash&) = delete;
    YwcHash& operator=(const YwcHash&) = delete;
};

// What distinguishes one digest of the family from another: its entries and names.
struct YwcHashFamily {
    YwclEntry<ywcl_fn::Init>& init;
    YwclEntry<ywcl_fn::Destroy>& destroy;
    YwclEntry<ywcl_fn::Bytes>& update;
    YwclEntry<ywcl_fn::Out>& final;
    // Declared with the Destroy function type, which takes just the context; here the result is
    // checked, and nonzero means failure.
    YwclEntry<ywcl_fn::Destroy>& reset;
    YwclEntry<ywcl_fn::Bytes>& hmacInit;
    YwclEntry<ywcl_fn::Bytes>& hmacUpdate;
    YwclEntry<ywcl_fn::Out>& hmacFinal;
    const char* className;
    const char* resetFunction;
    const char* addDataFunction;
    const char* finishFunction;
    const char* name;
    int digestSize;
};

void* YwcHashCreate(const YwcHashFamily& family);
void YwcHashReset(const YwcHashFamily& family, void* context, const YwcBucket& key);
void YwcHashAdd(const YwcHashFamily& family, void* context, const YwcBucket& key, const void* data, int length);
void YwcHashFinish(const YwcHashFamily& family, void* context, const YwcBucket& key, void* out, int length);

#define YWC_DECLARE_HASH(Class)                                                                               \
    class Class : public YwcHash {                                                                           \
    public:                                                                                                  \
        Class();                                                                                             \
        ~Class() override;                                                                                   \
        void reset() override;                                                                               \
        void addData(const void* data, int length) override;                                                 \
        void _finish(void* out, int length) override;                                                        \
                                                                                                             \
    private:                                                                                                 \
        void* m_pContext;                                                                                    \
    };

// If YwcHashCreate throws, the destructor does not run, so destroy is not called for a context
// that was not made.
#define YWC_DEFINE_HASH(Class, family)                                                                        \
    Class::Class() : YwcHash((family).digestSize), m_pContext(YwcHashCreate(family)) {}                      \
    Class::~Class() { (family).destroy(m_pContext); }                                                        \
    void Class::reset() { YwcHashReset(family, m_pContext, key); }                                           \
    void Class::addData(const void* data, int length) { YwcHashAdd(family, m_pContext, key, data, length); } \
    void Class::_finish(void* out, int length) { YwcHashFinish(family, m_pContext, key, out, length); }
