// Opening and sending on a message connection, against the test proxy.
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "connection/ConnectionTestHooks.h"
#include "connection/ProxyFixture.h"
#include "core/FXErrorUtil.h"
#include "message/COBConfigMsg.h"
#include "message/COBPrePipelinePerfCountersMsg.h"
#include "message/COBStartNewStreamReqMsg.h"
#include "message/COBStopStreamReqMsg.h"
#include "connection/ConnectionTimeOuts.h"
#include "message/ClBlobMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "message/ClEmptyMsg.h"

namespace {

using conntest::kWaitMs;
using conntest::put;

// The session's 40-byte opening block, as the client interface writes it.
const unsigned char kOpeningBlock[40] = {0x00, 0x00, 0x00, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xEA, 0xFD};

// Cases about the opening start a proxy with options and call open(); cases about messages alone
// use connect(), which leaves out the opening block and the phrase. Checks are made on what the
// proxy recorded. It records on its own side of the socket, so each look at a record is preceded
// by a wait for the opening or for a number of messages.
class ConnectionOpenSendTest : public conntest::ProxyTest {
protected:
    // Connects, writes the opening block and runs the certificate opening.
    CZeError open(const CertificateInfo_t* info, bool skipPrune)
    {
        // A new object for each opening, so nothing of an earlier connection carries over.
        connection.reset(new ClProxyConnection);
        CZeError err = connection->connectTo("127.0.0.1", proxy->port());
        if (err.IsError())
            return err;
        // The block is not a framed message, so it goes out through the socket itself and not
        // through sendMessage. It has to precede verifyConnection, since the proxy reads the block
        // first and the phrase after it.
        err = connection->getConnectionSocket().Send(kOpeningBlock, sizeof kOpeningBlock, 0, nullptr);
        if (err.IsError())
            return err;
        // With a null info this announces YWNOCERT and makes no certificate call; with an info it
        // announces YWCERTOK and runs the exchange.
        return connection->verifyConnection(info, skipPrune, false);
    }
    // Client and proxy both present certificate a; the argument decides which certificates the
    // proxy accepts. Passing b therefore makes the proxy refuse the client. Call it before open(),
    // because it also writes the client's setting.
    ywpeer::TestProxy::Options certificateProxy(const std::string& trusted)
    {
        put("ClientCert", "sCertificateFile", conntest::certificates().a);
        ywpeer::TestProxy::Options options;
        options.certificateFile = conntest::certificates().a;
        options.trustedCertificates = trusted;
        return options;
    }
};

TEST_F(ConnectionOpenSendTest, OpeningBlockAndOffPhraseWithoutCertificate)
{
    startProxy(ywpeer::TestProxy::Options());
    CZeError err = open(nullptr, true);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    ASSERT_TRUE(proxy->waitForOpening(0, kWaitMs));
    const ywpeer::ConnectionRecord record = proxy->connection(0);
    // The array's initialiser names 16 bytes and the language fills the other 24 with zeros; all
    // 40 must arrive.
    EXPECT_EQ(record.openingBlock, std::vector<unsigned char>(kOpeningBlock, kOpeningBlock + 40));
    EXPECT_EQ(record.phrase, "YWNOCERT");
    EXPECT_FALSE(record.certificatesOn);
    EXPECT_EQ(conntest::standinTrace(), "") << "no certificate call without a certificate";
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    ASSERT_TRUE(proxy->waitForMessages(0, 1, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), std::vector<uint16_t>{0x8015});
    // A message without a body is the 16-byte header alone: four bytes of magic, the type 0x8015
    // with its high byte first, and zeros, among them the body size.
    const std::vector<unsigned char> expected = {0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(proxy->messages(0)[0].bytes, expected);
}

TEST_F(ConnectionOpenSendTest, CertificatesAcceptedPruneInitAuthInOrder)
{
    startProxy(certificateProxy(conntest::certificates().a));
    CertificateInfo_t info = {"client-a", "", nullptr, nullptr};
    CZeError err = open(&info, false);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    // The trace is compared as a whole, so it fixes both the order of the three calls and that
    // there is no fourth.
    EXPECT_EQ(conntest::standinTrace(), "prune,init,auth");
    ASSERT_TRUE(proxy->waitForOpening(0, kWaitMs));
    const ywpeer::ConnectionRecord record = proxy->connection(0);
    EXPECT_EQ(record.phrase, "YWCERTOK");
    EXPECT_TRUE(record.authenticated) << record.authError;
    // The message stream goes on in the clear after the exchange.
    COBStartNewStreamReqMsg request(7);
    ASSERT_FALSE(connection->sendMessage(&request).IsError());
    // Two messages are awaited for one sendMessage call, because the connection puts a
    // configuration message (0x52) before the stream request (0x24).
    ASSERT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x52, 0x24}));
}

