// The client against a proxy that lies: GUIDs that shift or name nothing, browse replies of
// another request or not well formed, dedupe answers that are wrong or never come, a refused
// session reply. Every lie fails the call with a text; nothing is taken for what it is not.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "connection/ConnectionTestHooks.h"
#include "openbackup/YWOBTestHooks.h"
#include "peers/PeerFiles.h"
#include "support/DataTimeOut.h"

namespace {

using ob2::Client;
using ob2::ErrorText;

double elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---- GUIDs ------------------------------------------------------------------------------------

struct ItemOutcome {
    bool ok = false;
    std::string guid;
    std::string text; // the error's, when it failed
};

// One item on the piecewise road; a failed step ends it as a failed item.
ItemOutcome backUpPiecewise(Client& client, const std::string& name, const std::string& data)
{
    ItemOutcome outcome;
    YWOB_hItem* item = nullptr;
    char guid[255] = {0};
    YWOB_hError* error = nullptr;
    if (YWOB_SendItemBegin2(client.stream, &item, name.c_str(), YWOB_ITEM_FILE, name.c_str(), guid,
                            static_cast<int64_t>(data.size()), nullptr, &error) != 0) {
        outcome.text = ErrorText(error);
        return outcome;
    }
    if (YWOB_SendData(client.stream, item, data.data(), static_cast<int64_t>(data.size()), &error) != 0) {
        outcome.text = ErrorText(error);
        YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_FAILED, "send failed", nullptr);
        return outcome;
    }
    if (YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error) != 0) {
        outcome.text = ErrorText(error);
        return outcome;
    }
    outcome.ok = true;
    outcome.guid = guid;
    return outcome;
}

struct RestoredObject {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;
    bool done = false;
    bool failed = false;
};

int32_t onRestoredHeader(void*, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    return 0;
}

int32_t onRestoredMetadata(void*, uint32_t, char*, uint64_t) { return 0; }

int32_t onRestoredData(void* context, char* buffer, uint64_t length)
{
    RestoredObject* r = static_cast<RestoredObject*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->bytes.append(buffer, static_cast<size_t>(length));
    return 0;
}

void onRestoredEnd(void* context, int32_t failed)
{
    RestoredObject* r = static_cast<RestoredObject*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->failed = failed != 0;
    r->done = true;
    r->changed.notify_all();
}

// Two GUIDs for one item, a GUID before any item, an empty, long or NUL-led GUID: the backup fails, and every
// item that succeeded holds its own identifier: the proxy keeps it under that GUID, and the
// restore by it gives the item's own bytes.
TEST(LyingProxyTest, NoItemHoldsAnotherItemsIdentifier)
{
    struct Case {
        const char* what;
        ywpeer::GuidLie lie;
        std::vector<std::string> succeeding;
    };
    const Case cases[] = {
        {"two GUIDs for the first item", ywpeer::GuidLie::Twice, {"/i0"}},
        {"a GUID before any item", ywpeer::GuidLie::BeforeAnyItem, {}},
        {"an empty GUID for every item", ywpeer::GuidLie::Empty, {}},
        {"a GUID of 300 characters for every item", ywpeer::GuidLie::Long, {}},
        {"a GUID behind a NUL byte for every item", ywpeer::GuidLie::NulFirst, {}},
    };
    const std::vector<std::string> names = {"/i0", "/i1", "/i2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ywpeer::BackupProxy::Options options;
        options.guidLie = c.lie;
        Client client(options);
        client.openBackupStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());

        std::map<std::string, ItemOutcome> outcomes;
        std::vector<std::string> succeeded;
        for (const std::string& name : names) {
            const ItemOutcome outcome = backUpPiecewise(client, name, "the bytes of " + name);
            if (outcome.ok)
                succeeded.push_back(name);
            else
                EXPECT_NE("", outcome.text) << name << ": a failure carries its text";
            outcomes[name] = outcome;
        }
        EXPECT_EQ(c.succeeding, succeeded);
        client.endStream();

        // What the proxy keeps under each identifier the caller received. The client may have
        // closed the stream itself, so the proxy can still be reading what came before: wait
        // (bounded) for it to have stored what succeeded.
        for (int i = 0; i < 3000 && client.proxy.catalogueSize() < succeeded.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::map<std::string, std::string> kept;
        for (const std::shared_ptr<const ywpeer::CatalogueItem>& item : client.proxy.catalogue())
            kept[item->guid] = item->name;
        for (const std::string& name : succeeded) {
            EXPECT_NE("", outcomes[name].guid);
            EXPECT_EQ(name, kept[outcomes[name].guid]) << "the identifier of " << name;
        }
        if (succeeded.empty())
            continue;

        YWOB_EndJob(client.job, nullptr, 0);
        client.job = nullptr;
        client.startJob(YWOB_JOB_RESTORE);
        client.startStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        YWOB_RestoreCallbackInfo_t callbacks = {&onRestoredHeader, &onRestoredMetadata, &onRestoredData,
                                                &onRestoredEnd};
        for (const std::string& name : succeeded) {
            RestoredObject restored;
            YWOB_hError* error = nullptr;
            ASSERT_EQ(0, YWOB_RestoreObject(client.job, &restored, outcomes[name].guid.c_str(), 0, 0, &callbacks,
                                            &error))
                << ErrorText(error);
            std::unique_lock<std::mutex> guard(restored.lock);
            ASSERT_TRUE(restored.changed.wait_for(guard, std::chrono::seconds(60), [&] { return restored.done; }));
            EXPECT_FALSE(restored.failed);
            EXPECT_EQ("the bytes of " + name, restored.bytes);
        }
    }
}

