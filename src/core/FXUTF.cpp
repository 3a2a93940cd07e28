/*
 * Converts text between UTF-8, UTF-16 and UTF-32 and checks UTF-8 for legality. The converters
 * that take UTF-8 go through ReadUtf8, which measures, validates and decodes one sequence; those
 * that produce UTF-8 size a value with Utf8Length, check the room and then call WriteUtf8. They
 * advance local copies of the caller's pointers and store them back after the loop, so an error
 * that stops a loop leaves it by break, not by return. The two free functions at the end stand
 * apart: they take zero-terminated strings, do their own arithmetic and report 1 or 0 instead of a
 * CZeError.
 */
#include "core/FXUTF.h"

#include <cstring>

#include "core/FXErrorUtil.h"

namespace {

const uint32_t kErrorInsufficientBuffer = 111;  // the next character does not fit the target
const uint32_t kErrorSourceTooShort = 122;      // a sequence is cut off by the source end
const uint32_t kErrorIllegalCharacter = 582;
const uint32_t kErrorInvalidParameter = 87;

// Takes one UTF-16 unit or three UTF-8 bytes, so code that substitutes it needs no more room than
// that.
const FXUTF::UTF32 kReplacementCharacter = 0xFFFD;
const FXUTF::UTF32 kMaxBmp = 0xFFFF;
const FXUTF::UTF32 kMaxUtf16 = 0x10FFFF;
const FXUTF::UTF32 kHighSurrogateStart = 0xD800;
const FXUTF::UTF32 kHighSurrogateEnd = 0xDBFF;
const FXUTF::UTF32 kLowSurrogateStart = 0xDC00;
const FXUTF::UTF32 kLowSurrogateEnd = 0xDFFF;

// Indexed by sequence length, 1 to 4. The mark holds the high bits that tell a reader how long the
// sequence is; a single byte gets none.
const FXUTF::UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

bool IsStrict(FXUTF::ConversionFlags flags)
{
    return flags == FXUTF::STRICT_CONVERSION;
}

bool IsSurrogate(FXUTF::UTF32 c)
{
    // One range covers both halves, because the low surrogates begin right after 0xDBFF.
    return c >= kHighSurrogateStart && c <= kLowSurrogateEnd;
}

bool IsHighSurrogate(FXUTF::UTF32 c)
{
    return c >= kHighSurrogateStart && c <= kHighSurrogateEnd;
}

bool IsLowSurrogate(FXUTF::UTF32 c)
{
    return c >= kLowSurrogateStart && c <= kLowSurrogateEnd;
}

// Number of UTF-8 bytes for a value; values of 0x200000 and more become U+FFFD.
int Utf8Length(FXUTF::UTF32& c)
{
    // The bounds follow from the payload bits of each form: 7, 11, 16 and 21 bits for one to four
    // bytes.
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    if (c < 0x200000)
        return 4;
    // c is a reference so that the caller's next step, WriteUtf8 with the same variable, writes
    // the replacement and not the value that was too large.
    c = kReplacementCharacter;
    return 3;
}

// Writes c as n bytes; the caller has checked the room.
void WriteUtf8(FXUTF::UTF32 c, int n, FXUTF::UTF8*& target)
{
    // Filled from the last byte back, since the low six bits are the easiest to take off; the lead
    // byte gets what is left. U+20AC with n = 3 gives AC, then 82, then 0xE0 | 2 = E2, that is E2
    // 82 AC.
    FXUTF::UTF8* end = target + n;
    FXUTF::UTF8* p = end;
    switch (n) {
    // The cases fall through on purpose, so n = 4 writes three continuation bytes and then the
    // lead byte. Setting 0x80 and masking with 0xBF forces the two top bits to 10 and drops the
    // bits above the byte.
    case 4:
        *--p = static_cast<FXUTF::UTF8>((c | 0x80) & 0xBF);
        c >>= 6;
        [[fallthrough]];
    case 3:
        *--p = static_cast<FXUTF::UTF8>((c | 0x80) & 0xBF);
        c >>= 6;
        [[fallthrough]];
    case 2:
        *--p = static_cast<FXUTF::UTF8>((c | 0x80) & 0xBF);
        c >>= 6;
        [[fallthrough]];
    case 1:
        *--p = static_cast<FXUTF::UTF8>(c | kFirstByteMark[n]);
        break;
    default:
        break;
    }
    target = end;
}

// Takes the caller's location, so that the error points at the converter that met the character
// and not at this helper. The value is 64 bits wide to match the %llX in the format.
CZeError IllegalCharacter(const FXCodeLocation& location, unsigned long long value)
{
    return FXErrorUtil::ErrorWin32(location, kErrorIllegalCharacter,
                                   "Illegal character encountered; strict conversion failed, character=0x%llX", value);
}

CZeError TargetFull(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, kErrorInsufficientBuffer, "Insufficient target buffer size");
}

