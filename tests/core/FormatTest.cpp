/*
 * Checks text formatting in three layers: the size-bounded StringCbPrintfA, the FXString
 * formatters that grow their buffer up to a limit, and the display tables that turn codes and bit
 * masks into names. Most tests walk a local table that pairs an input with its expected status or
 * text, so a new case is usually a new row. The narrow formatter is reached through a variadic
 * helper and through both forms of FXString::Format, and the results are compared with one
 * another. The display tests widen one expected string to check the narrow and wide output
 * together.
 */
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/BFilterTermOptions.h"
#include "core/CDisplayBitsBase.h"
#include "core/CDisplayEnumBase.h"
#include "core/EErrorOutputFormat.h"
#include "core/EWin32Error.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

namespace {

// Stands before text that had to be cut. It is 17 characters with the closing space, a length the
// wide test relies on in its own literal.
const std::string kMarker = "[BUFFEROVERFLOW] ";

// FormatArgList takes a va_list, which only a variadic function can build. The result is held in a
// local so that va_end runs before the return.
CZeError FormatThroughArgList(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    CZeError error = FXString::FormatArgList(out, format, args);
    va_end(args);
    return error;
}

// The size counts the terminator: nine characters fit in 10 bytes, while ten fail and leave the
// first nine. With a size of 1 only the empty string fits, and "x" leaves an empty string.
TEST(StringCbPrintf, StatusCodes)
{
    struct Case {
        size_t size;
        const char* text;
        uint32_t status;
        const char* kept;
    } cases[] = {
        {10, "123456789", 0u, "123456789"},
        {10, "1234567890", 0x8007007Au, "123456789"},
        {1, "x", 0x8007007Au, ""},
        {1, "", 0u, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The fill makes a missing terminator show, since the comparison would then run on into
        // the Q bytes.
        std::memset(buffer, 'Q', sizeof buffer);
        EXPECT_EQ(static_cast<uint32_t>(StringCbPrintfA(buffer, c.size, "%s", c.text)), c.status) << c.text;
        EXPECT_STREQ(buffer, c.kept) << c.text;
    }
}

// A size of zero or 0x80000000 is refused as a bad argument. Unlike a buffer that is merely too
// small, it gets no cut text and no terminator.
TEST(StringCbPrintf, BadSizeLeavesBufferUntouched)
{
    char buffer[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(static_cast<uint32_t>(StringCbPrintfA(buffer, 0, "%d", 1)), 0x80070057u);
    EXPECT_EQ(static_cast<uint32_t>(StringCbPrintfA(buffer, 0x80000000u, "%d", 1)), 0x80070057u);
    // The array holds no terminator, so the length must be given here.
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(FormatArgList, GrowsAndStopsAtTheLimit)
{
    // First buffer 2 * (2 + 256) = 516 bytes; later ones 516 + k * 16384, the last 115204.
    struct Case {
        // The rows sit on both sides of each edge, and a buffer loses one unit to the terminator:
        // 516 bytes hold 515 characters, 516 + 16384 = 16900 hold 16899, and 115204 hold 115203.
        size_t length;
        bool fits;
        size_t kept;
    } cases[] = {
        {0, true, 0},
        {515, true, 515},
        {516, true, 516},      // one growth step
        {600, true, 600},
        {16899, true, 16899},  // exactly fills the second buffer
        {16900, true, 16900},  // third buffer
        {115203, true, 115203},  // fills the last buffer
        {115204, false, 115203},
        {200000, false, 115203},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        // Old content shows that the result replaces the string; for length 0 it must end up
        // empty.
        std::string out = "stale";
        CZeError error = FormatThroughArgList(out, "%s", text.c_str());
        EXPECT_EQ(error.IsError(), !c.fits) << c.length;
        EXPECT_EQ(out.size(), c.kept) << c.length;
        EXPECT_EQ(out, text.substr(0, c.kept));

        std::string viaFormat;
        CZeError formatError = FXString::Format(viaFormat, "%s", text.c_str());
        EXPECT_EQ(viaFormat, out);
        // This form returns only the string, so a cut shows as the marker in front of the kept
        // text.
        const std::string marked = FXString::Format("%s", text.c_str());
        if (c.fits) {
            EXPECT_FALSE(formatError.IsError());
            EXPECT_EQ(marked, text);
        } else {
            // The low word 0x6F is 111, the Win32 code that the next test looks for by number.
            EXPECT_EQ(static_cast<uint32_t>(error.GetErrorCode()), 0x8007006Fu);
            EXPECT_EQ(static_cast<uint32_t>(formatError.GetErrorCode()), 0x8007006Fu);
            EXPECT_EQ(marked.size(), kMarker.size() + c.kept);
            EXPECT_EQ(marked, kMarker + text.substr(0, c.kept));
        }
    }
}

TEST(FormatArgList, ErrorNamesTheFormatters)
{
    const std::string text(150000, 'y');
    std::string out;
    CZeError error = FXString::Format(out, "%s", text.c_str());
    const std::string log = error.AsString();
    // rfind with position 0 matches only at the start, so the outer Format must come first in the
    // log, with the inner FormatArgList after it.
    EXPECT_EQ(log.rfind("0x8007006F:{FXString::Format(", 0), 0u) << log;
    EXPECT_NE(log.find("} + {FXString::FormatArgList("), std::string::npos) << log;
    EXPECT_NE(log.find("/W32.111.(The file name is too long. (ERROR_BUFFER_OVERFLOW.111))}"), std::string::npos);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 111));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, 75)); // EOVERFLOW
}

