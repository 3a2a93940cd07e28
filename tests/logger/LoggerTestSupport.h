/*
 * Helpers for tests that look at directories and text on disk and run code in forked processes.
 * RunInChild forks, polls and returns one result; StartChild only forks, and its pids go to
 * WaitChildren, which collects them together. In both ways the body's return value becomes the
 * child's exit status and an escaping exception becomes 99, so gtest state set in a child reaches
 * the parent only through that number.
 */
#pragma once
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace logtest {

// A directory of its own under the system's temporary directory, removed with its content.
struct TempDir : testfiles::TempDir {
    TempDir() : testfiles::TempDir("ywlogger") {}
};

using testfiles::Exists;
using testfiles::ReadFile;
using testfiles::WriteFile;

// Names come in the order readdir gives them, unsorted. A directory that cannot be opened gives
// the same empty list as an empty one.
inline std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// A final newline adds no empty line, but an empty line in between is kept: "a\n\nb\n" gives "a",
// "", "b", and an empty text gives no lines.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs body in a forked child and returns its exit status (0 = success). A child that does
// not end within the limit is killed, which fails the test instead of hanging it.
inline int RunInChild(const std::function<int()>& body, int limitSeconds = 60)
{
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        // _exit skips the parent's inherited exit handlers and static destructors, but also the
        // stdio flush, so stdout is flushed by hand.
        fflush(stdout);
        _exit(rc);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop in control of the time limit. A child ended by a signal gives 128
        // plus its number, so signal 11 gives 139.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > limitSeconds) {
            // The second waitpid blocks until the killed child is reaped, so no zombie is left
            // behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        usleep(2000);
    }
}

// Waits for several children started with StartChild; -2 for any that had to be killed.
inline pid_t StartChild(const std::function<int()>& body)
{
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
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

// Results stand at the index of their pid, whatever order the children end in. The limit is shared
// by all of them and counts from this call, not from each fork.
inline std::vector<int> WaitChildren(const std::vector<pid_t>& pids, int limitSeconds = 60)
{
    std::vector<int> results(pids.size(), -3);
    std::vector<bool> done(pids.size(), false);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t remaining = pids.size();
    while (remaining > 0) {
        for (size_t i = 0; i < pids.size(); ++i) {
            if (done[i])
                continue;
            int status = 0;
            if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                results[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                done[i] = true;
                --remaining;
            }
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (remaining > 0 && now.tv_sec - start.tv_sec > limitSeconds) {
            for (size_t i = 0; i < pids.size(); ++i) {
                if (!done[i]) {
                    kill(pids[i], SIGKILL);
                    int status = 0;
                    waitpid(pids[i], &status, 0);
                    results[i] = -2;
                }
            }
            break;
        }
        if (remaining > 0)
            usleep(2000);
    }
    return results;
}

} // namespace logtest
