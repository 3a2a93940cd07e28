// Extraction of compressed versions and the log folder cleaner, on fixture folders.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstring>

#include "HousekeepingSupport.h"
#include "debuglog/C7zip.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebugLogFolderCleaner.h"
#include "debuglog/EvDebugLogPrune.h"
#include "support/OtherUser.h"
#include "ywlogtimer.h"

using hktest::age;
using hktest::exists;
using hktest::HousekeepingTest;
using hktest::kDay;
using hktest::kHour;

namespace {

// Win32 error 774 as an HRESULT: 0x8007 marks a failure of the Win32 facility, and the low half
// 0x0306 is 3 * 256 + 6 = 774.
const HRESULT kWin32_774 = static_cast<HRESULT>(0x80070306);
// The second that fakeClock() returns. Time stands still until a test changes it, which makes
// folder names built from the time predictable.
time_t g_now = 0;
time_t fakeClock()
{
    return g_now;
}

// The names in a folder but "." and "..", as one text.
std::string namesIn(const std::string& folder)
{
    // Each name is followed by a space, so a folder holding just abc gives "abc ". A folder that
    // cannot be opened gives an empty text too, so an empty result does not prove that the folder
    // exists.
    std::string names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names += name + " ";
        }
        closedir(dir);
    }
    return names;
}


// Adds a temporary folder, m_temp, and points the registry's temporary directory setting at it.
// What DeCompressLogFile creates therefore lands below the test's own folder and is removed with
// it.
class Extract : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        m_temp = m_dir + "/tmp";
        ASSERT_EQ(::mkdir(m_temp.c_str(), 0755), 0);
        dltest::setText("dORVANTATEMPDIR", m_temp, "Base");
    }
    void TearDown() override
    {
        // Taken off here and not in the test bodies, so it also happens when a failed ASSERT has
        // ended a body early. Otherwise a later test could still run on g_now.
        debuglog_test::SetHousekeepingClock(nullptr);
        HousekeepingTest::TearDown();
    }
    // An archive made by the system's bzip2.
    std::string systemArchive(const std::string& name, const std::string& bytes)
    {
        // bzip2 -z replaces its input, so after this call the plain log is gone and only the .bz2
        // is left. The returned name is relative to the log folder, as DeCompressLogFile takes it.
        hktest::writeFile(log(name), bytes);
        EXPECT_EQ(hktest::run({"/usr/bin/bzip2", "-z", log(name)}), 0);
        return name + ".bz2";
    }
    std::string m_temp;
};

// Points the log folder setting at m_logs, so that a cleaner pass works on the files whose ages
// make() has set.
class Cleaner : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        dltest::setText("dEVLOGDIR", m_logs);
    }
    void make(const std::string& relative, long long secondsAgo)
    {
        const std::string path = log(relative);
        // Creates the parent folders from the top down: for X/y/old.txt first X, then X/y. The
        // results are ignored because an earlier make() may have created them already.
        for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1))
            ::mkdir(log(relative.substr(0, at)).c_str(), 0755);
        hktest::writeFile(path, "x");
        // Has to come after the write, which would set the time back to now. Just the file is
        // aged; folders made above keep their current time.
        age(path, secondsAgo);
    }
    // One cleaner run through the timer's entry point. That returns 0 even when no log folder is
    // configured, as WithoutALogFolder shows, so the tests judge a pass by the files that are left
    // and by the host log.
    void pass() { EXPECT_EQ(CleanDebugLogSubFolder_OnTimer(nullptr), 0); }
};

} // namespace

