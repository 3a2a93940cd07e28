// A connection's send batch: small messages are held and leave together, in order and byte for
// byte as separate sends would have written them; nothing is waited for while they are held; a
// failed write of held messages is a failure of the call that writes them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "connection/ClProxyConnection.h"
#include "connection/ConnectionTestSupport.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClMetadataMsg.h"
#include "message/ClPipelineBlobMsg.h"

namespace sendbatch {

std::string batchWireOf(ClProxyMsg& message)
{
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, message.serialize(buffer, size));
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Reads exactly `size` bytes, each read bounded.
std::string readBatchBytes(int fd, size_t size)
{
    struct timeval limit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string bytes(size, '\0');
    size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, &bytes[have], size - have, 0);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

struct BatchPair {
    BatchPair()
    {
        int client = -1;
        EXPECT_TRUE(conntest::makeSocketPair(client, server));
        CZeSocket socket;
        socket.AttachConnectedSocket(client);
        connection.reset(new ClProxyConnection(socket, true));
    }
    ~BatchPair()
    {
        connection.reset();
        ::close(server);
    }
    int server = -1;
    std::unique_ptr<ClProxyConnection> connection;
};

TEST(SendBatchTest, HeldMessagesLeaveInOrderAsTheirOwnBytesBeforeALargerOneAndAtTheEnd)
{
    BatchPair pair;
    ClProxyConnection& conn = *pair.connection;
    const std::string name = "/set-001/small-00042.bin";
    std::vector<char> small(4183, 's');
    std::vector<char> large(40000, 'L');
    ClBlobMsg header(CL_MSG_ITEM_HEADER, name.c_str(), static_cast<uint32_t>(name.size()));
    ClMetadataMsg announcement(7);
    ClPipelineBlobMsg block(small.data(), static_cast<uint32_t>(small.size()));
    ClBlobMsg big(CL_MSG_ITEM_DATA, static_cast<const char*>(large.data()), static_cast<uint32_t>(large.size()));
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    const std::string held = batchWireOf(header) + batchWireOf(announcement) + batchWireOf(block);

    conn.beginSendBatch();
    ASSERT_FALSE(conn.sendMessage(&header).IsError());
    ASSERT_FALSE(conn.sendMessage(&announcement).IsError());
    ASSERT_FALSE(conn.sendMessageInternal(&block).IsError());
    EXPECT_EQ(0u, conntest::queuedBytes(pair.server)) << "small messages are held within the batch";
    // A larger message is not held: what is held leaves first, then the message.
    ASSERT_FALSE(conn.sendMessage(&big).IsError());
    EXPECT_EQ(held + batchWireOf(big), readBatchBytes(pair.server, held.size() + batchWireOf(big).size()));
    ASSERT_FALSE(conn.sendMessage(&end).IsError());
    EXPECT_EQ(0u, conntest::queuedBytes(pair.server));
    ASSERT_FALSE(conn.endSendBatch().IsError());
    EXPECT_EQ(batchWireOf(end), readBatchBytes(pair.server, batchWireOf(end).size()));
    // Outside a batch every message goes at once.
    ASSERT_FALSE(conn.sendMessage(&announcement).IsError());
    EXPECT_EQ(batchWireOf(announcement), readBatchBytes(pair.server, batchWireOf(announcement).size()));
}

// A request held in a batch would leave the answer's wait running into its time-out.
TEST(SendBatchTest, AReceiveWritesWhatIsHeldBeforeItWaits)
{
    BatchPair pair;
    ClProxyConnection& conn = *pair.connection;
    ClMetadataMsg request(3);
    ClEmptyMsg answer(CL_MSG_END_OF_METADATA);
    const std::string requestBytes = batchWireOf(request);
    const std::string answerBytes = batchWireOf(answer);
    std::string seen;
    std::thread peer([&] {
        seen = readBatchBytes(pair.server, requestBytes.size());
        if (seen == requestBytes)
            ::send(pair.server, answerBytes.data(), answerBytes.size(), MSG_NOSIGNAL);
    });
    conn.beginSendBatch();
    ASSERT_FALSE(conn.sendMessage(&request).IsError());
    ClProxyMsg* reply = nullptr;
    CZeError received = conn.recvMessage(reply, CL_MSG_END_OF_METADATA, 20);
    std::unique_ptr<ClProxyMsg> owned(reply);
    EXPECT_FALSE(conn.endSendBatch().IsError());
    peer.join();
    EXPECT_EQ(requestBytes, seen);
    ASSERT_FALSE(received.IsError()) << received.AsString();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(CL_MSG_END_OF_METADATA, reply->getMsgHeader().type);
}

// The restore thread receives (and may send a service check) while the caller's thread sends:
// a batch is its own thread's, which alone holds and writes its messages.
TEST(SendBatchTest, ABatchIsItsThreadsOwn)
{
    BatchPair pair;
    ClProxyConnection& conn = *pair.connection;
    ClMetadataMsg held(1);
    ClMetadataMsg other(2);
    conn.beginSendBatch();
    ASSERT_FALSE(conn.sendMessage(&held).IsError());
    CZeError otherSent, otherFlushed;
    std::thread otherThread([&] {
        conn.beginSendBatch();
        otherSent = conn.sendMessage(&other);
        otherFlushed = conn.endSendBatch();
    });
    otherThread.join();
    EXPECT_FALSE(otherSent.IsError());
    EXPECT_FALSE(otherFlushed.IsError());
    EXPECT_EQ(batchWireOf(other), readBatchBytes(pair.server, batchWireOf(other).size()))
        << "the other thread's message went at once, the held one stayed";
    EXPECT_EQ(0u, conntest::queuedBytes(pair.server));
    ASSERT_FALSE(conn.endSendBatch().IsError());
    EXPECT_EQ(batchWireOf(held), readBatchBytes(pair.server, batchWireOf(held).size()));
}

TEST(SendBatchTest, AFailedWriteOfHeldMessagesFailsTheCallThatWritesThem)
{
    for (int writer = 0; writer < 3; ++writer) {
        BatchPair pair;
        ClProxyConnection& conn = *pair.connection;
        ClMetadataMsg announcement(9);
        conn.beginSendBatch();
        ASSERT_FALSE(conn.sendMessage(&announcement).IsError());
        conn.getConnectionSocket().Shutdown(1); // no more writes
        CZeError err;
        if (writer == 0) {
            err = conn.endSendBatch();
        } else if (writer == 1) {
            ClProxyMsg* reply = nullptr;
            err = conn.recvMessage(reply, 5);
            delete reply;
            conn.endSendBatch();
        } else {
            std::vector<char> large(40000, 'L');
            ClBlobMsg big(CL_MSG_ITEM_DATA, static_cast<const char*>(large.data()),
                          static_cast<uint32_t>(large.size()));
            err = conn.sendMessage(&big);
            conn.endSendBatch();
        }
        EXPECT_TRUE(err.IsError()) << writer;
        EXPECT_EQ(0u, conntest::queuedBytes(pair.server)) << writer;
    }
}

} // namespace sendbatch
