/*
 * A scripted proxy on loopback that records what its peers send and answers it. An accepting
 * thread per listener gives each connection its own serving thread, which runs the opening on
 * control connections, then reads framed messages, records them and replies through a handler or
 * the built-in answers, bent by any reaction set for that type. A stream request opens a further
 * listener, whose port goes back in the reply. Records, listeners, threads and scripts are shared
 * under m_lock, while each connection's writeLock guards its sends and its descriptor. Waiting
 * callers are woken through m_changed.
 */
#include "peers/TestProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <typeinfo>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "message/COBJobRepMsg.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "message/COBSessionInitMsg2.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/CYWOpenBackupServicesMessageFactory.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClProxyMsgFactory.h"
#include "peers/PeerFiles.h"

namespace ywpeer {

// Eight characters and the terminator. The wire carries only the eight, and comparing them with a
// std::string stops at the terminator, so the two still match.
const char kPhraseOn[9] = "YWCERTOK";
const char kPhraseOff[9] = "YWNOCERT";

namespace {

// The longest a polling loop waits before it looks at the stop flag again. It is also turned into
// microseconds for a timeval, so it must stay below 1000.
const int kPollMs = 50;
// A connection's read-ahead: a read takes up to this much of what follows the bytes asked for;
// a larger rest of a message is read in place.
const size_t kReadAhead = 4096;
// Limits each blocking receive during the TLS exchange, not the exchange as a whole.
const int kHandshakeSeconds = 30;
const uint32_t kMagic = 0xDEAFDEADu;

uint32_t be32(const unsigned char* p)
{
    // The casts come before the shifts: a first byte of 0xDE moved up 24 bits would not fit a
    // signed int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Gives the serialized message, or an empty vector if serializing fails. The buffer that serialize
// hands out is freed here, after its bytes have been copied. deliver takes an empty vector as
// nothing to send.
std::vector<unsigned char> wireOf(ClProxyMsg& message)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    std::vector<unsigned char> bytes;
    if (message.serialize(buffer, size) == 0)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<unsigned char> emptyMessage(uint16_t type)
{
    ClEmptyMsg message(static_cast<ClProxyMsgType>(type));
    return wireOf(message);
}

// Returns a descriptor that is already listening, so a peer may connect as soon as it learns the
// port, even before the accepting thread runs. Returns -1 on failure and then leaves the port
// untouched.
int listenOnLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname then tells which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Empties this thread's OpenSSL error queue into one line, with "; " between the entries. The text
// is empty if nothing was queued.
std::string opensslText()
{
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

void registerFactoryOnce()
{
    // A function's static is initialised once even when several threads arrive together; the comma
    // expression turns the registration into that initialiser.
    static bool s_done = (ClProxyMsgFactory::registerMsgFactoryFunc(&CYWOpenBackupServicesMessageFactory), true);
    (void)s_done;
}

} // namespace

// One listening socket, shared by its accepting thread and the list that stop and serve go through
// to end it.
struct TestProxy::Listener {
    int fd = -1; // closed by its accepting thread as it ends; under m_lock
    ConnectionKind kind = ConnectionKind::Control;
    int streamId = 0;
    int owner = -1; // a stream listener's: the control connection that asked for it
    // Atomic because the accepting thread reads it in its loop condition without taking m_lock.
    std::atomic<bool> done{false};
};

// One accepted socket. m_connections keeps it after its thread has ended, so a late sender finds
// fd at -1 instead of a number the system may have given to something else. No code here holds
// writeLock and m_lock together; keep it so, or fix an order for the two.
struct TestProxy::Connection {
    // The position in both m_records and m_connections, given out on accept.
    int index = -1;
    // Closed by the serving thread as it ends, under writeLock; other threads use it only under
    // writeLock.
    int fd = -1;
    ConnectionKind kind = ConnectionKind::Control;
    int streamId = 0;
    std::mutex writeLock;
    // Bytes read past the last message, [aheadAt, aheadEnd) of ahead (the serving thread's).
    std::vector<unsigned char> ahead;
    // Equal offsets mean that nothing is left over.
    size_t aheadAt = 0;
    size_t aheadEnd = 0;
    bool sliced = false; // reads wait on the socket's receive time-out
};

TestProxy::TestProxy() : TestProxy(Options()) {}

TestProxy::TestProxy(const Options& options)
    : m_options(options), m_controlPort(0), m_stopping(false), m_nextStreamId(1)
{
    registerFactoryOnce();
}

TestProxy::~TestProxy() { stop(); }

bool TestProxy::start()
{
    uint16_t port = 0;
    const int fd = listenOnLoopback(port);
    if (fd < 0)
        return false;
    auto listener = std::make_shared<Listener>();
    listener->fd = fd;
    listener->kind = ConnectionKind::Control;
    m_controlPort = port;
    std::lock_guard<std::mutex> lock(m_lock);
    m_listeners.push_back(listener);
    // The thread is started with m_lock held, so it cannot report its end through threadEnded
    // before addThread has stored it. Otherwise reapThreads could drop an id that it does not find
    // yet, and the thread would stay unjoined until stop.
    addThread(std::thread(&TestProxy::acceptLoop, this, listener));
    return true;
}

// Raises the flag, shuts the sockets down to wake blocked threads, joins the threads and only then
// closes what is left. It must not run on a handler's thread, which would then have to join
// itself. A second call finds no threads and does no harm, so the destructor can follow an
// explicit stop.
void TestProxy::stop()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Under the lock, so that a wait sees it or the wake-up.
        m_stopping = true;
        m_changed.notify_all();
        // Copied so that the write locks below are taken without m_lock. No connection can be
        // missed, as acceptLoop checks m_stopping under this lock before it adds one.
        connections = m_connections;
        // A listener shut down wakes its accepting thread at once.
        for (auto& listener : m_listeners)
            if (listener->fd >= 0)
                ::shutdown(listener->fd, SHUT_RDWR);
    }
    for (auto& connection : connections) {
        std::lock_guard<std::mutex> lock(connection->writeLock);
        // Shutdown without close: a serving thread may still be reading from this descriptor, and
        // closing it would free the number for reuse.
        if (connection->fd >= 0)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    // Joining happens outside m_lock because ending threads need that lock in threadEnded. The
    // pass that finds the map empty also clears the ids reported during the joins before it.
    for (;;) {
        std::map<std::thread::id, std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            threads.swap(m_threads);
            m_finished.clear();
        }
        if (threads.empty())
            break;
        for (auto& t : threads)
            t.second.join();
    }
    for (auto& connection : connections) {
        std::lock_guard<std::mutex> lock(connection->writeLock);
        if (connection->fd >= 0)
            ::close(connection->fd);
        connection->fd = -1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& listener : m_listeners) {
        if (listener->fd >= 0)
            ::close(listener->fd);
        listener->fd = -1;
    }
    m_listeners.clear();
}

// Returns the port of a new stream listener, or 0 if there is none. The owner is the index of the
// control connection whose end also ends this listener.
uint16_t TestProxy::openStreamListener(int streamId, int owner)
{
    reapThreads();
    uint16_t port = 0;
    const int fd = listenOnLoopback(port);
    if (fd < 0)
        return 0;
    auto listener = std::make_shared<Listener>();
    listener->fd = fd;
    listener->kind = ConnectionKind::Stream;
    listener->streamId = streamId;
    listener->owner = owner;
    std::lock_guard<std::mutex> lock(m_lock);
    // stop may have walked the listener list already; a listener added after that would not be
    // shut down by it.
    if (m_stopping) {
        ::close(fd);
        return 0;
    }
    m_listeners.push_back(listener);
    addThread(std::thread(&TestProxy::acceptLoop, this, listener));
    return port;
}

// The caller must hold m_lock.
void TestProxy::addThread(std::thread thread)
{
    const std::thread::id id = thread.get_id();
    m_threads.emplace(id, std::move(thread));
}

// Must be the last thing a thread does: once its id is listed, another thread may join it and
// would wait for whatever still follows.
void TestProxy::threadEnded()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished.push_back(std::this_thread::get_id());
}