CZeError SourceTooShort(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, kErrorSourceTooShort, "Too few bytes in source, cannot convert");
}

// Reads one UTF-8 sequence at source. On success source moves past it and value holds the
// decoded value; on failure source is unchanged.
CZeError ReadUtf8(const FXUTF::UTF8*& source, const FXUTF::UTF8* sourceEnd, FXUTF::UTF32& value,
                  const FXCodeLocation& location)
{
    // Reads the lead byte at once, so source must be below sourceEnd; the callers' loop conditions
    // see to that.
    const int extra = FXUTF::s_TrailingBytesForUTF8[*source];
    // The distance counts the lead byte too: E2 82 at the end has extra = 2 and distance 2, so it
    // is too short. This has to come before IsLegalUTF8, which reads extra + 1 bytes and knows no
    // end. A lead byte such as FF near the end is therefore reported as a short source, not as an
    // illegal character.
    if (extra >= sourceEnd - source)
        return SourceTooShort(location);
    // Lead bytes F8 to FF give a length of 5 or 6, which IsLegalUTF8 refuses, so extra is at most
    // 3 in the sum below.
    CZeError err = FXUTF::IsLegalUTF8(source, extra + 1);
    if (err.IsError())
        return err.Push(location, "Illegal character encountered");
    // The bytes are summed with their marker bits still in, and one subtraction then takes all the
    // markers off. C3 A9 gives (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
    FXUTF::UTF32 c = 0;
    for (int i = 0; i <= extra; ++i) {
        if (i > 0)
            c <<= 6;
        c += source[i];
    }
    value = c - FXUTF::s_OffsetsFromUTF8[extra];
    source += extra + 1;
    return CZeError::Success();
}

}  // namespace

// Continuation bytes 80 to BF count as 0 here, so a stray one becomes a sequence of length 1 and
// is refused by the first-byte check in IsLegalUTF8.
const uint8_t FXUTF::s_TrailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Each entry is the sum of the marker bits after shifting, modulo 2^32. For three bytes that is
// (0xE0 << 12) + (0x80 << 6) + 0x80 = 0xE2080. A change to the way ReadUtf8 sums its bytes must
// change these as well.
const FXUTF::UTF32 FXUTF::s_OffsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};

