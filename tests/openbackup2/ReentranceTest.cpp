// Callbacks that call back into the client interface on their own handles, a request from a
// restore callback while the caller's request waits for its answer, items on a restore stream,
// sessions of many threads at once and two ends of one handle, against the backup proxy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBTestHooks.h"

namespace {

using ob2::Client;
using ob2::ErrorText;

const std::chrono::seconds kBound(60);

enum class Where { GetData, GetMetadata, OnGuidAssigned, OnHeader, OnData, OnEof };
enum class Inner { EndStream, EndJob, Deinit, SendItem, RestoreObject };

const char* whereName(Where w)
{
    static const char* const names[] = {"getData", "getMetadata", "onGuidAssigned", "onHeader", "onData", "onEof"};
    return names[static_cast<int>(w)];
}

const char* innerName(Inner i)
{
    static const char* const names[] = {"YWOB_EndStream", "YWOB_EndJob", "YWOB_Deinit", "YWOB_SendItem",
                                        "YWOB_RestoreObject"};
    return names[static_cast<int>(i)];
}

// A getter that hands out one text, then the end.
struct Text {
    std::string bytes;
    size_t at = 0;
};

int32_t textData(void* context, char* buffer, uint32_t* length)
{
    Text* t = static_cast<Text*>(context);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(*length, t->bytes.size() - t->at));
    std::memcpy(buffer, t->bytes.data() + t->at, n);
    t->at += n;
    *length = n;
    return 0;
}

int32_t backUp(Client& client, const char* name, const std::string& bytes, std::string* guid = nullptr)
{
    Text text{bytes};
    YWOB_BackupCallbackInfo_t callbacks = {nullptr, &textData, nullptr};
    char assigned[255] = "";
    YWOB_hError* error = nullptr;
    const int32_t result = YWOB_SendItem(client.stream, &text, name, YWOB_ITEM_FILE, name, assigned,
                                         static_cast<int64_t>(bytes.size()), nullptr, &callbacks, &error);
    EXPECT_EQ(0, result) << name << ": " << ErrorText(error);
    if (guid != nullptr)
        *guid = assigned;
    return result;
}

// One cell of the table: the callback that re-enters, the call it makes on its own handles, and
// what came of it. Restored objects are counted on it too.
struct Cell {
    Where where;
    Inner inner;
    Client* client = nullptr;
    std::string restoreKey; // what a re-entrant restore asks for
    std::atomic<bool> entered{false};
    std::atomic<int32_t> innerResult{-12345};
    std::string innerText;
    // The outer item's getters.
    std::string data = std::string(200, 'o');
    size_t dataAt = 0;
    bool metadataGiven = false;
    // Restored objects.
    std::mutex lock;
    std::condition_variable changed;
    std::string restored;
    int ends = 0;
    int badEnds = 0;
};

YWOB_RestoreCallbackInfo_t restoreCallbacks();

void reenter(Cell& c, Where where)
{
    if (c.where != where || c.entered.exchange(true))
        return;
    YWOB_hError* error = nullptr;
    int32_t result = -12345;
    switch (c.inner) {
    case Inner::EndStream:
        result = YWOB_EndStream(c.client->stream, &error);
        break;
    case Inner::EndJob:
        result = YWOB_EndJob(c.client->job, &error, 0);
        break;
    case Inner::Deinit:
        result = YWOB_Deinit(c.client->session, 0, &error);
        break;
    case Inner::SendItem: {
        Text inner{"inner bytes"};
        YWOB_BackupCallbackInfo_t callbacks = {nullptr, &textData, nullptr};
        char guid[255];
        result = YWOB_SendItem(c.client->stream, &inner, "/inner", YWOB_ITEM_FILE, "/inner", guid, 11, nullptr,
                               &callbacks, &error);
        break;
    }
    case Inner::RestoreObject: {
        YWOB_RestoreCallbackInfo_t callbacks = restoreCallbacks();
        result = YWOB_RestoreObject(c.client->job, &c, c.restoreKey.c_str(), 0, 0, &callbacks, &error);
        break;
    }
    }
    c.innerText = ErrorText(error);
    c.innerResult = result;
}