// Joins threads that have reported their end, so that a long run with many connections does not
// pile them up. It takes m_lock itself, so callers must not hold it.
void TestProxy::reapThreads()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const std::thread::id& id : m_finished) {
            auto it = m_threads.find(id);
            // stop may have swapped the map away already and then joins this thread itself.
            if (it == m_threads.end())
                continue;
            ended.push_back(std::move(it->second));
            m_threads.erase(it);
        }
        m_finished.clear();
    }
    for (auto& t : ended)
        t.join();
}

// Accepts until the proxy stops or this listener is done. Both flags are set before the socket is
// shut down, so a thread woken by the shutdown fails in accept, comes back to the condition and
// leaves.
void TestProxy::acceptLoop(std::shared_ptr<Listener> listener)
{
    while (!m_stopping && !listener->done) {
        struct pollfd p = {listener->fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, kPollMs);
        if (rc <= 0)
            continue;
        const int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        reapThreads();
        // A small answer behind another goes at once, not after the peer's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->kind = listener->kind;
        connection->streamId = listener->streamId;
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked again under the lock, since either flag may have changed after the accept. A
        // connection added behind stop's back would not be shut down by it.
        if (m_stopping || listener->done) {
            ::close(fd);
            break;
        }
        // Record and connection are appended under one lock and never removed, so an index stays
        // valid: the third connection accepted is 2 in both vectors, even after it closes.
        connection->index = static_cast<int>(m_records.size());
        ConnectionRecord record;
        record.index = connection->index;
        record.kind = connection->kind;
        record.streamId = connection->streamId;
        m_records.push_back(record);
        m_connections.push_back(connection);
        addThread(std::thread(&TestProxy::serve, this, connection));
        m_changed.notify_all();
    }
    // The listener is done: its descriptor goes with its thread.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ::close(listener->fd);
        listener->fd = -1;
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    }
    threadEnded();
}