// ---- browse -------------------------------------------------------------------------------------

struct BrowsedItems {
    std::vector<std::string> items; // name|identifier
};

int32_t listBrowsed(void* context, const char* name, const char* identifier, const char*, YWOB_ItemType, int64_t)
{
    static_cast<BrowsedItems*>(context)->items.push_back(std::string(name) + "|" + identifier);
    return 0;
}

int32_t browseAll(Client& client, BrowsedItems& listed, YWOB_hError** error)
{
    YWOB_BackupItemsQuery_t query;
    std::memset(&query, 0, sizeof(query));
    return YWOB_GetBackuplist(client.session, &listed, &query, &listBrowsed, error);
}

// A session whose proxy holds three items, in replies of two.
void backUpThreeItems(Client& client, std::vector<std::string>& expected)
{
    client.openBackupStream();
    if (::testing::Test::HasFatalFailure())
        return;
    for (const char* name : {"/a", "/b", "/c"})
        ASSERT_TRUE(backUpPiecewise(client, name, name).ok) << name;
    client.endStream();
    for (const std::shared_ptr<const ywpeer::CatalogueItem>& item : client.proxy.catalogue())
        expected.push_back(item->name + "|" + item->guid);
    ASSERT_EQ(3u, expected.size());
}

// A reply counting -1 items, a reply of another job or of the same job after the closing one,
// a name holding a NUL, a count of 0x7FFFFFFF: the browse fails with a text (or, for the late
// replies, lists its own items), and the next browse on the session lists exactly its own items.
TEST(LyingProxyTest, BrowseListsOnlyWhatWasAsked)
{
    struct Case {
        const char* what;
        ywpeer::BrowseLie lie;
        bool fails;
    };
    const Case cases[] = {
        {"a count of -1 with an item behind", ywpeer::BrowseLie::NegativeCount, true},
        {"a reply of another job after the closing one", ywpeer::BrowseLie::StaleReply, false},
        {"names holding a NUL", ywpeer::BrowseLie::NulInName, true},
        {"a count of 0x7FFFFFFF", ywpeer::BrowseLie::HugeCount, true},
        {"a reply of the same job after the closing one", ywpeer::BrowseLie::ExtraAfterClosing, false},
    };
    ywpeer::BackupProxy::Options options;
    options.itemsPerReply = 2;
    Client client(options);
    std::vector<std::string> expected;
    backUpThreeItems(client, expected);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.proxy.lieInNextBrowse(c.lie);
        BrowsedItems lied;
        YWOB_hError* error = nullptr;
        const int32_t result = browseAll(client, lied, &error);
        const std::string text = ErrorText(error);
        if (c.fails) {
            EXPECT_NE(0, result);
            EXPECT_NE(std::string::npos, text.find("Browse reply")) << text;
            EXPECT_TRUE(lied.items.empty());
        } else {
            EXPECT_EQ(0, result) << text;
            EXPECT_EQ(expected, lied.items);
        }
        BrowsedItems next;
        EXPECT_EQ(0, browseAll(client, next, &error)) << ErrorText(error);
        EXPECT_EQ(expected, next.items) << "the next browse lists exactly its own items";
    }
}

