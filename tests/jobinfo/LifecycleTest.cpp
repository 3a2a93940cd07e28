// Records created, started, ended and deleted as wholes; running jobs and jobs found by id.
#include <cstring>

#include "jobinfo/JobinfoTestStore.h"

namespace {

using jobtest::JobinfoTest;
using jobtest::Values;

// What addApp(id, name, lastBackupStartTime) leaves.
Values freshRecord(const std::string& name, const std::string& lastBackupStartTime)
{
    // The result is compared as a whole map, so a value too many fails as surely as a missing one.
    // A fresh record thus has no job phase count and no list of additional no-job texts.
    Values values;
    for (const char* zero :
         {"nLastSuccessfulBackupTime", "nLastBackupJobId", "nLastBackupJobStatus", "nLastBackupSuccessFiles",
          "nLastBackupFailedFiles", "nLastBackupBytes", "nRunningJobId", "nRunningJobPid", "nBackupJobStartedStatus",
          "nBackupJobState", "nNextBackupTime", "nPhaseStartTime", "nServerElapsedTime", "nPerfctrJobPhase",
          "nPerfctrJobPerf", "nPerfctrPercent", "nPerfctrFilesCount", "nPerfctrFilesCountTot", "nPerfctrBytesCount",
          "nPerfctrBytesCountTot", "nNojobReason"})
        values[zero] = "0";
    values["sDisplayName"] = name;
    values["nLastBackupStartTime"] = lastBackupStartTime;
    // Empty texts are written as values without text, not left out, and stored() gives them back
    // as "".
    values["nRunningJobProcessName"] = "";
    values["sPerfctrCurrFile"] = "";
    return values;
}

// This changes the expected map alone, not the store.
void setCounters(Values& values, const char* value)
{
    for (const char* name : {"nPerfctrJobPhase", "nPerfctrJobPerf", "nPerfctrPercent", "nPerfctrFilesCount",
                             "nPerfctrFilesCountTot", "nPerfctrBytesCount", "nPerfctrBytesCountTot"})
        values[name] = value;
}

// Fails every save of record 7's values file.
int failRecord7(YwRegCache::SaveStep step, const char* path)
{
    // The slash after the 7 keeps the match from taking in records such as 70. Nothing is counted
    // here, so the failure lasts until the probe is removed.
    return step == YwRegCache::SaveOpened && strstr(path, "/Jobinfo/7/") != nullptr ? EIO : 0;
}

TEST_F(JobinfoTest, AddAppAddJobDeleteJobLeaveTheirValues)
{
    // A null display name is accepted and stored as an empty one.
    ASSERT_TRUE(store.addApp(7, nullptr, 100)) << store.lastErrorText;
    Values expected = freshRecord("", "100");
    EXPECT_EQ(stored("7"), expected);

    // Values addJob must leave alone, and values it must reset.
    ASSERT_TRUE(store.setLastBackupJobStatus(7, 5, 6));
    ASSERT_TRUE(store.setBackupJobState(7, 3));
    ASSERT_TRUE(store.setNextBackupTime(7, 500));
    ASSERT_TRUE(store.setPhaseStartTime(7, 501));
    ASSERT_TRUE(store.setServerElapsedTime(7, 502));
    ASSERT_TRUE(store.setNoJobReason(7, 9));
    ASSERT_TRUE(store.setJobPhaseCnt(7, 2));
    const char* reasons[] = {"disk full"};
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 1, reasons));
    ASSERT_TRUE(store.setCurrFile(7, "/old"));
    // The expected state starts from what is stored now, and just the values addJob may touch are
    // edited. The comparison then also proves that the last backup's status, the job state, the
    // phase count and the additional texts were left alone.
    expected = stored("7");

    ASSERT_TRUE(store.addJob(7, 11, 4242, "backupd"));
    expected["nRunningJobId"] = "11";
    expected["nRunningJobPid"] = "4242";
    expected["nRunningJobProcessName"] = "backupd";
    expected["nNextBackupTime"] = "0";
    expected["nPhaseStartTime"] = "0";
    expected["nServerElapsedTime"] = "0";
    expected["sPerfctrCurrFile"] = "";
    expected["nNojobReason"] = "0";
    EXPECT_EQ(stored("7"), expected);

    // This has to follow addJob, since counters are refused without a running job.
    ASSERT_TRUE(store.setPerfctrs(7, 1, 2, 3, 4, 5, 6, 7, 0x7F));
    ASSERT_TRUE(store.setCurrFile(7, "/now"));
    ASSERT_TRUE(store.setNextBackupTime(7, 600));
    ASSERT_TRUE(store.setPhaseStartTime(7, 601));
    ASSERT_TRUE(store.setServerElapsedTime(7, 602));
    ASSERT_TRUE(store.setNoJobReason(7, 8));
    expected = stored("7");
    // A check that the counters really were set; otherwise the zeros expected after deleteJob
    // would prove nothing.
    EXPECT_EQ(expected.at("nPerfctrBytesCountTot"), "7");

    ASSERT_TRUE(store.deleteJob(7));
    expected["nRunningJobPid"] = "0";
    expected["nRunningJobProcessName"] = "";
    expected["nPhaseStartTime"] = "0";
    expected["nServerElapsedTime"] = "0";
    expected["sPerfctrCurrFile"] = "";
    setCounters(expected, "0");
    EXPECT_EQ(stored("7"), expected) << "the running job id, next backup and no-job reason stay";

    EXPECT_FALSE(store.deleteJob(8));
    EXPECT_EQ(store.lastErrorText, "Can't delete job. AppId not present: 8");
    EXPECT_FALSE(store.addJob(8, 1, 1, "p"));
    EXPECT_EQ(store.lastErrorText, "Can't add job. AppId not present: 8");
}

