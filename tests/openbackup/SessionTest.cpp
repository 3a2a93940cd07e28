// Opening and closing sessions against the test proxy: the opening block, the certificate
// phrase, the session-init messages and their reply, and the session registry.
#include "ObTestSupport.h"
#include "message/COBSessionInitMsg2.h"
#include "openbackup/YWOpenBackup.h"

using obtest::Reports;

namespace {

// Extends the shared fixture with the extended open and with a reader for the request that this
// open sends. Sessions opened through open2() are kept in m_open, so a test that ends one itself
// calls closed(session) right after YWOB_Deinit.
class OpenBackupSession : public obtest::ObFixture {
protected:
    // An extended open; the result is the entry point's.
    int32_t open2(const char* options, ClientInfo_t* info, YWOB_session_t** session, YWOB_hError** error = nullptr,
                  int32_t appType = 1, const char* configuration = nullptr)
    {
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        const int32_t result =
            YWOB_Init2(&certificate, "127.0.0.1", port(), "client", appType, &Reports::callback, info, session,
                       configuration, "instance", "set", "subclient", "fifth", 5, 7, options, error);
        // Only an open that returned 0 and set the handle is recorded; a failed open leaves
        // nothing in m_open to be closed later.
        if (result == 0 && *session != nullptr)
            m_open.push_back(*session);
        return result;
    }

    // Takes the first extended session-init message recorded on connection 0 and decodes it. The
    // holder owns the decoded object and the returned pointer only borrows it, so the holder has
    // to outlive its use. It does not wait for a message, so call it after open2() has returned.
    COBSessionInitMsg2* request(std::unique_ptr<ClProxyMsg>& holder)
    {
        std::shared_ptr<ywpeer::ReceivedMessage> sent = obtest::firstOfType(m_proxy->messages(0), CL_MSG_OB_SESSION_INIT2);
        if (sent == nullptr)
            return nullptr;
        holder = ywpeer::TestProxy::decode(*sent);
        // A message that decodes to another class gives null here, the same result as no message
        // at all, so callers check the pointer before they use it.
        return dynamic_cast<COBSessionInitMsg2*>(holder.get());
    }
};

} // namespace

TEST_F(OpenBackupSession, ShortOpenSendsBlockPhraseAndSessionInit)
{
    // The counter is compared with its value before the open, so sessions counted earlier do not
    // disturb the result.
    const int32_t sessionsBefore = YWOB::CounterValue(YWOB::COUNTER_SESSION);
    YWOB_session_t* session = open(nullptr, 33);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(sessionsBefore + 1, YWOB::CounterValue(YWOB::COUNTER_SESSION));
    // The proxy records messages on its own side, so the test waits up to 5000 ms for the first
    // one before it reads the connection's record.
    ASSERT_TRUE(m_proxy->waitForMessages(0, 1, 5000));

    const ywpeer::ConnectionRecord control = m_proxy->connection(0);
    // The whole 40-byte block is compared, so the bytes not set below must be zero. The 0x28 in
    // byte 3 is 40, the size of the block itself.
    std::vector<unsigned char> block(40, 0);
    block[3] = 0x28;
    block[14] = 0xEA;
    block[15] = 0xFD;
    EXPECT_EQ(block, control.openingBlock);
    EXPECT_EQ(std::string(ywpeer::kPhraseOff, 8), control.phrase);

    // 0x20 with the domain, client, application id, application type and proxy client id.
    ASSERT_EQ(std::vector<uint16_t>{CL_MSG_OB_SESSION_INIT}, m_proxy->messageTypes(0));
    const std::vector<unsigned char> body = obtest::bodyOf(control.messages[0]);
    // Five big-endian 32-bit fields at offsets 0, 4, 8, 12 and 16 make up the 20 bytes. The 33 at
    // offset 12 is the application type given to open() above.
    ASSERT_EQ(20u, body.size());
    EXPECT_EQ(2u, obtest::be32At(body, 0));
    EXPECT_EQ(3u, obtest::be32At(body, 4));
    EXPECT_EQ(4u, obtest::be32At(body, 8));
    EXPECT_EQ(33u, obtest::be32At(body, 12));
    EXPECT_EQ(7u, obtest::be32At(body, 16));

    ASSERT_EQ(0, YWOB_Deinit(session, 1, nullptr));
    closed(session);
    EXPECT_EQ(sessionsBefore, YWOB::CounterValue(YWOB::COUNTER_SESSION));
    EXPECT_TRUE(m_proxy->waitForClosed(0, 5000));
    // The counter report follows a successful close.
    EXPECT_TRUE(Reports::instance().contains("================="));
    // The handle is stale after the close above and gives 0x2003, while a null handle gives
    // 0x2002, so a caller can tell the two mistakes apart.
    EXPECT_EQ(0x2003, YWOB_Deinit(session, 0, nullptr));
    EXPECT_EQ(0x2002, YWOB_Deinit(nullptr, 0, nullptr));
}

