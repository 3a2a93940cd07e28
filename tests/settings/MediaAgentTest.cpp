// Media-agent, NDMP-interface and SDK role settings: one table per class, the indexing account.
#include <cstring>
#include <memory>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "crypto/YWPassword.h"
#include "settings/YWPI_MediaAgent.h"
#include "settings/YWPI_NDMPAPI.h"
#include "settings/YWPI_ZephrinSDK.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// The code left when a getter that needs the media-agent role runs on a machine whose nPLATTYPE
// does not include it, here type 4.
const long long kWrongRole = 0x1400000B;
const char kMa[] = "MediaAgent";
// 2^64 - 1, the decimal form of a 64-bit unsigned long with all bits set. Several getters return
// it in place of a number they could not read.
const char kAllOnes[] = "18446744073709551615";
const Plant kMediaAgent = {"Base", "nPLATTYPE", "2"};
const Plant kClientOnly = {"Base", "nPLATTYPE", "4"};

// Tuning values are checked through tables of cases, the indexing account step by step. The
// getters report a failure through their return value and getErrorCode together, and several of
// them also keep what they read in the object.
class MediaAgentTest : public RegistryTest {};

// A case holds its name, the call, the values planted first, the expected text and the error code.
// The longer rows add a new value for the first plant and the text a second call must then give.
// The resync time shows both outcomes: a stored 5 stays 5 after the value becomes 6, but a stored
// 0 counts as not read yet, so the second call gives 6.
TEST_F(MediaAgentTest, Table)
{
    typedef YWPI_MediaAgent O;
    const std::vector<Case<O>> cases = {
        {"index logs cache falls back", [](O& o) {
             std::string dir;
             // No logs directory is stored, so the index cache directory is given instead. The
             // call returns true although the code stays -3 from the first look-up, so the result
             // decides and not the code.
             return show(o.getIndexLogsCacheDirectory("c1", dir)) + dir;
         },
         {{"Machines\\c1", "dFSINDEXCACHE", "/ic"}, kMediaAgent}, "true/ic", -3},
        {"index cache without the role", [](O& o) { return show(o.getIndexCacheDirectory("c1")); },
         {{"Machines\\c1", "dFSINDEXCACHE", "/ic"}, kClientOnly}, "null", kWrongRole},
        {"index cache read every call", [](O& o) { return show(o.getIndexCacheDirectory("c1")); },
         {{"Machines\\c1", "dFSINDEXCACHE", "/ic"}, kMediaAgent}, "/ic", 0, nullptr, "/new", "/new"},
        {"index cache buffer exactly as long", [](O& o) {
             // "/abc" has four characters and needs five bytes with its terminator. The call fails
             // and empties the buffer, so neither the old text nor a cut path is left in it.
             char b[4] = "old";
             return show(o.getIndexCacheDirectory("c1", b, sizeof b)) + "[" + b + "]";
         },
         {{"Machines\\c1", "dFSINDEXCACHE", "/abc"}, kMediaAgent}, "false[]"},
        {"index cache null client", [](O& o) { return show(o.getIndexCacheDirectory(nullptr)); }, {kMediaAgent},
         "null", -1},
        {"roles shared bit", [](O& o) {
             // 6 is binary 110 and the stored 4 is 100, so they share a bit and the flag becomes
             // true; one shared bit is enough. The machine is client-only here, so this call does
             // not need the media-agent role.
             bool e = false;
             std::string r = show(o.areRolesEnabledOnMA(6, e));
             return r + show(e);
         },
         {{kMa, "nRolesBitMask", "4"}, kClientOnly}, "truetrue"},
        {"roles no shared bit", [](O& o) {
             // 6 and 1 share no bit. The call itself succeeds and sets the flag to false, so a
             // caller must look at both.
             bool e = true;
             std::string r = show(o.areRolesEnabledOnMA(6, e));
             return r + show(e);
         },
         {{kMa, "nRolesBitMask", "1"}}, "truefalse"},
        {"roles missing", [](O& o) {
             // When the mask cannot be read the call returns false and does not touch the flag,
             // which keeps the true it started with.
             bool e = true;
             std::string r = show(o.areRolesEnabledOnMA(6, e));
             return r + show(e);
         },
         {{kMa, "nRolesBitMask", kMissingValue}}, "falsetrue", -3},
        {"roles round trip", [](O& o) {
             int m = 0;
             // A negative mask has its top bit set; it must come back as the same signed number.
             bool set = o.setMediaAgentRoles(-2);
             std::string r = show(set) + show(o.getMediaAgentRoles(m));
             return r + show(m);
         },
         {{kMa, "x", kMissingKey}}, "truetrue-2"},
        {"close chunk missing is 120 and kept", [](O& o) {
             // The argument asks for a read. A missing value gives the default 120, which the
             // object keeps, so the call with false returns 120 again. On an object that has read
             // nothing, false gives 0, as the next case shows.
             std::string r = show(o.getCloseChunkTimeout(true));
             return r + "," + show(o.getCloseChunkTimeout(false));
         },
         {{kMa, "nCloseChunkTimeoutSeconds", kMissingValue}, kMediaAgent}, "120,120", -3},
        {"close chunk read only when asked", [](O& o) { return show(o.getCloseChunkTimeout(false)); },
         {{kMa, "nCloseChunkTimeoutSeconds", "50"}, kMediaAgent}, "0"},
        {"end of tape reset every call", [](O& o) {
             // Unlike the close-chunk time-out, this getter forgets: a call with false returns 0
             // even right after a successful read of 1.
             std::string r = show(o.getDoNotCheckForEndofTapeAfterSeek(true));
             return r + "," + show(o.getDoNotCheckForEndofTapeAfterSeek(false));
         },
         {{kMa, "DoNotCheckForEndOfTapeAfterSeek", "1"}, kMediaAgent}, "1,0"},
        {"max mount retry missing", [](O& o) {
             // A missing value gives all ones, not 0, so 0 from this getter means either a stored
             // 0 or a call that did not ask for a read.
             std::string r = show(o.getDMMaxMountRetry(true));
             return r + "," + show(o.getDMMaxMountRetry(false));
         },
         {{kMa, "DataMoverMaxMountRetryValue", kMissingValue}, kMediaAgent}, std::string(kAllOnes) + ",0", -3},
        {"max mount retry reset every call", [](O& o) {
             std::string r = show(o.getDMMaxMountRetry(true));
             return r + "," + show(o.getDMMaxMountRetry(false));
         },
         {{kMa, "DataMoverMaxMountRetryValue", "4"}, kMediaAgent}, "4,0"},
        {"retry sleep before any read", [](O& o) { return show(o.getDMMaxRetrySleepTime(false)); },
         {{kMa, "DataMoverMaxMountRetrySleepTime", "9"}, kMediaAgent}, "0"},
        {"retry sleep missing", [](O& o) {
             // The same rule as for the mount retry count: all ones after a failed read, then 0
             // once no read is asked for.
             std::string r = show(o.getDMMaxRetrySleepTime(true));
             return r + "," + show(o.getDMMaxRetrySleepTime(false));
         },
         {{kMa, "DataMoverMaxMountRetrySleepTime", kMissingValue}, kMediaAgent}, std::string(kAllOnes) + ",0", -3},
        {"resync read while 0", [](O& o) { return show(o.getYWMAResyncTime(false)); },
         {{kMa, "nYWMAResyncTime", "5"}, kMediaAgent}, "5", 0, nullptr, "6", "5"},
        {"resync stored 0 read again", [](O& o) { return show(o.getYWMAResyncTime(false)); },
         {{kMa, "nYWMAResyncTime", "0"}, kMediaAgent}, "0", 0, nullptr, "6", "6"},
        {"calculated space", [](O& o) { return show(o.getOrvantaCalculatedSpace(true)); },
         {{kMa, "OrvantaCalculatedSpace", "1"}, kMediaAgent}, "1", 0, nullptr, "0", "0"},
        {"file mark caching", [](O& o) { return show(o.IsFileMarkCachingDisabled(true)); },
         {{kMa, "OrvantaFileMarkCaching", "3"}, kMediaAgent}, "3"},
        {"ICL interval missing", [](O& o) { return show(o.getICLCheckIntervalInMinutes()); },
         {{kMa, "ICLCheckIntervalMinutes", kMissingValue}, kMediaAgent}, kAllOnes, -3},
        {"ICL disabled", [](O& o) { return show(o.IsICLCheckingDisabled()); },
         {{kMa, "DoNotCheckICLValidility", "7"}, kMediaAgent}, "1"},
        {"presence of a 0", [](O& o) { return show(o.getDMCloseChunkImmediately()); },
         {{kMa, "DataMoverCloseChunkImmediately", "0"}, kMediaAgent}, "true"},
        {"presence missing", [](O& o) { return show(o.getDisableTapeAlert()); },
         {{kMa, "DisableTapeAlert", kMissingValue}, kMediaAgent}, "false", -3},
        {"standalone threshold all ones", [](O& o) { return show(o.getStandaloneMountThreshold()); },
         {{kMa, "StandAloneMountThreshold", "-1"}, kMediaAgent}, "-1"},
        {"standalone threshold past 32 bits is the default", [](O& o) { return show(o.getStandaloneMountThreshold()); },
         {{kMa, "StandAloneMountThreshold", "4294967293"}, kMediaAgent}, "-1", -1},
        {"standalone threshold", [](O& o) { return show(o.getStandaloneMountThreshold()); },
         {{kMa, "StandAloneMountThreshold", "3"}, kMediaAgent}, "3"},
        {"job manager interval", [](O& o) { return show(o.getJobMgrUpdataTimeInterval(true)); },
         {{kMa, "UpdateJobManagerIntervalInSeconds", "15"}, kMediaAgent}, "15"},
        {"pre/post command read once", [](O& o) { return show(o.getPrePostDriveCommandFileName()); },
         {{kMa, "dRUNDRIVEPREPOSTCMD", "/cmd"}, kMediaAgent}, "/cmd", 0, nullptr, "/other", "/cmd"},
        {"every tuning getter on a client-only machine",
         [](O& o) {
             // Builds one text from the fallback of each getter. The planted 5, 1 and "/cmd" must
             // not show up in it, because the machine lacks the role.
             std::string r;
             // Elements of a braced list are evaluated from left to right, so the position in the
             // expected text tells which getter gave it: two all-ones results printed as "A", ten
             // zeros, then two more "A".
             for (unsigned long v :
                  {o.getICLCheckIntervalInMinutes(), o.IsICLCheckingDisabled(), o.getYWMAResyncTime(true),
                   o.getCloseChunkTimeout(true), o.getDoNotCheckForEndofTapeAfterSeek(true),
                   o.getOrvantaCalculatedSpace(true), o.getDMMaxMountRetry(true), o.getDMMaxRetrySleepTime(true),
                   o.getDMMaxReadRetry(), o.getDMWaitTimeBeforeChunkClose(), o.IsFileMarkCachingDisabled(true),
                   o.getJobMgrUpdataTimeInterval(false), o.getSCSIUpdateIntervalSeconds(),
                   o.getDataPathUpdateIntervalMinutes()})
                 r += v == ~0ul ? "A" : std::to_string(v);
             // The five presence getters fall back to false, each adding one "f".
             for (bool f : {o.getDMCloseChunkImmediately(), o.getDMDoNotWriteToMedia(), o.getDoNotFailCleaningReq(),
                            o.getSyncWriteFileMark(), o.getDisableTapeAlert()})
                 r += show(f)[0];
             // The threshold is signed and falls back to -1; the two path getters after it give
             // null.
             r += show(o.getStandaloneMountThreshold());
             r += show(o.getPrePostDriveCommandFileName());
             return r + show(o.getConfigDirectory());
         },
         {{kMa, "ICLCheckIntervalMinutes", "5"},
          {kMa, "nYWMAResyncTime", "5"},
          {kMa, "DataMoverCloseChunkImmediately", "1"},
          {kMa, "dRUNDRIVEPREPOSTCMD", "/cmd"},
          kClientOnly},
         "AA0000000000AAfffff-1nullnull", kWrongRole},
    };
    // runTable takes a factory and not a ready object, because getters such as
    // getCloseChunkTimeout keep state that would carry over from one case to the next.
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
}

