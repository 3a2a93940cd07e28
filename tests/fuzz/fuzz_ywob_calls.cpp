// libFuzzer target in the caller's seat: an input decodes into a sequence of YWOB_* calls against
// a backup proxy on loopback (a new one per input), with valid, null, ended and foreign handles, lengths from the
// input, and callbacks that call back into the interface on their own handles (the backup pull
// callbacks inside YWOB_SendItem, the restore callbacks on the stream's restore thread). After
// each input every session is closed, and the live-object counters must be back where they
// were; a crash, a hang past libFuzzer's time-out or a counter left over fails the run.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "YWOB.h"
#include "connection/ConnectionTestHooks.h"
#include "net/NetTestHooks.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBTestHooks.h"
#include "peers/BackupProxy.h"

namespace {

// What a re-entrant callback calls on its own handles.
enum Reentry : uint8_t {
    REENTER_NONE,
    REENTER_END_STREAM,
    REENTER_END_JOB,
    REENTER_DEINIT,
    REENTER_SEND_ITEM,
    REENTER_RESTORE,
    REENTER_COUNT
};

// The handles a callback belongs to, and what it does; restore callbacks run on another thread,
// so they touch nothing of the input's own state.
struct CallbackContext {
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    uint8_t where = 0; // which callback re-enters (its index among the record's callbacks)
    Reentry what = REENTER_NONE;
    std::atomic<int> calls{0};
    std::string data;
    size_t at = 0;
    bool metadataGiven = false;
    std::string restoreKey;
};

void freeError(YWOB_hError* error)
{
    if (error == nullptr)
        return;
    char text[64];
    int32_t code = 0;
    YWOB_GetError(error, &code, text, sizeof text);
    YWOB_FreeError(error);
}

int32_t plainData(void* context, char* buffer, uint32_t* length);
int32_t reenteringMetadata(void* context, uint32_t* id, char* buffer, uint32_t* length);
int32_t reenteringData(void* context, char* buffer, uint32_t* length);
int32_t reenteringGuid(void* context, const char* identifier, const char* guid);
int32_t restoredHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t);
int32_t restoredMetadata(void* context, uint32_t, char*, uint64_t);
int32_t restoredData(void* context, char*, uint64_t);
void restoredEnd(void* context, int32_t);

const YWOB_RestoreCallbackInfo_t kRestoreCallbacks = {&restoredHeader, &restoredMetadata, &restoredData,
                                                      &restoredEnd};

// Once per context: the call the callback makes on its own handles.
void reenter(CallbackContext& c, uint8_t where)
{
    if (c.where != where || c.calls.fetch_add(1) != 0)
        return;
    YWOB_hError* error = nullptr;
    switch (c.what) {
    case REENTER_END_STREAM:
        YWOB_EndStream(c.stream, &error);
        break;
    case REENTER_END_JOB:
        YWOB_EndJob(c.job, &error, 0);
        break;
    case REENTER_DEINIT:
        YWOB_Deinit(c.session, 0, &error);
        break;
    case REENTER_SEND_ITEM: {
        CallbackContext inner;
        inner.data = "inner";
        YWOB_BackupCallbackInfo_t callbacks = {nullptr, &plainData, nullptr};
        char guid[255];
        YWOB_SendItem(c.stream, &inner, "/inner", YWOB_ITEM_FILE, "/inner", guid, 5, nullptr, &callbacks, &error);
        break;
    }
    case REENTER_RESTORE: {
        YWOB_RestoreCallbackInfo_t callbacks = kRestoreCallbacks;
        // The same context: its callbacks re-enter no more (calls is past 0).
        YWOB_RestoreObject(c.job, &c, c.restoreKey.c_str(), 0, 0, &callbacks, &error);
        break;
    }
    default:
        break;
    }
    freeError(error);
}