TEST_F(JobinfoTest, AddAppReplacesAnExistingRecord)
{
    ASSERT_TRUE(store.addApp(7, "old", 1));
    EXPECT_EQ(store.lastErrorText, "Error enumerating sub keys of jobinfo base")
        << "the first record's presence check, left by a success";
    EXPECT_EQ(store.lastError, -2);

    // addApp does not write a phase count or a list of texts itself, so these two show whether the
    // old record is really replaced or just written over.
    ASSERT_TRUE(store.setJobPhaseCnt(7, 3));
    const char* reasons[] = {"a", "b"};
    ASSERT_TRUE(store.setNoJobReasonAddlInfo(7, 2, reasons));
    ASSERT_TRUE(store.addApp(7, "new", 2));
    EXPECT_EQ(stored("7"), freshRecord("new", "2"));
    int count = 0;
    // The read fails instead of giving 0, because the value is gone from the record.
    EXPECT_FALSE(store.getJobPhaseCnt(7, count));
    std::string text;
    EXPECT_FALSE(store.getNoJobReasonAddlInfo(7, 1, text));
    ASSERT_TRUE(store.getDisplayName(7, text));
    EXPECT_EQ(text, "new");
}

TEST_F(JobinfoTest, OneRunningJobPerRecord)
{
    ASSERT_TRUE(store.addApp(7, "app", 0));
    ASSERT_TRUE(store.addJob(7, 11, 4242, "backupd"));
    // The text names both jobs: the refused 12 and the 11 that holds the record.
    expectFailure(store, store.addJob(7, 12, 1, "other"),
                  "Can't add jobid 12 to appid 7 because a job already exists:11", 0, "second job");
    ASSERT_TRUE(store.deleteJob(7));
    // deleteJob keeps the running job id, and addJob goes by that id, so the record still counts
    // as taken by 11.
    expectFailure(store, store.addJob(7, 12, 1, "other"),
                  "Can't add jobid 12 to appid 7 because a job already exists:11", 0, "after deleteJob");
    // Storing job id 0 through this call is what frees the record for the next addJob.
    ASSERT_TRUE(store.setBackupJobStartedStatus(7, 0, 0));
    ASSERT_TRUE(store.addJob(7, 12, 1, nullptr));
    EXPECT_EQ(stored("7").at("nRunningJobId"), "12");
    EXPECT_EQ(stored("7").at("nRunningJobProcessName"), "");

    // An unreadable running job id counts as none.
    ASSERT_TRUE(store.setBackupJobStartedStatus(7, 0, 0));
    // The text "x" cannot be read as a number, so addJob finds no job in the way.
    putRaw("7", "nRunningJobId", "x");
    EXPECT_TRUE(store.addJob(7, 13, 1, "p"));
}

