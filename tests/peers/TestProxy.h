#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "message/ClProxyMsg.h"
#include "message/PrePipelineRecords.h"
#include "peers/PeerWire.h"

namespace ywpeer {

// The two certificate phrases as the proxy knows them.
extern const char kPhraseOn[9];
extern const char kPhraseOff[9];

// One message the proxy received, as it came off the wire.
struct ReceivedMessage {
    uint16_t type = 0;
    uint32_t bodySize = 0;
    std::vector<unsigned char> bytes; // header and body
    int connection = -1;
};

enum class ConnectionKind { Control, Stream };

// What the proxy knows of one accepted connection.
struct ConnectionRecord {
    int index = -1;
    ConnectionKind kind = ConnectionKind::Control;
    int streamId = 0;                        // the stream a data listener was opened for
    std::vector<unsigned char> openingBlock; // the first 40 bytes of a control connection
    std::string phrase;                      // the 8 certificate-phrase bytes, as received
    bool certificatesOn = false;             // the peer announced a certificate
    bool authenticated = false;              // the certificate exchange succeeded
    std::string authError;                   // why it failed
    bool opened = false;                     // the opening (block, phrase, certificates) is over
    bool identified = false;                 // a stream connection sent its 0x25
    bool closed = false;                     // the peer closed, or the proxy did
    std::vector<ReceivedMessage> messages;
    uint64_t receivedBytes = 0; // headers and bodies of every message that came whole
};

// What the proxy does, instead of its usual answer, when a message of a type arrives.
struct Reaction {
    enum Kind {
        Answer,            // the usual answer
        Silent,            // no answer at all
        Delay,             // the usual answer after delayMs
        CloseMidMessage,   // the first half of the answer's bytes, then close
        Junk,              // 16 bytes that are no message header, instead of the answer
        Kill,              // a kill message (0x8007) instead of the answer
        ServiceCheckFirst, // a service check (0x8015), then the answer
        Close,             // close the connection without answering
        // Instead of the answer, every delayMs (1,500 when 0): a service check and a small
        // message of a type nobody waits for; kChatterRounds times, then silence.
        Chatter,
        JunkChatter, // the same without the service check (where one is the answer itself)
    };
    static const int kChatterRounds = 20;
    Kind kind = Answer;
    int delayMs = 0;
    int times = -1; // how many messages it applies to; -1 for all
};

// A test backup proxy on loopback: a control listener and one data listener per stream, on
// ports the kernel chooses. A control connection starts with the 40-byte opening block and the
// 8-byte certificate phrase (both optional); with the certificates-on phrase the proxy runs
// the certificate exchange (a TLS handshake with mutual certificate checks, then one
// confirmation record each way). Then it answers messages as a backup proxy does:
//   control: 0x20, 0x22, 0x52, 0x8015 no answer; 0x45 -> 0x45 with the ids; 0x21 -> 0x23 with
//            the job id; 0x24 and 0x62 -> 0x25 with a new stream id and the port of a new data
//            listener (or a refusing 0x23);
//   stream:  0x804B -> 0x4C with the configured pre-pipeline record; 0x25 -> 0x8027 (or
//            0x8028); 0x26 -> 0x8015; 0x4A and the rest: no answer.
// Every message is recorded. Reactions change the answer per request type; handlers add
// answers for more types; tests can push raw bytes or messages and close connections.
class TestProxy {
public:
    struct Options {
        bool expectOpeningBlock = true;
        bool expectPhrase = true;
        bool refuseWithoutCertificate = false; // close after the certificates-off phrase
        std::string certificateFile;           // PEM with the proxy's certificate and key
        std::string trustedCertificates;       // PEM of the client certificates it accepts
        int32_t jobId = 1000;
        int32_t pellarumId = 2;
        int32_t clientId = 3;
        int32_t appId = 4;
        int32_t instanceId = 5;
        int32_t backupsetId = 6;
        std::string sessionError;          // added as "OpenBackupError" to the 0x45 answer
        bool refuseStreams = false;        // answer 0x24 with a refusing 0x23
        bool refuseIdentification = false; // answer a stream's 0x25 with 0x8028
        _PrePipelineDedupe_Config prePipelineConfig;
        uint32_t maxBodySize = 64u * 1024u * 1024u; // a larger announced body closes the connection
        // Messages whose body is larger are recorded with their header only (handlers still
        // get the whole message): long runs keep no second copy of their data.
        uint32_t recordBodyLimit = 0xFFFFFFFFu;
        // false: messages are counted (receivedBytes) but not recorded, for runs of any length.
        bool recordMessages = true;
    };

