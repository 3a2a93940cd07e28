// The registry cache: validation by signature, loading, and the saved file on disk.
#include <sys/stat.h>
#include <sys/time.h>

#include "core/FXErrorUtil.h"
#include "registry/RegistryTestRoot.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YwRegCache.h"
#include "support/ReplaceRecorder.h"

namespace {

using regtest::RegistryTest;
// Tests YwRegCache against real files: when it answers from memory, when it wants a reload, and
// what a save leaves on disk. A read with reload false gives EAGAIN if the file has changed, and
// the caller repeats it with reload true. A save writes a side file ending in ".new", syncs it and
// renames it over the old one. Some tests make a step fail through hooks that hold for the whole
// process, so these must be taken out again afterwards.
typedef YwRegCache::ValueMap Map;

// The cache as the registry's keys use it: told where the registry root ends, so that its walk
// starts at the root. (A walk from "/" would also be turned into the emulator's own root under
// the big-endian run.)
class RootedCache {
public:
    CZeError get(const std::string& path, const std::string& name, std::string& value, bool reload)
    {
        return m_cache.get(path, name, value, reload, rootOf(path));
    }
    CZeError getAll(const std::string& path, Map& values, bool reload)
    {
        return m_cache.getAll(path, values, reload, rootOf(path));
    }
    CZeError set(const std::string& path, const std::string& name, const std::string& value)
    {
        return m_cache.set(path, name, value, rootOf(path));
    }
    CZeError setAll(const std::string& path, const Map& values) { return m_cache.setAll(path, values, rootOf(path)); }
    CZeError delValue(const std::string& path, const std::string& name)
    {
        return m_cache.delValue(path, name, rootOf(path));
    }

private:
    // Gives the length of the root when the path begins with it, otherwise 0. With a root
    // "/tmp/r", the path "/tmp/r/K/x" gives 6, while a bare "justaname" gives 0.
    static size_t rootOf(const std::string& path)
    {
        return path.compare(0, regtest::g_root.size(), regtest::g_root) == 0 ? regtest::g_root.size() : 0;
    }
    YwRegCache m_cache;
};

class RegCacheTest : public RegistryTest {
protected:
    // Takes the probe out even when a failed ASSERT left the test early; otherwise saves in later
    // tests would fail too.
    void TearDown() override
    {
        RegistryTestHooks::SetSaveProbe(nullptr);
        RegistryTest::TearDown();
    }
    RootedCache m_cache;
};

// Reads the file back the way the cache does, without the filler.
Map onDisk(const std::string& path)
{
    Map values;
    // The filler stays in the map as ".yw.filler" with an empty value, its spaces being skipped on
    // reading. Expected maps therefore list it, and its changing length does not matter.
    YwRegCache::parse(regtest::readFile(path).c_str(), values);
    return values;
}

TEST_F(RegCacheTest, FirstLookupAsksForTheLockThenLoads)
{
    std::string path = props("K");
    regtest::makeDirs(keyDir("K"));
    // Written past the cache, which so has no record of this file and must not load it unasked.
    regtest::writeFile(path, "a 1\n");
    std::string value;
    CZeError e = m_cache.get(path, "a", value, false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EAGAIN)) << e.AsString();
    EXPECT_NE(e.AsString().find("Key changed on disk. Please lock registry and call again"), std::string::npos);
    ASSERT_FALSE(m_cache.get(path, "a", value, true).IsError());
    EXPECT_EQ(value, "1");
    // Unchanged on disk: answered from memory.
    value.clear();
    ASSERT_FALSE(m_cache.get(path, "a", value, false).IsError());
    EXPECT_EQ(value, "1");
}

// A missing file is not an error for getAll, which clears the map and succeeds. For get it is
// ENOENT, and the caller's value stays as it was.
TEST_F(RegCacheTest, MissingFileAndMissingName)
{
    std::string path = props("Nope");
    std::string value = "untouched";
    CZeError e = m_cache.get(path, "a", value, false);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_NE(e.AsString().find("a doesn't exist in " + path), std::string::npos) << e.AsString();
    EXPECT_EQ(value, "untouched");
    Map all{{"x", "y"}};
    EXPECT_FALSE(m_cache.getAll(path, all, false).IsError());
    EXPECT_TRUE(all.empty());
}

