/*
 * Runs a scriptable tunnel daemon on the IPv4 and IPv6 loopback addresses. One acceptor thread per
 * listener hands each accepted socket to a worker, which reads frames, decodes and records them,
 * performs the hello, challenge and response exchange itself and passes other commands to handlers
 * set by the test. A fault chosen beforehand spoils one step of that exchange. One mutex guards
 * the settings, the records and the table of open sockets, and it is released before anything is
 * sent or a handler runs. Stopping wakes the acceptors through a pipe and the workers by shutting
 * their sockets down, then joins them in that order.
 */
#include "peers/TestTunnelDaemon.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "firewall/YwFwFrame.h"

namespace ywpeer {

namespace {

// Repeats send until everything is out, since one call may take only part. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE that would end the process. With oneByte
// each call passes a single byte, so the peer can meet a frame in pieces.
bool writeAllBytes(int fd, const uint8_t* p, size_t n, bool oneByte)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, oneByte ? 1 : n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Returns true only when all n bytes came; a connection closed part way gives false, just as an
// error does.
bool readAllBytes(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int listenOn(int family, int* port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed address leaves the port at 0, so bind lets the kernel choose a free one;
    // getsockname then writes the real address back for the caller's port.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return fd;
}

// Zeroes the whole command, so fields the caller does not set are 0 or null when it is encoded.
YwFwCommand blank(uint32_t code)
{
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = code;
    return c;
}

} // namespace

// A handler's view of one connection. It does not own the descriptor: serve closes it after the
// handler has returned. Send results are dropped here, and a broken connection shows at the
// worker's next read.
class TestTunnelDaemon::Conn : public TunnelConnection {
public:
    Conn(int fd, int index, bool oneByte) : m_fd(fd), m_index(index), m_oneByte(oneByte) {}
    int index() const override { return m_index; }
    int fd() const override { return m_fd; }
    void send(const YwFwCommand& command) override { sendRaw(frame(command)); }
    void sendRaw(const std::vector<uint8_t>& bytes) override
    {
        writeAllBytes(m_fd, bytes.data(), bytes.size(), m_oneByte);
    }

private:
    int m_fd;
    int m_index;
    bool m_oneByte;
};

TestTunnelDaemon::TestTunnelDaemon() {}

TestTunnelDaemon::~TestTunnelDaemon() { stop(); }

bool TestTunnelDaemon::start()
{
    if (::pipe(m_wake) != 0)
        return false;
    m_listen4 = listenOn(AF_INET, &m_port4);
    m_listen6 = listenOn(AF_INET6, &m_port6);
    // IPv6 may be missing on a host; port 0 then tells the caller so, and start succeeds as long
    // as one of the two listeners works.
    if (m_listen6 < 0)
        m_port6 = 0;
    if (m_listen4 >= 0)
        m_acceptors.emplace_back(&TestTunnelDaemon::acceptLoop, this, m_listen4);
    if (m_listen6 >= 0)
        m_acceptors.emplace_back(&TestTunnelDaemon::acceptLoop, this, m_listen6);
    return !m_acceptors.empty();
}

void TestTunnelDaemon::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag makes a second call, such as the destructor's after an explicit stop, return at
        // once.
        if (m_stopping)
            return;
        m_stopping = true;
        m_changed.notify_all();
        // Shutdown wakes a worker blocked in recv or poll but leaves the descriptor valid, so the
        // worker can still close it itself.
        for (auto& entry : m_open)
            ::shutdown(entry.second, SHUT_RDWR);
    }
    // Nobody reads this byte, so the pipe stays readable and the one write wakes both acceptors.
    if (m_wake[1] >= 0) {
        const char c = 'x';
        (void)!::write(m_wake[1], &c, 1);
    }
    // Acceptors go first: once they have ended, no worker can be added behind the swap below.
    for (auto& t : m_acceptors)
        t.join();
    m_acceptors.clear();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that the joins run without the mutex, which a worker needs to finish
        // serve.
        workers.swap(m_workers);
    }
    for (auto& t : workers)
        t.join();
    for (int* fd : {&m_listen4, &m_listen6, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void TestTunnelDaemon::acceptLoop(int listener)
{
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents != 0)
            return;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A stop may come between the poll and this lock. A connection entered now would have
        // missed the shutdown, and stop could wait for its worker without end.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        const int index = m_nextIndex++;
        m_open[index] = fd;
        m_workers.emplace_back(&TestTunnelDaemon::serve, this, fd, index);
    }
}

