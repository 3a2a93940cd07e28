// The record's registry layout, the store's error state and the per-value accessors.
#include <climits>
#include <functional>
#include <vector>

#include "debuglog/EvDebug.h"
#include "jobinfo/JobinfoTestStore.h"

namespace {

using jobtest::JobinfoTest;

// Every values file below dir, as paths relative to the registry root.
void collectValueFiles(const std::string& dir, std::vector<std::string>& files)
{
    // Walks the tree depth first and appends to files, which the caller supplies. A directory that
    // can't be opened adds nothing and is not reported.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion endless.
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat doesn't follow links, so a link to a directory is not entered and can't lead the
        // walk out of the tree or round in a circle.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // The extra 1 in the substr below drops the slash after the root: with a root of /tmp/r,
        // /tmp/r/a/.properties becomes a/.properties. It requires that the root itself has no
        // trailing slash.
        if (S_ISDIR(st.st_mode))
            collectValueFiles(path, files);
        else if (name == ".properties")
            files.push_back(path.substr(regtest::g_root.size() + 1));
    }
    closedir(d);
}

TEST_F(JobinfoTest, ConstructionAndConversions)
{
    EXPECT_STREQ(store.section, "Jobinfo");
    EXPECT_EQ(store.lastError, 0);
    EXPECT_EQ(store.lastErrorText, "");

    EvDebug log(nullptr);
    // The pointer given to the constructor must come back unchanged from the platform information;
    // log is declared first, so it outlives the store that refers to it.
    YWPI_Jobinfo logged(&log);
    EXPECT_EQ(logged.platformInfo.getDebug(), &log);
    EXPECT_EQ(logged.lastError, 0);

    // A code and a text are both set first, so that it shows which of the two initialize resets.
    store.setLastError(-9, "kept");
    store.initialize();
    EXPECT_EQ(store.lastError, 0);
    EXPECT_EQ(store.lastErrorText, "kept") << "initialize leaves the text";

    // Ids are written as unsigned 32-bit decimals, so -1 becomes 2^32 - 1 = 4294967295.
    EXPECT_EQ(store.uintToStr(-1), "4294967295");
    EXPECT_EQ(store.uintToStr(7), "7");
    // Reading a name stops at the first character that is no digit: "12abc" gives 12, and "abc"
    // and "" give 0. The twenty nines don't fit in 64 bits and give -1, the same id as 4294967295,
    // so different names can stand for one id.
    const struct {
        const char* text;
        int id;
    } names[] = {
        {"4294967295", -1}, {"abc", 0}, {"12abc", 12}, {"", 0}, {"-5", -5}, {"99999999999999999999", -1},
    };
    for (const auto& n : names)
        EXPECT_EQ(store.strToUint(n.text), n.id) << n.text;
}

TEST_F(JobinfoTest, RecordNamesAndListing)
{
    // The record's folder carries the unsigned form of the id, and the listing below has to turn
    // that name back into -1.
    ASSERT_TRUE(store.addApp(-1, "minus one", 0));
    EXPECT_TRUE(regtest::exists(recordFile("4294967295")));
    // A bare folder without a values file is enough to be listed as a record.
    regtest::makeDirs(recordDir("abc"));

    // Two ids are put in beforehand to show that getAppList appends: 100 and 200 stay in front and
    // the two records follow, which makes four.
    std::list<int> ids = {100, 200};
    ASSERT_TRUE(store.getAppList(ids));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), 100);
    EXPECT_EQ(*std::next(ids.begin()), 200);
    std::list<int> listed(std::next(ids.begin(), 2), ids.end());
    // Sorted because the test expects no particular order from the listing.
    listed.sort();
    EXPECT_EQ(listed, (std::list<int>{-1, 0}));
    EXPECT_TRUE(store.isAppIdPresent(-1));
    EXPECT_TRUE(store.isAppIdPresent(0)) << "the name abc reads as 0";
    EXPECT_FALSE(store.isAppIdPresent(7));
}

TEST_F(JobinfoTest, BothNameFormsReachOneKey)
{
    // The name is first written by addApp and then by its own setter. Were the two to reach
    // different keys, the getter or the stored file would still give "first".
    ASSERT_TRUE(store.addApp(7, "first", 0));
    ASSERT_TRUE(store.setDisplayName(7, "second"));
    std::string name;
    ASSERT_TRUE(store.getDisplayName(7, name));
    EXPECT_EQ(name, "second");
    EXPECT_EQ(stored("7").at("sDisplayName"), "second");
    ASSERT_TRUE(store.setLastBackupBytes(7, 77));
    EXPECT_EQ(stored("7").at("nLastBackupBytes"), "77");

    // Looking through the whole registry root proves that no second key was made under another
    // spelling; comparing the full list fails on any extra file as well as on a missing one.
    std::vector<std::string> files;
    collectValueFiles(regtest::g_root, files);
    EXPECT_EQ(files, std::vector<std::string>{"Orvanta/Instance001/Jobinfo/7/.properties"});
}

