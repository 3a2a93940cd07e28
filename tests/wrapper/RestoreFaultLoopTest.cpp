// The wrapper's restores run with each of their file-system calls failing, cut short or
// interrupted: a named object over an existing file, a browse restore of three objects, and the
// file entity's own restore. Each time a restore reported as whole left the new files, a failed
// one left every file old or new byte for byte and no side file that the next run does not
// clear, and a run without the fault then succeeds. A restore killed at any of its calls leaves
// no side file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EntityTestSupport.h"
#include "RestoreTestSupport.h"
#include "WrapperTestAccess.h"
#include "openbackup2/ClientTestSupport.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"
#include "support/TestProgram.h"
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
    for (faultloop::Mode mode : faultloop::kWriterModes) {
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
        counts.Of(mode) = n;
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

// The file entity's restore of one object over an existing file, written in pieces as a data
// callback hands them over, stopping at the first piece that fails: its close is the verdict.
// A short, failed or interrupted write, or a close that loses what stdio held, leaves the old
// file and fails the close; a close that succeeds left the whole object.
TEST(FileEntityFaultLoopTest, ARestoredFileIsWholeOrOldAtEachCall)
{
    testfiles::TempDir dir("ywentfault");
    const std::string folder = dir / "E";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string target = folder + "/keep.bin";
    const std::string data = RestoredBytes(200000, 4);
    YWClientFileEntity entity(YWClientEntity::RESTORE);
    const faultloop::Counts counts = RunRestoreRow(
        folder, [&] { testfiles::WriteFile(target, RestoredBytes(3000, 6)); },
        [&] {
            entity.resetError();
            if (entity.openHeader(target, nullptr, "") != 0)
                return false;
            for (size_t at = 0; at < data.size(); at += 65536) {
                const int32_t piece = (int32_t)std::min<size_t>(65536, data.size() - at);
                if (entity.writeBuffer(data.data() + at, piece) != 0)
                    break;
            }
            return entity.closeHeader(true) == 0;
        });
    std::printf("fault loop [file entity restore over an existing file]: %s\n", counts.Text().c_str());
}

// The kill loop: a child restores an object by its GUID over an existing file and is killed
// with SIGKILL before one of its file-system calls (the child stops there and says so on a pipe;
// no timing). After each kill the folder holds the file, old or new, and nothing else. The
// points are every call but the renames, of which the one after the side name's link would find
// it named: those two calls follow each other with nothing between, and the next restore into
// the folder sweeps what such a kill leaves.
struct KillPoint {
    int fd = -1;
    unsigned at = 0; // 0: tell the kind of every call instead
    std::atomic<unsigned> calls{0};
    static fs_calls::Fault Hook(fs_calls::Call call, void* context)
    {
        KillPoint* self = static_cast<KillPoint*>(context);
        if (call != fs_calls::Call::Rename) {
            const unsigned n = ++self->calls;
            if (self->at == 0) {
                const char kind = (char)('a' + static_cast<int>(call));
                if (::write(self->fd, &kind, 1) != 1)
                    _exit(3);
            } else if (n == self->at) {
                const char stopped = '!';
                if (::write(self->fd, &stopped, 1) != 1)
                    _exit(3);
                for (;;)
                    pause();
            }
        }
        return fs_calls::Fault();
    }
};

TEST(RestoreKillChild, RestoresByGuidOverAFile)
{
    const char* port = getenv("YWKILL_PORT");
    const char* guid = getenv("YWKILL_GUID");
    const char* destination = getenv("YWKILL_DEST");
    const char* fd = getenv("YWKILL_FD");
    const char* at = getenv("YWKILL_AT");
    if (!port || !guid || !destination || !fd || !at)
        GTEST_SKIP() << "only as the child of a kill loop";
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(atoi(port)), 0, 2, 3, 4, 0, "", nullptr,
                           &session, &error))
        << ob2::ErrorText(error);
    std::unique_ptr<YWBkpRstWrapper> wrapper(new YWBkpRstWrapper());
    wrapper->setMode(YWBkpRstWrapper::MODE_RESTORE);
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    {
        YWBkpRstWrapperTest access(*wrapper);
        access.setEntity(entity);
        access.setHandles(session, nullptr, nullptr);
        access.setFileNameRaw("keep.bin");
        access.setDestPath(destination);
    }
    ASSERT_EQ(0, wrapper->startJobAndSession(1));
    wrapper->setGuid(guid);
    KillPoint point;
    point.fd = atoi(fd);
    point.at = (unsigned)atoi(at);
    fs_calls::SetHook(&KillPoint::Hook, &point);
    const int rc = wrapper->restore();
    fs_calls::SetHook(nullptr, nullptr);
    EXPECT_EQ(0, rc) << entity->getErrorStr();
    // The pipe stays open to the end: its end tells the parent that this run has ended.
    wrappertest::DropWrapper(wrapper);
    YWOB_Deinit(session, 0, nullptr);
}

