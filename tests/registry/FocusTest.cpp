// The instance focus: taken from the environment in a fresh process, set by setFocus with its
// callbacks, the registry-root prefix and the product group.
#include <grp.h>
#include <spawn.h>

#include <atomic>
#include <map>
#include <vector>

#include "registry/YWPlatformInfo.h"

#include "files/UtfCalls.h"
#include "registry/RegistryTestRoot.h"
#include "support/TestProgram.h"
#include "ywfocus.h"

// Tests the process-wide focus in two ways. What a process takes from its environment and registry
// at start can only be seen in a new process, so runFreshProcess starts this same program again
// for one test, which writes key=value lines to a file, and the parent compares them. What the
// setters do is tested in this process, where focus, client name, callbacks and root prefix are
// shared state that outlives a test. The FocusTest fixture therefore removes its callbacks and
// sets the focus back after each test.
extern char** environ;

namespace {

using regtest::RegistryTest;

// ---------------------------------------------------------------------------------------------
// A fresh process of this test program reports what its focus became.

const char kChildOut[] = "YWFOCUS_TEST_OUT";

// The child side of runFreshProcess. The parent names the output file in the environment; without
// that variable the test skips, so an ordinary run of the whole program writes no report.
TEST(FocusChild, Report)
{
    const char* out = getenv(kChildOut);
    if (out == nullptr)
        GTEST_SKIP() << "runs only as the child of FocusFromEnvironment";
    // Preset to a text that is no expected answer: the parent wants an empty cclient together with
    // crc -1, so a failing call that left the buffer alone would show up as "x".
    char client[64] = "x";
    int rc = getFocusClientName(client, sizeof(client));
    std::ofstream file(out);
    file << "focus=" << YWPI_Focus::getFocus() << "\n"
         << "client=" << YWPI_Focus::getFocusClientName(false) << "\n"
         << "cclient=" << client << "\n"
         << "crc=" << rc << "\n"
         << "group=" << YWPI_Focus::getOrvantaGroup() << "\n"
         << "gid=" << getgid() << "\n";
    // The look-ups of the focus, also with no instance at all.
    std::string words;
    // The brackets make word limits visible: an empty word would appear as "[]" and a separator
    // left inside a word would stay between its brackets.
    for (const std::string& w : YWPI_Focus::getFocusIfList())
        words += "[" + w + "]";
    file << "host=" << YWPI_Focus::getFocusHostName(nullptr) << "\n"
         << "iflist=" << words << "\n";
    // How a valid UTF-8 name from the system comes back: unchanged, or marked byte by byte
    // when the registry says to ignore the locale.
    file << "name=" << (mbeToUtf("\xc3\xa9", nullptr) == "\xc3\xa9" ? "plain" : "marked") << "\n";
}

// Runs FocusChild.Report in a new process with env added to this process's environment and returns
// its report by key. YWREG points the child at the same registry root, so values a test stores
// before the call are what the child reads. A key that was not reported reads as an empty text
// through operator[].
std::map<std::string, std::string> runFreshProcess(const std::vector<std::string>& env)
{
    std::string out = regtest::g_root + "/child.out";
    // The path is the same for each run, so an old report must go first: a child that wrote
    // nothing would otherwise pass with the values of the run before.
    unlink(out.c_str());
    std::vector<std::string> vars = env;
    vars.push_back(std::string(kChildOut) + "=" + out);
    vars.push_back("YWREG=" + regtest::g_root);
    vars.push_back("YWREG_TEST_INHERIT=1");
    // The rest of the environment is passed on, without the variables under test and without those
    // set above. GTEST_ variables are dropped too, because googletest reads its options from them
    // and sharding, for example, could leave the report test out.
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "ORVANTA_", 8) != 0 && strncmp(*e, "YWREG=", 6) != 0 && strncmp(*e, "GTEST_", 6) != 0 &&
            strncmp(*e, "YWREG_TEST_INHERIT=", 19) != 0)
            vars.push_back(*e);
    }
    // The pointers go into the strings of vars, so they are taken only once vars is complete: a
    // later push_back could move the strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::string self = testprogram::Self();
    char* exe = &self[0];
    // Limits the child to the report. Without the filter it would run the whole program, including
    // the tests that start children.
    std::string filter = "--gtest_filter=FocusChild.Report";
    char* argv[] = {exe, &filter[0], nullptr};
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, which keeps its googletest lines out of the
    // parent's own test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    int status = 0;
    // The report may be read only after the child has ended. A failed expectation in the child
    // gives a non-zero exit status and so fails the parent's test as well.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::map<std::string, std::string> result;
    std::istringstream in(regtest::readFile(out));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may itself contain one; a line without any is passed
        // over.
        std::string::size_type eq = line.find('=');
        if (eq != std::string::npos)
            result[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return result;
}

