// The send throughput test: 64 KiB blocks towards a peer for about five seconds, counted by the
// one-byte acknowledgements it sends back.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "crypto/YwHostNamePacking.h"
#include "firewall/YwFwClient.h"
#include "net/CZeSocket.h"

namespace {

const int kStartRecordSize = 40;
const uint32_t kStartMagic = 0xEAF8;
const int kBlockData = 65536;
const int kBlockSize = kBlockData + 4;
// 65540 bytes / 128 is 512 in integer arithmetic, since 128 bytes make one kilobit of 1024 bits.
const uint32_t kAckUnit = kBlockSize / 128; // kilobits per acknowledged block
const uint32_t kInitialRate = 102400;
const long long kSendMs = 5000;
// The loop is left once 9000 ms have passed, while poll may wait until 10000 ms, so its timeout is
// at least 1000 ms whenever it is called.
const long long kStopMs = 9000;
const long long kEndMs = 10000;

void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

long long elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Returns kilobits per second, or -1 with the reason in err, which may be null. A single ack makes
// the run a success, even if the connection breaks afterwards.
int YwFwClient::benchMarkSend(const char* clientName, const char* host, int port, YwFwError* err)
{
    YwFwError none;
    if (err == nullptr)
        err = &none;
    *err = YwFwError();
    const std::string destination = MangleHostName(host, clientName, port, 0);
    YwFwClient client;
    CZeSocket socket = client.connect(destination.c_str(), port, port, -1, -1, nullptr, nullptr, false);
    const int fd = static_cast<int>(socket.GetSocketDescriptor());
    if (fd < 0) {
        *err = YwFwError(client.lastErrorCode, client.lastErrorText);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t start[kStartRecordSize] = {};
    // The start record is 40 bytes: its own length at offset 0, the magic at offset 12, both
    // big-endian, and zeros elsewhere.
    putBE32(start, kStartRecordSize);
    putBE32(start + 12, kStartMagic);
    try {
        YwFwUtils::writeAll(fd, start, sizeof start);
    } catch (const YwFwError&) {
        // The measurement shows whether the peer got it.
    }
    ioctl(fd, FIONBIO, &one);

    std::vector<uint8_t> block(kBlockSize);
    // The header holds the payload length without its own 4 bytes; the end block is the same
    // header with length 0 and no payload.
    putBE32(block.data(), kBlockData);
    for (int i = 4; i < kBlockSize; ++i)
        block[static_cast<size_t>(i)] = static_cast<uint8_t>(rand() & 0xFF);
    const uint8_t endBlock[4] = {0, 0, 0, 0};
    uint32_t acks = 0;
    uint32_t rate = kInitialRate;
    bool sending = true;
    const uint8_t* current = block.data();
    size_t currentSize = block.size();
    size_t position = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        const long long now = elapsedMs(begin);
        if (now > kStopMs)
            break;
        // Once the end block is out, POLLOUT is no longer requested; a writable socket would
        // otherwise wake poll at once on every pass while only acks are awaited.
        struct pollfd p = {fd, static_cast<short>(POLLIN | POLLPRI | (sending ? POLLOUT : 0)), 0};
        const int rc = poll(&p, 1, static_cast<int>(std::max(0LL, kEndMs - now)));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            break;
        if (rc == 0)
            continue;
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char byte;
            // One byte is taken per pass and counts as one acknowledged block. Zero means that the
            // peer has closed, which ends the test.
            const ssize_t n = recv(fd, &byte, 1, 0);
            if (n == 0)
                break;
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (n == 1) {
                ++acks;
                const long long seconds = elapsedMs(begin) / 1000;
                // Whole seconds only: during the first second the division is skipped and rate
                // stays at kInitialRate. Later, 1000 acks after 5 seconds give 512 * 1000 / 5 =
                // 102400.
                if (seconds > 0)
                    rate = kAckUnit * acks / static_cast<uint32_t>(seconds);
            }
        }
        if ((p.revents & POLLOUT) != 0 && sending) {
            const ssize_t n = send(fd, current + position, currentSize - position, MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            if (n > 0)
                position += static_cast<size_t>(n);
            // A send may take only part of a block, so the switch to the end block waits for a
            // full one; the peer never finds a header in the middle of a payload.
            if (position == currentSize) {
                if (current == endBlock) {
                    sending = false;
                } else if (elapsedMs(begin) > kSendMs) {
                    current = endBlock;
                    currentSize = sizeof endBlock;
                }
                position = 0;
            }
        }
        if ((p.revents & (POLLPRI | POLLNVAL)) != 0)
            break;
    }
    socket.Close();
    if (acks == 0) {
        *err = YwFwError(-1, "Didn't receive a single ACK back.");
        return -1;
    }
    return static_cast<int>(rate);
}