int32_t giveData(CallbackContext& c, char* buffer, uint32_t* length)
{
    const size_t n = std::min<size_t>(*length, c.data.size() - c.at);
    std::memcpy(buffer, c.data.data() + c.at, n);
    c.at += n;
    *length = static_cast<uint32_t>(n);
    return 0;
}

int32_t plainData(void* context, char* buffer, uint32_t* length)
{
    return giveData(*static_cast<CallbackContext*>(context), buffer, length);
}

int32_t reenteringMetadata(void* context, uint32_t* id, char* buffer, uint32_t* length)
{
    CallbackContext& c = *static_cast<CallbackContext*>(context);
    reenter(c, 0);
    *id = 3;
    if (c.metadataGiven) {
        *length = 0;
        return 0;
    }
    c.metadataGiven = true;
    const uint32_t n = std::min<uint32_t>(*length, 4);
    std::memcpy(buffer, "meta", n);
    *length = n;
    return 0;
}

int32_t reenteringData(void* context, char* buffer, uint32_t* length)
{
    CallbackContext& c = *static_cast<CallbackContext*>(context);
    reenter(c, 1);
    return giveData(c, buffer, length);
}

int32_t reenteringGuid(void* context, const char*, const char*)
{
    reenter(*static_cast<CallbackContext*>(context), 2);
    return 0;
}

int32_t restoredHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    reenter(*static_cast<CallbackContext*>(context), 0);
    return 0;
}

int32_t restoredMetadata(void*, uint32_t, char*, uint64_t) { return 0; }

int32_t restoredData(void* context, char*, uint64_t)
{
    reenter(*static_cast<CallbackContext*>(context), 1);
    return 0;
}

void restoredEnd(void* context, int32_t) { reenter(*static_cast<CallbackContext*>(context), 2); }

int32_t browsed(void*, const char*, const char*, const char*, YWOB_ItemType, int64_t) { return 0; }

// The input read from the front.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte()
    {
        return m_at < m_size ? m_data[m_at++] : 0;
    }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

ywpeer::BackupProxy* g_proxy = nullptr;
// Memory that no handle of the interface ever is.
alignas(16) unsigned char g_foreign[256];

// The handles of one input: live ones, and those ended (kept to be passed again).
struct Handles {
    std::vector<YWOB_session_t*> sessions;
    std::vector<YWOB_hJob*> jobs;
    std::vector<YWOB_hStream*> streams;
    std::vector<YWOB_hItem*> items;
    std::vector<void*> ended;
    std::vector<std::unique_ptr<CallbackContext>> contexts;
    std::vector<std::string> keys; // names and GUIDs backed up
    std::map<YWOB_hJob*, YWOB_session_t*> jobSession;
    std::map<YWOB_hStream*, YWOB_hJob*> streamJob;

    // The live stream of a job when it has exactly one, else null: a restore callback of the
    // job runs on it.
    YWOB_hStream* onlyStreamOf(YWOB_hJob* job) const
    {
        YWOB_hStream* found = nullptr;
        for (YWOB_hStream* stream : streams) {
            std::map<YWOB_hStream*, YWOB_hJob*>::const_iterator it = streamJob.find(stream);
            if (it != streamJob.end() && it->second == job) {
                if (found != nullptr)
                    return nullptr;
                found = stream;
            }
        }
        return found;
    }

    // A handle of a kind: a live one, null, an ended one or foreign memory.
    template <typename T>
    T* pick(Input& in, const std::vector<T*>& live)
    {
        const uint8_t b = in.byte();
        switch (b % 8) {
        case 0:
            return nullptr;
        case 1:
            return ended.empty() ? nullptr : static_cast<T*>(ended[b / 8 % ended.size()]);
        case 2:
            return reinterpret_cast<T*>(g_foreign + (b / 8 % 8) * 16);
        default:
            return live.empty() ? nullptr : live[b / 8 % live.size()];
        }
    }

