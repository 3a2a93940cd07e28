/*
 * Frames, sends and receives the event messages: an 8-byte header with type and body size, then
 * the body. Both send calls meet in writeBlocking, which copies the body, runs body and header
 * through netEncodeDecode and writes them in one call. receiveMessage goes through myRead, which
 * reads and decodes the header first, because its size word decides how much body to read.
 * Failures come back as false, and getLastErrors gives the recorded kind and code. The time-out
 * and the decodeData switch are static, so every EvSocket in the process shares them.
 */
#include "events/EvSocket.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/FXCodeLocation.h"
#include "core/FXErrorUtil.h"
#include "events/EvVocabulary.h"
#include "events/ywEncode.h"
#include "net/CZeIPAddr.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

// Zero means not set, and each direction then uses its own default: 20 seconds in writeBlocking,
// 120 in receiveMessage.
long EvSocket::socketTimeout = 0;
bool EvSocket::decodeData = false;
bool EvSocket::firstTime = true;

namespace {

std::mutex gDecodeDataLock;
// Turns true only after a lookup made with a focus set. Until then each construction tries again.
std::atomic<bool> gbDecodeDataInitialized{false};

const char kWriteTag[] = "bool EvSocket::writeBlocking(CZeSocket, ULONG, const void*, int, bool)";
const char kReadBytesTag[] = "bool EvSocket::readBytes(CZeSocket, void*, ULONG*, time_t)";
const char kMyReadTag[] = "EvSocket::myRead";

// The first construction with a focus set decides whether record dumps are on; the value's mere
// presence as a number turns them on.
void readDecodeData()
{
    // Double-checked: the acquire here pairs with the release store at the end, so a thread that
    // sees true also sees the decodeData value written before it. The second test under the lock
    // stops a thread that waited from repeating the lookup.
    if (gbDecodeDataInitialized.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(gDecodeDataLock);
    if (gbDecodeDataInitialized.load(std::memory_order_relaxed))
        return;
    const char* focus = YWPI_Focus::getFocus();
    if (focus == nullptr || *focus == '\0')
        return;
    bool present = false;
    // An exception counts as "not present", so a failed lookup leaves the dumps off and never
    // escapes the EvSocket constructor. It is also final, since the flag is set afterwards either
    // way.
    try {
        YWPlatformInfo info(0, 0);
        info.setFocus(focus);
        unsigned long value = 0;
        present = info.getNumber("EventManager", "EvDecodeData", &value);
    } catch (...) {
        present = false;
    }
    EvSocket::decodeData = present;
    gbDecodeDataInitialized.store(true, std::memory_order_release);
}

std::string descriptorText(const CZeSocket& socket)
{
    return socket.GetSocketDescriptor().AsString();
}

// At most the first 64 bytes, non-printable ones as '.': a body is not a text.
std::string bodyText(const void* buffer, uint32_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    std::string out;
    for (uint32_t i = 0; i < size && i < 64; ++i)
        out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '.';
    return out;
}

// memcpy keeps these usable at unaligned addresses, such as the third word in hasCipherText. They
// work in host byte order; any conversion is left to netEncodeDecode.
void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

EvSocket::EvSocket(EvDebugFileInstance* instance)
    : EvDebug(instance), m_errorKind(0), m_win32Code(0), m_lastActivity(0)
{
    readDecodeData();
    // Written once: later constructions on other threads only read it.
    if (firstTime)
        firstTime = false;
}

EvSocket::~EvSocket() = default;

void EvSocket::setSocketTimeout(long seconds) { socketTimeout = seconds; }
long EvSocket::getSocketTimeout() { return socketTimeout; }

bool EvSocket::sendMessage(CZeSocket socket, int type, const void* body, uint32_t size)
{
    // Limited before the cast: a size above INT_MAX cast directly would turn negative, and
    // writeBlocking would then send an empty body. A body longer than MaxSendBody is cut to that
    // length.
    const int n = size > MaxSendBody ? static_cast<int>(MaxSendBody) : static_cast<int>(size);
    return writeBlocking(socket, static_cast<unsigned long>(static_cast<unsigned int>(type)), body, n, true);
}

// Differs from sendMessage only in the last argument: the write goes through Send, with no time
// limit passed, so the time-out branch of writeBlocking is never taken.
bool EvSocket::sendWithoutSelect(CZeSocket socket, int type, const void* body, uint32_t size)
{
    const int n = size > MaxSendBody ? static_cast<int>(MaxSendBody) : static_cast<int>(size);
    return writeBlocking(socket, static_cast<unsigned long>(static_cast<unsigned int>(type)), body, n, false);
}

bool EvSocket::writeBlocking(CZeSocket socket, unsigned long type, const void* body, int size, bool withTimeout)
{
    // A null body or negative size becomes an empty message; the header still goes out, so the
    // type reaches the peer.
    if (size < 0 || (body == nullptr && size > 0))
        size = 0;
    if (static_cast<uint32_t>(size) > MaxSendBody)
        size = static_cast<int>(MaxSendBody);
    // Encoding happens in place, so it runs on this copy and leaves the caller's body unchanged.
    std::vector<unsigned char> buffer(8 + MaxSendBody, 0);
    if (size > 0)
        std::memcpy(buffer.data() + 8, body, static_cast<size_t>(size));
    const unsigned int messageType = static_cast<unsigned int>(type);
    if (!netEncodeDecode(0, static_cast<int>(messageType), buffer.data() + 8, size, decodeData)) {
        DebugLvl(kWriteTag, -1, "Socket [%s]: netEncodeDecode Failed - DISCARDING MSG [%d-%s]",
                 descriptorText(socket).c_str(), static_cast<int>(messageType),
                 getMessageName(static_cast<int>(messageType & 0xFFFFFFu)));
        m_errorKind = ErrEncode;
        return false;
    }
    // The size word counts the body alone: for 100 body bytes it holds 100 while total is 108.
    // Both words are filled in before the header is encoded, and after the body encoding, which
    // needs the type in host order.
    put32(buffer.data(), messageType);
    put32(buffer.data() + 4, static_cast<uint32_t>(size));
    // A header of size 0 is still sent; only the receiver refuses it.
    (void)netEncodeDecode(0, MsgHeader, buffer.data(), 8, false);

    const int timeout = socketTimeout != 0 ? static_cast<int>(socketTimeout) : 20;
    const int total = 8 + size;
    int sent = 0;
    int timedOut = 0;
    CZeError result = withTimeout ? socket.SendWithTimeOut(buffer.data(), total, timeout, &timedOut, 0, &sent)
                                  : socket.Send(buffer.data(), total, 0, &sent);
    // A short write without an error is still a failure, because the peer would wait for the rest
    // of the message. It ends in the general branch at the bottom.
    if (!result.IsError() && sent == total) {
        m_lastActivity = time(nullptr);
        return true;
    }
    const std::string text = result.AsString();
    const uint32_t dropCodes[] = {10038, 10093, 10058, 10022, 10053, 10054};
    // These codes are tested before the time-out flag, so they win when both apply. 10038 and
    // 10054 are recorded without a log line.
    for (uint32_t code : dropCodes) {
        if (FXErrorUtil::IsWin32(result, code)) {
            if (code != 10038 && code != 10054)
                DebugLvl(kWriteTag, -1, "Socket [%s]: Error while sending: %s", descriptorText(socket).c_str(),
                         text.c_str());
            m_errorKind = ErrSend;
            m_win32Code = static_cast<int>(code);
            return false;
        }
    }
    // The time-out line only for a call that reports it timed out; any other failure is a send
    // error with its code.
    if (withTimeout && timedOut != 0) {
        DebugLvl(kWriteTag, -1, "Socket [%s]: Failed to send %lu bytes; Tried for %d seconds. Recipient is not reading the data.",
                 descriptorText(socket).c_str(), static_cast<unsigned long>(total), timeout);
        // Only the process named EvMgrS closes the socket here; in any other, the caller still has
        // it open and decides what to do with it.
        if (strcasecmp(getApplicationName(), "EvMgrS") == 0) {
            DebugLvl(kWriteTag, -1, "Socket [%s]: Closing as it is not reading the data",
                     descriptorText(socket).c_str());
            socket.Shutdown(SHUT_RDWR);
            socket.Close();
        }
        return false;
    }
    DebugLvl(kWriteTag, -1, "Socket [%s]: write() failed for [%d-%s] size [%d], error=%s",
             descriptorText(socket).c_str(), static_cast<int>(messageType),
             getMessageName(static_cast<int>(messageType & 0xFFFFFFu)), size, text.c_str());
    m_errorKind = ErrSend;
    m_win32Code = static_cast<int>(FXErrorUtil::GetWin32(result));
    return false;
}

// `length` is the wanted count on entry and the received count on return, also after a failure.
// Anything less than the full count returns false, even when the socket reported no error. A count
// of 0 with a valid buffer succeeds without touching the socket.
bool EvSocket::readBytes(CZeSocket socket, void* buffer, uint32_t* length, time_t timeout)
{
    const uint32_t wanted = length != nullptr ? *length : 0;
    int got = 0;
    int timedOut = 0;
    CZeError result;
    // RecvWithTimeout takes an int count, so a larger request is refused before the cast could
    // make it negative.
    if (wanted > 0x7FFFFFFFu || buffer == nullptr)
        result = FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 10022);
    else if (wanted > 0)
        result = socket.RecvWithTimeout(buffer, static_cast<int>(wanted), static_cast<int>(timeout), &timedOut, 0, &got);
    if (length != nullptr)
        *length = got > 0 ? static_cast<uint32_t>(got) : 0;
    if (result.IsError() || static_cast<uint32_t>(got) != wanted) {
        DebugLvl(kReadBytesTag, -1, "read() has failed, socket %s, error=%s", descriptorText(socket).c_str(),
                 result.AsString().c_str());
        m_errorKind = ErrRead;
        m_win32Code = static_cast<int>(FXErrorUtil::GetWin32(result));
        return false;
    }
    m_lastActivity = time(nullptr);
    return true;
}

bool EvSocket::myRead(CZeSocket socket, uint32_t* type, void* buffer, uint32_t* capacity, time_t timeout)
{
    // One deadline for the whole message, counted from its first read: a peer that trickles
    // its bytes in must not stretch one message over many time-outs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout > 0 ? timeout : 0);
    // Gives each read only the time left until the deadline. A timeout of zero or less has no
    // deadline and is handed to readBytes unchanged.
    auto readPart = [&](void* into, uint32_t* length) {
        if (timeout <= 0)
            return readBytes(socket, into, length, timeout);
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            DebugLvl(kReadBytesTag, -1, "read() has failed, socket %s, error=the message was not read within %ld seconds",
                     descriptorText(socket).c_str(), static_cast<long>(timeout));
            *length = 0;
            m_errorKind = ErrRead;
            // The failure paths below set only m_errorKind again, so this code survives for
            // getLastErrors.
            m_win32Code = 774;
            return false;
        }
        // Whole seconds, rounded down but at least 1: 3700 ms left gives 3, and 400 ms gives 1.
        // The last read may therefore pass the deadline by a little under a second.
        return readBytes(socket, into, length, static_cast<time_t>(left >= 2000 ? left / 1000 : 1));
    };
    unsigned char header[8];
    uint32_t n = 8;
    if (!readPart(header, &n)) {
        DebugLvl(kMyReadTag, -1, "MsgHeader read failed, socket %s.", descriptorText(socket).c_str());
        m_errorKind = ErrRead;
        return false;
    }
    if (!netEncodeDecode(1, MsgHeader, header, 8, false)) {
        DebugLvl(kMyReadTag, -1, "Invalid MSG_HEADER received from socket [%s]", descriptorText(socket).c_str());
        m_errorKind = ErrEncode;
        return false;
    }
    const uint32_t messageType = get32(header);
    const uint32_t announced = get32(header + 4);
    // Without a buffer or a capacity there is no room, so the whole body counts as excess and is
    // dropped below.
    const uint32_t room = capacity != nullptr && buffer != nullptr ? *capacity : 0;
    uint32_t toRead = announced < room ? announced : room;
    if (toRead > 0 && !readPart(buffer, &toRead)) {
        DebugLvl(kMyReadTag, -1, "MsgBody read failed, socket %s.", descriptorText(socket).c_str());
        m_errorKind = ErrRead;
        return false;
    }
    // With 5000 bytes announced and room for 4096, the remaining 904 are read into the sink,
    // provided 5000 is within MaxSendBody.
    if (announced > toRead) {
        if (announced <= MaxSendBody) {
            // Drop the excess so the next header is read where it starts.
            unsigned char sink[4096];
            uint32_t left = announced - toRead;
            while (left > 0) {
                uint32_t chunk = left < sizeof sink ? left : static_cast<uint32_t>(sizeof sink);
                if (!readPart(sink, &chunk)) {
                    DebugLvl(kMyReadTag, -1, "MsgBody read failed, socket %s.", descriptorText(socket).c_str());
                    m_errorKind = ErrRead;
                    return false;
                }
                left -= chunk;
            }
        } else {
            // A stream this far out of step cannot be trusted any more.
            socket.Shutdown(SHUT_RDWR);
        }
    }
    if (toRead > MaxDataBufferSize) {
        DebugLvl(kMyReadTag, -1, "MsgBody[%s] sizeRead[%lu] exceeds MAX_DATA_BUFFER_SIZE, socket %s.",
                 bodyText(buffer, toRead).c_str(), static_cast<unsigned long>(toRead), descriptorText(socket).c_str());
        m_errorKind = ErrRead;
        return false;
    }
    if (!netEncodeDecode(1, static_cast<int>(messageType), buffer, static_cast<int>(toRead), decodeData)) {
        DebugLvl(kMyReadTag, -1, "netEncodeDecode Failed - DISCARDING MSG [%d-%s], socket %s",
                 static_cast<int>(messageType), getMessageName(static_cast<int>(messageType & 0xFFFFFFu)),
                 descriptorText(socket).c_str());
        m_errorKind = ErrEncode;
        return false;
    }
    // Set before the size check, so the caller learns the type even of a message refused for its
    // size. The upper byte is still in it; receiveMessage removes it.
    if (type != nullptr)
        *type = messageType;
    if (announced > MaxSendBody) {
        DebugLvl(kMyReadTag, -1, "Illegal message size received [%d], socket %s.", static_cast<int>(announced),
                 descriptorText(socket).c_str());
        m_errorKind = ErrIllegalSize;
        return false;
    }
    // Holds the number of bytes stored in the buffer, not the size announced. On failure the
    // caller's value stays as it was.
    if (capacity != nullptr)
        *capacity = toRead;
    return true;
}

