#pragma once
// Helpers of the message tests: a log writer that records lines, the hand-derived vectors,
// and whole-message serialization into a byte vector.
#include "support/HexVectors.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"
#include "support/RecordingLogWriter.h"
#include "message/ClProxyMsg.h"

typedef std::vector<unsigned char> Bytes;

// Reads tests/vectors/message/<name>: hex byte pairs, '#' comments.
inline Bytes loadVector(const std::string& name)
{
    const std::string path = std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/message/" + name;
    bool found = false;
    std::vector<unsigned char> bytes = testhex::ReadHexFile(path, &found);
    EXPECT_TRUE(found) << "missing vector " << path;
    return Bytes(bytes.begin(), bytes.end());
}

// The whole wire form of a message, through ClProxyMsg::serialize.
inline Bytes wireOf(ClProxyMsg& message)
{
    char* buf = nullptr;
    uint32_t size = 0;
    const int32_t status = message.serialize(buf, size);
    EXPECT_EQ(0, status);
    Bytes bytes;
    if (buf != nullptr)
        bytes.assign(buf, buf + size);
    std::free(buf);
    return bytes;
}

inline std::string hexOf(const Bytes& bytes) { return testhex::SpacedHex(bytes.data(), bytes.size()); }
