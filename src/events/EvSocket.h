#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "debuglog/EvDebug.h"
#include "net/CZeSocket.h"

// The transport of the event-manager protocol: one message is an 8-byte header (type, body size,
// big-endian) and a body whose integer fields the message encoder turns to network order. Every
// failure is logged through the object's own debug-log handle and kept in a small error state.
class EvSocket : public EvDebug {
public:
    enum ErrorKind {
        ErrEncode = 1,
        ErrSend = 2,
        ErrRead = 3,
        ErrIllegalSize = 4,
        ErrInvalidSocket = 5,
        ErrConnect = 9,
    };
    enum : uint32_t {
        MaxSendBody = 65536,
        MaxDataBufferSize = 0xF830,
        DefaultReceiveBuffer = 65536,
    };

    explicit EvSocket(EvDebugFileInstance* instance = nullptr);
    ~EvSocket() override;

    static void setSocketTimeout(long seconds);
    static long getSocketTimeout();

    bool sendMessage(CZeSocket socket, int type, const void* body, uint32_t size);
    bool sendWithoutSelect(CZeSocket socket, int type, const void* body, uint32_t size);
    bool writeBlocking(CZeSocket socket, unsigned long type, const void* body, int size, bool withTimeout);
    bool readBytes(CZeSocket socket, void* buffer, uint32_t* length, time_t timeout);
    bool myRead(CZeSocket socket, uint32_t* type, void* buffer, uint32_t* capacity, time_t timeout);
    bool receiveMessage(CZeSocket socket, uint32_t* type, void* buffer, uint32_t* capacity);
    void getLastErrors(int* kind, int* win32Code) const;

    // Connects to a service's port; port 0 takes the service's port from the settings. An
    // "evmgrs" connection is refused while this client is not yet docked.
    bool doConnect(CZeSocket* result, const char* destination, const char* service, unsigned long port);
    // Connects to "evmgrc" or "evmgrs" and logs in; the connection is closed when the login fails.
    bool setupConnectionWithCName(CZeSocket* result, const char* clientName, const char* host, const char* service,
                                  const char* appName, int appType, unsigned long port, unsigned long unused1,
                                  unsigned long unused2);
    bool setupConnection(CZeSocket* result, const char* host, const char* service, const char* appName, int appType,
                         unsigned long port, unsigned long processId, unsigned long threadId);
    // `destination` packs host, client name and two numbers; the second number is the port.
    bool setupConnection(CZeSocket* result, const std::string& destination, const char* service,
                         const char* appName, int appType);

    static bool netEncode(int type, void* body, int size);
    static bool netDecode(int type, void* body, int size);
    static uint64_t ntohll(uint64_t value);
    static void setSocketOptions(CZeSocket socket);

    time_t lastActivity() const { return m_lastActivity; }

    // Seconds; 0 means 20 for time-limited sends and 120 for receives.
    static long socketTimeout;
    // Switches the encoder's record dump; read once per process.
    static bool decodeData;
    // Cleared by every construction; kept for other programs.
    static bool firstTime;

protected:
    int m_errorKind;
    int m_win32Code;
    time_t m_lastActivity;
};

// The local port of a connected socket; 0 when it cannot be read.
uint16_t getPortForSocketConnection(CZeSocket socket);

// True when the buffer holds, in host order, a length word (length - 4) and two length-prefixed
// parts that fill it exactly.
bool hasCipherText(const void* buffer, uint32_t length);
