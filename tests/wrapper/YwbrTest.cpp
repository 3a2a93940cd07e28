// The ywbr_* C interface end to end against the backup proxy on loopback.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "EntityTestSupport.h"
#include "WrapperTestAccess.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup2/ClientTestSupport.h"
#include "peers/BackupProxy.h"
#include "support/DataTimeOut.h"
#include "support/RecordingLogWriter.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YwbrShared.h"
#include "ywbr.h"

// Declared by hand because the C file has no header of its own. The signature must be kept equal
// to the definition: with C linkage the linker does not compare parameter types.
extern "C" int ywbr_c_view_of_layouts(size_t* sizes, size_t* offsets);

namespace {

using namespace wrappertest;

std::string Text(const ywpeer::PeerBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Reads eight bytes as a big-endian number, so 00 00 00 00 00 00 01 02 gives 258. There is no
// bounds check: the caller makes sure that at + 8 does not pass the end.
uint64_t Be64(const std::vector<unsigned char>& bytes, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

// Cheap enough for 64 MiB in a sanitized build: no run of bytes repeats at a short period.
std::string Bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run, and
    // different seeds let a test tell two contents apart.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest byte would come round again after 256 steps, and a piece restored at the wrong
        // place could then go unnoticed.
        bytes[i] = (char)(state >> 24);
    }
    return bytes;
}

class YwbrTest : public ::testing::Test {
protected:
    // The log writer, the clock and the factory are process-wide, so all three are in place before
    // a test makes its first wrapper. The factory hands each wrapper the same recording writer,
    // which is how a test can search the log of a single call.
    void SetUp() override
    {
        m_previous = GetLogWriter();
        m_log = boost::make_shared<RecordingWriter>(5, true);
        wrapper_internal::SetLogWriterFactory(
            [this](const std::string&, const std::string&) { return boost::shared_ptr<CLogWriterInterface>(m_log); });
        // The date ends up in the item names: this value gives the folder 2024_1_2, without
        // leading zeros, that the tests expect below the index path.
        wrapper_internal::SetNow(1704153600); // 2024-01-02 UTC
        ASSERT_TRUE(m_proxy.start());
    }
    // The order matters. Held objects are released first so that ending a handle does not wait for
    // a transfer that cannot finish, and the handles are ended while the proxy still runs to
    // answer them. The process-wide settings go back last, when no wrapper of the test is left.
    void TearDown() override
    {
        m_proxy.holdObjectEnds(false);
        wrapper_internal::SetCloseRoundMs(0);
        // A handle that the test has ended has both pointers null and is skipped, as is one it
        // never prepared. The others are those a test left open, also when an assertion made it
        // return early.
        for (YWBRHandle_t* handle : {&m_handle, &m_other})
            if (handle->params || handle->wrapper)
                ywbr_end(handle);
        m_proxy.stop();
        wrapper_internal::SetNow(0);
        wrapper_internal::SetLogWriterFactory(nullptr);
        SetLogWriter(m_previous);
    }

    // A handle for mode with the proxy's address in its option text.
    void Prepare(YWBRHandle_t& handle, uint64_t mode, const char* modeWord)
    {
        // A failed assertion here returns from Prepare but not from the calling test, which goes
        // on with the handle as it is.
        ASSERT_EQ(0, ywbr_memset_and_allocate_params(&handle));
        handle.params->mode = mode;
        // The handle receives a pointer into this member, so the text must stay unchanged while
        // the handle still needs it. Preparing another handle rewrites the member, which is why
        // the tests open or end the earlier handle first.
        m_cmdLine = std::string(modeWord) + " --yw-proxy-host 127.0.0.1 --yw-proxy-port " +
                    std::to_string(m_proxy.port()) + " --yw-clientname client --yw-indexpath /idx";
        handle.cmdLine = m_cmdLine.c_str();
    }

    // Backs up objects through the interface; their backup identifiers.
    std::vector<std::string> BackUp(const std::vector<std::pair<std::string, std::string>>& objects)
    {
        // Left uninitialised on purpose of the call below: ywbr_memset_and_allocate_params clears
        // the whole handle. The handle is ended before the return, so the caller can prepare its
        // own afterwards.
        YWBRHandle_t handle;
        Prepare(handle, 1, "-backup");
        std::vector<std::string> ids;
        for (const auto& object : objects) {
            EXPECT_EQ(0, ywbr_open(&handle, object.first.c_str(), 1, nullptr)) << handle.errorText;
            // Writes pieces of at most 1 MiB, the last one shorter: 64 MiB takes 64 writes, 100
            // bytes take one. An empty object skips the loop and is opened and closed without a
            // write.
            for (size_t at = 0; at < object.second.size(); at += 1024 * 1024) {
                const size_t n = std::min<size_t>(1024 * 1024, object.second.size() - at);
                EXPECT_EQ(0, ywbr_write(&handle, object.second.data() + at, (int)n)) << handle.errorText;
            }
            EXPECT_EQ(0, ywbr_close(&handle)) << handle.errorText;
            // Copied into a string at once, because the next open writes its own identifier into
            // the same buffer of the handle.
            ids.push_back(handle.ywGuid);
        }
        EXPECT_EQ(0, ywbr_end(&handle)) << handle.errorText;
        return ids;
    }

    // Valid from a successful init or open until ywbr_end, which destroys the wrapper and sets the
    // pointer to null. The cast is unchecked, so the handle must be one the library filled.
    YWBkpRstWrapper& WrapperOf(YWBRHandle_t& handle) { return *static_cast<YWBkpRstWrapper*>(handle.wrapper); }