// Takes one archive through three extractions into a folder the caller names, then its clean-up,
// then two extractions into folders named after the time.
TEST_F(Extract, SystemArchiveComesOutWithItsBytes)
{
    installRealEngine();
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    // The fixed seed makes the data repeatable, and random bytes let a lost, repeated or swapped
    // part show up in the comparison.
    const std::string data = hktest::randomBytes(70000, 3);
    const std::string name = systemArchive("L_2024_01_31_10_00_00.log", data);
    std::string out;
    CZeError error = DeCompressLogFile(m_logs, name, out, &driver, "abc");
    ASSERT_FALSE(error.IsError()) << error.AsString();
    // The result is the temporary directory, the caller's sub-folder and the archive's name
    // without its .bz2.
    EXPECT_EQ(out, m_temp + "/abc/L_2024_01_31_10_00_00.log");
    EXPECT_TRUE(hktest::readBytes(out) == data);
    // No wider than its archive.
    ASSERT_EQ(::chmod(log(name).c_str(), 0600), 0);
    ASSERT_FALSE(DeCompressLogFile(m_logs, name, out, &driver, "abc").IsError());
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(m_temp + "/abc"), "L_2024_01_31_10_00_00.log ") << "nothing of the engine's is left";
    // The caller's existing folder is reused.
    error = DeCompressLogFile(m_logs, name, out, &driver, "abc");
    ASSERT_FALSE(error.IsError()) << error.AsString();
    // Given the path of the extracted file, this removes the file and then its folder. The folder
    // can go because the log was its one entry; the CleanUpTempData test has the case where it is
    // not.
    CleanUpTempData(out);
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(m_temp + "/abc"));

    // Without a sub-folder: a new folder named after the second, then "-1" in the same second.
    g_now = 1700000000;
    debuglog_test::SetHousekeepingClock(fakeClock);
    ASSERT_FALSE(DeCompressLogFile(m_logs, name, out, &driver).IsError());
    EXPECT_EQ(out, m_temp + "/1700000000/L_2024_01_31_10_00_00.log");
    // The folder of the previous call was not cleaned up and the clock has not moved, so the name
    // 1700000000 is taken and the call has to find another.
    ASSERT_FALSE(DeCompressLogFile(m_logs, name, out, &driver).IsError());
    EXPECT_EQ(out, m_temp + "/1700000000-1/L_2024_01_31_10_00_00.log");
    EXPECT_TRUE(hktest::readBytes(out) == data);
}

// A small archive that expands past the bound: the extraction stops and nothing is left of it.
TEST_F(Extract, AnArchiveThatExpandsPastTheBoundLeavesNothing)
{
    installRealEngine();
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    // 32 MiB of zeros, 33554432 bytes, shrink to an archive of less than 4096 bytes. The archive's
    // own size therefore gives no hint, and the bound of 1 MiB set below has to act on what comes
    // out.
    const std::string name = systemArchive("L_2024_01_31_10_00_00.log", std::string(32 << 20, '\0'));
    struct stat st;
    ASSERT_EQ(::stat(log(name).c_str(), &st), 0);
    EXPECT_LT(st.st_size, 4096);
    setenv("YW_7Z_MAX_OUTPUT_BYTES", "1048576", 1);
    g_now = 1700000000;
    // With the clock fixed, the folder this call would make has a known name, whose absence can be
    // checked after the failure.
    debuglog_test::SetHousekeepingClock(fakeClock);
    std::string out = "untouched";
    CZeError error = DeCompressLogFile(m_logs, name, out, &driver);
    // Cleared before the next ASSERT, which could end the test and leave the bound in the
    // environment of later tests.
    unsetenv("YW_7Z_MAX_OUTPUT_BYTES");
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("would pass 1048576 bytes"), std::string::npos) << error.AsString();
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(exists(m_temp + "/1700000000"));
    // In a folder the caller names, the folder stays and the partial file goes.
    setenv("YW_7Z_MAX_OUTPUT_BYTES", "1048576", 1);
    error = DeCompressLogFile(m_logs, name, out, &driver, "abc");
    unsetenv("YW_7Z_MAX_OUTPUT_BYTES");
    ASSERT_TRUE(error.IsError());
    EXPECT_FALSE(exists(m_temp + "/abc/L_2024_01_31_10_00_00.log"));
}

