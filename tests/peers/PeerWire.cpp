/*
 * Moves proxy messages over a stream socket and sets up the loopback listener they arrive on.
 * Reading collects a 16-byte header, checks it, then collects the body and lets the factory's
 * object decode both. Writing sends one serialized message at once, or a WireBatch that gathers
 * several and goes out with scattered writes. A batch records its content as an ordered list of
 * pieces, which point either into its own buffer or at a blob held elsewhere. Reads look at a stop
 * flag between short polls; writes have no such flag.
 */
#include "peers/PeerWire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "message/ClBlobMsg.h"
#include "message/ClProxyMsgFactory.h"
#include "message/ClProxySerializer.h"

namespace ywpeer {

namespace {

// Bounds how long a waiting read takes to notice the stop flag.
const int kPollMs = 50;

uint32_t be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

} // namespace

// On any status but Ok the buffer may hold part of the data, and those bytes are gone from the
// socket. A length of 0 gives Ok at once, without a look at stop.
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
        // A timeout or an interrupted poll goes back to the top, where stop is checked again.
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
    // Without the magic the stream is not at a message boundary, so none of the other header
    // fields can be used.
    if (be32(header) != CL_PROXY_MSG_MAGIC)
        return WireStatus::BadMessage;
    // The type is the big-endian pair at offset 4: bytes 40 0A give 0x400A. It is set before the
    // size check, so a caller can still name the type of a message refused for its size or
    // content.
    type = static_cast<uint16_t>((header[4] << 8) | header[5]);
    const uint32_t body = be32(header + 8);
    // Checked before the allocation, so that a length from the wire cannot ask for more than
    // maxBody. The refused body stays unread in the socket, and reading cannot simply go on with
    // the next message.
    if (body > maxBody)
        return WireStatus::BadMessage;
    // Header and body share one block because deserialize is given the message from its first
    // header byte.
    std::vector<char> whole(16 + static_cast<size_t>(body));
    std::memcpy(whole.data(), header, 16);
    status = readWireExact(fd, stop, whole.data() + 16, body);
    if (status != WireStatus::Ok)
        return status;
    // Filled before decoding, so the wire form is there even when the object cannot be made from
    // it.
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
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the process.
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
        // The buffer starts as null, so freeing it is valid even if serialize failed before
        // allocating.
        std::free(buffer);
        return false;
    }
    const bool ok = writeWireAll(fd, buffer, size);
    std::free(buffer);
    return ok;
}

// Clearing the vectors keeps their capacity, which is what lets a refilled batch avoid new
// allocations.
void WireBatch::clear()
{
    m_own.clear();
    m_pieces.clear();
    m_size = 0;
}

// Pieces keep offsets and not pointers into m_own, since growing it may move its bytes. With a
// last piece of 20 bytes at offset 0, another 30 at offset 20 make it one piece of 50; after a
// blob piece a new one is started.
void WireBatch::addOwn(size_t offset, size_t length)
{
    // Own bytes that follow each other are one piece of the write.
    if (!m_pieces.empty() && m_pieces.back().bytes == nullptr &&
        m_pieces.back().offset + m_pieces.back().length == offset)
        m_pieces.back().length += length;
    else
        m_pieces.push_back(Piece{nullptr, offset, length});
    m_size += length;
}

bool WireBatch::add(ClProxyMsg& message)
{
    // What ClProxyMsg::serialize writes, into the batch's own buffer instead of a new block.
    const uint32_t body = message.getMsgBodySize();
    const uint64_t whole = static_cast<uint64_t>(ClProxyMsg::getMsgHeaderSize()) + body;
    // The serializers count room and used in 32 bits, so a larger message cannot be described to
    // them.
    if (whole > UINT32_MAX)
        return false;
    const size_t at = m_own.size();
    m_own.resize(at + static_cast<size_t>(whole));
    // Taken after the resize, which may have moved the buffer.
    char* out = reinterpret_cast<char*>(m_own.data() + at);
    const uint32_t room = static_cast<uint32_t>(whole);
    uint32_t used = 0;
    // The header carries the body size, so it is set before the header is serialized.
    message.setMsgSize(body);
    // A message that fills less than it announced is refused too, as the rest of its room would go
    // out as stray bytes.
    if (message.serializeMsgHeader(out, room, used) != CL_PROXY_STATUS_SUCCESS ||
        message.serializeMsgBody(out, room, used) != CL_PROXY_STATUS_SUCCESS || used != room) {
        m_own.resize(at);
        return false;
    }
    addOwn(at, room);
    return true;
}

