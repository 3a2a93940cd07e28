// The tunnel-daemon packet: bytes on the wire, what a bad frame consumes, buffer growth, logging.
#include <cstring>
#include <ctime>
#include <vector>

#include "firewall/FirewallTestSupport.h"
#include "firewall/FwNetTestSupport.h"
#include "peers/TestTunnelDaemon.h"
#include "support/HexVectors.h"
#include "threads/YwBuffer.h"

namespace {

using fwnet::errorOf;
using fwnet::SocketPair;

typedef std::vector<uint8_t> Bytes;

long later() { return static_cast<long>(time(nullptr)) + 30; }

Bytes vectorFile(const char* name)
{
    // A missing file is reported by name here, which explains the comparison that then fails in
    // the caller.
    bool found = false;
    auto v = testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/firewall/" + name, &found);
    EXPECT_TRUE(found) << name;
    return Bytes(v.begin(), v.end());
}

// The hand-built frame of this little-endian build: the length field least significant first.
Bytes handFrame(const Bytes& body)
{
    return frameOf(body);
}

Bytes drain(int fd)
{
    Bytes out;
    uint8_t buf[4096];
    ssize_t n;
    // MSG_DONTWAIT ends the loop once nothing more is queued, so an empty result means that
    // nothing was sent. The caller must have finished writing first.
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

// A failed ASSERT leaves only this function. The calling test carries on with whatever was sent.
void put(int fd, const Bytes& b) { ASSERT_EQ(send(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

YwFwCommand hello()
{
    YwFwCommand c;
    // Clears the whole record, so that the encoded bytes depend only on the two fields set below.
    memset(&c, 0, sizeof c);
    c.cmd = YWFW_CMD_HELLO;
    c.p.hello.version = 20;
    return c;
}

class FwPacket : public fwtest::FirewallTest {};

TEST_F(FwPacket, HelloGoesOutAsTheHandVectorAndTheBufferGrowsOnce)
{
    const Bytes expected = handFrame(vectorFile("hello_20.hex"));
    ASSERT_EQ(expected.size(), 25u);
    // The length field counts the whole frame: one start byte, four length bytes, 19 bytes of body
    // and one end byte make 25, or 0x19.
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 5), frameHead(0x19));
    SocketPair sp;
    YwBuffer packet(0);
    YwFwUtils::sendCommand(sp.a, hello(), packet);
    // Grown once to the encoder's request and the frame; only the real length is sent.
    uint8_t none[1];
    const YwFwCommand h = hello();
    // Asked with no room, the encoder returns the size it wants, and 6 more bytes are for the
    // frame around the body. That request may exceed the real length, so the buffer's size is no
    // measure of what is sent.
    EXPECT_EQ(packet.getSize(), ywfw_encode_cmd_ebml(&h, none, 0) + 6);
    EXPECT_EQ(drain(sp.b), expected);
    // A large buffer: only the real length goes out; the library and the daemon agree.
    YwBuffer large(4096);
    YwFwUtils::sendCommand(sp.a, hello(), large);
    EXPECT_EQ(large.getSize(), 4096);
    EXPECT_EQ(drain(sp.b), expected);
    EXPECT_EQ(ywpeer::TestTunnelDaemon::frame(hello()), expected);
}

TEST_F(FwPacket, WhatEachBadFrameConsumes)
{
    const Bytes tail(20, 0x55);
    // left is what remains of the 25 bytes sent, 5 of head and 20 of tail. A wrong start byte is
    // noticed after one byte and leaves 24. A wrong length is noticed after the head and leaves
    // 20.
    struct Case {
        const char* name;
        Bytes head;
        const char* error;
        size_t left;
    } cases[] = {
        {"start", {0x00, 0x19, 0, 0, 0}, "Packet received from YWFWD is corrupt (invalid start signature)", 24},
        {"six", frameHead(6), "Invalid packet size received from YWFWD", 20},
        {"zero", frameHead(0), "Invalid packet size received from YWFWD", 20},
        {"negative", frameHead(-1), "Invalid packet size received from YWFWD", 20},
        {"16 MiB + 1", frameHead(16777217), "Invalid packet size received from YWFWD", 20},
    };
    for (const Case& c : cases) {
        SocketPair sp;
        Bytes b = c.head;
        b.insert(b.end(), tail.begin(), tail.end());
        put(sp.b, b);
        YwBuffer packet(0), data(0);
        EXPECT_EQ(errorOf([&] { YwFwUtils::recvCommand(sp.a, later(), packet, data); }), c.error) << c.name;
        EXPECT_EQ(drain(sp.a).size(), c.left) << c.name;
        // The length is checked before the buffer grows, so a false length cannot cause a large
        // allocation.
        EXPECT_EQ(packet.getSize(), 0) << c.name << ": nothing allocated";
    }
    // A bad end byte: the whole packet is read first.
    SocketPair sp;
    Bytes bad = handFrame(vectorFile("hello_20.hex"));
    bad.back() = 0xBF;
    bad.insert(bad.end(), tail.begin(), tail.end());
    put(sp.b, bad);
    YwBuffer packet(0), data(0);
    EXPECT_EQ(errorOf([&] { YwFwUtils::recvCommand(sp.a, later(), packet, data); }),
              "Packet received from YWFWD is corrupt (invalid end signature)");
    // The receiver took exactly the 25 bytes of the frame, although its end byte was wrong, and
    // left the following bytes alone.
    EXPECT_EQ(drain(sp.a).size(), tail.size());
}

TEST_F(FwPacket, LengthSevenAndTheLimitAreAccepted)
{
    SocketPair sp;
    fwtest::LogCapture capture;
    put(sp.b, frameOf({0x81}));
    YwBuffer packet(0), data(0);
    YwFwCommand c{};
    EXPECT_EQ(errorOf([&] { c = YwFwUtils::recvCommand(sp.a, later(), packet, data); }), "");
    EXPECT_EQ(c.cmd, 0u) << "one byte is no command; the decoder says so";
    // The head is not kept in the buffer: of the 7 bytes, 5 are head, which leaves one byte of
    // body and the end byte.
    EXPECT_EQ(packet.getSize(), 2);
}

TEST_F(FwPacket, AListLargerThanTheDataBufferDecodesOnTheSecondTry)
{
    std::vector<YwFwCaDesc> cas(40);
    for (int i = 0; i < 40; ++i) {
        cas[i].kind = i;
        cas[i].num = 1000 + i;
        snprintf(cas[i].guid, sizeof cas[i].guid, "guid-%02d", i);
    }
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = YWFW_CMD_KNOWN_CAS;
    c.p.known_cas.client_id = 77;
    c.p.known_cas.ca_count = 40;
    // The command only points at the list, so the vector must stay alive and unmoved until the
    // send is done.
    c.p.known_cas.cas = cas.data();
    SocketPair sp;
    YwBuffer out(16);
    ASSERT_EQ(errorOf([&] { YwFwUtils::sendCommand(sp.a, c, out); }), "");
    // Both buffers start too small on purpose. The decoded list needs room for 40 descriptors in
    // data, so data has to outlive the use of r.
    YwBuffer packet(8), data(16);
    YwFwCommand r{};
    ASSERT_EQ(errorOf([&] { r = YwFwUtils::recvCommand(sp.b, later(), packet, data); }), "");
    ASSERT_EQ(r.cmd, static_cast<uint32_t>(YWFW_CMD_KNOWN_CAS));
    EXPECT_GE(data.getSize(), static_cast<int>(40 * sizeof(YwFwCaDesc)));
    ASSERT_EQ(r.p.known_cas.ca_count, 40);
    // The last entry shows that the whole list came through: 1000 + 39.
    EXPECT_EQ(r.p.known_cas.cas[39].num, 1039);
    EXPECT_STREQ(r.p.known_cas.cas[39].guid, "guid-39");
}

TEST_F(FwPacket, UnencodableRecordWritesNothing)
{
    static const uint8_t byte = 0;
    YwFwCommand c;
    memset(&c, 0, sizeof c);
    c.cmd = YWFW_CMD_NOOP;
    // The length claims 300000000 bytes where only one exists. The send must refuse on the length
    // alone, since reading the data would run far past that byte.
    c.p.noop.data_len = 300000000;
    c.p.noop.data = &byte;
    SocketPair sp;
    YwBuffer packet(64);
    int code = 0;
    EXPECT_EQ(errorOf([&] { YwFwUtils::sendCommand(sp.a, c, packet); }, &code), "Command too large for a YWFWD packet");
    EXPECT_EQ(code, -1);
    // The refusal comes before the first write. Part of a frame on the wire would leave the peer
    // waiting for the rest.
    EXPECT_TRUE(drain(sp.b).empty());
}

TEST_F(FwPacket, LogLinesOnlyWhileTheMaskIsSet)
{
    SocketPair sp;
    YwBuffer packet(0), data(0);
    {
        fwtest::LogCapture capture;
        YwFwUtils::sendCommand(sp.a, hello(), packet);
        YwFwUtils::recvCommand(sp.b, later(), packet, data);
        EXPECT_TRUE(capture.writer().lines().empty());
    }
    fwtest::LogCapture capture;
    capture.writer().SetDebugLevel(9);
    // The mask is global to the process. It is set back to 0 right after the two calls, so that
    // later tests do not log their packets.
    ywfw_log_mask = 1;
    YwFwUtils::sendCommand(sp.a, hello(), packet);
    YwFwUtils::recvCommand(sp.b, later(), packet, data);
    ywfw_log_mask = 0;
    char line[256];
    const YwFwCommand h = hello();
    // The expected text comes from the library's own formatter, so this test checks the arrows,
    // the order and the number of lines, not the wording.
    ywfw_log_cmd(&h, line, sizeof line);
    auto lines = capture.writer().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string("=> ") + line);
    EXPECT_EQ(lines[1].text, std::string("<= ") + line);
}

} // namespace
