#pragma once
// The fuzzers in the server's seat: a backup proxy on loopback whose exchange an input changes.
// The input picks, per request type of the exchange, how the proxy reacts (the usual answer,
// none, late, cut, junk, a kill, a service check first, a close), and raw messages of any type
// with fuzzed bodies and sizes that the proxy pushes at chosen points of the control or newest
// stream connection. Every wait of the client is set to a second, and a second of a wait to
// kWaitSecondMs; bodies to 1 MB.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "connection/ConnectionTestHooks.h"
#include "core/CLogWriterInterface.h"
#include "net/NetTestHooks.h"
#include "openbackup/YWOBTestHooks.h"
#include "PeerSeatTypes.h"
#include "peers/BackupProxy.h"
#include "peers/PeerFiles.h"
#include "wrapper/WrapperTestHooks.h"
#include "ywbr.h"

namespace peerfuzz {

// How long a second of the client's waits lasts: a peer that stays silent costs an input a few
// of these, not seconds.
const int32_t kWaitSecondMs = 20;

// Every time-out setting of the connection: one second (and one try).
inline bool ShortWaits(const char*, int32_t& value)
{
    value = 1;
    return true;
}

inline void SetUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ConnectionTestHooks::SetSettingReader(&ShortWaits);
    ConnectionTestHooks::ResetSettings();
    ConnectionTestHooks::SetMaxMsgBodySize(1u << 20);
    ConnectionTestHooks::SetMaxListMsgBodySize(1u << 20);
    ConnectionTestHooks::SetMaxPairListMsgBodySize(1u << 20);
    ConnectionTestHooks::SetBodyReadLimit(2);
    ConnectionTestHooks::SetPhraseTimeout(2);
    NetTestHooks::SetWaitSecondMs(kWaitSecondMs);
    // The wrapper logs nowhere, and its closes wait in short rounds. One writer for every start:
    // an input leaves no writer of its own behind for the next one to free (libFuzzer takes an
    // input that allocates more than it frees for a leak and runs it again).
    static const boost::shared_ptr<CLogWriterInterface> nowhere = boost::make_shared<CLogWriterNull>();
    wrapper_internal::SetLogWriterFactory([](const std::string&, const std::string&) { return nowhere; });
    // Its closes give the stream thread far longer than any of the client's waits.
    wrapper_internal::SetCloseRoundMs(100);
    wrapper_internal::SetOpenRoundMs(50);
    wrapper_internal::SetReplyTimeoutSeconds(1);
    YWOBWaits& waits = YWOBWaits::current();
    for (std::atomic<int32_t>* wait : {&waits.openingBlockSend, &waits.jobReply, &waits.streamReply,
                                       &waits.streamAcceptance, &waits.restoreReply, &waits.stopAckReceive,
                                       &waits.stopAckTotal, &waits.restoreReceive})
        wait->store(1);
    waits.headerLookupMs.store(500);
}

