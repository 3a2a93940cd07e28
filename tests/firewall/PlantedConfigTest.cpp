// The configuration files and the files lock in folders another local user may write: what that
// user plants at a name (a link, a hard link, a FIFO, a set-id program of theirs) is refused and
// left as it was, never followed, never waited on, never made root's.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/FsCalls.h"
#include "firewall/ClientTestSupport.h"
#include "firewall/YwFwConfigInternal.h"
#include "firewall/YwFwInternal.h"
#include "support/OtherUser.h"
#include "ywfw.h"

namespace {

using fwclient::ClientTest;
using fwclient::namesIn;
using fwclient::readAll;

const char kProtectedHardlinks[] = "/proc/sys/fs/protected_hardlinks";

std::string readSetting(const char* path)
{
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

bool writeSetting(const char* path, const std::string& value)
{
    std::ofstream out(path);
    out << value << "\n";
    out.close();
    return !out.fail() && readSetting(path) == value;
}

// Runs `step` in a child that is the other user; true when it answered 'K'.
bool asOtherUser(const std::function<bool()>& step)
{
    otheruser::Holder child([&] { return step() ? 'K' : 'X'; });
    return child.answer() == 'K';
}

// The other user makes `name` in `folder` a hard link to `target` in `targetFolder`, with
// protected_hardlinks off for that one call (as on a machine that has it off). "" when made,
// else why it could not be.
std::string hardLinkAsOtherUser(int targetFolder, const char* target, int folder, const char* name)
{
    const std::string before = readSetting(kProtectedHardlinks);
    if (before.empty())
        return std::string(kProtectedHardlinks) + " cannot be read";
    if (before != "0" && !writeSetting(kProtectedHardlinks, "0"))
        return std::string(kProtectedHardlinks) + " cannot be set to 0 here";
    const bool made = asOtherUser([&] { return linkat(targetFolder, target, folder, name, 0) == 0; });
    if (before != "0")
        writeSetting(kProtectedHardlinks, before);
    return made ? "" : "the other user could not make the hard link";
}



class FwPlantedEntry : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ywfw_client::cs_cname = "CS1";
    }
    void TearDown() override
    {
        if (m_folder >= 0)
            close(m_folder);
        ClientTest::TearDown();
    }
    // The configuration folder shared like /tmp, held open for the other user's steps.
    void share()
    {
        ASSERT_TRUE(otheruser::ShareLikeTmp(m_dir));
        m_folder = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_folder, 0);
    }
    int m_folder = -1;
};

