#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debuglog/EvDebug.h"
#include "events/EvLinkedList.h"
#include "events/EvReference.h"
#include "ywevparam.h"

namespace {

const size_t kArgumentCountOffset = offsetof(MsgEvent, argumentCount);
const size_t kAreaEnd = 0xFF00;
const size_t kLastPosition = 0xFEFC;
const size_t kMaxData = 1023;
const char kError[] = "<error>";

uint32_t readLittle32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool isNumeric(int type) { return type >= 1 && type <= 10; }

// The stored value, zero- and sign-extended from the type's width.
void storedValue(const evParam* param, uint64_t* unsignedValue, int64_t* signedValue)
{
    switch (param->type) {
    case 1:
    case 2: {
        unsigned char v;
        memcpy(&v, param->data, 1);
        *unsignedValue = v;
        *signedValue = static_cast<signed char>(v);
        break;
    }
    case 3:
    case 4: {
        uint16_t v;
        memcpy(&v, param->data, 2);
        *unsignedValue = v;
        *signedValue = static_cast<int16_t>(v);
        break;
    }
    case 5:
    case 6: {
        uint32_t v;
        memcpy(&v, param->data, 4);
        *unsignedValue = v;
        *signedValue = static_cast<int32_t>(v);
        break;
    }
    default: {
        uint64_t v;
        memcpy(&v, param->data, 8);
        *unsignedValue = v;
        *signedValue = static_cast<int64_t>(v);
        break;
    }
    }
}

size_t textLength(const evParam* param)
{
    size_t limit = param->length < kMaxData ? static_cast<size_t>(param->length) : kMaxData;
    return strnlen(param->data, limit);
}

void copyText(const evParam* param, char* out)
{
    size_t n = textLength(param);
    memcpy(out, param->data, n);
    out[n] = '\0';
}

} // namespace

extern "C" int GetEventMessageArguments(MsgEvent* msg, LL_HEADER** list)
{
    if (msg == nullptr || list == nullptr)
        return 1;
    // The last 8 counted bytes are the zeros behind the last argument; a capped record and a
    // queue element are never read past their end.
    size_t total = msg->totalSize < MSGEVENT_MAX_SIZE ? msg->totalSize : MSGEVENT_MAX_SIZE;
    if (total < kArgumentCountOffset + 4 + 8)
        return 1;
    const size_t areaLimit = total - 8 - kArgumentCountOffset;
    const unsigned char* area = reinterpret_cast<const unsigned char*>(msg) + kArgumentCountOffset;
    int32_t count = static_cast<int32_t>(readLittle32(area));
    if (count <= 0)
        return 1;
    size_t position = 4;
    for (int32_t made = 0; made < count;) {
        if (position + 8 > areaLimit)
            return 1;
        uint32_t size = readLittle32(area + position);
        int32_t type = static_cast<int32_t>(readLittle32(area + position + 4));
        if (size < 8)
            return 1;
        size_t dataLength = size - 8;
        if (dataLength > kMaxData || position + 8 + dataLength > kAreaEnd || position + 8 + dataLength > areaLimit)
            return 1;
        evParam* param = static_cast<evParam*>(calloc(1, sizeof(evParam)));
        if (param == nullptr)
            return 0;
        param->type = type;
        param->length = dataLength;
        memcpy(param->data, area + position + 8, dataLength);
        EvLinkedListAppend(list, &param->header);
        ++made;
        position += 8 + dataLength;
        if (position > kLastPosition || position + 4 > kLastPosition)
            return 1;
    }
    return 1;
}

extern "C" void formatArgument(evParam* param, char* out, int hex)
{
    if (param == nullptr || out == nullptr)
        return;
    uint64_t u = 0;
    int64_t s = 0;
    if (isNumeric(param->type))
        storedValue(param, &u, &s);
    switch (param->type) {
    case 1:
    case 2:
    case 4:
    case 6:
        sprintf(out, hex ? "%X" : "%u", static_cast<unsigned int>(u));
        break;
    case 3:
    case 5:
        sprintf(out, hex ? "%X" : "%d", static_cast<int>(s));
        break;
    case 7:
    case 9:
        if (hex)
            sprintf(out, "%" PRIX64, u);
        else
            sprintf(out, "%" PRId64, s);
        break;
    case 8:
    case 10:
        sprintf(out, hex ? "%" PRIX64 : "%" PRIu64, u);
        break;
    case 11:
        copyText(param, out);
        break;
    default:
        strcpy(out, kError);
        break;
    }
}

