#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/TestProxy.h"

namespace ywpeer {

// One object the proxy restores when asked for it with a restore request (0x2A).
struct RestoreObject {
    int16_t status = 0;     // a non-zero status refuses the request with statusText
    std::string statusText;
    std::string guid;       // the identifier of the answer and of the object's header
    std::string headerName; // the name inside the item header
    uint64_t mode = 0x8000 | 0644;
    uint64_t uid = 1, gid = 2, size = 0, ctime = 3, mtime = 4, atime = 5, extra1 = 6, extra2 = 7;
    std::vector<std::pair<uint32_t, std::string> > metadata; // announced blocks, each one piece
    std::vector<std::string> data;                           // data pieces
    bool goodEnd = true;         // 0x800B, else 0x000C
    bool closeMetadata = true;   // false: the metadata blocks are announced and never closed
    bool sendEnd = true;         // false: no end mark after the data, the connection left open
    bool sendContent = true;     // false: answer only, send nothing on the stream
    bool contentFirst = false;   // send the object on the stream before the answer (a refusal too)
    int connection = -1;         // the stream connection to send on; -1 the newest
    int answerDelayMs = 0;       // wait before the answer (after the content when contentFirst)
    bool stopOnInterrupt = false; // after the header, wait for the client's 0x8065 and then end badly
    int interruptWaitMs = 5000;
    int pieceGapMs = 0;          // a slow server: the wait before each data piece
};

// Adds the restore exchange to a test proxy: answers each restore request on the control
// connection with the next scripted object and sends that object on the newest identified
// stream connection, from a thread of its own. Records the requests and the interrupts
// (0x8065) the client sends. Must be destroyed before the proxy.
class TestRestoreScript {
public:
    explicit TestRestoreScript(TestProxy& proxy);
    ~TestRestoreScript();

    void add(const RestoreObject& object);
    // Requests received, decoded: item path, identifier, offset, length.
    struct Request {
        int32_t jobId = 0;
        std::string path;
        std::string identifier;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    std::vector<Request> requests() const;
    int interrupts() const { return m_interrupts.load(); }
    // Waits (bounded) until every scripted object was sent in full.
    bool waitSent(size_t count, int timeoutMs) const;

    // The newest stream connection that has identified itself, or -1.
    int newestStream() const;
    // The wire form of an object's header blob (identifier, then the item header).
    static std::vector<char> headerBlob(const RestoreObject& object);
    // Sends an object's content on a stream connection.
    bool sendContent(int connection, const RestoreObject& object);

private:
    bool onRequest(int connection, const ReceivedMessage& message);
    bool answer(int connection, const RestoreObject& object, int32_t jobId);

    TestProxy& m_proxy;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<RestoreObject> m_script;
    std::vector<Request> m_requests;
    size_t m_sent;
    std::atomic<int> m_interrupts;
    std::atomic<bool> m_stopping;
    std::vector<std::thread> m_threads;

    // The proxy calls a handler from a copy it took under its own lock, so a call can still be
    // on its way after the handlers were replaced: each call holds this while it uses the
    // script, and one that comes after the script has gone touches nothing.
    struct HandlerGate {
        std::mutex lock;
        TestRestoreScript* script;
    };
    std::shared_ptr<HandlerGate> m_gate;
};

} // namespace ywpeer