void TestTunnelDaemon::record(TunnelPacket packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Packets of all connections share this list, in the order the workers finished decoding them.
    m_packets.push_back(std::move(packet));
    m_changed.notify_all();
}

// Builds a complete frame: the head, the encoded command and the end byte. The length in the head
// counts the whole frame, which is how serve reads it too.
std::vector<uint8_t> TestTunnelDaemon::frame(const YwFwCommand& command)
{
    using namespace ywfw_frame;
    // A result above the room given is the room to ask with again, as the library does.
    std::vector<uint8_t> bytes(64 + kOverhead);
    int32_t used = 0;
    // If the first try has room for 64 bytes and the encoder returns 100, the buffer grows to 100
    // plus the overhead and the second try fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int32_t room = static_cast<int32_t>(bytes.size()) - kOverhead;
        used = ywfw_encode_cmd_ebml(&command, bytes.data() + kHeadSize, room);
        if (used <= room)
            break;
        bytes.assign(static_cast<size_t>(used) + kOverhead, 0);
    }
    // Cuts off the room the encoder did not use, so that the end byte follows the command
    // directly.
    bytes.resize(static_cast<size_t>(used) + kOverhead);
    writeHead(bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.back() = kEnd;
    return bytes;
}

void TestTunnelDaemon::echo(int fd)
{
    uint8_t buf[4096];
    for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !writeAllBytes(fd, buf, static_cast<size_t>(r), false))
            return;
    }
}

// Copies bytes both ways between two sockets until either side closes or fails. It closes neither
// of them; that is left to the callers.
void TestTunnelDaemon::splice(int a, int b)
{
    uint8_t buf[4096];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up or an error also sets revents, and the recv below then reports it by
            // returning 0 or less.
            if (p[i].revents == 0)
                continue;
            const ssize_t r = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || !writeAllBytes(p[1 - i].fd, buf, static_cast<size_t>(r), false))
                return;
        }
    }
}

