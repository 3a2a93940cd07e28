// The thread layer's named locks live under the focused instance's temporary directory.
#include "registry/RegistryTestRoot.h"
#include "registry/YWPlatformInfo.h"
#include "threads/YwNamedSyncFocus.h"
#include "threads/YwNamedSyncStaticStorage.h"

namespace {

using regtest::RegistryTest;

TEST_F(RegistryTest, LockDirectoryFollowsTheFocus)
{
    const YwNamedSyncFocusHooks& hooks = YwGetNamedSyncFocusHooks();
    ASSERT_NE(hooks.getOrvantaGroup, nullptr);
    ASSERT_NE(hooks.joinOrvantaGroup, nullptr);
    ASSERT_NE(hooks.getOrvantaTempDirectory, nullptr);
    ASSERT_NE(hooks.addFocusChangedCB, nullptr);

    std::string temp = root() + "/ptemp";
    regtest::makeDirs(temp);
    YWPlatformInfo writer(std::string("InstanceT"));
    ASSERT_TRUE(writer.setString("Base", "dORVANTATEMPDIR", temp.c_str()));

    YWPI_Focus::setFocus("InstanceT");
    EXPECT_EQ(hooks.getOrvantaTempDirectory(), temp);
    EXPECT_EQ(std::string(YwNamedSyncStaticStorage::lock_dir), temp + "/locks");
    EXPECT_TRUE(regtest::exists(temp + "/locks"));

    // An instance without the setting: back to the default base.
    YWPI_Focus::setFocus("Instance001");
    EXPECT_EQ(hooks.getOrvantaTempDirectory(), "");
    EXPECT_EQ(std::string(YwNamedSyncStaticStorage::lock_dir), "/tmp/locks");
}

} // namespace