    ywpeer::BackupProxy m_proxy;
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<RecordingWriter> m_log;
    std::string m_cmdLine;
    // Zeroed so that TearDown can tell an unused handle by its null pointers.
    YWBRHandle_t m_handle{};
    YWBRHandle_t m_other{};
};

TEST(YwbrLayoutTest, TheHeaderCompilesAsCWithTheSameLayouts)
{
    // The C side fills all 4 sizes and the first 12 of the 16 offsets; the loop below goes by the
    // length of the expected list, so the spare places are not compared.
    size_t sizes[4] = {};
    size_t offsets[16] = {};
    ASSERT_EQ(0, ywbr_c_view_of_layouts(sizes, offsets));
    EXPECT_EQ(560u, sizes[0]);
    EXPECT_EQ(784u, sizes[1]);
    // Three pointers of 8 bytes each: key, value and next. The numbers in this test therefore hold
    // for 64-bit builds.
    EXPECT_EQ(24u, sizes[2]);
    EXPECT_EQ(4624u, sizes[3]);
    // Four offsets each for the handle, the parameters and the browse entry, in the order the C
    // function writes them. Neighbouring numbers show the room for the texts: errorText runs from
    // 24 to 280, so 256 bytes, and instanceName from 528 to the end of the parameters at 784,
    // again 256. A changed number means that programs built with the earlier header no longer
    // agree with the library.
    const size_t expected[] = {24, 280, 536, 544, 8, 16, 272, 528, 4096, 4352, 4608, 4616};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        EXPECT_EQ(expected[i], offsets[i]) << "offset " << i;
}

TEST(YwbrMetadataTest, TheOneLineFormAndItsReading)
{
    // The list is built from its tail, since each entry points to the next. The casts are needed
    // because the fields are not const; the literals must not be written to or freed.
    YWBRMetadata_t b = {(char*)"b", (char*)"2", nullptr};
    YWBRMetadata_t a = {(char*)"a", (char*)"1", &b};
    std::string text;
    ywbr_shared::toString(&a, text);
    EXPECT_EQ("a###1####b###2", text);
    // The text still holds the first list at this point, so the empty result shows that a null
    // list clears the output and does not merely leave it alone.
    ywbr_shared::toString(nullptr, text);
    EXPECT_EQ("", text);

    const struct {
        // Three hashes part a key from its value and four part one entry from the next. Shorter
        // runs belong to the text: in the second case k##x and v##w come back unchanged, and y###
        // is a key with an empty value.
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"a###1####b###2", {{"a", "1"}, {"b", "2"}}},
        {"k##x###v##w####y###", {{"k##x", "v##w"}, {"y", ""}}},
        {"solo###", {{"solo", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The caller supplies the first entry and the parser chains further ones to it. It comes
        // from calloc because ywbr_free_metadata_list releases the whole list, this entry
        // included, and because a list of one needs a null next.
        YWBRMetadata_t* head = static_cast<YWBRMetadata_t*>(calloc(1, sizeof(YWBRMetadata_t)));
        ASSERT_EQ(0, ywbr_shared::parseMetadataString(c.text, head));
        std::vector<std::pair<std::string, std::string>> got;
        for (YWBRMetadata_t* e = head; e; e = e->next)
            got.emplace_back(e->key, e->value);
        EXPECT_EQ(c.pairs, got);
        EXPECT_EQ(0, ywbr_free_metadata_list(head));
    }
    // An empty text has no entry to store, so a null head is accepted here.
    EXPECT_EQ(0, ywbr_shared::parseMetadataString("", nullptr));
    EXPECT_EQ(0, ywbr_free_metadata_list(nullptr));
}

TEST(YwbrArgumentsTest, NullsAndForeignHandlesGiveMinusOneWithAText)
{
    EXPECT_EQ(-1, ywbr_memset_and_allocate_params(nullptr));
    EXPECT_EQ(-1, ywbr_init(nullptr));
    EXPECT_EQ(-1, ywbr_open(nullptr, "x", 1, nullptr));
    EXPECT_EQ(-1, ywbr_write(nullptr, "x", 1));
    EXPECT_EQ(-1, ywbr_read(nullptr, nullptr, 1));
    EXPECT_EQ(-1, ywbr_close(nullptr));
    // Unlike the calls above, ending a null handle is a success: there is nothing to release.
    EXPECT_EQ(0, ywbr_end(nullptr));
    size_t count = 0;
    YWBRBrowseResp_t* found = nullptr;
    EXPECT_EQ(-1, ywbr_browse(nullptr, "q", nullptr, 0, 0, 0, &found, &count));

    YWBRHandle_t handle;
    ASSERT_EQ(0, ywbr_memset_and_allocate_params(&handle));
    EXPECT_NE(nullptr, handle.params);
    // Allocating the parameters does not make a wrapper; the first init or open does. That is why
    // the failed init below can be checked by the wrapper it leaves behind.
    EXPECT_EQ(nullptr, handle.wrapper);
    // No command line: the wrapper stays in the handle.
    EXPECT_EQ(-1, ywbr_init(&handle));
    EXPECT_STREQ("Empty Command Line arguments. Please check the parameters", handle.errorText);
    EXPECT_EQ(-1, handle.errorCode);
    EXPECT_NE(nullptr, handle.wrapper);
    // A null buffer with a length, and a negative length in the next call, are answered with -1
    // and a text in the handle.
    EXPECT_EQ(-1, ywbr_write(&handle, nullptr, 5));
    EXPECT_EQ(-1, ywbr_read(&handle, nullptr, -1));
    EXPECT_NE(0, handle.errorText[0]);

    // A wrapper or parameter block the library did not make is refused, never followed.
    YWBRHandle_t forged = handle;
    int local = 0;
    forged.wrapper = &local;
    // Each lambda has a type of its own. The unary plus turns them into plain function pointers of
    // one type, without which the braced list could not be deduced.
    for (auto call : {+[](YWBRHandle_t* h) { return ywbr_init(h); }, +[](YWBRHandle_t* h) { return ywbr_close(h); },
                      +[](YWBRHandle_t* h) { return ywbr_end(h); },
                      +[](YWBRHandle_t* h) { return ywbr_write(h, "x", 1); },
                      +[](YWBRHandle_t* h) { return ywbr_open(h, "x", 1, nullptr); }}) {
        // Cleared before each call so that the text found afterwards was written by this call and
        // not by the one before.
        forged.errorText[0] = 0;
        EXPECT_EQ(-1, call(&forged));
        EXPECT_NE(nullptr, strstr(forged.errorText, "Invalid handle"));
    }
    YWBRParams_t mine{};
    forged = handle;
    // The block lives on the stack, so an end that released it would free memory that was not
    // allocated. The refusal also has to leave the real wrapper alone, because the genuine handle
    // still needs it.
    forged.params = &mine;
    EXPECT_EQ(-1, ywbr_end(&forged));

    EXPECT_EQ(0, ywbr_end(&handle));
    EXPECT_EQ(nullptr, handle.wrapper);
    EXPECT_EQ(nullptr, handle.params);

    // Without a wrapper the end only releases the parameter block.
    ASSERT_EQ(0, ywbr_memset_and_allocate_params(&handle));
    EXPECT_EQ(0, ywbr_end(&handle));
    EXPECT_EQ(nullptr, handle.params);
}

TEST(YwbrTraceFileTest, TheNameIsKeptUntilTheNextOne)
{
    EXPECT_EQ(0, ywbr_set_trace_file("/tmp/one.trc"));
    const char* first = ywbr_get_trace_file();
    EXPECT_STREQ("/tmp/one.trc", first);
    // Setting null reports success and keeps the earlier name. The pointer in first is not used
    // again after a new name is set, as it need not outlast that.
    EXPECT_EQ(0, ywbr_set_trace_file(nullptr));
    EXPECT_STREQ("/tmp/one.trc", ywbr_get_trace_file());
    EXPECT_EQ(0, ywbr_set_trace_file("/tmp/two.trc"));
    EXPECT_STREQ("/tmp/two.trc", ywbr_get_trace_file());
}

TEST_F(YwbrTest, BackupSendsDatedItemsWithTheirMetadataAndData)
{
    Prepare(m_handle, 1, "-backup");
    YWBRMetadata_t b = {(char*)"b", (char*)"2", nullptr};
    YWBRMetadata_t a = {(char*)"a", (char*)"1", &b};
    ASSERT_EQ(0, ywbr_open(&m_handle, "dump.db", 1, &a)) << m_handle.errorText;
    // Kept as a string because the second open overwrites the identifier in the handle.
    const std::string firstGuid = m_handle.ywGuid;
    EXPECT_FALSE(firstGuid.empty());
    EXPECT_EQ(0, ywbr_write(&m_handle, "0123456789", 10));
    EXPECT_EQ(0, ywbr_write(&m_handle, "abc", 3));
    EXPECT_EQ(0, ywbr_close(&m_handle)) << m_handle.errorText;
    ASSERT_EQ(0, ywbr_open(&m_handle, "log.4", 4, nullptr)) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_write(&m_handle, "L", 1));
    EXPECT_EQ(0, ywbr_close(&m_handle));

    // A list that cannot be read back is refused before anything is sent.
    for (const char* value : {"x###y", "#lead", "trail#"}) {
        // Each value would blur the separators. With the key k, #lead gives k####lead, whose four
        // hashes read as the border between two entries; trail# before a further entry gives five
        // hashes in a row; x###y holds a separator itself. As no object is opened, the open of
        // "broken" below still succeeds.
        YWBRMetadata_t bad = {(char*)"k", (char*)value, nullptr};
        EXPECT_EQ(-1, ywbr_open(&m_handle, "bad", 1, &bad)) << value;
        EXPECT_EQ(-1, m_handle.errorCode);
        EXPECT_NE(nullptr, strstr(m_handle.errorText, "###"));
    }

    // A failed write: the close ends the item as failed with the reason.
    ASSERT_EQ(0, ywbr_open(&m_handle, "broken", 1, nullptr));
    YWBkpRstWrapperTest access(WrapperOf(m_handle));
    // The real item pointer is put aside so that the write fails inside the wrapper while the item
    // stays open at the proxy. It has to be back before the close, which needs it to end that item
    // as failed.
    YWOB_hItem* item = access.item();
    access.setItem(nullptr);
    EXPECT_EQ(-1, ywbr_write(&m_handle, "zz", 2));
    EXPECT_NE(0, m_handle.errorCode);
    EXPECT_NE(nullptr, strstr(m_handle.errorText, "Failed to write buffer, error =["));
    access.setItem(item);
    // The close itself returns 0 here. That the object failed is seen from the earlier result of
    // the write and from the proxy's list of failed items.
    EXPECT_EQ(0, ywbr_close(&m_handle));

    EXPECT_EQ(0, ywbr_end(&m_handle)) << m_handle.errorText;
    EXPECT_EQ(nullptr, m_handle.wrapper);
    EXPECT_EQ(nullptr, m_handle.params);

    // Read after ywbr_end, when nothing is under way any more. Two entries are expected from three
    // opened objects, because the failed one is not stored.
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("/idx/2024_1_2/dump.db", items[0]->name);
    EXPECT_EQ(firstGuid, items[0]->guid);
    // The whole list travels as one metadata record holding the one-line form, not as one record
    // per entry.
    ASSERT_EQ(1u, items[0]->metadata.size());
    EXPECT_EQ(1u, items[0]->metadata[0].first);
    EXPECT_EQ("a###1####b###2", Text(items[0]->metadata[0].second));
    EXPECT_EQ("0123456789abc", Text(items[0]->data));
    for (size_t i = 0; i < 2; ++i) {
        ClProxyFileHeaderSerializer serializer;
        uint32_t used = 0;
        ASSERT_EQ(0, serializer.deserialize(reinterpret_cast<const char*>(items[i]->header.data()),
                                            (uint32_t)items[i]->header.size(), used));
        ClProxyFileHeaderVersion2 header;
        serializer.getHeader(header);
        // The data type given to ywbr_open comes back in extendedFlags of the stored file header:
        // 1 for dump.db and 4 for log.4.
        EXPECT_EQ(i == 0 ? 1u : 4u, header.extendedFlags);
    }
    EXPECT_EQ("/idx/2024_1_2/log.4", items[1]->name);
    const std::vector<std::string> failed = m_proxy.failedItems();
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ("/idx/2024_1_2/broken", failed[0]);
}

TEST_F(YwbrTest, RestoreByIdentifierAndByNameReadsToTheEndOfEachObject)
{
    const std::string small = Bytes(100, 1);
    const std::string large = Bytes(64u * 1024 * 1024, 2);
    const std::vector<std::string> ids = BackUp({{"small.db", small}, {"large.db", large}});
    ASSERT_EQ(2u, ids.size());
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(2u, items.size());

    Prepare(m_handle, 2, "-restore");
    // By identifier: 100 bytes in reads of 64.
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "small.db", 1, nullptr)) << m_handle.errorText;
    YWBkpRstWrapperTest access(WrapperOf(m_handle));
    const void* thread = access.streamThreadObject();
    ASSERT_NE(nullptr, thread);
    std::string got(64, '\0');
    EXPECT_EQ(0, ywbr_read(&m_handle, &got[0], 64));
    EXPECT_EQ(small.substr(0, 64), got);
    // A read that comes up short returns the missing count as a negative number. Of 100 bytes 64
    // are gone and 36 are left, so a request for 64 gives 36 - 64 = -28, and the last 28 bytes of
    // the buffer mean nothing.
    EXPECT_EQ(-28, ywbr_read(&m_handle, &got[0], 64));
    EXPECT_EQ(small.substr(64), got.substr(0, 36));
    // This code marks the end of a whole object, which callers have to tell from a real failure:
    // the result is negative in both cases and the text begins with the same words.
    EXPECT_EQ(7504, m_handle.errorCode);
    EXPECT_STREQ("Failed to write buffer, error =[EOF reached]", m_handle.errorText);
    // Emptied so that the search after the close covers what the close logged and nothing earlier.
    m_log->clear();
    // The object has ended: the close has nothing to wait for.
    EXPECT_EQ(0, ywbr_close(&m_handle));
    EXPECT_FALSE(m_log->contains("Waiting for streaming thread to cleanup"));
    EXPECT_EQ(0, m_handle.errorCode);
    EXPECT_STREQ("", m_handle.errorText);