    template <typename T>
    void retire(std::vector<T*>& live, T* handle)
    {
        for (size_t i = 0; i < live.size(); ++i)
            if (live[i] == handle) {
                live.erase(live.begin() + static_cast<long>(i));
                ended.push_back(handle);
                return;
            }
    }
};

std::string textOf(Input& in, size_t most)
{
    const size_t n = in.byte() % (most + 1);
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>('a' + in.byte() % 26));
    return text;
}

YWOB_hError** slotFor(Input& in, YWOB_hError*& error) { return (in.byte() & 1) != 0 ? &error : nullptr; }

void step(Input& in, Handles& h)
{
    YWOB_hError* error = nullptr;
    const uint8_t op = in.byte();
    switch (op % 16) {
    case 0: { // open
        if (h.sessions.size() >= 2)
            break;
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        YWOB_session_t* session = nullptr;
        if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(g_proxy->port()), 0, 2, 3, 4, 0, "", nullptr,
                      &session, slotFor(in, error)) == 0)
            h.sessions.push_back(session);
        break;
    }
    case 1: { // close
        YWOB_session_t* session = h.pick(in, h.sessions);
        if (YWOB_Deinit(session, static_cast<int16_t>(in.byte() & 1), slotFor(in, error)) == 0)
            h.retire(h.sessions, session);
        break;
    }
    case 2: { // job
        YWOB_session_t* session = h.pick(in, h.sessions);
        const YWOB_JobType type = (in.byte() & 1) != 0 ? YWOB_JOB_RESTORE : YWOB_JOB_BACKUP;
        YWOB_hJob* job = nullptr;
        uint32_t id = 0;
        if (YWOB_StartJob(session, 1, 0, type, "", &job, &id, slotFor(in, error)) == 0 && job != nullptr) {
            h.jobs.push_back(job);
            h.jobSession[job] = session;
        }
        break;
    }
    case 3: { // end job
        YWOB_hJob* job = h.pick(in, h.jobs);
        if (YWOB_EndJob(job, slotFor(in, error), static_cast<int32_t>(in.byte() % 3)) == 0)
            h.retire(h.jobs, job);
        break;
    }
    case 4: { // stream
        if (h.streams.size() >= 4)
            break;
        YWOB_hJob* job = h.pick(in, h.jobs);
        YWOB_hStream* stream = nullptr;
        if (YWOB_StartStream2(job, &stream, slotFor(in, error), in.byte() % 6) == 0 && stream != nullptr) {
            h.streams.push_back(stream);
            h.streamJob[stream] = job;
        }
        break;
    }
    case 5: { // end stream
        YWOB_hStream* stream = h.pick(in, h.streams);
        if (YWOB_EndStream(stream, slotFor(in, error)) == 0)
            h.retire(h.streams, stream);
        break;
    }
    case 6: { // a whole item, its callbacks re-entering
        YWOB_hStream* stream = h.pick(in, h.streams);
        std::unique_ptr<CallbackContext> context(new CallbackContext);
        context->stream = stream;
        context->job = h.jobs.empty() ? nullptr : h.jobs[in.byte() % h.jobs.size()];
        context->session = h.sessions.empty() ? nullptr : h.sessions[in.byte() % h.sessions.size()];
        context->where = in.byte() % 3;
        context->what = static_cast<Reentry>(in.byte() % REENTER_COUNT);
        context->data = std::string(in.word() % 70000, 'd');
        const std::string name = "/" + textOf(in, 8);
        context->restoreKey = name;
        YWOB_BackupCallbackInfo_t callbacks = {(in.byte() & 1) != 0 ? &reenteringMetadata : nullptr,
                                               &reenteringData, &reenteringGuid};
        char guid[255] = "";
        const int64_t size = static_cast<int64_t>(context->data.size());
        if (YWOB_SendItem(stream, context.get(), name.c_str(), static_cast<YWOB_ItemType>(in.byte() % 3), name.c_str(),
                          guid, size, nullptr, &callbacks, slotFor(in, error)) == 0) {
            h.keys.push_back(name);
            if (guid[0] != '\0')
                h.keys.push_back(guid);
        }
        break;
    }
    case 7: { // an item begun piecewise
        YWOB_hStream* stream = h.pick(in, h.streams);
        YWOB_hItem* item = nullptr;
        const std::string name = "/" + textOf(in, 8);
        YWOB_BackupItemExtendedAttributes_t attributes = {};
        attributes.flags = in.byte() & 4;
        char guid[255];
        if (YWOB_SendItemBegin2(stream, &item, (in.byte() & 7) != 0 ? name.c_str() : nullptr,
                                static_cast<YWOB_ItemType>(in.byte() % 3), name.c_str(), guid,
                                static_cast<int64_t>(in.word() % 100000), &attributes, slotFor(in, error)) == 0 &&
            item != nullptr)
            h.items.push_back(item);
        break;
    }
    case 8: { // metadata
        YWOB_hStream* stream = h.pick(in, h.streams);
        YWOB_hItem* item = h.pick(in, h.items);
        const std::string bytes(in.word() % 70000, 'm');
        YWOB_SendMetadata(stream, item, in.byte(), (in.byte() & 7) != 0 ? bytes.data() : nullptr, bytes.size(),
                          slotFor(in, error));
        break;
    }
    case 9: { // data
        YWOB_hStream* stream = h.pick(in, h.streams);
        YWOB_hItem* item = h.pick(in, h.items);
        const std::string bytes(in.word() % 140000, 'x');
        const int64_t length = (in.byte() & 7) != 0 ? static_cast<int64_t>(bytes.size()) : -1;
        YWOB_SendData(stream, item, (in.byte() & 7) != 0 ? bytes.data() : nullptr, length, slotFor(in, error));
        break;
    }
    case 10: { // end of an item
        YWOB_hStream* stream = h.pick(in, h.streams);
        YWOB_hItem* item = h.pick(in, h.items);
        const YWOB_ItemStatus status = (in.byte() & 1) != 0 ? YWOB_ITEM_STATUS_FAILED : YWOB_ITEM_STATUS_OK;
        if (YWOB_SendEnd(stream, item, status, (in.byte() & 1) != 0 ? "why" : nullptr, slotFor(in, error)) == 0)
            h.retire(h.items, item);
        break;
    }
    case 11: { // a restore, its callbacks re-entering
        YWOB_hJob* job = h.pick(in, h.jobs);
        // The restore thread calls back on its own handles only: other handles are the caller
        // thread's, which keeps running meanwhile.
        std::unique_ptr<CallbackContext> context(new CallbackContext);
        context->job = job;
        context->stream = h.onlyStreamOf(job);
        std::map<YWOB_hJob*, YWOB_session_t*>::const_iterator owner = h.jobSession.find(job);
        context->session = owner != h.jobSession.end() ? owner->second : nullptr;
        context->where = in.byte() % 3;
        context->what = static_cast<Reentry>(in.byte() % REENTER_COUNT);
        const uint8_t k = in.byte();
        const std::string key = !h.keys.empty() && k % 4 != 0 ? h.keys[k % h.keys.size()] : "/" + textOf(in, 4);
        context->restoreKey = key;
        YWOB_RestoreCallbackInfo_t callbacks = kRestoreCallbacks;
        if ((in.byte() & 7) == 0)
            callbacks.onEof = nullptr;
        YWOB_RestoreObject(job, context.get(), key.c_str(), in.byte() % 4, in.byte() % 8, &callbacks,
                           slotFor(in, error));
        // The context lives until every session is closed: the restore thread may still call it.
        h.contexts.push_back(std::move(context));
        break;
    }
    case 12: { // browse
        YWOB_session_t* session = h.pick(in, h.sessions);
        YWOB_BackupItemsQuery_t query;
        std::memset(&query, 0, sizeof query);
        YWOB_GetBackuplist(session, nullptr, (in.byte() & 7) != 0 ? &query : nullptr, &browsed, slotFor(in, error));
        break;
    }
    case 13: { // commit or list
        YWOB_hStream* stream = h.pick(in, h.streams);
        if ((in.byte() & 1) != 0)
            YWOB_CommitStream(stream, nullptr, &browsed, slotFor(in, error));
        else
            YWOB_GetCommitedItems(stream, nullptr, &browsed, slotFor(in, error));
        break;
    }
    case 14: { // keep-alive
        YWOB_StartKeepStreamAlive(h.pick(in, h.streams), nullptr);
        break;
    }
    default: { // piecewise with the plain entry point
        YWOB_hStream* stream = h.pick(in, h.streams);
        YWOB_hItem* item = nullptr;
        char guid[255];
        if (YWOB_SendItemBegin(stream, &item, "/plain", YWOB_ITEM_FILE, "/plain", guid, 1, nullptr,
                               slotFor(in, error)) == 0 &&
            item != nullptr)
            h.items.push_back(item);
        break;
    }
    }
    freeError(error);
}