// Each row has to fail with code 774 and its own message, and has to leave the caller's output
// variable as it was. The recorder takes the engine's place, so no row depends on real extraction.
TEST_F(Extract, Refusals)
{
    installRecorder();
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    // The target is a real folder, so a check that followed the link would accept it. The row with
    // sub-folder "link" expects a refusal all the same.
    ASSERT_EQ(::symlink(m_dir.c_str(), (m_temp + "/link").c_str()), 0);
    struct Row {
        const char* name;
        const char* subFolder;
        C7zip* driver;
        const char* text;
    } rows[] = {
        {"", "s", &driver, "Empty compressed file is passed."},
        {"L.log.bz2", "s", nullptr, "7zip decompressor is not passed."},
        {"L_2024_01_31_10_00_00.log", "s", &driver, "L_2024_01_31_10_00_00.log is not in compressed format."},
        {"../x.bz2", "s", &driver, "is not a plain name"},
        {"a/b.bz2", "s", &driver, "is not a plain name"},
        {"x.bz2", "..", &driver, "is not a plain name"},
        {"x.bz2", "a/b", &driver, "is not a plain name"},
        // Marked runs that the file-name conversion turns into ".." or ".".
        {"x.bz2", "\u200b..\ufeff", &driver, "is not a plain name"},
        {"x.bz2", "\u200b.\ufeff.", &driver, "is not a plain name"},
        {"x.bz2", "\u200b..", &driver, "is not a plain name"},
        {"x.bz2", "\u200b.\ufeff", &driver, "is not a plain name"},
        {"\u200b..\ufeff", "s", &driver, "is not in compressed format"},
        {"x.bz2", "link", &driver, "is not a folder"},
        {"L.bz2.log", "s2", &driver, "Uncompressed file [" },
        {"gone.bz2", "s3", &driver, "/gone.bz2: No such file or directory"},
    };
    // Unlike gone.bz2 this archive exists, and its name is accepted although .bz2 stands in the
    // middle. The row fails later, because the expected file L does not appear in s2.
    hktest::writeFile(log("L.bz2.log"), "an archive the engine reads as it likes\n");
    // No x.bz2 is created in this test. The rows that use it therefore also show the order of the
    // checks: a bad sub-folder is reported before the archive is missed, or they would end with
    // "No such file or directory" as gone.bz2 does.
    for (const Row& row : rows) {
        std::string out = "unchanged";
        CZeError error = DeCompressLogFile(m_logs, row.name, out, row.driver, row.subFolder);
        EXPECT_EQ(error.GetErrorCode(), kWin32_774) << row.name << ": " << error.AsString();
        EXPECT_NE(error.AsString().find(row.text), std::string::npos) << row.name << ": " << error.AsString();
        EXPECT_EQ(out, "unchanged");
    }
    EXPECT_NE(dltest::countContaining(hostLog(), m_temp + "/s2/L]"), 0) << "L.bz2.log is expected as L";
    // Neither the rows with a bad name or driver, which use s, nor the missing archive, which uses
    // s3, may leave a folder behind.
    EXPECT_FALSE(exists(m_temp + "/s"));
    EXPECT_FALSE(exists(m_temp + "/s3"));

    dltest::setText("dORVANTATEMPDIR", "", "Base");
    std::string out;
    // x.bz2 does not exist here either, so this message also shows that the temporary directory is
    // looked up before the archive.
    CZeError error = DeCompressLogFile(m_logs, "x.bz2", out, &driver, "s");
    EXPECT_NE(error.AsString().find("Could not find the temporary directory"), std::string::npos);
}

