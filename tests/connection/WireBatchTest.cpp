// The test peers' gathered writes: a batch's bytes are each message's own wire form, blob bytes
// written from where they are; a batch larger than the socket takes at once arrives whole and
// in order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/COBRestoreMsg.h"
#include "message/ClBadEofMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClMetadataMsg.h"
#include "peers/PeerWire.h"
#include "support/HexVectors.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Gives the message's own serialized form, or an empty vector if serializing fails, which the
// caller must check. The buffer belongs to the caller of serialize and is released with free.
Bytes serialized(ClProxyMsg& message)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    Bytes bytes;
    if (message.serialize(buffer, size) == 0)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

Bytes vector(const std::string& name)
{
    bool found = false;
    const Bytes bytes =
        testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/message/" + name, &found);
    // A missing file is recorded as a failure without stopping: the ASSERT macros return from a
    // void function and cannot be used in one that returns a value.
    EXPECT_TRUE(found) << name;
    return bytes;
}

TEST(WireBatchTest, BytesAreEachMessagesOwnWireForm)
{
    // More than 65535 bytes, so the length does not fit in 16 bits.
    const std::string data(70000, 'd');
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ClProxyMsg>()> make;
        const char* vector; // a hand-derived vector of the same message, or null
    };
    const Case cases[] = {
        {"blob", [] { return std::unique_ptr<ClProxyMsg>(new ClBlobMsg(CL_MSG_ITEM_DATA, "ABC", 3)); },
         "blob_400a.hex"},
        {"restore",
         [] { return std::unique_ptr<ClProxyMsg>(new COBRestoreMsg(3, "/a/bc", "", 0x10, 0x20, 65536 + 5, "")); },
         "restore_2a.hex"},
        {"empty blob", [] { return std::unique_ptr<ClProxyMsg>(new ClBlobMsg(CL_MSG_ITEM_DATA, "", 0)); }, nullptr},
        {"large blob",
         [&] {
             return std::unique_ptr<ClProxyMsg>(
                 new ClBlobMsg(CL_MSG_ITEM_DATA, data.data(), static_cast<uint32_t>(data.size())));
         },
         nullptr},
        {"empty", [] { return std::unique_ptr<ClProxyMsg>(new ClEmptyMsg(CL_MSG_GOOD_EOF)); }, nullptr},
        {"bad end", [] { return std::unique_ptr<ClProxyMsg>(new ClBadEofMsg("interrupted by the client")); }, nullptr},
        {"metadata", [] { return std::unique_ptr<ClProxyMsg>(new ClMetadataMsg(0x77)); }, nullptr},
    };
    // Collects the messages of all cases, to show that joining them adds nothing between them and
    // keeps their order.
    ywpeer::WireBatch all;
    Bytes expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ClProxyMsg> message = c.make();
        const Bytes wire = serialized(*message);
        ASSERT_FALSE(wire.empty());
        if (c.vector != nullptr) {
            EXPECT_EQ(vector(c.vector), wire);
        }
        // Both ways in: serialized whole, and a blob's bytes in place.
        ywpeer::WireBatch one;
        // Null for the messages that are not blobs; those can only go in through `add`.
        ClBlobMsg* blob = dynamic_cast<ClBlobMsg*>(message.get());
        ASSERT_TRUE(blob != nullptr ? one.addBlob(*blob) : one.add(*message));
        EXPECT_EQ(wire, one.bytes());
        EXPECT_EQ(wire.size(), one.size());
        // Each message goes in twice, a blob once by each way, so its wire form is appended to
        // `expected` twice. The seven cases make fourteen messages.
        ASSERT_TRUE(all.add(*message));
        ASSERT_TRUE(blob != nullptr ? all.addBlob(*blob) : all.add(*message));
        expected.insert(expected.end(), wire.begin(), wire.end());
        expected.insert(expected.end(), wire.begin(), wire.end());
    }
    EXPECT_EQ(expected, all.bytes());
    // Cleared, it starts again from nothing.
    all.clear();
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(all.bytes().empty());
}

TEST(WireBatchTest, ABatchLargerThanTheSocketTakesArrivesWholeAndInOrder)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // More pieces than one gathered call carries, each with bytes of its own.
    std::vector<std::string> pieces;
    ywpeer::WireBatch batch;
    for (int i = 0; i < 300; ++i) {
        // The pieces have to outlive the write, as the batch may refer to their bytes in place.
        // They are 997 to 1296 bytes long, too long for a string's internal storage, so when the
        // vector grows the strings move but their bytes stay where they are. Neighbouring pieces
        // differ in letter and length, so a swap would show.
        pieces.push_back(std::string(997 + i, static_cast<char>('a' + i % 26)));
        ASSERT_TRUE(batch.addBlob(CL_MSG_ITEM_DATA, pieces.back().data(), static_cast<uint32_t>(pieces.back().size())));
        // Puts 43 serialized messages (i = 0, 7, ... 294) among the blobs, so both kinds of piece
        // meet in one write.
        if (i % 7 == 0) {
            ClEmptyMsg end(CL_MSG_END_OF_METADATA);
            ASSERT_TRUE(batch.add(end));
        }
    }
    const Bytes expected = batch.bytes();
    Bytes received;
    // The reader must be running before the write starts: the batch is over 340,000 bytes, far
    // more than the socket buffers, and the writer can only go on as they are emptied.
    std::thread reader([&] {
        unsigned char buffer[1500];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + n);
    });
    EXPECT_TRUE(ywpeer::writeWireBatch(fds[0], batch));
    ::close(fds[0]);
    // The sending end has to be closed before this join, since the reader's loop ends only when
    // read reports end of stream. `received` is not touched here until the thread is done.
    reader.join();
    ::close(fds[1]);
    EXPECT_EQ(expected.size(), received.size());
    EXPECT_TRUE(expected == received);
}

TEST(WireBatchTest, AWriteToAClosedPeerFails)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ::close(fds[1]);
    ywpeer::WireBatch batch;
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    ASSERT_TRUE(batch.add(end));
    // A plain write to a closed peer raises SIGPIPE, which by default ends the process. Getting
    // false back therefore also shows that the signal did not reach the test with that effect.
    EXPECT_FALSE(ywpeer::writeWireBatch(fds[0], batch));
    ::close(fds[0]);
}

} // namespace
