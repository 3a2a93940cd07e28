// YWPlatformInfo: key names relative to the focus and the registry primitives with their codes.
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace {

using regtest::RegistryTest;

// Checks YWPlatformInfo against a registry kept under the test root. Most tests first store values
// through a bare key handle with put(), so that reading and deleting are judged apart from the
// class's own writers, then call one object and look at its return value, last error code and last
// error text. Names beginning with "~" are resolved from a focus that YWPI_Focus holds for the
// whole process. An object takes its instance from that focus when it is built, so a test must set
// the focus first.
class PlatformInfoTest : public RegistryTest {
protected:
    // The focus outlives a test: without this, a test that leaves it at "Instance002\rc9" would
    // send the "~" names of the next one to another instance. It is put back before the base class
    // takes the test root down.
    void TearDown() override
    {
        YWPI_Focus::setFocus("Instance001\\");
        RegistryTest::TearDown();
    }
    // Writes a value straight through a key handle.
    void put(const char* key, const char* name, const char* value)
    {
        // The results of open and setValue are dropped, so a put that fails shows up later, as a
        // failed read in the test that called it.
        YwRegKey k(true);
        k.open(key, false);
        k.setValue(name, value);
    }
};

// The "~" becomes "Orvanta/", the instance and a slash, and backslashes become slashes. A remote
// level such as rc1 adds "RemoteHubmasters/rc1/", except where the rest of the name is exactly
// Hubmaster, in upper or lower case, or __cache: these stay with the instance.
// "~Hubmaster\Settings" is a longer name and so goes below rc1. A name without "~" ignores the
// focus.
TEST_F(PlatformInfoTest, ExpandKeyName)
{
    const struct {
        const char* focus;  // as given to YWPI_Focus::setFocus
        const char* name;
        const char* expanded;
    } cases[] = {
        {"Instance001\\", "~Base", "Orvanta/Instance001/Base"},
        {"Instance001\\", "~Machines\\client1", "Orvanta/Instance001/Machines/client1"},
        {"Instance001\\", "~", "Orvanta/Instance001/"},
        {"Instance001\\", "Orvanta\\Instance001", "Orvanta/Instance001"},
        {"Instance001\\", "YorwickGlobalProps", "YorwickGlobalProps"},
        {"Instance001\\rc1", "~Base", "Orvanta/Instance001/RemoteHubmasters/rc1/Base"},
        {"Instance001\\rc1", "~", "Orvanta/Instance001/RemoteHubmasters/rc1/"},
        {"Instance001\\rc1", "~Hubmaster", "Orvanta/Instance001/Hubmaster"},
        {"Instance001\\rc1", "~hubMASTER", "Orvanta/Instance001/hubMASTER"},
        {"Instance001\\rc1", "~__cache", "Orvanta/Instance001/__cache"},
        {"Instance001\\rc1", "~Hubmaster\\Settings", "Orvanta/Instance001/RemoteHubmasters/rc1/Hubmaster/Settings"},
        {"Instance001\\rc1", "Orvanta\\x", "Orvanta/x"},
    };
    for (const auto& c : cases) {
        // Must come before the object is built, since the instance part is copied in the
        // constructor.
        YWPI_Focus::setFocus(c.focus);
        YWPlatformInfo info;
        EXPECT_EQ(info.expandKeyName(c.name), c.expanded) << c.focus << " " << c.name;
        EXPECT_EQ(info.getLastErrorCode(), 0);
    }
}

// An object without a focus can still work with absolute names. A relative one gives an empty
// string and code -1, and the next good expansion sets the code back to 0.
TEST_F(PlatformInfoTest, EmptyFocusResolvesOnlyAbsoluteNames)
{
    YWPlatformInfo info(std::string(""));
    EXPECT_EQ(info.expandKeyName("~Base"), "");
    EXPECT_EQ(info.getLastErrorCode(), -1);
    EXPECT_EQ(info.getLastErrorText(), "Can't resolve registry key ~Base: current focus is unknown.");
    EXPECT_EQ(info.expandKeyName("Orvanta"), "Orvanta");
    EXPECT_EQ(info.getLastErrorCode(), 0);
    // A value the call could not produce by chance: still finding 7 afterwards shows that a failed
    // getNumber leaves the caller's variable alone.
    unsigned long n = 7;
    EXPECT_FALSE(info.getNumber("Base", "nX", &n));
    EXPECT_EQ(info.getLastErrorCode(), -1);
    EXPECT_EQ(n, 7u);
    // An empty or null focus is refused and the last accepted one stays, which is why getFocusName
    // still gives Instance009 at the end.
    EXPECT_FALSE(info.setFocus(""));
    EXPECT_TRUE(info.setFocus("Instance009"));
    EXPECT_EQ(info.expandKeyName("~Base"), "Orvanta/Instance009/Base");
    EXPECT_FALSE(info.setFocus(nullptr));
    EXPECT_EQ(info.getFocusName(), "Instance009");
}

TEST_F(PlatformInfoTest, FocusIsCopiedAtConstruction)
{
    YWPlatformInfo before;
    // Changes both halves of the focus after the object was built. The expansion then mixes them:
    // Instance001 from construction, rc9 from now.
    YWPI_Focus::setFocus("Instance002\\rc9");
    EXPECT_EQ(before.expandKeyName("~Base"), "Orvanta/Instance001/RemoteHubmasters/rc9/Base")
        << "the instance is the object's own, the remote level is read at each expansion";
}

// A line feed is added only where the text does not end with one. An empty text or a null function
// name prints nothing and does not replace the stored text, so the last error is still that of the
// second call, with its own line feed.
TEST_F(PlatformInfoTest, LogErrorPrintsAndKeepsTheText)
{
    YWPlatformInfo info(1, 0);
    testing::internal::CaptureStdout();
    info.logError("f", "plain");
    info.logError("g", "ends with a line feed\n");
    info.logError("h", "");
    info.logError(nullptr, "ignored");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "f(): plain\ng(): ends with a line feed\n");
    EXPECT_EQ(info.getLastErrorText(), "ends with a line feed\n");
}

