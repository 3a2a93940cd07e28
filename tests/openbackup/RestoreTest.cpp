// Restore requests and the restore thread against the test proxy and its restore script.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>

#include "ObTestSupport.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/COBJobRepMsg.h"
#include "message/COBStopStreamReqMsg.h"
#include "openbackup/YWOB_RestoreItem.h"
#include "openbackup/YWOpenBackup.h"
#include "peers/TestRestoreScript.h"
#include "support/DataTimeOut.h"

namespace {

// Records every callback with the thread it ran on.
struct Recorder {
    // The number is the announced size for a header, the length for metadata and data, and the
    // failed flag for an end.
    struct Event {
        std::string what;
        std::string text;
        uint64_t number = 0;
        pthread_t thread;
    };

    // Guards the events and the attributes, which the restore thread writes while the test reads
    // them. The results and the throw flag below are plain inputs, to be set before the request is
    // made.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    YWOB_BackupItemAttributes_t attributes = {};
    int32_t headerResult = 0;
    int32_t dataResult = 0;
    // The data callback throws as an allocation that fails would.
    bool dataThrows = false;

    // Takes the calling thread's identity, so it has to be called from within the callback that it
    // records.
    void add(const std::string& what, const std::string& text, uint64_t number)
    {
        std::lock_guard<std::mutex> guard(lock);
        Event e;
        e.what = what;
        e.text = text;
        e.number = number;
        e.thread = pthread_self();
        events.push_back(e);
        changed.notify_all();
    }
    bool waitFor(const std::string& what, int timeoutMs = 5000)
    {
        // Looks through all events so far before sleeping, so an event that came before the call
        // is found too. It returns while the callback that added the event may still be running.
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Event& e : events)
                if (e.what == what)
                    return true;
            return false;
        });
    }
    std::vector<std::string> sequence()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        for (const Event& e : events)
            out.push_back(e.what + ":" + e.text + ":" + std::to_string(e.number));
        // Joins the parts with colons: three bytes of data "abc" become "data:abc:3", and a good
        // end becomes "eof::0" with its empty text.
        return out;
    }

    static int32_t onHeader(void* context, const char* name, const char* identifier, YWOB_ItemType type,
                            YWOB_BackupItemAttributes_t* attributes, int64_t size)
    {
        Recorder* r = static_cast<Recorder*>(context);
        {
            // The attributes are copied for a later look by the test. This lock has its own block
            // because add() takes the same mutex, which is not recursive, and would deadlock
            // inside it.
            std::lock_guard<std::mutex> guard(r->lock);
            r->attributes = *attributes;
        }
        r->add("header", std::string(name) + "|" + identifier + "|" + std::to_string(type),
               static_cast<uint64_t>(size));
        return r->headerResult;
    }
    static int32_t onMetadata(void* context, uint32_t id, char* buffer, uint64_t length)
    {
        Recorder* r = static_cast<Recorder*>(context);
        // A null buffer is written as the word "null", which lets a test tell the closing call of
        // a metadata item from one that carries bytes.
        r->add("metadata", std::to_string(id) + "|" + (buffer != nullptr ? std::string(buffer, length) : "null"),
               length);
        return 0;
    }
    static int32_t onData(void* context, char* buffer, uint64_t length)
    {
        Recorder* r = static_cast<Recorder*>(context);
        // Recorded before the throw, so a test can see that the piece was delivered even when the
        // callback then fails.
        r->add("data", std::string(buffer, length), length);
        if (r->dataThrows)
            throw std::bad_alloc();
        return r->dataResult;
    }
    static void onEof(void* context, int32_t failed)
    {
        static_cast<Recorder*>(context)->add("eof", "", static_cast<uint64_t>(failed));
    }
};

YWOB_RestoreCallbackInfo_t allCallbacks()
{
    YWOB_RestoreCallbackInfo_t callbacks;
    callbacks.onHeader = &Recorder::onHeader;
    callbacks.onMetadata = &Recorder::onMetadata;
    callbacks.onData = &Recorder::onData;
    callbacks.onEof = &Recorder::onEof;
    return callbacks;
}

class OpenBackupRestore : public obtest::ObFixture {
protected:
    void SetUp() override
    {
        obtest::ObFixture::SetUp();
        // The script is attached to the proxy before the session opens, so it is in place for the
        // first request.
        m_script.reset(new ywpeer::TestRestoreScript(*m_proxy));
        m_session = open();
        ASSERT_NE(nullptr, m_session);
    }

    void TearDown() override
    {
        // The session goes first: its restore threads may still read what the script sends.
        for (YWOB_session_t* session : m_open)
            YWOB_Deinit(session, 0, nullptr);
        // Emptied so that the base tear-down does not close these sessions again. The script then
        // goes before the base stops the proxy it works on.
        m_open.clear();
        m_script.reset();
        obtest::ObFixture::TearDown();
    }

    // A restore job with one stream whose restore thread runs.
    void startRestore()
    {
        // A fatal check here leaves this helper only, not the calling test, which then goes on
        // with null members. A second call replaces the members, so the earlier job has to be
        // ended through them first.
        m_job = startJob(m_session, YWOB_JOB_RESTORE);
        ASSERT_NE(nullptr, m_job);
        m_stream = startStream(m_job);
        ASSERT_NE(nullptr, m_stream);
        m_connection = streamConnection(static_cast<int>(m_stream->getStreamID()));
        ASSERT_GE(m_connection, 0);
    }

    std::unique_ptr<ywpeer::TestRestoreScript> m_script;
    YWOB_session_t* m_session = nullptr;
    YWOB_hJob* m_job = nullptr;
    YWOB_hStream* m_stream = nullptr;
    int m_connection = -1;
};

} // namespace

