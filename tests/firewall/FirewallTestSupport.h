#pragma once
// A registry of the test's own focused on Instance001, a recording log writer, and children
// that run one test of this program in a fresh process (fresh caches, chosen environment).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestProgram.h"

#include "files/FilesTestSupport.h"
#include "registry/RegistryTestRoot.h"
#include "registry/YwRegKey.h"
#include "ywfw.h"

extern char** environ;

namespace fwtest {

using files_test::LogCapture;

inline std::string fwTempDir() { return regtest::g_root + "/fwtmp"; }

inline void setRaw(const std::string& key, const char* name, const std::string& value)
{
    YwRegKey k(true);
    k.open(key.c_str(), false);
    k.setValue(name, value.c_str());
}

inline std::string getRaw(const std::string& key, const char* name, bool* found = nullptr)
{
    YwRegKey k(true);
    k.open(key.c_str(), false);
    const char* v = k.getValue(name);
    if (found != nullptr)
        *found = v != nullptr;
    return v != nullptr ? v : "";
}

inline void delRaw(const std::string& key, const char* name)
{
    YwRegKey k(true);
    k.open(key.c_str(), false);
    k.delValue(name);
}

const char kInstanceKey[] = "Orvanta/Instance001";

// The instance exists, with its temporary directory for the firewall file lock.
class FirewallTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        regtest::makeDirs(regtest::g_root + "/" + kInstanceKey);
        regtest::makeDirs(fwTempDir());
        setRaw(std::string(kInstanceKey) + "/Base", "dORVANTATEMPDIR", fwTempDir());
        ywfw_log_mask = 0;
    }
    void TearDown() override
    {
        ywfw_log_mask = 0;
        regtest::RegistryTest::TearDown();
    }
};

// A folder of the test's own under the registry root (configuration files and the like), its
// files named relative to it.
class FolderTest : public FirewallTest {
protected:
    explicit FolderTest(const char* folder) : m_folder(folder) {}
    void SetUp() override
    {
        FirewallTest::SetUp();
        m_dir = regtest::g_root + "/" + m_folder;
        regtest::makeDirs(m_dir);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Writes the file and gives its path.
    std::string putFile(const std::string& name, const std::string& text) const
    {
        regtest::writeFile(path(name), text);
        return path(name);
    }
    std::string m_dir;

private:
    std::string m_folder;
};

// Runs the DISABLED_ test `name` (Suite.DISABLED_Name) of this program in a new process that
// keeps the registry root; `unset` names environment variables to leave out. True when it passed.
inline bool runFresh(const std::string& name, const std::vector<std::string>& unset = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        bool skip = false;
        for (const std::string& u : unset)
            if (strncmp(*e, (u + "=").c_str(), u.size() + 1) == 0)
                skip = true;
        if (!skip)
            env.push_back(*e);
    }
    env.push_back("YWREG_TEST_INHERIT=1");
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + name;
    std::string self = testprogram::Self();
    char alsoDisabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {&self[0], alsoDisabled, &filter[0], nullptr};
    const std::string marker = regtest::g_root + "/ran." + name;
    unlink(marker.c_str());
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return false;
    bool passed = regtest::waitChild(pid, 120) == 0;
    bool ran = regtest::exists(marker);
    unlink(marker.c_str());
    EXPECT_TRUE(ran) << name << " did not run";
    return passed && ran;
}

// True inside a child started by runFresh; its DISABLED_ tests do their work only there.
inline bool inFreshChild() { return getenv("YWREG_TEST_INHERIT") != nullptr; }

// Called by a DISABLED_ test that runFresh started, so the parent knows it ran.
inline void markRan()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    regtest::writeFile(regtest::g_root + "/ran." + info->test_suite_name() + "." + info->name(), "1");
}

} // namespace fwtest