CZeError FXUTF::IsLegalUTF8(const UTF8* source, int length)
{
    // Also bounds the reads below to source[0] to source[3]. The caller must have length readable
    // bytes and must derive length from the lead byte, as ReadUtf8 does: the two are not compared
    // here, so C3 with length 1 passes.
    if (length < 1 || length > 4)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorInvalidParameter,
                                       "Unrecognized sequence length, Length=%d", length);
    // From the last byte towards the first; the first check that fails names its byte.
    UTF8 a = 0;
    if (length == 4) {
        a = source[3];
        if (a < 0x80 || a > 0xBF)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                           "Invalid character (4), Character=0x%X, Length=%d", a, length);
    }
    if (length >= 3) {
        a = source[2];
        if (a < 0x80 || a > 0xBF)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                           "Invalid character (3), Character=0x%X, Length=%d", a, length);
    }
    if (length >= 2) {
        a = source[1];
        if (a > 0xBF)
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                           "Invalid character (2), Character=0x%X, Length=%d", a, length);
        // The upper limit is already checked, so most lead bytes need just the lower one. The
        // special leads narrow the range of the second byte to shut out overlong forms and values
        // beyond Unicode.
        switch (source[0]) {
        // Below A0 the value would fit two bytes: E0 9F BF would be U+07FF, whose proper form is
        // DF BF.
        case 0xE0:
            if (a < 0xA0)
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                               "Invalid character (2,0xE0), Character=0x%X, Length=%d", a, length);
            break;
        // Below 90 the value would fit three bytes: F0 8F BF BF would be U+FFFF.
        case 0xF0:
            if (a < 0x90)
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                               "Invalid character (2,0xF0), Character=0x%X, Length=%d", a, length);
            break;
        // F4 8F BF BF is U+10FFFF, the last code point; F4 90 80 80 would already be 0x110000.
        case 0xF4:
            // The lower bound matters too: F4 41 80 80 must not swallow the 'A'.
            if (a < 0x80 || a > 0x8F)
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                               "Invalid character (2,0xF4), Character=0x%X, Length=%d", a, length);
            break;
        default:
            if (a < 0x80)
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                               "Invalid character (2), Character=0x%X, Length=%d", a, length);
            break;
        }
    }
    const UTF8 first = source[0];
    // 80 to BF cannot start a sequence. C0 and C1 could only start overlong forms of values below
    // 0x80, such as C1 BF for 0x7F, and leads above F4 would pass U+10FFFF.
    if ((first >= 0x80 && first < 0xC2) || first > 0xF4)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorIllegalCharacter,
                                       "Invalid character (1), Character=0x%X, Length=%d", first, length);
    return CZeError::Success();
}

