// The wrapper's restore and browse data path against the backup proxy on loopback.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EntityTestSupport.h"
#include "RestoreTestSupport.h"
#include "core/FsCalls.h"
#include "WrapperTestAccess.h"
#include "openbackup2/ClientTestSupport.h"
#include "support/DataTimeOut.h"
#include "support/RecordingLogWriter.h"
#include "support/ReplaceRecorder.h"
#include "files/FilesTestHooks.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

using namespace wrappertest;

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char)((i * 131 + i / 977) & 0xFF);
    return bytes;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RestorePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/ywrstpath.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        m_client.openBackupStream();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        wrappertest::DropWrapper(m_wrapper);
        m_client.close();
        const std::string command = "rm -rf " + m_folder;
        (void)system(command.c_str());
    }

    // Backs up one item on the client's own stream and ends its job; the proxy's GUID.
    std::string BackUp(const std::string& name, const std::string& data)
    {
        return wrappertest::BackUp(m_client, name, data);
    }
    void EndBackupJob() { wrappertest::EndBackupJob(m_client); }

    // A restore-mode wrapper on the client's session; it starts its own job and stream.
    YWBkpRstWrapperTest Make(std::shared_ptr<YWClientBufferEntity> entity)
    {
        m_wrapper.reset(new YWBkpRstWrapper());
        m_wrapper->setMode(YWBkpRstWrapper::MODE_RESTORE);
        YWBkpRstWrapperTest access(*m_wrapper);
        access.setEntity(std::move(entity));
        access.setHandles(m_client.session, nullptr, nullptr);
        return access;
    }

    // One restore of the backed-up object, browsed ("*") or named by its GUID; 0 or the failure.
    int RestoreInForm(YWBkpRstWrapperTest& access, bool browsed, const std::string& guid)
    {
        if (browsed) {
            access.setFileNameRaw("*");
            m_wrapper->setGuid("");
            return m_wrapper->browseFilePath();
        }
        access.setFileNameRaw("db/x.dmp");
        m_wrapper->setGuid(guid.c_str());
        return m_wrapper->restore();
    }

    // A file-entity wrapper that restores the first backed-up object to name below the test
    // folder, whose first folder it makes.
    std::shared_ptr<YWClientFileEntity> MakeOneFileRestore(const std::string& name)
    {
        auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
        YWBkpRstWrapperTest access = Make(entity);
        access.setFileNameRaw(name);
        access.setDestPath(m_folder);
        EXPECT_EQ(0, m_wrapper->startJobAndSession(1));
        m_wrapper->setGuid(m_client.proxy.catalogue()[0]->guid.c_str());
        EXPECT_EQ(0, mkdir((m_folder + "/" + name.substr(0, name.find('/'))).c_str(), 0700));
        return entity;
    }

    // browseFilePath, with what it logged.
    int BrowseLogged(std::vector<LogLine>& lines)
    {
        LogCapture log(5);
        const int browsed = m_wrapper->browseFilePath();
        lines = log->snapshot();
        return browsed;
    }

    std::string m_folder;
    ob2::Client m_client;
    std::unique_ptr<YWBkpRstWrapper> m_wrapper;
};