TEST_F(ConnectionOpenSendTest, CertificatesWithoutPrune)
{
    startProxy(certificateProxy(conntest::certificates().a));
    CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
    CZeError err = open(&info, true);
    ASSERT_FALSE(err.IsError()) << err.AsString();
    // skipPrune takes out the first step alone; the other two keep their order.
    EXPECT_EQ(conntest::standinTrace(), "init,auth");
}

TEST_F(ConnectionOpenSendTest, ProxyRefusesTheClientCertificate)
{
    // The proxy trusts b while the client presents a, so the refusal comes from the proxy's side.
    startProxy(certificateProxy(conntest::certificates().b));
    CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
    CZeError err = open(&info, true);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(err.AsString().find("Couldn't setup secure connection to "), std::string::npos) << err.AsString();
    ASSERT_TRUE(proxy->waitForOpening(0, kWaitMs));
    EXPECT_FALSE(proxy->connection(0).authenticated);
    // A recorded reason shows that the proxy itself ran the check and refused; a connection that
    // had merely broken off before it would leave the client with an error too.
    EXPECT_FALSE(proxy->connection(0).authError.empty());
}

TEST_F(ConnectionOpenSendTest, ClientRefusesTheProxyCertificate)
{
    ywpeer::TestProxy::Options options = certificateProxy(conntest::certificates().a);
    // Here the roles are turned round: the proxy would accept the client, but the client trusts b
    // while the proxy presents a. The setting must be written before open() runs the exchange.
    put("ClientCert", "sTrustedCertificates", conntest::certificates().b);
    startProxy(options);
    CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
    CZeError err = open(&info, true);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(err.AsString().find("Couldn't setup secure connection to "), std::string::npos) << err.AsString();
    ASSERT_TRUE(proxy->waitForOpening(0, kWaitMs));
    EXPECT_FALSE(proxy->connection(0).authenticated);
}

TEST_F(ConnectionOpenSendTest, ConfigurationMessageBeforeEveryStreamRequest)
{
    startRawProxy();
    connect();
    COBStartNewStreamReqMsg first(1);
    // The job number needs more than 32 bits. The body carries only its low four bytes, so (1 <<
    // 32) + 9 arrives as 00 00 00 09.
    COBStartNewStreamReqMsg second((int64_t(1) << 32) + 9);
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&first).IsError());
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    ASSERT_FALSE(connection->sendMessage(&second).IsError());
    // Three sends give five messages: two for each stream request and one for the service check,
    // which gets no configuration message in front.
    ASSERT_TRUE(proxy->waitForMessages(0, 5, kWaitMs));
    const std::vector<ywpeer::ReceivedMessage> messages = proxy->messages(0);
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x52, 0x24, 0x8015, 0x52, 0x24}));
    // 0x52 for job 0 with the pre-pipeline switch: 40-byte body 00 00 00 00 00 00 00 01 and zeros.
    std::vector<unsigned char> config = {0xDE, 0xAF, 0xDE, 0xAD, 0x00, 0x52, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0,    0,    0, 1};
    // The 24 bytes listed are the header and the first 8 bytes of the body; zeros fill it up to 16
    // + 40 = 56.
    config.resize(56, 0);
    EXPECT_EQ(messages[0].bytes, config);
    // The second configuration message is the same byte for byte, although the request behind it
    // names another job.
    EXPECT_EQ(messages[3].bytes, config);
    const std::vector<unsigned char> body(messages[4].bytes.begin() + 16, messages[4].bytes.end());
    EXPECT_EQ(body, (std::vector<unsigned char>{0, 0, 0, 9}));
}