bool WireBatch::addBlob(ClBlobMsg& message)
{
    // The header and the length as ClBlobMsg::send writes them.
    const uint32_t size = message.getBlobSize();
    const uint32_t head = ClProxyMsg::getMsgHeaderSize() + 4;
    // Written as a subtraction because size + head could wrap around in 32 bits. An empty blob may
    // have a null pointer.
    if (size > UINT32_MAX - head || (size > 0 && message.getBlob() == nullptr))
        return false;
    const size_t at = m_own.size();
    m_own.resize(at + head);
    char* out = reinterpret_cast<char*>(m_own.data() + at);
    uint32_t used = 0;
    message.setMsgSize(message.getMsgBodySize());
    if (message.serializeMsgHeader(out, head, used) != CL_PROXY_STATUS_SUCCESS ||
        ClProxySerializer::serialize(size, out, head, used) != CL_PROXY_STATUS_SUCCESS || used != head) {
        m_own.resize(at);
        return false;
    }
    addOwn(at, head);
    if (size > 0) {
        // An empty blob gets no piece: its header and length are the whole message.
        m_pieces.push_back(Piece{reinterpret_cast<const unsigned char*>(message.getBlob()), 0, size});
        m_size += size;
    }
    return true;
}

bool WireBatch::addBlob(ClProxyMsgType type, const void* bytes, uint32_t size)
{
    ClBlobMsg message(type, static_cast<const char*>(bytes), size);
    return addBlob(message);
}

std::vector<unsigned char> WireBatch::bytes() const
{
    std::vector<unsigned char> all;
    all.reserve(m_size);
    for (const Piece& piece : m_pieces) {
        const unsigned char* from = piece.bytes != nullptr ? piece.bytes : m_own.data() + piece.offset;
        all.insert(all.end(), from, from + piece.length);
    }
    return all;
}

bool writeWireBatch(int fd, const WireBatch& batch)
{
    // Pieces go in windows of this many, each window in one call while the socket takes it.
    const size_t kWindow = 64;
    struct iovec window[kWindow];
    const std::vector<WireBatch::Piece>& pieces = batch.m_pieces;
    // next advances only while a window is filled, so the next window starts at the first piece
    // not yet taken.
    for (size_t next = 0; next < pieces.size();) {
        size_t count = 0;
        for (; count < kWindow && next < pieces.size(); ++count, ++next) {
            const WireBatch::Piece& piece = pieces[next];
            // Offsets become addresses only now, when the batch is const and its buffer no longer
            // moves.
            const unsigned char* from = piece.bytes != nullptr ? piece.bytes : batch.m_own.data() + piece.offset;
            window[count].iov_base = const_cast<unsigned char*>(from);
            window[count].iov_len = piece.length;
        }
        struct iovec* at = window;
        while (count > 0) {
            struct msghdr message;
            std::memset(&message, 0, sizeof message);
            message.msg_iov = at;
            message.msg_iovlen = count;
            const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            // Past what went; a piece that went in part goes on from where it stopped.
            size_t done = static_cast<size_t>(n);
            // With pieces of 20, 100 and 30 bytes and 50 sent, the first is dropped, done becomes
            // 30, and the second goes on at its byte 30 with 70 left.
            while (count > 0 && done >= at->iov_len) {
                done -= at->iov_len;
                ++at;
                --count;
            }
            if (count > 0) {
                at->iov_base = static_cast<unsigned char*>(at->iov_base) + done;
                at->iov_len -= done;
            }
        }
    }
    return true;
}

int listenOnLoopbackPort(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // The port stays 0 from the memset, which asks the kernel for a free one; getsockname then
    // reads back which it chose.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // Set only on success; on failure the caller's value is untouched.
    port = ntohs(address.sin_port);
    return fd;
}

int acceptWithin(int listenFd, int timeoutMs)
{
    struct pollfd pfd = {listenFd, POLLIN, 0};
    // A timeout and a failed or interrupted poll all give -1. A negative timeoutMs waits without
    // limit.
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return -1;
    // The caller owns the accepted descriptor and has to close it.
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace ywpeer
