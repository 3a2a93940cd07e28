#pragma once
#include <atomic>

// Kept for the settings tests: the bound of the 10-second timed tries on the named locks of the
// settings classes, in milliseconds.
extern std::atomic<long> g_lSettingsLockWaitMs;
