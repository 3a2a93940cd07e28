/*
 * CZePath is checked first as pure text work, with tables for parent, base name, extension, root,
 * joining and splitting, and then against the real file system. The tests that need a working
 * directory change into a temporary folder and compare with what getcwd reports. The object tests
 * create a folder, a file, a link and a dangling link and put the same questions to each of them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/CZePath.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

// Copies by length, so a null byte inside the text would be kept and show up in a comparison.
std::string S(const CZeString& s)
{
    return std::string(s.c_str(), s.GetLength());
}

std::string Cwd()
{
    // 64 KiB, since one test below works in a folder whose path is longer than 1024 bytes.
    std::string buffer(1 << 16, '\0');
    // Building the result from c_str() cuts it at the terminator; the buffer itself would compare
    // with its whole padding. A failed call gives an empty string.
    return ::getcwd(&buffer[0], buffer.size()) != nullptr ? std::string(buffer.c_str()) : std::string();
}

using files_test::CwdGuard;

TEST(CZePathTest, TextQuestions)
{
    // The constructor folds runs of slashes into one but keeps a closing slash, and leaves
    // backslashes alone, as they are ordinary characters in a name here.
    EXPECT_STREQ(CZePath("//a///b").c_str(), "/a/b");
    EXPECT_STREQ(CZePath("a//").c_str(), "a/");
    EXPECT_STREQ(CZePath("a\\\\b").c_str(), "a\\\\b");

    // Parent and base name are cut at the last slash, so /a/b/ has the parent /a/b and an empty
    // base name. The extension is looked for in the base name only: /x.d/file has none, and
    // a.tar.gz gives gz.
    struct Row {
        const char* path;
        const char* parent;
        const char* base;
        const char* ext;
        const char* root;
    } rows[] = {
        {"/a", "", "a", "", "/"},           {"/a/b/", "/a/b", "", "", "/"},     {"/", "", "", "", "/"},
        {"abc", "", "abc", "", ""},         {"a/b", "a", "b", "", ""},          {"/x.d/file", "/x.d", "file", "", "/"},
        {"/x/a.tar.gz", "/x", "a.tar.gz", "gz", "/"}, {"/x/a.", "/x", "a.", "", "/"}, {"", "", "", "", ""},
        {"/d\\e.txt", "", "d\\e.txt", "txt", "/"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(S(CZePath::GetParent(r.path)), r.parent) << r.path;
        EXPECT_EQ(S(CZePath::GetBaseName(r.path)), r.base) << r.path;
        EXPECT_EQ(S(CZePath::GetExt(r.path)), r.ext) << r.path;
        EXPECT_EQ(S(CZePath::GetRoot(r.path)), r.root) << r.path;
        EXPECT_EQ(CZePath::IsAbsolute(r.path), r.root[0] != '\0') << r.path;
    }
    EXPECT_TRUE(CZePath::IsRoot("/"));
    EXPECT_TRUE(CZePath::IsRoot("///"));
    EXPECT_FALSE(CZePath::IsRoot("/a"));
    EXPECT_FALSE(CZePath::IsUNC("//server/share"));
    // A preset value shows that a refused split leaves its output untouched.
    CZeString server("keep");
    EXPECT_FALSE(CZePath::SplitUNC("//server/share", &server, nullptr, nullptr));
    EXPECT_EQ(S(server), "keep");

    // The folder /etc itself does not count but what lies below it does, even /etc/./. Dots are
    // resolved first: /tmp/.. is the root and counts, while /home/u/../x ends up as /home/x and
    // does not. A relative path does not count either.
    struct System {
        const char* path;
        bool system;
    } systems[] = {{"/etc", false},         {"/etc/passwd", true}, {"//etc//passwd", true}, {"/", true},
                   {"/usr/local/bin/x", false}, {"", false},       {"/proc/1", true},       {"/usr/lib64/x", true},
                   {"/lib", false},         {"etc/passwd", false},
                   // Judged on the bytes the system receives, with "." and ".." as it takes them.
                   {"/tmp/\u200b..\ufeff/etc/x", true}, {"/tmp/../etc/x", true}, {"/\u200betc\ufeff/passwd", true},
                   {"/tmp/\u200b.\ufeff./proc/1", true}, {"/tmp/..", true}, {"/etc/./", true},
                   {"/home/u/../x", false}, {"/tmp/\u200b.\ufeff/etc/x", false}};
    for (const System& s : systems)
        EXPECT_EQ(CZePath::IsSystemPath(s.path), s.system) << s.path;

    // One slash is put between the parts, and one already there on either side is used up for it:
    // "a/" and "//x" give a//x. An empty first part adds no slash.
    struct Join {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {{"", "x", "x"}, {"a", "/x", "a/x"}, {"a/", "//x", "a//x"}, {"/", "x", "/x"}, {"a", "", "a/"}};
    for (const Join& j : joins)
        EXPECT_EQ(S(CZePath::Append(j.a, j.b)), j.joined) << j.a << " + " << j.b;

    // The root is a part of its own, empty pieces from doubled or closing slashes are dropped, and
    // a backslash does not split.
    struct Split {
        const char* path;
        std::vector<std::string> parts;
    } splits[] = {{"/a/b\\c", {"/", "a", "b\\c"}}, {"a/b", {"a", "b"}}, {"/", {"/"}}, {"", {}}, {"a//b/", {"a", "b"}}};
    for (const Split& s : splits) {
        // The old entry must be gone afterwards: Split replaces the list instead of adding to it.
        std::vector<CZeString> parts{CZeString("old")};
        EXPECT_FALSE(CZePath::Split(s.path, parts).IsError());
        std::vector<std::string> got;
        for (const CZeString& p : parts)
            got.push_back(S(p));
        EXPECT_EQ(got, s.parts) << s.path;
    }
}

TEST(CZePathTest, AbsolutePath)
{
    TempFolder folder;
    CwdGuard guard;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    // Asked from the system and not taken from the folder object, because the temporary path may
    // lead through a link that getcwd resolves.
    const std::string cwd = Cwd();
    const std::string parent = cwd.substr(0, cwd.rfind('/'));
    // A .. removes the component before it and stops at the root. In x/../../y the first one
    // cancels x and the second leaves the working directory, which gives the parent plus /y.
    struct Row {
        std::string path;
        std::string abs;
    } rows[] = {{"/a/./b/../c/", "/a/c"}, {"/../a", "/a"},           {"/", "/"},
                {"a\\b", cwd + "/a\\b"},   {"", cwd},                {"x/../../y", parent + "/y"},
                {"./q/", cwd + "/q"},      {"/a/b/../../../..", "/"}};
    for (const Row& r : rows)
        EXPECT_EQ(S(CZePath::AbsPath(r.path.c_str())), r.abs) << r.path;

    // Kept from the first call.
    CZePath relative("kept");
    const std::string first = S(relative.AbsPath());
    // Worked out anew from here the answer would be /kept, so an equal result shows that the
    // object stored the first one.
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(S(relative.AbsPath()), first);
    EXPECT_EQ(first, cwd + "/kept");
}

TEST(CZePathTest, AbsolutePathInADeepFolder)
{
    TempFolder folder;
    CwdGuard guard;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    const std::string name(200, 'p');
    // Seven levels of 201 bytes each, slash included, add 1407 bytes to the path and take it past
    // 1024. Entering each level keeps the names passed to mkdir short.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
    }
    const std::string cwd = Cwd();
    ASSERT_GT(cwd.size(), 1024u);
    EXPECT_EQ(S(CZePath::AbsPath("leaf")), cwd + "/leaf");
}

TEST(CZePathTest, ObjectTypes)
{
    TempFolder folder;
    const std::string dir = folder / "dir";
    const std::string file = folder / "file";
    const std::string link = folder / "link";
    const std::string dangling = folder / "dangling";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    testfiles::WriteFile(file, "x");
    ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((folder / "none").c_str(), dangling.c_str()), 0);
    // The questions other than IsLink follow links: a link to a folder is both folder and link,
    // and a dangling link is a link that does not exist.
    struct Row {
        std::string path;
        bool dir, link, file, exists, chr;
    } rows[] = {{dir, true, false, false, true, false},
                {file, false, false, true, true, false},
                {link, true, true, false, true, false},
                {dangling, false, true, false, false, false},
                {"/dev/null", false, false, false, true, true}};
    for (const Row& r : rows) {
        const char* p = r.path.c_str();
        EXPECT_EQ(CZePath::IsDirectory(p), r.dir) << p;
        // Starts as the opposite of the expected value, so a call that forgets to write its answer
        // is noticed.
        bool answer = !r.link;
        EXPECT_FALSE(CZePath::IsLink(p, answer).IsError()) << p;
        EXPECT_EQ(answer, r.link) << p;
        EXPECT_EQ(CZePath::IsFile(p), r.file) << p;
        EXPECT_EQ(CZePath::Exists(p), r.exists) << p;
        // The dangling link is left out, as there is no object behind it whose device type could
        // be asked.
        if (r.exists) {
            EXPECT_FALSE(CZePath::IsCharDev(p, answer).IsError());
            EXPECT_EQ(answer, r.chr) << p;
            EXPECT_FALSE(CZePath::IsBlockDev(p, answer).IsError());
            EXPECT_FALSE(answer) << p;
        }
    }
    // Set to true to show that the answer becomes false even when the call fails.
    bool answer = true;
    CZeError error = CZePath::IsDirectory(dangling.c_str(), answer);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("Failed to identify if name is directory, FileName=" + dangling), std::string::npos);
    bool exists = true;
    // A missing target is a normal answer for Exists, whereas IsDirectory reports it as ENOENT.
    EXPECT_FALSE(CZePath::Exists(dangling.c_str(), exists).IsError());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(CZePath::GrantDeletePermissionsEx(file.c_str()).IsError());
    EXPECT_FALSE(CZePath::RevokeDeletePermissions(file.c_str()).IsError());

    // A block device, when the machine has one.
    if (DIR* d = ::opendir("/dev")) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string path = std::string("/dev/") + e->d_name;
            struct stat info;
            // stat follows links, so a link to a block device will do as well; entries that cannot
            // be read are passed over. Without any block device the loop ends with nothing
            // checked.
            if (::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
                bool block = false;
                EXPECT_FALSE(CZePath::IsBlockDev(path.c_str(), block).IsError());
                EXPECT_TRUE(block) << path;
                break;
            }
        }
        ::closedir(d);
    }
}

} // namespace
