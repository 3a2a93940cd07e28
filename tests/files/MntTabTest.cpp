/*
 * Runs the mount table readers and the lookups over them against fixture text in place of the
 * system's table. A test that needs a table builds a MountTableFixture, which writes the text to a
 * file in a temporary folder and redirects the readers there, then reads it back as a record
 * chain, a map or a list of entries. The redirection is shared state that the fixture's destructor
 * clears, so fixtures must follow one another and not nest. Records from the chain and map forms
 * belong to the test, which releases them one by one with std::free.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/FilesTestHooks.h"
#include "files/YwMntTab.h"
#include "support/TestFiles.h"
#include "ywmnttab.h"

namespace {

using files_test::TempFolder;

// Points the readers at a fixture table for the test's scope.
class MountTableFixture {
public:
    // m_folder is declared before m_path, so the folder exists by the time the path is built from
    // it; swapping the two members would break this.
    explicit MountTableFixture(const std::string& content) : m_path(m_folder / "mtab")
    {
        Write(content);
        // The file is written first, so the readers are never pointed at a table that does not
        // exist yet.
        files_internal::SetMountTablePath(m_path);
    }
    // A destructor's body runs before the members are destroyed, so the redirection ends while the
    // folder object still exists. No earlier path is restored: an inner fixture would also end the
    // redirection of an outer one.
    ~MountTableFixture() { files_internal::SetMountTablePath(std::string()); }
    // Writes to the same path again, so a test can change the table halfway without redirecting
    // the readers a second time.
    void Write(const std::string& content) { testfiles::WriteFile(m_path, content); }
    const std::string& path() const { return m_path; }
    // A name inside an existing folder that no test creates, so looking it up fails with ENOENT.
    std::string missing() const { return m_folder / "none"; }

private:
    TempFolder m_folder;
    std::string m_path;
};

// Collects the chain's pointers in chain order; a null chain gives an empty vector. The records
// still belong to the chain, so the vector must not be used after FreeAll.
std::vector<YwMntEntry*> Records(YwMntEntry* first)
{
    std::vector<YwMntEntry*> out;
    for (; first != nullptr; first = first->next)
        out.push_back(first);
    return out;
}

void FreeAll(YwMntEntry* first)
{
    while (first != nullptr) {
        // The link is read before the record is released, since it lives inside that record.
        YwMntEntry* next = first->next;
        std::free(first);
        first = next;
    }
}

TEST(MntTabTest, RecordLayout)
{
    // The numbers agree with the field limits pinned by the later tests: an 8-byte link and 1,024
    // bytes of fsname give 1032, then 1,024 for dir and 256 each for type and opts give 2568.
    EXPECT_EQ(sizeof(YwMntEntry), 2576u);
    EXPECT_EQ(offsetof(YwMntEntry, dir), 1032u);
    EXPECT_EQ(offsetof(YwMntEntry, cluster), 2568u);
}

TEST(MntTabTest, ReverseOrderAndTrailingSlashes)
{
    MountTableFixture table("/dev/sda1 / ext4 rw 0 0\n/dev/sda2 /boot/ ext4 rw 0 0\n"
                            "/dev/sda3 /mnt/data// xfs rw,noatime 0 0\n");
    char text[64] = "untouched";
    // The odd start values tell a call that sets status to 0 and leaves the text alone from one
    // that does the reverse.
    int status = 7;
    YwMntEntry* first = ywReadMntTabNew(text, sizeof text, nullptr, &status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "untouched");
    std::vector<YwMntEntry*> records = Records(first);
    ASSERT_EQ(records.size(), 3u);
    // The last line of the table comes first in the chain. Trailing slashes are dropped, so
    // "/mnt/data//" reads as "/mnt/data", but the root keeps its single slash.
    EXPECT_STREQ(records[0]->dir, "/mnt/data");
    EXPECT_STREQ(records[0]->fsname, "/dev/sda3");
    EXPECT_STREQ(records[0]->type, "xfs");
    EXPECT_STREQ(records[0]->opts, "rw,noatime");
    EXPECT_STREQ(records[1]->dir, "/boot");
    EXPECT_STREQ(records[2]->dir, "/");
    FreeAll(first);
}

TEST(MntTabTest, ClusterMarks)
{
    MountTableFixture table("s1 /a nfs4 rw 0 0\ns2 /b NFS rw 0 0\ns3 /c vxfs rw,cluster 0 0\n"
                            "s4 /d vxfs rw,CLUSTER 0 0\ns5 /e gpfs rw 0 0\ns6 /f ext4 rw 0 0\ns7 /g ocfs2 rw 0 0\n"
                            "s8 /h Lustre rw 0 0\n");
    // In the built-in row /c counts through its "cluster" option while /d with "CLUSTER" does not,
    // so the option's case matters; the type's case does not, as NFS and Lustre show. A caller's
    // list replaces the built-in one: with "VXFS" both /c and /d count and the nfs rows no longer
    // do.
    struct Row {
        const char* list; // null: the built-in list
        const char* expected; // cluster flags of /a ... /h
    } rows[] = {
        {nullptr, "11101011"},
        {"VXFS", "00110000"},
        {"gpfs", "00001000"},
        {"NFS4", "11000000"}, // a plain substring test: NFS lies inside NFS4
    };
    for (const Row& row : rows) {
        YwMntEntry* first = ywReadMntTabNew(nullptr, 0, row.list, nullptr);
        ASSERT_NE(first, nullptr);
        // Each mount point is one letter, so its distance from 'a' is its place in the string. A
        // line that gave no record would leave a '?' and fail the comparison.
        std::string flags(8, '?');
        for (YwMntEntry* r : Records(first))
            flags[static_cast<size_t>(r->dir[1] - 'a')] = r->cluster ? '1' : '0';
        EXPECT_EQ(flags, row.expected) << (row.list != nullptr ? row.list : "built-in");
        FreeAll(first);
    }
    // A caller list of any length.
    std::string longList(2000, 'X');
    // The only useful name stands after 2,000 other characters, so a list cut to a short buffer
    // would lose it and leave /c and /d unmarked.
    longList += ":VXFS";
    YwMntEntry* first = ywReadMntTabNew(nullptr, 0, longList.c_str(), nullptr);
    ASSERT_NE(first, nullptr);
    for (YwMntEntry* r : Records(first))
        EXPECT_EQ(r->cluster, (std::strcmp(r->dir, "/c") == 0 || std::strcmp(r->dir, "/d") == 0) ? 1 : 0) << r->dir;
    FreeAll(first);
}

TEST(MntTabTest, LongOptionsAndTypesAreCut)
{
    // The options are 3 + 300 + 8 = 311 bytes long, so the cut at 255 falls among the 'o's and the
    // stored text no longer holds ",cluster". The flag must therefore come from the whole line.
    const std::string opts = "rw," + std::string(300, 'o') + ",cluster";
    const std::string type(280, 't');
    MountTableFixture table("s /m " + type + " " + opts + " 0 0\ns2 /v vxfs " + opts + " 0 0\n");
    YwMntEntry* first = ywReadMntTab(nullptr, 0);
    ASSERT_NE(first, nullptr);
    std::vector<YwMntEntry*> records = Records(first);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(std::string(records[1]->opts), opts.substr(0, 255));
    EXPECT_EQ(std::string(records[1]->type), type.substr(0, 255));
    // The cluster option past byte 255 still counts.
    EXPECT_EQ(std::string(records[0]->dir), "/v");
    EXPECT_EQ(records[0]->cluster, 1);
    FreeAll(first);
}

// A source of blanks as the kernel writes it: each one escaped.
std::string Blanks(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "\\040";
    return text;
}

// Lines that do not fit a record, or that are no entry, give no record; every other line of
// the table still does, and the kernel's octal escapes are decoded.
TEST(MntTabTest, NoRecordFromALineThatWouldBeCut)
{
    const std::string base = "/scratch/home/attacker";
    // In the first row 1,023 escaped blanks take 4,092 bytes and two separators make 4,094, so
    // byte 4,095 is the slash that opens the mount point. Decoded, those blanks are 1,023 bytes
    // and still fit, whereas 1,024 do not. In the escapes row "\9" stays as written because 9 is
    // no octal digit. The last row ends without a newline and its final line still counts.
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> dirs; // expected mount points, in table order
        std::vector<std::string> sources;
    } rows[] = {
        {"a 4,200-byte line whose cut at 4,095 bytes would read as /", Blanks(1023) + "  " + base +
             "/m tmpfs rw," + std::string(60, 'o') + " 0 0\nreal / ext4 rw 0 0\n",
         {base + "/m", "/"}, {std::string(1023, ' '), "real"}},
        {"a source of 1,024 blanks", Blanks(1024) + " " + base + "/m tmpfs rw 0 0\nreal / ext4 rw 0 0\n", {"/"},
         {"real"}},
        {"a source of 4,200 bytes",
         std::string(4200, 's') + " " + base + "/m tmpfs rw 0 0\nreal / ext4 rw 0 0\n", {"/"}, {"real"}},
        {"a mount point of 1,100 bytes",
         "t " + base + "/" + std::string(600, 'a') + "/" + std::string(470, 'b') + " tmpfs rw 0 0\nreal / ext4 rw 0 0\n",
         {"/"}, {"real"}},
        {"a mount point of exactly 1,023 bytes", "t /" + std::string(1022, 'c') + " tmpfs rw 0 0\n",
         {"/" + std::string(1022, 'c')}, {"t"}},
        {"the kernel's escapes",
         "my\\040disk /mnt/with\\040blank\\011tab\\134slash\\012line ext4 rw 0 0\nx /a\\9 ext4 rw 0 0\n",
         {"/mnt/with blank\ttab\\slash\nline", "/a\\9"}, {"my disk", "x"}},
        {"a comment, an empty line and blanks",
         "# a comment\n\n   \n\t# indented comment\nr / ext4 rw 0 0\n  h\t/home  ext4 rw 0 0", {"/", "/home"},
         {"r", "h"}},
    };
    for (const Row& row : rows) {
        MountTableFixture table(row.text);
        // This form adds no root record of its own: the tables without a "/" line expect only
        // their own mount points.
        YwMntEntry* first = ywReadMntTab(nullptr, 0);
        ASSERT_NE(first, nullptr) << row.what;
        std::vector<std::string> dirs;
        std::vector<std::string> sources;
        for (YwMntEntry* r : Records(first)) {
            // Inserting at the front undoes the chain's reversed order, so the rows can list their
            // expectations in table order.
            dirs.insert(dirs.begin(), r->dir);
            sources.insert(sources.begin(), r->fsname);
        }
        EXPECT_EQ(dirs, row.dirs) << row.what;
        EXPECT_EQ(sources, row.sources) << row.what;
        FreeAll(first);
    }

    // What the attacker's mount would have won before: the real root answers.
    MountTableFixture table(rows[0].text);
    std::list<YwMntTab::Entry> entries;
    // Guards the row itself: if its text were shortened, the lookup below would pass without
    // meeting an overlong line.
    ASSERT_GT(rows[0].text.size(), 4200u);
    ASSERT_FALSE(YwMntTab::getAll(entries).IsError());
    const YwMntTab::Entry* found = YwMntTab::find(entries, "/etc/passwd");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fsname, "real");
    EXPECT_EQ(found->type, "ext4");
}

TEST(MntTabTest, MissingEmptyAndUnreadableTables)
{
    MountTableFixture table("");
    char text[32];
    // The filler shows which bytes a call touches: the first must stay 'x' while the last becomes
    // NUL.
    std::memset(text, 'x', sizeof text);
    // Empty: null, no message, the last byte NUL.
    EXPECT_EQ(ywReadMntTab(text, sizeof text), nullptr);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(text[sizeof text - 1], '\0');
    // A zero size is never written.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(ywReadMntTab(text, 0), nullptr);
    EXPECT_EQ(text[sizeof text - 1], 'x');
    // The chain reader treats a missing table like an empty one and gives no message, while getAll
    // reports ENOENT and adds nothing, not even a root entry.
    files_internal::SetMountTablePath(table.missing());
    EXPECT_EQ(ywReadMntTab(text, sizeof text), nullptr);
    EXPECT_EQ(text[0], 'x');
    std::list<YwMntTab::Entry> entries;
    CZeError error = YwMntTab::getAll(entries);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT)) << error.AsString();
    EXPECT_TRUE(entries.empty());
    // A stat that fails for another reason than a missing file: its message, cut to the buffer.
    const std::string notFolder = table.path() + "/x";
    // The table is a regular file, so a name below it fails with ENOTDIR instead of ENOENT.
    files_internal::SetMountTablePath(notFolder);
    char small[16];
    EXPECT_EQ(ywReadMntTab(small, sizeof small), nullptr);
    // "Failed to stat " is 15 characters, which with the NUL fills the 16 bytes exactly.
    EXPECT_EQ(std::string(small), "Failed to stat ");
    char large[1024];
    EXPECT_EQ(ywReadMntTab(large, sizeof large), nullptr);
    EXPECT_EQ(std::string(large), "Failed to stat " + notFolder + ": Not a directory");
    entries.clear();
    error = YwMntTab::getAll(entries);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOTDIR)) << error.AsString();
    EXPECT_NE(error.AsString().find("Not a directory"), std::string::npos) << error.AsString();
}

TEST(MntTabTest, FindInRecords)
{
    MountTableFixture table("r / ext4 rw 0 0\nh /home ext4 rw 0 0\nh2 /home2 ext4 rw 0 0\n");
    YwMntEntry* first = ywReadMntTab(nullptr, 0);
    ASSERT_NE(first, nullptr);
    // A mount point matches only at a component boundary: "/home2x" lies under neither /home nor
    // /home2 and falls back to "/". An empty or relative path matches nothing, even though the
    // root is in the table.
    struct Row {
        const char* path;
        const char* dir; // null: no record
    } rows[] = {{"/home/user", "/home"}, {"/home", "/home"},  {"/home2x", "/"},  {"/home2/a", "/home2"},
                {"/", "/"},              {"", nullptr},       {"rel", nullptr}, {"/x", "/"}};
    for (const Row& row : rows) {
        YwMntEntry* found = ywMntTabFind(first, row.path);
        if (row.dir == nullptr)
            EXPECT_EQ(found, nullptr) << row.path;
        else
            EXPECT_STREQ(found != nullptr ? found->dir : "(null)", row.dir) << row.path;
    }
    EXPECT_EQ(ywMntTabFind(first, nullptr), nullptr);
    FreeAll(first);
}

TEST(MntTabTest, FindInEntries)
{
    MountTableFixture table("r / ext4 rw 0 0\nh /home ext4 rw 0 0\nh2 /home2 ext4 rw 0 0\nm /mnt ext4 rw 0 0\n");
    std::list<YwMntTab::Entry> entries;
    ASSERT_FALSE(YwMntTab::getAll(entries).IsError());
    // Unlike the record test, this one also asks for paths with a trailing slash, which must find
    // the mount point itself.
    struct Row {
        const char* path;
        const char* dir;
    } rows[] = {{"/home/user", "/home"}, {"/home2x", "/"}, {"/mnt/", "/mnt"},  {"/mnt", "/mnt"},
                {"/", "/"},              {"", nullptr},    {"rel/x", nullptr}, {"/home2/", "/home2"}};
    for (const Row& row : rows) {
        const YwMntTab::Entry* found = YwMntTab::find(entries, row.path);
        if (row.dir == nullptr)
            EXPECT_EQ(found, nullptr) << row.path;
        else
            EXPECT_EQ(found != nullptr ? found->dir : "(null)", row.dir) << row.path;
    }
    EXPECT_EQ(YwMntTab::find(entries, nullptr), nullptr);
}

TEST(MntTabTest, GetAllAddsTheRootWhenMissing)
{
    MountTableFixture table("a /data ext4 rw 0 0\nb /data/archive nfs rw 0 0\n");
    std::list<YwMntTab::Entry> entries;
    // An entry already in the list shows that getAll appends: 1 old, 2 from the table and 1 added
    // root make 4.
    entries.push_back(YwMntTab::Entry());
    ASSERT_FALSE(YwMntTab::getAll(entries).IsError());
    ASSERT_EQ(entries.size(), 4u); // not emptied first
    auto it = entries.begin();
    ++it;
    EXPECT_EQ(it->dir, "/data/archive");
    EXPECT_TRUE(it->cluster);
    ++it;
    EXPECT_EQ(it->dir, "/data");
    EXPECT_FALSE(it->cluster);
    const YwMntTab::Entry& root = entries.back();
    EXPECT_EQ(root.fsname, "root-dev");
    EXPECT_EQ(root.dir, "/");
    EXPECT_EQ(root.opts, "default");
    EXPECT_FALSE(root.type.empty());
    EXPECT_FALSE(root.cluster);

    table.Write("a / ext4 rw 0 0\n");
    // Needed because getAll appends. With a "/" line in the table, no second root is added.
    entries.clear();
    ASSERT_FALSE(YwMntTab::getAll(entries).IsError());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().fsname, "a");
}

TEST(MntTabTest, MapFormKeepsTheEarlierLine)
{
    MountTableFixture table("first /data ext4 rw 0 0\nother /x ext4 rw 0 0\nsecond /data xfs rw 0 0\n");
    std::map<std::string, YwMntEntry*, ltstr> entries;
    int status = 5;
    char text[128] = "";
    ASSERT_TRUE(ywReadMntTab(entries, status, nullptr, text, sizeof text));
    EXPECT_EQ(status, 0);
    // Three lines give three entries in a different way: the two /data lines share one key, and
    // the added root is the third.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries["/data"]->fsname, "first");
    EXPECT_STREQ(entries["/"]->fsname, "root-dev");
    for (auto& e : entries)
        std::free(e.second);

    // An empty table makes this form return false without adding the root.
    table.Write("");
    std::map<std::string, YwMntEntry*, ltstr> none;
    EXPECT_FALSE(ywReadMntTab(none, status, nullptr, text, sizeof text));
    EXPECT_TRUE(none.empty());
}

} // namespace
