// Walks by descriptor: no working-directory change, no link below the start followed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/FXFolderAt.h"
#include "files/FilesTestHooks.h"
#include "support/FaultLoop.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/TestProgram.h"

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

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    FXFolderAt dir;
    EXPECT_FALSE(dir.Open(folder).IsError()) << folder;
    std::vector<std::string> names;
    for (const std::string& name : List(dir))
        if (name != "." && name != "..")
            names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Written(FXSideFileAt& file, const std::string& bytes)
{
    EXPECT_EQ(::write(file.Descriptor(), bytes.data(), bytes.size()), (ssize_t)bytes.size());
    return bytes;
}

TEST(FolderAt, CreatesAFileBelowTheFolderOnlyThroughPlainComponents)
{
    TempFolder root;
    const std::string outside = root / "outside";
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (below + "/link").c_str()), 0);
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());

    // Names that could leave the folder are refused before anything is made, also those whose
    // marked runs (U+200B ... U+FEFF, or to the end of the component) convert to "..", to
    // nothing.
    const std::string refused[] = {"",
                                   "/abs",
                                   "..",
                                   "../x",
                                   "a/../../x",
                                   "a/..",
                                   "a//b",
                                   "//a",
                                   "a\0b"s,
                                   "/",
                                   "\u200b..\ufeff",
                                   "\u200b..\ufeff/escape",
                                   "a/\u200b.\ufeff./x",
                                   "\u200b../x",
                                   "\u200b\ufeff/x",
                                   "a/\u200b"};
    for (const std::string& name : refused) {
        FXSideFileAt file;
        const CZeError error = top.CreateFileBelow(name, 0600, file);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EINVAL)) << name << " " << error.AsString();
        EXPECT_FALSE(file.IsOpen()) << name;
    }
    EXPECT_EQ(Names(root.path()), (std::vector<std::string>{"below", "outside"}));
    EXPECT_EQ(Names(below), std::vector<std::string>{"link"});

    // A link on the way is never followed; a marked "." names the folder itself.
    for (const char* name : {"link/new", "link/sub/new"}) {
        FXSideFileAt file;
        EXPECT_TRUE(top.CreateFileBelow(name, 0600, file).IsError()) << name;
        EXPECT_FALSE(file.IsOpen());
    }
    {
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow("\u200b.\ufeff/dot", 0600, file).IsError());
        Written(file, "d");
        ASSERT_FALSE(file.Commit().IsError());
        EXPECT_EQ(testfiles::ReadFile(below + "/dot"), "d");
        ASSERT_EQ(::unlink((below + "/dot").c_str()), 0);
    }
    EXPECT_TRUE(Names(outside).empty());

    // Missing folders are made; nothing is at the name until the commit; a trailing "/" names
    // the same file.
    for (const char* name : {"d/e/f", "d/e/f/"}) {
        FXSideFileAt file;
        const CZeError error = top.CreateFileBelow(name, 0600, file);
        ASSERT_FALSE(error.IsError()) << name << " " << error.AsString();
        ASSERT_TRUE(file.IsOpen());
        const std::string bytes = Written(file, std::string("abc") + name);
        struct stat info;
        ASSERT_EQ(::fstat(file.Descriptor(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, 0);
        if (testfiles::Exists(below + "/d/e/f"))
            EXPECT_EQ(testfiles::ReadFile(below + "/d/e/f"), "abcd/e/f");
        else
            EXPECT_LE(Names(below + "/d/e").size(), 1u); // the side file only, where it has a name
        ASSERT_FALSE(file.Commit().IsError()) << name;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(testfiles::ReadFile(below + "/d/e/f"), bytes);
        EXPECT_EQ(Names(below + "/d/e"), std::vector<std::string>{"f"});
    }
    // A folder at the name is refused.
    FXSideFileAt folder;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(top.CreateFileBelow("d/e", 0600, folder), EISDIR));
    EXPECT_EQ(Names(below + "/d"), std::vector<std::string>{"e"});
}

