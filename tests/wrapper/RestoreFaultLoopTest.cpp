// The wrapper's restores run with each of their file-system calls failing, cut short or
// interrupted: a named object over an existing file, and a browse restore of three objects.
// Each time a restore reported as whole left the new files, a failed one left every file old or
// new byte for byte and no side file that the next run does not clear, and a run without the
// fault then succeeds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "EntityTestSupport.h"
#include "RestoreTestSupport.h"
#include "WrapperTestAccess.h"
#include "openbackup2/ClientTestSupport.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

using namespace wrappertest;

std::string RestoredBytes(size_t size, unsigned salt)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + salt + i / 977) & 0xFF);
    return bytes;
}

// A restored file's data go through stdio, whose short or interrupted write is an error of the
// stream: in those modes too the restore may fail, never report a torn file as whole.
template <class Reset, class Op>
faultloop::Counts RunRestoreRow(const std::string& folder, Reset&& reset, Op&& op)
{
    reset();
    const faultloop::Tree old = faultloop::Snapshot(folder);
    EXPECT_TRUE(op()) << "the restore fails without a fault";
    const faultloop::Tree fresh = faultloop::Snapshot(folder);
    faultloop::Counts counts;
    const faultloop::Mode modes[] = {faultloop::Mode::Fail, faultloop::Mode::Short, faultloop::Mode::Interrupt};
    for (faultloop::Mode mode : modes) {
        reset();
        const unsigned n = faultloop::Run(mode, op, [&](const faultloop::Step& step, bool ok) {
            const faultloop::Tree now = faultloop::Snapshot(folder);
            if (!step.hit) {
                EXPECT_TRUE(ok) << "the restore fails without meeting the fault";
            }
            if (ok && !(now == fresh)) {
                ADD_FAILURE() << "reported whole: " << faultloop::OldOrNew(now, fresh, fresh);
            } else {
                // One file that failed does not stop the others: each is old or new.
                EXPECT_EQ("", faultloop::OldOrNew(now, old, fresh));
            }
            reset();
            EXPECT_TRUE(op()) << "a run without the fault fails";
            EXPECT_TRUE(faultloop::Snapshot(folder) == fresh);
            reset();
        });
        (mode == faultloop::Mode::Fail ? counts.failing
                                       : mode == faultloop::Mode::Short ? counts.shortWrites : counts.interrupted) = n;
    }
    return counts;
}

class RestoreFaultLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client.openBackupStream();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        Drop();
        m_client.close();
    }
    // Ends the wrapper's thread and job and lets it go.
    void Drop() { wrappertest::DropWrapper(m_wrapper); }
    std::string BackUp(const std::string& name, const std::string& data)
    {
        return wrappertest::BackUp(m_client, name, data);
    }
    void EndBackupJob() { wrappertest::EndBackupJob(m_client); }
    // A restore-mode wrapper of a file entity restoring `name` below `destination`.
    std::shared_ptr<YWClientFileEntity> Make(const std::string& name, const std::string& destination)
    {
        auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
        Drop();
        m_wrapper.reset(new YWBkpRstWrapper());
        m_wrapper->setMode(YWBkpRstWrapper::MODE_RESTORE);
        YWBkpRstWrapperTest access(*m_wrapper);
        access.setEntity(entity);
        access.setHandles(m_client.session, nullptr, nullptr);
        access.setFileNameRaw(name);
        access.setDestPath(destination);
        EXPECT_EQ(0, m_wrapper->startJobAndSession(1));
        return entity;
    }

    testfiles::TempDir m_dir{"ywrstfault"};
    ob2::Client m_client;
    std::unique_ptr<YWBkpRstWrapper> m_wrapper;
};

TEST_F(RestoreFaultLoopTest, ANamedObjectOverAnExistingFileIsWholeOrOldAtEachCall)
{
    const std::string data = RestoredBytes(300000, 1);
    const std::string guid = BackUp("keep.txt", data);
    EndBackupJob();
    const std::string destination = m_dir / "D";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    const std::string old = RestoredBytes(1000, 9);
    const std::shared_ptr<YWClientFileEntity> entity = Make("keep.txt", destination);
    ASSERT_FALSE(HasFailure());
    const faultloop::Counts counts = RunRestoreRow(
        destination,
        [&] {
            testfiles::WriteFile(destination + "/keep.txt", old);
            chmod((destination + "/keep.txt").c_str(), 0640);
        },
        [&] {
            entity->resetError();
            m_wrapper->setGuid(guid.c_str());
            return m_wrapper->restore() == 0;
        });
    std::printf("fault loop [restore of a named object over an existing file]: %s\n", counts.Text().c_str());
}

// The stop the client asks for after its own write failed names no object: a proxy that reads
// it only once it took the next request ends that object instead. The next restore on the same
// wrapper still brings the file whole.
TEST_F(RestoreFaultLoopTest, AStopReadLateAfterAFailedWriteLeavesTheNextRestoreWhole)
{
    const std::string data = RestoredBytes(300000, 2);
    const std::string guid = BackUp("keep.txt", data);
    EndBackupJob();
    const std::string destination = m_dir / "D";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    const std::shared_ptr<YWClientFileEntity> entity = Make("keep.txt", destination);
    ASSERT_FALSE(HasFailure());
    m_client.proxy.readInterruptsLate(true);
    m_wrapper->setGuid(guid.c_str());
    {
        faultloop::Injector fault(faultloop::Mode::Fail, 1, faultloop::Bit(fs_calls::Call::Write));
        EXPECT_NE(0, m_wrapper->restore());
        EXPECT_TRUE(fault.Hit());
    }
    ASSERT_TRUE(m_client.proxy.waitForInterrupts(1, 30000));
    EXPECT_FALSE(testfiles::Exists(destination + "/keep.txt"));
    entity->resetError();
    EXPECT_EQ(0, m_wrapper->restore()) << entity->getErrorStr();
    EXPECT_TRUE(data == testfiles::ReadFile(destination + "/keep.txt")) << "the restored file is not the object";
}

TEST_F(RestoreFaultLoopTest, ABrowseRestoreOfThreeLeavesEachFileOldOrNewAtEachCall)
{
    const std::string names[] = {"a.dmp", "b.dmp", "c.dmp"};
    std::string data[3];
    for (int i = 0; i < 3; ++i) {
        data[i] = RestoredBytes(60000 + 40000 * i, 3 + i);
        BackUp("db/" + names[i], data[i]);
    }
    EndBackupJob();
    const std::string out = m_dir / "out";
    const std::shared_ptr<YWClientFileEntity> entity = Make("*", out);
    ASSERT_FALSE(HasFailure());
    auto reset = [&] {
        testfiles::RemoveTree(out);
        mkdir(out.c_str(), 0700);
        mkdir((out + "/db").c_str(), 0700);
        for (int i = 0; i < 3; ++i)
            testfiles::WriteFile(out + "/db/" + names[i], "old " + names[i]);
    };
    auto op = [&] {
        entity->resetError();
        return m_wrapper->browseFilePath() == 0;
    };
    const faultloop::Counts counts = RunRestoreRow(out, reset, op);
    std::printf("fault loop [browse restore of three objects]: %s\n", counts.Text().c_str());
}

} // namespace
