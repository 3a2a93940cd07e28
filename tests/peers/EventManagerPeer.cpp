/*
 * Builds and decodes big-endian frames, an 8-byte head of type and body length followed by the
 * body, and plays the server side of a connection with them. A test calls listen, then either
 * accept and startReading, or serveLogin, which accepts and plays the login on the reader thread;
 * serveAccepted does the same for a socket accepted elsewhere. After the login that one thread
 * collects frames in m_messages and answers cancel queries, well or badly. Messages, login result,
 * answer and fault are shared under m_lock, and m_changed wakes the waiting calls. For the
 * opposite role, connectLoopback and answerChallenge act as a client.
 */
#include "peers/EventManagerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <thread>

namespace evpeer {

void put32be(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put64be(Bytes& out, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t get32be(const unsigned char* p)
{
    // Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
    // 24 would not fit a signed int. The caller guarantees four readable bytes.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t get64be(const unsigned char* p) { return (uint64_t(get32be(p)) << 32) | get32be(p + 4); }

// The length field counts the body alone, so an empty body gives an 8-byte frame with length 0.
Bytes frame(uint32_t type, const Bytes& body)
{
    Bytes out;
    put32be(out, type);
    put32be(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Values arrive padded with zeros and their true length isn't sent, so the text ends at the first
// zero byte, or at the end of the value if there is none.
std::string PeerElement::text() const
{
    size_t n = 0;
    while (n < value.size() && value[n] != 0)
        ++n;
    return std::string(value.begin(), value.begin() + static_cast<long>(n));
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lays out a record as job id (8 bytes), record type (4) and element count (4), then for each
// element its type, its length and its value.
Bytes cdrData(uint64_t jobId, uint32_t cdrType, const std::vector<std::pair<uint32_t, Bytes>>& elements)
{
    Bytes out;
    put64be(out, jobId);
    put32be(out, cdrType);
    put32be(out, static_cast<uint32_t>(elements.size()));
    for (const auto& e : elements) {
        // Rounds up to a multiple of 8, and this rounded size is the length that goes on the wire:
        // 4 bytes become 8, 100 become 104, and 8 stay 8.
        const size_t padded = (e.second.size() + 7) / 8 * 8;
        put32be(out, e.first);
        put32be(out, static_cast<uint32_t>(padded));
        out.insert(out.end(), e.second.begin(), e.second.end());
        out.resize(out.size() + padded - e.second.size(), 0);
    }
    return out;
}

// Writes the heads of records nested in one another, outermost first, with a loop so that a great
// depth uses no stack. A depth of 0 or less gives no bytes.
Bytes nestedRecord(uint32_t cdrType, int depth)
{
    // 16 bytes of head per record and 8 of element head around each inner one.
    const size_t total = depth > 0 ? 24 * static_cast<size_t>(depth) - 8 : 0;
    Bytes out;
    out.reserve(total);
    for (int i = 0; i < depth; ++i) {
        put64be(out, 0);
        put32be(out, cdrType);
        const bool inner = i + 1 < depth;
        put32be(out, inner ? 1 : 0);
        if (inner) {
            put32be(out, 9);
            put32be(out, static_cast<uint32_t>(total - out.size() - 8));
        }
    }
    return out;
}

// Starts from a record that isn't well formed and sets wellFormed only once the layout has been
// checked, so an early return leaves the fields read so far for a test to look at. Unknown types
// come back with just msgType set.
PeerRecord decodeRecord(const PeerMessage& m)
{
    PeerRecord r;
    // The top byte of the type is dropped here, so code that cares about it has to compare the
    // type in the message itself.
    r.msgType = m.type & 0xFFFFFFu;
    const Bytes& b = m.body;
    switch (r.msgType) {
    case 7:
    case 46:
        if (b.size() != 16)
            return r;
        r.jobId = get64be(b.data());
        r.cdrType = get32be(b.data() + 8);
        r.wellFormed = get32be(b.data() + 12) == 0;
        return r;
    case 8:
    case 48:
        if (b.size() != 24)
            return r;
        r.jobId = get64be(b.data());
        r.cdrType = get32be(b.data() + 8);
        r.errorFlag = get32be(b.data() + 12);
        r.buffered = get32be(b.data() + 16);
        r.status = get32be(b.data() + 20);
        r.wellFormed = true;
        return r;
    case 9:
    case 47: {
        if (b.size() < 16)
            return r;
        r.jobId = get64be(b.data());
        r.cdrType = get32be(b.data() + 8);
        r.count = get32be(b.data() + 12);
        size_t at = 16;
        for (uint32_t i = 0; i < r.count; ++i) {
            // Written as a subtraction from the body size, which can't wrap because at never
            // passes the end. A huge count therefore stops at the first missing element head.
            if (b.size() - at < 8)
                return r;
            PeerElement e;
            e.type = get32be(b.data() + at);
            e.length = get32be(b.data() + at + 4);
            if (e.length % 8 != 0 || b.size() - at - 8 < e.length)
                return r;
            e.value.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(at + 8 + e.length));
            r.elements.push_back(std::move(e));
            at += 8 + e.length;
        }
        // The elements must fill the body exactly, and the whole body may take at most 0xF830
        // (63536) bytes, which is less than readFrame lets through.
        r.wellFormed = at == b.size() && b.size() <= 0xF830;
        return r;
    }
    // Fixed layout: job id at 0, a 64-bit number at 8, record type at 16, 1028 bytes of text at 20
    // and five 64-bit numbers from 1048, together 1088 bytes.
    case 33: {
        if (b.size() != 1088)
            return r;
        r.jobId = get64be(b.data());
        r.first = static_cast<int64_t>(get64be(b.data() + 8));
        r.cdrType = get32be(b.data() + 16);
        size_t n = 0;
        while (n < 1028 && b[20 + n] != 0)
            ++n;
        r.text.assign(reinterpret_cast<const char*>(b.data() + 20), n);
        for (int i = 0; i < 5; ++i)
            r.values[i] = static_cast<int64_t>(get64be(b.data() + 1048 + 8 * i));
        // Text that fills its field without a closing zero makes the record malformed, though the
        // text is still kept.
        r.wellFormed = n < 1028;
        return r;
    }
    default:
        return r;
    }
}

std::vector<PeerRecord> decodeSequence(const std::vector<PeerMessage>& messages)
{
    std::vector<PeerRecord> out;
    for (const PeerMessage& m : messages)
        out.push_back(decodeRecord(m));
    return out;
}

namespace {

// Sixteen alphabets of 96 characters, one after another, each character as two hex digits: 16 * 96
// * 2 = 3072 digits. substitute() depends on this exact size.
const char kAlphabets[] =
    "49535c46637c793a3e566c2f653f2d2166597443373d575e4e543539676e25347726207b237d47487f4c514d684b336b"
    "36506d69296f243c387071722245325d4f2b78642e6a2c5544762830622a58274a73417e607552315b615a3b7a5f4240"
    "47767c68443c723a6b4b4f5d38484c202d6f7a794d6e7450572569237771625c7d536d63606552423329217e2e452866"
    "3b2f582461347b5e403d5b4e55643778752a59435449412c3f2651676c46355627397f32313e6a2b73305f5a704a2236"
    "6246212b6d264e7875725f4a672a647f7d53684469395a3822524b2523352e3d483a6c3059426f7a5d6b637449793740"
    "41763e2047552877346e5e3154277c5c50247b2d572c3f73454d6a6160362f663b717e2933705851323c4f5b6556434c"
    "3f6d5271384a64743c21274c2e786949684b48652c79373124225e265b2a7b3d2d257e4532536c76624329614e75706a"
    "305d3951567c572b60504440542f5c7d334667413e7a3677346f6e73663b72354d6358205f6b55285923473a4f7f5a42"
    "325f5231767578232b462672737a7d4f37615c742d6e5b2924544e4a774c4d215934274055477b35656d5d3f413e7168"
    "572c453322427c4b4463602e387f7e496a64435351563a25702a30796b285a366248672f39665e693b3d58206c3c506f"
    "495d7a22582a5171594a3f7447687b3e205c6a316f3a4e54362377782e40286945383475637f654d39523d562c302472"
    "25212d6c33737d6b35275a6e61707960485e624f5766675b537c432f327e4137263b505f4b7644292b554246644c3c6d"
    "604932684c426f3a7a643e54273d4d447d37587e692d746b7c702b35482c314e2a5d5247762124292e5655263936773c"
    "25723473456723512f5b5c4353784f5f40627f30463361596e6357385e5a7b416571663f226c75794a6a6d2028504b3b"
    "754c787c30572a672e6e2c60636a48614f4928425a7b3a2050292f46327a3b695371312d3634797f7e403d4e447d2373"
    "5b5c6f5d703f546d2765472237455538243c777441626468662b4d59766c435651353921334a26254b526b5e5f723e58"
    "3c55795952706f687b415a4936485c32584b4f5e514a7356756e266d6965242f2c202d403928786333624c424e442e3f"
    "22215f53607c35314772764d7e43456c346b3b275b7a506429372b743e7761673d543057255d66466a3a7f237d382a71"
    "7f7456615e796c6d45713933443775285a43403a527b77587c4b324d7a5367214f386a232d263566514955485b636959"
    "2a57504e312f4265366073475f2234545d624c246f4a2e413d3e7276297d5c6b3f203c642b46257027782c683b6e307e"
    "323d29723c713f4a6177416b2078636d6a645e5a7428734523696f4d2a56762135242547395d4f7b48222740432d5f66"
    "682f3b46527d5431495c55587926515b4b65443a302b702c347f2e3733427a533e4e62596e507c4c38607e5775676c36"
    "60437e2a77304d3c6f38742e44657b3a354f203d6629645c63612541713e67465e376b7c795647484a4b4050315f4c78"
    "622b2f6a5b696c4921426d68324e342d237f752839267d5d53246e58593b7a572c5136545a7627334555723f22707352"
    "50706779462a3766364e604239357a7f632865267d496e38412f25233f27474b7876737c592b7e5f332132532472754a"
    "7b5b5230575e542c6f74344351204c315c2d6b486a4d62225a684f585d3c3a55773b7140563d45642e296944616d6c3e"
    "416b73674b5e5233296d45214857323d5174596339767164432b25495d4c7d3e552777475b605f247f7b754f6c7c6920"
    "5c316e704a467e6f7830543a663b2d3c442c372e266122427940236862345658363f2a4d2f38657235537a506a4e5a28"
    "2b2a757e746020317f32482d693773556d7c7b3f523b2649714121586b7823392e4446223d645d43625738594d6f704b"
    "7d63682f6a27505f4556425a3c406c5e65362c543a29765c4a2577334e3034474c5128795b724f617a536766243e356e"
    "4d28266270463e363b412a472377605556245e6f2e5f4b5457427579515a274c7335636850386b45295d763230722b6c"
    "25745366337c485840652f373f67435c524f6a3a713c4a7e5969227a64493d7f6d342d6121446e397d205b2c4e317b78";

// Expects a hex digit; setting bit 0x20 makes upper and lower case letters equal, so 'B' and 'b'
// both give 11.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

} // namespace

// Built once on first use, which C++ makes thread-safe, so reader threads and the test can share
// the reference.
const std::string& defaultAlphabets()
{
    static const std::string text(kAlphabets);
    return text;
}

// Replaces each character by the entry for it in the alphabet of its position, the sixteen
// alphabets taking turns. An empty table argument selects the default one.
std::string substitute(const std::string& text, const std::string& alphabets)
{
    const std::string& hex = alphabets.empty() ? defaultAlphabets() : alphabets;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Characters outside 0x20 to 0x7F pass unchanged but still use up a position. A table of
        // the wrong size turns the whole call into a copy, which keeps the lookup below in bounds.
        if (c < 0x20 || c > 0x7F || hex.size() != 3072) {
            out += static_cast<char>(c);
            continue;
        }
        // For 'A' (0x41) at position 17 this is row 1, column 33, so (96 + 33) * 2 = 258 is the
        // index of its first digit.
        const size_t at = ((i % 16) * 96 + (c - 0x20)) * 2;
        out += static_cast<char>(hexValue(hex[at]) * 16 + hexValue(hex[at + 1]));
    }
    return out;
}

namespace {

// The time limit covers the whole read, not each recv, so a sender that trickles bytes can't
// stretch it. After a failure some bytes may already be consumed, and the stream is no longer at a
// frame start.
bool readAll(int fd, unsigned char* p, size_t n, int timeoutMs)
{
    size_t done = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pf{fd, POLLIN, 0};
        const int ready = ::poll(&pf, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t rc = ::recv(fd, p + done, n - done, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

bool writeAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process.
        const ssize_t rc = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

// A challenge of the peer's own: 100 characters of 0x20-0x7F.
std::string makeChallenge()
{
    // Atomic because several peers may make challenges on their own threads. The fixed start makes
    // the series of challenges the same in each run.
    static std::atomic<unsigned> s_seed{12345};
    unsigned x = s_seed.fetch_add(7919) * 2654435761u;
    std::string out;
    for (int i = 0; i < 100; ++i) {
        x = x * 1103515245u + 12345u;
        // Uses the upper bits, because the low bits of such a linear generator repeat after a
        // short cycle.
        out += static_cast<char>(0x20 + (x >> 16) % 96);
    }
    return out;
}

} // namespace

// The time limit applies to head and body separately, so a call can take up to twice timeoutMs.
bool readFrame(int fd, PeerMessage* out, int timeoutMs)
{
    unsigned char header[8];
    if (!readAll(fd, header, 8, timeoutMs))
        return false;
    out->type = get32be(header);
    out->size = get32be(header + 4);
    // Checked before the body is allocated, so a bad length can't make the test reserve gigabytes.
    if (out->size > 65536)
        return false;
    out->body.assign(out->size, 0);
    if (out->size > 0 && !readAll(fd, out->body.data(), out->size, timeoutMs))
        return false;
    out->raw.assign(header, header + 8);
    out->raw.insert(out->raw.end(), out->body.begin(), out->body.end());
    return true;
}

// Client side of the login: reads the challenge, checks its form strictly and answers as the mode
// says. True means the mode was played out, so Silent and Close also return true although no
// answer was sent.
bool answerChallenge(int fd, AnswerMode mode, std::string* error, const std::string& alphabets)
{
    PeerMessage m;
    if (!readFrame(fd, &m)) {
        *error = "no challenge frame";
        return false;
    }
    const PeerRecord r = decodeRecord(m);
    if (m.type != 9 || !r.wellFormed || r.cdrType != 1074 || r.jobId != 0 || r.elements.size() != 1 ||
        r.elements[0].type != 2399 || r.elements[0].text().size() != 100) {
        *error = "not a challenge record";
        return false;
    }
    const std::string challenge = r.elements[0].text();
    std::string answer = substitute(challenge, alphabets);
    switch (mode) {
    case AnswerMode::Silent:
        return true;
    case AnswerMode::Close:
        ::shutdown(fd, SHUT_RDWR);
        return true;
    case AnswerMode::Short99:
        answer.resize(99);
        break;
    case AnswerMode::Wrong:
        // Picks a letter that differs from the one there, so the answer is wrong for any
        // challenge.
        answer[50] = answer[50] == 'x' ? 'y' : 'x';
        break;
    // Sends another frame ahead of the answer, then goes on to send the right answer as usual.
    case AnswerMode::EventFirst: {
        Bytes event(256, 0);
        if (!writeAll(fd, frame(9222, event))) {
            *error = "event not written";
            return false;
        }
        break;
    }
    case AnswerMode::Right:
        break;
    }
    if (!writeAll(fd, frame(9, cdrData(r.jobId, 1071, {{2400, textBytes(answer)}})))) {
        *error = "answer not written";
        return false;
    }
    return true;
}

EventManagerPeer::EventManagerPeer() = default;

// Shutting the socket down wakes a reader blocked in recv, and the descriptors are closed only
// after the join, so the reader never works on a number that has been reused.
EventManagerPeer::~EventManagerPeer()
{
    m_stop = true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_conn >= 0)
            ::shutdown(m_conn, SHUT_RDWR);
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_conn >= 0)
        ::close(m_conn);
    if (m_listen >= 0)
        ::close(m_listen);
}

bool EventManagerPeer::listen(uint16_t port, int receiveBuffer)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen, because accepted sockets inherit the buffer size and TCP settles its
    // window scale during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0)
        return false;
    // With port 0 the kernel picks a free port at bind, and getsockname is how m_port learns the
    // number.
    socklen_t len = sizeof addr;
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    m_port = ntohs(addr.sin_port);
    return true;
}

bool EventManagerPeer::accept(int timeoutMs)
{
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_conn >= 0;
}

// Has no time limit: it returns when the bytes are there, the connection ends, or another thread
// shuts the socket down.
bool EventManagerPeer::readExact(unsigned char* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t rc = ::recv(m_conn, p + done, n - done, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

// Plays one fault in place of a normal answer. A false result ends readLoop; true lets it go on to
// the next frame.
bool EventManagerPeer::answerBadly(QueryFault fault, const Bytes& answer, Bytes* rest)
{
    switch (fault) {
    case QueryFault::HugeLength: {
        Bytes out;
        put32be(out, 0x3E40);
        // Announces nearly 2 GB but sends 2048 bytes of body, cutting or zero-filling the answer
        // to that size.
        put32be(out, 0x7FFFFFF0u);
        out.insert(out.end(), answer.begin(), answer.end());
        out.resize(8 + 2048, 0);
        return writeAll(m_conn, out);
    }
    case QueryFault::ResetOnQuery: {
        // Lingering for zero seconds makes close send a reset instead of an orderly end.
        linger l{1, 0};
        ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        std::lock_guard<std::mutex> hold(m_lock);
        ::close(m_conn);
        // Marks the descriptor as gone, so the end of readLoop and the destructor leave it alone.
        m_conn = -1;
        return false;
    }
    case QueryFault::CutShort: {
        const Bytes whole = frame(0x3E40, answer);
        // Sends the 8-byte head and 16 bytes of body now. The remainder goes back to readLoop
        // through rest, 1024 bytes of it for the default 1040-byte answer.
        if (!writeAll(m_conn, Bytes(whole.begin(), whole.begin() + 24)))
            return false;
        rest->assign(whole.begin() + 24, whole.end());
        return true;
    }
    case QueryFault::Trickle: {
        Bytes body = answer;
        body.resize(65536, 0);
        const Bytes whole = frame(0x3E40, body);
        size_t at = 0;
        while (at < whole.size() && !m_stop) {
            // The first piece carries the head and 4096 bytes of body, and 15 more of 4096 follow.
            // With a pause of 1.3 seconds between pieces the answer takes about 19.5 seconds,
            // while no single gap is long.
            const size_t n = std::min<size_t>(at == 0 ? 8 + 4096 : 4096, whole.size() - at);
            if (!writeAll(m_conn, Bytes(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + n))))
                return false;
            at += n;
            if (at < whole.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        }
        return true;
    }
    case QueryFault::OtherType:
        return writeAll(m_conn, frame(0x2406, answer));
    case QueryFault::None:
        break;
    }
    return true;
}

// Holds for every later query until it is set again, not just for the next one.
void EventManagerPeer::misbehave(QueryFault fault)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_fault = fault;
}

void EventManagerPeer::readLoop()
{
    Bytes rest;
    while (!m_stop) {
        PeerMessage m;
        unsigned char header[8];
        if (!readExact(header, 8))
            break;
        m.type = get32be(header);
        m.size = get32be(header + 4);
        // A peer of the tests never takes more than a legal frame can carry.
        if (m.size > 65536)
            break;
        m.body.resize(m.size);
        if (m.size > 0 && !readExact(m.body.data(), m.size))
            break;
        m.raw.assign(header, header + 8);
        m.raw.insert(m.raw.end(), m.body.begin(), m.body.end());
        Bytes answer;
        QueryFault fault = QueryFault::None;
        // Compares the low 24 bits only, so a query with something in the top byte still counts.
        // It is worked out before the message is moved into the list.
        const bool query = (m.type & 0xFFFFFFu) == 0x3E40;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (query) {
                answer = m_cancelAnswer;
                fault = m_fault;
            }
            // Recorded before any answer is written, so a test that waits for the query may run on
            // before the reply is out.
            m_messages.push_back(std::move(m));
            m_changed.notify_all();
        }
        // The rest of an answer cut short goes out behind the next frame.
        if (!rest.empty()) {
            writeAll(m_conn, rest);
            rest.clear();
        }
        // A fault is played even when no answer was set, with 1040 zero bytes standing in for the
        // body. Without a fault, an unset answer means no reply.
        if (query && fault != QueryFault::None) {
            if (!answerBadly(fault, answer.empty() ? Bytes(1040, 0) : answer, &rest))
                break;
        } else if (!answer.empty()) {
            sendRaw(frame(0x3E40, answer));
        }
    }
    // Still possible after the client has stopped sending or closeConnection has shut the reading
    // side, since the writing side is open in both cases.
    if (!rest.empty() && m_conn >= 0)
        writeAll(m_conn, rest);
    std::lock_guard<std::mutex> hold(m_lock);
    // Set on every way out of the loop, so waiting calls return at once and don't sit out their
    // time limit.
    m_ended = true;
    m_changed.notify_all();
}

// Runs on the reader thread before readLoop, so the frames it reads never appear in m_messages.
// Each path ends in finish(), which publishes the result in one step; an empty error means the
// scenario went as planned.
void EventManagerPeer::playLogin(const LoginOptions& options)
{
    LoginResult result;
    auto finish = [&](const std::string& error) {
        result.error = error;
        result.finished = true;
        std::lock_guard<std::mutex> hold(m_lock);
        m_login = result;
        m_changed.notify_all();
    };
    switch (options.mode) {
    case LoginOptions::Silent:
        return finish("");
    case LoginOptions::NoChallenge:
        sendRaw(frame(9, cdrData(0, 1024, {{2051, Bytes{0, 0, 0, 1}}})));
        return finish("");
    case LoginOptions::OtherTypeFirst:
        sendRaw(frame(5, Bytes(8, 0)));
        return finish("");
    case LoginOptions::NestedChallenge: {
        sendRaw(frame(9, nestedRecord(1074, options.depth)));
        PeerMessage m;
        // Staying silent is recorded as "no answer", which lets a test tell it apart from a client
        // that replied to the nested record.
        return finish(readFrame(m_conn, &m) ? "answered a nested challenge" : "no answer");
    }
    case LoginOptions::Challenge:
        break;
    }
    const std::string challenge = makeChallenge();
    if (!sendRaw(frame(9, cdrData(0, 1074, {{2399, textBytes(challenge)}}))))
        return finish("challenge not written");
    PeerMessage m;
    if (!readFrame(m_conn, &m))
        return finish("no answer");
    PeerRecord r = decodeRecord(m);
    if (m.type != 9 || !r.wellFormed || r.cdrType != 1071 || r.elements.empty() || r.elements[0].type != 2400)
        return finish("not an answer record");
    result.answered = true;
    result.answerJobId = r.jobId;
    // A wrong answer is only noted; the peer still waits for the login record, so a test can see
    // what the client does next.
    result.answerOk = r.elements[0].text() == substitute(challenge, options.alphabets);
    if (!readFrame(m_conn, &m))
        return finish("no login record");
    r = decodeRecord(m);
    if (m.type != 9 || !r.wellFormed || r.cdrType != 1079 || r.jobId != 0)
        return finish("not a login record");
    result.loginSeen = true;
    for (const PeerElement& e : r.elements) {
        result.loginElements.push_back(e.type);
        // Both elements hold a 4-byte number followed by text. Bytes 0 0 0 4 'E' 'v' 0 0 in
        // element 2899 give appType 4 and appName "Ev".
        if ((e.type == 2899 || e.type == 2009) && e.value.size() >= 4) {
            PeerElement name = e;
            name.value.erase(name.value.begin(), name.value.begin() + 4);
            if (e.type == 2899) {
                result.appType = get32be(e.value.data());
                result.appName = name.text();
            } else {
                result.clientId = get32be(e.value.data());
                result.machine = name.text();
            }
        } else if (e.type == 15916 && e.value.size() >= 12) {
            result.hasIds = true;
            for (int i = 0; i < 3; ++i)
                result.ids[i] = get32be(e.value.data() + 4 * i);
        }
    }
    // The three ids must be absent for application type 4 or the name "EvMgrS" and present for the
    // others; either mismatch fails the login.
    const bool wantIds = result.appType != 4 && result.appName != "EvMgrS";
    if (result.loginElements.size() < 2 || result.loginElements[0] != 2899 || result.loginElements[1] != 2009 ||
        result.hasIds != wantIds)
        return finish("login elements not as the protocol has them");
    finish("");
}

// Does nothing if a reader thread exists already, since a peer has just one.
void EventManagerPeer::serveLogin(const LoginOptions& options)
{
    if (m_reader.joinable())
        return;
    m_reader = std::thread([this, options] {
        int fd = -1;
        // Polls in slices of 100 ms, so a stop is noticed quickly while a client gets about 30
        // seconds to connect.
        for (int waited = 0; fd < 0 && waited < 30000 && !m_stop; waited += 100) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1)
                fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_conn = fd;
        }
        if (fd < 0 || m_stop) {
            std::lock_guard<std::mutex> hold(m_lock);
            // Both flags are set, so waitLogin and the calls that wait for messages or the end are
            // all released.
            m_login.finished = true;
            m_login.error = "no connection";
            m_ended = true;
            m_changed.notify_all();
            return;
        }
        playLogin(options);
        readLoop();
    });
}

// Takes over the descriptor, which is closed with the peer. If a reader is already running the
// call returns without touching it, and it stays with the caller.
void EventManagerPeer::serveAccepted(int fd, const LoginOptions& options)
{
    if (m_reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_conn = fd;
    }
    m_reader = std::thread([this, options] {
        playLogin(options);
        readLoop();
    });
}

// On a timeout this returns the result as it stands, so check finished before trusting the other
// fields.
LoginResult EventManagerPeer::waitLogin(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_login.finished; });
    return m_login;
}

// An empty body switches the answers off again.
void EventManagerPeer::answerCancelQueries(const Bytes& body)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_cancelAnswer = body;
}