int32_t cellMetadata(void* context, uint32_t* id, char* buffer, uint32_t* length)
{
    Cell& c = *static_cast<Cell*>(context);
    reenter(c, Where::GetMetadata);
    *id = 7;
    if (c.metadataGiven) {
        *length = 0;
        return 0;
    }
    c.metadataGiven = true;
    std::memcpy(buffer, "meta", 4);
    *length = 4;
    return 0;
}

int32_t cellData(void* context, char* buffer, uint32_t* length)
{
    Cell& c = *static_cast<Cell*>(context);
    reenter(c, Where::GetData);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(*length, c.data.size() - c.dataAt));
    std::memcpy(buffer, c.data.data() + c.dataAt, n);
    c.dataAt += n;
    *length = n;
    return 0;
}

int32_t cellGuid(void* context, const char*, const char*)
{
    reenter(*static_cast<Cell*>(context), Where::OnGuidAssigned);
    return 0;
}

int32_t cellHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    reenter(*static_cast<Cell*>(context), Where::OnHeader);
    return 0;
}

int32_t cellRestoredData(void* context, char* buffer, uint64_t length)
{
    Cell& c = *static_cast<Cell*>(context);
    reenter(c, Where::OnData);
    std::lock_guard<std::mutex> guard(c.lock);
    c.restored.append(buffer, static_cast<size_t>(length));
    return 0;
}

int32_t cellRestoredMetadata(void*, uint32_t, char*, uint64_t) { return 0; }

void cellEnd(void* context, int32_t failed)
{
    Cell& c = *static_cast<Cell*>(context);
    reenter(c, Where::OnEof);
    std::lock_guard<std::mutex> guard(c.lock);
    ++c.ends;
    c.badEnds += failed != 0 ? 1 : 0;
    c.changed.notify_all();
}

YWOB_RestoreCallbackInfo_t restoreCallbacks()
{
    YWOB_RestoreCallbackInfo_t callbacks = {&cellHeader, &cellRestoredMetadata, &cellRestoredData, &cellEnd};
    return callbacks;
}

bool isBackup(Where w) { return w == Where::GetData || w == Where::GetMetadata || w == Where::OnGuidAssigned; }

// What the inner call gives: a callback cannot end what it belongs to (an object's end may end
// its own stream), a pull callback cannot start a second item on its stream, a backup job takes
// no restore, a restore stream takes no item, and a restore from a restore callback is answered.
int32_t expectedInner(Where where, Inner inner)
{
    switch (inner) {
    case Inner::EndStream:
        return where == Where::OnEof ? 0 : YWOB::ERR_OWN_CALLBACK;
    case Inner::EndJob:
    case Inner::Deinit:
        return YWOB::ERR_OWN_CALLBACK;
    case Inner::SendItem:
        return isBackup(where) ? YWOB::ERR_ITEM_NOT_CLOSED : YWOB::ERR_RESTORE_REQUEST;
    case Inner::RestoreObject:
        return isBackup(where) ? YWOB::ERR_RESTORE_REQUEST : 0;
    }
    return -1;
}

