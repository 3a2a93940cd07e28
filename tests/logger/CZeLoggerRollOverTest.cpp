// Roll-over at the size limit, the statistics log, and many processes and threads writing
// one log. Each case runs its writers in child processes, so the process-wide statistics
// log of the writer starts afresh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "logger/LoggerFixture.h"

namespace {

using logtest::Exists;
using logtest::ListDir;
using logtest::LoggerTest;
using logtest::ReadFile;
using logtest::SplitLines;

// The unit of SetLogFileSize as these tests use it: a size of 1 must roll the log over at this
// many bytes.
const size_t kMegabyte = 1048576;

// The header block as lines: border, seven content lines, border, empty line.
bool StartsWithOneHeader(const std::vector<std::string>& lines, std::string& why)
{
    // The size check comes first because the lines up to index 9 are read below. A border is a
    // line of asterisks and nothing else, of any length.
    if (lines.size() < 10 || lines[0].empty() || lines[0].find_first_not_of('*') != std::string::npos) {
        why = "no border first";
        return false;
    }
    // The closing border has to equal the opening one, so a header cut short or mixed with another
    // writer's text fails here.
    if (lines[8] != lines[0] || !lines[9].empty()) {
        why = "header not closed";
        return false;
    }
    // An empty line or a leading asterisk from here on is taken for part of a second header. Log
    // lines do not trip this, as they begin with the process id.
    for (size_t i = 10; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == '*') {
            why = "header material after the header, line " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// The callback is a plain function pointer and cannot capture anything, so the path reaches it
// through this global. It is set inside the child process and the parent's copy stays empty.
std::string g_notesFile;
void NoteToFile(const char* text)
{
    // The file comes into being only when there is something to report, so its mere absence tells
    // the parent that the callback had nothing to write.
    if (FILE* f = fopen(g_notesFile.c_str(), "a")) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
}

TEST_F(LoggerTest, RollOverAtTheSizeLimit)
{
    const std::string dir = m_dir.path();
    const std::string line(1000, 'r');
    // Test assertions failing in a child process would not reach the parent, so the child answers
    // with a number of its own for each way it can fail.
    const int rc = logtest::RunInChild([&] {
        g_notesFile = dir + "/notes.txt";
        CZeLogger logger;
        if (logger.Initialize("App", dir, 2, false, false).IsError())
            return 2;
        logger.SetSyslogCallback(&NoteToFile);
        logger.SetLogFileSize(1);
        // Until the first move: the line that reaches the limit still goes into the old file.
        int written = 0;
        // Each line is a little over 1000 bytes, so about 1000 of them fill a file. The three
        // roll-overs need some 3000 lines; the bound of 5000 ends the loops if one does not come.
        while (!Exists(dir + "/App_2026_12_15_14_00_01.log") && written < 5000) {
            logger.LogMessage(0, "roll", 1, nullptr, "%05d %s", written++, line.c_str());
        }
        // The move takes the current file away, and a new one is made only by the next line
        // written.
        if (Exists(dir + "/App.log"))
            return 3;
        // Marks the start of the second file. The parent looks for it directly below that file's
        // header.
        logger.LogMessage(0, "roll", 1, nullptr, "%s", "after the first roll-over");

        // A second roll-over in the same second takes the next suffix.
        while (!Exists(dir + "/App_2026_12_15_14_00_01_1.log") && written < 5000)
            logger.LogMessage(0, "roll", 1, nullptr, "%05d %s", written++, line.c_str());
        // A name planted ahead, and one whose archive is there, are passed over.
        testfiles::WriteFile(dir + "/App_2026_12_15_14_00_01_2.log", "planted\n");
        // Only the archive exists under number 3, without a plain log beside it. The number must
        // still count as taken, so the next roll-over goes to 4.
        testfiles::WriteFile(dir + "/App_2026_12_15_14_00_01_3.log.bz2", "an archive\n");
        while (!Exists(dir + "/App_2026_12_15_14_00_01_4.log") && written < 5000)
            logger.LogMessage(0, "roll", 1, nullptr, "%05d %s", written++, line.c_str());
        logtest::SetFixedTime(logtest::kFixedTime + 1);
        logger.LogMessage(0, "roll", 1, nullptr, "%s", "into a new file");
        return written < 5000 ? 0 : 4;
    });
    ASSERT_EQ(rc, 0);

    std::string why;
    const char* const rolled[] = {"App_2026_12_15_14_00_01.log", "App_2026_12_15_14_00_01_1.log",
                                  "App_2026_12_15_14_00_01_4.log"};
    for (const char* name : rolled) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(path(name));
        // The two bounds together show that the file was moved neither early nor late: it reached
        // the limit, and the excess is less than 1100 bytes, room for one line of this test.
        EXPECT_GE(bytes.size(), kMegabyte);
        EXPECT_LT(bytes.size(), kMegabyte + 1100) << "past the limit by more than one line";
        EXPECT_TRUE(StartsWithOneHeader(SplitLines(bytes), why)) << why;
    }
    // The header fills indexes 0 to 9, so index 10 is the first logged line.
    const std::vector<std::string> second = SplitLines(ReadFile(path("App_2026_12_15_14_00_01_1.log")));
    ASSERT_GT(second.size(), 11u);
    EXPECT_NE(second[10].find("after the first roll-over"), std::string::npos);
    EXPECT_EQ(ReadFile(path("App_2026_12_15_14_00_01_2.log")), "planted\n");
    EXPECT_EQ(ReadFile(path("App_2026_12_15_14_00_01_3.log.bz2")), "an archive\n");
    EXPECT_FALSE(Exists(path("App_2026_12_15_14_00_01_3.log")));

    const std::vector<std::string> current = SplitLines(ReadFile(path("App.log")));
    EXPECT_TRUE(StartsWithOneHeader(current, why)) << why;
    // Ten header lines and the one line written after the third roll-over.
    ASSERT_EQ(current.size(), 11u);
    EXPECT_NE(current[10].find("into a new file"), std::string::npos);

    // No move was refused.
    EXPECT_FALSE(Exists(path("notes.txt"))) << ReadFile(path("notes.txt"));

    // One statistics line per roll-over that happened.
    const std::vector<std::string> stats = SplitLines(ReadFile(path("LoggingStatistics.log")));
    EXPECT_TRUE(StartsWithOneHeader(stats, why)) << why;
    // Ten header lines and one line for each of the three files listed above. Names that were
    // passed over leave no entry.
    ASSERT_EQ(stats.size(), 13u);
    for (size_t i = 10; i < 13; ++i) {
        const std::string& s = stats[i];
        const std::string prefix = "12345 ";
        EXPECT_EQ(s.compare(0, prefix.size(), prefix), 0) << s;
        const std::string middle = " --- Log file for Module [App] rolled over. File size is 1MB, Create time [";
        // The thread id and the time stand between the process id and this text, so its place is
        // searched for and the end of the line is measured from there.
        const size_t at = s.find(middle);
        ASSERT_NE(at, std::string::npos) << s;
        // "yyyy/mm/dd hh:mm:ss " and "]."
        EXPECT_EQ(s.size(), at + middle.size() + 20 + 2) << s;
        EXPECT_EQ(s.substr(s.size() - 3), " ].");
    }
    // The statistics log has a lock file of its own, apart from the one for App.
    EXPECT_TRUE(Exists(path("locks/LoggingStatistics.log")));
}

// Two processes roll one log over many times within one second (the clock stands still), with
// version names planted ahead: every line arrives once, no file passes the limit by more than a
// line, and the roll-over goes on past the planted names, which stay as they were.
TEST_F(LoggerTest, TwoProcessesRollingOverInOneSecond)
{
    const int kProcesses = 2;
    const int kLines = 3000;
    const std::string dir = m_dir.path();
    // Plants 1, 3 and 5, so that free and taken numbers alternate and the search has to step over
    // a name several times.
    for (int n = 1; n <= 5; n += 2)
        testfiles::WriteFile(dir + "/App_2026_12_15_14_00_01_" + std::to_string(n) + ".log", "planted\n");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(logtest::StartChild([&, p] {
            CZeLogger logger;
            if (logger.Initialize("App", dir, 2, false, false).IsError())
                return 2;
            logger.SetLogFileSize(1);
            const std::string payload(1000, 'x');
            for (int n = 0; n < kLines; ++n)
                logger.LogMessage(0, "two", 1, nullptr, "P%d N%05d %s", p, n, payload.c_str());
            return 0;
        }));
    }
    const std::vector<int> results = logtest::WaitChildren(children, 120);
    for (size_t i = 0; i < results.size(); ++i)
        ASSERT_EQ(results[i], 0) << "writer " << i;

    // The set holds distinct lines while the counter beside it holds all of them. Both must come
    // to 6000: one line lost and another doubled would still count 6000, but only 5999 of them
    // distinct.
    std::set<std::pair<int, int>> seen;
    size_t lines = 0;
    int versions = 0;
    for (const std::string& name : ListDir(dir)) {
        // Leaves out the statistics log, the lock folder and anything else that is not a log of
        // App. The length is tested before substr, which would throw on a start position past the
        // end.
        if (name.compare(0, 3, "App") != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".log")
            continue;
        const std::string bytes = ReadFile(dir + "/" + name);
        // Planted files are known by their content, so a file that a writer had added to would no
        // longer be skipped and would show up in the counts.
        if (bytes == "planted\n")
            continue;
        if (name != "App.log")
            ++versions;
        EXPECT_LT(bytes.size(), kMegabyte + 1100) << name << " is past the limit by more than one line";
        for (const std::string& line : SplitLines(bytes)) {
            int p = -1;
            int n = -1;
            // Searching for the function column and the P after it skips the header lines,
            // whatever they contain.
            const size_t at = line.find("two(1) - P");
            if (at == std::string::npos || sscanf(line.c_str() + at, "two(1) - P%d N%d", &p, &n) != 2)
                continue;
            ++lines;
            seen.insert(std::make_pair(p, n));
        }
    }
    // Two writers of 3000 lines each make 6000.
    EXPECT_EQ(lines, static_cast<size_t>(kProcesses * kLines)) << "a line lost or written twice";
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kLines));
    // About 6 MB at a 1 MB limit.
    EXPECT_GE(versions, 4);
    for (int n = 1; n <= 5; n += 2)
        EXPECT_EQ(ReadFile(dir + "/App_2026_12_15_14_00_01_" + std::to_string(n) + ".log"), "planted\n");
}