// Needs a connection from accept() first, because the loop reads m_conn straight away.
void EventManagerPeer::startReading()
{
    if (!m_reader.joinable())
        m_reader = std::thread([this] { readLoop(); });
}

bool EventManagerPeer::waitForMessages(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_messages.size() >= count || m_ended; });
    // Counted again after the wait, because the end of the connection also wakes it: if two frames
    // came and three were asked for, the result is false without further waiting.
    return m_messages.size() >= count;
}

bool EventManagerPeer::waitEnded(int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_ended; });
}

std::vector<PeerMessage> EventManagerPeer::messages()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages;
}

bool EventManagerPeer::sendRaw(const Bytes& bytes) { return writeAll(m_conn, bytes); }

// With zero linger set, the close in closeConnection() reaches the client as a reset.
void EventManagerPeer::resetConnection()
{
    if (m_conn < 0)
        return;
    linger l{1, 0};
    ::setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeConnection();
}

void EventManagerPeer::closeConnection()
{
    if (m_conn < 0)
        return;
    // Only the reading side is shut, which wakes the reader without sending the client an end of
    // stream before the close. m_stop stays set, so this peer can't serve another connection.
    m_stop = true;
    ::shutdown(m_conn, SHUT_RD);
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_conn);
    m_conn = -1;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace evpeer
