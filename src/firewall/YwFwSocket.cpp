// Socket reads and writes with deadlines, the tunnel-daemon packets, greeting and authentication.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>

#include "ZENET.h"
#include "firewall/YwFwFrame.h"
#include "firewall/YwFwNetInternal.h"
#include "firewall/YwFwUtils.h"
#include "net/CZeIPAddr.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "threads/YwBuffer.h"

// Moves bytes, zero-terminated strings and framed daemon packets over a socket, and reports
// failures as YwFwError. The packet calls rest on readAll and writeAll; reads with a deadline go
// through waitReadable, which tests the clock before each poll. A packet is a start byte, a
// length, an encoded command and an end byte: sendCommand builds it in the caller's buffer, and
// recvCommand checks it piece by piece before decodeCommand unpacks it. shakeHands sends HELLO and
// waits for WELCOME, while authenticate waits for a challenge, answers it and waits for the
// confirmation.
YwFwError ywfwSystemError(const std::string& prefix)
{
    const YWFW_ERRNO fw = ywfw_errno();
    return YwFwError(ywfw2system(fw), prefix + ywfw_strerror(fw));
}

// For calls that return their error code: it is stored in errno, where the other overload picks it
// up.
YwFwError ywfwSystemError(const std::string& prefix, int err)
{
    errno = err;
    return ywfwSystemError(prefix);
}

namespace {

const char kTimedOut[] = "Timed out while waiting for data in socket.";
const char kEof[] = "EOF in socket: Closed by the other side.";
const char kReadFailed[] = "Failed to read from socket: ";

// Again means that the wait ended without an answer, by a signal or by running out. The caller
// just loops, and the next waitReadable throws if the deadline has passed.
enum class Ready { Readable, Again };

// One wait of a deadline read: the deadline is tested first, every time.
Ready waitReadable(int fd, long deadline)
{
    if (fd < 0)
        throw YwFwError(-1, "Too many open files/sockets.");
    const long now = static_cast<long>(time(nullptr));
    if (now >= deadline)
        throw YwFwError(-1, kTimedOut);
    const long left = deadline - now;
    // Whole seconds become milliseconds: 5 seconds left give 5000. Above 2147483 seconds the
    // product would not fit an int, so the wait is capped and the caller's next round covers the
    // rest.
    const int ms = left > INT_MAX / 1000 ? INT_MAX : static_cast<int>(left * 1000);
    short revents = 0;
    const int rc = ZENET_pollone(fd, POLLIN | POLLPRI, ms, &revents);
    if (rc == EINTR)
        return Ready::Again;
    if (rc != 0)
        throw ywfwSystemError(kReadFailed, rc);
    if (revents == 0)
        return Ready::Again;
    // Urgent data ends the read even when ordinary data is waiting too. Other event bits count as
    // readable, so that recv() tells data, end of stream and error apart.
    if (revents & POLLPRI)
        throw YwFwError(-1, "Socket exception occurred.");
    return Ready::Readable;
}

void logCommand(const char* function, const char* arrow, const YwFwCommand& command)
{
    char line[256];
    ywfw_log_cmd(&command, line, sizeof line);
    line[255] = '\0';
    ywfw_log_msg(0, 0, 0, function, "%s %s", arrow, line);
}

} // namespace

void YwFwUtils::writeAll(int fd, const void* data, int length)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // send() may take only part of the data, so pointer and length move on by the accepted
        // count; a length of zero or less sends nothing.
        const ssize_t n = send(fd, p, static_cast<size_t>(length), 0);
        if (n < 0) {
            if (ywfw_errno() == 4)
                continue;
            throw ywfwSystemError("write() failed: ");
        }
        p += n;
        length -= static_cast<int>(n);
    }
}

// The + 1 sends the closing zero byte, by which readString finds the end.
void YwFwUtils::writeString(int fd, const char* text) { writeAll(fd, text, static_cast<int>(strlen(text)) + 1); }

void YwFwUtils::readAll(int fd, void* buffer, int length, long deadline)
{
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        // With -1 the poll is skipped and recv() itself waits for data. Otherwise each partial
        // read is followed by a new wait against the same absolute deadline, so data arriving in
        // small pieces does not extend the time.
        if (deadline != -1 && waitReadable(fd, deadline) == Ready::Again)
            continue;
        const ssize_t n = recv(fd, p, static_cast<size_t>(length), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (deadline == -1)
                throw YwFwError(-1, "recv() failed");
            throw ywfwSystemError(kReadFailed);
        }
        if (n == 0)
            throw YwFwError(-1, kEof);
        p += n;
        length -= static_cast<int>(n);
    }
}

