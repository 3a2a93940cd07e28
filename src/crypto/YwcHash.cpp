/*
 * Drives plain and keyed digests through a table of library functions, and offers one-call md5,
 * sha1, sha256 and sha512 on top. Creation loads the library and makes a context, reset starts a
 * digest, add feeds it and finish writes the result. Each of the last three picks the plain or
 * HMAC function by whether key is empty at that moment, so key must not change between them.
 */
#include "crypto/YwcHash.h"

#include <string>

#include "core/YwException.h"
#include "crypto/Ywc.h"
#include "crypto/YwcMD5.h"
#include "crypto/YwcSHA1.h"
#include "crypto/YwcSHA256.h"
#include "crypto/YwcSHA512.h"

namespace {

// The line it reports is its own, so the function name and message are what tell one failure from
// another.
[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// Calls no reset first, so it relies on a newly built Hash being ready for data. YwcHash starts
// with an empty key, which makes the result a plain digest.
template <typename Hash>
YwcBucket oneShot(const void* data, int length)
{
    Hash hash;
    hash.addData(data, length);
    return hash.finish();
}

} // namespace

YwcHash::~YwcHash() {}

void* YwcHashCreate(const YwcHashFamily& family)
{
    Ywcl::init();
    char reason[1024] = "";
    void* context = family.init(nullptr, reason, sizeof reason);
    if (context == nullptr) {
        reason[sizeof reason - 1] = '\0';
        raise(family.className, std::string("Failed to instantiate ") + family.name + " hasher: " + reason);
    }
    return context;
}

void YwcHashReset(const YwcHashFamily& family, void* context, const YwcBucket& key)
{
    if (key.size() == 0) {
        if (family.reset(context) != 0)
            raise(family.resetFunction,
                  std::string("Failed to reset ") + family.name + " hasher: " + Ywcl::get_last_error(context));
    } else if (family.hmacInit(context, key.data(), key.size()) != 0) {
        raise(family.resetFunction,
              std::string("Failed to init HMAC-") + family.name + " hasher: " + Ywcl::get_last_error(context));
    }
}

void YwcHashAdd(const YwcHashFamily& family, void* context, const YwcBucket& key, const void* data, int length)
{
    // A negative length counts as no data instead of reaching the library.
    if (length < 0)
        length = 0;
    const int rc = key.size() == 0 ? family.update(context, data, length) : family.hmacUpdate(context, data, length);
    if (rc != 0)
        raise(family.addDataFunction, std::string("Failed to feed more data to ") + family.name +
                                          " hasher: " + Ywcl::get_last_error(context));
}

void YwcHashFinish(const YwcHashFamily& family, void* context, const YwcBucket& key, void* out, int length)
{
    // Checked before either final call, so a bad buffer does not end the digest: with a digestSize
    // of 32, a length of 31 throws, while 32 or more goes on.
    if (length < family.digestSize || out == nullptr)
        raise(family.finishFunction, std::string("Buffer for ") + family.name + " digest must be at least " +
                                         std::to_string(family.digestSize) + "-byte long.");
    if (key.size() == 0) {
        if (family.final(context, out, length) != 0)
            raise(family.finishFunction,
                  std::string("Failed to produce ") + family.name + " hash: " + Ywcl::get_last_error(context));
    } else if (family.hmacFinal(context, out, length) != 0) {
        raise(family.finishFunction,
              std::string("Failed to produce HMAC-") + family.name + ": " + Ywcl::get_last_error(context));
    }
}

YwcBucket Ywc::md5(const void* data, int length)
{
    return oneShot<YwcMD5>(data, length);
}

YwcBucket Ywc::sha1(const void* data, int length)
{
    return oneShot<YwcSHA1>(data, length);
}

YwcBucket Ywc::sha256(const void* data, int length)
{
    return oneShot<YwcSHA256>(data, length);
}

YwcBucket Ywc::sha512(const void* data, int length)
{
    return oneShot<YwcSHA512>(data, length);
}