TEST_F(OpenBackupSession, ShortOpenAppliesTheConfigurationTwice)
{
    // The capture starts just before the open and ends just after it, so the comparison sees only
    // what the open printed to stderr.
    testing::internal::CaptureStderr();
    YWOB_session_t* session = open("a:1");
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, session);
    // "a:1" is split at the colon into the key a and the value 1. Applying it a second time prints
    // the same line again and leaves the value at 1.
    EXPECT_EQ("Adding [a]='1'\nAdding [a]='1'\n", printed);
    EXPECT_EQ("1", session->getConfigurationValue("a"));
}

TEST_F(OpenBackupSession, OpenFailsWithoutAProxy)
{
    // The port is read while the proxy still runs; once it has stopped, the open has a port number
    // to try but no proxy behind it.
    const uint16_t unused = m_proxy->port();
    m_proxy->stop();
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    // A non-null marker that is never dereferenced. Starting from null would not show whether the
    // failed open had written to the output pointer.
    YWOB_session_t* session = reinterpret_cast<YWOB_session_t*>(0x1);
    YWOB_hError* error = nullptr;
    EXPECT_EQ(-1, YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(unused), 0, 0, 0, 0, 0, nullptr,
                            &Reports::callback, &session, &error));
    EXPECT_EQ(nullptr, session); // cleared before the object was made
    EXPECT_NE(nullptr, error);
    YWOB_FreeError(error);
}

TEST_F(OpenBackupSession, ExtendedOpenSendsPairsInOrderAndTakesTheReply)
{
    // Five different values, so that two ids swapped on their way into the request would show up
    // in the checks below.
    ClientInfo_t info = {11, 12, 13, 14, 15};
    YWOB_session_t* session = nullptr;
    // Options are split at commas and then at the first equals sign: B has no sign and gets an
    // empty value, and C keeps "x=y" whole.
    ASSERT_EQ(0, open2("A=1,B,C=x=y", &info, &session));

    std::unique_ptr<ClProxyMsg> holder;
    COBSessionInitMsg2* sent = request(holder);
    ASSERT_NE(nullptr, sent);
    // The three fixed pairs come ahead of the caller's, and the caller's pairs keep the order they
    // had in the option string.
    const COBSessionInitMsg2::AdditionalInfo expected = {
        {"YWMinVersion", "11.15.00"}, {"JOB_START_SERVICE_CHECK_INTERVAL_KEY", "300"},
        {"JOB_START_TIMEOUT_KEY", "900"}, {"A", "1"}, {"B", ""}, {"C", "x=y"}};
    EXPECT_EQ(expected, sent->getAdditionalInfo());
    EXPECT_EQ(11, sent->getPellarumId());
    EXPECT_EQ(12, sent->getClientId());
    EXPECT_EQ(13, sent->getInstanceId());
    EXPECT_EQ(14, sent->getBackupsetId());
    EXPECT_EQ(15, sent->getAppId());

    // The proxy's ids come back into the record and the session.
    EXPECT_EQ(2, info.pellarumId);
    // The record is both input and output: client id 12 went out in the request, and 3 from the
    // reply has replaced it.
    EXPECT_EQ(3, info.clientId);
    EXPECT_EQ(5, info.instanceId);
    EXPECT_EQ(6, info.backupsetId);
    EXPECT_EQ(4, info.appId);
    EXPECT_EQ(4, session->getAppId());
    EXPECT_EQ(3, session->getClientId());
}