TEST_F(RegCacheTest, SavedFileHasSortedLinesAndOneFillerAndNoTemporary)
{
    std::string path = props("A/B/C");
    ASSERT_FALSE(m_cache.set(path, "sName", "value with  spaces").IsError());
    // The second set must keep the first field: each save writes the whole map, not just the
    // changed pair.
    ASSERT_FALSE(m_cache.set(path, "bFlag", "1").IsError());
    std::string text = regtest::readFile(path);
    // "bFlag 1\n", then the filler, then "sName ...": sorted by name, the filler in its place.
    ASSERT_EQ(text.compare(0, 8, ".yw.fill"), 0) << text;
    std::string::size_type fillerEnd = text.find('\n');
    std::string filler = text.substr(0, fillerEnd);
    // The name and its blank take 11 characters, and up to 63 more spaces follow. As '.' (0x2E)
    // sorts below the letters, the filler is the first line here.
    EXPECT_EQ(filler.compare(0, 11, ".yw.filler "), 0);
    EXPECT_EQ(filler.find_first_not_of(' ', 11), std::string::npos) << "filler holds spaces only";
    EXPECT_LE(filler.size() - 11, 63u);
    EXPECT_EQ(text.substr(fillerEnd + 1), "bFlag 1\nsName value with  spaces\n");
    EXPECT_FALSE(regtest::exists(path + ".new"));
    EXPECT_EQ(onDisk(path), (Map{{".yw.filler", ""}, {"bFlag", "1"}, {"sName", "value with  spaces"}}));

    // Every directory was created below the root; the file's time lies up to 9999 s back.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    time_t now = time(nullptr);
    EXPECT_LE(st.st_mtime, now);
    EXPECT_GE(st.st_mtime, now - 10000);
}

// Whatever the umask, no other user may write a saved key or a folder made for it, and its
// group only when that is the product's group; everyone may still read.
TEST_F(RegCacheTest, SavedFilesAndFoldersAreNeverWritableByOthers)
{
    const mode_t umasks[] = {0, 002, 022, 077};
    int n = 0;
    for (mode_t mask : umasks) {
        // A new top folder for each umask, so that both folders are made under the mask being
        // tried.
        const std::string top = "U" + std::to_string(n++);
        const std::string path = props(top + "/Deeper");
        const mode_t old = umask(mask);
        CZeError e = m_cache.set(path, "program", "/opt/bin/run");
        // The umask belongs to the process, so it is put back before any assertion can leave the
        // test.
        umask(old);
        ASSERT_FALSE(e.IsError()) << e.AsString();
        // Run as root, or with no group of its own to allow, the test accepts no group write at
        // all. Otherwise group write is excused only on entries that belong to that group.
        const gid_t group = getuid() == 0 ? 0 : YwRegCache::getOrvantaGroup();
        for (const std::string& made : {path, keyDir(top + "/Deeper"), keyDir(top)}) {
            struct stat st;
            ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << made << " umask " << mask;
            if (group == 0 || st.st_gid != group) {
                EXPECT_EQ(st.st_mode & S_IWGRP, 0u) << made << " umask " << mask;
            }
            // Readers keep what the umask gives them.
            EXPECT_EQ(st.st_mode & 0444 & ~mask, 0444 & ~mask) << made << " umask " << mask;
        }
    }
}

// Two saves may happen to get the same length, so one differing size among 20 is enough.
TEST_F(RegCacheTest, FillerLengthVariesBetweenSaves)
{
    std::string path = props("F");
    std::set<size_t> sizes;
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(m_cache.setAll(path, Map{{"a", "1"}}).IsError());
        sizes.insert(regtest::readFile(path).size());
    }
    EXPECT_GT(sizes.size(), 1u);
}