TEST(FormatArgList, LongFormatGetsOneAttempt)
{
    // 2 * (70000 + 256) is over the limit already: one attempt, then the error.
    const std::string format(70000, 'f');
    std::string out;
    // The text has no percent sign, so it can serve as a format without arguments. Its 70000
    // characters fit the first buffer of 140512 bytes.
    CZeError error = FormatThroughArgList(out, format.c_str());
    EXPECT_FALSE(error.IsError());
    EXPECT_EQ(out, format);
    const std::string longer = format + "%s";
    const std::string argument(100000, 'a');
    error = FormatThroughArgList(out, longer.c_str(), argument.c_str());
    EXPECT_TRUE(error.IsError());
    // The format is now 70002 long, so the buffer is 2 * 70258 = 140516 bytes. The text needs
    // 170000 characters, and 140515 are kept.
    EXPECT_EQ(out.size(), 2 * (longer.size() + 256) - 1);
}

// The %c writes a zero byte in the middle of the output. The result ends there, "de" is dropped,
// and this does not count as an error.
TEST(FormatArgList, ZeroCharacterCutsTheText)
{
    std::string out;
    EXPECT_FALSE(FormatThroughArgList(out, "ab%cde", 0).IsError());
    EXPECT_EQ(out, "ab");
}

TEST(FormatWide, GrowsAndMarks)
{
    std::wstring out = L"stale";
    std::wstring text(600, L'w');
    EXPECT_FALSE(FXString::Format(out, L"%ls", text.c_str()).IsError());
    EXPECT_EQ(out, text);
    EXPECT_EQ(FXString::Format(L"%d-%ls", 7, L"x"), L"7-x");

    const std::wstring big(200000, L'w');
    CZeError error = FXString::Format(out, L"%ls", big.c_str());
    EXPECT_EQ(static_cast<uint32_t>(error.GetErrorCode()), 0x8007006Fu);
    // Growth counts wide units, not bytes: 518 + 7 * 16384 = 115206, less one for the terminator.
    EXPECT_EQ(out.size(), 115205u); // first buffer 2 * (3 + 256) wide units
    const std::wstring marked = FXString::Format(L"%ls", big.c_str());
    EXPECT_EQ(marked.substr(0, 17), L"[BUFFEROVERFLOW] ");
    EXPECT_EQ(marked.size(), 17u + 115205u);
}

// A value without a row still prints its number, as unsigned decimal: 0xFFFFFFFF gives 4294967295,
// not -1.
TEST(DisplayTables, ErrorOutputFormat)
{
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "LOGGING_FULL (0)"},
        {1, "USER_SINGLE_LINE_CODE (1)"},
        {2, "USER_SINGLE_LINE_DESCRIPTION_CODE (2)"},
        {3, "VALUE_NOT_FOUND (3)"},
        {0xFFFFFFFFu, "VALUE_NOT_FOUND (4294967295)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EErrorOutputFormat::AsString(c.value), c.text);
        const std::string narrow = c.text;
        EXPECT_EQ(EErrorOutputFormat::AsWstring(c.value), std::wstring(narrow.begin(), narrow.end()));
    }
}

