/*
 * Pins how a set of UTF-8, UTF-16 and UTF-32 converters treat good, bad and cut-off input: the
 * error code, its text, and where the source and target pointers stop. The converters move the
 * caller's pointers forward, and the helpers here turn that movement into a consumed count and an
 * output vector. Hand-written tables cover the edges, a random test compares the UTF-8 readers
 * with a second decoder kept in this file, and a round trip chains three converters. Strict and
 * lenient mode part ways over surrogates and, when writing UTF-16, over values above 0x10FFFF.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/CZeError.h"
#include "core/FXUTF.h"

namespace {

using ::testing::HasSubstr;
typedef FXUTF::UTF8 U8;
typedef FXUTF::UTF16 U16;
typedef FXUTF::UTF32 U32;

const FXUTF::ConversionFlags kStrict = FXUTF::STRICT_CONVERSION;
const FXUTF::ConversionFlags kLenient = FXUTF::LENIENT_CONVERSION;

// The comments below name some codes by their low 16 bits in decimal: 0x7A is 122 and 0x246 is
// 582.
const uint32_t kTargetFull = 0x8007006F;
const uint32_t kTooShort = 0x8007007A;
const uint32_t kIllegal = 0x80070246;
const uint32_t kBadLength = 0x80070057;

uint32_t Code(const CZeError& e)
{
    // Unsigned, so that codes with the top bit set compare equal to the constants above.
    return static_cast<uint32_t>(e.GetErrorCode());
}

// The validator gets one sequence and its length from the caller. In the error text the first
// number in brackets is the position of the bad byte, counted from 1, and Character is that byte's
// value. A lead byte follows the position when it narrows the range of byte 2: after 0xE0 that
// byte must be at least 0xA0, so E0 80 80 gives "(2,0xE0)" and 0x80.
TEST(FXUTF, IsLegalUTF8Table)
{
    struct Case {
        std::vector<U8> bytes;
        uint32_t code;
        const char* text;  // expected in the error's log form
    } cases[] = {
        {{0x41}, 0, nullptr},
        {{0x7F}, 0, nullptr},
        {{0xC2, 0x80}, 0, nullptr},
        {{0xDF, 0xBF}, 0, nullptr},
        {{0xE0, 0xA0, 0x80}, 0, nullptr},
        {{0xED, 0xA0, 0x80}, 0, nullptr},  // surrogate forms pass validation
        {{0xED, 0xBF, 0xBF}, 0, nullptr},
        {{0xEF, 0xBF, 0xBF}, 0, nullptr},
        {{0xF0, 0x90, 0x80, 0x80}, 0, nullptr},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 0, nullptr},
        {{0x80}, kIllegal, "Invalid character (1), Character=0x80, Length=1"},
        {{0xC0, 0x80}, kIllegal, "Invalid character (1), Character=0xC0, Length=2"},  // overlong NUL
        {{0xC0, 0xAF}, kIllegal, "Invalid character (1), Character=0xC0, Length=2"},  // overlong '/'
        {{0xC1, 0xBF}, kIllegal, "Invalid character (1), Character=0xC1, Length=2"},
        {{0xC3, 0x28}, kIllegal, "Invalid character (2), Character=0x28, Length=2"},
        {{0xC3, 0xC3}, kIllegal, "Invalid character (2), Character=0xC3, Length=2"},
        {{0xE0, 0x80, 0x80}, kIllegal, "Invalid character (2,0xE0), Character=0x80, Length=3"},
        {{0xE0, 0x80, 0xAF}, kIllegal, "Invalid character (2,0xE0), Character=0x80, Length=3"},  // overlong '/'
        {{0xE2, 0x82, 0x41}, kIllegal, "Invalid character (3), Character=0x41, Length=3"},
        {{0xF0, 0x80, 0x80, 0x80}, kIllegal, "Invalid character (2,0xF0), Character=0x80, Length=4"},
        {{0xF4, 0x90, 0x80, 0x80}, kIllegal, "Invalid character (2,0xF4), Character=0x90, Length=4"},
        // An ASCII byte is never part of a longer sequence.
        {{0xF4, 0x2F, 0x80, 0x80}, kIllegal, "Invalid character (2,0xF4), Character=0x2F, Length=4"},
        {{0xED, 0x2F, 0x80}, kIllegal, "Invalid character (2), Character=0x2F, Length=3"},
        {{0xF0, 0x90, 0x80, 0x7F}, kIllegal, "Invalid character (4), Character=0x7F, Length=4"},
        {{0xF5, 0x80, 0x80, 0x80}, kIllegal, "Invalid character (1), Character=0xF5, Length=4"},
        // The checks run from the last byte: a bad byte 4 is named before a bad byte 2.
        {{0xF0, 0x41, 0x80, 0x41}, kIllegal, "Invalid character (4), Character=0x41, Length=4"},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, kBadLength, "Unrecognized sequence length, Length=5"},
        {{}, kBadLength, "Unrecognized sequence length, Length=0"},
    };
    for (const Case& c : cases) {
        // The length is judged before the bytes: the five-byte row starts with the bad lead 0xF8
        // but must report the length, not an illegal character.
        const CZeError e = FXUTF::IsLegalUTF8(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Code(e), c.code) << ::testing::PrintToString(c.bytes);
        // A null text marks a legal row, where only the code 0 is checked.
        if (c.text != nullptr) {
            EXPECT_THAT(e.AsString(), HasSubstr(c.text));
        }
    }
}

// A whole text: every sequence complete and legal, and no surrogate.
TEST(FXUTF, IsLegalUTF8Text)
{
    // Here each length comes from the lead byte. 0xE9 announces three bytes and three are there,
    // so 41 E9 42 43 fails as illegal; 0xE2 in 41 E2 82 also announces three but has two, so that
    // text is too short. ED A0 80, which IsLegalUTF8 accepts as a single sequence, is refused in a
    // text.
    struct Case {
        std::vector<U8> bytes;
        uint32_t code;
    } cases[] = {
        {{}, 0},
        {{0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, 0},
        {{0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, 0},
        {{0x41, 0xE9, 0x42, 0x43}, kIllegal},  // a lead byte with ASCII behind it
        {{0x41, 0xE2, 0x82}, kTooShort},
        {{0x41, 0x80}, kIllegal},
        {{0xC0, 0xAF}, kIllegal},
        {{0xED, 0xA0, 0x80}, kIllegal},  // a surrogate is no character
        {{0x41, 0xED, 0xBF, 0xBF}, kIllegal},
        {{0xF4, 0x90, 0x80, 0x80}, kIllegal},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, kBadLength},
    };
    for (const Case& c : cases) {
        // For the empty row begin and end are equal, and such a text is legal.
        const U8* begin = c.bytes.data();
        EXPECT_EQ(Code(FXUTF::IsLegalUTF8Text(begin, begin + c.bytes.size())), c.code)
            << ::testing::PrintToString(c.bytes);
    }
}

// Runs one UTF-8 decoder over bytes into a target of the given room.
template <typename Out>
struct Decode8Run {
    CZeError error;
    // Source bytes passed before the converter stopped; after a failure this is the index of the
    // sequence that failed.
    size_t consumed;
    std::vector<Out> out;
};

Decode8Run<U32> ToUTF32(const std::vector<U8>& in, size_t room, FXUTF::ConversionFlags flags = kLenient)
{
    // One element more than the converter is told about. It must still hold its marker afterwards,
    // which catches a write past the end even when that write stays inside the vector.
    std::vector<U32> target(room + 1, 0xDEADu);
    const U8* source = in.data();
    U32* t = target.data();
    Decode8Run<U32> r;
    r.error = FXUTF::ConvertUTF8ToUTF32(&source, in.data() + in.size(), &t, target.data() + room, flags);
    r.consumed = static_cast<size_t>(source - in.data());
    // The converter has moved t past the last character it wrote, so this copies exactly its
    // output and leaves out the untouched rest.
    r.out.assign(target.data(), t);
    EXPECT_EQ(target[room], 0xDEADu) << "wrote past the target end";
    return r;
}

Decode8Run<U16> ToUTF16(const std::vector<U8>& in, size_t room, FXUTF::ConversionFlags flags)
{
    // Same scheme as ToUTF32, with a 16-bit marker.
    std::vector<U16> target(room + 1, 0xBEEF);
    const U8* source = in.data();
    U16* t = target.data();
    Decode8Run<U16> r;
    r.error = FXUTF::ConvertUTF8ToUTF16(&source, in.data() + in.size(), &t, target.data() + room, flags);
    r.consumed = static_cast<size_t>(source - in.data());
    r.out.assign(target.data(), t);
    EXPECT_EQ(target[room], 0xBEEF) << "wrote past the target end";
    return r;
}

// With begin equal to end there is nothing to convert, so success must leave both pointers where
// they were, although the target has room for one element.
TEST(FXUTF, EmptySourceChangesNothing)
{
    U8 bytes[1] = {0};
    U32 wide[1] = {0};
    const U8* s = bytes;
    U32* t = wide;
    EXPECT_FALSE(FXUTF::ConvertUTF8ToUTF32(&s, bytes, &t, wide + 1, kStrict).IsError());
    EXPECT_EQ(s, bytes);
    EXPECT_EQ(t, wide);
    const U32* s32 = wide;
    U8* t8 = bytes;
    EXPECT_FALSE(FXUTF::ConvertUTF32ToUTF8(&s32, wide, &t8, bytes + 1, kStrict).IsError());
    EXPECT_EQ(s32, wide);
    EXPECT_EQ(t8, bytes);
}

TEST(FXUTF, ReadingUTF8)
{
    // Surrogate forms: UTF-32 keeps them in both modes, UTF-16 refuses (strict) or replaces.
    const std::vector<U8> surrogate = {0x41, 0xED, 0xA0, 0x80};
    for (FXUTF::ConversionFlags f : {kStrict, kLenient}) {
        Decode8Run<U32> r = ToUTF32(surrogate, 8, f);
        EXPECT_FALSE(r.error.IsError());
        // ED A0 80 decodes to 0xD000 + (0x20 << 6) = 0xD800, a surrogate that UTF-32 output passes
        // through.
        EXPECT_EQ(r.out, (std::vector<U32>{0x41, 0xD800}));
    }
    Decode8Run<U16> strict = ToUTF16(surrogate, 8, kStrict);
    EXPECT_EQ(Code(strict.error), kIllegal);
    EXPECT_THAT(strict.error.AsString(), HasSubstr("character=0xD800"));
    EXPECT_EQ(strict.consumed, 1u);  // on the ED byte
    EXPECT_EQ(strict.out, (std::vector<U16>{0x41}));
    Decode8Run<U16> lenient = ToUTF16(surrogate, 8, kLenient);
    EXPECT_FALSE(lenient.error.IsError());
    // 0xFFFD takes the place of the whole three-byte form, one unit rather than one per byte.
    EXPECT_EQ(lenient.out, (std::vector<U16>{0x41, 0xFFFD}));

    // An illegal sequence: both modes fail, with the validation text under "Illegal character
    // encountered", and the characters before it written.
    for (FXUTF::ConversionFlags f : {kStrict, kLenient}) {
        Decode8Run<U32> r = ToUTF32({0x61, 0xC0, 0xAF, 0x62}, 8, f);
        EXPECT_EQ(Code(r.error), kIllegal);
        EXPECT_THAT(r.error.AsString(),
                    HasSubstr("Illegal character encountered} + {FXUTF::IsLegalUTF8"));
        EXPECT_THAT(r.error.AsString(), HasSubstr("Invalid character (1), Character=0xC0, Length=2"));
        // 0xC0 at index 1 is where reading stops; the good 0x62 behind the bad sequence is not
        // reached.
        EXPECT_EQ(r.consumed, 1u);
        EXPECT_EQ(r.out, (std::vector<U32>{0x61}));
        Decode8Run<U16> r16 = ToUTF16({0x61, 0xE0, 0x80, 0x80}, 8, f);
        EXPECT_EQ(Code(r16.error), kIllegal);
        EXPECT_EQ(r16.consumed, 1u);
    }

    // Cut off by the source end: 122, source on the sequence's first byte.
    Decode8Run<U32> cut = ToUTF32({0x61, 0x62, 0xE2, 0x82}, 8);
    EXPECT_EQ(Code(cut.error), kTooShort);
    EXPECT_THAT(cut.error.AsString(), HasSubstr("Too few bytes in source, cannot convert"));
    // 0xE2 at index 2 needs three bytes and has two. A caller reading in blocks can keep the rest
    // from this position and go on when more bytes arrive.
    EXPECT_EQ(cut.consumed, 2u);
    EXPECT_EQ(cut.out, (std::vector<U32>{0x61, 0x62}));
    // The cut is found before validation: a bad lead byte 0xF8 with too few bytes is 122.
    EXPECT_EQ(Code(ToUTF32({0xF8, 0x80}, 8).error), kTooShort);
    // Once all five bytes that 0xF8 announces are present, the length itself is the error.
    EXPECT_EQ(Code(ToUTF32({0xF8, 0x88, 0x80, 0x80, 0x80}, 8).error), kBadLength);

    // A supplementary character needs two UTF-16 units.
    const std::vector<U8> g = {0xF0, 0x9D, 0x84, 0x9E};  // U+1D11E
    Decode8Run<U16> fits = ToUTF16(g, 2, kStrict);
    EXPECT_FALSE(fits.error.IsError());
    // 0x1D11E - 0x10000 is 0xD11E. Its upper ten bits, 0x34, give 0xD834, and its lower ten,
    // 0x11E, give 0xDD1E.
    EXPECT_EQ(fits.out, (std::vector<U16>{0xD834, 0xDD1E}));
    // With room for one unit, no half of the pair may be written and the source stays at the
    // start.
    Decode8Run<U16> tight = ToUTF16(g, 1, kStrict);
    EXPECT_EQ(Code(tight.error), kTargetFull);
    EXPECT_THAT(tight.error.AsString(), HasSubstr("Insufficient target buffer size"));
    EXPECT_EQ(tight.consumed, 0u);
    EXPECT_TRUE(tight.out.empty());
    // A full target is found before the surrogate test.
    EXPECT_EQ(Code(ToUTF16({0x41, 0xED, 0xA0, 0x80}, 1, kStrict).error), kTargetFull);
    Decode8Run<U32> full = ToUTF32({0x41, 0x42}, 1);
    EXPECT_EQ(Code(full.error), kTargetFull);
    EXPECT_EQ(full.consumed, 1u);
}

// Shared by two helpers: FromUTF16 fills out8 and FromUTF16To32 fills out32, and the other vector
// stays empty.
struct Utf16Run {
    CZeError error;
    size_t consumed;
    std::vector<U8> out8;
    std::vector<U32> out32;
};

// The default room of 16 is ample for the short inputs here, at three bytes per unit at most;
// tests of a full target pass their own.
Utf16Run FromUTF16(const std::vector<U16>& in, FXUTF::ConversionFlags flags, size_t room = 16)
{
    Utf16Run r;
    std::vector<U8> t8(room);
    const U16* s = in.data();
    U8* p8 = t8.data();
    r.error = FXUTF::ConvertUTF16ToUTF8(&s, in.data() + in.size(), &p8, t8.data() + room, flags);
    r.consumed = static_cast<size_t>(s - in.data());
    r.out8.assign(t8.data(), p8);
    return r;
}

Utf16Run FromUTF16To32(const std::vector<U16>& in, FXUTF::ConversionFlags flags, size_t room = 16)
{
    Utf16Run r;
    std::vector<U32> t32(room);
    const U16* s = in.data();
    U32* p32 = t32.data();
    r.error = FXUTF::ConvertUTF16ToUTF32(&s, in.data() + in.size(), &p32, t32.data() + room, flags);
    r.consumed = static_cast<size_t>(s - in.data());
    r.out32.assign(t32.data(), p32);
    return r;
}

TEST(FXUTF, ReadingUTF16)
{
    // A pair becomes one character.
    Utf16Run pair = FromUTF16({0x41, 0xD834, 0xDD1E}, kStrict);
    EXPECT_FALSE(pair.error.IsError());
    // The pair D834 DD1E becomes one four-byte sequence, not two three-byte ones.
    EXPECT_EQ(pair.out8, (std::vector<U8>{0x41, 0xF0, 0x9D, 0x84, 0x9E}));
    EXPECT_EQ(FromUTF16To32({0xD834, 0xDD1E}, kStrict).out32, (std::vector<U32>{0x1D11E}));

    // A high surrogate as the last unit: UTF-8 fails with 122, UTF-32 writes it.
    for (FXUTF::ConversionFlags f : {kStrict, kLenient}) {
        // Whether the last unit is half of a pair depends on a unit that is not there, so the
        // UTF-8 writer reports too little source in both modes and stays on the surrogate.
        Utf16Run last8 = FromUTF16({0x41, 0xD834}, f);
        EXPECT_EQ(Code(last8.error), kTooShort);
        EXPECT_EQ(last8.consumed, 1u);
        EXPECT_EQ(last8.out8, (std::vector<U8>{0x41}));
        Utf16Run last32 = FromUTF16To32({0x41, 0xD834}, f);
        EXPECT_FALSE(last32.error.IsError());
        EXPECT_EQ(last32.out32, (std::vector<U32>{0x41, 0xD834}));
    }

    // A high surrogate before something else: strict names the following unit.
    Utf16Run strict = FromUTF16({0x62, 0xD834, 0x0041}, kStrict);
    EXPECT_EQ(Code(strict.error), kIllegal);
    // The text names 0x41, the unit that should have been a low surrogate, but the source pointer
    // stays on the high surrogate before it, at index 1.
    EXPECT_THAT(strict.error.AsString(), HasSubstr("character=0x41"));
    EXPECT_EQ(strict.consumed, 1u);
    Utf16Run strict32 = FromUTF16To32({0xD834, 0x0041}, kStrict);
    EXPECT_EQ(Code(strict32.error), kIllegal);
    EXPECT_THAT(strict32.error.AsString(), HasSubstr("character=0x41"));
    EXPECT_EQ(strict32.consumed, 0u);
    // Lenient keeps the lone surrogate as a three-byte form or unchanged.
    EXPECT_EQ(FromUTF16({0xD834, 0x0041}, kLenient).out8, (std::vector<U8>{0xED, 0xA0, 0xB4, 0x41}));
    // The unit behind the lone surrogate is not swallowed: 0x41 still comes out as a character of
    // its own.
    EXPECT_EQ(FromUTF16To32({0xD834, 0x0041}, kLenient).out32, (std::vector<U32>{0xD834, 0x41}));

    // A lone low surrogate.
    Utf16Run low = FromUTF16({0xDC00}, kStrict);
    EXPECT_EQ(Code(low.error), kIllegal);
    // With no high surrogate before it, the low one is itself the unit named in the text.
    EXPECT_THAT(low.error.AsString(), HasSubstr("character=0xDC00"));
    EXPECT_EQ(FromUTF16({0xDC00}, kLenient).out8, (std::vector<U8>{0xED, 0xB0, 0x80}));
    EXPECT_EQ(Code(FromUTF16To32({0xDC00}, kStrict).error), kIllegal);
    EXPECT_EQ(FromUTF16To32({0xDC00}, kLenient).out32, (std::vector<U32>{0xDC00}));

    // Room for the whole sequence is checked before writing.
    Utf16Run tight = FromUTF16({0x41, 0x20AC}, kStrict, 3);
    // 0x41 uses one of three bytes. 0x20AC needs three and finds two, so nothing of it is written
    // and the source stays on it.
    EXPECT_EQ(Code(tight.error), kTargetFull);
    EXPECT_EQ(tight.consumed, 1u);
    EXPECT_EQ(tight.out8, (std::vector<U8>{0x41}));
}

// Shared in the same way: FromUTF32To8 fills out8 and FromUTF32To16 fills out16.
struct Utf32Run {
    CZeError error;
    size_t consumed;
    std::vector<U8> out8;
    std::vector<U16> out16;
};

Utf32Run FromUTF32To8(const std::vector<U32>& in, FXUTF::ConversionFlags flags, size_t room = 16)
{
    Utf32Run r;
    std::vector<U8> t(room);
    const U32* s = in.data();
    U8* p = t.data();
    // The call advances s and p themselves, so both the count and the output below depend on it
    // having run.
    r.error = FXUTF::ConvertUTF32ToUTF8(&s, in.data() + in.size(), &p, t.data() + room, flags);
    r.consumed = static_cast<size_t>(s - in.data());
    r.out8.assign(t.data(), p);
    return r;
}

Utf32Run FromUTF32To16(const std::vector<U32>& in, FXUTF::ConversionFlags flags, size_t room = 16)
{
    Utf32Run r;
    std::vector<U16> t(room);
    const U32* s = in.data();
    U16* p = t.data();
    r.error = FXUTF::ConvertUTF32ToUTF16(&s, in.data() + in.size(), &p, t.data() + room, flags);
    r.consumed = static_cast<size_t>(s - in.data());
    r.out16.assign(t.data(), p);
    return r;
}

TEST(FXUTF, WritingFromUTF32)
{
    // The last rows show the limits of the UTF-8 writer, which are the same in both modes.
    // 0x110000 still fits the four-byte form and is written as F4 90 80 80, bytes that IsLegalUTF8
    // refuses. 0x200000 needs 22 bits, one more than four bytes can carry, so it becomes EF BF BD,
    // the form of 0xFFFD.
    struct Case {
        U32 value;
        std::vector<U8> strict;  // empty: strict fails with 582
        std::vector<U8> lenient;
    } cases[] = {
        {0x24, {0x24}, {0x24}},
        {0x7FF, {0xDF, 0xBF}, {0xDF, 0xBF}},
        {0x20AC, {0xE2, 0x82, 0xAC}, {0xE2, 0x82, 0xAC}},
        {0xD800, {}, {0xED, 0xA0, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x110000, {0xF4, 0x90, 0x80, 0x80}, {0xF4, 0x90, 0x80, 0x80}},  // beyond Unicode, no error
        {0x200000, {0xEF, 0xBF, 0xBD}, {0xEF, 0xBF, 0xBD}},
        {0xFFFFFFFF, {0xEF, 0xBF, 0xBD}, {0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        Utf32Run s = FromUTF32To8({c.value}, kStrict);
        if (c.strict.empty()) {
            EXPECT_EQ(Code(s.error), kIllegal) << c.value;
            // A refused value is not consumed, so the caller finds the source pointer on it.
            EXPECT_EQ(s.consumed, 0u);
        } else {
            EXPECT_FALSE(s.error.IsError()) << c.value;
            EXPECT_EQ(s.out8, c.strict) << c.value;
        }
        // Checked for each row, also where strict succeeded: for those values both modes must
        // write the same bytes.
        EXPECT_EQ(FromUTF32To8({c.value}, kLenient).out8, c.lenient) << c.value;
    }
    Utf32Run tight = FromUTF32To8({0x41, 0x20AC}, kStrict, 3);
    EXPECT_EQ(Code(tight.error), kTargetFull);
    EXPECT_EQ(tight.consumed, 1u);
    EXPECT_EQ(tight.out8.size(), 1u);

    // UTF-16: a value above U+10FFFF is replaced (lenient) or skipped with the error kept
    // for the end (strict).
    EXPECT_EQ(FromUTF32To16({0x41, 0x110000, 0x42}, kLenient).out16, (std::vector<U16>{0x41, 0xFFFD, 0x42}));
    // The whole source is consumed and 0x42 behind the bad value is written, so neither the
    // pointers nor the output show the failure. A caller has to look at the returned error.
    Utf32Run skipped = FromUTF32To16({0x41, 0x110000, 0x42}, kStrict);
    EXPECT_EQ(Code(skipped.error), kIllegal);
    EXPECT_THAT(skipped.error.AsString(), HasSubstr("character=0x110000"));
    EXPECT_EQ(skipped.consumed, 3u);
    EXPECT_EQ(skipped.out16, (std::vector<U16>{0x41, 0x42}));
    // A later failure replaces the kept one and stops there.
    Utf32Run later = FromUTF32To16({0x110000, 0xDC00, 0x43}, kStrict);
    // 0x110000 at index 0 is skipped and its error kept; 0xDC00 at index 1 then stops the run with
    // its own error, so 0x43 is never read.
    EXPECT_THAT(later.error.AsString(), HasSubstr("character=0xDC00"));
    EXPECT_EQ(later.consumed, 1u);
    // A lone surrogate from UTF-32 goes out unchanged, whereas the lenient UTF-8 reader replaces
    // one with 0xFFFD when it writes UTF-16.
    EXPECT_EQ(FromUTF32To16({0xDC00}, kLenient).out16, (std::vector<U16>{0xDC00}));
    // Two free units for a supplementary character, exactly.
    EXPECT_EQ(FromUTF32To16({0x1D11E}, kStrict, 2).out16, (std::vector<U16>{0xD834, 0xDD1E}));
    Utf32Run oneUnit = FromUTF32To16({0x1D11E}, kStrict, 1);
    EXPECT_EQ(Code(oneUnit.error), kTargetFull);
    // One free unit is too few for a pair, so neither half is written and nothing is consumed.
    EXPECT_EQ(oneUnit.consumed, 0u);
    EXPECT_TRUE(oneUnit.out16.empty());
    Utf32Run none = FromUTF32To16({0x41}, kStrict, 0);
    EXPECT_EQ(Code(none.error), kTargetFull);
}

TEST(FXUTF, CopiesStopAtAFullTarget)
{
    // Two of the three units fit. Both pointers must then stand just behind the second unit, so
    // that a caller could go on with a new target, and 0xD800 passes even in strict mode.
    const U16 in16[3] = {0xD800, 0x41, 0xDC00};  // copied unchecked
    U16 out16[2];
    const U16* s16 = in16;
    U16* t16 = out16;
    CZeError e = FXUTF::CopyUTF16ToUTF16(&s16, in16 + 3, &t16, out16 + 2, kStrict);
    EXPECT_EQ(Code(e), kTargetFull);
    EXPECT_EQ(s16, in16 + 2);
    EXPECT_EQ(t16, out16 + 2);
    EXPECT_EQ(out16[0], 0xD800);

    // The 0 is an element like any other and does not end the copy: the source pointer must move
    // past it.
    const U32 in32[2] = {0x7FFFFFFF, 0};
    U32 out32[2];
    const U32* s32 = in32;
    U32* t32 = out32;
    EXPECT_FALSE(FXUTF::CopyUTF32ToUTF32(&s32, in32 + 2, &t32, out32 + 2, kStrict).IsError());
    EXPECT_EQ(out32[0], 0x7FFFFFFFu);
    EXPECT_EQ(s32, in32 + 2);
}

// ---- Differential check against a decoder written from the well-formed byte ranges ----

enum Outcome { kOk, kShort, kIll, kLen };

// The value counts only when the outcome is kOk; otherwise it is 0 or bits put together from bytes
// that failed the range checks.
struct Decoded {
    Outcome outcome;
    size_t length;
    U32 value;
};

// Reference decoder for the sequence at index i, which must be inside b. The order of its checks
// is part of what is compared: first too few bytes, then a length above four, then the byte
// ranges. F8 80 is therefore kShort, while F8 88 80 80 80 is kLen.
Decoded DecodeByRanges(const std::vector<U8>& b, size_t i)
{
    const U8 lead = b[i];
    // A stray continuation byte such as 0x80 counts as length 1 and then fails the one-byte range
    // check, so it comes out as illegal and not as cut off.
    size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    // Has to stay ahead of the switch, which reads up to b[i + 3] without further checks.
    if (i + len > b.size())
        return {kShort, len, 0};
    if (len > 4)
        return {kLen, len, 0};
    auto in = [](U8 v, U8 lo, U8 hi) { return v >= lo && v <= hi; };
    bool ok = false;
    U32 v = 0;
    switch (len) {
    case 1:
        ok = lead <= 0x7F;
        v = lead;
        break;
    case 2:
        ok = in(lead, 0xC2, 0xDF) && in(b[i + 1], 0x80, 0xBF);
        v = (U32(lead & 0x1F) << 6) | (b[i + 1] & 0x3F);
        break;
    case 3: {
        // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which has a
        // shorter form. 0xED gets no limit of its own, so surrogates decode here and the test
        // below deals with them.
        const U8 lo = lead == 0xE0 ? 0xA0 : 0x80;
        ok = in(b[i + 1], lo, 0xBF) && in(b[i + 2], 0x80, 0xBF);
        v = (U32(lead & 0x0F) << 12) | (U32(b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F);
        break;
    }
    case 4: {
        // 0x90 after 0xF0 keeps out values under 0x10000, and 0x8F after 0xF4 keeps out those
        // above 0x10FFFF.
        const U8 lo = lead == 0xF0 ? 0x90 : 0x80;
        const U8 hi = lead == 0xF4 ? 0x8F : 0xBF;
        // Leads 0xF5 to 0xF7 also announce four bytes but are illegal whatever follows.
        ok = lead <= 0xF4 && in(b[i + 1], lo, hi) && in(b[i + 2], 0x80, 0xBF) && in(b[i + 3], 0x80, 0xBF);
        v = (U32(lead & 0x07) << 18) | (U32(b[i + 1] & 0x3F) << 12) | (U32(b[i + 2] & 0x3F) << 6) |
            (b[i + 3] & 0x3F);
        break;
    }
    }
    return {ok ? kOk : kIll, len, v};
}

uint32_t CodeOf(Outcome o)
{
    return o == kShort ? kTooShort : o == kIll ? kIllegal : o == kLen ? kBadLength : 0;
}

std::vector<U8> RandomBytes(std::mt19937& rng)
{
    // Mostly pieces of real sequences and the bytes around the range edges, so that legal
    // and nearly legal sequences are common.
    static const U8 interesting[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                     0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5,
                                     0xF7, 0xF8, 0xFB, 0xFC, 0xFF};
    // Length 0 is included, so empty input gets tested as well.
    std::uniform_int_distribution<int> lengthDist(0, 12);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<size_t> interestingDist(0, sizeof(interesting) - 1);
    std::uniform_int_distribution<int> cont(0x80, 0xBF);
    std::vector<U8> bytes;
    const int n = lengthDist(rng);
    for (int k = 0; k < n; ++k) {
        switch (pick(rng)) {
        case 0:
            bytes.push_back(static_cast<U8>(anyByte(rng)));
            break;
        case 1:
            bytes.push_back(interesting[interestingDist(rng)]);
            break;
        // Cases 2 and 3 both land here, so about half of the bytes are continuation bytes and a
        // lead byte often finds the followers it needs.
        default:
            bytes.push_back(static_cast<U8>(cont(rng)));
            break;
        }
    }
    return bytes;
}

// Walks each random input once with DecodeByRanges while tracking what the UTF-32 and UTF-16
// readers should each produce, then runs the real converters and compares code, position and
// output. The two sides may stop at different places: a pair uses two units of room in UTF-16 and
// one in UTF-32, and strict mode refuses surrogates in UTF-16 only.
TEST(FXUTF, DifferentialAgainstRangeDecoder)
{
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20240611u);
    // Inputs have at most 12 bytes, so rooms from 0 to 14 cover targets that fill up early as well
    // as targets with space to spare.
    std::uniform_int_distribution<size_t> roomDist(0, 14);
    for (int iteration = 0; iteration < 4000; ++iteration) {
        const std::vector<U8> bytes = RandomBytes(rng);
        const size_t room = roomDist(rng);
        for (FXUTF::ConversionFlags flags : {kStrict, kLenient}) {
            // Expected results of both decoders from the reference decoder.
            std::vector<U32> want32;
            std::vector<U16> want16;
            uint32_t code32 = 0, code16 = 0;
            // The preset stands for success: code 0 with the whole input consumed. It is replaced
            // only when a side stops early.
            size_t at32 = bytes.size(), at16 = bytes.size();
            bool done32 = false, done16 = false;
            for (size_t i = 0; i < bytes.size() && !(done32 && done16);) {
                const Decoded d = DecodeByRanges(bytes, i);
                // Judged before the room: with room 1, the bytes 41 80 must report an illegal
                // character, not a full target. A side that has already stopped keeps its earlier
                // result.
                if (d.outcome != kOk) {
                    if (!done32) {
                        code32 = CodeOf(d.outcome);
                        at32 = i;
                        done32 = true;
                    }
                    if (!done16) {
                        code16 = CodeOf(d.outcome);
                        at16 = i;
                        done16 = true;
                    }
                    break;
                }
                if (!done32) {
                    if (want32.size() == room) {
                        code32 = kTargetFull;
                        at32 = i;
                        done32 = true;
                    } else {
                        want32.push_back(d.value);
                    }
                }
                if (!done16) {
                    const bool surrogate = d.value >= 0xD800 && d.value <= 0xDFFF;
                    const size_t units = d.value > 0xFFFF ? 2 : 1;
                    // A pair needs two free units, so with one left the target counts as full.
                    // This comes before the surrogate test because the converter reports a full
                    // target first.
                    if (want16.size() == room || (units == 2 && want16.size() + 2 > room)) {
                        code16 = kTargetFull;
                        at16 = i;
                        done16 = true;
                    } else if (surrogate && flags == kStrict) {
                        code16 = kIllegal;
                        at16 = i;
                        done16 = true;
                    } else if (surrogate) {
                        want16.push_back(0xFFFD);
                    } else if (units == 1) {
                        want16.push_back(static_cast<U16>(d.value));
                    } else {
                        // For 0x10FFFF the offset is 0xFFFFF, which splits into 0x3FF and 0x3FF
                        // and gives DBFF DFFF, the last pair there is.
                        want16.push_back(static_cast<U16>(0xD800 + ((d.value - 0x10000) >> 10)));
                        want16.push_back(static_cast<U16>(0xDC00 + ((d.value - 0x10000) & 0x3FF)));
                    }
                }
                i += d.length;
            }

            // Goes into each failure message, so that the input and room can be copied into a
            // table test.
            const std::string what = ::testing::PrintToString(bytes) + " room " + std::to_string(room);
            Decode8Run<U32> got32 = ToUTF32(bytes, room, flags);
            ASSERT_EQ(Code(got32.error), code32) << what;
            ASSERT_EQ(got32.consumed, at32) << what;
            ASSERT_EQ(got32.out, want32) << what;
            Decode8Run<U16> got16 = ToUTF16(bytes, room, flags);
            ASSERT_EQ(Code(got16.error), code16) << what;
            ASSERT_EQ(got16.consumed, at16) << what;
            ASSERT_EQ(got16.out, want16) << what;
        }
    }
}

// Any value that one converter writes and the next reads differently shows up as a mismatch at the
// end, or as an error on the way.
TEST(FXUTF, RoundTripOfEveryScalarValueSample)
{
    // Every 7th scalar value through UTF-8 and UTF-16 and back, strict.
    std::vector<U32> values;
    // Surrogates are left out because strict conversion refuses them, and a single one would stop
    // the whole run.
    for (U32 c = 0; c <= 0x10FFFF; c += 7)
        if (c < 0xD800 || c > 0xDFFF)
            values.push_back(c);
    // Four bytes for each value, and two units further down, are the most any value can need, so a
    // full target cannot be the cause of a failure here.
    std::vector<U8> utf8(values.size() * 4);
    const U32* s = values.data();
    U8* t = utf8.data();
    ASSERT_FALSE(
        FXUTF::ConvertUTF32ToUTF8(&s, values.data() + values.size(), &t, utf8.data() + utf8.size(), kStrict)
            .IsError());
    // Cut to the written part: the zeros behind it would be read as further characters by the next
    // step.
    utf8.resize(static_cast<size_t>(t - utf8.data()));
    std::vector<U16> utf16(values.size() * 2);
    const U8* s8 = utf8.data();
    U16* t16 = utf16.data();
    ASSERT_FALSE(
        FXUTF::ConvertUTF8ToUTF16(&s8, utf8.data() + utf8.size(), &t16, utf16.data() + utf16.size(), kStrict)
            .IsError());
    utf16.resize(static_cast<size_t>(t16 - utf16.data()));
    // Exactly as long as the input: an extra character would fail with a full target, and a
    // missing one would leave a zero at the end that differs from values.
    std::vector<U32> back(values.size());
    const U16* s16 = utf16.data();
    U32* t32 = back.data();
    ASSERT_FALSE(
        FXUTF::ConvertUTF16ToUTF32(&s16, utf16.data() + utf16.size(), &t32, back.data() + back.size(), kStrict)
            .IsError());
    EXPECT_EQ(back, values);
}

}  // namespace
