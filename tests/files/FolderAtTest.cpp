// Walks by descriptor: no working-directory change, no link below the start followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/FXFolderAt.h"

namespace {

using files_test::TempFolder;
using namespace std::string_literals;

void write(const std::string& path)
{
    std::ofstream(path) << "x";
}

std::vector<std::string> List(FXFolderAt& dir)
{
    std::vector<std::string> names;
    for (;;) {
        FXFile::CFileData record;
        bool end = false;
        EXPECT_FALSE(dir.Next(record, end).IsError());
        if (end)
            break;
        EXPECT_EQ(record.m_strSearchPath, dir.Path());
        names.push_back(record.m_strName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FolderAt, ListsStatsAndDeletesRelativeToTheOpenFolder)
{
    TempFolder root;
    ASSERT_EQ(::mkdir((root / "sub").c_str(), 0755), 0);
    write(root / "sub/file");
    ASSERT_EQ(::symlink((root / "sub").c_str(), (root / "link").c_str()), 0);
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);

    FXFolderAt top;
    ASSERT_FALSE(top.Open(root.path()).IsError());
    EXPECT_EQ(List(top), (std::vector<std::string>{".", "..", "link", "sub"}));

    FXFolderAt again;
    ASSERT_FALSE(again.OpenSame(top).IsError());
    for (;;) {
        FXFile::CFileData record;
        bool end = false;
        ASSERT_FALSE(again.Next(record, end).IsError());
        if (end)
            break;
        ASSERT_EQ(again.Stat(record), 0) << record.m_strName;
        EXPECT_EQ(record.m_nStatState, 1);
        if (record.m_strName == "link") {
            EXPECT_TRUE(S_ISLNK(record.m_stat.st_mode));
        }
        if (record.m_strName == "sub") {
            EXPECT_TRUE(S_ISDIR(record.m_stat.st_mode));
        }
    }

    FXFolderAt child;
    EXPECT_TRUE(child.OpenChild(top, "link").IsError()) << "a link below the start is never entered";
    EXPECT_TRUE(child.OpenChild(top, "missing").IsError());
    ASSERT_FALSE(child.OpenChild(top, "sub").IsError());
    EXPECT_EQ(child.Path(), root / "sub");
    EXPECT_EQ(List(child), (std::vector<std::string>{".", "..", "file"}));
    struct stat info;
    EXPECT_EQ(child.StatName("gone", info), ENOENT);
    int error = 0;
    EXPECT_TRUE(top.RemoveFolder("sub", &error).IsError());
    EXPECT_EQ(error, ENOTEMPTY);
    EXPECT_FALSE(child.Unlink("file").IsError());
    EXPECT_TRUE(child.Unlink("file").IsError());
    EXPECT_FALSE(top.RemoveFolder("sub", &error).IsError());
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(top.Unlink("link").IsError());
    char after[PATH_MAX];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    // The start itself may be a link.
    ASSERT_EQ(::mkdir((root / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((root / "real").c_str(), (root / "start").c_str()), 0);
    FXFolderAt viaLink;
    EXPECT_FALSE(viaLink.Open(root / "start").IsError());
    FXFolderAt closed;
    FXFile::CFileData record;
    bool end = false;
    EXPECT_TRUE(closed.Next(record, end).IsError());
    EXPECT_TRUE(closed.OpenChild(FXFolderAt(), "x").IsError());
}

TEST(FolderAt, CreatesAFileBelowTheFolderOnlyThroughPlainComponents)
{
    TempFolder root;
    const std::string outside = root / "outside";
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (below + "/link").c_str()), 0);
    write(outside + "/target");
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (below + "/final-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((below + "/fifo").c_str(), 0600), 0);
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());

    // Names that could leave the folder are refused before anything is made.
    const std::string refused[] = {"", "/abs", "..", "../x", "a/../../x", "a/..", "a//b", "//a", "a\0b"s,
                                   "/"};
    for (const std::string& name : refused) {
        int fd = 7;
        const CZeError error = top.CreateFileBelow(name, 0600, fd);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EINVAL)) << name << " " << error.AsString();
        EXPECT_EQ(fd, -1);
    }
    EXPECT_FALSE(testfiles::Exists(below + "/a"));

    // A link anywhere on the way is never followed; a FIFO is no file to write (and no wait).
    for (const char* name : {"link/new", "link/sub/new", "final-link", "fifo"}) {
        int fd = 7;
        EXPECT_TRUE(top.CreateFileBelow(name, 0600, fd).IsError()) << name;
        EXPECT_EQ(fd, -1);
    }
    EXPECT_EQ(testfiles::ReadFile(outside + "/target"), "x");
    EXPECT_FALSE(testfiles::Exists(outside + "/new"));
    EXPECT_FALSE(testfiles::Exists(outside + "/sub"));

    // Missing folders are made; a trailing "/" names the same file; an existing file is truncated.
    for (const char* name : {"d/e/f", "d/e/f/"}) {
        int fd = -1;
        const CZeError error = top.CreateFileBelow(name, 0600, fd);
        ASSERT_FALSE(error.IsError()) << name << " " << error.AsString();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "abc", 3), 3);
        struct stat info;
        ASSERT_EQ(::fstat(fd, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ::close(fd);
    }
    EXPECT_EQ(testfiles::ReadFile(below + "/d/e/f"), "abc");
}