// What is planted at the name is replaced, never written through; a file that was there keeps
// its bytes until the new one is whole, and gives the new one its permission bits.
TEST(FolderAt, ACommittedFileReplacesWhatIsAtItsNameAndAnAbortKeepsIt)
{
    TempFolder root;
    const std::string outside = root / "outside";
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    testfiles::WriteFile(outside + "/target", "outside bytes");
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (below + "/symlink").c_str()), 0);
    ASSERT_EQ(::link((outside + "/target").c_str(), (below + "/hardlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((below + "/fifo").c_str(), 0600), 0);
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());
    for (const char* name : {"symlink", "hardlink", "fifo"}) {
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow(name, 0600, file).IsError()) << name;
        const std::string bytes = Written(file, std::string("new ") + name);
        ASSERT_FALSE(file.Commit().IsError()) << name;
        struct stat info;
        ASSERT_EQ(::lstat((below + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_nlink, 1u) << name;
        EXPECT_EQ(testfiles::ReadFile(below + "/" + name), bytes);
    }
    EXPECT_EQ(testfiles::ReadFile(outside + "/target"), "outside bytes");

    testfiles::WriteFile(below + "/kept", "old bytes");
    ASSERT_EQ(::chmod((below + "/kept").c_str(), 0644), 0);
    {
        // Aborted, or dropped without a commit: the old file stays, no side file is left.
        FXSideFileAt aborted, dropped;
        ASSERT_FALSE(top.CreateFileBelow("kept", 0600, aborted).IsError());
        ASSERT_FALSE(top.CreateFileBelow("kept", 0600, dropped).IsError());
        Written(aborted, "partial");
        Written(dropped, "partial");
        aborted.Abort();
        EXPECT_FALSE(aborted.IsOpen());
        EXPECT_TRUE(aborted.Commit().IsError());
    }
    EXPECT_EQ(testfiles::ReadFile(below + "/kept"), "old bytes");
    EXPECT_EQ(Names(below), (std::vector<std::string>{"fifo", "hardlink", "kept", "symlink"}));

    // A failed sync of the new file removes it and keeps the old one.
    struct FailingSync {
        static int call(int fd)
        {
            struct stat info;
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        }
    };
    {
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow("kept", 0600, file).IsError());
        Written(file, "new bytes");
        files_internal::SetReplaceCalls({nullptr, &FailingSync::call, nullptr, nullptr});
        const CZeError error = file.Commit();
        files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EIO)) << error.AsString();
    }
    EXPECT_EQ(testfiles::ReadFile(below + "/kept"), "old bytes");
    EXPECT_EQ(Names(below), (std::vector<std::string>{"fifo", "hardlink", "kept", "symlink"}));

    // The group too, where the process may give it (as root); a file of another owner gives
    // nothing (below).
    const bool privileged = ::geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(::chown((below + "/kept").c_str(), 0, 4343), 0);
        ASSERT_EQ(::chmod((below + "/kept").c_str(), 0644), 0);
    }
    FXSideFileAt file;
    ASSERT_FALSE(top.CreateFileBelow("kept", 0600, file).IsError());
    Written(file, "new bytes");
    ASSERT_FALSE(file.Commit().IsError());
    EXPECT_EQ(testfiles::ReadFile(below + "/kept"), "new bytes");
    struct stat info;
    ASSERT_EQ(::stat((below + "/kept").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    if (privileged) {
        EXPECT_EQ(info.st_gid, 4343u);
    }
}

// A file that replaces another is synced while it has no name yet: a process killed in that
// wait leaves nothing beside the name. Only a rename follows its side name.
TEST(FolderAt, AReplacingCommitSyncsTheFileBeforeItHasAName)
{
    TempFolder root;
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    testfiles::WriteFile(below + "/kept", "old bytes");
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());
    struct SeenAtSync {
        static std::vector<std::vector<std::string>>& names()
        {
            static std::vector<std::vector<std::string>> seen;
            return seen;
        }
        static std::string& folder()
        {
            static std::string path;
            return path;
        }
        static int call(int fd)
        {
            struct stat info;
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
                names().push_back(Names(folder()));
            return ::fsync(fd);
        }
    };
    SeenAtSync::folder() = below;
    SeenAtSync::names().clear();
    FXSideFileAt file;
    ASSERT_FALSE(top.CreateFileBelow("kept", 0600, file).IsError());
    if (Names(below) != std::vector<std::string>{"kept"})
        GTEST_SKIP() << "the file system makes no unnamed files";
    Written(file, "new bytes");
    files_internal::SetReplaceCalls({nullptr, &SeenAtSync::call, nullptr, nullptr});
    const CZeError error = file.Commit();
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(SeenAtSync::names(), std::vector<std::vector<std::string>>{{"kept"}}) << "one sync, before any name";
    EXPECT_EQ(testfiles::ReadFile(below + "/kept"), "new bytes");
    EXPECT_EQ(Names(below), std::vector<std::string>{"kept"});
}

