// A key renamed onto another file system, and the focus entry point of the file layer.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RegistryTestRoot.h"
#include "files/FilesTestHooks.h"
#include "files/SharedUtils.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace {

using regtest::RegistryTest;

// Whatever the body changes in its own process, such as the mount namespace, ends with the child
// and does not touch later tests. Bodies return 100 when mounting is not permitted and a small
// number for the step that failed; 99 is what spawnChild gives for an exception.
int ExitCodeInChild(const std::function<int()>& body)
{
    return regtest::waitChild(regtest::spawnChild(body));
}

// A private mount namespace with a tmpfs of `size` on `folder`; false when not permitted.
bool MountTmpfs(const std::string& folder, const char* size)
{
    // The order matters. The process first gets its own namespace, then every mount in it is made
    // private; while "/" is still shared, a new mount would spread back to the system outside.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = std::string("size=") + size;
    return mount("ywregtest", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// With the focus on Instance001, "~Machines\c1" names the folder Orvanta/Instance001/Machines/c1
// under the root. Tests use the "~" form for calls and key() for the matching path on disk.
class RenameAcrossTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        YWPI_Focus::setFocus("Instance001\\");
    }
    void put(const char* key, const char* name, const std::string& value)
    {
        // A throwing handle, so that a write that fails during preparation ends the test instead
        // of passing unnoticed.
        YwRegKey k(true);
        k.open(key, false);
        k.setValue(name, value.c_str());
    }
    std::string key(const std::string& name) { return regtest::g_root + "/Orvanta/Instance001/" + name; }
};

TEST_F(RenameAcrossTest, MovesTheKeyOntoAnotherFileSystem)
{
    put("Orvanta/Instance001/Machines/c1", "sName", "value one");
    put("Orvanta/Instance001/Machines/c1/sub", "nCount", "7");
    // The mount point must exist before the child mounts on it. mkdir makes only the last folder,
    // so this has to follow the put() calls, which create the folders above.
    ASSERT_EQ(::mkdir(key("Target").c_str(), 0755), 0);
    const int code = ExitCodeInChild([&] {
        // From here Target is a different file system from Machines. A plain rename between them
        // fails with EXDEV, so the key has to be copied and then removed.
        if (!MountTmpfs(key("Target"), "1m"))
            return 100;
        YWPlatformInfo info;
        if (!info.renameRegKey("~Machines\\c1", "~Target\\c1"))
            return 10;
        if (regtest::exists(key("Machines/c1")))
            return 11;
        std::string value;
        // The result is read inside the child, because the parent does not see the tmpfs.
        YWPlatformInfo reader;
        if (!reader.getString("~Target\\c1", "sName", &value) || value != "value one")
            return 12;
        if (!reader.getString("~Target\\c1\\sub", "nCount", &value) || value != "7")
            return 13;
        return 0;
    });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
}

TEST_F(RenameAcrossTest, AFailedCopyLeavesOnlyTheOldKey)
{
    // Two values of 65536 bytes each are to go into a file system of 8 KiB, so the copy must run
    // out of space.
    put("Orvanta/Instance001/Machines/big", "sLarge", std::string(64 * 1024, 'x'));
    put("Orvanta/Instance001/Machines/big/sub", "sOther", std::string(64 * 1024, 'y'));
    ASSERT_EQ(::mkdir(key("Small").c_str(), 0755), 0);
    const std::string before = testfiles::ReadFile(key("Machines/big/.properties"));
    const std::string beforeSub = testfiles::ReadFile(key("Machines/big/sub/.properties"));
    ASSERT_FALSE(before.empty());
    const int code = ExitCodeInChild([&] {
        if (!MountTmpfs(key("Small"), "8k"))
            return 100;
        YWPlatformInfo info;
        if (info.renameRegKey("~Machines\\big", "~Small\\big"))
            return 10;
        // The message must name both full paths. Only its start is compared, which leaves the rest
        // of the reason open.
        if (info.getLastErrorText().rfind("Unable to rename key " + key("Machines/big") + " to " + key("Small/big") +
                                              ": Failed to rename ",
                                          0) != 0) {
            std::fprintf(stderr, "%s\n", info.getLastErrorText().c_str());
            return 11;
        }
        // Nothing of a half-made copy may remain under the new name.
        if (regtest::exists(key("Small/big")))
            return 12;
        return 0;
    });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
    // Machines lies outside the tmpfs, so the parent sees here anything the child did to the old
    // key.
    EXPECT_EQ(testfiles::ReadFile(key("Machines/big/.properties")), before);
    EXPECT_EQ(testfiles::ReadFile(key("Machines/big/sub/.properties")), beforeSub);
}

// Every sync of the move, marked when the old key was already gone by then.
std::string g_oldKey;
// Kept in globals because the hooks take plain function pointers, which cannot carry state of
// their own.
std::vector<std::string> g_syncs;