    // By name (identifier empty), through the browse; reads of random sizes.
    m_handle.ywGuid[0] = 0;
    ASSERT_EQ(0, ywbr_open(&m_handle, "large.db", 1, nullptr)) << m_handle.errorText;
    EXPECT_EQ(thread, access.streamThreadObject()); // a second open starts no thread
    EXPECT_EQ(items[1]->backupId, WrapperOf(m_handle).getGuid());
    std::string whole;
    whole.reserve(large.size());
    std::mt19937 random(7);
    std::vector<char> piece(3 * 1024 * 1024);
    for (;;) {
        // Gives 1 to 3145728 bytes, so the request is neither zero nor larger than the buffer. The
        // fixed seed repeats the same sizes on every run.
        const int want = 1 + (int)(random() % piece.size());
        const int rc = ywbr_read(&m_handle, piece.data(), want);
        if (rc == 0) {
            whole.append(piece.data(), want);
            continue;
        }
        ASSERT_LT(rc, 0);
        // rc is negative here, so want + rc is the number of bytes that did arrive.
        whole.append(piece.data(), want + rc);
        EXPECT_EQ(7504, m_handle.errorCode);
        break;
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not 64 MiB of data.
    EXPECT_TRUE(whole == large) << "restored " << whole.size() << " of " << large.size() << " bytes";
    EXPECT_EQ(0, ywbr_close(&m_handle));

    // A reader that stops early: the proxy is told, and the next open works.
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[1]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "large.db", 1, nullptr)) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_read(&m_handle, piece.data(), 1000));
    EXPECT_EQ(0, ywbr_close(&m_handle)) << m_handle.errorText;
    // The third transfer is the one just broken off, after small.db and the first run of large.db.
    // Waiting for it to end keeps the count of interrupted objects from being read too early.
    EXPECT_TRUE(m_proxy.waitForObjects(3, 60000));
    EXPECT_GE(m_proxy.objectsInterrupted(), 1u);
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "small.db", 1, nullptr)) << m_handle.errorText;
    std::string again(100, '\0');
    // A request for exactly the bytes that are left returns 0. The end has not been reported to
    // the reader at this point, and the close still succeeds.
    EXPECT_EQ(0, ywbr_read(&m_handle, &again[0], 100));
    EXPECT_EQ(small, again);
    EXPECT_EQ(0, ywbr_close(&m_handle));

    // The end joins the stream thread: its task is gone.
    const pid_t tid = access.streamThreadTid();
    ASSERT_NE(0, tid);
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    struct stat info;
    EXPECT_EQ(0, stat(task.c_str(), &info));
    EXPECT_EQ(0, ywbr_end(&m_handle)) << m_handle.errorText;
    EXPECT_NE(0, stat(task.c_str(), &info));
}

