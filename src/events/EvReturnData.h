#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "events/EvSocket.h"
#include "net/CZeSocket.h"

// The product's session layer; only its pointer passes through here.
class CYwNetwork;

// What the session layer's callback receives: four words (24, 24, 0, the descriptor).
struct ywsDataDescriptor {
    uint64_t messageType;
    uint32_t length; // 8-byte header plus body
    uint32_t reserved;
    const void* message;
};
struct ywsDatabuf {
    uint64_t size;
    uint64_t used;
    uint64_t offset;
    ywsDataDescriptor* descriptor;
};

typedef CZeError (*YWSessionCallbackFn)(CYwNetwork* network, unsigned long code, unsigned long subCode,
                                        ywsDatabuf* data);
// Installed once by the host before any return data goes through a network; null at load.
extern YWSessionCallbackFn YWSessionCallback;

// Opaque to this library: sent as they are.
struct TPredictionItem {
    unsigned char bytes[2088];
};
struct TPredictionSizeItem {
    unsigned char bytes[8];
};

// A sequence of typed elements reported to the event manager: packed into MsgCDRData records,
// framed by MsgCDRBegin/MsgCDREnd as the send mode says, written on a socket of its own or
// through the session layer. Send failures are logged, never reported to the caller.
class EvReturnData : public EvSocket {
public:
    enum : uint32_t { BufferSize = 0xF830, RecordHeadSize = 16, ElementHeadSize = 8 };

    EvReturnData();
    explicit EvReturnData(CYwNetwork* network);
    EvReturnData(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode, CYwNetwork* network = nullptr);
    EvReturnData(unsigned long cdrType, int64_t jobId, CZeSocket* socket, bool mode, CYwNetwork* network = nullptr);
    ~EvReturnData() override;

    // Sequence control.
    void begin(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode);
    void begin(unsigned long cdrType, int64_t jobId, CZeSocket* socket, bool mode);
    void beginJustInit(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode);
    void setSendSocket(CZeSocket* socket);
    void setUserId(uint32_t id) { m_userId = id; }
    static void InitYWSessionCallback(YWSessionCallbackFn callback);
    void end(int64_t status);
    void endBigBuffer(int64_t status);
    void endForJM(int64_t status);
    void endForJob(int64_t status);

    // Adding elements.
    void add(uint32_t type, const void* value, uint32_t length);
    void addBigBuffer(uint32_t type, const void* value, uint32_t length);
    void addWithMsgType(uint32_t type, const void* value, uint32_t length, int msgType);
    void addBufferActual(uint32_t type, const void* value, uint32_t length, bool smallFlush);
    void addBufferActualWithmsgType(uint32_t type, const void* value, uint32_t length, bool smallFlush, int msgType);
    void addBigItem(uint32_t type, const void* value, uint32_t length);
    void addWithoutSend(uint32_t type, const void* value, uint32_t length);
    void addForJob(uint32_t type, const void* value, uint32_t length);
    void send(uint32_t type, const void* value, uint32_t length);
    void reserveBuffer(uint32_t length);

    // Flushes.
    void dumpBuffer(int msgType);
    void dumpBigBuffer(int msgType);
    void dumpBufferActual(int msgType, bool timeLimited);
    void dumpBufferToSocket(int msgType, CZeSocket* socket);
    void dumpBufferForJob(int msgType);
    void dumpBufferUptoCheckPoint();

    void addError(uint32_t code, const char* text);
    void completeCDR(uint32_t value);

    // Sends one framed message through the session layer; false when it did not go.
    bool SendThroughYwsession(unsigned long msgType, const void* body, uint32_t length);

    // True when a write of this sequence failed or had nowhere to go since its begin.
    bool sendFailed() const { return m_sendFailed; }
    uint64_t elementTotal() const { return m_elementTotal; }
    uint64_t bufferedCount() const { return m_elementCount; }
    bool ended() const { return m_ended; }
    void setCheckPoints(bool on) { m_checkPointsOn = on; }

protected:
    void warnMissingService();
    enum class Route { Sent, Failed, NoConnection };
    // Sends one message by the object's route (network, own socket, or none); `socket` overrides
    // the own socket and is used as it is.
    Route route(const char* tag, int msgType, unsigned char* body, uint32_t size, bool timeLimited,
                CZeSocket* socket = nullptr);
    // `asIs`: a socket of dumpBufferToSocket, used as it is; null for the object's own route.
    bool sendBegin(const char* tag, CZeSocket* asIs);
    void resetSequence(unsigned long cdrType, int64_t jobId, int mode);
    void endBufferActual(int64_t status, bool smallFlush, bool disconnect);
    void sendEnd(const char* tag, uint32_t status);
    void flushForTyped();
    void packInto(unsigned char* buffer, uint64_t at, uint32_t type, const void* value, uint32_t length);
    static uint32_t padded(uint32_t length) { return (length + 7u) & ~7u; }

    bool m_errorFlag;
    uint64_t m_capacity;
    uint64_t m_elementTotal;
    bool m_ended;
    bool m_begun;
    int32_t m_mode;
    uint64_t m_cdrType;
    int64_t m_jobId;
    uint64_t m_fill;
    uint64_t m_elementCount;
    std::vector<unsigned char> m_elements;
    std::vector<unsigned char> m_jobBuffer;
    uint64_t m_jobFill;
    uint64_t m_jobCount;
    CZeSocket m_socket;
    uint32_t m_userId;
    bool m_checkPointsOn;
    int32_t m_checkPointFill;
    int32_t m_checkPointCount;
    CYwNetwork* m_network;
    bool m_sendFailed;
};

class EvJobReturnData : public EvReturnData {
public:
    using EvReturnData::EvReturnData;
    void setProgress(uint32_t percent);
    void setJobID(int64_t jobId);

private:
    time_t m_lastProgress = 0;
};

class EvBackupReturn : public EvReturnData {
public:
    using EvReturnData::EvReturnData;
    int returnItem(uint32_t id, const char* name, time_t time, int64_t size, uint32_t firstAttribute,
                   uint32_t secondAttribute);
};

class EvRestoreReturn : public EvReturnData {
public:
    using EvReturnData::EvReturnData;
    int returnItem(uint32_t firstId, const char* name, uint32_t secondId, int64_t value, uint32_t a, uint32_t b,
                   uint32_t c, uint32_t nameLength = 0);
    int returnItem_8_0(uint32_t a, uint32_t b, int64_t value, uint32_t c, uint32_t d, uint32_t e,
                       const std::string* const* texts);
    int returnItem_9_0(const std::string& text);
    int returnXMLItem(const std::string& text);
    int returnMessage(const char* text);
    int predictionItem(const TPredictionItem* item);
    int predictionSizeItem(const TPredictionSizeItem* item);
    void setJobProgress(int64_t jobId, int64_t first, const char* text, int64_t v1, int64_t v2, int64_t v3,
                        int64_t v4, int64_t v5);

private:
    void addCounted(uint32_t type, const void* value, uint32_t length);
    time_t m_lastJobProgress = 0;
};

class EvDb2DataBaseReturn : public EvReturnData {
public:
    using EvReturnData::EvReturnData;
    int returnDb(const char* name);
    int returnDbInfo(const char* info);
};

// One-record answers to a request.
void sendResponse(int64_t jobId, CZeSocket* socket, uint32_t code, const char* text, CYwNetwork* network);
void sendNoJobId(int64_t jobId, CZeSocket* socket);
