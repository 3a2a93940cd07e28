// Typed settings accessors: sections under the focus, conversions and defined results for
// missing keys and values.
#include <climits>

#include "core/FXString.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace {

using regtest::RegistryTest;

// Checks the typed accessors of YWPlatformInfo against settings stored under the default focus. A
// test usually writes a text with setString, reads it back through a typed accessor and compares
// both the result and the output variable. Outputs are often preloaded, with 99 or "old" for
// instance, to show whether a failed read leaves them alone. After a failure getLastErrorCode
// tells the cause: -2 for a missing section, -3 for a missing value and -4 for one that does not
// fit.
class SettingsAccessorTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The paths expected below, such as Orvanta/Instance001/NewSection, depend on this focus.
        m_info.setToDefaultFocus();
    }
    YWPlatformInfo m_info{0, 0};
};

TEST_F(SettingsAccessorTest, SectionNames)
{
    // A leading "~" stands for the focus. It is added when absent and not doubled when present,
    // and null gives the focus itself. Expanding the key then puts the instance path in its place
    // and turns backslashes into slashes.
    EXPECT_EQ(YWPlatformInfo::sectionNameToKey(nullptr), "~");
    EXPECT_EQ(YWPlatformInfo::sectionNameToKey("~Base"), "~Base");
    EXPECT_EQ(YWPlatformInfo::sectionNameToKey("Machines\\client1"), "~Machines\\client1");
    EXPECT_EQ(m_info.expandKeyName(YWPlatformInfo::sectionNameToKey("Machines\\client1").c_str()),
              "Orvanta/Instance001/Machines/client1");
    EXPECT_EQ(YWPlatformInfo::getSectionName("Machines", "c1"), "Machines/c1");
    EXPECT_EQ(YWPlatformInfo::getSectionName("Machines", nullptr), "Machines");
}

TEST_F(SettingsAccessorTest, NumbersAndFlags)
{
    // The text is read as a signed 32-bit number and then widened, so "-1" becomes ULONG_MAX and
    // the smallest value fills the upper half with ones. 2147483648 is one above the signed range
    // and is refused, leaving the preloaded 99. Hexadecimal is accepted here, unlike in the 64-bit
    // accessor.
    const struct {
        const char* stored;
        bool ok;
        unsigned long number;
    } cases[] = {
        {"-1", true, ULONG_MAX},     {"17", true, 17},           {"0x10", true, 16},
        {"-2147483648", true, 0xFFFFFFFF80000000ul}, {"abc", false, 99}, {"4294967295", false, 99},
        {"2147483648", false, 99},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_info.setString("Base", "nValue", c.stored));
        unsigned long number = 99;
        EXPECT_EQ(m_info.getNumber("Base", "nValue", &number), c.ok) << c.stored;
        EXPECT_EQ(number, c.number) << c.stored;
    }
    unsigned long number = 99;
    EXPECT_FALSE(m_info.getNumber("Base", "nMissing", &number));
    EXPECT_EQ(m_info.getLastErrorCode(), -3);
    // The section is looked for before the value, so a missing section gives its own code even
    // though nValue exists in Base.
    EXPECT_FALSE(m_info.getNumber("NoSuchSection", "nValue", &number));
    EXPECT_EQ(m_info.getLastErrorCode(), -2);
    EXPECT_EQ(number, 99u);

    // 32-bit numbers are written as signed decimal texts.
    ASSERT_TRUE(m_info.setNumber("Base", "nValue", 4294967295ul));
    std::string text;
    ASSERT_TRUE(m_info.getString("Base", "nValue", &text));
    EXPECT_EQ(text, "-1");
    // Only the low 32 bits are stored: 0x100000005 comes back as 5.
    ASSERT_TRUE(m_info.setNumber("Base", "nValue", 0x100000005ul));
    ASSERT_TRUE(m_info.getNumber("Base", "nValue", &number));
    EXPECT_EQ(number, 5u);

    bool flag = false;
    for (const char* stored : {"2", "1", "-1"}) {
        m_info.setString("Base", "bFlag", stored);
        // Reset in each round, or the true of the round before would hide a flag that was not
        // written.
        flag = false;
        EXPECT_TRUE(m_info.getBoolean("Base", "bFlag", &flag));
        EXPECT_TRUE(flag) << stored;
    }
    m_info.setBoolean("Base", "bFlag", false);
    EXPECT_TRUE(m_info.getBoolean("Base", "bFlag", &flag));
    EXPECT_FALSE(flag);
    // Starting from true shows that a missing value does not silently become false.
    flag = true;
    EXPECT_FALSE(m_info.getBoolean("Base", "bMissing", &flag));
    EXPECT_TRUE(flag);
}