TEST_F(ConnectionOpenSendTest, NoPerformanceCountersBeforeStopWithoutPrePipeline)
{
    startRawProxy();
    connect();
    COBStopStreamReqMsg stop(1, 2);
    ASSERT_FALSE(connection->sendMessage(&stop).IsError());
    ASSERT_TRUE(proxy->waitForMessages(0, 1, kWaitMs));
    // The service check marks the end of what the stop request caused. Any extra message sent with
    // the stop would stand before the check and change the list of types.
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    ASSERT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x26, 0x8015}));
}

TEST_F(ConnectionOpenSendTest, PerformanceCountersBeforeStopWithPrePipeline)
{
    ywpeer::TestProxy::Options options;
    // connect() sends neither the block nor the phrase, so a proxy that waited for them would take
    // the first message for the opening.
    options.expectOpeningBlock = false;
    options.expectPhrase = false;
    options.prePipelineConfig.PD_CompressWhere = 1;
    options.prePipelineConfig.PD_CompressionScheme = 0;
    startProxy(options);
    connect();
    // This exchange (0x804B) has to come before the other sends: it brings in the proxy's pipeline
    // settings and switches the pipeline on, without which no counters precede the stop.
    ASSERT_FALSE(connection->CheckAndConfigurePrepipelineDedupe(false).IsError());
    ASSERT_TRUE(connection->isPrePipelineEnabled());
    // One ordinary message before the stop gives the pipeline counters something to count.
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    COBStopStreamReqMsg stop(1, 2);
    ASSERT_FALSE(connection->sendMessage(&stop).IsError());
    ASSERT_TRUE(proxy->waitForMessages(0, 4, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x804B, 0x8015, 0x4A, 0x26}));
    // Index 2 is the counters message, sent by the connection itself directly before the stop
    // request.
    std::unique_ptr<ClProxyMsg> perf = ywpeer::TestProxy::decode(proxy->messages(0)[2]);
    COBPrePipelinePerfCountersMsg* counters = dynamic_cast<COBPrePipelinePerfCountersMsg*>(perf.get());
    ASSERT_NE(counters, nullptr);
    std::vector<std::string> names;
    for (const auto& c : counters->getPerfCounters())
        names.push_back(c.name);
    // The order is part of the result: five counters of the pipeline first, then the two that a
    // plain connection has as well.
    EXPECT_EQ(names, (std::vector<std::string>{"Write-Pipeline", "PrePipelineModules", "Classifier",
                                               "PrePipelineCompress", "PrePipelineNetWork", "Serializing Message",
                                               "Network-Send"}));
    // The single sample is the service check. Neither the 0x804B exchange before it nor the
    // counters message, which is filled before it is sent, adds one.
    EXPECT_EQ(counters->getPerfCounters()[0].samples, 1u) << "one message went through the pipe before";
    EXPECT_EQ(counters->getPerfCounters()[2].level, 1u);
}

TEST_F(ConnectionOpenSendTest, CollectedCountersOfPlainConnections)
{
    ClProxyConnection unconnected;
    std::vector<_PrePipelineDedupeperfCounter> counters;
    // False goes with an untouched list. The same vector is used again below, where a count of
    // exactly two depends on it still being empty.
    EXPECT_FALSE(unconnected.Collectperfcounters(counters));
    EXPECT_TRUE(counters.empty());

    startRawProxy();
    connect();
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    ASSERT_FALSE(connection->sendMessage(&check).IsError());
    EXPECT_TRUE(connection->Collectperfcounters(counters));
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_STREQ(counters[0].name, "Serializing Message");
    EXPECT_STREQ(counters[1].name, "Network-Send");
    // One message object was sent twice, and each send counts as a sample of its own.
    EXPECT_EQ(counters[0].samples, 2u);
    EXPECT_EQ(counters[1].samples, 2u);
    EXPECT_EQ(counters[0].processedBytes, 0u);
}