// The length goes in as the size of the buffer and comes back as the bytes used, the closing NUL
// included. "hello" needs 6, so 5 fails with -4 and 6 just fits. Zero and negative sizes count as
// too short. On failure neither the length nor the buffer changes.
TEST_F(PlatformInfoTest, GetRegValueBufferBoundaryAndCodes)
{
    put("Orvanta/Instance001/Base", "sName", "hello");
    YWPlatformInfo info(0, 0);
    char buffer[16];
    unsigned int type = 9;
    const struct {
        int length;
        bool ok;
        long long code;
    } cases[] = {{5, false, -4}, {0, false, -4}, {-3, false, -4}, {6, true, 0}, {16, true, 0}};
    for (const auto& c : cases) {
        // Filled anew for each case, so that an 'x' still in the first byte proves nothing was
        // copied, not even a cut-off value.
        memset(buffer, 'x', sizeof(buffer));
        int length = c.length;
        EXPECT_EQ(info.getRegValue("~Base", "sName", &type, buffer, &length), c.ok) << c.length;
        EXPECT_EQ(info.getLastErrorCode(), c.code) << c.length;
        if (c.ok) {
            EXPECT_STREQ(buffer, "hello");
            EXPECT_EQ(length, 6);
            EXPECT_EQ(type, 0u);
        } else {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(buffer[0], 'x') << "buffer untouched";
            EXPECT_EQ(info.getLastErrorText(), "Value of field sName under key Orvanta/Instance001/Base is too long.");
        }
    }
    // From here the buffer is large enough, so each failure has another cause: -2 for a missing
    // key, -3 for a missing field in a key that exists, -1 for arguments refused outright, such as
    // an empty field name.
    int length = 16;
    EXPECT_FALSE(info.getRegValue("~Missing", "sName", &type, buffer, &length));
    EXPECT_EQ(info.getLastErrorCode(), -2);
    EXPECT_FALSE(info.getRegValue("~Base", "sOther", &type, buffer, &length));
    EXPECT_EQ(info.getLastErrorCode(), -3);
    EXPECT_FALSE(info.getRegValue("~Base", "", &type, buffer, &length));
    EXPECT_EQ(info.getLastErrorCode(), -1);
    EXPECT_EQ(info.getLastErrorText(), "Invalid arguments.");
    EXPECT_FALSE(info.getRegValue("~Base", "sName", nullptr, buffer, &length));
}

