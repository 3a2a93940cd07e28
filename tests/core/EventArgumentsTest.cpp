/*
 * Checks how event-message arguments are put into catalog texts, and the two global switches
 * around events. UpdateArguments replaces placeholders such as ^2%d in a text; GetArgument and
 * GetFormattedField give the text of one argument, counted from 1. Formats that do not fit the
 * argument must fall back to its default text. The sink tests replace the process-wide
 * ISendEventInterface instance, and the last test moves the counter that disables the message
 * lookup, so both have to be put back afterwards.
 */
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CZeError.h"
#include "core/FXErrorItemEventMessage.h"
#include "core/FXErrorUtil.h"
#include "core/ISendEventInterface.h"

namespace {

const FXCodeLocation kHere("t.cpp", "void T::Run()", 1);

// Counts the calls of each kind and keeps the severity of the latest one. Both methods write the
// same severity field, so a test can see just the last value.
class RecordingSink : public ISendEventInterface {
public:
    int events = 0;
    int severity = 0;
    int causes = 0;
    void SendEvent(const CZeError&, int sev, long long, int) override
    {
        ++events;
        severity = sev;
    }
    void SetPendingCauseAndEvent(const CZeError&, int sev, int) override
    {
        ++causes;
        severity = sev;
    }
};

class EventSink : public ::testing::Test {
protected:
    // The instance is static. Resetting it keeps a sink installed by one test from receiving
    // events of the next.
    void TearDown() override { ISendEventInterface::SetInstance(boost::shared_ptr<ISendEventInterface>()); }
};

TEST_F(EventSink, DefaultDoesNothing)
{
    boost::shared_ptr<ISendEventInterface> first = ISendEventInterface::GetInstance();
    ASSERT_TRUE(first);
    EXPECT_EQ(ISendEventInterface::GetInstance(), first);
    const CZeError error = FXErrorUtil::ErrorInt(kHere, 5);
    // These calls return nothing that could be checked; the test is that the default sink accepts
    // them without failing.
    first->SendEvent(error, 6, 0, 0);
    first->SetPendingCauseAndEvent(error, 6, 0);
    first->SendCriticalEvent(error, 0, 0);
    EXPECT_FALSE(first->SendSkipFSEvent("a", "b").IsError());
}

TEST_F(EventSink, InstalledSinkReceives)
{
    boost::shared_ptr<RecordingSink> sink = boost::make_shared<RecordingSink>();
    ISendEventInterface::SetInstance(sink);
    EXPECT_EQ(ISendEventInterface::GetInstance(), sink);
    const CZeError error = FXErrorUtil::ErrorInt(kHere, 5);
    ISendEventInterface::GetInstance()->SendEvent(error, 4, 0, 0);
    ISendEventInterface::GetInstance()->SetPendingCauseAndEvent(error, 7, 0);
    EXPECT_EQ(sink->events, 1);
    EXPECT_EQ(sink->causes, 1);
    // The first call stored 4 and the second overwrote it with 7.
    EXPECT_EQ(sink->severity, 7);

    // An empty pointer brings a new default back.
    ISendEventInterface::SetInstance(boost::shared_ptr<ISendEventInterface>());
    boost::shared_ptr<ISendEventInterface> fresh = ISendEventInterface::GetInstance();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, sink);
    fresh->SendEvent(error, 4, 0, 0);
    // The event went to the new default, so the count of the replaced sink stays at 1.
    EXPECT_EQ(sink->events, 1);
}

FXErrorItemEventMessage Item(const std::vector<boost::any>& arguments)
{
    return FXErrorItemEventMessage(kHere, 0x05000007, arguments);
}

TEST(EventArguments, UpdateArgumentsExamples)
{
    const FXErrorItemEventMessage item = Item({std::string("db1"), 42});
    // A placeholder is a caret, a number and an optional format. A leading zero makes the number
    // octal: ^010 asks for argument 8, while in ^08 the reading stops at the zero. A missing
    // number counts as 0, which no argument has. A doubled caret gives one caret, and ^2%x prints
    // 42 as 2a.
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"Backup of ^1 failed: ^2%d errors", "Backup of db1 failed: 42 errors"},
        {"^1^2", "db142"},
        {"100^^ done", "100^ done"},
        {"see ^3", "see --Missing-Argument-3--"},
        {"end ^", "end --Missing-Argument-0--"},
        {"^s", "--Missing-Argument-0--"},
        {"^010", "--Missing-Argument-8--"},
        {"^08", "--Missing-Argument-0--"},
        {"^1s.", "db1."},
        {"[^2%x]", "[2a]"},
        {"^1%sfoo", "db1foo"},  // the format run swallows the letters after it
        {"^^1", "^1"},
        {"no placeholders", "no placeholders"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_FALSE(item.UpdateArguments(text).IsError());
        EXPECT_EQ(text, c.result) << c.text;
    }
    // An inserted argument is never scanned again.
    const FXErrorItemEventMessage nested = Item({std::string("^1 and ^^"), 1});
    // The inserted text itself contains ^1 and ^^. Scanning it again would insert it into itself
    // or shorten the double caret.
    std::string text = "<^1>";
    nested.UpdateArguments(text);
    EXPECT_EQ(text, "<^1 and ^^>");
    // Without arguments the text stays as it is.
    const FXErrorItemEventMessage bare = Item({});
    // Even the double caret stays here, unlike in the table above, because an item without
    // arguments leaves the text untouched.
    text = "100^^ ^1";
    bare.UpdateArguments(text);
    EXPECT_EQ(text, "100^^ ^1");
}