TEST_F(OpenBackupRestore, CallbacksRunInOrderOnTheRestoreThread)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "guid-1";
    // This name must not reach the header callback: the request is made by identifier, and the
    // expected header below has an empty name.
    object.headerName = "/stored/name";
    // The announced size matches the data, 3 bytes of "abc" and 4 of "defg"; a mismatch would turn
    // the end into a failure.
    object.size = 7;
    object.metadata = {{9, "meta"}};
    object.data = {"abc", "defg"};
    m_script->add(object);

    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "guid-1", 5, 10, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("eof"));

    // The metadata item arrives as two calls with id 9, its bytes first and then a null buffer of
    // length 0 that closes it, before any data.
    const std::vector<std::string> expected = {
        "header:|guid-1|0:7", "metadata:9|meta:4", "metadata:9|null:0", "data:abc:3", "data:defg:4", "eof::0"};
    EXPECT_EQ(expected, recorder.sequence());
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        // Every callback has to run on one and the same thread, and that thread may not be the one
        // that made the request.
        for (const Recorder::Event& e : recorder.events) {
            EXPECT_FALSE(pthread_equal(e.thread, pthread_self()));
            EXPECT_TRUE(pthread_equal(e.thread, recorder.events[0].thread));
        }
        // The object sets none of these, so they are the script's defaults. They differ from field
        // to field, which makes two swapped attributes show up.
        EXPECT_EQ(0x8000u | 0644u, recorder.attributes.mode);
        EXPECT_EQ(1u, recorder.attributes.uid);
        EXPECT_EQ(2u, recorder.attributes.gid);
        EXPECT_EQ(3u, recorder.attributes.ctime);
        EXPECT_EQ(4u, recorder.attributes.mtime);
        EXPECT_EQ(5u, recorder.attributes.atime);
        EXPECT_EQ(6u, recorder.attributes.spare1);
        EXPECT_EQ(7u, recorder.attributes.spare2);
    }
    const std::vector<ywpeer::TestRestoreScript::Request> requests = m_script->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(1000, requests[0].jobId);
    // The text "guid-1" travels as the identifier with the path left empty, and the offset 5 and
    // length 10 arrive as they were given.
    EXPECT_EQ("", requests[0].path);
    EXPECT_EQ("guid-1", requests[0].identifier);
    EXPECT_EQ(5u, requests[0].offset);
    EXPECT_EQ(10u, requests[0].length);
    // The wait for the end wakes while the end callback is still in progress, so the record may be
    // listed a little longer; hence the polling.
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

// An acceptance names the object asked for, also in the identifier's older "oid:" form (either
// way round); one naming another object fails the request, and nothing of it is called back.
TEST_F(OpenBackupRestore, AnAcceptanceMustNameTheObjectAskedFor)
{
    struct Case {
        const char* asked;
        const char* answered;
        bool accepted;
    };
    // The refused ones first: the objects of the accepted ones come after theirs on the stream.
    const Case cases[] = {
        {"guid-9", "guid-10", false},
        {"guid-11", "oid:guid-12", false},
        {"guid-7", "oid:guid-7", true},
        {"oid:guid-8", "guid-8", true},
    };
    startRestore();
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    // Recorders of refused requests are kept to the end of the test: the check for silence has to
    // come after the later objects, and a stray callback would need a live target to be seen.
    std::vector<std::unique_ptr<Recorder>> refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ywpeer::RestoreObject object;
        // The scripted object bears the name the proxy will answer with, which may differ from the
        // one the request asks for.
        object.guid = c.answered;
        object.data = {"x"};
        m_script->add(object);
        std::unique_ptr<Recorder> made(new Recorder);
        Recorder& recorder = *made;
        YWOB_hError* error = nullptr;
        const int32_t result = YWOB_RestoreObject(m_job, &recorder, c.asked, 0, 0, &callbacks, &error);
        int32_t code = 0;
        char text[1024] = {0};
        if (error != nullptr) {
            YWOB_GetError(error, &code, text, sizeof(text));
            YWOB_FreeError(error);
        }
        if (c.accepted) {
            ASSERT_EQ(0, result) << text;
            ASSERT_TRUE(recorder.waitFor("eof"));
            // The header callback gets the identifier in the proxy's form: asking for "guid-7" and
            // being answered "oid:guid-7" reports the latter.
            EXPECT_EQ((std::vector<std::string>{"header:|" + std::string(c.answered) + "|0:0", "data:x:1", "eof::0"}),
                      recorder.sequence());
        } else {
            EXPECT_NE(0, result);
            EXPECT_NE(std::string::npos, std::string(text).find("names the object '" + std::string(c.answered) +
                                                                "', not the requested '" + c.asked + "'"))
                << text;
            refused.push_back(std::move(made));
        }
    }
    // The accepted objects came later on the same stream and have ended, so anything delivered
    // from the refused ones would have been recorded by now.
    for (const std::unique_ptr<Recorder>& r : refused)
        EXPECT_TRUE(r->sequence().empty()) << "a refused request's object calls nothing back";
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

TEST_F(OpenBackupRestore, ContainerHeaderAndPathRequest)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "proxy-guid";
    // The directory bit in the mode is what makes the header's item type 1; the regular file in
    // the test before gave 0. The bad end set below becomes the 1 in the end callback.
    object.mode = 0x4000 | 0755;
    object.goodEnd = false;
    m_script->add(object);

    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "/data/folder", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("eof"));
    // For a request by path, the name in the header is the requested path, while the identifier is
    // the one the proxy supplied.
    const std::vector<std::string> expected = {"header:/data/folder|proxy-guid|1:0", "eof::1"};
    EXPECT_EQ(expected, recorder.sequence());
    EXPECT_EQ("/data/folder", m_script->requests()[0].path);
    EXPECT_EQ("", m_script->requests()[0].identifier);
}

TEST_F(OpenBackupRestore, RequestTextIsANameOrAnIdentifier)
{
    struct Case {
        const char* text;
        bool isName;
    };
    // A leading slash or backslash, or one letter followed by a colon, makes the text a name. So
    // "c:" is one, while "ab:" has its colon one place too late and "x" has none.
    const Case cases[] = {{"/a/b", true}, {"\\share\\x", true}, {"C:x", true}, {"c:", true},
                          {"guid-7", false}, {"x", false}, {"ab:", false}};
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        YWOB_RestoreItem item;
        EXPECT_FALSE(item.init(nullptr, c.text, 1, 2, &callbacks).IsError());
        // Exactly one of the two fields is filled and the other stays empty, which decides how the
        // request names its object.
        EXPECT_EQ(c.isName ? c.text : "", item.name());
        EXPECT_EQ(c.isName ? "" : c.text, item.identifier());
    }

    // Only onEof and onData: valid for the record, not for the entry point.
    YWOB_RestoreCallbackInfo_t some = {};
    some.onEof = &Recorder::onEof;
    some.onData = &Recorder::onData;
    YWOB_RestoreItem item;
    EXPECT_FALSE(item.init(nullptr, "g", 0, 0, &some).IsError());
    YWOB_RestoreItem empty;
    // An empty text is refused with 0x2012 even with usable callbacks, and a missing end callback
    // with 0x2017 even with a usable text.
    EXPECT_EQ(0x2012, YWOB::resultOf(empty.init(nullptr, "", 0, 0, &some)));
    YWOB_RestoreItem noEof;
    some.onEof = nullptr;
    EXPECT_EQ(0x2017, YWOB::resultOf(noEof.init(nullptr, "g", 0, 0, &some)));
}

