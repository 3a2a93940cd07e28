#pragma once
#include <atomic>

// Kept for the settings tests: the bound of the 10-second timed tries on the named locks of the
// settings classes, in milliseconds.
extern std::atomic<long> g_lSettingsLockWaitMs;
// The bound of the wait on the mount-path semaphore of the whole-record readers, in
// milliseconds (60 seconds).
extern std::atomic<unsigned int> g_uMountPathLockWaitMs;
// The present moment of the pruning decisions in seconds since 1970; null: the system clock.
extern std::atomic<long long (*)()> g_pfnPruningNow;
