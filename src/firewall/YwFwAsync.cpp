#include "firewall/YwFwAsync.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "core/FXErrorUtil.h"
#include "firewall/YwFwClientInternal.h"
#include "firewall/YwFwFrame.h"
#include "firewall/YwFwNetInternal.h"
#include "threads/YWThread.h"
#include "threads/YwCriticalSection.h"

namespace ywfw_client {
int (*asyncPollForTest)(struct pollfd* fds, unsigned long count, int timeoutMs) = nullptr;
}

namespace {

const int kMaxBuffer = 262144;
const int kIdleSeconds = 30;


std::string hostOf(const std::string& destination)
{
    std::string host, name;
    int first = 0, second = 0;
    ywfw_client::splitDestination(destination.c_str(), host, name, first, second);
    return host;
}

class Held {
public:
    explicit Held(YwCriticalSectionH& lock) : m_lock(lock) { m_lock.enter(true); }
    ~Held() { m_lock.leave(); }

private:
    YwCriticalSectionH& m_lock;
};

// SO_ERROR of a finished connect as a firewall error number.
YWFW_ERRNO connectError(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0)
        return ywfw_errno();
    return value == 0 ? static_cast<YWFW_ERRNO>(0) : system2ywfw(value);
}

void callBack(const YwFwAsync::ConnectOpts& opts, const CZeSocket& socket, const YwFwError& error)
{
    if (opts.callback == nullptr)
        return;
    // A throwing callback must not end the thread that serves every request.
    try {
        opts.callback(socket, error, opts.callbackArgument);
    } catch (const std::exception& e) {
        ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "Callback of an async connect threw: %s", e.what());
    } catch (...) {
        ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "Callback of an async connect threw");
    }
}

void afterBypass(const YwFwAsync::ConnectOpts& opts)
{
    // Its failure is the caller's concern, not the connection's.
    try {
        opts.bypassSucceeded();
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.text.c_str());
    } catch (const std::exception& e) {
        ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.what());
    }
}

} // namespace

YwFwAsync::YwFwAsync(const std::string& daemonHost, int port4, int port6)
    : m_daemonHost(daemonHost.empty() ? "localhost" : daemonHost), m_port4(port4), m_port6(port6),
      m_lock(new YwCriticalSectionH())
{
    // The thread starts with the first request, so that a failure to start reaches a caller.
}

YwFwAsync::~YwFwAsync() { stop(); }

void YwFwAsync::setFwClientPorts(int port4, int port6)
{
    m_port4.store(port4);
    m_port6.store(port6);
}

void YwFwAsync::doRefresh()
{
    // Under the lock: the thread closes and remakes the pair only under it.
    Held held(*m_lock);
    if (m_pairWrite.IsValid()) {
        int count = 0;
        (void)m_pairWrite.Send("x", 1, MSG_NOSIGNAL, &count);
    }
}

void YwFwAsync::ensureThread()
{
    if (m_running)
        return;
    if (m_thread) {
        m_thread->joinThread(0, nullptr);
        m_thread.reset();
    }
    std::unique_ptr<YWThread> t(new YWThread());
    m_stop = false;
    if (!t->createThread(&YwFwAsync::static_thread, this))
        throw YwFwError(-1, "Couldn't start async connect thread: " + t->getLastError());
    m_thread = std::move(t);
    m_running = true;
}

void YwFwAsync::queue(std::unique_ptr<YwFwAsyncSock>& record, int32_t timeout, const char* fn,
                      const std::string& line)
{
    Held held(*m_lock);
    ensureThread();
    YwFwAsyncSock* r = record.release();
    m_new.push_back(r);
    r->id = ywfwFormat("CON%d", m_counter++);
    r->deadline = static_cast<int64_t>(time(nullptr)) + timeout;
    doRefresh();
    ywfw_log_msg(0, 0, 0, fn, "%s(): Started connection %s%s", fn, r->id.c_str(), line.c_str());
}