void runBackupCell(Cell& c)
{
    Client client;
    c.client = &client;
    c.restoreKey = "/outer";
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    YWOB_BackupCallbackInfo_t callbacks = {&cellMetadata, &cellData, &cellGuid};
    char guid[255] = "";
    YWOB_hError* error = nullptr;
    EXPECT_EQ(0, YWOB_SendItem(client.stream, &c, "/outer", YWOB_ITEM_FILE, "/outer", guid,
                               static_cast<int64_t>(c.data.size()), nullptr, &callbacks, &error))
        << ErrorText(error);
    EXPECT_TRUE(c.entered.load());
    EXPECT_EQ(expectedInner(c.where, c.inner), c.innerResult.load()) << c.innerText;

    // The handles still work, and the proxy holds the outer item whole and nothing else.
    error = nullptr;
    EXPECT_EQ(0, YWOB_EndStream(client.stream, &error)) << ErrorText(error);
    client.stream = nullptr;
    const std::vector<std::shared_ptr<const ywpeer::CatalogueItem>> catalogue = client.proxy.catalogue();
    ASSERT_EQ(1u, catalogue.size());
    EXPECT_EQ("/outer", catalogue[0]->name);
    EXPECT_EQ(guid, catalogue[0]->guid);
    EXPECT_EQ(c.data, std::string(catalogue[0]->data.begin(), catalogue[0]->data.end()));
    ASSERT_EQ(1u, catalogue[0]->metadata.size());
    EXPECT_EQ(7u, catalogue[0]->metadata[0].first);
    EXPECT_TRUE(client.proxy.failedItems().empty());
    EXPECT_EQ(0, YWOB_EndJob(client.job, nullptr, 0));
    client.job = nullptr;
    EXPECT_EQ(0, YWOB_Deinit(client.session, 0, nullptr));
    client.session = nullptr;
}

void runRestoreCell(Cell& c)
{
    Client client;
    c.client = &client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string guid;
    ASSERT_EQ(0, backUp(client, "/outer", c.data, &guid));
    client.endStream();
    ASSERT_EQ(0, YWOB_EndJob(client.job, nullptr, 0));
    client.job = nullptr;
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    c.restoreKey = guid;

    YWOB_RestoreCallbackInfo_t callbacks = restoreCallbacks();
    YWOB_hError* error = nullptr;
    EXPECT_EQ(0, YWOB_RestoreObject(client.job, &c, guid.c_str(), 0, 0, &callbacks, &error)) << ErrorText(error);
    const int objects = c.inner == Inner::RestoreObject ? 2 : 1;
    {
        std::unique_lock<std::mutex> guard(c.lock);
        ASSERT_TRUE(c.changed.wait_for(guard, kBound, [&] { return c.ends >= objects; })) << c.ends << " ends";
        EXPECT_EQ(objects, c.ends);
        EXPECT_EQ(0, c.badEnds);
        std::string whole;
        for (int i = 0; i < objects; ++i)
            whole += c.data;
        EXPECT_EQ(whole, c.restored);
    }
    EXPECT_TRUE(c.entered.load());
    EXPECT_EQ(expectedInner(c.where, c.inner), c.innerResult.load()) << c.innerText;

    // Whatever was refused is still there and ends normally.
    if (c.innerResult.load() == 0 && c.inner == Inner::EndStream)
        client.stream = nullptr;
    if (client.stream != nullptr) {
        error = nullptr;
        EXPECT_EQ(0, YWOB_EndStream(client.stream, &error)) << ErrorText(error);
        client.stream = nullptr;
    }
    error = nullptr;
    EXPECT_EQ(0, YWOB_EndJob(client.job, &error, 0)) << ErrorText(error);
    client.job = nullptr;
    EXPECT_EQ(0, YWOB_Deinit(client.session, 0, nullptr));
    client.session = nullptr;
    EXPECT_EQ(1u, client.proxy.catalogueSize()) << "a refused item reached the proxy";
}

} // namespace

// Each pull callback of YWOB_SendItem and each restore callback calls back into the interface on
// its own stream, job or session: what would free what its caller still uses is refused and
// changes nothing, the outer call goes on to its normal end, and the proxy holds the outer item
// whole.
TEST(ReentranceTest, ACallbackCallingBackOnItsOwnHandles)
{
    const Where wheres[] = {Where::GetData, Where::GetMetadata, Where::OnGuidAssigned,
                            Where::OnHeader, Where::OnData, Where::OnEof};
    const Inner inners[] = {Inner::EndStream, Inner::EndJob, Inner::Deinit, Inner::SendItem, Inner::RestoreObject};
    for (Where where : wheres) {
        for (Inner inner : inners) {
            SCOPED_TRACE(std::string(whereName(where)) + " calling " + innerName(inner));
            Cell cell;
            cell.where = where;
            cell.inner = inner;
            if (isBackup(where))
                runBackupCell(cell);
            else
                runRestoreCell(cell);
        }
    }
}