TEST_F(RestorePathTest, StreamThreadRestoresObjectsIntoTheQueueAndIsJoined)
{
    const std::string small = Pattern(100);
    const std::string large = Pattern(3 * 1024 * 1024 + 17);
    const std::string smallGuid = BackUp("/db/small", small);
    const std::string largeGuid = BackUp("/db/large", large);
    EndBackupJob();

    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    ASSERT_EQ(0, m_wrapper->startRestoreThread());
    EXPECT_TRUE(m_wrapper->isStreamThreadActive());
    // A second start starts nothing.
    ASSERT_EQ(0, m_wrapper->startRestoreThread());

    // A stale signal wakes the waiting thread with no opener: it must wait again and still
    // serve the next open.
    ASSERT_TRUE(WaitUntil([&] { return entity->isWriteThreadWaiting(); }));
    entity->setWriteEvent();

    // 100 bytes read in calls of 64: 0, then the shortfall with "EOF reached".
    m_wrapper->setGuid(smallGuid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/small", nullptr, ""));
    ASSERT_EQ(0, entity->getErrorCode()) << entity->getErrorStr();
    std::string got(64, '\0');
    EXPECT_EQ(0, entity->readBuffer(&got[0], 64));
    EXPECT_EQ(small.substr(0, 64), got);
    EXPECT_EQ(-28, entity->readBuffer(&got[0], 64));
    EXPECT_EQ(small.substr(64), got.substr(0, 36));
    EXPECT_EQ(7504, entity->getErrorCode());
    EXPECT_EQ("EOF reached", entity->getErrorStr());
    entity->closeHeader(false);
    entity->resetError();

    // The next object on the same thread, in reads of uneven sizes.
    m_wrapper->setGuid(largeGuid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/large", nullptr, ""));
    ASSERT_EQ(0, entity->getErrorCode()) << entity->getErrorStr();
    std::string whole;
    const int sizes[] = {1, 4096, 65537, 300000, 7};
    for (size_t i = 0; whole.size() < large.size(); ++i) {
        const int want = (int)std::min<size_t>(sizes[i % 5], large.size() - whole.size());
        std::string part(want, '\0');
        ASSERT_EQ(0, entity->readBuffer(&part[0], want)) << entity->getErrorStr();
        whole += part;
    }
    EXPECT_TRUE(whole == large);
    EXPECT_TRUE(m_client.proxy.waitForObjects(2, 60000));

    m_wrapper->stopStreamThread();
    EXPECT_FALSE(m_wrapper->isStreamThreadActive());
    // The thread ended its own stream.
    EXPECT_EQ(nullptr, access.stream());
    EXPECT_EQ(0, YWOB_EndJob(access.job(), nullptr, 0));
    access.setHandles(m_client.session, nullptr, nullptr);
}

TEST_F(RestorePathTest, AReaderThatStopsEarlyInterruptsAndTheNextOpenWorks)
{
    const std::string big = Pattern(8 * 1024 * 1024);
    const std::string guid = BackUp("/db/big", big);
    const std::string after = Pattern(1000);
    const std::string afterGuid = BackUp("/db/after", after);
    EndBackupJob();

    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    Make(entity);
    ASSERT_EQ(0, m_wrapper->startRestoreThread());
    // The object stays in transfer until the interrupt is read: the socket's buffers may hold
    // all of it, and a proxy that had written its end would count it sent whole.
    m_client.proxy.holdObjectEnds(true);
    m_wrapper->setGuid(guid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/big", nullptr, ""));
    std::string part(1000, '\0');
    ASSERT_EQ(0, entity->readBuffer(&part[0], 1000));
    EXPECT_EQ(big.substr(0, 1000), part);
    entity->closeHeader(false);
    const bool interruptRead = m_client.proxy.waitForInterrupts(1, 60000);
    m_client.proxy.holdObjectEnds(false);
    ASSERT_TRUE(interruptRead);
    ASSERT_TRUE(WaitUntil([&] { return m_client.proxy.objectsInterrupted() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return entity->isWriteThreadWaiting(); }));
    EXPECT_EQ(0, entity->getErrorCode()) << entity->getErrorStr();

    m_wrapper->setGuid(afterGuid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/after", nullptr, ""));
    ASSERT_EQ(0, entity->getErrorCode()) << entity->getErrorStr();
    std::string got(1000, '\0');
    ASSERT_EQ(0, entity->readBuffer(&got[0], 1000)) << entity->getErrorCode() << " " << entity->getErrorStr();
    EXPECT_EQ(after, got);
}

TEST_F(RestorePathTest, EndingTheThreadReleasesAWaitingReader)
{
    const std::string big = Pattern(8 * 1024 * 1024);
    const std::string guid = BackUp("/db/big", big);
    EndBackupJob();

    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    Make(entity);
    ASSERT_EQ(0, m_wrapper->startRestoreThread());
    m_wrapper->setGuid(guid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/big", nullptr, ""));
    std::string part(1000, '\0');
    ASSERT_EQ(0, entity->readBuffer(&part[0], 1000));
    // The wrapper goes while the restore still has data to give: the join does not hang.
    m_wrapper->stopStreamThread();
    EXPECT_FALSE(m_wrapper->isStreamThreadActive());
    EXPECT_TRUE(entity->isCurrentObjectClosed());
}

TEST_F(RestorePathTest, EndJobAndDeInitJoinsTheThreadAndClosesEverythingOnce)
{
    const std::string data = Pattern(2000);
    const std::string guid = BackUp("/db/x", data);
    EndBackupJob();
    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    // The wrapper owns the session from here on.
    m_client.session = nullptr;
    ASSERT_EQ(0, m_wrapper->startRestoreThread());
    m_wrapper->setGuid(guid.c_str());
    ASSERT_EQ(0, entity->openHeader("/db/x", nullptr, ""));
    std::string got(2000, '\0');
    ASSERT_EQ(0, entity->readBuffer(&got[0], 2000));
    EXPECT_EQ(data, got);

    EXPECT_EQ(0, m_wrapper->endJobAndDeInit());
    EXPECT_FALSE(m_wrapper->isStreamThreadActive());
    EXPECT_EQ(nullptr, access.stream());
    EXPECT_EQ(nullptr, access.job());
    EXPECT_EQ(nullptr, access.session());
    EXPECT_FALSE(entity->moreData());
    // A second call has nothing left to close.
    EXPECT_EQ(0, m_wrapper->endJobAndDeInit());
    EXPECT_EQ(0, entity->getErrorCode()) << entity->getErrorStr();
}

TEST_F(RestorePathTest, ARefusedRestoreIsAFailureOnTheEntity)
{
    EndBackupJob();
    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    Make(entity);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    m_wrapper->setGuid("no-such-guid");
    EXPECT_NE(0, m_wrapper->restore());
    EXPECT_TRUE(entity->isError());
}

TEST_F(RestorePathTest, BrowseThroughTheBufferEntityKeepsOnlyMatchingItems)
{
    BackUp("/db/one.dmp", "1");
    BackUp("/db/two.log", "2");
    BackUp("/db/three.dmp", "3");
    EndBackupJob();
    auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("/db/*.dmp");
    ASSERT_EQ(0, m_wrapper->browseFilePath());
    std::vector<std::string> paths;
    for (const PathItem& item : m_wrapper->getPathList())
        paths.push_back(item.m_path);
    EXPECT_EQ((std::vector<std::string>{"/db/one.dmp", "/db/three.dmp"}), paths);
    ASSERT_EQ(2u, m_wrapper->getPathList().size());
    // The last file item's backup identifier is the one to restore.
    EXPECT_EQ(m_client.proxy.catalogue()[2]->backupId, m_wrapper->getGuid());
}

TEST_F(RestorePathTest, FileEntityRestoresEveryBrowsedFileToItsOwnPath)
{
    const std::string one = Pattern(5000);
    const std::string two = Pattern(70000).substr(1);
    BackUp("db/one.dmp", one);
    BackUp("db/sub/two.dmp", two);
    EndBackupJob();
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("db/*");
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    LogCapture log(5);
    ASSERT_EQ(0, m_wrapper->browseFilePath());
    EXPECT_EQ(2u, m_wrapper->getPathList().size());
    if (HasFailure())
        for (const auto& line : log->snapshot())
            printf("%d %s\n", line.level, line.text.c_str());
    EXPECT_TRUE(ReadAll(m_folder + "/out/db/one.dmp") == one);
    EXPECT_TRUE(ReadAll(m_folder + "/out/db/sub/two.dmp") == two);
    struct stat info;
    ASSERT_EQ(0, stat((m_folder + "/out/db/one.dmp").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
}

// A browse restore over an existing copy puts the replaced files in place as a group: each file
// synced once, its folder once for all of them, and every name holds the new bytes.
TEST_F(RestorePathTest, ABrowseRestoreOverACopySyncsItsFoldersOnce)
{
    const std::vector<std::string> names = {"db/one.dmp", "db/two.dmp", "db/three.dmp", "db/sub/four.dmp"};
    for (size_t i = 0; i < names.size(); ++i)
        BackUp(names[i], Pattern(3000 + i));
    EndBackupJob();
    ASSERT_EQ(0, mkdir((m_folder + "/out").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_folder + "/out/db").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_folder + "/out/db/sub").c_str(), 0700));
    for (const std::string& name : names) {
        std::ofstream old(m_folder + "/out/" + name, std::ios::binary);
        old << "old copy";
    }
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("db/*");
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    testreplace::Recorder recorder;
    ASSERT_EQ(0, m_wrapper->browseFilePath());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(ReadAll(m_folder + "/out/" + names[i]) == Pattern(3000 + i)) << names[i];
    size_t fileSyncs = 0, folderSyncs = 0;
    for (const std::string& call : recorder.calls(m_folder + "/out")) {
        fileSyncs += call.compare(0, 5, "sync ") == 0 ? 1 : 0;
        folderSyncs += call.compare(0, 12, "folder sync ") == 0 ? 1 : 0;
    }
    EXPECT_EQ(fileSyncs, names.size());
    EXPECT_EQ(folderSyncs, 2u) << "out/db and out/db/sub, once each";
    EXPECT_EQ(Names(m_folder + "/out/db"), (std::vector<std::string>{"one.dmp", "sub", "three.dmp", "two.dmp"}));
}

// A browse over more replaced files than one group holds puts the groups in place
// on a thread of their own; a file of the first group that fails is the browse's failure, keeps
// its old copy, and every other name has its new bytes.
std::atomic<int> g_failedRenames{0};
int FailingRenameAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (std::string(to) == "f007.dmp") {
        ++g_failedRenames;
        errno = EIO;
        return -1;
    }
    return ::renameat(fromFolder, from, toFolder, to);
}

TEST_F(RestorePathTest, AFailedFileOfABackgroundGroupFailsTheBrowse)
{
    std::vector<std::string> names;
    for (int i = 0; i < 140; ++i) {
        char name[32];
        snprintf(name, sizeof name, "db/f%03d.dmp", i);
        names.push_back(name);
        BackUp(name, Pattern(100 + i));
    }
    EndBackupJob();
    ASSERT_EQ(0, mkdir((m_folder + "/out").c_str(), 0700));
    ASSERT_EQ(0, mkdir((m_folder + "/out/db").c_str(), 0700));
    for (const std::string& name : names) {
        std::ofstream old(m_folder + "/out/" + name, std::ios::binary);
        old << "old copy";
    }
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("db/*");
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    g_failedRenames = 0;
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, &FailingRenameAt});
    const int rc = m_wrapper->browseFilePath();
    files_internal::SetReplaceCalls({nullptr, nullptr, nullptr, nullptr});
    EXPECT_EQ(g_failedRenames.load(), 1);
    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(entity->isError());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string bytes = ReadAll(m_folder + "/out/" + names[i]);
        if (i == 7)
            EXPECT_EQ(bytes, "old copy");
        else
            EXPECT_TRUE(bytes == Pattern(100 + i)) << names[i];
    }
    EXPECT_EQ(Names(m_folder + "/out/db").size(), names.size());
}

// The names come from the server: only plain components below the destination are written, and
// a link planted below it is never followed. Each refused object has its own error; the others
// are restored.
TEST_F(RestorePathTest, BrowsedNamesAreRestoredOnlyBelowTheDestination)
{
    struct Case {
        std::string name;
        bool restored;
    };
    // The marked forms (U+200B ... U+FEFF, or a run to the end of the component) convert to
    // ".." at the system call; forty of them climb to the root, from which an absolute path
    // of this test's folder follows.
    std::string climb;
    for (int i = 0; i < 40; ++i)
        climb += "\u200b..\ufeff/";
    const Case cases[] = {
        {"../escape", false},
        {"a/../../escape", false},
        {"/abs/escape", false},
        {"a//b", false},
        {"a/via-link", false},
        {"\u200b..\ufeff/escape", false},
        {"\u200b.\ufeff./escape", false},
        {"\u200b../escape", false},
        {climb + m_folder.substr(1) + "/escape", false},
        {"ok/file", true},
    };
    const std::string destination = m_folder + "/out";
    const std::string outside = m_folder + "/outside";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    ASSERT_EQ(0, symlink(outside.c_str(), (destination + "/a").c_str()));
    std::vector<std::string> data;
    for (const Case& c : cases) {
        data.push_back(Pattern(40000 + 7 * data.size()).substr(data.size()));
        BackUp(c.name, data.back());
    }
    EndBackupJob();

    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    access.setDestPath(destination);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    std::vector<LogLine> lines;
    const int browsed = BrowseLogged(lines);

    EXPECT_NE(0, browsed);
    EXPECT_EQ(-1, m_wrapper->getExitCode());
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]), m_wrapper->getPathList().size());
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string refusal = "Not restoring [" + cases[i].name + "]";
        const size_t errors = std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.text.find(refusal) != std::string::npos;
        });
        EXPECT_EQ(cases[i].restored ? 0u : 1u, errors);
        if (cases[i].restored) {
            EXPECT_TRUE(ReadAll(destination + "/" + cases[i].name) == data[i]);
        }
    }
    // Nothing beside the destination or through the link; inside it only the link and ok/file.
    EXPECT_EQ((std::vector<std::string>{"out", "outside"}), Names(m_folder));
    EXPECT_EQ(std::vector<std::string>{}, Names(outside));
    EXPECT_EQ((std::vector<std::string>{"a", "ok"}), Names(destination));
    EXPECT_EQ(std::vector<std::string>{"file"}, Names(destination + "/ok"));
}

