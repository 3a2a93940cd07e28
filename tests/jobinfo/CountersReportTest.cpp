// The running job's counters, the additional no-job texts and the clients report.
#include "jobinfo/JobinfoTestStore.h"

namespace {

using jobtest::JobinfoTest;
using jobtest::Values;

// The order is the mask order of setPerfctrs: the first name goes with bit 0x01, the third with
// 0x04, the last with 0x40. The expected lists below rely on it, so a reordering here breaks them
// all.
const char* const kCounters[] = {"nPerfctrJobPhase",      "nPerfctrJobPerf",    "nPerfctrPercent",
                                 "nPerfctrFilesCount",    "nPerfctrFilesCountTot", "nPerfctrBytesCount",
                                 "nPerfctrBytesCountTot"};

// Fails the next s_failSaves saves of any values file.
int s_failSaves = 0;
// A probe returning 0 lets the save go on; an errno value makes it fail. Counting down at the
// SaveOpened step alone ties one count to one save, whatever other steps the probe is called for.
int failFirstSaves(YwRegCache::SaveStep step, const char*)
{
    if (step != YwRegCache::SaveOpened || s_failSaves == 0)
        return 0;
    --s_failSaves;
    return EIO;
}

class CountersTest : public JobinfoTest {
protected:
    // The base class sets up the registry and its focus, so it must run before the first store
    // call. Record 7 then exists without a running job, which is the state in which counters are
    // refused.
    void SetUp() override
    {
        JobinfoTest::SetUp();
        ASSERT_TRUE(store.addApp(7, "app", 0));
    }
    // The seven counters as stored, in mask order.
    std::vector<std::string> counters()
    {
        // The file is read afresh at each call. A counter missing from it makes at() throw, so a
        // lost value fails the test instead of passing for zero.
        Values values = stored("7");
        std::vector<std::string> texts;
        for (const char* name : kCounters)
            texts.push_back(values.at(name));
        return texts;
    }
    typedef std::vector<std::string> Texts;
};

TEST_F(CountersTest, SetOnlyWhileAJobRuns)
{
    // addApp leaves running job id 0, so even a full mask is refused here. A record that does not
    // exist, as 8 below, is refused with another text.
    expectFailure(store, store.setPerfctrs(7, 1, 2, 3, 4, 5, 6, 7, 0x7F),
                  "Can't set perf counters to appid 7 because of bad jobId", 0, "no job");
    int phase = 0;
    expectFailure(store, store.getPerfctrs(7, &phase, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  "Can't get perf counters for appid 7 because of bad jobId or bad appId", 0, "no job");
    expectFailure(store, store.setPerfctrs(8, 1, 2, 3, 4, 5, 6, 7, 0x7F),
                  "Can't set perf counters job. AppId not present: 8", 0, "no record");
    // The 7 is the number of counters, not the app id: seven copies of "0". The refused calls must
    // have written nothing.
    EXPECT_EQ(counters(), Texts(7, "0"));

    ASSERT_TRUE(store.addJob(7, 11, 1, "p"));
    // The last value is 2^64 - 1, the largest an unsigned 64-bit counter holds. It would come back
    // as -1 if it were written as a signed number.
    ASSERT_TRUE(store.setPerfctrs(7, 1, 2, 3, 4, 5, 6, 18446744073709551615ull, 0x7F));
    EXPECT_EQ(counters(), (Texts{"1", "2", "3", "4", "5", "6", "18446744073709551615"}));

    // Mask 0x04 selects the third counter alone: percent becomes 50, while the 30 passed for the
    // phase and the zeros for the others are dropped.
    ASSERT_TRUE(store.setPerfctrs(7, 30, 0, 50, 0, 0, 0, 0, 0x04));
    EXPECT_EQ(counters(), (Texts{"1", "2", "50", "4", "5", "6", "18446744073709551615"}));
    // 0x81 is 0x80 plus 0x01. The low bit stores the phase, here negative to show that it keeps
    // its sign, and the other selects no counter.
    ASSERT_TRUE(store.setPerfctrs(7, -9, 0, 0, 0, 0, 0, 0, 0x81)) << "bits above 0x40 are ignored";
    EXPECT_EQ(counters(), (Texts{"-9", "2", "50", "4", "5", "6", "18446744073709551615"}));
    // An empty mask is a success that writes nothing; the next comparison still finds -9 and the
    // large total.
    ASSERT_TRUE(store.setPerfctrs(7, 0, 0, 0, 0, 0, 0, 0, 0));

    int percent = 70;
    // In the overload taking pointers a null pointer plays the part of a cleared mask bit, so this
    // call equals one with mask 0x04 and percent 70.
    ASSERT_TRUE(store.setPerfctrs(7, nullptr, nullptr, &percent, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(counters(), (Texts{"-9", "2", "70", "4", "5", "6", "18446744073709551615"}));
    ASSERT_TRUE(store.setPerfctrs(7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(counters(), (Texts{"-9", "2", "70", "4", "5", "6", "18446744073709551615"}));
    unsigned long long files = 40, bytesTot = 99;
    // Two pointers far apart in the argument list, the fourth and the seventh, check that each one
    // reaches its own counter.
    ASSERT_TRUE(store.setPerfctrs(7, nullptr, nullptr, nullptr, &files, nullptr, nullptr, &bytesTot));
    EXPECT_EQ(counters(), (Texts{"-9", "2", "70", "40", "5", "6", "99"}));

    // A write that fails: the others are still made, one text for all, with the code the last
    // write left.
    s_failSaves = 1;
    // With one failure to spend, the phase write fails and the six after it succeed. That gives -9
    // followed by six ones, which can come out only if the counters are not saved in one go.
    // TearDown removes the probe.
    RegistryTestHooks::SetSaveProbe(failFirstSaves);
    expectFailure(store, store.setPerfctrs(7, 1, 1, 1, 1, 1, 1, 1, 0x7F),
                  "Error updating one or more perf counters for appId:7", 0, "first write fails");
    EXPECT_EQ(counters(), (Texts{"-9", "1", "1", "1", "1", "1", "1"}));
    s_failSaves = 1;
    // Mask 0x40 makes a single write, which is therefore also the last one. Its code -1 stays,
    // where the call above ended on a good write and left 0.
    expectFailure(store, store.setPerfctrs(7, 2, 2, 2, 2, 2, 2, 2, 0x40),
                  "Error updating one or more perf counters for appId:7", -1, "last write fails");
}

TEST_F(CountersTest, ReadTheSelectedCounters)
{
    ASSERT_TRUE(store.addJob(7, 11, 1, "p"));
    ASSERT_TRUE(store.setPerfctrs(7, 1, 2, 3, 4, 5, 6, 7, 0x7F));
    // With no pointer given there is nothing to read, and that counts as success.
    ASSERT_TRUE(store.getPerfctrs(7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    int phase = 0, percent = 0;
    unsigned long long perf = 0, files = 0, filesTot = 0, bytes = 0, bytesTot = 0;
    ASSERT_TRUE(store.getPerfctrs(7, &phase, &perf, &percent, &files, &filesTot, &bytes, &bytesTot));
    // Phase and percent are widened so that all seven fit in one vector. Their different values, 1
    // to 7, would show two outputs that had been swapped.
    EXPECT_EQ(std::vector<unsigned long long>({static_cast<unsigned long long>(phase), perf,
                                               static_cast<unsigned long long>(percent), files, filesTot, bytes,
                                               bytesTot}),
              std::vector<unsigned long long>({1, 2, 3, 4, 5, 6, 7}));

    // One counter that cannot be read: the others are still read.
    putRaw("7", "nPerfctrJobPhase", "three");
    // The last counter changes from 7 to 70 and bytesTot is zeroed. Finding 70 afterwards proves
    // that the reads went on past the unreadable phase.
    putRaw("7", "nPerfctrBytesCountTot", "70");
    bytesTot = 0;
    // Seeding code 1 makes the 0 expected below something this call must have set, not a leftover.
    store.setLastError(1, "");
    EXPECT_FALSE(store.getPerfctrs(7, &phase, &perf, &percent, &files, &filesTot, &bytes, &bytesTot));
    EXPECT_EQ(store.lastErrorText, "Error getting one or more perf counters for appId:7");
    EXPECT_EQ(store.lastError, 0) << "the code of the last read made, which succeeded";
    EXPECT_EQ(bytesTot, 70u);
}

TEST_F(CountersTest, NoJobTexts)
{
    std::string text;
    // A fresh record has no list: clearing fails, setting one still succeeds.
    expectFailure(store, store.clearNoJobReasonAddlInfo(7),
                  "Error getting NoJobReason additional info count for this AppId: 7", 0, "clear fresh");
    const char* two[] = {"a", "b"};
    store.setLastError(1, "");
    // Setting a list first looks up the old count, which a fresh record lacks. The failed lookup
    // leaves its text behind although the call succeeds, so callers must go by the result and not
    // by the text.
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 2, two));
    EXPECT_EQ(store.lastErrorText, "Error getting NoJobReason additional info count for this AppId: 7");
    Values values = stored("7");
    // The stored texts are numbered from 1: a count of 2 goes with the names ending in 1 and 2,
    // and none ends in 0.
    EXPECT_EQ(values.at("nNojobReasonAddlInfoCnt"), "2");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo1"), "a");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo2"), "b");
    EXPECT_EQ(values.count("sNojobReasonAddlInfo0"), 0u);

    // The index counts from 1 as well, so 2 gives the second text, "b".
    ASSERT_TRUE(store.getNoJobReasonAddlInfo(7, 2, text));
    EXPECT_EQ(text, "b");
    expectFailure(store, store.getNoJobReasonAddlInfo(7, 3, text),
                  "Error parameter index greater than NoJobReason additional info count for this AppId: 7", 0,
                  "index 3");
    // Index 0 is not above the count, so it gets past that check and fails at the read, since no
    // value with that number exists. Hence the text differs from the one for index 3.
    expectFailure(store, store.getNoJobReasonAddlInfo(7, 0, text),
                  "Error getting NoJobReason additional info for this AppId: 7", 0, "index 0");
    // For a missing record the count lookup already fails, before the index matters.
    expectFailure(store, store.getNoJobReasonAddlInfo(8, 1, text),
                  "Error getting NoJobReason additional info count for this AppId: 8", 0, "no record");

    const char* three[] = {"x", "y", "z"};
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 3, three));
    const char* one[] = {"only"};
    // Going from three texts to one must deal with the two left over. They are emptied and stay in
    // the file: at() below would throw if they had been removed.
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 1, one));
    values = stored("7");
    EXPECT_EQ(values.at("nNojobReasonAddlInfoCnt"), "1");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo1"), "only");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo2"), "");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo3"), "");
    // The value with number 2 still exists, but the count is now 1 and the count decides.
    expectFailure(store, store.getNoJobReasonAddlInfo(7, 2, text),
                  "Error parameter index greater than NoJobReason additional info count for this AppId: 7", 0,
                  "emptied");

    // Null texts are refused before anything is written; a null past the count is not looked at.
    const char* withNull[] = {"new", nullptr};
    // The cast gives both list elements the type const char**; a bare nullptr would keep the
    // loop's list from having one type.
    for (const char** texts : {static_cast<const char**>(nullptr), withNull}) {
        expectFailure(store, store.setNoJobReasonAddlInfo(7, 2, texts), "Invalid parameter", 0, "null");
        // The snapshot taken after the one-text list must still match. With withNull this shows
        // that "new", which comes before the null, was not written either.
        EXPECT_EQ(stored("7"), values);
    }
    // The same array is fine with count 1, because its null lies at the second place.
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 1, withNull));
    expectFailure(store, store.setNoJobReasonAddlInfo(8, 1, one),
                  "Can't set NoJobReason additional info. AppId not present: 8", 0, "no record");

    ASSERT_TRUE(store.clearNoJobReasonAddlInfo(7));
    values = stored("7");
    EXPECT_EQ(values.at("nNojobReasonAddlInfoCnt"), "0");
    EXPECT_EQ(values.at("sNojobReasonAddlInfo1"), "");
    // A count of 0 is accepted and stores an empty list, whatever the array holds.
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 0, one));
    EXPECT_EQ(stored("7").at("nNojobReasonAddlInfoCnt"), "0");
    expectFailure(store, store.clearNoJobReasonAddlInfo(8),
                  "Can't clearNoJobReasonAddlInfo job. AppId not present: 8", 0, "no record");
}