TEST_F(YwbrTest, AnOpenWhileThePreviousRestoreStillRunsFailsAndChangesNothingOfIt)
{
    BackUp({{"first.db", Bytes(4u * 1024 * 1024, 3)}, {"second.db", "second"}});
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(2u, items.size());
    // The proxy keeps the first object in transfer after the reader has gone; the close gives
    // up waiting for it after 20 rounds of 20 ms.
    wrapper_internal::SetCloseRoundMs(20);
    m_proxy.holdObjectEnds(true);
    Prepare(m_handle, 2, "-restore");
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "first.db", 1, nullptr)) << m_handle.errorText;
    std::string got(1000, '\0');
    EXPECT_EQ(0, ywbr_read(&m_handle, &got[0], (int)got.size()));
    // Giving up the wait is not an error for the caller: the close returns 0 although the transfer
    // still runs, and the next open is the call that has to refuse.
    EXPECT_EQ(0, ywbr_close(&m_handle));
    YWBkpRstWrapper& wrapper = WrapperOf(m_handle);
    // An assertion and not an expectation, because the refusal below can be tested only while the
    // first restore is really running.
    ASSERT_TRUE(wrapper.isRestoring());

    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[1]->backupId.c_str());
    EXPECT_EQ(-1, ywbr_open(&m_handle, "second.db", 1, nullptr));
    EXPECT_EQ(-1, m_handle.errorCode);
    EXPECT_STREQ("The previous restore is still running: the object [second.db] cannot be opened before it ends",
                 m_handle.errorText);
    // The refused open must not put its own identifier into the wrapper, or the running transfer
    // would be taken for the second object.
    EXPECT_EQ(items[0]->backupId, wrapper.getGuid());
    EXPECT_TRUE(wrapper.isRestoring());

    // Once it has ended, the next open restores its own object.
    m_proxy.holdObjectEnds(false);
    ASSERT_TRUE(wrapper.waitRestoreIdle(30000));
    ASSERT_EQ(0, ywbr_open(&m_handle, "second.db", 1, nullptr)) << m_handle.errorText;
    EXPECT_EQ(items[1]->backupId, wrapper.getGuid());
    std::string second(6, '\0');
    EXPECT_EQ(0, ywbr_read(&m_handle, &second[0], (int)second.size()));
    EXPECT_EQ("second", second);
    EXPECT_EQ(0, ywbr_close(&m_handle));
}