// The base follows the prefix: "0x1F" is 31, and "017" is octal, 1 * 8 + 7 = 15. Blanks before or
// after the number are accepted, other trailing characters are not. Values outside 32 bits are
// refused rather than cut: the low half of 4294967295 would read as -1, that of 0x100000001 as 1.
TEST_F(PlatformInfoTest, GetRegIntConversions)
{
    const struct {
        const char* text;
        bool ok;
        int number;
    } cases[] = {
        {"12", true, 12},
        {"0x1F", true, 31},
        {"017", true, 15},
        {" 42", true, 42},
        {"7 ", true, 7},
        {"-5", true, -5},
        {"-0x1F", true, -31},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        // Not a value: the caller's number stays as it was, never the converted part or the
        // low 32 bits.
        {"12abc", false, 1234},
        {"", false, 1234},
        {"4294967295", false, 1234},
        {"0x100000001", false, 1234},
        {"abc", false, 1234},
    };
    YWPlatformInfo info(0, 0);
    for (const auto& c : cases) {
        // Rewrites the same field through another handle while info lives on, so each round also
        // needs info to notice the changed file.
        put("Orvanta/Instance001/Base", "nValue", c.text);
        int number = 1234;
        EXPECT_EQ(info.getRegInt("~Base", "nValue", &number), c.ok) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
        if (!c.ok) {
            EXPECT_EQ(info.getLastErrorCode(), -1);
            // This text names the key as the caller gave it, "~Base", whereas the too-long text of
            // getRegValue carries the expanded name.
            EXPECT_EQ(info.getLastErrorText(), "Field nValue in key ~Base is not a number.");
        }
    }
    // 128 digits fail for their length, with -4, before the question whether they form a number
    // comes up, which would give -1.
    put("Orvanta/Instance001/Base", "nValue", std::string(128, '1').c_str());
    int number = 0;
    EXPECT_FALSE(info.getRegInt("~Base", "nValue", &number));
    EXPECT_EQ(info.getLastErrorCode(), -4);
}

// The caller names no size here: all 5000 characters must come back, not a first part. A failed
// read leaves the earlier result in place, and a null key is refused.
TEST_F(PlatformInfoTest, LongTextsAreReadWithGrowingBuffers)
{
    std::string longText(5000, 'q');
    put("Orvanta/Instance001/Base", "sLong", longText.c_str());
    YWPlatformInfo info(0, 0);
    std::string result = "before";
    EXPECT_TRUE(info.getRegStringImpl("~Base", "sLong", &result));
    EXPECT_EQ(result, longText);
    EXPECT_FALSE(info.getRegStringImpl("~Base", "sMissing", &result));
    EXPECT_EQ(result, longText) << "result kept on failure";
    EXPECT_FALSE(info.getRegStringImpl(nullptr, "sLong", &result));
}

TEST_F(PlatformInfoTest, AbsoluteFormsRefuseRelativeNames)
{
    put("Orvanta", "nCryptUseV8Encryption", "1");
    YWPlatformInfo info(0, 0);
    std::string text;
    EXPECT_TRUE(info.getRegStringFromAbsPath("Orvanta", "nCryptUseV8Encryption", &text));
    EXPECT_EQ(text, "1");
    // Sets the code to -2 on purpose. The refusals below replace the error text but not the code,
    // and that can be seen only if the code held something known beforehand.
    EXPECT_FALSE(info.getRegStringImpl("~Missing", "x", &text));
    ASSERT_EQ(info.getLastErrorCode(), -2);
    char buffer[8];
    EXPECT_FALSE(info.getRegStringFromAbsPath("~Base", "x", &text));
    // The overload that fills a caller's buffer must refuse "~" just as the string one does.
    EXPECT_FALSE(info.getRegStringFromAbsPath("~Base", "x", buffer, 8));
    std::list<std::string> keys;
    EXPECT_FALSE(info.getRegSubKeysFromAbsPath("~", &keys));
    EXPECT_EQ(info.getLastErrorCode(), -2) << "code left as it was";
    EXPECT_EQ(info.getLastErrorText(), "Incorrect API being used, please use getSubKeys(...) when using ~");
}