// A hard link planted at a name the server restores: the name gets a file of its own, the
// file elsewhere keeps its bytes.
// The destination swapped for a link between two objects (as a user who may write its parent
// could): the run keeps the folder it opened, writes nothing through the link, and fails.
struct SwapDestination {
    static std::string& destination()
    {
        static std::string s;
        return s;
    }
    static std::string& elsewhere()
    {
        static std::string s;
        return s;
    }
    static std::atomic<int>& calls()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static void Swap()
    {
        if (calls()++ != 0)
            return;
        if (rename(destination().c_str(), (destination() + ".moved").c_str()) != 0 ||
            symlink(elsewhere().c_str(), destination().c_str()) != 0)
            ADD_FAILURE() << "could not swap the destination";
    }
};

TEST_F(RestorePathTest, ADestinationSwappedForALinkBetweenObjectsIsNotFollowed)
{
    BackUp("one", Pattern(3000));
    BackUp("b", Pattern(4000));
    EndBackupJob();
    const std::string destination = m_folder + "/out";
    const std::string elsewhere = m_folder + "/rootonly";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    { std::ofstream(elsewhere + "/b") << "root bytes"; }
    SwapDestination::destination() = destination;
    SwapDestination::elsewhere() = elsewhere;
    SwapDestination::calls() = 0;
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    access.setDestPath(destination);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    wrapper_internal::SetBetweenObjectsHook(&SwapDestination::Swap);
    const int browsed = m_wrapper->browseFilePath();
    wrapper_internal::SetBetweenObjectsHook(nullptr);
    EXPECT_NE(0, browsed) << "the run reported success";
    EXPECT_EQ(2, SwapDestination::calls().load());
    EXPECT_EQ("root bytes", ReadAll(elsewhere + "/b"));
    EXPECT_EQ(std::vector<std::string>{"b"}, Names(elsewhere));
    EXPECT_EQ(std::vector<std::string>{"one"}, Names(destination + ".moved"));
}

