// The connection's time-out table, floor and receive switch, read once per process from
// section "FileSystemAgent".
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "connection/ConnectionTestHooks.h"
#include "connection/ConnectionTestSupport.h"
#include "connection/ConnectionTimeOuts.h"

namespace {

using conntest::put;

// Values a test reader answers with; null text = absent.
std::mutex s_valuesLock;
std::map<std::string, int32_t> s_values;
// Counts calls by name, absent names included, since the reader counts before it looks the name
// up. Tests use it to prove that a setting was asked for once.
std::map<std::string, int> s_reads;
// Atomic because the reader looks at it before taking s_valuesLock.
std::atomic<int> s_slowReadMs(0);
bool s_throw = false;

// Stands in for the settings layer. When the name is absent it returns false and leaves `value`
// untouched.
bool fakeReader(const char* name, int32_t& value)
{
    // The wait comes before the lock, so a slow read does not hold up other threads that need
    // s_values.
    if (s_slowReadMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s_slowReadMs.load()));
    std::lock_guard<std::mutex> lock(s_valuesLock);
    ++s_reads[name];
    // Thrown after the count but before the lookup, so a value present in s_values is not
    // delivered while s_throw is set.
    if (s_throw)
        throw std::runtime_error("settings layer failed");
    auto it = s_values.find(name);
    if (it == s_values.end())
        return false;
    value = it->second;
    return true;
}

// The time-out table and the receive switch are process-wide and filled once, so each test has to
// start with both unread. Anything a test configures must be in place before its first
// getTimeOutValue or initUseRecvWithTimeout call.
class TimeOutSettingsTest : public conntest::ConnectionTest {
protected:
    void SetUp() override
    {
        conntest::ConnectionTest::SetUp();
        ConnectionTestHooks::ResetSettings();
        std::lock_guard<std::mutex> lock(s_valuesLock);
        s_values.clear();
        s_reads.clear();
        s_slowReadMs = 0;
        s_throw = false;
    }
    void TearDown() override
    {
        // Takes the fake out again: the registry tests below install no reader and rely on their
        // `put` values being read.
        ConnectionTestHooks::SetSettingReader(nullptr);
        ConnectionTestHooks::ResetSettings();
    }
    void useFake(std::map<std::string, int32_t> values)
    {
        {
            std::lock_guard<std::mutex> lock(s_valuesLock);
            s_values = values;
        }
        ConnectionTestHooks::SetSettingReader(&fakeReader);
    }
};

TEST_F(TimeOutSettingsTest, DefaultsWithNothingSet)
{
    useFake({});
    // Indexed by enum value, 0 to 24. An entry added to the enum without a number here would be
    // expected as 0.
    const int32_t expected[TimeOut_Count] = {120, 30, 180, 15, 300, 12, 30, 180, 30, 30, 60, 30, 300,
                                             30,  30, 1200, 3600, 1200, 30, 600, 1800, 30, 180, 300, 20};
    for (int i = 0; i < TimeOut_Count; ++i)
        EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(i)), expected[i]) << getTimeOutKeyName(i);
    // The loop goes by position alone; these tie names to positions. For example 12 occurs once in
    // the table, at index 5, so TimeOut_DATACount must be 5.
    EXPECT_EQ(getTimeOutValue(TimeOut_DEDUP_INIT), 180);
    EXPECT_EQ(getTimeOutValue(TimeOut_DATACount), 12);
    EXPECT_EQ(getTimeOutValue(TimeOut_FINISHUPDATE), 20);
    EXPECT_TRUE(_timeOutInited.load());
}

TEST_F(TimeOutSettingsTest, OutOfRangeIndexIsThirtyWhateverTheFloor)
{
    useFake({{"nDefaultMinTimeOut", 100}});
    // 25 is one past the last entry; 1000 and -1 cover far above and below the range.
    EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(25)), 30);
    EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(1000)), 30);
    EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(-1)), 30);
    EXPECT_FALSE(_timeOutInited.load()) << "an unknown index does not read the table";
    EXPECT_EQ(getTimeOutValue(TimeOut_GETVERSION), 100);
    // Asked again now that the table is filled and the floor of 100 is in force: the answer for an
    // unknown index is still 30, not raised.
    EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(25)), 30);
}

