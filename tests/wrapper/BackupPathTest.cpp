// The wrapper's backup data path against the backup proxy on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "EntityTestSupport.h"
#include "WrapperTestAccess.h"
#include "files/CZeDirectory.h"
#include "message/ClFailedFileMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "openbackup2/ClientTestSupport.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

using namespace wrappertest;

// Checks what reaches the backup side when whole files, a directory tree, caller-written buffers
// and a two-thread pump go through the wrapper. The fixture lends the wrapper an open session, job
// and stream; a test sends its items, and Ended() then closes the stream and returns the catalogue
// to compare with what was sent. Items that end as failed are missing from that catalogue, so
// their reason is taken from the messages the proxy received. The clock, the send fault and the
// hook between check and open are set through free functions, not through the fixture, so they
// have to be put back after use.
const char kFixedMetadata[] = "<METADATA><GUID>1234-abcd-12345678</GUID></METADATA>";

// Built from the iterator range, so zero bytes inside binary data survive and the comparison
// covers the full length.
std::string Text(const ywpeer::PeerBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Uses EXPECT because a gtest ASSERT needs a void function. After a failed decode the caller still
// gets a header, and its own checks then run on whatever that header holds.
ClProxyFileHeaderVersion2 HeaderOf(const ywpeer::CatalogueItem& item)
{
    ClProxyFileHeaderSerializer serializer;
    uint32_t used = 0;
    EXPECT_EQ(0, serializer.deserialize(reinterpret_cast<const char*>(item.header.data()),
                                        static_cast<uint32_t>(item.header.size()), used));
    ClProxyFileHeaderVersion2 header;
    serializer.getHeader(header);
    return header;
}

// The reason of the first failed-item message the proxy received, or "(none)".
std::string FailureReason(const ob2::Client& client)
{
    for (const ob2::Seen& seen : client.itemMessages()) {
        if (seen.type != CL_MSG_FAILED_FILE)
            continue;
        std::unique_ptr<ClProxyMsg> decoded = ywpeer::TestProxy::decode({seen.type, seen.bodySize, seen.bytes, 0});
        ClFailedFileMsg* failed = dynamic_cast<ClFailedFileMsg*>(decoded.get());
        // A message of the right type that does not decode to the failed-file class gets its own
        // marker, so a test failure tells it apart from no message at all.
        if (!failed)
            return "(undecoded)";
        std::string name, reason;
        int32_t code = 0;
        failed->get(name, code, reason);
        return reason;
    }
    return "(none)";
}

class BackupPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char folder[] = "/tmp/ywbkppath.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        m_client.openBackupStream();
        // A failed ASSERT inside openBackupStream() returns only from that helper, so SetUp has to
        // ask for it here before it uses the handles.
        ASSERT_FALSE(HasFatalFailure());
        m_wrapper.setMode(YWBkpRstWrapper::MODE_BACKUP);
        access().setEntity(std::make_shared<YWClientBufferEntity>(YWClientEntity::BACKUP));
        access().setHandles(m_client.session, m_client.job, m_client.stream);
    }
    void TearDown() override
    {
        // The wrapper lets go of the handles before the client closes them, so it is not left with
        // pointers to closed ones.
        access().setHandles(nullptr, nullptr, nullptr);
        m_client.close();
        testfiles::RemoveTree(m_folder);
        // These settings would outlast the fixture and reach the next test, so both go back to 0
        // even when a test returned early.
        wrapper_internal::SetNow(0);
        wrapper_internal::SetDataSendFault(0);
    }
    YWBkpRstWrapperTest access() { return YWBkpRstWrapperTest(m_wrapper); }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    FILE* OpenFile(const std::string& path)
    {
        FILE* f = fopen(path.c_str(), "r");
        EXPECT_NE(nullptr, f) << path;
        return f;
    }
    // Ends the stream before reading the catalogue, then takes the stream away from the wrapper
    // but leaves it the session and the job. Call it once per test, after the last item has been
    // sent.
    std::vector<std::shared_ptr<const ywpeer::CatalogueItem>> Ended()
    {
        m_client.endStream();
        access().setHandles(m_client.session, m_client.job, nullptr);
        return m_client.proxy.catalogue();
    }

    std::string m_folder;
    ob2::Client m_client;
    // Declared after m_client and therefore destroyed before it.
    YWBkpRstWrapper m_wrapper;
};