TEST_F(OpenBackupRestore, EntryPointChecks)
{
    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    YWOB_RestoreCallbackInfo_t noHeader = allCallbacks();
    noHeader.onHeader = nullptr;

    // A job whose start was refused stays active without being started.
    m_proxy->setHandler(CL_MSG_OB_START_JOB, [](ywpeer::TestProxy& proxy, int connection, const ywpeer::ReceivedMessage&) {
        COBJobRepMsg refused(1, 2, "refused");
        return proxy.sendMessage(connection, refused);
    });
    YWOB_hJob* refusedJob = nullptr;
    uint32_t jobId = 0;
    ASSERT_EQ(2, YWOB_StartJob(m_session, 1, 0, YWOB_JOB_RESTORE, nullptr, &refusedJob, &jobId, nullptr));

    struct Case {
        int32_t code;
        YWOB_hJob* job;
        const char* name;
        YWOB_RestoreCallbackInfo_t* callbacks;
    };
    // The refused job would by itself give 0x200c, as the last row shows. The rows that use it and
    // expect 0x2013, 0x2016 or 0x2017 therefore prove that the name and the callbacks are checked
    // before the job's state.
    const Case cases[] = {
        {0x2005, nullptr, "g", &callbacks},
        {0x2013, refusedJob, nullptr, &callbacks},
        {0x2016, refusedJob, "g", nullptr},
        {0x2017, refusedJob, "g", &noHeader},
        {0x2006, reinterpret_cast<YWOB_hJob*>(&recorder), "g", &callbacks},
        {0x200c, refusedJob, "g", &callbacks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        YWOB_hError* error = nullptr;
        EXPECT_EQ(c.code, YWOB_RestoreObject(c.job, &recorder, c.name, 0, 0, c.callbacks, &error));
        ASSERT_NE(nullptr, error);
        YWOB_FreeError(error);
    }
    char text[128];
    YWOB_hError* error = nullptr;
    YWOB_RestoreObject(refusedJob, &recorder, nullptr, 0, 0, &callbacks, &error);
    YWOB_GetError(error, nullptr, text, sizeof text);
    // 8211 is 0x2013 in decimal; the text shows the same code in both forms.
    EXPECT_EQ("VALUE_NOT_FOUND (8211) (Int.8211.0x2013)", std::string(text));
    YWOB_FreeError(error);

    // The refused job still occupies the session, so no other job can start until it is ended. The
    // empty handler set next gives the proxy its own start reply back.
    ASSERT_EQ(0, YWOB_EndJob(refusedJob, nullptr, 0));
    m_proxy->setHandler(CL_MSG_OB_START_JOB, ywpeer::TestProxy::Handler());
    YWOB_hJob* restore = startJob(m_session, YWOB_JOB_RESTORE);
    // An empty name gives 0x2012, unlike the missing one above with 0x2013. It is tried on a
    // started restore job, so that the state of the job cannot be the reason.
    EXPECT_EQ(0x2012, YWOB_RestoreObject(restore, &recorder, "", 0, 0, &callbacks, nullptr));
    ASSERT_EQ(0, YWOB_EndJob(restore, nullptr, 0));

    // A backup job takes no restore request.
    YWOB_hJob* backup = startJob(m_session, YWOB_JOB_BACKUP);
    EXPECT_EQ(0x2018, YWOB_RestoreObject(backup, &recorder, "g", 0, 0, &callbacks, nullptr));
    // The one recorder was the context of every call above, so an empty sequence shows that no
    // failed check called back.
    EXPECT_TRUE(recorder.sequence().empty());
}

TEST_F(OpenBackupRestore, RefusedRequestLeavesThePendingList)
{
    startRestore();
    ywpeer::RestoreObject refused;
    // The status 2 comes back in the low part of the error code 0xECCC0002, while the call itself
    // returns -1.
    refused.status = 2;
    refused.statusText = "No such object";
    m_script->add(refused);

    std::unique_ptr<Recorder> recorder(new Recorder);
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    YWOB_hError* error = nullptr;
    EXPECT_EQ(-1, YWOB_RestoreObject(m_job, recorder.get(), "guid-gone", 0, 0, &callbacks, &error));
    ASSERT_NE(nullptr, error);
    int32_t code = 0;
    char text[128];
    YWOB_GetError(error, &code, text, sizeof text);
    EXPECT_EQ(static_cast<int32_t>(0xECCC0002u), code);
    EXPECT_NE(std::string::npos, std::string(text).find("No such object"));
    YWOB_FreeError(error);
    // Checked without polling: the record has to be off the list when the failing call returns,
    // because the caller may free its context right then.
    EXPECT_EQ(0u, m_job->pendingRestoreCount());
    recorder.reset(); // the caller frees its context

    // An object the proxy sends anyway calls nothing back.
    ywpeer::RestoreObject stray;
    stray.guid = "guid-gone";
    stray.data = {"x"};
    // Sent with no request behind it, under the identifier that was just refused. If the record
    // were still matched, the callbacks would run on the freed recorder.
    ASSERT_TRUE(m_script->sendContent(m_connection, stray));
    ywpeer::RestoreObject next;
    next.guid = "guid-next";
    m_script->add(next);
    // This object follows the stray one on the same stream, so its end shows that the whole stray
    // object was skipped and the stream is still in step.
    Recorder later;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &later, "guid-next", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(later.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:|guid-next|0:0", "eof::0"}), later.sequence());
}

TEST_F(OpenBackupRestore, HeaderBeforeTheAcceptanceIsNotDropped)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "proxy-guid";
    object.data = {"early"};
    // The header arrives about 300 ms before the acceptance. The request was made by name, so at
    // that moment nothing yet ties the header's "proxy-guid" to it, and the restore thread has to
    // hold the header until the answer is in.
    object.contentFirst = true;
    object.answerDelayMs = 300;
    m_script->add(object);

    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "/by/name", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:/by/name|proxy-guid|0:0", "data:early:5", "eof::0"}),
              recorder.sequence());
}