bool YwFwAsync::start(YwFwAsyncSock& r, const YwFwUtils::DIP& dip, int port4, int port6, YwFwError& last)
{
    try {
        YwFwUtils::asyncConnect(r.socket, dip.remoteHost, port4, port6, dip.localInterface, -1, -1, nullptr, nullptr,
                                nullptr);
        return true;
    } catch (const YwFwError& e) {
        last = e;
        r.socket.Close();
        return false;
    }
}

void YwFwAsync::queueOrClose(std::unique_ptr<YwFwAsyncSock>& record, int32_t timeout, const char* fn,
                             const std::string& line)
{
    try {
        queue(record, timeout, fn, line);
    } catch (...) {
        if (record)
            record->socket.Close();
        throw;
    }
}

void YwFwAsync::connectDirectly(const std::list<YwFwUtils::DIP>& dips, int port4, int port6,
                                const ConnectOpts& opts)
{
    std::list<YwFwUtils::DIP> left = dips;
    if (left.empty())
        throw YwFwError(-1, "Empty DIP list passed as input");
    YwFwError last;
    while (!left.empty()) {
        std::unique_ptr<YwFwAsyncSock> r(new YwFwAsyncSock());
        const YwFwUtils::DIP first = left.front();
        r->state = STATE_DIRECT;
        r->dips = left;
        r->port4 = port4;
        r->port6 = port6;
        r->opts = opts;
        r->description = ywfwFormat("%s:%d/%d", first.remoteHost.c_str(), port4, port6);
        if (!start(*r, first, port4, port6, last)) {
            left.pop_front();
            continue;
        }
        queueOrClose(r, opts.connectTimeout, "YwFwAsync::connectDirectly",
                     ywfwFormat(" to %s:%d/%d", first.remoteHost.c_str(), port4, port6));
        return;
    }
    throw last;
}

void YwFwAsync::connectViaBypass(const std::string& destination, const std::list<YwFwUtils::DIP>& dips, int port4,
                                 int port6, const ConnectOpts& opts)
{
    std::list<YwFwUtils::DIP> left = dips;
    if (left.empty())
        throw YwFwError(-1, "Empty DIP list passed as input");
    const std::string host = hostOf(destination);
    YwFwError last;
    while (!left.empty()) {
        std::unique_ptr<YwFwAsyncSock> r(new YwFwAsyncSock());
        const YwFwUtils::DIP first = left.front();
        r->state = STATE_BYPASS;
        r->destination = destination;
        r->dips = left;
        r->port4 = port4;
        r->port6 = port6;
        r->opts = opts;
        r->description = ywfwFormat("%s:%d/%d", host.c_str(), port4, port6);
        if (!start(*r, first, port4, port6, last)) {
            left.pop_front();
            continue;
        }
        queueOrClose(r, opts.bypassTimeout, "YwFwAsync::connectViaBypass",
                     ywfwFormat(" to %s:%d/%d of %s", first.remoteHost.c_str(), port4, port6, destination.c_str()));
        return;
    }
    throw last;
}

void YwFwAsync::connectViaYWFWD(const std::string& destination, int port4, int port6, const ConnectOpts& opts)
{
    std::unique_ptr<YwFwAsyncSock> r(new YwFwAsyncSock());
    r->state = STATE_YWFWD;
    r->destination = destination;
    r->port4 = port4;
    r->port6 = port6;
    r->opts = opts;
    r->dips.push_back({"", m_daemonHost});
    r->description = ywfwFormat("%s:%d/%d", hostOf(destination).c_str(), port4, port6);
    try {
        YwFwUtils::asyncConnect(r->socket, m_daemonHost, m_port4.load(), m_port6.load(), "", -1, -1, nullptr, nullptr,
                                nullptr);
        queue(r, opts.connectTimeout, "YwFwAsync::connectViaYWFWD",
              ywfwFormat(" to port %d/%d of %s", port4, port6, destination.c_str()));
    } catch (...) {
        if (r)
            r->socket.Close();
        throw;
    }
}

