// The firewall client's use counter, C error records, construction, configuration refresh,
// standalone mode, accessors, text helpers, destination queries and fallback removal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "firewall/ClientTestSupport.h"
#include "firewall/YwFwFilesInternal.h"

namespace {

using FwClient = fwclient::ClientTest;
using fwclient::ClientTest;
using fwclient::setValue;
using namespace ywfw_client;

// --- Use counter ------------------------------------------------------------------------------

TEST(FwSafeFlagsInc, NullCounterEarlyResetAndReattach)
{
    // The counter outlives the inner scopes, so the final check also covers the destructors: an
    // object already detached by reset() must not subtract again when it goes out of scope.
    YwSafeFlags flags;
    {
        YwSafeFlagsInc none(nullptr, 1);
        none.reset(nullptr, 1);
    }
    {
        // Each object adds its own amount to the shared counter: 1 + 2 = 3. Detaching a takes back
        // just its 1 and leaves b's 2.
        YwSafeFlagsInc a(&flags, 1);
        YwSafeFlagsInc b(&flags, 2);
        EXPECT_EQ(flags.getValue(), 3);
        a.reset(nullptr, 0);
        EXPECT_EQ(flags.getValue(), 2);
        a.reset(nullptr, 0); // already detached: nothing subtracted twice
        EXPECT_EQ(flags.getValue(), 2);
        YwSafeFlags other;
        // Moving to another counter first gives back what was held on the old one: flags drops
        // from 2 to 0, then other rises to 5.
        b.reset(&other, 5);
        EXPECT_EQ(flags.getValue(), 0);
        EXPECT_EQ(other.getValue(), 5);
        b.reset(nullptr, 0);
        EXPECT_EQ(other.getValue(), 0);
    }
    EXPECT_EQ(flags.getValue(), 0);
}

// --- Construction -----------------------------------------------------------------------------

TEST_F(FwClient, ConstructionPicksTheClientName)
{
    setValue("", "sPhysicalNodeName", "node7");
    YwFwClient onMachine;
    EXPECT_EQ(onMachine.clientName, "node7");
    EXPECT_EQ(onMachine.connectType, 0);
    EXPECT_EQ(onMachine.timeout, -1);
    EXPECT_EQ(onMachine.lastErrorCode, 0);
    EXPECT_EQ(onMachine.connectMethod, 0);
    EXPECT_FALSE(onMachine.noLocalRedirect);

    // sPhysicalNodeName is still set to node7 here, so this also shows that the Hubmaster name
    // wins over it once nPLATTYPE is 1.
    setValue("Base", "nPLATTYPE", "1");
    setValue("Hubmaster", "sCSCLIENTNAME", "cs1");
    EXPECT_EQ(YwFwClient().clientName, "cs1");

    // No focus at all, and a focus client name (which stays for the process): a child's own.
    EXPECT_TRUE(fwtest::runFresh("FwClientFresh.DISABLED_FocusClientNameFirst"));
}

// The DISABLED_ prefix keeps googletest from running this case in a normal pass. It runs through
// runFresh() in a process of its own, because the focus client name set here would stay for every
// later test.
TEST(FwClientFresh, DISABLED_FocusClientNameFirst)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    // The order matters: the empty name can only be seen before any focus is set, and each
    // temporary client picks its name when it is constructed.
    EXPECT_EQ(YwFwClient().clientName, "");
    YWPI_Focus::setFocus("Instance001");
    YWPI_Focus::setFocusClientName("focusClient");
    EXPECT_EQ(YwFwClient().clientName, "focusClient");
}

// --- Configuration refresh ----------------------------------------------------------------------