TEST_F(RegCacheTest, DelValueOfAbsentNameStillSavesAndCreatesTheKey)
{
    std::string path = props("New/Key");
    ASSERT_FALSE(m_cache.delValue(path, "missing").IsError());
    EXPECT_EQ(onDisk(path), (Map{{".yw.filler", ""}}));
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_FALSE(m_cache.delValue(path, "missing").IsError());
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The new file may be given an inode number that was used before, so the change time is
    // compared as well. A file left alone would match in both.
    EXPECT_FALSE(before.st_ino == after.st_ino && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec &&
                 before.st_ctim.tv_sec == after.st_ctim.tv_sec)
        << "a delete rewrites the file";
}

// Without a slash there is no folder to make or to put the side file in.
TEST_F(RegCacheTest, PathWithoutDirectoryIsRefused)
{
    CZeError e = m_cache.set("justaname", "a", "1");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EINVAL));
    EXPECT_NE(e.AsString().find("Invalid registry file name justaname"), std::string::npos);
}

TEST_F(RegCacheTest, ChangedFileIsNeverServedStale)
{
    // Another writer changes the file in place, keeping size, inode and modification time:
    // the change time still tells it apart.
    std::string path = props("S");
    ASSERT_FALSE(m_cache.set(path, "v", "aaaa").IsError());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    std::string text = regtest::readFile(path);
    std::string::size_type at = text.find("v aaaa");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "v bbbb");
    // Change times move in coarse steps; the pause keeps this write from falling into the same
    // step as the save before it.
    usleep(2000);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites in place with text of equal length, "v aaaa" for "v bbbb", so that size and inode
    // stay the same.
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Puts the modification time back. The call itself moves the change time, which a program
    // cannot set this way.
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    struct stat now;
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    // These three make sure the disguise worked: if one of them differed, the test would pass
    // without the change time being looked at.
    ASSERT_EQ(now.st_ino, st.st_ino);
    ASSERT_EQ(now.st_size, st.st_size);
    ASSERT_EQ(now.st_mtime, st.st_mtime);

    std::string value;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(m_cache.get(path, "v", value, false), EAGAIN));
    ASSERT_FALSE(m_cache.get(path, "v", value, true).IsError());
    EXPECT_EQ(value, "bbbb");
}

// A file that is gone gives ENOENT at once, not EAGAIN, because there is nothing to load; the
// value held in memory must not be given out.
TEST_F(RegCacheTest, VanishedFileEmptiesTheEntry)
{
    std::string path = props("V");
    ASSERT_FALSE(m_cache.set(path, "v", "1").IsError());
    unlink(path.c_str());
    std::string value;
    EXPECT_TRUE(FXErrorUtil::IsErrNo(m_cache.get(path, "v", value, false), ENOENT));
}

TEST_F(RegCacheTest, UnstorablePairsAreRefusedAndNothingIsWritten)
{
    std::string path = props("U");
    ASSERT_FALSE(m_cache.set(path, "a", "1").IsError());
    std::string before = regtest::readFile(path);
    // Each pair would read back as something else. The first would add a field "injected" with
    // value "1", a blank or tab would end the name early, and a NUL would end the text.
    const Map bad[] = {
        {{"x", "line\ninjected 1"}},
        {{"x y", "1"}},
        {{"x\tz", "1"}},
        {{"", "1"}},
        {{"x", std::string("a\0b", 3)}},
    };
    for (const Map& m : bad) {
        EXPECT_TRUE(m_cache.setAll(path, m).IsError());
        EXPECT_TRUE(m_cache.set(path, m.begin()->first, m.begin()->second).IsError());
    }
    // Compared byte for byte, since even a save of the same values may change the filler.
    EXPECT_EQ(regtest::readFile(path), before);
}

