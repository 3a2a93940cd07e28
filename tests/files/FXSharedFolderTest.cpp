// The one check of what the library finds in a folder that other users may write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "files/FXSharedFolder.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

namespace {

struct stat StatusOf(uid_t owner, mode_t mode, nlink_t links = 1)
{
    struct stat st;
    memset(&st, 0, sizeof(st));
    st.st_uid = owner;
    st.st_mode = mode;
    st.st_nlink = links;
    return st;
}

TEST(FXSharedFolder, WhoMayOwnWhatIsUsed)
{
    const uid_t self = geteuid();
    const uid_t other = self == 65534 ? 65533 : 65534;
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* refusal; // "" when used
        nlink_t links = 1;
    } rows[] = {
        {"our file", self, S_IFREG | 0644, ""},
        {"root's file", 0, S_IFREG | 0600, ""},
        {"our FIFO", self, S_IFIFO | 0660, ""},
        {"another user's file", other, S_IFREG | 0600, "belongs to "},
        {"another user's folder", other, S_IFDIR | 0700, "belongs to "},
        {"our file others may write", self, S_IFREG | 0666, "can be written by other users"},
        {"root's FIFO others may write", 0, S_IFIFO | 0662, "can be written by other users"},
        {"our folder like /tmp", self, S_IFDIR | 01777, ""},
        {"our folder others may write, not sticky", self, S_IFDIR | 0777, "can be written by other users"},
        {"a sticky file others may write", self, S_IFREG | 01666, "can be written by other users"},
        // A second name: perhaps another user's link to a file they cannot read.
        {"root's file with a second name", 0, S_IFREG | 0600, "has 2 links", 2},
        {"our FIFO with a second name", self, S_IFIFO | 0600, "has 3 links", 3},
        {"our folder with sub-folders", self, S_IFDIR | 0700, "", 5},
    };
    for (const auto& r : rows) {
        const std::string refusal = FXSharedFolder::Refusal("/x/y", StatusOf(r.owner, r.mode, r.links));
        if (*r.refusal == '\0') {
            EXPECT_EQ(refusal, "") << r.what;
        } else {
            EXPECT_EQ(refusal.rfind("/x/y ", 0), 0u) << r.what << ": " << refusal;
            EXPECT_NE(refusal.find(r.refusal), std::string::npos) << r.what << ": " << refusal;
            EXPECT_NE(refusal.find("uid " + std::to_string(r.owner)), std::string::npos) << r.what << ": " << refusal;
        }
    }
}

// A second name for a file or FIFO may be another user's hard link to a file of root's: writing,
// re-moding or locking it would reach that file. Folders have many links by nature.
TEST(FXSharedFolder, AFileOrFifoWithAnotherNameIsRefused)
{
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        nlink_t links;
        bool used;
    } rows[] = {
        {"root's file, one link", 0, S_IFREG | 0644, 1, true},
        {"root's file, two links", 0, S_IFREG | 0644, 2, false},
        {"our file, three links", geteuid(), S_IFREG | 0600, 3, false},
        {"root's FIFO, two links", 0, S_IFIFO | 0600, 2, false},
        {"a file removed since it was opened", 0, S_IFREG | 0600, 0, false},
        {"root's folder, many links", 0, S_IFDIR | 0755, 7, true},
    };
    testfiles::TempDir dir("ywshared");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    for (const auto& r : rows) {
        const struct stat st = StatusOf(r.owner, r.mode, r.links);
        const std::string refusal = FXSharedFolder::Refusal("/x/y", st);
        const std::string refusalIn = FXSharedFolder::RefusalIn(dir / "f", st);
        if (r.used) {
            EXPECT_EQ(refusal, "") << r.what;
            EXPECT_EQ(refusalIn, "") << r.what;
        } else {
            EXPECT_NE(refusal.find(std::to_string(r.links) + " links"), std::string::npos) << r.what << ": " << refusal;
            EXPECT_NE(refusalIn.find(" links"), std::string::npos) << r.what << ": " << refusalIn;
        }
    }
}

// A real hard link, judged on what was opened in a folder like /tmp: refused before anything
// is done with it; the one name of a file passes.
TEST(FXSharedFolder, WhatIsOpenedInASharedFolderIsJudgedOnItsDescriptor)
{
    testfiles::TempDir dir("ywshared");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    testfiles::WriteFile(dir / "target", "keep");
    ASSERT_EQ(chmod((dir / "target").c_str(), 0600), 0);
    std::string refusal;
    const int folder = FXSharedFolder::OpenFolder(dir.path(), refusal);
    ASSERT_GE(folder, 0) << refusal;
    int fd = FXSharedFolder::OpenIn(folder, "target", dir / "target", O_RDWR, 0, refusal);
    EXPECT_GE(fd, 0) << refusal;
    if (fd >= 0)
        close(fd);
    ASSERT_EQ(link((dir / "target").c_str(), (dir / "App.log").c_str()), 0);
    errno = 0;
    fd = FXSharedFolder::OpenIn(folder, "App.log", dir / "App.log", O_RDWR | O_CREAT, 0600, refusal);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(refusal.find("2 links"), std::string::npos) << refusal;
    // A link is not followed, neither as the file nor as the folder.
    ASSERT_EQ(symlink("target", (dir / "sym").c_str()), 0);
    EXPECT_EQ(FXSharedFolder::OpenIn(folder, "sym", dir / "sym", O_RDWR, 0, refusal), -1);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "folderlink").c_str()), 0);
    EXPECT_EQ(FXSharedFolder::OpenFolder(dir / "folderlink", refusal), -1);
    EXPECT_NE(refusal.find("is not a folder"), std::string::npos) << refusal;
    close(folder);
    EXPECT_EQ(testfiles::ReadFile(dir / "target"), "keep");
}

// A folder another user owns is theirs to fill, whatever its mode and its parent's.
TEST(FXSharedFolder, AnotherUsersFolderIsShared)
{
    YW_SKIP_UNLESS_ROOT();
    testfiles::TempDir dir("ywshared");
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), otheruser::kUid, otheruser::kGid), 0);
    const struct stat planted = StatusOf(otheruser::kUid, S_IFREG | 0644);
    EXPECT_NE(FXSharedFolder::RefusalIn(theirs + "/App.log", planted).find("belongs to "), std::string::npos);
    EXPECT_EQ(FXSharedFolder::RefusalIn(dir / "App.log", planted), "");
}

TEST(FXSharedFolder, OnlyAFolderOthersMayWriteIsJudged)
{
    testfiles::TempDir dir("ywshared");
    const std::string file = dir / "f";
    testfiles::WriteFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A folder of our own (0700): what is in it is ours to judge, not the check's.
    EXPECT_EQ(FXSharedFolder::RefusalIn(file, st), "");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    EXPECT_NE(FXSharedFolder::RefusalIn(file, st).find("can be written by other users"), std::string::npos);

    // The folder the library makes there is made like /tmp; one of ours found there is used.
    std::string used;
    std::string why;
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "locks", used, why), 0) << why;
    EXPECT_EQ(used, dir / "locks");
    ASSERT_EQ(stat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "locks", used, why), 0) << why;
    EXPECT_EQ(used, dir / "locks");
    EXPECT_EQ(why, "");

    // A link is not a folder: this user's own one is made instead.
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "linked", used, why), 0) << why;
    EXPECT_EQ(used, dir / ("linked." + std::to_string(geteuid())));
    EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
    ASSERT_EQ(lstat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