TEST_F(RegistryTest, FocusFromEnvironment)
{
    // ORVANTA_INST counts as soon as it is set, even when empty: the second case keeps an empty
    // focus and does not take VmInst. ORVANTA_VM is used only when ORVANTA_INST is absent, as in
    // the third case.
    const struct {
        std::vector<std::string> env;
        const char* focus;
        const char* client;
    } cases[] = {
        {{"ORVANTA_INST=Instance007"}, "Instance007", ""},
        {{"ORVANTA_INST=", "ORVANTA_VM=VmInst"}, "", ""},
        {{"ORVANTA_VM=VmInst"}, "VmInst", ""},
        {{"ORVANTA_INST=Instance002", "ORVANTA_VM=VmInst", "ORVANTA_CNAME=client9"}, "Instance002", "client9"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        auto r = runFreshProcess(c.env);
        EXPECT_EQ(r["focus"], c.focus);
        EXPECT_EQ(r["client"], c.client);
        // The C form reports a missing client name and the process goes on.
        EXPECT_EQ(r["crc"], *c.client ? "0" : "-1");
        EXPECT_EQ(r["cclient"], c.client);
    }
}

// The same two value names are stored directly under Orvanta and under Instance007 with different
// texts, so each answer shows which level was read: the top level without a focus, the instance's
// own key with one.
TEST_F(RegistryTest, FocusLookupsWithoutAnInstance)
{
    YWPlatformInfo writer(0, 0);
    ASSERT_TRUE(writer.setRegString("Orvanta/Machines/client9", "sHOSTNAME", "top-level-host"));
    // Two blanks and a tab between the names: runs of white space separate the words and give no
    // empty ones.
    ASSERT_TRUE(writer.setRegString("Orvanta", "sIFLIST", "eth0  eth1\tbond0"));
    ASSERT_TRUE(writer.setRegString("Orvanta/Instance007/Machines/client9", "sHOSTNAME", "instance-host"));
    ASSERT_TRUE(writer.setRegString("Orvanta/Instance007", "sIFLIST", "ib0"));
    auto none = runFreshProcess({"ORVANTA_CNAME=client9"});
    EXPECT_EQ(none["focus"], "");
    EXPECT_EQ(none["host"], "top-level-host");
    EXPECT_EQ(none["iflist"], "[eth0][eth1][bond0]");
    auto focused = runFreshProcess({"ORVANTA_INST=Instance007", "ORVANTA_CNAME=client9"});
    EXPECT_EQ(focused["host"], "instance-host");
    EXPECT_EQ(focused["iflist"], "[ib0]");
    auto noClient = runFreshProcess({"ORVANTA_INST=Instance007"});
    EXPECT_EQ(noClient["host"], "") << "no client name: nothing read";
}

TEST_F(RegistryTest, FileNameCallsReadTheIgnoreLocaleSwitch)
{
    YWPlatformInfo writer(std::string("InstanceL"));
    ASSERT_TRUE(writer.setNumber("FileSystemAgent", "nIgnoreLocale", 1));
    // Under a UTF-8 locale the two bytes are a valid name, so the locale gives no reason to mark
    // them. The second run differs only in the stored switch, which shows that the switch decides.
    auto r = runFreshProcess({"ORVANTA_INST=InstanceL", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r["name"], "marked");
    ASSERT_TRUE(writer.setNumber("FileSystemAgent", "nIgnoreLocale", 0));
    r = runFreshProcess({"ORVANTA_INST=InstanceL", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r["name"], "plain");
}

// An existing group other than root's, for the group switch.
std::string someGroup(gid_t& gid)
{
    // The first name the system knows is taken. gid is written only then, and an empty result
    // means that none of them exists.
    for (const char* name : {"daemon", "bin", "sys", "adm", "nogroup"}) {
        if (struct group* g = getgrnam(name)) {
            gid = g->gr_gid;
            return name;
        }
    }
    return "";
}

TEST_F(RegistryTest, ProductGroupSources)
{
    gid_t gid = 0;
    std::string group = someGroup(gid);
    // Only a privileged process may switch to a group it does not belong to, and the gid checks
    // below rely on that switch.
    if (group.empty() || getuid() != 0)
        GTEST_SKIP() << "needs root and a system group";

    // From the environment: the name is kept and a root process switches to it.
    auto r = runFreshProcess({"ORVANTA_GROUP=" + group});
    EXPECT_EQ(r["group"], group);
    EXPECT_EQ(r["gid"], std::to_string(gid));

    // From the instance's sOrvantaGroup.
    {
        YwRegKey key(true);
        key.open("Orvanta/InstanceG/Base", false);
        key.setValue("sOrvantaGroup", group.c_str());
    }
    r = runFreshProcess({"ORVANTA_INST=InstanceG"});
    EXPECT_EQ(r["group"], group);
    EXPECT_EQ(r["gid"], std::to_string(gid));

    // From pkginfo of the home directory, quoted; an empty sOrvantaGroup stops the search.
    std::string home = root() + "/home";
    regtest::makeDirs(home);
    // The group stands between two other lines, so the right line has to be found, and the quotes
    // must not end up in the name.
    regtest::writeFile(home + "/pkginfo", "X=1\nORVANTA_GROUP=\"" + group + "\"\nY=2\n");
    {
        YwRegKey key(true);
        key.open("Orvanta/InstanceP/Base", false);
        key.setValue("dBASEHOME", home.c_str());
        // InstanceE has the same home directory as InstanceP and differs only in the stored empty
        // group, so its empty result cannot come from a missing pkginfo.
        key.open("Orvanta/InstanceE/Base", false);
        key.setValue("dBASEHOME", home.c_str());
        key.setValue("sOrvantaGroup", "");
    }
    r = runFreshProcess({"ORVANTA_INST=InstanceP"});
    EXPECT_EQ(r["group"], group);
    r = runFreshProcess({"ORVANTA_INST=InstanceE"});
    EXPECT_EQ(r["group"], "");
    // With no group name there is no switch, and the child keeps the group it inherited from this
    // root process.
    EXPECT_EQ(r["gid"], "0");

    // Unquoted: the line break does not become part of the name.
    regtest::writeFile(home + "/pkginfo", "ORVANTA_GROUP=" + group + "\n");
    r = runFreshProcess({"ORVANTA_INST=InstanceP"});
    EXPECT_EQ(r["group"], group);

    // No source at all.
    r = runFreshProcess({});
    EXPECT_EQ(r["group"], "");
}

// ---------------------------------------------------------------------------------------------
// setFocus and its callbacks, in this process.

struct Calls {
    std::vector<std::string> seen;
};

void record(const char* focus, void* argument)
{
    static_cast<Calls*>(argument)->seen.push_back(focus);
}

class FocusTest : public RegistryTest {
protected:
    // The recorders are members of the fixture, so a registration left behind would make a later
    // setFocus write into a destroyed object.
    void TearDown() override
    {
        for (Calls* c : {&m_a, &m_b}) {
            // One call removes one registration. Four rounds are more than the two that a test
            // here makes for the same pair, and the surplus calls find nothing to remove.
            for (int i = 0; i < 4; ++i)
                YWPI_Focus::delFocusChangedCB(record, c);
        }
        // Comes after the removal, so the recorders do not see it. The trailing backslash also
        // clears the remote name, which a plain "Instance001" would keep if that were already the
        // instance.
        YWPI_Focus::setFocus("Instance001\\");
        RegistryTest::TearDown();
    }
    Calls m_a, m_b;
};

TEST_F(FocusTest, SetFocusSequenceAndCallbackCounts)
{
    // The same pair is registered twice on purpose: each registration counts, so m_a is called
    // twice for each change and m_b once.
    YWPI_Focus::addFocusChangedCB(record, &m_a);
    YWPI_Focus::addFocusChangedCB(record, &m_a);
    YWPI_Focus::addFocusChangedCB(record, &m_b);

    // The part before the backslash becomes the instance and the part after it the remote name.
    // The callbacks receive the instance alone.
    YWPI_Focus::setFocus("InstA\\R1");
    EXPECT_STREQ(YWPI_Focus::getFocus(), "InstA");
    EXPECT_STREQ(YWPI_Focus::getRemotePellarumFocus(), "R1");
    EXPECT_EQ(m_a.seen, (std::vector<std::string>{"InstA", "InstA"}));
    EXPECT_EQ(m_b.seen.size(), 1u);

    YWPI_Focus::setFocus("InstA");  // same instance: remote kept, no callback
    EXPECT_STREQ(YWPI_Focus::getRemotePellarumFocus(), "R1");
    YWPI_Focus::setFocus("InstA\\"); // clears the remote, still no callback
    EXPECT_STREQ(YWPI_Focus::getRemotePellarumFocus(), "");
    // An empty or null name is ignored and leaves InstA in place. Emptying the focus takes a
    // backslash with nothing before it, as further down.
    YWPI_Focus::setFocus("");
    YWPI_Focus::setFocus(nullptr);
    EXPECT_EQ(m_a.seen.size(), 2u);
    EXPECT_EQ(m_b.seen.size(), 1u);
    EXPECT_STREQ(YWPI_Focus::getFocus(), "InstA");

    YWPI_Focus::setFocus("InstB");
    EXPECT_EQ(m_a.seen, (std::vector<std::string>{"InstA", "InstA", "InstB", "InstB"}));
    EXPECT_EQ(m_b.seen, (std::vector<std::string>{"InstA", "InstB"}));

    // Removing takes one registration of the pair.
    YWPI_Focus::delFocusChangedCB(record, &m_a);
    YWPI_Focus::setFocus("\\X");  // empty instance part empties the focus
    EXPECT_STREQ(YWPI_Focus::getFocus(), "");
    EXPECT_STREQ(YWPI_Focus::getRemotePellarumFocus(), "X");
    // Four calls so far plus one, because only one of the two registrations is left.
    EXPECT_EQ(m_a.seen.size(), 5u);
    EXPECT_EQ(m_a.seen.back(), "");
    EXPECT_EQ(m_b.seen.back(), "");
}

TEST_F(FocusTest, LongNamesAreCut)
{
    std::string longName(300, 'n');
    YWPI_Focus::setFocus(longName.c_str());
    // At most 255 characters are kept, so the 300 given here lose their last 45. The client name
    // below has the same limit.
    EXPECT_EQ(std::string(YWPI_Focus::getFocus()), longName.substr(0, 255));
    YWPI_Focus::setFocusClientName(longName.c_str());
    EXPECT_EQ(strlen(YWPI_Focus::getFocusClientName(false)), 255u);
    YWPI_Focus::setFocusPseudoClientName("pseudo");
    // An empty pseudo name does not clear the one set before.
    YWPI_Focus::setFocusPseudoClientName("");
    EXPECT_STREQ(YWPI_Focus::getFocusPseudoClientName(), "pseudo");

    // Room for the terminator only: the call still reports success and gives an empty text.
    char small[1] = {'x'};
    EXPECT_EQ(getFocusClientName(small, 1), 0);
    EXPECT_EQ(small[0], '\0');
    // Reads the client name set above: size 4 gives three characters and the terminator.
    char four[4];
    getFocusClientName(four, 4);
    EXPECT_STREQ(four, "nnn");
}

// Registered from inside a callback, which has no access to the fixture, so this recorder lives at
// namespace scope.
Calls g_added;
void removeSelf(const char* focus, void* argument)
{
    record(focus, argument);
    YWPI_Focus::delFocusChangedCB(removeSelf, argument);
}
// Removes itself and appends another callback in the same call, so the list both shrinks and grows
// while setFocus is walking it.
void addAnother(const char* focus, void* argument)
{
    record(focus, argument);
    YWPI_Focus::delFocusChangedCB(addAnother, argument);
    YWPI_Focus::addFocusChangedCB(record, &g_added);
}

TEST_F(FocusTest, CallbacksMayChangeTheListWhileCalled)
{
    YWPI_Focus::addFocusChangedCB(removeSelf, &m_a);
    YWPI_Focus::addFocusChangedCB(addAnother, &m_b);
    YWPI_Focus::setFocus("InstC");
    // The second change shows that both removals lasted: only g_added hears of InstD.
    YWPI_Focus::setFocus("InstD");
    EXPECT_EQ(m_a.seen, (std::vector<std::string>{"InstC"}));
    EXPECT_EQ(m_b.seen, (std::vector<std::string>{"InstC"}));
    // Appended during the first walk, so called by it too.
    EXPECT_EQ(g_added.seen, (std::vector<std::string>{"InstC", "InstD"}));
    // TearDown removes the registrations of m_a and m_b only, so this one has to be removed here
    // or later tests would still call it.
    YWPI_Focus::delFocusChangedCB(record, &g_added);
}

TEST_F(FocusTest, RegistryRootPrefix)
{
    // Exactly one trailing slash is cut: "/mnt/alt/" becomes "/mnt/alt", and "/mnt/alt//" below
    // becomes "/mnt/alt/".
    YWPI_Focus::setRegRoot("/mnt/alt/");
    EXPECT_STREQ(YWPI_Focus::getRegRoot(), "/mnt/alt");
    {
        YwRegKey key(false);
        // The prefix goes in front of the usual root and is taken up by a key object made after it
        // was set.
        EXPECT_EQ(key.getRoot(), "/mnt/alt" + root());
    }
    YWPI_Focus::setRegRoot("/mnt/alt//");
    EXPECT_STREQ(YWPI_Focus::getRegRoot(), "/mnt/alt/");
    YWPI_Focus::setRegRoot(nullptr);
    EXPECT_STREQ(YWPI_Focus::getRegRoot(), "/mnt/alt/");
    // Null leaves the prefix alone, while an empty text removes it. This also restores the state
    // the tests that follow need.
    YWPI_Focus::setRegRoot("");
    EXPECT_STREQ(YWPI_Focus::getRegRoot(), "");
    YwRegKey key(false);
    EXPECT_EQ(key.getRoot(), root());
}

TEST_F(FocusTest, ServiceMarkAndProductType)
{
    EXPECT_EQ(getProductType(), 1);
    markAsService();
    EXPECT_EQ(YWPI_Focus::IsAServer.load(), 1);
    // There is no expectation on this call: that the test gets past it shows that it returned.
    YWPI_Focus::doCrashThisProcess(true, "goes on");
}

TEST_F(FocusTest, TextsReadWhileOtherThreadsSetThem)
{
    // The two texts differ in length and in letter, so a mixture of both, or one cut short, equals
    // neither and counts as torn.
    const std::string names[] = {std::string(200, 'a'), std::string(10, 'b')};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Both texts are set before the threads start, so the reader cannot meet a value left by an
    // earlier test.
    YWPI_Focus::setFocusClientName(names[0].c_str());
    YWPI_Focus::setFocus("InstX");
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            YWPI_Focus::setFocusClientName(names[i % 2].c_str());
            YWPI_Focus::setFocus(i % 2 ? "InstX" : "InstY");
        }
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            // Copied into a string first, so that both comparisons look at the same text while the
            // writer goes on.
            std::string c = YWPI_Focus::getFocusClientName(false);
            if (c != names[0] && c != names[1])
                ++torn;
            std::string f = YWPI_Focus::getFocus();
            if (f != "InstX" && f != "InstY")
                ++torn;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
