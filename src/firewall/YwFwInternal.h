#pragma once
// What the firewall library keeps for its own tests and for its C++ callers inside the library.
#include <cstdint>
#include <string>

extern "C" {
// While a seed is set, challenges come from the reproducible generator with that seed; the
// process's normal challenges come from the system's random source.
void ywfw_set_challenge_seed(uint32_t seed);
}

// Reads an integer setting: a value starting with a digit is clamped to [low, high]; anything
// else gives the default, published as its marker text "*<default>*".
int get_reg_int(const char* section, const char* name, int defaultValue, int low, int high);

namespace ywfw_internal {

// The firewall file lock with a time limit in milliseconds: the handle, or null on time-out.
// Throws YwFwError without a temporary directory and the lock layer's errors otherwise.
void* lockFwFilesWithin(int milliseconds);

// Time limit of the listening-ports updates' wait for the firewall file lock (30 s).
int listLockTimeoutMs();
void setListLockTimeoutMs(int milliseconds);

// The expansion of a "~" key, or false when the focus cannot name a key (empty, "/", ".", "..").
bool expandFocusKey(const char* key, std::string& expanded);

// The built-in 16-byte value of the daemon answer.
extern const uint8_t kBuiltinResponseValue[16];

} // namespace ywfw_internal
