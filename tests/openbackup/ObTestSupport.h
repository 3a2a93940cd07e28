/*
 * Runs each test against its own proxy on loopback and gives it the means to look at both ends.
 * Set-up shortens the waits, empties the report recorder and starts the proxy; tear-down closes
 * the sessions still listed and then stops the proxy, in that order, so that closing still finds a
 * peer. Sessions enter the list in open() and leave it through closed(), which a test must call
 * after closing one itself. The proxy works on its own threads, so checks of what it saw go
 * through bounded polling and read copies of its records. The waits and the recorder are
 * process-wide, which is why set-up sets them anew.
 */
#pragma once
// Shared pieces of the client-interface tests: a proxy on loopback, short waits, a recorder of
// the error-report callback and helpers that open sessions, jobs and streams.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "YWOB.h"
#include "core/FXErrorUtil.h"
#include "message/ClProxyMsg.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"
#include "openbackup/YWOB_session_t.h"
#include "peers/TestProxy.h"

namespace obtest {

// What the error-report callback was given.
class Reports {
public:
    static Reports& instance()
    {
        static Reports s_reports;
        return s_reports;
    }
    // May run on a thread of the library, hence the lock. One entry goes into each of the three
    // lists under the same lock, so equal positions describe the same report. A null text is kept
    // as an empty one, because a string cannot be built from null.
    static void callback(void* context, int32_t code, const char* text)
    {
        Reports& r = instance();
        std::lock_guard<std::mutex> guard(r.m_lock);
        r.m_items.push_back(std::make_pair(code, std::string(text != nullptr ? text : "")));
        r.m_contexts.push_back(context);
        r.m_threads.push_back(std::this_thread::get_id());
    }
    // The threads the callback ran on, one per report.
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_threads;
    }
    std::vector<std::pair<int32_t, std::string> > items()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items;
    }
    // Also true when nothing was reported, so pair it with a check that a report came.
    bool contextsNull()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (void* c : m_contexts)
            if (c != nullptr)
                return false;
        return true;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.clear();
        m_contexts.clear();
        m_threads.clear();
    }
    bool contains(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& item : m_items)
            if (item.second.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int32_t, std::string> > m_items;
    std::vector<void*> m_contexts;
    std::vector<std::thread::id> m_threads;
};

// The body bytes of a recorded message.
inline std::vector<unsigned char> bodyOf(const ywpeer::ReceivedMessage& message)
{
    // Skips the 16 bytes in front of the body; a recorded message shorter than that would give an
    // invalid range.
    return std::vector<unsigned char>(message.bytes.begin() + 16, message.bytes.end());
}

inline uint32_t be32At(const std::vector<unsigned char>& b, size_t at)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would
    // overflow a signed int. The bytes 00 00 03 E8 give 1000. The caller has to make sure that
    // four bytes exist at the position.
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

inline uint16_t be16At(const std::vector<unsigned char>& b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// A copy of the first message of a type on a connection, or null.
inline std::shared_ptr<ywpeer::ReceivedMessage> firstOfType(const std::vector<ywpeer::ReceivedMessage>& messages,
                                                            uint16_t type)
{
    // Returns a copy because callers pass the temporary list the proxy hands out, which is gone
    // after the statement.
    for (const ywpeer::ReceivedMessage& m : messages)
        if (m.type == type)
            return std::make_shared<ywpeer::ReceivedMessage>(m);
    return nullptr;
}

inline size_t countOfType(const std::vector<uint16_t>& types, uint16_t type)
{
    size_t n = 0;
    for (uint16_t t : types)
        if (t == type)
            ++n;
    return n;
}

// Polls a condition, bounded.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so even a time-out of 0 gives one test, and a
    // condition that came true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ObFixture : public ::testing::Test {
protected:
    // The raw pointer is taken from the holder, which works because the holder is declared, and so
    // initialised, first.
    ObFixture() : m_proxyHolder(new ywpeer::TestProxy()), m_proxy(m_proxyHolder.get()) {}

    void SetUp() override
    {
        YWOBWaits& waits = YWOBWaits::current();
        waits.jobReply = 10;
        waits.streamReply = 10;
        waits.streamAcceptance = 5;
        waits.restoreReply = 5;
        waits.stopAckReceive = 1;
        waits.stopAckTotal = 10;
        Reports::instance().clear();
        ASSERT_TRUE(m_proxy->start());
    }

    // A new proxy with other options (set before it starts, so its threads see them).
    void restart(const ywpeer::TestProxy::Options& options)
    {
        // Call this before opening sessions or handing the proxy to a helper: the old proxy is
        // destroyed here, and references to it would dangle.
        m_proxy->stop();
        m_proxyHolder.reset(new ywpeer::TestProxy(options));
        m_proxy = m_proxyHolder.get();
        ASSERT_TRUE(m_proxy->start());
    }

    void TearDown() override
    {
        for (YWOB_session_t* session : m_open)
            YWOB_Deinit(session, 0, nullptr);
        m_open.clear();
        m_proxy->stop();
    }

    // A port above 32767 turns negative, 40000 becoming -25536, but its 16 bits stay the same.
    int16_t port() const { return static_cast<int16_t>(m_proxy->port()); }

    // A short open against the proxy; closed at tear-down unless the test closes it.
    YWOB_session_t* open(const char* configuration = nullptr, int32_t appType = 1)
    {
        // A failed open is recorded without stopping the test, so callers that depend on the
        // session have to check for null.
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        YWOB_session_t* session = nullptr;
        const int32_t result = YWOB_Init(&certificate, "127.0.0.1", port(), 7, 2, 3, 4, appType, configuration,
                                         &Reports::callback, &session, nullptr);
        EXPECT_EQ(0, result);
        if (session != nullptr)
            m_open.push_back(session);
        return session;
    }

    void closed(YWOB_session_t* session)
    {
        // Takes the session off the list without closing it; one that is not listed changes
        // nothing. The loop stops after the erase, as the positions behind it have moved.
        for (size_t i = 0; i < m_open.size(); ++i)
            if (m_open[i] == session) {
                m_open.erase(m_open.begin() + static_cast<long>(i));
                break;
            }
    }

    YWOB_hJob* startJob(YWOB_session_t* session, YWOB_JobType type)
    {
        YWOB_hJob* job = nullptr;
        uint32_t jobId = 0;
        EXPECT_EQ(0, YWOB_StartJob(session, 1, 0, type, "", &job, &jobId, nullptr));
        return job;
    }

    YWOB_hStream* startStream(YWOB_hJob* job, uint64_t dataType = 0)
    {
        YWOB_hStream* stream = nullptr;
        CZeError started = job->startNewStream(&stream, dataType);
        EXPECT_FALSE(started.IsError()) << started.AsString();
        return stream;
    }

    // Index of the stream connection that identified itself with a stream id, or -1.
    int streamConnection(int streamId, int timeoutMs = 5000)
    {
        // Polls because the stream may be usable on the client before the proxy has read its
        // identification. Only identified stream connections count.
        int found = -1;
        eventually(
            [&] {
                for (const ywpeer::ConnectionRecord& r : m_proxy->connections())
                    if (r.kind == ywpeer::ConnectionKind::Stream && r.streamId == streamId && r.identified)
                        found = r.index;
                return found >= 0;
            },
            timeoutMs);
        return found;
    }

    std::unique_ptr<ywpeer::TestProxy> m_proxyHolder;
    ywpeer::TestProxy* m_proxy;
    std::vector<YWOB_session_t*> m_open;
};

} // namespace obtest