void TestTunnelDaemon::serve(int fd, int index)
{
    using namespace ywfw_frame;
    // Read once per connection, so a later setFault applies only to connections whose worker
    // starts after it.
    TunnelFault fault;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fault = m_fault;
    }
    Conn conn(fd, index, fault == TunnelFault::OneBytePerWrite);
    bool awaitingResponse = false;
    uint8_t expected[16] = {};
    uint8_t opaque[8] = {};
    bool keep = true;
    while (keep) {
        uint8_t head[kHeadSize];
        // The first byte is read alone, so a wrong start byte ends the connection without waiting
        // for a length that may never come.
        if (!readAllBytes(fd, head, 1) || head[0] != kStart || !readAllBytes(fd, head + 1, 4))
            break;
        const int32_t total = readLength(head + 1);
        // The length comes from the peer and must pass this check before it sizes the buffer; a
        // negative one would turn into a huge size_t.
        if (!validTotal(total))
            break;
        TunnelPacket packet;
        packet.connection = index;
        packet.raw.assign(head, head + kHeadSize);
        packet.raw.resize(static_cast<size_t>(total));
        if (!readAllBytes(fd, packet.raw.data() + kHeadSize, static_cast<size_t>(total - kHeadSize)) ||
            packet.raw.back() != kEnd)
            break;
        // Body and data are held by shared pointers, so copies of the packet handed out by
        // packets() refer to the same buffers.
        packet.body = std::make_shared<std::vector<uint8_t>>(packet.raw.begin() + kHeadSize, packet.raw.end() - 1);
        packet.data = std::make_shared<std::vector<uint8_t>>();
        int size = 0;
        // The first try offers no room, and the decoder reports the size it needs: with 40
        // reported, the buffer grows to 40 and the command is decoded again from a zeroed state.
        for (int attempt = 0; attempt < 3; ++attempt) {
            memset(&packet.command, 0, sizeof packet.command);
            size = static_cast<int>(packet.data->size());
            ywfw_decode_cmd_ebml(packet.body->data(), static_cast<long>(packet.body->size()), &packet.command,
                                 packet.data->data(), &size);
            if (size <= static_cast<int>(packet.data->size()))
                break;
            packet.data->resize(static_cast<size_t>(size));
        }
        const YwFwCommand command = packet.command;
        const std::vector<uint8_t> raw = packet.raw;
        // Recorded before any answer goes out, so a test that has seen the answer also finds the
        // packet. Command and raw bytes were copied above because the packet is moved away here.
        record(std::move(packet));

        // Held while the settings are read, then released before sending so that a slow peer does
        // not block the other connections.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (command.cmd == YWFW_CMD_HELLO) {
            YwFwCommand welcome = blank(YWFW_CMD_WELCOME);
            welcome.p.welcome.version = m_version;
            YwFwCommand challenge = blank(YWFW_CMD_AUTH_CHALLENGE);
            memcpy(challenge.opaque, m_opaque, sizeof opaque);
            if (m_fixedChallenge)
                memcpy(challenge.p.auth_challenge.challenge, m_challenge, 16);
            else
                ywfw_make_challenge(challenge.p.auth_challenge.challenge);
            // With a key set, the expected response is the MD5 of the challenge XORed with that
            // key byte by byte: 0x0F with 0xF0 gives 0xFF. Otherwise the library computes it from
            // the challenge alone.
            if (m_ownKey) {
                uint8_t mixed[16];
                for (int i = 0; i < 16; ++i)
                    mixed[i] = challenge.p.auth_challenge.challenge[i] ^ m_key[i];
                ywfw_md5_compute(mixed, sizeof mixed, expected);
            } else {
                ywfw_compute_response(challenge.p.auth_challenge.challenge, expected);
            }
            // The response must bring these eight bytes back unchanged, so they are kept for the
            // comparison.
            memcpy(opaque, challenge.opaque, sizeof opaque);
            // Copied under the lock, as setRawAnswer may replace the bytes while this worker is
            // sending.
            const std::vector<uint8_t> rawAnswer = m_rawAnswer;
            lock.unlock();
            std::vector<uint8_t> w = frame(welcome);
            // Set ahead of the switch; faults after which no response is to be checked clear it
            // again, and a response arriving then is treated like any other command.
            awaitingResponse = true;
            switch (fault) {
            case TunnelFault::BadStart:
                w[0] = 0x00;
                conn.sendRaw(w);
                break;
            case TunnelFault::LengthSix:
            case TunnelFault::LengthZero:
            case TunnelFault::LengthNegative:
            case TunnelFault::LengthTooBig: {
                const int32_t bad = fault == TunnelFault::LengthSix    ? 6
                                    : fault == TunnelFault::LengthZero ? 0
                                    : fault == TunnelFault::LengthNegative ? -1
                                                                            : kMaxTotal + 1;
                // Only the length in the head is falsified; the bytes that follow are still those
                // of the good welcome.
                writeHead(w.data(), bad);
                conn.sendRaw(w);
                break;
            }
            case TunnelFault::BadEnd:
                w.back() = 0x00;
                conn.sendRaw(w);
                break;
            case TunnelFault::ConfirmWithoutChallenge:
                conn.sendRaw(w);
                conn.send(blank(YWFW_CMD_AUTH_CONFIRM));
                awaitingResponse = false;
                break;
            case TunnelFault::OtherForWelcome:
                conn.send(blank(YWFW_CMD_KEEP_ALIVE));
                break;
            case TunnelFault::OtherForChallenge:
                // The second welcome stands where the client expects the challenge.
                conn.sendRaw(w);
                conn.sendRaw(w);
                break;
            case TunnelFault::Silent:
                awaitingResponse = false;
                break;
            case TunnelFault::CloseMidPacket:
                // Sends the first half, 15 bytes of a 30-byte frame for example, and leaves the
                // loop so that the connection ends inside the packet.
                w.resize(w.size() / 2);
                conn.sendRaw(w);
                keep = false;
                break;
            case TunnelFault::TwoPacketsInOneWrite: {
                // Welcome and challenge go out from one buffer, so the client may get the start of
                // the second frame in the read that completes the first.
                std::vector<uint8_t> both = w;
                const std::vector<uint8_t> c = frame(challenge);
                both.insert(both.end(), c.begin(), c.end());
                conn.sendRaw(both);
                break;
            }
            case TunnelFault::RawAnswer:
                conn.sendRaw(rawAnswer);
                break;
            case TunnelFault::SuccessForWelcome:
                conn.send(blank(YWFW_CMD_CLNT_SUCCESS));
                awaitingResponse = false;
                break;
            case TunnelFault::ShortChallenge: {
                // The challenge element (tag 3, 16 bytes) one byte short, the frame made whole.
                std::vector<uint8_t> c = frame(challenge);
                const uint8_t* value = challenge.p.auth_challenge.challenge;
                // Finds the element by its tag, its size byte and the challenge value together, 18
                // bytes in all, so that a chance match of the first two bytes is not taken for it.
                for (size_t i = kHeadSize; i + 18 <= c.size(); ++i) {
                    if (c[i] == 0x83 && c[i + 1] == 0x90 && memcmp(&c[i + 2], value, 16) == 0) {
                        // The size byte drops from 0x90 (16) to 0x8F (15), and the last value
                        // byte, at i + 17, is removed to match.
                        c[i + 1] = 0x8F;
                        c.erase(c.begin() + static_cast<long>(i + 2 + 15));
                        break;
                    }
                }
                // The frame is now one byte shorter, so the head gets the new total; the client
                // can read the frame and meets the fault only inside it.
                writeHead(c.data(), static_cast<int32_t>(c.size()));
                conn.sendRaw(w);
                conn.sendRaw(c);
                awaitingResponse = false;
                break;
            }
            default:
                conn.sendRaw(w);
                conn.send(challenge);
                break;
            }
            continue;
        }
        if (command.cmd == YWFW_CMD_AUTH_RESPONSE && awaitingResponse) {
            lock.unlock();
            awaitingResponse = false;
            // Both the digest and the opaque bytes must match. Otherwise the connection is closed
            // without an answer.
            if (memcmp(command.p.auth_response.response, expected, 16) != 0 ||
                memcmp(command.opaque, opaque, sizeof opaque) != 0)
                break;
            conn.send(blank(fault == TunnelFault::OtherForConfirm ? YWFW_CMD_KEEP_ALIVE : YWFW_CMD_AUTH_CONFIRM));
            continue;
        }
        auto handler = m_handlers.find(command.cmd);
        // A command without a handler is noted and gets no answer; the connection goes on with the
        // next frame.
        if (handler == m_handlers.end()) {
            m_unhandled.push_back(command.cmd);
            continue;
        }
        // The handler is copied and called without the mutex, so it may block, be replaced
        // meanwhile or call the daemon's own setters, which would deadlock under the lock.
        TunnelHandler h = handler->second;
        lock.unlock();
        const HandlerResult result = h(conn, command, raw);
        // A handler that took the connection over has finished with it by now.
        if (result != HandlerResult::Keep)
            keep = false;
    }
    // With hold-open set, the socket stays open after the loop until the daemon stops, so the
    // client sees no close before then.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_holdOpen)
        m_changed.wait(lock, [&] { return m_stopping; });
    // The entry is removed and the descriptor closed under one lock; otherwise stop could shut
    // down a descriptor number the kernel had already given to another socket.
    m_open.erase(index);
    ::close(fd);
    ++m_closed;
    m_changed.notify_all();
}

