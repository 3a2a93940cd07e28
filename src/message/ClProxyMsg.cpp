/*
 * Turns a message object into one contiguous block of header and body, and reads such a block
 * back. The base class owns the header, the buffer and the two validity flags; subclasses supply
 * the body through getMsgBodySize(), serializeMsgBody() and deserializeMsgBody(). Both senders
 * measure the body, allocate, store the size in the header and then let writeWhole() fill the
 * block. Receiving runs the other way, with the header checked before the body is parsed. A hex
 * dump helps to diagnose input whose magic is wrong.
 */
#include "message/ClProxyMsg.h"

#include <cstdlib>
#include <string>

#include "core/CLogWriterInterface.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"
#include "message/ClElementBudget.h"

ClProxyMsg::ClProxyMsg() : header(), msgHeaderInitialized(false), msgBodyInitialized(false) {}

// Neither part counts as initialized yet: a typed subclass constructor sets msgBodyInitialized
// itself and then calls setMsgSize() for the header.
ClProxyMsg::ClProxyMsg(ClProxyMsgType type) : header(), msgHeaderInitialized(false), msgBodyInitialized(false)
{
    header.magic = CL_PROXY_MSG_MAGIC;
    header.type = type;
}

ClProxyMsg::~ClProxyMsg() {}

void ClProxyMsg::setMsgSize(uint32_t size)
{
    // This is the body size alone. A message with a 4-byte body stores 4 here, although it takes
    // 20 bytes on the wire.
    header.msgSize = size;
    msgHeaderInitialized = true;
}

uint32_t ClProxyMsg::getBufSize()
{
    // A missing part is only logged, and the size is still computed and returned.
    if (!msgHeaderInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));
    if (!msgBodyInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));
    return getMsgHeaderSize() + getMsgBodySize();
}

ClProxyMsgType ClProxyMsg::getMsgType()
{
    if (!msgHeaderInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));
    if (!msgBodyInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));
    return header.type;
}

int32_t ClProxyMsg::serializeMsgHeader(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    CL_MSG_CHECK(buf != nullptr, "buf != __null");
    CL_MSG_CHECK(usedBufSize <= bufSize && (bufSize - usedBufSize) >= getMsgHeaderSize(),
                 "( bufSize - usedBufSize ) >= (uint32_t)getMsgHeaderSize()");
    CL_MSG_CHECK(header.type > 0, "header.type > 0");
    CL_MSG_CHECK(header.magic == CL_PROXY_MSG_MAGIC, "header.magic == 0xdeafdead");

    // Fields are written through a local position, so usedBufSize moves only if the whole header
    // succeeds.
    uint32_t position = usedBufSize;
    int32_t status = ClProxySerializer::serialize(header.magic, buf, bufSize, position);
    // The type travels as 16 bits, which is why the reader also goes through a uint16_t before
    // casting back to the enum.
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::serialize(static_cast<uint16_t>(header.type), buf, bufSize, position);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::serialize(header.reserved1, buf, bufSize, position);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::serialize(header.msgSize, buf, bufSize, position);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::serialize(header.reserved2, buf, bufSize, position);
    if (status == CL_PROXY_STATUS_SUCCESS)
        usedBufSize = position;
    return status;
}

int32_t ClProxyMsg::deserializeMsgHeader(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                         ClProxyMsgHeader& header)
{
    CL_MSG_CHECK(buf != nullptr, "buf != __null");
    CL_MSG_CHECK(usedBufSize <= bufSize && (bufSize - usedBufSize) >= getMsgHeaderSize(),
                 "( bufSize - usedBufSize ) >= (uint32_t)getMsgHeaderSize()");

    // Clears whatever the caller's header held, so a read that fails early cannot leave fields of
    // an earlier message behind.
    header = ClProxyMsgHeader();
    uint32_t position = usedBufSize;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, position, header.magic);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    if (header.magic != CL_PROXY_MSG_MAGIC) {
        CL_MSG_LOG_ERROR("%s", "header.magic == 0xdeafdead");
        CL_MSG_LOG_ERROR("Invalid magic received");
        // The position is already past the magic. For a header at offset 0 and a 4-byte magic, the
        // dump marks byte 4, the first one not yet read.
        DumpBuffer(buf, bufSize, position);
        return CL_PROXY_STATUS_BAD_MAGIC;
    }
    uint16_t type = 0;
    status = ClProxySerializer::deserialize(buf, bufSize, position, type);
    if (status == CL_PROXY_STATUS_SUCCESS) {
        header.type = static_cast<ClProxyMsgType>(type);
        status = ClProxySerializer::deserialize(buf, bufSize, position, header.reserved1);
    }
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::deserialize(buf, bufSize, position, header.msgSize);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::deserialize(buf, bufSize, position, header.reserved2);
    if (status == CL_PROXY_STATUS_SUCCESS)
        usedBufSize = position;
    return status;
}