// The probe is a plain function without data of its own, so the step to fail and the error to give
// are passed in globals. A result of 0 lets the save go on.
int g_failWith = 0;
YwRegCache::SaveStep g_failAt = YwRegCache::SaveWriting;
int failingProbe(YwRegCache::SaveStep step, const char*)
{
    return step == g_failAt ? g_failWith : 0;
}

// Breaks the save at each of four steps in turn. Whichever it is, the error names that step, the
// old file is untouched and the side file is gone.
TEST_F(RegCacheTest, FailedSaveLeavesTheOldFileAndForgetsTheUnsavedValue)
{
    std::string path = props("W");
    ASSERT_FALSE(m_cache.set(path, "v", "old").IsError());
    std::string before = regtest::readFile(path);
    const struct {
        YwRegCache::SaveStep step;
        const char* text;
    } steps[] = {
        {YwRegCache::SaveOpened, "Couldn't open"},
        {YwRegCache::SaveWriting, "Couldn't write"},
        {YwRegCache::SaveSynced, "Couldn't sync"},
        {YwRegCache::SaveVerified, "Data verification failed"},
    };
    for (const auto& s : steps) {
        g_failAt = s.step;
        g_failWith = ENOSPC;
        RegistryTestHooks::SetSaveProbe(failingProbe);
        CZeError e = m_cache.set(path, "v", "new");
        // Taken out before the checks, so that a failing ASSERT does not leave it in place.
        RegistryTestHooks::SetSaveProbe(nullptr);
        ASSERT_TRUE(e.IsError());
        EXPECT_NE(e.AsString().find(s.text), std::string::npos) << e.AsString();
        EXPECT_EQ(regtest::readFile(path), before) << "old file byte for byte";
        EXPECT_FALSE(regtest::exists(path + ".new")) << "no temporary left";
        // The unsaved value is not served from memory.
        std::string value;
        // The failed save drops what was in memory, so the cache treats the file as not yet loaded
        // and asks for a reload, which brings back "old".
        CZeError g = m_cache.get(path, "v", value, false);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(g, EAGAIN)) << g.AsString();
        ASSERT_FALSE(m_cache.get(path, "v", value, true).IsError());
        EXPECT_EQ(value, "old");
    }
}

TEST_F(RegCacheTest, SaveWritesSyncsRenamesAndSyncsTheFolder)
{
    std::string path = props("R");
    regtest::makeDirs(keyDir("R"));
    ASSERT_FALSE(m_cache.set(path, "v", "old").IsError());
    const std::string before = regtest::readFile(path);
    // Set up after the first save, so that the calls compared below are those of the second one.
    testreplace::Recorder recorder(testreplace::kWithRenameAt);
    ASSERT_FALSE(m_cache.set(path, "v", "new").IsError());
    EXPECT_EQ(recorder.calls(keyDir("R")), testreplace::expected(path + ".new", path));

    // A failed sync is a failed save: the old file stays, no temporary is left.
    recorder.failSyncOf(path + ".new");
    const std::string saved = regtest::readFile(path);
    CZeError e = m_cache.set(path, "v", "newer");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
    EXPECT_EQ(regtest::readFile(path), saved) << "old file byte for byte";
    EXPECT_FALSE(regtest::exists(path + ".new"));
    // Shows that the second save did change the file, so that "unchanged" above means its result
    // and not the first one's.
    EXPECT_NE(saved, before);
}

