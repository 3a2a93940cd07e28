/*
 * Checks the error equivalence map of FXErrorUtil through its lookups Matches and GetMatches, with
 * tables of code pairs tried in both argument orders. An access class reads the static map state
 * and flips the flag that selects between the compiled containers and the lists. The last test
 * records answers with the flag on, turns it off, compares, and turns it on again, because the
 * flag is shared with the other tests of the process.
 */
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/FXErrorUtil.h"

// Reaches the map's state, to check that the lists answer as the compiled containers do.
class FXErrorUtilTestAccess {
public:
    // Changes the flag and nothing else. The containers keep their contents, so setting it back to
    // true needs no rebuild.
    static void SetCompiled(bool compiled) { FXErrorUtil::s_bErrorMappingsCompiled = compiled; }
    static bool IsCompiled() { return FXErrorUtil::s_bErrorMappingsCompiled; }
    static size_t PairCount() { return FXErrorUtil::s_setErrorMappings.size(); }
};

namespace {

// Builds a negative 32-bit code from a Win32 number: W(5) is 0x80070005. The number has to fit in
// 16 bits, or it would alter the upper half.
constexpr int32_t W(uint32_t code)
{
    return static_cast<int32_t>(0x80070000u | code);
}
// Same scheme with another upper half: E(13) is 0xECCC000D.
constexpr int32_t E(uint32_t value)
{
    return static_cast<int32_t>(0xECCC0000u | value);
}

TEST(ErrorMap, CompiledAtLoad)
{
    EXPECT_TRUE(FXErrorUtilTestAccess::IsCompiled());
    // 56 lists of two codes, each giving both orders.
    EXPECT_EQ(FXErrorUtilTestAccess::PairCount(), 112u);
}

TEST(ErrorMap, Matches)
{
    struct Case {
        int32_t a, b;
        bool expected;
    } cases[] = {
        {0, 0, true},
        {static_cast<int32_t>(0xEDDD0001u), static_cast<int32_t>(0xEDDD0001u), true},
        {E(2), W(2), true},
        {E(2), W(3), true},
        {W(3), E(2), true},
        {W(2), W(3), false},  // not transitive
        {E(13), W(5), true},
        {E(13), W(10013), true},
        {W(5), W(10013), false},
        {E(11), W(10035), true},
        {E(11), W(11002), true},
        {E(12), W(14), true},
        {E(12), W(8), true},
        {E(22), W(10022), true},
        {E(22), W(87), true},
        {E(110), W(258), true},
        {E(110), W(10060), true},
        {E(88), W(10038), true},
        {E(4), W(10004), true},
        {E(75), W(111), true},
        {E(1), W(10067), false},
        {E(3), W(3), false},
        {W(995), E(125), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FXErrorUtil::Matches(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(FXErrorUtil::Matches(c.b, c.a), c.expected) << std::hex << c.b << " " << c.a;
    }
}

TEST(ErrorMap, GetMatches)
{
    struct Case {
        int32_t code;
        std::set<int32_t> expected;
    } cases[] = {
        {E(13), {W(5), W(10013)}},
        {W(10013), {E(13)}},
        {E(2), {W(2), W(3)}},
        {W(3), {E(2)}},
        {E(11), {W(10035), W(11002)}},
        {static_cast<int32_t>(0xEDDD0001u), {}},
        {W(10067), {}},  // a list of one code
        {0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FXErrorUtil::GetMatches(c.code), c.expected) << std::hex << c.code;
    // Signed order: the Win32 codes come first.
    const std::set<int32_t> m = FXErrorUtil::GetMatches(E(13));
    EXPECT_EQ(std::vector<int32_t>(m.begin(), m.end()), (std::vector<int32_t>{W(5), W(10013)}));
}

// Before the compilation the lists answer; both ways must agree on every listed code.
TEST(ErrorMap, ListsAnswerAsContainers)
{
    std::vector<int32_t> codes{0, static_cast<int32_t>(0xEDDD0001u)};
    for (uint32_t v = 0; v <= 130; ++v)
        codes.push_back(E(v));
    for (uint32_t v = 0; v <= 1000; ++v)
        codes.push_back(W(v));
    for (uint32_t v = 10000; v <= 10110; ++v)
        codes.push_back(W(v));
    for (uint32_t v = 11000; v <= 11005; ++v)
        codes.push_back(W(v));

    std::vector<bool> compiledMatches;
    std::vector<std::set<int32_t> > compiledSets;
    for (int32_t a : codes) {
        compiledSets.push_back(FXErrorUtil::GetMatches(a));
        // The results go into one flat list, as many per code as GetMatches returned. E(13) adds
        // two entries, a code without matches adds none.
        for (int32_t b : compiledSets.back())
            compiledMatches.push_back(FXErrorUtil::Matches(a, b));
    }

    FXErrorUtilTestAccess::SetCompiled(false);
    size_t k = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(FXErrorUtil::GetMatches(codes[i]), compiledSets[i]) << std::hex << codes[i];
        // This walk has to follow the order of the recording loop, or k would point at the answer
        // of another pair.
        for (int32_t b : compiledSets[i])
            EXPECT_EQ(FXErrorUtil::Matches(codes[i], b), compiledMatches[k++]);
    }
    // The loop above tries just the pairs GetMatches returned, so a pair that must not match is
    // tried by hand.
    EXPECT_FALSE(FXErrorUtil::Matches(W(2), W(3)));
    EXPECT_TRUE(FXErrorUtil::Matches(E(2), W(3)));
    FXErrorUtilTestAccess::SetCompiled(true);

    // A second compilation changes nothing.
    FXErrorUtil::CompileErrorMappingsIntoContainer();
    EXPECT_EQ(FXErrorUtilTestAccess::PairCount(), 112u);
}

} // namespace
