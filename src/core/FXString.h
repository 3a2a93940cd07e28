#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "core/WinGuid.h"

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

    // Text forms of identifiers: "{12345678-9ABC-DEF0-0102-030405060708}" and "(0xHIGH, 0xLOW)".
    static std::string AsString(const _GUID& guid);
    static std::string AsString(const _LUID& luid);
    static std::wstring AsWstring(const _GUID& guid);
    static std::wstring AsWstring(const _LUID& luid);

    // UTF-8 and wide (one code point per unit) forms; a failed conversion gives the empty text,
    // a null pointer too. The unsigned int arguments have no effect.
    static std::string ToString(const std::wstring& text);
    static std::string ToString(const std::wstring& text, unsigned int);
    static std::string ToString(const wchar_t* text);
    static std::string ToString(const wchar_t* text, unsigned int);
    static std::string ToString(const char* text);
    static std::string ToString(const char* text, unsigned int);
    static std::string ToString(const std::string& text, unsigned int);
    static std::wstring ToWstring(const std::string& text);
    static std::wstring ToWstring(const std::string& text, unsigned int);
    static std::wstring ToWstring(const char* text);
    static std::wstring ToWstring(const char* text, unsigned int);
    static std::wstring ToWstring(const wchar_t* text);
    static std::wstring ToWstring(const wchar_t* text, unsigned int);
    static std::wstring ToWstring(const std::wstring& text, unsigned int);

    // Case-blind order of the two C texts (_stricmp).
    static int CompareNoCase(const std::string& a, const std::string& b);
    // The first occurrence of pattern in the C text, or null; an empty pattern gives text.
    static const char* FindString(const char* text, const char* pattern, bool noCase);
    static const wchar_t* FindString(const wchar_t* text, const wchar_t* pattern, bool noCase);
    // Its index, or -1.
    static long long FindStringPos(const std::string& text, const std::string& pattern, bool noCase);
    static long long FindStringPos(const std::wstring& text, const std::wstring& pattern, bool noCase);

    // Prefix and suffix edits; true when the prefix or suffix was there (and was changed).
    static bool RemoveLeft(std::string& s, const std::string& prefix);
    static bool RemoveLeftNoCase(std::string& s, const std::string& prefix);
    static bool RemoveLeft(std::wstring& s, const std::wstring& prefix);
    static bool RemoveLeftNoCase(std::wstring& s, const std::wstring& prefix);
    static bool RemoveRight(std::string& s, const std::string& suffix);
    static bool RemoveRightNoCase(std::string& s, const std::string& suffix);
    static bool RemoveRight(std::wstring& s, const std::wstring& suffix);
    static bool RemoveRightNoCase(std::wstring& s, const std::wstring& suffix);
    static bool ReplaceLeft(std::string& s, const std::string& prefix, const std::string& replacement);
    static bool ReplaceLeftNoCase(std::string& s, const std::string& prefix, const std::string& replacement);
    static bool ReplaceLeft(std::wstring& s, const std::wstring& prefix, const std::wstring& replacement);
    static bool ReplaceLeftNoCase(std::wstring& s, const std::wstring& prefix, const std::wstring& replacement);
    static bool ReplaceRight(std::string& s, const std::string& suffix, const std::string& replacement);
    static bool ReplaceRightNoCase(std::string& s, const std::string& suffix, const std::string& replacement);
    static bool ReplaceRight(std::wstring& s, const std::wstring& suffix, const std::wstring& replacement);
    static bool ReplaceRightNoCase(std::wstring& s, const std::wstring& suffix, const std::wstring& replacement);
    // Every occurrence from start on; inserted text is never searched again. Returns the count.
    static int ReplaceAll(std::string& s, const std::string& what, const std::string& with, size_t start);
    static int ReplaceAllNoCase(std::string& s, const std::string& what, const std::string& with, size_t start);
    static int ReplaceAll(std::wstring& s, const std::wstring& what, const std::wstring& with, size_t start);
    static int ReplaceAllNoCase(std::wstring& s, const std::wstring& what, const std::wstring& with, size_t start);
    static std::string CopyAndReplaceAll(const std::string& s, const std::string& what, const std::string& with);
    static std::wstring CopyAndReplaceAll(const std::wstring& s, const std::wstring& what, const std::wstring& with);

    // Remove the characters of set from the start, the end or both.
    static void TrimLeft(std::string& s, const std::string& set);
    static void TrimRight(std::string& s, const std::string& set);
    static void Trim(std::string& s, const std::string& set);
    static void TrimLeft(std::wstring& s, const std::wstring& set);
    static void TrimRight(std::wstring& s, const std::wstring& set);
    static void Trim(std::wstring& s, const std::wstring& set);

    // Letter case in place, by the C library's classification of the process's locale.
    static void ToUpper(std::string& s);
    static void ToLower(std::string& s);
    static void ToUpper(std::wstring& s);
    static void ToLower(std::wstring& s);

    // Cuts text at every separator (a text, matched whole). Flag 1 collapses runs of
    // separators. An empty text gives no pieces; an empty separator gives the whole text.
    static void Split(const std::string& text, const std::string& separator, std::vector<std::string>& pieces,
                      unsigned int flags);
    static void Split(const std::string& text, const std::string& separator, std::list<std::string>& pieces,
                      unsigned int flags);
    static void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces,
                      unsigned int flags);
    static void Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& pieces,
                      unsigned int flags);
    // As Split, but a piece that begins with a double quote opens an argument that runs to a
    // piece that ends with one; the quotes at both ends are removed.
    static void SplitArguments(const std::string& text, const std::string& separator,
                               std::vector<std::string>& arguments, unsigned int flags);
    static void SplitArguments(const std::string& text, const std::string& separator,
                               std::list<std::string>& arguments, unsigned int flags);
    // The text before each separator: "/opt/a/b" gives "", "/opt" and "/opt/a".
    static void SplitPaths(const std::string& text, const std::string& separator, std::vector<std::string>& paths,
                           unsigned int);
    static void Join(const std::vector<std::string>& pieces, const std::string& separator, std::string& out);
    static void Join(const std::list<std::string>& pieces, const std::string& separator, std::string& out);
    static void Join(const std::vector<std::wstring>& pieces, const std::wstring& separator, std::wstring& out);
    static void Join(const std::list<std::wstring>& pieces, const std::wstring& separator, std::wstring& out);
    // Pieces first to end (exclusive), each preceded by the separator: "/a/b".
    static std::string Join(const std::vector<std::string>& pieces, const std::string& separator, size_t first,
                            size_t end);
};

// Put in front of a text that was not formatted whole.
#define FXSTRING_OVERFLOW_MARKER "[BUFFEROVERFLOW] "
#define FXSTRING_OVERFLOW_MARKER_W L"[BUFFEROVERFLOW] "
