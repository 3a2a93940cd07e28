#pragma once
// What the client interface lets its tests change, in one place: its waits and the bounds of a
// browse. Process-wide and atomic; none is part of the C headers.
#include <atomic>
#include <cstdint>

class YWOB_hStream;

// The waits of the client interface, in seconds, with the connection's meaning (0 = no
// limit). Tests shorten them before they open sessions.
struct YWOBWaits {
    std::atomic<int32_t> openingBlockSend{15};  // the 40-byte opening block
    std::atomic<int32_t> jobReply{900};         // 0x23 after a job request
    std::atomic<int32_t> streamReply{600};      // 0x25 or 0x23 after a stream request
    std::atomic<int32_t> streamAcceptance{30};  // 0x8027 or 0x8028 after a stream's identification
    std::atomic<int32_t> restoreReply{30};      // 0x2A after a restore request
    std::atomic<int32_t> browseReply{300};      // each 0x47 of a browse
    std::atomic<int32_t> stopAckReceive{30};    // each receive of the 0x8015 after a stop-stream request
    // Bound of the whole stop-stream wait on a peer that stays silent but connected; 0 takes
    // the connection's data time-out times its data retry count.
    std::atomic<int32_t> stopAckTotal{0};
    std::atomic<int32_t> restoreReceive{1};     // each receive of the restore thread
    // Longest wait of a restored object's header for the acceptance of a pending request, in
    // milliseconds; 0 takes restoreReply.
    std::atomic<int32_t> headerLookupMs{0};

    static YWOBWaits& current();
    // Seconds the stop-stream wait may last in all.
    int32_t stopAckBound() const;
    int32_t headerLookupBoundMs() const;
};

// Delay seams of the library's own threads: each, when a test sets it, is called at one point so
// that the test can hold the thread inside a window. Null (nothing called) unless a test sets it.
struct YWOBProbes {
    typedef void (*Probe)(YWOB_hStream* stream);
    // The keep-alive thread has marked the stream busy and let the manager's lock go; it tries
    // the stream's lock next.
    std::atomic<Probe> keepAliveBusy{nullptr};
    // A restore thread's on-end callback has returned; the thread goes back to the job next.
    std::atomic<Probe> afterEndCallback{nullptr};
    // A restore request has gone out on the control connection; its answer is read next (no
    // stream: called with null).
    std::atomic<Probe> restoreRequestSent{nullptr};

    // An accepted restore request's record is gone: how often its end callback was called.
    typedef void (*EndsProbe)(int ends);
    std::atomic<EndsProbe> acceptedRequestGone{nullptr};

    static YWOBProbes& current();
    static void call(const std::atomic<Probe>& probe, YWOB_hStream* stream)
    {
        if (Probe p = probe.load())
            p(stream);
    }
};

// A browse holds every reply until the closing reply arrives. What one browse may hold is
// bounded while the replies are parsed: at most maxItems items costing maxBytes bytes of memory
// (defaults 1,000,000 items and 256 MiB; each reply also has the budget of one message); a
// reply read but not kept (another job's, or refused) costs one item. Past either bound the
// browse delivers nothing and fails with interface error 0x2004; it reads (and drops) at most
// drainReplies more replies for the closing reply, so that the control connection stays in
// step, and closes the control connection when none of them is the closing reply.
namespace YWOBBrowse {

struct Limits {
    std::atomic<uint64_t> maxItems{1000000};
    std::atomic<uint64_t> maxBytes{256ull * 1024 * 1024};
    std::atomic<uint64_t> drainReplies{10000};
};

Limits& CurrentLimits();

} // namespace YWOBBrowse