// Covers what the writers accept and how it reads back. Type 3 with no bytes is refused, while
// type 0 with no bytes stores an empty value. Deleting a field that is absent succeeds, but
// deleting one in a key that does not exist fails with -2.
TEST_F(PlatformInfoTest, WritesAndDeletes)
{
    YWPlatformInfo info(0, 0);
    EXPECT_FALSE(info.setRegValue("~Base", "x", 3, "", 0));
    EXPECT_EQ(info.getLastErrorText(), "ZERO value length passed as input");
    EXPECT_TRUE(info.setRegValue("~Base", "x", 0, "", 0));
    // The 12 bytes are "text", a NUL, "hidden" and the closing NUL. The value is stored up to the
    // first NUL, so "text" is read back.
    EXPECT_TRUE(info.setRegValue("~Base", "sData", 1, "text\0hidden", 12));
    EXPECT_TRUE(info.setRegInt("~Base", "nNumber", -12));
    std::map<std::string, std::string> values;
    EXPECT_TRUE(info.getRegValues("~Base", &values));
    EXPECT_EQ(values["sData"], "text");
    EXPECT_EQ(values["nNumber"], "-12");
    EXPECT_EQ(values["x"], "");
    // The filler line that a save adds to the values file is returned like a field, so callers of
    // getRegValues must expect it.
    EXPECT_EQ(values.count(".yw.filler"), 1u);

    // Each line of the values file holds one field, so a line feed in a value would start another
    // field when read back.
    EXPECT_FALSE(info.setRegString("~Base", "sBad", "a\nb"));
    EXPECT_EQ(info.getLastErrorCode(), -1);
    EXPECT_EQ(info.getLastErrorText().rfind("Unable to set field sBad in ~Base ", 0), 0u) << info.getLastErrorText();
    EXPECT_FALSE(info.setRegString("~Base", "sBad", nullptr));

    EXPECT_TRUE(info.delRegField("~Base", "absent"));
    EXPECT_TRUE(info.delRegField("~Base", "x"));
    EXPECT_FALSE(info.delRegField("~Missing", "x"));
    EXPECT_EQ(info.getLastErrorCode(), -2);
    EXPECT_FALSE(info.getRegValues("~Missing", &values));
    EXPECT_EQ(info.getLastErrorCode(), -2);
}

// Deleting must hit the named key or nothing. "~" expands to "Orvanta/Instance001/", so refusing a
// closing separator also keeps a bare "~" from removing the whole instance.
TEST_F(PlatformInfoTest, DeletingKeysNeverWidens)
{
    put("Orvanta/Instance001/Base", "v", "1");
    put("Orvanta/Instance001/Base/Sub", "v", "1");
    put("Orvanta/Instance001/Other", "v", "1");
    YWPlatformInfo info(0, 0);
    // A one-level name removes nothing; names ending in a separator are refused.
    EXPECT_TRUE(info.delRegKey("Orvanta"));
    EXPECT_TRUE(info.deletePlatformInfo());
    for (const char* name : {"~", "~Base/", "~Base\\", "Orvanta/Instance001/"}) {
        EXPECT_FALSE(info.delRegKey(name)) << name;
        EXPECT_EQ(info.getLastErrorCode(), -1) << name;
    }
    EXPECT_FALSE(info.delRegKey("~Base/../Other"));
    EXPECT_FALSE(info.delRegKey("~Missing/Child"));
    EXPECT_EQ(info.getLastErrorCode(), -2);
    // Looked at after all the refused names together: a single one that reached too far would have
    // taken Sub or Other with it.
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Base/Sub")));
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Other")));

    EXPECT_TRUE(info.delRegKey("~Base\\Sub"));
    // Checks the key's folder, not just its values file, so an empty folder left behind would
    // fail. The parent key must still have its values.
    EXPECT_FALSE(regtest::exists(keyDir("Orvanta/Instance001/Base/Sub")));
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Base")));
    EXPECT_TRUE(info.delRegKey("~Base"));
    EXPECT_FALSE(regtest::exists(keyDir("Orvanta/Instance001/Base")));
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Other")));
}

