#pragma once
#include "message/COBStartNewStreamReqMsg.h"

// 0x25: the stream reply (a stream id below 1 refuses the stream), and the stream's
// identification on its own connection. Body: job id, stream id, port (i32 each). A body cut
// short is refused: a missing port must not read as a usable reply.
class COBStartNewStreamRepMsg : public COBStartNewStreamReqMsg {
public:
    COBStartNewStreamRepMsg(int64_t jobId, int32_t streamId, int32_t port);
    COBStartNewStreamRepMsg();
    ~COBStartNewStreamRepMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    int32_t getStreamID() const { return streamId; }
    int32_t getStreamPort() const { return port; }

private:
    int32_t streamId;
    int32_t port;
};