TEST_F(LoggerTest, ManyProcessesAndThreadsShareOneLog)
{
    const int kProcesses = 4;
    const int kThreads = 4;
    const int kLines = 2500;
    const std::string dir = m_dir.path();
    // With the fixed moment gone the date and time columns vary, which is why the lines are parsed
    // below and not compared with a fixed text.
    logtest::SetFixedTime(0); // real time: roll-overs need distinct seconds

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(logtest::StartChild([&, p] {
            CZeLogger logger;
            logger.SetPlatformInformation("h", "ph", "c", "csh", "csc", "os", "ip", "v", "i", "stress", 0);
            if (logger.Initialize("App", dir, 2, false, false).IsError())
                return 2;
            logger.SetLogFileSize(1);
            // The threads of a process share one logger object, while each process has its own.
            // The test so covers both threads meeting inside one logger and separate loggers
            // meeting at the file.
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&logger, p, t] {
                    const std::string payload(40, 'x');
                    for (int n = 0; n < kLines; ++n)
                        logger.LogMessage(0, "stress", 1, nullptr, "P%d T%d N%05d %s", p, t, n, payload.c_str());
                });
            }
            // The threads hold a reference to the logger, a local of this function, so they must
            // end before it returns.
            for (auto& thread : threads)
                thread.join();
            return 0;
        }));
    }
    const std::vector<int> results = logtest::WaitChildren(children, 120);
    for (size_t i = 0; i < results.size(); ++i)
        ASSERT_EQ(results[i], 0) << "writer " << i << (results[i] == -2 ? " hung and was killed" : "");

    // Counts how often each combination of process, thread and number was read, which tells a lost
    // line from a doubled one.
    std::map<std::tuple<int, int, int>, int> seen;
    int rolled = 0;
    size_t files = 0;
    for (const std::string& name : ListDir(dir)) {
        if (name.compare(0, 3, "App") != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".log")
            continue;
        ++files;
        if (name != "App.log")
            ++rolled;
        const std::vector<std::string> lines = SplitLines(ReadFile(dir + "/" + name));
        std::string why;
        // Holds for the rolled files and the current one alike: when several writers meet a new
        // file at once, only one of them may write the header.
        ASSERT_TRUE(StartsWithOneHeader(lines, why)) << name << ": " << why;
        for (size_t i = 10; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            int pid = 0, consumed = 0, p = -1, t = -1, n = -1;
            unsigned long tid = 0;
            int mo, d, h, mi, s;
            char xs[64] = "";
            // Eleven conversions are counted, as %n does not add to the result. It stores how many
            // characters were read, and the width of 63 leaves room for the null in xs.
            const int fields = sscanf(line.c_str(), "%d %lx %d/%d %d:%d:%d --- stress(1) - P%d T%d N%d %63s%n", &pid, &tid,
                                      &mo, &d, &h, &mi, &s, &p, &t, &n, xs, &consumed);
            ASSERT_EQ(fields, 11) << name << ": torn line " << i << ": " << line;
            // A match of all the fields is not enough, since text from another writer could follow
            // them. The line must end exactly where the last field does.
            ASSERT_EQ(static_cast<size_t>(consumed), line.size()) << name << ": torn line " << i << ": " << line;
            // Catches a payload that lost characters in the middle of an otherwise well-formed
            // line.
            ASSERT_EQ(std::string(xs), std::string(40, 'x')) << name << ": torn line " << i << ": " << line;
            ++seen[std::make_tuple(p, t, n)];
        }
    }
    EXPECT_GE(rolled, 1) << "the limit was passed several times over";
    // 4 processes with 4 threads and 2500 lines each make 40000 distinct keys.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kThreads * kLines)) << "lines lost";
    for (const auto& entry : seen)
        ASSERT_EQ(entry.second, 1) << "line P" << std::get<0>(entry.first) << " T" << std::get<1>(entry.first) << " N"
                                   << std::get<2>(entry.first) << " written " << entry.second << " times";

    const std::vector<std::string> stats = SplitLines(ReadFile(dir + "/LoggingStatistics.log"));
    std::string why;
    ASSERT_TRUE(StartsWithOneHeader(stats, why)) << why;
    // The header check above guarantees at least ten lines, so the subtraction cannot wrap around.
    // Writers that find the log already moved by another process must not add an entry, or this
    // count would exceed the number of rolled files.
    EXPECT_EQ(stats.size() - 10, static_cast<size_t>(rolled)) << "one statistics line per roll-over";
    EXPECT_GE(files, 2u);
}

} // namespace
