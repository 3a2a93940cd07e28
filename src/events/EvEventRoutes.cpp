// The event client's delivery routes: the session library, the in-process queue and the
// event-manager connection, with the class-wide state they share.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ZENET.h"
#include "events/EvEvent.h"
#include "events/EvSharedConnection.h"
#include "events/EventsTestHooks.h"
#include "settings/YWPI_Base.h"
#include "settings/YWPI_Hubclient.h"
#include "settings/YWPI_Hubserver.h"
#include "settings/YWPI_MediaAgent.h"
#include "threads/MDProcess.h"
#include "threads/YwCriticalSection.h"
#include "threads/YwEvent.h"
#include "threads/YwThread.h"
#include "threads/YwUpwardHooks.h"

std::atomic<int> EvEvent::appType{-1};
std::atomic<bool> EvEvent::eventInitialized{false};
std::atomic<bool> EvEvent::ready{false};
std::atomic<bool> EvEvent::disconnectedAtFork{false};
char EvEvent::hubserver[1024] = "";

namespace {

const char kSessionLibrary[] = "libYwSession.so";
const char kHandleTag[] = "::handleMsgEvent";
const char kCancelTag[] = "::isOperationCancelled";
const char kYwdTag[] = "EvEvent::SetupConnectionWithYWD";
const int kRetryTries = 11;
const uint32_t kCancelAnswerSize = 1040;
const unsigned long kMsgEvent = 0x2406;
const int kMsgCancelQuery = 0x3E40;

std::atomic<EvEvent::SendToYwd_f> g_fpSendToYwd{nullptr};
// Set when g_fpSendToYwd came from the loaded library, which must not outlive it.
std::atomic<bool> g_fromLibrary{false};
std::atomic<bool> g_bDoNotLoadLibrary{false};
std::mutex g_libraryLock;
void* g_hYwSessionLibrary = nullptr;

std::atomic<EvmgrsEventQueue*> g_evmgrcEvents{nullptr};
std::atomic<YwCriticalSection*> g_evmgrcEventsCS{nullptr};
std::atomic<YwEvent*> g_evmgrcEventsEvent{nullptr};

std::atomic<long> g_retryPauseMs{20000};
std::atomic<void (*)()> g_failedSendHook{nullptr};
std::atomic<void (*)()> g_setupStoredHook{nullptr};

// What every EvEvent of the process shares; the critical sections find themselves free in a
// forked child.
struct ClassState {
    YwCriticalSection socketLock;
    CZeSocket mySocket;
    // Counts the changes of mySocket: a descriptor number closed by one thread may come back for
    // the connection another sets up, and must not be taken for the one that failed.
    unsigned long long generation = 0;
    YwCriticalSection setupConnectionCS;
    YwCriticalSection cancelledOpsCS;
    YwCriticalSection sendLock;

    // The one retry thread: running until its body ends; joined before another starts, by
    // terminate and at unload.
    std::mutex retryLock;
    std::condition_variable retryWake;
    bool retryStop = false;
    bool retryRunning = false;
    YwThread* retryThread = nullptr;

    ~ClassState() { stopRetryThreads(); }

    void stopRetryThreads()
    {
        YwThread* thread = nullptr;
        {
            std::lock_guard<std::mutex> hold(retryLock);
            retryStop = true;
            std::swap(thread, retryThread);
        }
        retryWake.notify_all();
        if (thread != nullptr) {
            thread->joinThread(nullptr);
            delete thread;
        }
        std::lock_guard<std::mutex> hold(retryLock);
        retryStop = false;
    }

    void retryEnded()
    {
        std::lock_guard<std::mutex> hold(retryLock);
        retryRunning = false;
    }