TEST_F(JobinfoTest, WideValuesReadBackWhatWasWritten)
{
    ASSERT_TRUE(store.addApp(7, "app", 0));
    // Times are stored as unsigned 64-bit decimals and turned back into a signed long on reading.
    // So -5 is written as 2^64 - 5 = 18446744073709551611, and LONG_MIN as 2^63. Values from 0 up
    // to LONG_MAX look the same in both forms.
    const struct {
        long time;
        const char* text;
    } times[] = {
        {-5, "18446744073709551611"},
        {LONG_MIN, "9223372036854775808"},
        {LONG_MAX, "9223372036854775807"},
        {1700000000, "1700000000"},
    };
    for (const auto& t : times) {
        ASSERT_TRUE(store.setLastBackupStartTime(7, t.time));
        EXPECT_EQ(stored("7").at("nLastBackupStartTime"), t.text);
        long back = 0;
        ASSERT_TRUE(store.getLastBackupStartTime(7, back));
        EXPECT_EQ(back, t.time) << t.text;
    }
    // The largest value would come back different if either direction went through a signed or a
    // narrower type.
    ASSERT_TRUE(store.setLastBackupBytes(7, ULLONG_MAX));
    unsigned long long bytes = 0;
    ASSERT_TRUE(store.getLastBackupBytes(7, bytes));
    EXPECT_EQ(bytes, ULLONG_MAX);
    // This reason has bits set in both halves; cut to 32 bits it would read back as 1.
    ASSERT_TRUE(store.setNoJobReason(7, 0xFFFFFFFF00000001ul));
    unsigned long reason = 0;
    ASSERT_TRUE(store.getNoJobReason(7, reason));
    EXPECT_EQ(reason, 0xFFFFFFFF00000001ul);
}

TEST_F(JobinfoTest, HandEditedHexReadsByStoredForm)
{
    ASSERT_TRUE(store.addApp(7, "app", 0));
    // The text is put into the record directly, since the setters seen in these tests write
    // decimal numbers. The state is read in a form that accepts the hex prefix, so 0x10 gives 16.
    putRaw("7", "nBackupJobState", "0x10");
    putRaw("7", "nNextBackupTime", "0x10");
    int state = 0;
    ASSERT_TRUE(store.getBackupJobState(7, state));
    EXPECT_EQ(state, 16);
    // The 64-bit form is decimal: "0x10" is not a number there, and the time is left as it was.
    long next = -1;
    EXPECT_FALSE(store.getNextBackupTime(7, next));
    EXPECT_EQ(next, -1);
    EXPECT_EQ(store.lastError, -1);
}

TEST_F(JobinfoTest, CurrentFileOfMissingRecordCreatesIt)
{
    // Unlike the setters in the table of the next test, this one doesn't ask for an existing
    // record. It creates one that holds a single value, and that record then counts as present.
    ASSERT_TRUE(store.setCurrFile(9, "/data/file"));
    EXPECT_EQ(stored("9"), (jobtest::Values{{"sPerfctrCurrFile", "/data/file"}}));
    EXPECT_TRUE(store.isAppIdPresent(9));
    std::string file;
    ASSERT_TRUE(store.getCurrFile(9, file));
    EXPECT_EQ(file, "/data/file");

    // The code 5 and the text are markers: two different failures follow, a read from a missing
    // record and a value with a line feed, and neither may replace them.
    store.setLastError(5, "before");
    EXPECT_FALSE(store.getCurrFile(8, file));
    EXPECT_FALSE(store.setCurrFile(9, "two\nlines"));
    EXPECT_EQ(store.lastErrorText, "before") << "the current file's accessors leave the error state";
    EXPECT_EQ(store.lastError, 5);
}