TEST_F(JobinfoTest, DeletingRecords)
{
    expectFailure(store, store.deleteApp(7), "Error deleting app:7", -2, "no record");
    EXPECT_FALSE(store.deleteAppAll()) << "no base key";

    ASSERT_TRUE(store.addApp(7, "app", 0));
    ASSERT_TRUE(store.deleteApp(7));
    // The record's directory goes, while the base key stays even when it has become empty. That is
    // why deleteAppAll succeeds below but failed before any record existed.
    EXPECT_FALSE(regtest::exists(recordDir("7")));
    EXPECT_TRUE(regtest::exists(baseDir()));
    EXPECT_TRUE(store.deleteAppAll()) << "an empty base key";

    for (int id : {1, 2, 3})
        ASSERT_TRUE(store.addApp(id, "app", 0));
    // A directory below a record that addApp did not make: deleting all records has to take nested
    // keys along.
    regtest::makeDirs(recordDir("7") + "/below");
    ASSERT_TRUE(store.deleteAppAll());
    std::list<int> ids;
    // An empty base key gives an empty list and success; without a base key the listing would
    // fail.
    ASSERT_TRUE(store.getAppList(ids));
    EXPECT_TRUE(ids.empty());
}

TEST_F(JobinfoTest, AFailedWriteDeletesTheRecord)
{
    // The first record: nothing was written, so the clean-up finds no base key.
    expectFailure(store, store.addApp(7, "two\nlines", 0), "Error creating one or more field(s) for appId:7", -2,
                  "first record");
    EXPECT_FALSE(regtest::exists(recordDir("7")));

    // From here on the base key exists and keeps a second record, so the failures below leave code
    // 0, not the -2 of the first one.
    ASSERT_TRUE(store.addApp(8, "other", 0));
    ASSERT_TRUE(store.addApp(7, "app", 0));
    ASSERT_TRUE(store.setJobPhaseCnt(7, 1));
    // The line break is refused because the values file holds one value per line. The old record
    // is not kept: after the failure no record 7 is left.
    expectFailure(store, store.addApp(7, "two\nlines", 0), "Error creating one or more field(s) for appId:7", 0,
                  "replacing a record");
    EXPECT_FALSE(store.isAppIdPresent(7));

    // The record is made again for each case, since the failure before it deleted it.
    ASSERT_TRUE(store.addApp(7, "app", 0));
    expectFailure(store, store.addJob(7, 12, 1, "proc\nname"),
                  "Error creating one or more field(s) for appId:7. JobId:12", 0, "addJob");
    EXPECT_FALSE(regtest::exists(recordDir("7")));

    ASSERT_TRUE(store.addApp(7, "app", 0));
    ASSERT_TRUE(store.addJob(7, 12, 1, "proc"));
    // The probe goes in after addApp and addJob, whose own saves have to succeed.
    RegistryTestHooks::SetSaveProbe(failRecord7);
    expectFailure(store, store.deleteJob(7), "Error creating one or more field(s) for appId:7", 0, "deleteJob");
    RegistryTestHooks::SetSaveProbe(nullptr);
    // A failed deleteJob costs the whole record, not just its job.
    EXPECT_FALSE(regtest::exists(recordDir("7")));
    EXPECT_EQ(stored("8"), freshRecord("other", "0")) << "other records stay";
}

