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

// One element of a data record: its type, the length field (padded to 8) and its value bytes.
struct PeerElement {
    uint32_t type = 0;
    uint32_t length = 0;
    Bytes value;
    std::string text() const; // the value up to its first zero
};

// A decoded return-data message: begin (7), data (9/47), end (8) or job progress (33).
struct PeerRecord {
    uint32_t msgType = 0;
    uint64_t jobId = 0;
    uint32_t cdrType = 0;
    uint32_t count = 0;                // data: element count in the head
    std::vector<PeerElement> elements; // data
    uint32_t errorFlag = 0, buffered = 0, status = 0; // end
    int64_t first = 0;                 // job progress
    std::string text;
    int64_t values[5] = {0, 0, 0, 0, 0};
    bool wellFormed = false;
};
PeerRecord decodeRecord(const PeerMessage& message);
std::vector<PeerRecord> decodeSequence(const std::vector<PeerMessage>& messages);
// A MsgCDRData body; element lengths are padded to 8 as the protocol does.
Bytes cdrData(uint64_t jobId, uint32_t cdrType, const std::vector<std::pair<uint32_t, Bytes>>& elements);
Bytes textBytes(const std::string& text);

// The peer's own copy of the login substitution: 16 alphabets as 3,072 hex digits.
const std::string& defaultAlphabets();
// Substitutes `text` through `alphabets` (hex as above; empty: the default).
std::string substitute(const std::string& text, const std::string& alphabets = "");

// How the peer plays the accepting side of the login.
struct LoginOptions {
    // NestedChallenge: a challenge record that holds itself as its one element (type 9),
    // `depth` records deep; the login goes no further.
    enum Mode { Challenge, NoChallenge, OtherTypeFirst, Silent, NestedChallenge } mode = Challenge;
    std::string alphabets; // empty: the default
    int depth = 0;
};

// A data record (type 9) nested `depth` records deep, each the one element of the one around it.
Bytes nestedRecord(uint32_t cdrType, int depth);

// How the peer answers cancellation queries when it misbehaves on purpose.
enum class QueryFault {
    None,
    HugeLength,   // a header announcing 0x7FFFFFF0 bytes, then 2,048 of them
    ResetOnQuery, // the connection reset in place of an answer
    CutShort,     // the header and 16 body bytes; the rest once the next frame or the end arrives
    Trickle,      // a header announcing 65,536 bytes, then 4 KiB of them every 1.3 s
    OtherType,    // the answer's body as an event (0x2406)
};

struct LoginResult {
    bool finished = false;  // the login exchange ran to its end (or failed on the way)
    bool answered = false;  // a 1071 answer arrived
    bool answerOk = false;  // and it matches the peer's own substitution
    uint64_t answerJobId = ~0ULL;
    bool loginSeen = false; // a 1079 record arrived
    std::vector<uint32_t> loginElements;
    uint32_t appType = 0;
    std::string appName;
    uint32_t clientId = ~0u;
    std::string machine;
    bool hasIds = false;
    uint32_t ids[3] = {0, 0, 0};
    std::string error;
};

// The connecting side of a login, driven by the peer's code against our accepting side.
enum class AnswerMode { Right, Short99, Wrong, EventFirst, Silent, Close };
// Reads the 1074 challenge on `fd` and answers as `mode` says; false with a reason when the
// challenge is not what the protocol sends.
bool answerChallenge(int fd, AnswerMode mode, std::string* error, const std::string& alphabets = "");
// Reads one frame within `timeoutMs`.
bool readFrame(int fd, PeerMessage* out, int timeoutMs = 30000);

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
    // Accepts the next connection on a thread of its own, plays the login and then records
    // frames as startReading does.
    void serveLogin(const LoginOptions& options = LoginOptions());
    // Plays the login on a connection accepted elsewhere (the peer owns it from now on), then
    // records frames as startReading does.
    void serveAccepted(int fd, const LoginOptions& options = LoginOptions());
    // Waits for the login of serveLogin to finish.
    LoginResult waitLogin(int timeoutMs = 30000);
    // From now on a cancellation query (0x3E40) is answered with this body (1,040 bytes).
    void answerCancelQueries(const Bytes& body);
    // From now on a cancellation query is answered as `fault` says.
    void misbehave(QueryFault fault);
    // Waits until `count` frames were recorded or the connection ended.
    bool waitForMessages(size_t count, int timeoutMs = 30000);
    // Waits until the connection has ended.
    bool waitEnded(int timeoutMs = 30000);
    std::vector<PeerMessage> messages();

    bool sendRaw(const Bytes& bytes);
    bool sendFrame(uint32_t type, const Bytes& body) { return sendRaw(frame(type, body)); }
    // Closes the connection with a reset (linger 0).
    void resetConnection();
    void closeConnection();

private:
    void readLoop();
    // Answers one query as the fault says; false when the connection is to end.
    bool answerBadly(QueryFault fault, const Bytes& answer, Bytes* rest);
    bool readExact(unsigned char* p, size_t n);
    void playLogin(const LoginOptions& options);

    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PeerMessage> m_messages;
    bool m_ended = false;
    LoginResult m_login;
    Bytes m_cancelAnswer;
    QueryFault m_fault = QueryFault::None;
};

// A plain client connection to the loopback port; -1 on failure.
int connectLoopback(uint16_t port);

} // namespace evpeer
