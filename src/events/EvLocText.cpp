#include "events/EvLocText.h"

#include <cstdio>
#include <cstring>

namespace {
const unsigned long kFallbackMessage = 0x2000008ul;

// The text of a message in one language. No catalog is loaded into this library yet, so every
// message is without text and the callers get the fall-back below.
const char* catalogText(unsigned long /*id*/, unsigned long /*localeId*/) { return nullptr; }
} // namespace

char* EvGetLocTextFormat(unsigned long id, char* buf, unsigned long len, unsigned long localeId)
{
    if (buf == nullptr || len == 0)
        return buf;
    const char* text = catalogText(id, localeId);
    if (text == nullptr && localeId != 0)
        text = catalogText(id, 0);
    if (text == nullptr)
        text = catalogText(kFallbackMessage, localeId);
    if (text == nullptr) {
        snprintf(buf, len, "Unknown event [%lu]", id);
        return buf;
    }
    size_t n = strnlen(text, len - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}
