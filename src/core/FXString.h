#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CZeError.h"

// Bounded print with the other platform's status codes: 0, 0x8007007A for a cut text (the
// buffer holds its first size-1 characters), 0x80070057 for a size of 0 or above 0x7FFFFFFF
// (buffer untouched), 1 when the formatter fails.
extern "C" int32_t StringCbPrintfA(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Text helpers of the library.
class FXString {
public:
    // Formats into out (cleared first). A text that does not fit the growing buffer (below
    // 128 KiB) gives the Win32-family error 111 with out holding the cut text.
    static CZeError FormatArgList(std::string& out, const char* format, va_list args);
    static CZeError Format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text, or "[BUFFEROVERFLOW] " followed by the cut text.
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static CZeError FormatArgList(std::wstring& out, const wchar_t* format, va_list args);
    static CZeError Format(std::wstring& out, const wchar_t* format, ...);
    static std::wstring Format(const wchar_t* format, ...);
};

// Put in front of a text that was not formatted whole.
#define FXSTRING_OVERFLOW_MARKER "[BUFFEROVERFLOW] "
#define FXSTRING_OVERFLOW_MARKER_W L"[BUFFEROVERFLOW] "