TEST_F(OpenBackupRestore, NonZeroResultSendsOneInterrupt)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "guid-i";
    object.stopOnInterrupt = true;
    m_script->add(object);

    Recorder recorder;
    // The non-zero result asks for the object to be given up. The script stops on the interrupt
    // and the object ends with 1.
    recorder.headerResult = 1;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "guid-i", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:|guid-i|0:0", "eof::1"}), recorder.sequence());
    // Counted twice, by the script and in the proxy's record of the stream, so a second interrupt
    // for the same object would show in either.
    EXPECT_EQ(1, m_script->interrupts());
    EXPECT_EQ(1u, obtest::countOfType(m_proxy->messageTypes(m_connection), CL_MSG_RESTORE_ACK));
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

// A failure on the caller's side fails the object whatever end the proxy sends after it: a
// callback's error, or an exception out of the callback (an allocation that failed). The process
// lives and the stream goes on with the next object.
TEST_F(OpenBackupRestore, ACallbackFailureIsABadEndWhateverTheProxySays)
{
    startRestore();
    struct Case {
        const char* name;
        int32_t headerResult;
        int32_t dataResult;
        bool throws;
    } const cases[] = {
        {"header error", 1, 0, false},
        {"data error", 0, 1, false},
        {"reader's stop", 0, 2, false},
        {"data callback throws", 0, 0, true},
    };
    // Running count of the objects sent. It also makes each identifier unique, so a late piece of
    // one case cannot be matched to the next.
    int sent = 0;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ywpeer::RestoreObject object;
        object.guid = "guid-failing-" + std::to_string(sent);
        object.size = 4;
        object.data = {"ab", "cd"};
        object.goodEnd = true; // the proxy takes no notice of the interrupt
        m_script->add(object);
        Recorder recorder;
        recorder.headerResult = c.headerResult;
        recorder.dataResult = c.dataResult;
        recorder.dataThrows = c.throws;
        ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, object.guid.c_str(), 0, 0, &callbacks, nullptr));
        ASSERT_TRUE(recorder.waitFor("eof"));
        // Waits until the script has sent its good end too, since that end must not produce a
        // second callback. The poll after it keeps the recorder, a local of this loop, alive until
        // its record has left the list.
        ASSERT_TRUE(m_script->waitSent(++sent, 5000));
        EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
        const std::vector<std::string> events = recorder.sequence();
        // Exactly one failed end and no good one: the failure on the caller's side outweighs the
        // good end that the proxy sends.
        EXPECT_EQ(1, std::count(events.begin(), events.end(), "eof::1")) << ::testing::PrintToString(events);
        EXPECT_EQ(0, std::count(events.begin(), events.end(), "eof::0")) << ::testing::PrintToString(events);
    }

    ywpeer::RestoreObject next;
    next.guid = "guid-after";
    next.size = 2;
    next.data = {"ok"};
    m_script->add(next);
    Recorder later;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &later, "guid-after", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(later.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:|guid-after|0:2", "data:ok:2", "eof::0"}), later.sequence());
}

TEST_F(OpenBackupRestore, ProxyStopStreamIsAnsweredAndEndsTheThread)
{
    startRestore();
    COBStopStreamReqMsg stop(1000, static_cast<int32_t>(m_stream->getStreamID()));
    ASSERT_TRUE(m_proxy->sendMessage(m_connection, stop));
    ASSERT_TRUE(m_proxy->waitForClosed(m_connection, 5000));
    // The service check is the client's answer to the stop. At least one is asked for and not
    // exactly one, because an idle stream sends such checks as well.
    EXPECT_GE(obtest::countOfType(m_proxy->messageTypes(m_connection), CL_MSG_SERVICE_CHECK), 1u);
    // The proxy can see the connection close before the client has updated its own state, so this
    // is polled.
    EXPECT_TRUE(obtest::eventually([&] { return !m_stream->isConnected(); }));
    EXPECT_EQ(YWOB_hStream::RESTORE_STOPPED, m_stream->restoreState());
    EXPECT_FALSE(m_stream->stopRestoreLoop().IsError());
    // The second call has to find the thread already joined and do nothing, since a thread can be
    // joined only once.
    EXPECT_FALSE(m_stream->stopRestoreLoop().IsError()); // joined once
}

TEST_F(OpenBackupRestore, StopRightAfterStartJoinsCleanly)
{
    YWOB_hJob* job = startJob(m_session, YWOB_JOB_RESTORE);
    // Repeated because the outcome depends on timing: the stop may come before the new thread has
    // reached its loop or just after.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        YWOB_hStream* stream = startStream(job);
        ASSERT_NE(nullptr, stream);
        EXPECT_FALSE(stream->stopRestoreLoop().IsError());
        EXPECT_EQ(YWOB_hStream::RESTORE_STOPPED, stream->restoreState());
        EXPECT_FALSE(stream->isConnected()); // the thread closed it on its way out
        ASSERT_FALSE(job->releaseStream(stream).IsError());
    }
    EXPECT_TRUE(job->streams().empty());
}

TEST_F(OpenBackupRestore, JobEndWithoutStreamEndJoinsTheRestoreThreads)
{
    startRestore();
    YWOB_hStream* second = startStream(m_job);
    ASSERT_NE(nullptr, second);
    const int secondConnection = streamConnection(static_cast<int>(second->getStreamID()));
    // No stream is ended first, so the job end has to stop and join both restore threads itself
    // before it frees what they use.
    ASSERT_EQ(0, YWOB_EndJob(m_job, nullptr, 0));
    // Both threads ended and closed their connections before the job went.
    EXPECT_TRUE(m_proxy->waitForClosed(m_connection, 5000));
    EXPECT_TRUE(m_proxy->waitForClosed(secondConnection, 5000));
}

TEST_F(OpenBackupRestore, KeepAliveOnAnIdleRestoreStream)
{
    startRestore();
    // Counted before keep-alive is switched on, so that checks already sent do not help to reach
    // the target of four more.
    const size_t before = obtest::countOfType(m_proxy->messageTypes(m_connection), CL_MSG_SERVICE_CHECK);
    m_stream->setKeepAliveEnabled(true);
    // Each idle second brings the connection's own check and one more from the loop.
    ASSERT_TRUE(obtest::eventually(
        [&] { return obtest::countOfType(m_proxy->messageTypes(m_connection), CL_MSG_SERVICE_CHECK) >= before + 4; },
        8000));
    m_stream->setKeepAliveEnabled(false);
}