TEST_F(FwClient, RefreshFollowsTheNewestFile)
{
    // No files: nothing loaded, the queries answer false.
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_EQ(loaded(), nullptr);
    EXPECT_FALSE(YwFwClient::isProxy());
    EXPECT_FALSE(YwFwClient::isVPNConfigured());
    EXPECT_FALSE(YwFwClient::getBindOpenPortsOnly());
    EXPECT_FALSE(YwFwClient::isUserProxyConfigured());

    // The last argument is the file's modification time. Both files are merged into one record,
    // since proxy=1 comes from the older one, and cfg_time takes the newest time: of 1000 and 2000
    // it becomes 2000.
    writeCfg("FwConfigInstall.txt", "[general]\nproxy=1\n", 1000);
    writeCfg("FwConfig.txt", "[outgoing]\na b\n", 2000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    ywfw_config* first = loaded();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(YwFwClient::isProxy());
    EXPECT_EQ(cfg_time, 2000);

    // Unchanged files are not read again.
    YwFwClient::checkCfg(time(nullptr) + 10);
    // The same pointer means the same record: a reload would have put a new one in its place.
    EXPECT_EQ(loaded(), first);

    // A removed file that was not the newest changes nothing.
    unlink((m_dir + "/FwConfigInstall.txt").c_str());
    // With the file of time 1000 gone the newest time is still 2000, so nothing calls for a reload
    // and the record keeps the settings of the removed file for now.
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_EQ(loaded(), first);

    // One touched file reloads once.
    writeCfg("FwConfigLocal.txt", "[vpnclient]\nroute pattern=*.corp\n", 3000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    ywfw_config* second = loaded();
    EXPECT_NE(second, first);
    EXPECT_TRUE(YwFwClient::isVPNConfigured());
    // This reload, caused by time 3000, reads the whole set again. The proxy=1 of the file removed
    // earlier therefore disappears only now.
    EXPECT_FALSE(YwFwClient::isProxy());
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_EQ(loaded(), second);

    // A file that cannot be parsed keeps the record and the time, so it is read again later.
    unlink((m_dir + "/FwConfig.txt").c_str());
    // A directory under the configuration file's name has a modification time but cannot be read
    // as text. Its time of 4000 is newer than 3000, so a reload is tried and fails. The regular
    // file has to be unlinked first, or the directory could not be created.
    regtest::makeDirs(m_dir + "/FwConfig.txt");
    setTime(m_dir + "/FwConfig.txt", 4000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_EQ(loaded(), second);
    EXPECT_EQ(cfg_time, 3000);
}

TEST_F(FwClient, HeldUseMakesTheReloadWaitUntilTheLastDetach)
{
    writeCfg("FwConfig.txt", "[outgoing]\na b\n", 1000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    ywfw_config* before = loaded();
    ASSERT_NE(before, nullptr);
    // A reader holds its own reference and a use while a newer file appears.
    CfgPtr reading = currentCfg();
    // Held through a pointer so that the other thread can end the use at a chosen moment instead
    // of at the end of this scope.
    auto use = std::make_unique<YwSafeFlagsInc>(cfg_use_cnt, 1);
    writeCfg("FwConfig.txt", "[outgoing]\nc d\n", 2000);

    // The hook below captures nothing, so it can reach this test's promise only through a static
    // pointer.
    static std::promise<void>* s_waiting;
    std::promise<void> waiting;
    s_waiting = &waiting;
    waitHookForTest = [] {
        // The hook may run more than once, but a promise can be fulfilled only once and a second
        // set_value() would throw. Clearing the pointer makes later calls do nothing, and also
        // keeps them from touching the local promise after the test has ended.
        if (s_waiting != nullptr) {
            s_waiting->set_value();
            s_waiting = nullptr;
        }
    };
    std::thread releaser([&] {
        // The reload waits inside the monitor; detaching needs the monitor, so it gets in
        // only once the reload really waits, and its broadcast wakes it.
        waiting.get_future().wait();
        use.reset();
    });
    // The reload runs in this thread and blocks until the releaser drops the use. The 60 seconds
    // are only an upper limit, so a lost wake-up would show as an unchanged record rather than as
    // an endless wait.
    YwFwClient::checkCfg(time(nullptr) + 60);
    releaser.join();
    EXPECT_NE(loaded(), before);
    EXPECT_EQ(cfg_time, 2000);
    // The old record is still whole for the reader that held it.
    ASSERT_EQ(fwconf::routes(reading.get()).size(), 1u);
    // The reader's reference keeps the old record alive after the swap: its route still starts
    // with a, while the newly loaded file has c.
    EXPECT_STREQ(fwconf::routes(reading.get())[0]->local_client, "a");
}

TEST_F(FwClient, HeldUsePastTheDeadlineKeepsTheOldRecord)
{
    writeCfg("FwConfig.txt", "[outgoing]\na b\n", 1000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    ywfw_config* before = loaded();
    writeCfg("FwConfig.txt", "[outgoing]\nc d\n", 2000);
    fwtest::LogCapture capture;
    {
        YwSafeFlagsInc use(cfg_use_cnt, 1);
        // The use is held by this same thread, so nothing can release it during the call and the
        // one-second deadline has to pass.
        YwFwClient::checkCfg(time(nullptr) + 1);
    }
    EXPECT_EQ(loaded(), before);
    // The time must stay at 1000 along with the record. If it had moved to 2000, the next check
    // would take the file for already loaded and the new routes would never be read.
    EXPECT_EQ(cfg_time, 1000);
    EXPECT_EQ(capture.writer().count(
                  "ERROR: YwFwClient::checkCfg(): Timed out trying to get exclusive lock on config data."),
              1u);
    // Released: the next check reloads without waiting.
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_NE(loaded(), before);
}

TEST_F(FwClient, MissingDirectoryIsLoggedAndKeepsNothing)
{
    // The directory cache of a fresh process is what this needs: a child of its own.
    fwtest::delRaw(fwclient::instanceKey("Base"), "sConfigDir");
    // Both registry values are removed before the child starts, so that it finds neither the
    // configuration directory nor the home directory.
    fwtest::delRaw(fwclient::instanceKey("Base"), "dBASEHOME");
    EXPECT_TRUE(fwtest::runFresh("FwClientFresh.DISABLED_NoConfigDirectory"));
}

TEST(FwClientFresh, DISABLED_NoConfigDirectory)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    fwtest::LogCapture capture;
    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_EQ(ywfw_client::currentCfg(), nullptr);
    EXPECT_EQ(capture.writer().count("ERROR: YwFwClient::checkCfg(): Failed to retrieve Orvanta Config directory."), 1u);
}

TEST_F(FwClient, StandaloneModeIgnoresTheDirectory)
{
    // The standalone file gets the old time 500 and the directory's file below gets 9000 with the
    // opposite setting. If the directory were still looked at, the newer file would win and
    // isProxy() would turn false.
    const std::string own = writeCfg("own.txt", "[general]\nproxy=1\n", 500);
    ywfw_error e = ywfw_set_standalone_mode90(1, 7001, 7002, nullptr, own.c_str(), "");
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, nullptr);
    EXPECT_TRUE(YwFwClient::standalone_mode);
    EXPECT_EQ(YwFwClient::standalone_port4, 7001);
    EXPECT_EQ(YwFwClient::standalone_port6, 7002);
    ywfw_config* standalone = loaded();
    ASSERT_NE(standalone, nullptr);

    writeCfg("FwConfig.txt", "[general]\nproxy=0\n", 9000);
    EXPECT_TRUE(YwFwClient::isProxy());
    EXPECT_EQ(loaded(), standalone);

    // Off: ports and configuration stay until the directory is looked at again.
    EXPECT_EQ(YwFwClient::setStandaloneMode90(false, 1, 2, nullptr, nullptr, nullptr).code, 0);
    // The ports 1 and 2 passed when switching off are ignored: the values 7001 and 7002 from
    // switching on remain.
    EXPECT_EQ(YwFwClient::standalone_port4, 7001);
    EXPECT_EQ(YwFwClient::standalone_port6, 7002);
    EXPECT_EQ(loaded(), standalone);
    // This query is what looks at the directory again and loads proxy=0. The check that the
    // standalone record is still in place therefore has to come before it.
    EXPECT_FALSE(YwFwClient::isProxy());
}

TEST_F(FwClient, PortGettersAndKeepAlive)
{
    // A missing value and an unreadable one are told apart: -1 when nothing is set, 0 when the
    // text is not a number.
    EXPECT_EQ(YwFwClient::getClientPort4(), -1);
    setValue("Runtime", "nYWFWD_CLIENT_PORT4", "abc");
    EXPECT_EQ(YwFwClient::getClientPort4(), 0);
    setValue("Runtime", "nYWFWD_CLIENT_PORT6", "8411");
    setValue("Runtime", "nYWFWD_TUNNEL_PORT4", "8412");
    setValue("Runtime", "nYWFWD_TUNNEL_PORT6", "8413");
    EXPECT_EQ(YwFwClient::getClientPort6(), 8411);
    EXPECT_EQ(YwFwClient::getTunnelPort4(), 8412);
    EXPECT_EQ(YwFwClient::getTunnelPort6(), 8413);
    EXPECT_EQ(ywfw_get_keepalive_interval(), YwFwClient::getKeepAliveInterval());
    EXPECT_EQ(YwFwClient::getConfigDir(), m_dir);
}

TEST_F(FwClient, DaemonCloseOfMinusOneAndAfterAClose)
{
    int fd = -1;
    YwFwClient::ywfwdClose(fd, true);
    EXPECT_EQ(fd, -1);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fd = pair[0];
    close(pair[1]); // the peer has closed: the graceful close ends at once
    YwFwClient::ywfwdClose(fd, true);
    // The descriptor variable is set to -1 by the close, so a second call with it falls into the
    // harmless -1 case above rather than closing a number that may have been given out again.
    EXPECT_EQ(fd, -1);
}

// --- Text helpers -------------------------------------------------------------------------------

TEST(FwClientText, GetTokenTable)
{
    // Leading white space is skipped and the pointer stops right behind the token, not at the next
    // one. In "  one two" the token covers offsets 2 to 4 and the pointer is left at 5, on the
    // blank before "two". Tabs and new-lines separate like blanks, and a text of blanks alone
    // gives an empty token with the pointer at its end.
    struct Case {
        const char* text;
        const char* token;
        size_t rest; // offset where the pointer is left
    } cases[] = {
        {"  one two", "one", 5}, {"   ", "", 3}, {"", "", 0}, {"word", "word", 4}, {"\tx\ny", "x", 2},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(getToken(p), c.token) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.rest) << c.text;
    }
    // Qualified to name the string version, as the C library has a tolower() for single
    // characters.
    EXPECT_EQ(ywfw_client::tolower("AbC-9"), "abc-9");
}

TEST(FwClientText, SplitByCommasTable)
{
    using L = std::list<std::string>;
    // Null gives no element, while an empty text gives one empty element. Otherwise there is one
    // piece more than there are commas: "a,,b," has three commas and gives four pieces, the last
    // one empty. Blanks around a piece are kept.
    EXPECT_EQ(splitByCommas(nullptr), L{});
    EXPECT_EQ(splitByCommas(""), L{""});
    EXPECT_EQ(splitByCommas("a"), L{"a"});
    EXPECT_EQ(splitByCommas("a,,b,"), (L{"a", "", "b", ""}));
    EXPECT_EQ(splitByCommas(" a , b"), (L{" a ", " b"}));
    EXPECT_EQ(splitByCommas(","), (L{"", ""}));
}

TEST(FwClientText, DestinationTexts)
{
    // The fields are host, name, first and second number, separated by stars; a missing or empty
    // one gives "" or 0. In "h*n**7" the third field is empty, so first is 0 and second is 7. In
    // "h*n*12x*34*extra" the number ends at the x, giving 12, and the text after the fourth star
    // is dropped.
    struct Case {
        const char* text;
        const char* host;
        const char* name;
        int first, second;
    } cases[] = {
        {"h", "h", "", 0, 0},          {"h*", "h", "", 0, 0},       {"h*n*", "h", "n", 0, 0},
        {"h**5", "h", "", 5, 0},       {"h*n**7", "h", "n", 0, 7},  {"h*n*12x*34*extra", "h", "n", 12, 34},
        {"*n*8", "", "n", 8, 0},       {"h*n*8400*8402", "h", "n", 8400, 8402},
    };
    for (const Case& c : cases) {
        // The start values differ from every expected result, so a field that the split leaves
        // unwritten fails the comparison instead of passing by chance.
        std::string host = "x", name = "y";
        int a = -1, b = -1;
        splitDestination(c.text, host, name, a, b);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(a, c.first) << c.text;
        EXPECT_EQ(b, c.second) << c.text;
    }
}

TEST_F(FwClient, DebugMessageWithPercentIsWrittenUnchanged)
{
    fwtest::LogCapture capture;
    ywfw_log_mask = 1;
    // The percent signs are in the argument, not in the format. Had the finished text been used as
    // a format once more, %d and %s would ask for arguments that were not passed.
    log_debug_msg(0, "%s", "100% %d %s");
    log_debug_msg(1, "%s", "direct 50% %n");
    ywfw_log_mask = 0;
    log_debug_msg(0, "%s", "hidden");
    EXPECT_EQ(capture.writer().count("100% %d %s"), 1u);
    EXPECT_EQ(capture.writer().count("direct 50% %n"), 1u);
    EXPECT_EQ(capture.writer().count("hidden"), 0u);
}

// --- Destinations -------------------------------------------------------------------------------

TEST_F(FwClient, FirewalledDestinations)
{
    // Starts with an old error to show that it is cleared even when the answer is a plain false.
    YwFwError err(5, "stale");
    EXPECT_FALSE(YwFwClient::isFirewalled("peer", nullptr, &err));
    EXPECT_EQ(err.code, 0);
    EXPECT_EQ(err.text, "");

    writeCfg("FwConfig.txt",
             "[outgoing]\n"
             "me dipOnly type=dip local_iface=a remote_iface=b\n"
             "me Peer\n",
             1000);
    // A route of type dip alone does not make its destination firewalled.
    EXPECT_FALSE(YwFwClient::isFirewalled("dipOnly", "me", nullptr));
    // Two things at once: the destination matches without regard to case, and the client name
    // "other" does not keep the route of "me" from counting.
    EXPECT_TRUE(YwFwClient::isFirewalled("PEER", "other", nullptr));
    EXPECT_EQ(ywfw_is_firewalled("peer", "me"), 1);
    EXPECT_EQ(ywfw_is_firewalled("nobody", "me"), 0);

    // The later time, 2000 after 1000, makes the next query load this file by itself. Its *
    // destination then matches any name.
    writeCfg("FwConfig.txt", "[outgoing]\nme * type=ondemand ywfwd=gw:8403\n", 2000);
    EXPECT_TRUE(YwFwClient::isFirewalled("anyone", nullptr, nullptr));
}

TEST_F(FwClient, IsFirewalledSetsTheFocusAndCutsTheText)
{
    writeCfg("FwConfig.txt", "[outgoing]\nme peer\n", 1000);
    // Filled to the last byte before the terminator, so that even a single written character, or
    // an empty string stored at the start, would be noticed.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(IsFirewalled("peer", "me", "Instance001", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "xxxxxxx"); // no error text: untouched
    EXPECT_STREQ(YWPI_Focus::getFocus(), "Instance001");
}

TEST_F(FwClient, FirewalledFromGivenFilesLeavesTheProcessConfiguration)
{
    writeCfg("FwConfig.txt", "[outgoing]\nme peer\n", 1000);
    YwFwClient::checkCfg(time(nullptr) + 10);
    ywfw_config* before = loaded();
    const std::string other = writeCfg("other.txt", "[outgoing]\nme elsewhere\n", 1);
    // A directory where a file is expected, used below as a configuration that cannot be read.
    const std::string broken = m_dir + "/broken.d";
    regtest::makeDirs(broken);

    EXPECT_EQ(ywfw_is_firewalled2("elsewhere", nullptr, other.c_str(), nullptr), 1);
    // The destination is in the process's own configuration but not in the given file. The answer
    // 0 shows that the two are not mixed.
    EXPECT_EQ(ywfw_is_firewalled2("peer", nullptr, other.c_str(), nullptr), 0);
    EXPECT_EQ(ywfw_is_firewalled2("", nullptr, other.c_str(), nullptr), 0);
    // Null and empty paths both count as no file given, so there are no routes to match.
    EXPECT_EQ(ywfw_is_firewalled2("elsewhere", "", nullptr, ""), 0);
    EXPECT_EQ(ywfw_is_firewalled2("elsewhere", broken.c_str(), broken.c_str(), broken.c_str()), 0);
    EXPECT_EQ(loaded(), before);
    EXPECT_TRUE(YwFwClient::isFirewalled("peer", nullptr, nullptr));
    EXPECT_FALSE(YwFwClient::isFirewalled("elsewhere", nullptr, nullptr));
}

TEST_F(FwClient, LocalHostsAndClients)
{
    YwFwError err;
    EXPECT_TRUE(YwFwClient::isLocal("127.0.0.1", &err));
    EXPECT_EQ(err.text, "");
    // A client without a registered host name is not resolved at all.
    EXPECT_FALSE(YwFwClient::isLocalVM("vmx", &err));
    EXPECT_EQ(err.text, "");
    // Once the client has a registered host name, that name decides: it is the loopback address,
    // so the client is local.
    setValue("Machines/vm1", "sHOSTNAME", "127.0.0.1");
    EXPECT_TRUE(YwFwClient::isLocalVM("vm1", &err));
}

// --- Fallback removal -----------------------------------------------------------------------------

class FwFallbackRemoval : public ClientTest {
protected:
    std::string path() const { return m_dir + "/FwConfig.txt"; }
    YwFwError removeWith(const std::string& text)
    {
        // The file's time and the time handed to removeFallBackInfo() are both 5000, so the check
        // for a changed file passes. The mode is set to 0640 so that tests can see whether the
        // rewritten file keeps it; chmod does not alter the modification time.
        writeCfg("FwConfig.txt", text, 5000);
        chmod(path().c_str(), 0640);
        return YwFwClient::removeFallBackInfo(5000);
    }
    std::string contents() const { return regtest::readFile(path()); }
    bool present() const { return regtest::exists(path()); }
};

TEST_F(FwFallbackRemoval, AChangedFileIsLeftAlone)
{
    writeCfg("FwConfig.txt", "[outgoing]\na b fallback=1\n", 5000);
    // One second off the file's 5000 is enough for the refusal, and the file must stay as it was.
    const YwFwError e = YwFwClient::removeFallBackInfo(4999);
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "Can't remove fallback info: " + path() + " got changed");
    EXPECT_EQ(contents(), "[outgoing]\na b fallback=1\n");
}

TEST_F(FwFallbackRemoval, OnlyFallbackEntriesDeleteTheFile)
{
    // After the fallback tunnel ports and both fallback routes are gone, only comments, headers
    // and an empty line would remain, and these do not justify keeping the file. The value yes
    // marks a route as fallback just as 1 does.
    const YwFwError e = removeWith("# new configuration\n[incoming]\nfallback_tunnel_ports=8403\n\n"
                                   "[outgoing]\na b fallback=1\nc d fallback=yes # old\n");
    EXPECT_EQ(e.text, "");
    EXPECT_FALSE(present());
    EXPECT_FALSE(regtest::exists(path() + ".rfb.txt"));
}

TEST_F(FwFallbackRemoval, OtherEntriesKeepTheirLines)
{
    // A section header stays even when its last entry is removed, as the first two cases show.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        // Tunnel ports beside the fallback ones.
        {"[incoming]\ntunnel_ports=8403\nfallback_tunnel_ports=8404\n[outgoing]\na b fallback=1\n",
         "[incoming]\ntunnel_ports=8403\n[outgoing]\n"},
        // An access list.
        {"[outgoing]\na b fallback=1\n[whitelist]\nclient1\n", "[outgoing]\n[whitelist]\nclient1\n"},
        // A route with fallback=0 and a comment that mentions fallback= stay.
        {"[outgoing]\n# fallback=1 routes come and go\na b fallback=0\nc d fallback=1\n",
         "[outgoing]\n# fallback=1 routes come and go\na b fallback=0\n"},
        // A last line without its new-line stays so.
        {"[outgoing]\nc d fallback=1\na b", "[outgoing]\na b"},
    };
    for (const Case& c : cases) {
        const YwFwError e = removeWith(c.before);
        EXPECT_EQ(e.text, "") << c.before;
        EXPECT_EQ(contents(), c.after) << c.before;
        struct stat st;
        ASSERT_EQ(stat(path().c_str(), &st), 0);
        // The mask drops the file type and leaves the permission bits, which must survive the
        // rewriting.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.before;
        EXPECT_FALSE(regtest::exists(path() + ".rfb.txt"));
    }
}

