/*
 * Starts, joins, detaches and cancels pthreads, and keeps the process's fork handlers and
 * thread-exit callbacks. start() passes a heap record to start_func(), which runs the caller's
 * function, logs an exception that escapes it and then runs the exit callbacks. Object and thread
 * co-own a YwThreadShared block, so either may end first. The fork handlers hang on a single
 * pthread_atfork() registration: prepare runs newest first, parent and child oldest first. Where
 * both list mutexes are held, ywtax_mutex is taken before hnd_mutex.
 */
#include "threads/YwThread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "threads/YwSyncSupport.h"
#include "threads/YwUpwardHooks.h"
#include "ywthread.h"

// State shared by a YwThread object and its thread: the object may be destroyed (or the
// thread detached) while the thread runs.
struct YwThreadShared {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // True until the start routine ends; guards signals and cancels of a detached thread,
    // whose handle is invalid once it has ended. Changed only under the mutex.
    std::atomic<bool> alive{true};
    // The cooperative half of terminateThread(): the thread's own code sees it through
    // terminateRequested().
    std::atomic<bool> stop{false};
};

namespace {

// Belongs to start() until pthread_create() succeeds, and from then on to start_func(), which
// deletes it.
struct StartRecord {
    YwThread::ThreadFunc_f fn;
    void* arg;
    boost::shared_ptr<YwThreadShared> shared;
};

// Points into the block that start_func() holds for as long as the thread's function runs. It
// stays null in a thread that was not started through YwThread.
thread_local YwThreadShared* t_pCurrentShared = nullptr;

// Marks the thread ended on every way out of the start routine, cancellation included.
class EndMark {
public:
    explicit EndMark(YwThreadShared* shared) : m_pShared(shared) {}
    ~EndMark()
    {
        if (m_pShared == nullptr)
            return;
        // Waits here while toLiveThread() is signalling this thread, so the thread cannot end, nor
        // its handle become invalid, in the middle of that call.
        pthread_mutex_lock(&m_pShared->mutex);
        m_pShared->alive = false;
        pthread_mutex_unlock(&m_pShared->mutex);
        t_pCurrentShared = nullptr;
    }

private:
    YwThreadShared* m_pShared;
};

// Sends a signal or cancel only to a thread that has not ended; ESRCH otherwise.
int toLiveThread(YwThreadShared* shared, pthread_t handle, int (*op)(pthread_t, int), int arg)
{
    if (shared == nullptr)
        return op(handle, arg);
    pthread_mutex_lock(&shared->mutex);
    // The mutex stays locked across the call: alive cannot turn false between the test and the
    // signal.
    int rc = shared->alive ? op(handle, arg) : ESRCH;
    pthread_mutex_unlock(&shared->mutex);
    return rc;
}

int cancelOp(pthread_t handle, int)
{
    return pthread_cancel(handle);
}

int killOp(pthread_t handle, int sig)
{
    return pthread_kill(handle, sig);
}

// ---- fork gate ----
struct HandlerNode {
    HandlerNode* next;
    HandlerNode* prev;
    // Any of the three may be null; that phase then skips the node.
    void (*prepare)();
    void (*parent)();
    void (*child)();
};

std::atomic<int> g_gateRegistered{0};
// Set when the gate is registered and again in each forked child, which thereby reports its own
// pid.
int main_thread_pid = 0;
// Statically initialised, as is the list below, because handlers are already added while static
// constructors run.
pthread_mutex_t hnd_mutex = PTHREAD_MUTEX_INITIALIZER;
HandlerNode* hnd_list_head = nullptr;
HandlerNode* hnd_list_tail = nullptr;

// ---- thread-exit list ----
pthread_mutex_t ywtax_mutex = PTHREAD_MUTEX_INITIALIZER;
// A pointer created on first use, so that a callback can be added before this file's own
// constructors have run.
std::vector<std::pair<void (*)(void*), void*>>* ywtax_list = nullptr;

void gatePrepare()
{
    // No other thread holds the exit list across the fork (an exiting thread runs its callbacks
    // under it). Taken first: those callbacks may take what the prepare handlers take.
    pthread_mutex_lock(&ywtax_mutex);
    // Held until after the fork, so the three phases see the same list. A prepare or parent
    // handler must not add handlers: it would block on this mutex.
    pthread_mutex_lock(&hnd_mutex);
    // Backwards from the tail: with A registered before B, the order is B, A here and A, B after
    // the fork. What A locks is thus taken last and given back first.
    for (HandlerNode* n = hnd_list_tail; n != nullptr; n = n->prev)
        if (n->prepare != nullptr)
            n->prepare();
}

void gateParent()
{
    for (HandlerNode* n = hnd_list_head; n != nullptr; n = n->next)
        if (n->parent != nullptr)
            n->parent();
    pthread_mutex_unlock(&hnd_mutex);
    pthread_mutex_unlock(&ywtax_mutex);
}

void gateChild()
{
    // The forking thread took both in gatePrepare and is the child's only thread: it unlocks
    // them, rather than initialising them again over their locked state (which POSIX leaves
    // undefined).
    pthread_mutex_unlock(&hnd_mutex);
    pthread_mutex_unlock(&ywtax_mutex);
    for (HandlerNode* n = hnd_list_head; n != nullptr; n = n->next)
        if (n->child != nullptr)
            n->child();
    main_thread_pid = getpid();
}

YwThreadAtForkGate atfork_gate;
YwThreadAtExit ywtax;

} // namespace

