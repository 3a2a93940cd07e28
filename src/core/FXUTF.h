#pragma once
#include <cstdint>

#include "core/CZeError.h"

// Validation and conversion between UTF-8, UTF-16 and UTF-32 in caller-owned buffers.
// Every converter reads [*sourceStart, sourceEnd) and writes from *targetStart, never at or
// past targetEnd. On every return both pointers say how far it got: where a character could
// not be converted the source pointer stands on its first unit and nothing of it was written.
// Failures are Win32-family errors: 111 target full, 122 source cut short, 582 illegal
// character (87 for a UTF-8 sequence of an impossible length).
class FXUTF {
public:
    typedef uint8_t UTF8;
    typedef uint16_t UTF16;
    typedef uint32_t UTF32;

    // Any value other than STRICT_CONVERSION is lenient.
    enum ConversionFlags { STRICT_CONVERSION = 0, LENIENT_CONVERSION = 1 };

    // Whether the length bytes at source form one legal UTF-8 sequence. The UTF-8 forms of
    // the surrogates (ED A0 80 to ED BF BF) pass.
    static CZeError IsLegalUTF8(const UTF8* source, int length);
    // Whether [source, sourceEnd) is well-formed UTF-8 throughout: every sequence complete and
    // legal (no overlong form, nothing above U+10FFFF) and no surrogate.
    static CZeError IsLegalUTF8Text(const UTF8* source, const UTF8* sourceEnd);

    static CZeError ConvertUTF32ToUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                       UTF8* targetEnd, ConversionFlags flags);
    // Decoded surrogate values are written unchanged in both modes.
    static CZeError ConvertUTF8ToUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                       UTF32* targetEnd, ConversionFlags flags);
    static CZeError ConvertUTF16ToUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                       UTF8* targetEnd, ConversionFlags flags);
    static CZeError ConvertUTF8ToUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                       UTF16* targetEnd, ConversionFlags flags);
    // Strict mode skips a value above U+10FFFF, goes on, and returns the error at the end.
    static CZeError ConvertUTF32ToUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                        UTF16* targetEnd, ConversionFlags flags);
    static CZeError ConvertUTF16ToUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                        UTF32* targetEnd, ConversionFlags flags);
    // Plain unit copies, no validation; the flags are not consulted.
    static CZeError CopyUTF16ToUTF16(const UTF16** sourceStart, const UTF16* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags);
    static CZeError CopyUTF32ToUTF32(const UTF32** sourceStart, const UTF32* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags);

    // Bytes that follow a lead byte: 0 for 00-BF, 1 for C0-DF, 2 for E0-EF, 3 for F0-F7,
    // 4 for F8-FB, 5 for FC-FF.
    static const uint8_t s_TrailingBytesForUTF8[256];
    // Subtracted from the shifted sum of a sequence's bytes, by its count of following bytes.
    static const UTF32 s_OffsetsFromUTF8[6];
};

// Lenient conversions between UTF-8 and 32-bit wide text (surrogate pairs in UTF-16 manner);
// 1, or 0 when the output does not fit or a sequence is cut off. Writes stay within the count.
// Continuation bytes are not checked: a caller that must refuse ill-formed text checks it
// with FXUTF::IsLegalUTF8Text first.
int ConvertUnicodeToUtf8(const wchar_t* src, char* dst, int dstBytes);
int ConvertUtf8ToUnicode(const char* src, wchar_t* dst, int dstUnits);
