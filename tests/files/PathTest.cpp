/*
 * FXPath is checked in three groups: path text alone, paths resolved against the disk, and the
 * volume a path lies on. The text tests run tables through functions that return an error object
 * and write their result into a reference, often preset to show whether it is replaced or left
 * alone. The disk tests build folders, links and link loops in a temporary folder. The volume
 * tests share a mount table setting and a stored volume list, which their fixture resets, and one
 * of them mounts a file system in a child process.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "files/FXFolder.h"
#include "files/FXPath.h"
#include "files/FilesTestHooks.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

using files_test::CwdGuard;

std::string RealPathOf(const std::string& path)
{
    // realpath needs PATH_MAX bytes when the caller supplies the buffer. A path that cannot be
    // resolved gives an empty string.
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

TEST(FXPathTest, AncestorAndSameness)
{
    // An ancestor must end at a component border, so /a is not above /ab. One closing slash is
    // ignored, which makes /a and /a/ the same path: true with orSame, false without. An empty
    // path is the same as another empty one but no ancestor of /a.
    struct Row {
        const char* a;
        const char* b;
        bool orSame;
        bool ancestor;
    } ancestors[] = {
        {"/a", "/a/b", false, true},  {"/a", "/ab", false, false}, {"/a", "/a/", false, false},
        {"/a", "/a/", true, true},    {"/", "/x", false, true},    {"/a/b", "/a", false, false},
        {"/a/", "/a/b", false, true}, {"/a/", "/ab", false, false}, {"", "", true, true},
        {"", "/a", true, false},      {"/a/", "/a", true, true},   {"/a/b/", "/a/b/c/d", false, true},
    };
    for (const Row& r : ancestors)
        EXPECT_EQ(FXPath::IsAncestorOf(r.a, r.b, r.orSame), r.ancestor) << r.a << " " << r.b << " " << r.orSame;
    // The same object is passed on both sides, so the answer must also hold when the arguments
    // share their storage.
    const std::string same = "/x";
    EXPECT_TRUE(FXPath::IsAncestorOf(same, same, true));
    EXPECT_FALSE(FXPath::IsAncestorOf(same, same, false));

    // Only one closing slash is ignored; /a// still differs from /a.
    struct Pair {
        const char* a;
        const char* b;
        bool same;
    } pairs[] = {{"/a/", "/a", true}, {"/a//", "/a", false}, {"/a", "/a", true},
                 {"/a", "/b", false}, {"", "", true},        {"/a", "/a/", true}};
    for (const Pair& p : pairs)
        EXPECT_EQ(FXPath::IsSamePathAs(p.a, p.b), p.same) << p.a << " " << p.b;
}

TEST(FXPathTest, AppendAndDotDot)
{
    // A slash is put in even after an empty path, so "" and x give /x, where CZePath::Append gives
    // x. One leading slash of the component is absorbed, a second stays: /a and //b give /a//b. An
    // empty component changes nothing unless the flag 1 asks for the closing slash.
    struct Join {
        const char* path;
        const char* component;
        unsigned int flags;
        const char* result;
    } joins[] = {{"", "x", 0, "/x"},       {"a", "", 0, "a"},       {"a", "", 1, "a/"},
                 {"/a", "b", 0, "/a/b"},   {"/a/", "/b", 0, "/a/b"}, {"/a", "//b", 0, "/a//b"},
                 {"", "", 1, "/"}};
    for (const Join& j : joins) {
        std::string path = j.path;
        EXPECT_FALSE(FXPath::Append(path, j.component, j.flags).IsError());
        EXPECT_EQ(path, j.result) << j.path << " + " << j.component;
    }
    // Each .. cancels the name before it. In /a/b/../../.. the first two remove b and a, and the
    // third has nothing left and stays at the root. A relative path keeps what it cannot cancel,
    // so a/../.. becomes "..". Single dots are left in place, doubled slashes are folded, and a
    // closing slash survives.
    struct Dots {
        const char* in;
        const char* out;
    } dots[] = {{"/a/b/../../..", "/"}, {"a/../..", ".."},  {"/a/./b", "/a/./b"}, {"/a/b/../c", "/a/c"},
                {"/a//b/", "/a/b/"},    {"/..", "/"},       {"../a", "../a"},     {"", ""},
                {"a/b/..", "a"},        {"../../a/..", "../.."}, {"/a/../b/", "/b/"}};
    for (const Dots& d : dots)
        EXPECT_EQ(FXPath::removeDotDotFolder(d.in), d.out) << d.in;
}

TEST(FXPathTest, SplitParentAndAncestorPrefixes)
{
    // The parent keeps its closing slash, so parent and leaf can be put together again without
    // adding one. A closing slash on the input is ignored, and a bare name gets the root as its
    // parent.
    struct Row {
        const char* path;
        const char* parent;
        const char* leaf;
    } rows[] = {{"/a/b", "/a/", "b"}, {"/a/b/", "/a/", "b"}, {"/a", "/", "a"}, {"abc", "/", "abc"}, {"a/b", "a/", "b"}};
    for (const Row& r : rows) {
        std::string parent = "old";
        std::string leaf = "old";
        EXPECT_FALSE(FXPath::SplitParentPath(r.path, parent, leaf).IsError());
        EXPECT_EQ(parent, r.parent) << r.path;
        EXPECT_EQ(leaf, r.leaf) << r.path;
    }
    // Neither the root nor an empty path has a leaf to split off. The parent is emptied even
    // though the call fails, so a caller cannot count on its old value.
    for (const char* bad : {"/", ""}) {
        std::string parent = "old";
        std::string leaf = "old";
        EXPECT_TRUE(FXErrorUtil::IsWin32(FXPath::SplitParentPath(bad, parent, leaf), 3)) << bad;
        EXPECT_EQ(parent, "");
    }
    std::wstring wparent;
    std::wstring wleaf;
    EXPECT_FALSE(FXPath::SplitParentPath(std::wstring(L"/w/\u00e9"), wparent, wleaf).IsError());
    EXPECT_EQ(wparent, L"/w/");
    EXPECT_EQ(wleaf, L"\u00e9");

    // Lists the text in front of each separator, shortest first, and leaves out the full path:
    // /a/b/c gives "", /a and /a/b. A closing separator adds no entry. The separators are a set of
    // characters, so with both slashes given /a\b/c is also cut at the backslash.
    struct Split {
        const char* path;
        const char* separators;
        std::vector<std::string> out;
    } splits[] = {{"/a/b/c", "/", {"", "/a", "/a/b"}},
                  {"/a/b/c/", "/", {"", "/a", "/a/b"}},
                  {"", "/", {}},
                  {"a/b", "/", {"a"}},
                  {"/a\\b/c", "/\\", {"", "/a", "/a\\b"}}};
    for (const Split& s : splits) {
        std::vector<std::string> out{"old"};
        EXPECT_FALSE(FXPath::SplitPaths(s.path, s.separators, out, 0).IsError());
        EXPECT_EQ(out, s.out) << s.path;
    }
}

TEST(FXPathTest, MakeAbsolutePath)
{
    TempFolder folder;
    CwdGuard guard;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    std::string cwd;
    ASSERT_FALSE(FXPath::GetCurrentFolder(cwd).IsError());
    std::string parent = cwd.substr(0, cwd.rfind('/'));
    // A leading ./ is dropped and .. is resolved, but a dot further inside stays: ./a/./b keeps
    // its middle dot, unlike CZePath::AbsPath, which removes it.
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {{"./x", cwd + "/x"}, {"x", cwd + "/x"},       {".", cwd},
                {"", cwd},           {"/a/b/../c", "/a/c"},  {"../y", parent + "/y"},
                {"./a/./b", cwd + "/a/./b"}};
    for (const Row& r : rows) {
        std::string out;
        EXPECT_FALSE(FXPath::MakeAbsolutePath(r.in, out).IsError());
        EXPECT_EQ(out, r.out) << r.in;
    }
    std::string out;
    // The form with a base uses that folder in place of the working directory.
    EXPECT_FALSE(FXPath::MakeAbsolutePath("/base", "x/../y", out).IsError());
    EXPECT_EQ(out, "/base/y");
    std::wstring wout;
    EXPECT_FALSE(FXPath::MakeAbsolutePath(std::wstring(L"x"), wout).IsError());
    EXPECT_EQ(FXString::ToString(wout), cwd + "/x");
    EXPECT_FALSE(FXPath::MakeAbsolutePath(std::wstring(L"/b"), std::wstring(L"./c"), wout).IsError());
    EXPECT_EQ(wout, L"/b/c");
}

TEST(FXPathTest, LeadingPathEndsAtAComponent)
{
    // The path must end where a component of the name ends: /ab/c does not start with the folder
    // /a. Taking /a from /a succeeds with nothing left, while an empty path is refused even for an
    // empty name.
    struct Row {
        const char* name;
        const char* path;
        bool ok;
        const char* rest;
    } rows[] = {{"/ab/c", "/a", false, ""}, {"/ab/c", "/a/", false, ""}, {"/a/c", "/a", true, "c"},
                {"/a/c", "/a/", true, "c"}, {"/a", "/a", true, ""},      {"", "", false, ""},
                {"/a", "", false, ""},      {"x/y", "/x", false, ""},    {"/a/b/c", "/", true, "a/b/c"}};
    for (const Row& r : rows) {
        std::string name = r.name;
        CZeError error = FXPath::RemovePathFromFileName(name, r.path);
        EXPECT_EQ(!error.IsError(), r.ok) << r.name << " - " << r.path;
        if (r.ok)
            EXPECT_EQ(name, r.rest);
        else
            EXPECT_TRUE(FXErrorUtil::IsWin32(error, 3));
        // This form returns no error, so an empty result can mean either a refused path or a name
        // with nothing left.
        EXPECT_EQ(FXPath::GetFileNameWithoutPath(r.name, r.path), r.ok ? r.rest : "");
    }
    std::string name = "/ab/c";
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXPath::ReplacePath(name, "/a", "/root"), 3));
    // A refused replacement must leave the name as it was, since it is edited in place.
    EXPECT_EQ(name, "/ab/c");
    name = "/a/b/c";
    EXPECT_FALSE(FXPath::ReplacePath(name, "/a", "/root").IsError());
    EXPECT_EQ(name, "/root/b/c");
    // With nothing left after the old path no slash is added, so the result is /root and not
    // /root/.
    name = "/a/";
    EXPECT_FALSE(FXPath::ReplacePath(name, "/a", "/root").IsError());
    EXPECT_EQ(name, "/root");
}

TEST(FXPathTest, ExistenceAndEncoding)
{
    TempFolder folder;
    testfiles::WriteFile(folder / "f", "x");
    bool notFolder = false;
    EXPECT_FALSE(FXPath::DoesPathExist(folder / "f", notFolder).IsError());
    EXPECT_TRUE(notFolder);
    EXPECT_FALSE(FXPath::DoesPathExist(folder.path(), notFolder).IsError());
    EXPECT_FALSE(notFolder);
    // Preset to show that a failed call does not touch the flag.
    notFolder = true;
    CZeError error = FXPath::DoesPathExist(folder / "none", notFolder);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("File=" + (folder / "none")), std::string::npos);
    EXPECT_TRUE(notFolder);

    // In the C locale a marked name turns back into its raw byte; plain text stays.
    std::string native;
    EXPECT_FALSE(FXPath::MakeNativePath(std::string("/plain"), native).IsError());
    EXPECT_EQ(native, "/plain");
    // U+200B and U+FEFF enclose é, which is U+00E9. Converting back drops both marks and leaves
    // the single byte E9, and MakeNormalPath below puts them on again.
    std::string inPlace = "/a\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF";
    EXPECT_FALSE(FXPath::MakeNativePath(inPlace).IsError());
    EXPECT_EQ(inPlace, "/a\xE9");
    std::string normal;
    EXPECT_FALSE(FXPath::MakeNormalPath(std::string("/a\xE9"), normal).IsError());
    EXPECT_EQ(normal, "/a\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF");
    // A marked run holding a unit above 0xFF does not convert: 774, in-place text unchanged.
    std::string bad = "/a\xE2\x80\x8B\xC4\x80\xEF\xBB\xBF";
    const std::string before = bad;
    error = FXPath::MakeNativePath(bad);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 774)) << error.AsString();
    EXPECT_EQ(bad, before);
    std::wstring wide;
    EXPECT_FALSE(FXPath::MakeLongPath(std::wstring(L"/w"), wide).IsError());
    EXPECT_EQ(wide, L"/w");
    std::wstring wnormal = L"/n";
    EXPECT_FALSE(FXPath::MakeNormalPath(wnormal).IsError());
    EXPECT_EQ(wnormal, L"/n");
}

TEST(FXPathTest, ReadLinkAndDeepCurrentFolder)
{
    TempFolder folder;
    // 705 bytes in all. A link's target is only text when the link is made, so it need not exist
    // and may hold a component longer than a file name can be. readlink does not report that a
    // buffer was too small, so the length must not be cut unnoticed.
    const std::string target = "/" + std::string(700, 't') + "/end";
    ASSERT_EQ(::symlink(target.c_str(), (folder / "long").c_str()), 0);
    std::string read;
    EXPECT_FALSE(FXPath::ReadLink(folder / "long", read).IsError());
    EXPECT_EQ(read, target);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXPath::ReadLink(folder / "none", read), ENOENT));

    CwdGuard guard;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    const std::string name(200, 'd');
    // Eight levels of 201 bytes add 1608 bytes, past 1024 but still within the PATH_MAX buffer of
    // RealPathOf.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
    }
    std::string cwd;
    EXPECT_FALSE(FXPath::GetCurrentFolder(cwd).IsError());
    EXPECT_GT(cwd.size(), 1024u);
    EXPECT_EQ(cwd, RealPathOf("."));
    std::wstring wcwd;
    EXPECT_FALSE(FXPath::GetCurrentFolder(wcwd).IsError());
    EXPECT_EQ(FXString::ToString(wcwd), cwd);
}

TEST(FXPathTest, MakeRealPath)
{
    TempFolder folder;
    // Resolved beforehand, because the expected paths are compared as text and the temporary
    // folder may itself lie behind a link.
    const std::string root = RealPathOf(folder.path());
    ASSERT_EQ(::mkdir((root + "/target").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/d1/d2").c_str(), 0755), 0);
    testfiles::WriteFile(root + "/target/f", "x");
    testfiles::WriteFile(root + "/y", "y");
    ASSERT_EQ(::symlink((root + "/target").c_str(), (root + "/abs").c_str()), 0);
    // A relative target counts from the folder that holds the link: from d1/d2 two steps up lead
    // to the root folder and its y. The link chain below reaches the same file through this one.
    ASSERT_EQ(::symlink("../../y", (root + "/d1/d2/up").c_str()), 0);
    ASSERT_EQ(::symlink("d1/d2/up", (root + "/chain").c_str()), 0);
    // Two links that point at each other, so following them would never end; the call has to stop
    // with ELOOP.
    ASSERT_EQ(::symlink("loop2", (root + "/loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (root + "/loop2").c_str()), 0);
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {{"/", "/"},
                {root + "/abs/f", root + "/target/f"},
                {root + "/d1/d2/up", root + "/y"},
                {root + "/chain", root + "/y"},
                {root + "/target/f", root + "/target/f"}};
    for (const Row& r : rows) {
        std::string out;
        CZeError error = FXPath::MakeRealPath(r.in, out);
        EXPECT_FALSE(error.IsError()) << r.in << " " << error.AsString();
        EXPECT_EQ(out, r.out) << r.in;
    }
    std::string out;
    CZeError error = FXPath::MakeRealPath(root + "/loop1", out);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ELOOP)) << error.AsString();
    error = FXPath::MakeRealPath(root + "/none/x", out);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    // The message names the first component that is missing, none, and not the whole input. The
    // output keeps the part resolved up to there.
    EXPECT_NE(error.AsString().find("Failed to stat source path '" + root + "/none'"), std::string::npos);
    EXPECT_EQ(out, root);

    CwdGuard guard;
    ASSERT_EQ(::chdir(root.c_str()), 0);
    EXPECT_FALSE(FXPath::MakeRealPath("d1/d2/up", out).IsError());
    EXPECT_EQ(out, root + "/y");
}

// The ".." of a link's target is taken as the system takes it: a component whose marked form
// converts to ".." is one, a target whose bytes merely spell a marked ".." is not.
TEST(FXPathTest, MakeRealPathJudgesDotDotOnTheSystemsBytes)
{
    TempFolder folder;
    const std::string root = RealPathOf(folder.path());
    const std::string spelled = "\xe2\x80\x8b..\xef\xbb\xbf"; // the UTF-8 bytes of U+200B..U+FEFF
    ASSERT_EQ(::mkdir((root + "/d1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/d1/d2").c_str(), 0755), 0);
    // A real folder whose name consists of the marks around two dots. Taking it for the parent
    // folder would lead to the wrong y.
    ASSERT_EQ(::mkdir((root + "/d1/" + spelled).c_str(), 0755), 0);
    testfiles::WriteFile(root + "/y", "y");
    // The two files named y hold different text, so reading the result shows which of them was
    // reached.
    testfiles::WriteFile(root + "/d1/" + spelled + "/y", "inner");
    ASSERT_EQ(::symlink((spelled + "/y").c_str(), (root + "/d1/literal").c_str()), 0);
    ASSERT_EQ(::symlink("../y", (root + "/d1/up").c_str()), 0);

    std::string out;
    ASSERT_FALSE(FXPath::MakeRealPath(root + "/d1/literal", out).IsError());
    // The result comes in marked form and has to be turned into the system's bytes before it can
    // be compared or opened.
    EXPECT_EQ(TempFsUTF::utfToMbe(out.c_str()), root + "/d1/" + spelled + "/y");
    EXPECT_EQ(testfiles::ReadFile(TempFsUTF::utfToMbe(out.c_str())), "inner");

    // d1/d2/<marked ..>/up is d1/up, a link to ../y: the root's y.
    ASSERT_FALSE(FXPath::MakeRealPath(root + "/d1/d2/\u200b..\ufeff/up", out).IsError());
    EXPECT_EQ(out, root + "/y");
}

// The mount table path and the volume list outlast a single test. Clearing both after each one,
// also when an ASSERT ended it early, keeps a temporary table from reaching the next test. The
// path goes first, so that a list read later does not come from the old table.
class VolumeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        files_internal::SetMountTablePath(std::string());
        FXFolder::resetLogicalVolumeList();
    }
};

TEST_F(VolumeTest, UniqueId)
{
    TempFolder folder;
    std::string id;
    // These three cases succeed without a volume: a relative path comes back unchanged, a missing
    // one gives a fixed text, and a character device gives its own path.
    EXPECT_FALSE(FXPath::YWGetVolumeUniqueId("rel/path", id).IsError());
    EXPECT_EQ(id, "rel/path");
    EXPECT_FALSE(FXPath::YWGetVolumeUniqueId(folder / "missing", id).IsError());
    EXPECT_EQ(id, "{lumetra-device-unknown}");
    EXPECT_FALSE(FXPath::YWGetVolumeUniqueId("/dev/null", id).IsError());
    EXPECT_EQ(id, "/dev/null");

    // One entry that mounts the root, so the file's volume is found there whatever is mounted on
    // the machine.
    testfiles::WriteFile(folder / "mtab", "r / ext4 rw 0 0\n");
    files_internal::SetMountTablePath(folder / "mtab");
    // The list is stored once read, so without the reset the new table could go unnoticed.
    FXFolder::resetLogicalVolumeList();
    testfiles::WriteFile(folder / "f", "x");
    struct stat file;
    struct stat rootInfo;
    ASSERT_EQ(::lstat((folder / "f").c_str(), &file), 0);
    ASSERT_EQ(::lstat("/", &rootInfo), 0);
    // The closing slash behind a plain file must not make the lookup fail.
    EXPECT_FALSE(FXPath::YWGetVolumeUniqueId(folder / "f/", id).IsError());
    // Built from the device number of the file and the inode of the mount point, here the root.
    // Major and minor are hexadecimal with a 0 in front: major 8, minor 17 and inode 2 end in
    // 08-011-2.
    EXPECT_EQ(id, FXString::Format("{lumetra-device-0%X-0%X-%ld}", static_cast<unsigned int>(major(file.st_dev)),
                                   static_cast<unsigned int>(minor(file.st_dev)), static_cast<long>(rootInfo.st_ino)));

    // The volume list cannot be read: its error is passed up.
    files_internal::SetMountTablePath(folder / "none");
    FXFolder::resetLogicalVolumeList();
    CZeError error = FXPath::YWGetVolumeUniqueId(folder / "f", id);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("getLogicalVolumeList failed"), std::string::npos) << error.AsString();
}

TEST_F(VolumeTest, MountPointOfARelativePath)
{
    std::string name;
    CZeError error = FXPath::YWGetVolumeNameForVolumeMountPoint("rel", name);
    // Unlike the unique id above, which hands a relative path back, this call refuses it, and an
    // empty path as well.
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 160));
    EXPECT_NE(error.AsString().find("Input path is not absolute or empty"), std::string::npos);
    EXPECT_TRUE(FXErrorUtil::IsWin32(FXPath::YWGetVolumeNameForVolumeMountPoint("", name), 160));
}

// In a private mount namespace: a tmpfs at <root>/mnt and a link <root>/lnk to it.
int MountPointChild(const std::string& root)
{
    if (unshare(CLONE_NEWNS) != 0)
        return 100; // not permitted: the parent skips
    // Makes the mounts private all the way down. Where the root is shared, the mount below would
    // otherwise spread to the namespace the parent lives in.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 100;
    if (mount("ywtest", (root + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        return 100;
    if (::mkdir((root + "/mnt/sub").c_str(), 0755) != 0)
        return 10;
    // A list read before the mount would not contain it.
    FXFolder::resetLogicalVolumeList();
    // Without physical the answer keeps the way the path was written, so a path through lnk names
    // lnk as the mount point; with physical the link is resolved to mnt. A mount point given
    // directly names itself, and plain, on which nothing is mounted, falls back to the root.
    struct Row {
        std::string path;
        bool physical;
        std::string name;
    } rows[] = {{root + "/lnk/sub", false, root + "/lnk/"},
                {root + "/lnk/sub", true, root + "/mnt/"},
                {root + "/mnt/sub", false, root + "/mnt/"},
                {root + "/mnt", false, root + "/mnt/"},
                {root + "/plain", false, "/"}};
    // The exit code tells which row failed: 11 for the first, 13 for the third. The numbers stay
    // clear of 10 for the failed mkdir and 100 for missing permission.
    int step = 11;
    for (const Row& r : rows) {
        std::string name;
        if (FXPath::YWGetVolumeNameForVolumeMountPoint(r.path, name, r.physical).IsError() || name != r.name) {
            // The child reports to the parent by its exit code alone, so the details go to stderr.
            std::fprintf(stderr, "%s -> %s (expected %s)\n", r.path.c_str(), name.c_str(), r.name.c_str());
            return step;
        }
        ++step;
    }
    return 0;
}

TEST_F(VolumeTest, MountPointBelowALinkKeepsTheLinkForm)
{
    TempFolder folder;
    const std::string root = RealPathOf(folder.path());
    ASSERT_EQ(::mkdir((root + "/mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/plain").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((root + "/mnt").c_str(), (root + "/lnk").c_str()), 0);
    // The mount is made in a child, whose private namespace and tmpfs vanish when it exits. Code
    // 100 turns into a skip, since mounting needs rights that a test run often lacks; other codes
    // except 0 are failures.
    const int code = files_test::exitCodeInChild([&] { return MountPointChild(root); });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
}

} // namespace