void YwFwAsync::advanceBypassSocket(const YwFwAsyncSock* record)
{
    const char* fn = "YwFwAsync::advanceBypassSocket";
    std::list<YwFwUtils::DIP> left = record->dips;
    left.pop_front();
    if (!left.empty()) {
        ywfw_log_msg(0, 0, 0, fn, "%s(): %s: trying next DIP", fn, record->id.c_str());
        try {
            connectViaBypass(record->destination, left, record->port4, record->port6, record->opts);
            return;
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): %s", fn, e.text.c_str());
        }
    }
    ywfw_log_msg(0, 0, 0, fn, "%s(): Bypass connection %s has failed, trying YWFWD", fn, record->id.c_str());
    connectViaYWFWD(record->destination, record->port4, record->port6, record->opts);
}

void* YwFwAsync::static_thread(void* self)
{
    static_cast<YwFwAsync*>(self)->thread();
    return nullptr;
}

void YwFwAsync::makePair()
{
    Held held(*m_lock);
    if (m_pairRead.IsValid())
        return;
    CZeError err = CZeSocket::CreateSocketPair(&m_pairRead, &m_pairWrite);
    if (err.IsError()) {
        m_pairRead.Clear();
        m_pairWrite.Clear();
        ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "Couldn't create socket pair for signaling: %s",
                     YwFwError("", err).text.c_str() + 2);
        return;
    }
    // The thread must never block on its own wake-up end.
    int fl = fcntl(static_cast<int>(m_pairRead.GetSocketDescriptor()), F_GETFL);
    fcntl(static_cast<int>(m_pairRead.GetSocketDescriptor()), F_SETFL, fl | O_NONBLOCK);
    fl = fcntl(static_cast<int>(m_pairWrite.GetSocketDescriptor()), F_GETFL);
    fcntl(static_cast<int>(m_pairWrite.GetSocketDescriptor()), F_SETFL, fl | O_NONBLOCK);
}

void YwFwAsync::closePair()
{
    Held held(*m_lock);
    m_pairRead.Close();
    m_pairWrite.Close();
}

void YwFwAsync::merge()
{
    Held held(*m_lock);
    while (!m_new.empty()) {
        YwFwAsyncSock* r = m_new.front();
        m_new.pop_front();
        auto at = std::find_if(m_active.begin(), m_active.end(),
                               [r](const YwFwAsyncSock* a) { return a->deadline > r->deadline; });
        m_active.insert(at, r);
    }
}

void YwFwAsync::discard(YwFwAsyncSock* record, bool closeSocket)
{
    m_active.remove(record);
    if (closeSocket)
        record->socket.Close();
    delete record;
}

void YwFwAsync::fail(YwFwAsyncSock* record, const YwFwError& error)
{
    const ConnectOpts opts = record->opts;
    discard(record, true);
    callBack(opts, CZeSocket(), error);
}

void YwFwAsync::succeed(YwFwAsyncSock* record)
{
    const ConnectOpts opts = record->opts;
    const CZeSocket socket = record->socket;
    discard(record, false);
    callBack(opts, socket, YwFwError());
}

void YwFwAsync::abortAll(const YwFwError& error)
{
    while (!m_active.empty())
        fail(m_active.front(), error);
}

void YwFwAsync::timeoutPass()
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    while (!m_active.empty() && m_active.front()->deadline <= now) {
        YwFwAsyncSock* r = m_active.front();
        try {
            if (r->state == STATE_BYPASS) {
                advanceBypassSocket(r);
                discard(r, true);
                continue;
            }
            throw YwFwError(-1, "Connect to " + r->description + " timed out");
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 0, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.text.c_str());
            fail(r, e);
        }
    }
}

