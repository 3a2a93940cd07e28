// Retention limits of a log and the expiry of temporary debug settings.
#include "HousekeepingSupport.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebugLogSettingManager.h"
#include "ywlogtimer.h"

using hktest::HousekeepingTest;

namespace {

// Time stamp units in a day: 86400 seconds of 10,000,000 units each, so one unit is 100
// nanoseconds.
const long long kUnitsPerDay = 86400LL * 10000000LL;

// Reads through a new YWPlatformInfo on each call, so the tests compare what is stored and not
// something a handle still holds. The result is false when getNumber finds no number to return.
bool readNumber(const std::string& name, unsigned long& value, const char* section = "EventManager")
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    return info.getNumber(section, name.c_str(), &value);
}
bool readText(const std::string& name, std::string& value, const char* section)
{
    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    return info.getString(section, name.c_str(), &value);
}
// Presence here means that a numeric read succeeds. Text settings are therefore checked with
// readText instead.
bool present(const std::string& name, const char* section = "EventManager")
{
    unsigned long value = 0;
    return readNumber(name, value, section);
}

// The time that fakeClock reports. It sits at namespace scope because a plain clock function takes
// no arguments through which a test could hand it the time.
time_t g_now = 0;
time_t fakeClock()
{
    return g_now;
}

class Retention : public HousekeepingTest {};

// Time stands still in these tests unless they move g_now, so expiry times can be compared exactly
// and the moment of expiry can be hit to the second.
class TemporarySettings : public HousekeepingTest {
protected:
    void SetUp() override
    {
        HousekeepingTest::SetUp();
        g_now = 1700000000;
        debuglog_test::SetHousekeepingClock(fakeClock);
    }
    void TearDown() override
    {
        // Takes the fake clock out again, so that later tests in the same process do not run on a
        // stale g_now.
        debuglog_test::SetHousekeepingClock(nullptr);
        HousekeepingTest::TearDown();
    }
    // Runs the timer handler once, directly and without a real timer. Tests set the clock first
    // and then call this, since moving g_now alone revises nothing.
    void pass() { EXPECT_EQ(ReviseDebugLogSetting_OnTimer(nullptr), 0); }
};

// One case: the settings to store, the limits expected from them as ages in days, and a text that
// the host log must show as the source of the choice.
struct RetentionRow {
    const char* name;
    std::vector<std::pair<const char*, unsigned long>> values;
    long long hardDays;
    long long pruneDays; // -1: none
    unsigned int keep;
    const char* line;
};

} // namespace

TEST_F(Retention, ChainsOfTheThreeLimits)
{
    // The hard limit falls back to 180 days and is capped at 36500, so 40000 gives 36500. The
    // prune limit has no fallback, and the count to keep falls back to 1. The value 4294967296 is
    // 2 to the power of 32: its low 32 bits are 0, so it counts as unset and the next source in
    // the chain is used.
    const RetentionRow rows[] = {
        {"nothing set", {}, 180, -1, 1, ":Default]"},
        {"hard 0 is unset", {{"CleanupLogsOlderThan_InDays", 0}}, 180, -1, 1, "HardLogPruningTime ["},
        {"hard 20", {{"CleanupLogsOlderThan_InDays", 20}}, 20, -1, 1,
         "[EventManager\\CleanupLogsOlderThan_InDays] => 20"},
        {"hard past the cap", {{"CleanupLogsOlderThan_InDays", 40000}}, 36500, -1, 1, "=> 40000"},
        {"hard high bits only", {{"CleanupLogsOlderThan_InDays", 4294967296UL}}, 180, -1, 1, "HardLogPruningTime"},
        {"prune chain skips a 0",
         {{"L_RetainLogsInDays_Default", 0}, {"All_RetainLogsInDays", 14}},
         180, 14, 1, "[EventManager\\All_RetainLogsInDays] => 14"},
        {"own prune first", {{"L_RetainLogsInDays", 3}, {"All_RetainLogsInDays", 14}}, 180, 3, 1,
         "[EventManager\\L_RetainLogsInDays] => 3"},
        {"keep from max", {{"L_MAXLOGFILEBACKUPS", 3}, {"L_DEFAULTLOGFILEBACKUPS", 9}}, 180, -1, 3,
         "NumberOfLogsToKeep [3] ... [EventManager\\L_MAXLOGFILEBACKUPS] => [3]"},
        {"keep from default", {{"L_MAXLOGFILEBACKUPS", 4294967296UL}, {"L_DEFAULTLOGFILEBACKUPS", 9}}, 180, -1, 9,
         "[EventManager\\L_DEFAULTLOGFILEBACKUPS] => [9]"},
    };
    for (const RetentionRow& row : rows) {
        // The rows share one store, so all six settings are deleted first. Otherwise the 20 of
        // "hard 20" would still be there for a later row.
        for (const char* name : {"CleanupLogsOlderThan_InDays", "L_RetainLogsInDays", "L_RetainLogsInDays_Default",
                                 "All_RetainLogsInDays", "L_MAXLOGFILEBACKUPS", "L_DEFAULTLOGFILEBACKUPS"}) {
            YWPlatformInfo info(0, 0);
            info.setFocus("Instance001\\");
            info.deleteField("EventManager", name);
        }
        for (const auto& value : row.values)
            dltest::setNumber(value.first, value.second);
        CTimeStamp hard, prune;
        unsigned int keep = 0;
        // The function reads the clock itself, so its result can only be bracketed. For 20 days
        // the limit must lie between before and after, each less 17,280,000,000,000 units.
        const long long before = CTimeStamp::Now().GetUnits();
        ASSERT_TRUE(EvDebugLogSettingManager::GetDebugLogRetentionAndMaxVersionInfoForPruning("L", hard, prune, keep));
        const long long after = CTimeStamp::Now().GetUnits();
        EXPECT_GE(hard.GetUnits(), before - row.hardDays * kUnitsPerDay) << row.name;
        EXPECT_LE(hard.GetUnits(), after - row.hardDays * kUnitsPerDay) << row.name;
        if (row.pruneDays < 0) {
            EXPECT_TRUE(prune.IsEmpty()) << row.name;
        } else {
            EXPECT_GE(prune.GetUnits(), before - row.pruneDays * kUnitsPerDay) << row.name;
            EXPECT_LE(prune.GetUnits(), after - row.pruneDays * kUnitsPerDay) << row.name;
        }
        EXPECT_EQ(keep, row.keep) << row.name;
        // Rows may log the same text, as the two with HardLogPruningTime do, so the count is a
        // lower bound.
        EXPECT_GE(hostLines(row.line), 1) << row.name;
    }
    CTimeStamp hard, prune;
    // Starts at 7 so that the 1 expected below proves a refused call still sets the count.
    unsigned int keep = 7;
    EXPECT_FALSE(EvDebugLogSettingManager::GetDebugLogRetentionAndMaxVersionInfoForPruning("", hard, prune, keep));
    EXPECT_FALSE(EvDebugLogSettingManager::GetDebugLogRetentionAndMaxVersionInfoForPruning(nullptr, hard, prune, keep));
    EXPECT_EQ(keep, 1u);
    EXPECT_GE(hostLines("Got empty module name!"), 2);
}

