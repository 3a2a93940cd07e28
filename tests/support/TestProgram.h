#pragma once
// What a test program needs to start itself again, on this host or under the emulator of the
// big-endian build (scripts/be-run), which cannot start a target program directly.
#include <unistd.h>

#include <cstdlib>
#include <string>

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

} // namespace testprogram

// Skips a test that needs what user-mode emulation cannot give, with the reason.
#define YW_SKIP_UNDER_EMULATION(reason)                                                                      \
    do {                                                                                                     \
        if (testprogram::UnderEmulation())                                                                   \
            GTEST_SKIP() << "not under user-mode emulation: " << reason;                                     \
    } while (0)
