#pragma once
// The message types of the exchanges the fuzzers in the server's seat change: the client's
// requests the proxy reacts to, and the messages it may send, per target.
#include <cstdint>
#include <string>
#include <vector>

namespace peerfuzz {

struct Exchange {
    std::vector<uint16_t> requests;
    std::vector<uint16_t> replies;
};

inline std::vector<uint16_t> Join(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What every exchange carries: session, job and stream set-up and their answers.
const std::vector<uint16_t> kRequests = {0x0045, 0x0021, 0x0024, 0x0062, 0x804B, 0x0025, 0x0026, 0x0022};
const std::vector<uint16_t> kReplies = {0x0045, 0x0023, 0x0025, 0x8027, 0x8028, 0x004C, 0x8015, 0x8007, 0x000C};

// "restore_peer", "backup_peer", "browse_peer".
inline Exchange ExchangeOf(const std::string& target)
{
    if (target == "restore_peer")
        return {Join(kRequests, {0x002A, 0x8065}), Join(kReplies, {0x002A, 0x4009, 0x400A, 0x001E, 0x801F, 0x800B})};
    if (target == "backup_peer")
        return {Join(kRequests, {0x4009, 0x400A, 0x800B, 0x004D, 0x004E}), Join(kReplies, {0x4029, 0x004F, 0x0023})};
    return {Join(kRequests, {0x0046}), Join(kReplies, {0x0047, 0x0046})};
}

} // namespace peerfuzz
