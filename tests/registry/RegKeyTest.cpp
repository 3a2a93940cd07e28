// Registry keys on disk: names, values, sub-keys, deletes and renames, the two error modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/YwException.h"
#include "support/DebugLogCapture.h"
#include "support/OtherUser.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YwRegCache.h"

namespace {

using regtest::RegistryTest;
typedef YwRegKey::ValueMap Map;

class RegKeyTest : public RegistryTest {};

Map fileValues(const std::string& path)
{
    Map values;
    YwRegCache::parse(regtest::readFile(path).c_str(), values);
    values.erase(".yw.filler");
    return values;
}

TEST_F(RegKeyTest, KeyNamesAreNormalisedOrRefused)
{
    const struct {
        const char* name;
        int rc;
        const char* keyName;
    } cases[] = {
        {"\\Orvanta\\Instance001", 0, "Orvanta/Instance001"},
        {"/Orvanta/Instance001/", 0, "Orvanta/Instance001"},
        {"Orvanta", 0, "Orvanta"},
        {"//", -1, ""},
        {"", -1, ""},
        {"Orvanta/../etc", -1, ""},
        {"..", -1, ""},
        {"Orvanta/./x", -1, ""},
        {"Orvanta//x", 0, "Orvanta/x"},
        {"Orvanta\\/Instance001//\\Jobinfo/7", 0, "Orvanta/Instance001/Jobinfo/7"},
        {"Orvanta//..//x", -1, ""},
        {"a\\..\\..\\b", -1, ""},
    };
    for (const auto& c : cases) {
        YwRegKey key(false);
        EXPECT_EQ(key.open(c.name, false), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(key.getKeyName(), c.keyName);
            EXPECT_EQ(key.getKeyPath(), root() + "/" + c.keyName + "/.properties");
        } else {
            EXPECT_FALSE(key.getErrorText().empty());
        }
    }
    YwRegKey key(false);
    key.open("//", false);
    EXPECT_EQ(key.getErrorText(), "YwRegKey::open(): Empty key name passed to YwRegKey::open().");
}

TEST_F(RegKeyTest, ValuesWriteReadAndNormaliseSpaces)
{
    YwRegKey key(true);
    EXPECT_EQ(key.open("Orvanta/Instance001/Base", true), -2);
    EXPECT_EQ(key.getValue("sVERSION"), nullptr) << "open even when missing";
    EXPECT_EQ(key.setValue("a b", "x"), 0);
    EXPECT_EQ(key.setValue("last_run", "  padded"), 0);
    EXPECT_EQ(key.setValue("blank", "   "), 0);
    EXPECT_EQ(key.open("Orvanta/Instance001/Base", true), 0);
    EXPECT_STREQ(key.getValue("a_b"), "x");
    EXPECT_STREQ(key.getValue("last run"), "padded") << "this process sees what the file says";
    std::string text = regtest::readFile(props("Orvanta/Instance001/Base"));
    EXPECT_NE(text.find("a_b x\n"), std::string::npos);

    // Another process reads what the file says: leading blanks are gone, blanks only read empty.
    int rc = regtest::runChild([&] {
        YwRegKey other(true);
        other.open("Orvanta/Instance001/Base", false);
        if (std::string(other.getValue("last_run")) != "padded")
            return 1;
        if (std::string(other.getValue("blank")) != "")
            return 2;
        Map all = other.getAll();
        return all.count(".yw.filler") == 1 && all.at(".yw.filler").empty() ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(RegKeyTest, UnchangedValueIsNotRewritten)
{
    YwRegKey key(true);
    key.open("K", false);
    key.setValue("v", "same");
    struct stat before, after;
    ASSERT_EQ(stat(props("K").c_str(), &before), 0);
    EXPECT_EQ(key.setValue("v", "same"), 0);
    ASSERT_EQ(stat(props("K").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    EXPECT_EQ(key.setValue("v", "other"), 0);
    ASSERT_EQ(stat(props("K").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(RegKeyTest, InjectingValuesAndNamesAreRefused)
{
    YwRegKey key(false);
    key.open("K", false);
    ASSERT_EQ(key.setValue("v", "1"), 0);
    std::string before = regtest::readFile(props("K"));

    EXPECT_EQ(key.setValue("v", "1\nnInjected 1"), -1);
    EXPECT_EQ(key.getErrorText(),
              "YwRegKey::setValue(): Parameter value is not allowed to contain new line characters.");
    for (const char* name : {"a\tb", "a\nb", "a\rb", "a\vb", "a\fb"}) {
        EXPECT_EQ(key.setValue(name, "1"), -1) << name;
        EXPECT_EQ(key.delValue(name), -1) << name;
    }
    for (const Map& m : {Map{{"x", "a\nb"}}, Map{{"x y", "1"}}, Map{{"", "1"}}, Map{{"x", std::string("a\0b", 3)}}}) {
        key.setAll(m);
        EXPECT_FALSE(key.getErrorText().empty());
    }
    EXPECT_EQ(regtest::readFile(props("K")), before);

    // Empty names and unopened handles.
    EXPECT_EQ(key.setValue("", "1"), -1);
    EXPECT_EQ(key.getErrorText(), "YwRegKey::setValue(): Parameter name cannot be empty.");
    YwRegKey closed(false);
    EXPECT_EQ(closed.getValue("v"), nullptr);
    EXPECT_EQ(closed.getErrorText(), "YwRegKey::getValue(): You need to open the key first.");
    // The line-feed test comes before the open test.
    EXPECT_EQ(closed.setValue("v", "a\nb"), -1);
    EXPECT_NE(closed.getErrorText().find("new line"), std::string::npos);
}

TEST_F(RegKeyTest, ThrowingModeThrowsTheSameFailure)
{
    YwRegKey key(true);
    key.open("K", false);
    try {
        key.setValue("v", "a\nb");
        FAIL() << "no exception";
    } catch (const YwException& e) {
        EXPECT_STREQ(e.getFunctionName(), "YwRegKey::setValue");
        EXPECT_EQ(key.getErrorText(), e.formatError());
    }
    key.open("Other", false);
    EXPECT_THROW(key.setRegBase("/tmp"), YwException);
    YwRegKey fresh(false);
    fresh.setRegBase((root() + "/alt").c_str());
    EXPECT_EQ(fresh.getGlobalLockPath(), root() + "/alt/.global.lock");
}

TEST_F(RegKeyTest, MissingRootFailsWritesAndReadsNothing)
{
    YwRegKey key(false);
    key.setRegBase((root() + "/absent").c_str());
    key.open("K", false);
    EXPECT_EQ(key.getValue("v"), nullptr);
    EXPECT_TRUE(key.getErrorText().empty());
    EXPECT_EQ(key.setValue("v", "1"), -1);
    EXPECT_NE(key.getErrorText().find("Unable to open lock file " + root() + "/absent/.global.lock"),
              std::string::npos)
        << key.getErrorText();
}

TEST_F(RegKeyTest, DelValueAndSetAllAndGetAll)
{
    YwRegKey key(true);
    key.open("K", false);
    EXPECT_EQ(key.delValue("missing"), 0);
    EXPECT_EQ(fileValues(props("K")), Map{});
    key.setAll(Map{{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(fileValues(props("K")), (Map{{"a", "1"}, {"b", "2"}}));
    std::list<std::string> names = key.getValueNames();
    EXPECT_EQ(names, (std::list<std::string>{".yw.filler", "a", "b"}));
    EXPECT_EQ(key.delValue("a"), 0);
    EXPECT_EQ(fileValues(props("K")), (Map{{"b", "2"}}));
    YwRegKey missing(true);
    missing.open("Nothing/Here", false);
    EXPECT_TRUE(missing.getAll().empty());
    EXPECT_TRUE(missing.getSubKeyNames().empty());
}

TEST_F(RegKeyTest, SubKeysAreDirectoriesOnly)
{
    YwRegKey key(true);
    for (const char* k : {"P/one", "P/two", "P/three"}) {
        key.open(k, false);
        key.setValue("v", "1");
    }
    regtest::writeFile(keyDir("P") + "/plainfile", "x");
    regtest::writeFile(keyDir("P") + "/.properties.new", "x");
    key.open("P", false);
    key.setValue("v", "1");
    ASSERT_EQ(symlink("one", (keyDir("P") + "/linked").c_str()), 0);
    std::list<std::string> names = key.getSubKeyNames();
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"linked", "one", "three", "two"}));
}

TEST_F(RegKeyTest, DeleteRemovesTheTreeWithoutFollowingLinks)
{
    YwRegKey key(true);
    key.open("Outside/Keep", false);
    key.setValue("v", "precious");
    key.open("D/sub/deeper", false);
    key.setValue("v", "1");
    key.open("D", false);
    key.setValue("v", "1");
    // Links to a directory and a file elsewhere inside the doomed tree.
    ASSERT_EQ(symlink(keyDir("Outside").c_str(), (keyDir("D/sub") + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(props("Outside/Keep").c_str(), (keyDir("D") + "/filelink").c_str()), 0);

    key.open("D", false);
    EXPECT_EQ(key.delSubKey("sub"), 0);
    EXPECT_FALSE(regtest::exists(keyDir("D/sub")));
    EXPECT_TRUE(regtest::exists(props("D")));
    YwRegKey::delKey(root().c_str(), "D");
    EXPECT_FALSE(regtest::exists(keyDir("D")));
    EXPECT_EQ(fileValues(props("Outside/Keep")), (Map{{"v", "precious"}}));

    // A key that is itself a link: the link goes, its target stays.
    ASSERT_EQ(symlink(keyDir("Outside").c_str(), keyDir("L").c_str()), 0);
    YwRegKey::delKey(root().c_str(), "L");
    EXPECT_FALSE(regtest::exists(keyDir("L")));
    EXPECT_TRUE(regtest::exists(props("Outside/Keep")));

    // Missing keys and traversal names.
    EXPECT_NO_THROW(YwRegKey::delKey(root().c_str(), "Missing"));
    EXPECT_THROW(YwRegKey::delKey(root().c_str(), "Outside/../Outside"), YwException);
    YwRegKey parent(false);
    parent.open("Outside", false);
    for (const char* bad : {"", "..", ".", "Keep/../..", "a/b", "a\\b"})
        EXPECT_EQ(parent.delSubKey(bad), -1) << bad;
    EXPECT_TRUE(regtest::exists(props("Outside/Keep")));
}

TEST_F(RegKeyTest, RenameSubKey)
{
    YwRegKey key(false);
    key.open("R/old", false);
    key.setValue("v", "1");
    key.open("R", false);
    EXPECT_EQ(key.renameSubKey("old", "new"), 0);
    EXPECT_TRUE(regtest::exists(props("R/new")));
    EXPECT_EQ(key.renameSubKey("old", "again"), -1);
    EXPECT_EQ(key.getErrorText().rfind("YwRegKey::renameSubKey(): Unable to rename old to again: ", 0), 0u)
        << key.getErrorText();
    EXPECT_EQ(key.renameSubKey("new", "../escaped"), -1);
    EXPECT_EQ(key.renameSubKey("..", "x"), -1);
    EXPECT_FALSE(regtest::exists(keyDir("escaped")));
    // The old path's cached entry is found stale, not served.
    YwRegKey moved(true);
    moved.open("R/new", false);
    EXPECT_STREQ(moved.getValue("v"), "1");
    moved.open("R/old", false);
    EXPECT_EQ(moved.getValue("v"), nullptr);
}

TEST_F(RegKeyTest, ExplicitLockNestsWithOperations)
{
    YwRegKey locker(true);
    locker.open("K", false);
    EXPECT_EQ(locker.lock(YwFileLock::RW), 0);
    YwRegKey key(true);
    key.open("K", false);
    EXPECT_EQ(key.setValue("v", "1"), 0);
    EXPECT_STREQ(key.getValue("v"), "1");
    EXPECT_EQ(locker.unlock(), 0);
    YwRegKey unopened(false);
    EXPECT_EQ(unopened.lock(YwFileLock::RO), -1);
}

// The global lock file is closed to other users, whoever made it: one who could open it could
// hold a read lock and stop every save of the registry for good.
// A lock file that others could have opened is replaced, never narrowed in place: a descriptor
// the other user took before, and the record lock they hold on it, hold nothing.
TEST_F(RegKeyTest, TheGlobalLockFileIsClosedToOtherUsers)
{
    YW_SKIP_UNLESS_ROOT();
    enum Before { kNothing, kOlderVersion0644, kTheOtherUsers, kHeldByTheOtherUser };
    const struct {
        const char* what;
        Before before;
    } cases[] = {{"made by a save", kNothing},
                 {"left 0644 by an older version", kOlderVersion0644},
                 {"the other user's at the name", kTheOtherUsers},
                 {"left 0666 and held locked by the other user", kHeldByTheOtherUser}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root of its own per case, like /tmp, so that the other user can plant there.
        const std::string base = root() + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        ASSERT_TRUE(otheruser::ShareLikeTmp(base));
        const std::string lockFile = base + "/.global.lock";
        const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        if (c.before == kOlderVersion0644 || c.before == kHeldByTheOtherUser) {
            const mode_t mode = c.before == kOlderVersion0644 ? 0644 : 0666;
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, mode);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, mode), 0);
            close(fd);
        } else if (c.before == kTheOtherUsers) {
            otheruser::Holder plant([&] { return openat(folder, ".global.lock", O_RDWR | O_CREAT, 0666) >= 0 ? 'K' : 'X'; });
            ASSERT_EQ(plant.answer(), 'K');
        }
        struct stat before = {};
        stat(lockFile.c_str(), &before);
        // The other user keeps a write lock on the file as it was until released.
        otheruser::Holder holder([&]() -> char {
            if (c.before != kHeldByTheOtherUser)
                return 'N';
            const int fd = openat(folder, ".global.lock", O_RDWR);
            struct flock request = {};
            request.l_type = F_WRLCK;
            request.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_SETLK, &request) == 0 ? 'L' : 'X';
        });
        ASSERT_EQ(holder.answer(), c.before == kHeldByTheOtherUser ? 'L' : 'N');
        // In a child, so that a wait on the other user's lock ends with the child, not the test.
        const pid_t child = regtest::spawnChild([&] {
            YwRegKey key(false);
            key.setRegBase(base.c_str());
            key.open("K", true);
            if (key.setValue("v", "1") != 0) {
                fprintf(stderr, "%s\n", key.getErrorText().c_str());
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(regtest::waitChild(child, 120), 0);
        holder.Release();
        struct stat st;
        ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        if (c.before != kNothing) {
            EXPECT_NE(st.st_ino, before.st_ino) << "replaced by a new file";
        }
        otheruser::Holder stranger([&] { return openat(folder, ".global.lock", O_RDONLY) < 0 ? 'E' : 'O'; });
        EXPECT_EQ(stranger.answer(), 'E') << "the other user could open the lock file";
        close(folder);
    }
}

// What another user can put below a root they may write, or in place of the root itself, is
// never read or written through: root's lookups fail, and nothing lands where a link points.
TEST_F(RegKeyTest, WhatAnotherUserPlantsAtTheRegistryIsRefused)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string privateFolder = root() + "/private";
    ASSERT_EQ(mkdir(privateFolder.c_str(), 0700), 0);
    auto asOther = [](const std::function<bool()>& step) {
        otheruser::Holder holder([&] { return step() ? 'Y' : 'N'; });
        return holder.answer() == 'Y';
    };
    // The other user works through descriptors the test opened: the test's root is closed to them.
    auto plantValues = [](int folder, const char* key) {
        if (mkdirat(folder, key, 0755) != 0)
            return false;
        const int dir = openat(folder, key, O_RDONLY | O_DIRECTORY);
        const int fd = dir < 0 ? -1 : openat(dir, ".properties", O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && write(fd, "sPath planted\n", 14) == 14;
        if (fd >= 0)
            close(fd);
        if (dir >= 0)
            close(dir);
        return written;
    };
    const struct {
        const char* what;
        bool sharedParent; // the root in a folder others may write (not sticky); else the root is like /tmp
        std::function<bool(const std::string& base, int parentFd, int baseFd)> plant;
    } rows[] = {
        {"the other user's key folder and values", false, [&](const std::string&, int, int baseFd) {
             return asOther([&] { return plantValues(baseFd, "K"); });
         }},
        {"the other user's values in a key folder others may write", false, [&](const std::string& base, int, int baseFd) {
             if (mkdir((base + "/K").c_str(), 0777) != 0 || chmod((base + "/K").c_str(), 0777) != 0)
                 return false;
             const int key = openat(baseFd, "K", O_RDONLY | O_DIRECTORY);
             const bool planted = asOther([&] {
                 const int fd = openat(key, ".properties", O_WRONLY | O_CREAT | O_EXCL, 0644);
                 const bool written = fd >= 0 && write(fd, "sPath planted\n", 14) == 14;
                 if (fd >= 0)
                     close(fd);
                 return written;
             });
             close(key);
             return planted;
         }},
        {"the other user's link at the key's name", false, [&](const std::string&, int, int baseFd) {
             return asOther([&] { return symlinkat(privateFolder.c_str(), baseFd, "K") == 0; });
         }},
        {"a look-alike swapped in for the root", true, [&](const std::string& base, int parentFd, int) {
             YwRegKey genuine(true);
             genuine.setRegBase(base.c_str());
             genuine.open("K", false);
             genuine.setValue("sPath", "genuine");
             return asOther([&] {
                 if (renameat(parentFd, "reg", parentFd, "reg.old") != 0 || mkdirat(parentFd, "reg", 0755) != 0)
                     return false;
                 const int lookAlike = openat(parentFd, "reg", O_RDONLY | O_DIRECTORY);
                 const bool planted = lookAlike >= 0 && plantValues(lookAlike, "K");
                 if (lookAlike >= 0)
                     close(lookAlike);
                 return planted;
             });
         }},
    };
    testlog::DebugLogCapture capture(0);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        capture.clear();
        const std::string parent = root() + "/p" + std::to_string(n++);
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        const std::string base = parent + "/reg";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(chmod(row.sharedParent ? parent.c_str() : base.c_str(), row.sharedParent ? 0777 : 01777), 0);
        const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
        const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        const bool planted = row.plant(base, parentFd, baseFd);
        close(parentFd);
        close(baseFd);
        ASSERT_TRUE(planted);

        YwRegKey reader(false);
        reader.setRegBase(base.c_str());
        reader.open("K", false);
        const char* value = reader.getValue("sPath");
        EXPECT_EQ(value, nullptr) << value;
        EXPECT_NE(reader.getErrorText(), "");

        YwRegKey writer(false);
        writer.setRegBase(base.c_str());
        writer.open("K", false);
        EXPECT_EQ(writer.setValue("sOther", "by root"), -1);
        EXPECT_FALSE(regtest::exists(privateFolder + "/.properties")) << "written through the link";
        // Two lookups and a write, one line.
        int refusals = 0;
        for (const testlog::DebugLogLine& line : capture.lines())
            refusals += line.text.rfind("Registry entry refused: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(refusals, 1);
    }
}

// Sub-keys are listed, renamed and removed in the key's folder reached from the root: another
// user's link at the key's name leads nowhere.
TEST_F(RegKeyTest, SubKeysAreNeverReachedThroughAnotherUsersLink)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string privateFolder = root() + "/private";
    ASSERT_EQ(mkdir(privateFolder.c_str(), 0700), 0);
    regtest::makeDirs(privateFolder + "/victim");
    regtest::writeFile(privateFolder + "/victim/keep", "precious\n");
    const std::string base = root() + "/reg";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_TRUE(otheruser::ShareLikeTmp(base));
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(baseFd, 0);
    otheruser::Holder plant([&] { return symlinkat(privateFolder.c_str(), baseFd, "K") == 0 ? 'Y' : 'N'; });
    close(baseFd);
    ASSERT_EQ(plant.answer(), 'Y');

    YwRegKey key(false);
    key.setRegBase(base.c_str());
    EXPECT_EQ(key.open("K/victim", true), -1);
    key.open("K", false);
    EXPECT_TRUE(key.getSubKeyNames().empty());
    EXPECT_NE(key.getErrorText(), "");
    EXPECT_EQ(key.renameSubKey("victim", "moved"), -1);
    EXPECT_EQ(key.delSubKey("victim"), -1);
    EXPECT_EQ(regtest::readFile(privateFolder + "/victim/keep"), "precious\n");
    EXPECT_FALSE(regtest::exists(privateFolder + "/moved"));
}

} // namespace
