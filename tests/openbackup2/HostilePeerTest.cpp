// The client against a hostile or stalled proxy: replies that would cost gigabytes once parsed,
// a peer that stops reading, a pre-pipeline whose pipe cannot start, a truncated browse reply.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/ConnectionTestHooks.h"
#include "ClientTestSupport.h"
#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTimeOuts.h"
#include "message/COBBrowseReply.h"
#include "message/COBPrePipelineDedupeInfoRespMsg.h"
#include "openbackup/CKeepAliveManager.h"
#include "openbackup/YWOB_hStream.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// ---- a counting allocator: the C++ heap of this process, exact, with its peak ---------------

namespace {
std::atomic<long long> g_heapNow(0);
std::atomic<long long> g_heapPeak(0);

void* counted(size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const long long now = g_heapNow.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p)
{
    if (p == nullptr)
        return;
    g_heapNow.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using ob2::Client;
using ob2::ErrorText;

const long long kMiB = 1024 * 1024;

// The peak of the heap above its level at construction while a call runs: C++ allocations
// exactly; malloc'd blocks (message bodies) as sampled by a watcher where the allocator can
// tell its total.
class HeapWatch {
public:
    HeapWatch() : m_base(g_heapNow.load()), m_mallocBase(mallocNow())
    {
        g_heapPeak.store(m_base);
        m_watcher = std::thread([this] {
            std::unique_lock<std::mutex> guard(m_lock);
            while (!m_done) {
                const long long now = mallocNow() - m_mallocBase;
                if (now > m_mallocPeak)
                    m_mallocPeak = now;
                m_wake.wait_for(guard, std::chrono::milliseconds(1));
            }
        });
    }
    ~HeapWatch() { stop(); }
    void stop()
    {
        if (!m_watcher.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        m_watcher.join();
    }
    long long cppPeak() const { return g_heapPeak.load() - m_base; }
    long long mallocPeak()
    {
        stop();
        return m_mallocPeak;
    }

private:
    static long long mallocNow()
    {
#if defined(__SANITIZE_ADDRESS__)
        return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
        const struct mallinfo2 info = mallinfo2();
        return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
    }

    const long long m_base;
    const long long m_mallocBase;
    long long m_mallocPeak = 0;
    bool m_done = false;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_watcher;
};

void putU32(std::vector<unsigned char>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

std::vector<unsigned char> wireOf(ClProxyMsg& message)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, message.serialize(buffer, size));
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A browse reply of `count` items with empty texts (13 wire bytes each), built as bytes so the
// proxy's side costs no item objects.
std::vector<unsigned char> hugeBrowseReply(uint32_t count)
{
    COBBrowseReply empty(true);
    std::vector<unsigned char> head = wireOf(empty);
    COBBrowseReply one(true);
    one.addItem("", "", "", YWOB_ITEM_FILE, 0);
    const std::vector<unsigned char> withOne = wireOf(one);
    const std::vector<unsigned char> item(withOne.begin() + static_cast<long>(head.size()), withOne.end());
    std::vector<unsigned char> bytes;
    bytes.reserve(head.size() + static_cast<size_t>(count) * item.size());
    bytes = head;
    for (uint32_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), item.begin(), item.end());
    putU32(bytes, 8, static_cast<uint32_t>(bytes.size() - 16));
    putU32(bytes, head.size() - 4, count);
    return bytes;
}

std::vector<unsigned char> header(uint16_t type, uint32_t bodySize)
{
    std::vector<unsigned char> bytes(16, 0);
    putU32(bytes, 0, 0xDEAFDEAD);
    bytes[4] = static_cast<unsigned char>(type >> 8);
    bytes[5] = static_cast<unsigned char>(type);
    putU32(bytes, 8, bodySize);
    return bytes;
}

int32_t countItems(void* context, const char*, const char*, const char*, YWOB_ItemType, int64_t)
{
    ++*static_cast<int*>(context);
    return 0;
}

int32_t browse(Client& client, int& delivered, YWOB_hError** error)
{
    YWOB_BackupItemsQuery_t query;
    std::memset(&query, 0, sizeof(query));
    return YWOB_GetBackuplist(client.session, &delivered, &query, &countItems, error);
}

// A million empty items parse into far more than their 13 MB: the reply is refused while it is
// parsed, the browse reads on to its closing reply and the next browse works.
TEST(HostilePeerTest, BrowseReplyOfAMillionEmptyItemsIsRefusedWithinItsBudget)
{
    Client client;
    client.open();
    const std::vector<unsigned char> huge = hugeBrowseReply(1000000);
    std::shared_ptr<COBBrowseReply> closing = std::make_shared<COBBrowseReply>(true);
    client.proxy.proxy().setHandler(CL_MSG_OB_BROWSE, [=](ywpeer::TestProxy& proxy, int connection,
                                                          const ywpeer::ReceivedMessage&) {
        proxy.sendRaw(connection, huge.data(), huge.size());
        proxy.sendMessage(connection, *closing);
        return true;
    });
    int delivered = 0;
    YWOB_hError* error = nullptr;
    HeapWatch watch;
    EXPECT_EQ(0x2004, browse(client, delivered, &error));
    // 64 MiB is the budget of one message; parsed whole the reply would take about 150 MiB.
    EXPECT_LT(watch.cppPeak(), 80 * kMiB);
    EXPECT_LT(watch.mallocPeak(), 80 * kMiB + 14 * kMiB);
    EXPECT_NE(std::string::npos, ErrorText(error).find("exceed")) << "a clear error";
    EXPECT_EQ(0, delivered);

    std::shared_ptr<COBBrowseReply> small = std::make_shared<COBBrowseReply>(true);
    small->addItem("/a", "id", "b", YWOB_ITEM_FILE, 1);
    client.proxy.proxy().setHandler(CL_MSG_OB_BROWSE, [=](ywpeer::TestProxy& proxy, int connection,
                                                          const ywpeer::ReceivedMessage&) {
        proxy.sendMessage(connection, *small);
        proxy.sendMessage(connection, *closing);
        return true;
    });
    EXPECT_EQ(0, browse(client, delivered, nullptr)) << "the control connection stayed in step";
    EXPECT_EQ(1, delivered);
}

// A reply cut short before its item count is no closing reply: the browse reads on to the
// closing reply and fails.
TEST(HostilePeerTest, TruncatedBrowseReplyFailsTheBrowse)
{
    Client client;
    client.open();
    COBBrowseReply one(true);
    one.addItem("/a", "id", "b", YWOB_ITEM_FILE, 1);
    std::vector<unsigned char> cut = wireOf(one);
    COBBrowseReply empty(true);
    const std::vector<unsigned char> closing = wireOf(empty);
    cut.resize(closing.size() - 4); // job id and flag, no count
    putU32(cut, 8, static_cast<uint32_t>(cut.size() - 16));
    client.proxy.proxy().setHandler(CL_MSG_OB_BROWSE, [=](ywpeer::TestProxy& proxy, int connection,
                                                          const ywpeer::ReceivedMessage&) {
        proxy.sendRaw(connection, cut.data(), cut.size());
        proxy.sendRaw(connection, closing.data(), closing.size());
        return true;
    });
    int delivered = 0;
    YWOB_hError* error = nullptr;
    EXPECT_NE(0, browse(client, delivered, &error));
    int32_t code = 0;
    ErrorText(error, &code);
    EXPECT_EQ(PROXYCLIENT_DESERIALERROR & 0xFFFF, code & 0xFFFF) << std::hex << code;
    EXPECT_EQ(0, delivered);
}

// A session reply (0x45) of 16 MiB of empty pairs is refused by its size before anything is
// allocated for it.
TEST(HostilePeerTest, SessionReplyOfSixteenMiBOfPairsIsRefused)
{
    ywpeer::BackupProxy proxy;
    ASSERT_TRUE(proxy.start());
    const uint32_t body = 16u * 1024u * 1024u;
    proxy.proxy().setHandler(CL_MSG_OB_SESSION_INIT2, [=](ywpeer::TestProxy& peer, int connection,
                                                          const ywpeer::ReceivedMessage&) {
        std::vector<unsigned char> bytes = header(CL_MSG_OB_SESSION_INIT2, body);
        bytes.resize(bytes.size() + body, 0); // pairs of empty texts
        peer.sendRaw(connection, bytes.data(), bytes.size());
        return true;
    });
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    HeapWatch watch;
    ClientInfo_t info;
    std::memset(&info, 0, sizeof info);
    const int32_t result =
        YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), "client", 1, nullptr, &info,
                   &session, "", "instance", "set", "subclient", "fifth", 5, 7, "", &error);
    EXPECT_NE(0, result);
    // The proxy's own 16 MiB buffer is the only large block.
    EXPECT_LT(watch.cppPeak(), 16 * kMiB + 4 * kMiB);
    int32_t code = 0;
    const std::string text = ErrorText(error, &code);
    EXPECT_EQ(PROXYCLIENT_ALLOCERROR & 0xFFFF, code & 0xFFFF) << std::hex << code;
    // Its own cause, not an allocation's.
    EXPECT_NE(std::string::npos, text.find("above the limit")) << text;
    EXPECT_EQ(std::string::npos, text.find("Failed allocate memory")) << text;
    EXPECT_EQ(nullptr, session);
    if (result == 0)
        YWOB_Deinit(session, 0, nullptr);
    proxy.stop();
}

