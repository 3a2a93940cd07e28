#pragma once
// What a test program needs to start itself again, on this host or under the emulator of the
// big-endian build (scripts/be-run), which cannot start a target program directly.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testprogram {

// True when the program runs under the user-mode emulator.
inline bool UnderEmulation()
{
    return std::getenv("YW_BE_PROGRAM") != nullptr;
}

// The file to execute to run this test program again with other arguments.
inline std::string Self()
{
    if (const char* run = std::getenv("YW_BE_RUN"); run != nullptr && UnderEmulation())
        return run;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

// Starts this test program again to run the one test `test`, with `actions`, and the settings
// `vars` ("NAME=value") in place of any of this environment's that start with `prefix`. The
// result of posix_spawn; `pid` is the child's.
inline int SpawnSelf(const std::string& test, const std::vector<std::string>& vars, const char* prefix,
                     const posix_spawn_file_actions_t* actions, pid_t& pid)
{
    std::vector<std::string> env = vars;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, prefix, strlen(prefix)) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string self = Self();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {const_cast<char*>(self.c_str()), &filter[0], nullptr};
    pid = 0;
    return posix_spawn(&pid, self.c_str(), actions, nullptr, argv, envp.data());
}

} // namespace testprogram

// Skips a test that needs what user-mode emulation cannot give, with the reason.
#define YW_SKIP_UNDER_EMULATION(reason)                                                                      \
    do {                                                                                                     \
        if (testprogram::UnderEmulation())                                                                   \
            GTEST_SKIP() << "not under user-mode emulation: " << reason;                                     \
    } while (0)
