/*
 * Calls the restore callbacks directly, as a restore would, and checks what they return and what
 * they leave behind. A Restore ties together a wrapper, an entity and the context that the
 * callbacks receive. With a buffer entity, names, metadata and bytes go to the entity's current
 * object, which must have been opened first; with a file entity, data go to the stream in
 * info.output and metadata are dropped. The end callback records the outcome in two flags, where
 * complete without success means that the item ended but did not arrive whole.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "EntityTestSupport.h"
#include "WrapperTestAccess.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

using namespace wrappertest;

// Gives the eight fields neighbouring values, so a field left out or swapped shows up: base 10
// gives mode 10, uid 11 and so on up to spare2 17.
YWOB_BackupItemAttributes_t Attributes(uint64_t base)
{
    YWOB_BackupItemAttributes_t a;
    a.mode = base;
    a.uid = base + 1;
    a.gid = base + 2;
    a.ctime = base + 3;
    a.mtime = base + 4;
    a.atime = base + 5;
    a.spare1 = base + 6;
    a.spare2 = base + 7;
    return a;
}

bool SameAttributes(const YWOB_BackupItemAttributes_t& a, const YWOB_BackupItemAttributes_t& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One wrapper with one entity and the restore context the restore path would hand over.
struct Restore {
    // The callbacks get the address of info as their context, and info holds a raw pointer to the
    // wrapper beside it. A Restore must therefore not be copied: the copy's info would still point
    // to the first one's wrapper.
    explicit Restore(std::shared_ptr<YWClientBufferEntity> entity) : info("obj")
    {
        YWBkpRstWrapperTest(wrapper).setEntity(entity);
        info.wrapper = &wrapper;
        this->entity = entity;
    }
    int32_t header(YWOB_BackupItemAttributes_t* attributes)
    {
        return info.callbacks.onHeader(&info, "item", "oid-1", YWOB_ITEM_FILE, attributes, 100);
    }
    int32_t data(const std::string& bytes)
    {
        return info.callbacks.onData(&info, const_cast<char*>(bytes.data()), bytes.size());
    }
    void eof(int32_t status) { info.callbacks.onEof(&info, status); }
    bool interrupted() { return YWBkpRstWrapperTest(wrapper).restoreInterrupted(); }

    YWBkpRstWrapper wrapper;
    RestoreInfo info;
    std::shared_ptr<YWClientBufferEntity> entity;
};

class RestoreCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/ywrstcb.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
    }
    void TearDown() override { testfiles::RemoveTree(m_folder); }

    // A buffer entity with an open object, as ywbr_open leaves it.
    std::shared_ptr<YWClientBufferEntity> OpenBufferEntity()
    {
        // Open returns only after its helper thread has been joined, so no other thread started by
        // it is running when the callbacks are called from the test's own thread.
        auto entity = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
        Open(*entity, "obj");
        return entity;
    }
    std::string m_folder;
    ShortOpenRounds m_rounds;
};

TEST_F(RestoreCallbacksTest, BufferEntityCases)
{
    struct Case {
        const char* name;
        std::function<void(Restore&, RecordingWriter&)> run;
    };
    const Case cases[] = {
        {"header with null attributes keeps the object's",
         [](Restore& r, RecordingWriter& log) {
             const auto before = Attributes(10);
             r.entity->updateCurrentObject([&](YWObject& o) { *o.m_attributes = before; });
             EXPECT_EQ(0, r.header(nullptr));
             const auto object = r.entity->getCurrentBackupEntity();
             EXPECT_TRUE(SameAttributes(before, *object->m_attributes));
             EXPECT_EQ("item", object->m_name);
             EXPECT_EQ("oid-1", object->m_identifier);
             EXPECT_TRUE(log.has("HEADER: filename='item' 'oid-1'"));
             auto given = Attributes(50);
             EXPECT_EQ(0, r.header(&given));
             EXPECT_TRUE(SameAttributes(given, *r.entity->getCurrentBackupEntity()->m_attributes));
         }},
        {"header with no reader waiting still succeeds",
         [](Restore& r, RecordingWriter&) { EXPECT_EQ(0, r.header(nullptr)); }},
        {"header with an error on the entity",
         [](Restore& r, RecordingWriter& log) {
             r.entity->setError(5, "caller failed");
             EXPECT_EQ(1, r.header(nullptr));
             EXPECT_TRUE(log.has("There is an error on the caller side [5]"));
         }},
        {"data after the reader's close",
         [](Restore& r, RecordingWriter& log) {
             EXPECT_EQ(0, r.entity->closeHeader(false));
             // The first piece after the close returns 2 and marks the restore as interrupted; the
             // next returns 0 and is dropped. An end status of 0 then still gives complete without
             // success, because the reader stopped before the object was whole.
             EXPECT_EQ(2, r.data("late"));
             EXPECT_TRUE(r.interrupted());
             // One stop per item: a piece already on its way is dropped, with no second stop.
             EXPECT_EQ(0, r.data("later"));
             EXPECT_TRUE(r.entity->getCurrentBackupEntity()->m_buffers->empty());
             EXPECT_TRUE(log.has("Returning error to restore so that it is marked complete"));
             r.eof(0);
             EXPECT_TRUE(r.info.complete);
             EXPECT_FALSE(r.info.success);
         }},
        {"a whole object reaches the reader",
         [](Restore& r, RecordingWriter&) {
             const auto bytes = Pattern(70000, 9);
             EXPECT_EQ(0, r.header(nullptr));
             // All 70000 bytes and the end arrive before the read starts, on the same thread, so
             // the entity has to hold the whole object by itself. The read asks for exactly that
             // many and returns 0, meaning none are missing.
             EXPECT_EQ(0, r.data(std::string(bytes.begin(), bytes.end())));
             r.eof(0);
             EXPECT_TRUE(r.info.complete);
             EXPECT_TRUE(r.info.success);
             EXPECT_FALSE(r.interrupted());
             std::vector<char> got(bytes.size());
             EXPECT_EQ(0, r.entity->readBuffer(got.data(), (int32_t)got.size()));
             EXPECT_EQ(bytes, got);
         }},
        {"end status 1 is no success",
         [](Restore& r, RecordingWriter&) {
             EXPECT_EQ(0, r.data("abc"));
             r.eof(1);
             EXPECT_TRUE(r.info.complete);
             EXPECT_FALSE(r.info.success);
         }},
        {"metadata replace the object's and are shown printable",
         [](Restore& r, RecordingWriter& log) {
             char first[] = "old";
             EXPECT_EQ(0, r.info.callbacks.onMetadata(&r.info, 7, first, 3));
             // The zero byte in the middle checks that the length counts and not a terminator: all
             // six bytes are kept, while in the log the two unprintable ones become dots. The id
             // 0x1f is printed in hexadecimal without a prefix.
             char bytes[] = {'a', 'b', 0, 1, 'c', 'd'};
             EXPECT_EQ(0, r.info.callbacks.onMetadata(&r.info, 0x1f, bytes, sizeof bytes));
             EXPECT_EQ(std::string(bytes, sizeof bytes), r.entity->getCurrentBackupEntity()->m_metadata);
             EXPECT_TRUE(log.has("METADATA: 1f : ab..cd"));
             // The end of a section: accepted, nothing kept or shown.
             const size_t lines = log.lines.size();
             EXPECT_EQ(0, r.info.callbacks.onMetadata(&r.info, 0x1f, nullptr, 0));
             EXPECT_EQ(lines, log.lines.size());
             EXPECT_EQ(std::string(bytes, sizeof bytes), r.entity->getCurrentBackupEntity()->m_metadata);
             // At most 256 bytes are shown.
             std::string longer(1000, 'm');
             EXPECT_EQ(0, r.info.callbacks.onMetadata(&r.info, 2, &longer[0], longer.size()));
             EXPECT_TRUE(log.has("METADATA: 2 : " + std::string(256, 'm')));
             EXPECT_EQ(longer, r.entity->getCurrentBackupEntity()->m_metadata);
             r.entity->setError(9, "x");
             EXPECT_EQ(1, r.info.callbacks.onMetadata(&r.info, 2, &longer[0], 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(1);
        // Each case gets a new entity and wrapper, since errors and closes stay on them. The log
        // is declared first and so still captures while the Restore is torn down.
        Restore r(OpenBufferEntity());
        c.run(r, *log);
    }
}

TEST_F(RestoreCallbacksTest, BufferEntityWithoutAnObjectRefusesTheItem)
{
    LogCapture log;
    Restore r(std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE));
    // Without Open the entity has no current object, so there is nowhere to put a name or bytes,
    // and both calls return 1.
    EXPECT_EQ(1, r.header(nullptr));
    EXPECT_EQ(1, r.data("x"));
}

TEST_F(RestoreCallbacksTest, FileEntityCases)
{
    struct Case {
        const char* name;
        bool toFile; // else the destination failed to open
        std::function<void(Restore&, RecordingWriter&, const std::string&)> run;
    };
    const Case cases[] = {
        {"a restore to a file closes it", true,
         [](Restore& r, RecordingWriter& log, const std::string& path) {
             EXPECT_EQ(0, r.header(nullptr));
             EXPECT_EQ(0, r.data("hello "));
             EXPECT_EQ(0, r.data("world"));
             r.eof(0);
             EXPECT_TRUE(r.info.complete);
             EXPECT_TRUE(r.info.success);
             // The end callback closes the file and clears the pointer. The loop below closes only
             // what is still set, since a second fclose on the same stream is undefined behaviour.
             EXPECT_EQ(nullptr, r.info.output);
             EXPECT_TRUE(log.has("Closing output"));
             EXPECT_EQ("hello world", testfiles::ReadFile(path));
         }},
        {"end status 1 is no success (mended)", true,
         [](Restore& r, RecordingWriter&, const std::string&) {
             EXPECT_EQ(0, r.data("partial"));
             r.eof(1);
             EXPECT_TRUE(r.info.complete);
             EXPECT_FALSE(r.info.success);
             EXPECT_EQ(nullptr, r.info.output);
         }},
        {"metadata are dropped", true,
         [](Restore& r, RecordingWriter&, const std::string& path) {
             char bytes[] = "meta";
             EXPECT_EQ(0, r.info.callbacks.onMetadata(&r.info, 1, bytes, 4));
             r.eof(0);
             EXPECT_EQ("", testfiles::ReadFile(path));
             EXPECT_EQ(nullptr, r.entity->getCurrentBackupEntity());
         }},
        {"a destination that failed to open is refused at the header", false,
         [](Restore& r, RecordingWriter& log, const std::string&) {
             // No open is tried in this case, so errno is set by hand just before the call, for
             // the callback to put the matching system text into its message.
             errno = ENOENT;
             EXPECT_EQ(1, r.header(nullptr));
             EXPECT_TRUE(log.has("failed to open output file 'item'  error 'No such file or directory'"));
             // After the refusal, data are accepted with 0 and thrown away, unlike the buffer
             // entity without an object, which returns 1. An end status of 0 does not turn this
             // into a success.
             EXPECT_EQ(0, r.data("dropped"));
             EXPECT_TRUE(log.has("No writer"));
             r.eof(0);
             EXPECT_TRUE(r.info.complete);
             EXPECT_FALSE(r.info.success);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(3);
        auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
        Restore r(entity);
        const std::string path = m_folder + "/out";
        if (c.toFile) {
            r.info.output = fopen(path.c_str(), "w");
            ASSERT_NE(nullptr, r.info.output);
        }
        c.run(r, *log, path);
        if (r.info.output)
            fclose(r.info.output);
    }
}

TEST_F(RestoreCallbacksTest, RestoreToStandardOutputLeavesItOpen)
{
    const std::string path = m_folder + "/stdout";
    fflush(stdout);
    const int saved = dup(1);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 1);
    close(file);
    {
        LogCapture log;
        auto entity = std::make_shared<YWClientFileEntity>(YWClientEntity::RESTORE);
        entity->setStdInOut(true);
        Restore r(entity);
        // Both the entity and the wrapper are told about the standard stream. The end callback
        // then leaves output set to stdout and open, where an ordinary file would be closed and
        // the pointer cleared.
        YWBkpRstWrapperTest(r.wrapper).setUseStdInOut(true);
        r.info.output = stdout;
        EXPECT_EQ(0, r.header(nullptr));
        EXPECT_EQ(0, r.data("streamed"));
        r.eof(0);
        EXPECT_TRUE(r.info.complete);
        EXPECT_TRUE(r.info.success);
        EXPECT_EQ(stdout, r.info.output);
        EXPECT_NE(-1, fcntl(1, F_GETFD));
        EXPECT_GE(fputs("+more", stdout), 0);
        fflush(stdout);

        // One that fails names the stream, with the object's name where it has one.
        for (const char* name : {"", "db/x.dmp"}) {
            Restore failed(entity);
            failed.info.fileName = name;
            failed.info.output = stdout;
            EXPECT_EQ(0, failed.data("cut"));
            failed.eof(1);
            EXPECT_FALSE(failed.info.success);
            EXPECT_EQ(std::string(*name ? "Restore of [db/x.dmp] to standard output" : "Restore to standard output") +
                          " failed: the object did not arrive whole",
                      failed.info.failureText);
        }
        fflush(stdout);
    }
    // stdout was flushed just before, so nothing meant for the file is left to reach the real
    // output. The file then holds the first text, the added one and one cut from each of the two
    // failed rounds.
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ("streamed+morecutcut", testfiles::ReadFile(path));
}

TEST(ReportErrorCallback, WritesOneErrorLine)
{
    LogCapture log;
    reportError(reinterpret_cast<void*>(0x1234), 42, "proxy went away");
    reportError(nullptr, -7, nullptr);
    ASSERT_EQ(2u, log->lines.size());
    EXPECT_EQ(-1, log->lines[0].level);
    char expected[64];
    // The form that %p gives a pointer differs between platforms, so the expected text is built
    // with the same conversion. The pointer is only printed, so a made-up address will do, and a
    // null message comes out as nothing.
    snprintf(expected, sizeof expected, "ERROR:%p:%d:%s", reinterpret_cast<void*>(0x1234), 42, "proxy went away");
    EXPECT_EQ(expected, log->lines[0].text);
    snprintf(expected, sizeof expected, "ERROR:%p:%d:", (void*)nullptr, -7);
    EXPECT_EQ(expected, log->lines[1].text);
}

TEST(RestoreCallbacksContext, NullContextIsRefused)
{
    RestoreInfo info("x");
    EXPECT_EQ(1, info.callbacks.onHeader(nullptr, "n", "o", YWOB_ITEM_FILE, nullptr, 0));
    EXPECT_EQ(1, info.callbacks.onData(nullptr, nullptr, 0));
    // This context is not null but has had no wrapper set, and it is refused in the same way. The
    // end callback has no result to return, so it still marks the restore complete, and status 0
    // does not make it a success.
    EXPECT_EQ(1, info.callbacks.onMetadata(&info, 0, nullptr, 0));
    info.callbacks.onEof(&info, 0);
    EXPECT_TRUE(info.complete);
    EXPECT_FALSE(info.success);
}

} // namespace