TEST_F(YwbrTest, ARestoreOfAnUnknownNameFailsWithAText)
{
    BackUp({{"only.db", "x"}});
    Prepare(m_handle, 2, "-restore");
    EXPECT_EQ(-1, ywbr_open(&m_handle, "missing.db", 1, nullptr));
    EXPECT_EQ(-1, m_handle.errorCode);
    EXPECT_STREQ("Browse response is empty, no paths found in the index", m_handle.errorText);
    // Neither backup nor restore.
    Prepare(m_other, 0, "-restore");
    // The mode field decides, not the word in the option text: the text says -restore, yet open
    // and close are refused. The init succeeds, so the mode is judged when an operation is called.
    m_other.params->mode = 0;
    ASSERT_EQ(0, ywbr_init(&m_other)) << m_other.errorText;
    EXPECT_EQ(-1, ywbr_open(&m_other, "x", 1, nullptr));
    EXPECT_STREQ("Operation only applicable for backups and restore. Please set the appropriate mode before "
                 "calling this API",
                 m_other.errorText);
    EXPECT_EQ(-1, ywbr_close(&m_other));
    EXPECT_STREQ("Operation only applicable for backups or restore", m_other.errorText);
}

TEST_F(YwbrTest, BrowseListsTheMatchesAndAsksFromTheRightTime)
{
    BackUp({{"one.dmp", "1"}, {"two.log", "22"}, {"three.dmp", "333"}});
    Prepare(m_handle, 0, "-query");
    YWBRBrowseResp_t* found = nullptr;
    // Starts at a value no answer here can have, so the 2 below must have been written by the
    // call.
    size_t count = 99;
    ASSERT_EQ(0, ywbr_browse(&m_handle, "*.dmp", nullptr, 0, 0, 1, &found, &count)) << m_handle.errorText;
    ASSERT_EQ(2u, count);
    const auto items = m_proxy.catalogue();
    EXPECT_STREQ("/idx/2024_1_2/one.dmp", found[0].path);
    EXPECT_EQ(items[0]->guid, found[0].objectGuid);
    EXPECT_EQ(items[0]->backupId, found[0].ywGuid);
    EXPECT_EQ(0, found[0].type);
    EXPECT_EQ((int64_t)items[0]->size, found[0].itemValue);
    EXPECT_STREQ("/idx/2024_1_2/three.dmp", found[1].path);
    // The matches come as one block, and a single free by the caller releases it.
    free(found);
    // A browse leaves the wrapper in query mode, which is the reason for the refused write that
    // follows.
    EXPECT_EQ((uint32_t)YWBkpRstWrapper::MODE_QUERY, WrapperOf(m_handle).getMode());

    // Writes right after a browse are refused.
    EXPECT_EQ(-1, ywbr_write(&m_handle, "x", 1));
    EXPECT_STREQ("Operation only applicable for backups", m_handle.errorText);

    // No match: -1, code 2, count 0.
    found = nullptr;
    EXPECT_EQ(-1, ywbr_browse(&m_handle, "*.none", nullptr, 0, 0, 0, &found, &count));
    EXPECT_EQ(2, m_handle.errorCode);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(-1, ywbr_browse(&m_handle, nullptr, nullptr, 0, 0, 0, &found, &count));
    EXPECT_STREQ("Failed to browse as query string is not set", m_handle.errorText);
    EXPECT_EQ(-1, ywbr_browse(&m_handle, "*", nullptr, 0, 0, 0, nullptr, &count));
    EXPECT_STREQ("Response pointer cannot be NULL", m_handle.errorText);

    // The start times the proxy was asked for: 1 January 2002 local time, then 0.
    struct tm start;
    std::memset(&start, 0, sizeof start);
    // tm_year counts from 1900, so 102 is 2002, and the cleared month is January. The -1 lets
    // mktime work out daylight saving, since the time zone of the machine is not known here.
    start.tm_year = 102;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const int64_t from2002 = (int64_t)mktime(&start);
    std::vector<int64_t> asked;
    // Gathers the start time of each browse request in the order received. It is the 8-byte number
    // at position 20, so a message needs 28 bytes to hold it.
    for (const ywpeer::ConnectionRecord& record : m_proxy.proxy().connections())
        for (const ywpeer::ReceivedMessage& m : m_proxy.proxy().messages(record.index))
            if (m.type == CL_MSG_OB_BROWSE && m.bytes.size() >= 28)
                asked.push_back((int64_t)Be64(m.bytes, 20));
    ASSERT_GE(asked.size(), 2u);
    // The *.dmp browse passed 1 as its sixth argument and asks from 2002; the *.none browse passed
    // 0 and asks from 0. The two calls refused for a null argument must not have sent anything, or
    // the last two entries would both differ from this pair.
    EXPECT_EQ(from2002, asked[asked.size() - 2]);
    EXPECT_EQ(0, asked.back());
}