TEST_F(OpenBackupSession, PrepipelineConfigurationFollowsTheReply)
{
    struct Case {
        int32_t appType;
        const char* options;
        bool configSent;
    };
    // Types 64 and 22 send the configuration, with or without an unrelated option. Type 80 is
    // given PrepipelineDedup=0 and sends none, and neither does type 1.
    const Case cases[] = {{64, nullptr, true}, {22, "X=1", true}, {80, "PrepipelineDedup=0,X=1", false}, {1, nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appType);
        // Connections are numbered in the order they arrive, so the count before the open is the
        // index of the control connection that the open makes.
        const size_t before = m_proxy->connections().size();
        YWOB_session_t* session = nullptr;
        ASSERT_EQ(0, open2(c.options, nullptr, &session, nullptr, c.appType));
        const int control = static_cast<int>(before);
        if (c.configSent) {
            ASSERT_TRUE(m_proxy->waitForMessages(control, 2, 5000));
            EXPECT_EQ((std::vector<uint16_t>{CL_MSG_OB_SESSION_INIT2, CL_MSG_OB_CONFIG}), m_proxy->messageTypes(control));
            const std::vector<unsigned char> body = obtest::bodyOf(m_proxy->messages(control)[1]);
            ASSERT_EQ(40u, body.size());
            EXPECT_EQ(0u, obtest::be32At(body, 0)); // job id 0
            EXPECT_EQ(1u, obtest::be32At(body, 4)); // the pre-pipeline switch
        }
        ASSERT_EQ(0, YWOB_Deinit(session, 0, nullptr));
        closed(session);
        EXPECT_TRUE(m_proxy->waitForClosed(control, 5000));
        // That no configuration was sent can only be judged once the connection has closed; before
        // that, a late message could still arrive after the check.
        if (!c.configSent) {
            EXPECT_EQ(std::vector<uint16_t>{CL_MSG_OB_SESSION_INIT2}, m_proxy->messageTypes(control));
        }
    }
}

TEST_F(OpenBackupSession, ProxyRefusalInTheReplyFailsTheOpen)
{
    ywpeer::TestProxy::Options options;
    // The application id is 0 here as in ApplicationIdZeroWithoutRefusalOpens, which succeeds; the
    // error text is what turns this reply into a refusal.
    options.appId = 0;
    // The percent sign checks that the proxy's text is carried as plain text: used as a format, "%
    // u" would be read as a conversion.
    options.sessionError = "Client 100% unknown";
    restart(options);
    YWOB_session_t* session = reinterpret_cast<YWOB_session_t*>(0x1);
    YWOB_hError* error = nullptr;
    EXPECT_EQ(-1, open2(nullptr, nullptr, &session, &error));
    EXPECT_EQ(nullptr, session);
    ASSERT_NE(nullptr, error);
    int32_t code = 0;
    char text[256];
    YWOB_GetError(error, &code, text, sizeof text);
    // 65 is 0x41, so the expected code is 0xECCC0041, which is negative once cast to the signed
    // type that YWOB_GetError fills in.
    EXPECT_EQ(static_cast<int32_t>(0xECCC0000u | 65u), code);
    EXPECT_NE(std::string::npos, std::string(text).find("Client 100% unknown"));
    YWOB_FreeError(error);
}

TEST_F(OpenBackupSession, ApplicationIdZeroWithoutRefusalOpens)
{
    ywpeer::TestProxy::Options options;
    options.appId = 0;
    restart(options);
    YWOB_session_t* session = nullptr;
    ASSERT_EQ(0, open2(nullptr, nullptr, &session));
    // Zero is kept as the session's application id; it is not taken as a failure on its own.
    EXPECT_EQ(0, session->getAppId());
}

TEST_F(OpenBackupSession, ExtendedOpenWaitsForTheReplyWithinItsTimeOut)
{
    ywpeer::Reaction silent;
    // The proxy receives the request but gives no answer, so only the time-out can end the open.
    silent.kind = ywpeer::Reaction::Silent;
    m_proxy->setReaction(CL_MSG_OB_SESSION_INIT2, silent);
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    // Called directly because open2() always passes 5 as the time-out; the 1 ahead of the 7 keeps
    // this test short.
    EXPECT_EQ(-1, YWOB_Init2(&certificate, "127.0.0.1", port(), "client", 1, &Reports::callback, nullptr, &session,
                             nullptr, nullptr, nullptr, nullptr, nullptr, 1, 7, nullptr, &error));
    ASSERT_NE(nullptr, error);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(*error, 62));
    YWOB_FreeError(error);
}
