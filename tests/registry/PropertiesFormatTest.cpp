// The values-file format: the reading rules and the exact bytes a save writes.
#include "registry/RegistryTestRoot.h"
#include "registry/YwRegCache.h"

namespace {

// Tests the static text functions of YwRegCache without touching a file: parse turns text into a
// map, format turns a map into text, and two checks tell which names and values fit the format.
// They belong together, since what the checks admit must survive format followed by parse.
typedef YwRegCache::ValueMap Map;

// The text is a std::string so that a case can hold a NUL, given with its full length: "a 1\nb 2",
// a NUL and "c 3\n" make 12 bytes.
struct ParseCase {
    const char* what;
    std::string text;
    Map expected;
};

TEST(PropertiesFormat, ReadingRules)
{
    const ParseCase cases[] = {
        {"plain lines", "a 1\nb 2\n", {{"a", "1"}, {"b", "2"}}},
        {"no final line feed", "a 1", {{"a", "1"}}},
        {"leading blanks and empty lines", "\n\n   \t a 1\n\n", {{"a", "1"}}},
        {"blanks after the name are skipped", "a    \t  x y \n", {{"a", "x y "}}},
        {"value kept byte for byte", "a x\ty\r\n", {{"a", "x\ty\r"}}},
        {"name-only line does not swallow the next", "a\nb 2\n", {{"a", ""}, {"b", "2"}}},
        {"name with trailing blanks only", "a   \nb 2\n", {{"a", ""}, {"b", "2"}}},
        {"name-only last line", "a 1\nb", {{"a", "1"}, {"b", ""}}},
        {"duplicate keeps the last", "a 1\na 2\n", {{"a", "2"}}},
        {"NUL ends the text", std::string("a 1\nb 2\0c 3\n", 12), {{"a", "1"}, {"b", "2"}}},
        {"NUL inside a value", std::string("a 1\0xx\nb 2\n", 11), {{"a", "1"}}},
        {"filler line reads empty", "a 1\n.yw.filler       \nb 2\n", {{".yw.filler", ""}, {"a", "1"}, {"b", "2"}}},
        {"only white space", " \n\t\r\n", {}},
        {"empty", "", {}},
        {"name ended by carriage return", "a\r\nb 2\n", {{"a", ""}, {"b", "2"}}},
        {"value of spaces only", "a     \n", {{"a", ""}}},
        {"high bytes", "n\xc3\xa9 v\xff\n", {{"n\xc3\xa9", "v\xff"}}},
    };
    for (const ParseCase& c : cases) {
        // A new map for each case, because parse adds to what it is given.
        Map parsed;
        YwRegCache::parse(c.text.c_str(), parsed);
        EXPECT_EQ(parsed, c.expected) << c.what;
    }
}

TEST(PropertiesFormat, ParseMergesIntoGivenMap)
{
    Map parsed{{"keep", "me"}};
    YwRegCache::parse("a 1\n", parsed);
    EXPECT_EQ(parsed, (Map{{"a", "1"}, {"keep", "me"}}));
}

TEST(PropertiesFormat, WrittenTextIsSortedByUnsignedBytes)
{
    // In unsigned order 'B' (0x42) comes before 'a' (0x61) and 0xe9 comes last; compared as signed
    // characters, 0xe9 would come first. An empty value still gets the blank after its name.
    Map values{{"b", "2"}, {"a", "1"}, {"ab", "x y"}, {"\xe9t\xe9", "z"}, {"B", ""}};
    EXPECT_EQ(YwRegCache::format(values), "B \na 1\nab x y\nb 2\n\xe9t\xe9 z\n");
    // A formatted map reads back as itself.
    Map back;
    YwRegCache::parse(YwRegCache::format(values).c_str(), back);
    EXPECT_EQ(back, values);
}

TEST(PropertiesFormat, StorableNamesAndValues)
{
    // White space ends a name on reading, so "a b" would come back as field "a" with value "b".
    for (const char* bad : {"", "a b", "a\tb", "a\nb", "a\rb", "a\vb", "a\fb"})
        EXPECT_FALSE(YwRegCache::isStorableName(bad)) << "[" << bad << "]";
    EXPECT_FALSE(YwRegCache::isStorableName(std::string("a\0b", 3)));
    EXPECT_TRUE(YwRegCache::isStorableName("sOrvantaGroup"));
    EXPECT_TRUE(YwRegCache::isStorableName(".yw.filler"));

    // Only what ends a line or the text is refused in a value. Tabs, carriage returns and trailing
    // blanks are kept as they are.
    EXPECT_FALSE(YwRegCache::isStorableValue("a\nb"));
    EXPECT_FALSE(YwRegCache::isStorableValue(std::string("a\0b", 3)));
    EXPECT_TRUE(YwRegCache::isStorableValue("a\tb\r  "));
    EXPECT_TRUE(YwRegCache::isStorableValue(""));
}

} // namespace