// A deletion that fails is not an error for the caller: the calls below all return success, and
// the host log alone tells that a file or folder could not be removed.
TEST_F(Extract, CleanUpTempData)
{
    const std::string folder = m_temp + "/E";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    hktest::writeFile(folder + "/L.log", "a");
    // This second file keeps the folder from being empty. Removing the folder then fails and is
    // logged, and the file survives, which shows that the clean-up does not delete recursively.
    hktest::writeFile(folder + "/other", "b");
    EXPECT_FALSE(CleanUpTempData(folder + "/L.log").IsError());
    EXPECT_FALSE(exists(folder + "/L.log"));
    EXPECT_TRUE(exists(folder + "/other"));
    EXPECT_EQ(hostLines("Could not delete temporary directory [" + folder + "]"), 1);
    // A bare name is relative to the working directory; no folder is touched.
    const std::string bare = "hk-bare-" + std::to_string(getpid()) + ".log";
    // The process id in the name keeps two runs in the same working directory from using one file.
    hktest::writeFile(bare, "c");
    EXPECT_FALSE(CleanUpTempData(bare).IsError());
    EXPECT_FALSE(exists(bare));
    EXPECT_FALSE(CleanUpTempData(folder + "/gone").IsError());
    EXPECT_EQ(hostLines("Failed to delete file [" + folder + "/gone]"), 1);
}

TEST_F(Cleaner, PoliciesOfTheRootAndItsSubFolders)
{
    make("a.txt", 8 * kDay);
    make("b.log.gz", 8 * kDay);
    make("c.txt", 6 * kDay);
    // At 400 days these files are far older than others that the pass deletes, so they survive
    // only because their folders are skipped whole.
    make("TarvoOperationMonitor/old.txt", 400 * kDay);
    make("locks/Host.log", 400 * kDay);
    make("locks/Other", 400 * kDay);
    // y keeps a young file while z holds nothing but an old one, so one pass shows both outcomes
    // for a folder: y stays and z is deleted once it is empty.
    make("X/y/old.txt", 100 * kDay);
    make("X/y/new.txt", kDay);
    make("X/z/old.txt", 100 * kDay);
    // Two files of the same age in the same folder, so the name alone decides. trace.log stays,
    // and run1 stays because it still holds it.
    make("Automation/run1/trace.log", 40 * kDay);
    make("Automation/run1/data.bin", 40 * kDay);
    make("UnitapLogFiles/u/old.bin", 40 * kDay);
    make("WixLogs/w.txt", 100 * kDay);
    char before[PATH_MAX];
    // The working directory belongs to the whole process. It is compared before and after the
    // pass, since a change left behind would alter relative paths elsewhere in the program.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    pass();
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    EXPECT_FALSE(exists(log("a.txt")));
    EXPECT_TRUE(exists(log("b.log.gz")));
    EXPECT_TRUE(exists(log("c.txt")));
    EXPECT_TRUE(exists(log("TarvoOperationMonitor/old.txt")));
    EXPECT_EQ(hostLines("Skip  sub-folder [TarvoOperationMonitor]"), 1);
    EXPECT_TRUE(exists(log("locks/Host.log")));
    EXPECT_TRUE(exists(log("locks/Other")));
    EXPECT_EQ(hostLines("Skip  sub-folder [locks]"), 1);
    EXPECT_FALSE(exists(log("X/y/old.txt")));
    EXPECT_TRUE(exists(log("X/y/new.txt")));
    EXPECT_TRUE(exists(log("X/y")));
    // make() aged the file and not the folder, so z goes because it was emptied and not because of
    // its own time.
    EXPECT_FALSE(exists(log("X/z")));
    EXPECT_TRUE(exists(log("X")));
    EXPECT_EQ(hostLines("Deleted folder [" + log("X/z") + "]"), 1);
    EXPECT_FALSE(exists(log("Automation/run1/data.bin")));
    EXPECT_TRUE(exists(log("Automation/run1/trace.log")));
    EXPECT_TRUE(exists(log("Automation/run1")));
    EXPECT_FALSE(exists(log("UnitapLogFiles/u")));
    // The sub-folder u is removed once it is empty, but UnitapLogFiles itself stays although
    // nothing is left in it.
    EXPECT_TRUE(exists(log("UnitapLogFiles")));
    // w.txt is as old as X/y/old.txt, which was deleted, so here it is the folder WixLogs that
    // makes the difference.
    EXPECT_TRUE(exists(log("WixLogs/w.txt")));
    EXPECT_EQ(hostLines("Could not find file with pattern"), 0);
}

