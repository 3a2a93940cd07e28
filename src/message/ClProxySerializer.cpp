/*
 * Turns protocol values into big-endian bytes in a caller's buffer, reads them back, and computes
 * how many bytes a value takes. The integer, text and blob overloads hand over to shared helpers
 * that check the room, move the bytes and then advance usedBufSize, the only state carried from
 * one call to the next. Pairs, lists and maps are put together from those overloads, with a 32-bit
 * count in front of lists and maps. Their counted readers also charge elements to ClElementBudget
 * before keeping them. The size functions must follow the writers byte for byte, because a short
 * write shows only when the final position is compared with the computed size.
 */
#include "message/ClProxySerializer.h"

#include <arpa/inet.h>
#include <cstdlib>

#include "files/SharedUtils.h"
#include "message/ClElementBudget.h"
#include "message/ClMsgLog.h"

namespace {

// Bytes left from the position; a position past the end leaves nothing.
inline uint32_t remaining(uint32_t bufSize, uint32_t usedBufSize)
{
    // Without the comparison, 10 - 12 would wrap in unsigned arithmetic to 4294967294 and look
    // like plenty of room.
    return usedBufSize < bufSize ? bufSize - usedBufSize : 0;
}

// True when width more bytes fit after the position. The sum is made in 64 bits because it could
// wrap in 32: position 0xFFFFFFFE plus 4 would become 2 and pass. With bufSize 10 and position 8,
// a width of 2 fits (10 >= 10) and a width of 4 does not (10 < 12).
inline bool hasRoom(uint32_t bufSize, uint32_t usedBufSize, uint64_t width)
{
    return static_cast<uint64_t>(bufSize) >= static_cast<uint64_t>(usedBufSize) + width;
}

// Shared body of the integer writers. The unnamed first argument only fixes T, and so the width;
// wire already holds the bytes in network order and must be as wide as T, or the position would
// not match what was stored. function, line and check come from the calling overload, so the log
// names that overload and the condition that failed.
template <typename T, typename Wire>
int32_t writeInt(T, Wire wire, char* buf, uint32_t bufSize, uint32_t& usedBufSize, const char* function,
                 unsigned line, const char* check)
{
    if (!hasRoom(bufSize, usedBufSize, sizeof(T)) || buf == nullptr) {
        GetLogWriter()->LogMessage(-1, function, line, 0ULL, nullptr, "%s", check);
        return CL_PROXY_STATUS_NO_ROOM;
    }
    // The target can be at an odd address, since texts and blobs of any length may come before it;
    // safeCopy therefore copies bytes instead of storing through an integer pointer.
    safeCopy(buf + usedBufSize, wire);
    usedBufSize += sizeof(T);
    return CL_PROXY_STATUS_SUCCESS;
}

// Shared body of the integer readers. T comes from the caller's variable and decides how many
// bytes are taken: 2, 4 or 8. On failure neither value nor the position is touched, so the
// variable keeps what it held before.
template <typename T>
int32_t readInt(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, T& value, const char* function,
                unsigned line, const char* check)
{
    if (!hasRoom(bufSize, usedBufSize, sizeof(T)) || buf == nullptr) {
        GetLogWriter()->LogMessage(-1, function, line, 0ULL, nullptr, "%s", check);
        return CL_PROXY_STATUS_NO_ROOM;
    }
    safentoh(buf + usedBufSize, value);
    usedBufSize += sizeof(T);
    return CL_PROXY_STATUS_SUCCESS;
}

// Shared body of both text writers: the characters, then one NUL, with no length in front.
// findText ends at the first NUL, so only a text without a NUL inside comes back whole.
int32_t writeText(const char* text, size_t length, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The terminator counts as part of the text: "abc" needs 4 bytes, and with 3 left nothing at
    // all is written. Adding in 64 bits keeps the + 1 from wrapping.
    const uint64_t needed = static_cast<uint64_t>(length) + 1;
    if (buf == nullptr || remaining(bufSize, usedBufSize) < needed) {
        CL_MSG_LOG_MASKED(0x8, 3, "Not enough buffer to serialize string, bufSize=%d, usedBufSize=%d, strSize=%d",
                          bufSize, usedBufSize, static_cast<int>(needed));
        return CL_PROXY_STATUS_NO_ROOM;
    }
    std::memcpy(buf + usedBufSize, text, length);
    buf[usedBufSize + length] = '\0';
    usedBufSize += static_cast<uint32_t>(needed);
    return CL_PROXY_STATUS_SUCCESS;
}

// Finds the NUL-terminated text at the position; false (logged) when the rest holds no NUL.
bool findText(const char* buf, uint32_t bufSize, uint32_t usedBufSize, uint32_t& strSize)
{
    const uint32_t rest = remaining(bufSize, usedBufSize);
    // The search is limited to the rest of the buffer, so a text without an end is never followed
    // past bufSize.
    const void* nul = (buf != nullptr && rest > 0) ? std::memchr(buf + usedBufSize, '\0', rest) : nullptr;
    if (nul == nullptr) {
        CL_MSG_LOG_MASKED(0x8, 3, "Not enough buffer to deserialize string, bufSize=%d, usedBufSize=%d, strSize=%d",
                          bufSize, usedBufSize, static_cast<int>(rest + 1));
        return false;
    }
    // The size includes the NUL. For "abc" at position 5 the NUL is at 8, so strSize is 8 - 5 + 1
    // = 4, which is also the distance to the next value. An empty text gives 1.
    strSize = static_cast<uint32_t>(static_cast<const char*>(nul) - (buf + usedBufSize)) + 1;
    return true;
}

// Shared body of both blob writers: the length as a big-endian integer of type Length, then the
// bytes. Three bytes with a uint16_t length take 5 bytes and start with 00 03; with a uint32_t
// length they take 7.
template <typename Length>
int32_t writeBlob(const char* blob, Length blobSize, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const uint64_t needed = sizeof(Length) + static_cast<uint64_t>(blobSize);
    // Length and bytes are checked together, so a blob is written whole or not at all. A null
    // pointer is accepted only with size 0; with another size it gives the same status as a full
    // buffer.
    if (buf == nullptr || remaining(bufSize, usedBufSize) < needed || (blob == nullptr && blobSize != 0)) {
        CL_MSG_LOG_MASKED(0x8, 3, "Not enough buffer to serialize blob, bufSize=%d, usedBufSize=%d, blobSize=%d",
                          bufSize, usedBufSize, static_cast<int>(blobSize));
        return CL_PROXY_STATUS_NO_ROOM;
    }
    // Writing goes through a local position, and usedBufSize changes only once everything is in
    // place. The status of the length write can be ignored because the check above already counted
    // its bytes.
    uint32_t position = usedBufSize;
    ClProxySerializer::serialize(blobSize, buf, bufSize, position);
    // memcpy must not be given a null pointer, even for zero bytes, and an empty blob may come
    // with one.
    if (blobSize != 0)
        std::memcpy(buf + position, blob, blobSize);
    usedBufSize = static_cast<uint32_t>(position + blobSize);
    return CL_PROXY_STATUS_SUCCESS;
}

// Shared body of both blob readers. Length must be the type the writer used, as it sets how many
// prefix bytes are taken. On success blob receives a new malloc copy and its old pointer is
// overwritten without being freed; on failure blob and the position stay as they were and blobSize
// becomes 0.
template <typename Length>
int32_t readBlob(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& blob, Length& blobSize)
{
    // The length is read through a local position, so that a blob cut short does not leave
    // usedBufSize between the length and the bytes.
    uint32_t position = usedBufSize;
    Length length = 0;
    const int32_t status = ClProxySerializer::deserialize(buf, bufSize, position, length);
    // The length is checked against what remains in 64 bits before anything is allocated.
    if (status != CL_PROXY_STATUS_SUCCESS ||
        static_cast<uint64_t>(remaining(bufSize, usedBufSize)) < sizeof(Length) + static_cast<uint64_t>(length)) {
        // The size is logged as 0 when the length itself could not be read.
        CL_MSG_LOG_MASKED(0x8, 3, "Not enough buffer to deserialize blob, bufSize=%d, usedBufSize=%d, blobSize=%d",
                          bufSize, usedBufSize, static_cast<int>(status == CL_PROXY_STATUS_SUCCESS ? length : 0));
        blobSize = 0;
        return CL_PROXY_STATUS_NO_ROOM;
    }
    char* copy = static_cast<char*>(std::malloc(length));
    // malloc(0) may return null, so null counts as a failure only when bytes were asked for. After
    // an empty blob the pointer may therefore be null or not; blobSize tells that it is empty.
    if (copy == nullptr && length != 0) {
        CL_MSG_LOG_ERROR("Failed to allocate %u bytes for a blob", static_cast<unsigned>(length));
        blobSize = 0;
        return CL_PROXY_STATUS_NO_ROOM;
    }
    if (length != 0)
        std::memcpy(copy, buf + position, length);
    blob = copy;
    blobSize = length;
    usedBufSize = static_cast<uint32_t>(position + length);
    return CL_PROXY_STATUS_SUCCESS;
}

} // namespace

