// Registry keys on disk: names, values, sub-keys, deletes and renames, the two error modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/YwException.h"
#include "support/OtherUser.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YwRegCache.h"

namespace {

using regtest::RegistryTest;
typedef YwRegKey::ValueMap Map;

// It adds nothing to the base fixture, whose SetUp and TearDown empty the root around each test,
// so short key names such as K can be used again from one test to the next.
class RegKeyTest : public RegistryTest {};

// Parses the file's own text instead of asking a YwRegKey, so a check sees what is on disk and not
// what a handle or cache remembers. The filler entry is dropped so that expected maps list only
// the values a test has set.
Map fileValues(const std::string& path)
{
    Map values;
    YwRegCache::parse(regtest::readFile(path).c_str(), values);
    values.erase(".yw.filler");
    return values;
}

TEST_F(RegKeyTest, KeyNamesAreNormalisedOrRefused)
{
    // Both kinds of slash separate, runs of them count as one, and those at the ends are dropped:
    // "Orvanta\/Instance001//\Jobinfo/7" gives four parts. A "." or ".." part refuses the whole
    // name instead of being resolved. keyName is checked only where rc is 0.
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
        // None of these keys exists on disk. With false as the second argument open() still
        // returns 0, because only the name is judged.
        EXPECT_EQ(key.open(c.name, false), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(key.getKeyName(), c.keyName);
            EXPECT_EQ(key.getKeyPath(), root() + "/" + c.keyName + "/.properties");
        } else {
            EXPECT_FALSE(key.getErrorText().empty());
        }
    }
    YwRegKey key(false);
    // A name made only of separators has no parts left, so it is reported as empty.
    key.open("//", false);
    EXPECT_EQ(key.getErrorText(), "YwRegKey::open(): Empty key name passed to YwRegKey::open().");
}

