// The replace of a file by one written beside it: the order of its calls, and what a failed
// step leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/FXFolderAt.h"
#include "files/FXSideFile.h"
#include "support/FaultLoop.h"
#include "support/ReplaceRecorder.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

auto_handle Side(const std::string& side, const std::string& text)
{
    auto_handle handle(::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(handle.valid());
    EXPECT_FALSE(FXSideFile::Write(handle, text).IsError());
    return handle;
}

TEST(SideFileTest, WriteSyncRenameFolderSync)
{
    TempFolder folder;
    const std::string path = folder / "file";
    const std::string side = path + ".side";
    testfiles::WriteFile(path, "old");
    testreplace::Recorder recorder;
    {
        auto_handle handle = Side(side, "new contents");
        FXSideFile::Step failed = FXSideFile::StepSync;
        EXPECT_FALSE(FXSideFile::Replace(handle, side, path, &failed).IsError());
        EXPECT_EQ(failed, FXSideFile::StepNone);
    }
    EXPECT_EQ(recorder.calls(folder.path()), testreplace::expected(side, path));
    EXPECT_EQ(testfiles::ReadFile(path), "new contents");
    EXPECT_FALSE(testfiles::Exists(side));

    // A side file written and closed earlier is synced through a descriptor of its own.
    recorder.clear();
    Side(side, "newer");
    EXPECT_FALSE(FXSideFile::Replace(side, path).IsError());
    EXPECT_EQ(recorder.calls(folder.path()), testreplace::expected(side, path));
    EXPECT_EQ(testfiles::ReadFile(path), "newer");
}

TEST(SideFileTest, AFailedStepLeavesTheOldFileAndNoSideFile)
{
    TempFolder folder;
    const std::string path = folder / "file";
    const std::string side = path + ".side";
    const std::string old = std::string("old\0bytes\n", 10);
    testfiles::WriteFile(path, old);
    testreplace::Recorder recorder;
    recorder.failSyncOf(side);
    for (bool ownDescriptor : {false, true}) {
        recorder.clear();
        auto_handle handle = Side(side, "new");
        FXSideFile::Step failed = FXSideFile::StepNone;
        CZeError error = ownDescriptor ? FXSideFile::Replace(side, path, &failed)
                                       : FXSideFile::Replace(handle, side, path, &failed);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EIO)) << error.AsString();
        EXPECT_NE(error.AsString().find("Couldn't sync " + side), std::string::npos) << error.AsString();
        EXPECT_EQ(failed, FXSideFile::StepSync);
        EXPECT_EQ(testfiles::ReadFile(path), old) << "old file byte for byte";
        EXPECT_FALSE(testfiles::Exists(side));
        EXPECT_EQ(recorder.calls(folder.path()),
                  (std::vector<std::string>{"write " + testreplace::canonical(side),
                                            "sync " + testreplace::canonical(side)}));
    }

    // A rename that fails (a folder holds the name) removes the side file too.
    recorder.failSyncOf("");
    const std::string taken = folder / "taken";
    ASSERT_EQ(::mkdir(taken.c_str(), 0755), 0);
    testfiles::WriteFile(taken + "/inside", "x");
    auto_handle handle = Side(side, "new");
    FXSideFile::Step failed = FXSideFile::StepNone;
    CZeError error = FXSideFile::Replace(handle, side, taken, &failed);
    EXPECT_TRUE(error.IsError());
    EXPECT_EQ(failed, FXSideFile::StepRename);
    EXPECT_FALSE(testfiles::Exists(side));
    EXPECT_EQ(testfiles::ReadFile(taken + "/inside"), "x");
}

} // namespace

namespace {

// The calls behind a batch's commits, counted: file syncs, folder syncs and renames (by the
// name renamed to); one of each kind can be made to fail with EIO.
struct BatchCalls {
    std::mutex lock;
    int fileSyncs = 0, folderSyncs = 0, renames = 0;
    int namedAtSync = 0;        // file syncs of a file that had a name already
    int failFileSync = 0;       // the nth file sync fails (1-based), 0 none
    std::string failRenameTo;   // the rename to this name fails
    bool failFolderSync = false;
    ino_t failFolder = 0;       // the sync of this folder fails
    std::string swapBeforeRenameTo; // the side file renamed to this name is swapped for a link first

