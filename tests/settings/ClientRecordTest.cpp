// Client records of an instance: host names plain and mangled, GUIDs, the cluster tests, the
// instance look-ups, renaming and the cache database folder.
#include <cstring>
#include <string>

#include "SettingsTable.h"
#include "registry/YWPlatformInfo.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// Checks the look-ups and changes made on the client records of one or two instances in a test
// registry. The helpers write records through a separate YWPlatformInfo object, either below the
// focused instance or by full path, and the object under test then has to find them. Most tests
// run a table that gives the arguments, the result, the text left in the buffer and the error
// text. Buffers and strings start with a marker, so it shows whether a failed call left them
// alone. Some tests build on records planted earlier in the same test, so their steps cannot be
// reordered.
class ClientRecordTest : public RegistryTest {
protected:
    void TearDown() override
    {
        // Tests move the focus to other instances, and it is set here without an object, so it
        // would outlast the test. Putting it back lets the next test start in Instance001.
        YWPI_Focus::setFocus("Instance001\\");
        RegistryTest::TearDown();
    }
    // A client record of an instance.
    static void client(const char* instance, const char* name, const char* host)
    {
        // The path is relative to the focus, so the instance has to be set before the write. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        YWPlatformInfo writer(0, 0);
        writer.setFocus(instance);
        ASSERT_TRUE(writer.setString((std::string("Machines\\") + name).c_str(), "sHOSTNAME", host));
    }
    static void absoluteClient(const char* instance, const char* name, const char* host)
    {
        // Uses the full path and sets no focus, which writes the record where the look-ups ending
        // in ForOrvanta search.
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setRegString(
            (std::string("SOFTWARE/Yorwick_Systems/Orvanta/") + instance + "/Machines/" + name).c_str(), "sHOSTNAME",
            host));
    }
    // Writes any value of an instance; an empty section name puts it on the instance itself, as
    // for sPhysicalNodeName.
    static void instanceValue(const char* instance, const char* section, const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        writer.setFocus(instance);
        ASSERT_TRUE(writer.setString(section, name, value));
    }
};