// An object still open when the next header comes ends badly, once, and leaves the pending
// list: the repeated header finds nothing, and the next object is matched as usual.
TEST_F(OpenBackupRestore, ASecondHeaderEndsTheOpenObjectOnce)
{
    startRestore();
    ywpeer::RestoreObject first;
    first.guid = "guid-a";
    first.size = 4;
    // The script answers the requests but sends no content; the messages are built by hand below,
    // because it would not repeat a header.
    first.sendContent = false;
    ywpeer::RestoreObject second;
    second.guid = "guid-b";
    second.size = 1;
    second.sendContent = false;
    m_script->add(first);
    m_script->add(second);

    Recorder a;
    Recorder b;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &a, "guid-a", 0, 0, &callbacks, nullptr));
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &b, "guid-b", 0, 0, &callbacks, nullptr));
    // Both requests have to be finished with on the script's side before the handmade messages go
    // out on the same connection.
    ASSERT_TRUE(m_script->waitSent(2, 5000));

    const std::vector<char> headerA = ywpeer::TestRestoreScript::headerBlob(first);
    const std::vector<char> headerB = ywpeer::TestRestoreScript::headerBlob(second);
    ClBlobMsg blobA(CL_MSG_ITEM_HEADER, headerA.data(), static_cast<uint32_t>(headerA.size()));
    ClBlobMsg blobB(CL_MSG_ITEM_HEADER, headerB.data(), static_cast<uint32_t>(headerB.size()));
    ClBlobMsg a1(CL_MSG_ITEM_DATA, "a1", 2);
    ClBlobMsg a2(CL_MSG_ITEM_DATA, "a2", 2);
    ClBlobMsg b1(CL_MSG_ITEM_DATA, "b", 1);
    ClEmptyMsg end(CL_MSG_GOOD_EOF);
    // The order is the test: header A, "a1", header A again, "a2", header B, "b", good end. The
    // repeated header closes A with 2 of its 4 bytes, so it ends with 1; "a2" then belongs to no
    // open object and is dropped; B gets its one byte and the good end.
    for (ClProxyMsg* message : std::vector<ClProxyMsg*>{&blobA, &a1, &blobA, &a2, &blobB, &b1, &end})
        ASSERT_TRUE(m_proxy->sendMessage(m_connection, *message));

    ASSERT_TRUE(b.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:|guid-a|0:4", "data:a1:2", "eof::1"}), a.sequence());
    EXPECT_EQ((std::vector<std::string>{"header:|guid-b|0:1", "data:b:1", "eof::0"}), b.sequence());
    // A record leaves the list once its end callback has returned.
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

// An object ends well only with the bytes its header announces; nothing past them reaches the
// caller, and every object gets one end.
TEST_F(OpenBackupRestore, TheAnnouncedSizeDecidesTheEnd)
{
    startRestore();
    struct Case {
        const char* name;
        uint64_t size;
        std::vector<std::string> data;
        bool metadataClosed;
        uint64_t offset, length;
        std::string delivered;
        int failed;
    };
    // In "longer", the first piece brings 8 bytes and the second is cut after 2, which makes 10;
    // "klmn" and "op" are dropped and the end is bad. The parts ask for 4 bytes at offset 5, so 4
    // is their limit: 4 bytes end well, and 6 deliver 4 and fail. An announced size of 0 sets no
    // limit. With metadata left open, the data that follow are not delivered at all.
    const Case cases[] = {
        {"whole", 10, {"abcde", "fghij"}, true, 0, 0, "abcdefghij", 0},
        {"half", 10, {"abcde"}, true, 0, 0, "abcde", 1},
        {"longer", 10, {"abcdefgh", "ijklmn", "op"}, true, 0, 0, "abcdefghij", 1},
        {"huge", 1ull << 62, {"abc"}, true, 0, 0, "abc", 1},
        {"open metadata", 3, {"abc"}, false, 0, 0, "", 1},
        // Stream backups announce no size.
        {"unannounced", 0, {"abc"}, true, 0, 0, "abc", 0},
        {"part", 10, {"abcd"}, true, 5, 4, "abcd", 0},
        {"part too long", 10, {"abcdef"}, true, 5, 4, "abcd", 1},
    };
    // Kept until every object has been sent, so that a second end for an early object would still
    // land in its recorder and be counted.
    std::vector<std::unique_ptr<Recorder>> recorders;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    for (const Case& c : cases) {
        ywpeer::RestoreObject object;
        object.guid = std::string("guid-") + c.name;
        object.size = c.size;
        object.data = c.data;
        if (!c.metadataClosed) {
            object.metadata = {{9, "m"}};
            // Leaves out the closing call for the metadata item, so the data arrive while that
            // item is still open.
            object.closeMetadata = false;
        }
        m_script->add(object);
        recorders.emplace_back(new Recorder);
        ASSERT_EQ(0, YWOB_RestoreObject(m_job, recorders.back().get(), object.guid.c_str(), c.offset, c.length,
                                        &callbacks, nullptr));
        ASSERT_TRUE(recorders.back()->waitFor("eof")) << c.name;
    }
    // The last object's end came after everything sent before it.
    ASSERT_TRUE(m_script->waitSent(sizeof(cases) / sizeof(cases[0]), 5000));
    for (size_t i = 0; i < recorders.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string data;
        int ends = 0;
        uint64_t failed = 0;
        // The events are read directly and not through the copying helper, so the recorder's own
        // lock is needed.
        std::lock_guard<std::mutex> guard(recorders[i]->lock);
        for (const Recorder::Event& e : recorders[i]->events) {
            if (e.what == "data")
                data += e.text;
            if (e.what == "eof") {
                ++ends;
                failed = e.number;
            }
        }
        EXPECT_EQ(cases[i].delivered, data);
        EXPECT_EQ(1, ends);
        EXPECT_EQ(static_cast<uint64_t>(cases[i].failed), failed);
    }
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

namespace {

// An on-end callback that ends its own stream; the probe after it holds the restore thread
// until the caller's job end has returned (at most two seconds).
struct OwnStreamEnd {
    std::mutex lock;
    std::condition_variable changed;
    YWOB_hStream* stream = nullptr;
    bool streamEnded = false;
    int32_t endResult = -1;
    bool jobEnded = false;
    bool threadBackInJob = false;

    // The probe is a plain function that is given just a stream, so it needs a process-wide place
    // to find this state.
    static OwnStreamEnd& instance()
    {
        static OwnStreamEnd s_end;
        return s_end;
    }
    static int32_t onHeader(void*, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
    {
        return 0;
    }
    static void onEof(void* context, int32_t)
    {
        OwnStreamEnd* e = static_cast<OwnStreamEnd*>(context);
        // The stream is ended before the lock is taken, so the waiting test is not blocked
        // meanwhile. It learns of the end together with the result.
        const int32_t rc = YWOB_EndStream(e->stream, nullptr);
        std::lock_guard<std::mutex> guard(e->lock);
        e->endResult = rc;
        e->streamEnded = true;
        e->changed.notify_all();
    }
    static void probe(YWOB_hStream*)
    {
        OwnStreamEnd& e = instance();
        std::unique_lock<std::mutex> guard(e.lock);
        // When the job end waits as it should, it cannot return before this thread is done, so
        // nobody sets the flag and the wait runs its full two seconds before the line below marks
        // the thread as back.
        e.changed.wait_for(guard, std::chrono::seconds(2), [&e] { return e.jobEnded; });
        e.threadBackInJob = true;
    }
};

} // namespace

TEST_F(OpenBackupRestore, AnObjectEndThatEndsItsOwnStreamKeepsTheJobUntilTheThreadIsDone)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "guid-own";
    m_script->add(object);

    OwnStreamEnd& end = OwnStreamEnd::instance();
    end.stream = m_stream;
    YWOB_RestoreCallbackInfo_t callbacks = {};
    callbacks.onHeader = &OwnStreamEnd::onHeader;
    callbacks.onEof = &OwnStreamEnd::onEof;
    // Set before the request, as the end callback may run at any time after it, and taken out
    // again below because the probes are shared by the whole process.
    YWOBProbes::current().afterEndCallback = &OwnStreamEnd::probe;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &end, "guid-own", 0, 0, &callbacks, nullptr));
    {
        // The wait hands over at the point that matters: the stream has been ended by its own
        // callback, but the restore thread is still on its way out through the job.
        std::unique_lock<std::mutex> guard(end.lock);
        ASSERT_TRUE(end.changed.wait_for(guard, std::chrono::seconds(10), [&] { return end.streamEnded; }));
        EXPECT_EQ(0, end.endResult);
    }
    // Woken by the callback, the caller ends the job: it returns once the thread is done with it.
    EXPECT_EQ(0, YWOB_EndJob(m_job, nullptr, 0));
    {
        std::lock_guard<std::mutex> guard(end.lock);
        // Set after the probe's wait. Had the job end returned without waiting for the thread, the
        // flag would still be false here.
        EXPECT_TRUE(end.threadBackInJob);
        end.jobEnded = true;
    }
    end.changed.notify_all();
    YWOBProbes::current().afterEndCallback = nullptr;
    EXPECT_TRUE(m_proxy->waitForClosed(m_connection, 5000));
}

