/*
 * Serves one loopback connection on a background thread, measuring what arrives while sending
 * acknowledgement bytes at set times. start() opens the listener and launches run(), which accepts
 * once and hands the socket to serve(). The settings are read by that thread without a lock, so
 * they must be in place before start(). Results are shared under m_mutex, and m_done tells
 * waitDone() that the thread has finished. A byte in the m_wake pipe makes the thread give up
 * early.
 */
#include "peers/ThroughputSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <fcntl.h>

namespace ywpeer {

namespace {

const int kStartRecordSize = 40;
const int32_t kMaxBlock = 16 * 1024 * 1024;
// Bounds the wait for a connection, each wait for start record bytes, and the whole block loop.
const int kServeLimitMs = 120000; // a test's peer never waits for ever

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

ThroughputSink::ThroughputSink() {}

ThroughputSink::~ThroughputSink() { stop(); }

void ThroughputSink::setSchedule(const std::vector<Ack>& schedule) { m_schedule = schedule; }
void ThroughputSink::setCloseAtOnce(bool close) { m_closeAtOnce = close; }

// The port stays 0 in the address, so the kernel picks one and getsockname() reads it back. After
// a failure the descriptors already opened stay in the members until stop() closes them.
bool ThroughputSink::start()
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0 || pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
    return true;
}

// The wake byte is never read, so each later poll sees it too. Joining comes before closing, as
// the thread still uses these descriptors. A second call finds no thread and only -1 descriptors,
// so it does nothing.
void ThroughputSink::stop()
{
    if (m_thread.joinable()) {
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Returns false on timeout. True means the thread finished, which also happens when no connection
// came or stop() woke it.
bool ThroughputSink::waitDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

std::vector<uint8_t> ThroughputSink::startRecord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_start;
}

std::map<int32_t, size_t> ThroughputSink::blockLengths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lengths;
}

bool ThroughputSink::sawEndBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sawEnd;
}

std::vector<long long> ThroughputSink::ackTimes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ackTimes;
}

void ThroughputSink::run()
{
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (poll(p, 2, kServeLimitMs) > 0 && (p[0].revents & POLLIN) != 0) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            close(fd);
        }
    }
    // Reached on each way out of the wait or of serve(), so a waiter isn't left hanging after an
    // early return.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

void ThroughputSink::serve(int fd)
{
    const auto limit = std::chrono::steady_clock::now();
    // The start record, whole.
    std::vector<uint8_t> start;
    while (static_cast<int>(start.size()) < kStartRecordSize) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, kServeLimitMs) <= 0 || (p[1].revents & POLLIN) != 0)
            return;
        uint8_t buffer[kStartRecordSize];
        // Asks only for the missing bytes, for example 15 after 25 have come, so block data sent
        // right behind the record stays in the socket for the loop below.
        const ssize_t n = recv(fd, buffer, kStartRecordSize - start.size(), 0);
        if (n <= 0)
            return;
        start.insert(start.end(), buffer, buffer + n);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_start = start;
    }
    if (m_closeAtOnce)
        return;
    const auto begin = std::chrono::steady_clock::now();
    size_t nextAck = 0;
    bool ended = false;
    uint8_t head[4];
    int headHave = 0;
    int64_t payloadLeft = 0;
    int32_t currentLength = 0;
    std::vector<uint8_t> buffer(256 * 1024);
    while (msSince(limit) < kServeLimitMs) {
        const long long now = msSince(begin);
        // Sends each batch already due: at 100 ms, entries for 50 and 90 both go out now. A batch
        // of 0 sends nothing but still gets a time.
        while (nextAck < m_schedule.size() && m_schedule[nextAck].atMs <= now) {
            const std::vector<uint8_t> acks(static_cast<size_t>(m_schedule[nextAck].count), 0x06);
            if (!acks.empty() && send(fd, acks.data(), acks.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(acks.size()))
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ackTimes.push_back(msSince(begin));
            ++nextAck;
        }
        // The empty block alone doesn't end the connection; the remaining acknowledgements are
        // sent first.
        if (ended && nextAck == m_schedule.size())
            return;
        // Sleeps until the next batch, 150 ms if it is due at 400 and now is 250, but at most a
        // second so that the time limit is checked again.
        const long long wait = nextAck < m_schedule.size() ? m_schedule[nextAck].atMs - now : 1000;
        // After the empty block, input is no longer polled for, since unread bytes would make poll
        // return at once. Hangup and errors are reported regardless.
        pollfd p[2] = {{fd, static_cast<short>(ended ? 0 : POLLIN), 0}, {m_wake[0], POLLIN, 0}};
        const int rc = poll(p, 2, static_cast<int>(std::max(0LL, std::min(wait, 1000LL))));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || (p[1].revents & POLLIN) != 0)
            return;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return;
        // Frames: a 4-byte big-endian length, then that many bytes; the empty block ends.
        for (ssize_t i = 0; i < n && !ended;) {
            // Header and payload may be split over several reads, so payloadLeft and headHave
            // carry over. A block is counted only when its last byte has arrived.
            if (payloadLeft > 0) {
                const ssize_t take = std::min<int64_t>(payloadLeft, n - i);
                payloadLeft -= take;
                i += take;
                if (payloadLeft == 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_lengths[currentLength];
                }
                continue;
            }
            head[headHave++] = buffer[static_cast<size_t>(i++)];
            if (headHave < 4)
                continue;
            headHave = 0;
            // Bytes 00 00 EC 00 give 60416. The unsigned casts keep a high first byte from
            // overflowing the shift; it then shows up as a negative length and is refused below.
            currentLength = static_cast<int32_t>(static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
                                                 static_cast<uint32_t>(head[2]) << 8 | head[3]);
            if (currentLength < 0 || currentLength > kMaxBlock)
                return;
            if (currentLength == 0) {
                ended = true;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sawEnd = true;
            }
            payloadLeft = currentLength;
        }
    }
}

} // namespace ywpeer