// A link on the way to a browse's destination (as a user who may write a folder on it could
// plant) is not followed: nothing is written where it leads, and the restore fails with the
// cause.
TEST_F(RestorePathTest, ALinkOnTheWayToTheBrowseDestinationIsNotFollowed)
{
    BackUp("db/one", Pattern(3000));
    EndBackupJob();
    const std::string elsewhere = m_folder + "/rootonly";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, mkdir((elsewhere + "/out").c_str(), 0700));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), (m_folder + "/via").c_str()));
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    access.setDestPath(m_folder + "/via/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    EXPECT_NE(0, m_wrapper->browseFilePath()) << "the run reported success";
    EXPECT_EQ(std::vector<std::string>{}, Names(elsewhere + "/out"));
    const int32_t code = entity->getErrorCode();
    EXPECT_TRUE(code == ELOOP || code == ENOTDIR) << code << " " << entity->getErrorStr();
}

TEST_F(RestorePathTest, AHardLinkBelowTheDestinationIsReplacedNotWrittenThrough)
{
    const std::string data = Pattern(50000);
    BackUp("sub/hl", data);
    EndBackupJob();
    const std::string destination = m_folder + "/out";
    const std::string victim = m_folder + "/victim";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    ASSERT_EQ(0, mkdir((destination + "/sub").c_str(), 0700));
    { std::ofstream(victim) << "outside bytes"; }
    ASSERT_EQ(0, link(victim.c_str(), (destination + "/sub/hl").c_str()));
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    access.setDestPath(destination);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    EXPECT_EQ(0, m_wrapper->browseFilePath());
    EXPECT_EQ("outside bytes", ReadAll(victim));
    EXPECT_TRUE(ReadAll(destination + "/sub/hl") == data);
    struct stat info;
    ASSERT_EQ(0, lstat((destination + "/sub/hl").c_str(), &info));
    EXPECT_EQ(1u, info.st_nlink);
    EXPECT_EQ(std::vector<std::string>{"hl"}, Names(destination + "/sub"));
}

