/*
 * Drives the file entity against real files in a temporary folder, for both backup and restore.
 * The backup tests open or back up a path and then compare the bytes queued on the entity's
 * current object, which QueuedBytes joins into one string. The restore tests write to a
 * destination and look at the disk before and after closeHeader, since the argument of that call
 * decides whether the new bytes take the final name. The standard stream tests swap descriptor 0
 * or 1 for a file, and output is compared only after the redirect has ended and flushed it.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "EntityTestSupport.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

using namespace wrappertest;

// The bytes of the current object's filled buffers in sequence order.
std::string QueuedBytes(YWClientEntity& entity)
{
    // No object, or one without a buffer list, gives the same empty string as an empty file, so a
    // test that needs the difference must look at the object itself.
    std::shared_ptr<YWObject> object = entity.getCurrentBackupEntity();
    if (!object || !object->m_buffers)
        return "";
    std::vector<std::shared_ptr<YWBuffer>> written;
    for (const auto& buffer : *object->m_buffers)
        if (buffer->m_state == YWBuffer::BUFFER_WRITTEN)
            written.push_back(buffer);
    // The list order is not relied on here. Only m_dataSize bytes of each buffer are taken,
    // because a buffer may be partly full.
    std::sort(written.begin(), written.end(), YWClientEntity::sortBySeqAndWritten);
    std::string bytes;
    for (const auto& buffer : written)
        bytes.append(buffer->m_data.get(), buffer->m_dataSize);
    return bytes;
}

// Puts a file in place of one standard descriptor for the scope.
class RedirectFd {
public:
    RedirectFd(int fd, const std::string& path, int flags) : m_fd(fd)
    {
        // Text already buffered for standard output must go to the old target before the
        // descriptor changes, or it would land in the file.
        fflush(stdout);
        m_saved = dup(fd);
        const int file = open(path.c_str(), flags, 0600);
        EXPECT_GE(file, 0);
        // After dup2 the descriptor refers to the opened file by itself, so the extra one can be
        // closed. The end-of-file mark on stdin is sticky and could make later reads stop at once,
        // so it is cleared here and again on the way back.
        dup2(file, fd);
        close(file);
        clearerr(stdin);
    }
    ~RedirectFd()
    {
        fflush(stdout);
        dup2(m_saved, m_fd);
        close(m_saved);
        clearerr(stdin);
    }

private:
    int m_fd;
    int m_saved;
};

class FileEntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/ywfileent.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
    }
    void TearDown() override { testfiles::RemoveTree(m_folder); }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string m_folder;
};

TEST_F(FileEntityTest, BackupOpenOfADirectorySetsTheFlagAndOpensNothing)
{
    YWClientFileEntity entity(YWClientEntity::BACKUP);
    EXPECT_EQ(YWClientEntity::FILE_ENTITY, entity.getEntityType());
    struct stat info;
    EXPECT_EQ(0, entity.openHeader(m_folder, &info, "ignored"));
    EXPECT_TRUE(entity.isDirectory());
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(nullptr, entity.getStream());

    testfiles::WriteFile(Path("f"), "12345");
    EXPECT_EQ(0, entity.openHeader(Path("f"), &info, ""));
    EXPECT_FALSE(entity.isDirectory());
    EXPECT_EQ(5, info.st_size);
    char bytes[8] = {};
    // Five bytes are there and eight were asked for, so the result is 5 - 8 = -3: a short read
    // returns the missing count as a negative number. The zeroed array terminates the text for the
    // comparison.
    EXPECT_EQ(-3, entity.readBuffer(bytes, 8));
    EXPECT_STREQ("12345", bytes);
    EXPECT_EQ(0, entity.closeHeader(true));
    EXPECT_EQ(nullptr, entity.getStream());

    LogCapture log;
    EXPECT_EQ(-1, entity.openHeader(Path("missing"), &info, ""));
    // The structure still held the size 5 of the previous file, so the zero shows that a failed
    // open resets it. Errno 2 is ENOENT.
    EXPECT_EQ(0, info.st_size);
    EXPECT_TRUE(log->has("Failed to stat file [" + Path("missing") + "] errno [2]"));
}

TEST_F(FileEntityTest, RestoreOpenCreatesTheFoldersThenAPrivateFile)
{
    YWClientFileEntity entity(YWClientEntity::RESTORE);
    EXPECT_EQ(0, entity.openHeader(Path("a/b/c.txt"), nullptr, ""));
    EXPECT_TRUE(S_ISDIR([&] {
        struct stat st;
        stat(Path("a/b").c_str(), &st);
        return st.st_mode;
    }()));
    EXPECT_EQ(0, entity.writeBuffer("restored", 8));
    EXPECT_FALSE(testfiles::Exists(Path("a/b/c.txt"))) << "at the name before the object is whole";
    EXPECT_EQ(0, entity.closeHeader(true));
    EXPECT_EQ("restored", testfiles::ReadFile(Path("a/b/c.txt")));
    struct stat st;
    ASSERT_EQ(0, stat(Path("a/b/c.txt").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // An existing file is never cut: it keeps its bytes until a whole object replaces it, and
    // a stopped object leaves it as it was.
    EXPECT_EQ(0, entity.openHeader(Path("a/b/c.txt"), nullptr, ""));
    EXPECT_EQ("restored", testfiles::ReadFile(Path("a/b/c.txt")));
    EXPECT_EQ(0, entity.writeBuffer("x", 1));
    EXPECT_EQ(0, entity.closeHeader(false));
    EXPECT_EQ("restored", testfiles::ReadFile(Path("a/b/c.txt")));
    EXPECT_EQ(0, entity.openHeader(Path("a/b/c.txt"), nullptr, ""));
    EXPECT_EQ(0, entity.writeBuffer("x", 1));
    EXPECT_EQ(0, entity.closeHeader(true));
    EXPECT_EQ("x", testfiles::ReadFile(Path("a/b/c.txt")));
    size_t entries = 0;
    if (DIR* dir = opendir(Path("a/b").c_str())) {
        // Names that start with a dot count too when they are longer than two characters, which
        // leaves out the two folder entries but catches a hidden side file. Only c.txt should
        // remain after three opens, one of them stopped.
        while (const dirent* entry = readdir(dir))
            entries += entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2 ? 1 : 0;
        closedir(dir);
    }
    EXPECT_EQ(1u, entries) << "a side file was left";

    // A bare name creates no folder.
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(Path("a").c_str()));
    // The working folder belongs to the whole process, so the result is kept and the old folder
    // restored before the checks. Path gives absolute names, which work from either folder.
    const int opened = entity.openHeader("c.txt", nullptr, "");
    entity.closeHeader(true);
    ASSERT_EQ(0, chdir(previous));
    EXPECT_EQ(0, opened);
    EXPECT_TRUE(testfiles::Exists(Path("a/c.txt")));
}

TEST_F(FileEntityTest, RestoreReplacesALinkAtTheDestinationNeverFollowsIt)
{
    testfiles::WriteFile(Path("target"), "keep");
    ASSERT_EQ(0, symlink(Path("target").c_str(), Path("dest").c_str()));
    LogCapture log;
    YWClientFileEntity entity(YWClientEntity::RESTORE);
    EXPECT_EQ(0, entity.openHeader(Path("dest"), nullptr, ""));
    EXPECT_EQ(0, entity.writeBuffer("new", 3));
    EXPECT_EQ(0, entity.closeHeader(true));
    EXPECT_EQ("keep", testfiles::ReadFile(Path("target")));
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a regular file even if
    // dest were still one.
    ASSERT_EQ(0, lstat(Path("dest").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("new", testfiles::ReadFile(Path("dest")));

    // A file where a folder must go.
    testfiles::WriteFile(Path("plain"), "");
    EXPECT_EQ(-1, entity.openHeader(Path("plain/x"), nullptr, ""));
    bool logged = false;
    for (const LogLine& line : log->lines)
        logged |= line.level == -1 && line.text.find("Unable to create destination directory [" + Path("plain")) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(FileEntityTest, StandardStreamsAreReleasedButNeverClosed)
{
    {
        // Declared before the entity, so it is destroyed after it. The block must end before the
        // file is read, because the destructor's flush brings the buffered text into the file.
        RedirectFd out(1, Path("out"), O_WRONLY | O_CREAT | O_TRUNC);
        YWClientFileEntity entity(YWClientEntity::RESTORE);
        entity.setStdInOut(true);
        EXPECT_EQ(0, entity.openHeader(Path("ignored/name"), nullptr, ""));
        EXPECT_EQ(stdout, entity.getStream());
        EXPECT_FALSE(testfiles::Exists(Path("ignored")));
        EXPECT_EQ(0, entity.writeBuffer("to stdout", 9));
        EXPECT_EQ(0, entity.closeHeader(true));
        EXPECT_EQ(nullptr, entity.getStream());
        EXPECT_EQ(-1, entity.writeBuffer("x", 1));
        // Standard output still works after the release.
        EXPECT_NE(-1, fcntl(1, F_GETFD));
        EXPECT_GE(fputs("|after", stdout), 0);
    }
    EXPECT_EQ("to stdout|after", testfiles::ReadFile(Path("out")));
}

TEST_F(FileEntityTest, BackupFileOfAnEmptyPathReadsStandardInput)
{
    const auto data = Pattern(100000, 7);
    testfiles::WriteFile(Path("in"), std::string(data.begin(), data.end()));
    RedirectFd in(0, Path("in"), O_RDONLY);
    LogCapture log;
    YWClientFileEntity entity(YWClientEntity::BACKUP);
    entity.setStdInOut(true);
    EXPECT_EQ(0, entity.backupFile("", ""));
    EXPECT_EQ(std::string(data.begin(), data.end()), QueuedBytes(entity));
    EXPECT_TRUE(entity.getCurrentBackupEntity()->m_closed);
    EXPECT_TRUE(log->has("Backed up data = [100000] bytes"));
    EXPECT_NE(-1, fcntl(0, F_GETFD));
}

TEST_F(FileEntityTest, BackupFileOfAFileQueuesItsBytesInNumberedBuffers)
{
    const auto data = Pattern(150000, 3);
    testfiles::WriteFile(Path("f"), std::string(data.begin(), data.end()));
    YWClientFileEntity entity(YWClientEntity::BACKUP);
    EXPECT_EQ(0, entity.backupFile(Path("f"), ""));
    const auto object = entity.getCurrentBackupEntity();
    // 150000 bytes are cut into two full buffers of 65536, together 131072, and a last one of
    // 18928. The buffer at index 1 has sequence number 2, one ahead of its index.
    ASSERT_EQ(3u, object->m_buffers->size());
    EXPECT_EQ(2u, (*object->m_buffers)[1]->m_sequence);
    EXPECT_EQ(18928, (*object->m_buffers)[2]->m_dataSize);
    EXPECT_EQ(std::string(data.begin(), data.end()), QueuedBytes(entity));
    EXPECT_EQ(nullptr, entity.getStream());

    // An empty file is an empty object.
    testfiles::WriteFile(Path("empty"), "");
    // The same entity is used again, so an empty result also shows that the earlier 150000 bytes
    // are not part of the current object.
    EXPECT_EQ(0, entity.backupFile(Path("empty"), ""));
    EXPECT_EQ("", QueuedBytes(entity));

    EXPECT_EQ(-1, entity.backupFile(Path("missing"), ""));
    // A restore entity would truncate what it was asked to back up.
    YWClientFileEntity restoring(YWClientEntity::RESTORE);
    EXPECT_EQ(-1, restoring.backupFile(Path("f"), ""));
    EXPECT_EQ(150000u, testfiles::ReadFile(Path("f")).size());
}

TEST_F(FileEntityTest, TreeBackupWalksMatchingFilesAndSkipsFifos)
{
    ASSERT_EQ(0, mkdir(Path("tree").c_str(), 0700));
    testfiles::WriteFile(Path("tree/a.dmp"), "aaa");
    testfiles::WriteFile(Path("tree/b.txt"), "bbb");
    // The FIFO matches the pattern on purpose, so only its type can exclude it. Opening one for
    // reading normally blocks until a writer comes, and none does here, so reading it would hang
    // the test.
    ASSERT_EQ(0, mkfifo(Path("tree/p.dmp").c_str(), 0600));
    LogCapture log(1);
    YWClientFileEntity entity(YWClientEntity::BACKUP);
    EXPECT_EQ(0, entity.backupFile(Path("tree"), Path("tree/*.dmp")));
    EXPECT_TRUE(log->has("Will backup [" + Path("tree/a.dmp") + "]"));
    EXPECT_TRUE(log->has("Skipping File [" + Path("tree/b.txt") + "] from backup as it does not match the pattern [" +
                         Path("tree/*.dmp") + "]"));
    EXPECT_TRUE(log->has("Skipping FIFO file [" + Path("tree/p.dmp") + "]  in directory level backup "));

    // Without a pattern every file is read; an unreadable one fails the walk.
    ASSERT_EQ(0, mkdir(Path("tree2").c_str(), 0700));
    testfiles::WriteFile(Path("tree2/only"), "only");
    EXPECT_EQ(0, entity.backupFile(Path("tree2"), ""));
    EXPECT_EQ("only", QueuedBytes(entity));
    // A link without a target is listed in the folder but cannot be opened. This makes the walk
    // fail even when the tests run as root, where permission bits would not stop the read.
    ASSERT_EQ(0, symlink(Path("nowhere").c_str(), Path("tree2/dangling").c_str()));
    EXPECT_EQ(-1, entity.backupFile(Path("tree2"), ""));
    bool logged = false;
    for (const LogLine& line : log->lines)
        logged |= line.level == -1 &&
                  line.text.find("some failures during backup of directory [" + Path("tree2") + "]") == 0;
    EXPECT_TRUE(logged);
}

TEST_F(FileEntityTest, StreamCallsWithoutAStreamOrWithBadArgumentsFail)
{
    LogCapture log;
    YWClientFileEntity entity(YWClientEntity::RESTORE);
    char bytes[4];
    // Nothing has been opened yet, so there is no stream to read or write. Closing in that state
    // still succeeds, so a caller can close without tracking whether an open worked.
    EXPECT_EQ(-1, entity.readBuffer(bytes, 4));
    EXPECT_TRUE(log->has("Failed to read buffer as stream is not good "));
    EXPECT_EQ(-1, entity.writeBuffer(bytes, 4));
    EXPECT_TRUE(log->has("Failed to write buffer as stream is not good "));
    EXPECT_EQ(-1, entity.readFile());
    EXPECT_EQ(0, entity.closeHeader(true));
    EXPECT_EQ(-1, entity.writeBuffer(bytes, -1));
    EXPECT_EQ(-1, entity.readBuffer(nullptr, 4));
    EXPECT_NE(0, entity.getErrorCode());
}

TEST(YWMetadataRecord, StartsEmpty)
{
    // Declared without braces, so the number is zero only if the type itself sets it; otherwise
    // m_id would hold an indeterminate value.
    YWMetadata metadata;
    EXPECT_EQ(0, metadata.m_id);
    EXPECT_EQ("", metadata.m_name);
    EXPECT_EQ("", metadata.m_value);
}

} // namespace