TEST_F(RegKeyTest, ValuesWriteReadAndNormaliseSpaces)
{
    YwRegKey key(true);
    // With true as the second argument a missing key gives -2. That is no failure: even this
    // throwing handle does not throw, and it stays open for the writes below, which create the
    // key.
    EXPECT_EQ(key.open("Orvanta/Instance001/Base", true), -2);
    EXPECT_EQ(key.getValue("sVERSION"), nullptr) << "open even when missing";
    EXPECT_EQ(key.setValue("a b", "x"), 0);
    EXPECT_EQ(key.setValue("last_run", "  padded"), 0);
    EXPECT_EQ(key.setValue("blank", "   "), 0);
    EXPECT_EQ(key.open("Orvanta/Instance001/Base", true), 0);
    // A space in a name becomes an underscore, because a space ends the name in the file: the line
    // reads "a_b x". Lookups map names the same way, so "last run" below finds last_run.
    EXPECT_STREQ(key.getValue("a_b"), "x");
    EXPECT_STREQ(key.getValue("last run"), "padded") << "this process sees what the file says";
    std::string text = regtest::readFile(props("Orvanta/Instance001/Base"));
    EXPECT_NE(text.find("a_b x\n"), std::string::npos);

    // Another process reads what the file says: leading blanks are gone, blanks only read empty.
    int rc = regtest::runChild([&] {
        YwRegKey other(true);
        other.open("Orvanta/Instance001/Base", false);
        // A failed expectation inside the child would not reach the parent's result, so each check
        // has an exit code of its own, and the parent's comparison with 0 shows which one failed.
        if (std::string(other.getValue("last_run")) != "padded")
            return 1;
        if (std::string(other.getValue("blank")) != "")
            return 2;
        Map all = other.getAll();
        // A saved key carries the filler entry with an empty value, and getAll() does not hide it.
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
    // The same inode and change time show that the file was neither replaced nor written to.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
    EXPECT_EQ(key.setValue("v", "other"), 0);
    ASSERT_EQ(stat(props("K").c_str(), &after), 0);
    // A real change gives a new inode: the save puts a new file at the name instead of writing
    // into the old one.
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(RegKeyTest, InjectingValuesAndNamesAreRefused)
{
    YwRegKey key(false);
    key.open("K", false);
    ASSERT_EQ(key.setValue("v", "1"), 0);
    std::string before = regtest::readFile(props("K"));

    // Written as it stands, this value would make two lines, "v 1" and "nInjected 1", and the
    // second would be read back as a value of its own.
    EXPECT_EQ(key.setValue("v", "1\nnInjected 1"), -1);
    EXPECT_EQ(key.getErrorText(),
              "YwRegKey::setValue(): Parameter value is not allowed to contain new line characters.");
    // Unlike a plain space, these characters are not turned into an underscore. Setting and
    // deleting both refuse them.
    for (const char* name : {"a\tb", "a\nb", "a\rb", "a\vb", "a\fb"}) {
        EXPECT_EQ(key.setValue(name, "1"), -1) << name;
        EXPECT_EQ(key.delValue(name), -1) << name;
    }
    // setAll() refuses a space in a name where setValue() would map it. The last map gives the
    // length 3 so that the zero byte stays in the value; built from the bare literal, the string
    // would end after "a".
    for (const Map& m : {Map{{"x", "a\nb"}}, Map{{"x y", "1"}}, Map{{"", "1"}}, Map{{"x", std::string("a\0b", 3)}}}) {
        key.setAll(m);
        EXPECT_FALSE(key.getErrorText().empty());
    }
    // The refused calls must leave the file as it was, byte for byte.
    EXPECT_EQ(regtest::readFile(props("K")), before);

    // Empty names and unopened handles.
    EXPECT_EQ(key.setValue("", "1"), -1);
    EXPECT_EQ(key.getErrorText(), "YwRegKey::setValue(): Parameter name cannot be empty.");
    YwRegKey closed(false);
    // A null result also stands for a value that is not there, so the error text is what tells an
    // unopened handle from a missing value.
    EXPECT_EQ(closed.getValue("v"), nullptr);
    EXPECT_EQ(closed.getErrorText(), "YwRegKey::getValue(): You need to open the key first.");
    // The line-feed test comes before the open test.
    EXPECT_EQ(closed.setValue("v", "a\nb"), -1);
    EXPECT_NE(closed.getErrorText().find("new line"), std::string::npos);
}

TEST_F(RegKeyTest, ThrowingModeThrowsTheSameFailure)
{
    // A handle made with true throws where one made with false returns -1. The error text is kept
    // on the handle in both modes, so the two must agree.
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
    // The base cannot be changed once the handle has a key open. It has to be set before open(),
    // as the fresh handle below does.
    EXPECT_THROW(key.setRegBase("/tmp"), YwException);
    YwRegKey fresh(false);
    fresh.setRegBase((root() + "/alt").c_str());
    // The global lock file lies inside the base, so registries with different bases do not share a
    // lock.
    EXPECT_EQ(fresh.getGlobalLockPath(), root() + "/alt/.global.lock");
}

TEST_F(RegKeyTest, MissingRootFailsWritesAndReadsNothing)
{
    YwRegKey key(false);
    // The folder is never made, and a save does not make it either.
    key.setRegBase((root() + "/absent").c_str());
    key.open("K", false);
    // Reading takes a missing base for a missing value: null, with no error text.
    EXPECT_EQ(key.getValue("v"), nullptr);
    EXPECT_TRUE(key.getErrorText().empty());
    // A write needs the global lock first, and its file cannot be created in a folder that does
    // not exist.
    EXPECT_EQ(key.setValue("v", "1"), -1);
    EXPECT_NE(key.getErrorText().find("Unable to open lock file " + root() + "/absent/.global.lock"),
              std::string::npos)
        << key.getErrorText();
}

TEST_F(RegKeyTest, DelValueAndSetAllAndGetAll)
{
    YwRegKey key(true);
    key.open("K", false);
    // Deleting a value that is not there counts as success, even on a throwing handle.
    EXPECT_EQ(key.delValue("missing"), 0);
    EXPECT_EQ(fileValues(props("K")), Map{});
    key.setAll(Map{{"b", "2"}, {"a", "1"}});
    EXPECT_EQ(fileValues(props("K")), (Map{{"a", "1"}, {"b", "2"}}));
    std::list<std::string> names = key.getValueNames();
    // The names come in sorted order, filler included; "." sorts before the letters.
    EXPECT_EQ(names, (std::list<std::string>{".yw.filler", "a", "b"}));
    EXPECT_EQ(key.delValue("a"), 0);
    EXPECT_EQ(fileValues(props("K")), (Map{{"b", "2"}}));
    // This handle throws on failure, so the two empty results also show that reading a missing key
    // is not an error.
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
    // Neither a plain file nor one with a name like that of the properties file may be listed as a
    // sub-key.
    regtest::writeFile(keyDir("P") + "/plainfile", "x");
    regtest::writeFile(keyDir("P") + "/.properties.new", "x");
    key.open("P", false);
    key.setValue("v", "1");
    // The relative target is looked up from P, so the link leads to P/one. A link to a folder is
    // listed as a sub-key under the link's own name.
    ASSERT_EQ(symlink("one", (keyDir("P") + "/linked").c_str()), 0);
    std::list<std::string> names = key.getSubKeyNames();
    // Sorted first, because the order in which a folder lists its entries is not fixed.
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"linked", "one", "three", "two"}));
}

