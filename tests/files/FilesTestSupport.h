#pragma once
// Helpers of the file-name tests: a registry of the program's own, child processes in a chosen
// locale, the lines of a debug log, and temporary folders.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "registry/RegistryTestRoot.h"
#include "support/DebugLogCapture.h"
#include "support/HexVectors.h"
#include "support/TestProgram.h"
#include "support/TestFiles.h"

extern char** environ;

namespace files_test {

// How many descriptors the process holds open.
inline size_t OpenDescriptors()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
    }
    return count;
}

const char kUtf8Locale[] = "C.UTF-8";
const char kLatin1Locale[] = "en_US.ISO-8859-1";

// Runs one DISABLED_ test of this program in a child whose LC_ALL is `locale`.
inline void runInLocale(const char* locale, const std::string& test)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0)
            env.push_back(*e);
    env.push_back(std::string("LC_ALL=") + locale);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    // The child's report shows that the test was found and ran.
    const std::string report = std::string(YW_TEST_BINARY_DIR) + "/child-" + std::to_string(getpid()) + ".xml";
    std::string output = "--gtest_output=xml:" + report;
    std::string self = testprogram::Self();
    char alsoDisabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {&self[0], alsoDisabled, &filter[0], &output[0], nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " failed in " << locale;
    std::string xml;
    if (FILE* f = std::fopen(report.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            xml.append(chunk, n);
        std::fclose(f);
    }
    std::remove(report.c_str());
    EXPECT_NE(xml.find("<testsuites tests=\"1\""), std::string::npos) << test << " did not run: " << xml;
}

// The lines of both layers for the scope, read from a debug log of the test's own; level 0
// unless set. An error line reads as level 0 (the file's level mark).
class LogCapture {
public:
    class Reader {
    public:
        explicit Reader(testlog::DebugLogCapture& log) : m_log(log) {}
        typedef testlog::DebugLogLine Line;
        std::vector<Line> lines() { return m_log.lines(); }
        // Lines whose text holds `part`.
        size_t count(const std::string& part) { return m_log.count(part); }
        void SetDebugLevel(int level) { m_log.SetDebugLevel(level); }

    private:
        testlog::DebugLogCapture& m_log;
    };

    LogCapture() : m_log(0), m_reader(m_log) { EXPECT_TRUE(m_log.ready()); }
    Reader& writer() { return m_reader; }

private:
    testlog::DebugLogCapture m_log;
    Reader m_reader;
};

// A fresh folder under the build tree, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = std::string(YW_TEST_BINARY_DIR) + "/tmp-files-XXXXXX";
        char* made = mkdtemp(&pattern[0]);
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempFolder()
    {
        if (!testfiles::RemoveTree(m_path))
            std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Folders first, then files whose content is their own relative name.
inline void makeTree(const std::string& root, const std::vector<std::string>& dirs,
                     const std::vector<std::string>& files)
{
    for (const std::string& d : dirs)
        ASSERT_EQ(::mkdir((root + "/" + d).c_str(), 0755), 0) << d;
    for (const std::string& f : files) {
        FILE* out = std::fopen((root + "/" + f).c_str(), "w");
        ASSERT_NE(out, nullptr) << f;
        std::fputs(f.c_str(), out);
        std::fclose(out);
    }
}

// Restores the working directory at the end of the scope.
class CwdGuard {
public:
    CwdGuard() : m_fd(::open(".", O_RDONLY | O_DIRECTORY)) {}
    ~CwdGuard()
    {
        if (m_fd >= 0 && ::fchdir(m_fd) != 0)
            std::abort();
        ::close(m_fd);
    }

private:
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;
    int m_fd;
};

// Runs `body` in a forked child and gives its exit code (-1 when it did not exit).
template <typename Body> int exitCodeInChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline std::string hex(const std::string& bytes) { return testhex::SpacedHex(bytes.data(), bytes.size()); }

} // namespace files_test
