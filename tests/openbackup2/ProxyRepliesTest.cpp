// What a caller is told when the proxy's answers do not confirm what was asked: a stream whose
// stop is never acknowledged, replies of other requests or jobs, accepted restores whose object
// never comes; and the report callback's calls back into the interface.
#include <chrono>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "openbackup/YWOBTestHooks.h"
#include "support/DataTimeOut.h"

// Named: the folder's files are built as one unit.
namespace proxyreplies {

using ob2::Client;
using ob2::ErrorText;

// The report callback's lines (the callback is process-wide).
struct Reports {
    std::mutex lock;
    std::vector<std::string> texts;
    // Called with each line on the callback's thread, when set.
    std::function<void(const char*)> onReport;

    static Reports& current()
    {
        static Reports reports;
        return reports;
    }
    static void callback(void*, int32_t, const char* text)
    {
        Reports& r = current();
        std::function<void(const char*)> hook;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.texts.push_back(text != nullptr ? text : "");
            hook = r.onReport;
        }
        if (hook)
            hook(text);
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.clear();
        onReport = nullptr;
    }
    // The lines that report the item as failed.
    size_t failuresOf(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t count = 0;
        for (const std::string& text : texts)
            if (text.find("Backup Item '" + name + "'") != std::string::npos)
                ++count;
        return count;
    }
};

// One item on the piecewise road; true when every call said it went well.
bool backUpPiecewise(Client& client, const std::string& name, const std::string& data)
{
    YWOB_hItem* item = nullptr;
    char guid[255] = {0};
    if (YWOB_SendItemBegin2(client.stream, &item, name.c_str(), YWOB_ITEM_FILE, name.c_str(), guid,
                            static_cast<int64_t>(data.size()), nullptr, nullptr) != 0)
        return false;
    if (YWOB_SendData(client.stream, item, data.data(), static_cast<int64_t>(data.size()), nullptr) != 0) {
        YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_FAILED, "send failed", nullptr);
        return false;
    }
    return YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr) == 0;
}

// A proxy that resets or closes the stream after the last item's GUID without reading its data,
// or never answers the stop: the stream's end fails saying the server did not confirm it, and
// every item told as ended well is reported failed.
TEST(ProxyRepliesTest, AStreamWhoseStopIsNotAcknowledgedStoresNothingTold)
{
    struct Case {
        const char* what;
        ywpeer::StreamLie lie;
    };
    const Case cases[] = {
        {"reset after the last GUID", ywpeer::StreamLie::ResetAfterGuid},
        {"closed after the last GUID", ywpeer::StreamLie::CloseAfterGuid},
        {"the stop never answered", ywpeer::StreamLie::SilentStop},
    };
    testsupport::ScopedDataTimeOut dataWait(1, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports::current().clear();
        ywpeer::BackupProxy::Options options;
        options.streamLie = c.lie;
        options.streamLieItem = 2;
        Client client(options);
        client.reportError = &Reports::callback;
        client.openBackupStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::vector<std::string> toldOk;
        for (const char* name : {"/i1", "/i2", "/i3"})
            if (backUpPiecewise(client, name, std::string("the bytes of ") + name))
                toldOk.push_back(name);
        EXPECT_GE(toldOk.size(), 2u);
        YWOB_hError* error = nullptr;
        EXPECT_EQ(0x2010, YWOB_EndStream(client.stream, &error));
        client.stream = nullptr;
        const std::string text = ErrorText(error);
        EXPECT_NE(std::string::npos, text.find("The server did not confirm the stream")) << text;
        for (const std::string& name : toldOk)
            EXPECT_EQ(1u, Reports::current().failuresOf(name)) << name << " is reported failed once";
        client.close();
    }
    Reports::current().clear();
}

// A stream reply of another job ahead of the true one, and a leftover job reply waiting before
// the stream request: the stream request gets its own answer.
TEST(ProxyRepliesTest, AStreamRequestTakesOnlyItsOwnJobsReply)
{
    for (ywpeer::JobLie lie : {ywpeer::JobLie::OtherJobStreamReply, ywpeer::JobLie::LeftoverJobReply}) {
        SCOPED_TRACE(static_cast<int>(lie));
        ywpeer::BackupProxy::Options options;
        options.jobLie = lie;
        Client client(options);
        client.open();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        client.startJob();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        client.startStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(backUpPiecewise(client, "/own", "the job's own stream"));
        client.endStream();
        EXPECT_EQ(1u, client.proxy.catalogueSize());
    }
}