TEST_F(SettingsAccessorTest, SixtyFourBitNumbers)
{
    ASSERT_TRUE(m_info.setLongLong("Base", "nBig", ULLONG_MAX));
    unsigned long long number = 0;
    ASSERT_TRUE(m_info.getLongLong("Base", "nBig", &number));
    EXPECT_EQ(number, ULLONG_MAX);
    // Decimal only; a text that is not a whole unsigned number keeps the caller's number.
    const struct {
        // "017" is 17 and not octal 15, and "0x10" fails as a whole instead of giving 0. The last
        // text is 2 to the power of 64, one more than ULLONG_MAX, and must be refused rather than
        // wrap to 0.
        const char* stored;
        bool ok;
        unsigned long long number;
    } cases[] = {{"  42", true, 42},  {"+7", true, 7},     {"017", true, 17},     {"12abc", false, 123},
                 {"", false, 123},    {"xyz", false, 123}, {"-1", false, 123},    {"0x10", false, 123},
                 {"18446744073709551616", false, 123}};
    for (const auto& c : cases) {
        m_info.setString("Base", "nBig", c.stored);
        number = 123;
        EXPECT_EQ(m_info.getLongLong("Base", "nBig", &number), c.ok) << c.stored;
        EXPECT_EQ(number, c.number) << c.stored;
    }
    number = 123;
    EXPECT_FALSE(m_info.getLongLong("Base", "nMissing", &number));
    EXPECT_EQ(number, 123u);
    unsigned long long viaGeneric = 0;
    // The overload is picked by the argument type. 5000000000 needs more than 32 bits, so a detour
    // through the 32-bit accessor would return 705032704.
    m_info.setValue("Base", "nBig", 5000000000ull);
    EXPECT_TRUE(m_info.getValue("Base", "nBig", viaGeneric));
    EXPECT_EQ(viaGeneric, 5000000000ull);
}

TEST_F(SettingsAccessorTest, TextsAndDirectories)
{
    m_info.setString("Base", "sName", "  padded\t");
    std::string text;
    EXPECT_TRUE(m_info.getString("Base", "sName", &text));
    EXPECT_EQ(text, "padded\t") << "leading blanks do not survive the file";
    EXPECT_TRUE(m_info.getStringTrim("Base", "sName", &text));
    EXPECT_EQ(text, "padded");

    char buffer[8];
    // On entry the length is the size of the buffer; on return it is the length of the text with
    // its terminator, so "abc" gives 4.
    int length = sizeof(buffer);
    m_info.setString("Base", "sShort", "abc");
    EXPECT_TRUE(m_info.getString("Base", "sShort", buffer, &length));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(length, 4);
    // The stored text has seven characters and needs eight bytes, so three are too few.
    EXPECT_FALSE(m_info.getString("Base", "sName", buffer, 3));
    EXPECT_EQ(m_info.getLastErrorCode(), -4);

    // The longest directory that can be read has 1024 characters. The sizes passed below are one
    // larger because they count the terminator.
    std::string dir1024(1024, 'd'), dir1025(1025, 'd');
    m_info.setDirectory("Base", "dOk", dir1024.c_str(), 1025);
    m_info.setDirectory("Base", "dLong", dir1025.c_str(), 1026);
    std::string dir = "kept";
    EXPECT_TRUE(m_info.getDirectory("Base", "dOk", &dir));
    EXPECT_EQ(dir, dir1024);
    EXPECT_FALSE(m_info.getDirectory("Base", "dLong", &dir));
    EXPECT_EQ(m_info.getLastErrorCode(), -4);
    // The failed read leaves the result of the one before.
    EXPECT_EQ(dir, dir1024);
}