std::string YwFwUtils::readString(int fd, long deadline)
{
    std::string text;
    for (;;) {
        if (waitReadable(fd, deadline) == Ready::Again)
            continue;
        // Bytes already waiting are taken without another wait; the peek never blocks.
        for (;;) {
            // One byte is taken at a time so that nothing behind the zero byte is consumed; it
            // belongs to the next read.
            char c;
            const ssize_t n = recv(fd, &c, 1, 0);
            if (n < 0) {
                if (errno != EINTR)
                    throw ywfwSystemError(kReadFailed);
            } else if (n == 0) {
                throw YwFwError(-1, kEof);
            } else if (c == '\0') {
                return text;
            } else {
                text += c;
            }
            // Zero or less means nothing waiting, end of stream or an error. All three go back to
            // the outer wait, and the next recv() there reports the last two.
            if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                break;
        }
    }
}

// A size of zero or less leaves that buffer as it is. Failure is returned, not thrown, and a
// failed receive size leaves the send size untouched.
YwFwError YwFwUtils::setBufferSizes(int fd, int receiveSize, int sendSize)
{
    if (receiveSize > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize) != 0)
        return ywfwSystemError("Failed to set socket's receive buffer size: ");
    if (sendSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize) != 0)
        return ywfwSystemError("Failed to set socket's send buffer size: ");
    return YwFwError();
}

// With a focus set, the host name of the physical machine is tried first; the local host name is
// the fallback. The result is empty if neither is found.
std::string YwFwUtils::getPhysHostName()
{
    std::string host;
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && *focus != '\0') {
        YWPlatformInfo info;
        const char* machine = info.getPhysicalMachine();
        if (machine != nullptr && *machine != '\0')
            info.getClientHostName(machine, host);
    }
    if (host.empty()) {
        CZeString name;
        if (!CZeIPAddr::GetLocalHost(name).IsError())
            host = name.c_str();
    }
    return host;
}

void YwFwUtils::sendCommand(int fd, const YwFwCommand& command, YwBuffer& packetBuffer)
{
    using namespace ywfw_frame;
    uint8_t none[1];
    int64_t total = 0;
    for (int attempt = 0;; ++attempt) {
        const int32_t room = packetBuffer.getSize() > kOverhead ? packetBuffer.getSize() - kOverhead : 0;
        // The command is encoded in place, behind the room for the head. The pointer is taken anew
        // each round because resize() may move the data, and `none` gives the encoder a valid
        // address when there is no room at all.
        uint8_t* body = room > 0 ? reinterpret_cast<uint8_t*>(packetBuffer.getData()) + kHeadSize : none;
        const int32_t need = ywfw_encode_cmd_ebml(&command, body, room);
        // Summed in 64 bits, since a need close to INT32_MAX plus the overhead would overflow 32.
        total = static_cast<int64_t>(need) + kOverhead;
        if (need == INT32_MAX || total > INT32_MAX)
            throw YwFwError(-1, "Command too large for a YWFWD packet");
        if (need <= room)
            break;
        // Below its floor the encoder answers the floor, not the estimate: a second request
        // may follow, and each one is larger than the last.
        if (attempt > 2)
            throw YwFwError(-1, "Command too large for a YWFWD packet");
        packetBuffer.resize(static_cast<int>(total));
    }
    uint8_t* packet = reinterpret_cast<uint8_t*>(packetBuffer.getData());
    writeHead(packet, static_cast<int32_t>(total));
    packet[total - 1] = kEnd;
    if (ywfw_log_mask != 0)
        logCommand("YwFwUtils::sendCommand", "=>", command);
    writeAll(fd, packet, static_cast<int>(total));
}

YwFwCommand YwFwUtils::recvCommand(int fd, long deadline, YwBuffer& packetBuffer, YwBuffer& dataBuffer)
{
    using namespace ywfw_frame;
    uint8_t head[kHeadSize];
    // The start byte is read alone, so a peer that sends something else is refused before the code
    // waits for a length.
    readAll(fd, head, 1, deadline);
    if (head[0] != kStart)
        throw YwFwError(-1, "Packet received from YWFWD is corrupt (invalid start signature)");
    readAll(fd, head + 1, 4, deadline);
    const int32_t total = readLength(head + 1);
    if (!validTotal(total))
        throw YwFwError(-1, kBadTotalText);
    // The remainder includes the end byte, so decodeCommand gets one byte less. The total must be
    // checked first, because it sizes the buffer and indexes its last byte.
    const int bodyAndEnd = total - kHeadSize;
    if (packetBuffer.getSize() < bodyAndEnd)
        packetBuffer.resize(bodyAndEnd);
    uint8_t* body = reinterpret_cast<uint8_t*>(packetBuffer.getData());
    readAll(fd, body, bodyAndEnd, deadline);
    if (body[bodyAndEnd - 1] != kEnd)
        throw YwFwError(-1, "Packet received from YWFWD is corrupt (invalid end signature)");
    const YwFwCommand record = decodeCommand(body, bodyAndEnd - 1, dataBuffer);
    if (ywfw_log_mask != 0)
        logCommand("YwFwUtils::recvCommand", "<=", record);
    return record;
}

