// Session, communications-daemon and run-time port settings, one table per class.
#include <sys/socket.h>

#include <memory>

#include "SettingsTable.h"
#include "settings/YWPI_Runtime.h"
#include "settings/YWPI_Session.h"
#include "settings/YWPI_Ywd.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// An empty fixture that groups the tests below over RegistryTest; each test gets its own instance.
class SessionSettingsTest : public RegistryTest {};

// Shared by the three Session tests. The Ywd and Runtime tests define their own key names locally.
const char kS[] = "Session";

// Checks the getters one call at a time, including what a second call gives after the store has
// changed. Behaviour that needs several calls on one object is left to SessionSetters.
TEST_F(SessionSettingsTest, SessionTable)
{
    typedef YWPI_Session O;
    // When the two last texts of a row differ from each other, the second call must answer from
    // the cache. Ports keep a non-zero number, but 0 is read again, even where the caller was
    // given 8400 instead. Retry counts are held between 1 and 100: 0 gives 1, 101 gives 100, and
    // -5 also gives 100, as a negative number read as unsigned is huge. The limited result is
    // cached, so 1 stays after 50 is stored. For the send switch, 0 is a kept state, while -1
    // means not known and is read again.
    const std::vector<Case<O>> cases = {
        {"ywd port", [](O& o) { return show(o.getYWDPort()); }, {{kS, "nYWDPORT", "8600"}}, "8600", 0, nullptr, "9",
         "8600"},
        {"ywd port 0 is 8400 and read again", [](O& o) { return show(o.getYWDPort()); }, {{kS, "nYWDPORT", "0"}},
         "8400", 0, nullptr, "8123", "8123"},
        {"ywd port missing", [](O& o) { return show(o.getYWDPort()); }, {{kS, "nYWDPORT", kMissingValue}}, "8400",
         -3},
        {"ywd port no key", [](O& o) { return show(o.getYWDPort()); }, {{kS, "nYWDPORT", kMissingKey}}, "8400", -2},
        {"ems port", [](O& o) { return show(o.getEMSPort()); }, {{kS, "nEMSPORT", "8401"}}, "8401", 0, nullptr, "1",
         "8401"},
        {"emc port missing", [](O& o) { return show(o.getEMCPort()); }, {{kS, "nEVMGRCPORT", kMissingValue}}, "0",
         -3, nullptr, "77", "77"},
        {"jm port", [](O& o) { return show(o.getJMPort()); }, {{kS, "nJMPORT", "8402"}}, "8402"},
        {"smmlm port", [](O& o) { return show(o.getSMMLMPort()); }, {{kS, "nSMMLMPORT", "5"}}, "5"},
        {"ywmlm port not a number", [](O& o) { return show(o.getYWMLMPort()); }, {{kS, "nYWMLMPORT", "x"}}, "0",
         -1},
        {"port of a null value", [](O& o) { unsigned long c = 0; return show(o.getPortNumber(nullptr, &c)); },
         {{kS, "nYWDPORT", "1"}}, "0", -1},
        {"attach time-out missing", [](O& o) { return show(o.getAttachTimeOut(false)); },
         {{kS, "nATTACH_TIMEOUT", kMissingValue}}, "120", 0, nullptr, "7", "120"},
        {"attach time-out cached", [](O& o) { return show(o.getAttachTimeOut(false)); },
         {{kS, "nATTACH_TIMEOUT", "9"}}, "9", 0, nullptr, "10", "9"},
        {"disconnect time-out refresh", [](O& o) { return show(o.getDisconnectTimeOut(true)); },
         {{kS, "nDISCONNECT_TIMEOUT", "9"}}, "9", 0, nullptr, "10", "10"},
        {"auth expiration missing stays 0 and reads again",
         [](O& o) { return show(o.getCSAuthenticationExpiration(false)); },
         {{kS, "nCSAuthenticationExpiration", kMissingValue}}, "0", 0, nullptr, "60", "60"},
        {"retry count missing", [](O& o) { return show(o.getRetryCount(false)); },
         {{kS, "nRetryCount", kMissingValue}}, "40"},
        {"retry count 0", [](O& o) { return show(o.getRetryCount(false)); }, {{kS, "nRetryCount", "0"}}, "1", 0,
         nullptr, "50", "1"},
        {"retry count 101", [](O& o) { return show(o.getRetryCount(false)); }, {{kS, "nRetryCount", "101"}}, "100"},
        {"retry count -5", [](O& o) { return show(o.getRetryCount(false)); }, {{kS, "nRetryCount", "-5"}}, "100"},
        {"retry count 100", [](O& o) { return show(o.getRetryCount(true)); }, {{kS, "nRetryCount", "100"}}, "100", 0,
         nullptr, "7", "7"},
        {"retry interval missing", [](O& o) { return show(o.getRetryInterval(false)); },
         {{kS, "nRetryInterval", kMissingKey}}, "30"},
        {"retry interval 0", [](O& o) { return show(o.getRetryInterval(false)); }, {{kS, "nRetryInterval", "0"}},
         "1"},
        {"send retry on, kept", [](O& o) { return show(o.IsSendMesssageRetryEnabled(false)); },
         {{kS, "nEnableSendMessageRetry", "1"}}, "true", 0, nullptr, "0", "true"},
        {"send retry -1 read again", [](O& o) { return show(o.IsSendMesssageRetryEnabled(false)); },
         {{kS, "nEnableSendMessageRetry", "-1"}}, "false", 0, nullptr, "2", "true"},
        {"send retry 0 kept", [](O& o) { return show(o.IsSendMesssageRetryEnabled(false)); },
         {{kS, "nEnableSendMessageRetry", "0"}}, "false", 0, nullptr, "1", "false"},
        {"send retry missing", [](O& o) { return show(o.IsSendMesssageRetryEnabled(false)); },
         {{kS, "nEnableSendMessageRetry", kMissingValue}}, "false"},
        {"rsync threshold", [](O& o) { return show(o.getFileXferRSyncThresh()); },
         {{kS, "nFILEXFER_RSYNC_THRESH", kMissingValue}}, "65536"},
        {"sha threshold negative", [](O& o) { return show(o.getFileXferSHAThresh()); },
         {{kS, "nFILEXFER_SHA_THRESH", "-2"}}, "-2"},
        {"sha threshold missing", [](O& o) { return show(o.getFileXferSHAThresh()); },
         {{kS, "nFILEXFER_SHA_THRESH", kMissingKey}}, "4194304"},
        {"port caching missing", [](O& o) { return show(o.IsPortCachingEnabled()); },
         {{kS, "nEnablePortCaching", kMissingValue}}, "true"},
        {"port caching 0", [](O& o) { return show(o.IsPortCachingEnabled()); }, {{kS, "nEnablePortCaching", "0"}},
         "false"},
        {"blacklist", [](O& o) { return show(o.IsSessionBlacklistEnabled()); },
         {{kS, "nEnableSessionBlacklist", "5"}}, "true"},
        {"blacklist logging", [](O& o) { return show(o.IsSessionBlacklistLoggingEnabled()); },
         {{kS, "nEnableSessionBlacklistLogging", kMissingValue}}, "false"},
        {"blacklist expiration", [](O& o) { return show(o.getSessionBlacklistExpirationTimeout()); },
         {{kS, "nSessionBlacklistExpirationTimeout", kMissingValue}}, "3600"},
        {"grace attempts", [](O& o) { return show(o.getSessionBlacklistGraceAttempts()); },
         {{kS, "nSessionBlacklistGraceAttempts", "6"}}, "6", 0, nullptr, "7", "7"},
        {"interface override", [](O& o) { return show(o.IsSessionInterfaceOverrideEnabled()); },
         {{kS, "nEnableSessionInterfaceOverride", "1"}}, "true"},
        {"pair map expiration", [](O& o) { return show(o.getSessionInterfacePairMapExpirationTimeout()); },
         {{kS, "nSessionInterfacePairMapExpirationTimeout", kMissingKey}}, "3600"},
        {"session pool disabled missing copies code", [](O& o) { return show(o.getIsSessionPoolDisabled()); },
         {{kS, "nSessionPoolDisabled", kMissingValue}}, "false", -3},
        {"session logging disabled", [](O& o) { return show(o.getIsSessionLoggingDisabled()); },
         {{kS, "nSessionLoggingDisabled", "1"}}, "true"},
        {"anti-chatter", [](O& o) { return show(o.IsAntiChatterFlagOn()); }, {{kS, "nChatterFlag", "1"}}, "true"},
        {"fdset size", [](O& o) { return show(o.getFdsetSize("ywd")); }, {{kS, "ywd_FDSETSZ", "4096"}}, "4096"},
        {"fdset size default", [](O& o) { return show(o.getFdsetSize()); }, {{kS, "default_FDSETSZ", "2048"}},
         "2048"},
        {"fdset size missing", [](O& o) { return show(o.getFdsetSize("x")); }, {{kS, "x_FDSETSZ", kMissingValue}},
         "0"},
        {"fdset size of null", [](O& o) { return show(o.getFdsetSize(nullptr)); }, {{kS, "_FDSETSZ", "5"}}, "0", -1},
        {"file transfer directory", [](O& o) { return show(o.getFileXferDirectory()); },
         {{kS, "dFILEXFERDIR", "/x"}}, "/x", 0, nullptr, "/y", "/x"},
        {"file transfer directory not there", [](O& o) { return show(o.getFileXferDirectory()); },
         {{kS, "dFILEXFERDIR", kMissingValue}}, "null", -3, "", "/y", "/y"},
    };
    // The rows rely on separate objects: the first one caches port 8600, and the next expects 8400
    // from the same getter. This class also needs two constructor arguments, unlike the other two
    // in this file.
    runTable(cases, [] { return std::make_unique<O>(0, 0); });
}

