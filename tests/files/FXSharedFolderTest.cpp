// The one check of what the library finds in a folder that other users may write.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/FXSharedFolder.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

namespace {

struct stat StatusOf(uid_t owner, mode_t mode, nlink_t links = 1)
{
    struct stat st;
    memset(&st, 0, sizeof(st));
    st.st_uid = owner;
    st.st_mode = mode;
    st.st_nlink = links;
    return st;
}

TEST(FXSharedFolder, WhoMayOwnWhatIsUsed)
{
    const uid_t self = geteuid();
    const uid_t other = self == 65534 ? 65533 : 65534;
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* refusal; // "" when used
        nlink_t links = 1;
    } rows[] = {
        {"our file", self, S_IFREG | 0644, ""},
        {"root's file", 0, S_IFREG | 0600, ""},
        {"our FIFO", self, S_IFIFO | 0660, ""},
        {"another user's file", other, S_IFREG | 0600, "belongs to "},
        {"another user's folder", other, S_IFDIR | 0700, "belongs to "},
        {"our file others may write", self, S_IFREG | 0666, "can be written by other users"},
        {"root's FIFO others may write", 0, S_IFIFO | 0662, "can be written by other users"},
        {"our folder like /tmp", self, S_IFDIR | 01777, ""},
        {"our folder others may write, not sticky", self, S_IFDIR | 0777, "can be written by other users"},
        {"a sticky file others may write", self, S_IFREG | 01666, "can be written by other users"},
        // A second name: perhaps another user's link to a file they cannot read.
        {"root's file with a second name", 0, S_IFREG | 0600, "has 2 links", 2},
        {"our FIFO with a second name", self, S_IFIFO | 0600, "has 3 links", 3},
        {"our folder with sub-folders", self, S_IFDIR | 0700, "", 5},
    };
    for (const auto& r : rows) {
        const std::string refusal = FXSharedFolder::Refusal("/x/y", StatusOf(r.owner, r.mode, r.links));
        if (*r.refusal == '\0') {
            EXPECT_EQ(refusal, "") << r.what;
        } else {
            EXPECT_EQ(refusal.rfind("/x/y ", 0), 0u) << r.what << ": " << refusal;
            EXPECT_NE(refusal.find(r.refusal), std::string::npos) << r.what << ": " << refusal;
            EXPECT_NE(refusal.find("uid " + std::to_string(r.owner)), std::string::npos) << r.what << ": " << refusal;
        }
    }
}

// A second name for a file or FIFO may be another user's hard link to a file of root's: writing,
// re-moding or locking it would reach that file. Folders have many links by nature.
TEST(FXSharedFolder, AFileOrFifoWithAnotherNameIsRefused)
{
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        nlink_t links;
        bool used;
    } rows[] = {
        {"root's file, one link", 0, S_IFREG | 0644, 1, true},
        {"root's file, two links", 0, S_IFREG | 0644, 2, false},
        {"our file, three links", geteuid(), S_IFREG | 0600, 3, false},
        {"root's FIFO, two links", 0, S_IFIFO | 0600, 2, false},
        {"a file removed since it was opened", 0, S_IFREG | 0600, 0, false},
        {"root's folder, many links", 0, S_IFDIR | 0755, 7, true},
    };
    testfiles::TempDir dir("ywshared");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    for (const auto& r : rows) {
        const struct stat st = StatusOf(r.owner, r.mode, r.links);
        const std::string refusal = FXSharedFolder::Refusal("/x/y", st);
        const std::string refusalIn = FXSharedFolder::RefusalIn(dir / "f", st);
        if (r.used) {
            EXPECT_EQ(refusal, "") << r.what;
            EXPECT_EQ(refusalIn, "") << r.what;
        } else {
            EXPECT_NE(refusal.find(std::to_string(r.links) + " links"), std::string::npos) << r.what << ": " << refusal;
            EXPECT_NE(refusalIn.find(" links"), std::string::npos) << r.what << ": " << refusalIn;
        }
    }
}

