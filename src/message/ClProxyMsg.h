#pragma once
#include <cstdint>

#include "message/ClProxyMsgHeader.h"
#include "message/ClProxyMsgType.h"

// The abstract proxy message: a 16-byte header and a body that a subclass writes and reads.
// A typed constructor marks header and body valid and keeps the header's body size equal to
// the body's wire size; a default constructor (used by the factories) leaves both to
// deserialize().
class ClProxyMsg {
public:
    ClProxyMsg();
    explicit ClProxyMsg(ClProxyMsgType type);
    virtual ~ClProxyMsg();

    virtual int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) = 0;
    virtual int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) = 0;
    virtual uint32_t getMsgBodySize() = 0;

    static uint32_t getMsgHeaderSize() { return 16; }
    static bool isEmptyMsg(ClProxyMsgType type) { return (type & CL_MSG_CLASS_EMPTY) != 0; }
    static bool isBlobMsg(ClProxyMsgType type) { return (type & CL_MSG_CLASS_BLOB) != 0; }
    static bool isArgsMsg(ClProxyMsgType type) { return (type & CL_MSG_CLASS_ARGS) != 0; }

    // The whole wire form in a new malloc'd block that the caller frees; buf must be null and
    // bufSize 0 on entry. Status 1 when the body wrote a size other than it promised.
    int32_t serialize(char*& buf, uint32_t& bufSize);
    // The same into the caller's malloc'd block, replaced when it is missing or too small.
    int32_t serializeToBuffer(char*& buf, uint32_t& bufSize);
    // Reads a whole received message (header and body) into a fresh object.
    int32_t deserialize(char* buf, uint32_t bufSize);

    uint32_t getBufSize();
    ClProxyMsgType getMsgType();

    int32_t serializeMsgHeader(char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    int32_t deserializeMsgHeader(char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t deserializeMsgHeader(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                        ClProxyMsgHeader& header);

    void setMsgSize(uint32_t size);

    const ClProxyMsgHeader& getMsgHeader() const { return header; }
    bool isMsgHeaderInitialized() const { return msgHeaderInitialized; }
    bool isMsgBodyInitialized() const { return msgBodyInitialized; }

protected:
    ClProxyMsgHeader header;
    bool msgHeaderInitialized;
    bool msgBodyInitialized;

private:
    ClProxyMsg(const ClProxyMsg&) = delete;
    ClProxyMsg& operator=(const ClProxyMsg&) = delete;
    int32_t writeWhole(char* buf, uint32_t bufSize, uint32_t& usedBufSize);
};

// Logs a hex dump of a received buffer, marking the position (at most 256 lines).
void DumpBuffer(const char* buf, uint32_t bufSize, uint32_t used);