    static BatchCalls& current()
    {
        static BatchCalls s_calls;
        return s_calls;
    }
    static int fsync(int fd)
    {
        struct stat info;
        const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
        BatchCalls& c = current();
        bool fail;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            fail = folder ? c.failFolderSync || c.failFolder == info.st_ino : ++c.fileSyncs == c.failFileSync;
            if (folder)
                ++c.folderSyncs;
            else if (info.st_nlink > 0)
                ++c.namedAtSync;
        }
        if (fail) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    }
    static int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        BatchCalls& c = current();
        {
            std::lock_guard<std::mutex> guard(c.lock);
            ++c.renames;
            if (c.failRenameTo == to) {
                errno = EIO;
                return -1;
            }
            if (c.swapBeforeRenameTo == to) {
                ::unlinkat(fromFolder, from, 0);
                EXPECT_EQ(::symlinkat("/etc/passwd", fromFolder, from), 0);
            }
        }
        return ::renameat(fromFolder, from, toFolder, to);
    }
};

class SideFileBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BatchCalls& c = BatchCalls::current();
        c.fileSyncs = c.folderSyncs = c.renames = c.namedAtSync = 0;
        c.failFileSync = 0;
        c.failFolder = 0;
        c.failRenameTo.clear();
        c.failFolderSync = false;
        c.swapBeforeRenameTo.clear();
        files_internal::SetReplaceCalls({nullptr, &BatchCalls::fsync, nullptr, &BatchCalls::renameat});
        ASSERT_EQ(::mkdir((m_folder / "a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((m_folder / "b").c_str(), 0700), 0);
    }
    void TearDown() override { files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr}); }

    // A side file for `name` below the folder, holding `text`, committed through `batch` (alone
    // without one), asking for the syncs of `above` folders above its own.
    void commit(const std::string& name, const std::string& text, FXSideFileBatch* batch, unsigned above = 0)
    {
        FXFolderAt top;
        ASSERT_FALSE(top.Open(m_folder.path()).IsError());
        FXSideFileAt side;
        ASSERT_FALSE(top.CreateFileBelow(name, 0600, side).IsError()) << name;
        ASSERT_EQ(::write(side.Descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        side.SyncFoldersAbove(above);
        ASSERT_FALSE(side.Commit(batch).IsError()) << name;
    }
    void commit(const std::string& name, const std::string& text, FXSideFileBatch& batch, unsigned above = 0)
    {
        commit(name, text, &batch, above);
    }
    ino_t inode(const std::string& name)
    {
        struct stat info;
        EXPECT_EQ(::stat(name.empty() ? m_folder.path().c_str() : (m_folder / name).c_str(), &info), 0) << name;
        return info.st_ino;
    }
    std::string read(const std::string& name) { return testfiles::ReadFile(m_folder / name); }
    // Side files left anywhere below.
    size_t sideFiles()
    {
        size_t count = 0;
        for (const char* sub : {"a", "b"})
            if (DIR* dir = ::opendir((m_folder / sub).c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    count += std::string(entry->d_name).compare(0, 8, ".ywside.") == 0 ? 1 : 0;
                ::closedir(dir);
            }
        return count;
    }

    TempFolder m_folder;
};

} // namespace

// Replaced files and new names wait for the batch and then come in place together: one sync
// each, one sync of each folder, whatever the number of files.
TEST_F(SideFileBatchTest, ReplacedFilesComeInPlaceTogether)
{
    const std::vector<std::string> replaced = {"a/1", "a/2", "a/3", "b/1"};
    for (const std::string& name : replaced)
        testfiles::WriteFile(m_folder / name, "old " + name);
    FXSideFileBatch batch;
    for (const std::string& name : replaced)
        commit(name, "new " + name, batch);
    commit("b/fresh", "fresh", batch);
    EXPECT_FALSE(testfiles::Exists(m_folder / "b/fresh")) << "a new name before the batch's wait";
    EXPECT_EQ(batch.Pending(), replaced.size() + 1);
    for (const std::string& name : replaced)
        EXPECT_EQ(read(name), "old " + name) << "in place before the batch's wait";
    EXPECT_EQ(BatchCalls::current().fileSyncs, 0);

    std::vector<std::string> failed;
    EXPECT_EQ(batch.Flush([&](const std::string& path, const CZeError&) { failed.push_back(path); }), 0u);
    EXPECT_TRUE(failed.empty());
    for (const std::string& name : replaced)
        EXPECT_EQ(read(name), "new " + name);
    EXPECT_EQ(read("b/fresh"), "fresh");
    EXPECT_EQ(BatchCalls::current().fileSyncs, 5);
    EXPECT_EQ(BatchCalls::current().folderSyncs, 2);
    EXPECT_EQ(batch.Pending(), 0u);
    EXPECT_EQ(sideFiles(), 0u);
}

// A new name is on disk before it has its name, and its folder and the folders above it that it
// asks for are synced once a flush, whatever the number of files, in one commit alone too (with
// a side name as well). A failed sync fails the files it covers: a file's own leaves nothing at
// its name, a folder's (own or above) finds the files in place.
TEST_F(SideFileBatchTest, NewNamesAreOnDiskBeforeTheirNamesAndTheirFoldersAfter)
{
    struct Named {
        explicit Named(bool named) { files_internal::SetSideFilesNamed(named); }
        ~Named() { files_internal::SetSideFilesNamed(false); }
    };
    BatchCalls& calls = BatchCalls::current();
    for (const bool sideNames : {false, true}) {
        SCOPED_TRACE(sideNames ? "side files with names" : "unnamed side files");
        const Named named(sideNames);
        // In a batch: a, b and the folder above them once.
        {
            calls.fileSyncs = calls.folderSyncs = calls.namedAtSync = 0;
            const std::vector<std::string> names = {"a/1", "a/2", "a/3", "b/1"};
            FXSideFileBatch batch;
            for (const std::string& name : names)
                commit(name, "new " + name, batch, 1);
            const FXSideFileBatch::Failed unexpected = [](const std::string& path, const CZeError& e) {
                ADD_FAILURE() << path << e.AsString();
            };
            EXPECT_EQ(batch.Flush(unexpected), 0u);
            EXPECT_EQ(calls.fileSyncs, 4);
            EXPECT_EQ(calls.folderSyncs, 3);
            if (!sideNames) {
                EXPECT_EQ(calls.namedAtSync, 0);
            }
            for (const std::string& name : names)
                EXPECT_EQ(read(name), "new " + name);
        }
        // Alone: its folder and the one above.
        calls.fileSyncs = calls.folderSyncs = calls.namedAtSync = 0;
        commit("b/alone", "alone", nullptr, 1);
        EXPECT_EQ(calls.fileSyncs, 1);
        EXPECT_EQ(calls.folderSyncs, 2);
        if (!sideNames) {
            EXPECT_EQ(calls.namedAtSync, 0);
        }
        EXPECT_EQ(read("b/alone"), "alone");
        testfiles::RemoveTree(m_folder / "a");
        testfiles::RemoveTree(m_folder / "b");
        ASSERT_EQ(::mkdir((m_folder / "a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((m_folder / "b").c_str(), 0700), 0);
    }

    struct Case {
        const char* name;
        int failFileSync;
        const char* failFolder; // below the folder, "" the folder itself, null none
        std::vector<std::string> failed;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"the second file's sync", 2, nullptr, {"a/2"}, {"a/2"}},
        {"the sync of a", 0, "a", {"a/1", "a/2"}, {}},
        {"the sync of the folder above", 0, "", {"a/1", "a/2", "b/1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> names = {"a/1", "a/2", "b/1"};
        FXSideFileBatch batch;
        for (const std::string& name : names)
            commit(name, "new", batch, 1);
        calls.fileSyncs = 0;
        calls.failFileSync = c.failFileSync;
        calls.failFolder = c.failFolder == nullptr ? 0 : inode(c.failFolder);
        std::vector<std::string> failed;
        const size_t count = batch.Flush([&](const std::string& path, const CZeError& error) {
            EXPECT_TRUE(error.IsError());
            failed.push_back(path.substr(m_folder.path().size() + 1));
        });
        calls.failFileSync = 0;
        calls.failFolder = 0;
        EXPECT_EQ(count, c.failed.size());
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, c.failed);
        for (const std::string& name : names) {
            const bool absent = std::find(c.absent.begin(), c.absent.end(), name) != c.absent.end();
            EXPECT_EQ(testfiles::Exists(m_folder / name), !absent) << name;
            if (!absent) {
                EXPECT_EQ(read(name), "new") << name;
            }
            ::unlink((m_folder / name).c_str());
        }
        EXPECT_EQ(sideFiles(), 0u);
    }
}

// A failed step fails only its file, which keeps its old content (a failed folder sync: every
// file of that folder is reported, the new files already in place); nothing is left beside.
TEST_F(SideFileBatchTest, AFailedStepFailsItsFilesAndKeepsTheOthers)
{
    struct Case {
        const char* name;
        int failFileSync;
        const char* failRenameTo;
        bool failFolderSync;
        std::vector<std::string> failed;
        std::vector<std::string> stayOld;
    };
    const Case cases[] = {
        {"the second file's sync", 2, "", false, {"a/2"}, {"a/2"}},
        {"a rename", 0, "1", false, {"a/1", "b/1"}, {"a/1", "b/1"}},
        {"the folder syncs", 0, "", true, {"a/1", "a/2", "b/1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> names = {"a/1", "a/2", "b/1"};
        for (const std::string& name : names)
            testfiles::WriteFile(m_folder / name, "old");
        FXSideFileBatch batch;
        for (const std::string& name : names)
            commit(name, "new", batch);
        BatchCalls& calls = BatchCalls::current();
        calls.fileSyncs = 0;
        calls.failFileSync = c.failFileSync;
        calls.failRenameTo = c.failRenameTo;
        calls.failFolderSync = c.failFolderSync;
        std::vector<std::string> failed;
        const size_t count = batch.Flush([&](const std::string& path, const CZeError& error) {
            EXPECT_TRUE(error.IsError());
            failed.push_back(path.substr(m_folder.path().size() + 1));
        });
        calls.failFileSync = 0;
        calls.failRenameTo.clear();
        calls.failFolderSync = false;
        EXPECT_EQ(count, c.failed.size());
        std::sort(failed.begin(), failed.end());
        EXPECT_EQ(failed, c.failed);
        for (const std::string& name : names) {
            const bool old = std::find(c.stayOld.begin(), c.stayOld.end(), name) != c.stayOld.end();
            EXPECT_EQ(read(name), old ? "old" : "new") << name;
        }
        EXPECT_EQ(sideFiles(), 0u);
    }
}

// A name handed over twice keeps the later file; a batch never flushed leaves the old ones.
TEST_F(SideFileBatchTest, TheLaterFileOfANameWinsAndAnUnflushedBatchChangesNothing)
{
    testfiles::WriteFile(m_folder / "a/1", "old");
    testfiles::WriteFile(m_folder / "a/2", "old");
    {
        FXSideFileBatch batch;
        commit("a/1", "first", batch);
        commit("a/1", "second", batch);
        EXPECT_EQ(batch.Flush([](const std::string&, const CZeError&) {}), 0u);
        EXPECT_EQ(read("a/1"), "second");
    }
    {
        FXSideFileBatch batch;
        commit("a/2", "never", batch);
    }
    EXPECT_EQ(read("a/2"), "old");
    EXPECT_EQ(sideFiles(), 0u);
}

// Groups put in place on a thread of their own go in the order they were started, so the later
// file of a name wins; what failed of a group is told by the next call, and the batch's end
// waits for its thread (what was never handed to one is removed).
TEST_F(SideFileBatchTest, GroupsInTheBackgroundGoInOrderAndTellTheirFailuresLater)
{
    testfiles::WriteFile(m_folder / "a/1", "old");
    testfiles::WriteFile(m_folder / "a/2", "old");
    testfiles::WriteFile(m_folder / "b/1", "old");
    std::vector<std::string> failed;
    const FXSideFileBatch::Failed note = [&](const std::string& path, const CZeError& error) {
        EXPECT_TRUE(error.IsError());
        failed.push_back(path.substr(m_folder.path().size() + 1));
    };
    {
        FXSideFileBatch batch;
        commit("a/1", "first", batch);
        commit("a/2", "first", batch);
        BatchCalls::current().failRenameTo = "2";
        EXPECT_EQ(batch.FlushInBackground(note), 0u);
        EXPECT_EQ(batch.Pending(), 0u);
        commit("a/1", "second", batch);
        EXPECT_EQ(batch.FlushInBackground(note), 1u);
        EXPECT_EQ(failed, std::vector<std::string>{"a/2"});
        commit("b/1", "never", batch);
    }
    EXPECT_EQ(read("a/1"), "second");
    EXPECT_EQ(read("a/2"), "old");
    EXPECT_EQ(read("b/1"), "old");
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(sideFiles(), 0u);

    // A flush after a group in the background waits for it and tells what failed of it.
    failed.clear();
    BatchCalls::current().failRenameTo = "1";
    FXSideFileBatch batch;
    commit("b/1", "new", batch);
    EXPECT_EQ(batch.FlushInBackground(note), 0u);
    EXPECT_EQ(batch.Flush(note), 1u);
    EXPECT_EQ(failed, std::vector<std::string>{"b/1"});
    EXPECT_EQ(read("b/1"), "old");
    EXPECT_EQ(sideFiles(), 0u);
}

// A waiting file holds one descriptor of its own and its group one of each folder, whatever the
// number of files; none is left once they are in place.
TEST_F(SideFileBatchTest, AWaitingFileHoldsOneDescriptor)
{
    const std::vector<std::string> names = {"a/1", "a/2", "a/3", "a/4", "a/5", "a/6", "b/1"};
    for (const std::string& name : names)
        testfiles::WriteFile(m_folder / name, "old");
    FXSideFileBatch batch;
    const size_t before = files_test::OpenDescriptors();
    for (const std::string& name : names)
        commit(name, "new", batch);
    EXPECT_EQ(files_test::OpenDescriptors(), before + names.size() + 2);
    EXPECT_EQ(batch.Flush([](const std::string&, const CZeError&) {}), 0u);
    EXPECT_EQ(files_test::OpenDescriptors(), before);
    for (const std::string& name : names)
        EXPECT_EQ(read(name), "new") << name;
}

// The batch's row of the fault loops: with its Nth sync or rename failing (or interrupted), every
// name holds its old file or its new one, a flush without failures has them all new, and no
// side file is left.
TEST_F(SideFileBatchTest, FaultLoopLeavesEveryNameOldOrNew)
{
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    const std::vector<std::string> names = {"a/1", "a/2", "b/1"};
    faultloop::Tree old, fresh;
    for (const std::string& name : names) {
        old["/" + name] = "old " + name;
        fresh["/" + name] = "new " + name;
    }
    for (faultloop::Mode mode : {faultloop::Mode::Fail, faultloop::Mode::Interrupt}) {
        SCOPED_TRACE(faultloop::ModeName(mode));
        const unsigned runs = faultloop::Run(
            mode,
            [&] {
                for (const std::string& name : names)
                    testfiles::WriteFile(m_folder / name, "old " + name);
                FXSideFileBatch batch;
                for (const std::string& name : names)
                    commit(name, "new " + name, batch);
                return batch.Flush([](const std::string&, const CZeError&) {}) == 0;
            },
            [&](const faultloop::Step& step, bool ok) {
                faultloop::Tree now = faultloop::Snapshot(m_folder.path());
                now.erase("/a/");
                now.erase("/b/");
                EXPECT_EQ(now.size(), names.size());
                EXPECT_EQ(faultloop::OldOrNew(now, old, fresh), "");
                if (ok) {
                    EXPECT_EQ(now, fresh);
                }
                if (mode == faultloop::Mode::Fail && step.hit) {
                    EXPECT_FALSE(ok);
                }
                EXPECT_EQ(sideFiles(), 0u);
            },
            faultloop::Mask({fs_calls::Call::Fsync, fs_calls::Call::Rename}));
        EXPECT_GT(runs, names.size());
    }
}

// A side file swapped for a link between its sync and its rename fails its file, as a single
// commit does; the other files of the batch come in place.
TEST_F(SideFileBatchTest, ASideFileSwappedBeforeItsRenameFailsItsFile)
{
    testfiles::WriteFile(m_folder / "a/1", "old");
    testfiles::WriteFile(m_folder / "a/2", "old");
    FXSideFileBatch batch;
    commit("a/1", "new", batch);
    commit("a/2", "new", batch);
    BatchCalls::current().swapBeforeRenameTo = "2";
    std::vector<std::string> failed;
    EXPECT_EQ(batch.Flush([&](const std::string& path, const CZeError&) { failed.push_back(path); }), 1u);
    EXPECT_EQ(failed, std::vector<std::string>{m_folder / "a/2"});
    EXPECT_EQ(read("a/1"), "new");
    EXPECT_EQ(sideFiles(), 0u);
}

// One folder handle for a whole run as a browse restore uses it (files made ahead,
// replaced files handed to the batch, groups flushed in the background), names coming back
// again and again: each name ends with its last file, nothing is left beside, no descriptor kept.
TEST_F(SideFileBatchTest, ARunWithFilesMadeAheadAndBackgroundGroupsKeepsEachNamesLastFile)
{
    const std::vector<std::string> names = {"a/1", "a/2", "b/1", "a/1", "a/3", "a/1", "b/1", "b/2", "a/2"};
    std::map<std::string, std::string> last;
    const size_t before = files_test::OpenDescriptors();
    {
        FXFolderAt top;
        ASSERT_FALSE(top.Open(m_folder.path()).IsError());
        FXSideFileBatch batch;
        size_t failures = 0;
        const FXSideFileBatch::Failed note = [&](const std::string& path, const CZeError& error) {
            ADD_FAILURE() << path << ": " << error.AsString();
            ++failures;
        };
        for (int round = 0; round < 4; ++round)
            for (size_t i = 0; i < names.size(); ++i) {
                const std::string text = names[i] + " round " + std::to_string(round) + " #" + std::to_string(i);
                FXSideFileAt side;
                ASSERT_FALSE(top.CreateFileBelow(names[i], 0600, side).IsError()) << names[i];
                ASSERT_EQ(::write(side.Descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
                top.PrepareNext();
                ASSERT_FALSE(side.Commit(&batch).IsError()) << names[i];
                last[names[i]] = text;
                if (batch.Pending() >= 2)
                    batch.FlushInBackground(note);
            }
        EXPECT_EQ(batch.Flush(note), 0u);
        EXPECT_EQ(failures, 0u);
    }
    for (const auto& entry : last)
        EXPECT_EQ(read(entry.first), entry.second) << entry.first;
    EXPECT_EQ(sideFiles(), 0u);
    EXPECT_EQ(files_test::OpenDescriptors(), before);
}

// A new name planted between the making of its file and the commit through a
// batch is replaced like any file found there.
// The same with named side files (a file system without unnamed ones): nothing is made ahead.
TEST_F(SideFileBatchTest, ARunWithNamedSideFilesKeepsEachNamesLastFile)
{
    struct Named {
        Named() { files_internal::SetSideFilesNamed(true); }
        ~Named() { files_internal::SetSideFilesNamed(false); }
    } named;
    std::vector<std::string> names = {"a/1", "a/1", "a/2"};
    FXFolderAt top;
    ASSERT_FALSE(top.Open(m_folder.path()).IsError());
    FXSideFileBatch batch;
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : names) {
            FXSideFileAt side;
            ASSERT_FALSE(top.CreateFileBelow(name, 0600, side).IsError());
            const std::string text = name + std::to_string(round);
            ASSERT_EQ(::write(side.Descriptor(), text.data(), text.size()), (ssize_t)text.size());
            top.PrepareNext();
            ASSERT_FALSE(side.Commit(&batch).IsError());
            batch.FlushInBackground([](const std::string& path, const CZeError& e) { ADD_FAILURE() << path << e.AsString(); });
        }
    EXPECT_EQ(batch.Flush([](const std::string& path, const CZeError& e) { ADD_FAILURE() << path << e.AsString(); }), 0u);
    EXPECT_EQ(read("a/1"), "a/12");
    EXPECT_EQ(read("a/2"), "a/22");
    EXPECT_EQ(sideFiles(), 0u);
}

// The same when the name is taken between the commit and the batch's flush.
TEST_F(SideFileBatchTest, ANamePlantedBeforeABatchCommitIsReplaced)
{
    FXFolderAt top;
    ASSERT_FALSE(top.Open(m_folder.path()).IsError());
    for (const bool afterCommit : {false, true}) {
        SCOPED_TRACE(afterCommit ? "planted after the commit" : "planted before the commit");
        ::unlink((m_folder / "a/new").c_str());
        FXSideFileBatch batch;
        FXSideFileAt side;
        ASSERT_FALSE(top.CreateFileBelow("a/new", 0600, side).IsError());
        ASSERT_EQ(::write(side.Descriptor(), "mine", 4), 4);
        if (!afterCommit)
            testfiles::WriteFile(m_folder / "a/new", "planted");
        ASSERT_FALSE(side.Commit(&batch).IsError());
        if (afterCommit)
            testfiles::WriteFile(m_folder / "a/new", "planted");
        EXPECT_EQ(batch.Pending(), 1u);
        EXPECT_EQ(
            batch.Flush([](const std::string& path, const CZeError& e) { ADD_FAILURE() << path << e.AsString(); }), 0u);
        EXPECT_EQ(read("a/new"), "mine");
        EXPECT_EQ(sideFiles(), 0u);
    }
}
