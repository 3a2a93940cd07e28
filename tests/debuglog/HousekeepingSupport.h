/*
 * Gives the housekeeping tests files of chosen age and content, a way to run system tools, and a
 * fixture on top of DebugLogTest. SetUp builds the folders below the per-test folder, stores the
 * home in the registry and starts the Host log, whose lines hostLines() counts to show what the
 * tested code reported. A test then puts an engine into the home and fills the log folder. All of
 * this lies below m_dir, so the base TearDown removes it.
 */
#pragma once
// Fixture of the housekeeping tests: a product home holding the engines, a log folder, and the
// host's own log (the process-wide instance, at level 13) in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DebugLogTestSupport.h"

namespace hktest {

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    return ::lstat(path.c_str(), &info) == 0;
}

// Sets modification and access time to `secondsAgo` before now.
inline void age(const std::string& path, long long secondsAgo, bool noFollow = false)
{
    const time_t when = ::time(nullptr) - static_cast<time_t>(secondsAgo);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, noFollow ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

inline const long long kDay = 86400;
inline const long long kHour = 3600;

inline std::string randomBytes(size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes with any library.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline void copyFile(const std::string& from, const std::string& to)
{
    writeFile(to, readBytes(from));
    ::chmod(to.c_str(), 0755);
}

// Runs a program with an argument vector; its exit status, its standard output in `out`.
inline int run(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::close(pipeFd[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeFd[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waitpid first would then hang both. The parent's write end had to be closed above, or read
    // would not see the end.
    while ((n = ::read(pipeFd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out != nullptr)
        *out = text;
    // -1 stands for a failed pipe or a child ended by a signal; 127 can mean that execv failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the system's bzip2 reads out of an archive; empty on failure.
inline bool bunzip(const std::string& archive, std::string& bytes)
{
    // Go by the returned value: bytes can hold partial output when bzip2 fails midway.
    return run({"/usr/bin/bzip2", "-dc", archive}, &bytes) == 0;
}

class HousekeepingTest : public dltest::DebugLogTest {
public:
    void SetUp() override
    {
        dltest::DebugLogTest::SetUp();
        m_home = m_dir + "/home";
        m_logs = m_dir + "/logs";
        ASSERT_EQ(::mkdir(m_home.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_logs.c_str(), 0755), 0);
        dltest::setText("dBASEHOME", m_home, "Base");
        dltest::setNumber("Host_DEBUGLEVEL", 13);
        EvDebug host;
        ASSERT_TRUE(host.initialize("Host", 0, m_dir.c_str(), true));
        host.setDebugLevel(13);
    }
    void TearDown() override
    {
        // Cleared here so that a recorder setting left by a test that stopped early does not reach
        // the next one.
        unsetenv("YW_7ZREC_FILE");
        unsetenv("YW_7ZREC_STATUS");
        unsetenv("YW_7ZREC_TEXT");
        unsetenv("YW_7ZREC_WTEXT");
        unsetenv("YW_7ZREC_LIST");
        dltest::DebugLogTest::TearDown();
    }
    // Both installers write the same lib7z.so, so the later call wins. The tests call one of them
    // before they initialise a C7zip on this home.
    void installRealEngine() { copyFile(YW_7Z_ENGINE, m_home + "/lib7z.so"); }
    void installRecorder() { copyFile(YW_7Z_RECORDER, m_home + "/lib7z.so"); }
    std::string hostLog() const { return logPath("Host"); }
    int hostLines(const std::string& text) const { return dltest::countContaining(hostLog(), text); }
    std::string log(const std::string& name) const { return m_logs + "/" + name; }
    // A file in the log folder last written `secondsAgo` ago.
    void logFile(const std::string& name, long long secondsAgo, const std::string& bytes = "line\n")
    {
        writeFile(log(name), bytes);
        age(log(name), secondsAgo);
    }

    std::string m_home;
    std::string m_logs;
};

} // namespace hktest
