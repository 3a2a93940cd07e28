// Central-server and client settings: one table per class.
#include <memory>
#include <thread>

#include "SettingsTable.h"
#include "settings/YWPI_Hubclient.h"
#include "settings/YWPI_Hubserver.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// Runs the getters and setters of the central-server and client settings against planted registry
// values and checks result, error code and text. Tables of cases cover the getters one by one;
// separate tests follow what a single row cannot show, such as buffers shared between objects and
// calls that fill several outputs. Many getters first check the machine's role, the planted
// nPLATTYPE, and fail with the code kept here when it does not fit. Objects are therefore made
// after the role is planted.
const long long kWrongRole = 0x1400000B;
const char kH[] = "Hubmaster";
// With the type 1 the role-gated server getters answer and the gated client getters refuse; with 4
// it is the other way round.
const Plant kServer = {"Base", "nPLATTYPE", "1"};
const Plant kClient = {"Base", "nPLATTYPE", "4"};

// Adds nothing to the base fixture and only gives these tests a suite name of their own.
class RoleSettingsTest : public RegistryTest {};

TEST_F(RoleSettingsTest, HubserverTable)
{
    typedef YWPI_Hubserver O;
    // This is 2^64 - 1, how -1 looks after conversion to an unsigned 64-bit number. In the same
    // way a returned error code of -3 appears in the table as 18446744073709551613.
    const char* const kAll = "18446744073709551615";
    // The planted rows hold only the c_str() pointers of these two strings, so the strings must
    // outlive the table's run.
    static const std::string k128(128, 'k');
    // 64 characters need 65 bytes with the terminator, one more than a buffer of 64 holds.
    static const std::string k64(64, 'a');
    // Expected results are compared as text, with "null" for a null pointer. Where a row goes on
    // after error code and error text, it gives a new stored value and then what the getter
    // returns afterwards. A read-once buffer keeps "conf" although "new" is stored, while a fresh
    // one follows from "/a" to "/b". A failed first read is not kept, so the missing value is
    // found once it is there.
    const std::vector<Case<O>> cases = {
        {"gated buffer without the role", [](O& o) { return show(o.getCslRelConf()); },
         {{kH, "sCslRelConf", "conf"}, kClient}, "null", kWrongRole},
        {"ungated number without the role", [](O& o) { return show(o.getPellarumId()); },
         {{kH, "nPELLARUMID", "7"}, kClient}, "7"},
        {"read-once buffer", [](O& o) { return show(o.getCslRelConf()); }, {{kH, "sCslRelConf", "conf"}, kServer},
         "conf", 0, nullptr, "new", "conf"},
        {"read-once buffer missing read again", [](O& o) { return show(o.getCslRelConf()); },
         {{kH, "sCslRelConf", kMissingValue}, kServer}, "null", -3, nullptr, "new", "new"},
        {"value longer than the buffer", [](O& o) { return show(o.getInvalidERDestinationKey()); },
         {{kH, "InvalidERDestinationAllowed", k128.c_str()}, kServer}, "null", -4},
        {"fresh buffer", [](O& o) { return show(o.getAlertAttachmentPath()); },
         {{kH, "dAlertAttachmentPath", "/a"}, kServer}, "/a", 0, nullptr, "/b", "/b"},
        {"fresh buffer after removal", [](O& o) { return show(o.getAlertAttachmentPath()); },
         {{kH, "dAlertAttachmentPath", "/a"}, kServer}, "/a", 0, nullptr, kMissingValue, "null"},
        {"alias section", [](O& o) { return show(o.getOrvantaAlias()); },
         {{"Orvanta Pellarum Console", "sOrvantaAlias", "console"}, {kH, "sOrvantaAlias", "wrong"}, kServer},
         "console"},
        {"staging", [](O& o) { return show(o.getERStagingDirectory()); }, {{kH, "ERStagingDirectory", "/s"}, kServer},
         "/s"},
        {"stale creds missing -1", [](O& o) { return show(o.getStaleCredsCheckMaxCount()); },
         {{kH, "nStaleCredsCheckMaxCount", kMissingValue}, kServer}, kAll, -3},
        {"stale creds without role -1", [](O& o) { return show(o.getStaleCredsCheckHeartBeat()); },
         {{kH, "nStaleCredsCheckHeartBeat", "5"}, kClient}, kAll, kWrongRole},
        {"sched latency missing 0", [](O& o) { return show(o.getschedLatency()); },
         {{kH, "schedLatency", kMissingValue}, kServer}, "0", -3},
        {"sched window", [](O& o) { return show(o.getschedWindow()); }, {{kH, "schedWindow", "3"}, kServer}, "3"},
        {"sched debug without the role", [](O& o) { return show(o.getschedDebug()); },
         {{kH, "schedDebug", "3"}, kClient}, "0", kWrongRole},
        {"sched delete delay", [](O& o) { return show(o.getschedDeleteDelay()); },
         {{kH, "schedDeleteDelay", "9"}, kServer}, "9"},
        {"alert heartbeat", [](O& o) { return show(o.getAlertDetectorHeartBeat()); },
         {{kH, "nAlertDetectorHeartBeat", "2"}, kServer}, "2"},
        {"block alerts", [](O& o) { return show(o.getBlockAlerts()); }, {{kH, "bBlockAlerts", "1"}, kServer}, "1"},
        {"skip synth full", [](O& o) { return show(o.getSkipSynthFullAnomalyAlert()); },
         {{kH, "bSkipSynthFullAnomalyAlert", "1"}, kServer}, "1"},
        {"trace alerts", [](O& o) { return show(o.getTraceAlerts()); }, {{kH, "bTraceAlerts", kMissingKey}}, "0",
         0},
        {"common sso", [](O& o) { return show(o.getUseCommonSSOlogin()); }, {{kH, "nUseCommonSSOUser", "1"}, kServer},
         "1"},
        {"aged data sign-extended", [](O& o) { return show(o.getArMgrIncludeAgedData()); },
         {{kH, "dIncludeAgedData", "-2"}, kClient}, "-2"},
        {"iFind time-out missing gives the code", [](O& o) { return show(o.getIFindAcceptTimeout()); },
         {{kH, "nIFindAcceptTimeoutTime", kMissingValue}, kClient}, "18446744073709551613", -3},
        {"iFind time-out", [](O& o) { return show(o.getIFindAcceptTimeout()); },
         {{kH, "nIFindAcceptTimeoutTime", "30"}, kClient}, "30"},
        {"restricted view", [](O& o) { return show(o.getRestrictedViewEnabled()); },
         {{kH, "nRestrictedViewEnabled", kMissingKey}, kClient}, "0", -2},
        {"deprecated net host name", [](O& o) { return show(o.getDebrecatedYWClientNetHostName()); },
         {{kH, "nDebrecatedYWClientNetHostName", "1"}, kClient}, "1"},
        {"connectivity", [](O& o) {
             // 9 is not a stored value in either connectivity row, so the combined text shows
             // whether the call wrote its output: "true1" has the stored 1.
             int status = 9;
             std::string ok = show(o.getCSConnectivityStatus(status));
             return ok + show(status);
         },
         {{kH, "bCSConnectivityAvailable", "1"}, kClient}, "true1"},
        {"connectivity not a number", [](O& o) {
             // A value that is not a number must leave the output alone, so the 9 has to survive
             // next to the false.
             int status = 9;
             std::string ok = show(o.getCSConnectivityStatus(status));
             return ok + show(status);
         },
         {{kH, "bCSConnectivityAvailable", "x"}, kClient}, "false9", -1,
         "Field bCSConnectivityAvailable in key ~Hubmaster is not a number."},
        {"index cache of a client", [](O& o) { return show(o.getIndexCacheDirectory("c1")); },
         {{"Machines\\c1", "dFSINDEXCACHE", "/ic"}, kServer}, "/ic", 0, nullptr, "/id", "/id"},
        {"index cache of a bad client", [](O& o) { return show(o.getIndexCacheDirectory("../c1")); },
         {{"Machines\\c1", "dFSINDEXCACHE", "/ic"}, kServer}, "null", -1},
        {"help alias from the absolute key", [](O& o) { return show(o.getZePhrinHelpWebAlias()); },
         {{"~SOFTWARE", "x", "1"}, kClient}, "null", -2, ""},
        {"sock addr", [](O& o) { return show(o.getCSSockAddr()); }, {{kH, "sEVMGRSADSOCKADDR", "h:1"}, kClient},
         "h:1", 0, nullptr, "h:2", "h:2"},
        {"sock addr too long for 64", [](O& o) { return show(o.getCSSockAddr()); },
         {{kH, "sEVMGRSADSOCKADDR", k64.c_str()}, kClient}, "null", -4},
    };
    // Takes a function that makes objects and not a finished object, so each one is created by the
    // table run and released through its unique_ptr.
    runTable(cases, [] { return std::make_unique<O>(); });
}