int32_t g_baseline[5];

} // namespace

// Every time-out setting of the connection: one second, of kWaitSecondMs.
bool ShortWaits(const char*, int32_t& value)
{
    value = 1;
    return true;
}

const int32_t kWaitSecondMs = 20;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Short waits: a request the proxy leaves unanswered must not take the run's time.
    ConnectionTestHooks::SetSettingReader(&ShortWaits);
    ConnectionTestHooks::ResetSettings();
    NetTestHooks::SetWaitSecondMs(kWaitSecondMs);
    YWOBWaits& waits = YWOBWaits::current();
    for (std::atomic<int32_t>* wait : {&waits.openingBlockSend, &waits.jobReply, &waits.streamReply,
                                       &waits.streamAcceptance, &waits.restoreReply, &waits.browseReply,
                                       &waits.stopAckReceive, &waits.stopAckTotal, &waits.restoreReceive})
        wait->store(1);
    waits.headerLookupMs.store(kWaitSecondMs);
    for (int id = 0; id < 5; ++id)
        g_baseline[id] = YWOB::CounterValue(static_cast<YWOB::CounterID>(id));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A proxy of the input's own: what it listened on, accepted and started ends with the input.
    ywpeer::BackupProxy::Options options;
    options.proxy.recordMessages = false;
    ywpeer::BackupProxy proxy(options);
    if (!proxy.start()) {
        std::fprintf(stderr, "fuzz_ywob_calls: the backup proxy did not start\n");
        std::abort();
    }
    g_proxy = &proxy;
    Input in(data, size);
    Handles h;
    for (int n = 0; n < 48 && !in.empty(); ++n)
        step(in, h);

    // Everything the input left open, ended in order; a refused end would leave a counter up.
    for (YWOB_hStream* stream : h.streams)
        YWOB_EndStream(stream, nullptr);
    for (YWOB_hJob* job : h.jobs)
        YWOB_EndJob(job, nullptr, 0);
    for (YWOB_session_t* session : h.sessions)
        YWOB_Deinit(session, 0, nullptr);
    h.contexts.clear();

    // Sessions, jobs and items. Not errors (a handle the input did not free is not the library's),
    // nor streams: their count falls only at a successful YWOB_EndStream, and a job's end that
    // finishes a stream still open leaves it counted, as the caller's leak.
    for (int id : {YWOB::COUNTER_SESSION, YWOB::COUNTER_JOB, YWOB::COUNTER_ITEM}) {
        const int32_t now = YWOB::CounterValue(static_cast<YWOB::CounterID>(id));
        if (now != g_baseline[id]) {
            std::fprintf(stderr, "fuzz_ywob_calls: counter %s is %d after the input, %d before\n",
                         YWOB::CounterNames[id], now, g_baseline[id]);
            std::abort();
        }
    }
    proxy.stop();
    g_proxy = nullptr;
    return 0;
}