namespace {

// The context of a request that fails while its object's data arrive: the first data callback
// waits (at most two seconds) until the request has returned; every callback counts whether it
// began after that return.
struct FailedRequestWitness {
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    int calls = 0;
    int callsAfterReturn = 0;

    static FailedRequestWitness& instance()
    {
        static FailedRequestWitness s_witness;
        return s_witness;
    }
    // True for the first data callback.
    bool count()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (returned)
            ++callsAfterReturn;
        // The header is call 1, so call 2 is the first piece of data. The numbering starts again
        // when a case resets the counters.
        return ++calls == 2;
    }
};

// One per request, on the heap, so that the test can delete it as soon as the request fails. The
// witness it points to lives on and can still count late calls.
struct FailedRequestContext {
    FailedRequestWitness* witness;
    std::string bytes;

    static int32_t onHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*,
                            int64_t)
    {
        static_cast<FailedRequestContext*>(context)->witness->count();
        return 0;
    }
    static int32_t onData(void* context, char* buffer, uint64_t length)
    {
        FailedRequestContext* c = static_cast<FailedRequestContext*>(context);
        FailedRequestWitness* w = c->witness;
        if (w->count()) {
            std::unique_lock<std::mutex> guard(w->lock);
            w->changed.wait_for(guard, std::chrono::seconds(2), [w] { return w->returned; });
        }
        // Uses the context again after the wait. If the request returned while this callback was
        // running, the caller would have deleted the context by now, so the request has to wait
        // until the callback has finished.
        c->bytes.append(buffer, length);
        return 0;
    }
    static void onEof(void* context, int32_t) { static_cast<FailedRequestContext*>(context)->witness->count(); }
};

} // namespace

TEST_F(OpenBackupRestore, NoCallbackAfterARefusedOrTimedOutRequestWhoseDataCameFirst)
{
    startRestore();
    struct Case {
        const char* what;
        int16_t status;
        int answerDelayMs;
    };
    // The time-out case's answer comes after the test.
    const Case cases[] = {{"refused", 2, 500}, {"timed out", 0, 60000}};
    YWOBWaits::current().restoreReply = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string guid = std::string("guid-") + c.what;
        ywpeer::RestoreObject object;
        object.guid = guid;
        object.status = c.status;
        object.statusText = "refused";
        object.contentFirst = true;
        object.answerDelayMs = c.answerDelayMs;
        // Twenty pieces make sure that data are still to come when the request fails, so there is
        // something left to skip.
        object.data.assign(20, "piece");
        m_script->add(object);

        FailedRequestWitness& witness = FailedRequestWitness::instance();
        {
            // The witness is shared by both cases and has to start each one from zero, or the
            // second case would not recognise its first data callback.
            std::lock_guard<std::mutex> guard(witness.lock);
            witness.returned = false;
            witness.calls = 0;
            witness.callsAfterReturn = 0;
        }
        FailedRequestContext* context = new FailedRequestContext{&witness, std::string()};
        YWOB_RestoreCallbackInfo_t callbacks = {};
        callbacks.onHeader = &FailedRequestContext::onHeader;
        callbacks.onData = &FailedRequestContext::onData;
        callbacks.onEof = &FailedRequestContext::onEof;
        EXPECT_NE(0, YWOB_RestoreObject(m_job, context, guid.c_str(), 0, 0, &callbacks, nullptr));
        {
            // Set as soon as the call is back: every callback that begins after this point is
            // counted as one too many.
            std::lock_guard<std::mutex> guard(witness.lock);
            witness.returned = true;
        }
        witness.changed.notify_all();
        delete context; // as a caller does on the error
        EXPECT_EQ(0u, m_job->pendingRestoreCount());

        // The stream skips the rest of that object and delivers the next one.
        ywpeer::RestoreObject next;
        next.guid = guid + "-next";
        next.data = {"next"};
        m_script->add(next);
        Recorder recorder;
        YWOB_RestoreCallbackInfo_t all = allCallbacks();
        ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, next.guid.c_str(), 0, 0, &all, nullptr));
        ASSERT_TRUE(recorder.waitFor("eof"));
        EXPECT_EQ((std::vector<std::string>{"header:|" + next.guid + "|0:0", "data:next:4", "eof::0"}),
                  recorder.sequence());
        // Read after the next object has ended on the same stream, when all leftover pieces of the
        // failed one have gone by.
        std::lock_guard<std::mutex> guard(witness.lock);
        EXPECT_EQ(0, witness.callsAfterReturn);
    }
    YWOBWaits::current().restoreReply = 5;
}