// A real hard link, judged on what was opened in a folder like /tmp: refused before anything
// is done with it; the one name of a file passes.
TEST(FXSharedFolder, WhatIsOpenedInASharedFolderIsJudgedOnItsDescriptor)
{
    testfiles::TempDir dir("ywshared");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    testfiles::WriteFile(dir / "target", "keep");
    ASSERT_EQ(chmod((dir / "target").c_str(), 0600), 0);
    std::string refusal;
    const int folder = FXSharedFolder::OpenFolder(dir.path(), refusal);
    ASSERT_GE(folder, 0) << refusal;
    int fd = FXSharedFolder::OpenIn(folder, "target", dir / "target", O_RDWR, 0, refusal);
    EXPECT_GE(fd, 0) << refusal;
    if (fd >= 0)
        close(fd);
    ASSERT_EQ(link((dir / "target").c_str(), (dir / "App.log").c_str()), 0);
    errno = 0;
    fd = FXSharedFolder::OpenIn(folder, "App.log", dir / "App.log", O_RDWR | O_CREAT, 0600, refusal);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(refusal.find("2 links"), std::string::npos) << refusal;
    // A link is not followed, neither as the file nor as the folder.
    ASSERT_EQ(symlink("target", (dir / "sym").c_str()), 0);
    EXPECT_EQ(FXSharedFolder::OpenIn(folder, "sym", dir / "sym", O_RDWR, 0, refusal), -1);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "folderlink").c_str()), 0);
    EXPECT_EQ(FXSharedFolder::OpenFolder(dir / "folderlink", refusal), -1);
    EXPECT_NE(refusal.find("is not a folder"), std::string::npos) << refusal;
    close(folder);
    EXPECT_EQ(testfiles::ReadFile(dir / "target"), "keep");
}

// A folder another user owns is theirs to fill, whatever its mode and its parent's.
TEST(FXSharedFolder, AnotherUsersFolderIsShared)
{
    YW_SKIP_UNLESS_ROOT();
    testfiles::TempDir dir("ywshared");
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), otheruser::kUid, otheruser::kGid), 0);
    const struct stat planted = StatusOf(otheruser::kUid, S_IFREG | 0644);
    EXPECT_NE(FXSharedFolder::RefusalIn(theirs + "/App.log", planted).find("belongs to "), std::string::npos);
    EXPECT_EQ(FXSharedFolder::RefusalIn(dir / "App.log", planted), "");
}

