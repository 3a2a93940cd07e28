/*
 * Calls the firewall's C entry points for registry values, settings, directories, logging, the
 * files lock and the listening-port list, and checks return codes, stored text and captured log
 * lines. Tests store and read values with setRaw and getRaw, so what a call really left behind is
 * seen apart from the call itself. Some getters remember their first answer for the life of the
 * process; those are exercised in tests named DISABLED_, which an ordinary test starts by name
 * through runFresh after preparing the registry. Parent and fresh child work on the same registry
 * tree, so the order of preparation and runs matters. Lock tests use child processes to act as the
 * competitor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FirewallTestSupport.h"
#include "core/YwException.h"
#include "firewall/YwFwError.h"
#include "firewall/YwFwInternal.h"
#include "firewall/YwFwUtils.h"
#include "registry/YWPI_Focus.h"
#include "support/OtherUser.h"
#include "ywfw.h"

namespace {

using fwtest::getRaw;
using fwtest::kInstanceKey;
using fwtest::setRaw;

// The directory that "~Firewall" stands for while the focus is Instance001. Raw access uses this
// full path, so it keeps working when a test changes the focus.
const std::string kFirewall = std::string(kInstanceKey) + "/Firewall";
const std::string kBase = std::string(kInstanceKey) + "/Base";

class FwRegistry : public fwtest::FirewallTest {};

// The return value carries the outcome: 0 when the text and its terminator fit, the size needed
// when they do not, and -1 when the key or the value is missing.
TEST_F(FwRegistry, ReadsUnderTheFocusWithBufferSizes)
{
    // "abcd" needs 5 bytes with its terminator and just fills the buffer; "abcde" needs 6, which
    // is the number the second read returns.
    setRaw(kFirewall, "sA", "abcd");
    setRaw(kFirewall, "sB", "abcde");
    char buf[5];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ywfw_get_reg_value("~Firewall", "sA", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcd");
    // Filled again so that a partial copy would show: a read that does not fit must leave the
    // buffer untouched. It then holds no terminator, hence the explicit length in the comparison
    // below.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ywfw_get_reg_value("~Firewall", "sB", buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 5), "xxxxx");
    EXPECT_EQ(ywfw_get_reg_value("~Firewall", "sMissing", buf, sizeof buf), -1);
    EXPECT_EQ(ywfw_get_reg_value("~Nothing", "sA", buf, sizeof buf), -1);
    // An absolute key as it stands.
    char big[64];
    EXPECT_EQ(ywfw_get_reg_value("Orvanta/Instance001/Firewall", "sA", big, sizeof big), 0);
    EXPECT_STREQ(big, "abcd");
}

TEST_F(FwRegistry, WritesNeedTheInstanceUnderTheRootInForce)
{
    EXPECT_EQ(ywfw_set_reg_value("~Firewall", "sX", "1"), 0);
    EXPECT_EQ(getRaw(kFirewall, "sX"), "1");
    // A key without "~" is taken from the registry root, so it does not depend on the focus, and
    // its directories are created by the write.
    EXPECT_EQ(ywfw_set_reg_value("Other/Key", "sY", "2"), 0);
    EXPECT_EQ(getRaw("Other/Key", "sY"), "2");
    // Without the instance's directory a "~" write fails silently.
    fwtest::LogCapture capture;
    regtest::removeAll(regtest::g_root + "/Orvanta");
    EXPECT_EQ(ywfw_set_reg_value("~Firewall", "sX", "3"), -1);
    // The failed write must not bring the instance's tree back into being, and it logs nothing,
    // unlike the errors in the next test.
    EXPECT_FALSE(regtest::exists(regtest::g_root + "/Orvanta"));
    EXPECT_TRUE(capture.writer().lines().empty());
}

TEST_F(FwRegistry, RegistryErrorsAreLoggedAndNeverThrown)
{
    fwtest::LogCapture capture;
    // A new-line cannot be stored; the registry layer throws and the glue reports it.
    EXPECT_EQ(ywfw_set_reg_value("~Firewall", "sX", "a\nb"), -1);
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches at the start only, so this fixes the prefix and leaves the
    // registry layer's own reason after the colon open.
    EXPECT_EQ(lines[0].text.rfind("ERROR: Unable to open registry key \"~Firewall\": ", 0), 0u) << lines[0].text;
    // An empty value name is refused with -1 by both the write and the read, again without an
    // exception reaching the caller.
    EXPECT_EQ(ywfw_set_reg_value("~Firewall", "", "x"), -1);
    char buf[8];
    EXPECT_EQ(ywfw_get_reg_value("~Firewall", "", buf, sizeof buf), -1);
}

TEST_F(FwRegistry, FocusThatCannotNameAKey)
{
    setRaw(kFirewall, "sA", "abcd");
    char buf[16];
    // Put into a path, these would add a level, climb out of the registry's product directory or
    // name that directory itself. Each call has to fail as if there were no such key, and without
    // a log line.
    for (const char* focus : {"a/b", "..", "."}) {
        YWPI_Focus::setFocus(focus);
        fwtest::LogCapture capture;
        EXPECT_EQ(ywfw_get_reg_value("~Firewall", "sA", buf, sizeof buf), -1) << focus;
        EXPECT_EQ(ywfw_set_reg_value("~Firewall", "sA", "x"), -1) << focus;
        // Starts at a value other than 0 so that the check below proves the call sets the count
        // even when it returns null.
        int count = 5;
        EXPECT_EQ(ywfw_get_subkey_list("~Firewall", &count), nullptr) << focus;
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(capture.writer().lines().empty()) << focus;
    }
    // The focus outlives the loop, so it is put back. The raw read then shows that none of the
    // refused writes of "x" reached the real key.
    YWPI_Focus::setFocus("Instance001");
    EXPECT_EQ(getRaw(kFirewall, "sA"), "abcd");
}

TEST(FwRegistryFresh, DISABLED_NoFocus)
{
    // GoogleTest leaves DISABLED_ tests out of a normal run, but they can be switched on for a
    // whole run. This guard then skips the body, which relies on a process where nothing has set a
    // focus yet.
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    ASSERT_STREQ(YWPI_Focus::getFocus(), "");
    // Without a focus no debug log opens, so no line can appear anywhere.
    testlog::DebugLogCapture capture(0, false);
    EXPECT_FALSE(capture.ready());
    char buf[16];
    EXPECT_EQ(ywfw_get_reg_value("~Firewall", "sA", buf, sizeof buf), -1);
    EXPECT_EQ(ywfw_set_reg_value("~Firewall", "sA", "x"), -1);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(FwRegistry, NoFocusInAFreshProcess)
{
    // Run in a new process because the focus is static state, and the child starts by requiring
    // that it is still empty.
    EXPECT_TRUE(fwtest::runFresh("FwRegistryFresh.DISABLED_NoFocus", {"ORVANTA_INST", "ORVANTA_VM"}));
}

TEST_F(FwRegistry, SubKeyLists)
{
    for (const char* sub : {"One", "Two", "Three"})
        setRaw(std::string(kInstanceKey) + "/Machines/" + sub, "sV", "1");
    regtest::makeDirs(regtest::g_root + "/" + kInstanceKey + "/Empty");
    int count = -1;
    // The names come back in one string, separated by single spaces, which the caller releases
    // with free().
    char* list = ywfw_get_subkey_list("~Machines", &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 3);
    std::string text(list);
    free(list);
    // The order of the names is not promised, so the text is checked by length (3 + 3 + 5 letters
    // and 2 spaces make 13), by content, and by having no doubled, leading or trailing space.
    EXPECT_EQ(text.size(), strlen("One Two Three"));
    for (const char* sub : {"One", "Two", "Three"})
        EXPECT_NE(text.find(sub), std::string::npos);
    EXPECT_EQ(text.find("  "), std::string::npos);
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), ' ');
    // An existing key without subkeys gives an empty string, still to be freed, while a missing
    // key gives null. The count is 0 in both cases, so only the pointer tells them apart.
    list = ywfw_get_subkey_list("Orvanta/Instance001/Empty", &count);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(count, 0);
    free(list);
    count = 7;
    EXPECT_EQ(ywfw_get_subkey_list("~NoSuchKey", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ywfw_get_subkey_list("No/Such/Key", nullptr), nullptr);
    EXPECT_EQ(ywfw_get_producttype(), YWPI_Focus::getProductType());
}

// Settings ------------------------------------------------------------------------------------

TEST_F(FwRegistry, IntegerSettingsTable)
{
    // Leading digits are the value and what follows them is ignored: "42abc" gives 42. A number
    // out of range is moved to the nearer bound but stays stored as it was: with 5 to 3600, "2"
    // gives 5 and "99999" gives 3600. Text that does not begin with a digit, a sign included,
    // gives the default and is replaced by the default between asterisks. Reading such a marker
    // gives the default again. A twenty-digit number ends at the upper bound and does not wrap.
    const struct {
        const char* stored; // null: missing
        int def, low, high, expected;
        const char* after;  // the stored text afterwards
    } rows[] = {
        {"2", 300, 5, 3600, 5, "2"},
        {"99999", 300, 5, 3600, 3600, "99999"},
        {"300 x", 300, 5, 3600, 300, "300 x"},
        {"42abc", 300, 5, 3600, 42, "42abc"},
        {"-5", 300, 5, 3600, 300, "*300*"},
        {"+7", 300, 5, 3600, 300, "*300*"},
        {"", 300, 5, 3600, 300, "*300*"},
        {nullptr, 120, 1, 3600, 120, "*120*"},
        {"*120*", 120, 1, 3600, 120, "*120*"},
        {"7", 0, 0, 1, 1, "7"},
        {"word", 0, 0, 1, 0, "*0*"},
        {"99999999999999999999", 30, 1, 3600, 3600, "99999999999999999999"},
    };
    for (const auto& r : rows) {
        if (r.stored != nullptr)
            setRaw(kFirewall, "nV", r.stored);
        else
            fwtest::delRaw(kFirewall, "nV");
        EXPECT_EQ(get_reg_int("~Firewall", "nV", r.def, r.low, r.high), r.expected) << (r.stored ? r.stored : "-");
        EXPECT_EQ(getRaw(kFirewall, "nV"), r.after) << (r.stored ? r.stored : "-");
    }
    // A value of 2000 characters is read whole.
    std::string longValue = "42" + std::string(1998, ' ');
    setRaw(kFirewall, "nV", longValue);
    EXPECT_EQ(get_reg_int("~Firewall", "nV", 300, 5, 3600), 42);
    // The same length without a leading digit: the whole word is replaced by the marker, with
    // nothing of it left behind.
    std::string longWord(2000, 'w');
    setRaw(kFirewall, "nV", longWord);
    EXPECT_EQ(get_reg_int("~Firewall", "nV", 300, 5, 3600), 300);
    EXPECT_EQ(getRaw(kFirewall, "nV"), "*300*");
}

TEST(FwSettingsFresh, DISABLED_MarkerReadAgain)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    std::string props = regtest::g_root + "/" + kFirewall + "/.properties";
    struct stat before, after;
    // Equal text alone would not show a rewrite with the same content. A replaced file would have
    // another inode and one written in place another modification time, so both are compared, down
    // to nanoseconds.
    ASSERT_EQ(stat(props.c_str(), &before), 0);
    std::string text = regtest::readFile(props);
    EXPECT_EQ(YwFwUtils::getConnectTimeout(), 120);
    ASSERT_EQ(stat(props.c_str(), &after), 0);
    EXPECT_EQ(regtest::readFile(props), text);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(FwSettingsFresh, DISABLED_CachedAndLiveGetters)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    // The first six getters keep the value of their first call, so the second column of text has
    // no effect on them. The last three read the registry each time: "nNO_SVCPORTS_CHECKS" goes
    // from 0 to 1, "nDISABLE_YWFWD" from 1 to 0, and "nCLNT_DEBUG" stored as 7 comes back as 1.
    const struct {
        const char* name;
        int (*get)();
        const char* first;
        int firstValue;
        const char* second;
        int secondValue; // what the getter gives after the change
    } rows[] = {
        {"nKEEP_ALIVE", [] { return YwFwUtils::getKeepAliveInterval(); }, "60", 60, "90", 60},
        {"nCLNT_BIND_TIMEOUT", [] { return YwFwUtils::getBindTimeout(); }, "10", 10, "20", 10},
        {"nCLNT_DAEMON_INIT_INTERVAL", [] { return YwFwUtils::getDaemonInitInterval(); }, "3", 3, "4", 3},
        {"nCLNT_RESOLVE_TIMEOUT", [] { return YwFwUtils::getYwdResolveTimeout(); }, "5", 5, "6", 5},
        {"nBIND_OPEN_PORTS_ONLY", [] { return int(YwFwUtils::getBindOpenPortsOnly()); }, "1", 1, "0", 1},
        {"nCLNT_EMULATE_BSD_BIND", [] { return int(YwFwUtils::getEmulateBSDBindFlag()); }, "1", 1, "0", 1},
        {"nNO_SVCPORTS_CHECKS", [] { return int(YwFwUtils::getNoSvcPortsChecks()); }, "0", 0, "1", 1},
        {"nDISABLE_YWFWD", [] { return int(YwFwUtils::getDisableYWFWD()); }, "1", 1, "0", 0},
        {"nCLNT_DEBUG", [] { return YwFwUtils::getDebugFlag(); }, "0", 0, "7", 1},
    };
    for (const auto& r : rows) {
        // The first value has to be stored before the getter's first call in this process, since a
        // cached getter would otherwise hold on to something else. That is why the test needs a
        // fresh child.
        setRaw(kFirewall, r.name, r.first);
        EXPECT_EQ(r.get(), r.firstValue) << r.name;
        setRaw(kFirewall, r.name, r.second);
        EXPECT_EQ(r.get(), r.secondValue) << r.name;
    }
}

TEST_F(FwRegistry, SettingsMarkersAndCaches)
{
    // The marker written here is read again by a new process, which rewrites nothing.
    fwtest::delRaw(kFirewall, "nCLNT_CONNECT_TIMEOUT");
    // Leaves the marker in the file before the child starts; the child compares the file with the
    // state it finds on entry.
    EXPECT_EQ(get_reg_int("~Firewall", "nCLNT_CONNECT_TIMEOUT", 120, 1, 3600), 120);
    EXPECT_EQ(getRaw(kFirewall, "nCLNT_CONNECT_TIMEOUT"), "*120*");
    EXPECT_TRUE(fwtest::runFresh("FwSettingsFresh.DISABLED_MarkerReadAgain"));
    EXPECT_TRUE(fwtest::runFresh("FwSettingsFresh.DISABLED_CachedAndLiveGetters"));
}

// Directories ---------------------------------------------------------------------------------

TEST(FwDirsFresh, DISABLED_Directories)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    // With no "dEVLOGDIR" stored the answer is the default, and that default is remembered: the
    // value stored next changes nothing.
    EXPECT_STREQ(ywfw_get_log_dir(), "/var/log");
    setRaw(std::string(kInstanceKey) + "/EventManager", "dEVLOGDIR", "/srv/logs");
    EXPECT_STREQ(ywfw_get_log_dir(), "/var/log");
    // Null and empty are ignored and keep the current directory; a real path replaces it, even
    // after the first read.
    ywfw_set_log_dir(nullptr);
    ywfw_set_log_dir("");
    EXPECT_STREQ(ywfw_get_log_dir(), "/var/log");
    ywfw_set_log_dir("/my/logs");
    EXPECT_STREQ(ywfw_get_log_dir(), "/my/logs");
    // A longer path is cut to 1023 characters, not refused.
    ywfw_set_log_dir(std::string(2000, 'd').c_str());
    EXPECT_EQ(strlen(ywfw_get_log_dir()), 1023u);

    // Null answers are not remembered, unlike found ones: once "dBASEHOME" is stored, the same
    // calls find it. The configuration directory falls back to the base directory and then keeps
    // that answer, so "sConfigDir" stored afterwards comes too late.
    EXPECT_EQ(ywfw_get_config_dir(), nullptr);
    EXPECT_EQ(ywfw_get_base_dir(), nullptr);
    setRaw(kBase, "dBASEHOME", "/opt/base");
    EXPECT_STREQ(ywfw_get_base_dir(), "/opt/base");
    EXPECT_STREQ(ywfw_get_config_dir(), "/opt/base");
    setRaw(kBase, "sConfigDir", "/opt/config");
    EXPECT_STREQ(ywfw_get_config_dir(), "/opt/base");
    EXPECT_STREQ(ywfw_get_temp_dir(), fwtest::fwTempDir().c_str());
}

TEST(FwDirsFresh, DISABLED_ConfigDirFirstAndThreads)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    // With both values present before the first read, "sConfigDir" wins over "dBASEHOME".
    setRaw(kBase, "sConfigDir", "/opt/config");
    setRaw(kBase, "dBASEHOME", "/opt/base");
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // never moves. The threads race for the first, uncached call, and all must get the complete
    // path.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] {
            const char* dir = ywfw_get_config_dir();
            seen[i] = dir != nullptr ? dir : "(null)";
        });
    for (auto& t : threads)
        t.join();
    for (const std::string& s : seen)
        EXPECT_EQ(s, "/opt/config");
}

TEST(FwDirsFresh, DISABLED_NoTempDir)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    fwtest::delRaw(kBase, "dORVANTATEMPDIR");
    try {
        // The lock function itself throws when the temporary directory is not configured. The
        // port-list functions below meet the same error, log it under their own names and return
        // -1.
        ywfw_lock_fw_files();
        ADD_FAILURE() << "no error";
    } catch (const YwFwError& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.text, "Failed to retrieve Orvanta Config directory.");
    }
    fwtest::LogCapture capture;
    EXPECT_EQ(ywfw_svcports_add(8400, 1), -1);
    EXPECT_EQ(ywfw_svcports_del(8400, 1), -1);
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].function, "ywfw_svcports_add");
    EXPECT_EQ(lines[0].text, "ERROR: Failed to retrieve Orvanta Config directory.");
    EXPECT_EQ(lines[1].function, "ywfw_svcports_del");
    // Starts as true so that false can only come from getRaw: a failed update must not create the
    // list value.
    bool found = true;
    getRaw(std::string(kInstanceKey) + "/Runtime", "sSvcListenPorts", &found);
    EXPECT_FALSE(found);
}

TEST_F(FwRegistry, DirectoriesInFreshProcesses)
{
    // The first child expects null directories, so the base directory must be gone before it
    // starts. What that child stores stays in the shared tree and is cleared before the next run.
    // The last child deletes "dORVANTATEMPDIR", so it runs after the others.
    fwtest::delRaw(kBase, "dBASEHOME");
    EXPECT_TRUE(fwtest::runFresh("FwDirsFresh.DISABLED_Directories"));
    regtest::removeAll(regtest::g_root + "/" + kInstanceKey + "/EventManager");
    fwtest::delRaw(kBase, "dBASEHOME");
    fwtest::delRaw(kBase, "sConfigDir");
    EXPECT_TRUE(fwtest::runFresh("FwDirsFresh.DISABLED_ConfigDirFirstAndThreads"));
    EXPECT_TRUE(fwtest::runFresh("FwDirsFresh.DISABLED_NoTempDir"));
}

// Log sink ------------------------------------------------------------------------------------

TEST_F(FwRegistry, LogSink)
{
    fwtest::LogCapture capture;
    // The mask filters debug messages only. With it at 0 the first call (third argument 0) writes
    // nothing, while the second (third argument 1) is still written, with the "ERROR: " prefix.
    ywfw_log_mask = 0;
    ywfw_log_msg(0, 0, 0, "f", "debug %d", 1);
    ywfw_log_msg(0, 0, 1, "f", "error %d", 2);
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "ERROR: error 2");
    EXPECT_EQ(lines[0].level, 0); // an error shows as level 0 in the file
    EXPECT_EQ(lines[0].function, "f");

    ywfw_log_mask = 0x7FFFFFFF;
    ywfw_log_msg(0, 0, 0, "", "%s", std::string(5000, 'a').c_str());
    ywfw_log_msg(0, 0, 1, nullptr, "%s", std::string(5000, 'b').c_str());
    ywfw_log_msg(0, 0, 0, "", "%s(): peer said \"%s\"", "fn", "one\ntwo\x7f\tend");
    // A line holds at most 4095 characters. After 4093 there is room for 2, but the new-line would
    // become the 4 characters \x0a, so it is dropped whole.
    ywfw_log_msg(0, 0, 0, "", "%s", (std::string(4093, 'c') + "\n").c_str());
    // Percent signs inside an argument must come out as they are; the finished text must not go
    // through formatting a second time.
    ywfw_log_msg(0, 0, 0, "", "%s", "%s%n");
    lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].text, std::string(4095, 'a'));
    EXPECT_EQ(lines[1].level, 0);
    // The prefix counts towards the limit: 7 characters of "ERROR: " and 4088 of the message make
    // 4095.
    EXPECT_EQ(lines[2].text, "ERROR: " + std::string(4088, 'b'));
    // Control characters are written as \x and two hex digits, so a peer's text cannot start a new
    // log line. The tab is the exception and stays.
    EXPECT_EQ(lines[3].text, "fn(): peer said \"one\\x0atwo\\x7f\tend\"");
    // An escape that does not fit whole is left out.
    EXPECT_EQ(lines[4].text, std::string(4093, 'c'));
    EXPECT_EQ(lines[5].text, "%s%n");
}

// File lock and listening ports ---------------------------------------------------------------

// The firewall's lock file is closed to other users: one who could open it could hold a read
// lock and stop the firewall file lock for good. One of theirs at the name is replaced.
TEST_F(FwRegistry, TheFileLockIsClosedToOtherUsers)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string folderPath = fwtest::fwTempDir();
    const std::string lockFile = folderPath + "/FwLock.txt";
    // The other user can enter and write in this folder, so a refused open below is due to the
    // lock file's own mode and not to the folder.
    ASSERT_TRUE(otheruser::ShareLikeTmp(folderPath));
    const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const struct {
        const char* what;
        mode_t before; // 0: no file there
    } cases[] = {{"made by the lock", 0}, {"left 0644 by an older version", 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(lockFile.c_str());
        if (c.before != 0) {
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, c.before);
            ASSERT_GE(fd, 0);
            // The mode given to open is narrowed by the umask; fchmod makes sure the file really
            // is 0644, which the lock must then deal with.
            ASSERT_EQ(fchmod(fd, c.before), 0);
            close(fd);
        }
        void* handle = ywfw_lock_fw_files();
        ASSERT_NE(handle, nullptr);
        struct stat st;
        ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Tried while the lock is still held. 'E' means the open failed, 'O' that it succeeded.
        otheruser::Holder stranger([&] { return openat(folder, "FwLock.txt", O_RDONLY) < 0 ? 'E' : 'O'; });
        EXPECT_EQ(stranger.answer(), 'E') << "the other user could open the lock file";
        ywfw_unlock_fw_files(handle);
    }
    // One of theirs at the name is replaced by one of root's, never used or narrowed.
    unlink(lockFile.c_str());
    otheruser::Holder plant([&] { return openat(folder, "FwLock.txt", O_RDWR | O_CREAT, 0666) >= 0 ? 'K' : 'X'; });
    ASSERT_EQ(plant.answer(), 'K');
    close(folder);
    void* handle = ywfw_lock_fw_files();
    ASSERT_NE(handle, nullptr);
    struct stat st;
    // lstat looks at the name itself, so a link left there would not pass for a file of root's.
    ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ywfw_unlock_fw_files(handle);
}

TEST_F(FwRegistry, FileLockExcludesAnotherProcess)
{
    void* handle = ywfw_lock_fw_files();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(regtest::exists(fwtest::fwTempDir() + "/FwLock.txt"));
    // While it is held another process waits (here with a short limit) ...
    EXPECT_EQ(regtest::runChild([] { return ywfw_internal::lockFwFilesWithin(200) == nullptr ? 0 : 1; }), 0);
    ywfw_unlock_fw_files(handle);
    // ... and gets it once it is released.
    EXPECT_EQ(regtest::runChild([] {
                  void* h = ywfw_lock_fw_files();
                  ywfw_unlock_fw_files(h);
                  return h != nullptr ? 0 : 1;
              }),
              0);
    // Unlocking null is accepted and does nothing.
    ywfw_unlock_fw_files(nullptr);
}

TEST_F(FwRegistry, ListUpdatesGiveUpAfterTheirBound)
{
    EXPECT_EQ(ywfw_internal::listLockTimeoutMs(), 30000);
    void* handle = ywfw_lock_fw_files();
    // The short bound is set in the child, so this process keeps its 30000 ms. The lock is held
    // here throughout, so both updates must time out. The exit code tells what went wrong: 1 for
    // an update that did not fail, 2 for wrong log lines.
    int rc = regtest::runChild([] {
        ywfw_internal::setListLockTimeoutMs(100);
        fwtest::LogCapture capture;
        if (ywfw_svcports_add(8400, 1) != -1 || ywfw_svcports_del(8400, 1) != -1)
            return 1;
        auto lines = capture.writer().lines();
        if (lines.size() != 2 || lines[0].text != "ERROR: Timed out waiting for the firewall files lock" ||
            lines[0].function != "ywfw_svcports_add")
            return 2;
        return 0;
    });
    ywfw_unlock_fw_files(handle);
    EXPECT_EQ(rc, 0);
    bool found = true;
    getRaw(std::string(kInstanceKey) + "/Runtime", "sSvcListenPorts", &found);
    EXPECT_FALSE(found);
}

// The list is one registry string of port@pid items separated by spaces. These helpers reach it
// directly, so the tests can plant text that the update functions would not write themselves.
class FwSvcPorts : public fwtest::FirewallTest {
protected:
    const std::string m_key = std::string(kInstanceKey) + "/Runtime";
    std::string stored() { return getRaw(m_key, "sSvcListenPorts"); }
    void store(const char* text) { setRaw(m_key, "sSvcListenPorts", text); }
};

TEST_F(FwSvcPorts, UpdatesTable)
{
    // Adding drops every item with that port, whichever process it names, and appends the new one
    // at the end. Deleting needs port and pid to match, except that port 0 stands for all ports of
    // that pid. Ports compare as whole numbers, so 18400 survives work on 8400. Each changed list
    // is written with single spaces: "8400@1  8400@7\t8401@1 " plus 8400@5 becomes "8401@1
    // 8400@5".
    const struct {
        const char* before; // null: missing
        bool add;
        int port;
        int64_t pid;
        const char* after;
    } rows[] = {
        {nullptr, true, 8400, 1234, "8400@1234"},
        {"8400@1234 8401@1234", true, 8400, 99, "8401@1234 8400@99"},
        {"18400@1 8400@2", true, 8400, 3, "18400@1 8400@3"},
        {"8400@1  8400@7\t8401@1 ", true, 8400, 5, "8401@1 8400@5"},
        {"8400@1 8401@1 8402@2", false, 0, 1, "8402@2"},
        {"8400@1", false, 8400, 2, "8400@1"},
        {"8400@1 8401@2 8400@3", false, 8400, 3, "8400@1 8401@2"},
        {"18400@1 8400@1", false, 8400, 1, "18400@1"},
        {nullptr, false, 8400, 1, ""},
        {"", true, 80, 9223372036854775807LL, "80@9223372036854775807"},
    };
    for (const auto& r : rows) {
        if (r.before != nullptr)
            store(r.before);
        else
            fwtest::delRaw(m_key, "sSvcListenPorts");
        int rc = r.add ? ywfw_svcports_add(r.port, r.pid) : ywfw_svcports_del(r.port, r.pid);
        // Deleting something that is not in the list, or from a missing list, is a success too.
        EXPECT_EQ(rc, 0) << (r.before ? r.before : "-");
        EXPECT_EQ(stored(), r.after) << (r.before ? r.before : "-");
    }
}

TEST_F(FwSvcPorts, ReadingAndLongValues)
{
    // An item without a port and pid is skipped, and characters after the pid's digits are
    // ignored, so "8401@2x" counts as pid 2.
    store("8400@1  junk 8401@2x");
    ywlist_head list;
    // The head needs no preparation by the caller: ywfw_svcports_get links it up itself. The list
    // is circular, so a walk ends on coming back to the head.
    list.next = list.prev = nullptr;
    EXPECT_EQ(ywfw_svcports_get(&list), 0);
    std::vector<std::pair<int, int64_t>> got;
    for (ywlist_head* e = list.next; e != &list; e = e->next) {
        ywfw_svcport* p = ywlist_entry(e, ywfw_svcport, link);
        got.emplace_back(p->port, p->pid);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int64_t>>{{8400, 1}, {8401, 2}}));
    // Frees the entries and leaves the head as a valid empty list, so it can be used again below.
    ywfw_svcports_free(&list);
    EXPECT_TRUE(ywlist_empty(&list));
    ywfw_svcports_free(nullptr);

    // Over 4095 characters: read through a buffer of the reported size.
    std::string text;
    // 600 items of 5 port digits, an "@" and 1 to 3 pid digits, with 599 spaces, come to 5889
    // characters.
    for (int i = 0; i < 600; ++i)
        text += (i ? " " : "") + std::to_string(10000 + i) + "@" + std::to_string(i);
    ASSERT_GT(text.size(), 4095u);
    store(text.c_str());
    EXPECT_EQ(ywfw_svcports_get(&list), 0);
    int n = 0;
    for (ywlist_head* e = list.next; e != &list; e = e->next)
        ++n;
    EXPECT_EQ(n, 600);
    ywfw_svcports_free(&list);
    // Port 10000 is the first item, as 10000@0. Adding it for another pid removes that item and
    // appends the new one, so the expected text is everything after the first space plus the new
    // item. Had the long value been cut on reading, later items would be missing.
    EXPECT_EQ(ywfw_svcports_add(10000, 777777), 0);
    EXPECT_EQ(stored(), text.substr(text.find(' ') + 1) + " 10000@777777");
    EXPECT_EQ(ywfw_svcports_del(0, 777777), 0);
    EXPECT_EQ(stored(), text.substr(text.find(' ') + 1));
}

TEST_F(FwSvcPorts, ConcurrentProcessesKeepEachOthersItems)
{
    const int kChildren = 4, kRounds = 15;
    std::vector<pid_t> pids;
    // Each child updates the same string 45 times, three calls in each of 15 rounds. An update
    // reads, changes and writes the whole list, so without the lock around all of it one child
    // would overwrite another's items.
    for (int c = 0; c < kChildren; ++c)
        pids.push_back(regtest::spawnChild([c] {
            int port = 9000 + c;
            for (int i = 0; i < kRounds; ++i) {
                if (ywfw_svcports_add(port, getpid()) != 0 || ywfw_svcports_add(port + 100, getpid()) != 0)
                    return 1;
                if (ywfw_svcports_del(port + 100, getpid()) != 0)
                    return 2;
            }
            return 0;
        }));
    std::vector<std::string> expected;
    for (int c = 0; c < kChildren; ++c) {
        EXPECT_EQ(regtest::waitChild(pids[c], 120), 0);
        // Adding the same port again replaces its item, and port + 100 is removed in every round,
        // so exactly one item per child remains, for example 9000@ followed by the first child's
        // pid.
        expected.push_back(std::to_string(9000 + c) + "@" + std::to_string(pids[c]));
    }
    std::vector<std::string> items;
    std::string text = stored();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        items.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    // The order in the list depends on which child wrote last, so both sides are sorted as text
    // before they are compared. A lost, doubled or left-over item still shows.
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);
}

} // namespace