// A restore that fails leaves the file at the destination byte for byte, and no side file:
// the server does not know the object, or the stream breaks off half-way through its data.
// One that succeeds replaces it, and the new file keeps its permission bits.
TEST_F(RestorePathTest, AFailedRestoreKeepsTheFileThatWasThere)
{
    const std::string data = Pattern(400000);
    const std::string guid = BackUp("keep.txt", data);
    EndBackupJob();
    const std::string destination = m_folder + "/D";
    const std::string kept = destination + "/keep.txt";
    ASSERT_EQ(0, mkdir(destination.c_str(), 0700));
    const std::string old = Pattern(1000).substr(3);
    { std::ofstream(kept, std::ios::binary) << old; }
    ASSERT_EQ(0, chmod(kept.c_str(), 0640));

    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("keep.txt");
    access.setDestPath(destination);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));

    m_wrapper->setGuid("no-such-guid");
    EXPECT_NE(0, m_wrapper->restore());
    EXPECT_TRUE(ReadAll(kept) == old);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, Names(destination));

    entity->resetError();
    m_wrapper->setGuid(guid.c_str());
    EXPECT_EQ(0, m_wrapper->restore());
    EXPECT_TRUE(ReadAll(kept) == data);
    struct stat info;
    ASSERT_EQ(0, stat(kept.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, Names(destination));

    // The stream is gone after this one.
    { std::ofstream(kept, std::ios::binary) << old; }
    m_client.proxy.closeRestoreStreamAfter(150000);
    EXPECT_NE(0, m_wrapper->restore());
    EXPECT_TRUE(m_client.proxy.waitForObjects(2, 60000));
    EXPECT_EQ(1u, m_client.proxy.objectsInterrupted());
    EXPECT_TRUE(ReadAll(kept) == old);
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, Names(destination));
}

// Without a destination folder a browsed name is taken below the working folder; an absolute
// one is refused there too.
TEST_F(RestorePathTest, WithoutADestinationABrowsedNameStaysBelowTheWorkingFolder)
{
    BackUp("/abs/escape", "1");
    BackUp("db/dump", "dump bytes");
    EndBackupJob();
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
    ASSERT_EQ(0, chdir(m_folder.c_str()));
    const int browsed = m_wrapper->browseFilePath();
    ASSERT_EQ(0, chdir(before));
    EXPECT_NE(0, browsed);
    EXPECT_EQ("dump bytes", ReadAll(m_folder + "/db/dump"));
    struct stat info;
    EXPECT_NE(0, lstat("/abs/escape", &info));
    EXPECT_EQ(std::vector<std::string>{"db"}, Names(m_folder));
}

// A symbolic link at the named destination is replaced by the restored file, never written
// through.
TEST_F(RestorePathTest, ALinkAtTheDestinationIsReplacedNotFollowed)
{
    BackUp("/db/one.dmp", "secret");
    EndBackupJob();
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    ASSERT_EQ(0, mkdir((m_folder + "/db").c_str(), 0700));
    const std::string victim = m_folder + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(0, symlink(victim.c_str(), (m_folder + "/db/one.dmp").c_str()));
    access.setFileNameRaw("db/one.dmp");
    access.setDestPath(m_folder);
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    m_wrapper->setGuid(m_client.proxy.catalogue()[0]->guid.c_str());
    EXPECT_EQ(0, m_wrapper->restore());
    EXPECT_EQ("keep", ReadAll(victim));
    struct stat info;
    ASSERT_EQ(0, lstat((m_folder + "/db/one.dmp").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ("secret", ReadAll(m_folder + "/db/one.dmp"));
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

// An object the server sends wrongly fails its restore: the old file stays as it was and
// nothing partial is left under its name; the next object restores well.
TEST_F(RestorePathTest, AnObjectSentWronglyFailsAndKeepsTheOldFile)
{
    const std::string bytes = Pattern(200000);
    BackUp("db/one.dmp", bytes);
    EndBackupJob();
    const std::shared_ptr<YWClientFileEntity> entity = MakeOneFileRestore("db/one.dmp");
    ASSERT_FALSE(HasFatalFailure());
    const std::string target = m_folder + "/db/one.dmp";
    for (const WrongSending& c : kWrongSendings) {
        SCOPED_TRACE(c.name);
        { std::ofstream(target, std::ios::binary | std::ios::trunc) << "the old file"; }
        m_client.proxy.setRestoreFault("", c.fault);
        entity->resetError();
        EXPECT_NE(0, m_wrapper->restore());
        EXPECT_EQ(EIO, entity->getErrorCode()) << entity->getErrorStr();
        const std::string kept = ReadAll(target);
        EXPECT_TRUE(kept == "the old file") << kept.size() << " bytes";
        EXPECT_EQ(std::vector<std::string>{"one.dmp"}, Names(m_folder + "/db"));
    }
    // What the server still sent of the failed objects calls nothing back (the address
    // sanitizer sees any use of their freed context) and the next object comes whole.
    m_client.proxy.setRestoreFault("", ywpeer::RestoreFault::None);
    entity->resetError();
    EXPECT_EQ(0, m_wrapper->restore()) << entity->getErrorStr();
    EXPECT_TRUE(ReadAll(target) == bytes);
    EXPECT_EQ(std::vector<std::string>{"one.dmp"}, Names(m_folder + "/db"));
}

// A browse restore goes on past an object that failed and then fails, naming it.
TEST_F(RestorePathTest, ABrowseRestoreFailsWhenOneObjectWasCutShort)
{
    const std::string a = Pattern(90000);
    const std::string b = Pattern(200000).substr(3);
    const std::string c = Pattern(70000).substr(5);
    BackUp("db/a.dmp", a);
    BackUp("db/b.dmp", b);
    BackUp("db/c.dmp", c);
    EndBackupJob();
    m_client.proxy.setRestoreFault("db/b.dmp", ywpeer::RestoreFault::HalfData);
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setFileNameRaw("*");
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    std::vector<LogLine> lines;
    const int browsed = BrowseLogged(lines);
    EXPECT_NE(0, browsed);
    auto logged = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const LogLine& line) { return line.text.find(text) != std::string::npos; });
    };
    EXPECT_EQ(1, logged("1 of the browsed files could not be restored"));
    EXPECT_EQ(1, logged("Restore of browsed file [db/b.dmp]"));
    EXPECT_EQ(0, logged("Restore of browsed file [db/a.dmp]") + logged("Restore of browsed file [db/c.dmp]"));
    EXPECT_TRUE(ReadAll(m_folder + "/out/db/a.dmp") == a);
    EXPECT_TRUE(ReadAll(m_folder + "/out/db/c.dmp") == c);
    EXPECT_EQ((std::vector<std::string>{"a.dmp", "c.dmp"}), Names(m_folder + "/out/db"));
}