// ---------------------------------------------------------------------------------------------
// YwThread

YwThread::YwThread() : m_bDetached(false), m_bRunning(false), m_hThread(0), m_uStackSize(s_defaultStackSize) {}

// A joinable thread that is still attached is let go, not stopped: it runs on and frees its own
// resources when it ends.
YwThread::~YwThread()
{
    if (m_bRunning && !m_bDetached)
        detachThread();
}

YwThreadResult YwThread::createThread(ThreadFunc_f fn, void* arg)
{
    return start(fn, arg, false);
}

YwThreadResult YwThread::createDetachedThread(ThreadFunc_f fn, void* arg)
{
    return start(fn, arg, true);
}

YwThreadResult YwThread::start(ThreadFunc_f fn, void* arg, bool detached)
{
    const std::string name = detached ? "YwThread::createDetachedThread()" : "YwThread::createThread()";
    // m_bRunning goes back to false in joinThread() and terminateThread(), not when the thread's
    // function returns. A finished thread must therefore still be joined before this object can
    // start another.
    if (m_bRunning) {
        m_strLastError = name + ": The thread is already running.";
        return YwThreadResult::Failure;
    }

    YwUpwardHooks::runAfterForkReconnect();

    boost::shared_ptr<YwThreadShared> shared = boost::make_shared<YwThreadShared>();
    StartRecord* record = new (std::nothrow) StartRecord{fn, arg, shared};
    if (record == nullptr) {
        m_strLastError = name + ": Failed to create thread:\n" + ywSysErrorText(ENOMEM);
        return YwThreadResult::Failure;
    }

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    // Kept apart from rc, which later steps overwrite: the attributes must be destroyed even if
    // one of those steps fails.
    const bool attrReady = (rc == 0);
    // From here on the first failing step leaves its code in rc and the remaining ones are
    // skipped, so a single error branch serves them all.
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attr, m_uStackSize);
    if (rc == 0 && detached)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0 && detached)
        rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_t handle = 0;
    // After a success the record is the new thread's and may already be deleted; it must not be
    // touched here again.
    if (rc == 0)
        rc = pthread_create(&handle, &attr, &YwThread::start_func, record);
    if (attrReady)
        pthread_attr_destroy(&attr);

    if (rc != 0) {
        m_strLastError = name + ": Failed to create thread:\n" + ywSysErrorText(rc);
        // No thread was created, so nobody else will free the record.
        delete record;
        return YwThreadResult::Failure;
    }
    // The members change only after success, so a failed start leaves the object ready for another
    // try.
    m_hThread = handle;
    m_bDetached = detached;
    m_bRunning = true;
    m_pShared = shared;
    return YwThreadResult::Success;
}

