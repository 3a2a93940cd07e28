/*
 * Checks the errno, Win32, integer and event message errors: the code each builder makes, how that
 * code is read back or tested as another family, and the texts of the items behind it. An error
 * carries one code and a chain of items. The getters and type tests are expected to follow the
 * code, while the log and user texts come from the items, so the two can disagree, as when Win32 0
 * is coded as 774 but still printed as 0. The builders share one fixed code location, which makes
 * the expected texts exact.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/CZeError.h"
#include "core/FXErrorItemErrNo.h"
#include "core/FXErrorItemEventMessage.h"
#include "core/FXErrorItemInt.h"
#include "core/FXErrorItemWin32.h"
#include "core/FXErrorUtil.h"

namespace {

// The log texts show this location as "A::Open(120)": return type, parameters and file name are
// left out.
const FXCodeLocation kOpen("a.cpp", "int A::Open(const char*)", 120);

// Codes with the top bit set are negative as signed numbers; the cast lets them be compared with
// the hexadecimal constants.
uint32_t Code(const CZeError& error)
{
    return static_cast<uint32_t>(error.GetErrorCode());
}

// These codes travel across the client interface: they must not move.
TEST(ErrorBuilders, FamilyCodes)
{
    // Errno and integer values sit on the bases 0xECCC0000 and 0xEDDD0000, so 8193 (0x2001) gives
    // 0xEDDD2001. Win32 keeps the low 16 bits under 0x8007. Values that are already negative pass
    // unchanged, and Win32 0 becomes 774 (0x306) so that it does not read as success. Events
    // become 0xE8, the subsystem and a 15-bit number. In the second form the subsystem is the
    // upper half shifted right by two: 0x16 gives 5 and 0x0322 gives 200.
    struct Case {
        const char* what;
        CZeError error;
        uint32_t code;
    } cases[] = {
        {"errno 2", FXErrorUtil::ErrorErrNo(kOpen, 2), 0xECCC0002u},
        {"errno -1", FXErrorUtil::ErrorErrNo(kOpen, -1), 0xFFFFFFFFu},
        {"errno 0x12345", FXErrorUtil::ErrorErrNo(kOpen, 0x12345), 0xECCD2345u},
        {"win32 0", FXErrorUtil::ErrorWin32(kOpen, 0), 0x80070306u},
        {"win32 50", FXErrorUtil::ErrorWin32(kOpen, 50), 0x80070032u},
        {"win32 10038", FXErrorUtil::ErrorWin32(kOpen, 10038), 0x80072736u},
        {"win32 0x12345", FXErrorUtil::ErrorWin32(kOpen, 0x12345), 0x80072345u},
        {"win32 negative", FXErrorUtil::ErrorWin32(kOpen, 0xECCC0002u), 0xECCC0002u},
        {"int 8193", FXErrorUtil::ErrorInt(kOpen, 8193), 0xEDDD2001u},
        {"int 0x2021", FXErrorUtil::ErrorInt(kOpen, 0x2021), 0xEDDD2021u},
        {"int -1", FXErrorUtil::ErrorInt(kOpen, -1), 0xFFFFFFFFu},
        {"event 0", FXErrorUtil::ErrorEventMessage(kOpen, 0), 0u},
        {"event first form", FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007), 0xE8050007u},
        {"event second form", FXErrorUtil::ErrorEventMessage(kOpen, 0x00160007), 0xE8050007u},
        {"event second form, wide subsystem", FXErrorUtil::ErrorEventMessage(kOpen, 0x03220012), 0xE8C80012u},
        {"event number cut to 15 bits", FXErrorUtil::ErrorEventMessage(kOpen, 0x0500FFFF), 0xE8057FFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(c.error), c.code) << c.what;
}

TEST(ErrorBuilders, Getters)
{
    // A getter that cannot express the code returns a fixed value: 0xFFFF for errno, 774 for Win32
    // and -1 for integers and events. Errno and Win32 are translated through a map that does not
    // always lead back: Win32 3 reads as errno 2, but errno 2 reads as Win32 2. The errno numbers
    // are those of Linux. An integer error of -1 cannot be told apart from no integer error by
    // GetInt alone.
    struct Case {
        const char* what;
        CZeError error;
        int errNo;
        uint32_t win32;
        int integer;
        int eventMessage;
    } cases[] = {
        {"success", CZeError::Success(), 0, 0, 0, 0},
        {"errno 2", FXErrorUtil::ErrorErrNo(kOpen, 2), 2, 2, -1, -1},
        {"errno 13", FXErrorUtil::ErrorErrNo(kOpen, 13), 13, 5, -1, -1},
        {"errno 12", FXErrorUtil::ErrorErrNo(kOpen, 12), 12, 8, -1, -1},
        {"errno 11", FXErrorUtil::ErrorErrNo(kOpen, 11), 11, 10035, -1, -1},
        {"errno 110", FXErrorUtil::ErrorErrNo(kOpen, 110), 110, 258, -1, -1},
        {"errno 5, no twin", FXErrorUtil::ErrorErrNo(kOpen, 5), 5, 774, -1, -1},
        {"win32 3", FXErrorUtil::ErrorWin32(kOpen, 3), 2, 3, -1, -1},
        {"win32 50, no twin", FXErrorUtil::ErrorWin32(kOpen, 50), 0xFFFF, 50, -1, -1},
        {"win32 0", FXErrorUtil::ErrorWin32(kOpen, 0), 0xFFFF, 774, -1, -1},
        {"int 8193", FXErrorUtil::ErrorInt(kOpen, 8193), 0xFFFF, 774, 8193, -1},
        {"int 0x2021", FXErrorUtil::ErrorInt(kOpen, 0x2021), 0xFFFF, 774, 0x2021, -1},
        {"int -1", FXErrorUtil::ErrorInt(kOpen, -1), 0xFFFF, 774, -1, -1},
        {"int 0x22345 leaves the family", FXErrorUtil::ErrorInt(kOpen, 0x22345), 0xFFFF, 774, -1, -1},
        {"event first form", FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007), 0xFFFF, 774, -1, 0x05000007},
        {"event second form comes back first", FXErrorUtil::ErrorEventMessage(kOpen, 0x00160007), 0xFFFF, 774, -1,
         0x05000007},
        {"event wide subsystem", FXErrorUtil::ErrorEventMessage(kOpen, 0x03220012), 0xFFFF, 774, -1, 0x03220012},
        {"event id 0 is a success", FXErrorUtil::ErrorEventMessage(kOpen, 0), 0, 0, 0, 0},
    };
    // Each error goes through all four getters, so a row also proves what the other families
    // answer for it.
    for (const Case& c : cases) {
        EXPECT_EQ(FXErrorUtil::GetErrNo(c.error), c.errNo) << c.what;
        EXPECT_EQ(FXErrorUtil::GetWin32(c.error), c.win32) << c.what;
        EXPECT_EQ(FXErrorUtil::GetInt(c.error), c.integer) << c.what;
        EXPECT_EQ(FXErrorUtil::GetEventMessage(c.error), c.eventMessage) << c.what;
    }
}

TEST(ErrorBuilders, EventMessageBySubsystem)
{
    const CZeError first = FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007);
    // The second argument is the expected subsystem: event 0x05000007 belongs to 5, so asking for
    // 6 gives -1.
    EXPECT_EQ(FXErrorUtil::GetEventMessage(first, 5), 0x05000007);
    EXPECT_EQ(FXErrorUtil::GetEventMessage(first, 6), -1);
    const CZeError wide = FXErrorUtil::ErrorEventMessage(kOpen, 0x03220012);
    // Subsystem 200 comes back in the second form. Placed in the top byte as in the first form, it
    // would set the sign bit of the int.
    EXPECT_EQ(FXErrorUtil::GetEventMessage(wide, 200), 0x03220012);
    // A success gives 0, not -1, even though it belongs to no subsystem.
    EXPECT_EQ(FXErrorUtil::GetEventMessage(CZeError(), 5), 0);
    EXPECT_EQ(FXErrorUtil::GetEventMessage(FXErrorUtil::ErrorErrNo(kOpen, 2), 5), -1);
    // Both spellings name subsystem 5, the first in its top byte and the second as 0x16 shifted
    // right by two.
    EXPECT_EQ(FXErrorItemEventMessage::GetSubsystemId(0x00160007), 5u);
    EXPECT_EQ(FXErrorItemEventMessage::GetSubsystemId(0x05000007), 5u);
    // The number keeps 15 bits, so 0xFFFF is cut to 0x7FFF.
    EXPECT_EQ(FXErrorItemEventMessage::GetMessageNumber(0x0500FFFF), 0x7FFFu);
}

TEST(ErrorBuilders, TypeTests)
{
    // The type comes from the code, not from the builder that was called: ErrorWin32 with
    // 0xECCC0002 keeps that code and therefore counts as errno. Integer errors answer false to all
    // three tests, and so does a success.
    struct Case {
        const char* what;
        CZeError error;
        bool errNo, win32, eventMessage;
    } cases[] = {
        {"errno", FXErrorUtil::ErrorErrNo(kOpen, 2), true, false, false},
        {"win32", FXErrorUtil::ErrorWin32(kOpen, 2), false, true, false},
        {"win32 kept negative", FXErrorUtil::ErrorWin32(kOpen, 0xECCC0002u), true, false, false},
        {"int", FXErrorUtil::ErrorInt(kOpen, 2), false, false, false},
        {"event", FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007), false, false, true},
        {"success", CZeError(), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FXErrorUtil::IsTypeErrNo(c.error), c.errNo) << c.what;
        EXPECT_EQ(FXErrorUtil::IsTypeWin32(c.error), c.win32) << c.what;
        EXPECT_EQ(FXErrorUtil::IsTypeEventMessage(c.error), c.eventMessage) << c.what;
    }
}

TEST(ErrorBuilders, FamilyTestsThroughTheMap)
{
    // The error was built from an errno but also answers to its Win32 counterpart, because the
    // family tests translate the code before they compare.
    const CZeError notSock = FXErrorUtil::ErrorErrNo(kOpen, 88);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(notSock, 88));
    EXPECT_TRUE(FXErrorUtil::IsWin32(notSock, 10038));
    EXPECT_FALSE(FXErrorUtil::IsNotWin32(notSock, 10038));
    EXPECT_TRUE(FXErrorUtil::IsNotErrNo(notSock, 89));

    // The stored code is the one for 774, so the error matches 774 and not the 0 it was built
    // with. A test for Win32 0 is true only for a success here.
    const CZeError win0 = FXErrorUtil::ErrorWin32(kOpen, 0);
    EXPECT_FALSE(FXErrorUtil::IsWin32(win0, 0));
    EXPECT_TRUE(FXErrorUtil::IsNotWin32(win0, 0));
    EXPECT_TRUE(FXErrorUtil::IsWin32(win0, 774));
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeError(), 0));
    // A negative code given to the test is compared unchanged.
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXErrorUtil::ErrorErrNo(kOpen, 2), 0xECCC0002u));

    const CZeError integer = FXErrorUtil::ErrorInt(kOpen, 8193);
    EXPECT_TRUE(FXErrorUtil::IsInt(integer, 8193));
    EXPECT_TRUE(FXErrorUtil::IsNotInt(integer, 8194));

    // The two spellings lead to the same code, 0xE8050007, so an event built from one form is
    // found with the other.
    const CZeError event = FXErrorUtil::ErrorEventMessage(kOpen, 0x00160007);
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(event, 0x00160007));
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(event, 0x05000007));
    EXPECT_TRUE(FXErrorUtil::IsNotEventMessage(event, 0x05000008));
    // Not of the event family at all.
    EXPECT_FALSE(FXErrorUtil::IsEventMessage(integer, 8193));
    EXPECT_TRUE(FXErrorUtil::IsNotEventMessage(integer, 8193));
    // Event 0 produces the code of a success, which is not in the event family, so it does not
    // match even its own id. The Win32 test differs: a success does match Win32 0.
    const CZeError zero = FXErrorUtil::ErrorEventMessage(kOpen, 0);
    EXPECT_FALSE(FXErrorUtil::IsEventMessage(zero, 0));
    EXPECT_TRUE(FXErrorUtil::IsNotEventMessage(zero, 0));
}

TEST(ErrorBuilders, PushKeepsCode)
{
    // Pushing adds an item but leaves the code alone, so a success remains a success even with an
    // errno item attached.
    CZeError success;
    FXErrorUtil::PushErrNo(success, kOpen, 2);
    EXPECT_EQ(success.GetErrorCode(), 0);
    EXPECT_EQ(success.AsString(), "0x0:{A::Open(120)/ErrNo.2.(No such file or directory)}");

    CZeError error = FXErrorUtil::ErrorInt(kOpen, 1);
    const FXCodeLocation outer("a.cpp", "void A::Outer()", 9);
    // The three pushes come from an outer location and end up in front of the first item: the text
    // lists the newest item first. The code still belongs to the integer error at the start of the
    // chain.
    FXErrorUtil::PushWin32(error, outer, 50, "retry %d", 2);
    // A format that yields an empty text still counts as a description and leaves a bare dash
    // after the item. The null format in the next call adds neither text nor dash.
    FXErrorUtil::PushInt(error, outer, 7, "%s", "");
    FXErrorUtil::PushEventMessage(error, outer, 0x05000007, nullptr);
    EXPECT_EQ(Code(error), 0xEDDD0001u);
    EXPECT_EQ(error.AsString(),
              "0xEDDD0001:{A::Outer(9)/EventMessage.0x05000007.5:7} + {A::Outer(9)/Int.7.0x7-} + "
              "{A::Outer(9)/W32.50.(The request is not supported. (ERROR_NOT_SUPPORTED.50))-retry 2} + "
              "{A::Open(120)/Int.1.0x1}");
}

// Item texts in the log form and the two user forms, byte for byte.
TEST(ErrorItems, Texts)
{
    // The log form adds the description after a dash. The first user form leaves it out, and the
    // second puts it behind the message, or in place of the plain word "Error" for integers. An
    // empty result of "%s" shows only as a dash in the log; an empty format shows nowhere. Events
    // have no message of their own, so both user forms are empty unless a description is given.
    struct Case {
        const char* what;
        CZeError error;
        const char* log;
        const char* user1;
        const char* user2;
    } cases[] = {
        {"errno", FXErrorUtil::ErrorErrNo(kOpen, 2), "A::Open(120)/ErrNo.2.(No such file or directory)",
         "No such file or directory (ErrNo.2)", "No such file or directory (ErrNo.2)"},
        {"errno described", FXErrorUtil::ErrorErrNo(kOpen, 2, "open %s", "failed"),
         "A::Open(120)/ErrNo.2.(No such file or directory)-open failed", "No such file or directory (ErrNo.2)",
         "No such file or directory, open failed (ErrNo.2)"},
        {"errno, empty format", FXErrorUtil::ErrorErrNo(kOpen, 2, "%s", ""),
         "A::Open(120)/ErrNo.2.(No such file or directory)-", "No such file or directory (ErrNo.2)",
         "No such file or directory (ErrNo.2)"},
        {"errno, format empty text", FXErrorUtil::ErrorErrNo(kOpen, 2, std::string().c_str()),
         "A::Open(120)/ErrNo.2.(No such file or directory)", "No such file or directory (ErrNo.2)",
         "No such file or directory (ErrNo.2)"},
        {"win32", FXErrorUtil::ErrorWin32(kOpen, 50),
         "A::Open(120)/W32.50.(The request is not supported. (ERROR_NOT_SUPPORTED.50))",
         "The request is not supported. (ERROR_NOT_SUPPORTED.50) (W32.50)",
         "The request is not supported. (ERROR_NOT_SUPPORTED.50) (W32.50)"},
        {"win32 0 shows the value", FXErrorUtil::ErrorWin32(kOpen, 0),
         "A::Open(120)/W32.0.(The operation completed successfully. (ERROR_SUCCESS.0))",
         "The operation completed successfully. (ERROR_SUCCESS.0) (W32.0)",
         "The operation completed successfully. (ERROR_SUCCESS.0) (W32.0)"},
        {"win32 socket code", FXErrorUtil::ErrorWin32(kOpen, 10054, "peer %s", "gone"),
         "A::Open(120)/W32.10054.(VALUE_NOT_FOUND (10054))-peer gone", "VALUE_NOT_FOUND (10054) (W32.10054)",
         "VALUE_NOT_FOUND (10054), peer gone (W32.10054)"},
        {"int", FXErrorUtil::ErrorInt(kOpen, 8193), "A::Open(120)/Int.8193.0x2001", "Error (Int.8193.0x2001)",
         "Error (Int.8193.0x2001)"},
        {"int negative", FXErrorUtil::ErrorInt(kOpen, -1), "A::Open(120)/Int.-1.0xFFFFFFFF",
         "Error (Int.-1.0xFFFFFFFF)", "Error (Int.-1.0xFFFFFFFF)"},
        {"int described", FXErrorUtil::ErrorInt(kOpen, 8193, "no session"),
         "A::Open(120)/Int.8193.0x2001-no session", "Error (Int.8193.0x2001)", "no session (Int.8193.0x2001)"},
        {"event", FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007), "A::Open(120)/EventMessage.0x05000007.5:7", "",
         ""},
        {"event second form", FXErrorUtil::ErrorEventMessage(kOpen, 0x00160007),
         "A::Open(120)/EventMessage.0x00160007.5:7", "", ""},
        {"event described", FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007, "job %d", 4),
         "A::Open(120)/EventMessage.0x05000007.5:7-job 4", "", "job 4 (EventMessage.0x05000007.5:7)"},
    };
    for (const Case& c : cases) {
        // The expected text borrows everything up to the first colon from the actual one. This
        // test therefore checks the item text and its braces but not the printed code.
        EXPECT_EQ(c.error.AsString(), std::string(c.error.AsString().substr(0, c.error.AsString().find(':') + 1)) +
                                          "{" + c.log + "}")
            << c.what;
        EXPECT_EQ(c.error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), c.user1) << c.what;
        EXPECT_EQ(c.error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE), c.user2) << c.what;
    }
}

TEST(ErrorItems, EventMessageZeroIsSuccessWithItem)
{
    // The code says success, yet the item is kept and still appears in the log text.
    const CZeError zero = FXErrorUtil::ErrorEventMessage(kOpen, 0);
    EXPECT_FALSE(zero.IsError());
    EXPECT_EQ(zero.AsString(), "0x0:{A::Open(120)/EventMessage.0x00000000.0:0}");
}

TEST(ErrorItems, GetRawStringFindsNothing)
{
    FXErrorItemEventMessage item(kOpen, 0x05000007);
    // The old text must be cleared although the call fails, so a caller that ignores the error
    // does not go on with a stale message.
    std::string text = "stale";
    const CZeError result = item.GetRawString(0x05000007, text, 2);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(Code(result), 0x80070032u);
    // The expected text contains 208, the source line where GetRawString makes its error. Moving
    // that line in its source file means changing the number here.
    EXPECT_EQ(result.AsString(), "0x80070032:{FXErrorItemEventMessage::GetRawString(208)/W32.50.(The request is not "
                                 "supported. (ERROR_NOT_SUPPORTED.50))}");
}

TEST(ErrorItems, CopyKeepsValuesAndOnlyEventMessageKeepsParameters)
{
    // One row for each item type, plain and described. The last field is how many of the two
    // parameters added in the loop survive the copy: both for the plain event item and none for
    // the others, including the described event.
    struct Case {
        const char* what;
        FXErrorItemPtr item;
        size_t parametersAfterCopy;
    } cases[] = {
        {"errno", FXErrorItemPtr(new FXErrorItemErrNo(kOpen, 2)), 0},
        {"errno described", FXErrorItemPtr(new FXErrorItemErrNoDescription(kOpen, 2, "d")), 0},
        {"win32", FXErrorItemPtr(new FXErrorItemWin32(kOpen, 5)), 0},
        {"win32 described", FXErrorItemPtr(new FXErrorItemWin32Description(kOpen, 5, "d")), 0},
        {"int", FXErrorItemPtr(new FXErrorItemInt(kOpen, 7)), 0},
        {"int described", FXErrorItemPtr(new FXErrorItemIntDescription(kOpen, 7, "d")), 0},
        {"event", FXErrorItemPtr(new FXErrorItemEventMessage(kOpen, 0x05000007)), 2},
        {"event described", FXErrorItemPtr(new FXErrorItemEventMessageDescription(kOpen, 0x05000007, "d")), 0},
    };
    for (const Case& c : cases) {
        *c.item << 1 << std::string("a");
        // The copy is made after the parameters were added, so a count of 0 means that Copy
        // dropped them and not that there were none.
        FXErrorItemPtr copy = c.item->Copy();
        ASSERT_TRUE(copy) << c.what;
        // Compares the actual types behind the pointers. A described item that inherited the Copy
        // of its plain base would return the wrong type and lose its description.
        EXPECT_EQ(typeid(*copy), typeid(*c.item)) << c.what;
        EXPECT_EQ(copy->AsString(), c.item->AsString()) << c.what;
        EXPECT_EQ(copy->AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE),
                  c.item->AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE))
            << c.what;
        EXPECT_EQ(copy->GetParameters().size(), c.parametersAfterCopy) << c.what;
    }

    // The constructor also takes a ready list of arguments. Mixing a string with an int shows that
    // the entries need not share one type.
    std::vector<boost::any> arguments{std::string("db1"), 42};
    FXErrorItemEventMessage withArguments(kOpen, 0x05000007, arguments);
    EXPECT_EQ(withArguments.GetParameters().size(), 2u);
}

} // namespace
