// The log writer run with each of its file-system calls failing, cut short or interrupted while
// it writes 100 lines across a roll-over: no line is ever torn, doubled or out of order, at most
// the line the fault met is lost, and the writer goes on logging after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "logger/LoggerFixture.h"
#include "support/FaultLoop.h"

namespace {

using faultloop::Mode;
using logtest::ListDir;
using logtest::LoggerTest;
using logtest::ReadFile;
using logtest::SplitLines;

const int kLines = 100;
const size_t kPayload = 900;
const size_t kLimitBytes = 1048576;

// What the log files of `dir` hold of the numbered lines; empty when all is well.
std::string Judge(const std::string& dir, bool faulted)
{
    std::vector<std::string> names = ListDir(dir);
    std::vector<std::string> files;
    // The rolled file first, then the current one.
    for (const std::string& name : names) {
        if (name.compare(0, 4, "App_") == 0)
            files.push_back(name);
    }
    files.push_back("App.log");
    const std::string payload(kPayload, 'x');
    std::vector<int> seen;
    std::string wrong;
    for (const std::string& name : files) {
        for (const std::string& line : SplitLines(ReadFile(dir + "/" + name))) {
            const std::string::size_type at = line.find(" L");
            if (at == std::string::npos || line.find("prefill") != std::string::npos)
                continue;
            int number = -1;
            if (std::sscanf(line.c_str() + at, " L%03d", &number) != 1 || line.size() < payload.size() ||
                line.compare(line.size() - payload.size(), payload.size(), payload) != 0 ||
                line.size() != at + 6 + payload.size()) {
                wrong += "torn line in " + name + ": [" + line.substr(0, 80) + "...] " +
                         std::to_string(line.size()) + " bytes; ";
                continue;
            }
            seen.push_back(number);
        }
    }
    std::set<int> distinct(seen.begin(), seen.end());
    if (distinct.size() != seen.size())
        wrong += "a line written twice; ";
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i] < seen[i - 1])
            wrong += "line " + std::to_string(seen[i]) + " after " + std::to_string(seen[i - 1]) + "; ";
    }
    // Lines 0 to kLines - 1 under the fault, then line kLines after it.
    const size_t lost = static_cast<size_t>(kLines) + 1 - distinct.size();
    if (lost > (faulted ? 1u : 0u))
        wrong += std::to_string(lost) + " lines lost; ";
    if (distinct.count(kLines) == 0)
        wrong += "the writer did not go on after the fault; ";
    return wrong;
}

TEST_F(LoggerTest, HundredLinesAcrossARollOverSurviveAFaultAtEachCall)
{
    const std::string dir = m_dir.path();
    const std::string payload(kPayload, 'x');
    const Mode modes[] = {Mode::Fail, Mode::Short, Mode::Interrupt, Mode::ShortThenFail, Mode::ReadInterrupt};
    for (Mode mode : modes) {
        auto reset = [&] {
            // The lock folder is the writer's own, made when it starts.
            for (const std::string& name : ListDir(dir)) {
                if (name != "locks")
                    testfiles::RemoveTree(dir + "/" + name);
            }
            // The current log 50 lines short of the limit: the roll-over comes half way.
            testfiles::WriteFile(dir + "/App.log", "prefill " + std::string(kLimitBytes - 50 * (kPayload + 60), 'p') + "\n");
        };
        reset();
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", dir, 2, false, false).IsError());
        logger.SetLogFileSize(1);
        const unsigned n = faultloop::Run(
            mode,
            [&] {
                for (int i = 0; i < kLines; ++i)
                    logger.LogMessage(0, "loop", 1, nullptr, "L%03d %s", i, payload.c_str());
                return true;
            },
            [&](const faultloop::Step& step, bool) {
                // The writer goes on after the fault.
                logger.LogMessage(0, "loop", 1, nullptr, "L%03d %s", kLines, payload.c_str());
                EXPECT_EQ("", Judge(dir, step.hit && faultloop::MayFail(mode)));
                reset();
            },
            mode == Mode::Interrupt ? faultloop::Mask({fs_calls::Call::Write, fs_calls::Call::Lock})
                                    : faultloop::kAllCalls);
        std::printf("fault loop [100 log lines across a roll-over, %s]: N = %u\n", faultloop::ModeName(mode), n);
    }
}

} // namespace

namespace {

// A log found ending in a torn line, as a killed writer or a power cut leaves it: the next line
// starts on a line of its own, also when the read of the file's last byte fails, is interrupted
// or is short.
TEST_F(LoggerTest, ALineAfterATornEndStartsOnALineOfItsOwnAtEachRead)
{
    const std::string dir = m_dir.path();
    const std::string file = dir + "/App.log";
    const std::string torn = "2026/12/15 14:00:01 torn L041 xxxx";
    const std::string payload(40, 'x');
    auto reset = [&] { testfiles::WriteFile(file, "prefill\n" + torn); };
    CZeLogger logger;
    ASSERT_FALSE(logger.Initialize("App", dir, 2, false, false).IsError());
    const Mode modes[] = {Mode::Fail, Mode::ReadInterrupt, Mode::ShortRead};
    for (Mode mode : modes) {
        reset();
        const unsigned n = faultloop::Run(
            mode,
            [&] {
                for (int i = 0; i < 3; ++i)
                    logger.LogMessage(0, "loop", 1, nullptr, "L%03d %s", i, payload.c_str());
                return true;
            },
            [&](const faultloop::Step&, bool) {
                const std::vector<std::string> lines = SplitLines(ReadFile(file));
                std::vector<std::string> logged;
                for (const std::string& line : lines) {
                    if (!line.empty() && line != "prefill" && line != torn)
                        logged.push_back(line);
                }
                EXPECT_TRUE(lines.size() >= 2 && lines[0] == "prefill" && lines[1] == torn)
                    << "the torn line was glued to: " << (lines.size() >= 2 ? lines[1].substr(0, 120) : "");
                ASSERT_EQ(3u, logged.size());
                for (int i = 0; i < 3; ++i) {
                    char number[16];
                    std::snprintf(number, sizeof number, " L%03d ", i);
                    const std::string end = number + payload;
                    EXPECT_TRUE(logged[i].size() > end.size() &&
                                logged[i].compare(logged[i].size() - end.size(), end.size(), end) == 0 &&
                                logged[i].find(" L") == logged[i].size() - end.size())
                        << logged[i];
                }
                reset();
            },
            faultloop::Bit(fs_calls::Call::Read));
        std::printf("fault loop [3 log lines after a torn end, %s]: N = %u\n", faultloop::ModeName(mode), n);
    }
}

} // namespace