TEST_F(ClientRecordTest, HostNamesAndGuids)
{
    client("Instance001", "c1", "host-of-c1"); // 10 characters
    client("Instance001", "c2", "Other.Example");
    YWPlatformInfo info(0, 0);
    // The size must leave room for the terminator: "host-of-c1" has 10 characters, so 10 is
    // refused and 11 is enough. A null text means that the error text is not checked.
    const struct {
        const char* client;
        int size;
        bool ok;
        const char* text; // host, or the error text
    } cases[] = {
        {"c1", 10, false, "Too small buffer passed as input."},
        {"c1", 11, true, "host-of-c1"},
        {"c9", 64, false, nullptr},
        {nullptr, 64, false, "Invalid buffer passed as input."},
        {"../c1", 64, false, "Invalid arguments."},
    };
    for (const auto& c : cases) {
        // The array is larger than most sizes passed, since the function is only told c.size and
        // must keep to it.
        char buffer[64] = "";
        EXPECT_EQ(info.getClientHostName(c.client, buffer, c.size), c.ok) << c.size;
        if (c.ok) {
            EXPECT_STREQ(buffer, c.text);
        } else if (c.text != nullptr) {
            EXPECT_EQ(info.getLastErrorText(), c.text);
        }
    }
    std::string host = "kept";
    // The string form leaves its output untouched when the client is missing, so a caller has to
    // look at the return value.
    EXPECT_FALSE(info.getClientHostName("c9", host));
    EXPECT_EQ(host, "kept");
    EXPECT_TRUE(info.getClientHostName("c2", host));
    EXPECT_EQ(host, "Other.Example");

    // Mangled: needs nYWDPORT.
    std::string mangled = "kept";
    EXPECT_FALSE(info.getClientHostNameMangled("c1", mangled));
    EXPECT_EQ(mangled, "kept");
    instanceValue("Instance001", "Session", "nYWDPORT", "8400");
    EXPECT_TRUE(info.getClientHostNameMangled("c1", mangled));
    // The parts are host, client, the stored port and a second port two above it; only 8400 is
    // stored in this test.
    EXPECT_EQ(mangled, "host-of-c1*c1*8400*8402");
    // Twelve bytes take the plain host name with its terminator, 11 in all, but not the mangled
    // form of 23 characters. The host name is written to the buffer first, which is why it is
    // still there after the failure.
    char small[12];
    EXPECT_FALSE(info.getClientHostNameMangled("c1", small, sizeof(small)));
    EXPECT_STREQ(small, "host-of-c1") << "the plain host name stays";
    EXPECT_EQ(info.getLastErrorText(), "Too small buffer passed as input.");
    EXPECT_FALSE(info.getClientHostNameMangled("c9", small, sizeof(small)));
    EXPECT_EQ(info.getLastErrorText(), "Error while retrieving hostname for client : [c9]");

    std::string name = "kept";
    // The stored host is "Other.Example", so the comparison ignores case. The failed search that
    // follows leaves the earlier result in name.
    EXPECT_TRUE(info.getClientNameFromHostName("other.example", name));
    EXPECT_EQ(name, "c2");
    EXPECT_FALSE(info.getClientNameFromHostName("nobody", name));
    EXPECT_EQ(name, "c2");

    EXPECT_TRUE(info.setClientHostName("c3", "h3"));
    EXPECT_TRUE(info.getClientHostName("c3", host));
    EXPECT_EQ(host, "h3");
    // Empty, null and names with a separator are refused, because the client name becomes one
    // component of the registry path.
    EXPECT_FALSE(info.setClientHostName("", "h"));
    EXPECT_FALSE(info.setClientHostName(nullptr, "h"));
    EXPECT_FALSE(info.setClientHostName("a/b", "h"));

    // The forward slash reaches the same record that client() wrote with a backslash.
    instanceValue("Instance001", "Machines/c1", "sGUID", "G-1");
    std::string guid;
    EXPECT_TRUE(info.getClientGUID("c1", guid));
    EXPECT_EQ(guid, "G-1");
    EXPECT_FALSE(info.getClientGUID("c2", guid));
    EXPECT_FALSE(info.getClientGUID("..", guid));

    std::list<std::string> clients;
    EXPECT_TRUE(info.getClientList(clients));
    // Only c1, c2 and c3 may be listed, so the refused names have added no record.
    EXPECT_EQ(clients.size(), 3u);
    // Looks for directories that a name used unchecked as a path could have created outside the
    // client list.
    EXPECT_FALSE(regtest::exists(root() + "/Orvanta/Instance001/a"));
    EXPECT_FALSE(regtest::exists(root() + "/Orvanta/c1"));
}