// While the job reply is awaited, 16 MiB of a type nobody waits for (with a body that would
// not even parse) is read and dropped unparsed; the job starts.
TEST(HostilePeerTest, UnexpectedSixteenMiBMessageIsDroppedUnparsed)
{
    Client client;
    client.open();
    const uint32_t body = 16u * 1024u * 1024u;
    // A browse reply (its own bound is 256 MiB) whose first item count promises far too much.
    std::vector<unsigned char> junk = header(CL_MSG_OB_BROWSE_REPLY, body);
    junk.resize(junk.size() + body, 0x7F);
    client.proxy.proxy().setHandler(CL_MSG_OB_START_JOB, [=](ywpeer::TestProxy& proxy, int connection,
                                                             const ywpeer::ReceivedMessage&) {
        proxy.sendRaw(connection, junk.data(), junk.size());
        return false; // then the usual answer
    });
    HeapWatch watch;
    client.startJob();
    // The test's own 16 MiB buffer is counted; the client's read of the body adds little.
    EXPECT_LT(watch.mallocPeak(), 16 * kMiB + 8 * kMiB);
}

// ---- a peer that stops reading ---------------------------------------------------------------

TEST(StalledPeerTest, SendsEndWithinTheDataTimeOutWhileOtherStreamsKeepWorking)
{
    OB2_IN_OWN_PROCESS({
        ConnectionTestHooks::SetSettingReader(&ob2::shortDataTimeOut);
        ConnectionTestHooks::ResetSettings();
        ywpeer::BackupProxy::Options options;
        options.recordBodyLimit = 1024;
        Client client(options);
        client.openBackupStream();
        YWOB_hStream* stuck = client.stream;
        const int stuckIndex = client.streamIndex;
        client.startStream();
        YWOB_hStream* other = client.stream;
        const int otherIndex = client.streamIndex;

        // The proxy stops reading the first stream at its first data piece.
        std::mutex gateLock;
        std::condition_variable gateSignal;
        bool open = false;
        client.proxy.proxy().setHandler(CL_MSG_ITEM_DATA, [&](ywpeer::TestProxy&, int connection,
                                                              const ywpeer::ReceivedMessage&) {
            if (connection != stuckIndex)
                return false;
            std::unique_lock<std::mutex> guard(gateLock);
            gateSignal.wait(guard, [&] { return open; });
            return false;
        });

        CKeepAliveManager keepAlive(10, 1, 50, 100);
        keepAlive.addStream(other);

        YWOB_hItem* item = nullptr;
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_SendItemBegin2(stuck, &item, "/big", YWOB_ITEM_FILE, "id", nullptr, 0, nullptr, &error))
            << ErrorText(error);
        std::atomic<bool> sendEnded(false);
        int32_t sendResult = 0;
        double seconds = 0;
        std::thread sender([&] {
            std::vector<char> data(64u * 1024u * 1024u, 'x');
            const auto start = std::chrono::steady_clock::now();
            YWOB_hError* sendError = nullptr;
            sendResult = YWOB_SendData(stuck, item, data.data(), static_cast<int64_t>(data.size()), &sendError);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ErrorText(sendError);
            sendEnded.store(true);
        });
        // While the first stream is stuck in its send, the other gets its keep-alives and
        // answers its caller.
        keepAlive.addStream(stuck);
        const unsigned long before = keepAlive.cycles();
        const auto waitStart = std::chrono::steady_clock::now();
        while (keepAlive.cycles() < before + 3 &&
               std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(120))
            std::this_thread::yield();
        EXPECT_GE(keepAlive.cycles(), before + 3) << "the keep-alive thread went round";
        EXPECT_TRUE(client.proxy.proxy().waitForMessages(otherIndex, 3, 60000));
        EXPECT_TRUE(keepAlive.isListed(other));
        keepAlive.releaseStream(other);

        sender.join();
        EXPECT_TRUE(sendEnded.load());
        EXPECT_EQ(0x201F, sendResult) << "the item's send error";
        EXPECT_GE(seconds, 1.0) << "the bound is waited for";
        EXPECT_LT(seconds, 60.0) << "a bound of 2 s, generous for a loaded machine";
        keepAlive.releaseStream(stuck, true);

        // The rest closes within bounds even with the proxy still not reading.
        const auto closeStart = std::chrono::steady_clock::now();
        YWOB_EndStream(stuck, nullptr);
        client.stream = other;
        client.endStream();
        YWOB_EndJob(client.job, nullptr, 0);
        client.job = nullptr;
        YWOB_Deinit(client.session, 0, nullptr);
        client.session = nullptr;
        EXPECT_LT(std::chrono::steady_clock::now() - closeStart, std::chrono::seconds(60));
        {
            std::lock_guard<std::mutex> guard(gateLock);
            open = true;
        }
        gateSignal.notify_all();
        client.close();
        EXPECT_LT(std::chrono::steady_clock::now() - closeStart, std::chrono::seconds(60));
        ConnectionTestHooks::ResetSettings();
        ConnectionTestHooks::SetSettingReader(nullptr);
    });
}

