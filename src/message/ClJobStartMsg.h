#pragma once
#include <list>
#include <map>
#include <string>
#include <utility>

#include "message/ClProxyMsg.h"

// Backup levels; this library carries whatever int32 the caller gives.
enum YWBkpLevel : int32_t {};

// 0x01: a job start order. Body: int32 first value, int32 second value, int32 backup level,
// int64 third value, uint64 fourth value, the options as a counted list of key/value texts in
// ascending key order, the paths as a counted list of text pairs in the order of addition.
class ClJobStartMsg : public ClProxyMsg {
public:
    ClJobStartMsg();
    ClJobStartMsg(int32_t first, int32_t second, YWBkpLevel backupLevel, int64_t third, uint64_t fourth);
    ~ClJobStartMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(int32_t& firstOut, int32_t& secondOut, YWBkpLevel& backupLevelOut, int64_t& thirdOut,
             uint64_t& fourthOut) const;

    // Options are held as text; a typed value is stored as its decimal text.
    void setOptionValue(const std::string& key, const std::string& value);
    void setOptionValue(const std::string& key, const char* value);
    void setOptionValue(const std::string& key, int32_t value);
    void setOptionValue(const std::string& key, uint32_t value);
    void setOptionValue(const std::string& key, int64_t value);
    void setOptionValue(const std::string& key, uint64_t value);
    void setOptionValue(const std::string& key, bool value);

    // An absent key or a text that does not parse gives 0, false or the empty text.
    void getOption(const std::string& key, std::string& value) const;
    void getOption(const std::string& key, int32_t& value) const;
    void getOption(const std::string& key, uint32_t& value) const;
    void getOption(const std::string& key, int64_t& value) const;
    void getOption(const std::string& key, uint64_t& value) const;
    void getOption(const std::string& key, bool& value) const;

    void addPath(const std::string& first, const std::string& second);

    // True for option keys whose values must not reach a log (passwords, tokens, secrets).
    static bool isSecretOptionKey(const std::string& key);

private:
    int32_t first;
    int32_t second;
    int32_t backupLevel;
    int64_t third;
    uint64_t fourth;
    std::map<std::string, std::string> options;
    std::list<std::pair<std::string, std::string>> paths;
};