TEST_F(PlatformInfoTest, SubKeysInstancesAndRenames)
{
    put("Orvanta/Instance001/Machines/c1", "v", "1");
    put("Orvanta/Instance002/Base", "v", "1");
    put("Orvanta/Other/Base", "v", "1");
    YWPlatformInfo info(0, 0);
    std::vector<std::string> instances;
    EXPECT_TRUE(info.GetAllInInstances(instances));
    // Sorted so that the comparison does not depend on the order in which the instances are found.
    // "Other" lies beside them but is not listed.
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ(instances, (std::vector<std::string>{"Instance001", "Instance002"}));
    // The old entry must be gone afterwards: the list is replaced, not added to.
    std::list<std::string> keys{"stale"};
    EXPECT_TRUE(info.getRegSubKeysImpl("~Machines", &keys));
    EXPECT_EQ(keys, (std::list<std::string>{"c1"}));

    EXPECT_TRUE(info.renameRegKey("~Machines\\c1", "~Machines\\c2"));
    EXPECT_TRUE(regtest::exists(props("Orvanta/Instance001/Machines/c2")));
    // A move does not make missing parents: NoParent does not exist, so it fails with -1 and c2
    // stays usable for the next check.
    EXPECT_FALSE(info.renameRegKey("~Machines\\c2", "~NoParent\\c3"));
    EXPECT_EQ(info.getLastErrorCode(), -1);
    EXPECT_EQ(info.getLastErrorText().rfind("Unable to rename key " + root() + "/Orvanta/Instance001/Machines/c2 to ", 0),
              0u)
        << info.getLastErrorText();
    EXPECT_FALSE(info.renameRegKey("~Machines\\c2", "~Machines\\..\\..\\..\\escaped"));
    EXPECT_FALSE(regtest::exists(root() + "/escaped"));
    EXPECT_FALSE(info.renameRegKey("", "~x"));

    // Leaves Orvanta with the key Other alone. Finding no instance counts as a failure, and the
    // names from the earlier call are cleared from the vector.
    YwRegKey::delKey(root().c_str(), "Orvanta/Instance001");
    YwRegKey::delKey(root().c_str(), "Orvanta/Instance002");
    EXPECT_FALSE(info.GetAllInInstances(instances));
    EXPECT_TRUE(instances.empty());
}

TEST_F(PlatformInfoTest, TraversalNamesTouchNothingOutside)
{
    YWPlatformInfo info(0, 0);
    std::string text;
    // Resolved by the file system, "~.." and "~Base//..//.." would be Orvanta, "~Base/../../.."
    // the root itself and "Orvanta/../.." the folder above it. The names are refused for their dot
    // parts, even "~./Base", which would stay inside.
    for (const char* key : {"~..", "~Base/../../..", "Orvanta/../..", "~./Base", "~Base//..//.."}) {
        EXPECT_FALSE(info.setRegString(key, "v", "1")) << key;
        EXPECT_EQ(info.getLastErrorCode(), -1) << key;
        EXPECT_FALSE(info.getRegStringImpl(key, "v", &text)) << key;
    }
    EXPECT_FALSE(regtest::exists(root() + "/../.properties"));
    // Catches "~..", which would have written the values of Orvanta itself while staying inside
    // the root.
    EXPECT_FALSE(regtest::exists(props("Orvanta")));
}

} // namespace