TEST_F(TimeOutSettingsTest, FloorRaisesOnlyTheSmallerEntries)
{
    useFake({{"nDefaultMinTimeOut", 100}, {"TimeOut_DATA", -5}});
    conntest::ScopedCapture log;
    for (int i = 0; i < TimeOut_Count; ++i) {
        // The floor applies to configured values as well as defaults: TimeOut_DATA's -5 becomes
        // 100, a default of 15 becomes 100, and a default of 120 stays.
        const int32_t def = i == TimeOut_DATA ? -5 : getTimeOutDefault(i);
        EXPECT_EQ(getTimeOutValue(static_cast<TimeOut_enum>(i)), def < 100 ? 100 : def) << getTimeOutKeyName(i);
    }
    // Each line appears once although the loop asks for 25 values, and the second shows the
    // configured -5, not the raised 100.
    EXPECT_EQ(log->count("REGISTRY TIMEOUT DEFAULT MINIMUM SET = 100"), 1);
    EXPECT_EQ(log->count("REGISTRY TIMEOUT SET TimeOut_DATA = -5"), 1);
}

TEST_F(TimeOutSettingsTest, ZeroAndNegativeValuesStandWithoutAFloor)
{
    // A configured 0 differs from an absent value: the reader returns true for it, so it replaces
    // the default.
    useFake({{"TimeOut_DATA", 0}, {"TimeOut_LISTEN", -5}});
    EXPECT_EQ(getTimeOutValue(TimeOut_DATA), 0);
    EXPECT_EQ(getTimeOutValue(TimeOut_LISTEN), -5);
}

TEST_F(TimeOutSettingsTest, TableIsReadOnceInItsOrder)
{
    useFake({{"TimeOut_DEDUP_INIT", 45}});
    conntest::ScopedCapture log;
    // Level and mask must be set before the first value is asked for, because the NOT SET lines
    // are written while the table is being filled.
    log->SetDebugLevel(10);
    log->SetDebugMask(0x2);
    EXPECT_EQ(getTimeOutValue(TimeOut_DEDUP_INIT), 45);
    {
        std::lock_guard<std::mutex> lock(s_valuesLock);
        s_values["TimeOut_DEDUP_INIT"] = 99;
    }
    EXPECT_EQ(getTimeOutValue(TimeOut_DEDUP_INIT), 45) << "a later change has no effect in this process";
    std::vector<std::string> order;
    // The floor's own log line starts with the same words and would make 26. No floor is set here,
    // so there is one line for each entry.
    for (const auto& line : log->lines())
        if (line.second.find("REGISTRY TIMEOUT") == 0)
            order.push_back(line.second);
    ASSERT_EQ(order.size(), 25u);
    EXPECT_EQ(order[4], "REGISTRY TIMEOUT TimeOut_DATA NOT SET");
    EXPECT_EQ(order[5], "REGISTRY TIMEOUT TimeOut_REFOPTHDR NOT SET");
    // Read order is not enum order: TimeOut_DATACount has index 5 but is read twentieth.
    EXPECT_EQ(order[19], "REGISTRY TIMEOUT TimeOut_DATACount NOT SET");
    EXPECT_EQ(order[22], "REGISTRY TIMEOUT SET TimeOut_DEDUP_INIT = 45");
    std::lock_guard<std::mutex> lock(s_valuesLock);
    EXPECT_EQ(s_reads["TimeOut_DEDUP_INIT"], 1);
}

TEST_F(TimeOutSettingsTest, NotSetLinesNeedTheTraceBit)
{
    useFake({});
    conntest::ScopedCapture log;
    log->SetDebugLevel(10);
    // This mask lacks the 0x2 bit that the previous test sets to get the NOT SET lines.
    log->SetDebugMask(0x4);
    getTimeOutValue(TimeOut_DATA);
    EXPECT_EQ(log->count("NOT SET"), 0);
}

TEST_F(TimeOutSettingsTest, ConcurrentFirstReadsSeeTheFilledTable)
{
    useFake({{"TimeOut_DEDUP_INIT", 77}, {"nDefaultMinTimeOut", 40}});
    // With 2 ms a read, the 25 entries alone take 50 ms, long enough for the other threads to ask
    // while the first is still filling the table.
    s_slowReadMs = 2;
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&wrong] {
            // 77 is above the floor of 40 and stays, while the defaults 12 and 20 rise to 40. A
            // thread that got a default, or a value before the floor was applied, would be counted
            // as wrong.
            if (getTimeOutValue(TimeOut_DEDUP_INIT) != 77 || getTimeOutValue(TimeOut_DATACount) != 40 ||
                getTimeOutValue(TimeOut_FINISHUPDATE) != 40)
                ++wrong;
            initUseRecvWithTimeout();
            // No value is set for the switch, so it must read 0; -1 would mean that it is still
            // unread.
            if (g_iUseRecvWithTimeout.load() != 0)
                ++wrong;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::lock_guard<std::mutex> lock(s_valuesLock);
    EXPECT_EQ(s_reads["TimeOut_DEDUP_INIT"], 1);
    EXPECT_EQ(s_reads["nDefaultMinTimeOut"], 1);
    EXPECT_EQ(s_reads["UseRecvWithTimeout"], 1);
}