TEST_F(FwFallbackRemoval, LongLinesAreKeptWhole)
{
    // The line is 100002 characters long, so that reading in pieces of limited size would have to
    // join them again without loss.
    const std::string longComment = "# " + std::string(100000, 'x');
    const YwFwError e = removeWith("[outgoing]\n" + longComment + "\na b\nc d fallback=1\n");
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(contents(), "[outgoing]\n" + longComment + "\na b\n");
}

// Another process installs a configuration in the same second as this process's load: this
// process sees it at its next check, and cannot confirm, stripping its fallback entries, a file
// it never loaded; once loaded, it can.
TEST_F(FwFallbackRemoval, AFileWrittenInTheSameSecondAsTheLoadIsNewer)
{
    const time_t second = 1700000000;
    // Sets access and modification time to the same fixed second and varies only the nanoseconds,
    // so that the two versions of the file cannot be told apart by whole seconds.
    const auto stamp = [this, second](long nanoseconds) {
        struct timespec t[2] = {{second, nanoseconds}, {second, nanoseconds}};
        return utimensat(AT_FDCWD, path().c_str(), t, 0) == 0;
    };
    putFile("FwConfig.txt", "[outgoing]\nme * type=persistent ywfwd=gw1:1\n");
    ASSERT_TRUE(stamp(100));
    YwFwClient::checkCfg(time(nullptr) + 10);
    ASSERT_EQ(cfg_time, second);
    ASSERT_FALSE(have_fallback_routes);

    // The new configuration is installed in a child process, so this process's record and load
    // time stay those of the first file. The child exits with 0 only if both the installation and
    // the stamp of 200 nanoseconds succeeded.
    ASSERT_EQ(regtest::runChild([&] {
                  const YwFwError e = YwFwClient::applyNewFwConfig("[outgoing]\nme CS1 type=persistent ywfwd=gw2:1\n");
                  return e.text.empty() && stamp(200) ? 0 : 1;
              }),
              0);
    const std::string installed = contents();
    ASSERT_NE(installed.find("me * type=persistent ywfwd=gw1:1 fallback=1"), std::string::npos) << installed;

    // cfg_time equals the file's time in whole seconds, and still the removal is refused: the file
    // was loaded at 100 nanoseconds and now carries 200.
    YwFwError e = YwFwClient::removeFallBackInfo(cfg_time);
    EXPECT_EQ(e.text, "Can't remove fallback info: " + path() + " got changed");
    EXPECT_EQ(contents(), installed);

    YwFwClient::checkCfg(time(nullptr) + 10);
    EXPECT_TRUE(have_fallback_routes);
    EXPECT_EQ(cfg_time, second);
    // The argument is the same number as in the refused call. What has changed is that this
    // process has loaded the file in between.
    e = YwFwClient::removeFallBackInfo(cfg_time);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(contents(), "[outgoing]\nme CS1 type=persistent ywfwd=gw2:1\n[incoming]\n");
}