// Reads an object to its end: the bytes and the last result.
std::string ReadToEnd(YWBRHandle_t& handle, int& rc)
{
    std::string whole;
    std::vector<char> piece(50000);
    // The bound of 1000 rounds stops a reader that is never told of an end, after 50000000 bytes;
    // rc is then still 0.
    for (int round = 0; round < 1000; ++round) {
        const int want = (int)piece.size();
        rc = ywbr_read(&handle, piece.data(), want);
        // Clamps the count to between 0 and want, whatever rc is. With want 50000, rc 0 adds 50000
        // bytes, -28 adds 49972, and an rc below -50000 adds none, so a bad result cannot make the
        // append read outside the buffer.
        whole.append(piece.data(), (size_t)(want + std::max(std::min(rc, 0), -want)));
        if (rc != 0)
            break;
    }
    return whole;
}

// A second open while an object is open is refused and changes nothing: the first object can
// still be written and closed, and is stored whole.
TEST_F(YwbrTest, ASecondOpenIsRefusedAndTheFirstObjectIsStoredWhole)
{
    Prepare(m_handle, 1, "-backup");
    const std::string first = Bytes(1000, 7);
    const std::string rest = Bytes(1000, 8);
    ASSERT_EQ(0, ywbr_open(&m_handle, "x.db", 1, nullptr)) << m_handle.errorText;
    ASSERT_EQ(0, ywbr_write(&m_handle, first.data(), (int)first.size())) << m_handle.errorText;
    EXPECT_EQ(-1, ywbr_open(&m_handle, "y.db", 1, nullptr));
    EXPECT_NE(0, m_handle.errorCode);
    // The text has to name the refused object, y.db, and not the one that is open.
    EXPECT_NE(nullptr, strstr(m_handle.errorText, "y.db")) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_write(&m_handle, rest.data(), (int)rest.size())) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_close(&m_handle)) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_end(&m_handle)) << m_handle.errorText;
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("/idx/2024_1_2/x.db", items[0]->name);
    EXPECT_TRUE(Text(items[0]->data) == first + rest);
    // The refused open must not leave a failed item at the proxy either; together with the single
    // catalogue entry this shows that y.db never got there.
    EXPECT_TRUE(m_proxy.failedItems().empty());
}

// A restore through this interface reads into the caller's buffers whatever the command text
// names: a file at the object's name keeps its bytes, and no file or folder is made.
TEST_F(YwbrTest, ARestoreNeverWritesTheFileTheCommandTextNames)
{
    // A writable array, because mkdtemp replaces the XXXXXX in place. A pointer to a literal would
    // not do.
    char folder[] = "/tmp/ywbrname.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string root = folder;
    // The object's name lies in a folder that does not exist. The backup takes its bytes from
    // memory, so the name is just a label and the folder should still be missing at the end.
    const std::string name = root + "/sub/obj.db";
    const std::string bytes = Bytes(50000, 9);
    BackUp({{name, bytes}});
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    // Size and seed differ from the object's, so an overwritten, shortened or extended file would
    // show in the comparison. The stream is a temporary and is closed at the end of its statement,
    // before the restore starts.
    const std::string old = Bytes(4000, 10);
    { std::ofstream(root + "/obj.db", std::ios::binary) << old; }

    // Set up by hand and not through Prepare, as the option text needs the extra file name that
    // points at the existing file.
    ASSERT_EQ(0, ywbr_memset_and_allocate_params(&m_handle));
    m_handle.params->mode = 2;
    m_cmdLine = "-restore --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(m_proxy.port()) +
                " --yw-clientname client --yw-indexpath /idx --yw-filename " + root + "/obj.db";
    m_handle.cmdLine = m_cmdLine.c_str();
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, name.c_str(), 1, nullptr)) << m_handle.errorText;
    int rc = 0;
    const std::string got = ReadToEnd(m_handle, rc);
    EXPECT_TRUE(got == bytes) << got.size();
    ywbr_close(&m_handle);
    EXPECT_EQ(0, ywbr_end(&m_handle)) << m_handle.errorText;

    std::ifstream in(root + "/obj.db", std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == old) << kept.size();
    struct stat info;
    EXPECT_NE(0, stat((root + "/sub").c_str(), &info)) << "a folder was made";
    EXPECT_EQ(0, system(("rm -rf " + root).c_str()));
}