TEST(FXSharedFolder, OnlyAFolderOthersMayWriteIsJudged)
{
    testfiles::TempDir dir("ywshared");
    const std::string file = dir / "f";
    testfiles::WriteFile(file, "x");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A folder of our own (0700): what is in it is ours to judge, not the check's.
    EXPECT_EQ(FXSharedFolder::RefusalIn(file, st), "");
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    EXPECT_NE(FXSharedFolder::RefusalIn(file, st).find("can be written by other users"), std::string::npos);

    // The folder the library makes there is made like /tmp; one of ours found there is used.
    std::string used;
    std::string why;
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "locks", used, why), 0) << why;
    EXPECT_EQ(used, dir / "locks");
    ASSERT_EQ(stat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "locks", used, why), 0) << why;
    EXPECT_EQ(used, dir / "locks");
    EXPECT_EQ(why, "");

    // A link is not a folder: this user's own one is made instead.
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(FXSharedFolder::MakeFolder(dir / "linked", used, why), 0) << why;
    EXPECT_EQ(used, dir / ("linked." + std::to_string(geteuid())));
    EXPECT_NE(why.find("is not a folder"), std::string::npos) << why;
    ASSERT_EQ(lstat(used.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace

namespace {

// Removes every entry of the folder, without following a link.
void EmptyFolder(const std::string& folder)
{
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(listing))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(listing);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        if (unlink(path.c_str()) != 0)
            rmdir(path.c_str());
    }
}

// The other user, in a child, swapping each entry at `names` for a link to `target` as soon as
// it is there, until the object goes.
class Swapper {
public:
    Swapper(const std::vector<std::string>& names, const std::string& target)
    {
        int stop[2];
        if (pipe(stop) != 0)
            return;
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            close(stop[1]);
            if (!otheruser::Become())
                _exit(3);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            for (unsigned long i = 0;; ++i) {
                // One call swaps a link made ahead for the folder at the name.
                for (const std::string& name : names) {
                    const std::string ahead = name + ".ahead";
                    symlink(target.c_str(), ahead.c_str());
                    if (renameat2(AT_FDCWD, ahead.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0)
                        rmdir(ahead.c_str());
                }
                char byte;
                if (i % 64 == 0 && read(stop[0], &byte, 1) == 0)
                    _exit(0);
            }
        }
        close(stop[0]);
        m_stop = stop[1];
    }
    ~Swapper()
    {
        if (m_stop >= 0)
            close(m_stop);
        int status = 0;
        if (m_pid > 0)
            waitpid(m_pid, &status, 0);
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_stop = -1;
};

// In a folder anyone may write without the sticky bit, the other user may remove the folder
// just made and put a link to root's folder at its name: the mode meant for the made folder
// never reaches what the link names.
TEST(FXSharedFolder, AMadeFolderIsReModedOnlyThroughItsOwnDescriptor)
{
    YW_SKIP_UNLESS_ROOT();
    testfiles::TempDir dir("ywshared");
    testfiles::TempDir rootOnly("ywroot");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string target = rootOnly / "config";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
    const std::string locks = dir / "locks";
    const std::string own = locks + "." + std::to_string(geteuid());
    // Each try gives the other user one chance between the making and the change of mode.
    const int kTries = 3000;
    int made = 0;
    {
        Swapper swapper({locks, own}, target);
        ASSERT_TRUE(swapper.Started());
        for (int i = 0; i < kTries; ++i) {
            std::string used;
            std::string why;
            if (FXSharedFolder::MakeFolder(locks, used, why) == 0)
                ++made;
            struct stat st;
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            ASSERT_EQ(st.st_mode & 07777, 0755u) << "root's folder was re-moded through a link, try " << i;
            EmptyFolder(dir.path());
        }
    }
    std::printf("made folders: %d of %d against the swapping user\n", made, kTries);
}

// Both names planted by the other user: this user's one fallback, the same for every process,
// found again; another user's look-alike is not used; this user's other fallbacks go once empty.
TEST(FXSharedFolder, BothNamesPlantedGiveOneFallbackFoundAgain)
{
    YW_SKIP_UNLESS_ROOT();
    testfiles::TempDir dir("ywshared");
    ASSERT_TRUE(otheruser::ShareLikeTmp(dir.path()));
    const std::string locks = dir / "locks";
    const std::string prefix = locks + "." + std::to_string(geteuid());
    otheruser::Holder planter([&] {
        const bool planted = mkdir(locks.c_str(), 0777) == 0 && chmod(locks.c_str(), 0777) == 0 &&
                             mkdir(prefix.c_str(), 0700) == 0 && mkdir((prefix + ".000000").c_str(), 0700) == 0;
        return planted ? 'K' : 'X';
    });
    ASSERT_EQ(planter.answer(), 'K');
    planter.Release();

    std::string used;
    std::string why;
    ASSERT_EQ(FXSharedFolder::MakeFolder(locks, used, why), 0) << why;
    ASSERT_EQ(used.size(), prefix.size() + 7) << used;
    EXPECT_EQ(used.compare(0, prefix.size() + 1, prefix + "."), 0) << used;
    EXPECT_NE(used, prefix + ".000000");
    EXPECT_NE(why.find("belongs to "), std::string::npos) << why;
    struct stat st;
    ASSERT_EQ(lstat(used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    testfiles::WriteFile(used + "/App.log", "");

    // Leftovers of processes that each made one of their own: later by name than the one in use.
    const std::string empty = prefix + ".zzzzzz";
    const std::string inUse = prefix + ".zzzzzy";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(inUse.c_str(), 0700), 0);
    testfiles::WriteFile(inUse + "/Other.log", "");
    for (int i = 0; i < 2; ++i) {
        std::string again;
        ASSERT_EQ(FXSharedFolder::MakeFolder(locks, again, why), 0) << why;
        EXPECT_EQ(again, used) << "the next process finds the same folder";
    }
    EXPECT_NE(lstat(empty.c_str(), &st), 0) << "an empty leftover is removed";
    EXPECT_EQ(lstat(inUse.c_str(), &st), 0) << "one in use is kept";
    ASSERT_EQ(lstat((prefix + ".000000").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, otheruser::kUid) << "the other user's folder is left as it was";
}

// A lock file another process may hold a descriptor of is replaced, not narrowed; what must not
// be replaced is refused and left as it was.
TEST(FXSharedFolder, AWrongLockFileIsReplacedNotNarrowed)
{
    YW_SKIP_UNLESS_ROOT();
    testfiles::TempDir dir("ywshared");
    ASSERT_TRUE(otheruser::ShareLikeTmp(dir.path()));
    testfiles::WriteFile(dir / "roots", "keep");
    ASSERT_EQ(chmod((dir / "roots").c_str(), 0644), 0);
    const struct {
        const char* what;
        std::function<bool(const std::string&)> plant;
        bool replaced;
        const char* refusal; // when not replaced
    } rows[] = {
        {"ours, left 0644",
         [](const std::string& p) {
             testfiles::WriteFile(p, "old");
             return chmod(p.c_str(), 0644) == 0;
         },
         true, ""},
        {"the other user's",
         [](const std::string& p) {
             testfiles::WriteFile(p, "old");
             return chown(p.c_str(), otheruser::kUid, otheruser::kGid) == 0 && chmod(p.c_str(), 0600) == 0;
         },
         true, ""},
        {"ours, 0600", [](const std::string& p) {
             testfiles::WriteFile(p, "old");
             return chmod(p.c_str(), 0600) == 0;
         },
         false, nullptr},
        {"a second name of root's file", [&](const std::string& p) { return link((dir / "roots").c_str(), p.c_str()) == 0; },
         false, "2 links"},
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false, "is not a regular file"},
    };
    std::string refusal;
    const int folder = FXSharedFolder::OpenFolder(dir.path(), refusal);
    ASSERT_GE(folder, 0) << refusal;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = dir / "x.lock";
        unlink(path.c_str());
        ASSERT_TRUE(r.plant(path));
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        bool replaced = false;
        struct stat st;
        const int fd = FXSharedFolder::OpenLockFileIn(folder, "x.lock", path, O_RDWR | O_CREAT, 0600, refusal, &st,
                                                      &replaced);
        if (r.refusal != nullptr && *r.refusal != '\0') {
            EXPECT_EQ(fd, -1);
            EXPECT_NE(refusal.find(r.refusal), std::string::npos) << refusal;
            struct stat after;
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "a refused file is left at its name";
            continue;
        }
        ASSERT_GE(fd, 0) << refusal;
        EXPECT_EQ(replaced, r.replaced);
        EXPECT_EQ(st.st_ino != before.st_ino, r.replaced);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        struct stat named;
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(named.st_ino, st.st_ino) << "the descriptor is the file at the name";
        close(fd);
    }
    close(folder);
    EXPECT_EQ(testfiles::ReadFile(dir / "roots"), "keep");
    struct stat st;
    ASSERT_EQ(stat((dir / "roots").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FXSharedFolder, AReadIsBounded)
{
    const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes;
    EXPECT_EQ(FXSharedFolder::ReadBounded(fd, 100000, bytes), EFBIG);
    EXPECT_EQ(bytes.size(), 100000u);
    close(fd);
    testfiles::TempDir dir("ywshared");
    testfiles::WriteFile(dir / "f", "12345");
    for (size_t limit : {5u, 4u}) {
        const int file = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        EXPECT_EQ(FXSharedFolder::ReadBounded(file, limit, bytes), limit == 5 ? 0 : EFBIG) << limit;
        EXPECT_EQ(bytes, std::string("12345").substr(0, limit));
        close(file);
    }
    // A rewritten file never gains a set-id or sticky bit, nor more than it had.
    EXPECT_EQ(FXSharedFolder::RewrittenMode(S_IFREG | 06755, 0644), 0644u);
    EXPECT_EQ(FXSharedFolder::RewrittenMode(01600, 0644), 0600u);
}

} // namespace