void YwFwAsync::handle(YwFwAsyncSock* r, short revents)
{
    const char* fn = "YwFwAsync::thread";
    const int fd = static_cast<int>(r->socket.GetSocketDescriptor());
    YwFwError failure;
    bool failed = false;
    try {
        if (!r->handshaking) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
                return;
            const YWFW_ERRNO e = connectError(fd);
            if (e != 0 || (revents & POLLNVAL)) {
                if (r->state == STATE_BYPASS) {
                    advanceBypassSocket(r);
                    discard(r, true);
                    return;
                }
                failed = true;
                failure = e == 0 ? YwFwError(-1, "Connect to " + r->description + " failed")
                                 : YwFwError("Connect to " + r->description + " failed: " + ywfw_strerror(e), e);
            } else if (r->state != STATE_YWFWD) {
                ywfw_log_msg(0, 0, 0, fn, "%s(): Connection %s succeeded", fn, r->id.c_str());
                if (r->state == STATE_BYPASS && r->opts.bypassSucceeded)
                    afterBypass(r->opts);
                succeed(r);
                return;
            } else {
                YwFwCommand hello;
                memset(&hello, 0, sizeof hello);
                hello.cmd = YWFW_CMD_HELLO;
                hello.p.hello.version = 20;
                YwFwUtils::sendCommand(fd, hello, r->buffer);
                r->handshaking = true;
                return;
            }
        } else {
            if (revents & POLLNVAL) {
                failed = true;
                failure = YwFwError(-1, "Connect to " + r->description + " failed");
            } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (processRead(r)) {
                    ywfw_log_msg(0, 0, 0, fn, "%s(): %s succeeded", fn, r->id.c_str());
                    succeed(r);
                }
                return;
            } else {
                return;
            }
        }
    } catch (const YwFwError& e) {
        failed = true;
        failure = e;
    }
    if (!failed)
        return;
    ywfw_log_msg(0, 0, 0, fn, "%s(): %s", fn, failure.text.c_str());
    std::list<YwFwUtils::DIP> left = r->dips;
    if (!left.empty())
        left.pop_front();
    if (r->state == STATE_DIRECT && !left.empty()) {
        const ConnectOpts opts = r->opts;
        const int p4 = r->port4, p6 = r->port6;
        discard(r, true);
        try {
            connectDirectly(left, p4, p6, opts);
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 0, fn, "%s(): %s", fn, e.text.c_str());
            callBack(opts, CZeSocket(), e);
        }
        return;
    }
    fail(r, failure);
}

void YwFwAsync::eventPass(const std::vector<pollfd>& fds)
{
    // fds[0] is the wake-up end; the others follow the active list's order at the wait.
    std::vector<std::pair<YwFwAsyncSock*, short>> ready;
    size_t i = 1;
    for (YwFwAsyncSock* r : m_active) {
        if (i >= fds.size())
            break;
        if (fds[i].revents != 0)
            ready.push_back({r, fds[i].revents});
        ++i;
    }
    for (auto& entry : ready) {
        // A record handled before may have ended; handled records are unique.
        try {
            handle(entry.first, entry.second);
        } catch (const std::exception& e) {
            ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.what());
        } catch (const YwException& e) {
            ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.getMessage());
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 1, "YwFwAsync::thread", "YwFwAsync::thread(): %s", e.text.c_str());
        }
    }
}

void YwFwAsync::stop()
{
    std::unique_ptr<YWThread> t;
    {
        Held held(*m_lock);
        if (!m_running && !m_thread)
            return;
        m_stop = true;
        doRefresh();
        t = std::move(m_thread);
    }
    if (t)
        t->joinThread(0, nullptr);
    Held held(*m_lock);
    m_running = false;
}