TEST_F(SettingsAccessorTest, Lists)
{
    // Null selects the default delimiters. The blank after the comma is a delimiter too, so " b"
    // splits into an empty piece and "b"; empty pieces are kept.
    m_info.setString("Base", "sList", "a, b;c|d");
    std::vector<std::string> values{"old"};
    EXPECT_TRUE(m_info.getStringList("Base", "sList", values, nullptr));
    EXPECT_EQ(values, (std::vector<std::string>{"a", "", "b", "c", "d"}));

    std::vector<std::string> none;
    values = {"old"};
    // An empty delimiter list differs from null: the call succeeds but does not touch the caller's
    // list.
    EXPECT_TRUE(m_info.getStringList("Base", "sList", values, &none));
    EXPECT_EQ(values, (std::vector<std::string>{"old"}));

    std::vector<std::string> comma{","};
    // A delimiter inside quotes does not split, and the quotes themselves are removed.
    m_info.setString("Base", "sQuoted", "\"x,y\",z");
    EXPECT_TRUE(m_info.getStringList("Base", "sQuoted", values, &comma));
    EXPECT_EQ(values, (std::vector<std::string>{"x,y", "z"}));

    values = {"old"};
    EXPECT_FALSE(m_info.getStringList("Base", "sMissing", values, nullptr));
    EXPECT_EQ(values, (std::vector<std::string>{"old"}));

    std::list<std::string> subKeys{"stale"};
    // The backslash makes c1 a section below Machines. getSubKeys returns just that last part and
    // replaces what the list held.
    m_info.setString("Machines\\c1", "v", "1");
    EXPECT_TRUE(m_info.getSubKeys("Machines", &subKeys));
    EXPECT_EQ(subKeys, (std::list<std::string>{"c1"}));
}

// The list is split by each delimiter in turn, every piece of one round split again by the next,
// quotes joined and trimmed in each round.
std::vector<std::string> splitInRounds(const std::string& text, const std::vector<std::string>& delimiters)
{
    // The whole text is the first piece, so without delimiters it would come back unsplit.
    std::vector<std::string> pieces(1, text);
    for (const std::string& delimiter : delimiters) {
        std::vector<std::string> next;
        for (const std::string& piece : pieces) {
            // Empty pieces are carried over directly, so they survive the later rounds whatever
            // SplitArguments makes of an empty text.
            if (piece.empty()) {
                next.push_back(piece);
                continue;
            }
            std::vector<std::string> parts;
            FXString::SplitArguments(piece, delimiter, parts, 0);
            next.insert(next.end(), parts.begin(), parts.end());
        }
        // The pieces of this round, still in their original order, are the input for the next
        // delimiter.
        pieces = next;
    }
    return pieces;
}

