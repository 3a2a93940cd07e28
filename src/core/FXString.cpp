#include "core/FXString.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "core/FXErrorUtil.h"

namespace {

constexpr size_t kMaxBufferSize = 0x7FFFFFFF;
constexpr size_t kGrowthStep = 16384;
constexpr size_t kGrowthLimit = 0x20000; // no buffer of this size or more is tried
constexpr uint32_t kErrorBufferOverflow = 111;

// The last buffer the growth rule tries: first + k * step, the largest below the limit
// (the first buffer itself when it is already at or over it).
size_t LastBufferSize(size_t first)
{
    size_t size = first;
    while (size + kGrowthStep < kGrowthLimit)
        size += kGrowthStep;
    return size;
}

// One attempt on a fresh copy of the arguments; the result is the count the formatter reports.
int FormatOnce(char* buffer, size_t size, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    buffer[0] = '\0';
    const int n = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    buffer[size - 1] = '\0';
    return n;
}

int FormatOnce(wchar_t* buffer, size_t size, const wchar_t* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    buffer[0] = L'\0';
    const int n = std::vswprintf(buffer, size, format, copy);
    va_end(copy);
    buffer[size - 1] = L'\0';
    return n;
}

} // namespace

extern "C" int32_t StringCbPrintfA(char* buffer, size_t size, const char* format, ...)
{
    if (size == 0 || size > kMaxBufferSize)
        return static_cast<int32_t>(0x80070057u); // ERROR_INVALID_PARAMETER
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[size - 1] = '\0';
        return 1;
    }
    if (static_cast<size_t>(n) <= size - 1)
        return 0;
    return static_cast<int32_t>(0x8007007Au); // ERROR_INSUFFICIENT_BUFFER
}

// Narrow: the first buffer is 2 * (format length + 256); a text that does not fit is sized from
// the count the formatter reports, within the same 16 KiB steps, so the result is the one the
// step-by-step growth would give.
CZeError FXString::FormatArgList(std::string& out, const char* format, va_list args)
{
    out.clear();
    if (format == nullptr)
        format = "";
    const size_t length = std::strlen(format);
    size_t size = 2 * (length + 256);
    if (length > kMaxBufferSize || size > kMaxBufferSize)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
    int n = FormatOnce(buffer.get(), size, format, args);
    if (n >= 0 && static_cast<size_t>(n) <= size - 1) {
        out.assign(buffer.get());
        return CZeError::Success();
    }

    const size_t last = LastBufferSize(size);
    size_t next = last;
    if (n >= 0) {
        // The smallest step that holds the whole text, if one is below the limit.
        const size_t needed = static_cast<size_t>(n) + 1;
        size_t fit = size;
        while (fit < needed && fit + kGrowthStep < kGrowthLimit)
            fit += kGrowthStep;
        next = fit;
    }
    if (next != size) {
        buffer.reset(new (std::nothrow) char[next]);
        if (!buffer)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        size = next;
        n = FormatOnce(buffer.get(), size, format, args);
    }
    out.assign(buffer.get());
    if (n >= 0 && static_cast<size_t>(n) <= size - 1)
        return CZeError::Success();
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
}

CZeError FXString::Format(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(out, format, args);
    va_end(args);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION);
    return error;
}

std::string FXString::Format(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(text, format, args);
    va_end(args);
    if (error.IsError())
        text.insert(0, FXSTRING_OVERFLOW_MARKER);
    return text;
}

// Wide: the formatter reports no length for a text that does not fit, so the buffer grows
// step by step by the narrow rule, counted in wide units.
CZeError FXString::FormatArgList(std::wstring& out, const wchar_t* format, va_list args)
{
    out.clear();
    if (format == nullptr)
        format = L"";
    const size_t length = std::wcslen(format);
    size_t size = 2 * (length + 256);
    if (length > kMaxBufferSize || size > kMaxBufferSize)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
    for (;;) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        const int n = FormatOnce(buffer.get(), size, format, args);
        if (n >= 0 && static_cast<size_t>(n) <= size - 1) {
            out.assign(buffer.get());
            return CZeError::Success();
        }
        if (size + kGrowthStep >= kGrowthLimit) {
            out.assign(buffer.get());
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorBufferOverflow);
        }
        size += kGrowthStep;
    }
}

CZeError FXString::Format(std::wstring& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(out, format, args);
    va_end(args);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION);
    return error;
}

std::wstring FXString::Format(const wchar_t* format, ...)
{
    std::wstring text;
    va_list args;
    va_start(args, format);
    CZeError error = FormatArgList(text, format, args);
    va_end(args);
    if (error.IsError())
        text.insert(0, FXSTRING_OVERFLOW_MARKER_W);
    return text;
}