extern "C" void unformatArgument(evParam* param, const char* text)
{
    if (param == nullptr)
        return;
    memset(param->data, 0, kMaxData);
    if (text == nullptr)
        return;
    // A text that does not parse stores 0 (the data were cleared).
    switch (param->type) {
    case 1:
    case 2: {
        int v = 0;
        if (sscanf(text, "%d", &v) == 1) {
            unsigned char b = static_cast<unsigned char>(v);
            memcpy(param->data, &b, 1);
        }
        break;
    }
    case 3:
    case 4: {
        int v = 0;
        if (sscanf(text, "%d", &v) == 1) {
            uint16_t h = static_cast<uint16_t>(v);
            memcpy(param->data, &h, 2);
        }
        break;
    }
    case 5: {
        int v = 0;
        if (sscanf(text, "%d", &v) == 1)
            memcpy(param->data, &v, 4);
        break;
    }
    case 6: {
        unsigned int v = 0;
        if (sscanf(text, "%u", &v) == 1)
            memcpy(param->data, &v, 4);
        break;
    }
    case 7:
    case 9: {
        long long v = 0;
        if (sscanf(text, "%lld", &v) == 1)
            memcpy(param->data, &v, 8);
        break;
    }
    case 8:
    case 10: {
        unsigned long long v = 0;
        if (sscanf(text, "%llu", &v) == 1)
            memcpy(param->data, &v, 8);
        break;
    }
    case 11: {
        if (param->length > kMaxData)
            param->length = kMaxData;
        size_t n = strnlen(text, static_cast<size_t>(param->length));
        memcpy(param->data, text, n);
        param->data[n] = '\0';
        break;
    }
    default:
        break;
    }
}

extern "C" int getStringFromFormat(char* out, const char* format, evParam* param)
{
    if (out == nullptr || format == nullptr || param == nullptr)
        return 0;
    // Only "%" and letters; the last letter decides. The caller's letters never reach sprintf.
    size_t length = strlen(format);
    if (length < 2 || evConversionLength(format) != length)
        return 0;
    const char last = format[length - 1];
    const bool text = last == 's' || last == 'S';
    if (!text && strchr("diuxXoc", last) == nullptr)
        return 0;
    if (!isNumeric(param->type) && param->type != 11) {
        strcpy(out, kError);
        return 1;
    }
    if (text != (param->type == 11))
        return 0;
    if (text) {
        copyText(param, out);
        return 1;
    }
    uint64_t u = 0;
    int64_t s = 0;
    storedValue(param, &u, &s);
    switch (last) {
    case 'd':
    case 'i':
        sprintf(out, "%" PRId64, s);
        break;
    case 'u':
        sprintf(out, "%" PRIu64, u);
        break;
    case 'x':
        sprintf(out, "%" PRIx64, u);
        break;
    case 'X':
        sprintf(out, "%" PRIX64, u);
        break;
    case 'o':
        sprintf(out, "%" PRIo64, u);
        break;
    default:
        out[0] = static_cast<char>(u & 0xFF);
        out[1] = '\0';
        break;
    }
    return 1;
}

extern "C" int formatMessageString(char* text, unsigned long size, evParam* param, int n)
{
    if (text == nullptr || size == 0 || param == nullptr)
        return 0;
    size_t tokenLength = 0;
    const char* token = evFindReferenceToken(text, n, &tokenLength);
    if (token == nullptr)
        return 1;
    const size_t conversionLength = evConversionLength(token + tokenLength);
    if (conversionLength == 0)
        return 0;
    char conversion[32];
    char rendered[1025];
    bool suits = conversionLength < sizeof conversion;
    if (suits) {
        memcpy(conversion, token + tokenLength, conversionLength);
        conversion[conversionLength] = '\0';
        suits = getStringFromFormat(rendered, conversion, param) == 1;
    }
    if (!suits) {
        EvDebug log;
        log.Error("formatMessageString",
                  "An evParam does not match a format specifier in event message:\n[%s].\nEngineer: Check event "
                  "and params in DB or another possibility is that an event message was added in the middle of a "
                  ".tab file.",
                  text);
        return 0;
    }
    const size_t before = static_cast<size_t>(token - text);
    const char* rest = token + tokenLength + conversionLength;
    const size_t restLength = strlen(rest);
    const size_t renderedLength = strlen(rendered);
    if (before + renderedLength + restLength < size) {
        memmove(text + before + renderedLength, rest, restLength + 1);
        memcpy(text + before, rendered, renderedLength);
    }
    return 1;
}
