/*
 * Builds, tests and decodes errors that pack a family value into one signed 32-bit code. A builder
 * folds the value into the code with its family's function and attaches one item that is given the
 * unreduced value; a push only adds such an item to an existing error. The value tests encode
 * their argument in the same way and let the error compare itself with the result. The getters
 * read the value back from the code's own bits and, apart from the integer one, then turn to the
 * codes that GetMatches lists as equivalent.
 */
#include "core/FXErrorUtil.h"

#include <cstdarg>

#include "core/FXErrorItemErrNo.h"
#include "core/FXErrorItemEventMessage.h"
#include "core/FXErrorItemInt.h"
#include "core/FXErrorItemWin32.h"
#include "core/FXString.h"

// Every code is computed in uint32_t and only then taken as the signed HRESULT.
namespace {

// The value is ORed in unmasked, so it must lie in 0 to 0xFFFF to leave the 0xECCC tag intact: 2
// gives 0xECCC0002. Even 0 gives a negative code, which counts as a failure.
HRESULT ErrNoCode(int value)
{
    return static_cast<HRESULT>(static_cast<uint32_t>(value) | 0xECCC0000u);
}

// Same scheme and range with the tag 0xEDDD: 7 gives 0xEDDD0007, and 0 is again a failure.
HRESULT IntCode(int value)
{
    return static_cast<HRESULT>(static_cast<uint32_t>(value) | 0xEDDD0000u);
}

HRESULT Win32Code(uint32_t value)
{
    if (value == 0)
        return static_cast<HRESULT>(0x80070306u); // ERROR_ERRORS_ENCOUNTERED: still a failure
    // A value with the top bit set is already a failure HRESULT, such as 0x80004005, and is not
    // wrapped again.
    if (static_cast<int32_t>(value) < 0)
        return static_cast<HRESULT>(value);
    // Only the low 16 bits fit beside the 0x8007 prefix: 50 gives 0x80070032.
    return static_cast<HRESULT>(0x80070000u | (value & 0xFFFFu));
}

// The subsystem field of the code is 10 bits: id bits 24-30 of the first form, bits 18-27 of
// the second.
HRESULT EventMessageCode(int messageId)
{
    if (messageId == 0)
        return 0;
    const uint32_t id = static_cast<uint32_t>(messageId);
    // Bit 17 marks the second form. Id 0x03220007 has it set and yields subsystem 200, so the code
    // is 0xE8C80007; id 0x05000012 has it clear and yields subsystem 5 and 0xE8050012.
    const uint32_t subsystem = (id & 0x20000u) ? ((id >> 18) & 0x3FFu) : ((id >> 24) & 0x7Fu);
    return static_cast<HRESULT>(0xE8000000u | (subsystem << 16) | (id & 0x7FFFu));
}

int DecodeEventMessage(HRESULT code)
{
    const uint32_t c = static_cast<uint32_t>(code);
    const uint32_t subsystem = (c >> 16) & 0x3FFu;
    // Subsystems from 128 up do not fit the 7 bits of the first form, so they return in the
    // second: 0xE8C80007 decodes to 0x03220007. Smaller subsystems come back in the first form,
    // whichever form was encoded.
    const uint32_t id = (subsystem >= 128 ? ((subsystem << 18) | 0x20000u) : (subsystem << 24)) | (c & 0x7FFFu);
    return static_cast<int>(id);
}

bool CodeIsErrNo(HRESULT code)
{
    const uint32_t c = static_cast<uint32_t>(code);
    // Looks at bit 29 and bits 16 to 27 but not at the sign, which is why the getters rule out
    // non-negative codes before they call this.
    return (c & 0x20000000u) != 0 && ((c >> 16) & 0xFFFu) == 0xCCCu;
}

bool CodeIsWin32(HRESULT code)
{
    // Only bits 16 to 27 count, so 0x00070005 passes as well as 0x80070005; GetWin32 is stricter
    // and asks for the whole 0x8007.
    return ((static_cast<uint32_t>(code) >> 16) & 0xFFFu) == 7u;
}

bool CodeIsInt(HRESULT code)
{
    const uint32_t c = static_cast<uint32_t>(code);
    return (c & 0x20000000u) != 0 && ((c >> 16) & 0xFFFu) == 0xDDDu;
}

bool CodeIsEventMessage(HRESULT code)
{
    // Bits 26 and 27 read 2 in event message codes, 3 in errno and integer codes and 0 in 0x8007
    // codes. The 10-bit subsystem ends at bit 25, so it cannot disturb them.
    return ((static_cast<uint32_t>(code) >> 26) & 3u) == 2u;
}

bool HasText(const char* format)
{
    return format != nullptr && format[0] != '\0';
}

// The text of a describing item, marked when it did not fit.
std::string DescriptionText(const char* format, va_list args)
{
    std::string text;
    CZeError formatted = FXString::FormatArgList(text, format, args);
    // A failed format does not discard the text: whatever was produced stays, behind the marker.
    if (formatted.GetErrorCode() < 0)
        text.insert(0, FXSTRING_OVERFLOW_MARKER);
    return text;
}

// Picks the item type by whether there is text to add. The args are consumed by the formatting, so
// they can be used for one item only; va_start and va_end stay with the caller.
template <class Plain, class Described, class Value>
FXErrorItemPtr MakeItem(const FXCodeLocation& location, Value value, const char* format, va_list args)
{
    if (!HasText(format))
        return make_shared_nothrow<Plain>(location, value);
    std::string text;
    // Running out of memory while formatting costs only the description: the plain item still
    // records location and value.
    try {
        text = DescriptionText(format, args);
    } catch (const std::bad_alloc&) {
        return make_shared_nothrow<Plain>(location, value);
    }
    return make_shared_nothrow<Described>(location, value, text);
}

} // namespace

