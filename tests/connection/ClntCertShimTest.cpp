// The client-certificate forwarders: loading the library from the home directory once,
// resolving entries, and the results when the library or an entry is missing. Every case runs
// in a fresh process (the shim's state lives for the process).
#include <atomic>
#include <thread>

#include "YwClntCert.h"
#include "connection/ConnectionTestSupport.h"
#include "core/FXErrorUtil.h"
#include "support/DebugLogCapture.h"

namespace {

using conntest::put;

// Each case wraps its work in a lambda that ends in std::exit(0) and hands it to EXPECT_EXIT. The
// parent learns about the child only through its exit code, so a check that fails in there has to
// end the child with another code.
class ClntCertShimTest : public conntest::ConnectionTest {
protected:
    void SetUp() override
    {
        // The threadsafe style runs the test binary again for the child instead of only forking,
        // so the child inherits no loaded library. SetUp runs in both processes, and the flag must
        // be set before EXPECT_EXIT is reached.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        conntest::ConnectionTest::SetUp();
    }
};

// A gtest expectation would merely record its failure in the child, which would then still exit
// with 0 and pass. This prints the condition to stderr and exits with 1, which ExitedWithCode(0)
// rejects. The do/while wrapper makes it one statement, usable after an unbraced if.
#define CHECK_OR_FAIL(cond)                                                                                    \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            std::fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);                                  \
            std::exit(1);                                                                                      \
        }                                                                                                      \
    } while (0)