int32_t ClProxyMsg::deserializeMsgHeader(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const int32_t status = deserializeMsgHeader(static_cast<const char*>(buf), bufSize, usedBufSize, header);
    // Set only on success, so a rejected header does not make the object look filled.
    if (status == CL_PROXY_STATUS_SUCCESS)
        msgHeaderInitialized = true;
    return status;
}

// Header, then body, into a block of exactly bufSize bytes.
int32_t ClProxyMsg::writeWhole(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The header goes first and advances usedBufSize to where the body must start. header.msgSize
    // has to be final before this call, because it is not patched afterwards.
    int32_t status = serializeMsgHeader(buf, bufSize, usedBufSize);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    CL_MSG_CHECK(usedBufSize <= bufSize && (bufSize - usedBufSize) >= getMsgBodySize(),
                 "( bufSize - usedBufSize ) >= (uint32_t)getMsgBodySize()");
    return serializeMsgBody(buf, bufSize, usedBufSize);
}

namespace {

// The wire size of a whole message, refused when it does not fit in 32 bits.
bool wholeSize(uint32_t bodySize, uint32_t& size)
{
    // Adding in 64 bits keeps the sum from wrapping. A body of 4294967279 bytes gives 4294967295
    // and still fits; one byte more gives 4294967296 and is refused, where a 32-bit sum would have
    // become 0.
    const uint64_t total = static_cast<uint64_t>(ClProxyMsg::getMsgHeaderSize()) + bodySize;
    if (total > UINT32_MAX)
        return false;
    size = static_cast<uint32_t>(total);
    return true;
}

} // namespace

int32_t ClProxyMsg::serialize(char*& buf, uint32_t& bufSize)
{
    CL_MSG_CHECK(buf == nullptr, "buf == __null");
    CL_MSG_CHECK(bufSize == 0, "bufSize == 0");
    if (!msgHeaderInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));
    if (!msgBodyInitialized)
        CL_MSG_LOG_ERROR("header.type=%X", static_cast<unsigned>(header.type));

    // Measured once and used for both the allocation and the header, so the two agree.
    const uint32_t bodySize = getMsgBodySize();
    uint32_t size = 0;
    if (!wholeSize(bodySize, size)) {
        CL_MSG_LOG_ERROR("Message too large to serialize, header.type=%X, body size=%u",
                         static_cast<unsigned>(header.type), bodySize);
        buf = nullptr;
        bufSize = 0;
        return CL_PROXY_STATUS_NO_ROOM;
    }
    bufSize = size;
    buf = static_cast<char*>(std::malloc(size));
    // Refreshes the size stored at construction with the one just measured.
    header.msgSize = bodySize;
    if (buf == nullptr) {
        CL_MSG_LOG_ERROR("Failed to allocate %u bytes for a message", size);
        bufSize = 0;
        return CL_PROXY_STATUS_NO_ROOM;
    }

    uint32_t used = 0;
    const int32_t status = writeWhole(buf, bufSize, used);
    if (status != CL_PROXY_STATUS_SUCCESS) {
        // The caller gets no partial block: buf and bufSize return to the null and 0 they must
        // have on entry.
        std::free(buf);
        buf = nullptr;
        bufSize = 0;
        return status;
    }
    // Compares what the body really wrote with what getMsgBodySize() promised. On a mismatch buf
    // and bufSize stay set, so the block is still the caller's to free.
    if (used != bufSize) {
        CL_MSG_LOG_ERROR("[ERROR] used size is not equal to actual buffer size [bufsize - %u] [ Used - %u]", bufSize,
                         used);
        return CL_PROXY_STATUS_INVALID;
    }
    return CL_PROXY_STATUS_SUCCESS;
}

