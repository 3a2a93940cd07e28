// The quit marker in a folder every user may write, with another local user's entry put at its
// name as the monitor looks: only a plain file of ours with one name stops the run; a planted
// link, second name, FIFO or file of another user's is never taken for it, and nothing is
// followed or opened through it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "WrapperTestAccess.h"
#include "support/PlantLoop.h"
#include "support/TestFiles.h"
#include "wrapper/WrapperTestHooks.h"

namespace {

// True when the entry at `path` is one the marker may be: a regular file of this user or of
// root, with one name.
bool OurMarkerAt(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
           (info.st_uid == geteuid() || info.st_uid == 0);
}

TEST(QuitMarkerPlantLoop, APlantedEntryAtTheMarkerNeverStopsTheRun)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir top("ywquitplant");
    const std::string shared = top / "tmp";
    const std::string marker = shared + "/YWBKPRSTWRAPPER_EXIT_IMMEDIATELY";
    const std::string before = wrapper_internal::QuitMarkerPath();
    wrapper_internal::SetQuitMarkerPath(marker);
    YWBkpRstWrapper wrapper;
    YWBkpRstWrapperTest access(wrapper);
    // The run starts with our own marker at the name: a planted entry takes its place.
    for (const bool ours : {false, true}) {
        bool honoured = false;
        plantloop::Row row;
        row.name = std::string("quit marker in a folder others may write, ") + (ours ? "ours there" : "none there");
        row.base = top.path();
        row.reset = [&] {
            testfiles::RemoveTree(shared);
            mkdir(shared.c_str(), 0700);
            chmod(shared.c_str(), 01777);
            if (ours)
                testfiles::WriteFile(marker, "");
            honoured = false;
        };
        row.op = [&](std::string&) {
            honoured = access.quitMarkerHonoured();
            return true;
        };
        row.whole = [&] {
            const bool counts = OurMarkerAt(marker);
            if (honoured != counts)
                return std::string(honoured ? "stopped by an entry that is not our marker"
                                            : "not stopped by our own marker");
            return std::string();
        };
        const plantloop::Counts counts = plantloop::RunRow(row);
        std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
        EXPECT_EQ("", counts.known);
    }
    wrapper_internal::SetQuitMarkerPath(before);
}

} // namespace
