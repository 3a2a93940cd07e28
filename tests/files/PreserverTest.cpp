/*
 * Checks that file times captured before a change come back afterwards, both for preservers
 * attached to a DirectoryExt and for one used alone. A CapturingRecord stats its path when built
 * and is handed to an AMTimePreserver, while a Counts object outside both tallies what happens to
 * the record. The record therefore has to be built before the times are altered, and Counts has to
 * outlive it. The last test runs in a child process, because it gives up a capability and changes
 * a file's owner.
 */
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "files/DirectoryExt.h"
#include "files/InodePropPreserver.h"

namespace {

using files_test::TempFolder;

struct Counts {
    int resets = 0;
    int deletions = 0;
    int resetsWhileOpen = 0;
    // Null skips the open check, as in tests without a directory.
    const DirectoryExt* directory = nullptr; // watched at each reset
};

// Stats a path at construction and remembers what it found.
class CapturingRecord : public InodePropPreserverImpl {
public:
    CapturingRecord(const std::string& path, Counts& counts) : m_path(path), m_counts(counts)
    {
        // A failed stat leaves m_info zeroed by its initializer, so the times read as 0 and only
        // m_statResult tells that case apart.
        m_statResult = ::stat(path.c_str(), &m_info);
    }
    ~CapturingRecord() override { ++m_counts.deletions; }
    void reset() override
    {
        ++m_counts.resets;
        if (m_counts.directory != nullptr && m_counts.directory->isOpen())
            ++m_counts.resetsWhileOpen;
    }
    std::string getname() override { return m_path; }
    int getstatresult() override { return m_statResult; }
    time_t getatime() override { return m_info.st_atime; }
    time_t getmtime() override { return m_info.st_mtime; }
    uid_t getinodeuid() override { return m_info.st_uid; }
    mode_t getmode() override { return m_info.st_mode; }

private:
    std::string m_path;
    // A reference, because the destructor still writes to it: the tallies are read after the
    // record is gone.
    Counts& m_counts;
    struct stat m_info {};
    int m_statResult;
};

// ASSERT_EQ returns from this helper only, so a failure here is recorded but the calling test runs
// on.
void SetTimes(const std::string& path, time_t access, time_t modify)
{
    struct utimbuf times;
    times.actime = access;
    times.modtime = modify;
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// Uses EXPECT_EQ because the ASSERT macros need a void function; after a failure the caller gets
// zeroed data.
struct stat StatOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info;
}

void Touch(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(DirectoryExtTest, DestructionClosesThenRestoresEveryAttachedPath)
{
    TempFolder folder;
    const std::string a = folder / "a";
    const std::string b = folder / "b";
    Touch(a);
    Touch(b);
    // Four different values, so that a mix-up of the two files or of access and modify time would
    // show.
    SetTimes(a, 1000000, 2000000);
    SetTimes(b, 3000000, 4000000);
    Counts countsA;
    Counts countsB;
    {
        DirectoryExt directory;
        // Set before attaching, so that each reset can see whether the directory is still open.
        countsA.directory = &directory;
        countsB.directory = &directory;
        ASSERT_EQ(directory.openDirectory(folder.path().c_str()), 0);
        // Ownership passes down the chain: the directory deletes the preserver and the preserver
        // deletes the record, which the deletion counts of 1 confirm.
        directory.attach(new AMTimePreserver(new CapturingRecord(a, countsA)));
        directory.attach(new AMTimePreserver(new CapturingRecord(b, countsB)));
        int names = 0;
        while (directory.read() != nullptr)
            ++names;
        EXPECT_EQ(names, 4); // ".", "..", a, b
        // Overwrites the times after the capture; the end of this block has to bring the captured
        // ones back.
        SetTimes(a, 5, 6);
        SetTimes(b, 7, 8);
    }
    EXPECT_EQ(StatOf(a).st_atime, 1000000);
    EXPECT_EQ(StatOf(a).st_mtime, 2000000);
    EXPECT_EQ(StatOf(b).st_atime, 3000000);
    EXPECT_EQ(StatOf(b).st_mtime, 4000000);
    // Reset by notify, then once more by the preserver's own destruction.
    EXPECT_EQ(countsA.resets, 2);
    EXPECT_EQ(countsA.deletions, 1);
    EXPECT_EQ(countsB.deletions, 1);
    EXPECT_EQ(countsA.resetsWhileOpen + countsB.resetsWhileOpen, 0);
}

TEST(DirectoryExtTest, FailedCaptureChangesNothing)
{
    TempFolder folder;
    const std::string missing = folder / "missing";
    Counts counts;
    {
        AMTimePreserver preserver(new CapturingRecord(missing, counts));
        preserver.reset();
    }
    // One reset from the explicit call and one from the destructor; both reach the record although
    // its stat failed.
    EXPECT_EQ(counts.resets, 2);
    EXPECT_EQ(counts.deletions, 1);
    struct stat info;
    EXPECT_NE(::stat(missing.c_str(), &info), 0);
}

TEST(DirectoryExtTest, ReaderStates)
{
    DirectoryExt directory;
    // A reader that was never opened gives null with error -1, while closing it still succeeds.
    EXPECT_EQ(directory.read(), nullptr);
    EXPECT_EQ(directory.lastError(), -1);
    EXPECT_EQ(directory.close(), 0);
    EXPECT_EQ(directory.openDirectory("/nonexistent-folder-of-the-test"), -1);
    EXPECT_EQ(directory.lastError(), ENOENT);
    TempFolder folder;
    ASSERT_EQ(directory.openDirectory(folder.path().c_str()), 0);
    EXPECT_EQ(directory.close(), 0);
    // A second close succeeds too, so callers need not track whether they have closed.
    EXPECT_EQ(directory.close(), 0);
    directory.notify(); // nothing attached: nothing happens
    // Reopened after a close.
    ASSERT_EQ(directory.openDirectory(folder.path().c_str()), 0);
    EXPECT_NE(directory.read(), nullptr);
}

int DropEffectiveCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return -1;
    // Each data element holds 32 capabilities: number 35 would be bit 3 of element 1. Only the
    // effective bit is cleared; the permitted one stays, so the thread could raise it again.
    data[capability / 32].effective &= ~(1u << (capability % 32));
    return static_cast<int>(syscall(SYS_capset, &header, data));
}

bool HasEffectiveCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capget, &header, data);
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// The child's steps; its exit code names the first that failed.
int RetryChild(const std::string& path)
{
    const uid_t owner = 4242;
    // With another owner on the file, setting explicit times depends on CAP_FOWNER and no longer
    // on owning it.
    if (::chown(path.c_str(), owner, owner) != 0)
        return 10;
    struct utimbuf old{1111111, 2222222};
    if (::utime(path.c_str(), &old) != 0)
        return 11;
    Counts counts;
    // Captures the old times, so it has to come after they are set and before the later ones are.
    AMTimePreserver* preserver = new AMTimePreserver(new CapturingRecord(path, counts));
    struct utimbuf later{3333333, 4444444};
    if (::utime(path.c_str(), &later) != 0)
        return 12;
    if (DropEffectiveCapability(CAP_FOWNER) != 0)
        return 13;
    if (::utime(path.c_str(), &old) == 0 || errno != EPERM)
        return 14; // the plain call must be refused for the test to mean anything
    std::atomic<bool> stop(false);
    std::atomic<int> wrongEuid(0);
    std::atomic<int> samples(0);
    auto watch = [&] {
        while (!stop.load()) {
            // Linux keeps credentials per thread, but the C library's seteuid applies a change to
            // every thread. A switch of user made that way would show up here as a nonzero uid.
            if (geteuid() != 0)
                ++wrongEuid;
            ++samples;
        }
    };
#ifndef __SANITIZE_THREAD__ // the thread sanitizer cannot start threads in a forked child
    std::thread watcher(watch);
#endif
    for (int i = 0; i < 200; ++i) {
        // The capability is gone, so EPERM is the expected answer here; any other error ends the
        // run.
        if (::utime(path.c_str(), &later) != 0 && errno != EPERM)
            return 15;
        preserver->reset();
    }
#ifndef __SANITIZE_THREAD__
    // Waits for at least one sample, so that a wrongEuid of 0 cannot come from a watcher that
    // never ran.
    while (samples.load() == 0) {
    }
    stop = true;
    watcher.join();
#else
    (void)watch;
#endif
    // Deleting resets once more, so it comes before the checks of user, capability and times,
    // which then cover that reset too.
    delete preserver;
    if (wrongEuid.load() != 0)
        return 16;
    if (geteuid() != 0)
        return 17;
    if (HasEffectiveCapability(CAP_FOWNER))
        return 18; // the thread's capabilities are as they were
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || info.st_atime != 1111111 || info.st_mtime != 2222222)
        return 19;
    return 0;
}

TEST(AMTimePreserverTest, PermissionRetryActsForThisThreadOnly)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0); // the owner's uid must reach the file
    const std::string path = folder / "owned-by-another";
    Touch(path);
    // The child keeps the dropped capability away from the other tests in this process.
    EXPECT_EQ(files_test::exitCodeInChild([&] { return RetryChild(path); }), 0);
}

} // namespace