bool EvSocket::receiveMessage(CZeSocket socket, uint32_t* type, void* buffer, uint32_t* capacity)
{
    if (!socket.IsValid()) {
        DebugLvl("EvSocket::receiveMessage", -1, "ABORT: Invalid socket %s.", descriptorText(socket).c_str());
        m_errorKind = ErrInvalidSocket;
        return false;
    }
    // A null or zero capacity means DefaultReceiveBuffer, so in both cases a non-null buffer must
    // have room for that many bytes.
    uint32_t room = DefaultReceiveBuffer;
    uint32_t* size = capacity;
    if (size == nullptr)
        size = &room;
    else if (*size == 0)
        *size = DefaultReceiveBuffer;
    const time_t timeout = socketTimeout != 0 ? socketTimeout : 120;
    const bool ok = myRead(socket, type, buffer, size, timeout);
    if (type != nullptr)
        *type &= 0xFFFFFFu;
    return ok;
}

// Successful calls do not reset these values, so they describe an earlier failure. Some failures,
// such as ErrEncode, set only the kind and leave the code from before.
void EvSocket::getLastErrors(int* kind, int* win32Code) const
{
    if (kind != nullptr)
        *kind = m_errorKind;
    if (win32Code != nullptr)
        *win32Code = m_win32Code;
}