// The first save of a new key makes its folders, each synced into the folder that holds it
// before the values file goes in; a parent that cannot be synced fails the save and takes the
// new folder away, so that the next save makes and syncs it again.
TEST_F(RegCacheTest, FirstSaveOfANewKeySyncsTheFoldersItMade)
{
    char resolved[PATH_MAX];
    // The folder syncs are compared under the resolved root, which differs from root() if a link
    // lies on the way.
    ASSERT_NE(realpath(root().c_str(), resolved), nullptr);
    const std::string top = resolved;
    const std::string path = props("N/M");
    {
        // The block ends this recorder, and its failure with it, before the next one is set up.
        testreplace::Recorder recorder(testreplace::kWithRenameAt);
        recorder.failFolderSyncOf(keyDir("N"));
        CZeError e = m_cache.set(path, "v", "1");
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EIO)) << e.AsString();
        EXPECT_NE(e.AsString().find("Couldn't sync " + keyDir("N")), std::string::npos) << e.AsString();
        // N stays because it was already synced into the root; M goes because its entry in N could
        // not be.
        EXPECT_FALSE(regtest::exists(keyDir("N/M")));
        EXPECT_TRUE(regtest::exists(keyDir("N")));
    }
    testreplace::Recorder recorder(testreplace::kWithRenameAt);
    ASSERT_FALSE(m_cache.set(path, "v", "1").IsError());
    // N is still there from the failed save, so just M is made, and only N needs a sync before the
    // file's own calls.
    std::vector<std::string> calls = {"folder sync " + top + "/N"};
    for (const std::string& c : testreplace::expected(path + ".new", path))
        calls.push_back(c);
    EXPECT_EQ(recorder.calls(root()), calls);
    recorder.clear();
    ASSERT_FALSE(m_cache.set(props("P/Q"), "v", "1").IsError());
    // Here both folders are new: P is synced into the root first, then Q into P, so that no folder
    // is on disk without the one above it.
    calls = {"folder sync " + top, "folder sync " + top + "/P"};
    for (const std::string& c : testreplace::expected(props("P/Q") + ".new", props("P/Q")))
        calls.push_back(c);
    EXPECT_EQ(recorder.calls(root()), calls);
}

int g_renameError = 0;
// Takes the place of the rename call, with the same arguments: it moves nothing and reports
// g_renameError through errno.
int failingRename(int, const char*, int, const char*)
{
    errno = g_renameError;
    return -1;
}

// A failed rename says so in the words the save has always used.
TEST_F(RegCacheTest, AFailedRenameIsReportedAsSuch)
{
    const std::string path = props("F");
    ASSERT_FALSE(m_cache.set(path, "v", "old").IsError());
    const std::string before = regtest::readFile(path);
    g_renameError = EACCES;
    // Replaces the rename alone. The null entries leave the other calls as they are, so the save
    // runs normally up to that point.
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, &failingRename});
    CZeError e = m_cache.set(path, "v", "new");
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EACCES)) << e.AsString();
    EXPECT_NE(e.AsString().find("rename(" + path + ".new, " + path + ") failed"), std::string::npos)
        << e.AsString();
    EXPECT_EQ(regtest::readFile(path), before);
    EXPECT_FALSE(regtest::exists(path + ".new"));
}

// Opening the side file's name and following the link would overwrite the victim. The save must
// put its own file there instead.
TEST_F(RegCacheTest, PlantedLinkAtTheTemporaryIsNotFollowed)
{
    std::string path = props("L");
    regtest::makeDirs(keyDir("L"));
    std::string victim = root() + "/victim";
    regtest::writeFile(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), (path + ".new").c_str()), 0);
    ASSERT_FALSE(m_cache.set(path, "a", "1").IsError());
    EXPECT_EQ(regtest::readFile(victim), "precious\n");
    EXPECT_EQ(onDisk(path), (Map{{".yw.filler", ""}, {"a", "1"}}));
    struct stat st;
    // lstat does not follow links, so this would catch the planted link itself having been renamed
    // onto the key's name.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(RegCacheTest, LeftoverTemporaryIsReplaced)
{
    std::string path = props("T");
    regtest::makeDirs(keyDir("T"));
    // Stands for a side file left by a save that was broken off. Were its text kept, it would be
    // read back as a field named "garbage".
    regtest::writeFile(path + ".new", "garbage garbage garbage garbage garbage\n");
    ASSERT_FALSE(m_cache.set(path, "a", "1").IsError());
    EXPECT_FALSE(regtest::exists(path + ".new"));
    EXPECT_EQ(onDisk(path), (Map{{".yw.filler", ""}, {"a", "1"}}));
}

} // namespace
