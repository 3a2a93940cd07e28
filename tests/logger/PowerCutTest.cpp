// The log writer with the power cut at each of its file-system calls while it writes lines across
// a roll-over: the lines the log held synced before are all there, whole, a line cut by the power
// is never read as a line, and the first line written after the cut stands on a line of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logger/LoggerFixture.h"
#include "support/PowerCut.h"

namespace {

using logtest::ListDir;
using logtest::LoggerTest;
using logtest::ReadFile;

const int kCutLines = 20;
const int kCutSynced = 30;
const size_t kCutPayload = 900;

std::string CutPayload() { return std::string(kCutPayload, 'x'); }

// The log as a reader takes it: only lines ended by a newline, a line of NUL bytes (what a cut
// leaves where a line's bytes did not reach the disk) is none. The numbers of the synced lines
// ("S" lines, written before) and of the logged ones ("L" lines), in the order read; empty
// `wrong` when every line is whole.
struct CutReading {
    std::vector<int> synced, logged;
    std::string wrong;
};

void ReadCutLog(const std::string& name, const std::string& text, CutReading& reading)
{
    const std::string payload = CutPayload();
    std::string::size_type at = 0;
    for (std::string::size_type end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        if (line.find_first_not_of('\0') == std::string::npos || line.find(" L") == std::string::npos)
            continue; // torn by the cut, or the header block
        const std::string::size_type mark = line.find(" L");
        char kind = 0;
        int number = -1;
        if (line.size() == mark + 6 + payload.size() && std::sscanf(line.c_str() + mark, " L%c%02d", &kind, &number) == 2 &&
            (kind == 'S' || kind == 'L') && line.compare(mark + 6, payload.size(), payload) == 0 &&
            line.find('\0') == std::string::npos) {
            (kind == 'S' ? reading.synced : reading.logged).push_back(number);
        } else {
            reading.wrong += "torn line in " + name + " (" + std::to_string(line.size()) + " bytes); ";
        }
    }
    if (text.find_first_not_of('\0', at) != std::string::npos)
        reading.wrong += "bytes after the last line in " + name + " that are not zeros; ";
}

TEST_F(LoggerTest, APowerCutKeepsEverySyncedLineAndTearsNoLine)
{
    const std::string dir = m_dir.path();
    const std::string payload = CutPayload();
    // The synced lines, as an earlier run of the writer left them, and the limit 10 lines away.
    std::string before;
    for (int i = 0; i < kCutSynced; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "earlier LS%02d ", i);
        before += head + payload + "\n";
    }
    before += "filler " + std::string(1048576 - before.size() - 10 * (kCutPayload + 60), 'f') + "\n";
    {
        CZeLogger made;
        ASSERT_FALSE(made.Initialize("App", dir, 2, false, false).IsError());
    }
    powercut::Row row;
    row.name = "log writer: 20 lines across a roll-over";
    row.root = dir;
    row.keepSyncedPrefix = true;
    row.reports = false;
    row.reset = [&] {
        for (const std::string& name : ListDir(dir)) {
            if (name != "locks")
                testfiles::RemoveTree(dir + "/" + name);
        }
        testfiles::WriteFile(dir + "/App.log", before);
    };
    row.op = [&] {
        CZeLogger logger;
        if (logger.Initialize("App", dir, 2, false, false).IsError())
            return false;
        logger.SetLogFileSize(1);
        for (int i = 0; i < kCutLines; ++i)
            logger.LogMessage(0, "cut", 1, nullptr, "LL%02d %s", i, payload.c_str());
        return true;
    };
    row.judge = [&](bool) -> std::string {
        // The writer after the reboot: its first line is to be read whole.
        {
            CZeLogger after;
            if (after.Initialize("App", dir, 2, false, false).IsError())
                return "the writer does not start after the cut";
            after.SetLogFileSize(1);
            after.LogMessage(0, "cut", 1, nullptr, "LL%02d %s", 99, payload.c_str());
        }
        CutReading reading;
        for (const std::string& name : ListDir(dir)) {
            if (name.compare(0, 4, "App_") == 0)
                ReadCutLog(name, ReadFile(dir + "/" + name), reading);
        }
        ReadCutLog("App.log", ReadFile(dir + "/App.log"), reading);
        std::string wrong = reading.wrong;
        for (int i = 0; i < kCutSynced; ++i) {
            if (static_cast<int>(reading.synced.size()) <= i || reading.synced[i] != i) {
                wrong += "synced line " + std::to_string(i) + " lost; ";
                break;
            }
        }
        if (reading.synced.size() > static_cast<size_t>(kCutSynced))
            wrong += "a synced line read twice; ";
        for (size_t i = 1; i < reading.logged.size(); ++i) {
            if (reading.logged[i] <= reading.logged[i - 1])
                wrong += "line " + std::to_string(reading.logged[i]) + " after " +
                         std::to_string(reading.logged[i - 1]) + "; ";
        }
        if (reading.logged.empty() || reading.logged.back() != 99)
            wrong += "the line after the cut is not read as a line; ";
        return wrong;
    };
    // In a process of its own: a roll-over makes the process's statistics log in this test's
    // folder, which the roll-over tests' children would inherit.
    const int rc = logtest::RunInChild(
        [&] {
            const unsigned n = powercut::RunRow(row);
            std::printf("power cut [%s]: N = %u\n", row.name.c_str(), n);
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        600);
    EXPECT_EQ(0, rc) << "the row failed (its failures above)";
}

} // namespace