TEST_F(Retention, DefaultRetentionOfAHandle)
{
    EvDebugFileInstance instance;
    EvDebug handle(&instance);
    // A value other than 0, to show that a failed read resets the output.
    unsigned int seconds = 5;
    EXPECT_FALSE(handle.getDefaultRetainLogsTill(seconds));
    EXPECT_EQ(seconds, 0u);
    // Before initialize the handle has no log name to build the setting's name from, so nothing
    // may be stored.
    handle.setDefaultRetainLogsTill(259200);
    EXPECT_FALSE(present("R_RetainLogsInDays_Default"));

    ASSERT_TRUE(handle.initialize("R", 0, m_dir.c_str(), true));
    handle.setDebugLevel(13);
    EXPECT_FALSE(handle.getDefaultRetainLogsTill(seconds));
    unsigned long days = 0;
    // Seconds are stored as whole days, rounded up: 3600 becomes 1 day, while 259200 is exactly 3
    // days.
    handle.setDefaultRetainLogsTill(3600);
    ASSERT_TRUE(readNumber("R_RetainLogsInDays_Default", days));
    EXPECT_EQ(days, 1u);
    handle.setDefaultRetainLogsTill(259200);
    ASSERT_TRUE(readNumber("R_RetainLogsInDays_Default", days));
    EXPECT_EQ(days, 3u);
    EXPECT_TRUE(handle.getDefaultRetainLogsTill(seconds));
    EXPECT_EQ(seconds, 259200u);
    EXPECT_EQ(dltest::countContaining(logPath("R"), "Set [EventManager\\R_RetainLogsInDays_Default] to 259200"), 1);
    // A count past the cap does not wrap into a short retention.
    dltest::setNumber("R_RetainLogsInDays_Default", 50000);
    EXPECT_TRUE(handle.getDefaultRetainLogsTill(seconds));
    // 50000 days would be 4,320,000,000 seconds, which wraps in 32 bits to 25,032,704, about 290
    // days. The cap of 36500 days gives 3,153,600,000, which still fits.
    EXPECT_EQ(seconds, 36500u * 86400u);
    handle.setDefaultRetainLogsTill(0);
    EXPECT_FALSE(present("R_RetainLogsInDays_Default"));
    EXPECT_FALSE(handle.getDefaultRetainLogsTill(seconds));
    EXPECT_EQ(seconds, 0u);
    handle.resetDefaultRetainLogsTill();
    // Both the 0 above and this reset ask for deletion, but one line is logged, as the second
    // finds nothing left to delete.
    EXPECT_EQ(dltest::countContaining(logPath("R"), "Deleted [EventManager\\R_RetainLogsInDays_Default]"), 1);
}

