// The certificate opening on both sides, over loopback socket pairs.
#include <thread>

#include "connection/ConnectionTestHooks.h"
#include "connection/ClCertificateCtrl.h"
#include "connection/ClCertificateCtrlData.h"
#include "connection/ConnectionTestSupport.h"
#include "core/FXErrorUtil.h"

namespace {

using conntest::put;

// Both ends of a loopback connection; the test owns the descriptors.
struct Pair {
    // EXPECT_TRUE is used because the ASSERT macros return from the enclosing function, which a
    // constructor does not allow. A test therefore carries on after a failed setup, with the
    // failure recorded.
    Pair()
    {
        EXPECT_TRUE(conntest::makeSocketPair(writerFd, acceptorFd));
        writer.AttachConnectedSocket(writerFd);
        acceptor.AttachConnectedSocket(acceptorFd);
    }
    // Runs before the members are destroyed, so both descriptors are closed while the CZeSocket
    // objects still exist.
    ~Pair()
    {
        ::close(writerFd);
        ::close(acceptorFd);
    }
    int writerFd = -1;
    int acceptorFd = -1;
    CZeSocket writer;
    CZeSocket acceptor;
};

// Runs one side of the opening and returns the first error. Validation is tried only when Create
// succeeded; the controller starts as null, so the delete is harmless if Create leaves it unset.
CZeError open(bool accepting, const CertificateInfo_t* info, bool skipPrune, CZeSocket& socket)
{
    ClCertificateCtrl* controller = nullptr;
    CZeError err = ClCertificateCtrl::Create(accepting, controller, info, skipPrune);
    if (!err.IsError())
        err = controller->validateConnection(socket);
    delete controller;
    return err;
}

class CertificateCtrlTest : public conntest::ConnectionTest {
protected:
    // Puts back the timeout that the silence test lowers to 1. TearDown also runs after a failed
    // assertion, so the short value cannot leak into later tests.
    void TearDown() override { ConnectionTestHooks::SetPhraseTimeout(60); }
    void useCertificate(const std::string& file) { put("ClientCert", "sCertificateFile", file); }
};

TEST(CertificateCtrlDataTest, CopiesTheFirstTwoTexts)
{
    ClCertificateCtrlData data;
    EXPECT_EQ(data.view().text1, nullptr);
    std::string first = "certificate";
    CertificateInfo_t info = {first.c_str(), nullptr, "third", "fourth"};
    data = info;
    // Changing the source after the assignment shows that the object holds its own copy: a kept
    // pointer would no longer read "certificate". The null second text comes back as an empty
    // string, while the third and fourth are dropped although they were given.
    first = "changed";
    EXPECT_STREQ(data.view().text1, "certificate");
    EXPECT_STREQ(data.view().text2, "");
    EXPECT_EQ(data.view().text3, nullptr);
    EXPECT_EQ(data.view().text4, nullptr);
    EXPECT_FALSE(data.acceptingSide());
    EXPECT_FALSE(data.prune());
}

TEST(CertificateCtrlPhraseTest, PhrasesAreEightDifferentUpperCaseLetters)
{
    const std::string on = CL_CERT_PHRASE_ON;
    const std::string off = CL_CERT_PHRASE_OFF;
    EXPECT_EQ(on.size(), 8u);
    EXPECT_EQ(off.size(), 8u);
    EXPECT_NE(on, off);
    for (char c : on + off)
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << c;
}

// Without a certificate only the off phrase goes out, and the certificate library is not asked.
TEST_F(CertificateCtrlTest, WritingSideWithoutCertificateSendsTheOffPhrase)
{
    std::string empty;
    // The second text is filled in here and below to show that the first one alone decides whether
    // there is a certificate.
    CertificateInfo_t nullFirst = {nullptr, "x", nullptr, nullptr};
    CertificateInfo_t emptyFirst = {empty.c_str(), "x", nullptr, nullptr};
    const CertificateInfo_t* cases[] = {nullptr, &nullFirst, &emptyFirst};
    for (const CertificateInfo_t* info : cases) {
        // A fresh pair for each case, so bytes left by one cannot satisfy the next.
        Pair pair;
        ASSERT_FALSE(open(false, info, false, pair.writer).IsError());
        EXPECT_EQ(conntest::readAvailable(pair.acceptorFd, 64), "YWNOCERT");
    }
    EXPECT_EQ(conntest::standinTrace(), "");
}

TEST_F(CertificateCtrlTest, AcceptingSideRefusesTheOffPhraseAndConsumesIt)
{
    Pair pair;
    // Eight bytes of phrase and four of later data. The refusal must take exactly the eight, which
    // leaves "next" to be read below.
    ASSERT_EQ(::send(pair.writerFd, "YWNOCERTnext", 12, 0), 12);
    conntest::ScopedCapture log;
    CZeError err = open(true, nullptr, true, pair.acceptor);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 232)) << err.AsString();
    EXPECT_EQ(log->count("Client does not support certificates"), 1);
    EXPECT_EQ(conntest::readAvailable(pair.acceptorFd, 64), "next");
}