TEST_F(SettingsAccessorTest, ListsSplitByEachDelimiterInTurn)
{
    // The order matters, because quotes are handled anew in each round: this list has to match the
    // built-in defaults in order as well as content.
    const std::vector<std::string> defaults = {",", ";", " ", ":", "|"};
    // Covers a delimiter of two characters and an empty one in the middle of the list.
    const std::vector<std::string> odd = {"ab", "", ","};
    std::string many;
    // The text runs e0,e1;"e2"|e3, and so on, so every third entry is quoted. The last number,
    // 19999, leaves a remainder of 1 and so ends the text with an open quote.
    for (int i = 0; i < 20000; ++i)
        many += "e" + std::to_string(i) + (i % 3 == 0 ? "," : i % 3 == 1 ? ";\"" : "\"|");
    for (const std::string& text :
         {std::string("\"a b\",c;\"d|e\" f"), std::string("\",\",;"), std::string("\"x;y z\"|w:\"q"),
          std::string("a,,b;;c  d::e||f"), std::string("\"\""), std::string("\"\"\"a\"\"\""),
          std::string("xaby\"ab\"z,w"), many}) {
        // Cut to 40 characters because the generated text is far too long for a failure message.
        SCOPED_TRACE(text.substr(0, 40));
        ASSERT_TRUE(m_info.setString("Base", "sList", text.c_str()));
        std::vector<std::string> values = {"old"};
        EXPECT_TRUE(m_info.getStringList("Base", "sList", values, nullptr));
        EXPECT_EQ(values, splitInRounds(text, defaults));
        values = {"old"};
        EXPECT_TRUE(m_info.getStringList("Base", "sList", values, &odd));
        EXPECT_EQ(values, splitInRounds(text, odd));
    }
}

TEST_F(SettingsAccessorTest, DefaultsAreWrittenOnlyForMissingValues)
{
    std::string text;
    // The default is handed to the caller and also stored, which creates the missing section. The
    // number read below proves it is really in the registry.
    EXPECT_TRUE(m_info.getValue("NewSection", "nValue", text, "7"));
    EXPECT_EQ(text, "7");
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/NewSection")));
    unsigned long number = 0;
    EXPECT_TRUE(m_info.getNumber("NewSection", "nValue", &number));
    EXPECT_EQ(number, 7u);

    // A value that exists but does not fit the buffer is not overwritten by the default.
    m_info.setString("Base", "sLong", "a value that is long");
    char buffer[4] = "xx";
    int length = sizeof(buffer);
    EXPECT_FALSE(m_info.getValue("Base", "sLong", buffer, length, "d"));
    EXPECT_TRUE(m_info.getString("Base", "sLong", &text));
    EXPECT_EQ(text, "a value that is long");

    // Set again because the call before may have changed it.
    length = sizeof(buffer);
    // The caller gets only what fits, three characters and the terminator, while the full default
    // is stored, as the next read shows.
    EXPECT_TRUE(m_info.getValue("Base", "sMissing", buffer, length, "defaulted"));
    EXPECT_STREQ(buffer, "def");
    EXPECT_TRUE(m_info.getValue("Base", "sMissing", text));
    EXPECT_EQ(text, "defaulted");
    EXPECT_FALSE(m_info.getValue("Base", "sAbsent", text));

    std::vector<std::string> unread{"x"};
    EXPECT_FALSE(m_info.getValue("Base", unread));
    EXPECT_EQ(unread, (std::vector<std::string>{"x"}));
}

TEST_F(SettingsAccessorTest, DeletesAndRefusedSections)
{
    m_info.setString("Base", "sA", "1");
    m_info.setString("Other", "sA", "1");
    EXPECT_TRUE(m_info.deleteField("Base", "sA"));
    // Deleting a value that is already gone counts as success.
    EXPECT_TRUE(m_info.deleteField("Base", "sA"));
    std::string text;
    EXPECT_FALSE(m_info.getString("Base", "sA", &text));
    EXPECT_EQ(m_info.getLastErrorCode(), -3);
    // These three name no section of their own but the focus itself; accepting one would delete
    // the whole instance.
    for (const char* section : {static_cast<const char*>(nullptr), "", "~"})
        EXPECT_FALSE(m_info.deleteSection(section));
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Other")));
    EXPECT_TRUE(m_info.deleteSection("Other"));
    // The section's directory goes as well, not just its values file.
    EXPECT_FALSE(regtest::exists(keyDir("Orvanta/Instance001/Other")));

    // Writes that would inject lines or leave the instance.
    EXPECT_FALSE(m_info.setString("Base", "sBad", "x\nnInjected 1"));
    EXPECT_FALSE(m_info.setString("Base", "s\tBad", "x"));
    // With backslashes turned into slashes, this section would climb out of the instance's
    // directory.
    EXPECT_FALSE(m_info.setString("..\\..", "sBad", "x"));
    EXPECT_FALSE(m_info.getString("Base", "nInjected", &text));
}

