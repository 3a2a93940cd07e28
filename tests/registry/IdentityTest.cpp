// Machine and central-server identity: platform type, physical machine name, the central
// server's names from each role, remote pellarums and the mangled host name.
#include <cstring>
#include <string>

#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"

namespace {

using regtest::RegistryTest;

// Checks which stored values make up the identity of a machine and of its central server. The
// number nPLATTYPE in Base is a set of role bits, and the roles decide which section a name is
// read from: Hubmaster for 1, MediaAgent for 2, Plynth for 4, with Hubmaster as the fall-back when
// the role's section lacks the value. The tests store values through the fixture's put and type,
// then read them through separate YWPlatformInfo objects, checking results, buffers and error
// texts. The constant marks table rows in which the value is to be absent.
const char kNoValue[] = "<none>";

class IdentityTest : public RegistryTest {
protected:
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    void put(const char* section, const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setString(section, name, value)) << section << "/" << name;
    }
    // Takes the type as text, so that a test can also store what is no valid type, such as "-1".
    void type(const char* stored) { put("Base", "nPLATTYPE", stored); }
};

TEST_F(IdentityTest, PlatformType)
{
    // Bit 1 brings bit 8 with it: 1 reads as 9 and 7 as 15, while 6 has no bit 1 and stays 6. 447
    // already contains both and is unchanged. An invalid type reads as 0 with a message, a missing
    // one as 0 without.
    const struct {
        const char* stored;
        unsigned long type;
        bool logged;
    } cases[] = {{"1", 9, false},  {"6", 6, false},   {"32", 32, false}, {"64", 0, true}, {"512", 0, true},
                 {"-1", 0, true},  {"447", 447, false}, {"7", 15, false}, {kNoValue, 0, false}};
    for (const auto& c : cases) {
        regtest::removeAll(root(), true);
        // Compares addresses, not texts: the row holds the pointer to kNoValue itself.
        if (c.stored != kNoValue)
            type(c.stored);
        // With 1 as its first argument the object prints its errors to standard output, where the
        // capture finds them.
        YWPlatformInfo info(1, 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(info.getYWPlatformType(), c.type) << c.stored;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed == "getYWPlatformType(): Invalid platform type.\n", c.logged) << c.stored << printed;
        EXPECT_EQ(info.getLastErrorText() == "Invalid platform type.", c.logged) << c.stored;
    }
}

TEST_F(IdentityTest, PhysicalMachineAndInstanceValues)
{
    put("Hubmaster", "sCSCLIENTNAME", "csclient");
    put("Hubnet", "sZNETNAME", "znet");
    put("", "sPhysicalNodeName", "node");
    // 20 is 16 + 4. As 4 alone gives the node name, it is bit 16 that leads to the name in Hubnet.
    const struct {
        const char* type;
        const char* name;
    } cases[] = {{"1", "csclient"}, {"20", "znet"}, {"4", "node"}, {kNoValue, "node"}};
    for (const auto& c : cases) {
        YWPlatformInfo writer(0, 0);
        // Takes away the type of the row before, without which the last row would still see "4".
        writer.deleteField("Base", "nPLATTYPE");
        if (c.type != kNoValue)
            type(c.type);
        YWPlatformInfo info(0, 0);
        EXPECT_STREQ(info.getPhysicalMachine(), c.name) << c.type;
    }
    // Unreadable: the empty text, read again next time; once read it is kept.
    YWPlatformInfo writer(0, 0);
    // The last row left no type stored, so sPhysicalNodeName was the only source, and deleting it
    // leaves nothing to read.
    writer.deleteField("", "sPhysicalNodeName");
    YWPlatformInfo info(0, 0);
    ASSERT_NE(info.getPhysicalMachine(), nullptr);
    EXPECT_STREQ(info.getPhysicalMachine(), "");
    put("", "sPhysicalNodeName", "later");
    EXPECT_STREQ(info.getPhysicalMachine(), "later");
    put("", "sPhysicalNodeName", "changed");
    EXPECT_STREQ(info.getPhysicalMachine(), "later");

    // Reads an optional sign and digits after leading blanks and stops at the first other
    // character, so "  -7x" gives -7. A text without digits gives 0, the same as a missing value.
    const struct {
        const char* stored;
        int id;
    } ids[] = {{"12", 12}, {"  -7x", -7}, {"", 0}, {"abc", 0}, {"+3", 3}, {kNoValue, 0}};
    for (const auto& c : ids) {
        writer.deleteField("", "sBinarySetID");
        if (c.stored != kNoValue)
            put("", "sBinarySetID", c.stored);
        EXPECT_EQ(YWPlatformInfo(0, 0).getBinarySetId(), c.id) << c.stored;
    }
    // The answer is the empty text for a name and for null alike.
    EXPECT_STREQ(info.getVMName("anything"), "");
    EXPECT_STREQ(info.getVMName(nullptr), "");
}