// Shows how far nDelete_NonLogFiles_OlderThan reaches: it governs the root and an ordinary
// sub-folder such as Other, while UnitapLogFiles keeps its files until CLEAN_UNITAPLOGS_OLDERTHAN
// is set at the end.
TEST_F(Cleaner, RegistryDays)
{
    struct Row {
        const char* name;
        long long value; // < 0: stored as its 32-bit two's complement
        long long rootAge;
        bool rootKept;
        long long unitapAge;
        bool unitapKept;
    } rows[] = {
        {"two days", 2, 3 * kDay, false, 3 * kDay, true},
        {"zero: older than now", 0, kHour, false, kHour, true},
        {"negative is ignored", -5, 3 * kDay, true, 3 * kDay, true},
    };
    for (const Row& row : rows) {
        // -5 passes through int32_t and uint32_t and is stored as 4294967291. Cast straight to a
        // 64-bit unsigned long it would be sign-extended to a much larger number. The cleaner is
        // expected to ignore the negative value, so the files of 3 days stay.
        dltest::setNumber("nDelete_NonLogFiles_OlderThan",
                          static_cast<unsigned long>(static_cast<uint32_t>(static_cast<int32_t>(row.value))));
        make("r.txt", row.rootAge);
        make("Other/o.txt", row.rootAge);
        make("UnitapLogFiles/u.bin", row.unitapAge);
        pass();
        EXPECT_EQ(exists(log("r.txt")), row.rootKept) << row.name;
        EXPECT_EQ(exists(log("Other/o.txt")), row.rootKept) << row.name;
        EXPECT_EQ(exists(log("UnitapLogFiles/u.bin")), row.unitapKept) << row.name;
        // Clears the leftovers so that the next row starts without them. The folder m_logs has to
        // outlast this, because make() creates only the folders below it.
        regtest::removeAll(m_logs, true);
    }
    // The other setting still holds the ignored -5 of the last row, so this limit of one day is
    // what removes the file of two days.
    dltest::setNumber("CLEAN_UNITAPLOGS_OLDERTHAN", 1);
    make("UnitapLogFiles/u.bin", 2 * kDay);
    pass();
    EXPECT_FALSE(exists(log("UnitapLogFiles/u.bin")));
}

// precious.txt is 400 days old, so a pass that entered one of the links would delete it. Its
// unchanged contents are the proof that none was entered.
TEST_F(Cleaner, LinksAreNeverFollowed)
{
    const std::string outside = m_dir + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    hktest::writeFile(outside + "/precious.txt", "keep");
    age(outside + "/precious.txt", 400 * kDay);
    ASSERT_EQ(::mkdir(log("X").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), log("X/young").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), log("X/old").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), log("rootlink").c_str()), 0);
    // The last argument sets the time of the link itself. Without it the folder outside would be
    // aged and the links would keep their current time.
    age(log("X/young"), kDay, true);
    age(log("X/old"), 400 * kDay, true);
    age(log("rootlink"), 400 * kDay, true);
    pass();
    // A link is judged by its own age like a file: one day old it stays, 400 days old it is
    // deleted, and what it points to is left alone either way.
    EXPECT_TRUE(exists(log("X/young")));
    EXPECT_FALSE(exists(log("X/old")));
    EXPECT_FALSE(exists(log("rootlink")));
    EXPECT_EQ(hktest::readBytes(outside + "/precious.txt"), "keep");

    // A folder named by a caller but swapped for a link is refused, not entered.
    EvDebugLogFolderCleaner cleaner;
    ASSERT_EQ(::symlink(outside.c_str(), log("Automation").c_str()), 0);
    pass();
    EXPECT_EQ(hktest::readBytes(outside + "/precious.txt"), "keep");
    EXPECT_GE(hostLines("Exit  ... Could not find file with pattern: [" + log("Automation") + "]"), 1);
    // Calls the name filter directly. The first known policy skips a name with .log in its middle,
    // the same name is not skipped without a policy, and a.LOG is not skipped, so the match
    // depends on case.
    EXPECT_TRUE(cleaner.SkipFile("a.log.x", &EvDebugLogFolderCleaner::s_knownFolderCleanupPolicy[0]));
    EXPECT_FALSE(cleaner.SkipFile("a.log.x", nullptr));
    EXPECT_FALSE(cleaner.SkipFile("a.LOG", &EvDebugLogFolderCleaner::s_knownFolderCleanupPolicy[0]));
}

