/*
 * Tests the skipFS singleton: its ignore lists for types and directories, how it turns filesystem
 * magic numbers and device majors into type names, and its per-device cache. Tests that need fixed
 * answers call Fake(), which routes the statfs and stat probes to functions reading one shared
 * table; the others query the real system. Because the singleton and that table outlive each test,
 * the fixture sets the type list and cache switch before a test and removes the fakes after it.
 * Answers must be in the table before GetFsType is called.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "files/FilesTestHooks.h"
#include "files/skipFS.h"

namespace {

using files_test::LogCapture;
using files_test::TempFolder;

// Answers of the faked probe calls, by path.
struct FakeProbes {
    // Guards the three maps while a fake probe, or the clean-up after a test, works on them.
    std::mutex mutex;
    std::map<std::string, long long> magic; // a missing path fails with ENOENT
    std::map<std::string, dev_t> device;    // a missing path falls back to the real stat
    std::map<std::string, int> statfsCalls;
};

FakeProbes& Fakes()
{
    // The probe hooks are plain function pointers with no context argument, so the fakes reach
    // their data through this one static object, built on first use.
    static FakeProbes fakes;
    return fakes;
}

int FakeStatfs(const char* path, struct statfs* info)
{
    FakeProbes& f = Fakes();
    std::lock_guard<std::mutex> guard(f.mutex);
    // Counted before the lookup, so a call that ends in ENOENT counts as well.
    ++f.statfsCalls[path];
    auto found = f.magic.find(path);
    if (found == f.magic.end()) {
        errno = ENOENT;
        return -1;
    }
    std::memset(info, 0, sizeof *info);
    info->f_type = static_cast<decltype(info->f_type)>(found->second);
    return 0;
}

int FakeStat(const char* path, struct stat* info)
{
    FakeProbes& f = Fakes();
    std::unique_lock<std::mutex> guard(f.mutex);
    auto found = f.device.find(path);
    if (found == f.device.end()) {
        // The iterator is not used past this point, so the lock can go before the real system call
        // runs.
        guard.unlock();
        return ::stat(path, info);
    }
    std::memset(info, 0, sizeof *info);
    info->st_dev = found->second;
    info->st_mode = S_IFDIR | 0755;
    return 0;
}

class SkipFSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The singleton still holds what an earlier test set, so both settings are put back to a
        // known state here.
        skipFS::getInstance().SetIgnoreFSTypes("");
        skipFS::getInstance().SetFSCacheEnabled(false);
    }
    void TearDown() override
    {
        // The fakes are unhooked before their tables are emptied, so no probe made through them
        // finds a half-cleared table.
        files_internal::SetFsProbeCalls(nullptr, nullptr);
        skipFS::getInstance().SetFSCacheEnabled(false);
        FakeProbes& f = Fakes();
        std::lock_guard<std::mutex> guard(f.mutex);
        f.magic.clear();
        f.device.clear();
        f.statfsCalls.clear();
    }
    void Fake() { files_internal::SetFsProbeCalls(&FakeStatfs, &FakeStat); }
    static void SetMagic(const std::string& path, long long magic) { Fakes().magic[path] = magic; }
    static void SetDevice(const std::string& path, dev_t device) { Fakes().device[path] = device; }
    // A path that was never asked reads as 0, because operator[] inserts a zero count for it.
    static int StatfsCalls(const std::string& path) { return Fakes().statfsCalls[path]; }
    static std::string TypeOf(const std::string& path)
    {
        // The flag is required by the call but dropped here; tests that check it call GetFsType
        // directly.
        bool skip = false;
        return skipFS::getInstance().GetFsType(path, skip, nullptr);
    }
};

TEST_F(SkipFSTest, IgnoreTypeLists)
{
    skipFS& fs = skipFS::getInstance();
    const std::string kDefault =
        ":nfs:nfs3:nfs4:autofs:lofs:tmpfs:proc:ctfs:udf:cifs:smbfs:debugfs:devfs::iso9660:isofs:openpromfs:devfs:"
        "procfs:nsspool:sysfs:floppy:ufs:devpts:devtmpfs:";
    ASSERT_EQ(kDefault.size(), 152u);
    // A list is stored with a colon at both ends, and only a missing one is added: "x:" gains just
    // the leading colon. Blanks are kept, as ": a: b :" shows.
    struct Row {
        const char* given;
        std::string stored;
    } rows[] = {{"nfs:cifs", ":nfs:cifs:"}, {"", kDefault}, {":x", ":x:"}, {"x:", ":x:"}, {":a: b :", ":a: b :"}};
    for (const Row& row : rows) {
        fs.SetIgnoreFSTypes(row.given);
        EXPECT_EQ(fs.GetIgnoreFSTypes(), row.stored) << row.given;
    }
    fs.SetIgnoreFSTypes("");
    EXPECT_TRUE(fs.isSkipFS(std::string("devfs")));
    EXPECT_FALSE(fs.isSkipFS(std::string("ext3")));
    EXPECT_TRUE(fs.isSkipFS(std::string(""))); // the list's empty entry
    // The name returned for a failed probe is not in the default list, so a failure alone does not
    // make a path skipped.
    EXPECT_FALSE(fs.isSkipFS(std::string("Error")));
}

TEST_F(SkipFSTest, SkipDirectoriesAreWholeEntries)
{
    skipFS& fs = skipFS::getInstance();
    // Each call adds to the list instead of replacing it, since all three entries are found below.
    // The fixture does not remove them, so these paths should stay unique to this test.
    fs.setIgnoreDirs("/skiptest/plain");
    fs.setIgnoreDirs("/skiptest/slash/");
    fs.setIgnoreDirs("/skiptest/a:/skiptest/b");
    EXPECT_TRUE(fs.isSkipDir("/skiptest/plain"));
    EXPECT_TRUE(fs.isSkipDir("/skiptest/plain/"));
    EXPECT_TRUE(fs.isSkipDir("/skiptest/slash"));
    EXPECT_TRUE(fs.isSkipDir("/skiptest/slash/"));
    // Matching is by whole path apart from a trailing slash: neither a child nor the parent of an
    // entry is skipped.
    EXPECT_FALSE(fs.isSkipDir("/skiptest/plain/x"));
    EXPECT_FALSE(fs.isSkipDir("/skiptest"));
    // One entry holding a ":": the name after it is not an entry of its own.
    EXPECT_TRUE(fs.isSkipDir("/skiptest/a:/skiptest/b"));
    EXPECT_FALSE(fs.isSkipDir("/skiptest/b"));
    EXPECT_FALSE(fs.isSkipDir("/skiptest/a"));
}

TEST_F(SkipFSTest, MagicTable)
{
    Fake();
    struct Row {
        long long magic;
        // The name can coexist with the major() macro, which expands only when a parenthesis
        // follows.
        unsigned int major;
        const char* type;
    } rows[] = {
        {0xEF53, 8, "ext3"},          {0xFF534D42, 8, "cifs"},     {0xFE534D42, 8, "cifs"},
        {0x6969, 8, "nfs"},           {0x9FA0, 8, "proc"},         {0x9FA1, 8, "openpromfs"},
        {0x58465342, 8, "xfs"},       {0x6E737300, 8, "nsspool"},  {0x15013346, 8, "udf"},
        {0x47504653, 8, "gpfs"},      {0x1CD1, 8, "devpts"},       {0x517B, 8, "smbfs"},
        {0x0187, 8, "autofs"},        {0x1373, 8, "devfs"},        {0x62656572, 8, "sysfs"},
        {0x9660, 8, "iso9660"},       {0x01021994, 8, "tmpfs"},    {0x12345678, 8, "305419896"},
        {-5, 8, "-5"},                {0x12345678, 2, "floppy"},   {0xEF53, 2, "ext3"},
    };
    // A negative magic reads back as the platform's f_type holds it (signed long on most
    // targets, unsigned int on some).
    struct statfs probe {};
    // With a signed 64-bit f_type the round trip gives "-5"; with an unsigned 32-bit one it gives
    // "4294967291".
    probe.f_type = static_cast<decltype(probe.f_type)>(-5);
    const std::string negative = std::to_string(static_cast<long long>(static_cast<uint64_t>(probe.f_type)));
    // Index 18 is the row with magic -5, so adding or removing a row before it means changing this
    // number. The string must outlive the loop, as the row keeps only a pointer.
    rows[18].type = negative.c_str();
    int n = 0;
    for (const Row& row : rows) {
        const std::string path = "/fake/magic/" + std::to_string(n++);
        SetMagic(path, row.magic);
        // Major 2 decides only when the magic is unknown: 0x12345678 becomes "floppy" instead of
        // its decimal form 305419896, while 0xEF53 stays "ext3".
        SetDevice(path, makedev(row.major, 1));
        EXPECT_EQ(TypeOf(path), row.type) << std::hex << row.magic;
    }
    bool skip = false;
    SetMagic("/fake/magic/tmp", 0x01021994);
    SetDevice("/fake/magic/tmp", makedev(8, 1));
    EXPECT_EQ(skipFS::getInstance().GetFsType("/fake/magic/tmp", skip, nullptr), "tmpfs");
    EXPECT_TRUE(skip);
}

TEST_F(SkipFSTest, RealMounts)
{
    struct Row {
        const char* path;
        const char* type;
    } rows[] = {{"/proc", "proc"}, {"/sys", "sysfs"}, {"/dev/pts", "devpts"}};
    // No fakes are installed, so these mounts must exist on the test machine. All three types are
    // in the default ignore list, hence the true result.
    for (const Row& row : rows) {
        std::string type;
        EXPECT_TRUE(skipFS::getInstance().isSkipFS(row.path, type, nullptr)) << row.path;
        EXPECT_EQ(type, row.type);
    }
}

TEST_F(SkipFSTest, MissingPathIsErrorLoggedAtLevelSeven)
{
    LogCapture capture;
    // The line expected below has level 7, so the writer's level is set above that.
    capture.writer().SetDebugLevel(10);
    TempFolder folder;
    const std::string missing = folder / "missing";
    EXPECT_EQ(TypeOf(missing), "Error");
    bool sawStatLine = false;
    for (const auto& line : capture.writer().lines()) {
        EXPECT_NE(line.level, -1) << line.text;
        if (line.text == "stat64 '" + missing + "' failed, errno=2") {
            EXPECT_EQ(line.level, 7);
            sawStatLine = true;
        }
    }
    EXPECT_TRUE(sawStatLine);
}

TEST_F(SkipFSTest, CacheAsksOncePerDeviceAndNeverKeepsAFailure)
{
    Fake();
    skipFS::getInstance().SetFSCacheEnabled(true);
    const dev_t device = makedev(201, 7);
    SetDevice("/fake/cache/a", device);
    SetDevice("/fake/cache/b", device);
    SetDevice("/fake/cache/c", device);
    SetMagic("/fake/cache/b", 0x58465342);
    // The magic differs from b's on purpose: an answer of "xfs" for c can then come only from the
    // cache.
    SetMagic("/fake/cache/c", 0xEF53);
    // a's statfs fails: "Error", not kept for the device.
    EXPECT_EQ(TypeOf("/fake/cache/a"), "Error");
    EXPECT_EQ(TypeOf("/fake/cache/b"), "xfs");
    EXPECT_EQ(StatfsCalls("/fake/cache/b"), 1);
    // c lies on the same device: the cached type, no statfs.
    EXPECT_EQ(TypeOf("/fake/cache/c"), "xfs");
    EXPECT_EQ(StatfsCalls("/fake/cache/c"), 0);
    EXPECT_EQ(TypeOf("/fake/cache/b"), "xfs");
    EXPECT_EQ(StatfsCalls("/fake/cache/b"), 1);
    // The caller's own stat result is used as given.
    struct stat given {};
    given.st_dev = device;
    // Starts as true so that the check below proves the call itself writes false.
    bool skip = true;
    // This path has no faked device or magic, so "xfs" can be reached only through the device
    // number in the passed struct.
    EXPECT_EQ(skipFS::getInstance().GetFsType("/fake/cache/elsewhere", skip, &given), "xfs");
    EXPECT_FALSE(skip);
    // With the cache off every path is asked.
    skipFS::getInstance().SetFSCacheEnabled(false);
    EXPECT_EQ(TypeOf("/fake/cache/c"), "ext3");
    EXPECT_EQ(StatfsCalls("/fake/cache/c"), 1);
}

TEST_F(SkipFSTest, MagicZeroLooksOneLevelDown)
{
    Fake();
    // Real folders are needed because the entry below is found by listing the directory; only the
    // magic numbers are faked, and stat falls back to the real call.
    TempFolder withEntry;
    TempFolder empty;
    ASSERT_EQ(::mkdir((withEntry / "child").c_str(), 0755), 0);
    SetMagic(withEntry.path(), 0);
    SetMagic(withEntry / "child", 0xEF53);
    SetMagic(empty.path(), 0);
    EXPECT_EQ(TypeOf(withEntry.path()), "ext3");
    EXPECT_EQ(TypeOf(empty.path()), "0");
    // An unknown magic below gives that magic; a failed statfs below gives "Error".
    SetMagic(withEntry / "child", 77);
    EXPECT_EQ(TypeOf(withEntry.path()), "77");
    Fakes().magic.erase(withEntry / "child");
    EXPECT_EQ(TypeOf(withEntry.path()), "Error");
}

TEST_F(SkipFSTest, MajorNumber)
{
    struct Row {
        unsigned long long dev;
        // In glibc's layout the major is split: 0x12345 has its low 12 bits, 0x345, in one place
        // and the rest in the top bits, so both parts must be joined. The last row fills the low
        // 32 bits, which shows that no minor bits leak into the major.
        unsigned int major;
    } rows[] = {{makedev(2, 0), 2}, {makedev(8, 17), 8}, {makedev(0x12345, 3), 0x12345}, {makedev(0xFFF, 0xFFFFF), 0xFFF}};
    for (const Row& row : rows) {
        struct stat info {};
        info.st_dev = row.dev;
        EXPECT_EQ(yw_fs_major(&info), row.major);
        EXPECT_EQ(yw_fs_major(&info), major(info.st_dev));
    }
}

} // namespace