// The first argument is the entry read, the second the expected one. Comparing field by field with
// EXPECT reports all differing fields by name in one run.
void expectSameInfo(const ywpiAppInfo& a, const ywpiAppInfo& e)
{
    EXPECT_EQ(a.appId, e.appId);
    EXPECT_EQ(a.displayName, e.displayName);
    EXPECT_EQ(a.lastBackupStartTime, e.lastBackupStartTime);
    EXPECT_EQ(a.lastSuccessfulBackupTime, e.lastSuccessfulBackupTime);
    EXPECT_EQ(a.nextBackupTime, e.nextBackupTime);
    EXPECT_EQ(a.lastBackupSuccessFiles, e.lastBackupSuccessFiles);
    EXPECT_EQ(a.lastBackupFailedFiles, e.lastBackupFailedFiles);
    EXPECT_EQ(a.lastBackupBytes, e.lastBackupBytes);
    EXPECT_EQ(a.lastBackupJobId, e.lastBackupJobId);
    EXPECT_EQ(a.lastBackupJobStatus, e.lastBackupJobStatus);
    EXPECT_EQ(a.backupJobStartedStatus, e.backupJobStartedStatus);
    EXPECT_EQ(a.backupJobState, e.backupJobState);
    EXPECT_EQ(a.runningJobId, e.runningJobId);
    EXPECT_EQ(a.runningJobPid, e.runningJobPid);
    EXPECT_EQ(a.runningJobProcessName, e.runningJobProcessName);
    EXPECT_EQ(a.phaseStartTime, e.phaseStartTime);
    EXPECT_EQ(a.serverElapsedTime, e.serverElapsedTime);
    EXPECT_EQ(a.perfctrJobPhase, e.perfctrJobPhase);
    EXPECT_EQ(a.perfctrJobPerf, e.perfctrJobPerf);
    EXPECT_EQ(a.perfctrCurrFile, e.perfctrCurrFile);
    EXPECT_EQ(a.perfctrPercent, e.perfctrPercent);
    EXPECT_EQ(a.perfctrFilesCount, e.perfctrFilesCount);
    EXPECT_EQ(a.perfctrFilesCountTot, e.perfctrFilesCountTot);
    EXPECT_EQ(a.perfctrBytesCount, e.perfctrBytesCount);
    EXPECT_EQ(a.perfctrBytesCountTot, e.perfctrBytesCountTot);
    EXPECT_EQ(a.noJobReason, e.noJobReason);
}

