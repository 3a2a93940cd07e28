/*
 * Checks how ClProxyFileHeaderSerializer writes and reads the item header in its two versions,
 * against stored byte vectors and damaged copies of them. A header is put in with setHeader or
 * deserialize and taken out with getHeader. The used counter is both the start offset and the
 * result: it moves past the header on success and stays put on failure.
 */
#include <cstring>

#include "MessageTestSupport.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "message/ClProxySerializer.h"

namespace {

// The values differ from each other so that two swapped fields change the bytes; the three times
// differ only in their last digit.
ClProxyFileHeader sampleHeader()
{
    ClProxyFileHeader h;
    h.fileName = "a";
    h.mode = 0x81A4;
    h.uid = 1000;
    h.gid = 100;
    h.size = 0x1234;
    h.ctime = 0x5F5E1000;
    h.mtime = 0x5F5E1001;
    h.atime = 0x5F5E1002;
    h.extra1 = 0xE1;
    h.extra2 = 0xE2;
    return h;
}

// Sizes the buffer by getBufSize and requires it to be filled exactly, which ties the predicted
// size to the written one.
Bytes write(ClProxyFileHeaderSerializer& serializer)
{
    Bytes out(serializer.getBufSize());
    uint32_t used = 0;
    EXPECT_EQ(0, serializer.serialize(reinterpret_cast<char*>(out.data()), uint32_t(out.size()), used));
    EXPECT_EQ(out.size(), used);
    return out;
}

TEST(FileHeaderTest, Version1MatchesTheVector)
{
    ClProxyFileHeaderSerializer serializer;
    serializer.setHeader(sampleHeader());
    // Magic and version take 8 bytes, the one-letter name 2 with its NUL, and the remaining fields
    // 72.
    EXPECT_EQ(82u, serializer.getBufSize());
    EXPECT_EQ(1u, serializer.getVersion());
    EXPECT_EQ(loadVector("item_header_v1.hex"), write(serializer));
}

TEST(FileHeaderTest, Version2MatchesTheVector)
{
    ClProxyFileHeaderVersion2 h2;
    // Assigning through a base reference fills the shared fields only; extendedFlags is set
    // separately.
    static_cast<ClProxyFileHeader&>(h2) = sampleHeader();
    h2.extendedFlags = 4;
    ClProxyFileHeaderSerializer serializer;
    // The argument's type selects version 2, whose header is 8 bytes longer than version 1.
    serializer.setHeader(h2);
    EXPECT_EQ(90u, serializer.getBufSize());
    EXPECT_EQ(loadVector("item_header_v2.hex"), write(serializer));
}

TEST(FileHeaderTest, ReadBothVectorsBack)
{
    for (const char* name : {"item_header_v1.hex", "item_header_v2.hex"}) {
        SCOPED_TRACE(name);
        Bytes wire = loadVector(name);
        // Received headers follow the item's identifier text.
        Bytes blob = {'i', 'd', 0};
        blob.insert(blob.end(), wire.begin(), wire.end());
        std::string id;
        uint32_t used = 0;
        const char* data = reinterpret_cast<const char*>(blob.data());
        ASSERT_EQ(0, ClProxySerializer::deserialize(data, uint32_t(blob.size()), used, id));
        ClProxyFileHeaderSerializer serializer;
        // Reading starts at offset 3, just behind the identifier and its NUL, and ends at 85 for
        // version 1 or 93 for version 2.
        ASSERT_EQ(0, serializer.deserialize(data, uint32_t(blob.size()), used));
        EXPECT_EQ(blob.size(), used);
        ClProxyFileHeaderVersion2 h;
        serializer.getHeader(h);
        EXPECT_EQ("a", h.fileName);
        EXPECT_EQ(0xDEEDBEEDu, h.magic);
        EXPECT_EQ(0x81A4u, h.mode);
        EXPECT_EQ(1000u, h.uid);
        EXPECT_EQ(100u, h.gid);
        EXPECT_EQ(0x1234u, h.size);
        EXPECT_EQ(0x5F5E1000u, h.ctime);
        EXPECT_EQ(0x5F5E1001u, h.mtime);
        EXPECT_EQ(0x5F5E1002u, h.atime);
        EXPECT_EQ(0xE1u, h.extra1);
        EXPECT_EQ(0xE2u, h.extra2);
        // A version-1 header read from the wire gives 0, whereas one passed to setHeader gives 1,
        // as VersionViewsAndSizes shows.
        EXPECT_EQ(serializer.getVersion() == 2 ? 4u : 0u, h.extendedFlags);
    }
}

TEST(FileHeaderTest, FailuresLeaveThePosition)
{
    struct Case {
        const char* name;
        size_t offset; // byte to change (or cut at when value < 0)
        // Zero or more is the new byte value; -10 marks the cut inside the name; another negative
        // value is the length to keep, so -50 keeps 50 bytes.
        int value;
        int32_t status;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"bad magic", 3, 0x01, 5, "Invalid file header magic=0xdeedbe01"},
        {"version 3", 7, 0x03, 1, "Invalid file header version=3"},
        {"name without NUL", 0, -10, 6, "Failed to deserialize fileName"},
        {"cut in the words", 0, -50, 6, nullptr},
        {"cut in the magic", 0, -3, 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes wire = loadVector("item_header_v1.hex");
        if (c.value >= 0)
            wire[c.offset] = static_cast<unsigned char>(c.value);
        else if (c.value == -10)
            wire.resize(9); // magic, version and the name's first byte
        else
            wire.resize(static_cast<size_t>(-c.value));
        ClProxyFileHeaderSerializer serializer;
        uint32_t used = 0;
        LogCapture log;
        EXPECT_EQ(c.status, serializer.deserialize(reinterpret_cast<const char*>(wire.data()), uint32_t(wire.size()),
                                                   used));
        // This holds even for the 50-byte cut, which still contains the magic, version and name: a
        // partly read header does not move the position.
        EXPECT_EQ(0u, used);
        EXPECT_TRUE(c.line == nullptr || log->has(c.line));
        ClProxyFileHeader h;
        serializer.getHeader(h);
        EXPECT_EQ("", h.fileName); // cleared after a failed read
    }

    // The first word 00 00 00 01 is a bad magic of value 1.
    const char one[] = {0, 0, 0, 1, 0, 0, 0, 1};
    ClProxyFileHeaderSerializer serializer;
    uint32_t used = 0;
    LogCapture log;
    EXPECT_EQ(5, serializer.deserialize(one, sizeof one, used));
    EXPECT_TRUE(log->has("Invalid file header magic=0x1"));
}

TEST(FileHeaderTest, Version0ReadsLikeVersion1)
{
    Bytes wire = loadVector("item_header_v1.hex");
    wire[7] = 0;
    ClProxyFileHeaderSerializer serializer;
    uint32_t used = 0;
    EXPECT_EQ(0, serializer.deserialize(reinterpret_cast<const char*>(wire.data()), uint32_t(wire.size()), used));
    EXPECT_EQ(82u, used);
    // Version 0 uses the same 82-byte layout and is reported as 0, not raised to 1.
    EXPECT_EQ(0u, serializer.getVersion());
}

TEST(FileHeaderTest, NoRoomWritesNothing)
{
    ClProxyFileHeaderSerializer serializer;
    serializer.setHeader(sampleHeader());
    Bytes out(serializer.getBufSize() + 3, 0xCC);
    // With 4 bytes already used, 81 of the 85 remain, one short of the 82 needed. The 0xCC fill
    // would reveal a partial write.
    uint32_t used = 4;
    LogCapture log;
    EXPECT_EQ(6, serializer.serialize(reinterpret_cast<char*>(out.data()), uint32_t(out.size()), used));
    EXPECT_EQ(4u, used);
    EXPECT_EQ(Bytes(out.size(), 0xCC), out);
    EXPECT_TRUE(log->has("Not enough buffer available to serialize, bufSize=85, usedBufSize=4, neededSize=82"));
}

TEST(FileHeaderTest, VersionViewsAndSizes)
{
    ClProxyFileHeaderSerializer serializer;
    serializer.setHeader(sampleHeader());
    ClProxyFileHeaderVersion2 h2;
    serializer.getHeader(h2);
    EXPECT_EQ(1u, h2.extendedFlags); // a version-1 record seen as version 2

    ClProxyFileHeader empty;
    ClProxyFileHeaderSerializer s1;
    s1.setHeader(empty);
    // An empty name still costs its NUL, so both versions are one byte shorter than with the
    // one-letter name.
    EXPECT_EQ(81u, s1.getBufSize());
    ClProxyFileHeaderSerializer s2;
    s2.setHeader(ClProxyFileHeaderVersion2());
    EXPECT_EQ(89u, s2.getBufSize());
    EXPECT_EQ(2u, s2.getVersion());

    s2.clearHeader();
    ClProxyFileHeader cleared;
    s2.getHeader(cleared);
    EXPECT_EQ("", cleared.fileName);
}

} // namespace