bool EvSocket::netEncode(int type, void* body, int size) { return netEncodeDecode(0, type, body, size, decodeData); }
bool EvSocket::netDecode(int type, void* body, int size) { return netEncodeDecode(1, type, body, size, decodeData); }

// Takes the bytes in memory order, the first as the most significant, so it needs no test of the
// host's byte order. Bytes 00 00 00 00 00 00 01 02 give 258 on any host.
uint64_t EvSocket::ntohll(uint64_t value)
{
    unsigned char bytes[8];
    std::memcpy(bytes, &value, 8);
    uint64_t host = 0;
    for (unsigned char b : bytes)
        host = (host << 8) | b;
    return host;
}

void EvSocket::setSocketOptions(CZeSocket socket)
{
    struct linger lingerOn;
    // With linger on, closing the socket may block for up to l_linger seconds while unsent data
    // remains.
    lingerOn.l_onoff = 1;
    lingerOn.l_linger = 1000;
    socket.SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&lingerOn), sizeof lingerOn);
    struct timeval receiveTimeout;
    receiveTimeout.tv_sec = 120;
    receiveTimeout.tv_usec = 0;
    socket.SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&receiveTimeout), sizeof receiveTimeout);
    // The receive time-out above acts on blocking reads, so the socket is put into that mode as
    // well.
    socket.SetToBlocking();
}

