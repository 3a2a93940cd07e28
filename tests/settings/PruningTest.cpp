// Pruning windows: the operation-window evaluator on injected moments, and the pruning decisions
// of the file-system agent through the registry (with the clock injected, in two time zones).
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "SettingsFaults.h"
#include "SettingsTable.h"
#include "settings/YWPI_FileSystemAgent.h"
#include "settings/YWPI_PruningWindow.h"
#include "settings/YWPI_SettingsInternal.h"

namespace {

using namespace settingstest;
using regtest::RegistryTest;
// Checks when pruning is held back: an operation window that covers the current moment, or a mount
// path record that disables it, turns pruning off. The evaluator is tested first on its own, with
// the moment passed in as arguments. The agent tests then plant windows and mount path records in
// the registry below the machine name node1 and read the decision back through
// YWPI_FileSystemAgent. They replace its clock through the global g_pfnPruningNow where the time
// matters, and the fixture resets that hook after each test.
typedef YWPI_FileSystemAgent O;

// Tuesday 14 November 2023, 22:13:20 UTC.
const long long kNow = 1700000000;
// The machine name is part of both paths, so "node1" here has to match the sPhysicalNodeName the
// tests plant.
const char kWindows[] = "Machines\\node1\\PruningControl\\MediaAgentPruningOperationWindow";
const char kMountPaths[] = "Machines\\node1\\PruningControl\\MountPathPruning";
// 127 is 1+2+4+8+16+32+64, one bit for each weekday. A date of 0 sets no limit, and 86399 is the
// last second of a day (24 * 3600 - 1).
const char kAlways[] = "daysOfWeek=127,startDate=0,endDate=0,startTime=0,endTime=86399";
// Differs from kAlways only in the mask: with no weekday bit set it covers no moment at all.
const char kNever[] = "daysOfWeek=0,startDate=0,endDate=0,startTime=0,endTime=86399";

// Writes the five tokens in the order the evaluator expects. Nothing is checked, so rows can ask
// for a start after the end or a date close to the 32-bit limit.
std::string window(long long mask, long long startDate, long long endDate, long long startTime, long long endTime)
{
    return "daysOfWeek=" + std::to_string(mask) + ",startDate=" + std::to_string(startDate) +
           ",endDate=" + std::to_string(endDate) + ",startTime=" + std::to_string(startTime) +
           ",endTime=" + std::to_string(endTime);
}

TEST(PruningWindow, Evaluator)
{
    const YWPI_WindowVerdict C = YWPI_WINDOW_COVERS, N = YWPI_WINDOW_DOES_NOT_COVER, M = YWPI_WINDOW_MALFORMED;
    // 05:00 on a Tuesday (weekday 2): time of day 18,000.
    struct Row {
        const char* name;
        // A std::string, so the row owns the text whether it comes from a literal or from
        // window().
        std::string text;
        // The mask is tested with the bit 1 << weekday, counting from Sunday as 0: Tuesday is 1 <<
        // 2 = 4, so a mask of 4 fails on Wednesday, whose bit is 8. The time of day is hour * 3600
        // + minute * 60, so 05:01 gives 18,060 and lies past an end of 18,000. Both ends of the
        // time range belong to the window.
        int weekday, hour, minute;
        // An end date stays valid for 86,400 seconds more: kNow - 86000 + 86400 is 400 seconds
        // ahead and covers, kNow - 86401 + 86400 is one second behind and does not. The largest
        // end date that still works, 2147397247, gives exactly 2147483647.
        YWPI_WindowVerdict verdict;
    } rows[] = {
        {"every day all day", kAlways, 2, 5, 0, C},
        {"mask 0", kNever, 2, 5, 0, N},
        {"mask 127 on Saturday", kAlways, 6, 5, 0, C},
        {"Tuesday bit", window(4, 0, 0, 0, 86399), 2, 5, 0, C},
        {"Tuesday bit on Wednesday", window(4, 0, 0, 0, 86399), 3, 5, 0, N},
        {"start time equal", window(127, 0, 0, 18000, 20000), 2, 5, 0, C},
        {"end time equal", window(127, 0, 0, 3600, 18000), 2, 5, 0, C},
        {"seconds dropped: 05:00:59 still 18,000", window(127, 0, 0, 3600, 18000), 2, 5, 0, C},
        {"one minute after the end", window(127, 0, 0, 3600, 18000), 2, 5, 1, N},
        {"one minute before the start", window(127, 0, 0, 18060, 20000), 2, 5, 0, N},
        {"start after end, inside the night", window(127, 0, 0, 82800, 3600), 2, 0, 30, N},
        {"start after end, late", window(127, 0, 0, 82800, 3600), 2, 23, 30, N},
        {"end date 86,000 s ago", window(127, 0, kNow - 86000, 0, 86399), 2, 5, 0, C},
        {"end date 86,401 s ago", window(127, 0, kNow - 86401, 0, 86399), 2, 5, 0, N},
        {"start date now", window(127, kNow, 0, 0, 86399), 2, 5, 0, C},
        {"start date tomorrow", window(127, kNow + 86400, 0, 0, 86399), 2, 5, 0, N},
        // The end-date sum is taken in 32 bits: 2,147,400,000 + 86,400 wraps negative.
        {"end date sum wraps", window(127, 0, 2147400000, 0, 86399), 2, 5, 0, N},
        {"end date just below the wrap", window(127, 0, 2147397247, 0, 86399), 2, 5, 0, C},
        {"four tokens", "daysOfWeek=127,startDate=0,endDate=0,startTime=0", 2, 5, 0, N},
        {"empty tokens skipped and blanks", "daysOfWeek= 127,,startDate=0,endDate=0,,startTime=0,endTime=86399", 2,
         5, 0, C},
        {"tokens after the fifth ignored", std::string(kAlways) + ",whatever", 2, 5, 0, C},
        {"a non-number value", "daysOfWeek=127,startDate=0,endDate=0,startTime=abc,endTime=86399", 2, 5, 0, N},
        {"separator only", "daysOfWeek=127,startDate=,endDate=0,startTime=0,endTime=86399", 2, 5, 0, N},
        {"a token without its name", "daysOfWeek=127,start=0,endDate=0,startTime=0,endTime=86399", 2, 5, 0, M},
        {"a name ending the token", "daysOfWeek=127,startDate", 2, 5, 0, M},
        {"a bad token after a failed one is not read", "daysOfWeek=0,junk", 2, 5, 0, N},
        {"the name anywhere in the token", "xdaysOfWeek:127,startDate=0,endDate=0,startTime=0,endTime=86399", 2, 5,
         0, C},
        {"empty text", "", 2, 5, 0, N},
    };
    // Tokens are judged in order and the first one that fails ends the evaluation.
    // "daysOfWeek=0,junk" is therefore not covering, while a bad token after a passing one is
    // malformed.
    for (const Row& r : rows)
        EXPECT_EQ(YWPI_EvaluateOperationWindow(r.text.c_str(), kNow, r.weekday, r.hour, r.minute), r.verdict)
            << r.name;
    // A null text gets the same answer as an empty one.
    EXPECT_EQ(YWPI_EvaluateOperationWindow(nullptr, kNow, 2, 5, 0), N);
}

long long fixedNow() { return kNow; }

class PruningTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The agent looks for its pruning keys below this name, so it has to be planted before an
        // agent is asked.
        plant({"", "sPhysicalNodeName", "node1"});
    }
    void TearDown() override
    {
        // The hook is global, so a fixed clock left in it would reach later tests in the same
        // process.
        g_pfnPruningNow = nullptr;
        RegistryTest::TearDown();
    }
    // Writes one schedule key with its windows. By default the stored count is the number of
    // windows; a count passed in may disagree with them or be kMissingValue, which is how the
    // failing rows are built. The value names, with their spelling, are those the agent reads.
    static void schedule(const char* name, std::vector<std::string> windows, const char* count = nullptr)
    {
        std::string key = std::string(kWindows) + "\\" + name;
        plant({key.c_str(), "NoOfPruningSchdule", count != nullptr ? count : std::to_string(windows.size()).c_str()});
        // The value names count from 1, so windows[0] is stored as OpWindow_1.
        for (size_t i = 0; i < windows.size(); ++i)
            plant({key.c_str(), ("OpWindow_" + std::to_string(i + 1)).c_str(), windows[i].c_str()});
    }
    // Takes the id as text, so that a record whose name is not a number can be planted as well.
    static void mountPath(const char* id, const char* disable)
    {
        std::string key = std::string(kMountPaths) + "\\" + id;
        plant({key.c_str(), "bDisablePruning", disable});
    }
};