TEST_F(IdentityTest, FindHubserverNames)
{
    put("Hubmaster", "sCSHOSTNAME", "hm-host");
    put("Hubmaster", "sCSCLIENTNAME", "hm-client");
    put("Plynth", "sCSHOSTNAME", "pl-host");
    put("Hubmaster", "sCSGUID", "GUID-1");
    // Plynth has a host name but no client name, so type 4 shows that the fall-back works for each
    // value on its own: the host comes from Plynth, the client from Hubmaster.
    const struct {
        const char* type;
        const char* host;   // null: fails
        const char* client;
    } cases[] = {
        {"2", "hm-host", "hm-client"},  // media agent without its own values falls back
        {"4", "pl-host", "hm-client"},
        {"5", "hm-host", "hm-client"},  // bit 1 first
        {"16", nullptr, nullptr},       // none of the three roles
        {kNoValue, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        YWPlatformInfo writer(0, 0);
        // Without this the row with no type would find the 16 of the row before.
        writer.deleteField("Base", "nPLATTYPE");
        if (c.type != kNoValue)
            type(c.type);
        YWPlatformInfo info(0, 0);
        char host[256] = "";
        char client[256] = "";
        EXPECT_EQ(info.findHubserverHostName(host, sizeof(host)), c.host != nullptr) << c.type;
        EXPECT_EQ(info.findHubserverClientName(client, sizeof(client)), c.client != nullptr) << c.type;
        if (c.host != nullptr) {
            EXPECT_STREQ(host, c.host);
            EXPECT_STREQ(client, c.client);
        }
        if (std::string(c.type) == "16") {
            EXPECT_EQ(info.getLastErrorText(), "Invalid platform type.");
        }
    }

    type("4");
    YWPlatformInfo info(0, 0);
    char exact[8];  // "pl-host" is 7 characters: no room at 7
    EXPECT_FALSE(info.findHubserverHostName(exact, 7));
    EXPECT_EQ(info.getLastErrorText(), "Invalid buffer passed as input.");
    EXPECT_TRUE(info.findHubserverHostName(exact, 8));
    EXPECT_FALSE(info.findHubserverHostName(nullptr, 8));
    // Unlike the host name call, which refuses a buffer that is too small, the client name call
    // succeeds and cuts the text.
    char cut[4];
    EXPECT_TRUE(info.findHubserverClientName(cut, 4));
    EXPECT_STREQ(cut, "hm-") << "cut to size - 1";
    EXPECT_FALSE(info.findHubserverClientName(cut, 0));

    std::string mangled;
    EXPECT_TRUE(info.findHubserverHostNameMangled(mangled));
    // Host, client and two numbers joined by '*'. The test stores neither number, so both come
    // from the call's own defaults.
    EXPECT_EQ(mangled, "pl-host*hm-client*8400*8402");
    char buffer[10] = "unchanged";
    EXPECT_TRUE(info.findHubserverHostNameMangled(buffer, 10));
    // Ten bytes hold nine characters and the terminator: the seven of the host, the '*' and the
    // first letter of the client.
    EXPECT_STREQ(buffer, "pl-host*h");
    // The reader object is still the one from above, so the shorter result shows that the names
    // are read anew for each call.
    put("Plynth", "sCSHOSTNAME", "h");
    put("Hubmaster", "sCSCLIENTNAME", "c");
    char whole[256];
    EXPECT_TRUE(info.findHubserverHostNameMangled(whole, sizeof(whole)));
    EXPECT_STREQ(whole, "h*c*8400*8402");
    YWPlatformInfo writer(0, 0);
    // Without a type no role can be found: the call fails and must leave the buffer as it was.
    writer.deleteField("Base", "nPLATTYPE");
    strcpy(buffer, "unchanged");
    EXPECT_FALSE(info.findHubserverHostNameMangled(buffer, 10));
    EXPECT_STREQ(buffer, "unchanged");

    std::string guid;
    // The type has just been deleted and the GUID is still found, so this look-up does not depend
    // on the machine's role.
    EXPECT_TRUE(info.findHubserverGUID(guid));
    EXPECT_EQ(guid, "GUID-1");
    writer.deleteField("Hubmaster", "sCSGUID");
    EXPECT_FALSE(info.findHubserverGUID(guid));
}

TEST_F(IdentityTest, NamedCentralServerGetters)
{
    // Each getter is overloaded with and without a remote name. These pointer types select the
    // overload when the table is filled.
    typedef bool (YWPlatformInfo::*Getter)(char*, int);
    typedef bool (YWPlatformInfo::*RemoteGetter)(char*, int, std::string);
    const struct {
        const char* name;
        Getter local;
        RemoteGetter remote;
        const char* section;
        const char* value;
        // The role bit the getter asks for; the test stores it as the machine's whole type.
        unsigned long mask;
    } getters[] = {
        {"getHubserverHostName", &YWPlatformInfo::getHubserverHostName, &YWPlatformInfo::getHubserverHostName,
         "Hubmaster", "sCSHOSTNAME", 1},
        {"getHubclientCSHostName", &YWPlatformInfo::getHubclientCSHostName, &YWPlatformInfo::getHubclientCSHostName,
         "Plynth", "sCSHOSTNAME", 4},
        {"getMediaAgentCSHostName", &YWPlatformInfo::getMediaAgentCSHostName,
         &YWPlatformInfo::getMediaAgentCSHostName, "MediaAgent", "sCSHOSTNAME", 2},
        {"getHubserverClientName", &YWPlatformInfo::getHubserverClientName, &YWPlatformInfo::getHubserverClientName,
         "Hubmaster", "sCSCLIENTNAME", 1},
        {"getHubserverDisplayName", &YWPlatformInfo::getHubserverDisplayName,
         &YWPlatformInfo::getHubserverDisplayName, "Hubmaster", "sCSDISPLAYNAME", 1},
        {"getHubclientCSClientName", &YWPlatformInfo::getHubclientCSClientName,
         &YWPlatformInfo::getHubclientCSClientName, "Plynth", "sCSCLIENTNAME", 4},
        {"getMediaAgentCSClientName", &YWPlatformInfo::getMediaAgentCSClientName,
         &YWPlatformInfo::getMediaAgentCSClientName, "MediaAgent", "sCSCLIENTNAME", 2},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.name);
        // Each getter starts with an empty registry, or the Hubmaster values of the one before
        // would answer the check for nothing stored.
        regtest::removeAll(root(), true);
        type(std::to_string(g.mask).c_str());
        YWPlatformInfo info(1, 0);
        char buffer[256] = "";

        // A 255-byte buffer is refused before anything is read, under the operation's name.
        testing::internal::CaptureStdout();
        // 256 is the smallest size accepted, enough for 255 characters and the terminator. The
        // value of 255 characters further down fills it completely.
        EXPECT_FALSE((info.*g.local)(buffer, 255));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(g.name) + "(): Invalid buffer passed as input.\n");
        EXPECT_FALSE((info.*g.local)(nullptr, 256));

        // Nothing stored: false, the buffer left as it was.
        strcpy(buffer, "kept");
        EXPECT_FALSE((info.*g.local)(buffer, 256));
        EXPECT_STREQ(buffer, "kept");

        // The Hubmaster fall-back, then the role's own section.
        put("Hubmaster", g.value, "from-hubmaster");
        EXPECT_TRUE((info.*g.local)(buffer, 256));
        EXPECT_STREQ(buffer, "from-hubmaster");
        put(g.section, g.value, std::string(255, 'v').c_str());
        EXPECT_TRUE((info.*g.local)(buffer, 256));
        EXPECT_EQ(strlen(buffer), 255u);

        // A remote pellarum reads only under RemoteHubmasters\R\.
        strcpy(buffer, "kept");
        // Local values are stored by now, so this failure shows that a remote look-up does not
        // fall back to them.
        EXPECT_FALSE((info.*g.remote)(buffer, 256, "R"));
        put((std::string("RemoteHubmasters\\R\\") + "Hubmaster").c_str(), g.value, "remote-hub");
        EXPECT_TRUE((info.*g.remote)(buffer, 256, "R"));
        EXPECT_STREQ(buffer, "remote-hub");
        // For getters whose own section is Hubmaster this replaces the value stored just above;
        // for the others it is a second value, which must win over the remote Hubmaster one.
        put((std::string("RemoteHubmasters\\R\\") + g.section).c_str(), g.value, "remote-own");
        EXPECT_TRUE((info.*g.remote)(buffer, 256, "R"));
        EXPECT_STREQ(buffer, "remote-own");
        EXPECT_FALSE((info.*g.remote)(buffer, 256, "../R"));
        EXPECT_FALSE((info.*g.remote)(buffer, 256, "a/b"));

        // A machine without the role.
        type(g.mask == 1 ? "4" : "1");
        // A type without the wanted bit: 4 for the getters that need bit 1, otherwise 1, which
        // reads as 9 and has neither bit 2 nor bit 4.
        testing::internal::CaptureStdout();
        EXPECT_FALSE((info.*g.local)(buffer, 256));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(g.name) + "(): Invalid platform type.\n");
        EXPECT_EQ(info.getLastErrorText(), "Invalid platform type.");
    }

    // Type 5: the client getter reads Plynth (bit 4 is in its mask).
    regtest::removeAll(root(), true);
    type("5");
    put("Plynth", "sCSHOSTNAME", "pl");
    put("Hubmaster", "sCSHOSTNAME", "hm");
    YWPlatformInfo info(0, 0);
    char buffer[256];
    EXPECT_TRUE(info.getHubclientCSHostName(buffer, 256));
    EXPECT_STREQ(buffer, "pl");
    // The find call goes through the roles with bit 1 first, so the same machine gives Hubmaster's
    // name here and Plynth's above.
    EXPECT_TRUE(info.findHubserverHostName(buffer, 256));
    EXPECT_STREQ(buffer, "hm");
}

TEST_F(IdentityTest, RemoteNamesStayUnderTheRoot)
{
    // Gives the machine the Hubmaster role, so that the calls below cannot fail for want of a
    // role.
    type("1");
    YWPlatformInfo info(0, 0);
    char buffer[256];
    // Dot names and names with either kind of slash would lead out of the one level below
    // RemoteHubmasters, so both the named getter and the find call must refuse them.
    for (const char* bad : {"..", ".", "a/b", "../../x", "a\\b"}) {
        EXPECT_FALSE(info.getHubserverHostName(buffer, 256, bad)) << bad;
        EXPECT_EQ(info.getLastErrorCode(), -1) << bad;
        EXPECT_FALSE(info.findHubserverClientName(buffer, 256, bad)) << bad;
    }
    // The refused calls must not have created the remote key as a side effect.
    EXPECT_FALSE(regtest::exists(root() + "/Orvanta/Instance001/RemoteHubmasters"));
}

} // namespace