CZeError FXUTF::IsLegalUTF8Text(const UTF8* source, const UTF8* sourceEnd)
{
    CZeError result;
    while (source < sourceEnd) {
        UTF32 c = 0;
        result = ReadUtf8(source, sourceEnd, c, ZE_CODE_LOCATION);
        if (result.IsError())
            break;
        // ReadUtf8 accepts the three-byte form of a surrogate, so it has to be refused here: ED A0
        // 80 decodes to 0xD800.
        if (IsSurrogate(c)) {
            result = IllegalCharacter(ZE_CODE_LOCATION, c);
            break;
        }
    }
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF32ToUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                   UTF8* targetEnd, ConversionFlags flags)
{
    CZeError result;
    const UTF32* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = *source;
        // Lenient mode lets a surrogate through as an ordinary three-byte value, so 0xD800 becomes
        // ED A0 80.
        if (IsStrict(flags) && IsSurrogate(c)) {
            result = IllegalCharacter(ZE_CODE_LOCATION, c);
            break;
        }
        // Must run before the room check and the write, because it may replace c and so change the
        // length.
        const int n = Utf8Length(c);
        // Tests room for the whole character before a byte is written. As source has not moved
        // yet, a caller can go on from the same value with a new target.
        if (targetEnd - target < n) {
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        WriteUtf8(c, n, target);
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF8ToUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                   UTF32* targetEnd, ConversionFlags)
{
    CZeError result;
    const UTF8* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        // ReadUtf8 moves source past the sequence before the room is known, so the start is kept
        // to step back to when the target is full.
        const UTF8* start = source;
        UTF32 c = 0;
        result = ReadUtf8(source, sourceEnd, c, ZE_CODE_LOCATION);
        if (result.IsError())
            break;
        // Checked after decoding, so an illegal or cut-off sequence is reported as such even when
        // the target is already full.
        if (target >= targetEnd) {
            source = start;
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        *target++ = c;
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF16ToUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                   UTF8* targetEnd, ConversionFlags flags)
{
    CZeError result;
    const UTF16* source = *sourceStart;
    UTF8* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = *source;
        int units = 1;
        if (IsHighSurrogate(c)) {
            // A high surrogate as the last unit fails in both modes. The source pointer stays on
            // it, so a caller that converts in pieces can put it in front of the next piece.
            if (source + 1 >= sourceEnd) {
                result = SourceTooShort(ZE_CODE_LOCATION);
                break;
            }
            const UTF32 next = source[1];
            if (IsLowSurrogate(next)) {
                // Each half carries ten bits of the value less 0x10000. D83D DE00 gives (0x3D <<
                // 10) + 0x200 + 0x10000 = U+1F600.
                c = ((c - kHighSurrogateStart) << 10) + (next - kLowSurrogateStart) + 0x10000;
                units = 2;
            } else if (IsStrict(flags)) {
                // The error carries the unit after the high surrogate, while source stays on the
                // high surrogate itself. In lenient mode the lone half goes on as a value of its
                // own, and the next unit gets its own turn.
                result = IllegalCharacter(ZE_CODE_LOCATION, next);
                break;
            }
        } else if (IsStrict(flags) && IsLowSurrogate(c)) {
            // The low half of a pair is skipped together with its high half, so a low surrogate
            // met here has no partner.
            result = IllegalCharacter(ZE_CODE_LOCATION, c);
            break;
        }
        const int n = Utf8Length(c);
        if (targetEnd - target < n) {
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        WriteUtf8(c, n, target);
        // Moves by two after a joined pair; one step would read the low half again as a lone
        // surrogate.
        source += units;
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF8ToUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                   UTF16* targetEnd, ConversionFlags flags)
{
    CZeError result;
    const UTF8* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        const UTF8* start = source;
        UTF32 c = 0;
        result = ReadUtf8(source, sourceEnd, c, ZE_CODE_LOCATION);
        if (result.IsError())
            break;
        // One free unit is the least that a character needs. Characters above U+FFFF are tested
        // again below for two.
        if (target >= targetEnd) {
            source = start;
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        if (c <= kMaxBmp) {
            // Lenient mode replaces a decoded surrogate by U+FFFD, so this function does not
            // create surrogate units that were not encoded as a pair's character.
            if (IsSurrogate(c)) {
                if (IsStrict(flags)) {
                    // source is already past the sequence, so it goes back for the caller to find
                    // the refused character.
                    source = start;
                    result = IllegalCharacter(ZE_CODE_LOCATION, c);
                    break;
                }
                *target++ = static_cast<UTF16>(kReplacementCharacter);
            } else {
                *target++ = static_cast<UTF16>(c);
            }
        } else if (c > kMaxUtf16) {
            // Not reached: a legal sequence decodes to at most U+10FFFF.
            if (IsStrict(flags)) {
                source = start;
                result = IllegalCharacter(ZE_CODE_LOCATION, c);
                break;
            }
            *target++ = static_cast<UTF16>(kReplacementCharacter);
        } else {
            // With a single free unit the pair is held back whole; half a pair would leave a lone
            // surrogate at the end of the output.
            if (targetEnd - target < 2) {
                source = start;
                result = TargetFull(ZE_CODE_LOCATION);
                break;
            }
            // Leaves at most 20 bits, ten for each half. U+1F600 gives 0xF600: 0x3D goes into D83D
            // and 0x200 into DE00.
            c -= 0x10000;
            *target++ = static_cast<UTF16>((c >> 10) + kHighSurrogateStart);
            *target++ = static_cast<UTF16>((c & 0x3FF) + kLowSurrogateStart);
        }
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF32ToUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags)
{
    CZeError result;
    const UTF32* source = *sourceStart;
    UTF16* target = *targetStart;
    while (source < sourceEnd) {
        // Here the room is tested before the value is looked at, so with a full target an illegal
        // value is reported as a full target.
        if (target >= targetEnd) {
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        const UTF32 c = *source;
        if (c <= kMaxBmp) {
            // Lenient mode copies a surrogate value unchanged into one unit.
            if (IsStrict(flags) && IsSurrogate(c)) {
                result = IllegalCharacter(ZE_CODE_LOCATION, c);
                break;
            }
            *target++ = static_cast<UTF16>(c);
        } else if (c > kMaxUtf16) {
            // Strict mode has no break here: the value is passed by with nothing written, and
            // result keeps the error while the loop runs on. An error that stops the loop later
            // takes its place. So an error can come back with the source pointer at sourceEnd.
            if (IsStrict(flags))
                result = IllegalCharacter(ZE_CODE_LOCATION, c);  // kept; the next values still go
            else
                *target++ = static_cast<UTF16>(kReplacementCharacter);
        } else {
            if (targetEnd - target < 2) {
                result = TargetFull(ZE_CODE_LOCATION);
                break;
            }
            const UTF32 v = c - 0x10000;
            *target++ = static_cast<UTF16>((v >> 10) + kHighSurrogateStart);
            *target++ = static_cast<UTF16>((v & 0x3FF) + kLowSurrogateStart);
        }
        // Shared by all branches that do not break, including the strict one that wrote nothing.
        ++source;
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::ConvertUTF16ToUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags)
{
    CZeError result;
    const UTF16* source = *sourceStart;
    UTF32* target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = *source;
        int units = 1;
        if (IsHighSurrogate(c)) {
            // A high surrogate as the last unit is written as it is.
            if (source + 1 < sourceEnd) {
                // Readable only because of the test above; the unit after the last one must not be
                // touched.
                const UTF32 next = source[1];
                if (IsLowSurrogate(next)) {
                    c = ((c - kHighSurrogateStart) << 10) + (next - kLowSurrogateStart) + 0x10000;
                    units = 2;
                } else if (IsStrict(flags)) {
                    // source stays on the high surrogate, though the error carries the unit after
                    // it.
                    result = IllegalCharacter(ZE_CODE_LOCATION, next);
                    break;
                }
            }
        } else if (IsStrict(flags) && IsLowSurrogate(c)) {
            result = IllegalCharacter(ZE_CODE_LOCATION, c);
            break;
        }
        // Tested once the pair is joined, because D83D DE00 takes two source units but a single
        // target unit.
        if (target >= targetEnd) {
            result = TargetFull(ZE_CODE_LOCATION);
            break;
        }
        *target++ = c;
        source += units;
    }
    *sourceStart = source;
    *targetStart = target;
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

namespace {

// Shared by the two copy methods, each passing its own location for the error. With five units and
// room for three, it copies three, fails with a full target and leaves the source pointer on the
// fourth.
template <typename T>
CZeError CopyUnits(const T** sourceStart, const T* sourceEnd, T** targetStart, T* targetEnd,
                   const FXCodeLocation& location)
{
    CZeError result;
    const T* source = *sourceStart;
    T* target = *targetStart;
    // The range alone ends the copy: a zero unit is copied like the others and no terminator is
    // added.
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = TargetFull(location);
            break;
        }
        *target++ = *source++;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

}  // namespace

CZeError FXUTF::CopyUTF16ToUTF16(const UTF16** sourceStart, const UTF16* sourceEnd, UTF16** targetStart,
                                 UTF16* targetEnd, ConversionFlags)
{
    CZeError result = CopyUnits(sourceStart, sourceEnd, targetStart, targetEnd, ZE_CODE_LOCATION);
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

CZeError FXUTF::CopyUTF32ToUTF32(const UTF32** sourceStart, const UTF32* sourceEnd, UTF32** targetStart,
                                 UTF32* targetEnd, ConversionFlags)
{
    CZeError result = CopyUnits(sourceStart, sourceEnd, targetStart, targetEnd, ZE_CODE_LOCATION);
    if (result.IsError())
        ZE_PUSH(result);
    return result;
}

int ConvertUnicodeToUtf8(const wchar_t* src, char* dst, int dstBytes)
{
    if (dst == nullptr || dstBytes <= 0)
        return 0;
    // The zeros behind the text come from this fill, as the loop writes no terminator of its own.
    memset(dst, 0, static_cast<size_t>(dstBytes));
    // A null source counts as empty text: the zeroed buffer is the result.
    if (src == nullptr)
        return 1;
    int at = 0;
    for (size_t i = 0; src[i] != 0; ++i) {
        uint32_t v = static_cast<uint32_t>(src[i]);
        if (v >= 0xD800 && v <= 0xDBFF) {
            // Reading one further is within the string, since src[i] is not zero; at worst this is
            // the terminator, which is no low surrogate.
            uint32_t low = static_cast<uint32_t>(src[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Multiplying by 0x400 is the shift by ten bits. A surrogate without a partner
                // skips this and is written as a three-byte value.
                v = (v - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
                ++i;
            }
        }
        // A unit above 31 bits has no sequence: it stands for the replacement character.
        if (v > 0x7FFFFFFF)
            v = 0xFFFD;
        // Uses the older scheme with up to six bytes, for 7, 11, 16, 21, 26 and 31 payload bits.
        // The limit to 31 bits above makes six bytes enough.
        int length;
        unsigned char lead;
        if (v < 0x80) {
            length = 1;
            lead = 0;
        } else if (v < 0x800) {
            length = 2;
            lead = 0xC0;
        } else if (v < 0x10000) {
            length = 3;
            lead = 0xE0;
        } else if (v < 0x200000) {
            length = 4;
            lead = 0xF0;
        } else if (v < 0x4000000) {
            length = 5;
            lead = 0xF8;
        } else {
            length = 6;
            lead = 0xFC;
        }
        // The characters before this one stay in dst when the call fails; this one is not begun.
        if (length > dstBytes - at)
            return 0;
        // Goes from the last byte to the first and shifts v down, so that v ends as the bits for
        // the lead byte. For 0xE9 it writes A9 and leaves 3, and 0xC0 | 3 is C3.
        for (int k = length - 1; k > 0; --k) {
            dst[at + k] = static_cast<char>(0x80 | (v & 0x3F));
            v >>= 6;
        }
        dst[at] = static_cast<char>(lead | v);
        at += length;
    }
    return 1;
}

int ConvertUtf8ToUnicode(const char* src, wchar_t* dst, int dstUnits)
{
    // The same values as s_OffsetsFromUTF8, here for a decoder that also takes the five- and
    // six-byte forms.
    static const uint32_t kOffsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};
    if (dst == nullptr || dstUnits <= 0)
        return 0;
    for (int i = 0; i < dstUnits; ++i)
        dst[i] = 0;
    if (src == nullptr)
        return 1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
    int at = 0;
    while (*p != 0) {
        const unsigned char lead = *p;
        // A byte from 80 to BF in lead position has no following bytes and yields its own value as
        // one unit.
        int extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
        // Stops at the first zero, so neither this loop nor the sum below reads past the
        // terminator.
        for (int k = 1; k <= extra; ++k) {
            if (p[k] == 0)
                return 0;
        }
        // Unsigned on purpose: the sum may wrap at 32 bits for six bytes, and the offset is taken
        // modulo 2^32 too, so the difference comes out right. With unchecked bytes it can fall
        // below zero: C0 01 gives 0x3001 - 0x3080, which wraps to a huge value and ends as U+FFFD.
        uint32_t v = 0;
        for (int k = 0; k <= extra; ++k)
            v = (v << 6) + p[k];
        v -= kOffsets[extra];
        p += extra + 1;
        // Surrogate values stay as they are here and take one unit.
        if (v < 0x10000) {
            if (at + 1 > dstUnits)
                return 0;
            dst[at++] = static_cast<wchar_t>(v);
        } else if (v < 0x110000) {
            // A pair goes in whole or not at all; earlier units stay in dst when the call fails.
            if (at + 2 > dstUnits)
                return 0;
            dst[at++] = static_cast<wchar_t>(0xD800 + ((v - 0x10000) >> 10));
            dst[at++] = static_cast<wchar_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            if (at + 1 > dstUnits)
                return 0;
            dst[at++] = static_cast<wchar_t>(0xFFFD);
        }
    }
    return 1;
}
