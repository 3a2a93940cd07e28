/*
 * Accepts loopback connections on one background thread and hands each socket to a peer of its
 * own, which plays the login and records frames. The peers are kept in order of acceptance, and
 * that position is the index the per-connection calls take. One mutex guards the peer list, the
 * stored cancellation answer and the login options, while the stop and drop flags are atomics read
 * by the accept loop. Free functions decode recorded event frames and build cancellation answer
 * bodies.
 */
#include "peers/EventManagerService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace evpeer {

namespace {

// Each byte is widened before the shift, since a byte of 128 or more promoted to int and shifted
// by 24 would reach the sign bit.
uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Stops at the first zero or after n bytes, so a field filled to its end needs no terminator.
std::string fieldText(const unsigned char* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

} // namespace

PeerEvent decodeEvent(const PeerMessage& message)
{
    PeerEvent e;
    const Bytes& b = message.body;
    // Only the low 24 bits of the type are compared, so the top byte may hold anything. A frame
    // refused here returns with every field at its default.
    if ((message.type & 0xFFFFFFu) != 0x2406 || b.size() < 260)
        return e;
    const unsigned char* p = b.data();
    e.time = get32be(p);
    e.level = get32be(p + 4);
    e.arguments = get32be(p + 8);
    e.messageId = get32be(p + 12);
    e.totalSize = get32be(p + 16);
    e.type = get32be(p + 20);
    e.jobId = static_cast<int64_t>(get64be(p + 24));
    e.hostName = fieldText(p + 32, 100);
    e.appName = fieldText(p + 132, 100);
    e.mediaId = static_cast<int32_t>(get32be(p + 232));
    e.driveId = static_cast<int32_t>(get32be(p + 236));
    e.libraryId = static_cast<int32_t>(get32be(p + 240));
    e.maClientId = static_cast<int32_t>(get32be(p + 244));
    e.argumentCount = le32(p + 248);
    // On a size mismatch the header fields stay filled in, but no arguments are read and
    // wellFormed stays false.
    if (e.totalSize != b.size())
        return e;
    // The two 100-byte names span 32 to 232, four 32-bit ids run to 248 and the count takes 4
    // more, so arguments start at 252.
    size_t at = 252;
    while (at + 8 <= b.size() && e.args.size() < e.argumentCount) {
        PeerEventArgument a;
        a.size = le32(p + at);
        a.type = le32(p + at + 4);
        // The size includes the 8 header bytes: 12 means 4 value bytes and a step from 252 to 264.
        // Below 8 the value range would end before it begins.
        if (a.size < 8 || at + a.size > b.size())
            break;
        a.value.assign(p + at + 8, p + at + a.size);
        e.args.push_back(a);
        at += a.size;
    }
    // Also reached when the walk stopped early, so args may hold fewer entries than argumentCount.
    e.wellFormed = true;
    return e;
}

Bytes cancelAnswer(bool cancelled, bool error, const std::string& text, size_t size)
{
    Bytes body(8, 0);
    put32be(body, cancelled ? 1 : 0);
    put32be(body, error ? 1 : 0);
    body.insert(body.end(), text.begin(), text.end());
    // Pads with zeros or cuts to the exact size. The text starts at byte 16, so the default 1,040
    // leaves 1,024 bytes for it.
    body.resize(size, 0);
    return body;
}

EventManagerService::EventManagerService() = default;

EventManagerService::~EventManagerService()
{
    // The acceptor is joined first, so nothing can add to m_peers while it is cleared or poll the
    // listening socket once it is closed.
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    m_peers.clear();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool EventManagerService::listen(uint16_t port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0)
        return false;
    // With port 0 the kernel picks the number, so the bound address is read back.
    socklen_t len = sizeof addr;
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    // Started last, because the loop uses m_listen at once. After an earlier failure no thread
    // exists and the destructor closes the socket.
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void EventManagerService::acceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 100 ms limit lets the loop notice m_stop even when nobody connects.
        if (::poll(&p, 1, 100) != 1)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (m_drop) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<EventManagerPeer>();
        // Held from copying the settings until the peer is listed, so a concurrent
        // answerCancelQueries either stored its body before or finds this peer in the list.
        std::lock_guard<std::mutex> hold(m_lock);
        peer->answerCancelQueries(m_cancelAnswer);
        peer->serveAccepted(fd, m_loginOptions);
        m_peers.push_back(std::move(peer));
    }
}

void EventManagerService::answerCancelQueries(const Bytes& body)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_cancelAnswer = body;
    for (auto& peer : m_peers)
        peer->answerCancelQueries(body);
}

size_t EventManagerService::logins()
{
    std::lock_guard<std::mutex> hold(m_lock);
    size_t n = 0;
    for (auto& peer : m_peers) {
        // A zero timeout makes this a look at the current state, so logins still under way are
        // simply not counted.
        LoginResult r = peer->waitLogin(0);
        if (r.finished && r.loginSeen && r.answerOk && r.error.empty())
            ++n;
    }
    return n;
}

bool EventManagerService::waitLogins(size_t count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is checked before the clock, so even a zero timeout gets one look.
    while (logins() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::vector<PeerMessage>> EventManagerService::messages()
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::vector<PeerMessage>> out;
    for (auto& peer : m_peers)
        out.push_back(peer->messages());
    return out;
}

bool EventManagerService::waitForMessages(size_t index, size_t count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The lock covers only the lookup, as holding it while waiting would block the acceptor.
        // The pointer stays valid because peers are removed only in the destructor.
        EventManagerPeer* peer = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (index < m_peers.size())
                peer = m_peers[index].get();
        }
        if (peer != nullptr) {
            // Time spent waiting for the connection is deducted: if it appears after 1,500 of
            // 60,000 ms, about 58,500 remain for the frames.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            return peer->waitForMessages(count, static_cast<int>(left.count() > 0 ? left.count() : 0));
        }
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Unlike waitForMessages, this does not wait for the connection to appear: an index not yet
// accepted gives false at once.
bool EventManagerService::waitEnded(size_t index, int timeoutMs)
{
    EventManagerPeer* peer = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (index < m_peers.size())
            peer = m_peers[index].get();
    }
    return peer != nullptr && peer->waitEnded(timeoutMs);
}

void EventManagerService::setLoginOptions(const LoginOptions& options)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_loginOptions = options;
}

void EventManagerService::misbehave(size_t index, QueryFault fault)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (index < m_peers.size())
        m_peers[index]->misbehave(fault);
}

bool EventManagerService::sendRaw(size_t index, const Bytes& bytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return index < m_peers.size() && m_peers[index]->sendRaw(bytes);
}

void EventManagerService::resetConnection(size_t index)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The peer stays in the list after the reset, so the indexes of the other connections do not
    // shift.
    if (index < m_peers.size())
        m_peers[index]->resetConnection();
}

} // namespace evpeer
