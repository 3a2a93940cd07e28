// The replace of a file by one written beside it: the order of its calls, and what a failed
// step leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/FXSideFile.h"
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