namespace {

// A restore callback's request while the caller's request has gone out and its answer is not
// read yet: the caller is held after its send until the callback has begun.
struct Crossing {
    std::thread::id caller;
    std::mutex lock;
    std::condition_variable changed;
    bool callbackBegun = false;
    Client* client = nullptr;
    std::string innerKey;
    std::atomic<int32_t> innerResult{-12345};
    std::string innerText;
};

// Set by the test's thread, read by the restore thread.
std::atomic<Crossing*> g_crossing{nullptr};

void holdCallerAfterSend(YWOB_hStream*)
{
    Crossing* c = g_crossing.load();
    if (c == nullptr || std::this_thread::get_id() != c->caller)
        return;
    std::unique_lock<std::mutex> guard(c->lock);
    c->changed.wait_for(guard, kBound, [&] { return c->callbackBegun; });
}

struct Object {
    std::mutex lock;
    std::condition_variable changed;
    std::string bytes;
    bool done = false;
    bool failed = false;
    bool nests = false;
};

int32_t objectHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t);

int32_t objectData(void* context, char* buffer, uint64_t length)
{
    Object* o = static_cast<Object*>(context);
    std::lock_guard<std::mutex> guard(o->lock);
    o->bytes.append(buffer, static_cast<size_t>(length));
    return 0;
}

int32_t objectMetadata(void*, uint32_t, char*, uint64_t) { return 0; }

void objectEnd(void* context, int32_t failed)
{
    Object* o = static_cast<Object*>(context);
    std::lock_guard<std::mutex> guard(o->lock);
    o->done = true;
    o->failed = failed != 0;
    o->changed.notify_all();
}

const YWOB_RestoreCallbackInfo_t kObjectCallbacks = {&objectHeader, &objectMetadata, &objectData, &objectEnd};
std::atomic<Object*> g_innerObject{nullptr};

int32_t objectHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    Object* o = static_cast<Object*>(context);
    Crossing* c = g_crossing.load();
    if (!o->nests || c == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->callbackBegun = true;
        c->changed.notify_all();
    }
    YWOB_RestoreCallbackInfo_t callbacks = kObjectCallbacks;
    YWOB_hError* error = nullptr;
    c->innerResult =
        YWOB_RestoreObject(c->client->job, g_innerObject.load(), c->innerKey.c_str(), 0, 0, &callbacks, &error);
    c->innerText = ErrorText(error);
    return 0;
}

bool waitDone(Object& o)
{
    std::unique_lock<std::mutex> guard(o.lock);
    return o.changed.wait_for(guard, kBound, [&] { return o.done; });
}

} // namespace