namespace {

// Fails the `at`th seam call of one kind with `error` while in scope (0: only counts them). Only
// the calls of one thread count once it is known (the restore thread: other threads of the test
// program, the proxy's among them, may write through the seam at the same time); while counting,
// the thread that made most of them is taken as that thread.
class OutputFault {
public:
    OutputFault(fs_calls::Call call, unsigned at, int error, const pthread_t* thread = nullptr)
        : m_call(call), m_at(at), m_error(error), m_thread(thread ? *thread : pthread_t()), m_oneThread(thread)
    {
        fs_calls::SetHook(&Hook, this);
    }
    ~OutputFault() { fs_calls::SetHook(nullptr, nullptr); }
    unsigned Seen() const { return m_seen.load(); }
    // The thread that made most of the calls, and how many it made.
    pthread_t Busiest(unsigned& calls)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pthread_t busiest = pthread_t();
        calls = 0;
        for (const auto& entry : m_perThread)
            if (entry.second > calls) {
                busiest = entry.first;
                calls = entry.second;
            }
        return busiest;
    }

private:
    static fs_calls::Fault Hook(fs_calls::Call call, void* context)
    {
        OutputFault* self = static_cast<OutputFault*>(context);
        fs_calls::Fault fault;
        if (call != self->m_call || (self->m_oneThread && !pthread_equal(pthread_self(), self->m_thread)))
            return fault;
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            ++self->m_perThread[pthread_self()];
        }
        if (++self->m_seen == self->m_at)
            fault.error = self->m_error;
        return fault;
    }
    const fs_calls::Call m_call;
    const unsigned m_at;
    const int m_error;
    const pthread_t m_thread;
    const bool m_oneThread;
    std::atomic<unsigned> m_seen{0};
    std::mutex m_lock;
    std::map<pthread_t, unsigned> m_perThread;
};

} // namespace