// ---- restores -------------------------------------------------------------------------------

struct Restored {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;
    int ends = 0;
    bool failed = false;

    bool waitForEnd(int seconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return ends > 0; });
    }
    int endCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ends;
    }
};

int32_t onHeader(void*, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t) { return 0; }
int32_t onMetadata(void*, uint32_t, char*, uint64_t) { return 0; }
int32_t onData(void* context, char* buffer, uint64_t length)
{
    Restored* r = static_cast<Restored*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->bytes.append(buffer, static_cast<size_t>(length));
    return 0;
}
void onEnd(void* context, int32_t failed)
{
    Restored* r = static_cast<Restored*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    ++r->ends;
    r->failed = failed != 0;
    r->changed.notify_all();
}

YWOB_RestoreCallbackInfo_t restoreCallbacks() { return {&onHeader, &onMetadata, &onData, &onEnd}; }

// Backs up the items on a backup job, then starts a restore job with one stream.
void backUpThenRestore(Client& client, const std::vector<std::string>& names)
{
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const std::string& name : names)
        ASSERT_TRUE(backUpPiecewise(client, name, "the bytes of " + name)) << name;
    client.endStream();
    YWOB_EndJob(client.job, nullptr, 0);
    client.job = nullptr;
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
}

// An acceptance that comes after its request's bound (once the next request went out) is not
// the next request's: that one reads on and gets its own object.
TEST(ProxyRepliesTest, ALateRestoreAcceptanceFailsOnlyItsOwnRequest)
{
    const int32_t savedReply = YWOBWaits::current().restoreReply.load();
    YWOBWaits::current().restoreReply = 1;
    Client client;
    backUpThenRestore(client, {"/a", "/b"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    YWOB_RestoreCallbackInfo_t callbacks = restoreCallbacks();
    client.proxy.lieInNextRestore(ywpeer::RestoreLie::Late);
    Restored late;
    EXPECT_NE(0, YWOB_RestoreObject(client.job, &late, "/a", 0, 0, &callbacks, nullptr));
    for (int round = 0; round < 2; ++round) {
        Restored next;
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_RestoreObject(client.job, &next, "/b", 0, 0, &callbacks, &error)) << ErrorText(error);
        ASSERT_TRUE(next.waitForEnd(20));
        EXPECT_FALSE(next.failed);
        EXPECT_EQ("the bytes of /b", next.bytes);
    }
    EXPECT_EQ(0, late.endCount()) << "a failed request calls nothing back";
    YWOBWaits::current().restoreReply = savedReply;
}

// The proxy accepts the request and sends nothing for it: the request ends, once and badly, at
// its data bound, at the end of the job's last stream, or at the job's end, and the end that
// ended it says so.
TEST(ProxyRepliesTest, AnAcceptedRestoreWhoseObjectNeverComesEnds)
{
    enum Ending { AtDataBound, AtStreamEnd, AtJobEnd };
    for (Ending ending : {AtDataBound, AtStreamEnd, AtJobEnd}) {
        SCOPED_TRACE(static_cast<int>(ending));
        std::unique_ptr<testsupport::ScopedDataTimeOut> dataWait(
            ending == AtDataBound ? new testsupport::ScopedDataTimeOut(1, 2) : nullptr);
        Reports::current().clear();
        Client client;
        client.reportError = &Reports::callback;
        backUpThenRestore(client, {"/s"});
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        client.proxy.setRestoreFault("/s", ywpeer::RestoreFault::Silent);
        YWOB_RestoreCallbackInfo_t callbacks = restoreCallbacks();
        Restored restored;
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_RestoreObject(client.job, &restored, "/s", 0, 0, &callbacks, &error)) << ErrorText(error);
        if (ending == AtDataBound) {
            EXPECT_TRUE(restored.waitForEnd(20)) << "the object never ended";
        } else if (ending == AtStreamEnd) {
            EXPECT_EQ(0x2018, YWOB_EndStream(client.stream, &error));
            EXPECT_NE(std::string::npos, ErrorText(error).find("accepted restore requests"));
            client.stream = nullptr;
        } else {
            EXPECT_EQ(0x2018, YWOB_EndJob(client.job, &error, 0));
            EXPECT_NE(std::string::npos, ErrorText(error).find("accepted restore requests"));
            client.job = nullptr;
            client.stream = nullptr;
        }
        EXPECT_EQ(1, restored.endCount());
        EXPECT_TRUE(restored.failed);
        // A restore thread's report lines reach the callback at the end of the next call.
        client.close();
        EXPECT_EQ(1, restored.endCount()) << "ended once";
        bool told = false;
        {
            std::lock_guard<std::mutex> guard(Reports::current().lock);
            for (const std::string& text : Reports::current().texts)
                told = told || text.find("Restore of '") != std::string::npos;
        }
        EXPECT_TRUE(told) << "the end's cause is reported";
    }
    Reports::current().clear();
}