// A message's wire form: the 16-byte header, big-endian, then the body; `size` is what the
// header announces.
inline ywpeer::PeerBytes Wire(uint32_t magic, uint16_t type, uint32_t size, const std::string& body)
{
    ywpeer::PeerBytes bytes;
    ywpeer::putBe32(bytes, magic);
    ywpeer::putBe32(bytes, static_cast<uint32_t>(type) << 16);
    ywpeer::putBe32(bytes, size);
    ywpeer::putBe32(bytes, 0);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

struct Injection {
    bool onStream = false;   // the newest stream connection, else the control connection
    size_t afterMessages = 0; // once the proxy has read this many on that connection
    ywpeer::PeerBytes bytes;
};

// The changes an input makes to one exchange: reactions to its requests, messages whose type is
// one of its replies (half of the choices) or any. The seeds (fuzz_peer_seeds) are written in
// the order these are read.
class Plan {
public:
    Plan(FuzzedDataProvider& in, const Exchange& exchange)
    {
        const std::vector<uint16_t>& requests = exchange.requests;
        const std::vector<uint16_t>& types = exchange.replies;
        const size_t reactions = in.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < reactions && !requests.empty(); ++i) {
            const uint16_t type = requests[in.ConsumeIntegralInRange<size_t>(0, requests.size() - 1)];
            ywpeer::Reaction reaction;
            reaction.kind = static_cast<ywpeer::Reaction::Kind>(in.ConsumeIntegralInRange<int>(0, 7));
            // Late, but within the wait: up to 30 % of it.
            reaction.delayMs = in.ConsumeIntegralInRange<int>(0, 30) * kWaitSecondMs / 100;
            reaction.times = in.ConsumeIntegralInRange<int>(1, 3);
            m_reactions.push_back({type, reaction});
        }
        const size_t injections = in.ConsumeIntegralInRange<size_t>(0, 6);
        for (size_t i = 0; i < injections; ++i) {
            Injection injection;
            injection.onStream = in.ConsumeBool();
            injection.afterMessages = in.ConsumeIntegralInRange<size_t>(0, 8);
            uint16_t type = in.ConsumeIntegral<uint16_t>();
            if (in.ConsumeBool() && !types.empty())
                type = types[type % types.size()];
            const std::string body = in.ConsumeRandomLengthString(512);
            uint32_t size = static_cast<uint32_t>(body.size());
            const int lie = in.ConsumeIntegralInRange<int>(0, 7);
            if (lie == 6)
                size += in.ConsumeIntegralInRange<uint32_t>(1, 64);
            else if (lie == 7)
                size = in.ConsumeIntegral<uint32_t>();
            const uint32_t magic = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? in.ConsumeIntegral<uint32_t>()
                                                                                : 0xDEAFDEADu;
            injection.bytes = Wire(magic, type, size, body);
            m_injections.push_back(std::move(injection));
        }
    }

    // Sets the reactions, then pushes the injections in order from a thread of its own, each
    // after a bounded wait, on connections the proxy accepted after the first `base` ones.
    void Start(ywpeer::TestProxy& proxy)
    {
        for (const auto& r : m_reactions)
            proxy.setReaction(r.first, r.second);
        if (m_injections.empty())
            return;
        const size_t base = proxy.connections().size();
        m_thread = std::thread([this, &proxy, base] {
            for (const Injection& injection : m_injections) {
                if (m_stop)
                    return;
                proxy.waitForConnections(base + (injection.onStream ? 2 : 1), 300);
                int connection = -1;
                for (const ywpeer::ConnectionRecord& record : proxy.connections()) {
                    const bool stream = record.kind == ywpeer::ConnectionKind::Stream;
                    if (static_cast<size_t>(record.index) >= base && stream == injection.onStream)
                        connection = record.index;
                }
                if (connection < 0)
                    continue;
                proxy.waitForMessages(connection, injection.afterMessages, 200);
                proxy.sendRaw(connection, injection.bytes.data(), injection.bytes.size());
            }
        });
    }
    void StopInjecting()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~Plan() { StopInjecting(); }
    // Whether the plan pushes a message of this type (whatever its body) on a stream or the
    // control connection.
    bool Injects(uint16_t type, bool onStream) const
    {
        for (const Injection& injection : m_injections)
            if (injection.onStream == onStream && injection.bytes.size() >= 6 &&
                ((injection.bytes[4] << 8) | injection.bytes[5]) == type)
                return true;
        return false;
    }

private:
    std::vector<std::pair<uint16_t, ywpeer::Reaction>> m_reactions;
    std::vector<Injection> m_injections;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// A handle's option text for `modeWord` ("-backup", "-restore", "-query") on the proxy.
inline std::string CmdLine(uint16_t port, const char* modeWord)
{
    return std::string(modeWord) + " --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(port) +
           " --yw-clientname client --yw-indexpath /idx";
}

// A ywbr handle for `mode` (1 backup, 2 restore, 0 or 4 query) on the proxy; ended when it goes.
class Handle {
public:
    Handle(uint16_t port, uint64_t mode, const char* modeWord) : m_cmdLine(CmdLine(port, modeWord))
    {
        if (ywbr_memset_and_allocate_params(&m_handle) != 0)
            return;
        m_handle.params->mode = mode;
        m_handle.cmdLine = m_cmdLine.c_str();
    }
    // An ended handle ends again as a no-op.
    ~Handle() { ywbr_end(&m_handle); }
    // Until the handle is ended: whether its parameters were made.
    bool ok() const { return m_handle.params != nullptr; }
    YWBRHandle_t* get() { return &m_handle; }

private:
    YWBRHandle_t m_handle{};
    std::string m_cmdLine;
};

// Waits of their full length while it lives: an exchange that must not fail on a slow moment.
class FullWaits {
public:
    FullWaits() { NetTestHooks::SetWaitSecondMs(1000); }
    ~FullWaits() { NetTestHooks::SetWaitSecondMs(kWaitSecondMs); }
};

// Objects backed up through the interface with the proxy's usual exchange; their identifiers.
inline std::vector<std::string> BackUp(uint16_t port, const std::vector<std::pair<std::string, std::string>>& objects)
{
    const FullWaits full;
    Handle handle(port, 1, "-backup");
    std::vector<std::string> ids;
    for (const auto& object : objects) {
        if (ywbr_open(handle.get(), object.first.c_str(), 1, nullptr) != 0 ||
            ywbr_write(handle.get(), object.second.data(), static_cast<int>(object.second.size())) != 0 ||
            ywbr_close(handle.get()) != 0)
            return {};
        ids.push_back(handle.get()->ywGuid);
    }
    ywbr_end(handle.get());
    return ids;
}

// Objects backed up once per run, with the usual exchange, through a proxy of their own: each
// input's fresh proxy adopts their catalogue, so every input meets the same stored objects
// without a backup of its own. Empty when the backup failed.
struct Stored {
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<const ywpeer::CatalogueItem>> catalogue;
};
inline Stored BackUpOnce(const std::vector<std::pair<std::string, std::string>>& objects)
{
    Stored stored;
    ywpeer::BackupProxy proxy;
    if (!proxy.start())
        return stored;
    stored.ids = BackUp(proxy.port(), objects);
    stored.catalogue = proxy.catalogue();
    proxy.stop();
    if (stored.ids.size() != objects.size() || stored.catalogue.size() != objects.size())
        return Stored();
    return stored;
}

inline std::string Pattern(size_t size, unsigned salt)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + salt + i / 251) & 0xFF);
    return bytes;
}

// Stops when an invariant does not hold: the input is kept as a crash.
[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Ends a call that takes longer than its bound as a crash.
class Deadline {
public:
    explicit Deadline(int seconds) : m_seconds(seconds), m_start(std::chrono::steady_clock::now()) {}
    void Check(const char* what) const
    {
        if (std::chrono::steady_clock::now() - m_start > std::chrono::seconds(m_seconds))
            Broken(what);
    }

private:
    int m_seconds;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace peerfuzz