// ---- a pre-pipeline whose pipe cannot start ----------------------------------------------------

uint16_t closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

TEST(PipeStartFailureTest, StreamStartFailsWithThePipesErrorAndNothingGoesOutRaw)
{
    Client client;
    client.open();
    client.startJob();
    _PrePipelineDedupe_Config config{};
    config.PD_SignatureWhere = 1;
    config.PD_SignatureType = 4;
    config.PD_DedupeBlockSize = 128 * 1024;
    config.PD_FallbackSize = 4096;
    config.PD_SignaturesPerBatch = 16;
    config.PD_DedupeCacheBufferSize = 4 * 1024 * 1024;
    config.PD_DedupeServerPort = closedPort();
    client.proxy.proxy().setHandler(CL_MSG_PREPIPELINE_CONFIG_REQ, [=](ywpeer::TestProxy& proxy, int connection,
                                                                       const ywpeer::ReceivedMessage&) {
        COBPrePipelineDedupeInfoRespMsg reply(config); // a copy per call: handlers run on the proxy's threads
        proxy.sendMessage(connection, reply);
        return true;
    });
    YWOB_hStream* stream = nullptr;
    YWOB_hError* error = nullptr;
    EXPECT_NE(0, YWOB_StartStream2(client.job, &stream, &error, 1));
    EXPECT_EQ(nullptr, stream);
    const std::string text = ErrorText(error);
    EXPECT_NE(std::string::npos, text.find("Connection refused")) << text;
    for (const ywpeer::ConnectionRecord& record : client.proxy.proxy().connections()) {
        if (record.kind != ywpeer::ConnectionKind::Stream)
            continue;
        ASSERT_TRUE(client.proxy.proxy().waitForClosed(record.index, 30000));
        // Only the negotiation request: no identification, nothing raw.
        EXPECT_EQ(std::vector<uint16_t>{CL_MSG_PREPIPELINE_CONFIG_REQ},
                  client.proxy.proxy().messageTypes(record.index));
    }
}

} // namespace
