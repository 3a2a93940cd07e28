// Media manager, resource manager, alert, storage resource manager and space-check settings:
// one table of cases per class.
#include <list>
#include <memory>
#include <string>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "settings/YWPI_Alert.h"
#include "settings/YWPI_MediaManager.h"
#include "settings/YWPI_ResourceManager.h"
#include "settings/YWPI_SpaceCheck.h"
#include "settings/YWPI_Srm.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;

// This is 2 to the power 64 minus 1 in decimal, the text of an unsigned long with all 64 bits set.
// A stored -1 turns into the same number, so the value alone cannot tell it from a missing
// setting. The text fits only platforms where unsigned long has 64 bits.
const char kAllOnes[] = "18446744073709551615";

// The fixture adds nothing to RegistryTest and only names the suite. Googletest builds a new
// fixture object for each TEST_F, so no member state passes from one table to the next.
class ServiceSettingsTest : public RegistryTest {};

// Runs the table first, then checks by hand what a row cannot express: under which key a record
// lands, and what each kind of setter returns when saving fails.
TEST_F(ServiceSettingsTest, MediaManagerTable)
{
    typedef YWPI_MediaManager O;
    const char kM[] = "MediaManager";
    // A row holds its name, the call, the planted values, the expected text and the expected error
    // code. Longer rows end with a new stored value and the text a second call must then give.
    // "scsi2 release" reads 12, then 13 after the change, so that getter keeps no cache. In the
    // planted values, kMissingValue goes with code -3 and kMissingKey with -2. Flags count any
    // stored non-zero number as true, as the stored 2 shows.
    const std::vector<Case<O>> cases = {
        {"drive clean missing is all ones", [](O& o) { return show(o.getDriveCleanIntervalMin()); },
         {{kM, "nDriveCleanIntervalMin", kMissingValue}}, kAllOnes, -3},
        {"stored -1 looks missing", [](O& o) { return show(o.getBlindReserveRetryTime()); },
         {{kM, "nBlindReserveRetryTime", "-1"}}, kAllOnes},
        {"shared MA update default 30", [](O& o) { return show(o.getGRCSharedMAUpdateIntervalMin()); },
         {{kM, "nGRCSharedMAUpdateIntervalMin", kMissingKey}}, "30", -2},
        {"scsi2 release", [](O& o) { return show(o.getScsi2ReleaseIntervalMin()); },
         {{kM, "nReleaseScsi2ReservationsIntervalMin", "12"}}, "12", 0, nullptr, "13", "13"},
        {"log memory is the number", [](O& o) { return show(o.getLogMemoryForDBInterface()); },
         {{kM, "bLogMemoryForDBInterface", "5"}}, "5"},
        {"any number", [](O& o) { return show(o.getNumber("nWhatever")); }, {{kM, "nWhatever", "8"}}, "8"},
        {"any flag missing", [](O& o) { return show(o.checkBooleanValue("bX")); }, {{kM, "bX", kMissingValue}},
         "false", -3},
        {"older MA allowed", [](O& o) { return show(o.isOlderMAAllowedPastExpirationDate()); },
         {{kM, "bAllowOlderMAPastExpirationDate", "2"}}, "true"},
        {"lock DRU mount path", [](O& o) { return show(o.shouldLockDRUMountPathBetweenJobs()); },
         {{kM, "bLockDRUMountPathBetweenJobs", "0"}}, "false"},
        {"snap delete thread", [](O& o) { return show(o.isSnapDeleteAdminThreadDisabled()); },
         {{kM, "bSnapDeleteAdminThreadDisabled", "1"}}, "true"},
        {"VT maintainance default 0", [](O& o) { return show(o.getVTMaintainanceInterval()); },
         {{kM, "nVTMaintainanceIntervalMin", kMissingValue}}, "0", -3},
        {"setter gives the number", [](O& o) {
             // The setter returns the number it wrote, so "45,45" is the setter's result followed
             // by a separate read of the same setting.
             std::string r = show(o.setAutoStuckTapeRecoveryIntervalMin(45));
             return r + "," + show(o.getAutoStuckTapeRecoveryIntervalMin());
         },
         {{kM, "x", kMissingKey}}, "45,45"},
        {"setField stores into out", [](O& o) {
             // The 9 is a marker: had setField left out alone, the middle number would be 9. The
             // expected "6,6,6" is the return value, out, and the stored number read back.
             unsigned long out = 9;
             std::string r = show(o.setField("nAny", 6, &out));
             return r + "," + show(out) + "," + show(o.getNumber("nAny"));
         },
         {{kM, "x", kMissingKey}}, "6,6,6"},
        {"mark full time", [](O& o) {
             // The test for non-zero matters because a failed write returns 0. Without it, a
             // failed write followed by a read that also gives 0 would pass as equal.
             unsigned long t = o.setMagneticVolumeMarkFullTime();
             return show(t != 0 && t == o.getLastMagneticMarkFullTime());
         },
         {{kM, "x", kMissingKey}}, "true"},
        {"host record 7 and mount path 7 apart",
         [](O& o) {
             // The expected "000002345" starts with the status of a record that does not exist
             // yet, 0, then four zero results from the setters, then 2, 3, 4 and 5 read back. The
             // four written numbers differ, so a host field mixed up with a mount path field
             // changes the text. The expected code -2 comes from this first read, and the later
             // successful calls do not clear it.
             std::string r = show(o.getMagPruneHostStatus(7));
             r += std::to_string(o.setMagPruneHostStatus(7, 2));
             r += std::to_string(o.setMagPruneMountPathStatus(7, 3));
             r += std::to_string(o.setMagPruneHostLastRetry(7, 4));
             r += std::to_string(o.setMagPruneMountPathLastRetry(7, 5));
             r += show(o.getMagPruneHostStatus(7)) + show(o.getMagPruneMountPathStatus(7));
             return r + show(o.getMagPruneHostLastRetry(7)) + show(o.getMagPruneMountPathLastRetry(7));
         },
         {{kM, "x", kMissingKey}}, "000002345", -2},
    };
    // runTable receives a way to make objects, not one object, so the object under test is built
    // inside the run and o below starts separately.
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });

    // The record keys, and failed writes: -1 / all ones / 0 with the reader's code.
    regtest::removeAll(regtest::g_root, true);
    // A plain reader looks at the stored text by its full key, independently of the getters of the
    // class under test.
    YWPlatformInfo reader(0, 0);
    std::string text;
    O o;
    // This write has to come before the save fault is set up, because the next two checks need a
    // record that was really stored.
    EXPECT_EQ(o.setMagPruneHostStatus(7, 2), 0);
    EXPECT_TRUE(reader.getString("MediaManager\\MagPrune\\Hosts\\7", "nStatus", &text));
    // The same number 7 must not appear under the mount paths. This depends on the registry having
    // been emptied above, since a table row also writes a mount path record 7.
    EXPECT_FALSE(reader.getString("MediaManager\\MagPrune\\MountPaths\\7", "nStatus", &text));
    // With 0, not even the first save succeeds. The fault lasts as long as this object, here to
    // the end of the test, so anything that must be stored belongs above it.
    FailSavesAfter fail(0);
    // Starts non-zero so that the 0 checked below can only have been put there by the failing
    // setField.
    unsigned long out = 5;
    EXPECT_EQ(o.setMagPruneMountPathStatus(7, 1), -1);
    EXPECT_NE(o.getErrorCode(), 0);
    // The failure value depends on the setter: this one returns all ones, the record setters
    // return -1, and setField and the mark time return 0. A caller cannot use one common test for
    // failure.
    EXPECT_EQ(o.setAutoStuckTapeRecoveryIntervalMin(3), ~0ul);
    EXPECT_EQ(o.setField("nAny", 6, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(o.setMagneticVolumeMarkFullTime(), 0u);
}

// Covers two plain numbers and a group of switches, then one failed write. The release interval is
// read from the store on each call, as 15 followed by 16 shows.
TEST_F(ServiceSettingsTest, ResourceManagerTable)
{
    typedef YWPI_ResourceManager O;
    const char kR[] = "ResourceManager";
    const std::vector<Case<O>> cases = {
        {"interrupt delay missing", [](O& o) { return show(o.getInterruptDelayInterval()); },
         {{kR, "nInterruptDelayInterval", kMissingValue}}, kAllOnes, -3},
        {"release interval", [](O& o) { return show(o.getResourceReleaseIntervalMin()); },
         {{kR, "nResourceReleaseIntervalMin", "15"}}, "15", 0, nullptr, "16", "16"},
        {"release interval written", [](O& o) {
             // Gives "20,20": the number returned by the setter, then the number read back from a
             // key that did not exist before the write.
             std::string r = show(o.setResourceReleaseIntervalMin(20));
             return r + "," + show(o.getResourceReleaseIntervalMin());
         },
         {{kR, "x", kMissingKey}}, "20,20"},
        {"switches",
         [](O& o) {
             // Each switch adds the first letter of true or false, in list order. For "tftffft",
             // the stored 1, 3 and 1 give the t's, the stored 0 gives the fifth letter, and the
             // three switches with no stored value give the other f's. Code -3 remains although
             // the last switch is read successfully. The braced list compiles only while all these
             // getters return the same type.
             std::string r;
             for (bool f : {o.isRestoreCachingDisabled(), o.isBackupCachingDisabled(), o.isForcedMultiplexingEnabled(),
                            o.isIgnoreAuxCopyVersionCheck(), o.isIgnoreBackupVersionCheck(),
                            o.isIgnoreRestoreVersionCheck(), o.isTurnOffBestcaseReservation()})
                 r += show(f)[0];
             return r;
         },
         {{kR, "bDisableRestoreCaching", "1"}, {kR, "bForceMultiplex", "3"}, {kR, "bIgnoreBackupVersionCheck", "0"},
          {kR, "bTurnOffBestcaseReservation", "1"}},
         "tftffft", -3},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
    // Declared after runTable because a table row writes, and with this fault in place that write
    // would fail.
    FailSavesAfter fail(0);
    O o;
    EXPECT_EQ(o.setResourceReleaseIntervalMin(3), ~0ul);
}

// Checks settings that are cached in the object and read again on request, then follows one cache
// by hand through a failed write.
TEST_F(ServiceSettingsTest, AlertTable)
{
    typedef YWPI_Alert O;
    const char kA[] = "Alert";
    // The bool argument asks for a fresh read. With false, 70 is still returned after the store
    // changes to 71; with true, 90 becomes 91. A cached 0 counts as nothing cached, so a stored 0
    // is read again on the next call and the new 4 is seen.
    const std::vector<Case<O>> cases = {
        {"low water mark kept", [](O& o) { return show(o.getLowWaterMark(false)); }, {{kA, "LowWaterMark", "70"}},
         "70", 0, nullptr, "71", "70"},
        {"refresh reads again", [](O& o) { return show(o.getHighWaterMark(true)); }, {{kA, "HighWaterMark", "90"}},
         "90", 0, nullptr, "91", "91"},
        {"stored 0 read every call", [](O& o) { return show(o.getAlertOptions(false)); }, {{kA, "Options", "0"}}, "0",
         0, nullptr, "4", "4"},
        {"missing", [](O& o) { return show(o.getLowWaterMark(false)); }, {{kA, "LowWaterMark", kMissingValue}}, "0",
         -3},
        {"setter keeps the cache", [](O& o) {
             std::string r = show(o.setLowWaterMark(80));
             return r + "," + show(o.getLowWaterMark(false));
         },
         {{kA, "LowWaterMark", "70"}}, "80,80", 0, nullptr, "60", "80,80"},
        {"option and high setters", [](O& o) {
             // The two setter results are joined without a separator, so "395" is 3 followed by
             // 95. The second "395" comes from the getters, which shows that the two settings do
             // not share a cache.
             std::string r = show(o.setAlertOptions(3)) + show(o.setHighWaterMark(95));
             return r + "," + show(o.getAlertOptions(false)) + show(o.getHighWaterMark(false));
         },
         {{kA, "x", kMissingKey}}, "395,395"},
    };
    // The rows need separate objects: the first one leaves 70 in the low water mark cache, and a
    // later row expects 0 from the same getter.
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });

    // A failed write empties the cache, so the next get reads again.
    plant({kA, "LowWaterMark", "70"});
    O o;
    // Fills the cache with 70, so that the failed write below has something to empty.
    EXPECT_EQ(o.getLowWaterMark(false), 70u);
    {
        // The inner block ends the fault before the next plant, which must reach the store.
        FailSavesAfter fail(0);
        EXPECT_EQ(o.setLowWaterMark(80), 0u);
    }
    // The value 75 differs from both the cached 70 and the rejected 80, so the last check shows
    // exactly where the number came from.
    plant({kA, "LowWaterMark", "75"});
    EXPECT_EQ(o.getLowWaterMark(false), 75u);
}