// Changes one record under m_lock and wakes the waiting callers. The change runs with the lock
// held, so it must not call anything that takes m_lock, such as messages or update itself.
void TestProxy::update(Connection& connection, const std::function<void(ConnectionRecord&)>& change)
{
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_records[static_cast<size_t>(connection.index)]);
    m_changed.notify_all();
}

// Fills exactly length bytes, first from the read-ahead and then from the socket. False means the
// peer closed, the socket failed or the proxy is stopping; bytes already taken are then lost to
// the caller.
bool TestProxy::readExact(Connection& connection, void* bytes, size_t length, bool ahead)
{
    unsigned char* out = static_cast<unsigned char*>(bytes);
    size_t got = std::min(length, connection.aheadEnd - connection.aheadAt);
    if (got > 0) {
        std::memcpy(out, connection.ahead.data() + connection.aheadAt, got);
        connection.aheadAt += got;
    }
    // Past here the read-ahead is empty.
    while (got < length) {
        if (m_stopping)
            return false;
        // Reading in place takes no byte beyond those asked for. That matters when OpenSSL reads
        // from the same descriptor next, because it cannot see this buffer.
        const bool inPlace = !ahead || length - got >= kReadAhead;
        if (!inPlace && connection.ahead.size() < kReadAhead)
            connection.ahead.resize(kReadAhead);
        unsigned char* into = inPlace ? out + got : connection.ahead.data();
        // A read that waits in slices takes one call per message; else what has arrived is taken
        // at once and the bounded wait is only for what has not.
        const ssize_t n =
            ::recv(connection.fd, into, inPlace ? length - got : kReadAhead, connection.sliced ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            size_t take = static_cast<size_t>(n);
            if (!inPlace) {
                take = std::min(take, length - got);
                std::memcpy(out + got, into, take);
                // What follows the bytes asked for stays for the next call. If 16 are wanted and
                // 56 arrive, the offsets become 16 and 56, and a body of 40 then comes from memory
                // without a system call.
                connection.aheadAt = take;
                connection.aheadEnd = static_cast<size_t>(n);
            }
            got += take;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // The socket has already waited out its slice, so go straight back to the stop check.
        if (connection.sliced)
            continue;
        struct pollfd p = {connection.fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, kPollMs);
        if (rc < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Holds writeLock for the whole length, so messages from different threads do not mix on the wire.
// A closed connection has fd -1, on which send fails and gives false.
bool TestProxy::writeAll(Connection& connection, const void* bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(connection.writeLock);
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end
        // the process.
        const ssize_t n = ::send(connection.fd, in + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Proves both sides' certificates over TLS and then drops TLS: the serving loop goes on reading
// plain messages from the same socket. The result and the reason for a failure go into the record
// either way.
bool TestProxy::certificateExchange(Connection& connection)
{
    std::string why;
    bool ok = false;
    SSL_CTX* context = nullptr;
    SSL* session = nullptr;
    // With no separate trust file, the proxy's own certificate is the trusted one, so a client
    // presenting that same certificate is accepted.
    const std::string trusted =
        m_options.trustedCertificates.empty() ? m_options.certificateFile : m_options.trustedCertificates;
    // Errors left on this thread by earlier calls would otherwise appear in the reason below.
    ERR_clear_error();
    if (m_options.certificateFile.empty()) {
        why = "the proxy has no certificate";
    } else if ((context = SSL_CTX_new(TLS_server_method())) == nullptr) {
        why = "no TLS context";
    } else {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // In TLS 1.3 tickets follow the handshake as extra records. With none sent, no stray TLS
        // record can end up among the plain messages that follow.
        SSL_CTX_set_num_tickets(context, 0);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        // The second flag is needed because a client that sends no certificate would otherwise
        // pass: SSL_get_verify_result also reports X509_V_OK when there was none to check.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (SSL_CTX_use_certificate_chain_file(context, m_options.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, m_options.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_load_verify_locations(context, trusted.c_str(), nullptr) != 1) {
            why = "certificate files unusable: " + opensslText();
        } else if ((session = SSL_new(context)) == nullptr || SSL_set_fd(session, connection.fd) != 1) {
            why = "cannot wrap the socket";
        } else {
            struct timeval limit = {kHandshakeSeconds, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char got = 0;
            const char mine = 'A';
            if (SSL_accept(session) != 1) {
                why = "handshake failed: " + opensslText();
            } else if (SSL_get_verify_result(session) != X509_V_OK) {
                why = "client certificate not accepted";
            } else if (SSL_write(session, &mine, 1) != 1 || SSL_read(session, &got, 1) != 1 || got != 'C') {
                why = "no confirmation from the client: " + opensslText();
            } else {
                ok = true;
            }
            // A zero time means no limit, which undoes the handshake's time-out.
            struct timeval none = {0, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        }
    }
    // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close it.
    // SSL_shutdown is not called, so no closing record is sent into the plain stream.
    if (session != nullptr)
        SSL_free(session);
    if (context != nullptr)
        SSL_CTX_free(context);
    update(connection, [&](ConnectionRecord& r) {
        r.authenticated = ok;
        r.authError = why;
    });
    return ok;
}

// Takes the optional 40-byte block, then the optional 8-byte phrase, and runs the certificate
// exchange if the phrase asks for it. False makes serve close the connection with opened still
// unset.
bool TestProxy::runOpening(Connection& connection)
{
    if (m_options.expectOpeningBlock) {
        std::vector<unsigned char> block(40);
        if (!readExact(connection, block.data(), block.size()))
            return false;
        update(connection, [&](ConnectionRecord& r) { r.openingBlock = block; });
    }
    if (m_options.expectPhrase) {
        char phrase[8];
        if (!readExact(connection, phrase, sizeof phrase))
            return false;
        const std::string text(phrase, sizeof phrase);
        const bool on = text == kPhraseOn;
        // Recorded before it is judged, so a refused or unknown phrase can still be looked up.
        update(connection, [&](ConnectionRecord& r) {
            r.phrase = text;
            r.certificatesOn = on;
        });
        if (on) {
            if (!certificateExchange(connection))
                return false;
        } else if (text == kPhraseOff) {
            if (m_options.refuseWithoutCertificate)
                return false;
        } else {
            return false;
        }
    }
    update(connection, [](ConnectionRecord& r) { r.opened = true; });
    return true;
}

// The whole life of one connection on its own thread: opening, message loop, close, clean-up. Only
// control connections have an opening; the others count as opened at once.
void TestProxy::serve(std::shared_ptr<Connection> connection)
{
    bool open = connection->kind != ConnectionKind::Control || runOpening(*connection);
    if (connection->kind != ConnectionKind::Control)
        update(*connection, [](ConnectionRecord& r) { r.opened = true; });
    // A read waits at most a poll's time, so that a stop is seen.
    struct timeval slice = {0, kPollMs * 1000};
    // If the time-out cannot be set, sliced stays false and readExact falls back on poll, which
    // sees a stop just as soon.
    connection->sliced = open && ::setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
    // One buffer for the connection's messages: a long stream reads into the same memory.
    ReceivedMessage message;
    while (open && !m_stopping) {
        unsigned char header[16];
        if (!readExact(*connection, header, sizeof header, true))
            break;
        message.connection = connection->index;
        // The 16-byte header holds the magic at 0, the type at 4 and the body size at 8, all
        // big-endian. The other bytes are kept but not looked at.
        message.type = be16(header + 4);
        message.bodySize = be32(header + 8);
        message.bytes.assign(header, header + sizeof header);
        // Checked before the resize below, so a wrong size cannot ask for a huge buffer.
        if (be32(header) != kMagic || message.bodySize > m_options.maxBodySize) {
            // Out of step: record what came and give up the connection.
            update(*connection, [&](ConnectionRecord& r) { r.messages.push_back(message); });
            break;
        }
        message.bytes.resize(sizeof header + message.bodySize);
        if (message.bodySize > 0 &&
            !readExact(*connection, message.bytes.data() + sizeof header, message.bodySize, true))
            break;
        // Recorded before it is answered, so a caller woken by waitForMessages may run before the
        // reply has gone out. A body cut off by a close never gets here and is not counted.
        update(*connection, [&](ConnectionRecord& r) {
            r.receivedBytes += message.bytes.size();
            if (!m_options.recordMessages) {
                // counted only
            } else if (message.bodySize > m_options.recordBodyLimit) {
                // Keeps the 16 header bytes and the announced size, so the message still counts
                // and shows its type without holding a large body in memory.
                ReceivedMessage headerOnly;
                headerOnly.type = message.type;
                headerOnly.bodySize = message.bodySize;
                headerOnly.connection = message.connection;
                headerOnly.bytes.assign(header, header + sizeof header);
                r.messages.push_back(std::move(headerOnly));
            } else {
                r.messages.push_back(message);
            }
            // Set when the message arrives, whether the answer then accepts or refuses the stream.
            if (message.type == CL_MSG_OB_START_NEW_STREAM_REP)
                r.identified = true;
        });
        // The result of the delivery is not needed: after a shutdown a later read fails and ends
        // the loop.
        answer(*connection, message);
    }
    {
        std::lock_guard<std::mutex> lock(connection->writeLock);
        ::shutdown(connection->fd, SHUT_RDWR);
        ::close(connection->fd);
        connection->fd = -1;
    }
    update(*connection, [](ConnectionRecord& r) { r.closed = true; });
    if (connection->kind == ConnectionKind::Control) {
        // The data listeners it asked for and that are still open go with it.
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& listener : m_listeners) {
            // The control listener's owner is -1, which no connection index equals, so it goes on
            // accepting.
            if (listener->owner != connection->index || listener->fd < 0)
                continue;
            listener->done = true;
            ::shutdown(listener->fd, SHUT_RDWR);
        }
    }
    threadEnded();
}

// Takes the reaction for one request and counts it down. With times at 2, the first call leaves 1
// and the second removes the entry. A count that starts at zero or below is never used up.
Reaction TestProxy::takeReaction(uint16_t type)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_reactions.find(type);
    if (it == m_reactions.end())
        return Reaction();
    Reaction reaction = it->second;
    if (it->second.times > 0 && --it->second.times == 0)
        m_reactions.erase(it);
    return reaction;
}

// Sends the reply as the reaction for this request type says. It also runs for requests without a
// built-in reply, so that these can be met with junk, a kill or a close as well.
bool TestProxy::deliver(Connection& connection, uint16_t requestType, const std::vector<unsigned char>& bytes)
{
    const Reaction reaction = takeReaction(requestType);
    switch (reaction.kind) {
    case Reaction::Answer:
        break;
    case Reaction::Silent:
        return true;
    case Reaction::Delay:
        // Slept in steps of 10 ms, so that stop does not have to sit out a long delay.
        for (int waited = 0; waited < reaction.delayMs && !m_stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
    case Reaction::CloseMidMessage:
        // A reply of 40 bytes goes out as its first 20, and then the stream ends.
        if (bytes.size() > 1)
            writeAll(connection, bytes.data(), bytes.size() / 2);
        ::shutdown(connection.fd, SHUT_RDWR);
        return false;
    case Reaction::Junk: {
        const unsigned char junk[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                        0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        return writeAll(connection, junk, sizeof junk);
    }
    // Takes the place of the reply, unlike the service check below, which goes ahead of it.
    case Reaction::Kill: {
        const std::vector<unsigned char> kill = emptyMessage(CL_MSG_KILL);
        return writeAll(connection, kill.data(), kill.size());
    }
    case Reaction::ServiceCheckFirst: {
        const std::vector<unsigned char> check = emptyMessage(CL_MSG_SERVICE_CHECK);
        if (!writeAll(connection, check.data(), check.size()))
            return false;
        break;
    }
    case Reaction::Close:
        ::shutdown(connection.fd, SHUT_RDWR);
        return false;
    case Reaction::Chatter:
    case Reaction::JunkChatter: {
        const std::vector<unsigned char> check = emptyMessage(CL_MSG_SERVICE_CHECK);
        std::vector<unsigned char> junk;
        putBe32(junk, kMagic);
        // The shift puts the type into the upper half of the second word, the place where serve
        // looks for it in a header. With the right magic and a size of 8 that matches the body,
        // the message is well framed and only its type and content are odd.
        putBe32(junk, 0x7A7Au << 16);
        putBe32(junk, 8);
        putBe32(junk, 0);
        junk.insert(junk.end(), 8, 0x5A);
        const int interval = reaction.delayMs > 0 ? reaction.delayMs : 1500;
        for (int round = 0; round < Reaction::kChatterRounds && !m_stopping; ++round) {
            for (int waited = 0; waited < interval && !m_stopping; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (reaction.kind == Reaction::Chatter && !writeAll(connection, check.data(), check.size()))
                return false;
            if (!writeAll(connection, junk.data(), junk.size()))
                return false;
        }
        // The reply itself is not sent, even after all rounds.
        return true;
    }
    }
    return bytes.empty() || writeAll(connection, bytes.data(), bytes.size());
}

// A handler that returns true has dealt with the message, and neither the built-in reply nor a
// reaction applies. Without a handler, or after false, the reply is chosen by type and goes
// through deliver.
void TestProxy::answer(Connection& connection, ReceivedMessage& message)
{
    // Copied under the lock but called without it, so a handler may use the proxy's own methods
    // that take m_lock.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_handlers.find(message.type);
        if (it != m_handlers.end())
            handler = it->second;
    }
    if (handler && handler(*this, connection.index, message))
        return;

    std::vector<unsigned char> reply;
    switch (message.type) {
    case CL_MSG_OB_SESSION_INIT2: {
        COBSessionInitMsg2 answer(m_options.clientId, m_options.instanceId, 0, m_options.backupsetId,
                                  m_options.appId);
        answer.setPellarumId(m_options.pellarumId);
        if (!m_options.sessionError.empty())
            answer.addAdditionalInfo("OpenBackupError", m_options.sessionError);
        reply = wireOf(answer);
        break;
    }
    case CL_MSG_OB_START_JOB: {
        COBJobRepMsg answer(m_options.jobId, 0, "");
        reply = wireOf(answer);
        break;
    }
    case CL_MSG_OB_START_NEW_STREAM_REQ:
    case CL_MSG_OB_START_EXTENDED_NEW_STREAM_REQ: {
        std::unique_ptr<ClProxyMsg> request = decode(message);
        COBBasicMsg* basic = dynamic_cast<COBBasicMsg*>(request.get());
        // The reply repeats the job id of the request; if the request cannot be decoded or is of
        // another class, the configured id is used.
        const int32_t jobId = basic != nullptr ? basic->getJobID() : m_options.jobId;
        if (m_options.refuseStreams) {
            COBJobRepMsg answer(jobId, 1, "No stream available");
            reply = wireOf(answer);
        } else {
            const int streamId = m_nextStreamId++;
            // The listener is open before the reply is sent, so the peer can connect at once. If
            // it could not be opened, the reply carries 0 for both stream id and port.
            const uint16_t port = openStreamListener(streamId, connection.index);
            COBStartNewStreamRepMsg answer(jobId, port != 0 ? streamId : 0, port);
            reply = wireOf(answer);
        }
        break;
    }
    case CL_MSG_PREPIPELINE_CONFIG_REQ: {
        COBPrePipelineDedupeInfoRespMsg answer(m_options.prePipelineConfig);
        reply = wireOf(answer);
        break;
    }
    case CL_MSG_OB_START_NEW_STREAM_REP:
        reply = emptyMessage(m_options.refuseIdentification ? CL_MSG_STREAM_REFUSED : CL_MSG_STREAM_ACCEPTED);
        break;
    case CL_MSG_OB_STOP_STREAM_REQ:
        reply = emptyMessage(CL_MSG_SERVICE_CHECK);
        break;
    default:
        break;
    }
    deliver(connection, message.type, reply);
}

void TestProxy::setReaction(uint16_t requestType, const Reaction& reaction)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces an earlier reaction for the type, along with any uses it had left.
    m_reactions[requestType] = reaction;
}

void TestProxy::setHandler(uint16_t type, const Handler& handler)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty handler brings back the built-in answer, since answer tests it before the call.
    m_handlers[type] = handler;
}

// A copy, so the caller can go through it while the serving threads keep adding to the originals.
std::vector<ConnectionRecord> TestProxy::connections() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

ConnectionRecord TestProxy::connection(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An unknown index gives a default record, so messages and messageTypes come back empty for
    // it.
    if (index < 0 || static_cast<size_t>(index) >= m_records.size())
        return ConnectionRecord();
    return m_records[static_cast<size_t>(index)];
}

std::vector<ReceivedMessage> TestProxy::messages(int index) const { return connection(index).messages; }

std::vector<uint16_t> TestProxy::messageTypes(int index) const
{
    std::vector<uint16_t> types;
    for (const ReceivedMessage& m : messages(index))
        types.push_back(m.type);
    return types;
}

// The condition runs with m_lock held, so it must read m_records directly; calling isClosed or
// messages from it would lock the mutex twice. A stop ends the wait early.
bool TestProxy::waitUntil(int timeoutMs, const std::function<bool()>& done) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_stopping || done(); });
    // Asked once more, so that after a time-out or a stop the result still tells the true state.
    return done();
}

bool TestProxy::waitForConnections(size_t count, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] { return m_records.size() >= count; });
}