TEST_F(RegKeyTest, DeleteRemovesTheTreeWithoutFollowingLinks)
{
    YwRegKey key(true);
    // This key must outlive every delete below. The links planted in D and at L lead to it or to
    // its folder.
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
    // The name is taken relative to the open key D. Only that branch goes, and D keeps its own
    // values.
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
    // The path would resolve to a key that exists, yet it is refused for its ".." part. A key that
    // is merely missing, as above, is no error.
    EXPECT_THROW(YwRegKey::delKey(root().c_str(), "Outside/../Outside"), YwException);
    YwRegKey parent(false);
    parent.open("Outside", false);
    // delSubKey() takes exactly one path part. If "Keep/../.." were followed from Outside, it
    // would lead to the registry root itself.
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
    // The first rename took the old name away. The message goes on with a reason after the colon,
    // so rfind with position 0 compares only its start.
    EXPECT_EQ(key.renameSubKey("old", "again"), -1);
    EXPECT_EQ(key.getErrorText().rfind("YwRegKey::renameSubKey(): Unable to rename old to again: ", 0), 0u)
        << key.getErrorText();
    // The new name is held to a single part as well. Joined to R it would land in the root as
    // "escaped", the place checked below.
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
    // The write lock is held through one handle while another handle in the same process saves and
    // reads. The second must nest inside the first; if it waited, the test would never end.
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
TEST_F(RegKeyTest, TheGlobalLockFileIsClosedToOtherUsers)
{
    // The cases act as a second user and expect files owned by user 0, which takes root.
    YW_SKIP_UNLESS_ROOT();
    enum Before { kNothing, kOlderVersion0644, kTheOtherUsers };
    const struct {
        const char* what;
        Before before;
    } cases[] = {{"made by a save", kNothing},
                 {"left 0644 by an older version", kOlderVersion0644},
                 {"the other user's at the name", kTheOtherUsers}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A root of its own per case, like /tmp, so that the other user can plant there.
        const std::string base = root() + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        ASSERT_TRUE(otheruser::ShareLikeTmp(base));
        const std::string lockFile = base + "/.global.lock";
        // The registry root comes from mkdtemp and is open to its owner only, so another user
        // could not reach the lock file by its full path. openat() from this descriptor skips the
        // folders above.
        const int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        if (c.before == kOlderVersion0644) {
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            // The mode given to open() is narrowed by the umask; fchmod sets exactly 0644.
            ASSERT_EQ(fchmod(fd, 0644), 0);
            close(fd);
        } else if (c.before == kTheOtherUsers) {
            otheruser::Holder plant([&] { return openat(folder, ".global.lock", O_RDWR | O_CREAT, 0666) >= 0 ? 'K' : 'X'; });
            // Without this check a failed plant would turn the case into a repeat of the first
            // one.
            ASSERT_EQ(plant.answer(), 'K');
        }
        YwRegKey key(false);
        key.setRegBase(base.c_str());
        key.open("K", true);
        const int rc = key.setValue("v", "1");
        // The other user's file, or one left wider, is replaced by root's own: no descriptor taken
        // of it before holds the new one.
        EXPECT_EQ(rc, 0) << key.getErrorText();
        struct stat st;
        ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
        // The mask removes the file type and keeps the permission, set-id and sticky bits, so the
        // mode must be exactly 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        otheruser::Holder stranger([&] { return openat(folder, ".global.lock", O_RDONLY) < 0 ? 'E' : 'O'; });
        EXPECT_EQ(stranger.answer(), 'E') << "the other user could open the lock file";
        close(folder);
    }
}

} // namespace