// Checks how the stored number is turned into a socket address family, including numbers outside
// the two known choices.
TEST_F(SessionSettingsTest, PreferredAddressFamily)
{
    // A missing value and a stored 0 differ: the first gives AF_INET, the second AF_UNSPEC. Only 1
    // and 2 select a family, and 3 falls back to AF_UNSPEC. The results are compared with the
    // system's constants because the number behind AF_INET6 is not the same on all platforms.
    const struct {
        const char* stored;
        int family;
    } cases[] = {{kMissingValue, AF_INET}, {"1", AF_INET}, {"2", AF_INET6}, {"0", AF_UNSPEC}, {"3", AF_UNSPEC}};
    for (const auto& c : cases) {
        // Clears what the previous pass planted, so each pass starts with only its own value.
        regtest::removeAll(root(), true);
        plant({kS, "nPreferredIPFamily", c.stored});
        // A new object for each pass keeps anything remembered from the previous value out of the
        // result.
        YWPI_Session session(0, 0);
        EXPECT_EQ(session.GetPreferredIPFamily(), c.family) << c.stored;
    }
}

// One session object lives through the whole test, so the order of the steps matters: later checks
// depend on what earlier calls left in its caches and in the store.
TEST_F(SessionSettingsTest, SessionSetters)
{
    YWPI_Session session(0, 0);
    EXPECT_EQ(session.setDisconnectTimeOut(45), 45u);
    // Changes the store behind the object's back. From here the cached 45 and the stored 46
    // differ, and the two reads below can be told apart.
    plant({kS, "nDISCONNECT_TIMEOUT", "46"});
    EXPECT_EQ(session.getDisconnectTimeOut(false), 45u) << "the setter filled the cache";
    // Passing true skips the cached 45 and fetches the number from the store.
    EXPECT_EQ(session.getDisconnectTimeOut(true), 46u);
    EXPECT_EQ(session.setAttachTimeOut(5), 5u);
    EXPECT_EQ(session.getAttachTimeOut(false), 5u);

    // Pairs the number asked for with the text that must be stored. 0 is raised to 1 and 250
    // lowered to 100, while the limits 1 and 100 pass unchanged. The row with 37 has to stay last,
    // because the check after the loop expects the store to hold it.
    const struct {
        unsigned long asked;
        const char* written;
    } clamps[] = {{0, "1"}, {250, "100"}, {100, "100"}, {1, "1"}, {37, "37"}};
    // Reads the stored text directly. The session's own getter limits the number as well, so it
    // could not show whether the setter had already done so.
    YWPlatformInfo reader(0, 0);
    for (const auto& c : clamps) {
        EXPECT_TRUE(session.SendMsgRetry_SetRetryCount(c.asked));
        EXPECT_TRUE(session.SendMsgRetry_SetRetryInterval(c.asked));
        std::string text;
        // ASSERT stops the test here if nothing was stored, since comparing the text would then
        // say nothing about the limits.
        ASSERT_TRUE(reader.getString(kS, "nRetryCount", &text));
        EXPECT_EQ(text, c.written) << c.asked;
        ASSERT_TRUE(reader.getString(kS, "nRetryInterval", &text));
        EXPECT_EQ(text, c.written) << c.asked;
    }
    // This is the first read of the retry count on this object, so it takes the 37 left by the
    // last pass of the loop and caches it. A read placed earlier would have cached another number.
    EXPECT_EQ(session.getRetryCount(false), 37u);
    // Stores 2 while 37 is cached, which makes the next check able to tell the cache from the
    // store.
    EXPECT_TRUE(session.SendMsgRetry_SetRetryCount(2));
    EXPECT_EQ(session.getRetryCount(false), 37u) << "the retry setters leave the cache";

    // Nothing is stored for this switch yet, so the answer is false. That answer is remembered as
    // a known state, which is why the call after the setter still gives false.
    EXPECT_FALSE(session.IsSendMesssageRetryEnabled(false));
    EXPECT_TRUE(session.SendMsgRetry_SetEnabledFlag(true));
    EXPECT_FALSE(session.IsSendMesssageRetryEnabled(false)) << "state kept";
    // Only the forced read picks up the flag written two steps earlier. Code that sets the flag
    // and needs it at once in the same object has to pass true.
    EXPECT_TRUE(session.IsSendMesssageRetryEnabled(true));

    // A failed write empties the cache and copies the code.
    unsigned long cache = 9;
    // No save fault is installed here; the call fails by itself. It returns 0 and replaces the 9
    // in the cache.
    EXPECT_EQ(session.setField("", 3, &cache), 0u);
    EXPECT_EQ(cache, 0u);
    EXPECT_EQ(session.getErrorCode(), -1);
    // A normal name works straight after the failure, so the earlier error does not block the
    // object, and the cache takes the written number.
    EXPECT_EQ(session.setField("nOther", 3, &cache), 3u);
    EXPECT_EQ(cache, 3u);
}