bool TestProxy::waitForMessages(int index, size_t count, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] {
        return index >= 0 && static_cast<size_t>(index) < m_records.size() &&
               m_records[static_cast<size_t>(index)].messages.size() >= count;
    });
}

bool TestProxy::waitForClosed(int index, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] {
        return index >= 0 && static_cast<size_t>(index) < m_records.size() &&
               m_records[static_cast<size_t>(index)].closed;
    });
}

bool TestProxy::waitForOpening(int index, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] {
        if (index < 0 || static_cast<size_t>(index) >= m_records.size())
            return false;
        const ConnectionRecord& r = m_records[static_cast<size_t>(index)];
        // A refused opening never sets opened but does end in closed, so true here means that the
        // opening is over, not that it succeeded.
        return r.opened || r.closed;
    });
}

std::shared_ptr<TestProxy::Connection> TestProxy::find(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_connections.size())
        return nullptr;
    // The shared pointer keeps the connection alive for the caller after the lock is released.
    return m_connections[static_cast<size_t>(index)];
}

bool TestProxy::sendRaw(int index, const void* bytes, size_t length)
{
    std::shared_ptr<Connection> connection = find(index);
    return connection != nullptr && writeAll(*connection, bytes, length);
}

bool TestProxy::sendMessage(int index, ClProxyMsg& message)
{
    // Each sending thread fills its own batch again and again: no buffer per message.
    thread_local WireBatch t_batch;
    t_batch.clear();
    // An exact type match: a class derived from ClBlobMsg takes the general path through add.
    ClBlobMsg* blob = typeid(message) == typeid(ClBlobMsg) ? static_cast<ClBlobMsg*>(&message) : nullptr;
    if (!(blob != nullptr ? t_batch.addBlob(*blob) : t_batch.add(message)))
        return false;
    return sendBatch(index, t_batch);
}