YwFwCommand YwFwUtils::decodeCommand(const uint8_t* body, int length, YwBuffer& dataBuffer)
{
    YwFwCommand record;
    memset(&record, 0, sizeof record);
    // `size` goes in as the room available and comes back as the room needed; a larger answer
    // means decoding again. The record is cleared before each pass so that nothing from the one
    // before, such as pointers into the old memory, stays in it.
    int size = dataBuffer.getSize();
    ywfw_decode_cmd_ebml(body, length, &record, dataBuffer.getData(), &size);
    // The decoder asks once for the room of the command's lists; a second answer the same.
    for (int attempt = 0; size > dataBuffer.getSize() && attempt < 2; ++attempt) {
        dataBuffer.resize(size);
        memset(&record, 0, sizeof record);
        size = dataBuffer.getSize();
        ywfw_decode_cmd_ebml(body, length, &record, dataBuffer.getData(), &size);
    }
    return record;
}

int YwFwUtils::shakeHands(int fd, long deadline)
{
    ywfw_log_msg(0, 0, 0, "YwFwUtils::shakeHands", "YwFwUtils::shakeHands(): Greeting YWFWD.");
    YwBuffer packet(1024);
    YwBuffer data(0);
    YwFwCommand hello;
    memset(&hello, 0, sizeof hello);
    hello.cmd = YWFW_CMD_HELLO;
    hello.p.hello.version = 20;
    sendCommand(fd, hello, packet);
    const YwFwCommand welcome = recvCommand(fd, deadline, packet, data);
    expectCommand(welcome, DaemonStep::Welcome);
    return welcome.p.welcome.version;
}

void YwFwUtils::expectCommand(const YwFwCommand& command, DaemonStep step)
{
    switch (step) {
    case DaemonStep::Welcome:
        if (command.cmd != YWFW_CMD_WELCOME)
            throw YwFwError(-1, "Didn't get expected WELCOME command from YWFWD.");
        if (command.p.welcome.version < 8)
            throw YwFwError(-1, "YWFWD daemon is too old. I can't communicate to it.");
        return;
    case DaemonStep::Challenge:
        if (command.cmd != YWFW_CMD_AUTH_CHALLENGE)
            throw YwFwError(-1, "Didn't get expected AUTH_CHALLENGE command from YWFWD.");
        return;
    case DaemonStep::Confirm:
        if (command.cmd != YWFW_CMD_AUTH_CONFIRM)
            throw YwFwError(-1, "Didn't get expected AUTH_CONFIRM command from YWFWD.");
        return;
    case DaemonStep::Result:
        // Both outcomes pass, so the caller must look at cmd to learn which one came.
        if (command.cmd != YWFW_CMD_CLNT_SUCCESS && command.cmd != YWFW_CMD_CLNT_FAILED)
            throw YwFwError(-1, "Did not get expected CLNT_FAILED or CLNT_SUCCESS commands from daemon.");
        return;
    }
}

void YwFwUtils::authenticate(int fd, long deadline)
{
    ywfw_log_msg(0, 0, 0, "YwFwUtils::authenticate", "YwFwUtils::authenticate(): Performing YWFWD authentication.");
    YwBuffer packet(1024);
    YwBuffer data(0);
    YwFwCommand record = recvCommand(fd, deadline, packet, data);
    expectCommand(record, DaemonStep::Challenge);
    uint8_t answer[16];
    // The answer goes into its own array first, so the challenge has been read before the same
    // record is turned into the reply.
    ywfw_compute_response(record.p.auth_challenge.challenge, answer);
    record.cmd = YWFW_CMD_AUTH_RESPONSE;
    memcpy(record.p.auth_response.response, answer, sizeof answer);
    sendCommand(fd, record, packet);
    // Returning normally means that the confirmation arrived; any other command throws.
    expectCommand(recvCommand(fd, deadline, packet, data), DaemonStep::Confirm);
}