    // The pause between tries; false when the thread is to stop.
    bool pause()
    {
        std::unique_lock<std::mutex> hold(retryLock);
        return !retryWake.wait_for(hold, std::chrono::milliseconds(g_retryPauseMs.load()), [this] { return retryStop; });
    }
};

ClassState& state()
{
    static ClassState* s = new ClassState();
    return *s;
}

// Destroys the shared state at unload, retry threads first.
struct StateOwner {
    ~StateOwner() { delete &state(); }
} g_stateOwner;

class Section {
public:
    explicit Section(YwCriticalSection& section) : m_section(section) { m_section.enter(true); }
    ~Section() { m_section.leave(); }

private:
    YwCriticalSection& m_section;
};

CZeSocket currentSocket(unsigned long long* generation = nullptr)
{
    Section hold(state().socketLock);
    if (generation != nullptr)
        *generation = state().generation;
    return state().mySocket;
}

// Takes the connection of `generation` out of the shared state when it is still the current one
// (`any`: whatever is current, as a disconnect does, which leaves ready as it is; a drop clears
// it); false when another thread has replaced it.
bool takeSocket(unsigned long long generation, bool any, CZeSocket* taken)
{
    Section hold(state().socketLock);
    if (!state().mySocket.IsValid() || (!any && state().generation != generation))
        return false;
    *taken = state().mySocket;
    state().mySocket = CZeSocket();
    ++state().generation;
    if (!any)
        EvEvent::ready.store(false);
    return true;
}

// Shuts a connection taken out of the shared state down both ways and closes it. The shutdown
// wakes a query waiting for its answer; the close waits for that query and for any send still
// holding the descriptor number, so the number is never reused under them.
void closeTaken(CZeSocket taken)
{
    taken.Shutdown(SHUT_RDWR);
    Section query(state().cancelledOpsCS);
    Section send(state().sendLock);
    taken.Close();
}

// Drops the shared connection after a failed or partial read or write on `failed`, read as
// `generation`; a connection another thread has set up since is left alone. Never called with
// the send lock held.
void dropSocket(const CZeSocket& failed, unsigned long long generation)
{
    CZeSocket taken;
    if (failed.IsValid() && takeSocket(generation, false, &taken))
        closeTaken(taken);
}

void closeSocket()
{
    CZeSocket taken;
    if (takeSocket(0, true, &taken))
        closeTaken(taken);
}

// Bytes (or an end) waiting on the connection before a query has been sent: whatever they are,
// the exchange is out of step.
bool inputPending(const CZeSocket& socket)
{
    short revents = 0;
    return ZENET_pollone(static_cast<int>(socket.GetSocketDescriptor()), POLLIN, 0, &revents) == 0 && revents != 0;
}

uint32_t get32(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void recordLine(EvDebug& log, const char* tag, int level, const char* what, const unsigned char* bytes)
{
    MsgEvent header;
    memcpy(&header, bytes, 252);
    header.hostName[99] = '\0';
    header.appName[99] = '\0';
    log.DebugLvl(tag, level,
                 "%s: time=[%d], level=[%d], arguments=[%d], messageId=[%d], totalSize=[%d], type=[%d], jobId=[%lu], "
                 "hostName=[%s], appName=[%s]",
                 what, static_cast<int>(header.time), static_cast<int>(header.level),
                 static_cast<int>(header.arguments), static_cast<int>(header.messageId),
                 static_cast<int>(header.totalSize), static_cast<int>(header.type),
                 static_cast<unsigned long>(header.jobId), header.hostName, header.appName);
}

void retryConnection()
{
    EvEvent event;
    for (int attempt = 0; attempt < kRetryTries; ++attempt) {
        if (event.setupConnection(true)) {
            event.DebugLvl("SetupEventConnection", 0, "Connection to EvMgrs is successfull");
            return;
        }
        if (!state().pause())
            return;
        event.DebugLvl("SetupEventConnection", 0,
                       "Event initialize failed. EvMgrs might be coming up. Retrying after 20 seconds.");
    }
}

void* SetupEventConnection(void*)
{
    retryConnection();
    state().retryEnded();
    return nullptr;
}

// Starts the retry thread unless one is running, which then serves this call too; a finished
// one is joined first, so its stack goes before another's comes.
void startRetryThread(EvEvent& client)
{
    ClassState& st = state();
    std::lock_guard<std::mutex> hold(st.retryLock);
    if (st.retryRunning)
        return;
    if (st.retryThread != nullptr) {
        st.retryThread->joinThread(nullptr);
        delete st.retryThread;
        st.retryThread = nullptr;
    }
    auto* thread = new YwThread();
    st.retryRunning = true;
    if (thread->createThread(&SetupEventConnection, nullptr) == YwThreadResult::Success) {
        st.retryThread = thread;
    } else {
        st.retryRunning = false;
        client.DebugLvl("EvEvent::initialize", -1, "Could not start the connection thread: %s",
                        thread->getLastError().c_str());
        delete thread;
    }
}

// Routes that deliver without an event-manager connection of their own: the session library's
// (2, 6) and type 4's.
bool needsConnection(int type) { return type != 2 && type != 6 && type != 4; }

// Stores the route's connection and sets ready in the same step: ready only with a connection of
// this generation, unless the route needs none.
void storeRoute(const CZeSocket& socket, int type)
{
    Section hold(state().socketLock);
    state().mySocket = CZeSocket();
    state().mySocket = socket;
    ++state().generation;
    EvEvent::ready.store(socket.IsValid() || !needsConnection(type));
}

// Marks the route ready when it is usable as it stands.
void markReady(int type)
{
    Section hold(state().socketLock);
    if (state().mySocket.IsValid() || !needsConnection(type))
        EvEvent::ready.store(true);
}

// A send found no connection of `generation`: the route is not ready until it is set up again
// (a connection stored since is left alone).
void clearReadyWithout(unsigned long long generation)
{
    Section hold(state().socketLock);
    if (state().generation == generation && !state().mySocket.IsValid())
        EvEvent::ready.store(false);
}

void reconnectHook() { EvEvent::reconnectAfterFork(); }

// Load time: the shared state, the fork handlers, and the thread layer's reconnect call.
struct LoadTime {
    LoadTime()
    {
        state();
        YwThread::atfork(&EvEvent::ForkHandler::prepare, &EvEvent::ForkHandler::parent,
                         &EvEvent::ForkHandler::child);
        YwUpwardHooks::setAfterForkReconnect(&reconnectHook);
    }
} g_loadTime;

} // namespace

int getProcessId()
{
    MDProcess self;
    self.setProcessInfo();
    return self.getProcessId();
}

YwCriticalSection& EvEvent::sharedSendLock() { return state().sendLock; }

bool EvEvent::initialize(int type, unsigned int logId, long long jobId, SendToYwd_f sendFn, const std::string& suffix)
{
    SendToYwd_f none = nullptr;
    g_fpSendToYwd.compare_exchange_strong(none, sendFn);
    if (ready.load())
        return EvDebug::initialize(logId, jobId, false, suffix);
    if (!eventInitialized.load()) {
        if (!EvDebug::initialize(logId, jobId, false, suffix))
            return false;
        int unset = -1;
        appType.compare_exchange_strong(unset, type);
        const char* name = nullptr;
        bool valid = false;
        YWPI_Hubclient client;
        YWPI_MediaAgent mediaAgent;
        YWPI_Hubserver server;
        if (!client.invalidYWPlatform()) {
            valid = true;
            name = client.getHubserverHostName();
        } else if (!mediaAgent.invalidYWPlatform()) {
            valid = true;
            name = mediaAgent.getHubserverHostName();
        } else if (!server.invalidYWPlatform()) {
            valid = true;
            name = server.getHubserverHostName();
        }
        if (!valid)
            return false;
        if (name != nullptr) {
            Section hold(state().setupConnectionCS);
            strncpy(hubserver, name, sizeof hubserver - 1);
            hubserver[sizeof hubserver - 1] = '\0';
        }
    }
    eventInitialized.store(true);
    const int current = appType.load();
    if (current == 1) {
        startRetryThread(*this);
        return true;
    }
    if (current == 3 || current == 20 || type == 4)
        return true;
    if (setupConnection(true)) {
        markReady(current);
        return true;
    }
    return false;
}

bool EvEvent::connectToEventManager(CZeSocket* socket)
{
    return EvSocket::setupConnection(socket, hubserver, "EvMgrS", getApplicationName(), appType.load(), 0,
                                     static_cast<unsigned long>(EvDebug::getProcessId()),
                                     static_cast<unsigned long>(YwThread::getCurrentThreadID()));
}

bool EvEvent::setupConnection(bool)
{
    disconnectedAtFork.store(false);
    Section hold(state().setupConnectionCS);
    CZeSocket socket;
    if (currentSocket().IsValid())
        return true;
    const int type = appType.load();
    switch (type) {
    case 1:
    case 3:
    case 7:
    case 20:
        if (!connectToEventManager(&socket))
            return false;
        storeRoute(socket, type);
        if (void (*hook)() = g_setupStoredHook.load())
            hook();
        return true;
    case 2:
    case 6:
        if (!SetupConnectionWithYWD())
            return false;
        storeRoute(socket, type);
        return true;
    case 4:
        markReady(type);
        return true;
    default:
        if (type > 0)
            DebugLvl("EvEvent::setupConnection", 2, "WARNING: Invalid application type [%d].", type);
        return false;
    }
}

bool EvEvent::SetupConnectionWithYWD()
{
    if (SendToYwd_f fn = g_fpSendToYwd.load()) {
        DebugLvl(kYwdTag, 0, "SendToYWD is already located at [%p]", reinterpret_cast<void*>(fn));
        return true;
    }
    if (g_bDoNotLoadLibrary.load()) {
        DebugLvl(kYwdTag, 0, "bDoNotLoadLibrary is set");
        return true;
    }
    std::lock_guard<std::mutex> hold(g_libraryLock);
    YWPI_Base base;
    const char* home = base.getHomeDirectory();
    // Only an absolute home: a relative one would load from the working directory.
    if (home != nullptr && home[0] == '/' && g_hYwSessionLibrary == nullptr) {
        const struct {
            const char* line;
            const char* between;
        } candidates[] = {{"Loading library under Base32", "32/"},
                          {"Loading library under Base64", "64/"},
                          {"Loading library under Base", "/"}};
        for (const auto& c : candidates) {
            DebugLvl(kYwdTag, 0, "%s", c.line);
            const std::string path = std::string(home) + c.between + kSessionLibrary;
            g_hYwSessionLibrary = dlopen(path.c_str(), RTLD_LAZY);
            if (g_hYwSessionLibrary != nullptr)
                break;
        }
    }
    if (g_hYwSessionLibrary == nullptr) {
        DebugLvl(kYwdTag, 0, "Library loading failed");
        return false;
    }
    auto fn = reinterpret_cast<SendToYwd_f>(dlsym(g_hYwSessionLibrary, "SendToYWD"));
    if (fn == nullptr) {
        DebugLvl(kYwdTag, 0, "Unable to set up function pointer for [%s]", "SendToYWD");
        dlclose(g_hYwSessionLibrary);
        g_hYwSessionLibrary = nullptr;
        return false;
    }
    g_fromLibrary.store(true);
    g_fpSendToYwd.store(fn);
    return true;
}

void EvEvent::SetSendToYwd(SendToYwd_f fn)
{
    g_fromLibrary.store(false);
    g_fpSendToYwd.store(fn);
}

void EvEvent::SetDoNotLoadLibrary(bool on) { g_bDoNotLoadLibrary.store(on); }

bool EvEvent::FreeYwSessionLibrary()
{
    std::lock_guard<std::mutex> hold(g_libraryLock);
    if (g_hYwSessionLibrary == nullptr)
        return false;
    // A function of a closed library must never be called again.
    if (g_fromLibrary.exchange(false))
        g_fpSendToYwd.store(nullptr);
    const bool closed = dlclose(g_hYwSessionLibrary) == 0;
    g_hYwSessionLibrary = nullptr;
    return closed;
}

void EvEvent::initEvmgrcEvents(EvmgrsEventQueue* queue, YwCriticalSection* lock, YwEvent* event)
{
    g_evmgrcEventsCS.store(lock);
    g_evmgrcEvents.store(queue);
    g_evmgrcEventsEvent.store(event);
}

void EvEvent::routeToQueue(const MsgEvent* record, const char* tag, const char* failure)
{
    EvmgrsEventQueue* queue = g_evmgrcEvents.load();
    YwCriticalSection* lock = g_evmgrcEventsCS.load();
    YwEvent* event = g_evmgrcEventsEvent.load();
    EvmgrsMsgEvent element;
    memset(&element, 0, sizeof element);
    uint32_t size = record->totalSize;
    if (size > sizeof element.bytes - 1)
        size = sizeof element.bytes - 1;
    memcpy(element.bytes, record, size);
    lock->enter(true);
    try {
        queue->push(element);
    } catch (...) {
        DebugLvl(tag, 0, "%s", failure);
    }
    lock->leave();
    recordLine(*this, tag, 8, "Pushed event into queue", element.bytes);
    event->set();
}

void EvEvent::handleMsgEvent(MsgEvent* record)
{
    const int type = appType.load();
    if (type == 2 || type == 6) {
        if (SendToYwd_f fn = g_fpSendToYwd.load()) {
            recordLine(*this, kHandleTag, 10, "Sending event", reinterpret_cast<const unsigned char*>(record));
            fn(kMsgEvent, record, record->totalSize);
        } else {
            DebugLvl(kHandleTag, 0, "Connection with YWD is not yet setup");
        }
        return;
    }
    if (type == 3 || type == 20) {
        if (g_evmgrcEventsCS.load() == nullptr || g_evmgrcEvents.load() == nullptr ||
            g_evmgrcEventsEvent.load() == nullptr) {
            DebugLvl(kHandleTag, 0, "Event queue is not initialized.");
            return;
        }
        routeToQueue(record, kHandleTag, "Exception adding evmgrs event to queue.");
        return;
    }
    if (!ready.load())
        return;
    reconnectAfterFork();
    CZeSocket socket;
    unsigned long long generation = 0;
    bool sent;
    int kind = 0;
    {
        // Threads that share this client share its error fields: each resets, sets and reads
        // them for its own send under the send lock, or one would judge another's failure.
        Section hold(sharedSendLock());
        m_errorKind = 0;
        m_win32Code = 0;
        socket = currentSocket(&generation);
        if (!socket.IsValid()) {
            clearReadyWithout(generation);
            return;
        }
        sent = sendMessage(socket, static_cast<int>(kMsgEvent), record, record->totalSize);
        getLastErrors(&kind, nullptr);
    }
    // A record the encoder refused was never written; any other failure leaves the stream
    // broken or out of step.
    if (!sent && kind != ErrEncode) {
        if (void (*hook)() = g_failedSendHook.load())
            hook();
        dropSocket(socket, generation);
    }
}

void EvEvent::enqueueMsgEvent(MsgEvent* record)
{
    static const char kTag[] = "::enqueueMsgEvent";
    if (g_evmgrcEventsCS.load() == nullptr || g_evmgrcEvents.load() == nullptr ||
        g_evmgrcEventsEvent.load() == nullptr) {
        DebugLvl(kTag, 0, "YwLib uninitialized with CS, Queue, Event");
        return;
    }
    if (record == nullptr) {
        DebugLvl(kTag, 0, "NULL input");
        return;
    }
    DebugLvl(kTag, 8, "msge->totalSize = [%d]", static_cast<int>(record->totalSize));
    routeToQueue(record, kTag, "Exception adding YWD event to queue.");
}

bool EvEvent::getReady() { return eventInitialized.load() && ready.load(); }
void EvEvent::setReady() { ready.store(true); }
void EvEvent::setServerOnline() { ready.store(true); }
void EvEvent::setServerOffline() { ready.store(false); }

CZeSocket EvEvent::getSocket()
{
    reconnectAfterFork();
    return currentSocket();
}

void EvEvent::setSocket(CZeSocket socket)
{
    Section hold(state().socketLock);
    state().mySocket = CZeSocket();
    state().mySocket = socket;
    ++state().generation;
    if (!socket.IsValid())
        ready.store(false);
}

void EvEvent::terminate()
{
    state().stopRetryThreads();
    switch (appType.load()) {
    case 3:
    case 4:
    case 7:
        return;
    default:
        closeSocket();
        ready.store(false);
    }
}

void EvEvent::disconnect()
{
    switch (appType.load()) {
    case 1:
    case 3:
    case 4:
    case 7:
        return;
    default:
        closeSocket();
    }
}

void EvEvent::closeHandles() { EvDebug::finalize(); }

void EvEvent::reconnectAfterFork()
{
    if (!disconnectedAtFork.load())
        return;
    EvEvent event;
    event.DebugLvl("reconnectAfterFork()", 0, "reconnectAfterFork(): reconnecting to EvMgrC");
    event.setupConnection(true);
    disconnectedAtFork.store(false);
}

bool EvEvent::isOperationCancelled(long long jobId)
{
    const int type = appType.load();
    if (type == 3 || type == 20) {
        Error(kCancelTag, "ERROR: In context of EvMgrC, call isOperationCancelled rather than EvEvent::isOperationCancelled");
        return false;
    }
    if (!ready.load()) {
        Error(kCancelTag, "Unable to perform request because app [%s] has not initialized with EvEvent",
              getApplicationName());
        return false;
    }
    Section hold(state().cancelledOpsCS);
    unsigned long long generation = 0;
    const CZeSocket socket = currentSocket(&generation);
    // The exchange keeps its error state apart from this client's, which the threads sharing the
    // client write under the send lock.
    EvSocket exchange(boundInstance());
    if (!socket.IsValid()) {
        Error(kCancelTag, "Failed to submit request to EvMgrC");
        clearReadyWithout(generation);
        return false;
    }
    if (inputPending(socket)) {
        Error(kCancelTag, "Unread input on the connection to EvMgrC before a request; dropping the connection");
        dropSocket(socket, generation);
        return false;
    }
    const uint64_t body = static_cast<uint64_t>(static_cast<uint32_t>(jobId));
    bool sent;
    {
        Section send(sharedSendLock());
        sent = exchange.sendMessage(socket, kMsgCancelQuery, &body, sizeof body);
    }
    if (!sent) {
        Error(kCancelTag, "Failed to submit request to EvMgrC");
        int kind = 0;
        exchange.getLastErrors(&kind, nullptr);
        if (kind != ErrEncode)
            dropSocket(socket, generation);
        return false;
    }
    // One byte of room more than the answer has, so that a longer answer shows.
    unsigned char answer[kCancelAnswerSize + 1];
    memset(answer, 0, sizeof answer);
    uint32_t answerType = 0;
    uint32_t size = sizeof answer;
    if (!exchange.receiveMessage(socket, &answerType, answer, &size)) {
        int kind = 0, code = 0;
        exchange.getLastErrors(&kind, &code);
        Error(kCancelTag, "Failed to receive the answer from EvMgrC (error kind %d, code %d, %u bytes)", kind, code,
              static_cast<unsigned int>(size));
        dropSocket(socket, generation);
        return false;
    }
    if (answerType != static_cast<uint32_t>(kMsgCancelQuery) || size != kCancelAnswerSize) {
        // Not the answer to this request: the exchange is out of step.
        Error(kCancelTag, "Unexpected answer from EvMgrC (type %u, %u bytes); dropping the connection",
              static_cast<unsigned int>(answerType), static_cast<unsigned int>(size));
        dropSocket(socket, generation);
        return false;
    }
    if (get32(answer + 12) != 0) {
        // The text ends within the body, whatever the peer sent.
        answer[kCancelAnswerSize] = '\0';
        Error(kCancelTag, "Error [%s] returned from EvMgrC", reinterpret_cast<const char*>(answer + 16));
        return false;
    }
    return get32(answer + 8) != 0;
}

void EvEvent::ForkHandler::prepare() {}
void EvEvent::ForkHandler::parent() {}

void EvEvent::ForkHandler::child()
{
    // The parent's retry thread does not exist here; its object is left alone.
    state().retryThread = nullptr;
    state().retryRunning = false;
    Section hold(state().socketLock);
    if (state().mySocket.IsValid()) {
        // Closed without a shutdown: the parent still uses the connection.
        state().mySocket.Close();
        state().mySocket = CZeSocket();
        ++state().generation;
        ready.store(false);
        disconnectedAtFork.store(true);
    }
}

namespace evtesthooks {

void setRetryPauseMs(long ms) { g_retryPauseMs.store(ms); }
void setFailedSendHook(void (*hook)()) { g_failedSendHook.store(hook); }
void setSetupStoredHook(void (*hook)()) { g_setupStoredHook.store(hook); }

void resetEventClient()
{
    state().stopRetryThreads();
    EvEvent::setSocket(CZeSocket());
    EvEvent::appType.store(-1);
    EvEvent::eventInitialized.store(false);
    EvEvent::ready.store(false);
    EvEvent::disconnectedAtFork.store(false);
    EvEvent::hubserver[0] = '\0';
    g_fromLibrary.store(false);
    g_fpSendToYwd.store(nullptr);
    g_bDoNotLoadLibrary.store(false);
    g_failedSendHook.store(nullptr);
    g_setupStoredHook.store(nullptr);
    EvEvent::initEvmgrcEvents(nullptr, nullptr, nullptr);
}

void setEventInitialized(bool on) { EvEvent::eventInitialized.store(on); }

} // namespace evtesthooks

namespace evshared {

CZeSocket socket(unsigned long long* generation)
{
    EvEvent::reconnectAfterFork();
    return currentSocket(generation);
}

bool setup()
{
    EvEvent client;
    return client.setupConnection(false);
}

void drop(const CZeSocket& failed, unsigned long long generation) { dropSocket(failed, generation); }

void disconnect()
{
    EvEvent client;
    client.disconnect();
}

YwCriticalSection& sendLock() { return EvEvent::sharedSendLock(); }
int applicationType() { return EvEvent::appType.load(); }

} // namespace evshared