// A record with every value its own, from base: every number of the record is base plus a
// small offset, the times negative for one of them.
ywpiAppInfo fullRecord(YWPI_Jobinfo& store, int id, long sign)
{
    // The id is multiplied by 100 and each number gets its own offset, so neither two fields nor
    // two records share one. Id 3 with sign 1 starts at 301 and ends at 321; id 4 with sign -1 has
    // the start time -401.
    ywpiAppInfo e{};
    e.appId = id;
    e.displayName = "app " + std::to_string(id);
    e.lastBackupStartTime = sign * (id * 100 + 1);
    e.lastSuccessfulBackupTime = sign * (id * 100 + 2);
    e.nextBackupTime = sign * (id * 100 + 3);
    e.lastBackupSuccessFiles = id * 100 + 4;
    e.lastBackupFailedFiles = id * 100 + 5;
    // This lies above the largest signed 64-bit number, so reading it back through a signed type
    // would not give the same value.
    e.lastBackupBytes = 0xF000000000000000ull + id;
    e.lastBackupJobId = id * 100 + 6;
    e.lastBackupJobStatus = id * 100 + 7;
    e.backupJobStartedStatus = id * 100 + 8;
    e.backupJobState = id * 100 + 9;
    e.runningJobId = id * 100 + 10;
    e.runningJobPid = id * 100 + 11;
    e.runningJobProcessName = "proc " + std::to_string(id);
    e.phaseStartTime = sign * (id * 100 + 12);
    e.serverElapsedTime = sign * (id * 100 + 13);
    e.perfctrJobPhase = id * 100 + 14;
    e.perfctrJobPerf = id * 100 + 15;
    e.perfctrCurrFile = "/file/" + std::to_string(id);
    e.perfctrPercent = id * 100 + 16;
    e.perfctrFilesCount = id * 100 + 17;
    e.perfctrFilesCountTot = id * 100 + 18;
    e.perfctrBytesCount = id * 100 + 19;
    e.perfctrBytesCountTot = id * 100 + 20;
    e.noJobReason = id * 100 + 21;

    // The order matters. addApp makes the record; addJob must come before setPerfctrs, which needs
    // a running job, and before the next backup, phase, elapsed time, current file and no-job
    // reason, which it resets. setBackupJobStartedStatus also stores the job id it is given, so it
    // gets the running one.
    bool ok = store.addApp(id, e.displayName.c_str(), e.lastBackupStartTime) &&
              store.addJob(id, e.runningJobId, e.runningJobPid, e.runningJobProcessName.c_str()) &&
              store.setLastSuccessfulBackupTime(id, e.lastSuccessfulBackupTime) &&
              store.setNextBackupTime(id, e.nextBackupTime) &&
              store.setLastBackupFiles(id, e.lastBackupSuccessFiles, e.lastBackupFailedFiles) &&
              store.setLastBackupBytes(id, e.lastBackupBytes) &&
              store.setLastBackupJobStatus(id, e.lastBackupJobId, e.lastBackupJobStatus) &&
              store.setBackupJobStartedStatus(id, e.runningJobId, e.backupJobStartedStatus) &&
              store.setBackupJobState(id, e.backupJobState) && store.setPhaseStartTime(id, e.phaseStartTime) &&
              store.setServerElapsedTime(id, e.serverElapsedTime) &&
              store.setPerfctrs(id, e.perfctrJobPhase, e.perfctrJobPerf, e.perfctrPercent, e.perfctrFilesCount,
                                e.perfctrFilesCountTot, e.perfctrBytesCount, e.perfctrBytesCountTot, 0x7F) &&
              store.setCurrFile(id, e.perfctrCurrFile) && store.setNoJobReason(id, e.noJobReason);
    // The chain stops at its first failing call, so the text shown is the one that call left.
    EXPECT_TRUE(ok) << store.lastErrorText;
    return e;
}