// A failure of the output on this side fails the object whatever end the server then sends
// (the test proxy heeds the interrupt with a bad end, or is deaf to it and sends the good end):
// the restore returns the system's error, the old file stays byte for byte and no side file is
// left. Both forms: the named object and a browsed one.
TEST_F(RestorePathTest, AFailedOutputFailsTheRestoreWhateverTheServerEndSays)
{
    const std::string data = Pattern(400000);
    BackUp("db/x.dmp", data);
    EndBackupJob();
    const std::string old = Pattern(3000).substr(7);
    const std::string folder = m_folder + "/out/db";
    const std::string file = folder + "/x.dmp";
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    const std::string guid = m_client.proxy.catalogue()[0]->guid;

    // One restore of the object in a form; 0 or the failure, the entity's record in code and text.
    auto restoreOnce = [&](bool browsed, int32_t& code, std::string& text) {
        { std::ofstream(file, std::ios::binary) << old; }
        entity->resetError();
        const int rc = RestoreInForm(access, browsed, guid);
        code = entity->getErrorCode();
        text = entity->getErrorStr();
        return rc;
    };
    unsigned writes = 0;
    pthread_t restoreThread;
    {
        int32_t code = 0;
        std::string text;
        OutputFault counting(fs_calls::Call::Write, 0, 0);
        ASSERT_EQ(0, restoreOnce(false, code, text)) << text;
        restoreThread = counting.Busiest(writes);
    }
    ASSERT_TRUE(ReadAll(file) == data);
    ASSERT_GE(writes, 3u);

    struct Case {
        const char* name;
        fs_calls::Call call;
        unsigned at;
        int error;
    } const cases[] = {
        {"no space at the first write", fs_calls::Call::Write, 1, ENOSPC},
        {"no space half-way", fs_calls::Call::Write, writes / 2, ENOSPC},
        {"no space at the last write", fs_calls::Call::Write, writes, ENOSPC},
        {"file too large half-way", fs_calls::Call::Write, writes / 2, EFBIG},
        {"a failed sync", fs_calls::Call::Fsync, 1, EIO},
        {"a failed close", fs_calls::Call::Close, 1, EIO},
    };
    for (bool browsed : {false, true}) {
        for (ywpeer::RestoreFault server : {ywpeer::RestoreFault::None, ywpeer::RestoreFault::Deaf}) {
            m_client.proxy.setRestoreFault("", server);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (browsed ? ", browsed" : ", named") +
                             (server == ywpeer::RestoreFault::Deaf ? ", good end after the failure" : ""));
                int32_t code = 0;
                std::string text;
                int rc;
                {
                    // A browsed file that replaces one is synced with its group, on the browse's
                    // thread.
                    const bool groupSync = browsed && c.call == fs_calls::Call::Fsync;
                    const OutputFault fault(c.call, c.at, c.error, groupSync ? nullptr : &restoreThread);
                    rc = restoreOnce(browsed, code, text);
                }
                EXPECT_NE(0, rc);
                EXPECT_EQ(c.error, code) << text;
                EXPECT_NE(std::string::npos, text.find(strerror(c.error))) << text;
                if (browsed) {
                    EXPECT_EQ(0u, text.find("1 of the browsed files could not be restored: ")) << text;
                }
                EXPECT_TRUE(ReadAll(file) == old);
                EXPECT_EQ(std::vector<std::string>{"x.dmp"}, Names(folder));
            }
        }
    }
    // Nothing failing: the object is restored.
    m_client.proxy.setRestoreFault("", ywpeer::RestoreFault::None);
    int32_t code = 0;
    std::string text;
    EXPECT_EQ(0, restoreOnce(true, code, text)) << text;
    EXPECT_TRUE(ReadAll(file) == data);
    EXPECT_EQ(std::vector<std::string>{"x.dmp"}, Names(folder));
}

// An output that cannot be made fails the restore with the system's cause in the object's
// error, in both forms: a folder at the object's name, a destination whose path is too long,
// and a swapped destination (a browse's held folder replaced between two objects; the named
// form's destination replaced by a file). The other object of a browse is still restored.
TEST_F(RestorePathTest, AnOutputThatCannotBeMadeNamesItsSystemCause)
{
    const std::string x = Pattern(30000);
    const std::string y = Pattern(20000).substr(9);
    const std::string guid = BackUp("db/x.dmp", x);
    BackUp("db/y.dmp", y);
    EndBackupJob();
    struct SwapAfterFirst {
        static std::string& destination()
        {
            static std::string s;
            return s;
        }
        static int& calls()
        {
            static int n = 0;
            return n;
        }
        static void Swap()
        {
            if (calls()++ == 0 && (rename(destination().c_str(), (destination() + ".moved").c_str()) != 0 ||
                                 mkdir(destination().c_str(), 0700) != 0))
                ADD_FAILURE() << "could not swap the destination";
        }
    };
    struct Case {
        const char* name;
        // The destination below `root`; what is planted before the restore.
        std::function<std::string(const std::string& root, bool browsed)> prepare;
        int namedCause;
        int browsedCause;
    };
    const Case cases[] = {
        {"a folder at the name",
         [](const std::string& root, bool) {
             EXPECT_EQ(0, system(("mkdir -p " + root + "/out/db/x.dmp/inside").c_str()));
             return root + "/out";
         },
         EISDIR, EISDIR},
        {"a path too long",
         [](const std::string& root, bool) { return root + "/" + std::string(300, 'n') + "/out"; }, ENAMETOOLONG,
         ENAMETOOLONG},
        {"a swapped destination",
         [](const std::string& root, bool browsed) {
             const std::string destination = root + "/out";
             if (browsed) {
                 EXPECT_EQ(0, mkdir(destination.c_str(), 0700));
                 SwapAfterFirst::destination() = destination;
                 SwapAfterFirst::calls() = 0;
                 wrapper_internal::SetBetweenObjectsHook(&SwapAfterFirst::Swap);
             } else {
                 std::ofstream(destination) << "a file where the folder was";
             }
             return destination;
         },
         EEXIST, ESTALE},
    };
    int row = 0;
    for (const Case& c : cases) {
        for (bool browsed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (browsed ? ", browsed" : ", named"));
            const std::string root = m_folder + "/" + std::to_string(row++);
            ASSERT_EQ(0, mkdir(root.c_str(), 0700));
            auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
            YWBkpRstWrapperTest access = Make(entity);
            access.setDestPath(c.prepare(root, browsed));
            ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
            const int rc = RestoreInForm(access, browsed, guid);
            wrapper_internal::SetBetweenObjectsHook(nullptr);
            const int cause = browsed ? c.browsedCause : c.namedCause;
            EXPECT_NE(0, rc);
            EXPECT_EQ(cause, entity->getErrorCode()) << entity->getErrorStr();
            EXPECT_NE(std::string::npos, entity->getErrorStr().find(strerror(cause))) << entity->getErrorStr();
            if (browsed) {
                EXPECT_NE(std::string::npos, entity->getErrorStr().find(" of the browsed files could not be restored: Cannot "))
                    << entity->getErrorStr();
            }
            wrappertest::DropWrapper(m_wrapper);
        }
    }
    // Where one object of the browse could be restored, it was.
    EXPECT_TRUE(ReadAll(m_folder + "/1/out/db/y.dmp") == y);
    EXPECT_TRUE(ReadAll(m_folder + "/5/out.moved/db/x.dmp") == x);
}