TEST(DisplayTables, Win32Codes)
{
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "The operation completed successfully. (ERROR_SUCCESS.0)"},
        {2, "The system cannot find the file specified. (ERROR_FILE_NOT_FOUND.2)"},
        {50, "The request is not supported. (ERROR_NOT_SUPPORTED.50)"},
        {87, "The parameter is incorrect. (ERROR_INVALID_PARAMETER.87)"},
        {111, "The file name is too long. (ERROR_BUFFER_OVERFLOW.111)"},
        {258, "The wait operation timed out. (WAIT_TIMEOUT.258)"},
        {774, "One or more errors occurred while processing the request. (ERROR_ERRORS_ENCOUNTERED.774)"},
        {5006, "The cluster resource is not available. (ERROR_RESOURCE_NOT_AVAILABLE.5006)"},
        {4, "VALUE_NOT_FOUND (4)"},
        {10054, "VALUE_NOT_FOUND (10054)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EWin32Error::AsString(c.code), c.text);
        const std::string narrow = c.text;
        // The expected texts are plain ASCII, so widening them character by character is enough.
        EXPECT_EQ(EWin32Error::AsWstring(c.code), std::wstring(narrow.begin(), narrow.end()));
    }
}

// The two low bits are matched as one field, so 3 is neither option and is reported as unknown. In
// 4 that field is zero, which names CaseDefault, and the leftover bit follows in hex; 6 splits
// into 2 and 4 the same way.
TEST(DisplayTables, FilterTermOptionBits)
{
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "CaseDefault (0x0)"},
        {1, "CaseInsensitive (0x1)"},
        {2, "CaseSensitive (0x2)"},
        {3, "VALUE_NOT_FOUND(0x3) (0x3)"},
        {4, "CaseDefault+VALUE_NOT_FOUND(0x4) (0x4)"},
        {6, "CaseSensitive+VALUE_NOT_FOUND(0x4) (0x6)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BFilterTermOptions::AsString(c.value), c.text);
        const std::string narrow = c.text;
        EXPECT_EQ(BFilterTermOptions::AsWstring(c.value), std::wstring(narrow.begin(), narrow.end()));
    }
}

TEST(DisplayTables, EmptyTablesAndSeveralMatches)
{
    const _DISPLAY_BITS_INFO_TABLE emptyBits[] = {{0, 0, nullptr, nullptr}};
    EXPECT_EQ(CDisplayBitsBase::AsString(emptyBits, 0), "(0x0)");
    EXPECT_EQ(CDisplayBitsBase::AsString(emptyBits, 5), "VALUE_NOT_FOUND(0x5) (0x5)");
    EXPECT_EQ(CDisplayBitsBase::AsWstring(emptyBits, 5), L"VALUE_NOT_FOUND(0x5) (0x5)");

    const _DISPLAY_ENUM_INFO_TABLE emptyEnum[] = {{0, nullptr, nullptr}};
    // The closing row also holds the value 0, but it ends the table and must not match a lookup of
    // 0.
    EXPECT_EQ(CDisplayEnumBase::AsString(emptyEnum, 0), "VALUE_NOT_FOUND (0)");

    // Every matching row is named.
    const _DISPLAY_BITS_INFO_TABLE flags[] = {
        {1, 1, "Read", L"Read"},
        {2, 2, "Write", L"Write"},
        {3, 3, "ReadWrite", L"ReadWrite"},
        {0, 0, nullptr, nullptr},
    };
    EXPECT_EQ(CDisplayBitsBase::AsString(flags, 3), "Read+Write+ReadWrite (0x3)");
    // Of the ReadWrite bits only 1 is set in 0x11, so that row does not match, and 0x10 belongs to
    // no row.
    EXPECT_EQ(CDisplayBitsBase::AsString(flags, 0x11), "Read+VALUE_NOT_FOUND(0x10) (0x11)");
    EXPECT_EQ(CDisplayBitsBase::AsWstring(flags, 0x11), L"Read+VALUE_NOT_FOUND(0x10) (0x11)");
}

} // namespace