// A server that sends one-item replies and never a closing one: the browse fails with the
// limit error once a bounded number of replies past its limit is read, and closes the control
// connection, whose rest it has not read.
TEST(LyingProxyTest, EndlessBrowseEndsPastItsLimit)
{
    YWOBBrowse::Limits& limits = YWOBBrowse::CurrentLimits();
    const uint64_t savedItems = limits.maxItems.load();
    const uint64_t savedDrain = limits.drainReplies.load();
    limits.maxItems = 1000;
    limits.drainReplies = 1000;
    Client client;
    client.open();
    client.proxy.lieInNextBrowse(ywpeer::BrowseLie::Endless);
    BrowsedItems listed;
    YWOB_hError* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0x2004, browseAll(client, listed, &error));
    EXPECT_LT(elapsedSince(start), 60.0);
    const std::string text = ErrorText(error);
    EXPECT_NE(std::string::npos, text.find("Browse replies exceed the limit of 1000 items")) << text;
    EXPECT_NE(std::string::npos, text.find("control connection is closed")) << text;
    EXPECT_TRUE(listed.items.empty());
    // The proxy's sends ended because the client closed, long before the proxy would stop.
    ASSERT_TRUE(client.proxy.waitForLieEnd(60000));
    EXPECT_TRUE(client.proxy.lieEndedByFailedSend());
    EXPECT_LT(client.proxy.lieRepliesSent(), ywpeer::BackupProxy::kEndlessBrowseReplies);
    // Later requests fail with a text; nothing unread is taken for their answer.
    EXPECT_NE(0, browseAll(client, listed, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("Connection is not established yet!"));
    limits.maxItems = savedItems;
    limits.drainReplies = savedDrain;
}

// ---- answers of other requests and waits ------------------------------------------------------

// What the error-report callback of the session received: the items reported failed, by name.
struct ItemReports {
    std::mutex lock;
    std::vector<std::string> texts;
    static ItemReports& current()
    {
        static ItemReports reports;
        return reports;
    }
    static void collect(void*, int32_t, const char* text)
    {
        std::lock_guard<std::mutex> guard(current().lock);
        current().texts.push_back(text != nullptr ? text : "");
    }
    std::vector<std::string> failedItems()
    {
        const std::string mark = "Backup Item '";
        std::vector<std::string> names;
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& text : texts) {
            const size_t at = text.find(mark);
            if (at != std::string::npos)
                names.push_back(text.substr(at + mark.size(), text.find('\'', at + mark.size()) - at - mark.size()));
        }
        return names;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.clear();
    }
};

// Restores one object of a restore job by its key; the bytes, or the failure's text.
bool restoreBytes(Client& client, const std::string& key, std::string& bytes, std::string& text)
{
    YWOB_RestoreCallbackInfo_t callbacks = {&onRestoredHeader, &onRestoredMetadata, &onRestoredData, &onRestoredEnd};
    RestoredObject restored;
    YWOB_hError* error = nullptr;
    if (YWOB_RestoreObject(client.job, &restored, key.c_str(), 0, 0, &callbacks, &error) != 0) {
        text = ErrorText(error);
        return false;
    }
    std::unique_lock<std::mutex> guard(restored.lock);
    if (!restored.changed.wait_for(guard, std::chrono::seconds(20), [&] { return restored.done; })) {
        text = "the object never ended";
        return false;
    }
    bytes = restored.bytes;
    text = restored.failed ? "bad end" : "";
    return !restored.failed;
}

