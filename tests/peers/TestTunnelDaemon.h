#pragma once
// A test tunnel daemon: listens on loopback ports the kernel chooses, serves each connection on
// its own thread, greets and authenticates as the local tunnel daemon does, records every packet
// and hands later commands to handlers. Fault switches bend its answers.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ywfw.h"

namespace ywpeer {

// One packet the daemon received: the whole frame as it came, and its decoded record (whose
// texts and lists point into `body` and `data`, kept with it).
struct TunnelPacket {
    int connection = -1;
    std::vector<uint8_t> raw;
    YwFwCommand command{};
    std::shared_ptr<std::vector<uint8_t>> body;
    std::shared_ptr<std::vector<uint8_t>> data;
};

// How the daemon's greeting goes wrong, when it does.
enum class TunnelFault {
    None,
    BadStart,               // WELCOME with a start byte other than 0xAE
    LengthSix,              // WELCOME's length field 6
    LengthZero,             // ... 0
    LengthNegative,         // ... -1
    LengthTooBig,           // ... 16 MiB + 1, then nothing
    BadEnd,                 // WELCOME with an end byte other than 0xBE
    ConfirmWithoutChallenge, // WELCOME, then AUTH_CONFIRM
    OtherForWelcome,        // KEEP_ALIVE in place of WELCOME
    OtherForChallenge,      // WELCOME, then a second WELCOME in place of the challenge
    OtherForConfirm,        // KEEP_ALIVE in place of AUTH_CONFIRM
    Silent,                 // HELLO is not answered
    CloseMidPacket,         // the first half of WELCOME, then close
    OneBytePerWrite,        // every packet one byte per write
    TwoPacketsInOneWrite,   // WELCOME and AUTH_CHALLENGE in one write
    RawAnswer,              // `rawAnswer` in place of WELCOME
    SuccessForWelcome,      // CLNT_SUCCESS in place of WELCOME, before anything was asked
    ShortChallenge,         // WELCOME, then AUTH_CHALLENGE with a challenge of 15 bytes
};

class TunnelConnection {
public:
    virtual ~TunnelConnection() {}
    virtual int index() const = 0;
    virtual int fd() const = 0;
    virtual void send(const YwFwCommand& command) = 0;
    virtual void sendRaw(const std::vector<uint8_t>& bytes) = 0;
};

// What a handler wants done with the connection afterwards.
enum class HandlerResult { Keep, Close, TakenOver };
typedef std::function<HandlerResult(TunnelConnection&, const YwFwCommand&, const std::vector<uint8_t>& raw)>
    TunnelHandler;

class TestTunnelDaemon {
public:
    TestTunnelDaemon();
    ~TestTunnelDaemon();

    // Listens on 127.0.0.1 and, where the host has it, ::1. False when nothing could listen.
    bool start();
    void stop();
    int port4() const { return m_port4; }
    int port6() const { return m_port6; }

    // Settings of later greetings.
    void setWelcomeVersion(int32_t version);
    void setChallenge(const uint8_t challenge[16]); // fixed; by default ywfw_make_challenge
    void setOpaque(const uint8_t opaque[8]);
    // The daemon's own key, instead of the "sYWFWD_AUTH_KEY" setting the client reads.
    void setKey(const uint8_t key[16]);
    void setFault(TunnelFault fault);
    void setRawAnswer(const std::vector<uint8_t>& bytes);
    void setHandler(uint32_t code, TunnelHandler handler);
    // Keeps a connection open after the client has shut its side down, until stop().
    void setHoldOpen(bool hold);

    // Every packet received so far, in order of arrival.
    std::vector<TunnelPacket> packets() const;
    // Waits until `count` packets have been received or `timeoutMs` passed.
    bool waitForPackets(size_t count, int timeoutMs) const;
    // Waits until `count` connections have ended.
    bool waitForClosed(int count, int timeoutMs) const;
    // Command codes received that had no handler.
    std::vector<uint32_t> unhandled() const;

    // Encodes and frames one record, the bytes the library sends for it.
    static std::vector<uint8_t> frame(const YwFwCommand& command);
    // Hands the rest of the connection to an echo of every byte until the peer closes.
    static void echo(int fd);
    // Copies bytes both ways between two descriptors until either side closes.
    static void splice(int a, int b);

    // Handlers of the client's commands. `answer` sends one reply (its texts must outlive the
    // daemon) and goes on reading.
    static TunnelHandler answer(const YwFwCommand& reply, HandlerResult after = HandlerResult::Keep);
    // CLNT_SUCCESS with the time and proxy name, `sameWrite` in the same write, then the
    // connection relayed to the loopback listener at `relayPort` until either side closes.
    static TunnelHandler relayAfterSuccess(int64_t cfgTime, const std::string& proxy, int relayPort,
                                           const std::vector<uint8_t>& sameWrite = {});

    // CLNT_CONNECT_VPN: each request takes the next error number of `numbers` (the last one
    // repeats); 0 answers CLNT_SUCCESS and echoes the rest of the connection, any other number
    // CLNT_FAILED with it and the text "VPN refused <number>", and the connection stays open.
    static TunnelHandler vpnConnect(const std::vector<uint32_t>& numbers);

private:
    class Conn;
    void acceptLoop(int listener);
    void serve(int fd, int index);
    void record(TunnelPacket packet);

    int m_listen4 = -1;
    int m_listen6 = -1;
    int m_port4 = 0;
    int m_port6 = 0;
    int m_wake[2] = {-1, -1};
    std::vector<std::thread> m_acceptors;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::thread> m_workers;
    std::map<int, int> m_open; // index -> descriptor, while served
    int m_nextIndex = 0;
    int m_closed = 0;
    bool m_stopping = false;
    bool m_holdOpen = false;
    int32_t m_version = 20;
    bool m_fixedChallenge = false;
    uint8_t m_challenge[16] = {};
    uint8_t m_opaque[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    bool m_ownKey = false;
    uint8_t m_key[16] = {};
    TunnelFault m_fault = TunnelFault::None;
    std::vector<uint8_t> m_rawAnswer;
    std::map<uint32_t, TunnelHandler> m_handlers;
    std::vector<TunnelPacket> m_packets;
    std::vector<uint32_t> m_unhandled;
};

} // namespace ywpeer