TEST_F(ConnectionOpenSendTest, BufferFormGrowsAndKeepsItsBuffer)
{
    startRawProxy();
    connect();
    char* buffer = nullptr;
    uint32_t size = 0;
    std::vector<char> data(100, 'x');
    // The const char* form leaves the bytes with the vector. The char* form, used further down,
    // hands a malloc'd block over to the message.
    ClBlobMsg big(CL_MSG_ITEM_DATA, static_cast<const char*>(data.data()), 100);
    ClEmptyMsg small(CL_MSG_SERVICE_CHECK);
    ASSERT_FALSE(connection->sendMessage(&big, buffer, size).IsError());
    // The buffer starts as null with size 0 and is allocated by the call: 16 bytes of header, 4 of
    // length word and 100 of data make 120.
    EXPECT_EQ(size, 120u);
    char* kept = buffer;
    ASSERT_FALSE(connection->sendMessage(&small, buffer, size).IsError());
    EXPECT_EQ(size, 120u) << "the capacity never shrinks";
    // The second message needs 16 bytes, which fit into the 120 already there, so the same block
    // is used again.
    EXPECT_EQ(buffer, kept);
    ASSERT_TRUE(proxy->waitForMessages(0, 2, kWaitMs));
    EXPECT_EQ(proxy->messageTypes(0), (std::vector<uint16_t>{0x400A, 0x8015}));
    EXPECT_EQ(proxy->messages(0)[0].bytes.size(), 120u);
    // The buffer belongs to the caller, who releases it with free; whatever allocates it in
    // sendMessage must match that.
    std::free(buffer);
}

