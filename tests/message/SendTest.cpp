// The messages' own socket writes: header and length first, then the data in place.
#include <sys/socket.h>
#include <unistd.h>

#include "MessageTestSupport.h"
#include "message/ClBlobMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "net/CZeSocket.h"

namespace {

// A packet socket pair shows each write as one packet.
class MessageSendTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds));
        sender.AttachConnectedSocket(fds[0]);
    }
    // The two ends are closed in different ways: fds[0] was handed to sender and is left to its
    // Close(), while fds[1] is closed here unless a test has already done so and set it to -1.
    void TearDown() override
    {
        sender.Close();
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    std::vector<Bytes> packets()
    {
        std::vector<Bytes> out;
        unsigned char buf[256];
        ssize_t n;
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop instead of
        // blocking the test. A packet must fit in the 256 bytes, since a packet socket drops the
        // rest of a longer one.
        while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.push_back(Bytes(buf, buf + n));
        return out;
    }
    Bytes joined(const std::vector<Bytes>& parts)
    {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    int fds[2] = {-1, -1};
    CZeSocket sender;
};

TEST_F(MessageSendTest, BlobMessageGoesAsHeaderAndData)
{
    ClBlobMsg message(CL_MSG_ITEM_DATA, "ABC", 3);
    ASSERT_FALSE(message.send(sender).IsError());
    const std::vector<Bytes> parts = packets();
    // The first packet has the header and the length, 20 bytes together, and the second has the
    // three data bytes. Joined, they must equal the serialized form.
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(20u, parts[0].size());
    EXPECT_EQ(3u, parts[1].size());
    EXPECT_EQ(loadVector("blob_400a.hex"), joined(parts));
    EXPECT_EQ(wireOf(message), joined(parts));
}

TEST_F(MessageSendTest, PipelineBlockGoesAsPrefixAndData)
{
    char data[] = "xyz";
    ClPipelineBlobMsg message(data, 3);
    _PipelineDataHdr* h = message.GetPipelineDataHdr();
    // The fields get different values, so two that are swapped on the wire would not match the
    // vector.
    h->flags = 5;
    h->dataSize = 3;
    h->compressionType = PP_COMPRESSION_NONE;
    h->reserved1 = 0xA1;
    h->reserved2 = 0xA2;
    h->reserved3 = 0xA3;
    h->reserved4 = 0xA4;
    h->reserved5 = 0xA5;
    h->reserved6 = 0xA6;
    h->reserved7 = 0xB7;
    h->reserved8 = 0xB8;
    ASSERT_FALSE(message.send(sender).IsError());
    const std::vector<Bytes> parts = packets();
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(76u, parts[0].size());
    EXPECT_EQ(3u, parts[1].size());
    EXPECT_EQ(loadVector("pipeline_blob_51.hex"), joined(parts));
    EXPECT_EQ(wireOf(message), joined(parts));
}

TEST_F(MessageSendTest, FailedFirstWriteSendsNoData)
{
    ::close(fds[1]);
    // Keeps TearDown from closing the same descriptor number a second time.
    fds[1] = -1;
    ClBlobMsg blob(CL_MSG_ITEM_DATA, "ABC", 3);
    const CZeError error = blob.send(sender);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(std::string::npos, error.AsString().find("send")) << error.AsString();

    char data[] = "xyz";
    ClPipelineBlobMsg block(data, 3);
    EXPECT_TRUE(block.send(sender).IsError());
}

TEST(SendTest, NoSocketIsAnError)
{
    // This socket was never attached to a descriptor, so the error comes from the socket object
    // and not from a write.
    CZeSocket none;
    ClBlobMsg blob(CL_MSG_ITEM_DATA, "ABC", 3);
    const CZeError error = blob.send(none);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(std::string::npos, error.AsString().find("Not a valid socket")) << error.AsString();
    LogCapture log;
    ClPipelineBlobMsg received; // no magic: logged, then the socket refuses
    EXPECT_TRUE(received.send(none).IsError());
    EXPECT_TRUE(log->has("header.magic == 0xdeafdead"));
}

} // namespace
