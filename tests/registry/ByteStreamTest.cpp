// Byte streams and the two CRC front ends.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/YwException.h"
#include "files/CZeCRC32.h"
#include "registry/YwChecksum.h"
#include "registry/YwMemoryByteStream.h"
#include "registry/YwStdioByteStream.h"
#include "registry/RegistryTestRoot.h"

namespace {

// Checks the memory, forward-only and stdio byte streams, then the two checksum functions. Refused
// calls are judged by their exact message: messageOf runs a body and returns the text of the
// YwException it threw, or "(no exception)", so a throw that does not come shows up as a text
// mismatch. A stream keeps its position from one call to the next, so within a test the order of
// the statements is part of what is checked. The checksums are compared with fixed values, with
// themselves computed in two pieces, and with CZeCRC32.
std::string messageOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const YwException& error) {
        return error.getMessage();
    }
    return "(no exception)";
}

TEST(MemoryByteStream, ConstructedFromDataIsAtItsEnd)
{
    YwMemoryByteStream stream("0123456789", 10);
    EXPECT_EQ(stream.tell(), 10);
    // Without this seek the read would start at position 10 and find nothing.
    stream.seek(0, 0);
    char buffer[100];
    // Asking for more than is left is no error: the ten bytes come back, and the next read returns
    // 0 for the end.
    EXPECT_EQ(stream.read(buffer, 100), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(stream.read(buffer, 100), 0);
}

TEST(MemoryByteStream, SeekTable)
{
    std::vector<char> hundred(100, 'x');
    YwMemoryByteStream stream(hundred.data(), 100);
    // The rows share one stream, so a relative row starts where the row before it stopped: 5 + 3 =
    // 8, then 8 - 100 is held at 0. With whence 2 a positive offset counts back from the end: 100
    // - 10 = 90, and 200 back is again held at 0.
    struct Row {
        int64_t offset;
        int whence;
        int64_t position;
    } rows[] = {{10, 2, 90}, {200, 2, 0}, {-5, 0, 0}, {5, 0, 5}, {3, 1, 8}, {-100, 1, 0}};
    for (const Row& row : rows) {
        stream.seek(row.offset, row.whence);
        EXPECT_EQ(stream.tell(), row.position) << row.offset << "/" << row.whence;
    }
    // Seeking past the end is allowed, and the stream grows only with the write: one byte at 1000
    // makes the size 1001, and the skipped bytes must read as zeros.
    stream.seek(1000, 0);
    ASSERT_EQ(stream.write("y", 1), 1);
    stream.seek(0, 2);
    EXPECT_EQ(stream.tell(), 1001);
    stream.seek(100, 0);
    std::vector<char> gap(900, 'q');
    EXPECT_EQ(stream.readAll(gap.data(), 900), 900);
    EXPECT_EQ(gap, std::vector<char>(900, '\0'));
}

TEST(MemoryByteStream, WritesStopAtBlockEndsAndWriteAllCompletes)
{
    std::vector<char> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    YwMemoryByteStream one;
    // One write may take less than it was given: here it stops after 32768 bytes, and the other
    // 7232 need a further call, which writeAll makes by itself.
    EXPECT_EQ(one.write(data.data(), 40000), 32768);
    YwMemoryByteStream all;
    all.writeAll(data.data(), 40000);
    EXPECT_EQ(all.tell(), 40000);
    all.seek(0, 0);
    std::vector<char> back(40000);
    EXPECT_EQ(all.readAll(back.data(), 40000), 40000);
    EXPECT_EQ(back, data);
}

TEST(MemoryByteStream, TruncateShrinksOnlyAndClearsTheTail)
{
    std::vector<char> data(70000, 'a');
    YwMemoryByteStream stream(data.data(), 70000);
    // A length above the current size changes nothing, so the end is still at 70000.
    stream.truncate(100000);
    stream.seek(0, 2);
    EXPECT_EQ(stream.tell(), 70000);
    // The position was 70000, past the new end, and must come back to 40000 with it.
    stream.truncate(40000);
    EXPECT_EQ(stream.tell(), 40000);
    // Growing again reads zeros where the old bytes were.
    stream.seek(50000, 0);
    // Writing at 50000 brings the cut range from 40000 on back into the stream, where 'a' bytes
    // would show if truncate had only lowered the size.
    stream.write("z", 1);
    stream.seek(40000, 0);
    char byte = 'x';
    stream.read(&byte, 1);
    EXPECT_EQ(byte, '\0');
    stream.truncate(0);
    EXPECT_EQ(stream.tell(), 0);
    char buffer[4];
    EXPECT_EQ(stream.read(buffer, 4), 0);
}

TEST(MemoryByteStream, RefusesPositionsPastTwoGiB)
{
    YwMemoryByteStream stream;
    // The cast comes before the addition because INT32_MAX + 1 would overflow an int.
    EXPECT_EQ(messageOf([&] { stream.seek(static_cast<int64_t>(INT32_MAX) + 1, 0); }),
              "Seeking past 2 GiB is not supported by a memory byte stream.");
    // INT32_MAX itself is still a valid position, but one byte written there would end beyond it,
    // so the write is refused.
    stream.seek(INT32_MAX, 0);
    EXPECT_EQ(stream.tell(), INT32_MAX);
    EXPECT_EQ(messageOf([&] { stream.write("a", 1); }),
              "Writing past 2 GiB is not supported by a memory byte stream.");
}

TEST(ByteStream, ReadStringAndRead8AtTheEnd)
{
    // The length is given as 5 because the text holds a zero byte. The first readString stops at
    // that byte and steps over it, the second is ended by the end of the stream, and a third gives
    // an empty string, where read8 throws.
    YwMemoryByteStream stream("ab\0cd", 5);
    stream.seek(0, 0);
    EXPECT_EQ(stream.readString(), "ab");
    EXPECT_EQ(stream.readString(), "cd");
    EXPECT_EQ(stream.readString(), "");
    EXPECT_EQ(messageOf([&] { stream.read8(); }), "Unexpected end of stream encountered.");
    // This call reports its failure in the returned CZeError and does not throw.
    CZeError error = stream.FeedSetEOF(0);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Not Supported.Implementation is in DLPTargetDataStream"), std::string::npos);
}

// Goes only forward, so the base class's seek is used.
class ForwardStream : public YwByteStream {
public:
    explicit ForwardStream(int size) : m_size(size), m_position(0) {}
    int read(void* buffer, int count) override
    {
        // Gives at most what is left: at position 1900 of 2000, a request for 500 yields 100. At
        // the end n is 0, which tells the caller to stop.
        int n = count < m_size - m_position ? count : m_size - m_position;
        if (n <= 0)
            return 0;
        memset(buffer, 'f', static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    // Taking no bytes is deliberate: the writeAll check in the test below depends on it.
    int write(const void*, int) override { return 0; }
    int64_t tell() const override { return m_position; }
    void truncate(int64_t) override {}

private:
    int m_size;
    int m_position;
};

TEST(ByteStream, ForwardOnlySeek)
{
    ForwardStream stream(2000);
    // Only read moves m_position, so a seek can get ahead only by reading bytes away: 700 here,
    // then 300 more to reach 1000.
    stream.seek(700, 1);
    EXPECT_EQ(stream.tell(), 700);
    stream.seek(1000, 0);
    EXPECT_EQ(stream.tell(), 1000);
    EXPECT_EQ(messageOf([&] { stream.seek(-1, 1); }), "Seeking backward is not supported by this byte stream.");
    EXPECT_EQ(messageOf([&] { stream.seek(10, 0); }), "Seeking backward is not supported by this byte stream.");
    EXPECT_EQ(messageOf([&] { stream.seek(0, 2); }), "Seeking from the end is not supported by this byte stream.");
    EXPECT_EQ(messageOf([&] { stream.seek(0, 7); }), "Invalid value for 'whence' passed as input.");
    // A target past the end is not an error either: the seek stops at 2000, where read returns 0.
    stream.seek(5000, 0);
    EXPECT_EQ(stream.tell(), 2000);
    // A stream that takes nothing makes writeAll fail instead of looping.
    EXPECT_EQ(messageOf([&] { stream.writeAll("abc", 3); }), "The byte stream accepted no data.");
}

TEST(StdioByteStream, ModesAndDescriptors)
{
    const std::string path = regtest::g_root + "/stdio-stream-file";
    {
        // The upper-case mode letter is accepted too. The stream lives in its own block so that it
        // is gone before the file is opened again for reading.
        YwStdioByteStream out(path.c_str(), "W");
        out.writeAll("hello", 5);
        EXPECT_EQ(out.tell(), 5);
        EXPECT_EQ(messageOf([&] { char c; out.read(&c, 1); }), "The stream has not been open for reading.");
    }
    {
        YwStdioByteStream in(path.c_str(), "r");
        char buffer[8];
        EXPECT_EQ(in.readAll(buffer, 8), 5);
        // Here a negative offset counts back from the end, 5 - 2 = 3, unlike the memory stream,
        // where a positive one does.
        in.seek(-2, 2);
        EXPECT_EQ(in.tell(), 3);
        EXPECT_EQ(messageOf([&] { in.write("x", 1); }), "The stream has not been open for writing.");
    }
    EXPECT_EQ(messageOf([&] { YwStdioByteStream bad(path.c_str(), "rx"); }), "Illegal mode 'rx' passed as input.");
    const std::string missing = messageOf([&] { YwStdioByteStream bad((path + ".none").c_str(), "r"); });
    // Only the start of the message is compared, as the reason after the colon is left open.
    EXPECT_EQ(missing.rfind("Couldn't open " + path + ".none: ", 0), 0u) << missing;

    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        // No mode is passed with a descriptor, yet reading from this write-only one must be
        // refused with the same message as above.
        YwStdioByteStream stream(fd);
        EXPECT_EQ(messageOf([&] { char c; stream.read(&c, 1); }), "The stream has not been open for reading.");
        stream.close();
    }
    EXPECT_EQ(write(fd, "H", 1), 1) << "the caller's descriptor stays open";
    close(fd);
    unlink(path.c_str());
}

TEST(Checksums, CheckValuesPiecesAndTheCore)
{
    const char* text = "123456789";
    // The functions work on the raw register: the caller sets it to all ones and inverts the
    // result, which is why both the register and its complement are checked.
    uint32_t crc = 0xFFFFFFFFu;
    yw_crc32(text, 9, &crc);
    EXPECT_EQ(crc, 0x340BC6D9u);
    EXPECT_EQ(~crc, 0xCBF43926u);
    uint32_t castagnoli = 0xFFFFFFFFu;
    yw_crc32c(text, 9, &castagnoli);
    EXPECT_EQ(castagnoli, 0x1CF96D7Cu);
    EXPECT_EQ(~castagnoli, 0xE3069283u);

    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(25);
    for (int round = 0; round < 20; ++round) {
        std::vector<unsigned char> data(random() % 3000);
        for (auto& b : data)
            b = static_cast<unsigned char>(random());
        // The test for empty data avoids a remainder by zero. The cut may be 0, so an empty first
        // piece is covered as well.
        const size_t cut = data.empty() ? 0 : random() % data.size();
        // Starting values other than all ones show that a checksum can be carried on from any
        // register, as the second piece does.
        uint32_t whole = 0x12345678u, pieces = 0x12345678u, wholeC = 0x9u, piecesC = 0x9u;
        yw_crc32(data.data(), data.size(), &whole);
        yw_crc32(data.data(), cut, &pieces);
        yw_crc32(data.data() + cut, data.size() - cut, &pieces);
        yw_crc32c(data.data(), data.size(), &wholeC);
        yw_crc32c(data.data(), cut, &piecesC);
        yw_crc32c(data.data() + cut, data.size() - cut, &piecesC);
        EXPECT_EQ(whole, pieces);
        EXPECT_EQ(wholeC, piecesC);
        EXPECT_EQ(whole, CZeCRC32::Advance(0x12345678u, data.data(), data.size()));
        EXPECT_EQ(wholeC, CZeCRC32::AdvanceCastagnoli(0x9u, data.data(), data.size()));
    }
    uint32_t unchanged = 77;
    yw_crc32(text, 0, &unchanged);
    EXPECT_EQ(unchanged, 77u);
}

} // namespace