TEST_F(RoleSettingsTest, HubserverSettersAndSharedBuffer)
{
    // With the client role a gated server call would fail, so the setters below prove that they do
    // not check it.
    plant(kClient);
    YWPI_Hubserver server;
    // A named array, so that the address can be compared: on success the setter returns the very
    // pointer it was given.
    const char text[] = "rel";
    EXPECT_EQ(server.setCslRelConf(text), text) << "setters need no role";
    EXPECT_TRUE(server.setPellarumId(5));
    EXPECT_EQ(server.getPellarumId(), 5u);
    EXPECT_TRUE(server.setRestrictedViewEnabled(1));
    EXPECT_TRUE(server.setIFindAcceptTimeout(7));
    EXPECT_EQ(server.getIFindAcceptTimeout(), 7u);
    // A negative status must come back with its sign, which the getter below confirms.
    EXPECT_TRUE(server.setCSConnectivityStatus(-1));
    int status = 0;
    EXPECT_TRUE(server.getCSConnectivityStatus(status));
    EXPECT_EQ(status, -1);

    // getCslRelConf checks the role, so the server role is stored before the reading object is
    // made.
    plant(kServer);
    YWPI_Hubserver reader;
    EXPECT_STREQ(reader.getCslRelConf(), "rel");
    EXPECT_NE(reader.setCslRelConf("other"), nullptr);
    // The first read filled the buffer with "rel". The setter changed the registry only, so this
    // object goes on returning the older text.
    EXPECT_STREQ(reader.getCslRelConf(), "rel") << "setters leave the buffers";
    // A null text is not stored as an empty value; null comes back, as it would for a failure.
    EXPECT_EQ(reader.setCslRelConf(nullptr), nullptr);

    EXPECT_TRUE(server.setCSSockAddr("host:8401"));
    YWPI_Hubserver second;
    const char* a = server.getCSSockAddr();
    const char* b = second.getCSSockAddr();
    // Both objects return the same address, so a pointer from one of them shows whatever a later
    // call on any object in this thread puts there. A caller who needs the text for longer has to
    // copy it.
    EXPECT_EQ(a, b) << "one buffer for the objects of a thread";
    EXPECT_STREQ(a, "host:8401");
    const char* other = nullptr;
    std::string otherText;
    std::thread([&] {
        YWPI_Hubserver elsewhere;
        other = elsewhere.getCSSockAddr();
        // The text is copied while the thread runs, because its buffer need not outlive it. After
        // the join the pointer is only compared and no longer read through.
        otherText = other != nullptr ? other : "null";
    }).join();
    EXPECT_NE(other, a) << "another thread has its own buffer";
    EXPECT_EQ(otherText, "host:8401");

    // The help alias is read from this full path and not from the Hubmaster section. The table
    // above has already shown null while the key does not exist.
    ASSERT_TRUE(YWPlatformInfo(0, 0).setRegString(
        "SOFTWARE/Yorwick_Systems/Books Online/Platform Information/11.0.0/Install", "sZePhrinHelpWebAlias", "help"));
    EXPECT_STREQ(server.getZePhrinHelpWebAlias(), "help");
}

