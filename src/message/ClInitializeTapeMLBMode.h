/*
 * Declares a message that is filled as a whole, by the full constructor or by deserializeMsgBody,
 * and read as a whole through get; it has no setters.
 */
#pragma once
#include <cstdint>
#include <list>
#include <string>

#include "message/ClProxyMsg.h"

// 0x67: a tape MLB-mode initialisation: a uint64, two int32, a text and a list of texts.
class ClInitializeTapeMLBMode : public ClProxyMsg {
public:
    ClInitializeTapeMLBMode();
    ClInitializeTapeMLBMode(int value1, int value2, unsigned long value64, const std::string& text,
                            const std::list<std::string>& texts);
    ~ClInitializeTapeMLBMode() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int& value1, int& value2, unsigned long& value64, std::string& text,
             std::list<std::string>& texts) const;

private:
    // The fields stand in wire order, which differs from the parameter order of the constructor
    // and get.
    uint64_t value64;
    int32_t value1;
    int32_t value2;
    std::string text;
    std::list<std::string> texts;
};