// Covers cached debug settings, a general read by name and the message handler limits, then checks
// by hand that a setter's number is served from the cache.
TEST_F(SessionSettingsTest, YwdTable)
{
    typedef YWPI_Ywd O;
    const char kY[] = "Ywd";
    // A missing index debug level gives 1 and is kept, but a stored 0 is returned as 0 and read
    // again. Thread limits are passed on without a range check, so 0 and 500 come back unchanged,
    // and the defaults 2 and 150 apply only when nothing is stored. The receive time-out is stored
    // in seconds and returned times 1000: 30 gives 30000, and a missing value gives 0. A null out
    // pointer gives false even though the value is stored.
    const std::vector<Case<O>> cases = {
        {"index debug missing", [](O& o) { return show(o.getIndexDebug(false)); },
         {{kY, "nINDEXDEBUG", kMissingValue}}, "1", 0, nullptr, "5", "1"},
        {"index debug 0 read again", [](O& o) { return show(o.getIndexDebug(false)); }, {{kY, "nINDEXDEBUG", "0"}},
         "0", 0, nullptr, "5", "5"},
        {"sql refresh", [](O& o) { return show(o.getSql(true)); }, {{kY, "nSQL", "3"}}, "3", 0, nullptr, "4", "4"},
        {"sql cached", [](O& o) { return show(o.getSql(false)); }, {{kY, "nSQL", "3"}}, "3", 0, nullptr, "4", "3"},
        {"vkey", [](O& o) {
             // The start value 7 is replaced by the stored 12, giving "true12".
             unsigned long v = 7;
             std::string ok = show(o.getYwdVkeyValue("nX", &v));
             return ok + show(v);
         },
         {{kY, "nX", "12"}}, "true12"},
        {"vkey missing leaves out",
         [](O& o) {
             // Here 7 must survive, giving "false7". A caller can therefore set its own default
             // before the call and ignore the result.
             unsigned long v = 7;
             std::string ok = show(o.getYwdVkeyValue("nX", &v));
             return ok + show(v);
         },
         {{kY, "nX", kMissingKey}}, "false7", -2},
        {"vkey null out", [](O& o) { return show(o.getYwdVkeyValue("nX", nullptr)); }, {{kY, "nX", "12"}}, "false",
         0x14000003},
        {"min threads 0 as stored", [](O& o) { return show(o.getMinYWDMessageHandlerThreads()); },
         {{kY, "nMinYWDMessageHandlerThreads", "0"}}, "0"},
        {"min threads missing", [](O& o) { return show(o.getMinYWDMessageHandlerThreads()); },
         {{kY, "nMinYWDMessageHandlerThreads", kMissingValue}}, "2", -3},
        {"max threads 500 as stored", [](O& o) { return show(o.getMaxYWDMessageHandlerThreads()); },
         {{kY, "nMaxYWDMessageHandlerThreads", "500"}}, "500"},
        {"max threads missing", [](O& o) { return show(o.getMaxYWDMessageHandlerThreads()); },
         {{kY, "nMaxYWDMessageHandlerThreads", kMissingKey}}, "150", -2},
        {"initial threads", [](O& o) { return show(o.getInitialYWDMessageHandlerThreads()); },
         {{kY, "nInitialYWDMessageHandlerThreads", kMissingValue}}, "2", -3},
        {"thread time-out", [](O& o) { return show(o.getYWDMessageHandlerThreadTimeoutMinutes()); },
         {{kY, "nYWDMessageHandlerThreadTimeoutMinutes", "9"}}, "9"},
        {"stats interval", [](O& o) { return show(o.getYWDMessageHandlerStatsDisplayIntervalMinutes()); },
         {{kY, "nYWDMessageHandlerStatsDisplayIntervalMinutes", kMissingValue}}, "10", -3},
        {"receive time-out x1000", [](O& o) { return show(o.getYWDRecvTimeOut()); },
         {{kY, "nYWDMessageHandlerSockRecvIntervalSeconds", "30"}}, "30000"},
        {"receive time-out missing", [](O& o) { return show(o.getYWDRecvTimeOut()); },
         {{kY, "nYWDMessageHandlerSockRecvIntervalSeconds", kMissingValue}}, "0", -3},
    };
    runTable(cases, [] { return std::make_unique<O>(); });

    // A separate object, so its cache holds nothing when setSql is called.
    YWPI_Ywd ywd;
    EXPECT_EQ(ywd.setSql(6), 6u);
    // The store now holds 8, so the 6 expected next cannot come from a fresh read.
    plant({kY, "nSQL", "8"});
    EXPECT_EQ(ywd.getSql(false), 6u) << "setSql fills the cache";
}

