// A shared folder made in a folder every user may write (the log and lock folders), with another
// local user's entry put at each name it takes: the canary and the entry stay as they were, the
// call returns, and it fails with a text or gives a folder of root's that is no link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "files/FXSharedFolder.h"
#include "support/PlantLoop.h"
#include "support/TestFiles.h"

namespace {

TEST(SharedFolderPlantLoop, AFolderMadeInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir top("ywshplant");
    const std::string shared = top / "shared";
    const std::string path = shared + "/locks";
    std::string used;
    plantloop::Row row;
    row.name = "shared folder made in a folder others may write";
    row.base = top.path();
    row.reset = [&] {
        testfiles::RemoveTree(shared);
        mkdir(shared.c_str(), 0700);
        chmod(shared.c_str(), 01777);
        used.clear();
    };
    row.op = [&](std::string& error) {
        std::string why;
        const int rc = FXSharedFolder::MakeFolder(path, used, why);
        if (rc != 0)
            error = why.empty() ? std::string("errno ") + std::to_string(rc) : why;
        return rc == 0;
    };
    row.whole = [&] {
        struct stat info;
        if (used.empty() || lstat(used.c_str(), &info) != 0)
            return std::string("no folder at [") + used + "]";
        if (!S_ISDIR(info.st_mode) || info.st_uid != 0)
            return "[" + used + "] is no folder of root's";
        if (used == path && (info.st_mode & 07777) != 01777)
            return "[" + used + "] is not shared as /tmp is";
        if (used != path && (info.st_mode & 0077) != 0)
            return "[" + used + "], this user's own, is open to others";
        return std::string();
    };
    const plantloop::Counts counts = plantloop::RunRow(row);
    std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
    if (!counts.known.empty() && !HasFailure())
        GTEST_SKIP() << "not played: " << counts.known;
}

} // namespace