void TestTunnelDaemon::setWelcomeVersion(int32_t version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

void TestTunnelDaemon::setChallenge(const uint8_t challenge[16])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    memcpy(m_challenge, challenge, 16);
    // From here on each hello gets this challenge; without it a fresh one is made per hello.
    m_fixedChallenge = true;
}

void TestTunnelDaemon::setOpaque(const uint8_t opaque[8])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    memcpy(m_opaque, opaque, 8);
}

void TestTunnelDaemon::setKey(const uint8_t key[16])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    memcpy(m_key, key, 16);
    m_ownKey = true;
}

void TestTunnelDaemon::setFault(TunnelFault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
}

void TestTunnelDaemon::setRawAnswer(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawAnswer = bytes;
}

void TestTunnelDaemon::setHoldOpen(bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdOpen = hold;
}

// The reply is copied into the handler, but strings it points to are not, so they must live as
// long as the handler is in use.
TunnelHandler TestTunnelDaemon::answer(const YwFwCommand& reply, HandlerResult after)
{
    return [reply, after](TunnelConnection& c, const YwFwCommand&, const std::vector<uint8_t>&) {
        c.send(reply);
        return after;
    };
}

TunnelHandler TestTunnelDaemon::relayAfterSuccess(int64_t cfgTime, const std::string& proxy, int relayPort,
                                                  const std::vector<uint8_t>& sameWrite)
{
    return [=](TunnelConnection& c, const YwFwCommand&, const std::vector<uint8_t>&) {
        YwFwCommand ok = blank(YWFW_CMD_CLNT_SUCCESS);
        ok.p.clnt_success.t52 = cfgTime;
        // The pointer refers to the handler's own copy of the name and is needed only until frame
        // has encoded the command.
        ok.p.clnt_success.proxy_cname = proxy.c_str();
        std::vector<uint8_t> bytes = frame(ok);
        // Joined to the success frame so that these bytes leave in the same write and can reach
        // the client together with it.
        bytes.insert(bytes.end(), sameWrite.begin(), sameWrite.end());
        const int relay = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(relayPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The relay is connected before the success is sent, so a client is never told of success
        // when the relay cannot be reached; it sees the connection close instead.
        if (relay < 0 || ::connect(relay, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (relay >= 0)
                ::close(relay);
            return HandlerResult::Close;
        }
        c.sendRaw(bytes);
        // Runs on the connection's worker until one side closes. A stop ends it too, by shutting
        // down the client's socket.
        splice(c.fd(), relay);
        ::close(relay);
        return HandlerResult::TakenOver;
    };
}

// Replaces an earlier handler for the same code. A hello never gets here, and an authentication
// response does only when none is awaited, because serve deals with those first.
void TestTunnelDaemon::setHandler(uint32_t code, TunnelHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[code] = std::move(handler);
}

std::vector<TunnelPacket> TestTunnelDaemon::packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

bool TestTunnelDaemon::waitForPackets(size_t count, int timeoutMs) const
{
    // Counts the packets of all connections since the start, not those that arrive after the call.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_packets.size() >= count; });
}

bool TestTunnelDaemon::waitForClosed(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts connections whose worker has finished with them; one held open counts only once the
    // daemon stops.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed >= count; });
}

std::vector<uint32_t> TestTunnelDaemon::unhandled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unhandled;
}

} // namespace ywpeer
