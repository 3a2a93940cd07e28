// The log writer started in a folder every user may write (its lock folder made there) and
// writing three lines, with another local user's entry put at the name of each of its
// name-taking calls in turn: the canary and the planted entry stay as they were, the writer
// returns, and its lines are in its own log file whole or it refused the file with a text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logger/LoggerFixture.h"
#include "support/PlantLoop.h"

namespace {

using logtest::LoggerTest;

TEST_F(LoggerTest, AWriterInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    const std::string dir = m_dir / "shared";
    plantloop::Row row;
    row.name = "log writer start and three lines";
    row.base = m_dir.path();
    row.reset = [&] {
        testfiles::RemoveTree(dir);
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 01777);
    };
    auto lines = [&] {
        const faultloop::Tree tree = plantloop::RootTree(dir);
        const auto log = tree.find("/App.log");
        if (log == tree.end())
            return std::string("no App.log of root's");
        std::string wrong;
        for (int i = 0; i < 3; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "P%03d the line's own text\n", i);
            if (log->second.find(line) == std::string::npos)
                wrong += std::string("missing ") + line;
        }
        return wrong;
    };
    row.op = [&](std::string& error) {
        CZeLogger logger;
        const CZeError started = logger.Initialize("App", dir, 2, false, false);
        if (started.IsError()) {
            error = started.AsString();
            return false;
        }
        for (int i = 0; i < 3; ++i)
            logger.LogMessage(0, "plant", 1, nullptr, "P%03d the line's own text", i);
        // A log file the writer refuses takes none of its lines; it says so on its own.
        error = lines();
        return error.empty();
    };
    row.whole = lines;
    const plantloop::Counts counts = plantloop::RunRow(row);
    std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
    if (!counts.known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << counts.known;
}

} // namespace
