#pragma once
#include <cstdint>

// The waits of the client interface, in seconds, with the connection's meaning (0 = no
// limit). Process-wide; tests shorten them before they open sessions.
struct YWOBWaits {
    int32_t openingBlockSend = 15;  // the 40-byte opening block
    int32_t jobReply = 900;         // 0x23 after a job request
    int32_t streamReply = 600;      // 0x25 or 0x23 after a stream request
    int32_t streamAcceptance = 30;  // 0x8027 or 0x8028 after a stream's identification
    int32_t restoreReply = 30;      // 0x2A after a restore request
    int32_t stopAckReceive = 30;    // each receive of the 0x8015 after a stop-stream request
    // Bound of the whole stop-stream wait on a peer that stays silent but connected; 0 takes
    // the connection's data time-out times its data retry count.
    int32_t stopAckTotal = 0;
    int32_t restoreReceive = 1;     // each receive of the restore thread
    // Longest wait of a restored object's header for the acceptance of a pending request, in
    // milliseconds; 0 takes restoreReply.
    int32_t headerLookupMs = 0;

    static YWOBWaits& current();
    // Seconds the stop-stream wait may last in all.
    int32_t stopAckBound() const;
    int32_t headerLookupBoundMs() const;
};
