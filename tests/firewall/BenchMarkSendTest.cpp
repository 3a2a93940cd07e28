// The send throughput test against the throughput sink: the start record and the block framing
// as the sink reads them, and the rate from the acknowledgements.
#include <string>
#include <vector>

#include "firewall/ClientTestSupport.h"
#include "peers/ThroughputSink.h"

namespace {

using ywpeer::ThroughputSink;

class FwBenchMarkSend : public fwclient::ClientTest {
protected:
    int run(ThroughputSink& sink, YwFwError* err)
    {
        EXPECT_TRUE(sink.start());
        const int rate = YwFwClient::benchMarkSend("peer", "127.0.0.1", sink.port(), err);
        EXPECT_TRUE(sink.waitDone(60000));
        return rate;
    }
};

TEST_F(FwBenchMarkSend, FramingAndAnEarlyAckOnly)
{
    ThroughputSink sink;
    sink.setSchedule({{0, 1}});
    YwFwError err(5, "stale");
    // One acknowledgement before a whole second has passed leaves the initial rate.
    EXPECT_EQ(run(sink, &err), 102400);
    EXPECT_EQ(err.code, 0);
    EXPECT_EQ(err.text, "");
    const std::vector<uint8_t> start = {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0xEA, 0xF8, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(sink.startRecord(), start);
    const auto lengths = sink.blockLengths();
    ASSERT_EQ(lengths.size(), 1u);
    EXPECT_EQ(lengths.begin()->first, 65536);
    EXPECT_GT(lengths.begin()->second, 0u);
    EXPECT_TRUE(sink.sawEndBlock());
}

TEST_F(FwBenchMarkSend, PeerClosingAtOnceGivesNoRate)
{
    ThroughputSink sink;
    sink.setCloseAtOnce(true);
    YwFwError err;
    EXPECT_EQ(run(sink, &err), -1);
    EXPECT_EQ(err.code, -1);
    EXPECT_EQ(err.text, "Didn't receive a single ACK back.");
    EXPECT_EQ(sink.startRecord().size(), 40u);
}

TEST_F(FwBenchMarkSend, RateFromScheduledAcks)
{
    ThroughputSink sink;
    sink.setSchedule({{4500, 20}});
    YwFwError err;
    const int rate = run(sink, &err);
    EXPECT_EQ(err.text, "");
    const auto sent = sink.ackTimes();
    ASSERT_EQ(sent.size(), 1u);
    // The two clocks start around the start record, one on each side: the sender's whole
    // seconds at the acknowledgements are the sink's within one second either way.
    const unsigned seconds = static_cast<unsigned>(sent[0] / 1000);
    ASSERT_GE(seconds, 4u);
    EXPECT_GE(rate, static_cast<int>(512u * 20u / (seconds + 1)));
    EXPECT_LE(rate, static_cast<int>(512u * 20u / (seconds - 1)));
}

TEST_F(FwBenchMarkSend, NoPeerGivesTheConnectError)
{
    fwclient::Listener gone;
    const int port = gone.port;
    close(gone.fd);
    gone.fd = -1;
    YwFwError err;
    EXPECT_EQ(YwFwClient::benchMarkSend("peer", "127.0.0.1", port, &err), -1);
    EXPECT_NE(err.code, 0);
    EXPECT_FALSE(err.text.empty());
}

} // namespace
