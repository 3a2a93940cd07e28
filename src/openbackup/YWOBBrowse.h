#pragma once
#include <cstdint>

// A browse holds every reply until the closing reply arrives. What one browse may hold is
// bounded: at most maxItems items and maxBytes bytes of reply bodies (defaults 1,000,000 items
// and 256 MiB). Past either bound the browse keeps reading (and dropping) replies up to the
// closing reply, so the control connection stays in step, delivers nothing and fails with
// interface error 0x2004. Process-wide, no lock: set before browsing.
namespace YWOBBrowse {

struct Limits {
    uint64_t maxItems = 1000000;
    uint64_t maxBytes = 256ull * 1024 * 1024;
};

Limits& CurrentLimits();

// Seconds to wait for each browse reply.
const int32_t kReplyTimeout = 300;

} // namespace YWOBBrowse