TEST_F(RoleSettingsTest, HubclientTable)
{
    typedef YWPI_Hubclient O;
    // Stores only the server type, so client getters that check the role must refuse while
    // getSQLPlyNameCheck still answers.
    const Plant kServerOnly = {"Base", "nPLATTYPE", "1"};
    const std::vector<Case<O>> cases = {
        {"name check without the role", [](O& o) { return show(o.getSQLPlyNameCheck()); },
         {{"Plynth", "sSQLPLYNAMECHECK", "n"}, kServerOnly}, "n", 0, nullptr, "m", "n"},
        {"name check missing", [](O& o) { return show(o.getSQLPlyNameCheck()); },
         {{"Plynth", "sSQLPLYNAMECHECK", kMissingValue}, kClient}, "null", -3},
        {"job results without the role", [](O& o) { return show(o.getJobResultsDirectory("c1")); },
         {{"Machines\\c1", "dJOBRESULTSDIR", "/jr"}, kServerOnly}, "null", kWrongRole},
        {"job results fresh", [](O& o) { return show(o.getJobResultsDirectory("c1")); },
         {{"Machines\\c1", "dJOBRESULTSDIR", "/jr"}, kClient}, "/jr", 0, nullptr, "/js", "/js"},
        {"job results missing", [](O& o) { return show(o.getJobResultsDirectory("c1")); },
         {{"Machines\\c1", "dJOBRESULTSDIR", kMissingKey}, kClient}, "null", -2, ""},
        {"job results of a bad client", [](O& o) { return show(o.getJobResultsDirectory("a/b")); },
         {{"Machines\\c1", "dJOBRESULTSDIR", "/jr"}, kClient}, "null", -1},
        {"config directory", [](O& o) { return show(o.getConfigDirectory()); },
         {{"Plynth", "dCONFIGDIR", "/cfg"}, kClient}, "/cfg"},
        {"config directory without the role", [](O& o) { return show(o.getConfigDirectory()); },
         {{"Plynth", "dCONFIGDIR", "/cfg"}, kServerOnly}, "null", kWrongRole},
        {"buffer form", [](O& o) {
             // "/jr" with its terminator takes exactly these 4 bytes, the smallest size that
             // works.
             char buffer[4] = "xyz";
             o.getJobResultsDirectory("c1", buffer, sizeof(buffer));
             return std::string(buffer);
         },
         {{"Machines\\c1", "dJOBRESULTSDIR", "/jr"}, kClient}, "/jr"},
        {"buffer form too small", [](O& o) {
             // One byte short: the buffer must come back empty, neither still holding "xy" nor cut
             // to "/j".
             char buffer[3] = "xy";
             o.getJobResultsDirectory("c1", buffer, sizeof(buffer));
             return std::string(buffer);
         },
         {{"Machines\\c1", "dJOBRESULTSDIR", "/jr"}, kClient}, ""},
    };
    runTable(cases, [] { return std::make_unique<O>(); });

    // The one-argument form shares one text: an earlier result follows the next call.
    plant({"Machines\\c2", "dJOBRESULTSDIR", "/two"});
    plant({"Machines\\c1", "dJOBRESULTSDIR", "/one"});
    // The getter checks the client role, which the last table row need not have left in place.
    plant(kClient);
    YWPI_Hubclient client;
    const char* first = client.getJobResultsDirectory("c1");
    // The result is dropped on purpose; the call is made only to overwrite the text that first
    // points to.
    client.getJobResultsDirectory("c2");
    EXPECT_STREQ(first, "/two");
}