YwThreadResult YwThread::joinThread(void** result)
{
    // Nothing to join counts as success, and *result is then left unwritten.
    if (!m_bRunning)
        return YwThreadResult::Success;
    if (m_bDetached) {
        m_strLastError = "YwThread::joinThread(): Can't join a detached thread.";
        return YwThreadResult::Failure;
    }
    // Blocks until the thread has ended. For a cancelled thread, *result receives
    // PTHREAD_CANCELED. If the join fails, the members keep their values.
    int rc = pthread_join(m_hThread, result);
    if (rc != 0) {
        m_strLastError = "YwThread::joinThread(): Failed to join thread:\n" + ywSysErrorText(rc);
        return YwThreadResult::Failure;
    }
    m_hThread = 0;
    m_bDetached = false;
    m_bRunning = false;
    m_pShared.reset();
    return YwThreadResult::Success;
}

YwThreadResult YwThread::detachThread()
{
    if (!m_bRunning)
        return YwThreadResult::Success;
    if (m_bDetached) {
        m_strLastError = "YwThread::detachThread(): Can't detach a detached thread.";
        return YwThreadResult::Failure;
    }
    int rc = pthread_detach(m_hThread);
    if (rc != 0) {
        m_strLastError = "YwThread::detachThread(): Failed to detach thread:\n" + ywSysErrorText(rc);
        return YwThreadResult::Failure;
    }
    // m_bRunning stays true: the object still refers to the thread and can cancel it, while a
    // later join or second detach is refused and the destructor leaves it alone.
    m_bDetached = true;
    return YwThreadResult::Success;
}

// Success means that the end was requested, not that it has happened: the cancel is deferred and
// takes effect at the thread's next cancellation point. The object gives up its hold on the thread
// either way and can start a new one.
YwThreadResult YwThread::terminateThread()
{
    if (!m_bRunning)
        return YwThreadResult::Success;
    // Set before the cancel, so that a thread which polls terminateRequested() can also stop by
    // itself.
    if (m_pShared)
        m_pShared->stop.store(true);
    int rc = toLiveThread(m_pShared.get(), m_hThread, cancelOp, 0);
    // ESRCH means the thread had already ended, which is the wanted outcome; a joinable one is
    // still reaped below.
    if (rc != 0 && rc != ESRCH) {
        m_strLastError = "YwThread::terminateThread(): Failed to cancel thread:\n" + ywSysErrorText(rc);
        return YwThreadResult::Failure;
    }
    if (!m_bDetached) {
        // Never leave a joinable thread behind: reap it when it has ended, else let it
        // release itself when the cancel takes effect.
        if (pthread_tryjoin_np(m_hThread, nullptr) != 0)
            pthread_detach(m_hThread);
    }
    m_bDetached = false;
    m_bRunning = false;
    return YwThreadResult::Success;
}

YwThreadResult YwThread::suspendThread()
{
    if (!m_bRunning)
        return YwThreadResult::Success;
    m_strLastError = "YwThread::suspendThread(): Failed to suspend thread:\n"
                     "Suspending a single thread is not supported: SIGSTOP would stop the whole process.";
    return YwThreadResult::Failure;
}

YwThreadResult YwThread::resumeThread()
{
    if (!m_bRunning)
        return YwThreadResult::Success;
    int rc = toLiveThread(m_pShared.get(), m_hThread, killOp, SIGCONT);
    // Unlike in terminateThread(), ESRCH is an error here: a thread that has ended cannot be
    // resumed.
    if (rc != 0) {
        m_strLastError = "YwThread::resumeThread(): Failed to resume thread:\n" + ywSysErrorText(rc);
        return YwThreadResult::Failure;
    }
    return YwThreadResult::Success;
}

// Works on a bare handle, without the alive flag that guards the member version. The caller must
// make sure that the id still names a thread that has not been joined and, if detached, has not
// ended.
YwThreadResult YwThread::terminateThread(unsigned long id, std::string& error)
{
    if (id == 0) {
        error = "Invalid thread ID";
        return YwThreadResult::Failure;
    }
    int rc = pthread_cancel(static_cast<pthread_t>(id));
    if (rc != 0) {
        error = "Failed to cancel thread: " + ywSysErrorText(rc);
        return YwThreadResult::Failure;
    }
    return YwThreadResult::Success;
}

void YwThread::atfork(void (*prepare)(), void (*parent)(), void (*child)())
{
    YwThreadAtForkGate::addHandlers(prepare, parent, child);
}

void YwThread::addAtExitCB(void (*fn)(void*), void* arg)
{
    YwThreadAtExit::add(fn, arg);
}

void YwThread::delAtExitCB(void (*fn)(void*), void* arg)
{
    YwThreadAtExit::del(fn, arg);
}