namespace {

// Two requests for one identifier: each header callback waits (at most five seconds) until both
// objects' headers have been delivered, so both objects are in delivery at once.
struct TwinObjects {
    // One lock guards the header count and the event lists of both contexts, as two restore
    // threads and the test share them.
    std::mutex lock;
    std::condition_variable changed;
    int headers = 0;
};

struct TwinContext {
    TwinObjects* twins;
    std::vector<std::string> events;

    static int32_t onHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*,
                            int64_t)
    {
        TwinContext* c = static_cast<TwinContext*>(context);
        std::unique_lock<std::mutex> guard(c->twins->lock);
        c->events.push_back("header");
        ++c->twins->headers;
        c->twins->changed.notify_all();
        // The wait releases the lock, which lets the other stream's header callback in. Whichever
        // comes second makes the count 2 and wakes the first; if the streams were served one after
        // the other, this would last the full five seconds.
        c->twins->changed.wait_for(guard, std::chrono::seconds(5), [c] { return c->twins->headers >= 2; });
        return 0;
    }
    static int32_t onData(void* context, char* buffer, uint64_t length)
    {
        TwinContext* c = static_cast<TwinContext*>(context);
        std::lock_guard<std::mutex> guard(c->twins->lock);
        c->events.push_back("data:" + std::string(buffer, length));
        return 0;
    }
    static void onEof(void* context, int32_t failed)
    {
        TwinContext* c = static_cast<TwinContext*>(context);
        std::lock_guard<std::mutex> guard(c->twins->lock);
        c->events.push_back("eof:" + std::to_string(failed));
        c->twins->changed.notify_all();
    }
};

} // namespace

TEST_F(OpenBackupRestore, TwoRequestsForOneIdentifierOnTwoStreamsEachGetOneObject)
{
    startRestore();
    YWOB_hStream* second = startStream(m_job);
    ASSERT_NE(nullptr, second);
    const int secondConnection = streamConnection(static_cast<int>(second->getStreamID()));
    ASSERT_GE(secondConnection, 0);
    ywpeer::RestoreObject first;
    first.guid = "guid-twin";
    first.data = {"first"};
    // Each object is tied to one connection, so the two are sent on different streams at the same
    // time although their identifiers are equal.
    first.connection = m_connection;
    ywpeer::RestoreObject other = first;
    other.data = {"second"};
    other.connection = secondConnection;
    m_script->add(first);
    m_script->add(other);

    TwinObjects twins;
    TwinContext a{&twins, {}};
    TwinContext b{&twins, {}};
    YWOB_RestoreCallbackInfo_t callbacks = {};
    callbacks.onHeader = &TwinContext::onHeader;
    callbacks.onData = &TwinContext::onData;
    callbacks.onEof = &TwinContext::onEof;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &a, "guid-twin", 0, 0, &callbacks, nullptr));
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &b, "guid-twin", 0, 0, &callbacks, nullptr));
    // A context is finished when its last event is an end; the list may still be empty when this
    // is first asked, hence the first test.
    const auto ended = [](const TwinContext& c) { return !c.events.empty() && c.events.back().compare(0, 4, "eof:") == 0; };
    {
        std::unique_lock<std::mutex> guard(twins.lock);
        EXPECT_TRUE(twins.changed.wait_for(guard, std::chrono::seconds(10), [&] { return ended(a) && ended(b); }));
        ASSERT_EQ(3u, a.events.size());
        ASSERT_EQ(3u, b.events.size());
        // Which request gets which object is not fixed, so the two pieces of data are compared as
        // a set. It would hold one entry if both requests had been given the same object.
        const std::set<std::string> data = {a.events[1], b.events[1]};
        EXPECT_EQ((std::set<std::string>{"data:first", "data:second"}), data);
        for (const TwinContext* c : {&a, &b}) {
            EXPECT_EQ("header", c->events[0]);
            EXPECT_EQ("eof:0", c->events[2]);
        }
    }
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));
}

namespace {

// The data time-out is 2 s for the whole test, read before the session opens.
class OpenBackupRestoreShortTimeOut : public OpenBackupRestore {
protected:
    void SetUp() override
    {
        // The short time-out has to be in place before the base set-up opens the session.
        m_timeOut.reset(new testsupport::ScopedDataTimeOut(2));
        OpenBackupRestore::SetUp();
    }
    void TearDown() override
    {
        // The sessions are closed first, while the short value still applies; the former one comes
        // back after that.
        OpenBackupRestore::TearDown();
        m_timeOut.reset();
    }
    std::unique_ptr<testsupport::ScopedDataTimeOut> m_timeOut;
};

// A data callback that ends its own stream once the caller's end of the same stream has begun.
struct TwoEnds {
    YWOB_hStream* stream = nullptr;
    // Written on the restore thread and read by the test without a lock, so both are atomic. The
    // -1 stands until the inner end has returned.
    std::atomic<bool> inside{false};
    std::atomic<int32_t> result{-1};

