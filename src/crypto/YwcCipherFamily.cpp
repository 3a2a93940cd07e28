/*
 * Creates cipher contexts, sets their keys and reports failed blocks for whichever cipher the
 * family table describes. The context returned on creation belongs to the caller, which passes it
 * back with the same table on later calls. When keying or a block fails, the YwException carries
 * the text the library keeps for that context.
 */
#include "crypto/YwcCipherFamily.h"

#include <string>

#include "core/YwException.h"

void* YwcCipherCreate(const YwcCipherFamily& family)
{
    Ywcl::init();
    char reason[1024] = "";
    void* context = family.init(nullptr, reason, sizeof reason);
    if (context == nullptr) {
        // Guarantees an end to the text before it is appended as a C string, even if the library
        // filled the whole buffer.
        reason[sizeof reason - 1] = '\0';
        throw YwException(family.constructorFunction,
                          std::string("Failed to instantiate ") + family.name + " cipher: " + reason, __FILE__,
                          __LINE__, -1);
    }
    return context;
}

void YwcCipherSetKey(const YwcCipherFamily& family, void* context, const void* key, int length)
{
    if (length < 0)
        length = 0;
    if (family.setKey(context, key, length) != 0)
        throw YwException(family.setKeyFunction,
                          std::string("Failed to set ") + family.name + " key: " + Ywcl::get_last_error(context),
                          __FILE__, __LINE__, -1);
}

void YwcCipherBlockFailed(const YwcCipherFamily& family, void* context, bool encrypt)
{
    throw YwException(encrypt ? family.encBlockFunction : family.decBlockFunction,
                      std::string(encrypt ? "Failed to encrypt one block using " : "Failed to decrypt one block using ") +
                          family.name + ": " + Ywcl::get_last_error(context),
                      __FILE__, __LINE__, -1);
}
