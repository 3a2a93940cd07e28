#pragma once
// The accepting side of an event-manager connection for the tests: listens on the loopback
// address, takes one connection, records every frame it reads (raw bytes and the decoded header)
// and sends frames or raw bytes the test chooses. Written from the wire format alone; it shares
// no code with the library.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace evpeer {

using Bytes = std::vector<unsigned char>;

struct PeerMessage {
    uint32_t type = 0;   // as written, all 32 bits
    uint32_t size = 0;   // announced body size
    Bytes raw;           // header and body as received
    Bytes body;
};

// Big-endian field coding of the peer's own.
void put32be(Bytes& out, uint32_t v);
void put64be(Bytes& out, uint64_t v);
uint32_t get32be(const unsigned char* p);
uint64_t get64be(const unsigned char* p);
Bytes frame(uint32_t type, const Bytes& body);

class EventManagerPeer {
public:
    EventManagerPeer();
    ~EventManagerPeer();

    // Listens on 127.0.0.1 at `port` (0: the kernel chooses); a small receive buffer makes a
    // peer that stops reading fill up quickly.
    bool listen(uint16_t port = 0, int receiveBuffer = 0);
    uint16_t port() const { return m_port; }
    // Takes the pending connection, waiting at most `timeoutMs`.
    bool accept(int timeoutMs = 30000);
    // Starts recording the frames that arrive; without it the peer does not read at all.
    void startReading();
    // Waits until `count` frames were recorded or the connection ended.
    bool waitForMessages(size_t count, int timeoutMs = 30000);
    std::vector<PeerMessage> messages();

    bool sendRaw(const Bytes& bytes);
    bool sendFrame(uint32_t type, const Bytes& body) { return sendRaw(frame(type, body)); }
    // Closes the connection with a reset (linger 0).
    void resetConnection();
    void closeConnection();

private:
    void readLoop();
    bool readExact(unsigned char* p, size_t n);

    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PeerMessage> m_messages;
    bool m_ended = false;
};

// A plain client connection to the loopback port; -1 on failure.
int connectLoopback(uint16_t port);

} // namespace evpeer