    static int32_t onHeader(void*, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
    {
        return 0;
    }
    static int32_t onData(void* context, char*, uint64_t)
    {
        TwoEnds* t = static_cast<TwoEnds*>(context);
        t->inside = true;
        // The stopped state shows that the caller's end has begun and is waiting for this thread.
        // The end tried next therefore meets the situation in which each side could wait for the
        // other.
        obtest::eventually([t] { return t->stream->restoreState() == YWOB_hStream::RESTORE_STOPPED; }, 10000);
        t->result = YWOB_EndStream(t->stream, nullptr);
        return 0;
    }
    static void onEof(void*, int32_t) {}
};

} // namespace

// A proxy silent in the middle of an object ends that object at the data time-out; the stream
// goes on with the next one.
TEST_F(OpenBackupRestoreShortTimeOut, ASilentProxyEndsTheOpenObjectAtTheDataTimeOut)
{
    startRestore();
    ywpeer::RestoreObject stalled;
    stalled.guid = "guid-stalled";
    // Three of ten bytes arrive and no end follows, so nothing but the time-out can close this
    // object.
    stalled.size = 10;
    stalled.data = {"abc"};
    stalled.sendEnd = false;
    m_script->add(stalled);

    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "guid-stalled", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("data"));
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.waitFor("eof", 30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The clock starts a little after the data arrived, so slightly less than the two seconds can
    // be measured; 1.5 allows for that. The upper bound leaves room for a slow machine.
    EXPECT_GE(seconds, 1.5);
    EXPECT_LE(seconds, 8.0);
    EXPECT_EQ((std::vector<std::string>{"header:|guid-stalled|0:10", "data:abc:3", "eof::1"}), recorder.sequence());
    EXPECT_TRUE(obtest::eventually([&] { return m_job->pendingRestoreCount() == 0; }));

    ywpeer::RestoreObject next;
    next.guid = "guid-next";
    next.size = 2;
    next.data = {"ok"};
    m_script->add(next);
    Recorder later;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &later, "guid-next", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(later.waitFor("eof"));
    EXPECT_EQ((std::vector<std::string>{"header:|guid-next|0:2", "data:ok:2", "eof::0"}), later.sequence());
}

// Empty data pieces are no progress: a proxy that sends only those ends the object at the data
// time-out, long before it stops sending them.
TEST_F(OpenBackupRestoreShortTimeOut, EmptyPiecesDoNotHoldTheObjectOpen)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "guid-empty-pieces";
    object.size = 10;
    object.data = {"abc"};
    object.data.resize(301); // then 300 empty pieces, one every 100 ms: 30 s of them
    object.pieceGapMs = 100;
    object.sendEnd = false;
    m_script->add(object);

    Recorder recorder;
    YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "guid-empty-pieces", 0, 0, &callbacks, nullptr));
    ASSERT_TRUE(recorder.waitFor("eof", 60000));
    // A wait of 0 just asks whether the script has finished. It must not have: the pieces run for
    // 30 seconds, and the end is due about 2 seconds after the last real bytes.
    EXPECT_FALSE(m_script->waitSent(1, 0)) << "the object ended only once the empty pieces stopped";
    EXPECT_EQ("eof::1", recorder.sequence().back());
}

// Outside the one-thread contract, but no hang: the caller's end joins the restore thread while
// that thread tries to end the same stream from a callback, which is refused (a data callback
// may not end its own stream).
TEST_F(OpenBackupRestore, TwoThreadsEndingOneStreamDoNotHang)
{
    startRestore();
    ywpeer::RestoreObject object;
    object.guid = "guid-two";
    object.data = {"x"};
    m_script->add(object);

    TwoEnds ends;
    ends.stream = m_stream;
    YWOB_RestoreCallbackInfo_t callbacks = {};
    callbacks.onHeader = &TwoEnds::onHeader;
    callbacks.onData = &TwoEnds::onData;
    callbacks.onEof = &TwoEnds::onEof;
    ASSERT_EQ(0, YWOB_RestoreObject(m_job, &ends, "guid-two", 0, 0, &callbacks, nullptr));
    // The caller's end must not start earlier: the restore thread has to be inside the data
    // callback for the two ends to meet.
    ASSERT_TRUE(obtest::eventually([&] { return ends.inside.load(); }));

    std::atomic<int32_t> callerResult{-1};
    std::atomic<bool> callerDone{false};
    // Runs on its own thread so that the test can put a bound on it. The 20 seconds below exceed
    // the 10 that the callback itself may wait.
    std::thread caller([&] {
        callerResult = YWOB_EndStream(m_stream, nullptr);
        callerDone = true;
    });
    if (!obtest::eventually([&] { return callerDone.load(); }, 20000)) {
        ADD_FAILURE() << "the two ends of one stream hang";
        std::abort(); // the hung threads would keep the program from ending
    }
    caller.join();
    EXPECT_EQ(0, callerResult.load());
    // The end from within the callback is refused, while the caller's succeeds and takes the
    // stream off the job's list.
    EXPECT_EQ(YWOB::ERR_OWN_CALLBACK, ends.result.load());
    EXPECT_TRUE(m_job->streams().empty());
}

// The stop ends the restore thread's receive itself: with a receive slice far longer than the
// test's bound, the end of the stream still returns, idle or with an object in transfer.
TEST_F(OpenBackupRestore, EndingARestoreStreamDoesNotWaitForTheReceiveSlice)
{
    struct Case {
        const char* name;
        bool objectInTransfer;
    };
    const Case cases[] = {{"idle", false}, {"object in transfer", true}};
    struct LongSlice {
        // Swaps in the long slice and remembers the old one. The destructor puts it back on each
        // way out of the test, also after a fatal check, since the waits are shared by the
        // process.
        const int32_t old = YWOBWaits::current().restoreReceive.exchange(3600);
        ~LongSlice() { YWOBWaits::current().restoreReceive = old; }
    } longSlice;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts a new job in the same session, which is possible because the pass
        // before ended its own at the bottom of the loop.
        startRestore();
        Recorder recorder;
        if (c.objectInTransfer) {
            ywpeer::RestoreObject object;
            object.guid = "guid-open";
            object.data = {"part"};
            // Without an end the object stays open, so the thread is in the middle of a transfer
            // when the stream is ended.
            object.sendEnd = false;
            m_script->add(object);
            YWOB_RestoreCallbackInfo_t callbacks = allCallbacks();
            ASSERT_EQ(0, YWOB_RestoreObject(m_job, &recorder, "guid-open", 0, 0, &callbacks, nullptr));
            ASSERT_TRUE(recorder.waitFor("data"));
        }
        std::atomic<bool> done{false};
        std::atomic<int32_t> result{-1};
        // A local copy for the thread and for the fallback below, so that both keep to this pass's
        // stream.
        YWOB_hStream* stream = m_stream;
        std::thread ender([&] {
            result = YWOB_EndStream(stream, nullptr);
            done = true;
        });
        const bool returned = obtest::eventually([&] { return done.load(); }, 30000);
        if (!returned) {
            // Let the thread go so that the test ends: the proxy stops the stream itself.
            COBStopStreamReqMsg stop(1000, static_cast<int32_t>(stream->getStreamID()));
            m_proxy->sendMessage(m_connection, stop);
        }
        // Joined on both paths before the result is judged, because the thread uses locals of this
        // loop.
        ender.join();
        EXPECT_TRUE(returned) << "the end of the stream waited for the receive slice";
        EXPECT_EQ(0, result.load());
        EXPECT_TRUE(m_proxy->waitForClosed(m_connection, 5000));
        ASSERT_EQ(0, YWOB_EndJob(m_job, nullptr, 0));
    }
}
