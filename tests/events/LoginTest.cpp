// The login of an event-manager connection, both sides, each against the peer's own code.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "events/EvAuthentication.h"
#include "events/EvPeerTestSupport.h"
#include "events/EventsTestHooks.h"
#include "peers/EventManagerPeer.h"
#include "support/DebugLogCapture.h"

namespace {

using evpeer::AnswerMode;
using evpeer::LoginOptions;
using evpeer::LoginResult;

// Another valid table: each default alphabet read backwards.
std::string reversedAlphabets()
{
    // The table is hex text: 16 alphabets of 96 characters, two digits each. Character i of
    // alphabet a starts at digit (a * 96 + i) * 2, so the first pair copied is the one at 190.
    // Reversing keeps the same characters in each alphabet, so none is repeated that was not
    // repeated before.
    const std::string& hex = evpeer::defaultAlphabets();
    std::string out;
    for (int a = 0; a < 16; ++a)
        for (int i = 95; i >= 0; --i)
            out += hex.substr(static_cast<size_t>((a * 96 + i) * 2), 2);
    return out;
}

std::string randomText(std::mt19937& rng, size_t n)
{
    // The range holds 96 codes, as many as an alphabet has characters. It contains no zero, so the
    // text can be passed as a C string.
    std::uniform_int_distribution<int> c(0x20, 0x7F);
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(c(rng));
    return out;
}

class EvLoginTest : public evtest::PeerRegistryTest {
protected:
    void SetUp() override
    {
        evtest::PeerRegistryTest::SetUp();
        // The port is known once the peer listens, so the setting that leads the client to it is
        // written afterwards.
        ASSERT_TRUE(peer.listen(0));
        setNumber("Session", "nEVMGRCPORT", peer.port());
    }
    void TearDown() override
    {
        // The limit set by ChallengeTimesOut is not held by the fixture, so it is put back here
        // for the tests that follow.
        evtesthooks::setChallengeSeconds(0);
        if (connected.IsValid())
            connected.Close();
        evtest::PeerRegistryTest::TearDown();
    }
    // Runs the client side of the login and leaves the socket in connected, which TearDown closes
    // if it is still valid.
    bool connect(const char* app, int type)
    {
        EvSocket ev;
        return ev.setupConnectionWithCName(&connected, "client1", "127.0.0.1", "evmgrc", app, type, 0, 0, 0);
    }

    evpeer::EventManagerPeer peer;
    CZeSocket connected;
};

TEST_F(EvLoginTest, PeerAcceptsTheAnswerAndTheLoginRecord)
{
    // The peer must be serving before the client connects, and waitLogin then gives what it
    // recorded.
    peer.serveLogin();
    ASSERT_TRUE(connect("backupjob", 2));
    const LoginResult r = peer.waitLogin();
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.answerOk);
    EXPECT_EQ(r.answerJobId, 0u);
    // The third element, 15916, is the one missing for the server name and for type 4 in
    // ServerAndTypeFourLogInWithoutIds.
    EXPECT_EQ(r.loginElements, (std::vector<uint32_t>{2899, 2009, 15916}));
    EXPECT_EQ(r.appType, 2u);
    EXPECT_EQ(r.appName, "backupjob");
    EXPECT_EQ(r.clientId, 0u);
    EXPECT_TRUE(connected.IsValid());
}

TEST_F(EvLoginTest, AlphabetsComeFromTheSetting)
{
    const std::string other = reversedAlphabets();
    setString("EventManager", "sEvLoginAlphabets", other);
    // The peer gets the same reversed table as the setting, so a right answer shows that the
    // client took its alphabets from there.
    LoginOptions options;
    options.alphabets = other;
    peer.serveLogin(options);
    ASSERT_TRUE(connect("app", 2));
    EXPECT_TRUE(peer.waitLogin().answerOk);

    // A malformed value (a repeated character in alphabet 0) gives the built-in table.
    std::string bad = other;
    // Copies the second character over the first. The length stays right, but one character now
    // occurs twice and another is gone.
    bad.replace(0, 2, bad.substr(2, 2));
    setString("EventManager", "sEvLoginAlphabets", bad);
    EvAuthentication login;
    char out[8];
    // The peer's substitute is called without a table here, which makes it the reference for the
    // built-in one.
    EXPECT_STREQ(login.encrypt("abc", out), evpeer::substitute("abc").c_str());
}

TEST_F(EvLoginTest, NoChallengeIsNoLogin)
{
    LoginOptions options;
    options.mode = LoginOptions::NoChallenge;
    peer.serveLogin(options);
    ASSERT_TRUE(connect("app", 2));
    peer.waitLogin();
    // The first frame the peer sees is the one sent after the login: nothing came before it.
    EvSocket ev;
    ASSERT_TRUE(ev.sendMessage(connected, 4242, "x", 1));
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_EQ(peer.messages()[0].type, 4242u);
}

TEST_F(EvLoginTest, FirstMessageOfAnotherTypeFailsAndCloses)
{
    LoginOptions options;
    // The client must both report the failure and leave no open socket behind.
    options.mode = LoginOptions::OtherTypeFirst;
    peer.serveLogin(options);
    EXPECT_FALSE(connect("app", 2));
    EXPECT_FALSE(connected.IsValid());
}

