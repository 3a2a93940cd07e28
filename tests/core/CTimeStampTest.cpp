/*
 * Checks time stamps, held as counts of 100-nanosecond units since 1601, and the millisecond sleep
 * with its optional reporting. The time stamp tests compare fixed counts with their UTC and local
 * texts, the local ones under a time zone set for that test alone. The sleep tests check how a
 * wait is split into seconds and microseconds, then run real waits with a callback that records
 * what it is told in g_reports. Tracking switch, callback and g_reports are global, so the fixture
 * clears the record before each of its tests and switches reporting off afterwards.
 */
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "core/CTimeStamp.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        const char* old = getenv("TZ");
        m_bHadOld = old != nullptr;
        // Copied, because the text getenv points to may change once setenv is called.
        if (m_bHadOld)
            m_strOld = old;
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ now; not every local time function looks at the
        // variable again by itself.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // Unset and empty must be kept apart: without TZ the system's own zone applies, while an
        // empty TZ means UTC.
        if (m_bHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHadOld;
    std::string m_strOld;
};

TEST(CTimeStamp, EpochAndNow)
{
    EXPECT_EQ(CTimeStamp::EpochOffset, 116444736000000000LL);
    EXPECT_EQ(CTimeStamp().GetUnits(), 0);
    // Read on the clock Now reads: time() may give the second a tick late.
    const auto seconds = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<long long>(ts.tv_sec);
    };
    const long long before = seconds();
    const CTimeStamp now = CTimeStamp::Now();
    const long long after = seconds();
    // `before` and `after` are cut to whole seconds, so the stamp may lie up to a second beyond
    // `after`; hence the +1 and the strict comparison.
    EXPECT_GE(now.GetUnits(), before * 10000000LL + CTimeStamp::EpochOffset);
    EXPECT_LT(now.GetUnits(), (after + 1) * 10000000LL + CTimeStamp::EpochOffset);
    // One second after 1970 is the offset plus 10,000,000.
    EXPECT_EQ(CTimeStamp(116444736010000000LL) - CTimeStamp(CTimeStamp::EpochOffset), CTimeInterval::FromSeconds(1));
    // Differences are signed: an earlier stamp minus a later one is negative.
    EXPECT_EQ((CTimeStamp(50) - CTimeStamp(80)).GetUnits(), -30);
}

TEST(CTimeStamp, UtcTexts)
{
    // The texts show microseconds, so the last digit of the count is dropped: one unit past 1970
    // still prints .000000. 12,345,670 units past it are 1.234567 seconds. 0 and the largest value
    // are marks, not times, and print as words.
    struct Case {
        long long units;
        const char* time;
        const char* dateTime;
    } cases[] = {
        {116444736000000001LL, "00:00:00.000000Z", "1970/01/01 00:00:00.000000Z"},
        {116444736012345670LL, "00:00:01.234567Z", "1970/01/01 00:00:01.234567Z"},
        {133536836967890120LL, "12:34:56.789012Z", "2024/02/29 12:34:56.789012Z"},
        {0, "Clear", "Clear"},
        {0x7FFFFFFFFFFFFFFFLL, "Filled", "Filled"},
        // Before 1970 the second is not rounded towards 1970.
        {1, "00:00:00.000000Z", "1601/01/01 00:00:00.000000Z"},
        {116444735995000000LL, "23:59:59.500000Z", "1969/12/31 23:59:59.500000Z"},
    };
    for (const Case& c : cases) {
        const CTimeStamp t(c.units);
        EXPECT_EQ(t.AsUTCTimeString(), c.time) << c.units;
        EXPECT_EQ(t.AsUTCDateTimeString(), c.dateTime) << c.units;
        EXPECT_EQ(t.AsString(), c.dateTime) << c.units;
    }
}

TEST(CTimeStamp, LocalTextsFollowTheTimeZone)
{
    ScopedTimeZone zone("IST-5:30");  // five and a half hours east of UTC, no daylight time
    const CTimeStamp t(133536836967890120LL);
    // 12:34:56 plus 5:30 is 18:04:56. Local texts carry no Z.
    EXPECT_EQ(t.AsLocalTimeString(), "18:04:56.789012");
    EXPECT_EQ(t.AsLocalDateTimeString(), "2024/02/29 18:04:56.789012");
    EXPECT_EQ(t.AsUTCDateTimeString(), "2024/02/29 12:34:56.789012Z");
    // Across midnight into the next day.
    const CTimeStamp late(116444736000000000LL + (23LL * 3600 + 1800) * 10000000LL);
    // The stamp is 23:30 UTC on 1 January, so adding 5:30 moves the date as well as the hour.
    EXPECT_EQ(late.AsLocalDateTimeString(), "1970/01/02 05:00:00.000000");
    EXPECT_EQ(CTimeStamp().AsLocalTimeString(), "Clear");
    EXPECT_EQ(CTimeStamp().AsLocalDateTimeString(), "Clear");
    EXPECT_EQ(CTimeStamp(CTimeStamp::Filled).AsLocalTimeString(), "Filled");
    EXPECT_EQ(CTimeStamp(CTimeStamp::Filled).AsLocalDateTimeString(), "Filled");
}