TEST_F(SettingsAccessorTest, MultiStrings)
{
    std::set<std::string> set{"b", "a"};
    char buffer[16];
    // Filled with a visible character so that the terminators found later must have been written
    // by the conversion.
    memset(buffer, 'x', sizeof(buffer));
    int length = sizeof(buffer);
    EXPECT_TRUE(YWPlatformInfo::FromSetToMultiSZString(set, buffer, length));
    // Each entry takes its length plus one, and one more null closes the list: 2 + 2 + 1 = 5. The
    // set supplies its entries sorted, so "a" comes first.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\0\0", 5));
    std::set<std::string> back{"kept"};
    YWPlatformInfo::FromMultiSZStringToSet(buffer, length, back);
    // Entries are added to the set; what it held before stays.
    EXPECT_EQ(back, (std::set<std::string>{"a", "b", "kept"}));
    // An empty set needs only the closing null, so a buffer of one byte is enough.
    length = 1;
    std::set<std::string> empty;
    EXPECT_TRUE(YWPlatformInfo::FromSetToMultiSZString(empty, buffer, length));
    EXPECT_EQ(length, 1);
    length = 3;
    EXPECT_FALSE(YWPlatformInfo::FromSetToMultiSZString(set, buffer, length)) << "does not fit";

    // Stored and read back whole, backslashes included.
    const char list[] = "en_US\0de\\DE\0\0";
    // sizeof counts 14 bytes, including the null the compiler adds to the literal. The stored list
    // ends at its own double null, so 13 come back: 6 + 6 + 1.
    EXPECT_TRUE(m_info.setMultiString("EventManager", "sLocales", list, sizeof(list)));
    char out[32];
    length = sizeof(out);
    EXPECT_TRUE(m_info.getMultiString("EventManager", "sLocales", out, &length));
    EXPECT_EQ(length, 13);
    EXPECT_EQ(std::string(out, 13), std::string("en_US\0de\\DE\0\0", 13));
    // One byte less than needed is refused, not cut short.
    length = 12;
    EXPECT_FALSE(m_info.getMultiString("EventManager", "sLocales", out, &length));
    EXPECT_EQ(m_info.getLastErrorCode(), -4);
}

TEST_F(SettingsAccessorTest, ProductWideValues)
{
    // The value name is built from the application name with blanks turned into underscores, plus
    // "_DEBUGLEVEL". Both a missing value and a stored 0 are reported as -1.
    EXPECT_EQ(m_info.getAppDebugLevel("Job Manager"), -1);
    m_info.setNumber("EventManager", "Job_Manager_DEBUGLEVEL", 5);
    EXPECT_EQ(m_info.getAppDebugLevel("Job Manager"), 5);
    m_info.setNumber("EventManager", "Job_Manager_DEBUGLEVEL", 0);
    EXPECT_EQ(m_info.getAppDebugLevel("Job Manager"), -1);
    EXPECT_EQ(m_info.GetLanguageID(), -1);
    m_info.setNumber("Base", "nLanguageID", 3);
    EXPECT_EQ(m_info.GetLanguageID(), 3);
    EXPECT_FALSE(m_info.IsFeatureEnabled(nullptr));
    EXPECT_FALSE(m_info.IsFeatureEnabled("Dedup"));
    m_info.setNumber("Features", "Dedup", 0);
    EXPECT_FALSE(m_info.IsFeatureEnabled("Dedup"));
    m_info.setNumber("Features", "Dedup", 0x100000000ul);
    EXPECT_FALSE(m_info.IsFeatureEnabled("Dedup")) << "only the low 32 bits count";
    // The flag need not be exactly 1; here 2 enables the feature.
    m_info.setNumber("Features", "Dedup", 2);
    EXPECT_TRUE(m_info.IsFeatureEnabled("Dedup"));
}

} // namespace