TEST_F(PruningTest, MachineWindows)
{
    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> schedules; // empty inner: a count of 0
        const char* count;
        // 0 is success and 1 is failure. This is separate from the error code: a missing window
        // key succeeds with pruning enabled and still leaves -2.
        int result;
        const char* enabled; // "true", "false" or "untouched"
        long long code;
        // A malformed window leaves the error code at 0, so only the error text tells it from
        // other failures.
        bool formatError;
    } rows[] = {
        {"no window key", {}, nullptr, 0, "true", -2, false},
        {"a count of 0", {{}}, nullptr, 0, "true", 0, false},
        {"a missing count", {{kAlways}}, kMissingValue, 1, "untouched", -3, false},
        {"a covering window", {{kNever, kAlways}}, nullptr, 0, "false", 0, false},
        {"no covering window", {{kNever}, {kNever, kNever}}, nullptr, 0, "true", 0, false},
        {"a missing window text", {{kNever}}, "2", 1, "untouched", -3, false},
        {"a malformed window", {{kNever, "daysOfWeek=127,bad"}}, nullptr, 1, "untouched", 0, true},
        {"a malformed sixth after a covering third",
         {{kNever, kNever, kAlways, kNever, kNever, "garbage"}}, nullptr, 0, "false", 0, false},
    };
    g_pfnPruningNow = fixedNow;
    // One covering window is enough, and the search ends there: the malformed sixth window is not
    // reached after a covering third. With a count of "2" and one window stored, the agent asks
    // for OpWindow_2 and fails with -3.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        regtest::removeAll(regtest::g_root, true);
        plant({"", "sPhysicalNodeName", "node1"});
        for (size_t i = 0; i < r.schedules.size(); ++i)
            schedule(("s" + std::to_string(i)).c_str(), r.schedules[i], r.count);
        O agent;
        // Starts opposite to the expected answer; a failure must leave it (false) alone.
        const bool untouched = std::string(r.enabled) == "untouched";
        const bool expected = std::string(r.enabled) == "true";
        // Starting from the opposite value exposes a call that succeeds without writing its
        // answer.
        bool enabled = untouched ? false : !expected;
        EXPECT_EQ(agent.isPruningEnabledInMediaAgent(enabled), r.result);
        EXPECT_EQ(enabled, untouched ? false : expected);
        EXPECT_EQ(agent.getErrorCode(), r.code);
        // Compares two truth values, so the text must be there when the row expects it and absent
        // otherwise.
        EXPECT_EQ(agent.getErrorText() == "OperationWindow string format is not proper in registry.", r.formatError);
    }
}

