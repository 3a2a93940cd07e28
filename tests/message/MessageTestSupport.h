#pragma once
// Helpers of the message tests: a log writer that records lines, the hand-derived vectors,
// and whole-message serialization into a byte vector.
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
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "missing vector " << path;
    Bytes bytes;
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token)
            bytes.push_back(static_cast<unsigned char>(std::strtoul(token.c_str(), nullptr, 16)));
    }
    return bytes;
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

inline std::string hexOf(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (unsigned char b : bytes) {
        snprintf(part, sizeof part, "%02X ", b);
        text += part;
    }
    return text;
}