// A link planted at the side file's name is removed, never written through.
TEST_F(FwFallbackRemoval, APlantedLinkIsNotFollowed)
{
    const std::string victim = m_dir + "/victim.txt";
    regtest::writeFile(victim, "keep me");
    writeCfg("FwConfig.txt", "[outgoing]\na b\nc d fallback=1\n", 5000);
    ASSERT_EQ(symlink(victim.c_str(), (path() + ".rfb.txt").c_str()), 0);
    const YwFwError e = YwFwClient::removeFallBackInfo(5000);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(regtest::readFile(victim), "keep me");
    EXPECT_EQ(contents(), "[outgoing]\na b\n");
    struct stat st;
    // lstat() looks at the entry itself rather than at what a link points to, so it would reveal a
    // link that had been moved into the configuration file's place.
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(regtest::exists(path() + ".rfb.txt"));
}

// The file's first g_readableBytes bytes, then a read error (EIO).
size_t g_readableBytes = 0;
size_t g_readSoFar = 0;

// Stands in for read(). With 15 readable bytes and a larger buffer, the first call returns 15 and
// the next one fails with EIO, where a real end of file would have returned 0.
ssize_t readUntilFailing(int fd, void* buffer, size_t size)
{
    if (g_readSoFar >= g_readableBytes) {
        errno = EIO;
        return -1;
    }
    // The request is cut to what is left of the allowance, so no call hands out a byte beyond the
    // chosen prefix.
    const ssize_t got = read(fd, buffer, std::min(size, g_readableBytes - g_readSoFar));
    if (got > 0)
        g_readSoFar += static_cast<size_t>(got);
    return got;
}