TEST_F(PruningTest, MountPaths)
{
    struct Row {
        // Only the number 1 disables pruning; 2, -1 and 0 all leave it enabled. A missing record
        // also means enabled, but a record without its value is a failure.
        const char* stored;
        int result;
        bool enabled;
        long long code;
    } rows[] = {{"1", 0, false, 0}, {"2", 0, true, 0}, {"-1", 0, true, 0}, {"0", 0, true, 0},
                {kMissingValue, 1, true, -3}, {kMissingKey, 0, true, -2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        // Compares addresses and not texts, so a row has to use the constant kMissingKey itself to
        // get here.
        if (r.stored == kMissingKey)
            plant({(std::string(kMountPaths) + "\\7").c_str(), "bDisablePruning", kMissingKey});
        else
            mountPath("7", r.stored);
        O agent;
        bool enabled = true;
        EXPECT_EQ(agent.isPruningEnabledInMountPath(7, enabled), r.result);
        EXPECT_EQ(enabled, r.enabled);
        EXPECT_EQ(agent.getErrorCode(), r.code);
    }

    // Allowed: the machine first; its covering window wins without reading the mount path.
    regtest::removeAll(regtest::g_root, true);
    plant({"", "sPhysicalNodeName", "node1"});
    // A record without its value makes any read of this mount path fail. The result 1 below thus
    // shows that it was read, and the later result 0 that the covering machine window came first.
    mountPath("7", kMissingValue);
    O agent;
    bool enabled = true;
    int reason = 0;
    EXPECT_EQ(agent.isPruningAllowed(7, enabled, reason), 1) << "the mount path without its value";
    EXPECT_EQ(reason, 0);
    schedule("s", {kAlways});
    enabled = true;
    EXPECT_EQ(agent.isPruningAllowed(7, enabled, reason), 0);
    EXPECT_FALSE(enabled);
    // A reason of 2 stands for the machine's window and 1 for the mount path's own record, as the
    // next case shows.
    EXPECT_EQ(reason, 2);
    enabled = true;
    EXPECT_EQ(agent.isPruningAllowed(7, enabled), 0);
    EXPECT_FALSE(enabled);

    schedule("s", {kNever});
    mountPath("7", "1");
    // Cleared before each call, so a value from the previous decision cannot pass for a new one.
    reason = 0;
    EXPECT_EQ(agent.isPruningAllowed(7, enabled, reason), 0);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(reason, 1);
    mountPath("7", "0");
    reason = 0;
    EXPECT_EQ(agent.isPruningAllowed(7, enabled, reason), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(reason, 0) << "not written when allowed";

    // Every mount path with a record is listed, whatever it holds; ids appended.
    mountPath("12", "1");
    // The name is not a number and appears in the list as id 0.
    mountPath("x", "1");
    std::vector<unsigned int> ids = {99};
    EXPECT_EQ(agent.getPruningDisabledMountPaths(ids), 0);
    // The order of the listed ids is not relied on, so they are sorted. The first element is left
    // out of the sort, so that 99 staying in front shows that the call appended.
    std::sort(ids.begin() + 1, ids.end());
    EXPECT_EQ(ids, (std::vector<unsigned int>{99, 0, 7, 12}));
    regtest::removeAll(regtest::g_root, true);
    plant({"", "sPhysicalNodeName", "node1"});
    ids.clear();
    EXPECT_EQ(agent.getPruningDisabledMountPaths(ids), 0);
    EXPECT_TRUE(ids.empty());
}

TEST_F(PruningTest, MachineNameAndLock)
{
    // None of these can serve as a single key name below "Machines", so every call has to fail.
    for (const char* name : {"", "a\\b", ".."}) {
        SCOPED_TRACE(name);
        plant({"", "sPhysicalNodeName", name});
        O agent;
        bool enabled = true;
        std::vector<unsigned int> ids;
        EXPECT_EQ(agent.isPruningEnabledInMediaAgent(enabled), 1);
        EXPECT_EQ(agent.isPruningEnabledInMountPath(7, enabled), 1);
        EXPECT_EQ(agent.getPruningDisabledMountPaths(ids), 1);
        EXPECT_EQ(agent.getErrorCode(), -1);
    }
    plant({"", "sPhysicalNodeName", "node1"});
    O agent;
    {
        HeldByAnotherProcess held("YWPIPruningControlRegLock");
        ASSERT_TRUE(held.holding());
        // Shortens the wait for the lock: three calls at 200 ms take well under a second, against
        // 30 seconds at 10000 ms each. It comes after the ASSERT, so an early return there cannot
        // leave the short wait in place.
        g_lSettingsLockWaitMs = 200;
        bool enabled = false;
        std::vector<unsigned int> ids;
        EXPECT_EQ(agent.isPruningEnabledInMediaAgent(enabled), 1);
        EXPECT_EQ(agent.getErrorCode(), -1);
        EXPECT_EQ(agent.isPruningEnabledInMountPath(7, enabled), 1);
        EXPECT_EQ(agent.getPruningDisabledMountPaths(ids), 1);
        EXPECT_FALSE(enabled);
        g_lSettingsLockWaitMs = 10000;
        EXPECT_EQ(held.release(), 0);
    }
    // Released after every call, a failed one too.
    schedule("s", {kNever}, kMissingValue);
    bool enabled = false;
    EXPECT_EQ(agent.isPruningEnabledInMediaAgent(enabled), 1);
    // Asked from another process, because a lock left behind by the failed call would block there.
    EXPECT_TRUE(freeForAnotherProcess("YWPIPruningControlRegLock"));
}

TEST_F(PruningTest, LocalTimeZones)
{
    // At the fixed moment it is Tuesday 22:13 in UTC and Wednesday 07:13 nine hours east; each
    // zone is set in a child process of its own.
    auto covered = [](const char* zone, bool utcWindow) {
        regtest::removeAll(regtest::g_root, true);
        plant({"", "sPhysicalNodeName", "node1"});
        // Each window is a single minute, so an hour's error in the conversion would miss it.
        // 22:13 is 22 * 3600 + 13 * 60 = 79,980 on Tuesday (bit 4), and 07:13 is 25,980 on
        // Wednesday (bit 8). Start and end may be equal because seconds are dropped and both ends
        // count.
        schedule("s", {utcWindow ? window(4, 0, 0, 79980, 79980) : window(8, 0, 0, 25980, 25980)});
        return regtest::runChild([=] {
            setenv("TZ", zone, 1);
            // setenv alone need not change the conversion; tzset makes the C library take over the
            // new zone.
            tzset();
            g_pfnPruningNow = fixedNow;
            O agent;
            bool enabled = true;
            if (agent.isPruningEnabledInMediaAgent(enabled) != 0)
                return 2;
            // A covering window disables pruning and gives 1, otherwise 0. A failed call returns 2
            // above, so it cannot pass for either answer.
            return enabled ? 0 : 1;
        });
    };
    EXPECT_EQ(covered("UTC0", true), 1) << "the UTC window covers in UTC";
    // In this notation the offset is what is added to local time to reach UTC, so -9 means nine
    // hours ahead of it.
    EXPECT_EQ(covered("JST-9", true), 0) << "the UTC window does not cover nine hours east";
    EXPECT_EQ(covered("UTC0", false), 0) << "the eastern window does not cover in UTC";
    EXPECT_EQ(covered("JST-9", false), 1) << "the eastern window covers nine hours east";
}

} // namespace