// Each planted entry at "FwConfig.txt" against each rewrite. Root's secrets stay as they were,
// the planted entry stays as it was, nothing of root's with set-id bits or the secrets' bytes
// appears, no side file is left, and no call waits on the FIFO.
TEST_F(FwPlantedEntry, WhatTheOtherUserPlantsAtTheConfigurationIsLeftAsItWas)
{
    YW_SKIP_UNLESS_ROOT();
    share();
    // Root's own: a 0644 file in a 0700 folder (what a followed link would leak), and a 0600
    // file in a 0755 folder (what a hard link would have root rewrite).
    const std::string closed = path("closed");
    const std::string open_ = path("open");
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(open_.c_str(), 0755), 0);
    const std::string readable = closed + "/readable.txt";
    const std::string secret = open_ + "/secret.txt";
    const std::string readableText = "[outgoing]\nme * type=persistent proxy=leaked fallback=1\nsecret-a\n";
    const std::string secretText = "[outgoing]\nme * type=persistent proxy=key fallback=1\nsecret-b\n";
    const std::string programText = "[outgoing]\nme * type=persistent fallback=1\n#!/bin/sh\nid\n";
    const int openFd = open(open_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(openFd, 0);

    struct Plant {
        const char* what;
        std::function<std::string()> make; // "" when planted, else why the row is skipped
        std::function<void(const struct stat&)> stillThere;
    };
    struct stat secretStat;
    const std::vector<Plant> plants = {
        {"a link to root's 0644 file in a 0700 folder",
         [&] {
             return asOtherUser([&] { return symlinkat(readable.c_str(), m_folder, "FwConfig.txt") == 0; })
                        ? ""
                        : "no link";
         },
         [&](const struct stat& st) { EXPECT_TRUE(S_ISLNK(st.st_mode)); }},
        {"a hard link to root's 0600 file",
         [&] { return hardLinkAsOtherUser(openFd, "secret.txt", m_folder, "FwConfig.txt"); },
         [&](const struct stat& st) {
             EXPECT_EQ(st.st_ino, secretStat.st_ino);
             EXPECT_EQ(st.st_nlink, 2u);
         }},
        {"the other user's FIFO",
         [&] { return asOtherUser([&] { return mkfifoat(m_folder, "FwConfig.txt", 0666) == 0; }) ? "" : "no FIFO"; },
         [&](const struct stat& st) { EXPECT_TRUE(S_ISFIFO(st.st_mode)); }},
        {"the other user's 04755 program",
         [&] {
             return asOtherUser([&] {
                        const int fd = openat(m_folder, "FwConfig.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
                        const bool ok = fd >= 0 && write(fd, programText.data(), programText.size()) ==
                                                       static_cast<ssize_t>(programText.size()) &&
                                        fchmod(fd, 04755) == 0;
                        if (fd >= 0)
                            close(fd);
                        return ok;
                    })
                        ? ""
                        : "no program";
         },
         [&](const struct stat& st) {
             EXPECT_EQ(st.st_uid, otheruser::kUid);
             EXPECT_EQ(st.st_mode & 07777, 04755u);
             EXPECT_EQ(readAll(path("FwConfig.txt")), programText);
         }},
    };
    struct Operation {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Operation> operations = {
        {"apply", [] { YwFwClient::applyNewFwConfig("[incoming]\n[outgoing]\nme CS1 type=persistent\n"); }},
        {"client rename", [&] { YwFwClient::changeClientNameInFiles("me", "you", m_dir.c_str()); }},
        {"host rename", [] { YwFwClient::changeHostNameInFiles("gw1", "gw2"); }},
        {"fallback removal",
         [&] {
             // The time a stat that follows the name finds, as a caller that loaded it would have.
             struct stat st;
             const time_t when = stat(path("FwConfig.txt").c_str(), &st) == 0 ? st.st_mtime : 0;
             YwFwClient::removeFallBackInfo(static_cast<int64_t>(when));
         }},
    };
    for (const Plant& plant : plants) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(plant.what) + ", " + op.what);
            regtest::writeFile(readable, readableText);
            ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
            regtest::writeFile(secret, secretText);
            ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
            ASSERT_EQ(stat(secret.c_str(), &secretStat), 0);
            unlinkat(m_folder, "FwConfig.txt", 0);
            const std::string skipped = plant.make();
            if (!skipped.empty()) {
                // Only the hard link may be out of reach (protected_hardlinks fixed at 1).
                std::cout << "[ SKIPPED  ] " << plant.what << ": " << skipped << "\n";
                break;
            }
            // Bounded: a call that waits on the FIFO is killed and fails the row.
            EXPECT_EQ(regtest::runChild(
                          [&] {
                              op.run();
                              return 0;
                          },
                          60),
                      0);
            EXPECT_EQ(readAll(readable), readableText);
            EXPECT_EQ(readAll(secret), secretText);
            struct stat st;
            ASSERT_EQ(stat(secret.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            ASSERT_EQ(lstat(path("FwConfig.txt").c_str(), &st), 0);
            plant.stillThere(st);
            EXPECT_EQ(namesIn(m_dir), (std::vector<std::string>{"FwConfig.txt", "closed", "open"}));
        }
    }
    close(openFd);
}

// A file root rewrites gets at most its old permission bits: never set-id or sticky ones, in a
// folder of root's as in a shared one.
TEST_F(FwPlantedEntry, ARewrittenFileNeverKeepsSetIdBits)
{
    const char* kText = "[incoming]\nfallback_tunnel_ports=8400\n[outgoing]\nme gw1 type=persistent ywfwd=gw1:8403\n"
                        "me CS1 type=ondemand fallback=1\n";
    struct Operation {
        const char* what;
        std::function<YwFwError()> run;
    } operations[] = {
        {"apply", [] { return YwFwClient::applyNewFwConfig("[incoming]\n[outgoing]\nme CS1 type=persistent\n"); }},
        {"client rename",
         [this] {
             YwFwClient::changeClientNameInFiles("me", "you", m_dir.c_str());
             return YwFwError();
         }},
        {"host rename",
         [] {
             YwFwClient::changeHostNameInFiles("gw1", "gw2");
             return YwFwError();
         }},
        {"fallback removal", [] { return YwFwClient::removeFallBackInfo(5000); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.what);
        writeCfg("FwConfig.txt", kText, 5000);
        ASSERT_EQ(chmod(path("FwConfig.txt").c_str(), 07755), 0);
        EXPECT_EQ(op.run().text, "");
        struct stat st;
        ASSERT_EQ(lstat(path("FwConfig.txt").c_str(), &st), 0);
        EXPECT_NE(readAll(path("FwConfig.txt")), kText) << "not rewritten";
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

// The new text is written through a descriptor of its own and never read back by its name: a
// link put at the new file's name after the write (as another user may rename in a shared
// folder) neither has root append to the file it names nor installs that file's bytes.
TEST_F(FwPlantedEntry, TheNewFileIsNeverReadBackByItsName)
{
    const std::string closed = path("closed");
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    const std::string secret = closed + "/secret.txt";
    const std::string secretText = "[incoming]\ntunnel_ports=1\nkey=0123456789abcdef\n";
    regtest::writeFile(secret, secretText);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string link = path("swap");
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    writeCfg("FwConfig.txt", "[incoming]\n[outgoing]\nme CS1 type=ondemand ywfwd=gw1:1\n", 5000);
    ASSERT_EQ(chmod(path("FwConfig.txt").c_str(), 0640), 0);

    // After the new text's write, the next open puts the link at the new file's name.
    struct Swap {
        std::string link, newFile;
        bool written = false, swapped = false;
    } swap{link, path("FwConfig.txt.new.txt")};
    fs_calls::SetHook(
        [](fs_calls::Call call, void* context) {
            Swap* s = static_cast<Swap*>(context);
            if (call == fs_calls::Call::Write)
                s->written = true;
            else if (call == fs_calls::Call::Open && s->written && !s->swapped)
                s->swapped = rename(s->link.c_str(), s->newFile.c_str()) == 0;
            return fs_calls::Fault();
        },
        &swap);
    const YwFwError e = YwFwClient::applyNewFwConfig("[outgoing]\nme CS1 type=persistent ywfwd=gw1:1\n");
    fs_calls::SetHook(nullptr, nullptr);
    ASSERT_TRUE(swap.swapped);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(readAll(secret), secretText);
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readAll(path("FwConfig.txt")),
              "[outgoing]\nme CS1 type=ondemand ywfwd=gw1:1 fallback=1\nme CS1 type=persistent ywfwd=gw1:1\n"
              "[incoming]\n");
    ASSERT_EQ(stat(path("FwConfig.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(m_dir), (std::vector<std::string>{"FwConfig.txt", "closed"}));
}

// A configuration file the reader would refuse is not rewritten either: a link to an endless
// device, or a file past the reader's bound (here of zero bytes only, which the line rules
// would turn into an empty file), stays as it was.
TEST_F(FwPlantedEntry, RenamesReadNoMoreThanTheReaderDoes)
{
    ASSERT_EQ(symlink("/dev/zero", path("FwConfigInstall.txt").c_str()), 0);
    const std::string big = path("FwConfigLocal.txt");
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, ywfw_internal::kConfigFileLimit + 1), 0);
    close(fd);
    putFile("FwConfig.txt", "[outgoing]\nme a\n");
    EXPECT_EQ(regtest::runChild(
                  [&] {
                      YwFwClient::changeClientNameInFiles("me", "you", m_dir.c_str());
                      return 0;
                  },
                  120),
              0);
    EXPECT_EQ(readAll(path("FwConfig.txt")), "[outgoing]\nyou a\n");
    struct stat st;
    ASSERT_EQ(lstat(path("FwConfigInstall.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, ywfw_internal::kConfigFileLimit + 1);
    EXPECT_EQ(namesIn(m_dir), (std::vector<std::string>{"FwConfig.txt", "FwConfigInstall.txt", "FwConfigLocal.txt"}));
}

// The files lock's file, when another user could have opened it or it is no file of root's, is
// replaced before it is locked: a record lock the other user holds on what was there keeps
// nothing waiting, and what the name pointed at is not touched.
TEST_F(FwPlantedEntry, AnUnusableLockFileIsReplacedNotWaitedOn)
{
    YW_SKIP_UNLESS_ROOT();
    const std::string tempDir = fwtest::fwTempDir();
    ASSERT_TRUE(otheruser::ShareLikeTmp(tempDir));
    const int folder = open(tempDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string lockFile = tempDir + "/FwLock.txt";
    const std::string open_ = path("open");
    ASSERT_EQ(mkdir(open_.c_str(), 0755), 0);
    const std::string victim = open_ + "/victim.txt";
    const int openFd = open(open_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(openFd, 0);
    struct Case {
        const char* what;
        std::function<std::string()> plant;
    } cases[] = {
        {"root's, left 0644 by an older version",
         [&] {
             const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
             const bool ok = fd >= 0 && fchmod(fd, 0644) == 0;
             if (fd >= 0)
                 close(fd);
             return ok ? "" : "no file";
         }},
        {"a link to root's file",
         [&] {
             return asOtherUser([&] { return symlinkat(victim.c_str(), folder, "FwLock.txt") == 0; }) ? "" : "no link";
         }},
        {"a hard link to root's file", [&] { return hardLinkAsOtherUser(openFd, "victim.txt", folder, "FwLock.txt"); }},
        {"the other user's FIFO",
         [&] { return asOtherUser([&] { return mkfifoat(folder, "FwLock.txt", 0666) == 0; }) ? "" : "no FIFO"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        regtest::writeFile(victim, "victim");
        ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        unlink(lockFile.c_str());
        const std::string skipped = c.plant();
        if (!skipped.empty()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": " << skipped << "\n";
            continue;
        }
        // The other user takes a read lock on whatever the name is, where it can, and holds it.
        otheruser::Holder stranger([&] {
            const int fd = openat(folder, "FwLock.txt", O_RDONLY | O_NONBLOCK);
            struct flock request;
            memset(&request, 0, sizeof request);
            request.l_type = F_RDLCK;
            request.l_whence = SEEK_SET;
            return fd >= 0 && fcntl(fd, F_SETLK, &request) == 0 ? 'L' : 'N';
        });
        ASSERT_NE(stranger.answer(), 'U');
        // Generous: with the stranger's lock in force the old file would keep it waiting all along.
        void* handle = nullptr;
        try {
            handle = ywfw_internal::lockFwFilesWithin(20000);
        } catch (const YwException& e) {
            ADD_FAILURE() << e.formatError();
        }
        EXPECT_NE(handle, nullptr);
        struct stat st;
        ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (handle != nullptr)
            ywfw_unlock_fw_files(handle);
        stranger.Release();
        EXPECT_EQ(readAll(victim), "victim");
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(namesIn(tempDir), std::vector<std::string>{"FwLock.txt"});
    }
    close(openFd);
    close(folder);
}

} // namespace
