// Role objects: the role taken or given, the role gate, the role's own settings and the
// central-server names kept in the object.
#include <memory>

#include "SettingsTable.h"
#include "settings/YWPI_PlatformBase.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
typedef YWPI_PlatformBase O;

// Expected when the object's role is not among the bits of nPLATTYPE. When the type itself is
// missing, the gate fails with code 0 instead.
const long long kWrongRole = 0x1400000B;
const char kB[] = "Base";

class PlatformBaseTest : public RegistryTest {};

std::function<std::unique_ptr<O>()> role(unsigned long r)
{
    return [r] { return std::make_unique<O>(r); };
}

TEST_F(PlatformBaseTest, RoleTakenFromTheMachine)
{
    // nPLATTYPE is a bit set, and an object built without a role takes one from it, preferring 1,
    // then 4, then 2. So 7 (1+2+4) gives 1 and 6 (2+4) gives 4, while 16, 64 and a missing value
    // give 0.
    const struct {
        const char* type;
        unsigned long taken;
    } cases[] = {{"7", 1}, {"6", 4}, {"2", 2}, {"16", 0}, {kMissingValue, 0}, {"64", 0}};
    for (const auto& c : cases) {
        // Each row starts from an emptied root, so the type planted by the row before cannot
        // answer for this one.
        regtest::removeAll(root(), true);
        plant({kB, "nPLATTYPE", c.type});
        EXPECT_EQ(O().getClassPIDPlatformType(), c.taken) << c.type;
        EXPECT_EQ(O(3UL).getClassPIDPlatformType(), c.taken) << "3 is not one role; " << c.type;
        // A single role passed in is held as given even when the machine's type lacks it, as with
        // 16. The check against nPLATTYPE comes later, in the getters.
        EXPECT_EQ(O(O::PLATFORM_MEDIAAGENT).getClassPIDPlatformType(), 2u) << c.type;
    }
    EXPECT_STREQ(O::getPlatformTypeName(1ul), "Hubserver");
    EXPECT_STREQ(O::getPlatformTypeName(2ul), "MediaAgent");
    EXPECT_STREQ(O::getPlatformTypeName(4ul), "Plynth");
    EXPECT_STREQ(O::getPlatformTypeName(8ul), "UnKnown");
    EXPECT_STREQ(O::getPlatformTypeName(O::PLATFORM_HUBNET), "UnKnown");
    for (unsigned long v : {0ul, 3ul, 32ul, 64ul, 512ul})
        EXPECT_EQ(O::validatePIDPlatformType(v), 0u) << v;
    for (unsigned long v : {1ul, 2ul, 4ul, 8ul, 16ul, 128ul, 256ul})
        EXPECT_EQ(O::convertEnumToPIDPlatformType(O::convertPIDToEnumPlatformType(v)), v);
}

TEST_F(PlatformBaseTest, RoleGate)
{
    // Role 1 needs bit 1 in nPLATTYPE: 6 (2+4) is refused, 7 (1+2+4) lets the read through. A
    // refused getter answers null or -1 although the value is planted. In the longer rows the last
    // two strings are a value stored after the first call and the answer then expected from the
    // same object. For the missing type these are 1 and 9, because a stored bit 1 also brings in
    // bit 8.
    const std::vector<Case<O>> clientAndMedia = {
        {"role 1 on type 6", [](O& o) { return show(o.invalidYWPlatform()); }, {{kB, "nPLATTYPE", "6"}}, "true",
         kWrongRole},
        {"role 1 home refused unread", [](O& o) { return show(o.getHomeDirectory()); },
         {{kB, "nPLATTYPE", "6"}, {"Hubmaster", "dHOME", "/hm"}}, "null", kWrongRole},
        {"role 1 on type 7", [](O& o) { return show(o.getHomeDirectory()); },
         {{kB, "nPLATTYPE", "7"}, {"Hubmaster", "dHOME", "/hm"}}, "/hm"},
        {"type missing: held object's code, read again", [](O& o) { return show(o.getSystemYWPlatformType()); },
         {{kB, "nPLATTYPE", kMissingValue}}, "0", 0, nullptr, "1", "9"},
        {"type missing: gate fails", [](O& o) { return show(o.getHubserverHostName()); },
         {{kB, "nPLATTYPE", kMissingKey}, {"Hubmaster", "sCSHOSTNAME", "cs"}}, "null", 0},
        {"override of role 1 is 0 without reading", [](O& o) { return show(o.checkHubserverOverride()); },
         {{kB, "nPLATTYPE", "1"}}, "0"},
        {"override refused", [](O& o) { return show(o.getHubserverOverride(false)); }, {{kB, "nPLATTYPE", "4"}},
         "-1", kWrongRole},
    };
    runTable(clientAndMedia, role(1));
}

