/*
 * Runs CZeDirectory on real trees built in a temporary folder and then looks at the file system to
 * see what was done. Names, links and special files are chosen so that a wrong turn shows: link
 * cycles, a FIFO, a destination inside its own source, bytes that are not UTF-8. For the walks,
 * Record is the callback and Visit its context; together they turn the calls into a list of paths
 * relative to the tree, which is compared with the expected order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/CZeDirectory.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;


// stat follows links, so a link to a folder counts as a folder, while a missing path or a dangling
// link gives false.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(CZeDirectoryTest, MatchWildcard)
{
    // The pattern must cover the whole name. A star may stand for nothing, so "?*" accepts "a",
    // but a question mark needs one character, so "?" rejects the empty name. Brackets and
    // backslashes are ordinary characters: "[x]" matches the name "[x]", where a shell glob would
    // match "x".
    struct Row {
        const char* name;
        const char* wildcard;
        bool caseSensitive;
        bool match;
    } rows[] = {{"Report.TXT", "*.txt", false, true}, {"Report.TXT", "*.txt", true, false}, {"a", "?*", true, true},
                {"", "?", true, false},              {"abc", "a**c", true, true},          {"", "", true, true},
                {"a", "", true, false},              {"[x]", "[x]", true, true},          {"a\\b", "a\\b", true, true},
                {"abc", "*", true, true},            {"abc", "a?c", true, true},          {"abc", "*b", true, false}};
    for (const Row& r : rows)
        EXPECT_EQ(CZeDirectory::MatchWildcard(r.name, r.wildcard, r.caseSensitive), r.match) << r.name << " " << r.wildcard;
    // No match is possible, because the name ends in "c" and the pattern in "b". A matcher that
    // tried every placing of the five "a"s among 254 would face over eight billion, so this row
    // also guards the running time.
    const std::string longName = std::string(254, 'a') + "c";
    EXPECT_FALSE(CZeDirectory::MatchWildcard(longName.c_str(), "*a*a*a*a*a*b", true));
}

TEST(CZeDirectoryTest, Reader)
{
    TempFolder folder;
    files_test::makeTree(folder.path(), {"d"}, {"x.log", "y.txt"});
    CZeDirectory reader;
    SZeDirEntry entry;
    bool end = false;
    // Reading before Open is an error, Win32 6 (invalid handle), and not an early end.
    EXPECT_TRUE(FXErrorUtil::IsWin32(reader.GetEntry(&entry, end), 6));
    ASSERT_FALSE(reader.Open(folder.path().c_str(), "*", true).IsError());
    std::vector<std::string> names;
    for (;;) {
        ASSERT_FALSE(reader.GetEntry(&entry, end).IsError());
        // The end is reported as a success with the flag set, so the flag has to be tested before
        // the entry is used.
        if (end)
            break;
        names.push_back(entry.m_strName.c_str());
    }
    // A directory returns its entries in no fixed order. The comparison that follows also shows
    // that "." and ".." are left out.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "x.log", "y.txt"}));
    // The reader is opened again without a Close in between. An empty pattern fits no name, so the
    // first read already meets the end.
    ASSERT_FALSE(reader.Open(folder.path().c_str(), "", true).IsError());
    EXPECT_FALSE(reader.GetEntry(&entry, end).IsError());
    EXPECT_TRUE(end);
    EXPECT_FALSE(reader.Close().IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(reader.Open((folder / "none").c_str(), "*", true), ENOENT));
}

TEST(CZeDirectoryTest, Create)
{
    TempFolder folder;
    EXPECT_FALSE(CZeDirectory::Create(folder.path().c_str(), false).IsError()); // exists
    testfiles::WriteFile(folder / "file", "x");
    // Something existing counts as success only if it is a folder; a plain file of that name gives
    // EEXIST.
    CZeError error = CZeDirectory::Create((folder / "file").c_str(), false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EEXIST)) << error.AsString();
    // Creating missing parents does not help here, because a parent exists and is a file.
    EXPECT_TRUE(CZeDirectory::Create((folder / "file/below").c_str(), true).IsError());
    EXPECT_FALSE(CZeDirectory::Create((folder / "a/b/c").c_str(), true).IsError());
    EXPECT_TRUE(IsFolder(folder / "a/b/c"));
    EXPECT_FALSE(CZeDirectory::Create((folder / "a/b/c").c_str(), true).IsError());
    EXPECT_FALSE(CZeDirectory::Create("/", false).IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeDirectory::Create(nullptr, false), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeDirectory::Create("", true), 87));
}

TEST(CZeDirectoryTest, Remove)
{
    TempFolder folder;
    const std::string tree = folder / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    files_test::makeTree(tree, {"sub"}, {"f", "sub/g"});
    // Without the recursive flag a folder with contents is refused, and the check on "/f" below
    // shows that nothing inside was deleted on the way.
    CZeError error = CZeDirectory::Remove(tree.c_str(), false, false);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Folder=[" + tree + "]"), std::string::npos) << error.AsString();
    EXPECT_TRUE(testfiles::Exists(tree + "/f"));
    error = CZeDirectory::Remove(tree.c_str(), false, true); // the retry form, still not empty
    EXPECT_TRUE(error.IsError());
    EXPECT_FALSE(CZeDirectory::Remove(tree.c_str(), true, false).IsError());
    EXPECT_FALSE(testfiles::Exists(tree));
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeDirectory::Remove(nullptr, DWORD(0)), 87));
}

TEST(CZeDirectoryTest, Copy)
{
    TempFolder folder;
    const std::string source = folder / "src";
    const std::string target = folder / "dst";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    // The folder "keep.log" fits the pattern used later and "skip" does not, though "skip/d.log"
    // does. Each file holds its own relative path as content, so a copy that lands in the wrong
    // place can be told by its text.
    files_test::makeTree(source, {"keep.log", "skip", "keep.log/inner"}, {"a.log", "b.txt", "keep.log/c.log", "skip/d.log"});
    // Opening a FIFO for reading normally blocks until a writer appears, so a copy that did not
    // skip it could hang. Its name fits "*.log", so the pattern alone does not keep it out.
    ASSERT_EQ(::mkfifo((source + "/pipe.log").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(source.c_str(), (source + "/keep.log/back.log").c_str()), 0); // a cycle

    CZeError error = CZeDirectory::Copy(source.c_str(), target.c_str(), true, "*", true);
    // The destination has to exist beforehand; Copy reports it as a bad parameter and does not
    // create it.
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_NE(error.AsString().find("pDstDir [" + target + "] does not exists"), std::string::npos);
    EXPECT_FALSE(testfiles::Exists(target));

    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    // A link in the destination is never written through.
    testfiles::WriteFile(folder / "victim", "v");
    ASSERT_EQ(::symlink((folder / "victim").c_str(), (target + "/a.log").c_str()), 0);
    error = CZeDirectory::Copy(source.c_str(), target.c_str(), true, "*.log", true);
    // The link at the target's place makes the copy fail with ELOOP, and the file it points to
    // keeps its "v". The link has to be removed before the next attempt can succeed.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ELOOP)) << error.AsString();
    EXPECT_EQ(testfiles::ReadFile(folder / "victim"), "v");
    ASSERT_EQ(::unlink((target + "/a.log").c_str()), 0);

    error = CZeDirectory::Copy(source.c_str(), target.c_str(), true, "*.log", true);
    ASSERT_FALSE(error.IsError()) << error.AsString();
    EXPECT_EQ(testfiles::ReadFile(target + "/a.log"), "a.log");
    EXPECT_EQ(testfiles::ReadFile(target + "/keep.log/c.log"), "keep.log/c.log");
    EXPECT_FALSE(testfiles::Exists(target + "/b.txt"));
    // The pattern applies to folders as well as files: "skip" is not entered, so its matching
    // "d.log" is not copied either.
    EXPECT_FALSE(testfiles::Exists(target + "/skip"));
    EXPECT_FALSE(testfiles::Exists(target + "/keep.log/inner")); // "inner" does not match
    EXPECT_FALSE(testfiles::Exists(target + "/pipe.log"));      // a FIFO is skipped

    // A destination inside the source ends.
    const std::string inside = source + "/keep.log/inner";
    // The target lies below the folder being read, so the copy could meet its own output. The last
    // check makes sure that it does not descend into what it has just written.
    EXPECT_FALSE(CZeDirectory::Copy(source.c_str(), inside.c_str(), true, "*", true).IsError());
    EXPECT_TRUE(testfiles::Exists(inside + "/a.log"));
    EXPECT_FALSE(testfiles::Exists(inside + "/keep.log/inner/keep.log"));
}

struct Visit {
    std::vector<std::string> seen;
    std::string failOn;
};

// Cuts the folder after its last "/tree" (5 characters), so the results do not depend on the
// temporary path, and marks folders with a closing slash: folder ".../tree/a" with name "b"
// becomes "/a/b/". The path must contain "/tree", and no folder below may have a name starting
// with "tree".
CZeError Record(const char* folder, const char* name, bool isFolder, void* context)
{
    Visit* visit = static_cast<Visit*>(context);
    std::string f = folder;
    f = f.substr(f.rfind("/tree") + 5);
    // Recorded before the failure test, so the entry that stops a walk is still the last one in
    // the list.
    visit->seen.push_back(f + "/" + name + (isFolder ? "/" : ""));
    if (visit->failOn == name)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 1223, "stop");
    return CZeError::Success();
}

TEST(CZeDirectoryTest, Walk)
{
    TempFolder folder;
    const std::string tree = folder / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    // One entry per folder, so the order does not depend on the directory's own order.
    files_test::makeTree(tree, {"a", "a/b"}, {"a/b/f"});
    // Depth counts the levels entered below the start: 0 reports only its direct entries, 1 also
    // goes into "a", and -1 has no limit. Depth-first reports a folder after its contents, so
    // depth 1 turns "/a/", "/a/b/" into "/a/b/", "/a/".
    struct Row {
        int depth;
        bool depthFirst;
        std::vector<std::string> expected;
    } rows[] = {
        {0, false, {"/a/"}},
        {1, false, {"/a/", "/a/b/"}},
        {-1, false, {"/a/", "/a/b/", "/a/b/f"}},
        {0, true, {"/a/"}},
        {1, true, {"/a/b/", "/a/"}},
        {-1, true, {"/a/b/f", "/a/b/", "/a/"}},
    };
    for (const Row& r : rows) {
        Visit visit;
        EXPECT_FALSE(CZeDirectory::Walk(tree.c_str(), &visit, r.depth, r.depthFirst, &Record).IsError());
        EXPECT_EQ(visit.seen, r.expected) << r.depth << " " << r.depthFirst;
    }
    Visit failing;
    failing.failOn = "b";
    CZeError error = CZeDirectory::Walk(tree.c_str(), &failing, -1, false, &Record);
    // The callback's own error comes back from Walk, and the walk ends there: "/a/b/f" is not
    // reported.
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 1223));
    EXPECT_EQ(failing.seen, (std::vector<std::string>{"/a/", "/a/b/"}));
    // A link to an ancestor is reported, not entered again.
    ASSERT_EQ(::symlink(tree.c_str(), (tree + "/a/b/up").c_str()), 0);
    Visit cycle;
    EXPECT_FALSE(CZeDirectory::Walk(tree.c_str(), &cycle, -1, true, &Record).IsError());
    // The link appears once, with a closing slash because it leads to a folder. With "a", "b" and
    // "f" that makes four entries; entering it would repeat them.
    EXPECT_EQ(std::count(cycle.seen.begin(), cycle.seen.end(), "/a/b/up/"), 1);
    EXPECT_EQ(cycle.seen.size(), 4u);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeDirectory::Walk("", &cycle, 0, true, &Record), 87));
}

TEST(CZeDirectoryTest, WalkOfOtherNames)
{
    TempFolder folder;
    const std::string tree = folder / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    // Non-ASCII names (UTF-8, and a byte that is no UTF-8) go through the name conversion of
    // the path test; a dangling link is no folder.
    files_test::makeTree(tree, {"\xC3\xA9"}, {"\xC3\xA9/f"});
    ASSERT_EQ(::mkdir((tree + "/\xC3\xA9/\xE9").c_str(), 0755), 0);
    // The link's target does not exist, so it is expected below without a closing slash.
    ASSERT_EQ(::symlink((folder / "missing").c_str(), (tree + "/\xC3\xA9/\xE9/gone").c_str()), 0);
    Visit visit;
    EXPECT_FALSE(CZeDirectory::Walk(tree.c_str(), &visit, -1, false, &Record).IsError());
    // The inner folder has two entries, whose order is not fixed. The sort goes by unsigned byte,
    // which puts "f" before 0xE9.
    std::sort(visit.seen.begin(), visit.seen.end());
    EXPECT_EQ(visit.seen, (std::vector<std::string>{"/\xC3\xA9/", "/\xC3\xA9/f", "/\xC3\xA9/\xE9/",
                                                   "/\xC3\xA9/\xE9/gone"}));
    // A start folder with its "/" behind joins the same paths.
    Visit slash;
    EXPECT_FALSE(CZeDirectory::Walk((tree + "/").c_str(), &slash, -1, true, &Record).IsError());
    EXPECT_EQ(slash.seen.size(), 4u);
    // The start folder is passed on as given, so its own slash and the one Record adds both
    // remain. Being depth-first, the walk reports the top folder last.
    EXPECT_EQ(slash.seen.back(), "//\xC3\xA9/");
}

TEST(CZeDirectoryTest, EmptinessAndSpace)
{
    TempFolder folder;
    EXPECT_TRUE(CZeDirectory::IsEmpty(folder.path().c_str()));
    testfiles::WriteFile(folder / "x", "x");
    EXPECT_FALSE(CZeDirectory::IsEmpty(folder.path().c_str()));
    bool empty = true;
    // The form that returns a bool also says false for a missing folder, so false does not mean
    // that there are entries. The form with an output parameter tells the cases apart by its
    // error.
    EXPECT_FALSE(CZeDirectory::IsEmpty((folder / "none").c_str()));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeDirectory::IsEmpty((folder / "none").c_str(), empty), ENOENT));
    unsigned long long total = 0;
    unsigned long long available = 0;
    EXPECT_FALSE(CZeDirectory::GetSpaceUsage(folder.path().c_str(), &total, &available).IsError());
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeDirectory::GetSpaceUsage((folder / "none").c_str(), nullptr, nullptr), ENOENT));
}

} // namespace
