// libFuzzer target: received bytes through the factory and every message reader, the item file
// header reader and the serializer's composite readers. A message that was read must write
// itself again at the size it computes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MessageFuzzTypes.h"
#include "message/COBBrowseReply.h"
#include "message/CYWOpenBackupServicesMessageFactory.h"
#include "message/ClBlobMsg.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "message/ClProxyMsgFactory.h"
#include "message/ClProxySerializer.h"

namespace {

// Appends the value high byte first: 0x00000102 becomes 00 00 01 02. The header built for mode 1
// relies on this order.
void putU32(std::vector<char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

// Input refused by the header reader, the factory or the body reader is an ordinary outcome and
// just returns. Only a message that all three accept reaches the checks that abort. The body
// reader gets the whole buffer again, header included, not the rest after `used`.
void readMessage(std::vector<char>& wire)
{
    ClProxyMsgHeader header;
    uint32_t used = 0;
    if (ClProxyMsg::deserializeMsgHeader(wire.data(), static_cast<uint32_t>(wire.size()), used, header) != 0)
        return;
    std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(header.type));
    if (!message)
        return;
    if (message->deserialize(wire.data(), static_cast<uint32_t>(wire.size())) != 0)
        return;
    // Only a browse reply has items to walk; for other types the cast gives null and the walk is
    // skipped.
    if (COBBrowseReply* reply = dynamic_cast<COBBrowseReply*>(message.get())) {
        for (COBBrowseReply::Items::iterator it = reply->getFirst(); it != reply->getLast(); ++it)
            (void)it->path.size();
    }
    char* out = nullptr;
    uint32_t size = 0;
    const int32_t status = message->serialize(out, size);
    if (status != 0)
        std::abort(); // the writer and the size disagree
    // The computed size counts header and body together, so a body size that misses a field shows
    // up here even when the writer reports success.
    if (size != ClProxyMsg::getMsgHeaderSize() + message->getMsgBodySize())
        std::abort();
    std::free(out);
}

void readItemHeader(const char* data, uint32_t size)
{
    std::string id;
    uint32_t used = 0;
    // The result is ignored on purpose: whether or not an id was read, the header reader goes on
    // from wherever `used` stands.
    ClProxySerializer::deserialize(data, size, used, id);
    ClProxyFileHeaderSerializer serializer;
    if (serializer.deserialize(data, size, used) == 0) {
        ClProxyFileHeaderVersion2 header;
        serializer.getHeader(header);
        ClProxyFileHeaderSerializer again;
        again.setHeader(header);
        // The buffer has exactly the computed size, with no slack, so a size that is too small or
        // too large fails the check below.
        std::vector<char> out(again.getBufSize());
        uint32_t written = 0;
        if (again.serialize(out.data(), static_cast<uint32_t>(out.size()), written) != 0 || written != out.size())
            std::abort();
    }
}

// All readers share the one cursor `used`, so each starts where the one before it left off, and a
// round can reach combinations that a single reader would not.
void readPrimitives(const char* data, uint32_t size)
{
    uint32_t used = 0;
    std::list<std::string> texts;
    std::list<std::pair<std::string, std::string>> pairs;
    std::list<std::pair<uint64_t, uint64_t>> numbers;
    std::map<std::string, std::string> map;
    char* blob = nullptr;
    uint32_t blobSize = 0;
    uint16_t shortSize = 0;
    char* text = nullptr;
    for (int round = 0; round < 4 && used < size; ++round) {
        const uint32_t before = used;
        ClProxySerializer::deserialize(data, size, used, texts);
        ClProxySerializer::deserialize(data, size, used, pairs);
        ClProxySerializer::deserialize(data, size, used, numbers);
        ClProxySerializer::deserialize(data, size, used, map);
        // The buffer belongs to the caller only after a successful read, so it is freed only then.
        if (ClProxySerializer::deserialize(data, size, used, blob, blobSize) == 0)
            std::free(blob);
        if (ClProxySerializer::deserialize(data, size, used, blob, shortSize) == 0)
            std::free(blob);
        if (ClProxySerializer::deserialize(data, size, used, text) == 0)
            std::free(text);
        if (used == before)
            ++used; // step over what none of the readers took
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Has to happen before the first input, as readMessage gets its messages through the factory.
    ClProxyMsgFactory::registerMsgFactoryFunc(&CYWOpenBackupServicesMessageFactory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length)
{
    // The lower bound keeps `length - 2` from wrapping; the upper one, 1 MiB, keeps the size
    // within 32 bits.
    if (length < 2 || length > 1 << 20)
        return 0;
    // Only the low two bits count, so a first byte of 6 also selects mode 2, and 3 ends in the
    // default case.
    const uint8_t mode = bytes[0] & 3;
    const char* rest = reinterpret_cast<const char*>(bytes + 2);
    const uint32_t restSize = static_cast<uint32_t>(length - 2);
    switch (mode) {
    case 0: { // a whole wire message as received
        std::vector<char> wire(bytes + 1, bytes + length);
        readMessage(wire);
        break;
    }
    case 1: { // a body behind a valid header of one of the known types
        // The remainder turns any selector byte into a valid table index.
        const ClProxyMsgType type = kFuzzTypes[bytes[1] % kFuzzTypeCount];
        std::vector<char> wire;
        // The header comes to 4 + 2 + 2 + 4 + 4 = 16 bytes, and its length field is the true body
        // size, so the input gets past the header to the body reader.
        putU32(wire, CL_PROXY_MSG_MAGIC);
        wire.push_back(static_cast<char>(type >> 8));
        wire.push_back(static_cast<char>(type));
        wire.push_back(0);
        wire.push_back(0);
        putU32(wire, restSize);
        putU32(wire, 0);
        wire.insert(wire.end(), rest, rest + restSize);
        readMessage(wire);
        break;
    }
    case 2:
        readItemHeader(rest, restSize);
        break;
    default:
        readPrimitives(rest, restSize);
        break;
    }
    return 0;
}