// ---- integers ----

int32_t ClProxySerializer::serialize(int16_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The cast to unsigned keeps the bit pattern of a negative value: -2 becomes 0xFFFE and goes
    // out as FF FE. __PRETTY_FUNCTION__ and __LINE__ are taken here, since inside the template
    // they would name writeInt for every integer type.
    return writeInt(value, static_cast<uint16_t>(htons(static_cast<uint16_t>(value))), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( int16_t )");
}

int32_t ClProxySerializer::serialize(int32_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return writeInt(value, static_cast<uint32_t>(htonl(static_cast<uint32_t>(value))), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( int32_t )");
}

int32_t ClProxySerializer::serialize(int64_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // safentoh reads this value back as big-endian, so ywntohll has to deliver it in that order.
    return writeInt(value, ywntohll(static_cast<uint64_t>(value)), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( int64_t )");
}

int32_t ClProxySerializer::serialize(uint16_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return writeInt(value, static_cast<uint16_t>(htons(value)), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( uint16_t )");
}

int32_t ClProxySerializer::serialize(uint32_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return writeInt(value, static_cast<uint32_t>(htonl(value)), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( uint32_t )");
}

int32_t ClProxySerializer::serialize(uint64_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    return writeInt(value, ywntohll(value), buf, bufSize, usedBufSize,
                    __PRETTY_FUNCTION__, __LINE__, "bufSize >= usedBufSize + sizeof( uint64_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int16_t& value)
{
    // The sign comes back through the final cast in safentoh: the bytes FF FE are read as -2.
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( int16_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int32_t& value)
{
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( int32_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int64_t& value)
{
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( int64_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint16_t& value)
{
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( uint16_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint32_t& value)
{
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( uint32_t )");
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint64_t& value)
{
    return readInt(buf, bufSize, usedBufSize, value, __PRETTY_FUNCTION__, __LINE__,
                   "bufSize >= usedBufSize + sizeof( uint64_t )");
}

// ---- texts ----

int32_t ClProxySerializer::serialize(const std::string& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The length comes from size() and not from a search for the end, so writeText reserves the
    // same room that getBufSize counts.
    return writeText(value.c_str(), value.size(), buf, bufSize, usedBufSize);
}

int32_t ClProxySerializer::serialize(const char* value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // A null text is written like an empty one, as a single NUL, and getBufSize counts 1 for it
    // too. The receiver cannot tell the two apart.
    if (value == nullptr)
        value = "";
    return writeText(value, std::strlen(value), buf, bufSize, usedBufSize);
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, std::string& value)
{
    uint32_t strSize = 0;
    if (!findText(buf, bufSize, usedBufSize, strSize))
        return CL_PROXY_STATUS_NO_ROOM;
    // The NUL is left out of the string but still counted in the position: "abc" assigns 3
    // characters and moves on by 4.
    value.assign(buf + usedBufSize, strSize - 1);
    usedBufSize += strSize;
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& value)
{
    uint32_t strSize = 0;
    if (!findText(buf, bufSize, usedBufSize, strSize))
        return CL_PROXY_STATUS_NO_ROOM;
    char* copy = static_cast<char*>(std::malloc(strSize));
    // The position and value are changed only after the allocation has worked, so a failure here
    // leaves both as they were.
    if (copy == nullptr) {
        CL_MSG_LOG_ERROR("Failed to allocate %u bytes for a text", strSize);
        return CL_PROXY_STATUS_NO_ROOM;
    }
    // strSize covers the NUL, so the copy is already terminated.
    std::memcpy(copy, buf + usedBufSize, strSize);
    // The previous pointer is not freed; a caller that reuses the variable must release the old
    // text first. The new one is released with free().
    value = copy;
    usedBufSize += strSize;
    return CL_PROXY_STATUS_SUCCESS;
}

// ---- blobs ----

int32_t ClProxySerializer::serialize(const char* blob, uint16_t blobSize, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    // The type of blobSize alone picks this form with its 2-byte length. The receiver must pass a
    // uint16_t as well, or it would take two bytes of the blob as part of the length.
    return writeBlob(blob, blobSize, buf, bufSize, usedBufSize);
}

int32_t ClProxySerializer::serialize(const char* blob, uint32_t blobSize, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    return writeBlob(blob, blobSize, buf, bufSize, usedBufSize);
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& blob,
                                       uint16_t& blobSize)
{
    return readBlob(buf, bufSize, usedBufSize, blob, blobSize);
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& blob,
                                       uint32_t& blobSize)
{
    return readBlob(buf, bufSize, usedBufSize, blob, blobSize);
}

// ---- pairs, lists and maps ----
// The writers do not combine the element statuses: a caller that must know whether the whole
// value fitted compares the position with the size it computed.

int32_t ClProxySerializer::serialize(const StringPair& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // The two texts follow each other without a count: ("a", "bc") becomes 'a', NUL, 'b', 'c',
    // NUL, which is 5 bytes.
    serialize(value.first, buf, bufSize, usedBufSize);
    serialize(value.second, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::serialize(const UInt64Pair& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Two 8-byte values and no prefix, 16 bytes in all, which is the fixed size getBufSize gives
    // for this pair.
    serialize(value.first, buf, bufSize, usedBufSize);
    serialize(value.second, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::serialize(const std::list<std::string>& value, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    // The cast selects the 4-byte overload whatever the width of size_t is; the readers and
    // getBufSize both expect a 4-byte count.
    serialize(static_cast<uint32_t>(value.size()), buf, bufSize, usedBufSize);
    // An element that does not fit leaves the position unchanged and the loop goes on, so a
    // shorter one after it may still be written. The final position then stays below the computed
    // size.
    for (const std::string& element : value)
        serialize(element, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::serialize(const std::list<StringPair>& value, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    serialize(static_cast<uint32_t>(value.size()), buf, bufSize, usedBufSize);
    for (const StringPair& element : value)
        serialize(element, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::serialize(const std::list<UInt64Pair>& value, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    serialize(static_cast<uint32_t>(value.size()), buf, bufSize, usedBufSize);
    for (const UInt64Pair& element : value)
        serialize(element, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::serialize(const std::map<std::string, std::string>& value, char* buf, uint32_t bufSize,
                                     uint32_t& usedBufSize)
{
    serialize(static_cast<uint32_t>(value.size()), buf, bufSize, usedBufSize);
    // std::map iterates in key order, so equal maps give equal bytes. The wire form is the same as
    // that of a list of text pairs.
    for (const auto& element : value) {
        serialize(element.first, buf, bufSize, usedBufSize);
        serialize(element.second, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

// The readers of composite values add only elements that were read whole. A count that
// promises more elements than the bytes hold stops the read at the first element that does not
// fit, with status 6; every element takes at least one byte, so a count from the wire never
// drives more work than the buffer's size.

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, StringPair& value)
{
    deserialize(buf, bufSize, usedBufSize, value.first);
    deserialize(buf, bufSize, usedBufSize, value.second);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, UInt64Pair& value)
{
    deserialize(buf, bufSize, usedBufSize, value.first);
    deserialize(buf, bufSize, usedBufSize, value.second);
    return CL_PROXY_STATUS_SUCCESS;
}

namespace {

// Reads both texts or reports why not. The position moves only when the two were read, so a pair
// cut short leaves usedBufSize at the start of the pair; pair.first may already hold the new text
// by then.
int32_t readStringPair(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, ClProxySerializer::StringPair& pair)
{
    uint32_t position = usedBufSize;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, position, pair.first);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::deserialize(buf, bufSize, position, pair.second);
    if (status == CL_PROXY_STATUS_SUCCESS)
        usedBufSize = position;
    return status;
}

// The same all-or-nothing step for two integers. With 12 bytes left the first value reads, the
// second does not, and usedBufSize stays in front of the pair.
int32_t readUInt64Pair(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, ClProxySerializer::UInt64Pair& pair)
{
    uint32_t position = usedBufSize;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, position, pair.first);
    if (status == CL_PROXY_STATUS_SUCCESS)
        status = ClProxySerializer::deserialize(buf, bufSize, position, pair.second);
    if (status == CL_PROXY_STATUS_SUCCESS)
        usedBufSize = position;
    return status;
}

// The costOf overloads give the memory one kept element is charged for: the list node, the object
// itself and what heapOf counts for its text. This can be far more than the bytes on the wire,
// where an empty text takes just one.
uint64_t costOf(const std::string& text) { return ClElementBudget::kNodeBytes + sizeof text + ClElementBudget::heapOf(text); }
uint64_t costOf(const ClProxySerializer::StringPair& pair)
{
    return ClElementBudget::kNodeBytes + sizeof pair + ClElementBudget::heapOf(pair.first) +
           ClElementBudget::heapOf(pair.second);
}
// Plain integers own no further memory, so the node and the pair itself are the whole cost.
uint64_t costOf(const ClProxySerializer::UInt64Pair& pair) { return ClElementBudget::kNodeBytes + sizeof pair; }

// A count, then that many elements; stops at the first element that does not read whole.
template <typename List, typename ReadOne>
int32_t readCountedList(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, List& value, ReadOne readOne)
{
    // The count is read straight into the caller's position. If the list then breaks off, the
    // position stands behind the last element that was consumed, not back at the count.
    uint32_t count = 0;
    int32_t status = ClProxySerializer::deserialize(buf, bufSize, usedBufSize, count);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    // One element is reused for all rounds; push_back copies it, and the next read overwrites it.
    // value is not cleared first, so new elements are added behind those it already holds.
    typename List::value_type element;
    for (uint32_t i = 0; i < count; ++i) {
        status = readOne(element);
        // The charge comes after the read, when the element's size is known, and before push_back,
        // so an element the budget refuses is not kept even though its bytes are consumed.
        // Elements added earlier stay in the list.
        if (status == CL_PROXY_STATUS_SUCCESS)
            status = ClElementBudget::charge(costOf(element));
        if (status != CL_PROXY_STATUS_SUCCESS)
            return status;
        value.push_back(element);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

} // namespace

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                       std::list<std::string>& value)
{
    // The lambda captures usedBufSize by reference, the same variable the template receives, and
    // this is how one element's read moves the start of the next.
    return readCountedList(buf, bufSize, usedBufSize, value,
                           [&](std::string& element) { return deserialize(buf, bufSize, usedBufSize, element); });
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                       std::list<StringPair>& value)
{
    // readStringPair is used because its status tells whether both halves were read, and the loop
    // needs that to stop.
    return readCountedList(buf, bufSize, usedBufSize, value,
                           [&](StringPair& element) { return readStringPair(buf, bufSize, usedBufSize, element); });
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                       std::list<UInt64Pair>& value)
{
    // A count of 3 followed by only 40 bytes yields two pairs and status 6, with 4 + 32 = 36 bytes
    // consumed.
    return readCountedList(buf, bufSize, usedBufSize, value,
                           [&](UInt64Pair& element) { return readUInt64Pair(buf, bufSize, usedBufSize, element); });
}

int32_t ClProxySerializer::deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                                       std::map<std::string, std::string>& value)
{
    uint32_t count = 0;
    int32_t status = deserialize(buf, bufSize, usedBufSize, count);
    if (status != CL_PROXY_STATUS_SUCCESS)
        return status;
    StringPair element;
    for (uint32_t i = 0; i < count; ++i) {
        status = readStringPair(buf, bufSize, usedBufSize, element);
        // A tree node holds more links than a list node, so two more pointers are charged, 16
        // bytes on a 64-bit platform. The charge is made for each pair read, also when its key is
        // already in the map.
        if (status == CL_PROXY_STATUS_SUCCESS)
            status = ClElementBudget::charge(costOf(element) + 2 * sizeof(void*));
        if (status != CL_PROXY_STATUS_SUCCESS)
            return status;
        // Assignment lets the last pair win when a key occurs twice, and it also replaces an entry
        // the map held before the call. The map can therefore end up with fewer entries than the
        // count.
        value[element.first] = element.second;
    }
    return CL_PROXY_STATUS_SUCCESS;
}

// ---- sizes ----

uint32_t ClProxySerializer::getBufSize(const std::string& value)
{
    // The extra byte is the NUL that writeText adds.
    return static_cast<uint32_t>(value.size() + 1);
}

uint32_t ClProxySerializer::getBufSize(const char* value)
{
    return static_cast<uint32_t>((value != nullptr ? std::strlen(value) : 0) + 1);
}

uint32_t ClProxySerializer::getBufSize(const char*, uint16_t blobSize)
{
    // The 2 is the uint16_t length in front of the bytes: a blob of 300 bytes takes 302. The
    // pointer plays no part, so a null one is fine here.
    return 2u + blobSize;
}

uint32_t ClProxySerializer::getBufSize(const char*, uint32_t blobSize)
{
    return 4u + blobSize;
}

uint32_t ClProxySerializer::getBufSize(const std::list<std::string>& value)
{
    // Starts with the 4-byte count, which is written for an empty list too. The list {"a", "bc"}
    // takes 4 + 2 + 3 = 9 bytes.
    uint32_t size = 4;
    for (const std::string& element : value)
        size += getBufSize(element);
    return size;
}

uint32_t ClProxySerializer::getBufSize(const StringPair& value)
{
    return getBufSize(value.first) + getBufSize(value.second);
}

uint32_t ClProxySerializer::getBufSize(const std::list<StringPair>& value)
{
    uint32_t size = 4;
    for (const StringPair& element : value)
        size += getBufSize(element);
    return size;
}

uint32_t ClProxySerializer::getBufSize(const std::list<UInt64Pair>& value)
{
    // Pairs of integers have a fixed width, so no loop is needed: three pairs take 4 + 48 = 52
    // bytes.
    return static_cast<uint32_t>(4 + 16 * value.size());
}

uint32_t ClProxySerializer::getBufSize(const std::map<std::string, std::string>& value)
{
    // Adds up keys and values directly, which gives the same total as a list of the same pairs.
    uint32_t size = 4;
    for (const auto& element : value)
        size += getBufSize(element.first) + getBufSize(element.second);
    return size;
}