TEST_F(BackupPathTest, AFileGoesAsTwoMetadataSendsThenDataPieces)
{
    const auto data = Pattern(150000, 5);
    testfiles::WriteFile(Path("f"), std::string(data.begin(), data.end()));
    EXPECT_EQ(0, m_wrapper.backupFile(OpenFile(Path("f")), Path("f").c_str()));
    const std::string guid = m_wrapper.getGuid();
    const auto items = Ended();
    // The fixed metadata is 52 bytes long and goes out twice. The 150000 data bytes follow in
    // blocks of 65536: two full ones make 131072, which leaves 18928 for the last.
    const std::vector<uint32_t> pieces = {52, 52, 65536, 65536, 18928};
    EXPECT_EQ(pieces, m_client.pieceSizes());
    // An ASSERT, because the checks below index items[0] and must not run on an empty catalogue.
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Path("f"), items[0]->name);
    EXPECT_EQ(guid, items[0]->guid);
    EXPECT_EQ(150000u, items[0]->size);
    ASSERT_EQ(2u, items[0]->metadata.size());
    EXPECT_EQ(1u, items[0]->metadata[0].first);
    EXPECT_EQ(2u, items[0]->metadata[1].first);
    EXPECT_EQ(kFixedMetadata, Text(items[0]->metadata[0].second));
    EXPECT_EQ(kFixedMetadata, Text(items[0]->metadata[1].second));
    EXPECT_EQ(std::string(data.begin(), data.end()), Text(items[0]->data));
    struct stat st;
    // Taking the status after the backup is sound, since reading a file does not change its
    // modification time.
    ASSERT_EQ(0, stat(Path("f").c_str(), &st));
    const ClProxyFileHeaderVersion2 header = HeaderOf(*items[0]);
    EXPECT_EQ((uint64_t)st.st_mtime, header.mtime);
    EXPECT_EQ((uint64_t)st.st_uid, header.uid);
}

TEST_F(BackupPathTest, AnEmptyFileIsAnItemWithItsMetadataAndNoData)
{
    testfiles::WriteFile(Path("empty"), "");
    EXPECT_EQ(0, m_wrapper.backupFile(OpenFile(Path("empty")), Path("empty").c_str()));
    const auto items = Ended();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(2u, items[0]->metadata.size());
    EXPECT_EQ(0u, items[0]->storedSize());
    const std::vector<uint32_t> pieces = {52, 52};
    EXPECT_EQ(pieces, m_client.pieceSizes());
    // A null FILE is refused with -1. The call comes after the catalogue was taken, so it cannot
    // disturb the item checks.
    EXPECT_EQ(-1, m_wrapper.backupFile(nullptr, "x"));
}