int YwThread::getMainThreadPID()
{
    return main_thread_pid;
}

// Keeps the low 32 bits of the handle: 0x7f12a4b3c700 becomes 0xa4b3c700. The result cannot be
// turned back into a pthread_t, and it differs from pthread2threadId(), which keeps the full
// value.
uint32_t YwThread::getCurrentThreadID()
{
    return static_cast<uint32_t>(pthread_self());
}

uint64_t YwThread::pthread2threadId(const unsigned long& handle)
{
    return static_cast<uint64_t>(handle);
}

bool YwThread::terminateRequested()
{
    YwThreadShared* shared = t_pCurrentShared;
    return shared != nullptr && shared->stop.load();
}

// The forced-unwind object of a cancellation has no address the sanitizer accepts when it is
// bound to the catch clause's reference; the clause only rethrows it.
__attribute__((no_sanitize("null"))) void* YwThread::start_func(void* recordPtr)
{
    StartRecord* record = static_cast<StartRecord*>(recordPtr);
    ThreadFunc_f fn = record->fn;
    void* arg = record->arg;
    boost::shared_ptr<YwThreadShared> shared;
    // Takes over the reference, so the record can be deleted before the caller's function runs; a
    // cancel that unwinds out of that function then leaks nothing.
    shared.swap(record->shared);
    delete record;

    // Declared after shared and so destroyed before it: the block still exists while the
    // destructor locks its mutex.
    EndMark endMark(shared.get());
    t_pCurrentShared = shared.get();

    // Deferred, never asynchronous: a cancel that lands inside malloc or while a lock is
    // held would corrupt the process.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);

    void* result = nullptr;
    // The forced-unwind clause must stay ahead of catch (...) and rethrow, since glibc aborts the
    // process when a cancellation is swallowed. A null fn simply gives a null result.
    try {
        if (fn != nullptr)
            result = fn(arg);
    } catch (abi::__forced_unwind&) {
        // Cancellation or pthread_exit: let the unwinding finish the thread.
        throw;
    } catch (const YwException& e) {
        int old;
        // Cancellation stays off from here to the end of the thread; a cancel during logging would
        // otherwise unwind past the exit callbacks.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        EvDebug dbg(nullptr);
        dbg.Error(e.getFunctionName(), "%s", e.getMessage());
        result = nullptr;
    } catch (const std::exception& e) {
        int old;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        EvDebug dbg(nullptr);
        dbg.Error("YwThread::start_func", "Thread ended by an exception: %s", e.what());
        result = nullptr;
    } catch (...) {
        int old;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
        EvDebug dbg(nullptr);
        dbg.Error("YwThread::start_func", "Thread ended by an unknown exception.");
        result = nullptr;
    }

    // The exit callbacks run under the list's mutex: no cancel may interrupt them.
    int old;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    // Reached after a normal return or a logged exception. Cancellation and pthread_exit() leave
    // through the rethrow above and skip the callbacks.
    YwThreadAtExit::call();
    return result;
}

pthread_t yw_thr_self()
{
    return pthread_self();
}

// ---------------------------------------------------------------------------------------------
// YwThreadAtForkGate

void YwThreadAtForkGate::init()
{
    int expected = 0;
    // The exchange succeeds for one caller only, so pthread_atfork() is called once however many
    // handlers are added.
    if (g_gateRegistered.compare_exchange_strong(expected, 1)) {
        main_thread_pid = getpid();
        pthread_atfork(gatePrepare, gateParent, gateChild);
    }
}

// Appends at the tail, which fixes the handler's place in all three phases. Duplicates are not
// filtered: handlers added twice run twice.
void YwThreadAtForkGate::addHandlers(void (*prepare)(), void (*parent)(), void (*child)())
{
    init();
    // Allocated before the mutex is taken, so a throwing new cannot leave it locked.
    HandlerNode* node = new HandlerNode{nullptr, nullptr, prepare, parent, child};
    pthread_mutex_lock(&hnd_mutex);
    node->prev = hnd_list_tail;
    if (hnd_list_tail != nullptr)
        hnd_list_tail->next = node;
    else
        hnd_list_head = node;
    hnd_list_tail = node;
    pthread_mutex_unlock(&hnd_mutex);
}