uint16_t getPortForSocketConnection(CZeSocket socket)
{
    CZeIPAddr local;
    // Port 0 stands for "address not available".
    if (socket.GetLocalAddress(local).IsError())
        return 0;
    return local.GetPortNumber();
}

// Checks the lengths only, never the content. Expected layout: a total that leaves out its own 4
// bytes, a first length, the first part, a second length, the second part. With parts of 16 and 32
// bytes the total is 56 and the buffer 60, the second length lies at offset 24, and 16 + 8 + 32
// gives 56 again. Two empty parts make the minimum of 12 bytes.
bool hasCipherText(const void* buffer, uint32_t length)
{
    if (buffer == nullptr || length < 12)
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(buffer);
    // 64-bit values keep the sums below from wrapping when a length word is close to 2^32.
    const uint64_t total = get32(p);
    if (total != static_cast<uint64_t>(length) - 4)
        return false;
    const uint64_t first = get32(p + 4);
    // The test for less than 8 must come first, or total - 8 would wrap and let any first length
    // through.
    if (total < 8 || first > total - 8)
        return false;
    // The third word lies behind the first part; it must be inside the buffer.
    if (8 + first + 4 > length)
        return false;
    const uint64_t second = get32(p + 8 + first);
    return first + 8 + second == total;
}