TEST_F(CertificateCtrlTest, AcceptingSideLeavesOtherBytesQueued)
{
    Pair pair;
    // The ten bytes not listed are zero. The first byte is no upper-case letter, so the data
    // cannot match either phrase.
    const unsigned char header[16] = {0xDE, 0xAF, 0xDE, 0xAD, 0x80, 0x15};
    ASSERT_EQ(::send(pair.writerFd, header, sizeof header, 0), 16);
    CZeError err = open(true, nullptr, true, pair.acceptor);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 13)) << err.AsString();
    EXPECT_NE(err.AsString().find("No certificate phrase"), std::string::npos);
    // All 16 bytes are still there, so the check must not consume what it fails to recognise.
    EXPECT_EQ(conntest::queuedBytes(pair.acceptorFd), 16u);
}

TEST_F(CertificateCtrlTest, AcceptingSideFailsWhenThePeerClosesEarly)
{
    Pair pair;
    // Three of eight bytes, a valid start of YWCERTOK, so only the end of the stream settles the
    // outcome.
    ASSERT_EQ(::send(pair.writerFd, "YWC", 3, 0), 3);
    ::shutdown(pair.writerFd, SHUT_WR);
    EXPECT_TRUE(open(true, nullptr, true, pair.acceptor).IsError());
}

TEST_F(CertificateCtrlTest, AcceptingSideTimesOutOnSilence)
{
    ConnectionTestHooks::SetPhraseTimeout(1);
    Pair pair;
    const auto began = std::chrono::steady_clock::now();
    CZeError err = open(true, nullptr, true, pair.acceptor);
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 774)) << err.AsString();
    EXPECT_NE(err.AsString().find("timed out"), std::string::npos) << err.AsString();
    // The bound is loose enough for a slow machine, yet fails if the shortened timeout is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// Both sides through the certificate library: the phrase, then the exchange; afterwards the
// socket carries bytes in the clear again.
TEST_F(CertificateCtrlTest, BothSidesAuthenticateAndStayInStep)
{
    useCertificate(conntest::certificates().a);
    CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
    Pair pair;
    CZeError accepted;
    // The two sides answer each other, so they need separate threads. The lambda writes to a local
    // by reference: join must come before that result is read, and no ASSERT may return earlier,
    // as destroying a joinable thread ends the process.
    std::thread acceptor([&] { accepted = open(true, nullptr, true, pair.acceptor); });
    CZeError written = open(false, &info, true, pair.writer);
    acceptor.join();
    ASSERT_FALSE(written.IsError()) << written.AsString();
    ASSERT_FALSE(accepted.IsError()) << accepted.AsString();
    // Sent on the raw descriptor. Reading exactly "after" shows that the exchange left no bytes of
    // its own behind.
    ASSERT_EQ(::send(pair.writerFd, "after", 5, 0), 5);
    EXPECT_EQ(conntest::readAvailable(pair.acceptorFd, 5), "after");
    const std::string trace = conntest::standinTrace();
    EXPECT_NE(trace.find("init-accept"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("prune"), std::string::npos) << trace;
}

TEST_F(CertificateCtrlTest, FailedPruneIsLoggedAndTheOpeningGoesOn)
{
    useCertificate(conntest::certificates().a);
    ASSERT_NE(conntest::standinLoad(), nullptr);
    conntest::standinReset(true);
    CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
    Pair pair;
    CZeError accepted;
    conntest::ScopedCapture log;
    std::thread acceptor([&] { accepted = open(true, nullptr, true, pair.acceptor); });
    // Only this side passes false for skipPrune, so the single log line expected below comes from
    // the writing side.
    CZeError written = open(false, &info, false, pair.writer);
    acceptor.join();
    EXPECT_FALSE(written.IsError()) << written.AsString();
    EXPECT_FALSE(accepted.IsError()) << accepted.AsString();
    EXPECT_EQ(log->count("Prune Certificates failed."), 1);
    EXPECT_NE(conntest::standinTrace().find("prune"), std::string::npos);
}

// A certificate offered but no certificate library: the shim's error, passed up.
TEST_F(CertificateCtrlTest, MissingLibraryFailsTheWritingSide)
{
    // The threadsafe style runs the test binary anew for the child, so a library loaded by an
    // earlier test is not already present there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child, whose failed expectations would not reach the parent. The checks are
    // therefore gathered into one flag and reported through the exit code.
    auto body = [&] {
        conntest::TempDir empty;
        put("Base", "dBASEHOME", empty.path());
        CertificateInfo_t info = {"client-a", nullptr, nullptr, nullptr};
        Pair pair;
        CZeError err = open(false, &info, true, pair.writer);
        const std::string text = err.AsString();
        // The last condition shows the order of steps: the on phrase has already gone out when the
        // library turns out to be missing.
        const bool ok = err.GetErrorCode() == static_cast<HRESULT>(0xEDDD0001u) &&
                        text.find("Couldn't setup secure connection to ") != std::string::npos &&
                        text.find("Couldn't find cccInitSocket() in libYwClntCertImpl.so") != std::string::npos &&
                        conntest::readAvailable(pair.acceptorFd, 64) == "YWCERTOK";
        if (!ok)
            std::fprintf(stderr, "unexpected: %s\n", text.c_str());
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

} // namespace