TEST_F(BackupPathTest, StandardInputHasTheFifoModeAndOneTime)
{
    testfiles::WriteFile(Path("in"), "from standard input");
    fflush(stdout);
    // Descriptor 0 is swapped for the file and later restored from this copy, because stdin is
    // shared by all tests in the process.
    const int saved = dup(0);
    const int file = open(Path("in").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    dup2(file, 0);
    close(file);
    // An end-of-file flag left on stdin by an earlier reader would make the backup see no data.
    // The second clearerr drops the flag that this backup's own read to the end leaves behind.
    clearerr(stdin);
    access().setUseStdInOut(true);
    wrapper_internal::SetNow(1700000000);
    // The result is kept and checked only after the real standard input is back.
    const int rc = m_wrapper.backupFile(stdin, "");
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    EXPECT_EQ(0, rc);
    EXPECT_NE(-1, fcntl(0, F_GETFD));
    const auto items = Ended();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("from standard input", Text(items[0]->data));
    const ClProxyFileHeaderVersion2 header = HeaderOf(*items[0]);
    // The mask keeps the bits 0x7000. A FIFO type of 0x1000 passes with or without the 0x8000 bit
    // beside it, while a plain regular file, 0x8000, gives 0 and fails.
    EXPECT_EQ(0x1000u, header.mode & 0xF000u & ~0x8000u);
    EXPECT_EQ((uint64_t)getuid(), header.uid);
    EXPECT_EQ((uint64_t)getgid(), header.gid);
    EXPECT_EQ(1700000000u, header.ctime);
    EXPECT_EQ(1700000000u, header.mtime);
    EXPECT_EQ(1700000000u, header.atime);
}

TEST_F(BackupPathTest, ItemNamesUnderTheIndexPath)
{
    testfiles::WriteFile(Path("src"), "x");
    // With an index path, the name is the part of the path from the index onwards: "/data/idx/f"
    // gives "/idx/f". A path that does not contain the index is named by the index alone, and an
    // empty index leaves the path as it is.
    const struct {
        const char* index;
        const char* path;
        const char* name;
    } cases[] = {
        {"/idx", "/data/idx/f", "/idx/f"},
        {"/idx", "/data/f", "/idx"},
        {"", "/data/f", "/data/f"},
    };
    for (const auto& c : cases) {
        m_wrapper.setIndexPath(c.index);
        // The content comes from the opened "src"; the second argument only supplies the path that
        // the name is made from, and the test creates nothing under /data.
        EXPECT_EQ(0, m_wrapper.backupFile(OpenFile(Path("src")), c.path));
    }
    const auto items = Ended();
    ASSERT_EQ(3u, items.size());
    // Compares by position, so it also expects the catalogue to keep the order of sending.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(cases[i].name, items[i]->name);
}

TEST_F(BackupPathTest, TreeBackupTakesMatchingFilesAndSkipsLinks)
{
    ASSERT_EQ(0, mkdir(Path("dump").c_str(), 0700));
    testfiles::WriteFile(Path("dump/a.dmp"), "aa");
    testfiles::WriteFile(Path("dump/b.dmp"), "bbb");
    testfiles::WriteFile(Path("dump/c.txt"), "c");
    // Lies outside the walked folder, so its content could reach the backup only by following the
    // link made below.
    testfiles::WriteFile(Path("outside.dmp"), "secret");
    ASSERT_EQ(0, symlink(Path("outside.dmp").c_str(), Path("dump/l.dmp").c_str()));
    // The link and the FIFO both match "*.dmp", so it is their type, not the pattern, that must
    // keep them out. For c.txt it is the reverse.
    ASSERT_EQ(0, mkfifo(Path("dump/p.dmp").c_str(), 0600));
    access().setFilePattern(Path("dump/*.dmp"));
    LogCapture log(1);
    EXPECT_FALSE(CZeDirectory::Walk(Path("dump").c_str(), &m_wrapper, -1, false, YWBkpRstWrapper::backupWalker)
                     .IsError());
    EXPECT_TRUE(log->has("Skipping link [" + Path("dump/l.dmp") + "]  in directory level backup "));
    EXPECT_TRUE(log->has("Skipping FIFO file [" + Path("dump/p.dmp") + "]  in directory level backup "));
    EXPECT_TRUE(log->has("Skipping File [" + Path("dump/c.txt") + "] from backup as it does not match the pattern [" +
                         Path("dump/*.dmp") + "]"));
    const auto items = Ended();
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item->name + "=" + Text(item->data));
    // A directory walk gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {Path("dump/a.dmp") + "=aa", Path("dump/b.dmp") + "=bbb"};
    EXPECT_EQ(expected, names);
}