TEST_F(ClntCertShimTest, MissingLibraryGivesTheFixedResultsAndRetries)
{
    auto body = [&] {
        // The directory exists but holds no library, so all three candidates (the home path
        // itself, then the same path with 32 and with 64 appended) fail to open.
        conntest::TempDir empty;
        put("Base", "dBASEHOME", empty.path());
        testlog::DebugLogCapture log;
        // A failed load is not remembered: the second call goes through the three candidates
        // again. The log is not cleared between rounds, so each line must be found once after
        // round 1 and twice after round 2.
        for (size_t round = 1; round <= 2; ++round) {
            CZeError err = cccPruneCerts();
            CHECK_OR_FAIL(err.GetErrorCode() == static_cast<HRESULT>(0xEDDD0001u));
            CHECK_OR_FAIL(err.AsString().find("Couldn't find cccPruneCerts() in libYwClntCertImpl.so") !=
                          std::string::npos);
            CHECK_OR_FAIL(log.count("Couldn't load " + empty.path() + "/libYwClntCertImpl.so. Error [") ==
                          round);
            CHECK_OR_FAIL(log.count("Couldn't load " + empty.path() + "32/libYwClntCertImpl.so. Error [") ==
                          round);
            // The log text for the third candidate has no blank before the bracket, unlike the two
            // above; the count compares literally.
            CHECK_OR_FAIL(log.count("Couldn't load " + empty.path() + "64/libYwClntCertImpl.so. Error[") ==
                          round);
            CHECK_OR_FAIL(log.count("All attempts to load libYwClntCertImpl.so have failed") == round);
        }
        // Forwarders that return no CZeError report the failure through a plain value: false for
        // the questions, -1 for send and receive.
        CHECK_OR_FAIL(!cccIsUnitapServer());
        CHECK_OR_FAIL(!cccIsUninstalled(1));
        CHECK_OR_FAIL(!cccHaveAdminRights());
        char buffer[4] = {1, 2, 3, 4};
        // This pointer leads to four plain bytes, not to a socket. The forwarders may pass it on
        // but must not look behind it themselves.
        CCCSocket* bogus = reinterpret_cast<CCCSocket*>(buffer);
        CHECK_OR_FAIL(cccSend(bogus, buffer, 4, 0, 1) == -1);
        CHECK_OR_FAIL(cccRecv(bogus, buffer, 4, 0, 1) == -1);
        // The call returns nothing, so the unchanged first and last bytes are the evidence that it
        // left the argument alone.
        cccDestroySocket(bogus);
        CHECK_OR_FAIL(buffer[0] == 1 && buffer[3] == 4);
        CCCSocket* wrapped = nullptr;
        CZeError err = cccInitSocket(CZeSocket(), false, &wrapped);
        CHECK_OR_FAIL(err.AsString().find("Couldn't find cccInitSocket() in libYwClntCertImpl.so") !=
                      std::string::npos);
        std::vector<unsigned char> signature;
        CHECK_OR_FAIL(FXErrorUtil::IsInt(cccGenSignature("x", 1, &signature), 1));
        CHECK_OR_FAIL(FXErrorUtil::IsInt(dlpParseCert("x", nullptr), 1));
        // The body has to end the process itself; if it simply returned, EXPECT_EXIT would report
        // that the child failed to die.
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ClntCertShimTest, NoHomeDirectory)
{
    auto body = [&] {
        // Without the setting no path can be formed. The log then shows one line about the
        // registry and one closing line for the whole attempt.
        conntest::clearSection("Base");
        testlog::DebugLogCapture log;
        CHECK_OR_FAIL(FXErrorUtil::IsInt(cccPruneCerts(), 1));
        CHECK_OR_FAIL(log.count("Couldn't retrieve the name of the Base directory from registry") == 1);
        CHECK_OR_FAIL(log.count("All attempts to load libYwClntCertImpl.so have failed") == 1);
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// The library is opened by an absolute path only, never relative to the working directory.
TEST_F(ClntCertShimTest, RelativeHomeDirectoryIsRefused)
{
    auto body = [&] {
        put("Base", "dBASEHOME", "standins/clientcert");
        testlog::DebugLogCapture log;
        CHECK_OR_FAIL(FXErrorUtil::IsInt(cccPruneCerts(), 1));
        CHECK_OR_FAIL(log.count("is not an absolute path") == 1);
        // Zero open failures show that the path is turned down before any candidate is tried, not
        // that an open was tried and failed.
        CHECK_OR_FAIL(log.count("Couldn't load") == 0);
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ClntCertShimTest, LoadsFromTheSixtyFourSiblingOnce)
{
    auto body = [&] {
        conntest::TempDir top;
        // The home is one level below the temporary directory, so that its sibling with 64
        // appended lies inside that directory too.
        const std::string home = top.path() + "/home";
        ::mkdir(home.c_str(), 0700);
        ::mkdir((home + "64").c_str(), 0700);
        const std::string library = home + "64/libYwClntCertImpl.so";
        // The library is reachable only under the 64 sibling; no 32 sibling is created at all.
        CHECK_OR_FAIL(::symlink(YW_CLNTCERT_STANDIN, library.c_str()) == 0);
        put("Base", "dBASEHOME", home);
        testlog::DebugLogCapture log;
        CHECK_OR_FAIL(!cccPruneCerts().IsError());
        // The two failures are the home itself and the 32 sibling, tried before the third
        // candidate succeeds.
        CHECK_OR_FAIL(log.count("Couldn't load") == 2);
        CHECK_OR_FAIL(log.count("Successfully loaded " + library) == 1);
        log.clear();
        // Once loaded, the library stays in use. The second call must succeed although the setting
        // now points nowhere, and the cleared log must show no further attempt to load.
        put("Base", "dBASEHOME", "/nonexistent");
        CHECK_OR_FAIL(!cccPruneCerts().IsError());
        CHECK_OR_FAIL(log.count("loaded") == 0 && log.count("Couldn't load") == 0);
        // Both calls appear in the trace, so the second one reached the library too and was not
        // answered by the forwarder alone.
        CHECK_OR_FAIL(conntest::standinTrace() == "prune,prune");
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// The stand-in lacks most entries: only those forwarders fail, with their log line each time.
TEST_F(ClntCertShimTest, MissingEntryFailsOnlyItsForwarder)
{
    auto body = [&] {
        // No home directory is set here, so the case relies on the one that the fixture provides.
        testlog::DebugLogCapture log;
        std::string a, b, c, d;
        for (size_t round = 1; round <= 2; ++round) {
            CZeError err = cccMakeCerts90(&a, &b, &c, &d);
            CHECK_OR_FAIL(err.GetErrorCode() == static_cast<HRESULT>(0xEDDD0001u));
            CHECK_OR_FAIL(err.AsString().find("Couldn't find cccMakeCerts90() in libYwClntCertImpl.so") !=
                          std::string::npos);
            CHECK_OR_FAIL(log.count("Couldn't find \"cccMakeCerts90\" in libYwClntCertImpl.so") == round);
        }
        // An entry that is present still works after another one failed to resolve: the failure
        // belongs to the entry, not to the library.
        CHECK_OR_FAIL(!cccPruneCerts().IsError());
        cccIncCertCnt();
        CHECK_OR_FAIL(log.count("Couldn't find \"cccIncCertCnt\"") == 1);
        // Four forwarder calls were made by now, three of them failing, yet the library was loaded
        // a single time.
        CHECK_OR_FAIL(log.count("Successfully loaded") == 1);
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ClntCertShimTest, ConcurrentFirstUseLoadsOnce)
{
    auto body = [&] {
        testlog::DebugLogCapture log;
        std::atomic<int> failures(0);
        // The flag holds the threads back until all eight exist, so that their first calls overlap
        // as far as possible instead of running one after another.
        std::atomic<bool> go(false);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                // The workers count failures rather than use the macro, because std::exit on one
                // thread would run static destructors while the others are still inside the
                // library.
                if (cccPruneCerts().IsError())
                    ++failures;
            });
        go = true;
        for (auto& t : threads)
            t.join();
        CHECK_OR_FAIL(failures == 0);
        CHECK_OR_FAIL(log.count("Successfully loaded") == 1);
        // Eight entries show that no thread lost its call while another one was loading.
        CHECK_OR_FAIL(conntest::standinTrace() == "prune,prune,prune,prune,prune,prune,prune,prune");
        std::exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

} // namespace
