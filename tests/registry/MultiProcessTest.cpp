// Many processes at once on one registry.
#include <vector>

#include "registry/RegistryTestRoot.h"

namespace {

using regtest::RegistryTest;

// A registry root in memory when the machine has one: every increment is a flushed save, and
// on a disk the flushes alone would take most of the test's time.
std::string memoryRoot()
{
    char pattern[] = "/dev/shm/ywregtest.XXXXXX";
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && mkdtemp(pattern) != nullptr)
        return pattern;
    return regtest::g_root;
}

TEST_F(RegistryTest, LockedIncrementsFromFourProcessesAddUp)
{
    const std::string base = memoryRoot();
    {
        YwRegKey key(true);
        key.setRegBase(base.c_str());
        key.open("Counter", false);
        key.setValue("n", "0");
    }
    const int kProcesses = 4;
    const int kIncrements = 500;
    std::vector<pid_t> children;
    fflush(nullptr);
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            int rc = 0;
            try {
                YwRegKey key(true);
                key.setRegBase(base.c_str());
                key.open("Counter", false);
                for (int i = 0; i < kIncrements; ++i) {
                    key.lock(YwFileLock::RW);
                    int n = atoi(key.getValue("n"));
                    key.setValue("n", std::to_string(n + 1).c_str());
                    key.unlock();
                }
            } catch (...) {
                rc = 1;
            }
            _exit(rc);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Watchdog: a hung child fails the test instead of blocking it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : children) {
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                for (pid_t other : children)
                    kill(other, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "a child hung";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    YwRegKey key(true);
    key.setRegBase(base.c_str());
    key.open("Counter", false);
    EXPECT_STREQ(key.getValue("n"), std::to_string(kProcesses * kIncrements).c_str());
    if (base != regtest::g_root)
        regtest::removeAll(base);
}

// Reads one int from a pipe, giving up after the limit.
bool readWithin(int fd, int& value, int seconds)
{
    struct timeval limit = {seconds, 0};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    return select(fd + 1, &set, nullptr, nullptr, &limit) == 1 && read(fd, &value, sizeof(value)) == sizeof(value);
}

// The writer commits; the reader, told after each commit (sometimes after two), must read it.
TEST_F(RegistryTest, ReaderInAnotherProcessSeesEveryCommit)
{
    {
        YwRegKey key(true);
        key.open("Watched", false);
        key.setValue("v", "0000");
    }
    // The reader caches the first version before the writer starts, which may commit twice at once.
    YwRegKey reader(true);
    reader.open("Watched", false);
    EXPECT_STREQ(reader.getValue("v"), "0000");
    int toReader[2], toWriter[2];
    ASSERT_EQ(pipe(toReader), 0);
    ASSERT_EQ(pipe(toWriter), 0);
    const int kRounds = 300;
    pid_t writer = regtest::spawnChild([&] {
        close(toReader[0]);
        close(toWriter[1]);
        YwRegKey key(true);
        key.open("Watched", false);
        for (int i = 1; i <= kRounds; ++i) {
            char text[16]; // room for any int, whatever the optimiser can prove of i
            snprintf(text, sizeof(text), "%04d", i);
            key.setValue("v", text);
            // Every third round two commits before telling, so a file can come back on an inode
            // the reader saw two versions ago.
            if (i % 3 == 1 && i < kRounds)
                continue;
            if (write(toReader[1], &i, sizeof(i)) != sizeof(i))
                return 1;
            int ack;
            if (!readWithin(toWriter[0], ack, 20))
                return 2;
        }
        return 0;
    });
    ASSERT_GT(writer, 0);
    close(toReader[1]);
    close(toWriter[0]);

    int seen = 0, mismatches = 0;
    int committed;
    while (readWithin(toReader[0], committed, 20)) {
        char expected[16]; // room for any int the pipe brings
        snprintf(expected, sizeof(expected), "%04d", committed);
        const char* value = reader.getValue("v");
        if (value == nullptr || strcmp(value, expected) != 0)
            ++mismatches;
        ++seen;
        if (write(toWriter[1], &committed, sizeof(committed)) != sizeof(committed))
            break;
        if (committed == kRounds)
            break;
    }
    close(toReader[0]);
    close(toWriter[1]);
    EXPECT_EQ(regtest::waitChild(writer), 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(seen, kRounds - kRounds / 3);
}

} // namespace