TEST_F(RoleSettingsTest, JobResultsDirectoryWithItsAccount)
{
    plant(kClient);
    plant({"Machines\\c1", "dJOBRESULTSDIR", "/abcd"}); // 5 characters
    // Each buffer starts with a marker letter, so a call that fails can be shown to have written
    // none of the three.
    struct Out {
        char dir[16] = "d";
        char user[16] = "u";
        char password[128] = "p";
    };
    {
        YWPI_Hubclient client;
        Out out;
        // The one size applies to directory, user name and password alike. "/abcd" needs 5
        // characters and a terminator, so 6 is just enough.
        EXPECT_TRUE(client.getJobResultsDirectory("c1", out.dir, out.user, out.password, 6)) << "size - 1 fits";
        EXPECT_STREQ(out.dir, "/abcd");
        // No account is stored yet. That is not an error: user name and password are overwritten
        // with empty texts.
        EXPECT_STREQ(out.user, "");
        EXPECT_STREQ(out.password, "");
    }
    {
        YWPI_Hubclient client;
        Out out;
        // With 5 there is no room for the terminator. The call fails before writing anything, so
        // all three markers remain.
        EXPECT_FALSE(client.getJobResultsDirectory("c1", out.dir, out.user, out.password, 5));
        // This is 2^32 - 1, the 32-bit pattern of -1 carried unsigned into the wider error code;
        // it does not equal the -1 other getters report.
        EXPECT_EQ(client.getErrorCode(), 4294967295ll);
        EXPECT_EQ(client.getErrorText(),
                  "Jobresults directory, username or password does not fit into the amount of memory allocated");
        EXPECT_STREQ(out.dir, "d");
        EXPECT_STREQ(out.user, "u");
        EXPECT_STREQ(out.password, "p");
    }
    // The account lies next to the directory under the same value name with _Username and
    // _Password added.
    plant({"Machines\\c1", "dJOBRESULTSDIR_Username", "backup"});
    // The password goes through setPasswordAsV8 and not plant(), so it is stored in the encoded
    // form the getter expects.
    ASSERT_TRUE(YWPlatformInfo(0, 0).setPasswordAsV8("Machines\\c1", "dJOBRESULTSDIR_Password", "pw"));
    {
        YWPI_Hubclient client;
        Out out;
        EXPECT_TRUE(client.getJobResultsDirectory("c1", out.dir, out.user, out.password, 128));
        EXPECT_STREQ(out.user, "backup");
        EXPECT_EQ(out.password[0], '3') << "the stored password in form 3";
        // The caller gets an encoded text and not "pw": the leading 3 and 32 more characters, so
        // the buffer needs 34 bytes with the terminator.
        EXPECT_EQ(strlen(out.password), 33u);
    }
    {
        YWPI_Hubclient client;
        Out out;
        EXPECT_FALSE(client.getJobResultsDirectory("c9", out.dir, out.user, out.password, 128));
        // Nothing is planted for c9, so the missing key is reported and the directory buffer keeps
        // its marker.
        EXPECT_EQ(client.getErrorCode(), -2);
        EXPECT_STREQ(out.dir, "d");
    }
    // The type 2 is neither of the two used so far and does not carry the client role, so even a
    // client with a stored directory is refused.
    plant({"Base", "nPLATTYPE", "2"});
    YWPI_Hubclient media;
    Out out;
    EXPECT_FALSE(media.getJobResultsDirectory("c1", out.dir, out.user, out.password, 128));
    EXPECT_EQ(media.getErrorCode(), kWrongRole);
}

} // namespace