// Lets a caller send several messages through one block. The block must come from malloc, as it
// may be freed here, and each failure return leaves buf null and bufSize 0.
int32_t ClProxyMsg::serializeToBuffer(char*& buf, uint32_t& bufSize)
{
    const uint32_t bodySize = getMsgBodySize();
    uint32_t size = 0;
    if (!wholeSize(bodySize, size)) {
        CL_MSG_LOG_ERROR("Message too large to serialize, header.type=%X, body size=%u",
                         static_cast<unsigned>(header.type), bodySize);
        std::free(buf);
        buf = nullptr;
        bufSize = 0;
        return CL_PROXY_STATUS_NO_ROOM;
    }
    if (buf == nullptr || bufSize < size) {
        // The old contents are not needed, so the block is freed and allocated anew rather than
        // resized. Freeing a null pointer does nothing.
        std::free(buf);
        buf = static_cast<char*>(std::malloc(size));
        if (buf == nullptr) {
            CL_MSG_LOG_ERROR("Failed to allocate %u bytes for a message", size);
            bufSize = 0;
            return CL_PROXY_STATUS_NO_ROOM;
        }
    }
    // From here bufSize means the message length, not the capacity. A 64-byte block reused for a
    // 20-byte message comes back as 20, and a following 30-byte message then gets a new block.
    bufSize = size;
    header.msgSize = bodySize;

    uint32_t used = 0;
    const int32_t status = writeWhole(buf, bufSize, used);
    if (status != CL_PROXY_STATUS_SUCCESS) {
        std::free(buf);
        buf = nullptr;
        bufSize = 0;
        return status;
    }
    return CL_PROXY_STATUS_SUCCESS;
}

// Works on a fresh object only. If the body fails after a good header, msgHeaderInitialized stays
// true, so a retry needs a new object.
int32_t ClProxyMsg::deserialize(char* buf, uint32_t bufSize)
{
    CL_MSG_CHECK(buf != nullptr, "buf != __null");
    CL_MSG_CHECK(bufSize > 0, "bufSize > 0");
    CL_MSG_CHECK(msgHeaderInitialized == false, "msgHeaderInitialized == false");
    CL_MSG_CHECK(msgBodyInitialized == false, "msgBodyInitialized == false");
    if (msgHeaderInitialized)
        CL_MSG_LOG_ERROR("Message header initialized %X", static_cast<unsigned>(header.type));

    uint32_t used = 0;
    int32_t status = deserializeMsgHeader(buf, bufSize, used);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    {
        // The budget covers one message: it is created just before the body is parsed, and both it
        // and its scope end with this block, on failure too.
        ClElementBudget own(ClElementBudget::kMessageElements, ClElementBudget::kMessageBytes);
        ClElementBudget::Scope scope(own);
        status = deserializeMsgBody(buf, bufSize, used);
    }
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    // The buffer must hold exactly one message: a 4-byte body ends at 16 + 4 = 20, so bufSize has
    // to be 20 as well.
    CL_MSG_CHECK(bufSize == used, "bufSize == usedBufSize");
    return CL_PROXY_STATUS_SUCCESS;
}

void DumpBuffer(const char* buf, uint32_t bufSize, uint32_t used)
{
    CL_MSG_LOG_ERROR("Buffer: size=%d used=%d", bufSize, used);
    if (buf == nullptr)
        return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buf);
    int budget = 256;
    for (uint32_t row = 0; budget > 0 && static_cast<uint64_t>(row) * 16 < bufSize; ++row) {
        const uint64_t start = static_cast<uint64_t>(row) * 16;
        const uint32_t count = static_cast<uint32_t>(bufSize - start < 16 ? bufSize - start : 16);
        // No marker is drawn for position 0 or for one at or past the end. Otherwise the marker
        // line starts with the row that contains the position.
        if (used != 0 && used < bufSize && used < start + 16) {
            std::string marker;
            if (used >= start) {
                // Each byte prints as three characters, a space and two digits. With used 18, row
                // 1 starts at 16, so 3 * 2 = 6 spaces come first and "vv" lands above the digits
                // of its third byte.
                marker.append(3 * (used - start), ' ');
                marker += " vv";
            } else {
                // Rows after the marked one get a blank marker line of the same width as their hex
                // column.
                marker.append(3 * count, ' ');
            }
            CL_MSG_LOG_ERROR("        :%s", marker.c_str());
            --budget;
        }
        std::string line;
        char hex[4];
        for (uint32_t i = 0; i < count; ++i) {
            snprintf(hex, sizeof hex, " %02X", bytes[start + i]);
            line += hex;
        }
        line += " : ";
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char c = bytes[start + i];
            // The text column stops at the first zero byte, while the hex column still shows the
            // full row.
            if (c == 0)
                break;
            // A peer's control characters must not start a new log line.
            line += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        // The label is the row number, not a byte offset: x0002 starts at byte 32.
        CL_MSG_LOG_ERROR("  x%04X :%s", row, line.c_str());
        --budget;
    }
}