bool TestProxy::sendBatch(int index, const WireBatch& batch)
{
    std::shared_ptr<Connection> connection = find(index);
    if (connection == nullptr)
        return false;
    // The batch goes out under the same lock as the serving thread's replies, so neither can land
    // inside the other.
    std::lock_guard<std::mutex> lock(connection->writeLock);
    return writeWireBatch(connection->fd, batch);
}

bool TestProxy::isClosed(int index) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return index >= 0 && static_cast<size_t>(index) < m_records.size() && m_records[static_cast<size_t>(index)].closed;
}

// Tells how many more bytes the socket's send buffer would take by the kernel's count. It is 0 for
// an unknown or closed connection and when the kernel gives no usable figures.
size_t TestProxy::sendRoom(int index) const
{
    std::shared_ptr<Connection> connection = find(index);
    if (connection == nullptr)
        return 0;
    uint32_t info[SK_MEMINFO_VARS];
    socklen_t length = sizeof info;
    std::lock_guard<std::mutex> lock(connection->writeLock);
    if (connection->fd < 0 || ::getsockopt(connection->fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length < sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1))
        return 0;
    // What the socket holds counts as the kernel counts it (with its overhead), against its limit.
    const uint32_t limit = info[SK_MEMINFO_SNDBUF];
    const uint32_t queued = info[SK_MEMINFO_WMEM_QUEUED];
    // With a limit of 80000 and 30000 queued the room is 50000. The queue can exceed the limit,
    // and the unsigned difference would then wrap to a huge number.
    return queued < limit ? limit - queued : 0;
}

void TestProxy::closeConnection(int index)
{
    std::shared_ptr<Connection> connection = find(index);
    if (connection == nullptr)
        return;
    std::lock_guard<std::mutex> lock(connection->writeLock);
    // Only shuts down; the serving thread sees the end of the stream, closes the descriptor and
    // marks the record. Use waitForClosed to know when that has happened.
    if (connection->fd >= 0)
        ::shutdown(connection->fd, SHUT_RDWR);
}

// Rebuilds the message object from recorded bytes, or gives null if the factory makes none for the
// type or deserializing fails.
std::unique_ptr<ClProxyMsg> TestProxy::decode(const ReceivedMessage& message)
{
    registerFactoryOnce();
    std::unique_ptr<ClProxyMsg> object(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(message.type)));
    if (!object)
        return nullptr;
    // Deserializing works on a copy, which leaves the recorded bytes as they were received.
    std::vector<char> copy(message.bytes.begin(), message.bytes.end());
    if (object->deserialize(copy.data(), static_cast<uint32_t>(copy.size())) != 0)
        return nullptr;
    return object;
}

} // namespace ywpeer