void YwFwAsync::thread()
{
    const char* fn = "YwFwAsync::thread";
    ywfw_log_msg(0, 0, 0, fn, "%s(): Initializing async connect thread", fn);
    std::vector<pollfd> fds;
    for (;;) {
        makePair();
        merge();
        bool stopping = false;
        {
            Held held(*m_lock);
            if (m_stop) {
                // Whatever was queued up to now is answered; later starts make a new thread.
                stopping = true;
                m_running = false;
                m_pairRead.Close();
                m_pairWrite.Close();
            }
        }
        if (stopping) {
            merge();
            abortAll(YwFwError(-1, "Async connect thread stopped"));
            return;
        }
        try {
            // Every cycle: a busy socket must not keep a due record waiting.
            timeoutPass();
            const int64_t now = static_cast<int64_t>(time(nullptr));
            int64_t wait = kIdleSeconds;
            if (!m_active.empty())
                wait = std::max<int64_t>(0, std::min<int64_t>(wait, m_active.front()->deadline - now));
            fds.clear();
            fds.push_back({static_cast<int>(m_pairRead.GetSocketDescriptor()), POLLIN, 0});
            if (fds[0].fd < 0)
                fds[0].fd = -1;
            for (const YwFwAsyncSock* r : m_active)
                fds.push_back({static_cast<int>(r->socket.GetSocketDescriptor()),
                               static_cast<short>(r->handshaking ? POLLIN : POLLOUT), 0});
            const int timeoutMs = static_cast<int>(wait * 1000);
            const int rc = ywfw_client::asyncPollForTest != nullptr
                               ? ywfw_client::asyncPollForTest(fds.data(), fds.size(), timeoutMs)
                               : poll(fds.data(), fds.size(), timeoutMs);
            if (rc < 0) {
                const int err = errno;
                if (err == EINTR)
                    continue;
                const YwFwError e = ywfwSystemError("select failed: ", err);
                ywfw_log_msg(0, 0, 1, fn, "select failed: %s", e.text.c_str() + strlen("select failed: "));
                ywfw_log_msg(0, 0, 1, fn, "Aborting all ongoing socket connections");
                abortAll(e);
                closePair();
                continue;
            }
            if (rc == 0)
                continue;
            if (fds[0].fd >= 0 && fds[0].revents != 0) {
                if (fds[0].revents & (POLLERR | POLLNVAL)) {
                    ywfw_log_msg(0, 0, 1, fn, "Exception in the refresh socket");
                    closePair();
                    continue;
                }
                char drain[32];
                int count = 0;
                const CZeError err = m_pairRead.Recv(drain, sizeof drain, 0, &count);
                const bool drained =
                    (!err.IsError() && count > 0) ||
                    (err.IsError() && (FXErrorUtil::IsErrNo(err, EAGAIN) || FXErrorUtil::IsErrNo(err, EWOULDBLOCK)));
                if (!drained) {
                    ywfw_log_msg(0, 0, 1, fn, "EOF in the refresh socket");
                    closePair();
                    continue;
                }
            }
            // Sockets ready in the same wait are served now: under a stream of requests every
            // cycle wakes for the pair, and another wait over all records would follow.
            eventPass(fds);
        } catch (const std::exception& e) {
            // The thread serves every request of the process: it goes on.
            ywfw_log_msg(0, 0, 1, fn, "YwFwAsync::thread(): %s", e.what());
        } catch (const YwException& e) {
            ywfw_log_msg(0, 0, 1, fn, "YwFwAsync::thread(): %s", e.getMessage());
        } catch (const YwFwError& e) {
            ywfw_log_msg(0, 0, 1, fn, "YwFwAsync::thread(): %s", e.text.c_str());
        }
    }
}