TEST(ZESLEEP, RoutesWholeSecondsToSleep)
{
    // Only positive multiples of 1000 count as whole seconds. 1500 splits into 1 second and
    // 500,000 microseconds; 0 is left out although it divides evenly; -5 keeps its sign as -5000
    // microseconds.
    struct Case {
        int ms;
        bool wholeSeconds;
        long seconds;
        long microseconds;
    } cases[] = {
        {2000, true, 2, 0},   {1000, true, 1, 0},   {1500, false, 1, 500000},
        {999, false, 0, 999000}, {0, false, 0, 0},  {1, false, 0, 1000},
        {60000, true, 60, 0}, {-5, false, 0, -5000},  // a negative wait is invalid and returns at once
    };
    for (const Case& c : cases) {
        const ZESLEEP_Plan plan = ZESLEEP_PlanFor(c.ms);
        EXPECT_EQ(plan.bWholeSeconds, c.wholeSeconds) << c.ms;
        EXPECT_EQ(plan.lSeconds, c.seconds) << c.ms;
        EXPECT_EQ(plan.lMicroseconds, c.microseconds) << c.ms;
    }
}

struct Reports {
    int count = 0;
    int ms = 0;
    std::string file;
    int line = 0;
};
// Global because the callback is a plain function pointer and its report has no room for a test's
// own data.
Reports g_reports;

void RecordSleep(ZESLEEP_Report* report)
{
    ++g_reports.count;
    g_reports.ms = report->nMilliseconds;
    g_reports.file = report->pszFile;
    g_reports.line = report->nLine;
}

// Arms a one-shot real-time timer from inside the report, so that a long sleep that follows
// is cut short by its signal.
void RecordAndInterrupt(ZESLEEP_Report* report)
{
    RecordSleep(report);
    struct itimerval timer;
    // Zeroing also clears it_interval, which is what keeps the timer from repeating.
    memset(&timer, 0, sizeof(timer));
    timer.it_value.tv_usec = 50000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Does nothing, but has to be installed: by default SIGALRM ends the process, and an ignored
// signal would not interrupt the wait.
void OnAlarm(int) {}

class ZESLEEPTracking : public ::testing::Test {
protected:
    void SetUp() override { g_reports = Reports(); }
    void TearDown() override
    {
        ZESLEEP_Tracking = 0;
        ZESLEEP_CallbackFuncPtr = nullptr;
    }
};

TEST_F(ZESLEEPTracking, ReportsOnlyWhenSwitchedOnWithACallback)
{
    // Tracking is still 0 here, so having a callback is not enough for a report.
    ZESLEEP_CallbackFuncPtr = RecordSleep;
    ZESLEEP_InTeRnAl(1, "quiet.cpp", 1);
    EXPECT_EQ(g_reports.count, 0);

    ZESLEEP_Tracking = 1;
    ZESLEEP_CallbackFuncPtr = nullptr;
    ZESLEEP_InTeRnAl(1, "nobody.cpp", 2);
    EXPECT_EQ(g_reports.count, 0);

    ZESLEEP_CallbackFuncPtr = RecordSleep;
    // Waits of zero and below are reported too, although there is nothing to sleep for.
    ZESLEEP_InTeRnAl(0, "caller.cpp", 42);
    EXPECT_EQ(g_reports.count, 1);
    EXPECT_EQ(g_reports.ms, 0);
    EXPECT_EQ(g_reports.file, "caller.cpp");
    EXPECT_EQ(g_reports.line, 42);
    ZESLEEP_InTeRnAl(-1, "negative.cpp", 3);  // returns at once
    EXPECT_EQ(g_reports.count, 2);
}

TEST_F(ZESLEEPTracking, ReportComesBeforeTheSleepAndASignalEndsIt)
{
    struct sigaction action, previous;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnAlarm;  // no SA_RESTART: the wait ends
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);

    ZESLEEP_Tracking = 1;
    ZESLEEP_CallbackFuncPtr = RecordAndInterrupt;
    for (int ms : {5000, 4500}) {  // through sleep() and through select()
        // Cleared for each round, so that a count of 1 means one report for this wait.
        g_reports = Reports();
        const CTimeStamp start = CTimeStamp::Now();
        ZESLEEP_InTeRnAl(ms, "keepalive.cpp", 77);
        const CTimeInterval waited = CTimeStamp::Now() - start;
        EXPECT_EQ(g_reports.count, 1);
        EXPECT_EQ(g_reports.ms, ms);
        EXPECT_EQ(g_reports.file, "keepalive.cpp");
        EXPECT_EQ(g_reports.line, 77);
        // The timer fires after 50 ms. 3000 leaves room for a slow machine and is still below both
        // 4500 and 5000, so an uninterrupted wait fails.
        EXPECT_LT(waited.AsMilliseconds(), 3000) << ms;
    }
    sigaction(SIGALRM, &previous, nullptr);
}

TEST(ZESLEEP, ShortWaitsWait)
{
    const CTimeStamp start = CTimeStamp::Now();
    ZESLEEP_InTeRnAl(30, __FILE__, __LINE__);
    // One millisecond below the 30 asked for, as slack for rounding.
    EXPECT_GE((CTimeStamp::Now() - start).AsMilliseconds(), 29);
}

}  // namespace