// The caller's restore request has gone out; before its answer is read, the object's header
// reaches the restore thread and its callback asks for a second object on the same job. The
// second request waits until the first has its answer: each gets its own, and each object comes
// to its own callbacks whole.
TEST(ReentranceTest, ARequestFromACallbackWaitsForTheCallersAnswer)
{
    Client client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::string first(300, 'a');
    const std::string second(500, 'b');
    std::string firstGuid;
    std::string secondGuid;
    ASSERT_EQ(0, backUp(client, "/first", first, &firstGuid));
    ASSERT_EQ(0, backUp(client, "/second", second, &secondGuid));
    client.endStream();
    ASSERT_EQ(0, YWOB_EndJob(client.job, nullptr, 0));
    client.job = nullptr;
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    YWOBProbes::current().restoreRequestSent.store(&holdCallerAfterSend);
    for (int repeat = 0; repeat < 50; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        Crossing crossing;
        crossing.caller = std::this_thread::get_id();
        crossing.client = &client;
        crossing.innerKey = secondGuid;
        Object outer;
        outer.nests = true;
        Object inner;
        g_innerObject = &inner;
        g_crossing = &crossing;

        YWOB_RestoreCallbackInfo_t callbacks = kObjectCallbacks;
        YWOB_hError* error = nullptr;
        const int32_t result = YWOB_RestoreObject(client.job, &outer, firstGuid.c_str(), 0, 0, &callbacks, &error);
        EXPECT_EQ(0, result) << ErrorText(error);
        const bool outerDone = waitDone(outer);
        const bool innerDone = waitDone(inner);
        // Nothing of this repeat may run on once its records are gone.
        g_crossing = nullptr;
        ASSERT_TRUE(outerDone);
        ASSERT_TRUE(innerDone);
        EXPECT_EQ(0, crossing.innerResult.load()) << crossing.innerText;
        EXPECT_FALSE(outer.failed);
        EXPECT_FALSE(inner.failed);
        EXPECT_EQ(first, outer.bytes);
        EXPECT_EQ(second, inner.bytes);
        if (::testing::Test::HasFailure())
            break;
    }
    YWOBProbes::current().restoreRequestSent.store(nullptr);
    g_innerObject = nullptr;

    YWOB_hError* error = nullptr;
    EXPECT_EQ(0, YWOB_EndStream(client.stream, &error)) << ErrorText(error);
    client.stream = nullptr;
    error = nullptr;
    EXPECT_EQ(0, YWOB_EndJob(client.job, &error, 0)) << ErrorText(error);
    client.job = nullptr;
}

// Every item call on a restore job's stream is refused as a restore on a backup job is, with its
// text; nothing reaches the proxy and no item is left counted.
TEST(ReentranceTest, ItemsAreRefusedOnARestoreStream)
{
    Client client;
    client.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const int32_t items = YWOB::CounterValue(YWOB::COUNTER_ITEM);

    Text text{"bytes"};
    YWOB_BackupCallbackInfo_t pull = {nullptr, &textData, nullptr};
    YWOB_BackupItemAttributes_t attributes = {};
    YWOB_BackupItemExtendedAttributes_t extended = {};
    YWOB_hItem* item = nullptr;
    char guid[255];
    YWOB_hStream* stream = client.stream;
    YWOB_hItem* const foreign = reinterpret_cast<YWOB_hItem*>(&text);
    struct Case {
        const char* call;
        std::function<int32_t(YWOB_hError**)> run;
    };
    const Case cases[] = {
        {"YWOB_SendItem",
         [&](YWOB_hError** e) {
             return YWOB_SendItem(stream, &text, "/x", YWOB_ITEM_FILE, "/x", guid, 5, &attributes, &pull, e);
         }},
        {"YWOB_SendItemBegin",
         [&](YWOB_hError** e) {
             return YWOB_SendItemBegin(stream, &item, "/x", YWOB_ITEM_FILE, "/x", guid, 5, &attributes, e);
         }},
        {"YWOB_SendItemBegin2",
         [&](YWOB_hError** e) {
             return YWOB_SendItemBegin2(stream, &item, "/x", YWOB_ITEM_FILE, "/x", guid, 5, &extended, e);
         }},
        // A handle that is not null (a null one is refused as such first); never looked at.
        {"YWOB_SendMetadata", [&](YWOB_hError** e) { return YWOB_SendMetadata(stream, foreign, 1, "m", 1, e); }},
        {"YWOB_SendData", [&](YWOB_hError** e) { return YWOB_SendData(stream, foreign, "d", 1, e); }},
        {"YWOB_SendEnd",
         [&](YWOB_hError** e) { return YWOB_SendEnd(stream, foreign, YWOB_ITEM_STATUS_OK, nullptr, e); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        YWOB_hError* error = nullptr;
        EXPECT_EQ(YWOB::ERR_RESTORE_REQUEST, c.run(&error));
        EXPECT_NE(std::string::npos, ErrorText(error).find("restore job"));
        EXPECT_EQ(nullptr, item);
    }
    EXPECT_EQ(items, YWOB::CounterValue(YWOB::COUNTER_ITEM));
    client.endStream();
    EXPECT_TRUE(client.itemTypes().empty());
    EXPECT_EQ(0u, client.proxy.catalogueSize());
}

// Sixteen threads, each opening, using and closing sessions of its own while the others do the
// same: every call succeeds and every item is stored.
TEST(ReentranceTest, SixteenThreadsEachWithItsOwnSession)
{
    ywpeer::BackupProxy proxy;
    ASSERT_TRUE(proxy.start());
    const int kThreads = 16;
    const int kRounds = 4;
    std::mutex lock;
    std::condition_variable changed;
    bool go = false;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(what);
    };
    auto work = [&](int thread) {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return go; });
        }
        for (int round = 0; round < kRounds; ++round) {
            const std::string name = "/t" + std::to_string(thread) + "-" + std::to_string(round);
            CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
            YWOB_session_t* session = nullptr;
            YWOB_hJob* job = nullptr;
            YWOB_hStream* stream = nullptr;
            YWOB_hError* error = nullptr;
            uint32_t jobId = 0;
            if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0, "", nullptr,
                          &session, &error) != 0)
                return fail(name + " open: " + ErrorText(error));
            if (YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, &error) != 0)
                fail(name + " job: " + ErrorText(error));
            else if (YWOB_StartStream2(job, &stream, &error, 1) != 0)
                fail(name + " stream: " + ErrorText(error));
            if (stream != nullptr) {
                Text text{name};
                YWOB_BackupCallbackInfo_t callbacks = {nullptr, &textData, nullptr};
                char guid[255];
                if (YWOB_SendItem(stream, &text, name.c_str(), YWOB_ITEM_FILE, name.c_str(), guid,
                                  static_cast<int64_t>(name.size()), nullptr, &callbacks, &error) != 0)
                    fail(name + " item: " + ErrorText(error));
                if (YWOB_EndStream(stream, &error) != 0)
                    fail(name + " end stream: " + ErrorText(error));
            }
            if (job != nullptr && YWOB_EndJob(job, &error, 0) != 0)
                fail(name + " end job: " + ErrorText(error));
            if (YWOB_Deinit(session, 0, &error) != 0)
                fail(name + " close: " + ErrorText(error));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), proxy.catalogueSize());
    proxy.stop();
}

