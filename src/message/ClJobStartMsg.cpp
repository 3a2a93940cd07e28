/*
 * Holds a job start order: five fixed numbers, a map of text options and a list of path pairs.
 * Typed setters turn values into text in the map, and the numeric and bool getters parse that text
 * again through parseOption, so a number crosses the wire as text. What a setter stores is also
 * logged, with the value masked when isSecretOptionKey matches the key. Setting an option or
 * adding a path does not touch the stored body size; getMsgBodySize corrects it when it is called.
 */
#include "message/ClJobStartMsg.h"

#include <cctype>
#include <cstdio>

#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"

namespace {

// Has a fixed length, so a masked line does not show how long the value is.
const char* const kHidden = "********";

// The value of an option as a debug line may show it.
#define CL_LOG_OPTION(format, key, value)                                                              \
    do {                                                                                                \
        if (ClJobStartMsg::isSecretOptionKey(key))                                                      \
            CL_MSG_LOG_MASKED(0x4, 3, "Setting option %s=%s", (key).c_str(), kHidden);                  \
        else                                                                                            \
            CL_MSG_LOG_MASKED(0x4, 3, format, (key).c_str(), value);                                    \
    } while (0)

// The format must fit T, since sscanf writes through a plain pointer. The result goes to a local
// first, so a missing key or a failed parse leaves value as the caller set it.
template <typename T>
void parseOption(const std::map<std::string, std::string>& options, const std::string& key, const char* format,
                 T& value)
{
    std::map<std::string, std::string>::const_iterator it = options.find(key);
    if (it == options.end())
        return;
    T parsed = 0;
    // Text after the number is ignored: "12abc" gives 12, while "abc" converts nothing and is
    // skipped.
    if (std::sscanf(it->second.c_str(), format, &parsed) == 1)
        value = parsed;
}

} // namespace

ClJobStartMsg::ClJobStartMsg() : first(0), second(0), backupLevel(0), third(0), fourth(0) {}

ClJobStartMsg::ClJobStartMsg(int32_t first_, int32_t second_, YWBkpLevel backupLevel_, int64_t third_,
                             uint64_t fourth_)
    : ClProxyMsg(CL_MSG_JOB_START), first(first_), second(second_), backupLevel(backupLevel_), third(third_),
      fourth(fourth_)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClJobStartMsg::~ClJobStartMsg() {}