TEST_F(EvLoginTest, ServerAndTypeFourLogInWithoutIds)
{
    // Each case has its own peer and port, so the port setting is rewritten in every round and the
    // fixture's peer is not used.
    for (const auto& c : {std::make_pair("EvMgrS", 2), std::make_pair("tool", 4)}) {
        SCOPED_TRACE(c.first);
        evpeer::EventManagerPeer fresh;
        ASSERT_TRUE(fresh.listen(0));
        setNumber("Session", "nEVMGRCPORT", fresh.port());
        fresh.serveLogin();
        CZeSocket socket;
        EvSocket ev;
        ASSERT_TRUE(ev.setupConnectionWithCName(&socket, "client1", "127.0.0.1", "evmgrc", c.first, c.second, 0, 0, 0));
        const LoginResult r = fresh.waitLogin();
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.loginElements, (std::vector<uint32_t>{2899, 2009}));
        // TearDown knows just the fixture's socket, so this one is closed by hand.
        socket.Close();
    }
}

// The answer and the login record report their writes: a connection that cannot take them
// is a failed login, not a success.
TEST_F(EvLoginTest, UnwrittenLoginIsAFailure)
{
    evtest::SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    // The challenge is put into the pair beforehand, so no peer thread is needed. Shutting down
    // our write side still lets the login read it, and the failure then comes from writing the
    // answer.
    const evpeer::Bytes challenge =
        evpeer::frame(9, evpeer::cdrData(0, 1074, {{2399, evpeer::textBytes(std::string(100, 'q'))}}));
    ASSERT_EQ(::write(pair.theirs, challenge.data(), challenge.size()), static_cast<ssize_t>(challenge.size()));
    ::shutdown(pair.ours, SHUT_WR);
    EvAuthentication login;
    EXPECT_FALSE(login.authenticateAppClnt(pair.socket, "app", 2, "host", 0, 0, 0));

    IdName app{}, client{};
    // These two calls also have to write to the closed direction, so they must fail as well.
    EXPECT_FALSE(login.appLogin(pair.socket, &app, &client, nullptr));
    EXPECT_FALSE(login.UserLogin(pair.socket, &app, &client, "user", "pw"));
}

TEST_F(EvLoginTest, UserLoginRecord)
{
    evtest::SocketPair pair;
    IdName app{}, client{};
    app.id = 7;
    strcpy(app.name, "gui");
    strcpy(client.name, "host");
    EvAuthentication login;
    ASSERT_TRUE(login.UserLogin(pair.socket, &app, &client, "user", ""));
    evpeer::PeerMessage m;
    ASSERT_TRUE(evpeer::readFrame(pair.theirs, &m));
    const evpeer::PeerRecord r = evpeer::decodeRecord(m);
    ASSERT_TRUE(r.wellFormed);
    EXPECT_EQ(r.cdrType, 1079u);
    // With an empty password the record still has three elements, and the last one is the user
    // name.
    ASSERT_EQ(r.elements.size(), 3u);
    // The id 7 is sent as four bytes, highest first, followed by the name and a zero that fills
    // the element to 8 bytes.
    EXPECT_EQ(r.elements[0].value, (evpeer::Bytes{0, 0, 0, 7, 'g', 'u', 'i', 0}));
    EXPECT_EQ(r.elements[2].type, 2404u);
    EXPECT_EQ(r.elements[2].text(), "user");
}

// Our accepting side against a connecting side played by the peer's code.
TEST_F(EvLoginTest, ChallengeJudgesTheAnswer)
{
    struct Case {
        AnswerMode mode;
        bool accepted;
        // The log line that must appear exactly once, or null where no line is checked.
        const char* line;
    };
    const Case cases[] = {
        {AnswerMode::Right, true, nullptr},
        {AnswerMode::EventFirst, true, nullptr},
        {AnswerMode::Short99, false, "Wrong response size received."},
        {AnswerMode::Wrong, false, "Wrong response received."},
        {AnswerMode::Close, false, "EOF detected on socket"},
    };
    testlog::DebugLogCapture log(10);
    ASSERT_TRUE(log.ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Cleared in each round, so that the count below belongs to this case alone.
        log.clear();
        evtest::SocketPair pair;
        std::string error;
        bool answered = false;
        // The peer answers from its own thread, because challenge sends and then waits for the
        // reply on the same pair. The variables it fills are read after the join.
        std::thread client([&] { answered = evpeer::answerChallenge(pair.theirs, c.mode, &error); });
        EvAuthentication login;
        EXPECT_EQ(login.challenge(pair.socket), c.accepted);
        client.join();
        // Shows that the peer played its part, so a refusal is due to the answer and not to a
        // broken exchange.
        EXPECT_TRUE(answered) << error;
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1u);
        }
    }
}

TEST_F(EvLoginTest, ChallengeTimesOut)
{
    // Keeps the wait for the silent peer to one second.
    evtesthooks::setChallengeSeconds(1);
    testlog::DebugLogCapture log(10);
    evtest::SocketPair pair;
    std::string error;
    std::thread client([&] { evpeer::answerChallenge(pair.theirs, AnswerMode::Silent, &error); });
    EvAuthentication login;
    EXPECT_FALSE(login.challenge(pair.socket));
    client.join();
    EXPECT_EQ(log.count("Timeout: No response received on socket"), 1u);
}

TEST_F(EvLoginTest, SubstitutionMatchesThePeerAndInverts)
{
    // The fixed seed repeats the same texts in every run.
    std::mt19937 rng(42);
    EvAuthentication login;
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 1 to 130 and then from 1 to 70, so texts longer than the 96 characters
        // of an alphabet are covered.
        const std::string text = randomText(rng, 1 + round % 130);
        // One byte more than the text leaves room for a terminating zero, which resize cuts off
        // before the comparison.
        std::string coded(text.size() + 1, '\0'), plain(text.size() + 1, '\0');
        login.encrypt(text.c_str(), &coded[0]);
        coded.resize(text.size());
        EXPECT_EQ(coded, evpeer::substitute(text));
        login.decrypt(coded.c_str(), &plain[0]);
        plain.resize(text.size());
        ASSERT_EQ(plain, text);
    }
}

} // namespace