TEST_F(PlatformBaseTest, RoleSettings)
{
    // Role 2 reads section MediaAgent, and a client's install status below Machines\c. Texts are
    // kept after the first read. A non-zero status is kept too, so 1 stays 1 after 2 is stored,
    // but 0 is read again, and passing true forces a new read. isInstallActive does not rely on
    // the kept status: it turns false once 3 is stored. For the override, a stored name gives 1, a
    // missing value 0 and a missing key -1, and -1 is read again on the next call.
    const std::vector<Case<O>> media = {
        {"home", [](O& o) { return show(o.getHomeDirectory()); },
         {{"MediaAgent", "dHOME", "/ma"}, {kB, "nPLATTYPE", "2"}}, "/ma", 0, nullptr, "/mb", "/ma"},
        {"config", [](O& o) { return show(o.getConfigDirectoryBase()); },
         {{"MediaAgent", "dCONFIGDIR", "/c"}, {kB, "nPLATTYPE", "2"}}, "/c", 0, nullptr, "/d", "/c"},
        {"install status of a client", [](O& o) { return show(o.getInstallStatus("c", false)); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "1"}, {kB, "nPLATTYPE", "2"}}, "1", 0, nullptr, "2", "1"},
        {"install status 0 read again", [](O& o) { return show(o.getInstallStatus("c", false)); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "0"}, {kB, "nPLATTYPE", "2"}}, "0", 0, nullptr, "3", "3"},
        {"install status refresh", [](O& o) { return show(o.getInstallStatus("c", true)); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "1"}, {kB, "nPLATTYPE", "2"}}, "1", 0, nullptr, "2", "2"},
        {"install status of null client", [](O& o) { return show(o.getInstallStatus(nullptr, false)); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "1"}, {kB, "nPLATTYPE", "2"}}, "0", -1},
        {"install active", [](O& o) { return show(o.isInstallActive("c")); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "1"}, {kB, "nPLATTYPE", "2"}}, "true", 0, nullptr, "3", "false"},
        {"install failed", [](O& o) { return show(o.isInstallFailed("c")); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", "3"}, {kB, "nPLATTYPE", "2"}}, "true"},
        {"install inactive missing", [](O& o) { return show(o.isInstallInactive("c")); },
         {{"Machines\\c\\MediaAgent", "nINSTALL", kMissingValue}, {kB, "nPLATTYPE", "2"}}, "false"},
        {"override set", [](O& o) { return show(o.checkHubserverOverride()); },
         {{"MediaAgent", "sCSHOSTNAME", "other"}, {kB, "nPLATTYPE", "2"}}, "1"},
        {"override missing value", [](O& o) { return show(o.checkHubserverOverride()); },
         {{"MediaAgent", "sCSHOSTNAME", kMissingValue}, {kB, "nPLATTYPE", "2"}}, "0"},
        {"override missing key", [](O& o) { return show(o.checkHubserverOverride()); },
         {{"MediaAgent", "sCSHOSTNAME", kMissingKey}, {kB, "nPLATTYPE", "2"}}, "-1"},
        {"override state kept", [](O& o) { return show(o.getHubserverOverride(false)); },
         {{"MediaAgent", "sCSHOSTNAME", kMissingKey}, {kB, "nPLATTYPE", "2"}}, "-1", 0, nullptr, "x", "1"},
        {"central host from MediaAgent", [](O& o) { return show(o.getHubserverHostName()); },
         {{"MediaAgent", "sCSHOSTNAME", "cs1"}, {kB, "nPLATTYPE", "2"}}, "cs1", 0, nullptr, "cs2", "cs1"},
        {"central client falls back to Hubmaster", [](O& o) { return show(o.getHubserverClientName()); },
         {{"Hubmaster", "sCSCLIENTNAME", "csc"}, {kB, "nPLATTYPE", "2"}}, "csc"},
        {"central host missing copies code", [](O& o) { return show(o.getHubserverHostName()); },
         {{"MediaAgent", "sCSHOSTNAME", kMissingKey}, {kB, "nPLATTYPE", "2"}}, "null", -2},
    };
    runTable(media, role(2));

    // Role 4 takes its install status straight from section Plynth, so a null client name is
    // accepted here, while role 2 answers it with 0 and code -1. The last row has type 2, which
    // lacks bit 4, yet the Base home still comes back, as that getter does not pass the role gate.
    const std::vector<Case<O>> client = {
        {"home", [](O& o) { return show(o.getHomeDirectory()); }, {{"Plynth", "dHOME", "/p"}, {kB, "nPLATTYPE", "4"}},
         "/p"},
        {"config", [](O& o) { return show(o.getConfigDirectoryBase()); },
         {{"Plynth", "dCONFIGDIR", "/pc"}, {kB, "nPLATTYPE", "4"}}, "/pc"},
        {"install ignores the client name", [](O& o) { return show(o.getInstallStatus(nullptr, false)); },
         {{"Plynth", "nINSTALL", "2"}, {kB, "nPLATTYPE", "4"}}, "2"},
        {"base forwarders ungated", [](O& o) { return show(o.getBaseHomeDirectory()); },
         {{kB, "dBASEHOME", "/b"}, {kB, "nPLATTYPE", "2"}}, "/b"},
    };
    runTable(client, role(4));

    // Role 8 gets through the gate on type 1 because bit 1 brings in bit 8 (1 becomes 9). It
    // shares the Hubmaster home, but the planted nINSTALL and dCONFIGDIR must not be picked up.
    const std::vector<Case<O>> eight = {
        {"role 8 reads Hubmaster", [](O& o) { return std::string(o.getPlatformTypeName()) + show(o.getHomeDirectory()); },
         {{"Hubmaster", "dHOME", "/hm"}, {kB, "nPLATTYPE", "1"}}, "UnKnown/hm"},
        {"role 8 has no install status", [](O& o) { return show(o.getInstallStatus("c", true)); },
         {{"Hubmaster", "nINSTALL", "1"}, {kB, "nPLATTYPE", "1"}}, "0"},
        {"role 8 has no config directory", [](O& o) { return show(o.getConfigDirectoryBase()); },
         {{"Hubmaster", "dCONFIGDIR", "/c"}, {kB, "nPLATTYPE", "1"}}, "null"},
    };
    runTable(eight, role(8));
}