TEST_F(MediaAgentTest, NDMPTable)
{
    typedef YWPI_NDMPAPI O;
    const char kN[] = "NDMP_API";
    const std::vector<Case<O>> cases = {
        {"session time-out read every call", [](O& o) { return show(o.getNDMPSessionTimeOut()); },
         {{kN, "nNDMPSESSIONTIMEOUT", "30"}, kClientOnly}, "30", 0, nullptr, "40", "40"},
        {"trace components missing", [](O& o) { return show(o.getNDMPTraceComponents()); },
         {{kN, "nTRACECOMPONENTS", kMissingValue}}, "0"},
        {"trace detail", [](O& o) { return show(o.getNDMPTraceDetail()); }, {{kN, "nTRACEDETAIL", "2"}}, "2"},
        {"log severity", [](O& o) { return show(o.getNDMPLogSeverity()); }, {{kN, "nLOGSEVERITY", "3"}}, "3"},
        {"read socket time-out default", [](O& o) { return show(o.getNDMPReadSocketTimeOut()); },
         {{kN, "nREADSOCKETTIMEOUT", kMissingKey}}, "0"},
        {"setters give the number written",
         [](O& o) {
             // The six numbers differ, so a setter and a getter that used different value names
             // would show up in the second half of the text.
             std::string r;
             // All six writes run before the first read, so a setter that overwrote another one's
             // value would be caught as well.
             for (unsigned long v : {o.setNDMPSessionTimeOut(1), o.setNDMPTraceComponents(2), o.setNDMPTraceDetail(3),
                                     o.setNDMPLogSeverity(4), o.setNDMPReadSocketTimeOut(5),
                                     o.setNDMPDataTaskTerminationTimeOut(6)})
                 r += std::to_string(v);
             for (unsigned long v : {o.getNDMPSessionTimeOut(), o.getNDMPTraceComponents(), o.getNDMPTraceDetail(),
                                     o.getNDMPLogSeverity(), o.getNDMPReadSocketTimeOut(),
                                     o.getNDMPDataTaskTerminationTimeOut()})
                 r += std::to_string(v);
             return r;
         },
         {{kN, "x", kMissingKey}}, "123456123456"},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
    {
        // A write that cannot be saved gives 0 and the reader's code.
        FailSavesAfter fail(0);
        // The object is made while saving already fails, and it is destroyed before the fault is
        // lifted.
        O o;
        // A setter normally gives back the number it wrote, so 0 alone does not tell a failed
        // write from a stored 0. The error code does.
        EXPECT_EQ(o.setNDMPTraceDetail(7), 0u);
        EXPECT_NE(o.getErrorCode(), 0);
    }

    YWPI_ZephrinSDK sdk;
    // The test plants nothing for this number, so it is expected without any stored setting.
    EXPECT_EQ(sdk.getClassPIDPlatformType(), 128u);
}

TEST_F(MediaAgentTest, IndexingAccount)
{
    YWPI_MediaAgent agent;
    char name[] = "indexer";
    char password[] = "Idx-Secr3t";
    // The account calls return 0 for success and a negative or other non-zero number for failure,
    // the opposite sense of the bool getters in the table.
    EXPECT_EQ(agent.setIndexingUserName("c1", name), 0);
    EXPECT_EQ(agent.setIndexingUserPwd("c1", password), 0);
    // The clear password must not appear anywhere under the registry root, so the setter has to
    // encrypt it before it writes.
    EXPECT_FALSE(treeHolds(root(), password));
    char buffer[64] = "x";
    EXPECT_EQ(agent.getIndexingUserName("c1", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "indexer");
    EXPECT_EQ(agent.getIndexingUserPwd("c1", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, password);

    // Does not fit: empty buffer and a failure.
    char small[5] = "abcd";
    // The password has ten characters and needs eleven bytes; the buffer has five. No part of the
    // password may be left in it.
    EXPECT_NE(agent.getIndexingUserPwd("c1", small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    // Null and non-plain arguments: -1, nothing read or written.
    EXPECT_EQ(agent.setIndexingUserName(nullptr, name), -1);
    EXPECT_EQ(agent.setIndexingUserName("c1", nullptr), -1);
    // The client name becomes part of the key name, as in "Machines\c1". A name with ".." and a
    // slash could point to another key, so it is refused.
    EXPECT_EQ(agent.setIndexingUserPwd("../c2", password), -1);
    EXPECT_EQ(agent.getIndexingUserPwd(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(agent.setIndexCacheDirectory("c1", nullptr, "/d"), -1);
    // -2 is the answer for a client without a key of its own, so the refused "../c2" call above
    // has not created one for c2.
    EXPECT_EQ(agent.getIndexingUserName("c2", buffer, sizeof buffer), -2);

    // A plain-text value of an earlier release is returned, then found protected in the file.
    const char kOld[] = "Plain-0ld";
    plant({"Machines\\c3", "sINDEXINGPASSWORD", kOld});
    // Reading is also what converts the value: the getter returns the clear text and writes the
    // encrypted form back.
    EXPECT_EQ(agent.getIndexingUserPwd("c3", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kOld);
    EXPECT_FALSE(treeHolds(root(), kOld));
    // The second read takes the encrypted form through decryption and must give the same text as
    // the first.
    EXPECT_EQ(agent.getIndexingUserPwd("c3", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, kOld);

    // A stored text in a password form that does not decrypt is a failed read.
    plant({"Machines\\c4", "sINDEXINGPASSWORD", "3zzzz"});
    // The buffer still holds the last password. The marker text makes sure that the empty result
    // comes from the failed read.
    strcpy(buffer, "x");
    EXPECT_EQ(agent.getIndexingUserPwd("c4", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");

    std::string logs = "/logs";
    EXPECT_EQ(agent.setIndexLogsCacheDirectory("c1", logs), 0);
    // The test has planted no platform type up to here, so the setters and account calls above ran
    // without it. The directory getter below gets the media-agent role first.
    plant(kMediaAgent);
    std::string dir;
    // No index cache directory is stored for c1, so "/logs" can come only from its own value and
    // not from the fallback seen in the table.
    EXPECT_TRUE(agent.getIndexLogsCacheDirectory("c1", dir));
    EXPECT_EQ(dir, "/logs");
}

} // namespace
