// Several processes keep their records in one store at once; each sees what the others wrote.
#include <vector>

#include "jobinfo/JobinfoTestStore.h"

namespace {

using jobtest::JobinfoTest;

const int kProcesses = 4;
const int kUpdates = 10;

// The children start together when the parent closes the gate's write end.
int runChild(int gate, int index)
{
    // Nobody writes to the gate, so read blocks until end of file and then returns 0. End of file
    // needs every copy of the write end closed, the parent's and those the children inherit. A
    // byte or an error gives exit code 10.
    char byte;
    if (read(gate, &byte, 1) != 0)
        return 10;
    YWPI_Jobinfo store(0, 0);
    int id = 100 + index;
    std::string name = "child " + std::to_string(index);
    if (!store.addApp(id, name.c_str(), -index))
        return 11;
    if (!store.addJob(id, 1000 + index, getpid(), "worker"))
        return 12;
    for (int i = 1; i <= kUpdates; ++i) {
        unsigned long long files = static_cast<unsigned long long>(i) * 10;
        // The last round passes 10 as the percentage and 100 as the file count, which the parent
        // checks once all children have ended.
        if (!store.setPerfctrs(id, nullptr, nullptr, &i, &files, nullptr, nullptr, nullptr))
            return 13;
        if (!store.setCurrFile(id, "/data/" + std::to_string(i)))
            return 14;
    }
    // Every other child's record is readable here too, once it exists.
    std::list<ywpiAppInfo> apps;
    // The list can't be empty here, because this child's own record is already written. How many
    // others are in it depends on timing, so only the parent checks the count.
    if (!store.getClientsInfo(apps) || apps.empty())
        return 15;
    return 0;
}

TEST_F(JobinfoTest, RecordsFromSeveralProcesses)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(regtest::spawnChild([&] {
            // A child that kept its own copy of the write end would wait for itself in read and
            // never start.
            close(gate[1]);
            return runChild(gate[0], i);
        }));
        ASSERT_GT(children.back(), 0);
    }
    close(gate[0]);
    // With the parent's copy closed as well, the waiting children see end of file and go on.
    close(gate[1]);
    for (pid_t pid : children)
        EXPECT_EQ(regtest::waitChild(pid, 120), 0);

    std::list<ywpiAppInfo> apps;
    ASSERT_TRUE(store.getClientsInfo(apps));
    ASSERT_EQ(apps.size(), static_cast<size_t>(kProcesses));
    std::vector<bool> seen(kProcesses, false);
    for (const ywpiAppInfo& app : apps) {
        // Ids 100 to 103 map to 0 to 3. The range is asserted before the number indexes seen and
        // children.
        int index = app.appId - 100;
        ASSERT_TRUE(index >= 0 && index < kProcesses) << app.appId;
        seen[index] = true;
        EXPECT_EQ(app.displayName, "child " + std::to_string(index));
        EXPECT_EQ(app.lastBackupStartTime, -index);
        EXPECT_EQ(app.runningJobId, 1000 + index);
        EXPECT_EQ(app.runningJobPid, children[index]);
        EXPECT_EQ(app.runningJobProcessName, "worker");
        EXPECT_EQ(app.perfctrPercent, kUpdates);
        EXPECT_EQ(app.perfctrFilesCount, static_cast<unsigned long long>(kUpdates) * 10);
        EXPECT_EQ(app.perfctrCurrFile, "/data/" + std::to_string(kUpdates));
    }
    // Four records and all four indexes seen together rule out a duplicate or a missing record.
    EXPECT_EQ(seen, std::vector<bool>(kProcesses, true));
    int running = 0;
    ASSERT_TRUE(store.isAnyBackupRunning(running));
    // Four jobs are recorded as running, yet the expected value is 1: it is a flag, not a count.
    EXPECT_EQ(running, 1);
    int appId = 0;
    ASSERT_TRUE(store.getAppIdFromJobId(1002, appId));
    EXPECT_EQ(appId, 102);

    // A record ended here is seen as ended by a fresh process.
    ASSERT_TRUE(store.deleteJob(102));
    ASSERT_TRUE(store.setBackupJobStartedStatus(102, 0, 0));
    ASSERT_TRUE(store.deleteApp(103));
    EXPECT_EQ(regtest::runChild([] {
                  YWPI_Jobinfo other(0, 0);
                  // Both variables start with values other than the expected ones, so a getter
                  // that succeeds without setting them is noticed.
                  int job = -1;
                  std::string file = "x";
                  if (!other.getJob(102, job) || job != 0 || !other.getCurrFile(102, file) || !file.empty())
                      return 1;
                  return other.isAppIdPresent(103) ? 2 : 0;
              }),
              0);
}

} // namespace
