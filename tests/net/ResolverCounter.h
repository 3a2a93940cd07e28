#pragma once
#include <atomic>

// Number of getaddrinfo calls made by this test program so far (the test program
// interposes the function and forwards every call).
extern std::atomic<int> g_nGetaddrinfoCalls;
