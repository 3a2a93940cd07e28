// The focus look-ups that need the registry: instance list, host name and address, interface
// list, the focus taken from a command line or from the registry, VMArgsAdjust.
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "registry/RegistryTestRoot.h"
#include "registry/VMArgsAdjust.h"
#include "registry/YWPlatformInfo.h"
#include "ywfocus.h"

namespace {

using regtest::RegistryTest;
using regtest::runChild;

// Writes registry values with put, then asks the focus look-ups and compares their answers. The
// focus, the client name and the interface text belong to the whole process, so tests that change
// them do so inside runChild: the changes end with that child, and the parent only checks that it
// returned 0. TearDown sets the focus back to the first instance before the base class cleans up,
// for the tests that run in the parent itself.
class FocusLookupTest : public RegistryTest {
protected:
    void TearDown() override
    {
        YWPI_Focus::setFocus("Instance001\\");
        RegistryTest::TearDown();
    }
    static void put(const char* key, const char* name, const char* value)
    {
        YWPlatformInfo writer(0, 0);
        ASSERT_TRUE(writer.setRegString(key, name, value)) << key;
    }
};

TEST_F(FocusLookupTest, InstanceListIsFilteredAndSorted)
{
    EXPECT_TRUE(YWPI_Focus::getFocusList().empty()) << "no Orvanta key";
    // Names need the exact prefix, case included, so "instance003", "Other" and "Instanc" drop
    // out. The rest is sorted by byte value: digits, then upper case, then lower case, which puts
    // "InstanceB" before "Instancea".
    for (const char* key : {"Orvanta/Instance010", "Orvanta/Instance002", "Orvanta/InstanceB", "Orvanta/Instancea",
                            "Orvanta/instance003", "Orvanta/Other", "Orvanta/Instanc"})
        put(key, "x", "1");
    EXPECT_EQ(YWPI_Focus::getFocusList(),
              (std::list<std::string>{"Instance002", "Instance010", "InstanceB", "Instancea"}));
}

TEST_F(FocusLookupTest, HostNameAndAddress)
{
    EXPECT_EQ(runChild([] {
                  put("Orvanta/Instance001/Machines/c1", "sHOSTNAME", "127.0.0.2");
                  put("Orvanta/Instance002/Machines/c1", "sHOSTNAME", "other-host");
                  // The host name is read from the key of the current client, so the client has to
                  // be set before the look-ups.
                  YWPI_Focus::setFocusClientName("c1");
                  CHILD_CHECK(YWPI_Focus::getFocusHostName(nullptr) == "127.0.0.2");
                  // Null and the empty string both stand for the current focus, here the first
                  // instance.
                  CHILD_CHECK(YWPI_Focus::getFocusHostName("") == "127.0.0.2");
                  CHILD_CHECK(YWPI_Focus::getFocusHostName("Instance002") == "other-host");
                  // An instance that does not exist, or a name with path parts as in the next
                  // check, gives an empty string and no error.
                  CHILD_CHECK(YWPI_Focus::getFocusHostName("Instance009").empty());
                  CHILD_CHECK(YWPI_Focus::getFocusHostName("../x").empty());

                  // The address as the resolver stores it: network byte order.
                  unsigned int address = getFocusHostAddr();
                  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
                  CHILD_CHECK(bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 2);
                  CHILD_CHECK(address == htonl(0x7F000002));

                  char buffer[32];
                  // Filling the buffer first shows what is written: size 0 must leave it alone,
                  // size 1 leaves room only for the terminator, and size 4 gives three characters
                  // and the terminator.
                  memset(buffer, 'x', sizeof(buffer));
                  getFocusHostName(buffer, 0);
                  CHILD_CHECK(buffer[0] == 'x');
                  getFocusHostName(buffer, 1);
                  CHILD_CHECK(buffer[0] == '\0');
                  getFocusHostName(buffer, 4);
                  CHILD_CHECK(strcmp(buffer, "127") == 0);
                  getFocusHostName(buffer, sizeof(buffer));
                  CHILD_CHECK(strcmp(buffer, "127.0.0.2") == 0);

                  put("Orvanta/Instance001/Machines/c1", "sHOSTNAME", "");
                  // With an empty host name the address is 0.
                  CHILD_CHECK(getFocusHostAddr() == 0);
                  return 0;
              }),
              0);
}

TEST_F(FocusLookupTest, InterfaceListTextIsBuiltOnce)
{
    // Leading, trailing and repeated white space of several kinds must not produce empty names.
    put("Orvanta/Instance001", "sIFLIST", " eth0  eth1\tbond0 \v\f\r");
    EXPECT_EQ(runChild([] {
                  CHILD_CHECK(YWPI_Focus::getFocusIfList() == (std::list<std::string>{"eth0", "eth1", "bond0"}));
                  // The plain function builds its text on the first call and then returns the same
                  // pointer, while the class method reads the registry again. After the value
                  // becomes "lo" the two therefore differ.
                  const char* text = getFocusIfList();
                  CHILD_CHECK(strcmp(text, "eth0 eth1 bond0") == 0);
                  put("Orvanta/Instance001", "sIFLIST", "lo");
                  CHILD_CHECK(YWPI_Focus::getFocusIfList() == std::list<std::string>{"lo"});
                  CHILD_CHECK(getFocusIfList() == text);
                  CHILD_CHECK(strcmp(getFocusIfList(), "eth0 eth1 bond0") == 0);
                  return 0;
              }),
              0);
    put("Orvanta/Instance001", "sIFLIST", "");
    // A new child is needed because the text is kept for the life of a process. An empty list
    // gives an empty string, not null.
    EXPECT_EQ(runChild([] {
                  CHILD_CHECK(YWPI_Focus::getFocusIfList().empty());
                  CHILD_CHECK(strcmp(getFocusIfList(), "") == 0);
                  return 0;
              }),
              0);
}

TEST_F(FocusLookupTest, FocusAndClientFromTheArguments)
{
    // The result is true just in the rows where a client name was found. An option takes the next
    // word whatever it looks like, so "-vm -cn X" makes "-cn" the focus and leaves X without an
    // option. When -cn is repeated, the last one counts.
    const struct {
        std::vector<const char*> argv;
        bool result;
        const char* focus;
        const char* client;
    } cases[] = {
        {{"prog", "-vm", "Instance005", "-cn", "C"}, true, "Instance005", "C"},
        {{"prog", "-cn"}, false, "Instance001", ""},
        {{"prog", "-cn", "A", "-cn", "B"}, true, "Instance001", "B"},
        {{"prog", "-vm", "-cn", "X"}, false, "-cn", ""},
        {{"prog", "x", "-vm"}, false, "Instance001", ""},
        {{}, false, "Instance001", ""},
    };
    for (const auto& c : cases) {
        // Each row gets its own child, so the focus and client set by one row cannot be seen by
        // the next.
        EXPECT_EQ(runChild([&] {
                      // For the empty row the count is 0 and data() may be null, so nothing may be
                      // read through it.
                      bool result = YWPI_Focus::setFocusClientNameFromArgs(static_cast<int>(c.argv.size()),
                                                                           c.argv.data());
                      CHILD_CHECK(result == c.result);
                      CHILD_CHECK(strcmp(YWPI_Focus::getFocus(), c.focus) == 0);
                      CHILD_CHECK(strcmp(YWPI_Focus::getFocusClientName(false), c.client) == 0);
                      return 0;
                  }),
                  0)
            << c.argv.size();
    }
}

TEST_F(FocusLookupTest, AnyFocusAndClientName)
{
    // With a single instance and a single machine there is just one possible choice, so the result
    // can be checked exactly.
    put("Orvanta/Instance001/Machines/first", "sHOSTNAME", "h");
    EXPECT_EQ(runChild([] {
                  YWPI_Focus::setToAnyFocusAndClientName();
                  CHILD_CHECK(strcmp(YWPI_Focus::getFocus(), "Instance001") == 0);
                  CHILD_CHECK(strcmp(YWPI_Focus::getFocusClientName(false), "first") == 0);
                  YWPI_Focus::setFocusClientName("kept");
                  // A client name that is already set must be kept, although the registry only has
                  // "first".
                  YWPI_Focus::setToAnyFocusAndClientName();
                  CHILD_CHECK(strcmp(YWPI_Focus::getFocusClientName(false), "kept") == 0);
                  return 0;
              }),
              0);
}

TEST_F(FocusLookupTest, VMArgsAdjustTable)
{
    // The last number is argc afterwards. Pairs are removed only from the end of the line: "x -cn
    // C -vm B" goes from 6 words to 2, but with no client wanted only "-vm B" goes, leaving 4. In
    // "-vm B x" the name is still read, yet all 4 words stay.
    const struct {
        std::vector<const char*> argv;
        bool wantClient;
        const char* name;
        const char* client;
        int count;
    } cases[] = {
        {{"prog", "x", "-cn", "C", "-vm", "B"}, true, "B", "C", 2},
        {{"prog", "x", "-cn", "C", "-vm", "B"}, false, "B", "**FatalError**", 4},
        {{"prog", "-vm", "B", "x"}, true, "B", "**FatalError**", 4},
        {{"prog", "-cn", "C", "x"}, true, "**FatalError**", "C", 4},
        {{"prog", "-vm"}, true, "**FatalError**", "**FatalError**", 2},
        {{"prog", "x", "-vm", "B"}, true, "B", "**FatalError**", 2},
        {{"prog", "-cn", "C", "-vm", "B"}, true, "B", "C", 1},
        {{"prog", "a", "b", "-vm"}, true, "**FatalError**", "**FatalError**", 4},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        // argc needs a variable of its own, because the constructor writes the reduced count back
        // into it.
        int argc = static_cast<int>(argv.size());
        VMArgsAdjust args(argc, argv.data(), c.wantClient);
        EXPECT_STREQ(args.getName(), c.name) << c.argv.size();
        EXPECT_STREQ(args.getClientName(), c.client) << c.argv.size();
        // "**FatalError**" is the text returned for a name that was not given, and the two missing
        // checks must agree with it.
        EXPECT_EQ(args.vmNameMissing(), strcmp(c.name, "**FatalError**") == 0);
        EXPECT_EQ(args.clientNameMissing(), strcmp(c.client, "**FatalError**") == 0);
        EXPECT_EQ(argc, c.count) << c.argv.size();
    }
}

TEST_F(FocusLookupTest, GroupMarkerFile)
{
    EXPECT_EQ(isOrvantaGroupConfigured(), 0) << "no temporary directory";
    const std::string dir = root() + "/tmpdir";
    regtest::makeDirs(dir);
    put("Orvanta/Instance001/Base", "dORVANTATEMPDIR", dir.c_str());
    // The directory alone is not enough; the marker inside it decides. The answer is worked out on
    // each call, so it changes to 1 within the same process once the marker exists.
    EXPECT_EQ(isOrvantaGroupConfigured(), 0);
    regtest::makeDirs(dir + "/use_orvanta_group"); // any kind of file counts
    EXPECT_EQ(isOrvantaGroupConfigured(), 1);
}

} // namespace