// ---- the report callback -------------------------------------------------------------------

// A report callback that ends the stream, job or session whose item failure it reports is
// refused (0x2022): the stream is still in use around the report. The failures: an empty GUID
// (the item's own) and a GUID sent twice (the items before, found at the next item).
TEST(ProxyRepliesTest, AReportCallbackCannotEndWhatItReportsOn)
{
    struct Case {
        const char* what;
        ywpeer::GuidLie lie;
        int end; // 0 stream, 1 job, 2 session
    };
    const Case cases[] = {
        {"empty GUID, ends the stream", ywpeer::GuidLie::Empty, 0},
        {"empty GUID, ends the job", ywpeer::GuidLie::Empty, 1},
        {"empty GUID, ends the session", ywpeer::GuidLie::Empty, 2},
        {"GUID twice, ends the stream", ywpeer::GuidLie::Twice, 0},
        {"GUID twice, ends the session", ywpeer::GuidLie::Twice, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reports::current().clear();
        ywpeer::BackupProxy::Options options;
        options.guidLie = c.lie;
        Client client(options);
        client.reportError = &Reports::callback;
        client.openBackupStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::vector<int32_t> answers;
        {
            std::lock_guard<std::mutex> guard(Reports::current().lock);
            Reports::current().onReport = [&](const char* text) {
                if (std::string(text).find("Backup Item") == std::string::npos)
                    return;
                if (c.end == 0)
                    answers.push_back(YWOB_EndStream(client.stream, nullptr));
                else if (c.end == 1)
                    answers.push_back(YWOB_EndJob(client.job, nullptr, 0));
                else
                    answers.push_back(YWOB_Deinit(client.session, 0, nullptr));
            };
        }
        for (const char* name : {"/r1", "/r2"})
            backUpPiecewise(client, name, "bytes");
        {
            std::lock_guard<std::mutex> guard(Reports::current().lock);
            Reports::current().onReport = nullptr;
        }
        ASSERT_FALSE(answers.empty()) << "an item failure was reported";
        for (int32_t answer : answers)
            EXPECT_EQ(0x2022, answer);
        YWOB_EndStream(client.stream, nullptr);
        client.stream = nullptr;
        client.close();
    }
    Reports::current().clear();
}

// ---- argument checks -----------------------------------------------------------------------

// An item type that is none of file, container and link is refused before anything is sent;
// a null item on a restore stream is refused as a null item.
TEST(ProxyRepliesTest, ItemArgumentsAreCheckedFirst)
{
    Client client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    YWOB_hItem* item = nullptr;
    char guid[255] = {0};
    YWOB_hError* error = nullptr;
    EXPECT_EQ(0x2000, YWOB_SendItemBegin2(client.stream, &item, "/t", static_cast<YWOB_ItemType>(7), "/t", guid, 1,
                                          nullptr, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("Item type 7"));
    EXPECT_EQ(nullptr, item);
    EXPECT_TRUE(client.itemMessages().empty()) << "no header went out";
    client.endStream();
    YWOB_EndJob(client.job, nullptr, 0);
    client.job = nullptr;

    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const char bytes[] = "x";
    EXPECT_EQ(0x2011, YWOB_SendMetadata(client.stream, nullptr, 1, bytes, 1, nullptr));
    EXPECT_EQ(0x2011, YWOB_SendData(client.stream, nullptr, bytes, 1, nullptr));
    EXPECT_EQ(0x2011, YWOB_SendEnd(client.stream, nullptr, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
}

} // namespace proxyreplies