// ---------------------------------------------------------------------------------------------
// YwThreadAtExit

void YwThreadAtExit::init()
{
    pthread_mutex_lock(&ywtax_mutex);
    if (ywtax_list == nullptr)
        ywtax_list = new std::vector<std::pair<void (*)(void*), void*>>();
    pthread_mutex_unlock(&ywtax_mutex);
}

void YwThreadAtExit::add(void (*fn)(void*), void* arg)
{
    if (fn == nullptr)
        return;
    // Must come before the lock: init() takes the same mutex, which is not recursive.
    init();
    pthread_mutex_lock(&ywtax_mutex);
    bool present = false;
    // Function and argument together identify an entry: adding (f, a), (f, b) and (f, a) again
    // leaves two.
    for (const auto& entry : *ywtax_list)
        if (entry.first == fn && entry.second == arg)
            present = true;
    if (!present)
        ywtax_list->emplace_back(fn, arg);
    pthread_mutex_unlock(&ywtax_mutex);
}

// Since call() holds the mutex while it runs the callbacks, this waits for a round in progress.
// After it returns, no thread is still inside the removed callback.
void YwThreadAtExit::del(void (*fn)(void*), void* arg)
{
    if (fn == nullptr)
        return;
    init();
    pthread_mutex_lock(&ywtax_mutex);
    for (auto it = ywtax_list->begin(); it != ywtax_list->end(); ++it) {
        if (it->first == fn && it->second == arg) {
            ywtax_list->erase(it);
            // add() keeps the pairs unique, so there is no second match, and erase() has
            // invalidated the iterator.
            break;
        }
    }
    pthread_mutex_unlock(&ywtax_mutex);
}

// Runs the callbacks in the order they were added, on the ending thread. The mutex is held
// throughout, so callbacks of two ending threads never overlap, and a callback must not call add()
// or del(), which would block on it.
void YwThreadAtExit::call()
{
    init();
    pthread_mutex_lock(&ywtax_mutex);
    for (const auto& entry : *ywtax_list)
        entry.first(entry.second);
    pthread_mutex_unlock(&ywtax_mutex);
}

// ---------------------------------------------------------------------------------------------
// YwMutex

YwMutex::YwMutex()
{
    // Holds the first error of the set-up. Unless it is 0, lock() and unlock() return it without
    // touching the mutex, and the destructor has nothing to destroy.
    m_nStatus = pthread_mutexattr_init(&m_attr);
    if (m_nStatus == 0) {
        memset(&m_mutex, 0, sizeof m_mutex);
        m_nStatus = pthread_mutex_init(&m_mutex, &m_attr);
        if (m_nStatus != 0)
            pthread_mutexattr_destroy(&m_attr);
    }
}

YwMutex::~YwMutex()
{
    if (m_nStatus == 0) {
        pthread_mutex_destroy(&m_mutex);
        pthread_mutexattr_destroy(&m_attr);
    }
}

int YwMutex::lock()
{
    return m_nStatus != 0 ? m_nStatus : pthread_mutex_lock(&m_mutex);
}

int YwMutex::unlock()
{
    return m_nStatus != 0 ? m_nStatus : pthread_mutex_unlock(&m_mutex);
}

// ---------------------------------------------------------------------------------------------
// C interface

extern "C" {

// No exception may cross into C, so each failure comes back as null. On success the caller owns
// the handle and passes it to ywthread_destroy().
void* ywthread_create(void* (*fn)(void*), void* arg)
{
    YwThread* thread = nullptr;
    try {
        thread = new YwThread();
        if (thread->createThread(fn, arg) != YwThreadResult::Success) {
            delete thread;
            return nullptr;
        }
        return thread;
    } catch (...) {
        delete thread;
        return nullptr;
    }
}

// Destroying the handle does not end the thread: the destructor detaches one that is still
// joinable. Null is accepted.
void ywthread_destroy(void* handle)
{
    delete static_cast<YwThread*>(handle);
}

int ywthread_detach(void* handle)
{
    if (handle == nullptr)
        return 0;
    return static_cast<int>(static_cast<YwThread*>(handle)->detachThread());
}

void ywthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
{
    YwThread::atfork(prepare, parent, child);
}

int ywthread_get_main_thread_pid(void)
{
    return main_thread_pid;
}

} // extern "C"
