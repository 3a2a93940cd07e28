// Processes that install, rename and confirm the firewall configuration at once, killed at
// random moments: the configuration is one whole text whenever it is looked at, the files lock
// is free once they are gone, and what a killed writer left is gone after the next writers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firewall/ClientTestSupport.h"
#include "firewall/YwFwInternal.h"
#include "ywfw.h"

namespace {

using fwclient::ClientTest;
using fwclient::namesIn;
using fwclient::readAll;

const int kTexts = 3;
const int kWriters = 4;
const int kKills = 16;

std::string text(int i)
{
    const std::string n = std::to_string(i);
    return "# text " + n + "\n[incoming]\ntunnel_ports=84" + n + "0\n[outgoing]\nme * type=persistent ywfwd=gw:1 proxy=p" +
           n + "\nme r" + n + "a type=persistent ywfwd=gw:1\nme r" + n + "b type=persistent ywfwd=gw:2\n";
}

std::vector<std::string> linesOf(const std::string& t)
{
    std::vector<std::string> lines;
    std::istringstream in(t);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool isFallbackLine(const std::string& line)
{
    return line.compare(0, 22, "fallback_tunnel_ports=") == 0 ||
           (line.size() > 11 && line.compare(line.size() - 11, 11, " fallback=1") == 0);
}

// "" when `t` is one of the texts whole (its client named "me" or "you" throughout, fallback
// lines anywhere), else what is wrong with it.
std::string wholeText(const std::string& t)
{
    if (t.empty() || t.back() != '\n')
        return "not ended by a line feed: [" + t + "]";
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(t))
        if (!isFallbackLine(line))
            lines.push_back(line);
    for (int i = 0; i < kTexts; ++i)
        for (const char* name : {"me", "you"}) {
            std::vector<std::string> expected;
            for (std::string line : linesOf(text(i))) {
                if (line.compare(0, 3, "me ") == 0)
                    line = name + line.substr(2);
                expected.push_back(line);
            }
            if (lines == expected)
                return "";
        }
    return "not a whole text: [" + t + "]";
}



class FwFilesUnderKills : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ywfw_client::cs_cname = "CS1";
        ASSERT_EQ(pipe(m_progress), 0);
    }
    void TearDown() override
    {
        for (pid_t& pid : m_writers)
            stop(pid);
        close(m_progress[0]);
        close(m_progress[1]);
        ClientTest::TearDown();
    }
    // A writer: one operation after another, chosen at random, a byte to the pipe after each.
    pid_t startWriter(unsigned seed)
    {
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = fork();
        if (pid != 0)
            return pid;
        close(m_progress[0]);
        std::mt19937 random(seed);
        const std::string file = path("FwConfig.txt");
        for (;;) {
            switch (random() % 4) {
            case 0:
            case 1:
                YwFwClient::applyNewFwConfig(text(static_cast<int>(random() % kTexts)).c_str());
                break;
            case 2:
                if (random() % 2 == 0)
                    YwFwClient::changeClientNameInFiles("me", "you", m_dir.c_str());
                else
                    YwFwClient::changeClientNameInFiles("you", "me", m_dir.c_str());
                break;
            default: {
                struct stat st;
                YwFwClient::removeFallBackInfo(stat(file.c_str(), &st) == 0 ? st.st_mtime : 0);
            }
            }
            const char done = 1;
            if (write(m_progress[1], &done, 1) != 1)
                _exit(2);
        }
    }
    static void stop(pid_t& pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    // Waits for `count` operations of any writer to end; false when none ends for a minute
    // (a writer stuck on the lock or on a file).
    bool awaitProgress(int count)
    {
        while (count > 0) {
            pollfd p = {m_progress[0], POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return false;
            char buffer[64];
            const ssize_t got = read(m_progress[0], buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count)));
            if (got <= 0)
                return false;
            count -= static_cast<int>(got);
        }
        return true;
    }
    int m_progress[2] = {-1, -1};
    std::vector<pid_t> m_writers;
};

TEST_F(FwFilesUnderKills, TheConfigurationStaysWholeTheLockFreeAndNothingStays)
{
    const std::string file = path("FwConfig.txt");
    regtest::writeFile(file, text(0));
    std::mt19937 random(20261219);
    for (int i = 0; i < kWriters; ++i)
        m_writers.push_back(startWriter(random()));
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_TRUE(awaitProgress(1 + static_cast<int>(random() % 6))) << "no writer got on for a minute";
        pid_t& victim = m_writers[random() % kWriters];
        stop(victim);
        EXPECT_EQ(wholeText(readAll(file)), "") << "after kill " << kill;
        victim = startWriter(random());
    }
    ASSERT_TRUE(awaitProgress(kWriters));
    for (pid_t& pid : m_writers)
        stop(pid);
    EXPECT_EQ(wholeText(readAll(file)), "");

    // No killed holder keeps the lock.
    void* lock = ywfw_internal::lockFwFilesWithin(10000);
    EXPECT_NE(lock, nullptr);
    if (lock != nullptr)
        ywfw_unlock_fw_files(lock);
    // The next run of each writer clears what a killed one left beside the file.
    EXPECT_EQ(YwFwClient::applyNewFwConfig(text(1).c_str()).text, "");
    YwFwClient::changeClientNameInFiles("you", "me", m_dir.c_str());
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    YwFwClient::removeFallBackInfo(st.st_mtime);
    EXPECT_EQ(wholeText(readAll(file)), "");
    EXPECT_EQ(namesIn(m_dir), std::vector<std::string>{"FwConfig.txt"});
    EXPECT_EQ(namesIn(fwtest::fwTempDir()), std::vector<std::string>{"FwLock.txt"});
}

} // namespace
