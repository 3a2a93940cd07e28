/*
 * Exercises folder creation, the folder existence check and the mounted volume list against real
 * files in temporary folders. The creation tests confirm results through a separate stat helper
 * and check both the errno and the message text of failures. The volume tests share a fixture that
 * points the library at a mount table inside a temporary folder. Because the list is cached
 * process-wide, a rewritten table shows up only after a reset, so the order of write, read and
 * reset calls is what those tests verify.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/FXFolder.h"
#include "files/FilesTestHooks.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

// Any stat failure counts as "not a folder", and stat follows symbolic links, so a link to a
// folder passes.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(FXFolderTest, CreateFolder)
{
    TempFolder folder;
    const std::string path = folder / "one";
    EXPECT_FALSE(FXFolder::CreateFolder(path).IsError());
    EXPECT_TRUE(IsFolder(path));
    // Creating the same folder twice fails with EEXIST here, whereas the iterative call below
    // accepts a folder that is already there.
    CZeError error = FXFolder::CreateFolder(path);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EEXIST)) << error.AsString();
    EXPECT_NE(error.AsString().find("Failed to create folder, Folder=[" + path + "]"), std::string::npos);
    EXPECT_FALSE(FXFolder::CreateFoldersIteratively(path).IsError());
    EXPECT_FALSE(FXFolder::CreateFolder(std::wstring(L"") + FXString::ToWstring(folder / "wide")).IsError());
    EXPECT_TRUE(IsFolder(folder / "wide"));
}

TEST(FXFolderTest, CreateFoldersIteratively)
{
    TempFolder folder;
    EXPECT_FALSE(FXFolder::CreateFoldersIteratively(folder / "a/b/c").IsError());
    EXPECT_TRUE(IsFolder(folder / "a/b/c"));
    // A trailing "/" is made too.
    EXPECT_FALSE(FXFolder::CreateFoldersIteratively(folder / "x/y/").IsError());
    EXPECT_TRUE(IsFolder(folder / "x/y"));
    EXPECT_FALSE(FXFolder::CreateFoldersIteratively(FXString::ToWstring(folder / "w/v")).IsError());
    EXPECT_TRUE(IsFolder(folder / "w/v"));
    // A file in the way of a parent.
    testfiles::WriteFile(folder / "file", "x");
    // "file" exists but is a regular file, so the path cannot continue through it and the expected
    // errno is ENOTDIR, not ENOENT.
    CZeError error = FXFolder::CreateFoldersIteratively(folder / "file/sub");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOTDIR)) << error.AsString();
}

TEST(FXFolderTest, BareNameInARemovedFolder)
{
    TempFolder folder;
    const std::string gone = folder / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    // The working directory belongs to the whole process, so it is changed and deleted in a child.
    // The lambda returns a different code for each failing step: 10 for the setup, 11 for the
    // errno, 12 for the message.
    const int code = files_test::exitCodeInChild([&] {
        // The folder must be entered before it is removed; the other way round, chdir would fail.
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            return 10;
        CZeError error = FXFolder::CreateFoldersIteratively("bare");
        if (!FXErrorUtil::IsErrNo(error, EINVAL))
            return 11;
        if (error.AsString().find("Invalid directory, Folder=[bare]") == std::string::npos)
            return 12;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(FXFolderTest, DoesFolderExist)
{
    TempFolder folder;
    testfiles::WriteFile(folder / "file", "x");
    ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((folder / "dir").c_str(), (folder / "link").c_str()), 0);
    // The link itself exists but its target does not, so the check must judge the target to return
    // false.
    ASSERT_EQ(::symlink((folder / "none").c_str(), (folder / "dangling").c_str()), 0);
    EXPECT_FALSE(FXFolder::DoesFolderExist(folder / "file"));
    EXPECT_TRUE(FXFolder::DoesFolderExist(folder / "dir"));
    EXPECT_TRUE(FXFolder::DoesFolderExist(folder / "link"));
    EXPECT_FALSE(FXFolder::DoesFolderExist(folder / "dangling"));
    EXPECT_FALSE(FXFolder::DoesFolderExist(folder / "none"));
}

class VolumeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        files_internal::SetMountTablePath(m_table);
        // Drops any list cached earlier, so the next read has to open this test's table. The table
        // file is not created here; each test writes its own.
        FXFolder::resetLogicalVolumeList();
    }
    void TearDown() override
    {
        files_internal::SetMountTablePath(std::string());
        FXFolder::resetLogicalVolumeList();
    }
    static std::vector<std::string> Dirs(const std::list<YwMntTab::Entry>& entries)
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.dir);
        return out;
    }
    TempFolder m_folder;
    // Initialized from m_folder, so it must stay declared after it.
    std::string m_table = m_folder / "mtab";
};

TEST_F(VolumeListTest, LongestFirstCachedUntilReset)
{
    testfiles::WriteFile(m_table, "r / ext4 rw 0 0\na /data ext4 rw 0 0\nb /data/archive ext4 rw 0 0\n"
                                  "c /zz ext4 rw 0 0\n");
    std::list<YwMntTab::Entry> entries(3); // replaced, not appended to
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, nullptr).IsError());
    // Sorted by path length, not by file order or alphabet: 13, 5, 3 and 1 characters.
    EXPECT_EQ(Dirs(entries), (std::vector<std::string>{"/data/archive", "/data", "/zz", "/"}));
    testfiles::WriteFile(m_table, "r / ext4 rw 0 0\nn /new ext4 rw 0 0\n");
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, nullptr).IsError());
    // The table now has two lines, but the four cached entries are still returned.
    EXPECT_EQ(entries.size(), 4u);
    FXFolder::resetLogicalVolumeList();
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, nullptr).IsError());
    EXPECT_EQ(Dirs(entries), (std::vector<std::string>{"/new", "/"}));
}

TEST_F(VolumeListTest, FailedReadIsRetried)
{
    std::list<YwMntTab::Entry> entries;
    CZeError error = FXFolder::getLogicalVolumeList(entries, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT)) << error.AsString();
    testfiles::WriteFile(m_table, "r / ext4 rw 0 0\n");
    // No reset comes between the two calls, so this succeeds only if the failed read left nothing
    // cached.
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, nullptr).IsError());
    EXPECT_EQ(Dirs(entries), (std::vector<std::string>{"/"}));
}

TEST_F(VolumeListTest, ClusterTypesOnlyOnTheReadingCall)
{
    testfiles::WriteFile(m_table, "r / ext4 rw 0 0\na /a ext4 rw 0 0\n");
    std::list<YwMntTab::Entry> entries;
    // "EXT4" matches the table's "ext4", so case is ignored. The mark is kept with the cached
    // entry and survives the next call, which passes no types.
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, "EXT4").IsError());
    EXPECT_TRUE(entries.front().cluster);
    ASSERT_FALSE(FXFolder::getLogicalVolumeList(entries, nullptr).IsError());
    EXPECT_TRUE(entries.front().cluster);
}

TEST_F(VolumeListTest, ReadersAndResettersAtOnce)
{
    testfiles::WriteFile(m_table, "r / ext4 rw 0 0\na /data ext4 rw 0 0\nb /data/archive ext4 rw 0 0\n");
    std::atomic<int> bad(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Threads 1 and 3 reset on every fifth pass, 10 times each, while all four keep
                // reading. A reader must still get all three entries, longest first.
                if (t % 2 == 1 && i % 5 == 0)
                    FXFolder::resetLogicalVolumeList();
                std::list<YwMntTab::Entry> entries;
                if (FXFolder::getLogicalVolumeList(entries, nullptr).IsError() || entries.size() != 3 ||
                    entries.front().dir != "/data/archive")
                    ++bad;
            }
        });
    // Joining first makes the count final and keeps the locals captured by reference alive while
    // threads use them.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