TEST(EventArguments, DefaultAndFormattedTexts)
{
    // One argument for each supported type, and a double at place 13 as an unsupported one. The
    // types matter more than the values, since they choose the default format.
    const FXErrorItemEventMessage item = Item({std::string("s"), std::wstring(L"w\x00E9"), static_cast<char>(-3),
                                               static_cast<short>(-4), 5, static_cast<unsigned char>(250),
                                               static_cast<unsigned short>(65000), 4000000000u, -6L, 7UL, -8LL,
                                               18446744073709551615ULL, 2.5});
    // A char is signed or not as the platform has it (not on s390x): "%d" prints its value.
    const std::string charText = std::to_string(static_cast<int>(static_cast<char>(-3)));
    const char* defaults[] = {"s",  "w\xC3\xA9", charText.c_str(), "-4", "5", "250", "65000", "4000000000",
                              "-6", "7",         "-8", "18446744073709551615"};
    // The array counts from 0 and the arguments from 1, hence i + 1.
    for (size_t i = 0; i < sizeof(defaults) / sizeof(defaults[0]); ++i)
        EXPECT_EQ(item.GetArgument(i + 1), defaults[i]) << i + 1;
    EXPECT_EQ(item.GetArgument(13), "unknown=double");
    // Numbers outside 1 to 13 give an empty text here, whereas GetFormattedField in the table
    // below gives a visible marker.
    EXPECT_EQ(item.GetArgument(0), "");
    EXPECT_EQ(item.GetArgument(14), "");
    EXPECT_EQ(item.GetArgument(14, "%d"), "");

    // The type of the argument sets the width, not the format. So %hhd on the largest 64-bit value
    // prints -1 from the full width, and %u on the long long -8 prints 2^64 - 8, which is
    // 18446744073709551608. The 4000000000 at place 8 is ee6b2800 in hexadecimal.
    struct Case {
        unsigned long long n;
        const char* format;
        const char* text;
    } cases[] = {
        {5, "%5d", "    5"},
        {5, "x", "5"},        // not a format: the default text
        {1, "%S", "s"},       // the string forms ignore case
        {1, "a", "s"},
        {1, "%-3s|", "s  |"},
        {1, "%.0s", ""},
        {2, "%s", "w\xC3\xA9"},
        {3, "%d", charText.c_str()},
        {3, "%c", "\xFD"},
        {8, "%x", "ee6b2800"},
        {9, "%d", "-6"},       // the long's own modifier is used
        {11, "%u", "18446744073709551608"},
        {12, "%X", "FFFFFFFFFFFFFFFF"},
        {12, "%hhd", "-1"},    // a catalog's modifier is replaced by the type's
        {13, "%f", "unknown=double"},
        {99, "%d", "--Missing-Argument-99--"},
        {0, "", "--Missing-Argument-0--"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(item.GetFormattedField(c.n, c.format), c.text) << c.n << " " << c.format;
}

TEST(EventArguments, HostileCatalogTextStaysHarmless)
{
    // Catalog texts come from outside: a format that does not fit its argument, or that would
    // read more arguments or write through %n, falls back to the default text.
    const FXErrorItemEventMessage item = Item({std::string("db1"), 42, 7LL});
    // A usable format has exactly one conversion, and it fits the argument. "%d%%" passes, as %%
    // takes no argument and prints a percent sign. "%%d" has no conversion at all, and "%d%s"
    // would read a second argument that was not passed, so both give plain 42.
    struct Case {
        unsigned long long n;
        const char* format;
        const char* text;
    } cases[] = {
        {1, "%n", "db1"},     {2, "%n", "42"},        {1, "%d", "db1"},     {2, "%s", "42"},
        {2, "%d%s", "42"},    {2, "%*d", "42"},       {2, "%1$d", "42"},    {2, "%p", "42"},
        {1, "%s%s%s%s", "db1"}, {2, "%ls", "42"},     {1, "%ls", "db1"},    {3, "%d", "7"},
        {2, "%", "42"},       {2, "%%d", "42"},       {2, "%d%%", "42%"},   {1, "%lc", "db1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(item.GetFormattedField(c.n, c.format), c.text) << c.n << " " << c.format;

    // Each run of conversions belongs to the placeholder before it and is rejected as a whole. The
    // parts become db1, 42 and 7, then the space and 42 again.
    std::string text = "^1%n^2%s%s%s%s%s%s%s%s%n^3%p ^2%n";
    EXPECT_FALSE(item.UpdateArguments(text).IsError());
    EXPECT_EQ(text, "db1427 42");
}

TEST(EventArguments, LookupSwitch)
{
    const long long before = FXErrorUtil::s_lEventMessageLookupDisabled;
    EXPECT_FALSE(FXErrorUtil::UnloadAndDisableEventMessageLookup().IsError());
    EXPECT_FALSE(FXErrorUtil::s_ptrEventMessageLookup);
    // Disabling adds one to the counter and enabling takes one off. After one disable and two
    // enables it stands at one below the start.
    EXPECT_EQ(FXErrorUtil::s_lEventMessageLookupDisabled, before + 1);
    EXPECT_FALSE(FXErrorUtil::EnableEventMessageLookup().IsError());
    EXPECT_FALSE(FXErrorUtil::EnableEventMessageLookup().IsError());
    EXPECT_EQ(FXErrorUtil::s_lEventMessageLookupDisabled, before - 1);
    // The extra disable brings the counter back to its value at the start of the test.
    FXErrorUtil::UnloadAndDisableEventMessageLookup();

    // No catalog text is found, so an event-message error shows its id form.
    CZeError error = FXErrorUtil::ErrorEventMessage(kHere, 0x05000007);
    EXPECT_EQ(error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE), "");
    EXPECT_NE(error.AsString().find("/EventMessage.0x05000007.5:7"), std::string::npos);
}

}  // namespace
