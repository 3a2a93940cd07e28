// Numbers kept as texts that are not numbers of their type: every getter family gives its
// default (the caller's value untouched, false), never the low bits or a saturated number, and
// logs the key, the value name and the text once per process.
#include <climits>
#include <functional>
#include <string>

#include "registry/RegistryTestHooks.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/DebugLogCapture.h"
#include "support/HostileNumbers.h"

namespace {

using regtest::RegistryTest;

// Stores texts that are no proper numbers in the Base key of Instance001 and reads them back
// through six getter families. The kFamilies table gives the getters one common signature, so a
// single loop can cross each family with each row of hostile::kNumberTexts. Each read starts from
// a preset output, which must survive a refusal unchanged. Log lines are counted through a capture
// that has to exist before the first read, and two further tests cover how a text is shown in the
// log and which limits still read.
class HostileNumbersTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The record of what has been logged belongs to the process and not to a test. It is
        // cleared so that a value name used before is logged again.
        RegistryTestHooks::ForgetNotedNumbers();
    }
    // The NUL row needs the file's own bytes; the others go through a key handle.
    static void plant(const std::string& name, const hostile::NumberText& row)
    {
        if (row.text == hostile::kNul) {
            // No key handle has been opened on this path, so the directory has to be made before
            // the file can be written.
            regtest::makeDirs(keyDir("Orvanta/Instance001/Base"));
            regtest::writeFile(props("Orvanta/Instance001/Base"), hostile::line(name, row));
            return;
        }
        plant(name, row.text);
    }
    static void plant(const std::string& name, const char* text)
    {
        YwRegKey k(true);
        k.open("Orvanta/Instance001/Base", false);
        k.setValue(name.c_str(), text);
    }
};

// One getter family: reads name of section Base into a preset output and shows the output.
struct HostileFamily {
    const char* name;
    bool decimal64; // the family reads unsigned 64-bit decimal numbers
    // Returns the getter's own result and puts the variable's final content into the string, so a
    // false result and an untouched preset can be checked separately.
    std::function<bool(YWPlatformInfo&, const char*, std::string&)> read;
};

template <typename T>
std::string hostileShown(T n)
{
    return std::to_string(n);
}

const HostileFamily kFamilies[] = {
    {"getRegInt", false,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         // 1234 is the preset of each numeric family, so one expected text serves them all.
         int n = 1234;
         bool ok = info.getRegInt("~Base", name, &n);
         out = hostileShown(n);
         return ok;
     }},
    {"getNumber", false,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         unsigned long n = 1234;
         bool ok = info.getNumber("Base", name, &n);
         out = hostileShown(n);
         return ok;
     }},
    {"getBoolean", false,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         bool flag = true;
         bool ok = info.getBoolean("Base", name, &flag);
         // A flag still at its preset is shown as "1234", like the untouched numbers of the other
         // families; a flag that was cleared shows as "0".
         out = flag ? "1234" : "0";
         return ok;
     }},
    {"getValue unsigned long", false,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         unsigned long n = 1234;
         bool ok = info.getValue("Base", name, n);
         out = hostileShown(n);
         return ok;
     }},
    {"getLongLong", true,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         unsigned long long n = 1234;
         bool ok = info.getLongLong("Base", name, &n);
         out = hostileShown(n);
         return ok;
     }},
    {"getValue unsigned long long", true,
     [](YWPlatformInfo& info, const char* name, std::string& out) {
         unsigned long long n = 1234;
         bool ok = info.getValue("Base", name, n);
         out = hostileShown(n);
         return ok;
     }},
};

TEST_F(HostileNumbersTest, EveryFamilyGivesItsDefaultAndLogsOnce)
{
    testlog::DebugLogCapture capture(0);
    ASSERT_TRUE(capture.ready());
    int row = 0;
    for (const HostileFamily& family : kFamilies) {
        for (const hostile::NumberText& h : hostile::kNumberTexts) {
            SCOPED_TRACE(std::string(family.name) + ": " + h.name);
            // A new value name for each pair of family and row. Logging happens once per name, so
            // a name used again would stay silent in the second family.
            const std::string name = "nHostile" + std::to_string(row++);
            plant(name, h);
            // The same row can be a number for one family and not for another: it is expected to
            // read only where the family takes unsigned 64-bit decimals and the row is one.
            const bool value = family.decimal64 && h.decimal64;
            // The second pass uses a new object and must fail in the same way without a second log
            // line, which shows that the note is kept per process and not per object.
            for (int pass = 0; pass < 2; ++pass) {
                YWPlatformInfo info;
                std::string out;
                EXPECT_EQ(family.read(info, name.c_str(), out), value);
                EXPECT_EQ(out, value ? std::to_string(h.number) : "1234");
                if (!value) {
                    EXPECT_EQ(info.getLastErrorCode(), -1);
                    // The text names the key as ~Base even for the families that are called with
                    // Base.
                    EXPECT_EQ(info.getLastErrorText(), "Field " + name + " in key ~Base is not a number.");
                }
            }
            // The words after the name are part of the search: "nHostile1" alone would also match
            // the lines of nHostile10.
            EXPECT_EQ(capture.count("Field " + name + " in key ~Base is not a number"), value ? 0u : 1u);
        }
    }
}

TEST_F(HostileNumbersTest, LogLineShowsTheTextSafely)
{
    testlog::DebugLogCapture capture(0);
    ASSERT_TRUE(capture.ready());
    // Four bytes: 0xFF, a quote, the digit 1 and a backslash. In the log the quote turns into \x22
    // and the digit follows as it is, which gives \x221.
    plant("nOdd", "\xff\"1\\");
    YWPlatformInfo info;
    int n = 5;
    EXPECT_FALSE(info.getRegInt("~Base", "nOdd", &n));
    EXPECT_EQ(n, 5);
    EXPECT_TRUE(capture.has("Field nOdd in key ~Base is not a number: \"\\xFF\\x221\\x5C\"")) << capture.lines().size();

    // A quiet reader logs nothing and leaves the note to a reader that logs.
    plant("nQuiet", "99999999999");
    YWPlatformInfo quiet(0, 0);
    EXPECT_FALSE(quiet.getRegInt("~Base", "nQuiet", &n));
    EXPECT_EQ(capture.count("nQuiet"), 0u);
    EXPECT_FALSE(info.getRegInt("~Base", "nQuiet", &n));
    EXPECT_EQ(capture.count("nQuiet"), 1u);
}

TEST_F(HostileNumbersTest, NumbersThatFitStillRead)
{
    // The limits of int in decimal, hexadecimal and octal, with a sign or blanks allowed.
    // 017777777777 is 2 * 8^10 - 1 = 2147483647, the largest int.
    const struct {
        const char* text;
        int number;
    } cases[] = {{"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"0x7FFFFFFF", INT_MAX},
                 {"-0x80000000", INT_MIN}, {"017777777777", INT_MAX}, {" 0 ", 0}, {"-0", 0}};
    YWPlatformInfo info(0, 0);
    for (const auto& c : cases) {
        // Each text replaces the one before under the same name while the reader object stays, so
        // the reader has to see the newly stored value each time.
        plant("nFits", c.text);
        int n = 1234;
        EXPECT_TRUE(info.getRegInt("~Base", "nFits", &n)) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
    }
    // 2^64 - 1, the largest unsigned 64-bit number, must read in full.
    plant("nBig", "18446744073709551615");
    unsigned long long big = 0;
    EXPECT_TRUE(info.getLongLong("Base", "nBig", &big));
    EXPECT_EQ(big, ULLONG_MAX);
}

} // namespace