TEST_F(JobinfoTest, SettersOfMissingRecordWriteNothing)
{
    // With no record added yet, even the base key is absent. Listing reports that as -2, while the
    // setters below report a missing record with code 0.
    std::list<int> ids;
    expectFailure(store, store.getAppList(ids), "Error enumerating sub keys of jobinfo base", -2, "getAppList");
    EXPECT_TRUE(ids.empty());

    YWPI_Jobinfo& s = store;
    // Each text is compared as it stands, with the id 7 appended. Some don't name their own
    // method: setJobPhaseCnt speaks of getting a job, and clearNoJobReason shares the text of
    // setNoJobReason. Rewording a message in the store therefore means changing its row here.
    const struct {
        const char* text;
        std::function<bool()> call;
    } setters[] = {
        {"Can't setDisplayName. AppId not present: ", [&] { return s.setDisplayName(7, "x"); }},
        {"Can't set BackupJobState. AppId not present: ", [&] { return s.setBackupJobState(7, 1); }},
        {"Can't get job. AppId not present: ", [&] { return s.setJobPhaseCnt(7, 1); }},
        {"Can't set lastBackupStartTime. AppId not present: ", [&] { return s.setLastBackupStartTime(7, 1); }},
        {"Can't set LastSuccessfulBackupTime. AppId not present: ",
         [&] { return s.setLastSuccessfulBackupTime(7, 1); }},
        {"Can't setNextBackupTime. AppId not present: ", [&] { return s.setNextBackupTime(7, 1); }},
        {"Can't set phaseStartTime. AppId not present: ", [&] { return s.setPhaseStartTime(7, 1); }},
        {"Can't set nServerElapsedTime. AppId not present: ", [&] { return s.setServerElapsedTime(7, 1); }},
        {"Can't set lastBackupBytes. AppId not present: ", [&] { return s.setLastBackupBytes(7, 1); }},
        {"Can't set NoJobReason job. AppId not present: ", [&] { return s.setNoJobReason(7, 1); }},
        {"Can't set NoJobReason job. AppId not present: ", [&] { return s.clearNoJobReason(7); }},
        {"Can't set lastBackupFiles. AppId not present: ", [&] { return s.setLastBackupFiles(7, 1, 2); }},
        {"Can't set BackupJobStartedStatus. AppId not present: ",
         [&] { return s.setBackupJobStartedStatus(7, 1, 2); }},
        {"Can't set lastBackupStatus. AppId not present: ", [&] { return s.setLastBackupJobStatus(7, 1, 2); }},
    };
    for (const auto& setter : setters) {
        // A code of 1 and an empty text are set before each call, so the expected 0 and the
        // message must come from the setter itself and not from the row before.
        s.setLastError(1, "");
        expectFailure(s, setter.call(), std::string(setter.text) + "7", 0, setter.text);
    }
    // Another record present: still not this one.
    ASSERT_TRUE(s.addApp(8, "other", 0));
    // The second pass shows that the check looks for the id itself and not merely for some record
    // under the base key.
    for (const auto& setter : setters)
        expectFailure(s, setter.call(), std::string(setter.text) + "7", 0, setter.text);
    // A refused setter must not leave an empty folder either, because a bare folder would be
    // listed as a record.
    EXPECT_FALSE(regtest::exists(recordDir("7")));
}