// The entries of a folder, "." and ".." left out, sorted.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listed = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listed))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, ".."))
                names.push_back(entry->d_name);
        closedir(listed);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the kill child with kill point `at` (0: to its end) and kills it once it has stopped
// there; what it told on the pipe.
std::string RunKillChild(unsigned port, const std::string& guid, const std::string& destination, unsigned at,
                         const std::string& logPath)
{
    const int kChildFd = 100;
    int channel[2];
    EXPECT_EQ(0, pipe2(channel, O_CLOEXEC));
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    EXPECT_GE(log, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], kChildFd);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    pid_t pid = 0;
    const int spawned = testprogram::SpawnSelf(
        "RestoreKillChild.RestoresByGuidOverAFile",
        {"YWKILL_PORT=" + std::to_string(port), "YWKILL_GUID=" + guid, "YWKILL_DEST=" + destination,
         "YWKILL_FD=" + std::to_string(kChildFd), "YWKILL_AT=" + std::to_string(at)},
        "YWKILL_", &actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    close(log);
    EXPECT_EQ(0, spawned);
    std::string told;
    if (spawned == 0) {
        // Bounded: a child that neither stops nor ends in two minutes is killed all the same.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline && (told.empty() || told.back() != '!')) {
            struct pollfd ready = {channel[0], POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0)
                continue;
            char bytes[512];
            const ssize_t n = read(channel[0], bytes, sizeof bytes);
            if (n <= 0)
                break;
            told.append(bytes, (size_t)n);
        }
        kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        if (at == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testfiles::ReadFile(logPath);
        }
    }
    close(channel[0]);
    return told;
}

TEST_F(RestoreFaultLoopTest, AKillDuringARestoreOverAFileLeavesNoSideFile)
{
    const std::string data = RestoredBytes(3 << 20, 7);
    const std::string guid = BackUp("keep.bin", data);
    EndBackupJob();
    const std::string destination = m_dir / "K";
    const std::string target = destination + "/keep.bin";
    const std::string logPath = m_dir / "children.log";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    const std::string old = RestoredBytes(5000, 8);
    // Where the file system makes no unnamed files, a side file has its name from the start and
    // any kill while it is written leaves it for the next restore's sweep.
    const int unnamed = open(destination.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed < 0)
        GTEST_SKIP() << "the file system makes no unnamed files: " << strerror(errno);
    close(unnamed);

    // One run to its end tells the kinds of its calls.
    testfiles::WriteFile(target, old);
    const std::string kinds = RunKillChild(m_client.proxy.port(), guid, destination, 0, logPath);
    ASSERT_TRUE(testfiles::ReadFile(target) == data) << testfiles::ReadFile(logPath);
    ASSERT_GE(kinds.size(), 10u);
    // Every call but the writes, then writes at random to 40 points (under the emulator, where
    // each child starts many times slower, to 12).
    const size_t wanted = testprogram::UnderEmulation() ? 12 : 40;
    std::vector<unsigned> points;
    std::vector<unsigned> writes;
    for (size_t i = 0; i < kinds.size(); ++i)
        (kinds[i] == 'a' + static_cast<int>(fs_calls::Call::Write) ? writes : points).push_back((unsigned)i + 1);
    const unsigned seed = (unsigned)std::chrono::steady_clock::now().time_since_epoch().count();
    std::mt19937 random(seed);
    std::shuffle(writes.begin(), writes.end(), random);
    for (size_t i = 0; points.size() < wanted && i < writes.size(); ++i)
        points.push_back(writes[i]);
    SCOPED_TRACE("seed " + std::to_string(seed));

    unsigned stopped = 0;
    for (unsigned at : points) {
        SCOPED_TRACE("killed before call " + std::to_string(at) + " of " + std::to_string(kinds.size()) + " (" +
                     fs_calls::CallName(static_cast<fs_calls::Call>(kinds[at - 1] - 'a')) + ")");
        testfiles::WriteFile(target, old);
        const std::string told = RunKillChild(m_client.proxy.port(), guid, destination, at, logPath);
        stopped += told == "!" ? 1 : 0;
        EXPECT_EQ(std::vector<std::string>{"keep.bin"}, FolderEntries(destination));
        const std::string now = testfiles::ReadFile(target);
        EXPECT_TRUE(now == old || now == data) << now.size() << " bytes";
    }
    EXPECT_GE(stopped, points.size() * 3 / 4) << "the children did not stop where they were told";
    std::printf("kill loop [restore by GUID over an existing file]: %zu kills of %zu calls, %u stopped there\n",
                points.size(), kinds.size(), stopped);
}

} // namespace
