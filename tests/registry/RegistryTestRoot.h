#pragma once
// A registry of the test's own: YWREG points at a fresh temporary directory before anything
// reads it, so tests never reach the machine's registry.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "registry/YWPI_Focus.h"
#include "registry/YwRegKey.h"
#include "support/TestFiles.h"

// In a child process: a failed check names its line on stderr and fails the child.
#define CHILD_CHECK(condition)                                                                  \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                                           \
        }                                                                                       \
    } while (0)

namespace regtest {

inline std::string makeRoot()
{
    // A child run of this program keeps the root its parent gave it.
    const char* inherited = getenv("YWREG");
    if (getenv("YWREG_TEST_INHERIT") != nullptr && inherited != nullptr && strncmp(inherited, "/tmp/", 5) == 0)
        return inherited;
    char pattern[] = "/tmp/ywregtest.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    setenv("YWREG", pattern, 1);
    return pattern;
}

inline const std::string g_root = makeRoot();

inline void removeAll(const std::string& path, bool keepTop = false);

// The program that made the root removes it when it ends (forked children leave by _exit).
struct RootRemover {
    RootRemover() : m_owner(getenv("YWREG_TEST_INHERIT") == nullptr), m_pid(getpid()) {}
    ~RootRemover()
    {
        if (m_owner && getpid() == m_pid)
            removeAll(g_root, false);
    }
    bool m_owner;
    pid_t m_pid;
};

// Removes a tree without following links (test clean-up only).
inline void removeAll(const std::string& path, bool keepTop)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    removeAll(path + "/" + e->d_name, false);
            }
            closedir(dir);
        }
        if (!keepTop)
            rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

inline RootRemover g_rootRemover;

inline std::string readFile(const std::string& path) { return testfiles::ReadFile(path); }
inline void writeFile(const std::string& path, const std::string& text) { testfiles::WriteFile(path, text); }
inline bool exists(const std::string& path) { return testfiles::Exists(path); }

inline void makeDirs(const std::string& path)
{
    std::string::size_type pos = 0;
    while ((pos = path.find('/', pos + 1)) != std::string::npos)
        mkdir(path.substr(0, pos).c_str(), 0777);
    mkdir(path.c_str(), 0777);
}

// Each test starts from an empty registry focused on Instance001.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(YwRegKey::baseRoot(), g_root) << "the registry root must be the test's own";
        removeAll(g_root, true);
        YWPI_Focus::setFocus("Instance001\\");
    }
    void TearDown() override { removeAll(g_root, true); }

    static std::string root() { return g_root; }
    static std::string keyDir(const std::string& key) { return g_root + "/" + key; }
    static std::string props(const std::string& key) { return g_root + "/" + key + "/.properties"; }
};

// Starts body in a child process; its result is the child's exit status.
inline pid_t spawnChild(const std::function<int()>& body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    return pid;
}

// Waits for a child: its exit status (0 = passed), 128 + signal when killed. A child that does
// not end within the limit is killed and reported.
inline int waitChild(pid_t pid, int seconds = 30)
{
    if (pid < 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " hung and was killed";
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

inline int runChild(const std::function<int()>& body, int seconds = 30)
{
    return waitChild(spawnChild(body), seconds);
}

} // namespace regtest