    // Handles one received message; true when it answered (the usual answer is then skipped).
    // The message is recorded before; a handler may take its bytes (the type stays).
    typedef std::function<bool(TestProxy& proxy, int connection, ReceivedMessage& message)> Handler;

    TestProxy();
    explicit TestProxy(const Options& options);
    ~TestProxy();

    // Listens on 127.0.0.1 at a kernel-chosen port.
    bool start();
    // Closes every listener and connection and joins every thread.
    void stop();
    uint16_t port() const { return m_controlPort; }
    const Options& options() const { return m_options; }

    void setReaction(uint16_t requestType, const Reaction& reaction);
    void setHandler(uint16_t type, const Handler& handler);

    std::vector<ConnectionRecord> connections() const;
    ConnectionRecord connection(int index) const;
    std::vector<ReceivedMessage> messages(int connection) const;
    // Types of the messages of one connection, in arrival order.
    std::vector<uint16_t> messageTypes(int connection) const;
    // Waits (bounded; ended by a stop) for a number of connections, or of messages on one
    // connection.
    bool waitForConnections(size_t count, int timeoutMs) const;
    bool waitForMessages(int connection, size_t count, int timeoutMs) const;
    bool waitForClosed(int connection, int timeoutMs) const;
    // Waits until the connection has passed its opening (block, phrase and certificates).
    bool waitForOpening(int connection, int timeoutMs) const;

    bool sendRaw(int connection, const void* bytes, size_t length);
    // A blob message's bytes are written from where they are, the rest serialized on the way.
    bool sendMessage(int connection, ClProxyMsg& message);
    // The batch's messages in as few writes as the socket takes, none of another sender's
    // bytes between them.
    bool sendBatch(int connection, const WireBatch& batch);
    void closeConnection(int connection);
    // Whether the peer closed the connection or the proxy did (false for no such connection).
    bool isClosed(int connection) const;
    // The free room of the connection's send buffer: about what a write takes without waiting
    // (0 when the socket does not tell).
    size_t sendRoom(int connection) const;

    // A received message as a message object (the factory's), or null.
    static std::unique_ptr<ClProxyMsg> decode(const ReceivedMessage& message);

private:
    struct Connection;
    struct Listener;

    void acceptLoop(std::shared_ptr<Listener> listener);
    void serve(std::shared_ptr<Connection> connection);
    bool runOpening(Connection& connection);
    bool certificateExchange(Connection& connection);
    void answer(Connection& connection, ReceivedMessage& message);
    bool deliver(Connection& connection, uint16_t requestType, const std::vector<unsigned char>& bytes);
    bool writeAll(Connection& connection, const void* bytes, size_t length);
    // With `ahead`, through the connection's read-ahead: a small message comes in one read with
    // what follows it. Only once the opening is over (its certificate exchange reads the socket
    // itself).
    bool readExact(Connection& connection, void* bytes, size_t length, bool ahead = false);
    std::shared_ptr<Connection> find(int index) const;
    void update(Connection& connection, const std::function<void(ConnectionRecord&)>& change);
    uint16_t openStreamListener(int streamId, int owner);
    // Threads are kept until they end, then joined by the next one started (or by stop).
    void addThread(std::thread thread); // under m_lock
    void threadEnded();                 // a thread's last step
    void reapThreads();
    Reaction takeReaction(uint16_t type);
    // Whether `done` (read under m_lock) holds, once it does, the time is up or the proxy stops.
    bool waitUntil(int timeoutMs, const std::function<bool()>& done) const;

    Options m_options;
    uint16_t m_controlPort;
    std::atomic<bool> m_stopping;
    std::atomic<int> m_nextStreamId;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<ConnectionRecord> m_records;
    std::map<uint16_t, Reaction> m_reactions;
    std::map<uint16_t, Handler> m_handlers;
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

} // namespace ywpeer