// Between the check of a name and its open, a link or a FIFO takes the place of the file.
std::string g_outside;
void SwapAfterTheCheck(const char* path)
{
    const std::string name = path;
    // Keeps size() - 5 from wrapping round on a short name, which would make substr throw.
    if (name.size() < 5)
        return;
    const std::string leaf = name.substr(name.size() - 5);
    if (leaf != "a.dmp" && leaf != "b.dmp")
        return;
    // The name must be free first: symlink and mkfifo both fail on an existing path.
    unlink(path);
    if (leaf == "a.dmp")
        symlink(g_outside.c_str(), path);
    else
        mkfifo(path, 0600);
}

// What is read is what was judged: the opened descriptor is checked again, and a link is not
// followed by the open.
TEST_F(BackupPathTest, ANameChangedAfterItsCheckIsJudgedOnWhatOpened)
{
    ASSERT_EQ(0, mkdir(Path("dump").c_str(), 0700));
    testfiles::WriteFile(Path("dump/a.dmp"), "aa");
    testfiles::WriteFile(Path("dump/b.dmp"), "bbb");
    testfiles::WriteFile(Path("dump/c.dmp"), "c");
    g_outside = Path("outside.dmp");
    testfiles::WriteFile(g_outside, "secret");
    LogCapture log(1);
    // With b.dmp turned into a FIFO that nobody writes to, a plain blocking open for reading would
    // hang the walk here.
    wrapper_internal::SetBackupCheckedHook(&SwapAfterTheCheck);
    const bool failed =
        CZeDirectory::Walk(Path("dump").c_str(), &m_wrapper, -1, false, YWBkpRstWrapper::backupWalker).IsError();
    // TearDown does not reset this hook, so it is removed straight after the walk.
    wrapper_internal::SetBackupCheckedHook(nullptr);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(log->has("Skipping link [" + Path("dump/a.dmp") + "]  in directory level backup "));
    EXPECT_TRUE(log->has("Skipping FIFO file [" + Path("dump/b.dmp") + "]  in directory level backup "));
    const auto items = Ended();
    // c.dmp, which the hook leaves alone, shows that the walk carries on after the two swapped
    // names.
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Path("dump/c.dmp"), items[0]->name);
    EXPECT_EQ("c", Text(items[0]->data));
}