// A failing settings layer must not throw into the connection: the defaults apply.
TEST_F(TimeOutSettingsTest, SettingsFailureReadsAsAbsent)
{
    useFake({{"TimeOut_DEDUP_INIT", 5}});
    s_throw = true;
    EXPECT_NO_THROW(EXPECT_EQ(getTimeOutValue(TimeOut_DEDUP_INIT), 180));
    EXPECT_NO_THROW(initUseRecvWithTimeout());
    EXPECT_EQ(g_iUseRecvWithTimeout.load(), 0);
}

// Through the registry: the value texts as the platform information parses them.
TEST_F(TimeOutSettingsTest, RegistryTextsAsNumbers)
{
    // Hexadecimal and octal prefixes count: 0x3C is 3*16+12 = 60 and 010 is 8. A trailing blank is
    // accepted, but "45s" is refused as a whole, so TimeOut_LISTEN keeps its default of 60 instead
    // of becoming 45.
    const struct {
        const char* key;
        const char* text;
        TimeOut_enum index;
        int32_t expected;
    } cases[] = {
        {"TimeOut_DEDUP_INIT", "0x3C", TimeOut_DEDUP_INIT, 60},
        {"TimeOut_GETVERSION", "45 ", TimeOut_GETVERSION, 45},
        {"TimeOut_LISTEN", "45s", TimeOut_LISTEN, 60},
        {"TimeOut_DATA", "0", TimeOut_DATA, 0},
        {"TimeOut_MKDIR", "-5", TimeOut_MKDIR, -5},
        {"TimeOut_ACCEPT", "010", TimeOut_ACCEPT, 8},
    };
    // All texts go in before the first value is asked for, since that one call reads the whole
    // table.
    for (const auto& c : cases)
        put("FileSystemAgent", c.key, c.text);
    for (const auto& c : cases)
        EXPECT_EQ(getTimeOutValue(c.index), c.expected) << c.key << "='" << c.text << "'";
    put("FileSystemAgent", "TimeOut_DEDUP_INIT", "20");
    EXPECT_EQ(getTimeOutValue(TimeOut_DEDUP_INIT), 60);
}

TEST_F(TimeOutSettingsTest, RegistryFloor)
{
    put("FileSystemAgent", "nDefaultMinTimeOut", "100");
    EXPECT_EQ(getTimeOutValue(TimeOut_INSTALL_PKG), 100);
    EXPECT_EQ(getTimeOutValue(TimeOut_COPYPACKAGE), 120);
    EXPECT_EQ(getTimeOutValue(TimeOut_BROWSE_RSP), 3600);
}

TEST_F(TimeOutSettingsTest, ReceiveSwitch)
{
    const struct {
        const char* text; // null: absent
        int32_t expected;
    } cases[] = {{"2", 1}, {"1", 1}, {"0", 0}, {nullptr, 0}, {"yes", 0}, {"-1", 1}};
    // Any number other than 0 switches it on, so "2" and "-1" both give 1; "yes" is not a number
    // and counts as absent.
    for (const auto& c : cases) {
        ConnectionTestHooks::ResetSettings();
        // Without this the absent case would find the "1" that the "0" case before it leaves
        // behind.
        conntest::clearSection("FileSystemAgent");
        if (c.text != nullptr)
            put("FileSystemAgent", "UseRecvWithTimeout", c.text);
        // -1 marks the switch as not yet read.
        EXPECT_EQ(g_iUseRecvWithTimeout.load(), -1);
        initUseRecvWithTimeout();
        EXPECT_EQ(g_iUseRecvWithTimeout.load(), c.expected) << (c.text != nullptr ? c.text : "(absent)");
        // Read once: a change is not seen by a second call.
        put("FileSystemAgent", "UseRecvWithTimeout", c.expected == 1 ? "0" : "1");
        initUseRecvWithTimeout();
        EXPECT_EQ(g_iUseRecvWithTimeout.load(), c.expected);
    }
}

} // namespace
