/*
 * Checks how an error value is built, extended, copied and printed. A CZeError carries a code and
 * a chain of items; Push puts a new location in front, the streaming operator adds parameters to
 * the newest item, and CZeErrorBroker reads those of the oldest, the cause. Plain copies share the
 * chain, while Copy makes a separate one. The log form prints the whole chain from newest to
 * oldest, and the user forms print the cause alone. The fixture swaps the global log writer for a
 * recording one to see what is logged when an item is empty.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"
#include "core/CZeError.h"
#include "core/CZeErrorBroker.h"
#include "core/FXErrorUtil.h"
#include "support/RecordingLogWriter.h"

namespace {

// The second argument is a full signature, as a compiler macro would give it. Rendering keeps the
// bare name and the line, so this one prints as A::Open(120).
const FXCodeLocation kOpen("a.cpp", "int A::Open(const char*)", 120);
const FXCodeLocation kMiddle("a.cpp", "void A::Middle()", 41);
const FXCodeLocation kOuter("a.cpp", "CZeError A::Outer(int)", 88);

// The chain of the log-form example: errno 2 at Open, pushed by Middle and Outer.
CZeError ThreeLevels()
{
    // The errno value ends up in the low half of the code, 0xECCC0002. The later pushes leave that
    // code alone and add their items in front, so Outer is printed first.
    CZeError error = FXErrorUtil::ErrorErrNo(kOpen, 2);
    error.Push(kMiddle);
    error.Push(kOuter);
    return error;
}

// The expected name runs from the last space before the first opening parenthesis up to that
// parenthesis. This is why operator() loses its own parentheses and why the template note after
// Z() has no effect.
TEST(CodeLocation, ShortNameAndLine)
{
    struct Case {
        const char* function;
        int line;
        const char* expected;
    } cases[] = {
        {"virtual CZeError A::B::Open(const char*, int)", 57, "A::B::Open(57)"},
        {"main", 3, "main(3)"},
        {"void A::operator()(int)", 9, "A::operator(9)"},
        {"f(int)", 1, "f(1)"},
        {" f(int)", 2, " f(2)"},         // a leading space is not a separator
        {"(int)", 4, "(4)"},             // nothing before the parenthesis
        {"", -5, "(-5)"},
        {"static std::string X::Y<T>::Z() [with T = int]", 7, "X::Y<T>::Z(7)"},
    };
    for (const Case& c : cases) {
        FXCodeLocation location("x.cpp", c.function, c.line);
        EXPECT_EQ(location.AsString(), c.expected) << c.function;
        // A location has nothing to tell a user in the code form, so that form is empty, while the
        // description form equals the default one.
        EXPECT_EQ(location.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), "") << c.function;
        EXPECT_EQ(location.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE), c.expected);
    }
}

TEST(CodeLocation, LongNameCutTo255)
{
    // The limit covers name and line together. With 400 letters the name alone fills the 255
    // characters, so "(12345)" is lost completely.
    const std::string name(400, 'n');
    const std::string function = "void " + name + "()";
    FXCodeLocation location("x.cpp", function.c_str(), 12345);
    const std::string text = location.AsString();
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text, std::string(255, 'n'));
}

TEST(CodeLocation, MacroTakesBaseNameAndFunction)
{
    FXCodeLocation here = ZE_CODE_LOCATION;
    EXPECT_STREQ(here.GetSourceFile(), "ErrorValueTest.cpp");
    // The TEST macro of GoogleTest puts the body into a member function called TestBody, so that
    // is the function the location macro sees here.
    EXPECT_NE(std::string(here.GetFunction()).find("TestBody"), std::string::npos);
    EXPECT_GT(here.GetLine(), 0);
}

TEST(ErrorValue, RendersLogAndUserForms)
{
    const CZeError error = ThreeLevels();
    EXPECT_EQ(error.AsString(),
              "0xECCC0002:{A::Outer(88)} + {A::Middle(41)} + {A::Open(120)/ErrNo.2.(No such file or directory)}");
    EXPECT_EQ(error.AsString(EErrorOutputFormat::LOGGING_FULL), error.AsString());
    // A format value outside the enumeration falls back to the full log form.
    EXPECT_EQ(error.AsString(static_cast<EErrorOutputFormat::ENUM>(7)), error.AsString());
    // User forms show only the cause.
    EXPECT_EQ(error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), "No such file or directory (ErrNo.2)");
    EXPECT_EQ(error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE),
              "No such file or directory (ErrNo.2)");
}

TEST(ErrorValue, SuccessAndBareCodes)
{
    // A negative code is an error and a code of zero or above is a success, so 5 prints as
    // "Success" just like 0. Without items the log form is the bare code in hexadecimal: -1 gives
    // 0xFFFFFFFF.
    struct Case {
        CZeError error;
        const char* log;
        const char* user;
        bool isError;
    } cases[] = {
        {CZeError(), "Success", "Success", false},
        {CZeError::Success(), "Success", "Success", false},
        {CZeError(-1, FXErrorItemPtr()), "0xFFFFFFFF", "Error (code 0xFFFFFFFF)", true},
        {CZeError(static_cast<HRESULT>(0x8007006Fu), FXErrorItemPtr()), "0x8007006F", "Error (code 0x8007006F)", true},
        {CZeError(5, FXErrorItemPtr()), "Success", "Success", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.AsString(), c.log);
        EXPECT_EQ(c.error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), c.user);
        EXPECT_EQ(c.error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE), c.user);
        EXPECT_EQ(c.error.IsError(), c.isError);
        // The operator ! is true for a success, so it is compared with the negated flag.
        EXPECT_EQ(!c.error, !c.isError);
    }
}

TEST(ErrorValue, SuccessWithItemsPrintsItsCode)
{
    CZeError error;
    // Pushing onto a success starts a chain but leaves the code at zero. The error test still says
    // no, yet the text is now the code and the chain instead of "Success".
    error.Push(kOpen);
    EXPECT_FALSE(error.IsError());
    EXPECT_EQ(error.AsString(), "0x0:{A::Open(120)}");
    // A plain location item has no user line.
    EXPECT_EQ(error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), "");
    EXPECT_EQ(error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE), "A::Open(120)");
}

TEST(ErrorValue, PushOnCopySharesChainButCopyDoesNot)
{
    CZeError original = FXErrorUtil::ErrorErrNo(kOpen, 2);
    CZeError shared = original;
    // The copy constructor shares the chain, so this push shows up in the original as well.
    shared.Push(kMiddle);
    EXPECT_EQ(original.AsString(), "0xECCC0002:{A::Middle(41)} + {A::Open(120)/ErrNo.2.(No such file or directory)}");

    CZeError assigned;
    assigned = original;
    assigned.Push(kOuter);
    // The prefix "0xECCC0002:" is 11 characters long, so position 11 means that the item is the
    // first of the chain. Assignment shares the chain just as copy construction does.
    EXPECT_EQ(original.AsString().find("{A::Outer(88)}"), 11u);

    CZeError deep = original.Copy();
    EXPECT_EQ(deep.AsString(), original.AsString());
    // After Copy the chains are separate: the new item appears in front of the copied ones in
    // deep, and the original does not see it.
    deep.Push(FXCodeLocation("b.cpp", "void B::Deep()", 1));
    EXPECT_EQ(original.AsString().find("B::Deep"), std::string::npos);
    EXPECT_EQ(deep.AsString().find("{B::Deep(1)} + {A::Outer(88)}"), 11u);

    EXPECT_EQ(CZeError().Copy().AsString(), "Success");
    EXPECT_EQ(CZeError(-1, FXErrorItemPtr()).Copy().AsString(), "0xFFFFFFFF");
}

TEST(ErrorValue, PushWithFormattedText)
{
    // 8193 is 0x2001, which goes into the low half of the code; the item's own text shows the
    // number both in decimal and in hexadecimal.
    CZeError error = FXErrorUtil::ErrorInt(kOpen, 8193);
    error.Push(kOuter, "file %s, try %d", "x.dat", 3);
    EXPECT_EQ(error.AsString(), "0xEDDD2001:{A::Outer(88)/file x.dat, try 3} + {A::Open(120)/Int.8193.0x2001}");

    // Too long for the formatting buffers: the text is kept, marked.
    const std::string big(200000, 'z');
    CZeError marked = FXErrorUtil::ErrorInt(kOpen, 1);
    marked.Push(kOuter, "%s", big.c_str());
    const std::string text = marked.AsString();
    EXPECT_NE(text.find("{A::Outer(88)/[BUFFEROVERFLOW] zzz"), std::string::npos);
}

TEST(ErrorValue, ParametersGoToNewestItemAndBrokerReadsCause)
{
    // A success without items has nowhere to keep parameters, so they are dropped and no item is
    // created for them.
    CZeError success;
    success << 5 << "x";
    EXPECT_TRUE(CZeErrorBroker::GetParameters(success).empty());
    EXPECT_EQ(success.AsString(), "Success");

    CZeError error = FXErrorUtil::ErrorEventMessage(kOpen, 0x05000007);
    // C strings are stored as std::string, a null pointer as an empty one. The casts below depend
    // on this, since any_cast throws when the stored type is not exactly the one asked for.
    error << std::string("db1") << 42 << static_cast<const char*>(nullptr) << "lit";
    const std::vector<boost::any>& cause = CZeErrorBroker::GetParameters(error);
    ASSERT_EQ(cause.size(), 4u);
    EXPECT_EQ(boost::any_cast<std::string>(cause[0]), "db1");
    EXPECT_EQ(boost::any_cast<int>(cause[1]), 42);
    EXPECT_EQ(boost::any_cast<std::string>(cause[2]), "");
    EXPECT_EQ(boost::any_cast<std::string>(cause[3]), "lit");

    error.Push(kOuter);
    // This value goes to the item pushed one line above. The broker reads the oldest item, so it
    // still sees the four values from before.
    error << 99;
    EXPECT_EQ(CZeErrorBroker::GetParameters(error).size(), 4u);

    // A deep copy keeps the event item's arguments.
    CZeError deep = error.Copy();
    EXPECT_EQ(CZeErrorBroker::GetParameters(deep).size(), 4u);
}

TEST(ErrorValue, IsFollowsEquivalenceMap)
{
    // 88 is 0x58, hence the code 0xECCC0058. Is also accepts codes the equivalence map pairs with
    // it, not just the equal one.
    const CZeError error = FXErrorUtil::ErrorErrNo(kOpen, 88);
    EXPECT_TRUE(error.Is(static_cast<HRESULT>(0xECCC0058u)));
    EXPECT_TRUE(error.Is(static_cast<HRESULT>(0x80072736u))); // the socket code 10038
    EXPECT_TRUE(error.IsNot(static_cast<HRESULT>(0x80070002u)));
}

// Installs a fresh recording writer before each test. The writer is global, so the teardown puts a
// null writer in its place, and later tests do not log into this one.
class LostItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_writer = boost::make_shared<RecordingWriter>();
        SetLogWriter(m_writer);
    }
    void TearDown() override { SetLogWriter(CreateNullLogWriter()); }
    boost::shared_ptr<RecordingWriter> m_writer;
};

// An item whose allocation failed arrives empty: the error keeps its code, every operation
// still works, and the loss is logged.
TEST_F(LostItemTest, EmptyItemKeepsCodeAndLogs)
{
    CZeError error(static_cast<HRESULT>(0xECCC000Cu), FXErrorItemPtr());
    // A fatal check, because the next lines read element 0.
    ASSERT_EQ(m_writer->lines.size(), 1u);
    EXPECT_EQ(m_writer->lines[0].level, -1);
    EXPECT_EQ(m_writer->lines[0].function, "CZeError::CZeError(HRESULT, FXErrorItemPtr)");
    EXPECT_EQ(m_writer->lines[0].line, 20u);
    EXPECT_EQ(m_writer->lines[0].jobId, 0u);
    EXPECT_FALSE(m_writer->lines[0].hasSecond);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test. What follows the equals sign is left open.
    EXPECT_EQ(m_writer->lines[0].text.rfind("Failed to allocate memory, error handling is compromised, ErrorItem=", 0),
              0u);

    // There is no item to take the parameter, so it is dropped and the text stays the bare code.
    error << 1;
    EXPECT_EQ(error.AsString(), "0xECCC000C");
    EXPECT_EQ(error.Copy().AsString(), "0xECCC000C");
    EXPECT_TRUE(CZeErrorBroker::GetParameters(error).empty());

    // An empty item is logged but not linked into the chain, so the text does not change.
    error.Push(FXErrorItemPtr());
    ASSERT_EQ(m_writer->lines.size(), 2u);
    EXPECT_EQ(m_writer->lines[1].function, "CZeError& CZeError::Push(FXErrorItemPtr)");
    EXPECT_EQ(m_writer->lines[1].line, 97u);
    EXPECT_EQ(error.AsString(), "0xECCC000C");

    // A later real item still lands.
    error.Push(kOuter);
    EXPECT_EQ(error.AsString(), "0xECCC000C:{A::Outer(88)}");
}

// Copy is called on the concrete item but returns a base pointer. The text after the slash shows
// that a description item is still one after copying.
TEST(ErrorItem, CopyKeepsClassAndTexts)
{
    FXErrorItem plain(kOpen);
    plain << 1 << 2;
    FXErrorItemPtr plainCopy = plain.Copy();
    EXPECT_EQ(plainCopy->AsString(), "A::Open(120)");
    EXPECT_EQ(plainCopy->GetParameters().size(), 2u);

    FXErrorItemDescription described(kOpen, "open failed");
    described << 1;
    FXErrorItemPtr describedCopy = described.Copy();
    EXPECT_EQ(describedCopy->AsString(), "A::Open(120)/open failed");
    EXPECT_EQ(describedCopy->AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), "");
    EXPECT_EQ(describedCopy->AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE),
              "A::Open(120)/open failed");
    // Unlike the plain item above, the copy of a description item has no parameters, although one
    // was streamed in.
    EXPECT_TRUE(describedCopy->GetParameters().empty());
}

} // namespace