namespace {

// A small tmpfs mounted at a folder while in scope (root only); Mounted() false otherwise.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, size_t bytes) : m_folder(folder)
    {
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = geteuid() == 0 && mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }

private:
    const std::string m_folder;
    bool m_mounted = false;
};

} // namespace

// A real full disk (a small tmpfs as the destination, as root; skipped otherwise): with 0, 1 or
// 20 free pages a 400 KB object over a 3,000-byte file fails with ENOSPC in both forms, the old
// file byte for byte, no side file.
TEST_F(RestorePathTest, AFullDiskFailsTheRestoreAndKeepsTheOldFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string data = Pattern(400000);
    BackUp("db/x.dmp", data);
    EndBackupJob();
    const std::string folder = m_folder + "/out/db";
    const std::string file = folder + "/x.dmp";
    ASSERT_EQ(0, system(("mkdir -p " + folder).c_str()));
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
    YWBkpRstWrapperTest access = Make(entity);
    access.setDestPath(m_folder + "/out");
    ASSERT_EQ(0, m_wrapper->startJobAndSession(1));
    const std::string guid = m_client.proxy.catalogue()[0]->guid;
    const std::string old = Pattern(3000).substr(11);
    const long page = sysconf(_SC_PAGESIZE);
    for (int freePages : {0, 1, 20}) {
        for (bool browsed : {false, true}) {
            SCOPED_TRACE(std::to_string(freePages) + " free pages" + (browsed ? ", browsed" : ", named"));
            const SmallDisk disk(folder, (size_t)page * (size_t)(1 + freePages));
            if (!disk.Mounted())
                GTEST_SKIP() << "tmpfs could not be mounted: " << strerror(errno);
            { std::ofstream(file, std::ios::binary) << old; }
            ASSERT_TRUE(ReadAll(file) == old);
            entity->resetError();
            const int rc = RestoreInForm(access, browsed, guid);
            EXPECT_NE(0, rc);
            EXPECT_EQ(ENOSPC, entity->getErrorCode()) << entity->getErrorStr();
            EXPECT_TRUE(ReadAll(file) == old);
            EXPECT_EQ(std::vector<std::string>{"x.dmp"}, Names(folder));
        }
    }
}

namespace {


// The data time-out is 2 s and its count 2 (a whole data wait of 4 s), read before anything
// connects.
class RestorePathShortTimeOutTest : public RestorePathTest {
protected:
    void SetUp() override
    {
        m_timeOut.reset(new testsupport::ScopedDataTimeOut(2, 2));
        RestorePathTest::SetUp();
    }
    void TearDown() override
    {
        RestorePathTest::TearDown();
        m_timeOut.reset();
    }
    // One file restored from a server that goes silent as `fault` says: the restore fails
    // with a time-out within [atLeast, atMost] seconds and the old file stays as it was.
    void RestoreFromASilentServer(ywpeer::RestoreFault fault, double atLeast, double atMost)
    {
        BackUp("db/one.dmp", Pattern(200000));
        EndBackupJob();
        m_client.proxy.setRestoreFault("", fault);
        const std::shared_ptr<YWClientFileEntity> entity = MakeOneFileRestore("db/one.dmp");
        ASSERT_FALSE(HasFatalFailure());
        { std::ofstream(m_folder + "/db/one.dmp") << "the old file"; }

        const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        EXPECT_NE(0, m_wrapper->restore());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_GE(seconds, atLeast);
        EXPECT_LE(seconds, atMost);
        EXPECT_EQ(1u, m_client.proxy.stalledObjects());
        EXPECT_EQ(ETIMEDOUT, entity->getErrorCode()) << entity->getErrorStr();
        const std::string kept = ReadAll(m_folder + "/db/one.dmp");
        EXPECT_TRUE(kept == "the old file") << kept.size() << " bytes";
        EXPECT_EQ(std::vector<std::string>{"one.dmp"}, Names(m_folder + "/db"));
    }
    std::unique_ptr<testsupport::ScopedDataTimeOut> m_timeOut;
};

} // namespace

// A server that goes silent with the connection open fails the restore with a time-out, the
// old file kept: after a header and half the data soon after the data time-out (2 s); after
// accepting the request and sending nothing at all soon after the data time-out too, counted
// from the acceptance.
TEST_F(RestorePathShortTimeOutTest, ASilentServerFailsTheRestoreAtTheDataTimeOut)
{
    RestoreFromASilentServer(ywpeer::RestoreFault::Stall, 1.5, 10.0);
}

TEST_F(RestorePathShortTimeOutTest, AServerThatNeverSendsTheObjectFailsTheRestore)
{
    RestoreFromASilentServer(ywpeer::RestoreFault::Silent, 1.5, 30.0);
}

// Empty data pieces carry no bytes: they are no progress, and the restore fails as from a
// silent server.
TEST_F(RestorePathShortTimeOutTest, EmptyPiecesFailTheRestoreAtTheDataTimeOut)
{
    RestoreFromASilentServer(ywpeer::RestoreFault::EmptyPieces, 1.5, 10.0);
}

} // namespace