// An object the server sends wrongly ends the reads with an error, never with the end code of
// a whole object; nothing past the announced size is read; the next object reads whole.
TEST_F(YwbrTest, AnObjectSentWronglyEndsTheReadsWithAnError)
{
    const std::string bytes = Bytes(200000, 3);
    BackUp({{"f.db", bytes}});
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    Prepare(m_handle, 2, "-restore");
    // One handle serves all the cases, so each open also shows that the failure before it left the
    // wrapper usable.
    for (const WrongSending& c : kWrongSendings) {
        SCOPED_TRACE(c.name);
        m_proxy.setRestoreFault("", c.fault);
        snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
        // An object that fails before the open returns fails the open; else the reads.
        if (ywbr_open(&m_handle, "f.db", 1, nullptr) == 0) {
            int rc = 0;
            const std::string got = ReadToEnd(m_handle, rc);
            EXPECT_LT(rc, 0);
            EXPECT_LE(got.size(), bytes.size());
            // What did arrive has to be the true beginning of the object: fewer bytes are
            // accepted, altered ones are not.
            EXPECT_TRUE(bytes.compare(0, got.size(), got) == 0);
        }
        EXPECT_EQ(EIO, m_handle.errorCode) << m_handle.errorText;
        // The close reports the failure as well, also in the cases where the open already failed.
        EXPECT_EQ(-1, ywbr_close(&m_handle));
    }
    m_proxy.setRestoreFault("", ywpeer::RestoreFault::None);
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "f.db", 1, nullptr)) << m_handle.errorText;
    int rc = 0;
    EXPECT_TRUE(ReadToEnd(m_handle, rc) == bytes);
    EXPECT_EQ(7504, m_handle.errorCode);
    EXPECT_EQ(0, ywbr_close(&m_handle));
}

// The end of a job in which an object failed reports it, as that object's close did, however
// the objects after it went; a job whose objects all went well ends with 0.
TEST_F(YwbrTest, TheEndOfAJobWithAFailedObjectFails)
{
    const std::string bytes = Bytes(200000, 5);
    BackUp({{"f.db", bytes}});
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    Prepare(m_handle, 2, "-restore");
    // The failing object goes first on purpose: the good one after it has to succeed and must not
    // wipe the failure that the end reports.
    for (bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "the first object cut short" : "a whole object after it");
        m_proxy.setRestoreFault("", failing ? ywpeer::RestoreFault::HalfData : ywpeer::RestoreFault::None);
        snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
        // An object that fails before the open returns fails the open; else the reads.
        const int opened = ywbr_open(&m_handle, "f.db", 1, nullptr);
        if (!failing) {
            ASSERT_EQ(0, opened) << m_handle.errorText;
        }
        int rc = 0;
        if (opened == 0) {
            // The comparison has to come out as the opposite of failing: half an object must
            // differ from the original, a whole one must equal it.
            EXPECT_EQ(!failing, ReadToEnd(m_handle, rc) == bytes);
        }
        EXPECT_EQ(failing ? -1 : 0, ywbr_close(&m_handle)) << m_handle.errorText;
    }
    EXPECT_EQ(-1, ywbr_end(&m_handle));
    EXPECT_EQ(-1, m_handle.errorCode);
    // 42 is the length of the quoted beginning including its last space. The first failure's own
    // text follows and is not compared here.
    EXPECT_EQ(0, strncmp(m_handle.errorText, "1 of the job's objects failed; the first: ", 42)) << m_handle.errorText;
    // Even an end that reports a failure releases everything, so it must not be repeated for this
    // handle.
    EXPECT_EQ(nullptr, m_handle.wrapper);
    EXPECT_EQ(nullptr, m_handle.params);

    // A new handle is a new job, so it starts without the failure counted in the one before.
    Prepare(m_other, 2, "-restore");
    snprintf(m_other.ywGuid, sizeof(m_other.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_other, "f.db", 1, nullptr)) << m_other.errorText;
    int rc = 0;
    EXPECT_TRUE(ReadToEnd(m_other, rc) == bytes);
    EXPECT_EQ(0, ywbr_close(&m_other));
    EXPECT_EQ(0, ywbr_end(&m_other)) << m_other.errorText;
}


// The data time-out is 2 s, read before anything connects.
class YwbrShortTimeOutTest : public YwbrTest, public ::testing::WithParamInterface<ywpeer::RestoreFault> {
protected:
    void SetUp() override
    {
        // Set before the base class starts the proxy, because the value is read early. TearDown
        // goes the opposite way, so that the handles are still ended under the short time-out and
        // the old value returns last.
        m_timeOut.reset(new testsupport::ScopedDataTimeOut(2));
        YwbrTest::SetUp();
    }
    void TearDown() override
    {
        YwbrTest::TearDown();
        m_timeOut.reset();
    }
    std::unique_ptr<testsupport::ScopedDataTimeOut> m_timeOut;
};

// A header and half the data, then silence with the connection open, or empty pieces that
// carry no bytes: the reads end with a time-out soon after the data time-out, and the close
// reports that failure.
TEST_P(YwbrShortTimeOutTest, ASilentServerEndsTheReadsWithATimeOut)
{
    const std::string bytes = Bytes(200000, 4);
    BackUp({{"f.db", bytes}});
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    m_proxy.setRestoreFault("", GetParam());
    Prepare(m_handle, 2, "-restore");
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    ASSERT_EQ(0, ywbr_open(&m_handle, "f.db", 1, nullptr)) << m_handle.errorText;
    // The clock starts after the open, so the 10 seconds below cover the reads alone: about 2 for
    // the time-out, the rest as room for a slow machine.
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    int rc = 0;
    const std::string got = ReadToEnd(m_handle, rc);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(rc, 0);
    EXPECT_EQ(ETIMEDOUT, m_handle.errorCode) << m_handle.errorText;
    EXPECT_LE(seconds, 10.0);
    // Half of 200000 was sent, so more than 100000 bytes would mean that the reader was given data
    // the server did not send.
    EXPECT_LE(got.size(), bytes.size() / 2);
    EXPECT_EQ(1u, m_proxy.stalledObjects());
    EXPECT_EQ(-1, ywbr_close(&m_handle));
    EXPECT_EQ(-1, m_handle.errorCode);
    EXPECT_NE(nullptr, strstr(m_handle.errorText, "Failed to write buffer, error =[")) << m_handle.errorText;
}