TEST_F(TemporarySettings, ModuleSettingsGetAnExpiryAndGo)
{
    dltest::setNumber("M_DEBUGLEVEL", 5);
    dltest::setNumber("W_DEBUGWAITTIME", 1);
    // This expiry is still 50 seconds ahead, but there is no O_DEBUGLEVEL for it to belong to.
    dltest::setNumber("O_DEBUGLEVEL_UNTIL", 1700000000 + 50);
    dltest::setNumber("_DEBUGLEVEL", 3);
    dltest::setText("T_DEBUGLEVEL", "high");
    dltest::setNumber("T_DEBUGLEVEL_UNTIL", 1);
    dltest::setNumber("S_MAXLOGFILESIZE", 2);
    dltest::setNumber("S_DEBUGLEVEL_UNTIL", 5);
    pass();
    unsigned long until = 0;
    ASSERT_TRUE(readNumber("M_DEBUGLEVEL_UNTIL", until));
    // A debug level lasts 7 days from the pass that first sees it, a wait time 1 day.
    EXPECT_EQ(until, 1700000000u + 604800u);
    ASSERT_TRUE(readNumber("W_DEBUGWAITTIME_UNTIL", until));
    EXPECT_EQ(until, 1700000000u + 86400u);
    EXPECT_FALSE(present("O_DEBUGLEVEL_UNTIL")) << "a left-over expiry goes";
    EXPECT_TRUE(present("_DEBUGLEVEL"));
    EXPECT_FALSE(present("_DEBUGLEVEL_UNTIL")) << "a name beginning with the suffix makes no module";
    EXPECT_FALSE(present("T_DEBUGLEVEL_UNTIL")) << "a text setting never expires";
    std::string text;
    EXPECT_TRUE(readText("T_DEBUGLEVEL", text, "EventManager"));
    EXPECT_FALSE(present("S_DEBUGLEVEL_UNTIL")) << "every pair of a known module is revised";
    EXPECT_TRUE(present("S_MAXLOGFILESIZE_UNTIL"));
    EXPECT_GE(hostLines("Add to moduleSet - [M]"), 1);

    // Equal time keeps the setting, one second later it goes with its expiry.
    g_now = 1700000000 + 604800;
    pass();
    EXPECT_TRUE(present("M_DEBUGLEVEL"));
    g_now += 1;
    pass();
    EXPECT_FALSE(present("M_DEBUGLEVEL"));
    EXPECT_FALSE(present("M_DEBUGLEVEL_UNTIL"));
    // Its one day was already over at the pass that kept M_DEBUGLEVEL.
    EXPECT_FALSE(present("W_DEBUGWAITTIME"));
    EXPECT_GE(hostLines("Expire [EventManager\\M_DEBUGLEVEL]"), 1);
    // Stored in its low 32 bits.
    g_now = static_cast<time_t>(0x1FFFFFF00LL);
    dltest::setNumber("Z_DEBUGLEVEL", 1);
    pass();
    ASSERT_TRUE(readNumber("Z_DEBUGLEVEL_UNTIL", until));
    // The sum is 0x200093980, of which 0x93980 or 604544 is stored.
    EXPECT_EQ(until, (0x1FFFFFF00ULL + 604800ULL) & 0xFFFFFFFFULL);
}

// Unlike a module setting, an expired nDEBUG is not deleted: its value is put between asterisks
// and its expiry removed.
TEST_F(TemporarySettings, FirewallSwitch)
{
    dltest::setText("nDEBUG", "3", "Firewall");
    pass();
    unsigned long until = 0;
    ASSERT_TRUE(readNumber("nDEBUG_UNTIL", until, "Firewall"));
    EXPECT_EQ(until, 1700000000u + 604800u);
    g_now = 1700000000 + 604800;
    pass();
    std::string value;
    ASSERT_TRUE(readText("nDEBUG", value, "Firewall"));
    EXPECT_EQ(value, "3");
    g_now += 1;
    pass();
    ASSERT_TRUE(readText("nDEBUG", value, "Firewall"));
    EXPECT_EQ(value, "*3*");
    EXPECT_FALSE(present("nDEBUG_UNTIL", "Firewall"));
    // A marked value is left alone: another pass neither adds more asterisks nor starts a new
    // expiry.
    pass();
    ASSERT_TRUE(readText("nDEBUG", value, "Firewall"));
    EXPECT_EQ(value, "*3*");
    EXPECT_FALSE(present("nDEBUG_UNTIL", "Firewall"));

    dltest::setText("nDEBUG", "", "Firewall");
    pass();
    // The pass before this stamped an expiry 604800 seconds ahead, so this step lands one second
    // past it.
    g_now += 604801;
    pass();
    ASSERT_TRUE(readText("nDEBUG", value, "Firewall"));
    EXPECT_EQ(value, "**");

    YWPlatformInfo info(0, 0);
    info.setFocus("Instance001\\");
    // Leaves an expiry without its setting, which the next pass has to remove.
    info.deleteField("Firewall", "nDEBUG");
    dltest::setNumber("nDEBUG_UNTIL", 5, "Firewall");
    pass();
    EXPECT_FALSE(present("nDEBUG_UNTIL", "Firewall"));
    EXPECT_GE(hostLines("[Firewall\\nDEBUG] doesn't exist"), 1);
}
