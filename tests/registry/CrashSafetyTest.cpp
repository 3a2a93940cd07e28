// A writer killed at any step of a save leaves the values file exactly old or exactly new, and
// the registry lock and the next save work on.
#include "registry/RegistryTestRoot.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YwRegCache.h"

namespace {

using regtest::RegistryTest;
// Forks a writer, stops it at a chosen step of a save, kills it there and looks at the values file
// it leaves. The child sets the two globals and installs pauseProbe, which sends one byte through
// a pipe at that step and then waits; the byte tells the parent when to kill. All this is set
// after the fork, so the parent's own saves run without the probe.
typedef YwRegCache::ValueMap Map;

int g_pauseAt = -1;
int g_signalFd = -1;

int pauseProbe(YwRegCache::SaveStep step, const char*)
{
    if (static_cast<int>(step) == g_pauseAt) {
        char c = 'p';
        if (write(g_signalFd, &c, 1) != 1)
            _exit(3);
        // pause returns after a handled signal, so it is repeated until SIGKILL ends the process.
        for (;;)
            pause();
    }
    return 0;
}

Map parsedWithoutFiller(const std::string& text)
{
    Map values;
    YwRegCache::parse(text.c_str(), values);
    // The filler entry is not one of the values a caller set, so it is left out of the comparison.
    values.erase(".yw.filler");
    return values;
}

TEST_F(RegistryTest, WriterKilledAtEachStepOfASave)
{
    const YwRegCache::SaveStep steps[] = {YwRegCache::SaveOpened, YwRegCache::SaveWriting, YwRegCache::SaveSynced,
                                          YwRegCache::SaveVerified, YwRegCache::SaveRenamed};
    std::string path = props("Crash/Key");
    for (YwRegCache::SaveStep step : steps) {
        {
            YwRegKey key(true);
            key.open("Crash/Key", false);
            // Puts a and b back for each round, since the round before may have left the new
            // value.
            key.setAll(Map{{"a", "old"}, {"b", "kept"}});
        }
        const std::string before = regtest::readFile(path);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Output still buffered at the fork would be copied into the child and could be written
        // twice.
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            g_signalFd = fds[1];
            g_pauseAt = static_cast<int>(step);
            RegistryTestHooks::SetSaveProbe(pauseProbe);
            YwRegKey key(true);
            key.open("Crash/Key", false);
            key.setValue("a", "new value, longer than the old one");
            _exit(0);
        }
        // With the parent's write end closed, a child that exits without pausing gives end of file
        // at once: read returns 0 and paused is false, with no wait for the full 20 seconds.
        close(fds[1]);
        // Wait for the child to reach the step (bounded), then kill it there.
        struct timeval limit = {20, 0};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fds[0], &set);
        char c = 0;
        bool paused = select(fds[0] + 1, &set, nullptr, nullptr, &limit) == 1 && read(fds[0], &c, 1) == 1;
        close(fds[0]);
        // Killing and reaping come before the assertion, so a failed round leaves no child behind.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(paused) << "child never reached step " << step;

        const std::string after = regtest::readFile(path);
        // Only the rename makes the new values visible; after each earlier step the file must be
        // unchanged.
        if (step == YwRegCache::SaveRenamed) {
            EXPECT_EQ(parsedWithoutFiller(after),
                      (Map{{"a", "new value, longer than the old one"}, {"b", "kept"}}));
        } else {
            EXPECT_EQ(after, before) << "step " << step << ": old file byte for byte";
        }
        // The dead writer's lock is gone and the next save cleans up after it.
        int rc = regtest::runChild([] {
            YwRegKey key(true);
            key.open("Crash/Key", false);
            key.setValue("c", "after");
            return std::string(key.getValue("c")) == "after" ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(regtest::exists(path + ".new"));
        EXPECT_EQ(parsedWithoutFiller(regtest::readFile(path)).count("b"), 1u);
    }
}

} // namespace
