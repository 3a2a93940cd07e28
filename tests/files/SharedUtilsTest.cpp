/*
 * Pins the exact results of the shared helpers: byte order, application type predicates, text and
 * path handling, companion file names, wide multiplication, assertion logging and user queries.
 * The tests are independent of each other, and several walk a local table of cases. Where a helper
 * writes through an argument, the test often fills that argument beforehand, so that an unwanted
 * or a missing write shows.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/SharedUtils.h"

namespace {

TEST(SharedUtilsTest, ByteOrderGivesBigEndianBytes)
{
    // Copying the result into bytes shows its layout in memory whatever the host order: 0x01020304
    // has to be stored as 1, 2, 3, 4, so byte i equals i + 1.
    const uint32_t v32 = ywhtonl(0x01020304u);
    const uint64_t v64 = ywhtonll(0x0102030405060708ull);
    unsigned char b32[4], b64[8];
    std::memcpy(b32, &v32, 4);
    std::memcpy(b64, &v64, 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b32[i], i + 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b64[i], i + 1);
    // Reading big-endian bytes back.
    const unsigned char wire[8] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
    uint64_t raw64;
    uint32_t raw32;
    std::memcpy(&raw64, wire, 8);
    std::memcpy(&raw32, wire, 4);
    // Every wire byte has its top bit set, which would expose sign extension while the bytes are
    // combined.
    EXPECT_EQ(ywntohll(raw64), 0xF1F2F3F4F5F6F7F8ull);
    EXPECT_EQ(ywntohl(raw32), 0xF1F2F3F4u);
    EXPECT_EQ(ywntohll(ywhtonll(0x8000000000000001ull)), 0x8000000000000001ull);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(ywhtonll(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(ywhtonl(0x01020304u), 0x04030201u);
#else
    // A big-endian host already holds the wire order.
    EXPECT_EQ(ywhtonll(0x0102030405060708ull), 0x0102030405060708ull);
    EXPECT_EQ(ywntohl(0x01020304u), 0x01020304u);
#endif
}

TEST(SharedUtilsTest, AppTypePredicates)
{
    // The predicates do not nest: 40 is a Unix file system type yet not one for
    // isFileSystemAppType, and 1 passes IsFolderBehaviourLikeFS but not
    // isUnixFileSystemLikeAppType. The last row checks that a type beyond 32 bits is simply
    // refused.
    struct Case {
        bool (*predicate)(unsigned long long);
        unsigned long long type;
        bool expected;
    } cases[] = {
        {isFileSystemAppType, 0, false},       {isFileSystemAppType, 65, false},
        {isFileSystemAppType, 74, true},       {isFileSystemAppType, 86, true},
        {isFileSystemAppType, 40, false},      {isUnixFileSystemAppType, 40, true},
        {isUnixFileSystemAppType, 33, false},  {isWindowsFileSystemAppType, 43, true},
        {isWindowsFileSystemAppType, 12, false}, {isUnixFileSystemLikeAppType, 131, true},
        {isUnixFileSystemLikeAppType, 1, false}, {isUnixFileSystemLikeAppType, 128, true},
        {isFileSystemLikeAppType, 1004, true}, {isFileSystemLikeAppType, 69, false},
        {isFileSystemLikeAppType, 127, true},  {isFileSystemLikeAppType, 1003, false},
        {isIndexingSupported, 88, true},       {isIndexingSupported, 1, true},
        {isIndexingSupported, 9, false},       {isDLOAppType, 63, true},
        {isDLOAppType, 64, false},             {IsFolderBehaviourLikeFS, 134, true},
        {IsFolderBehaviourLikeFS, 135, false}, {IsFolderBehaviourLikeFS, 1, true},
        {isFileSystemAppType, 1ull << 40, false},
    };
    // The message prints the type alone, and types such as 1 and 40 occur in several rows.
    for (const Case& c : cases)
        EXPECT_EQ(c.predicate(c.type), c.expected) << c.type;
}

TEST(SharedUtilsTest, TextAndPathHelpers)
{
    std::string t;
    trim_both(t);
    EXPECT_EQ(t, "");
    t = " \t a b \n";
    trim_both(t);
    EXPECT_EQ(t, "a b");
    t = "   ";
    trim_both(t);
    EXPECT_EQ(t, "");
    t = "\xA0x\xA0"; // bytes above 0x7F are not spaces
    trim_both(t);
    EXPECT_EQ(t, "\xA0x\xA0");

    // The separator is added only when the path does not already end in one.
    std::string p = "/a/";
    path_append(p, "b");
    EXPECT_EQ(p, "/a/b");
    p = "/a";
    path_append(p, "b");
    EXPECT_EQ(p, "/a/b");

    const char* text = "abcabc";
    // The last match counts: "bc" occurs at offsets 1 and 4, and 4 is returned.
    EXPECT_EQ(ywstrrstr(text, "bc"), text + 4);
    EXPECT_EQ(ywstrrstr(text, "abc"), text + 3);
    EXPECT_EQ(ywstrrstr(text, "x"), nullptr);
    EXPECT_EQ(ywstrrstr(text, "abcabcd"), nullptr);
    // An empty needle matches at the very end, on the terminator.
    EXPECT_EQ(ywstrrstr(text, ""), text + 6);

    // The number limits the length of the result. For "/a/bb/ccc" the ancestors are "/a/bb" with 5
    // characters and "/a" with 2, so a limit of 3 gives "/a" and 6 gives "/a/bb". The root is the
    // fallback even for a limit of 0 or a path without a separator.
    EXPECT_EQ(FindPermissibleAncestor("/a/bb/ccc", 3, '/'), "/a");
    EXPECT_EQ(FindPermissibleAncestor("/a/bb/ccc", 0, '/'), "/");
    EXPECT_EQ(FindPermissibleAncestor("abc", 2, '/'), "/");
    EXPECT_EQ(FindPermissibleAncestor("/a/bb/ccc", 6, '/'), "/a/bb");

    // A nonzero time comes back as given; zero is replaced by a large value, as the current time
    // in seconds would be.
    EXPECT_EQ(setStatsDBModifiedTime(1234), 1234);
    EXPECT_GT(setStatsDBModifiedTime(0), 1000000000);
}

TEST(SharedUtilsTest, CompanionNames)
{
    char out[64];
    EXPECT_STREQ(YW_RSRC_NAME("/d/f", out), "/d/f/..namedfork/rsrc");
    // The "._" goes in front of the last path component, so a name without a slash is refused with
    // null.
    EXPECT_STREQ(YW_DFMF_NAME("/d/f", out), "/d/._f");
    EXPECT_STREQ(YW_DFMF_NAME("/f", out), "/._f");
    // A marker text, to show that refused calls leave the buffer alone.
    std::strcpy(out, "untouched");
    EXPECT_EQ(YW_DFMF_NAME("f", out), nullptr);
    EXPECT_EQ(YW_DFMF_NAME("", out), nullptr);
    EXPECT_EQ(YW_DFMF_NAME("/d/f", nullptr), nullptr);
    EXPECT_STREQ(out, "untouched");
}

// The low half is returned and the high half goes out through the reference. The largest case is
// (2^64 - 1) squared, or 2^128 - 2^65 + 1, which gives a low half of 1 and a high half of 2^64 -
// 2.
TEST(SharedUtilsTest, Multiply64By64)
{
    struct Case {
        uint64_t a, b, lo, hi;
    } cases[] = {
        {~0ull, ~0ull, 1, 0xFFFFFFFFFFFFFFFEull},
        {0, ~0ull, 0, 0},
        {1ull << 32, 1ull << 32, 0, 1},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFE00000001ull, 0},
        {0x123456789ABCDEF0ull, 0x0FEDCBA987654321ull, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts nonzero, so that a call which forgets to store a high half of 0 is caught.
        uint64_t hi = 7;
        const uint64_t lo = Multiply64By64(c.a, c.b, hi);
        const unsigned __int128 p = static_cast<unsigned __int128>(c.a) * c.b;
        EXPECT_EQ(lo, static_cast<uint64_t>(p));
        EXPECT_EQ(hi, static_cast<uint64_t>(p >> 64));
        // Rows with both halves 0 have no literal to compare and rely on the 128-bit product
        // above.
        if (c.lo || c.hi) {
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
        }
    }
}

TEST(SharedUtilsTest, AssertionsAreLogged)
{
    files_test::LogCapture capture;
    capture.writer().SetDebugLevel(1);
    EXPECT_EQ(ywassert(true, "x > 0", "/src/a/file.cpp", "f", 10), 0);
    EXPECT_EQ(capture.writer().lines().size(), 0u);
    // A failed assertion also returns 0: it is logged and execution goes on.
    EXPECT_EQ(ywassert(false, "x > 0", "/src/a/file.cpp", "f", 10), 0);
    // This overload takes no condition and logs the failure directly; a null function name is
    // printed as UNKNOWN.
    EXPECT_EQ(ywassert("y", "plain.cpp", nullptr, 7), 0);
    EXPECT_EQ(capture.writer().count("ASSERTION FAILURE [x > 0], File [file.cpp], Function [f], Line [10]"), 1u);
    EXPECT_EQ(capture.writer().count("ASSERTION FAILURE [y], File [plain.cpp], Function [UNKNOWN], Line [7]"), 1u);
}

TEST(SharedUtilsTest, UnsupportedUserQueries)
{
    // Filled in advance, because the queries below must leave their output arguments as they were.
    std::vector<std::string> list{"kept"};
    std::vector<std::string> groups{"kept"};
    std::string name = "kept";
    bool flag = true;
    // The queries run while the table is being built, in row order; a null text means that only
    // the error code is checked.
    struct Case {
        CZeError error;
        const char* text;
    } cases[] = {
        {GetAllLocalUserProfiles(list, true), nullptr},
        {GetAllLocalUserProfiles_Fatal(list, true), "GetAllLocalUserProfiles_Fatal not supported"},
        {GetGroupMembers("g", list, groups), nullptr},
        {GetAllLocalUserGroups(list), nullptr},
        {GetCurrentLoggedInUser(name, flag), nullptr},
        {GetAllUndeletedLocalUsersInGroup("g", list), "GetAllUndeletedLocalUsersInGroup not supported"},
        {GetLoggedInUserProfiles(list), "GetLoggedInUserProfiles not supported"},
    };
    for (const Case& c : cases) {
        // 50 is the Win32 code ERROR_NOT_SUPPORTED.
        EXPECT_TRUE(FXErrorUtil::IsWin32(c.error, 50)) << c.error.AsString();
        if (c.text != nullptr) {
            EXPECT_NE(c.error.AsString().find(c.text), std::string::npos) << c.error.AsString();
        }
    }
    // Unlike the queries in the table, this one reports 0, yet it adds nothing to the list.
    EXPECT_EQ(GetLoggedInUserDetails(list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(groups, std::vector<std::string>{"kept"});
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(flag);
    EXPECT_FALSE(FetchProxyConfigurationForCurrentUser().IsError());
}

} // namespace
