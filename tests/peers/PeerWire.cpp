#include "peers/PeerWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "message/ClProxyMsgFactory.h"

namespace ywpeer {

namespace {

const int kPollMs = 50;

uint32_t be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

} // namespace

WireStatus readWireExact(int fd, const std::atomic<bool>& stop, void* buffer, size_t length)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < length) {
        if (stop)
            return WireStatus::Stopped;
        struct pollfd pfd = {fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return WireStatus::Closed;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, p + got, length - got, 0);
        if (n == 0)
            return WireStatus::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return WireStatus::Closed;
        }
        got += static_cast<size_t>(n);
    }
    return WireStatus::Ok;
}

WireStatus readWireMessage(int fd, const std::atomic<bool>& stop, uint32_t maxBody, std::unique_ptr<ClProxyMsg>& out,
                           uint16_t& type, std::vector<unsigned char>* bytes)
{
    out.reset();
    unsigned char header[16];
    WireStatus status = readWireExact(fd, stop, header, sizeof header);
    if (status != WireStatus::Ok)
        return status;
    if (be32(header) != CL_PROXY_MSG_MAGIC)
        return WireStatus::BadMessage;
    type = static_cast<uint16_t>((header[4] << 8) | header[5]);
    const uint32_t body = be32(header + 8);
    if (body > maxBody)
        return WireStatus::BadMessage;
    std::vector<char> whole(16 + static_cast<size_t>(body));
    std::memcpy(whole.data(), header, 16);
    status = readWireExact(fd, stop, whole.data() + 16, body);
    if (status != WireStatus::Ok)
        return status;
    if (bytes != nullptr)
        bytes->assign(whole.begin(), whole.end());
    std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(type)));
    if (!message || message->deserialize(whole.data(), static_cast<uint32_t>(whole.size())) != 0)
        return WireStatus::BadMessage;
    out = std::move(message);
    return WireStatus::Ok;
}

bool writeWireAll(int fd, const void* bytes, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeWireMessage(int fd, ClProxyMsg& message)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    if (message.serialize(buffer, size) != 0) {
        std::free(buffer);
        return false;
    }
    const bool ok = writeWireAll(fd, buffer, size);
    std::free(buffer);
    return ok;
}

int listenOnLoopbackPort(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int acceptWithin(int listenFd, int timeoutMs)
{
    struct pollfd pfd = {listenFd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace ywpeer
