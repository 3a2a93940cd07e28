// A process that ends with its sessions, jobs, streams, restore threads and keep-alive still
// open: the library's destructors at exit take them down without a fault.
#include <cstdlib>

#include "ObTestSupport.h"
#include "openbackup/CKeepAliveManager.h"

namespace {

void runAndExit()
{
    YWOBWaits::current().stopAckTotal = 2;
    YWOBWaits::current().stopAckReceive = 1;
    static ywpeer::TestProxy* proxy = new ywpeer::TestProxy();
    if (!proxy->start())
        std::exit(3);
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* backup = nullptr;
    YWOB_session_t* restore = nullptr;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy->port()), 0, 2, 3, 4, 1, nullptr, nullptr,
                  &backup, nullptr) != 0 ||
        YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy->port()), 0, 2, 3, 4, 1, nullptr, nullptr,
                  &restore, nullptr) != 0)
        std::exit(4);
    YWOB_hJob* backupJob = nullptr;
    YWOB_hJob* restoreJob = nullptr;
    uint32_t jobId = 0;
    if (YWOB_StartJob(backup, 1, 0, YWOB_JOB_BACKUP, nullptr, &backupJob, &jobId, nullptr) != 0 ||
        YWOB_StartJob(restore, 1, 0, YWOB_JOB_RESTORE, nullptr, &restoreJob, &jobId, nullptr) != 0)
        std::exit(5);
    YWOB_hStream* backupStream = nullptr;
    YWOB_hStream* restoreStream = nullptr;
    if (backupJob->startNewStream(&backupStream).IsError() || restoreJob->startNewStream(&restoreStream).IsError())
        std::exit(6);
    if (YWOB_StartKeepStreamAlive(backupStream, nullptr) != 0 || YWOB_StartKeepStreamAlive(restoreStream, nullptr) != 0)
        std::exit(7);
    // The proxy goes first; the library's own destructors then meet closed peers.
    proxy->stop();
    std::exit(0);
}

} // namespace

TEST(OpenBackupUnload, ExitWithEverythingOpen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runAndExit(), ::testing::ExitedWithCode(0), "");
}