// The fixture has set dEVLOGDIR, so the field has to be deleted first. Cleanup() then reports -1,
// while the timer's entry point still returns 0.
TEST_F(Cleaner, WithoutALogFolder)
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    info.deleteField("EventManager", "dEVLOGDIR");
    EvDebugLogFolderCleaner cleaner;
    EXPECT_EQ(cleaner.Cleanup(), -1);
    EXPECT_EQ(hostLines("Failed to get Log Files root folders."), 1);
    EXPECT_EQ(CleanDebugLogSubFolder_OnTimer(nullptr), 0);
    EXPECT_LT(cleaner.PrepareFoldersForCleanup(m_dir + "/none"), 0);
}

// In a temporary folder anyone may write, an extraction folder of the caller's name that another
// user made first is not extracted into.
TEST_F(Extract, AFolderAnotherUserMadeIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user (uid 65534) needs root; the tests run as uid " << geteuid();
    installRecorder();
    C7zip driver(m_home.c_str(), C7zip::BZip2);
    ASSERT_FALSE(driver.Initialize().IsError());
    // Mode 01777 is that of a shared folder such as /tmp: anyone may create entries, and the
    // sticky bit stops users from renaming or deleting the entries of others.
    ASSERT_EQ(::chmod(m_temp.c_str(), 01777), 0);
    const std::string theirs = m_temp + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    // The test runs as root, which could write here whatever the mode is. Nothing but a check of
    // the owner can refuse this folder.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string out = "unchanged";
    // x.bz2 has not been written yet, so the message about the owner also shows that the folder is
    // checked before the archive.
    CZeError error = DeCompressLogFile(m_logs, "x.bz2", out, &driver, "theirs");
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find(theirs + " belongs to "), std::string::npos) << error.AsString();
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(dltest::countContaining(hostLog(), theirs), 0) << "nothing was extracted there";

    // One of this user's own is used as before. The engine reads a second name of the archive and
    // writes below folders of the call's own there, through names no one can guess: a link
    // another user puts in place of any folder on the way leads to no folder of that name.
    ASSERT_EQ(::mkdir((m_temp + "/ours").c_str(), 0700), 0);
    hktest::writeFile(log("x.bz2"), "not read by the recorder\n");
    const std::string recorded = m_dir + "/commands.txt";
    setenv("YW_7ZREC_FILE", recorded.c_str(), 1);
    // The call may still fail, as the recorder does not read the archive. What counts is that the
    // owner is not the reason, and which command reached the engine.
    error = DeCompressLogFile(m_logs, "x.bz2", out, &driver, "ours");
    unsetenv("YW_7ZREC_FILE");
    EXPECT_EQ(error.AsString().find("belongs to"), std::string::npos) << error.AsString();
    const std::string line = hktest::readBytes(recorded);
    // e -tbzip2  -y "<ours>/.yw7x.<pid>.<n>/<16 hex>/x.bz2" -o"<ours>/.yw7x.<pid>.<m>/<16 hex>"|-|-
    const std::string own = m_temp + "/ours/.yw7x." + std::to_string(getpid()) + ".";
    // Checks that a private folder's path starts at `at`: the prefix in own, a decimal number, a
    // slash and 16 hex digits. On success `end` is the index just past the last digit, slash + 1 +
    // 16 = slash + 17.
    auto privateFolder = [&](size_t at, size_t& end) {
        if (line.compare(at, own.size(), own) != 0)
            return false;
        const size_t slash = line.find('/', at + own.size());
        end = slash + 17;
        // The test for npos comes first, because the substr calls after it need a real slash. The
        // length check is needed as well: a line cut off after a few hex digits would pass the
        // check of the characters alone.
        return slash != std::string::npos &&
               line.substr(at + own.size(), slash - at - own.size()).find_first_not_of("0123456789") == std::string::npos &&
               line.substr(slash + 1, 16).size() == 16 &&
               line.substr(slash + 1, 16).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    const std::string head = "e -tbzip2  -y \"";
    size_t end = 0;
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    ASSERT_TRUE(privateFolder(head.size(), end)) << line;
    ASSERT_EQ(line.compare(end, 11, "/x.bz2\" -o\""), 0) << line;
    // `at` is passed by value, so end + 11 is worked out before the call overwrites end. 11 is the
    // length of the text compared just above, from the slash to the opening quote after -o.
    ASSERT_TRUE(privateFolder(end + 11, end)) << line;
    EXPECT_EQ(line.substr(end), "\"|-|-\n") << line;
    EXPECT_EQ(namesIn(m_temp + "/ours"), "") << "nothing of the call's is left";
}