// Two threads end one stream, one job or one session at once: one end succeeds, the other finds
// the handle ended.
TEST(ReentranceTest, TwoThreadsEndingOneHandle)
{
    struct Case {
        const char* handle;
        int32_t ended;
        std::function<int32_t(Client&)> end;
    };
    const Case cases[] = {
        {"stream", YWOB::ERR_STREAM_INVALID, [](Client& c) { return YWOB_EndStream(c.stream, nullptr); }},
        {"job", YWOB::ERR_JOB_INVALID, [](Client& c) { return YWOB_EndJob(c.job, nullptr, 0); }},
        {"session", YWOB::ERR_SESSION_INVALID, [](Client& c) { return YWOB_Deinit(c.session, 0, nullptr); }},
    };
    for (const Case& c : cases) {
        for (int repeat = 0; repeat < 10; ++repeat) {
            SCOPED_TRACE(std::string(c.handle) + ", repeat " + std::to_string(repeat));
            Client client;
            client.openBackupStream();
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            std::mutex lock;
            std::condition_variable changed;
            bool go = false;
            int32_t results[2] = {-12345, -12345};
            auto end = [&](int which) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    changed.wait(guard, [&] { return go; });
                }
                results[which] = c.end(client);
            };
            std::thread one(end, 0);
            std::thread two(end, 1);
            {
                std::lock_guard<std::mutex> guard(lock);
                go = true;
            }
            changed.notify_all();
            one.join();
            two.join();
            std::vector<int32_t> seen(results, results + 2);
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ((std::vector<int32_t>{0, c.ended}), seen);
            // What the ended handle took with it.
            client.stream = nullptr;
            if (std::string(c.handle) != "stream")
                client.job = nullptr;
            if (std::string(c.handle) == "session")
                client.session = nullptr;
        }
    }
}