// A new name is taken by the file at its commit; one planted there after the side file was made
// (a file, a link to a file elsewhere, a FIFO) is replaced like any file found at the name, and
// nothing is written through it.
TEST(FolderAt, ANamePlantedBeforeTheCommitIsReplacedNotWrittenThrough)
{
    TempFolder root;
    const std::string outside = root / "outside";
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    testfiles::WriteFile(outside + "/target", "outside bytes");
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}},
        {"file", [](const std::string& at) { testfiles::WriteFile(at, "planted"); }},
        {"symlink", [&](const std::string& at) { ASSERT_EQ(::symlink((outside + "/target").c_str(), at.c_str()), 0); }},
        {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow(c.name, 0600, file).IsError());
        const std::string bytes = Written(file, std::string("new ") + c.name);
        c.plant(below + "/" + c.name);
        ASSERT_FALSE(file.Commit().IsError());
        struct stat info;
        ASSERT_EQ(::lstat((below + "/" + c.name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(testfiles::ReadFile(below + "/" + c.name), bytes);
    }
    EXPECT_EQ(testfiles::ReadFile(outside + "/target"), "outside bytes");
    EXPECT_EQ(Names(below), (std::vector<std::string>{"fifo", "file", "nothing", "symlink"}));
}

// A file made ahead serves the next file of the folder it was made in, as that file's walk finds
// it: a folder swapped meanwhile gets the file at its path, never the one moved away; another
// folder, a folder at the name and a closed handle leave nothing behind.
TEST(FolderAt, AFileMadeAheadServesOnlyTheFolderItWasMadeIn)
{
    TempFolder root;
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((below + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((below + "/b").c_str(), 0755), 0);
    auto restore = [](const FXFolderAt& top, const std::string& name) {
        FXSideFileAt file;
        CZeError error = top.CreateFileBelow(name, 0600, file);
        if (!error.IsError()) {
            Written(file, "new " + name);
            error = file.Commit();
        }
        return error;
    };
    const size_t before = files_test::OpenDescriptors();
    {
        FXFolderAt top;
        ASSERT_FALSE(top.Open(below).IsError());
        const size_t opened = files_test::OpenDescriptors();
        ASSERT_FALSE(restore(top, "a/1").IsError());
        top.PrepareNext();
        const bool ahead = files_test::OpenDescriptors() > opened + 1;
        ASSERT_FALSE(restore(top, "a/2").IsError());
        top.PrepareNext();
        ASSERT_FALSE(restore(top, "b/1").IsError());
        top.PrepareNext();
        ASSERT_EQ(::rename((below + "/b").c_str(), (root / "moved").c_str()), 0);
        ASSERT_EQ(::mkdir((below + "/b").c_str(), 0755), 0);
        ASSERT_FALSE(restore(top, "b/2").IsError());
        top.PrepareNext();
        ASSERT_EQ(::mkdir((below + "/b/dir").c_str(), 0755), 0);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(restore(top, "b/dir"), EISDIR));
        top.PrepareNext();
        if (ahead) {
            EXPECT_GT(files_test::OpenDescriptors(), opened + 1);
        }
    }
    EXPECT_EQ(files_test::OpenDescriptors(), before);
    EXPECT_EQ(testfiles::ReadFile(below + "/a/1"), "new a/1");
    EXPECT_EQ(testfiles::ReadFile(below + "/a/2"), "new a/2");
    EXPECT_EQ(testfiles::ReadFile(below + "/b/2"), "new b/2");
    EXPECT_EQ(Names(below + "/a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Names(below + "/b"), (std::vector<std::string>{"2", "dir"}));
    EXPECT_EQ(Names(root / "moved"), (std::vector<std::string>{"1"}));
}

// A destination opened for a whole run: no link followed at any component, and a folder in a
// folder others may write must be root's or this user's.
TEST(FolderAt, OpenNoLinksFollowsNoLinkOnTheWay)
{
    YW_SKIP_UNDER_EMULATION("the emulator maps an open of \"/\" to its system root, the walk from it does not");
    TempFolder root;
    const std::string real = root / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((real + "/dest").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (root / "link").c_str()), 0);
    const struct {
        std::string path;
        bool opened;
    } rows[] = {
        {real + "/dest", true},
        {real + "//dest/", true},
        {root / "link/dest", false},
        {real + "/dest/../dest", true},
    };
    for (const auto& r : rows) {
        FXFolderAt folder;
        const CZeError error = folder.OpenNoLinks(r.path);
        EXPECT_EQ(!error.IsError(), r.opened) << r.path << " " << error.AsString();
    }
    if (::geteuid() == 0) {
        ASSERT_TRUE(otheruser::ShareLikeTmp(real));
        ASSERT_EQ(::chown((real + "/dest").c_str(), otheruser::kUid, otheruser::kGid), 0);
        FXFolderAt folder;
        const CZeError error = folder.OpenNoLinks(real + "/dest");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EPERM)) << error.AsString();
        EXPECT_NE(error.AsString().find("belongs to "), std::string::npos) << error.AsString();
    }
}