// A macro, because va_start must run in the variadic function itself. It relies on parameters
// named location, value and format, and ends args before it returns.
#define ZE_BUILD_WITH_TEXT(Plain, Described, codeOf)                                                  \
    va_list args;                                                                                     \
    va_start(args, format);                                                                           \
    FXErrorItemPtr item = MakeItem<Plain, Described>(location, value, format, args);                 \
    va_end(args);                                                                                     \
    return CZeError(codeOf(value), item)

// The push counterpart also needs a parameter named error. It takes no codeOf, since no new code
// is computed.
#define ZE_PUSH_WITH_TEXT(Plain, Described)                                                           \
    va_list args;                                                                                     \
    va_start(args, format);                                                                           \
    FXErrorItemPtr item = MakeItem<Plain, Described>(location, value, format, args);                 \
    va_end(args);                                                                                     \
    return error.Push(item)

CZeError FXErrorUtil::ErrorErrNo(const FXCodeLocation& location, int value)
{
    return CZeError(ErrNoCode(value), make_shared_nothrow<FXErrorItemErrNo>(location, value));
}

CZeError FXErrorUtil::ErrorErrNo(const FXCodeLocation& location, int value, const char* format, ...)
{
    ZE_BUILD_WITH_TEXT(FXErrorItemErrNo, FXErrorItemErrNoDescription, ErrNoCode);
}

CZeError FXErrorUtil::ErrorWin32(const FXCodeLocation& location, uint32_t value)
{
    return CZeError(Win32Code(value), make_shared_nothrow<FXErrorItemWin32>(location, value));
}

CZeError FXErrorUtil::ErrorWin32(const FXCodeLocation& location, uint32_t value, const char* format, ...)
{
    ZE_BUILD_WITH_TEXT(FXErrorItemWin32, FXErrorItemWin32Description, Win32Code);
}

CZeError FXErrorUtil::ErrorInt(const FXCodeLocation& location, int value)
{
    return CZeError(IntCode(value), make_shared_nothrow<FXErrorItemInt>(location, value));
}

CZeError FXErrorUtil::ErrorInt(const FXCodeLocation& location, int value, const char* format, ...)
{
    ZE_BUILD_WITH_TEXT(FXErrorItemInt, FXErrorItemIntDescription, IntCode);
}

