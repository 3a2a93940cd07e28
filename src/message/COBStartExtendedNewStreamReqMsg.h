#pragma once
#include <list>
#include <string>
#include <utility>

#include "message/COBStartNewStreamReqMsg.h"

// 0x62: ask for a new stream with a stream-type word. Body: job id (i32), stream-type word
// (u64), a list of u64 pairs, a list of text pairs (both empty in every message the library
// builds).
class COBStartExtendedNewStreamReqMsg : public COBStartNewStreamReqMsg {
public:
    COBStartExtendedNewStreamReqMsg(int64_t jobId, uint64_t streamType);
    COBStartExtendedNewStreamReqMsg();
    ~COBStartExtendedNewStreamReqMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

private:
    uint64_t streamType;
    std::list<std::pair<uint64_t, uint64_t>> numberPairs;
    std::list<std::pair<std::string, std::string>> textPairs;
};