// A GUID of no item, then the item's own 300 ms later, for the last item of a stream and for one
// in the middle: the backup fails (an item or the stream's end), every item of that stream is
// reported failed, and every item reported as succeeded (those of an earlier, honest stream of
// the job) restores its own bytes.
TEST(LyingProxyTest, ALateGuidFailsTheStreamsItemsAndNoneKeepsAnotherItemsIdentifier)
{
    struct Case {
        const char* what;
        size_t lyingItems;
        size_t lieAt; // counted over both streams
    };
    const Case cases[] = {
        {"for the last item", 3, 4},
        {"for an item in the middle", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ywpeer::BackupProxy::Options options;
        options.guidLie = ywpeer::GuidLie::LateReal;
        options.guidLieItem = c.lieAt;
        Client client(options);
        client.reportError = &ItemReports::collect;
        ItemReports::current().clear();
        client.openBackupStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::map<std::string, ItemOutcome> outcomes;
        for (const char* name : {"/h0", "/h1"})
            outcomes[name] = backUpPiecewise(client, name, std::string("the bytes of ") + name);
        client.endStream();
        client.startStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        bool failed = false;
        std::vector<std::string> lying;
        for (size_t i = 0; i < c.lyingItems; ++i) {
            const std::string name = "/l" + std::to_string(i);
            lying.push_back(name);
            outcomes[name] = backUpPiecewise(client, name, "the bytes of " + name);
            failed = failed || !outcomes[name].ok;
        }
        YWOB_hError* error = nullptr;
        if (YWOB_EndStream(client.stream, &error) != 0) {
            failed = true;
            const std::string text = ErrorText(error);
            EXPECT_NE(std::string::npos, text.find("GUID [")) << text;
            YWOB_EndStream(client.stream, nullptr);
        } else {
            YWOB_FreeError(error);
        }
        client.stream = nullptr;
        EXPECT_TRUE(failed) << "the backup fails";

        const std::vector<std::string> reported = ItemReports::current().failedItems();
        std::vector<std::string> succeeded;
        for (const auto& entry : outcomes)
            if (entry.second.ok && std::find(reported.begin(), reported.end(), entry.first) == reported.end())
                succeeded.push_back(entry.first);
        EXPECT_EQ((std::vector<std::string>{"/h0", "/h1"}), succeeded) << "the honest stream's items stand";

        YWOB_EndJob(client.job, nullptr, 0);
        client.job = nullptr;
        client.startJob(YWOB_JOB_RESTORE);
        client.startStream();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const std::string& name : succeeded) {
            std::string bytes, text;
            EXPECT_TRUE(restoreBytes(client, outcomes[name].guid, bytes, text)) << name << ": " << text;
            EXPECT_EQ("the bytes of " + name, bytes);
        }
    }
}

// The restore acceptance of another request is dropped and the request reads on for its own:
// one waiting ahead of the true one leaves the request its own object; one naming another
// object, by GUID or by path, with no true one behind it fails the request at its bound, with a
// text; one with an empty GUID fails it at once. The next request of the job gets its own object.
TEST(LyingProxyTest, ARestoreAcceptanceBelongsToItsRequest)
{
    struct Case {
        const char* what;
        ywpeer::RestoreLie lie;
        bool byPath;
        bool restored;
        const char* text;
    };
    const Case cases[] = {
        {"a stale acceptance before the true one", ywpeer::RestoreLie::Stale, false, true, ""},
        {"an acceptance naming another object", ywpeer::RestoreLie::OtherObject, false, false,
         "names the object"},
        {"an acceptance for another path", ywpeer::RestoreLie::OtherObject, true, false, "is for the path '/a'"},
        {"an acceptance with an empty GUID", ywpeer::RestoreLie::EmptyGuid, false, false, "GUID is empty"},
    };
    const int32_t savedReply = YWOBWaits::current().restoreReply.load();
    YWOBWaits::current().restoreReply = 2;
    Client client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::map<std::string, std::string> guids;
    for (const char* name : {"/a", "/b", "/c"}) {
        const ItemOutcome outcome = backUpPiecewise(client, name, std::string("the bytes of ") + name);
        ASSERT_TRUE(outcome.ok) << name;
        guids[name] = outcome.guid;
    }
    client.endStream();
    YWOB_EndJob(client.job, nullptr, 0);
    client.job = nullptr;
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.proxy.lieInNextRestore(c.lie);
        std::string bytes, text;
        EXPECT_EQ(c.restored, restoreBytes(client, c.byPath ? "/b" : guids["/b"], bytes, text)) << text;
        if (c.restored)
            EXPECT_EQ("the bytes of /b", bytes);
        else
            EXPECT_NE(std::string::npos, text.find(c.text)) << text;
        EXPECT_TRUE(restoreBytes(client, guids["/c"], bytes, text)) << text;
        EXPECT_EQ("the bytes of /c", bytes) << "the next request gets its own object";
    }
    YWOBWaits::current().restoreReply = savedReply;
}

// Saves the client interface's waits and puts them back.
struct SavedWaits {
    SavedWaits()
        : job(YWOBWaits::current().jobReply.load()), restore(YWOBWaits::current().restoreReply.load()),
          browse(YWOBWaits::current().browseReply.load())
    {
    }
    ~SavedWaits()
    {
        YWOBWaits::current().jobReply = job;
        YWOBWaits::current().restoreReply = restore;
        YWOBWaits::current().browseReply = browse;
    }
    int32_t job, restore, browse;
};