CZeError FXErrorUtil::ErrorEventMessage(const FXCodeLocation& location, int messageId)
{
    return CZeError(EventMessageCode(messageId), make_shared_nothrow<FXErrorItemEventMessage>(location, messageId));
}

CZeError FXErrorUtil::ErrorEventMessage(const FXCodeLocation& location, int messageId, const char* format, ...)
{
    // The macro refers to value by name, so messageId needs this alias.
    const int value = messageId;
    ZE_BUILD_WITH_TEXT(FXErrorItemEventMessage, FXErrorItemEventMessageDescription, EventMessageCode);
}

CZeError& FXErrorUtil::PushErrNo(CZeError& error, const FXCodeLocation& location, int value)
{
    return error.Push(make_shared_nothrow<FXErrorItemErrNo>(location, value));
}

CZeError& FXErrorUtil::PushErrNo(CZeError& error, const FXCodeLocation& location, int value, const char* format, ...)
{
    ZE_PUSH_WITH_TEXT(FXErrorItemErrNo, FXErrorItemErrNoDescription);
}

CZeError& FXErrorUtil::PushWin32(CZeError& error, const FXCodeLocation& location, uint32_t value)
{
    return error.Push(make_shared_nothrow<FXErrorItemWin32>(location, value));
}

CZeError& FXErrorUtil::PushWin32(CZeError& error, const FXCodeLocation& location, uint32_t value,
                                 const char* format, ...)
{
    ZE_PUSH_WITH_TEXT(FXErrorItemWin32, FXErrorItemWin32Description);
}

CZeError& FXErrorUtil::PushInt(CZeError& error, const FXCodeLocation& location, int value)
{
    return error.Push(make_shared_nothrow<FXErrorItemInt>(location, value));
}

CZeError& FXErrorUtil::PushInt(CZeError& error, const FXCodeLocation& location, int value, const char* format, ...)
{
    ZE_PUSH_WITH_TEXT(FXErrorItemInt, FXErrorItemIntDescription);
}

CZeError& FXErrorUtil::PushEventMessage(CZeError& error, const FXCodeLocation& location, int messageId)
{
    return error.Push(make_shared_nothrow<FXErrorItemEventMessage>(location, messageId));
}

CZeError& FXErrorUtil::PushEventMessage(CZeError& error, const FXCodeLocation& location, int messageId,
                                        const char* format, ...)
{
    const int value = messageId;
    ZE_PUSH_WITH_TEXT(FXErrorItemEventMessage, FXErrorItemEventMessageDescription);
}

bool FXErrorUtil::IsTypeErrNo(const CZeError& error)
{
    return CodeIsErrNo(error.GetErrorCode());
}

bool FXErrorUtil::IsTypeWin32(const CZeError& error)
{
    return CodeIsWin32(error.GetErrorCode());
}

bool FXErrorUtil::IsTypeEventMessage(const CZeError& error)
{
    return CodeIsEventMessage(error.GetErrorCode());
}

bool FXErrorUtil::IsErrNo(const CZeError& error, int value)
{
    // Encodes with the builder's function, so that a test for 2 looks for 0xECCC0002, exactly what
    // ErrorErrNo(location, 2) stores.
    return error.Is(ErrNoCode(value));
}

bool FXErrorUtil::IsNotErrNo(const CZeError& error, int value)
{
    return error.IsNot(ErrNoCode(value));
}

bool FXErrorUtil::IsInt(const CZeError& error, int value)
{
    return error.Is(IntCode(value));
}

bool FXErrorUtil::IsNotInt(const CZeError& error, int value)
{
    return error.IsNot(IntCode(value));
}

namespace {
// Unlike the builder, 0 stays 0 here, so it matches only a code of 0.
HRESULT Win32TestCode(uint32_t code)
{
    // Read as signed, both 0 and complete HRESULTs with the top bit set pass unchanged, while 5
    // goes on to become 0x80070005.
    if (static_cast<int32_t>(code) <= 0)
        return static_cast<HRESULT>(code);
    return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}
} // namespace

bool FXErrorUtil::IsWin32(const CZeError& error, uint32_t code)
{
    return error.Is(Win32TestCode(code));
}

