// Pre-pipeline negotiation on a data connection: request 0x804B, reply 0x4C.
#include "connection/ProxyFixture.h"
#include "core/FXErrorUtil.h"
#include "message/ClEmptyMsg.h"
#include "peers/DedupeQueryService.h"

namespace {

using conntest::kWaitMs;

// Runs the pre-pipeline configuration exchange between a ClProxyConnection and a loopback proxy
// whose reply is chosen by the test. The config built here becomes the proxy's reply through
// startWith, which also connects; CheckAndConfigurePrepipelineDedupe then sends the request and
// applies the answer. The tests compare the returned error, the stage flags of the connection, the
// state of its pipe and the message types the proxy recorded. Reactions are set after startWith,
// since that call creates the proxy, and before the negotiation sends its request.
_PrePipelineDedupe_Config config(uint32_t compressWhere, uint32_t scheme, uint32_t signatureWhere, uint32_t type)
{
    _PrePipelineDedupe_Config c;
    c.PD_CompressWhere = compressWhere;
    c.PD_CompressionScheme = scheme;
    c.PD_SignatureWhere = signatureWhere;
    c.PD_SignatureType = type;
    c.PD_DedupeBlockSize = 128;
    c.PD_DedupeServerPort = 4321;
    return c;
}

int32_t s_dedupInit = 1;
// Overrides a single setting: returning false for other names leaves their value untouched. The
// fixture's TearDown removes the reader again, so the short time-out does not leak into later
// tests.
bool shortDedupInit(const char* name, int32_t& value)
{
    if (std::string(name) != "TimeOut_DEDUP_INIT")
        return false;
    value = s_dedupInit;
    return true;
}

class NegotiationTest : public conntest::ProxyTest {
protected:
    // Must stay declared before dedupeService, which is constructed from it, because members are
    // initialized in declaration order.
    ywpeer::SignatureStore signatures;
    ywpeer::DedupeQueryService dedupeService{signatures};

    // The fatal assertions in here and in the helpers it calls end only the helper they stand in,
    // so a test continues after a failed start or connect.
    void startWith(const _PrePipelineDedupe_Config& c)
    {
        ywpeer::TestProxy::Options options;
        options.expectOpeningBlock = false;
        options.expectPhrase = false;
        options.prePipelineConfig = c;
        // The dedupe module connects to the query service the reply names.
        if (c.PD_SignatureWhere == 1) {
            // Port 0 means the service has not been started yet. The table calls this several
            // times in one test, so the service is started once and its port reused in later rows.
            if (dedupeService.port() == 0) {
                ASSERT_TRUE(dedupeService.start());
            }
            // Replaces the fixed 4321 from config, where no query service of this test listens.
            options.prePipelineConfig.PD_DedupeServerPort = dedupeService.port();
        }
        startProxy(options);
        connect();
    }
};

TEST_F(NegotiationTest, Table)
{
    // The first row carries scheme 5 and signature type 9 with both stages off and must still
    // succeed: scheme and type count only when their stage is on. The two unsupported rows switch
    // on one stage each, so the error text names the value at fault.
    const struct {
        const char* name;
        _PrePipelineDedupe_Config reply;
        const char* errorText; // null: success
        bool enabled, compression, dedupe;
    } cases[] = {
        {"all off", config(0, 5, 0, 9), nullptr, false, false, false},
        {"unsupported scheme", config(1, 1, 0, 0), "Unsupported Compression Scheme(1)", false, false, false},
        {"unsupported signature type", config(0, 0, 1, 2), "Unsupported Signature type(2)", false, false, false},
        {"compression only", config(1, 0, 0, 0), nullptr, true, true, false},
        {"dedupe only", config(0, 0, 1, 4), nullptr, true, false, true},
        {"both on", config(1, 0, 1, 4), nullptr, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(c.reply);
        CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
        if (c.errorText == nullptr) {
            EXPECT_FALSE(err.IsError()) << err.AsString();
        } else {
            EXPECT_TRUE(FXErrorUtil::IsInt(err, -1)) << err.AsString();
            EXPECT_NE(err.AsString().find(c.errorText), std::string::npos) << err.AsString();
        }
        EXPECT_EQ(connection->isPrePipelineEnabled(), c.enabled);
        EXPECT_EQ(connection->isPrePipelineCompression(), c.compression);
        EXPECT_EQ(connection->isPrePipelineDedupe(), c.dedupe);
        EXPECT_EQ(connection->getProxyPipe().isInitialized(), c.enabled) << "a pipe only when a stage is on";
        if (c.enabled) {
            // The reply carries a port but the host comes from the connection itself, hence the
            // loopback address.
            EXPECT_EQ(connection->getProxyPipe().getHostName(), "127.0.0.1") << "the query server is the peer";
            EXPECT_EQ(connection->getProxyPipe().getConfig().PD_DedupeServerPort,
                      proxy->options().prePipelineConfig.PD_DedupeServerPort);
        }
        // Checked before the service check below is sent, so the negotiation request must be the
        // only message recorded so far.
        EXPECT_EQ(proxy->messageTypes(0), std::vector<uint16_t>{0x804B});
        // Every later message still reaches the peer, through the pipe or straight.
        ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
        EXPECT_FALSE(connection->sendMessage(&check).IsError());
        EXPECT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
        // The client goes first and the proxy is stopped after it, so the next row's startWith
        // begins with a fresh pair and connection index 0 again.
        connection.reset();
        proxy->stop();
    }
}

TEST_F(NegotiationTest, ServiceCheckBeforeTheReplyFails)
{
    startWith(config(1, 0, 0, 0));
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::ServiceCheckFirst, 0, -1});
    CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
    EXPECT_TRUE(FXErrorUtil::IsInt(err, -1));
    // 32789 is 0x8015, the service check type; the error text prints message types in decimal.
    EXPECT_NE(err.AsString().find("Unexpected message found (32789)"), std::string::npos) << err.AsString();
    EXPECT_FALSE(connection->isPrePipelineEnabled());
}

