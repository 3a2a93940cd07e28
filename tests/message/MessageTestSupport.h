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
#include "message/ClProxyMsg.h"

typedef std::vector<unsigned char> Bytes;

struct LogLine {
    int level;
    std::string function;
    std::string text;
};

class RecordingWriter : public CLogWriterWrapperBase {
public:
    std::vector<LogLine> lines;
    int level = 0;

    void LogMessage(int lvl, const char* function, unsigned int line, unsigned long long jobId, const char* second,
                    const char* format, ...) override
    {
        va_list ap;
        va_start(ap, format);
        LogMessageV(lvl, function, line, jobId, second, format, ap);
        va_end(ap);
    }
    void LogMessageV(int lvl, const char* function, unsigned int, unsigned long long, const char*,
                     const char* format, va_list args) override
    {
        char buf[2048];
        vsnprintf(buf, sizeof buf, format, args);
        lines.push_back({lvl, function != nullptr ? function : "", buf});
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return level; }
    void SetDebugLevel(int value) override { level = value; }

    bool has(const std::string& text) const
    {
        for (const LogLine& line : lines)
            if (line.text == text)
                return true;
        return false;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const LogLine& line : lines)
            n += line.text == text ? 1 : 0;
        return n;
    }
};

// Installs a recording writer for the scope; the previous writer comes back at the end.
class LogCapture {
public:
    explicit LogCapture(int level = 0, unsigned mask = 0xFFFF)
        : m_previous(GetLogWriter()), m_writer(boost::make_shared<RecordingWriter>())
    {
        m_writer->level = level;
        m_writer->SetDebugMask(mask);
        SetLogWriter(m_writer);
    }
    ~LogCapture() { SetLogWriter(m_previous); }
    RecordingWriter& operator*() { return *m_writer; }
    RecordingWriter* operator->() { return m_writer.get(); }

private:
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<RecordingWriter> m_writer;
};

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