TEST_F(ClientRecordTest, ClusterTests)
{
    // This name decides which client is the machine itself; the record is stored as "nodea", so
    // the match has to ignore case.
    instanceValue("Instance001", "", "sPhysicalNodeName", "NodeA");
    client("Instance001", "nodea", "192.0.2.1");
    client("Instance001", "here", "127.0.0.1");
    client("Instance001", "away", "192.0.2.1");
    client("Instance001", "nohost", "");
    YWPlatformInfo info(0, 0);
    // A client is a group client when its name is not the physical node. It is active when it is
    // the physical node or when its host is this machine: "here" has the loopback address, while
    // "nodea" is active by name although its address is the same as that of "away".
    const struct {
        const char* client;
        bool group;
        bool active;
    } cases[] = {{"nodea", false, true}, {"NODEA", false, true}, {"here", true, true},
                 {"away", true, false},  {"nohost", true, false}, {"missing", true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(info.isClusterGroupClient(c.client), c.group) << c.client;
        EXPECT_EQ(info.isClusterGroupClientActive(c.client), c.active) << c.client;
    }
    std::list<std::string> active;
    EXPECT_TRUE(info.getActiveClientList(active));
    // Sorted because the test relies on no order in the returned list.
    active.sort();
    EXPECT_EQ(active, (std::list<std::string>{"here", "nodea"}));

    YWPlatformInfo(0, 0).deleteField("", "sPhysicalNodeName");
    EXPECT_TRUE(info.isClusterGroupClient("nodea")) << "no physical node: every name";
}

TEST_F(ClientRecordTest, InstanceLookups)
{
    client("Instance001", "a1", "shared");
    client("Instance001", "a2", "only-one");
    client("Instance002", "b1", "shared");
    client("Instance002", "b2", "two-only");
    YWPlatformInfo info(0, 0);
    // No match is not a failure here: the call returns true with an empty buffer. A host in two
    // instances does fail, yet the buffer keeps the first match. "Instance002" has 11 characters,
    // so 12 bytes are the least that work.
    const struct {
        const char* host;
        int size;
        bool ok;
        const char* result;
        const char* text;
    } cases[] = {
        {"shared", 64, false, "Instance001", "More than one instance contain the same host name."},
        {"TWO-ONLY", 64, true, "Instance002", nullptr},
        {"b1", 64, true, "Instance002", nullptr}, // a client name matches too
        {"nobody", 64, true, "", nullptr},
        {"two-only", 11, false, "", "Instance buffer size insufficient."},
        {"two-only", 12, true, "Instance002", nullptr},
        {"", 64, false, "", "Invalid argument."},
    };
    for (const auto& c : cases) {
        // The marker shows that the function sets the buffer itself, also when it finds nothing.
        char buffer[64] = "zz";
        EXPECT_EQ(info.GetInstanceNameFromHostName(c.host, buffer, c.size), c.ok) << c.host << c.size;
        // Where the buffer is declared too small its contents are not compared, so the result
        // given in that row has no effect.
        if (c.size >= 12) {
            EXPECT_STREQ(buffer, c.result) << c.host;
        }
        if (c.text != nullptr) {
            EXPECT_EQ(info.getLastErrorText(), c.text) << c.host;
        }
    }

    absoluteClient("Instance001", "a1", "shared");
    // Differs from the first record only in case and must still count as the same host.
    absoluteClient("Instance002", "b1", "Shared");
    absoluteClient("Instance002", "b2", "two-only");
    // Stricter than the look-up above: no match is a failure with its own text, and the client
    // name "b2" does not count as a host name.
    const struct {
        const char* host;
        int size;
        bool ok;
        const char* result;
        const char* text;
    } orvanta[] = {
        {"shared", 64, false, "Instance001", "More than one instance contain the same host name."},
        {"two-only", 64, true, "Instance002", nullptr},
        {"b2", 64, false, "", "Instance match not found."},
        {"nobody", 64, false, "", "Instance match not found."},
        {"two-only", 11, false, "", "Instance buffer size insufficient."},
    };
    for (const auto& c : orvanta) {
        char buffer[64] = "zz";
        EXPECT_EQ(info.GetInstanceNameFromHostNameForOrvanta(c.host, buffer, c.size), c.ok) << c.host;
        if (c.size >= 12) {
            EXPECT_STREQ(buffer, c.result) << c.host;
        }
        if (c.text != nullptr) {
            EXPECT_EQ(info.getLastErrorText(), c.text) << c.host;
        }
    }

    // Central server and client: the first instance has no central-server host name.
    instanceValue("Instance001", "Base", "nPLATTYPE", "4");
    instanceValue("Instance002", "Base", "nPLATTYPE", "4");
    instanceValue("Instance002", "Plynth", "sCSHOSTNAME", "CS2");
    // Client and central server must both match in one instance, and case is ignored for both:
    // "B2" with "cs2" finds b2 below the server "CS2". Client a1 exists, but its instance has no
    // server name, so the result is empty.
    const struct {
        const char* client;
        const char* cs;
        int size;
        bool ok;
        const char* result;
        const char* text;
    } byServer[] = {
        {"B2", "cs2", 64, true, "Instance002", nullptr},
        {"a1", "cs2", 64, true, "", nullptr},
        {"b2", "cs9", 64, true, "", "CSHostName is empty for instance: Instance001"},
        {"b2", "cs2", 11, false, "", "Instance buffer size insufficient."},
        {"b2", "", 64, false, "", "Invalid argument."},
    };
    for (const auto& c : byServer) {
        char buffer[64] = "zz";
        EXPECT_EQ(info.GetInstanceNameFromClinetAndCSHostNameForOrvanta(c.client, c.cs, buffer, c.size), c.ok)
            << c.client << c.cs;
        if (c.size >= 12) {
            EXPECT_STREQ(buffer, c.result) << c.client << c.cs;
        }
        // Also checked for calls that succeed: the row with "cs9" returns true and still leaves a
        // text about the first instance, so a text alone does not mean failure.
        if (c.text != nullptr) {
            EXPECT_EQ(info.getLastErrorText(), c.text) << c.client << c.cs;
        }
    }
}

TEST_F(ClientRecordTest, RenameClient)
{
    client("Instance001", "old", "h");
    YWPlatformInfo info(0, 0);
    // Two records are renamed, the one under Machines first and the installer's second. Without an
    // installer record the result is 0, but the first rename is not undone, so "old" is already
    // gone.
    EXPECT_EQ(info.renameClientName("old", "new"), 0) << "no installer record";
    std::string host;
    EXPECT_TRUE(info.getClientHostName("new", host)) << "the first rename stays";

    instanceValue("Instance001", "Installer\\Machines\\new", "x", "1");
    // Written in capitals to show that the physical node name is matched without case and then
    // replaced by the new client name.
    instanceValue("Instance001", "", "sPhysicalNodeName", "NEW");
    EXPECT_EQ(info.renameClientName("new", "newer"), 1);
    EXPECT_TRUE(info.getClientHostName("newer", host));
    std::string node;
    EXPECT_TRUE(info.getString("", "sPhysicalNodeName", &node));
    EXPECT_EQ(node, "newer");
    EXPECT_TRUE(regtest::exists(keyDir("Orvanta/Instance001/Installer/Machines/newer")));

    // The new name is checked before anything moves: the record "newer" must still be readable
    // afterwards, and the path the name would lead to must not exist.
    EXPECT_EQ(info.renameClientName("newer", "../x"), 0);
    EXPECT_EQ(info.renameClientName(nullptr, "x"), 0);
    EXPECT_EQ(info.renameClientName("newer", "a/b"), 0);
    EXPECT_TRUE(info.getClientHostName("newer", host));
    EXPECT_FALSE(regtest::exists(keyDir("Orvanta/Instance001/x")));
}

TEST_F(ClientRecordTest, CacheDatabaseFolder)
{
    // A slash is added only where the stored folder does not end in one. An empty stored value
    // still counts as present and gives "/YW_CLDB" without turning to the job-results directory.
    const struct {
        const char* stored; // null: missing
        int rc;
        const char* folder;
    } cases[] = {{"/cache/", 0, "/cache/YW_CLDB"}, {"/cache", 0, "/cache/YW_CLDB"}, {"", 0, "/YW_CLDB"}};
    YWPlatformInfo info(0, 0);
    for (const auto& c : cases) {
        instanceValue("Instance001", "Plynth", "CacheDBRootFolder", c.stored);
        std::string folder = "x";
        EXPECT_EQ(info.GetCLDBRootFolder("c1", folder), c.rc) << c.stored;
        EXPECT_EQ(folder, c.folder) << c.stored;
    }
    YWPlatformInfo(0, 0).deleteField("Plynth", "CacheDBRootFolder");
    std::string folder = "x";
    // With both sources missing the call fails and clears the output, unlike the host name
    // look-ups, which keep the old text.
    EXPECT_EQ(info.GetCLDBRootFolder("c1", folder), -1) << "no job-results directory either";
    EXPECT_EQ(folder, "");
    instanceValue("Instance001", "Base", "nPLATTYPE", "4");
    // The second source belongs to the client, so from here on the result depends on the client
    // name passed in.
    instanceValue("Instance001", "Machines\\c1", "dJOBRESULTSDIR", "/jr");
    EXPECT_EQ(info.GetCLDBRootFolder("c1", folder), 0);
    EXPECT_EQ(folder, "/jr/YW_CLDB");
    // The folder is also left as the last error text after a success, so a text that is not empty
    // is no sign of failure here.
    EXPECT_EQ(info.getLastErrorText(), "/jr/YW_CLDB");
}

} // namespace
