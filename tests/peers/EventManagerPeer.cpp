#include "peers/EventManagerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace evpeer {

void put32be(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put64be(Bytes& out, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t get32be(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t get64be(const unsigned char* p) { return (uint64_t(get32be(p)) << 32) | get32be(p + 4); }

Bytes frame(uint32_t type, const Bytes& body)
{
    Bytes out;
    put32be(out, type);
    put32be(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

EventManagerPeer::EventManagerPeer() = default;

EventManagerPeer::~EventManagerPeer()
{
    m_stop = true;
    if (m_conn >= 0)
        ::shutdown(m_conn, SHUT_RDWR);
    if (m_reader.joinable())
        m_reader.join();
    if (m_conn >= 0)
        ::close(m_conn);
    if (m_listen >= 0)
        ::close(m_listen);
}

bool EventManagerPeer::listen(uint16_t port, int receiveBuffer)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receiveBuffer > 0)
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0)
        return false;
    socklen_t len = sizeof addr;
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    return true;
}

bool EventManagerPeer::accept(int timeoutMs)
{
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

bool EventManagerPeer::readExact(unsigned char* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t rc = ::recv(m_conn, p + done, n - done, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

void EventManagerPeer::readLoop()
{
    while (!m_stop) {
        PeerMessage m;
        unsigned char header[8];
        if (!readExact(header, 8))
            break;
        m.type = get32be(header);
        m.size = get32be(header + 4);
        // A peer of the tests never takes more than a legal frame can carry.
        if (m.size > 65536)
            break;
        m.body.resize(m.size);
        if (m.size > 0 && !readExact(m.body.data(), m.size))
            break;
        m.raw.assign(header, header + 8);
        m.raw.insert(m.raw.end(), m.body.begin(), m.body.end());
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back(std::move(m));
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

void EventManagerPeer::startReading()
{
    if (!m_reader.joinable())
        m_reader = std::thread([this] { readLoop(); });
}

bool EventManagerPeer::waitForMessages(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_messages.size() >= count || m_ended; });
    return m_messages.size() >= count;
}

std::vector<PeerMessage> EventManagerPeer::messages()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

bool EventManagerPeer::sendRaw(const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t rc = ::send(m_conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

void EventManagerPeer::resetConnection()
{
    if (m_conn < 0)
        return;
    linger l{1, 0};
    ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeConnection();
}

void EventManagerPeer::closeConnection()
{
    if (m_conn < 0)
        return;
    m_stop = true;
    ::shutdown(m_conn, SHUT_RD);
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_conn);
    m_conn = -1;
}

int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace evpeer
