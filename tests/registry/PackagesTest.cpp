// Installed packages and patch lists.
#include <algorithm>
#include <string>
#include <vector>

#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "support/DebugLogCapture.h"

namespace {

using regtest::RegistryTest;

// Builds update, service pack and package keys in the test registry and checks the patch list text
// and package lists that YWPlatformInfo derives from them. Without a ServicePacks key the patch
// list is just the installed numbers joined by commas. With one, it names the highest service
// pack, then the installed updates outside it, then those it lists that are not there. The
// remaining tests cover how package names and types lead to a key, the log lines, and the
// installed packages of this machine and of a virtual machine.
class PackagesTest : public RegistryTest {
protected:
    void value(const std::string& section, const char* name, const char* text)
    {
        YWPlatformInfo writer(0, 0);
        // A failed ASSERT leaves only this helper; the test that called it runs on with the
        // failure recorded.
        ASSERT_TRUE(writer.setString(section.c_str(), name, text)) << section << "/" << name;
    }
    void subKey(const std::string& section)
    {
        // Storing any value creates the key; 1 is also the value that counts as installed.
        value(section, "nINSTALL", "1");
    }
    // The worked example's update values under a key.
    void updates(const std::string& key)
    {
        value(key, "U_003", "Installed");
        value(key, "U_005", "Obsoleted");
        value(key, "U_011", "Installed");
        value(key, "U_012", "Installed");
    }
    void servicePacks(const std::string& key)
    {
        value(key + "/ServicePacks", "X_SP12", "3,5,9");
        value(key + "/ServicePacks", "X_SP14", "3,5,7,10");
    }
    static std::string list(const char* name)
    {
        YWPlatformInfo info;
        // The result becomes a std::string while info is still alive, so the caller doesn't depend
        // on the object's memory.
        return info.getPatchList(const_cast<char*>(name));
    }
};

TEST_F(PackagesTest, WorkedExampleAndItsVariants)
{
    updates("Updates/P");
    // 005 is obsoleted and so left out of the plain list.
    EXPECT_EQ(list("P"), "003,011,012") << "without a ServicePacks key";

    YWPlatformInfo writer(0, 0);
    ASSERT_TRUE(writer.setString("Updates/P/ServicePacks", "zz", "x"));
    // Removing the only value leaves the key in place but empty. That alone switches to the long
    // form, here with no service pack part before the semicolon.
    ASSERT_TRUE(writer.deleteField("Updates/P/ServicePacks", "zz"));
    EXPECT_EQ(list("P"), ";AdditionalUpdates:003,011,012") << "an empty ServicePacks key";

    servicePacks("Updates/P");
    // SP14 outranks SP12, so its list 3,5,7,10 counts. 003 is covered by it, 011 and 012 are
    // additional, and 007 and 010 are missing. 005 is not reported missing although it is
    // obsoleted. Missing numbers are filled up to three digits.
    EXPECT_EQ(list("P"), "ServicePack:14;AdditionalUpdates:011,012;MissingUpdates:007,010");

    // Names without "_" are ignored by both lists; a prevented update outside the service pack
    // is additional here although the plain list leaves it out.
    value("Updates/P", "NOUNDERSCORE", "Installed");
    value("Updates/P", "U_020", "Prevented");
    EXPECT_EQ(list("P"), "ServicePack:14;AdditionalUpdates:011,012,020;MissingUpdates:007,010");
    value("Updates/Q", "NOUNDERSCORE", "Installed");
    value("Updates/Q", "U_020", "Prevented");
    value("Updates/Q", "U_4", "Installed");
    // Installed numbers appear as they are written in the name, so U_4 gives "4" and not "004".
    EXPECT_EQ(list("Q"), "4");

    // 010 reads as 8, 0x1F as 31; neither is installed.
    value("Updates/R", "U_001", "Installed");
    value("Updates/R/ServicePacks", "R_SP2", "010, 0x1F");
    EXPECT_EQ(list("R"), "ServicePack:2;AdditionalUpdates:001;MissingUpdates:008,031");
}

TEST_F(PackagesTest, ServicePackRankingAndLimits)
{
    // An equal number keeps the earlier name; a name without "_SP" ranks as 0.
    value("Updates/S/ServicePacks", "A_SP3", "1");
    value("Updates/S/ServicePacks", "B_SP3", "2");
    value("Updates/S/ServicePacks", "C", "3");
    value("Updates/S", "U_1", "Installed");
    // A_SP3 lists just the installed update 1, so nothing is additional or missing. Had B_SP3 won,
    // 1 would be additional and 2 missing.
    EXPECT_EQ(list("S"), "ServicePack:3");

    // A service pack without "_SP" alone: no ServicePack part, its list still counts.
    value("Updates/T/ServicePacks", "Plain", "7");
    value("Updates/T", "U_1", "Installed");
    EXPECT_EQ(list("T"), ";AdditionalUpdates:1;MissingUpdates:007");

    // An update list of 1,024 characters is skipped, never cut.
    std::string longList(1024, '1');
    value("Updates/V/ServicePacks", "V_SP1", "5");
    value("Updates/V/ServicePacks", "V_SP9", longList.c_str());
    value("Updates/V", "U_5", "Installed");
    // V_SP9 would win by its number, but its list is too long, so V_SP1 is used, and its list
    // matches the installed update exactly.
    EXPECT_EQ(list("V"), "ServicePack:1");

    // Names beyond the limits read nothing: an update key of 1,010 characters is read, one of
    // 1,011 is not.
    auto keyOf = [](size_t length) {
        std::string key = "~Updates";
        // Adds parts of 201 characters while they fit, then fills the rest with 'e'. For 1,010 the
        // 8 characters of "~Updates" grow to 812 with four parts, and a slash with 197 letters
        // makes up the remainder. No single name gets longer than 200.
        while (key.size() + 201 <= length)
            key += "/" + std::string(200, 'k');
        key += "/" + std::string(length - key.size() - 1, 'e');
        return key;
    };
    for (size_t length : {size_t(1010), size_t(1011)}) {
        std::string key = keyOf(length);
        ASSERT_EQ(key.size(), length);
        // The "~" counts towards the length but isn't part of the section, so it is cut off here;
        // the next line cuts "~Updates/" to leave the package name.
        value(key.substr(1), "U_1", "Installed");
        EXPECT_EQ(list(key.substr(9).c_str()), length == 1010 ? "1" : "") << length;
    }
    std::string name(1015, 'n');
    EXPECT_EQ(list(name.c_str()), "");
}

TEST_F(PackagesTest, PackageNamesAndTypes)
{
    updates("Updates/MediaAgent");
    EXPECT_EQ(list("ywovma"), "003,011,012");
    value("Updates/Unknown", "U_7", "Installed");
    // A name the table doesn't know is used as the key itself.
    EXPECT_EQ(list("Unknown"), "7");

    const struct {
        std::vector<int> types;
        const char* key;
    } rows[] = {
        {{1, 17, 18, 19, 20, 21, 29, 36, 63, 64, 74}, "YWOvPLY"},
        {{2, 22, 23}, "YWOvOrPLY"},
        {{3}, "YWOvIfPLY"},
        {{5}, "YWOvSybPLY"},
        {{25}, "YWOvProxyPLY"},
        {{48}, "SDM"},
        {{50}, "QRAgent"},
        {{51, 77}, "YWOvLndbPLY"},
        {{61}, "YWOvOrSAP"},
        {{62}, "YWOvDB2"},
        {{66}, "YWOvFSDM"},
        {{79}, "YWOvSAPMAXDB"},
        {{86}, "YWOvOES"},
        {{1001}, "Hubclient"},
        {{1002}, "MediaAgent"},
        {{1003}, "YWOvNAS"},
        {{1004}, "YWOvNRS"},
        {{1005}, "YWOvCM"},
        {{1007}, "YWOvTelk"},
    };
    for (const auto& row : rows) {
        // Only this row's key holds an update afterwards, so a type that led to another key would
        // give an empty list.
        regtest::removeAll(root(), true);
        value(std::string("Updates/") + row.key, "U_42", "Installed");
        for (int type : row.types) {
            YWPlatformInfo info;
            EXPECT_STREQ(info.getPatchList(type), "42") << type;
        }
    }
    for (int type : {0, -1, 4, 24, 87, 1000, 1006, 1008}) {
        YWPlatformInfo info;
        // An unmapped type gives an empty string, not null, which EXPECT_STREQ would tell apart.
        EXPECT_STREQ(info.getPatchList(type), "") << type;
    }
    // The name table in upper and mixed case.
    regtest::removeAll(root(), true);
    value("Updates/Hubclient", "U_1", "Installed");
    value("Updates/SDM", "U_2", "Installed");
    value("Updates/QRAgent", "U_3", "Installed");
    EXPECT_EQ(list("YWOVBASE"), "1");
    EXPECT_EQ(list("ywovsdm"), "2");
    EXPECT_EQ(list("YwOvQrA"), "3");
}

TEST_F(PackagesTest, LogLines)
{
    value("Updates/MediaAgent", "U_9", "Installed");
    {
        testlog::DebugLogCapture capture(0);
        YWPlatformInfo info;
        info.getPatchList(const_cast<char*>("YWOvMA"));
        EXPECT_TRUE(capture.has("PatchList - Pkgname=YWOvMA, PatchString=9"));
        info.getPatchList(1002);
        EXPECT_TRUE(capture.has("PatchList - platformType=1002, PatchString=9"));
    }
    {
        testlog::DebugLogCapture capture(0);
        // Built with (0, 0) this object leaves the log switch off, unlike the default one above.
        YWPlatformInfo quiet(0, 0);
        quiet.getPatchList(1002);
        EXPECT_EQ(capture.lines().size(), 0u) << "the type form logs only with the log switch";
        quiet.getPatchList(const_cast<char*>("YWOvMA"));
        EXPECT_TRUE(capture.has("PatchList - Pkgname=YWOvMA, PatchString=9")) << "the name form always logs";
    }
}

TEST_F(PackagesTest, InstalledPackages)
{
    for (const char* name : {"1301", "abc", "1002"}) {
        subKey(std::string("Installer/Subsystems/") + name);
        subKey(std::string("Installer/Machines/vm1/Subsystems/") + name);
    }
    YWPlatformInfo info;
    // The old entry shows that the call replaces the contents instead of adding to them.
    std::vector<int> packages = {99};
    ASSERT_TRUE(info.GetListOfInstalledPackages(packages));
    std::vector<int> sorted = packages;
    std::sort(sorted.begin(), sorted.end());
    // "abc" isn't a number and shows up as 0 in the machine's own list, while the list for a
    // virtual machine below leaves it out.
    EXPECT_EQ(sorted, (std::vector<int>{0, 1002, 1301}));
    ASSERT_TRUE(info.GetListOfInstalledPackagesOnVM("vm1", packages));
    std::sort(packages.begin(), packages.end());
    EXPECT_EQ(packages, (std::vector<int>{1002, 1301}));

    packages = {5};
    EXPECT_FALSE(info.GetListOfInstalledPackagesOnVM("vm2", packages));
    // A failed call empties the vector too, so old entries can't be taken for a result.
    EXPECT_TRUE(packages.empty());
    EXPECT_FALSE(info.GetListOfInstalledPackagesOnVM(nullptr, packages));
    // A machine name that would climb out of the Machines key is refused, with -1 as the error
    // code.
    EXPECT_FALSE(info.GetListOfInstalledPackagesOnVM("../Installer", packages));
    EXPECT_EQ(info.getLastErrorCode(), -1);

    EXPECT_TRUE(info.IsThisPackageInstalled(1301));
    EXPECT_TRUE(info.IsFullMAInstalled());
    EXPECT_FALSE(info.IsCoreMAInstalled());
    // The key 1305 alone isn't enough: the answer turns true only when nINSTALL is 1.
    value("Installer/Subsystems/1305", "nINSTALL", "2");
    EXPECT_FALSE(info.IsCoreMAInstalled()) << "nINSTALL 2";
    value("Installer/Subsystems/1305", "nINSTALL", "1");
    EXPECT_TRUE(info.IsCoreMAInstalled());

    regtest::removeAll(root(), true);
    packages = {1};
    // With no Subsystems key at all the call fails, rather than succeeding with an empty list.
    EXPECT_FALSE(info.GetListOfInstalledPackages(packages));
    EXPECT_TRUE(packages.empty());
}

} // namespace
