/*
 * Runs the folder walks of FXFile over real trees: enumeration by handle, device sizes, recursive
 * removal, and listing or deleting by pattern. The plain enumeration moves the process into the
 * folder it reads and goes back when the handle is closed, while flag 2 leaves the working
 * directory alone. Because that directory is shared by the whole process, many tests compare it
 * before, during and after a walk. Trees are built with plain system calls or test helpers, and
 * the tests then check which names remain and which error came back. Symbolic links get special
 * attention, since a walk that entered them would reach files outside its tree.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/FXFile.h"
#include "support/TestFiles.h"

namespace {

using files_test::CwdGuard;
using files_test::TempFolder;

// Returns the working directory, or an empty string on failure. The 65536-byte buffer leaves room
// for paths beyond PATH_MAX, and going through c_str() cuts the result at the terminator.
std::string Cwd()
{
    std::string buffer(1 << 16, '\0');
    return ::getcwd(&buffer[0], buffer.size()) != nullptr ? std::string(buffer.c_str()) : std::string();
}


// Collects the names of an enumeration that has already been started. The first call has filled
// the record, so its name is taken before the next entry is asked for. Any error ends the loop,
// and the names are sorted because a directory has no fixed order. Callers pass the flags they
// started the enumeration with.
std::vector<std::string> Names(auto_find_handle& handle, FXFile::CFileData& record, CZeError first, long long flags)
{
    std::vector<std::string> names;
    for (CZeError e = first; !e.IsError(); e = FXFile::YWFindNextFile(handle, record, flags))
        names.push_back(record.m_strName);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EnumerationTest, EmptyFolderEndAndWorkingDirectory)
{
    TempFolder folder;
    const std::string before = Cwd();
    auto_find_handle handle;
    FXFile::CFileData record;
    CZeError error = FXFile::YWFindFirstFile(handle, folder.path(), record);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(Cwd(), folder.path()); // the enumerated folder while open
    // Even an empty folder yields the two dot entries, so code built on this enumeration has to
    // skip them itself.
    EXPECT_EQ(Names(handle, record, error, 0), (std::vector<std::string>{".", ".."}));
    // Asked twice to show that the end is stable: Win32 error 18, no more files, comes back again
    // without a restart.
    for (int i = 0; i < 2; ++i) {
        error = FXFile::YWFindNextFile(handle, record);
        EXPECT_TRUE(FXErrorUtil::IsWin32(error, 18));
        EXPECT_NE(error.AsString().find("No more entries"), std::string::npos);
    }
    // release() hands over ownership before the explicit close; without it the handle would still
    // own the directory and close it a second time.
    CloseDirAndChangeDir(handle.release());
    EXPECT_EQ(Cwd(), before);

    // A failed start leaves the directory alone and the handle empty.
    error = FXFile::YWFindFirstFile(handle, folder / "none", record);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("opendir failed, Path=" + (folder / "none")), std::string::npos);
    EXPECT_EQ(Cwd(), before);
    EXPECT_EQ(handle.get(), nullptr);
    // An empty handle gives Win32 error 6, invalid handle, which callers can tell apart from the
    // end of the folder.
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXFile::YWFindNextFile(handle, record), 6));

    // The multithread form never changes it, and status paths are full.
    testfiles::WriteFile(folder / "f", "x");
    error = FXFile::YWFindFirstFile(handle, folder.path(), record, 2);
    ASSERT_FALSE(error.IsError());
    EXPECT_EQ(Cwd(), before);
    EXPECT_EQ(record.m_nMultiThread, 1);
    EXPECT_EQ(Names(handle, record, error, 2), (std::vector<std::string>{".", "..", "f"}));
    // The record still describes whichever entry was read last, and that order is not fixed, so
    // the name is set by hand before the joined path is checked.
    record.m_strName = "f";
    EXPECT_EQ(record.StatusPath(), folder / "f");
    // Closing a handle from the threaded form must not change the directory either, as there is no
    // earlier one to go back to.
    handle.reset(nullptr);
    EXPECT_EQ(Cwd(), before);
}

// The second start has to leave the first folder before it notes where to return to. Had it noted
// the directory it found, closing the handle would end in "a" and not in the starting folder.
TEST(EnumerationTest, ANewStartOnAnOpenHandleReturnsToTheFirstFolder)
{
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder / "b").c_str(), 0755), 0);
    CwdGuard guard;
    const std::string before = Cwd();
    auto_find_handle handle;
    FXFile::CFileData record;
    ASSERT_FALSE(FXFile::YWFindFirstFile(handle, folder / "a", record).IsError());
    ASSERT_EQ(Cwd(), folder / "a");
    ASSERT_FALSE(FXFile::YWFindFirstFile(handle, folder / "b", record).IsError());
    EXPECT_EQ(Cwd(), folder / "b");
    handle.reset(nullptr);
    EXPECT_EQ(Cwd(), before);
}

// The threaded form on a reused handle takes a relative path from the starting folder, not from
// inside the enumeration it replaces.
TEST(EnumerationTest, TheThreadedFormOnAnOpenHandleStartsFromTheFirstFolder)
{
    // Two folders named "sub" hold different files, so the listing shows which was opened: "outer"
    // for the one under the starting folder, "inner" for the one inside "A".
    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "A").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder / "A/sub").c_str(), 0755), 0);
    testfiles::WriteFile(folder / "A/sub/inner", "x");
    ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0755), 0);
    testfiles::WriteFile(folder / "sub/outer", "x");
    CwdGuard guard;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    auto_find_handle handle;
    FXFile::CFileData record;
    ASSERT_FALSE(FXFile::YWFindFirstFile(handle, "A", record).IsError());
    ASSERT_EQ(Cwd(), folder / "A");
    // The process is inside "A" when this relative path is given, so the old enumeration has to be
    // closed, and the directory restored, before the path is opened.
    const CZeError first = FXFile::YWFindFirstFile(handle, "sub", record, 2);
    ASSERT_FALSE(first.IsError()) << first.AsString();
    EXPECT_EQ(Cwd(), folder.path());
    EXPECT_EQ(Names(handle, record, first, 2), (std::vector<std::string>{".", "..", "outer"}));
    handle.reset(nullptr);
    EXPECT_EQ(Cwd(), folder.path());
}

TEST(EnumerationTest, PathsLongerThanTheSystemAllows)
{
    TempFolder folder;
    const std::string before = Cwd();
    // Made with mkdirat, one component at a time.
    const std::string component(200, 'L');
    int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string deep = folder.path();
    while (deep.size() <= PATH_MAX + 100) {
        ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
        // The next level is opened relative to the current descriptor, which can be closed only
        // after that. No call ever sees the long path.
        const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        deep += "/" + component;
    }
    const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    {
        // The inner scope destroys the handle before the directory is compared; while it is open,
        // the process is still in the deep folder.
        auto_find_handle handle;
        FXFile::CFileData record;
        CZeError error = FXFile::YWFindFirstFile(handle, deep, record);
        ASSERT_FALSE(error.IsError()) << error.AsString();
        EXPECT_EQ(Names(handle, record, error, 0), (std::vector<std::string>{".", "..", "leaf"}));
    }
    EXPECT_EQ(Cwd(), before);

    // A single component longer than the system allows fails instead of looping.
    auto_find_handle handle;
    FXFile::CFileData record;
    // A single name of NAME_MAX + 10 characters has no slash at which it could be split into
    // shorter steps, so going down piece by piece cannot help.
    CZeError error = FXFile::YWFindFirstFile(handle, folder / std::string(NAME_MAX + 10, 'n'), record);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENAMETOOLONG)) << error.AsString();
    EXPECT_NE(error.AsString().find("is too long and we can't chdir to any of parent directory"), std::string::npos);
    EXPECT_EQ(Cwd(), before);
    // The test folder's own removal cannot reach that deep: empty it here.
    EXPECT_FALSE(FXFile::RemoveFolder(folder / component, 1).IsError());
}

TEST(EnumerationTest, DeviceSize)
{
    TempFolder folder;
    testfiles::WriteFile(folder / "plain", "x");
    FXFile::CFileData record;
    record.m_strSearchPath = folder.path();
    record.m_strName = "plain";
    unsigned long long size = 0;
    CZeError error = record.GetDeviceSize(size);
    // A regular file opens well but does not answer block device requests, hence ENOTTY. The
    // missing name below fails earlier, with ENOENT.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOTTY)) << error.AsString();
    // The two spaces after BLKSSZGET belong to the message; the search is for the exact text.
    EXPECT_NE(error.AsString().find("ioctl BLKSSZGET  failed for volume " + (folder / "plain")), std::string::npos);
    record.m_strName = "none";
    EXPECT_TRUE(FXErrorUtil::IsErrNo(record.GetDeviceSize(size), ENOENT));
}

// A loop device over a file of 1,100,000 bytes, when one can be attached here.
TEST(EnumerationTest, DeviceSizeOfALoopDevice)
{
    TempFolder folder;
    const std::string image = folder / "image";
    const int file = ::open(image.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::ftruncate(file, 1100000), 0);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // Asks the kernel for the number of a free loop device. It is -1 when the control node cannot
    // be opened, and the device is then not opened either.
    const int number = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0)
        ::close(control);
    const std::string name = "loop" + std::to_string(number);
    const int device = number >= 0 ? ::open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC) : -1;
    // Attaching can fail even with a free number, for lack of rights or because another process
    // took the device first. That skips the test instead of failing it, after both descriptors are
    // closed.
    if (device < 0 || ::ioctl(device, LOOP_SET_FD, file) != 0) {
        if (device >= 0)
            ::close(device);
        ::close(file);
        GTEST_SKIP() << "no loop device can be attached here";
    }
    int blockSize = 0;
    // Read while the file is attached, because the expected size below is rounded to this block
    // size.
    ASSERT_EQ(::ioctl(device, BLKBSZGET, &blockSize), 0);
    ASSERT_GT(blockSize, 0);
    FXFile::CFileData record;
    record.m_strSearchPath = "/dev";
    record.m_strName = name;
    unsigned long long size = 0;
    CZeError error = record.GetDeviceSize(size);
    ::ioctl(device, LOOP_CLR_FD, 0);
    ::close(device);
    ::close(file);
    // Checked after the device has been detached and closed, so a wrong result does not leave it
    // attached to the file.
    ASSERT_FALSE(error.IsError()) << error.AsString();
    const unsigned long long sectors = 1100000ULL / 512 * 512; // the loop device ignores a partial sector
    // Two roundings down. 1,100,000 bytes hold 2148 whole sectors, or 1,099,776 bytes; with a
    // block size of 4096 that leaves 268 blocks, or 1,097,728 bytes.
    EXPECT_EQ(size, sectors - sectors % static_cast<unsigned long long>(blockSize));
}

// The handler is a plain function without a context of its own here, so it reports through these
// globals. The test sets the counter and the expected directory just before the walk.
int g_handlerCalls = 0;
// Starts true and is only ever lowered by the handler, so one mismatch in any call is remembered.
bool g_cwdUnchanged = true;
std::string g_expectedCwd;

// Stands in for a deleting handler: it counts the call, checks that the walk has not moved the
// working directory and that the entry's own path equals the one passed in, then reports success
// with the file still there. The walk goes on, and the later rmdir finds the folder not empty.
CZeError KeepEverything(const std::string& path, boost::shared_ptr<FXFile::CFileData> entry, FVBasePtr)
{
    ++g_handlerCalls;
    if (Cwd() != g_expectedCwd || entry->StatusPath() != path)
        g_cwdUnchanged = false;
    return CZeError::Success();
}

TEST(RemoveFolderTest, FlagTable)
{
    // "/tm" has three characters, one below the minimum of four, so it is refused with Win32 error
    // 87, invalid parameter, whatever the flags say.
    CZeError error = FXFile::RemoveFolder("/tm", 1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_NE(error.AsString().find("WARNING: Attempt to remove folder less than YW_MIN_PRUNE_LENGTH (4) bytes, Path=/tm"),
              std::string::npos);

    TempFolder folder;
    ASSERT_EQ(::mkdir((folder / "empty").c_str(), 0755), 0);
    // Flags 0 amounts to a plain rmdir: it works on an empty folder, and on the filled tree below
    // it fails with ENOTEMPTY and leaves the files in place.
    EXPECT_FALSE(FXFile::RemoveFolder(folder / "empty", 0).IsError());
    EXPECT_FALSE(testfiles::Exists(folder / "empty"));

    const std::string tree = folder / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    files_test::makeTree(tree, {"sub", "sub/deeper"}, {"a", "sub/b", "sub/deeper/c"});
    error = FXFile::RemoveFolder(tree, 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOTEMPTY)) << error.AsString();
    EXPECT_NE(error.AsString().find("rmdir(" + tree + ")"), std::string::npos);
    EXPECT_TRUE(testfiles::Exists(tree + "/a"));

    // Flags 3: every file below goes, every folder stays.
    EXPECT_FALSE(FXFile::RemoveFolder(tree, 3).IsError());
    EXPECT_TRUE(testfiles::Exists(tree + "/sub/deeper"));
    EXPECT_FALSE(testfiles::Exists(tree + "/a"));
    EXPECT_FALSE(testfiles::Exists(tree + "/sub/b"));
    EXPECT_FALSE(testfiles::Exists(tree + "/sub/deeper/c"));

    // Flags 1 with a handler that deletes nothing: the top files stay, the subfolders go.
    files_test::makeTree(tree, {}, {"a", "sub/b"});
    g_handlerCalls = 0;
    g_expectedCwd = Cwd();
    error = FXFile::RemoveFolder(tree, FVBasePtr(), &KeepEverything, 1);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOTEMPTY)) << error.AsString();
    // One call, for "a" at the top. The file "sub/b" went away with its folder without the handler
    // being asked, so a handler cannot protect files in subfolders under these flags.
    EXPECT_EQ(g_handlerCalls, 1);
    EXPECT_TRUE(g_cwdUnchanged);
    EXPECT_TRUE(testfiles::Exists(tree + "/a"));
    EXPECT_FALSE(testfiles::Exists(tree + "/sub"));

    // The wide form with flags 1 and no handler clears what the previous step left and removes the
    // tree itself.
    EXPECT_FALSE(FXFile::RemoveFolder(FXString::ToWstring(tree), 1).IsError());
    EXPECT_FALSE(testfiles::Exists(tree));
}

TEST(RemoveFolderTest, LinksAreRemovedNeverFollowed)
{
    TempFolder folder;
    const std::string outside = folder / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    testfiles::WriteFile(outside + "/keep", "k");
    testfiles::WriteFile(folder / "outfile", "o");
    const std::string tree = folder / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0755), 0);
    // One link to a folder at the top and one to a file further down cover both levels. Following
    // the first would delete "keep"; treating it as a folder to rmdir would fail, as a link has to
    // be unlinked.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "outfile").c_str(), (tree + "/sub/filelink").c_str()), 0);
    const std::string before = Cwd();
    EXPECT_FALSE(FXFile::RemoveFolder(tree, 1).IsError());
    EXPECT_FALSE(testfiles::Exists(tree));
    EXPECT_TRUE(testfiles::Exists(outside + "/keep"));
    EXPECT_TRUE(testfiles::Exists(folder / "outfile"));
    EXPECT_EQ(Cwd(), before);
}

TEST(MatchingWalkTest, GetMatchingFiles)
{
    TempFolder folder;
    const std::string root = folder.path();
    files_test::makeTree(root, {"sub"}, {"a.log", "b.txt", "sub/c.log", "sub/d.txt"});
    ASSERT_EQ(::mkfifo((root + "/pipe.log").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/back").c_str()), 0); // a cycle
    // The entry put in beforehand shows that results are appended; a caller who reuses a list has
    // to clear it.
    std::list<std::string> out{"kept"};
    EXPECT_FALSE(FXFile::GetMatchingFiles(root, "*.log", out, false).IsError());
    out.sort();
    // Without recursion "sub/c.log" is absent, while the named pipe is listed like a regular file.
    EXPECT_EQ(out, (std::list<std::string>{root + "/a.log", root + "/pipe.log", "kept"}));
    out.clear();
    // An empty pattern matches all names. Folders are not listed, and neither is the link "back";
    // entering it would list the same files again and again.
    EXPECT_FALSE(FXFile::GetMatchingFiles(root, "", out, true).IsError());
    out.sort();
    EXPECT_EQ(out, (std::list<std::string>{root + "/a.log", root + "/b.txt", root + "/pipe.log", root + "/sub/c.log",
                                           root + "/sub/d.txt"}));
    std::list<std::wstring> wide;
    EXPECT_FALSE(FXFile::GetMatchingFiles(FXString::ToWstring(root), L"*.txt", wide, true).IsError());
    EXPECT_EQ(wide.size(), 2u);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::GetMatchingFiles(root + "/none", "*", out, true), ENOENT));
}

TEST(MatchingWalkTest, DeleteMatchingFiles)
{
    TempFolder folder;
    const std::string root = folder.path();
    files_test::makeTree(root, {"all"}, {"a.tmp", "b.txt", "all/x.tmp", "all/y.tmp"});
    // This folder lies outside the test folder, so reaching it takes following the link. The
    // process id keeps parallel runs from using the same name.
    const std::string outsideReal = std::string(YW_TEST_BINARY_DIR) + "/walk-outside-" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(outsideReal.c_str(), 0755), 0);
    testfiles::WriteFile(outsideReal + "/o.tmp", "o");
    ASSERT_EQ(::symlink(outsideReal.c_str(), (root + "/link").c_str()), 0);

    // Folder and pattern may come joined in one string. With flags 0 the deletion stays at the top
    // level, so "all/x.tmp" survives.
    EXPECT_FALSE(FXFile::DeleteMatchingFiles(root + "/*.tmp", 0).IsError());
    EXPECT_FALSE(testfiles::Exists(root + "/a.tmp"));
    EXPECT_TRUE(testfiles::Exists(root + "/b.txt"));
    EXPECT_TRUE(testfiles::Exists(root + "/all/x.tmp"));

    // 0x10 goes into subfolders and also removes the folders it has been through once they are
    // empty.
    CZeError error = FXFile::DeleteMatchingFiles(root, "*.tmp", 0x10);
    EXPECT_FALSE(error.IsError()) << error.AsString();
    EXPECT_FALSE(testfiles::Exists(root + "/all")); // all its files matched
    EXPECT_TRUE(testfiles::Exists(outsideReal + "/o.tmp")); // the link was not entered
    files_test::makeTree(root, {"mixed"}, {"mixed/z.tmp", "mixed/keep.txt"});
    error = FXFile::DeleteMatchingFiles(root, "*.tmp", 0x10);
    // The match "z.tmp" is deleted, but "keep.txt" keeps the folder from being removed, and that
    // is reported as an error. A failure therefore does not mean that nothing was deleted.
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Failed to remove directory '" + root + "/mixed'"), std::string::npos)
        << error.AsString();
    EXPECT_TRUE(testfiles::Exists(root + "/mixed/keep.txt"));
    EXPECT_FALSE(testfiles::Exists(root + "/mixed/z.tmp"));
    EXPECT_TRUE(testfiles::Exists(outsideReal + "/o.tmp")); // the link was not entered
    EXPECT_TRUE(testfiles::Exists(root + "/link"));
    // Older and newer files.
    testfiles::WriteFile(root + "/old.log", "o");
    testfiles::WriteFile(root + "/new.log", "n");
    // Modification time 1000 lies below the limit of 2000, while the file just written carries the
    // current time far above it, so one of the two matches is old enough.
    struct utimbuf old{1000, 1000};
    ASSERT_EQ(::utime((root + "/old.log").c_str(), &old), 0);
    const NATIVE_FILESYSTEM_TIMESTAMP limit = 2000;
    EXPECT_FALSE(FXFile::DeleteMatchingFilesOlderThan(root, "*.log", limit, 0).IsError());
    EXPECT_FALSE(testfiles::Exists(root + "/old.log"));
    EXPECT_TRUE(testfiles::Exists(root + "/new.log"));
    // A refused pattern deletes nothing.
    error = FXFile::DeleteMatchingFiles(root, std::string(1100, '*'), 0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 111)) << error.AsString();
    EXPECT_TRUE(testfiles::Exists(root + "/new.log"));
    // Not covered by the test folder's own cleanup, so it is removed here.
    EXPECT_FALSE(FXFile::RemoveFolder(outsideReal, 1).IsError());
}

} // namespace
