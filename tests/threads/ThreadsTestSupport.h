#pragma once
// Helpers of the thread tests: a registry of the program's own (for the debug logs the tests
// read) and a child-process runner
// with a watchdog so that a hang in the child fails the test instead of blocking it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"
#include "registry/RegistryTestRoot.h"
#include "support/DebugLogCapture.h"
#include "threads/YwEvent.h"

namespace ywtest {

// Collects what the process writes to standard error while the object lives.
class StderrCapture {
public:
    StderrCapture()
    {
        char path[] = "/tmp/yw_stderr_XXXXXX";
        m_fd = mkstemp(path);
        unlink(path);
        fflush(stderr);
        m_saved = dup(2);
        dup2(m_fd, 2);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        std::string out;
        char buffer[1024];
        lseek(m_fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(m_fd, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_fd;
    int m_saved;
};

// A manual event that threads wait on, and a count of the threads that have left the wait,
// so that a test never destroys the event while a detached thread still uses it.
struct Gate {
    YwEventH event{true};
    std::atomic<int> passed{0};

    void open() { event.set(); }
    void awaitPassed(int threads)
    {
        while (passed.load() < threads)
            usleep(1000);
    }
};

inline void* passGate(void* arg)
{
    Gate* gate = static_cast<Gate*>(arg);
    gate->event.wait();
    ++gate->passed;
    return nullptr;
}

struct ChildResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string report;
};

// Runs body in a forked child. The child reports through a pipe (an empty text is success)
// and is killed by SIGALRM after watchdogSeconds.
inline ChildResult runInChild(const std::function<std::string()>& body, unsigned watchdogSeconds = 10)
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.report = "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.report = "fork failed";
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        signal(SIGALRM, SIG_DFL);
        alarm(watchdogSeconds);
        std::string report;
        try {
            report = body();
        } catch (...) {
            report = "exception in child";
        }
        size_t off = 0;
        while (off < report.size()) {
            ssize_t n = write(fds[1], report.data() + off, report.size() - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(report.empty() ? 0 : 1);
    }
    close(fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

#define EXPECT_CHILD_OK(result)                                                                         \
    do {                                                                                                \
        const ::ywtest::ChildResult& r_ = (result);                                                     \
        EXPECT_TRUE(r_.exited) << "child ended by signal " << r_.signal << " (14 = watchdog)";          \
        EXPECT_EQ(r_.exitCode, 0) << r_.report;                                                         \
    } while (0)

} // namespace ywtest