TEST_F(JobinfoTest, IsAnyBackupRunning)
{
    // The 7 is a marker: still there after a failure without a base key, it shows that the output
    // was not touched.
    int running = 7;
    EXPECT_FALSE(store.isAnyBackupRunning(running)) << "no base key";
    EXPECT_EQ(running, 7);

    ASSERT_TRUE(store.addApp(1, "a", 0));
    // Adding and deleting a record leaves an empty base key, which is a valid answer of 0 and no
    // longer a failure.
    ASSERT_TRUE(store.deleteApp(1));
    ASSERT_TRUE(store.isAnyBackupRunning(running));
    EXPECT_EQ(running, 0) << "no record";

    // Jobs in the states 2 and 5, and a record without a job: nothing runs.
    for (int id : {1, 2, 3})
        ASSERT_TRUE(store.addApp(id, "app", 0));
    ASSERT_TRUE(store.addJob(1, 11, 1, "p"));
    ASSERT_TRUE(store.setBackupJobState(1, 2));
    ASSERT_TRUE(store.addJob(2, 12, 1, "p"));
    ASSERT_TRUE(store.setBackupJobState(2, 5));
    running = 7;
    ASSERT_TRUE(store.isAnyBackupRunning(running));
    EXPECT_EQ(running, 0);

    // An unreadable record in each listed position among them: not a success.
    std::list<int> ids;
    ASSERT_TRUE(store.getAppList(ids));
    // Each record takes its turn at being unreadable, so the first, middle and last places are all
    // tried. A result that depended on the last record read alone would be caught.
    for (int unreadable : ids) {
        Values kept = stored(std::to_string(unreadable));
        {
            YwRegKey key(true);
            key.open(("Orvanta/Instance001/Jobinfo/" + std::to_string(unreadable)).c_str(), false);
            // The record is left with its current file and nothing else, so its job state cannot
            // be read. The inner block ends the key's life before the store looks.
            key.setAll({{"sPerfctrCurrFile", "/f"}});
        }
        running = 7;
        // The error is cleared so that a text found afterwards must come from this call.
        store.setLastError(0, "");
        EXPECT_FALSE(store.isAnyBackupRunning(running)) << "unreadable record " << unreadable;
        // Unlike the failure without a base key, this one does set the output: 7 becomes 0.
        EXPECT_EQ(running, 0);
        EXPECT_FALSE(store.lastErrorText.empty());
        YwRegKey key(true);
        key.open(("Orvanta/Instance001/Jobinfo/" + std::to_string(unreadable)).c_str(), false);
        // The saved values are put back, so that the next round has one unreadable record again
        // and not two.
        key.setAll(kept);
    }

    // A job in any other state runs, beside an unreadable record too.
    ASSERT_TRUE(store.addJob(3, 13, 1, "p"));
    ASSERT_TRUE(store.setBackupJobState(3, 1));
    // Record 9 is unreadable, yet the call succeeds: one job known to run settles the question.
    ASSERT_TRUE(store.setCurrFile(9, "/f"));
    running = 7;
    ASSERT_TRUE(store.isAnyBackupRunning(running));
    EXPECT_EQ(running, 1);
}

TEST_F(JobinfoTest, AppIdFromJobId)
{
    int appId = -1;
    EXPECT_FALSE(store.getAppIdFromJobId(5, appId));
    EXPECT_EQ(store.lastErrorText, "Error enumerating sub keys of jobinfo base");

    // This record holds no job ids. Searching for 0 must not take an id that could not be read for
    // a 0.
    ASSERT_TRUE(store.setCurrFile(9, "/f"));
    EXPECT_FALSE(store.getAppIdFromJobId(0, appId)) << "ids that cannot be read match nothing";
    EXPECT_EQ(store.lastErrorText, "unable to find appId for given job id");
    EXPECT_EQ(store.lastError, 0);
    EXPECT_EQ(appId, -1);

    // A fresh record does store 0 as its job ids, so a search for 0 finds it.
    ASSERT_TRUE(store.addApp(3, "fresh", 0));
    ASSERT_TRUE(store.getAppIdFromJobId(0, appId));
    EXPECT_EQ(appId, 3);

    ASSERT_TRUE(store.setLastBackupJobStatus(3, 21, 1));
    ASSERT_TRUE(store.addApp(4, "running", 0));
    ASSERT_TRUE(store.setLastBackupJobStatus(4, 22, 1));
    ASSERT_TRUE(store.addJob(4, 32, 1, "p"));
    // Both ids of a record count: 21 and 22 are last backup jobs, 32 is the running job of record
    // 4.
    const struct {
        int jobId;
        int appId;
    } cases[] = {{21, 3}, {22, 4}, {32, 4}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store.getAppIdFromJobId(c.jobId, appId)) << c.jobId;
        EXPECT_EQ(appId, c.appId) << c.jobId;
    }
    // Record 3 still has no running job: job 0 is found there and nowhere else.
    ASSERT_TRUE(store.getAppIdFromJobId(0, appId));
    // Record 4 now has 22 and 32 and record 9 has no readable ids, which leaves record 3 as the
    // one match.
    EXPECT_EQ(appId, 3);
    expectFailure(store, store.getAppIdFromJobId(99, appId), "unable to find appId for given job id", 0, "99");
}

} // namespace