INSTANTIATE_TEST_SUITE_P(SilentOrEmpty, YwbrShortTimeOutTest,
                         ::testing::Values(ywpeer::RestoreFault::Stall, ywpeer::RestoreFault::EmptyPieces));

// A handle of the mode against a proxy of its own.
std::string CommandLineFor(const ywpeer::BackupProxy& proxy, const char* modeWord)
{
    return std::string(modeWord) + " --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(proxy.port()) +
           " --yw-clientname client --yw-indexpath /idx";
}

// Three objects written and closed; ywbr_end's result and text, and whether a call before it
// failed.
int BackUpThree(ywpeer::BackupProxy& proxy, std::string& text, bool* failedBefore = nullptr)
{
    bool failed = false;
    YWBRHandle_t handle{};
    EXPECT_EQ(0, ywbr_memset_and_allocate_params(&handle));
    handle.params->mode = 1;
    // A local is enough here because the handle that points to it is ended before the function
    // returns.
    const std::string cmdLine = CommandLineFor(proxy, "-backup");
    handle.cmdLine = cmdLine.c_str();
    for (const char* name : {"a.db", "b.db", "c.db"}) {
        if (ywbr_open(&handle, name, 1, nullptr) != 0) {
            // After a failed open there is nothing to write or close, so the loop goes on to the
            // next name; the job still has to be ended.
            failed = true;
            continue;
        }
        // The call stands before the || so that it runs even when failed is already true; the
        // other way round, later objects would be skipped. The data is the name itself, 4 bytes
        // long.
        failed = ywbr_write(&handle, name, 4) != 0 || failed;
        failed = ywbr_close(&handle) != 0 || failed;
    }
    const int rc = ywbr_end(&handle);
    // The handle belongs to the caller, so its text can still be read after the end has released
    // the wrapper and the parameters.
    text = handle.errorText;
    if (failedBefore != nullptr)
        *failedBefore = failed;
    return rc;
}

// The stream's stop never acknowledged (the connection reset or closed after the last GUID
// without its data read, or the stop never answered): the end of the backup fails, with the
// text that the server did not confirm it when no call before told of a failure (the first
// failure's text is the one kept).
TEST_F(YwbrTest, ABackupWhoseStopIsNotAcknowledgedFailsAtItsEnd)
{
    testsupport::ScopedDataTimeOut dataWait(1, 2);
    for (ywpeer::StreamLie lie :
         {ywpeer::StreamLie::ResetAfterGuid, ywpeer::StreamLie::CloseAfterGuid, ywpeer::StreamLie::SilentStop}) {
        SCOPED_TRACE(static_cast<int>(lie));
        ywpeer::BackupProxy::Options options;
        options.streamLie = lie;
        // Counted from zero, 2 is c.db, the last of the three, so no later object can bring the
        // fault to light before the end.
        options.streamLieItem = 2;
        ywpeer::BackupProxy lying(options);
        ASSERT_TRUE(lying.start());
        std::string text;
        bool failedBefore = false;
        EXPECT_NE(0, BackUpThree(lying, text, &failedBefore));
        if (!failedBefore) {
            EXPECT_NE(std::string::npos, text.find("The server did not confirm the stream")) << text;
        }
        // With an unanswered stop the objects themselves went through, so every open, write and
        // close has to succeed and the end alone fails.
        EXPECT_FALSE(lie == ywpeer::StreamLie::SilentStop && failedBefore) << text;
        lying.stop();
    }
}

// A stream reply of another job, or a leftover job reply: the backup gets its own stream.
TEST_F(YwbrTest, ABackupTakesOnlyItsOwnJobsStream)
{
    for (ywpeer::JobLie lie : {ywpeer::JobLie::OtherJobStreamReply, ywpeer::JobLie::LeftoverJobReply}) {
        SCOPED_TRACE(static_cast<int>(lie));
        ywpeer::BackupProxy::Options options;
        options.jobLie = lie;
        ywpeer::BackupProxy lying(options);
        ASSERT_TRUE(lying.start());
        std::string text;
        EXPECT_EQ(0, BackUpThree(lying, text)) << text;
        // Checked at the proxy as well, since a backup on the wrong stream could report success
        // without storing its objects.
        EXPECT_EQ(3u, lying.catalogueSize());
        lying.stop();
    }
}

// A restore acceptance that comes after its request's bound is not the next request's: the
// first open fails, the next one reads its own object.
TEST_F(YwbrTest, ALateRestoreAcceptanceFailsOnlyItsOwnOpen)
{
    const std::vector<std::string> ids = BackUp({{"a.db", "the bytes of a"}, {"b.db", "the bytes of b"}});
    ASSERT_EQ(2u, ids.size());
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(2u, items.size());
    // The waits are shared by the whole process, so the old value is kept and put back at the end;
    // later tests would otherwise run with the short one.
    const int32_t savedReply = YWOBWaits::current().restoreReply.load();
    YWOBWaits::current().restoreReply = 1;
    Prepare(m_handle, 2, "-restore");
    m_proxy.lieInNextRestore(ywpeer::RestoreLie::Late);
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[0]->backupId.c_str());
    EXPECT_EQ(-1, ywbr_open(&m_handle, "a.db", 1, nullptr));
    snprintf(m_handle.ywGuid, sizeof(m_handle.ywGuid), "%s", items[1]->backupId.c_str());
    // The first request's acceptance may arrive around this open. Taking it as the answer to this
    // request would mix up the two objects, which is why their contents differ.
    ASSERT_EQ(0, ywbr_open(&m_handle, "b.db", 1, nullptr)) << m_handle.errorText;
    int rc = 0;
    EXPECT_EQ("the bytes of b", ReadToEnd(m_handle, rc));
    EXPECT_EQ(7504, m_handle.errorCode) << m_handle.errorText;
    EXPECT_EQ(0, ywbr_close(&m_handle)) << m_handle.errorText;
    YWOBWaits::current().restoreReply = savedReply;
}

} // namespace
