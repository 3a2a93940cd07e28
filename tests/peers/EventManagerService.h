#pragma once
// An event-manager service for the event client's tests: listens, plays the login on every
// connection it accepts (each on an EventManagerPeer of its own), counts the logins, decodes the
// events (MsgEvent, 0x2406) that arrive and answers cancellation queries (0x3E40) as the test
// says. Written from the wire format alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/EventManagerPeer.h"

namespace evpeer {

// An event record as it arrives: header big-endian, argument area little-endian.
struct PeerEventArgument {
    uint32_t size = 0; // value bytes + 8
    uint32_t type = 0;
    Bytes value;
};
struct PeerEvent {
    bool wellFormed = false;
    uint32_t time = 0, level = 0, arguments = 0, messageId = 0, totalSize = 0, type = 0;
    int64_t jobId = 0;
    std::string hostName, appName;
    int32_t mediaId = 0, driveId = 0, libraryId = 0, maClientId = 0;
    uint32_t argumentCount = 0;
    std::vector<PeerEventArgument> args; // those that lie within totalSize
};
PeerEvent decodeEvent(const PeerMessage& message);

// The answer body of a cancellation query: 8 bytes, the cancelled flag, the error flag and an
// error text, all big-endian; 1,040 bytes unless `size` says otherwise.
Bytes cancelAnswer(bool cancelled, bool error, const std::string& text = "", size_t size = 1040);

class EventManagerService {
public:
    EventManagerService();
    ~EventManagerService();

    bool listen(uint16_t port);
    uint16_t port() const { return m_port; }
    // Answers every later cancellation query with this body.
    void answerCancelQueries(const Bytes& body);
    // Waits until `count` logins have finished without error.
    bool waitLogins(size_t count, int timeoutMs = 60000);
    size_t logins();
    // Frames of every connection, connection by connection (index = order of acceptance).
    std::vector<std::vector<PeerMessage>> messages();
    // Waits until connection `index` has recorded `count` frames.
    bool waitForMessages(size_t index, size_t count, int timeoutMs = 60000);
    // Waits until connection `index` has ended.
    bool waitEnded(size_t index, int timeoutMs = 60000);
    // Resets connection `index` (linger 0).
    void resetConnection(size_t index);
    // How the logins of later connections go.
    void setLoginOptions(const LoginOptions& options);
    // From now on every connection is closed as soon as it is accepted (no peer, no thread).
    void dropConnections(bool on) { m_drop = on; }
    // How connection `index` answers its later cancellation queries.
    void misbehave(size_t index, QueryFault fault);
    // Sends bytes of the test's own on connection `index`.
    bool sendRaw(size_t index, const Bytes& bytes);

private:
    void acceptLoop();

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::unique_ptr<EventManagerPeer>> m_peers;
    Bytes m_cancelAnswer;
    LoginOptions m_loginOptions;
};

} // namespace evpeer