// A read error part-way is no end of the file: neither the prefix read so far nor the removal
// that a prefix of headers alone would call for takes the file's place.
TEST_F(FwFallbackRemoval, AReadErrorLeavesTheFileByteForByte)
{
    // In the first case the prefix ends with an ordinary route, so taking it for the whole file
    // would lose "e f". In the second it holds headers only, which would look like a file with
    // nothing worth keeping and lead to its deletion.
    const struct {
        const char* text;
        const char* readable; // what reads before the error
    } cases[] = {
        {"[outgoing]\na b\nc d fallback=1\ne f\n", "[outgoing]\na b\n"},
        {"[incoming]\n[outgoing]\nc d fallback=1\na b\n", "[incoming]\n[outgoing]\n"},
    };
    for (const auto& c : cases) {
        g_readableBytes = std::strlen(c.readable);
        // Both counters are globals shared by the cases. Without this reset the second case would
        // start with the bytes of the first already counted and fail too early.
        g_readSoFar = 0;
        readForTest = readUntilFailing;
        const YwFwError e = removeWith(c.text);
        // Taken out right after the call, so that no later removal in this process runs into the
        // simulated error.
        readForTest = nullptr;
        EXPECT_EQ(e.code, -1) << c.text;
        EXPECT_EQ(e.text, "Couldn't open " + path() + " for reading") << c.text;
        ASSERT_TRUE(present()) << c.text;
        EXPECT_EQ(contents(), c.text);
        EXPECT_FALSE(regtest::exists(path() + ".rfb.txt"));
    }
}

} // namespace