namespace {

// A 7z archive (named as a compressed version) of `count` files of `size` zero bytes each.
std::string manyFiles(const std::string& folder, const std::string& name, int count, size_t size)
{
    const std::string source = folder + "/many-source";
    EXPECT_EQ(::mkdir(source.c_str(), 0700), 0);
    for (int i = 0; i < count; ++i)
        hktest::writeFile(source + "/m" + std::to_string(i), std::string(size, '\0'));
    // The contents are in 7z format whatever the name says, so the tests open these archives with
    // the SevenZip driver. The .bz2 in the name is needed because DeCompressLogFile refuses a name
    // without it.
    const std::string archive = folder + "/" + name;
    EXPECT_EQ(hktest::run({"/usr/bin/7zz", "a", "-t7z", "-mmt=1", archive, source + "/."}), 0);
    // Has to be gone before the next call, which expects to create the same folder anew.
    testfiles::RemoveTree(source);
    return name;
}

} // namespace

// Small archives that expand past the bound, one file or many small files that pass it together:
// refused, and nothing of them is left, neither in a folder of the call's nor in the caller's.
TEST_F(Extract, BombsPastTheWholeBoundLeaveNothing)
{
    installRealEngine();
    C7zip bzip2(m_home.c_str(), C7zip::BZip2);
    C7zip any(m_home.c_str(), C7zip::SevenZip);
    ASSERT_FALSE(bzip2.Initialize().IsError());
    ASSERT_FALSE(any.Initialize().IsError());
    const std::string one = systemArchive("L_2024_01_31_10_00_00.log", std::string(8 << 20, '\0'));
    // Each file of 200000 bytes is well below the bound of 1048576, but the 20 together make
    // 4000000. A bound applied file by file would let them through.
    const std::string many = manyFiles(m_logs, "L_2024_01_31_11_00_00.log.bz2", 20, 200000);
    // These 600 files hold no data, so the sum of their sizes is 0. The refusal expected below has
    // to come from their number.
    const std::string empty = manyFiles(m_logs, "L_2024_01_31_12_00_00.log.bz2", 600, 0);
    struct Row {
        const char* what;
        std::string archive;
        C7zip* driver;
    } rows[] = {{"one file", one, &bzip2}, {"many small files", many, &any}, {"many empty files", empty, &any}};
    ASSERT_EQ(::mkdir((m_temp + "/abc").c_str(), 0700), 0);
    setenv("YW_7Z_MAX_OUTPUT_BYTES", "1048576", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without a sub-folder the call makes a folder of its own and has to remove it. In abc,
        // which the caller made, just the contents may go. After either call m_temp therefore
        // lists abc alone.
        for (const char* subFolder : {static_cast<const char*>(nullptr), "abc"}) {
            std::string out = "untouched";
            CZeError error = DeCompressLogFile(m_logs, row.archive, out, row.driver, subFolder);
            EXPECT_TRUE(error.IsError());
            EXPECT_NE(error.AsString().find("would pass 1048576 bytes"), std::string::npos) << error.AsString();
            EXPECT_EQ(out, "untouched");
            EXPECT_EQ(namesIn(m_temp), "abc ");
            EXPECT_EQ(namesIn(m_temp + "/abc"), "");
        }
    }
    // The loop uses EXPECT, which does not return, so this line is reached even after a mismatch.
    unsetenv("YW_7Z_MAX_OUTPUT_BYTES");
    // Under the bound they come out.
    std::string out;
    // The archive refused in the loop now gives its 8388608 bytes, so it was the bound that
    // stopped it and not a damaged archive.
    ASSERT_FALSE(DeCompressLogFile(m_logs, one, out, &bzip2, "abc").IsError());
    EXPECT_EQ(hktest::readBytes(out).size(), static_cast<size_t>(8 << 20));
}