TEST_F(NegotiationTest, KillBeforeTheReplyFails)
{
    startWith(config(1, 0, 0, 0));
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::Kill, 0, -1});
    CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
    // 32775 is 0x8007 in hexadecimal.
    EXPECT_NE(err.AsString().find("Unexpected message found (32775)"), std::string::npos) << err.AsString();
}

TEST_F(NegotiationTest, NoReplyTimesOutAfterAServiceCheck)
{
    // Installed before startWith so that the shortened time-out is in place when the connection is
    // made and negotiates.
    ConnectionTestHooks::SetSettingReader(&shortDedupInit);
    ConnectionTestHooks::ResetSettings();
    startWith(config(1, 0, 0, 0));
    proxy->setReaction(CL_MSG_PREPIPELINE_CONFIG_REQ, {ywpeer::Reaction::Silent, 0, -1});
    const auto began = std::chrono::steady_clock::now();
    CZeError err = connection->CheckAndConfigurePrepipelineDedupe(false);
    // 62 is ETIME on Linux, which tells a time-out apart from the -1 used for refused
    // configurations.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 62)) << err.AsString();
    EXPECT_LT(conntest::elapsedSince(began).count(), 4000);
    ASSERT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
    // The request is followed by 0x8015: the client sends a service check to the silent peer
    // before it gives up.
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x804B, 0x8015}));
    EXPECT_FALSE(connection->isPrePipelineEnabled());
}

TEST_F(NegotiationTest, UncompressedSizeFlagReachesConfigurationAndPipe)
{
    startWith(config(1, 0, 1, 4));
    ASSERT_FALSE(connection->CheckAndConfigurePrepipelineDedupe(true).IsError());
    // Passing true must set bit 0x2 both in the connection's configuration and in the pipe's,
    // which are read through separate getters.
    EXPECT_EQ(connection->getPrePipelineConfig().PD_Flags & 0x2, 0x2u);
    EXPECT_EQ(connection->getProxyPipe().getConfig().PD_Flags & 0x2, 0x2u);
}

TEST_F(NegotiationTest, PipeCarriesControlMessagesUnchanged)
{
    startWith(config(1, 0, 1, 4));
    ASSERT_FALSE(connection->CheckAndConfigurePrepipelineDedupe(false).IsError());
    ASSERT_TRUE(connection->isPrePipelineEnabled());
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    ASSERT_FALSE(connection->sendMessage(&end).IsError());
    ASSERT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
    // Sixteen bytes: the marker DE AF DE AD, the type 0x800B in big-endian order, then ten zeros.
    // With compression and dedupe both on, the bytes must arrive just like this.
    const std::vector<unsigned char> expected = {0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Index 0 is the negotiation request, so the message sent through the pipe is at index 1.
    EXPECT_EQ(proxy->messages(0)[1].bytes, expected);
    std::vector<_PrePipelineDedupeperfCounter> counters;
    ASSERT_TRUE(connection->Collectperfcounters(counters));
    EXPECT_STREQ(counters[0].name, "Write-Pipeline");
    // One sample only, because the negotiation request went out before the pipe existed.
    EXPECT_EQ(counters[0].samples, 1u);
}

} // namespace
