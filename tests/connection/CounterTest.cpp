// The named stopwatch of the connection and of the pre-pipeline modules.
#include <chrono>
#include <thread>

#include "connection/ConnectionTestSupport.h"
#include "connection/FXCounter.h"

namespace {

using FXCounter::CounterBasic;

// Runs the stopwatch through real sleeps and checks its item count, unit count and total run time
// after each pattern of calls. A measurement is a start followed by a stop, and the argument of
// stop is the number of units to add. Because sleeps may overrun but not fall short, the timing
// checks are lower bounds only. The last test covers the conversion from interval units to whole
// seconds on its own.
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(CounterTest, NewCounterIsEmpty)
{
    CounterBasic counter("Serialize", FXCounter::EnableAlways);
    EXPECT_EQ(counter.itemCounted(), 0);
    EXPECT_EQ(counter.totalRunTime().GetUnits(), 0);
    EXPECT_EQ(counter.unitsCounted(), 0);
    EXPECT_FALSE(counter.isCounting());
    EXPECT_EQ(counter.name(), "Serialize");
}

TEST(CounterTest, CompletedMeasurementsAddUp)
{
    CounterBasic counter("Send", FXCounter::EnableAlways);
    counter.start();
    pause(20);
    counter.stop(100);
    const CTimeInterval first = counter.totalRunTime();
    counter.start();
    pause(20);
    // A count of zero still completes a measurement: items go to 2 while units stay at 100.
    counter.stop(0);
    EXPECT_EQ(counter.itemCounted(), 2);
    EXPECT_EQ(counter.unitsCounted(), 100);
    EXPECT_GE(first.AsMilliseconds(), 20);
    EXPECT_GE(counter.totalRunTime().AsMilliseconds(), 40);
    EXPECT_GT(counter.totalRunTime(), first);
}

TEST(CounterTest, NegativeCountDropsTheMeasurement)
{
    CounterBasic counter("Pipeline", FXCounter::EnableAlways);
    counter.start();
    pause(5);
    counter.stop(-1);
    EXPECT_EQ(counter.itemCounted(), 0);
    EXPECT_EQ(counter.totalRunTime().GetUnits(), 0);
    EXPECT_FALSE(counter.isCounting());
    // After a dropped measurement the counter must be ready for a new start, and only the 7 units
    // of this second one may show.
    counter.start();
    counter.stop(7);
    EXPECT_EQ(counter.itemCounted(), 1);
    EXPECT_EQ(counter.unitsCounted(), 7);
}

TEST(CounterTest, StopWithoutStartChangesNothing)
{
    CounterBasic counter("x", FXCounter::EnableAlways);
    counter.stop(5);
    EXPECT_EQ(counter.itemCounted(), 0);
    EXPECT_EQ(counter.unitsCounted(), 0);
}

// A second start must not throw into the send path: it is logged and the first measurement
// goes on.
TEST(CounterTest, SecondStartIsLoggedAndKeepsTheFirstMeasurement)
{
    conntest::ScopedCapture log;
    CounterBasic counter("Send", FXCounter::EnableAlways);
    counter.start();
    pause(20);
    EXPECT_NO_THROW(counter.start());
    counter.stop(0);
    EXPECT_EQ(log->count("starting counter while already counting"), 1);
    EXPECT_EQ(counter.itemCounted(), 1);
    // The 20 ms were slept before the second start, so a counter that restarted there would report
    // almost nothing.
    EXPECT_GE(counter.totalRunTime().AsMilliseconds(), 20);
}

TEST(CounterTest, WholeSecondsTruncate)
{
    const struct {
        // Ten million units make one second: 25000000 is 2.5 s and truncates to 2, and 9999999 is
        // one unit short and gives 0. Negative intervals give 0, and a value too large for 32 bits
        // is held at 0xFFFFFFFF instead of wrapping.
        long long units;
        uint32_t seconds;
    } cases[] = {{0, 0}, {9999999, 0}, {25000000, 2}, {10000000, 1}, {-5, 0}, {0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFu}};
    for (const auto& c : cases)
        EXPECT_EQ(CounterBasic::WholeSeconds(CTimeInterval(c.units)), c.seconds) << c.units;
    EXPECT_DOUBLE_EQ(CTimeInterval(25000000).AsSeconds(), 2.5);
}

} // namespace
