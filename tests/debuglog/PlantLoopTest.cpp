// The debug log's write test of a folder every user may write, with another local user's entry
// put at each name it takes: the canary and the entry stay as they were, the test returns, and
// it either finds the folder writable and leaves nothing of its own there, or says it is not.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "DebugLogTestSupport.h"
#include "support/PlantLoop.h"

namespace {

class DebugLogPlantLoop : public dltest::DebugLogTest {};

TEST_F(DebugLogPlantLoop, TheWriteTestOfASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    const std::string dir = m_dir + "/shared";
    EvDebug handle(nullptr);
    plantloop::Row row;
    row.name = "debug log write test of a folder";
    row.base = m_dir;
    row.reset = [&] {
        testfiles::RemoveTree(dir);
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 01777);
    };
    row.op = [&](std::string& error) {
        const bool ok = handle.canUserWriteToPath(dir.c_str());
        if (!ok)
            error = "the folder was found not writable";
        return ok;
    };
    row.whole = [&] {
        // Its own test file is gone again.
        std::string left;
        for (const auto& entry : plantloop::RootTree(dir))
            if (entry.first.compare(0, 20, "/EvDebugTestFile.txt") == 0)
                left += entry.first + " ";
        return left.empty() ? left : "left behind: " + left;
    };
    const plantloop::Counts counts = plantloop::RunRow(row);
    std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
    if (!counts.known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << counts.known;
}

} // namespace