// Instead of the answer, a service check and a message of no interest every 1.5 s: each wait
// ends within its bound (2 s here) plus a second, for the item's GUID, the stream's stop, the
// restore request, the job start and the browse.
TEST(LyingProxyTest, ChatterInsteadOfAnAnswerCountsAgainstTheWait)
{
    testsupport::ScopedDataTimeOut dataWait(1, 2);
    SavedWaits saved;
    YWOBWaits::current().jobReply = 2;
    YWOBWaits::current().restoreReply = 2;
    YWOBWaits::current().browseReply = 2;
    const double bound = 2.0;

    struct Case {
        const char* what;
        uint16_t request;
        ywpeer::Reaction::Kind chatter;
        bool assignGuids;
        std::function<void(Client&)> prepare;
        std::function<bool(Client&)> call; // true when it failed
    };
    const Case cases[] = {
        {"the item's GUID", CL_MSG_ITEM_HEADER, ywpeer::Reaction::Chatter, false,
         [](Client& client) { client.openBackupStream(); },
         [](Client& client) { return !backUpPiecewise(client, "/i", "bytes").ok; }},
        // The stop's answer is a service check: only the other message comes.
        {"the stream's stop", CL_MSG_OB_STOP_STREAM_REQ, ywpeer::Reaction::JunkChatter, true,
         [](Client& client) { client.openBackupStream(); },
         [](Client& client) {
             YWOB_EndStream(client.stream, nullptr);
             client.stream = nullptr;
             return true;
         }},
        {"the restore request", CL_MSG_OB_RESTORE, ywpeer::Reaction::Chatter, true,
         [](Client& client) {
             client.open();
             client.startJob(YWOB_JOB_RESTORE);
             client.startStream();
             client.proxy.proxy().setHandler(CL_MSG_OB_RESTORE, ywpeer::TestProxy::Handler());
         },
         [](Client& client) {
             std::string bytes, text;
             return !restoreBytes(client, "GUID-000001", bytes, text);
         }},
        {"the job start", CL_MSG_OB_START_JOB, ywpeer::Reaction::Chatter, true, [](Client& client) { client.open(); },
         [](Client& client) {
             uint32_t jobId = 0;
             const bool failed = YWOB_StartJob(client.session, 1, 0, YWOB_JOB_BACKUP, "", &client.job, &jobId,
                                               nullptr) != 0;
             return failed;
         }},
        {"the browse", CL_MSG_OB_BROWSE, ywpeer::Reaction::Chatter, true,
         [](Client& client) {
             client.open();
             client.proxy.proxy().setHandler(CL_MSG_OB_BROWSE, ywpeer::TestProxy::Handler());
         },
         [](Client& client) {
             BrowsedItems listed;
             return browseAll(client, listed, nullptr) != 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ywpeer::BackupProxy::Options options;
        options.assignGuids = c.assignGuids;
        Client client(options);
        c.prepare(client);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ywpeer::Reaction chatter;
        chatter.kind = c.chatter;
        chatter.delayMs = 1500;
        client.proxy.proxy().setReaction(c.request, chatter);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.call(client));
        const double seconds = elapsedSince(start);
        EXPECT_GE(seconds, bound - 0.5) << "the bound is waited for";
        EXPECT_LT(seconds, bound + 1.0) << "within its bound plus a second";
    }
}

// A proxy that never acknowledges the stream's stop holds the stream's end for the data wait
// (2 s here), not for the 30 s of one receive: the nearer of the two deadlines decides. A
// silent wait is read in whole seconds, so it may last a second more.
TEST(LyingProxyTest, AStopNeverAcknowledgedEndsWithinTheDataWait)
{
    testsupport::ScopedDataTimeOut dataWait(1, 2);
    Client client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ywpeer::Reaction silent;
    silent.kind = ywpeer::Reaction::Silent;
    client.proxy.proxy().setReaction(CL_MSG_OB_STOP_STREAM_REQ, silent);
    const auto start = std::chrono::steady_clock::now();
    YWOB_EndStream(client.stream, nullptr);
    client.stream = nullptr;
    const double seconds = elapsedSince(start);
    EXPECT_GE(seconds, 1.5) << "the bound is waited for";
    EXPECT_LT(seconds, 4.0) << "the data wait, in whole seconds, plus a second";
}

// ---- dedupe answers -----------------------------------------------------------------------------

std::string patternedBytes(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    return data;
}

ywpeer::BackupProxy::Options withDedupe()
{
    ywpeer::BackupProxy::Options options;
    options.dedupe = true;
    return options;
}

// A backup stream whose dedupe service plays the fault.
void openWithDedupeFault(Client& client, ywpeer::DedupeQueryService::Fault fault)
{
    ywpeer::DedupeQueryService::Behaviour behaviour;
    behaviour.fault = fault;
    client.proxy.dedupe.setBehaviour(behaviour);
    client.openBackupStream();
}

// A dedupe result for a query never asked fails the pre-pipeline; the stream's end cannot send
// its stop request and returns that failure at once instead of waiting for an acknowledgement.
TEST(LyingProxyTest, StreamEndAfterAWrongDedupeAnswerReturnsAtOnce)
{
    Client client(withDedupe());
    openWithDedupeFault(client, ywpeer::DedupeQueryService::Fault::UnknownId);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const ItemOutcome outcome = backUpPiecewise(client, "/d", patternedBytes(600000));
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(std::string::npos, outcome.text.find("sendMessage failed")) << outcome.text;

    YWOB_hError* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(0, YWOB_EndStream(client.stream, &error));
    EXPECT_LT(elapsedSince(start), 10.0) << "no wait for an acknowledgement that cannot come";
    const std::string text = ErrorText(error);
    EXPECT_NE(std::string::npos, text.find("SIDB-Queried item not found in the list")) << text;
    // The failed end released the stream all the same: a second end finds no such stream.
    EXPECT_EQ(0x200b, YWOB_EndStream(client.stream, nullptr));
    client.stream = nullptr;
}

// A dedupe service that never answers holds a flush for the data time-out times its count
// (2 s here), not for hours.
TEST(LyingProxyTest, FlushOfASilentDedupeServiceFailsWithinTheDataBound)
{
    OB2_IN_OWN_PROCESS({
        ConnectionTestHooks::SetSettingReader(&ob2::shortDataTimeOut);
        ConnectionTestHooks::ResetSettings();
        Client client(withDedupe());
        openWithDedupeFault(client, ywpeer::DedupeQueryService::Fault::Silent);
        const auto start = std::chrono::steady_clock::now();
        const ItemOutcome outcome = backUpPiecewise(client, "/d", patternedBytes(600000));
        const double seconds = elapsedSince(start);
        EXPECT_FALSE(outcome.ok);
        EXPECT_GE(seconds, 1.5) << "the bound is waited for";
        EXPECT_LT(seconds, 30.0) << "a bound of 2 s, generous for a loaded machine";
        YWOB_hError* error = nullptr;
        const auto ending = std::chrono::steady_clock::now();
        EXPECT_NE(0, YWOB_EndStream(client.stream, &error));
        EXPECT_LT(elapsedSince(ending), 10.0);
        const std::string text = ErrorText(error);
        EXPECT_NE(std::string::npos, text.find("No dedupe query results from")) << text;
        EXPECT_NE(std::string::npos, text.find("within 2 seconds")) << text;
        YWOB_EndStream(client.stream, nullptr);
        client.stream = nullptr;
        client.close();
        ConnectionTestHooks::SetSettingReader(nullptr);
        ConnectionTestHooks::ResetSettings();
    });
}

// ---- the session reply ----------------------------------------------------------------------------

// A session reply that does not parse fails the open with a text that says so.
TEST(LyingProxyTest, RefusedSessionReplyCarriesItsReason)
{
    ywpeer::BackupProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.proxy().setHandler(CL_MSG_OB_SESSION_INIT2, [](ywpeer::TestProxy& peer, int connection,
                                                         const ywpeer::ReceivedMessage&) {
        // The ids and nothing of the rest.
        ywpeer::PeerBytes bytes;
        ywpeer::putBe32(bytes, 0xDEAFDEAD);
        ywpeer::putBe32(bytes, static_cast<uint32_t>(CL_MSG_OB_SESSION_INIT2) << 16);
        ywpeer::putBe32(bytes, 20);
        ywpeer::putBe32(bytes, 0);
        for (int i = 0; i < 5; ++i)
            ywpeer::putBe32(bytes, 1);
        peer.sendRaw(connection, bytes.data(), bytes.size());
        return true;
    });
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ClientInfo_t info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(-1, YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), "client", 1, nullptr,
                             &info, &session, "", "instance", "set", "subclient", "fifth", 5, 7, "", &error));
    EXPECT_EQ(nullptr, session);
    const std::string text = ErrorText(error);
    EXPECT_NE(std::string::npos, text.find("session reply was refused")) << text;
    proxy.stop();
}

} // namespace