// These getters return a status, 0 or -1, and hand the value over through a reference. The rows
// check both parts, and also when a value is cached and what the setters do to that cache.
TEST_F(ServiceSettingsTest, SrmTable)
{
    typedef YWPI_Srm O;
    const char kS[] = "SRM";
    const std::vector<Case<O>> cases = {
        {"missing key", [](O& o) {
             // Starting at 7 shows that a failed read leaves the caller's variable alone, hence
             // "-1,7".
             unsigned long out = 7;
             std::string r = std::to_string(o.getSPRemotingPort(out));
             return r + "," + show(out);
         },
         {{kS, "nSPRemotingPort", kMissingKey}}, "-1,7", -2},
        {"one read, another missing", [](O& o) {
             // The two reads use different start values, 0 and 9. The result "0,-1,443,9" shows
             // the first one filled and the second one untouched, with the error code taken from
             // the failed read.
             unsigned long a = 0, b = 9;
             std::string r = std::to_string(o.getSPRemotingPort(a));
             r += "," + std::to_string(o.getWinFSOVDCRetryCount(b));
             return r + "," + show(a) + "," + show(b);
         },
         {{kS, "nSPRemotingPort", "443"}, {kS, "nWinFSOVDCRetryCount", kMissingValue}}, "0,-1,443,9", -3},
        {"cache kept", [](O& o) {
             // Set to 0 on both runs, so the 4000 in the second run, when the store holds 4001,
             // must come from the object's cache.
             unsigned long out = 0;
             std::string r = std::to_string(o.getExchangeRemotingPort(out));
             return r + "," + show(out);
         },
         {{kS, "nExchangeRemotingPort", "4000"}}, "0,4000", 0, nullptr, "4001", "0,4000"},
        {"stored 0 read again", [](O& o) {
             // Starting at 5 shows that a stored 0 is really handed over. That 0 is not kept as a
             // cached value, so the second run sees the new 3.
             unsigned long out = 5;
             std::string r = std::to_string(o.getNASCliRetryCount(out));
             return r + "," + show(out);
         },
         {{kS, "nNASCLIRetryCount", "0"}}, "0,0", 0, nullptr, "3", "0,3"},
        {"own setter not seen", [](O& o) {
             // The first read caches 4000. The setter then reports success, yet the next read
             // still gives 4000, because this setter does not touch the cache. The text is three
             // zero statuses and that number.
             unsigned long out = 0;
             std::string r = std::to_string(o.getExchangeRemotingPort(out));
             r += std::to_string(o.setExchangeRemotingPort(5000));
             r += std::to_string(o.getExchangeRemotingPort(out));
             return r + "," + show(out);
         },
         {{kS, "nExchangeRemotingPort", "4000"}}, "000,4000"},
        {"setters and the others",
         [](O& o) {
             // Six zero statuses come first, then three values read back: 1, 3 and 6. Since out is
             // reused, a failed read would repeat the previous number, and the differing values
             // make that visible.
             std::string r;
             for (int v : {o.setExchangeRemotingRetryCount(1), o.setNASCliRetryCount(2), o.setNASCliTimeoutSeconds(3),
                           o.setSPRemotingPort(4), o.setWinFSOVDCRetryCount(5), o.setWinFSOVDCRetryWaitTime(6)})
                 r += std::to_string(v);
             unsigned long out = 0;
             o.getExchangeRemotingRetryCount(out);
             r += show(out);
             o.getNASCliTimeoutSeconds(out);
             r += show(out);
             o.getWinFSOVDCRetryWaitTime(out);
             return r + show(out);
         },
         {{kS, "x", kMissingKey}}, "000000136"},
        {"domain name read once", [](O& o) {
             std::string d = "keep";
             std::string r = std::to_string(o.getExchangeDomainName(d));
             return r + d;
         },
         {{kS, "wExchangeDomainName", "corp"}}, "0corp", 0, nullptr, "other", "0corp"},
        {"domain name missing", [](O& o) {
             std::string d = "keep";
             std::string r = std::to_string(o.getExchangeDomainName(d));
             return r + d;
         },
         {{kS, "wExchangeDomainName", kMissingValue}}, "-1keep", -3},
        {"domain name set, cache not updated", [](O& o) {
             // The first read caches "corp", and the second one must still give it after the
             // write. The plain reader then finds "new" in the store, so "0corpnew" shows that the
             // write succeeded and only the cached copy is old.
             std::string d;
             o.getExchangeDomainName(d);
             std::string r = std::to_string(o.setExchangeDomainName("new"));
             o.getExchangeDomainName(d);
             YWPlatformInfo reader(0, 0);
             std::string stored;
             reader.getString("SRM", "wExchangeDomainName", &stored);
             return r + d + stored;
         },
         {{kS, "wExchangeDomainName", "corp"}}, "0corpnew"},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
    // The string setter and the number setters of this class report a failed save in the same way,
    // with -1.
    FailSavesAfter fail(0);
    O o;
    EXPECT_EQ(o.setWinFSOVDCRetryWaitTime(3), -1);
    EXPECT_NE(o.getErrorCode(), 0);
    EXPECT_EQ(o.setExchangeDomainName("x"), -1);
}

// Covers sizes, intervals and task switches with many built-in defaults. The validation interval
// is the least direct of them, because it is calculated from two stored settings.
TEST_F(ServiceSettingsTest, SpaceCheckTable)
{
    typedef YWPI_SpaceCheck O;
    const char kZ[] = "ZMachineMaint";
    const char kY[] = "Ywd";
    // The interval rows divide by this delta. With 60, a stored 150 gives 2, the rest being
    // dropped, and 86400 gives 1440. A stored 30 would give 0 and is raised to 1. With a delta of
    // -5, the result for 150 is again 2, so 60 is used for the division although the delta getter
    // itself returns -5.
    const Plant kDelta60 = {kZ, "nTimerDelta", "60"};
    // Builds the call for a row. The inner lambda copies agg, because the parameter is gone by the
    // time the table runs the call.
    auto interval = [](bool agg) { return [agg](O& o) { return show(o.getInstallFilesValidationInterval(agg)); }; };
    // Missing values do not all look alike here. The minimum free space gives 4294967295, all ones
    // in 32 bits only, while the debug level gives all ones in 64 bits and is not cached, so the
    // next call reads 4. A task with no switch is enabled, and only a stored 0 turns it off; -1
    // leaves it on. A stored timer of 0 gives the task's default.
    const std::vector<Case<O>> cases = {
        {"defaults",
         [](O& o) {
             // The numbers follow the order of the list, so a getter added here needs its default
             // at the same place in the expected text. All entries must have the same return type
             // for the list to compile.
             std::string r;
             for (unsigned long v :
                  {o.getOrvantaSpaceMin(), o.getOrvantaSpaceMax(), o.getSysTempSpaceMin(), o.getOrvantaDBSpaceMin(),
                   o.getCheckOrvanta(), o.getSpaceCheckIntervalMinutes(), o.getSpaceThresholdPercentForDCVolumes(),
                   o.getMinSpaceMBForCIServer(), o.getSpaceThresholdPercentForObjectServerCache(),
                   o.getNumOfDM2CachedFilesToPrune(), o.shouldSyncADGUIDsOnlyOnce()})
                 r += std::to_string(v) + ",";
             return r;
         },
         {{kZ, "x", kMissingKey}}, "1024,0,100,2048,1,1440,90,10240,70,100,0,", -2},
        {"stored", [](O& o) { return show(o.getLogFilesSpaceMin()); }, {{kZ, "nLogFiles_MIN", "500"}}, "500", 0,
         nullptr, "600", "600"},
        {"min free space missing", [](O& o) { return show(o.getMinFreeSpacePercentage()); },
         {{kZ, "nMinFreeSpacePercentage", kMissingValue}}, "4294967295", -3},
        {"min free space for smtp", [](O& o) { return show(o.getMinFreeSpacePercentageForSmtpCacheDir()); },
         {{kZ, "x", kMissingKey}}, "50", -2},
        {"mail server role", [](O& o) { return show(o.getMailServerRole()); }, {{"Plynth", "nMailServerRole", "2"}},
         "2"},
        {"job results of a client", [](O& o) { return show(o.getJobResultsSpaceMin("c1")); },
         {{"Machines\\c1", "nJOBRESULTS_MIN", "77"}}, "77"},
        {"job results of a null client", [](O& o) { return show(o.getJobResultsSpaceMax(nullptr)); },
         {{"Machines\\c1", "nJOBRESULTS_MAX", "77"}}, "0", -1},
        {"smtp cache path", [](O& o) { return o.getSmtpCachePath(); }, {{"Plynth", "strSmtpMailboxPath", "/m"}},
         "/m", 0, nullptr, "/n", "/n"},
        {"hand-copied binaries missing", [](O& o) { return "[" + o.getHandCopiedBinariesList() + "]"; },
         {{kY, "HandCopiedBinaries", kMissingValue}}, "[]"},
        {"debug level kept", [](O& o) { return show(o.getDebugLevel(false)); }, {{kZ, "nDEBUG", "3"}}, "3", 0,
         nullptr, "4", "3"},
        {"debug level failed then read again", [](O& o) { return show(o.getDebugLevel(false)); },
         {{kZ, "nDEBUG", kMissingValue}}, kAllOnes, -3, nullptr, "4", "4"},
        {"debug level set", [](O& o) {
             std::string r = show(o.setDebugLevel(6));
             return r + show(o.getDebugLevel(false));
         },
         {{kZ, "x", kMissingKey}}, "66"},
        {"timer delta 0", [](O& o) { return show(o.getSpaceCheckTimerDetla()); }, {{kZ, "nTimerDelta", "0"}}, "60"},
        {"timer delta missing", [](O& o) { return show(o.getSpaceCheckTimerDetla()); },
         {{kZ, "nTimerDelta", kMissingValue}}, "60", -3},
        {"timer delta negative kept", [](O& o) { return show(o.getSpaceCheckTimerDetla()); },
         {{kZ, "nTimerDelta", "-5"}}, "-5"},
        {"interval missing", interval(false), {kDelta60}, "1440", -2},
        {"aggregated interval missing", interval(true), {kDelta60}, "30", -2},
        {"interval 30", interval(false), {kDelta60, {kY, "nInstallFileValidationInterval", "30"}}, "1"},
        {"interval 86400", interval(false), {kDelta60, {kY, "nInstallFileValidationInterval", "86400"}}, "1440"},
        {"interval 150", interval(false), {kDelta60, {kY, "nInstallFileValidationInterval", "150"}}, "2"},
        {"interval with a negative delta", interval(false),
         {{kZ, "nTimerDelta", "-5"}, {kY, "nInstallFileValidationInterval", "150"}}, "2"},
        {"aggregated 3600", interval(true), {kDelta60, {kY, "nInstallFileValidationIntervalAgg", "3600"}}, "60"},
        {"task without switch", [](O& o) { return show(o.isTaskEnable("DirSpaceCheck")); },
         {{kZ, "nEnabled_DirSpaceCheck", kMissingValue}}, "true", -3},
        {"task switched off", [](O& o) { return show(o.isTaskEnable("DirSpaceCheck")); },
         {{kZ, "nEnabled_DirSpaceCheck", "0"}}, "false"},
        {"task switch -1", [](O& o) { return show(o.isTaskEnable("UpdateSkewTime")); },
         {{kZ, "nEnabled_UpdateSkewTime", "-1"}}, "true"},
        {"timer 0 gives the default", [](O& o) { return show(o.getTaskTimer("CleanupIdleEventConnections")); },
         {{kZ, "nTimer_CleanupIdleEventConnections", "0"}}, "20"},
        {"timer defaults",
         [](O& o) {
             // An unknown task name is no error of its own: it gets 1440, the same default as
             // DirSpaceCheck, while CheckForRansomware has 240.
             return show(o.getTaskTimer("DirSpaceCheck")) + "," + show(o.getTaskTimer("CheckForRansomware")) + "," +
                    show(o.getTaskTimer("Unknown"));
         },
         {{kZ, "x", kMissingKey}}, "1440,240,1440", -2},
        {"timer stored", [](O& o) { return show(o.getTaskTimer("CheckForVolumeInformation")); },
         {{kZ, "nTimer_CheckForVolumeInformation", "5"}}, "5"},
        {"tasks appended", [](O& o) {
             // The list starts with two entries and ends with ten, so eight were added. The front
             // is still "a", which shows that the call appends and does not clear the list first.
             std::list<std::string> tasks = {"a", "b"};
             std::string r = show(o.getAllTasks(tasks));
             return r + std::to_string(tasks.size()) + tasks.front() + tasks.back();
         },
         {{kZ, "x", kMissingKey}}, "true10aCheckForVolumeInformation"},
    };
    runTable(cases, [] { return std::unique_ptr<O>(new O()); });
}

} // namespace