int32_t ClJobStartMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(first, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(second, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(backupLevel, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(third, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(fourth, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(options, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(paths, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClJobStartMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(first)(second)(backupLevel)(third)(fourth);
    // insert does not overwrite, so without this an option from an earlier use would win over the
    // one just received.
    options.clear();
    std::list<std::pair<std::string, std::string>> pairs;
    read(pairs);
    for (const auto& pair : pairs)
        options.insert(pair); // a key read twice keeps its first value
    paths.clear();
    read(paths);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClJobStartMsg::getMsgBodySize()
{
    // The five numbers take 28 bytes; the options and paths are measured anew on each call.
    const uint32_t size =
        4 + 4 + 4 + 8 + 8 + ClProxySerializer::getBufSize(options) + ClProxySerializer::getBufSize(paths);
    // A stored size of 0 is left alone; a nonzero one that no longer fits is replaced.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}

void ClJobStartMsg::get(int32_t& firstOut, int32_t& secondOut, YWBkpLevel& backupLevelOut, int64_t& thirdOut,
                        uint64_t& fourthOut) const
{
    // The check just logs, so the outputs are filled even from a body that was not initialised.
    CL_MSG_CHECK(msgBodyInitialized == true, "msgBodyInitialized == true");
    firstOut = first;
    secondOut = second;
    backupLevelOut = static_cast<YWBkpLevel>(backupLevel);
    thirdOut = third;
    fourthOut = fourth;
}

// Matches parts of words, so it can hide harmless values too: "PathMapping" is lowered to
// "pathmapping", contains "pin" and is masked.
bool ClJobStartMsg::isSecretOptionKey(const std::string& key)
{
    std::string lower;
    lower.reserve(key.size());
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    for (unsigned char c : key)
        lower += static_cast<char>(std::tolower(c));
    // Any option naming one of these holds something that must not be seen: "EncryptionKey", "Pin",
    // "Kek", "ClientSecret", "AccessToken", ...
    static const char* const kWords[] = {"pass", "pwd", "secret", "token", "credential", "key", "pin", "kek", "auth"};
    for (const char* word : kWords) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

void ClJobStartMsg::setOptionValue(const std::string& key, const std::string& value)
{
    options[key] = value;
    CL_LOG_OPTION("Setting option %s=%s", key, value.c_str());
}

// Without this overload a string literal would choose the bool one, as pointer to bool is a
// standard conversion and ranks above building a std::string. A null pointer is stored as empty
// text.
void ClJobStartMsg::setOptionValue(const std::string& key, const char* value)
{
    setOptionValue(key, std::string(value != nullptr ? value : ""));
}

void ClJobStartMsg::setOptionValue(const std::string& key, int32_t value)
{
    char text[128];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    options[key] = text;
    CL_LOG_OPTION("Setting option %s=%ld", key, static_cast<long>(value));
}

void ClJobStartMsg::setOptionValue(const std::string& key, uint32_t value)
{
    char text[128];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    options[key] = text;
    CL_LOG_OPTION("Setting option %s=%lu", key, static_cast<unsigned long>(value));
}

void ClJobStartMsg::setOptionValue(const std::string& key, int64_t value)
{
    char text[128];
    // int64_t is long on some platforms and long long on others; the cast makes it fit %lld.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    options[key] = text;
    CL_LOG_OPTION("Setting option %s=%lld", key, static_cast<long long>(value));
}

void ClJobStartMsg::setOptionValue(const std::string& key, uint64_t value)
{
    char text[128];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    options[key] = text;
    CL_LOG_OPTION("Setting option %s=%llu", key, static_cast<unsigned long long>(value));
}

void ClJobStartMsg::setOptionValue(const std::string& key, bool value)
{
    char text[128];
    std::snprintf(text, sizeof text, "%d", value ? 1 : 0);
    options[key] = text;
    CL_LOG_OPTION("Setting option %s=%d", key, value ? 1 : 0);
}

void ClJobStartMsg::getOption(const std::string& key, std::string& value) const
{
    std::map<std::string, std::string>::const_iterator it = options.find(key);
    value = it != options.end() ? it->second : std::string();
}

void ClJobStartMsg::getOption(const std::string& key, int32_t& value) const
{
    value = 0;
    long parsed = 0;
    parseOption(options, key, "%ld", parsed);
    // Keeps the low 32 bits: where long has 64 bits, "4294967295" comes back as -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(parsed));
}

void ClJobStartMsg::getOption(const std::string& key, uint32_t& value) const
{
    value = 0;
    unsigned long parsed = 0;
    parseOption(options, key, "%lu", parsed);
    // %lu accepts a sign, so "-1" comes back as 4294967295.
    value = static_cast<uint32_t>(parsed);
}

void ClJobStartMsg::getOption(const std::string& key, int64_t& value) const
{
    value = 0;
    long long parsed = 0;
    parseOption(options, key, "%lld", parsed);
    value = static_cast<int64_t>(parsed);
}

void ClJobStartMsg::getOption(const std::string& key, uint64_t& value) const
{
    value = 0;
    unsigned long long parsed = 0;
    parseOption(options, key, "%llu", parsed);
    value = static_cast<uint64_t>(parsed);
}

void ClJobStartMsg::getOption(const std::string& key, bool& value) const
{
    value = false;
    int parsed = 0;
    parseOption(options, key, "%d", parsed);
    // A nonzero number such as 2 counts as true, but the word "true" does not parse and gives
    // false.
    value = parsed != 0;
}

// Keeps duplicates and the order of the calls.
void ClJobStartMsg::addPath(const std::string& first_, const std::string& second_)
{
    paths.push_back(std::make_pair(first_, second_));
}