TEST_F(ConnectionOpenSendTest, SendWithoutSocketIsBadConnection)
{
    ClProxyConnection unconnected;
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    EXPECT_TRUE(FXErrorUtil::IsEventMessage(unconnected.sendMessage(&check), PROXYCLIENT_SEND_BADCONN));
    char* buffer = nullptr;
    uint32_t size = 0;
    EXPECT_TRUE(
        FXErrorUtil::IsEventMessage(unconnected.sendMessage(&check, buffer, size), PROXYCLIENT_SEND_BADCONN));
    // The socket is checked before any buffer is allocated, so after this error the caller has
    // nothing to release.
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(ConnectionOpenSendTest, ConnectFailures)
{
    const struct {
        const char* host;
        const char* text;
        bool notFound;
    } cases[] = {
        {"", "failed convert host name '' to address", true},
        {"::1", "failed convert host name '::1' to address", true}, // IPv6 only
    };
    for (const auto& c : cases) {
        ClProxyConnection conn;
        // The port does not matter in these cases, since the name already fails to give an
        // address.
        CZeError err = conn.connectTo(c.host, 1);
        ASSERT_TRUE(err.IsError()) << c.host;
        EXPECT_NE(err.AsString().find(c.text), std::string::npos) << err.AsString();
        EXPECT_EQ(ClProxyConnection::isHostNotFoundError(err), c.notFound) << err.AsString();
        // The host is kept even when the connect fails, so that it can still be asked for
        // afterwards.
        EXPECT_EQ(conn.getServerHost(), c.host);
        std::vector<_PrePipelineDedupeperfCounter> counters;
        EXPECT_FALSE(conn.Collectperfcounters(counters)) << "no counters without a connection";
    }
    // A port nobody listens on.
    startRawProxy();
    // The port was in use a moment ago by the proxy and is free once that has stopped. It has to
    // be read before the proxy object goes away.
    const uint16_t port = proxy->port();
    proxy->stop();
    proxy.reset();
    ClProxyConnection conn;
    CZeError err = conn.connectTo("127.0.0.1", port);
    ASSERT_TRUE(err.IsError());
    EXPECT_NE(err.AsString().find("Failed to connect to server"), std::string::npos) << err.AsString();
    // The address was fine and only the connect failed; callers must be able to tell this from an
    // unknown host.
    EXPECT_FALSE(ClProxyConnection::isHostNotFoundError(err));
}

TEST(HostNotFoundTest, RecognisesTheResolverAndWin32Codes)
{
    const FXCodeLocation here("test", "HostNotFound", 1);
    EXPECT_TRUE(ClProxyConnection::isHostNotFoundError(FXErrorUtil::ErrorWin32(here, 11001)));
    EXPECT_TRUE(ClProxyConnection::isHostNotFoundError(FXErrorUtil::ErrorErrNo(here, EAI_NONAME)));
    EXPECT_FALSE(ClProxyConnection::isHostNotFoundError(FXErrorUtil::ErrorErrNo(here, 111)));
    // EAI_AGAIN is a temporary failure of the resolver: it says nothing about whether the host
    // exists, so it does not count as not found.
    EXPECT_FALSE(ClProxyConnection::isHostNotFoundError(FXErrorUtil::ErrorErrNo(here, EAI_AGAIN)));
    EXPECT_FALSE(ClProxyConnection::isHostNotFoundError(CZeError::Success()));
}

TEST_F(ConnectionOpenSendTest, AcceptedSocketWithoutDisconnectStaysOpen)
{
    int client = -1, server = -1;
    ASSERT_TRUE(conntest::makeSocketPair(client, server));
    CZeSocket accepted;
    accepted.AttachConnectedSocket(server);
    {
        // With false the connection uses the descriptor but does not close it at the end of the
        // scope. F_GETFD fails on a closed descriptor, so any result but -1 means it is still
        // open.
        ClProxyConnection conn(accepted, false);
        (void)conn;
    }
    EXPECT_NE(::fcntl(server, F_GETFD), -1);
    {
        // The same socket serves a second connection, which works because the first left it open.
        // This one closes it at the end of its scope.
        ClProxyConnection conn(accepted, true);
    }
    // Nothing may open a descriptor between the scope's end and this check, since the system could
    // give out the same number again.
    EXPECT_EQ(::fcntl(server, F_GETFD), -1);
    ::close(client);
}

// Replaces the reading of settings for the two data time-outs alone. Other names return false and
// leave value as it was.
bool dataTimeOutOfOneSecond(const char* name, int32_t& value)
{
    const bool ours = strcmp(name, getTimeOutKeyName(TimeOut_DATA)) == 0 ||
                      strcmp(name, getTimeOutKeyName(TimeOut_DATACount)) == 0;
    if (ours)
        value = 1;
    return ours;
}

// A peer that stops reading: the send ends within the data time-out with errno 62, whichever
// send form, and the connection is closed (what went out of the message left it out of step).
TEST_F(ConnectionOpenSendTest, SendToAPeerThatStopsReadingEndsWithinTheDataTimeOut)
{
    // The reader is put in place first and the settings are reset after it, so the time-outs read
    // from here on come from the reader.
    ConnectionTestHooks::SetSettingReader(&dataTimeOutOfOneSecond);
    ConnectionTestHooks::ResetSettings();
    // Form 0 is the plain send, form 1 the one with the caller's buffer, form 2 sends a pipeline
    // piece through sendMessageInternal. Each gets a new socket pair, because the time-out closes
    // the client's end.
    for (int form = 0; form < 3; ++form) {
        int client = -1, server = -1;
        ASSERT_TRUE(conntest::makeSocketPair(client, server));
        CZeSocket socket;
        socket.AttachConnectedSocket(client);
        ClProxyConnection conn(socket, true);
        std::vector<char> data(4u * 1024u * 1024u, 'd');
        // The vector's memory cannot be given away, so the blob needs a malloc'd copy of its own,
        // while the piece below uses the vector's bytes directly and must not outlive it.
        char* owned = static_cast<char*>(std::malloc(data.size())); // the message takes it
        ASSERT_NE(nullptr, owned);
        std::memset(owned, 'd', data.size());
        ClBlobMsg blob(CL_MSG_ITEM_DATA, owned, static_cast<uint32_t>(data.size()));
        ClPipelineBlobMsg piece(data.data(), static_cast<uint32_t>(data.size()));
        char* buffer = nullptr;
        uint32_t bufferSize = 0;
        CZeError err;
        const auto began = std::chrono::steady_clock::now();
        // Nothing reads at the server's end. The loop goes on until the socket buffers are full
        // and a send gives up; 64 rounds of 4 MiB, 256 MiB in all, limit it should that never
        // happen.
        for (int i = 0; i < 64 && !err.IsError(); ++i) {
            if (form == 0) {
                err = conn.sendMessage(&blob);
            } else if (form == 1) {
                err = conn.sendMessage(&blob, buffer, bufferSize);
            } else {
                err = conn.sendMessageInternal(&piece);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Only form 1 can have filled this; for the others it is still null, which free accepts.
        std::free(buffer);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 62)) << form << ": " << err.AsString();
        // The lower bound shows that the send really waited for its time-out instead of failing at
        // once; a tenth of a second is left for the clock.
        EXPECT_GE(seconds, 0.9) << form;
        EXPECT_LT(seconds, 60.0) << form << ": a bound of 1 s, generous for a loaded machine";
        EXPECT_FALSE(conn.getConnectionSocket().IsValid()) << form;
        ::close(server);
    }
    ConnectionTestHooks::ResetSettings();
    ConnectionTestHooks::SetSettingReader(nullptr);
}

} // namespace
