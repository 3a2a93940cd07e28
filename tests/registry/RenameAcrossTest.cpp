// A key renamed onto another file system, and the focus entry point of the file layer.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "RegistryTestRoot.h"
#include "files/SharedUtils.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace {

using regtest::RegistryTest;

int ExitCodeInChild(const std::function<int()>& body)
{
    return regtest::waitChild(regtest::spawnChild(body));
}

// A private mount namespace with a tmpfs of `size` on `folder`; false when not permitted.
bool MountTmpfs(const std::string& folder, const char* size)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string options = std::string("size=") + size;
    return mount("ywregtest", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

class RenameAcrossTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        YWPI_Focus::setFocus("Instance001\\");
    }
    void put(const char* key, const char* name, const std::string& value)
    {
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
    ASSERT_EQ(::mkdir(key("Target").c_str(), 0755), 0);
    const int code = ExitCodeInChild([&] {
        if (!MountTmpfs(key("Target"), "1m"))
            return 100;
        YWPlatformInfo info;
        if (!info.renameRegKey("~Machines\\c1", "~Target\\c1"))
            return 10;
        if (regtest::exists(key("Machines/c1")))
            return 11;
        std::string value;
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
        if (info.getLastErrorText().rfind("Unable to rename key " + key("Machines/big") + " to " + key("Small/big") +
                                              ": Failed to rename ",
                                          0) != 0) {
            std::fprintf(stderr, "%s\n", info.getLastErrorText().c_str());
            return 11;
        }
        if (regtest::exists(key("Small/big")))
            return 12;
        return 0;
    });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testfiles::ReadFile(key("Machines/big/.properties")), before);
    EXPECT_EQ(testfiles::ReadFile(key("Machines/big/sub/.properties")), beforeSub);
}

TEST_F(RenameAcrossTest, FetchProxyConfigurationSetsAGivenFocus)
{
    YWPI_Focus::setFocus("Instance001\\");
    char text[16] = "untouched";
    EXPECT_EQ(FetchProxyConfigurationForCurrentUser_C(text, sizeof text, nullptr), 1);
    EXPECT_STREQ(YWPI_Focus::getFocus(), "Instance001");
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(FetchProxyConfigurationForCurrentUser_C(text, sizeof text, "Instance007\\"), 1);
    EXPECT_STREQ(YWPI_Focus::getFocus(), "Instance007");
    YWPI_Focus::setFocus("Instance001\\");
}

} // namespace
