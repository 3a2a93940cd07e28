/*
 * Declares the status codes of the message layer, two helpers that move integers to and from
 * unaligned memory, and the set of static functions that write, read and measure protocol values.
 * The overloads form triples: for a given type, serialize, deserialize and getBufSize must agree
 * on the same wire form, so a change to one means changing the other two. The wire carries no type
 * marks, so the receiver has to read with the same types in the same order as the sender wrote. No
 * state is kept between calls except the usedBufSize the caller passes along.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

// Status codes of the message layer.
constexpr int32_t CL_PROXY_STATUS_SUCCESS = 0;
constexpr int32_t CL_PROXY_STATUS_INVALID = 1;   // invalid content
constexpr int32_t CL_PROXY_STATUS_BAD_MAGIC = 5; // invalid magic
constexpr int32_t CL_PROXY_STATUS_NO_ROOM = 6;   // not enough room or bytes
// A received body would cost more memory than its budget allows (ClElementBudget).
constexpr int32_t CL_PROXY_STATUS_OVER_BUDGET = 14;

// Stores the value's bytes as they are in memory at any address.
template <typename T>
inline void safeCopy(void* destination, T value)
{
    // Limits the helper to plain integers, whose bytes can be copied as they are. The byte order
    // is not changed here, so a value bound for the wire must be converted first.
    static_assert(std::is_integral<T>::value, "integers only");
    std::memcpy(destination, &value, sizeof(T));
}

// Reads sizeof(T) bytes at any address as a big-endian value; returns it in host order.
template <typename T>
inline T safentoh(const void* source, T& target)
{
    static_assert(std::is_integral<T>::value, "integers only");
    // The unsigned type of the same width serves as a step between the 64-bit sum and T, so that a
    // signed target gets exactly its own bits.
    typedef typename std::make_unsigned<T>::type U;
    // Unsigned bytes matter here: a plain char of 0xFF could be negative and would spoil the
    // higher bits when combined.
    const unsigned char* p = static_cast<const unsigned char*>(source);
    uint64_t value = 0;
    // Shifting builds the number from the first byte down, so the result does not depend on the
    // host's byte order. The bytes 12 34 give 0x12 and then 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i)
        value = (value << 8) | p[i];
    target = static_cast<T>(static_cast<U>(value));
    return target;
}

// Writer and reader of the protocol's primitive values over a caller's buffer. The position is
// advanced on success and left unchanged on failure. Every integer is big-endian on the wire.
class ClProxySerializer {
public:
    typedef std::pair<std::string, std::string> StringPair;
    typedef std::pair<uint64_t, uint64_t> UInt64Pair;

    // Writers.
    static int32_t serialize(int16_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    // The static type of the argument decides the width on the wire, so a cast or a changed
    // variable type changes the format. An int32_t takes 4 bytes, an int64_t 8.
    static int32_t serialize(int32_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(int64_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(uint16_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(uint32_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(uint64_t value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    // Texts end with a NUL and carry no length.
    static int32_t serialize(const std::string& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    // Accepts null and writes it as an empty text.
    static int32_t serialize(const char* value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    // A pointer with a size is written as a blob, a pointer alone as a text. The type of the size
    // selects a 2-byte or a 4-byte length in front.
    static int32_t serialize(const char* blob, uint16_t blobSize, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);
    static int32_t serialize(const char* blob, uint32_t blobSize, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);
    // Lists and maps start with a uint32_t count. Their writers return success even when elements
    // did not fit, so the position has to be checked afterwards.
    static int32_t serialize(const std::list<std::string>& value, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);
    static int32_t serialize(const StringPair& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(const std::list<StringPair>& value, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);
    static int32_t serialize(const UInt64Pair& value, char* buf, uint32_t bufSize, uint32_t& usedBufSize);
    static int32_t serialize(const std::list<UInt64Pair>& value, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);
    static int32_t serialize(const std::map<std::string, std::string>& value, char* buf, uint32_t bufSize,
                             uint32_t& usedBufSize);

    // Readers. Text and blob copies are allocated with malloc and belong to the caller.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int16_t& value);
    // The type of the target variable selects how many bytes are read; it must match the type that
    // was written.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int32_t& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, int64_t& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint16_t& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint32_t& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, uint64_t& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, std::string& value);
    // Sets value to a new terminated copy, to be released with free(). A pointer already held
    // there is not freed.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& value);
    // blobSize is set to 0 on failure, while blob keeps its old pointer. So blobSize or the
    // status, not the pointer, tells whether there is data.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& blob,
                               uint16_t& blobSize);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, char*& blob,
                               uint32_t& blobSize);
    // Adds to the list without clearing it. When the bytes run out or the budget is used up, the
    // elements read so far stay in the list and the position stays behind the bytes already
    // consumed.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                               std::list<std::string>& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, StringPair& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                               std::list<StringPair>& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize, UInt64Pair& value);
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                               std::list<UInt64Pair>& value);
    // Reads into the map as it is: new keys are added, and for a repeated key the later value
    // counts.
    static int32_t deserialize(const char* buf, uint32_t bufSize, uint32_t& usedBufSize,
                               std::map<std::string, std::string>& value);

    // Wire sizes, as the writers would write the values.
    static uint32_t getBufSize(int16_t) { return 2; }
    // The argument's value is ignored; only its type matters, as it does for the writer.
    static uint32_t getBufSize(int32_t) { return 4; }
    static uint32_t getBufSize(int64_t) { return 8; }
    static uint32_t getBufSize(uint16_t) { return 2; }
    static uint32_t getBufSize(uint32_t) { return 4; }
    static uint32_t getBufSize(uint64_t) { return 8; }
    static uint32_t getBufSize(const std::string& value);
    static uint32_t getBufSize(const char* value);
    // Only the size is used; the blob itself is not looked at.
    static uint32_t getBufSize(const char* blob, uint16_t blobSize);
    static uint32_t getBufSize(const char* blob, uint32_t blobSize);
    static uint32_t getBufSize(const std::list<std::string>& value);
    static uint32_t getBufSize(const StringPair& value);
    static uint32_t getBufSize(const std::list<StringPair>& value);
    // Two values of 8 bytes each, without a prefix.
    static uint32_t getBufSize(const UInt64Pair&) { return 16; }
    static uint32_t getBufSize(const std::list<UInt64Pair>& value);
    static uint32_t getBufSize(const std::map<std::string, std::string>& value);
};