// A file at the name that another user planted (set-id, world-writable) or that is a second
// name of a file elsewhere gives the restored bytes neither its owner nor its mode: they stay
// 0600 and the process's.
TEST(FolderAt, ACommittedFileTakesNothingFromAPlantedFile)
{
    YW_SKIP_UNLESS_ROOT();
    TempFolder root;
    const std::string below = root / "below";
    const std::string elsewhere = root / "elsewhere";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_TRUE(otheruser::ShareLikeTmp(below));
    const int folder = ::open(below.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    otheruser::Holder plant([&] {
        const int fd = ::openat(folder, "planted", O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && ::fchmod(fd, 06777) == 0 ? 'K' : 'X';
    });
    ::close(folder);
    ASSERT_EQ(plant.answer(), 'K');
    testfiles::WriteFile(elsewhere + "/root0666", "root's bytes");
    ASSERT_EQ(::chmod((elsewhere + "/root0666").c_str(), 0666), 0);
    ASSERT_EQ(::link((elsewhere + "/root0666").c_str(), (below + "/linked").c_str()), 0);
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());
    for (const char* name : {"planted", "linked"}) {
        SCOPED_TRACE(name);
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow(name, 0600, file).IsError());
        const std::string bytes = Written(file, std::string("restored ") + name);
        ASSERT_FALSE(file.Commit().IsError());
        struct stat info;
        ASSERT_EQ(::lstat((below + "/" + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(testfiles::ReadFile(below + "/" + name), bytes);
    }
    struct stat info;
    ASSERT_EQ(::stat((elsewhere + "/root0666").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(testfiles::ReadFile(elsewhere + "/root0666"), "root's bytes");
}

// A side file renamed away in the commit window and replaced by a link is not reported
// committed: what the name holds after the rename is compared with what was written. (A file
// that replaces one has that window; a new name is linked in without a rename.)
TEST(FolderAt, ACommitFailsWhenTheSideFileWasSwapped)
{
    TempFolder root;
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    testfiles::WriteFile(root / "target", "elsewhere");
    testfiles::WriteFile(below + "/name", "old");
    FXFolderAt top;
    ASSERT_FALSE(top.Open(below).IsError());
    FXSideFileAt file;
    ASSERT_FALSE(top.CreateFileBelow("name", 0600, file).IsError());
    Written(file, "written");
    struct Swap {
        static std::string& target()
        {
            static std::string s;
            return s;
        }
        static int renameat(int fromFolder, const char* from, int toFolder, const char* to)
        {
            const std::string away = std::string(from) + ".away";
            if (::renameat(fromFolder, from, fromFolder, away.c_str()) != 0 ||
                ::symlinkat(target().c_str(), fromFolder, from) != 0)
                return -1;
            return ::renameat(fromFolder, from, toFolder, to);
        }
    };
    Swap::target() = root / "target";
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, &Swap::renameat});
    const CZeError error = file.Commit();
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(error.IsError()) << "a link renamed in place of the written file was reported committed";
    EXPECT_NE(error.AsString().find("is not the one written"), std::string::npos) << error.AsString();
    EXPECT_EQ(testfiles::ReadFile(root / "target"), "elsewhere");
}

// A new file is put at its name by one link, which can fail like the rename it stands for: the
// name is then left free and nothing is beside it; at each call failing, the file is whole or
// absent.
TEST(FolderAt, ANewFilesLinkIsAStepThatCanFail)
{
    TempFolder root;
    const std::string below = root / "below";
    ASSERT_EQ(::mkdir(below.c_str(), 0755), 0);
    const std::string bytes(70000, 'n');
    const auto commitNew = [&] {
        FXFolderAt top;
        FXSideFileAt file;
        if (top.Open(below).IsError() || top.CreateFileBelow("d/new", 0600, file).IsError())
            return false;
        if (::write(file.Descriptor(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            return false;
        return !file.Commit().IsError();
    };
    const auto reset = [&] {
        ::unlink((below + "/d/new").c_str());
        ::rmdir((below + "/d").c_str());
    };
    const faultloop::Counts counts = faultloop::RunWriterRow(below, reset, commitNew);
    std::printf("fault loop [a new file below a folder]: %s\n", counts.Text().c_str());

    reset();
    {
        faultloop::Injector fault(faultloop::Mode::Fail, 1, faultloop::Bit(fs_calls::Call::Rename));
        EXPECT_FALSE(commitNew());
        EXPECT_TRUE(fault.Hit()) << "the link that names the file is no call of the seam";
    }
    EXPECT_EQ(Names(below + "/d"), std::vector<std::string>{});
}

namespace {

// Side files made with a name for the scope, as where the file system has no unnamed ones.
struct NamedSideFiles {
    explicit NamedSideFiles(bool named) { files_internal::SetSideFilesNamed(named); }
    ~NamedSideFiles() { files_internal::SetSideFilesNamed(false); }
};

bool UnnamedFilesWork(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::access("/proc/self/fd", X_OK) == 0;
}

bool IsSideName(const std::string& name)
{
    return name.size() == 18 && name.compare(0, 8, ".ywside.") == 0;
}

std::vector<std::string> SideNames(const std::string& folder)
{
    std::vector<std::string> sides;
    for (const std::string& name : Names(folder))
        if (IsSideName(name))
            sides.push_back(name);
    return sides;
}

// Another open of the file cannot take its lock: a process holds it.
bool Held(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A child that makes the side file of `name` below `folder`, writes into it and is killed
// (SIGKILL) in the middle; false when the child did not get that far.
bool KilledWhileWriting(const std::string& folder, const std::string& name)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close(ready[0]);
        FXFolderAt top;
        FXSideFileAt file;
        char answer = 'n';
        if (!top.Open(folder).IsError() && !top.CreateFileBelow(name, 0600, file).IsError()) {
            const std::string bytes(1 << 20, 'k');
            if (::write(file.Descriptor(), bytes.data(), bytes.size()) == (ssize_t)bytes.size())
                answer = 'y';
        }
        if (::write(ready[1], &answer, 1) != 1)
            _exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool wrote = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return wrote && WIFSIGNALED(status);
}

} // namespace

// While it is written a side file has no name where the file system allows it (a killed process
// leaves nothing); elsewhere it has one and is held locked. The commit puts it at its name.
TEST(FolderAt, ASideFileIsUnnamedOrHeldWhileItIsWritten)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed where possible");
        const NamedSideFiles mode(named);
        TempFolder root;
        const bool unnamed = !named && UnnamedFilesWork(root.path());
        testfiles::WriteFile(root / "f", "old bytes");
        FXFolderAt top;
        ASSERT_FALSE(top.Open(root.path()).IsError());
        FXSideFileAt file;
        ASSERT_FALSE(top.CreateFileBelow("f", 0600, file).IsError());
        Written(file, "new bytes");
        const std::vector<std::string> sides = SideNames(root.path());
        if (unnamed) {
            EXPECT_TRUE(sides.empty()) << sides.size();
        } else {
            ASSERT_EQ(sides.size(), 1u);
            EXPECT_TRUE(Held(root / sides[0])) << sides[0];
        }
        EXPECT_EQ(testfiles::ReadFile(root / "f"), "old bytes");
        ASSERT_FALSE(file.Commit().IsError());
        EXPECT_EQ(testfiles::ReadFile(root / "f"), "new bytes");
        EXPECT_EQ(Names(root.path()), std::vector<std::string>{"f"});
    }
}

// A process killed while it writes leaves no side file, or the next side file made in that
// folder sweeps it; the file at the name keeps its bytes.
TEST(FolderAt, ASideFileOfAKilledProcessIsNeverLeftForGood)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed where possible");
        const NamedSideFiles mode(named);
        TempFolder root;
        testfiles::WriteFile(root / "f", "old bytes");
        ASSERT_TRUE(KilledWhileWriting(root.path(), "f"));
        EXPECT_EQ(testfiles::ReadFile(root / "f"), "old bytes");
        const std::vector<std::string> left = SideNames(root.path());
        if (!named && UnnamedFilesWork(root.path())) {
            EXPECT_TRUE(left.empty()) << left.size();
        }

        FXFolderAt top;
        ASSERT_FALSE(top.Open(root.path()).IsError());
        FXSideFileAt next;
        ASSERT_FALSE(top.CreateFileBelow("g", 0600, next).IsError());
        for (const std::string& name : left)
            EXPECT_FALSE(testfiles::Exists(root / name)) << name << " was not swept";
        next.Abort();
        EXPECT_EQ(Names(root.path()), std::vector<std::string>{"f"});
    }
}

// The sweep takes only what an ended process of this user left: never a side file a live
// restore holds, another user's, one with a second link, a link, a folder, or another name.
TEST(FolderAt, TheSweepLeavesWhatIsNotAnEndedProcesssSideFile)
{
    const NamedSideFiles mode(true);
    TempFolder root;
    const std::string elsewhere = root / "elsewhere";
    const std::string folder = root / "folder";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    FXFolderAt top;
    ASSERT_FALSE(top.Open(folder).IsError());
    FXSideFileAt live;
    ASSERT_FALSE(top.CreateFileBelow("live", 0600, live).IsError());
    Written(live, "live bytes");
    ASSERT_EQ(SideNames(folder).size(), 1u);
    const std::string liveSide = SideNames(folder)[0];

    testfiles::WriteFile(folder + "/.ywside.ENDEDended", "ended");
    testfiles::WriteFile(folder + "/.ywside.LINKEDlink", "linked");
    ASSERT_EQ(::link((folder + "/.ywside.LINKEDlink").c_str(), (elsewhere + "/second").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere + "/second").c_str(), (folder + "/.ywside.SYMLINKsym").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "/.ywside.FOLDERfold").c_str(), 0700), 0);
    testfiles::WriteFile(folder + "/.ywside.short", "other name");
    testfiles::WriteFile(folder + "/.ywside.NOTOURS_ab", "other name");
    std::vector<std::string> kept = {liveSide,
                                     ".ywside.LINKEDlink",
                                     ".ywside.SYMLINKsym",
                                     ".ywside.FOLDERfold",
                                     ".ywside.short",
                                     ".ywside.NOTOURS_ab"};
    if (::geteuid() == 0) {
        testfiles::WriteFile(folder + "/.ywside.OTHERuser0", "another user's");
        ASSERT_EQ(::chown((folder + "/.ywside.OTHERuser0").c_str(), 65534, 65534), 0);
        kept.push_back(".ywside.OTHERuser0");
    }

    // The next restore into the folder (a handle of its own: one handle sweeps a folder once).
    FXFolderAt again;
    ASSERT_FALSE(again.Open(folder).IsError());
    FXSideFileAt next;
    ASSERT_FALSE(again.CreateFileBelow("next", 0600, next).IsError());
    EXPECT_FALSE(testfiles::Exists(folder + "/.ywside.ENDEDended"));
    for (const std::string& name : kept)
        EXPECT_TRUE(testfiles::Exists(folder + "/" + name)) << name;
    next.Abort();
    ASSERT_FALSE(live.Commit().IsError());
    EXPECT_EQ(testfiles::ReadFile(folder + "/live"), "live bytes");
}