// On a small file system the bound is its free space less 64 MiB, whatever the engine's own
// bound: what would fit but leave less is refused, and the file system is as empty as before.
TEST_F(Extract, OnASmallFileSystemTheBoundIsItsFreeSpace)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string small = m_dir + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=96m,mode=0755") != 0)
        GTEST_SKIP() << "a tmpfs of its own cannot be mounted here: " << strerror(errno);
    // Unmounts on each way out of the test, including a failed ASSERT, and before TearDown removes
    // m_dir, since a mount point cannot be deleted. MNT_DETACH lets this work even while something
    // there is still open. It is declared after the mount, so the skip above unmounts nothing.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    dltest::setText("dORVANTATEMPDIR", small, "Base");
    installRealEngine();
    C7zip bzip2(m_home.c_str(), C7zip::BZip2);
    C7zip any(m_home.c_str(), C7zip::SevenZip);
    ASSERT_FALSE(bzip2.Initialize().IsError());
    ASSERT_FALSE(any.Initialize().IsError());
    // Of the 96 MiB at most 32 may be used once 64 are kept free. 48 MiB would fit on the file
    // system but pass that bound, as do the 40 files of 1 MiB together, while the 8 MiB at the end
    // stay below it.
    const std::string one = systemArchive("L_2024_01_31_10_00_00.log", std::string(48 << 20, '\0'));
    const std::string many = manyFiles(m_logs, "L_2024_01_31_11_00_00.log.bz2", 40, 1 << 20);
    struct statvfs before;
    ASSERT_EQ(::statvfs(small.c_str(), &before), 0);
    for (const auto& row : {std::make_pair(one, &bzip2), std::make_pair(many, &any)}) {
        SCOPED_TRACE(row.first);
        std::string out = "untouched";
        CZeError error = DeCompressLogFile(m_logs, row.first, out, row.second);
        EXPECT_TRUE(error.IsError());
        EXPECT_NE(error.AsString().find("would pass"), std::string::npos) << error.AsString();
        EXPECT_EQ(out, "untouched");
        EXPECT_EQ(namesIn(small), "");
        struct statvfs after;
        ASSERT_EQ(::statvfs(small.c_str(), &after), 0);
        // An empty listing could still hide space held by a deleted file that is open, so the free
        // blocks are compared as well.
        EXPECT_EQ(after.f_bfree, before.f_bfree);
    }
    // What leaves the room comes out.
    const std::string fits = systemArchive("L_2024_01_31_12_00_00.log", std::string(8 << 20, '\0'));
    std::string out;
    ASSERT_FALSE(DeCompressLogFile(m_logs, fits, out, &bzip2).IsError());
    EXPECT_EQ(hktest::readBytes(out).size(), static_cast<size_t>(8 << 20));
}