bool YwFwAsync::processRead(YwFwAsyncSock* r)
{
    using namespace ywfw_frame;
    const char* fn = "YwFwAsync::processRead";
    YwBuffer& buffer = r->buffer;
    if (r->received == buffer.getSize()) {
        if (buffer.getSize() > kMaxBuffer / 2)
            throw YwFwError(-1, "Dropping the connection " + r->description + " to YWFWD due to unexpected junk in it");
        buffer.resize(buffer.getSize() * 2);
    }
    uint8_t* data = reinterpret_cast<uint8_t*>(buffer.getData());
    // Never past the current packet: what follows CLNT_SUCCESS belongs to the caller's stream.
    int want = kMinTotal - r->received;
    if (r->received >= kHeadSize)
        want = std::max(readLength(data + 1), kMinTotal) - r->received;
    want = std::max(1, std::min(want, buffer.getSize() - r->received));
    const ssize_t got = recv(static_cast<int>(r->socket.GetSocketDescriptor()), data + r->received,
                             static_cast<size_t>(want), 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return false;
        throw ywfwSystemError("Couldn't read YWFWD response while connecting to " + r->description + ": ");
    }
    if (got == 0)
        throw YwFwError(-1, "Unexpected EOF from YWFWD while connecting to " + r->description);
    r->received += static_cast<int32_t>(got);
    const std::string corrupt = "Packet received from YWFWD while connecting to " + r->description + " is corrupt";
    while (r->received >= kHeadSize) {
        // A total is judged as soon as its header is in, by the synchronous path's bounds and this
        // buffer's: a packet that can never arrive whole fails now, not at the deadline.
        const int32_t total = readLength(data + 1);
        if (data[0] == kStart && (!validTotal(total) || total > kMaxBuffer))
            throw YwFwError(-1, kBadTotalText);
        if (r->received < kMinTotal)
            break;
        if (data[0] != kStart)
            throw YwFwError(-1, corrupt);
        if (total > r->received)
            return false;
        if (data[total - 1] != kEnd)
            throw YwFwError(-1, corrupt);
        YwBuffer scratch(0);
        const YwFwCommand cmd = YwFwUtils::decodeCommand(data + kHeadSize, total - kOverhead, scratch);
        if (ywfw_log_mask != 0) {
            char line[256];
            ywfw_log_cmd(&cmd, line, sizeof line);
            line[sizeof line - 1] = 0;
            ywfw_log_msg(0, 0, 0, fn, "<= %s (%s)", line, r->id.c_str());
        }
        const int fd = static_cast<int>(r->socket.GetSocketDescriptor());
        // The order of the synchronous greeting, with its texts: an undecodable command (code 0)
        // or one out of order ends the attempt now rather than at its deadline.
        YwFwUtils::expectCommand(cmd, r->step);
        switch (r->step) {
        case YwFwUtils::DaemonStep::Welcome:
            r->step = YwFwUtils::DaemonStep::Challenge;
            break;
        case YwFwUtils::DaemonStep::Challenge: {
            YwFwCommand answer = cmd;
            uint8_t response[16];
            ywfw_compute_response(cmd.p.auth_challenge.challenge, response);
            answer.cmd = YWFW_CMD_AUTH_RESPONSE;
            memcpy(answer.p.auth_response.response, response, sizeof response);
            YwBuffer packet(256);
            YwFwUtils::sendCommand(fd, answer, packet);
            r->step = YwFwUtils::DaemonStep::Confirm;
            break;
        }
        case YwFwUtils::DaemonStep::Confirm: {
            char uuid[39] = "";
            ywfw_generate_uuid(uuid);
            ywfw_log_msg(0, 0, 0, fn, "%s(): Generated UUID %s for %s", fn, uuid, r->id.c_str());
            std::string host, name;
            int first = 0, second = 0;
            ywfw_client::splitDestination(r->destination.c_str(), host, name, first, second);
            YwBuffer packet(256);
            YwFwCommand out;
            memset(&out, 0, sizeof out);
            out.cmd = YWFW_CMD_CLNT_ASSIGN_UUID;
            out.p.clnt_assign_uuid.uuid = uuid;
            YwFwUtils::sendCommand(fd, out, packet);
            memset(&out, 0, sizeof out);
            out.cmd = YWFW_CMD_CLNT_CONNECT;
            out.p.clnt_connect.cname = name.c_str();
            out.p.clnt_connect.loc_cname = r->opts.localClientName.c_str();
            out.p.clnt_connect.hname = host.c_str();
            out.p.clnt_connect.port = first;
            out.p.clnt_connect.port4 = r->port4;
            out.p.clnt_connect.port6 = r->port6;
            ywfw_client::classesOf(r->opts.connectionType, out.p.clnt_connect.cls, out.p.clnt_connect.cfg_cls);
            YwFwUtils::sendCommand(fd, out, packet);
            r->step = YwFwUtils::DaemonStep::Result;
            break;
        }
        case YwFwUtils::DaemonStep::Result: {
            if (cmd.cmd == YWFW_CMD_CLNT_FAILED)
                throw ywfw_client::refusal(cmd, "Connect to " + r->description + " failed: ");
            const char* proxy = cmd.p.clnt_success.proxy_cname != nullptr ? cmd.p.clnt_success.proxy_cname : "";
            ywfw_log_msg(0, 0, 0, fn, "%s(): Connected to %s:%d/%d via %s%s", fn, r->destination.c_str(), r->port4,
                         r->port6, *proxy != '\0' ? "proxy " : "network daemon", proxy);
            r->received = 0;
            return true;
        }
        }
        memmove(data, data + total, static_cast<size_t>(r->received - total));
        r->received -= total;
    }
    return false;
}