TEST_F(JobinfoTest, ClientsReportOfFullRecords)
{
    std::list<ywpiAppInfo> apps;
    EXPECT_FALSE(store.getClientsInfo(apps));
    EXPECT_EQ(store.lastErrorText, "Error enumerating sub keys of jobinfo base");

    ywpiAppInfo three = fullRecord(store, 3, 1);
    ywpiAppInfo four = fullRecord(store, 4, -1);
    // The report is expected in the order getAppList gives, so the test does not assume that 3
    // comes before 4.
    std::list<int> order;
    ASSERT_TRUE(store.getAppList(order));
    // An entry already in the list, with an id no record here has, shows whether the report clears
    // the list.
    ywpiAppInfo first{};
    first.appId = 1234;
    apps.push_back(first);
    store.setLastError(1, "before");
    ASSERT_TRUE(store.getClientsInfo(apps));
    EXPECT_EQ(store.lastErrorText, "before") << "every read succeeded";
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps.front().appId, 1234) << "appended behind what the list held";
    auto it = std::next(apps.begin());
    for (int id : order) {
        expectSameInfo(*it, id == 3 ? three : four);
        ++it;
    }
}

TEST_F(JobinfoTest, ClientsReportOfPartialRecords)
{
    // A record that only its current file made.
    ASSERT_TRUE(store.setCurrFile(9, "/f"));
    std::list<ywpiAppInfo> apps;
    // A record that cannot be read does not fail the report. It gets an entry with its id alone,
    // and the last error tells of it.
    ASSERT_TRUE(store.getClientsInfo(apps));
    EXPECT_EQ(store.lastErrorText, "Error getting job info for appId:9");
    EXPECT_EQ(store.lastError, -3);
    ASSERT_EQ(apps.size(), 1u);
    // All but the id is zero or empty, so the stored "/f" is not expected in the entry.
    ywpiAppInfo empty{};
    empty.appId = 9;
    expectSameInfo(apps.front(), empty);

    // Without a running job the counters are not read, whatever the registry holds.
    ASSERT_TRUE(store.deleteApp(9));
    ASSERT_TRUE(store.addApp(7, "idle", 70));
    for (const char* name : kCounters)
        putRaw("7", name, "5");
    // Together with the planted fives this gives an idle record everything a running one would
    // show.
    ASSERT_TRUE(store.setCurrFile(7, "/stale"));
    // The report appends, so the entry of record 9 has to go first.
    apps.clear();
    store.setLastError(1, "");
    ASSERT_TRUE(store.getClientsInfo(apps));
    EXPECT_EQ(store.lastErrorText, "");
    ASSERT_EQ(apps.size(), 1u);
    // Counters stay 0 and the current file stays empty: neither the fives nor "/stale" may show.
    ywpiAppInfo idle{};
    idle.appId = 7;
    idle.displayName = "idle";
    idle.lastBackupStartTime = 70;
    expectSameInfo(apps.front(), idle);

    // A running job whose counters cannot be read: the report says so and keeps the rest.
    ASSERT_TRUE(store.addJob(7, 71, 700, "runner"));
    // The text "half" is not a number, so the percent read fails; with a job running, the counters
    // are now read.
    putRaw("7", "nPerfctrPercent", "half");
    apps.clear();
    ASSERT_TRUE(store.getClientsInfo(apps));
    EXPECT_EQ(store.lastErrorText, "Error getting perfinfo for appId:7");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps.front().runningJobId, 71);
    EXPECT_EQ(apps.front().runningJobProcessName, "runner");
}

} // namespace