TEST_F(JobinfoTest, GetterFailuresCarryTheirTextsAndCodes)
{
    YWPI_Jobinfo& s = store;
    int n1 = 0, n2 = 0;
    long t = 0;
    unsigned long long u1 = 0, u2 = 0;
    unsigned long reason = 0;
    std::string text;
    // The getters fall into two groups. Those with accessorCode true, all of them for times, keep
    // the code of the failed read in lastError; the others report 0 whatever the cause. The texts
    // contain the id 9, so the loop below has to call with 9.
    const struct {
        const char* text;
        bool accessorCode;  // else 0
        std::function<bool(int)> call;
    } getters[] = {
        {"Error getting DisplayName for this AppId 9", false, [&](int id) { return s.getDisplayName(id, text); }},
        {"Error getting job for this AppId: 9", false, [&](int id) { return s.getJob(id, n1); }},
        {"Can't get BackupJobState", false, [&](int id) { return s.getBackupJobState(id, n1); }},
        {"Error getting job phase Count for this AppId: 9", false, [&](int id) { return s.getJobPhaseCnt(id, n1); }},
        {"Error getting lastBackupStartTime for app: 9", true,
         [&](int id) { return s.getLastBackupStartTime(id, t); }},
        {"Error getting LastSuccessfulBackupTime for app: 9", true,
         [&](int id) { return s.getLastSuccessfulBackupTime(id, t); }},
        {"Error getting NextBackupTime for app: 9", true, [&](int id) { return s.getNextBackupTime(id, t); }},
        {"Error getting phaseStartTime for app: 9", true, [&](int id) { return s.getPhaseStartTime(id, t); }},
        {"Error getting serverElapsedTime for app: 9", true, [&](int id) { return s.getServerElapsedTime(id, t); }},
        {"Can't get lastBackupBytes.", false, [&](int id) { return s.getLastBackupBytes(id, u1); }},
        {"Error getting NoJobReason for this AppId: 9", false, [&](int id) { return s.getNoJobReason(id, reason); }},
        {"Can't get lastBackupFiles.", false, [&](int id) { return s.getLastBackupFiles(id, u1, u2); }},
        {"Can't get BackupJobStartedStatus", false,
         [&](int id) { return s.getBackupJobStartedStatus(id, n1, n2); }},
        {"Can't get lastBackupStatus", false, [&](int id) { return s.getLastBackupJobStatus(id, n1, n2); }},
    };
    // A missing record (-2 from the accessor), then one that holds only its current file (-3).
    for (int missing : {-2, -3}) {
        // setCurrFile is the way to get a record without the other values: the record is now
        // found, but what each getter looks for is not in it. That turns the code from -2 into -3.
        if (missing == -3) {
            ASSERT_TRUE(s.setCurrFile(9, "f"));
        }
        for (const auto& getter : getters)
            expectFailure(s, getter.call(9), getter.text, getter.accessorCode ? missing : 0, getter.text);
    }

    ASSERT_TRUE(s.addApp(7, "app", 0));
    // addApp doesn't store a phase count, so reading it fails until the setter has run once, even
    // though the record exists.
    expectFailure(s, s.getJobPhaseCnt(7, n1), "Error getting job phase Count for this AppId: 7", 0, "fresh");
    ASSERT_TRUE(s.setJobPhaseCnt(7, 4));
    ASSERT_TRUE(s.getJobPhaseCnt(7, n1));
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(stored("7").at("nBackupJobPhaseCnt"), "4");

    // A pair hands its second value over only when both reads succeeded.
    putRaw("7", "nBackupJobStartedStatus", "x");
    // Both start at -1, a value that neither read would give. The running job id of the new record
    // reads as 0 and lands in n1; the text x is no number, so the second read fails and n2 keeps
    // its -1.
    n1 = -1;
    n2 = -1;
    EXPECT_FALSE(s.getBackupJobStartedStatus(7, n1, n2));
    EXPECT_EQ(n1, 0) << "the first value is read into the caller's variable";
    EXPECT_EQ(n2, -1);
    // With the status readable again, the same call succeeds and hands over the 3.
    putRaw("7", "nBackupJobStartedStatus", "3");
    ASSERT_TRUE(s.getBackupJobStartedStatus(7, n1, n2));
    EXPECT_EQ(n2, 3);
}

TEST_F(JobinfoTest, SettersStoreTheirForms)
{
    ASSERT_TRUE(store.addApp(7, "app", 0));
    // This value keeps its sign in the stored text, unlike the negative times, which are written
    // as unsigned numbers.
    ASSERT_TRUE(store.setBackupJobState(7, -2));
    ASSERT_TRUE(store.setLastBackupFiles(7, 10, 20));
    // The first number goes to nRunningJobId, so setting the started status also replaces the id
    // of the running job.
    ASSERT_TRUE(store.setBackupJobStartedStatus(7, 31, -32));
    ASSERT_TRUE(store.setLastBackupJobStatus(7, 41, 42));
    ASSERT_TRUE(store.setNoJobReason(7, 6));
    // This is a snapshot of the record; later writes don't show in it, which is why the check
    // after clearNoJobReason reads the record again.
    jobtest::Values values = stored("7");
    EXPECT_EQ(values.at("nBackupJobState"), "-2");
    EXPECT_EQ(values.at("nLastBackupSuccessFiles"), "10");
    EXPECT_EQ(values.at("nLastBackupFailedFiles"), "20");
    EXPECT_EQ(values.at("nRunningJobId"), "31");
    EXPECT_EQ(values.at("nBackupJobStartedStatus"), "-32");
    EXPECT_EQ(values.at("nLastBackupJobId"), "41");
    EXPECT_EQ(values.at("nLastBackupJobStatus"), "42");
    EXPECT_EQ(values.at("nNojobReason"), "6");
    ASSERT_TRUE(store.clearNoJobReason(7));
    // Clearing writes a 0 and keeps the value in the record, so the key can still be read
    // afterwards.
    EXPECT_EQ(stored("7").at("nNojobReason"), "0");

    unsigned long long ok = 0, failed = 0;
    ASSERT_TRUE(store.getLastBackupFiles(7, ok, failed));
    EXPECT_EQ(ok, 10u);
    EXPECT_EQ(failed, 20u);
    // Job id and status differ, so a getter that swapped the two would be noticed.
    int id = 0, status = 0;
    ASSERT_TRUE(store.getLastBackupJobStatus(7, id, status));
    EXPECT_EQ(id, 41);
    EXPECT_EQ(status, 42);

    // A refused write: the setter's failure text, nothing else changed.
    expectFailure(store, store.setDisplayName(7, "two\nlines"), "Error setting DisplayName for this AppId: 7", 0,
                  "line feed");
    EXPECT_EQ(stored("7").at("sDisplayName"), "app");
}

} // namespace