TEST_F(BackupPathTest, FailuresEndTheItemAsFailedWithTheirReason)
{
    testfiles::WriteFile(Path("f"), std::string(100000, 'f'));
    ASSERT_EQ(0, mkdir(Path("dir").c_str(), 0700));
    // The directory case relies on fopen accepting a directory for reading, so that the error
    // comes from the first read, as "Is a directory", and not from the open.
    struct {
        const char* name;
        std::function<int()> run;
        int result;
        std::string reason;
    } cases[] = {
        {"data send failure",
         [&] {
             wrapper_internal::SetDataSendFault(0x2011);
             return m_wrapper.backupFile(OpenFile(Path("f")), Path("f").c_str());
         },
         0x2011, "Injected data-send failure"},
        {"read error",
         [&] { return m_wrapper.backupFile(OpenFile(Path("dir")), Path("dir").c_str()); }, -1,
         "Failed to read [" + Path("dir") + "]: Is a directory"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a client of its own, so the count of failed items and the first reason
        // found belong to that case alone.
        ob2::Client client;
        client.openBackupStream();
        ASSERT_FALSE(HasFatalFailure());
        access().setHandles(client.session, client.job, client.stream);
        EXPECT_EQ(c.result, c.run());
        client.endStream();
        // Dropped before the local client goes out of scope at the end of the round, since
        // m_wrapper lives on.
        access().setHandles(nullptr, nullptr, nullptr);
        EXPECT_EQ(1u, client.proxy.failedItems().size());
        EXPECT_TRUE(client.proxy.catalogue().empty());
        EXPECT_EQ(c.reason, FailureReason(client));
    }
}

TEST_F(BackupPathTest, CallerItemsCarryTheDatedNameTheMetadataAndTheDataTypeFlag)
{
    m_wrapper.setIndexPath("/idx");
    // This is the first second of the day in UTC; a date taken in a zone behind UTC would give
    // 2024_1_1 and not the expected folder 2024_1_2.
    wrapper_internal::SetNow(1704153600); // 2024-01-02 UTC
    struct stat zero;
    // A zeroed status stands for "nothing known": the header checks below expect the set clock and
    // the current user instead of zeros.
    std::memset(&zero, 0, sizeof zero);
    LogCapture log;
    EXPECT_EQ(0, m_wrapper.open("dump.db", &zero, "a###1####b###2", 1));
    // Read while the first item is the current one, as two more are opened before the catalogue is
    // checked.
    const std::string guid = m_wrapper.getGuid();
    EXPECT_EQ(0, m_wrapper.writeBuffer("0123456789", 10));
    EXPECT_EQ(0, m_wrapper.writeBuffer("abc", 3));
    // An empty write succeeds and adds nothing, so the item's data stays the 13 bytes of the two
    // writes before it.
    EXPECT_EQ(0, m_wrapper.writeBuffer("", 0));
    EXPECT_EQ(0, m_wrapper.close());
    EXPECT_EQ(0, m_wrapper.open("log4", nullptr, "", 4));
    EXPECT_EQ(0, m_wrapper.close());
    // Data types 1 and 4 arrive in the header as they are. Type 2 is logged as unknown and sent as
    // 0, yet the open still succeeds.
    EXPECT_EQ(0, m_wrapper.open("other", nullptr, "m", 2));
    EXPECT_TRUE(log->has("Unknown datatype [2]"));
    EXPECT_EQ(0, m_wrapper.close());
    const auto items = Ended();
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("/idx/2024_1_2/dump.db", items[0]->name);
    EXPECT_EQ(guid, items[0]->guid);
    // Items opened by the caller carry their metadata once, unlike the two sends of backupFile().
    ASSERT_EQ(1u, items[0]->metadata.size());
    EXPECT_EQ(1u, items[0]->metadata[0].first);
    EXPECT_EQ("a###1####b###2", Text(items[0]->metadata[0].second));
    EXPECT_EQ("0123456789abc", Text(items[0]->data));
    const ClProxyFileHeaderVersion2 first = HeaderOf(*items[0]);
    EXPECT_EQ(1u, first.extendedFlags);
    EXPECT_EQ(1704153600u, first.ctime);
    EXPECT_EQ((uint64_t)getuid(), first.uid);
    EXPECT_EQ(4u, HeaderOf(*items[1]).extendedFlags);
    // The client interface takes no empty metadata buffer: an empty list sends none.
    EXPECT_TRUE(items[1]->metadata.empty());
    EXPECT_EQ(0u, HeaderOf(*items[2]).extendedFlags);
}

TEST_F(BackupPathTest, CloseAfterAFailedWriteEndsTheItemAsFailed)
{
    EXPECT_EQ(0, m_wrapper.open("dump.db", nullptr, "", 1));
    // The item pointer is only set aside, so that close() can later end the real item on the
    // proxy.
    YWOB_hItem* item = access().item();
    access().setItem(nullptr); // the data send now fails: no such item
    EXPECT_EQ(-1, m_wrapper.writeBuffer("x", 1));
    // Saved before close(), because this text must turn up unchanged as the reason in the
    // failed-item message.
    const std::string recorded = m_wrapper.getClientBufferObjPtr()->getErrorStr();
    EXPECT_NE(0, m_wrapper.getClientBufferObjPtr()->getErrorCode());
    access().setItem(item);
    LogCapture log;
    // Returns 0 although the item ends as failed: the result tells that the item was ended, not
    // that its data was stored.
    EXPECT_EQ(0, m_wrapper.close());
    EXPECT_TRUE(log->has("Setting item status to fail"));
    Ended();
    EXPECT_EQ(1u, m_client.proxy.failedItems().size());
    EXPECT_EQ(recorded, FailureReason(m_client));
    EXPECT_EQ(-1, m_wrapper.writeBuffer(nullptr, 3));
}

TEST_F(BackupPathTest, StartJobAndSessionStartsWhatIsMissing)
{
    ob2::Client client;
    client.open();
    ASSERT_FALSE(HasFatalFailure());
    YWBkpRstWrapper wrapper;
    YWBkpRstWrapperTest a(wrapper);
    wrapper.setMode(YWBkpRstWrapper::MODE_BACKUP);
    a.setEntity(std::make_shared<YWClientBufferEntity>(YWClientEntity::BACKUP));
    a.setHandles(client.session, nullptr, nullptr);
    EXPECT_EQ(0, wrapper.startJobAndSession(1));
    EXPECT_NE(nullptr, a.job());
    EXPECT_NE(nullptr, a.stream());
    // The second call must find the job and stream in place and keep them; a different pointer
    // would mean that another stream was started.
    YWOB_hStream* stream = a.stream();
    EXPECT_EQ(0, wrapper.startJobAndSession(1));
    EXPECT_EQ(stream, a.stream());
    // The client takes over the job and stream that the wrapper started, and the wrapper then
    // forgets them, so that only one side is left holding them.
    client.job = a.job();
    client.stream = a.stream();
    a.setHandles(nullptr, nullptr, nullptr);

    // Without a session the job request fails; its code is on the entity.
    YWBkpRstWrapper lonely;
    YWBkpRstWrapperTest b(lonely);
    b.setEntity(std::make_shared<YWClientBufferEntity>(YWClientEntity::BACKUP));
    const int rc = lonely.startJobAndSession(1);
    EXPECT_NE(0, rc);
    // The returned code and the one recorded on the entity must agree, since a caller may look at
    // either.
    EXPECT_EQ(rc, lonely.getClientBufferObjPtr()->getErrorCode());
    EXPECT_NE(0, lonely.open("x", nullptr, "", 1));
}

TEST_F(BackupPathTest, ThePumpSendsOneItemPerObject)
{
    auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::BACKUP);
    access().setEntity(entity);
    // The second object fills its buffer exactly: the producer's end flushes an empty one.
    const auto first = Pattern(200000, 1);
    const auto second = Pattern(65536, 2);
    testfiles::WriteFile(Path("one"), std::string(first.begin(), first.end()));
    testfiles::WriteFile(Path("two"), std::string(second.begin(), second.end()));
    // The producer needs its own thread, as it waits for each object to be ended by the pump,
    // which runs in backup() on the main thread. Between here and the join only EXPECT is used: an
    // early return would destroy a running std::thread and terminate the process.
    std::thread producer([&] {
        EXPECT_EQ(0, entity->backupFile(Path("one"), ""));
        // The next object may start once the pump has ended this one's item.
        EXPECT_TRUE(WaitUntil([&] {
            uint64_t state = 0;
            entity->updateCurrentObject([&](YWObject& o) { state = o.m_state; });
            return state == YWObject::OBJECT_DONE;
        }));
        EXPECT_EQ(0, entity->backupFile(Path("two"), ""));
        EXPECT_TRUE(WaitUntil([&] {
            uint64_t state = 0;
            entity->updateCurrentObject([&](YWObject& o) { state = o.m_state; });
            return state == YWObject::OBJECT_DONE;
        }));
        // Called only after the second object is done, so the end of data cannot overtake an item
        // that is still being sent.
        entity->setEndData();
    });
    EXPECT_EQ(0, m_wrapper.backup());
    producer.join();
    const auto items = Ended();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(Path("one"), items[0]->name);
    EXPECT_EQ(std::string(first.begin(), first.end()), Text(items[0]->data));
    EXPECT_EQ(Path("two"), items[1]->name);
    EXPECT_EQ(std::string(second.begin(), second.end()), Text(items[1]->data));
    // The producer passed empty metadata, yet the item carries the fixed text, and here it is sent
    // once.
    ASSERT_EQ(1u, items[0]->metadata.size());
    EXPECT_EQ(kFixedMetadata, Text(items[0]->metadata[0].second));
}

} // namespace