// The links in /proc/self/fd show paths with symbolic links resolved, so expected paths need the
// same treatment before they can be compared. A path that cannot be resolved is returned as given.
std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Finds the path behind the descriptor, notes whether the old key still exists at that moment,
// then does the real sync and passes on its result. readlink does not end the text with a zero,
// hence the string built from n.
int RecordingFsync(int fd)
{
    char link[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    const std::string path = n > 0 ? std::string(link, static_cast<size_t>(n)) : "?";
    g_syncs.push_back(path + (regtest::exists(g_oldKey) ? "" : " (old key gone)"));
    return ::fsync(fd);
}

// Fails the way rename does between file systems. The copying path can then be tested without a
// mount, and so without special rights.
int CrossDeviceRename(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

// The move's fallback for another file system: the copies on disk, each folder after what it
// holds, before the old tree is removed.
TEST_F(RenameAcrossTest, TheCopiesAreSyncedBeforeTheOldKeyGoes)
{
    put("Orvanta/Instance001/Machines/c1", "sName", "value one");
    put("Orvanta/Instance001/Machines/c1/sub", "nCount", "7");
    g_oldKey = key("Machines/c1");
    g_syncs.clear();
    RegistryTestHooks::SetKeyRename(&CrossDeviceRename);
    files_internal::SetReplaceCalls({nullptr, &RecordingFsync, nullptr, nullptr});
    YWPlatformInfo info;
    const bool moved = info.renameRegKey("~Machines\\c1", "~Machines\\c2");
    // Both hooks are taken out before the first ASSERT, since a failed one leaves the test at once
    // and would leave them set for the tests that follow.
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    RegistryTestHooks::SetKeyRename(nullptr);
    ASSERT_TRUE(moved) << info.getLastErrorText();
    EXPECT_FALSE(regtest::exists(key("Machines/c1")));
    std::string value;
    ASSERT_TRUE(YWPlatformInfo().getString("~Machines\\c2\\sub", "nCount", &value));
    EXPECT_EQ(value, "7");

    // The copy is made under a name of its own, and its folder synced again once it is renamed
    // into place.
    const std::string to = Resolved(key("Machines")) + "/.ywmove.c2";
    // Six syncs: two files, their two folders, and Machines twice.
    const std::vector<std::string> wanted = {to + "/sub/.properties", to + "/sub", to + "/.properties", to,
                                             Resolved(key("Machines")), Resolved(key("Machines"))};
    std::vector<std::string> seen;
    // Syncs of other paths are left out of the order check, but none at all may have come after
    // the old key was gone.
    for (const std::string& s : g_syncs) {
        EXPECT_EQ(s.find("(old key gone)"), std::string::npos) << s;
        if (std::find(wanted.begin(), wanted.end(), s) != wanted.end())
            seen.push_back(s);
    }
    // The two files may come in either order; each folder comes after what it holds.
    auto at = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    // at() gives the length of seen for a path that is not there, which would make the comparisons
    // below misleading, so the count is checked first.
    ASSERT_EQ(seen.size(), wanted.size()) << ::testing::PrintToString(g_syncs);
    // The order sub/.properties, sub, .properties, top folder gives the positions 0, 1, 2, 3 and
    // passes. So does one with the top .properties first.
    EXPECT_LT(at(to + "/sub/.properties"), at(to + "/sub"));
    EXPECT_LT(at(to + "/sub"), at(to));
    EXPECT_LT(at(to + "/.properties"), at(to));
    // at() finds only the first of the two Machines entries, so the sync after the final rename is
    // checked as the last one.
    EXPECT_EQ(seen.back(), Resolved(key("Machines")));
}

// A key that does not exist is reported missing, whatever is at the target: as a rename on one
// file system reports it.
TEST_F(RenameAcrossTest, AMissingKeyIsReportedMissing)
{
    put("Orvanta/Instance001/Machines/full", "sName", "kept");
    RegistryTestHooks::SetKeyRename(&CrossDeviceRename);
    // One target is occupied and one is free. With the occupied one, a move that looked at the
    // target first would report that it is not empty and hide the missing source.
    for (const char* target : {"~Machines\\full", "~Machines\\fresh"}) {
        YWPlatformInfo info;
        EXPECT_FALSE(info.renameRegKey("~Machines\\none", target)) << target;
        const std::string text = info.getLastErrorText();
        EXPECT_NE(text.find(std::string(": ") + strerror(ENOENT)), std::string::npos) << target << ": " << text;
        EXPECT_EQ(text.find(strerror(ENOTEMPTY)), std::string::npos) << target << ": " << text;
    }
    // The loop uses only EXPECT, which does not leave the test, so this reset is reached even
    // after a failed check.
    RegistryTestHooks::SetKeyRename(nullptr);
    std::string value;
    ASSERT_TRUE(YWPlatformInfo().getString("~Machines\\full", "sName", &value));
    // The failed moves must neither touch the key at the occupied target nor leave a folder at the
    // free one.
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(regtest::exists(key("Machines/fresh")));
}

TEST_F(RenameAcrossTest, FetchProxyConfigurationSetsAGivenFocus)
{
    YWPI_Focus::setFocus("Instance001\\");
    char text[16] = "untouched";
    // A null focus leaves the current one in place, and the caller's buffer keeps its text.
    EXPECT_EQ(FetchProxyConfigurationForCurrentUser_C(text, sizeof text, nullptr), 1);
    EXPECT_STREQ(YWPI_Focus::getFocus(), "Instance001");
    EXPECT_STREQ(text, "untouched");
    // A focus that is given replaces the current one, and the closing backslash is dropped:
    // "Instance007\" is read back as "Instance007".
    EXPECT_EQ(FetchProxyConfigurationForCurrentUser_C(text, sizeof text, "Instance007\\"), 1);
    EXPECT_STREQ(YWPI_Focus::getFocus(), "Instance007");
    // The call does not put the earlier focus back, so the test does.
    YWPI_Focus::setFocus("Instance001\\");
}

} // namespace