bool FXErrorUtil::IsNotWin32(const CZeError& error, uint32_t code)
{
    return error.IsNot(Win32TestCode(code));
}

bool FXErrorUtil::IsEventMessage(const CZeError& error, int messageId)
{
    // Id 0 encodes to 0, the plain success code. This check keeps such a comparison from being
    // made at all: a code outside the family is not an event message, whatever the id.
    if (!CodeIsEventMessage(error.GetErrorCode()))
        return false;
    return error.Is(EventMessageCode(messageId));
}

bool FXErrorUtil::IsNotEventMessage(const CZeError& error, int messageId)
{
    // Mirrors IsEventMessage, so a code outside the family gives true for every id.
    if (!CodeIsEventMessage(error.GetErrorCode()))
        return true;
    return error.IsNot(EventMessageCode(messageId));
}

int FXErrorUtil::GetErrNo(const CZeError& error)
{
    const HRESULT code = error.GetErrorCode();
    if (code >= 0)
        return 0;
    if (CodeIsErrNo(code))
        return static_cast<int>(static_cast<uint32_t>(code) & 0xFFFFu);
    // A Win32 code reaches its errno here: 0x80070002 has the match 0xECCC0002 and gives 2.
    for (int32_t match : GetMatches(code))
        if (CodeIsErrNo(match))
            return static_cast<int>(static_cast<uint32_t>(match) & 0xFFFFu);
    // Reached by failures without an errno equivalent, such as 0x80070006.
    return 0xFFFF;
}

uint32_t FXErrorUtil::GetWin32(const CZeError& error)
{
    const HRESULT code = error.GetErrorCode();
    if (code >= 0)
        return 0;
    if ((static_cast<uint32_t>(code) >> 16) == 0x8007u)
        return static_cast<uint32_t>(code) & 0xFFFFu;
    // Matches come in signed order, so the lowest Win32 value wins when an errno has several:
    // errno 2 matches Win32 2 and 3 and gives 2, and errno 13 gives 5 rather than 10013.
    for (int32_t match : GetMatches(code))
        if ((static_cast<uint32_t>(match) >> 16) == 0x8007u)
            return static_cast<uint32_t>(match) & 0xFFFFu;
    // 774 is 0x306, the value Win32Code packs for 0.
    return 774; // ERROR_ERRORS_ENCOUNTERED
}

int FXErrorUtil::GetInt(const CZeError& error)
{
    const HRESULT code = error.GetErrorCode();
    if (code >= 0)
        return 0;
    // The result lies in 0 to 65535, so -1 below cannot be mistaken for a value. Equivalents are
    // not searched, as the map lists only errno and Win32 codes.
    if (CodeIsInt(code))
        return static_cast<int>(static_cast<uint32_t>(code) & 0xFFFFu);
    return -1;
}

int FXErrorUtil::GetEventMessage(const CZeError& error)
{
    const HRESULT code = error.GetErrorCode();
    if (code >= 0)
        return 0;
    if (CodeIsEventMessage(code))
        return DecodeEventMessage(code);
    for (int32_t match : GetMatches(code))
        if (CodeIsEventMessage(match))
            return DecodeEventMessage(match);
    return -1;
}

int FXErrorUtil::GetEventMessage(const CZeError& error, int subsystemId)
{
    const HRESULT code = error.GetErrorCode();
    if (code >= 0)
        return 0;
    // The family check must come first, since DecodeEventMessage would turn the bits of any other
    // code into a meaningless id.
    auto fits = [subsystemId](HRESULT c) {
        return CodeIsEventMessage(c) &&
               FXErrorItemEventMessage::GetSubsystemId(DecodeEventMessage(c)) == static_cast<uint32_t>(subsystemId);
    };
    // The error's own code takes precedence over its equivalents; an event message of another
    // subsystem ends in -1 unless a match fits.
    if (fits(code))
        return DecodeEventMessage(code);
    for (int32_t match : GetMatches(code))
        if (fits(match))
            return DecodeEventMessage(match);
    return -1;
}