TEST_F(PlatformBaseTest, CentralServerNamesKeptAndCopied)
{
    plant({kB, "nPLATTYPE", "4"});
    plant({"Plynth", "sCSHOSTNAME", "local"});
    plant({"RemoteHubmasters\\R\\Plynth", "sCSHOSTNAME", "remote"});
    O first(4ul);
    EXPECT_STREQ(first.getHubserverHostName(), "local");
    EXPECT_STREQ(first.getHubserverHostName(std::string("R")), "local") << "kept, whatever is asked later";
    O second(4ul);
    EXPECT_STREQ(second.getHubserverHostName(std::string("R")), "remote");

    // "local" takes 5 characters plus the NUL, so 6 bytes are just enough and 5 are refused.
    char buffer[6] = "xxxxx";
    EXPECT_TRUE(first.getHubserverHostName(buffer, 6));
    EXPECT_STREQ(buffer, "local");
    char shortBuffer[5] = "abcd";
    EXPECT_FALSE(first.getHubserverHostName(shortBuffer, 5));
    EXPECT_STREQ(shortBuffer, "abcd") << "left as it was";
    EXPECT_FALSE(first.getHubmasterHostName(shortBuffer, 5ul));
    EXPECT_TRUE(first.getHubmasterHostName(buffer, 6ul));
}

TEST_F(PlatformBaseTest, FocusMovesLaterReads)
{
    plant({kB, "nPLATTYPE", "4"});
    plant({"Plynth", "dHOME", "/one"});
    plant({kB, "dBASEHOME", "/base1"});
    // Plants go to the instance in focus, so the next four land in Instance002. The focus must be
    // back on Instance001 before the object is built, or its first home read would not find /one.
    YWPI_Focus::setFocus("Instance002");
    plant({kB, "nPLATTYPE", "4"});
    plant({"Plynth", "dCONFIGDIR", "/two"});
    plant({kB, "dBASEHOME", "/base2"});
    plant({"Plynth", "dHOME", "/other"});
    YWPI_Focus::setFocus("Instance001");

    O object(4ul);
    EXPECT_STREQ(object.getHomeDirectory(), "/one");
    EXPECT_TRUE(object.setFocus("Instance002"));
    EXPECT_STREQ(object.getHomeDirectory(), "/one") << "caches stay";
    // This directory was not read before the move, so nothing is kept for it and the read goes to
    // Instance002.
    EXPECT_STREQ(object.getConfigDirectoryBase(), "/two");
    EXPECT_STREQ(object.getBaseHomeDirectory(), "/base2") << "the held YWPI_Base moves too";
}

TEST_F(PlatformBaseTest, ClientNamesAreOneComponent)
{
    plant({kB, "nPLATTYPE", "2"});
    // A client name becomes one part of a key path below Machines, so a separator or a dot name
    // would change which key is meant. Each is answered with 0 and code -1, just as a null name
    // is.
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "."}) {
        O object(2ul);
        EXPECT_EQ(object.getInstallStatus(bad, true), 0u) << bad;
        EXPECT_EQ(object.getErrorCode(), -1) << bad;
        EXPECT_FALSE(object.isInstallActive(bad)) << bad;
    }
    // The refusal must come before a key is created: not even Machines may exist afterwards.
    EXPECT_FALSE(regtest::exists(root() + "/x"));
    EXPECT_FALSE(regtest::exists(root() + "/Orvanta/Instance001/Machines"));
    EXPECT_FALSE(regtest::exists(root() + "/Orvanta/x"));
}

} // namespace
