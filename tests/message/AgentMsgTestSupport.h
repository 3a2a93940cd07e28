#pragma once
// Vector tables of the scan, browse, disaster-recovery, tape and event message tests: each
// case builds a message, compares its wire form with a hand-derived vector, then parses the
// vector back through the factory and checks what the receiver sees.
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "message/ClProxyMsgFactory.h"

struct VectorCase {
    const char* vector;
    std::function<std::unique_ptr<ClProxyMsg>()> build;
    std::function<void(ClProxyMsg&)> check; // on the message parsed from the vector
};

// The receiving path: header, factory object by type, whole-message read.
inline std::unique_ptr<ClProxyMsg> parseThroughFactory(const Bytes& wire, int32_t expectedStatus = 0)
{
    std::vector<char> copy(wire.begin(), wire.end());
    uint32_t used = 0;
    ClProxyMsgHeader header;
    EXPECT_EQ(0, ClProxyMsg::deserializeMsgHeader(copy.data(), static_cast<uint32_t>(copy.size()), used, header));
    std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(header.type));
    EXPECT_TRUE(message != nullptr) << "no class for type " << header.type;
    if (message) {
        EXPECT_EQ(expectedStatus, message->deserialize(copy.data(), static_cast<uint32_t>(copy.size())));
    }
    return message;
}

inline void runVectorCases(const std::vector<VectorCase>& cases)
{
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.vector);
        const Bytes expected = loadVector(c.vector);
        ASSERT_GT(expected.size(), 16u);
        std::unique_ptr<ClProxyMsg> built = c.build();
        // The header held by a sender must match the body that follows it. setArgument leaves
        // the stored size to the argument-list classes' getMsgBodySize, which refreshes it.
        EXPECT_EQ(expected.size() - 16, built->getMsgBodySize());
        EXPECT_EQ(expected.size() - 16, built->getMsgHeader().msgSize);
        EXPECT_EQ(hexOf(expected), hexOf(wireOf(*built)));
        std::unique_ptr<ClProxyMsg> parsed = parseThroughFactory(expected);
        ASSERT_TRUE(parsed != nullptr);
        EXPECT_EQ(hexOf(expected), hexOf(wireOf(*parsed)));
        c.check(*parsed);
    }
}

// The body of a whole wire form.
inline Bytes bodyOf(const Bytes& wire)
{
    return wire.size() > 16 ? Bytes(wire.begin() + 16, wire.end()) : Bytes();
}

// A whole message of `type` around a hand-written body.
inline Bytes wireAround(uint16_t type, const Bytes& body)
{
    const uint32_t size = static_cast<uint32_t>(body.size());
    const unsigned char header[16] = {0xDE, 0xAF, 0xDE, 0xAD, static_cast<unsigned char>(type >> 8),
                                      static_cast<unsigned char>(type), 0, 0, static_cast<unsigned char>(size >> 24),
                                      static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                                      static_cast<unsigned char>(size), 0, 0, 0, 0};
    // Sized once and filled: GCC 12 at -O3 takes an insert into a grown vector for an
    // out-of-bounds copy.
    Bytes wire(sizeof header + body.size());
    std::copy(header, header + sizeof header, wire.begin());
    std::copy(body.begin(), body.end(), wire.begin() + sizeof header);
    return wire;
}

template <typename T>
T& as(ClProxyMsg& message)
{
    T* typed = dynamic_cast<T*>(&message);
    EXPECT_TRUE(typed != nullptr);
    if (typed == nullptr)
        throw std::runtime_error("wrong message class");
    return *typed;
}

// Feeds every truncation of a vector's body, and the vector with each body byte set to 0xFF,
// through the receiving path: no read may fail other than by status, and whatever was read
// must write itself again.
inline void sweepDamagedForms(const char* vector)
{
    SCOPED_TRACE(vector);
    LogCapture quiet;
    const Bytes wire = loadVector(vector);
    const uint16_t type = static_cast<uint16_t>((wire[4] << 8) | wire[5]);
    const Bytes body = bodyOf(wire);
    std::vector<Bytes> damaged;
    for (size_t length = 0; length < body.size(); ++length)
        damaged.push_back(Bytes(body.begin(), body.begin() + length));
    for (size_t i = 0; i < body.size(); ++i) {
        Bytes changed = body;
        changed[i] = 0xFF;
        damaged.push_back(changed);
    }
    for (const Bytes& b : damaged) {
        std::vector<char> copy;
        const Bytes whole = wireAround(type, b);
        copy.assign(whole.begin(), whole.end());
        std::unique_ptr<ClProxyMsg> message(ClProxyMsgFactory::createMsg(static_cast<ClProxyMsgType>(type)));
        ASSERT_TRUE(message != nullptr);
        const int32_t status = message->deserialize(copy.data(), static_cast<uint32_t>(copy.size()));
        EXPECT_TRUE(status == 0 || status == 1 || status == 6) << status;
        if (status == 0) {
            char* out = nullptr;
            uint32_t size = 0;
            const int32_t written = message->serialize(out, size);
            EXPECT_TRUE(written == 0 || written == 1) << written;
            std::free(out);
        }
    }
}
