// A shared folder made in a folder every user may write (the log and lock folders), a lock file
// opened or replaced there, and a folder walk through it, with another local user's entry put at
// each name they take: the canary and the entry stay as they were, the call returns, and it fails
// with a text or gives what it is for, of root's and no link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/FXFolderAt.h"
#include "files/FXSharedFolder.h"
#include "support/PlantLoop.h"
#include "support/TestFiles.h"

namespace {

// What another user left at a name before the operation: a folder of theirs, open to all.
// A fresh folder others may make entries in, as /tmp is.
void MakeShared(const std::string& shared)
{
    testfiles::RemoveTree(shared);
    mkdir(shared.c_str(), 0700);
    chmod(shared.c_str(), 01777);
}

void OthersFolder(const std::string& path)
{
    mkdir(path.c_str(), 0700);
    EXPECT_EQ(0, chown(path.c_str(), plantloop::kOtherUser, plantloop::kOtherGroup));
    chmod(path.c_str(), 0777);
}

void OthersFile(const std::string& path, mode_t mode)
{
    testfiles::WriteFile(path, "");
    EXPECT_EQ(0, chown(path.c_str(), plantloop::kOtherUser, plantloop::kOtherGroup));
    chmod(path.c_str(), mode);
}

// Empty when `path` is a regular file of root's with one name, mode within `mode`, and (when
// `inode` is not 0) that very file.
std::string RootFileAt(const std::string& path, mode_t mode, ino_t inode)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "nothing at " + path;
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || info.st_nlink != 1)
        return path + " is no file of root's with one name";
    if ((info.st_mode & 07777 & ~mode) != 0)
        return path + " is open beyond its mode";
    if (inode != 0 && info.st_ino != inode)
        return path + " is not the file opened";
    return std::string();
}

void Report(const plantloop::Row& row, const plantloop::Counts& counts)
{
    std::printf("plant loop [%s]: %s\n", row.name.c_str(), counts.text.c_str());
    EXPECT_EQ("", counts.known) << row.name;
}

// What is in the shared folder before the operation, for the rows that start from it.
struct Before {
    const char* name;
    std::function<void(const std::string& shared)> put;
};

TEST(SharedFolderPlantLoop, AFolderMadeInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir top("ywshplant");
    const std::string shared = top / "shared";
    const std::string path = shared + "/locks";
    const std::string own = path + "." + std::to_string(geteuid());
    // Another user's folders at the name and at this user's name send it to its fallbacks.
    const Before befores[] = {
        {"a clean folder", [](const std::string&) {}},
        {"another user's folder at the name", [&](const std::string&) { OthersFolder(path); }},
        {"another user's folders at both names",
         [&](const std::string&) {
             OthersFolder(path);
             OthersFolder(own);
         }},
    };
    for (const Before& before : befores) {
        std::string used;
        plantloop::Row row;
        row.name = std::string("shared folder made in a folder others may write, ") + before.name;
        row.base = top.path();
        row.reset = [&] {
            MakeShared(shared);
            before.put(shared);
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
        Report(row, plantloop::RunRow(row));
    }
}

// The lock file opened in a shared folder: made, used as it is, or replaced when it is not
// this user's own of its mode.
TEST(SharedFolderPlantLoop, ALockFileOpenedInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir top("ywshlock");
    const std::string shared = top / "shared";
    const std::string path = shared + "/run.lock";
    const Before befores[] = {
        {"no lock file", [](const std::string&) {}},
        {"this user's own lock file", [&](const std::string&) {
             testfiles::WriteFile(path, "");
             chmod(path.c_str(), 0600);
         }},
        {"this user's lock file open to all", [&](const std::string&) {
             testfiles::WriteFile(path, "");
             chmod(path.c_str(), 0666);
         }},
        {"another user's lock file", [&](const std::string&) { OthersFile(path, 0666); }},
    };
    for (const Before& before : befores) {
        ino_t opened = 0;
        plantloop::Row row;
        row.name = std::string("lock file opened in a folder others may write, ") + before.name;
        row.base = top.path();
        row.reset = [&] {
            MakeShared(shared);
            before.put(shared);
            opened = 0;
        };
        row.op = [&](std::string& error) {
            const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat info;
            const int fd = FXSharedFolder::OpenLockFileIn(folder, "run.lock", path, O_RDWR | O_CREAT, 0600, error,
                                                          &info);
            close(folder);
            if (fd < 0)
                return false;
            opened = info.st_ino;
            close(fd);
            return true;
        };
        row.whole = [&] { return RootFileAt(path, 0600, opened); };
        Report(row, plantloop::RunRow(row));
    }
}

// A lock file that is not usable as it is, replaced before the lock object opens it.
TEST(SharedFolderPlantLoop, AnUnusableLockFileReplacedInASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    testfiles::TempDir top("ywshrepl");
    const std::string shared = top / "shared";
    const std::string path = shared + "/FwLock.txt";
    plantloop::Row row;
    row.name = "unusable lock file replaced in a folder others may write";
    row.base = top.path();
    row.reset = [&] {
        MakeShared(shared);
        OthersFile(path, 0666);
    };
    row.op = [&](std::string& error) {
        const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string what;
        const bool told = FXSharedFolder::ReplaceUnusableLockFile(folder, "FwLock.txt", path, what);
        close(folder);
        if (told && what.rfind("Replaced ", 0) != 0) {
            error = what;
            return false;
        }
        return true;
    };
    // Replaced, or nothing to be done: either way a lock file the lock object may use as it is.
    row.whole = [&] { return RootFileAt(path, 0660, 0); };
    Report(row, plantloop::RunRow(row));
}

// The link-free walk to a folder below a shared one (a browse restore's destination): it enters
// the folder itself or fails with a text, and never a link or another user's entry on the way.
TEST(SharedFolderPlantLoop, AWalkThroughASharedFolderLeavesPlantedEntriesAndCanariesAlone)
{
    YW_PLANT_NEEDS_ROOT();
    YW_SKIP_UNDER_EMULATION("the emulator maps an open of \"/\" to its system root, the walk from it does not");
    testfiles::TempDir top("ywshwalk");
    const std::string shared = top / "shared";
    const std::string dest = shared + "/restore/db";
    struct stat entered = {};
    plantloop::Row row;
    row.name = "walk to a folder below a folder others may write";
    row.base = top.path();
    row.reset = [&] {
        MakeShared(shared);
        mkdir((shared + "/restore").c_str(), 0755);
        mkdir(dest.c_str(), 0755);
        entered = {};
    };
    row.op = [&](std::string& error) {
        FXFolderAt folder;
        const CZeError rc = folder.OpenNoLinks(dest);
        if (rc.IsError()) {
            error = rc.AsString();
            return false;
        }
        return fstat(folder.Descriptor(), &entered) == 0;
    };
    row.whole = [&] {
        struct stat info;
        if (lstat(dest.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return std::string("no folder at the destination");
        if (info.st_dev != entered.st_dev || info.st_ino != entered.st_ino)
            return std::string("the folder entered is not the destination");
        struct stat parent;
        if (lstat((shared + "/restore").c_str(), &parent) != 0 || parent.st_uid != 0 || !S_ISDIR(parent.st_mode))
            return std::string("the walk went through what is no folder of root's");
        return std::string();
    };
    Report(row, plantloop::RunRow(row));
}

} // namespace
