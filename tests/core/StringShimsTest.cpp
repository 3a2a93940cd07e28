/*
 * Checks string functions of the library against tables of exact return values and buffer
 * contents. The wide compares are looked up in the loaded library by name, while the others are
 * called directly. The copy tests fill the buffer with 'x' first, so a terminator found there was
 * written by the function. They also pin which error wins when several arguments are bad.
 */
#include <cstring>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "core/StringShims.h"

namespace {

// The library's own wcscmp/wcsncmp, not whatever the process bound first (the sanitizer
// runtime and libc define them too).
template <typename F> F librarySymbol(const char* name)
{
    // The library as loaded (by its SONAME), found through one of its own functions.
    Dl_info lib{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&strcpy_s), &lib), 0);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so no second copy appears.
    // It still adds a reference, which the dlclose below gives back.
    void* self = lib.dli_fname ? dlopen(lib.dli_fname, RTLD_NOW | RTLD_NOLOAD) : nullptr;
    EXPECT_NE(self, nullptr) << dlerror();
    void* sym = self ? dlsym(self, name) : nullptr;
    Dl_info info{};
    // dlsym on a handle also searches the library's dependencies, so the file that owns the symbol
    // is checked too.
    if (sym && dladdr(sym, &info)) {
        EXPECT_NE(std::strstr(info.dli_fname, "libywbase"), nullptr) << info.dli_fname;
    }
    if (self)
        dlclose(self);
    return reinterpret_cast<F>(sym);
}

using wcscmp_f = int (*)(const wchar_t*, const wchar_t*);
using wcsncmp_f = int (*)(const wchar_t*, const wchar_t*, size_t);

TEST(StringShimsTest, WideCompare)
{
    auto cmp = librarySymbol<wcscmp_f>("wcscmp");
    auto ncmp = librarySymbol<wcsncmp_f>("wcsncmp");
    ASSERT_TRUE(cmp && ncmp);

    // The difference of these two is 0xFFFFFFFE, which wraps to -2 in a 32-bit int; a compare by
    // plain subtraction would report the wrong sign.
    const wchar_t big[] = {0x7FFFFFFF, 0};
    const wchar_t small[] = {static_cast<wchar_t>(-0x7FFFFFFF), 0};
    // The result is exactly -1, 0 or 1: "z" against "a" gives 1, not 25.
    struct {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cmpCases[] = {{L"ab", L"b", -1}, {L"b", L"ab", 1}, {L"", L"", 0}, {L"abc", L"abc", 0}, {L"ab", L"abc", -1},
                    {big, small, 1}, {small, big, -1}, {L"z", L"a", 1}};
    for (auto& c : cmpCases)
        EXPECT_EQ(cmp(c.a, c.b), c.expected);

    // Here the result is the difference of the first unequal characters: "az" against "aa" gives
    // 25, and "a" against "ab" gives 0 - 'b'. A count of 0 compares nothing.
    struct {
        const wchar_t* a;
        const wchar_t* b;
        size_t n;
        int expected;
    } ncmpCases[] = {{L"abc", L"abd", 2, 0}, {L"abc", L"abd", 3, -1}, {L"abc", L"abd", 0, 0},
                     {L"az", L"aa", 5, 'z' - 'a'}, {L"a", L"ab", 5, -'b'}, {L"ab", L"ab", 9, 0}};
    for (auto& c : ncmpCases)
        EXPECT_EQ(ncmp(c.a, c.b, c.n), c.expected);
    // A difference past int keeps its sign.
    EXPECT_GT(ncmp(big, small, 1), 0);
    EXPECT_LT(ncmp(small, big, 1), 0);
}

TEST(StringShimsTest, StrncpyS)
{
    // Size counts the terminator: 4 bytes hold "abc". An explicit count of 3 fits, while 5 fails
    // with 34 and leaves an empty string. _TRUNCATE returns 0x7FFFFFFF even for "ab", which fits
    // whole.
    struct {
        const char* source;
        size_t size;
        size_t count;
        int expected;
        const char* result;
    } cases[] = {
        {"abcdef", 4, _TRUNCATE, 0x7FFFFFFF, "abc"},
        {"ab", 4, _TRUNCATE, 0x7FFFFFFF, "ab"},
        {"abcdef", 4, 5, 34, ""},
        {"abcdef", 4, 3, 0, "abc"},
        {"abcdef", 8, 2, 0, "ab"},
        {"ab", 8, 2, 0, "ab"},
        {nullptr, 4, 2, 22, ""},
    };
    for (auto& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(strncpy_s(buf, c.size, c.source, c.count), c.expected);
        EXPECT_STREQ(buf, c.result);
    }
    char buf[4] = {'x', 'x', 'x', 'x'};
    // With size 0 not even a terminator may be written, so the 'x' stays.
    EXPECT_EQ(strncpy_s(buf, 0, "a", 1), 22);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(strncpy_s(nullptr, 4, "a", 1), 22);
}

TEST(StringShimsTest, StrcpyS)
{
    struct {
        const char* source;
        size_t size;
        int expected;
        const char* result;
    } cases[] = {{"abc", 3, 34, ""}, {"abc", 4, 0, "abc"}, {"", 1, 0, ""}, {nullptr, 4, 22, ""}};
    for (auto& c : cases) {
        char buf[8];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(strcpy_s(buf, c.size, c.source), c.expected);
        EXPECT_STREQ(buf, c.result);
    }
    char buf[2] = {'x', 'x'};
    EXPECT_EQ(strcpy_s(buf, 0, "abc"), 34);
    // A null source is reported ahead of the zero size: 22, not 34.
    EXPECT_EQ(strcpy_s(buf, 0, nullptr), 22);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(strcpy_s(nullptr, 4, "a"), 22);
}

TEST(StringShimsTest, CaseBlindCompare)
{
    EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    EXPECT_GT(_stricmp("b", "A"), 0);
}

} // namespace