// Covers ports that are stored, read and deleted by a name the caller chooses.
TEST_F(SessionSettingsTest, RuntimeTable)
{
    typedef YWPI_Runtime O;
    const char kR[] = "Runtime";
    // Ports are read from the store on each call, so 8405 becomes 8406 after the change. The sign
    // is kept, and -3 comes back as -3 without being limited. A missing port gives 0, which a
    // caller cannot tell from a stored 0. Deleting a value that is already gone succeeds as long
    // as the key exists; without the key, the delete returns false.
    const std::vector<Case<O>> cases = {
        {"port", [](O& o) { return show(o.getPortNumber("nEvMgr")); }, {{kR, "nEvMgr", "8405"}}, "8405", 0, nullptr,
         "8406", "8406"},
        {"port negative", [](O& o) { return show(o.getPortNumber("nEvMgr")); }, {{kR, "nEvMgr", "-3"}}, "-3"},
        {"port missing", [](O& o) { return show(o.getPortNumber("nEvMgr")); }, {{kR, "nEvMgr", kMissingKey}}, "0"},
        {"set port", [](O& o) {
             // The key does not exist beforehand, so "true9000" also shows that the setter creates
             // it.
             std::string set = show(o.setPortNumber("nEvMgr", 9000));
             return set + show(o.getPortNumber("nEvMgr"));
         },
         {{kR, "nEvMgr", kMissingKey}}, "true9000"},
        {"delete port", [](O& o) {
             // The read after the delete gives 0, the answer for a missing port, so "true0"
             // confirms that the stored 1 is gone.
             std::string deleted = show(o.delPortNumber("nEvMgr"));
             return deleted + show(o.getPortNumber("nEvMgr"));
         },
         {{kR, "nEvMgr", "1"}}, "true0"},
        {"delete a missing value", [](O& o) { return show(o.delPortNumber("nEvMgr")); },
         {{kR, "nEvMgr", kMissingValue}}, "true"},
        {"delete without the key", [](O& o) { return show(o.delPortNumber("nEvMgr")); },
         {{kR, "nEvMgr", kMissingKey}}, "false"},
    };
    runTable(cases, [] { return std::make_unique<O>(); });
}

} // namespace
