/*
 * Runs one background thread that naps through a cycle, copies the list of registered streams and
 * sends a service check on those still listed when their turn comes. addStream lists a stream and
 * starts the thread; releaseStream, a failed send or the manager's destructor takes it off again.
 * Two locks divide the shared state: m_lock guards the list, while m_napLock and m_napSignal tell
 * waiters about the stop flag, the busy stream and the thread's end. A stream has to be unlisted
 * before anyone waits for it to stop being busy, or the thread could pick it up again.
 */
#include "openbackup/CKeepAliveManager.h"

#include <chrono>
#include <new>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"
#include "core/auto_lock.h"
#include "message/ClEmptyMsg.h"
#include "openbackup/CKeepAliveManagerPrivate.h"
#include "openbackup/YWOBTestHooks.h"
#include "openbackup/YWOB_hStream.h"

namespace {
// Twelve naps of 5000 ms put about 60 seconds between two rounds of the process-wide manager.
const int kNapMilliseconds = 5000;
const int kNapsPerCycle = 12;
const int kShutdownTests = 10;
const int kShutdownNapMilliseconds = 1000;
const int kStreamLockTryMilliseconds = 100;
} // namespace

// ---------------------------------------------------------------------------------------------
// CKeepAliveManagerPrivate

CKeepAliveManagerPrivate::CKeepAliveManagerPrivate(CKeepAliveManager* owner, int napMilliseconds, int napsPerCycle)
    : m_pOwner(owner), m_bStop(false), m_bRunning(false), m_uCycles(0), m_pBusy(nullptr),
      m_nNapMilliseconds(napMilliseconds > 0 ? napMilliseconds : kNapMilliseconds),
      m_nNapsPerCycle(napsPerCycle > 0 ? napsPerCycle : kNapsPerCycle)
{
}

// The caller holds m_lock, and keeps holding it while it uses the iterator. Only pointers are
// compared, so a stream from an old copy of the list can be looked up even after it was destroyed.
CKeepAliveManagerPrivate::StreamList::iterator CKeepAliveManagerPrivate::findStream(YWOB_hStream* stream)
{
    for (StreamList::iterator it = m_streams.begin(); it != m_streams.end(); ++it)
        if (*it == stream)
            return it;
    return m_streams.end();
}

void CKeepAliveManagerPrivate::startThread()
{
    if (m_bRunning.load())
        return;
    m_bStop.store(false);
    ZE_LOG(3, "Starting keep alive thread.");
    // The thread owns one reference from before it starts, so the state outlives the manager
    // whatever the timing.
    boost::shared_ptr<CKeepAliveManagerPrivate>* self =
        new (std::nothrow) boost::shared_ptr<CKeepAliveManagerPrivate>(shared_from_this());
    // Without memory the stream stays listed but no thread runs; the next addStream of another
    // stream tries again.
    if (self == nullptr)
        return;
    // Set before the thread exists: set afterwards, it could overwrite the false that a thread
    // which had already ended stored, and the manager would then never start another.
    m_bRunning.store(true);
    if (!m_thread.createThread(&CKeepAliveManagerPrivate::threadFunction, self)) {
        m_bRunning.store(false);
        // No thread took the reference over, so it is released here; on success threadFunction
        // deletes it.
        delete self;
        ZE_LOG(-1, "Failed to start keep alive thread: %s", m_thread.getLastError().c_str());
    }
}

void CKeepAliveManagerPrivate::stopThread()
{
    {
        // The flag changes under m_napLock so that a napping thread can't test it, miss the
        // notification and then sleep out its full nap.
        std::lock_guard<std::mutex> guard(m_napLock);
        m_bStop.store(true);
    }
    m_napSignal.notify_all();
}

void* CKeepAliveManagerPrivate::threadFunction(void* argument)
{
    boost::shared_ptr<CKeepAliveManagerPrivate>* self =
        static_cast<boost::shared_ptr<CKeepAliveManagerPrivate>*>(argument);
    // This local copy keeps the state alive until the function returns, including the last
    // notification below.
    boost::shared_ptr<CKeepAliveManagerPrivate> me = *self;
    delete self;
    // Nothing ends the process from this thread: a failed round is logged and the next one runs.
    for (;;) {
        // After an exception Run starts from its first nap, so a failing round is followed by a
        // full cycle of waiting and not by an immediate retry. The failed round is not added to
        // m_uCycles.
        try {
            me->Run();
            break;
        } catch (const std::exception& caught) {
            me->roundFailed(caught.what());
        } catch (...) {
            me->roundFailed("unknown exception");
        }
    }
    {
        std::lock_guard<std::mutex> guard(me->m_napLock);
        me->m_bRunning.store(false);
    }
    me->m_napSignal.notify_all();
    return nullptr;
}

void CKeepAliveManagerPrivate::roundFailed(const char* what)
{
    try {
        ZE_LOG(-1, "Keep alive round failed: %s", what);
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> guard(m_napLock);
        m_pBusy.store(nullptr);
    }
    // Naps, waitNotBusy and waitEnded share this one condition variable, so every waiter is woken
    // and tests its own condition; waking just one might reach the wrong one.
    m_napSignal.notify_all();
}

void CKeepAliveManagerPrivate::Run()
{
    ClEmptyMsg check(CL_MSG_SERVICE_CHECK);
    for (;;) {
        for (int nap = 0; nap < m_nNapsPerCycle; ++nap) {
            std::unique_lock<std::mutex> napGuard(m_napLock);
            if (m_bStop.load()) {
                napGuard.unlock();
                ZE_LOG(3, "Keep alive thread ended");
                return;
            }
            // A stop during the last nap leaves this loop without passing the test above. The test
            // in the sending loop then skips the streams, and the first nap of the next cycle ends
            // the thread.
            m_napSignal.wait_for(napGuard, std::chrono::milliseconds(m_nNapMilliseconds),
                                 [this] { return m_bStop.load(); });
        }

        // A copy of the list: a send may take as long as the connection's send bound, and
        // neither registering nor checking a stream may wait for it.
        StreamList round;
        {
            auto_lock guard(m_lock);
            round = m_streams;
        }
        for (YWOB_hStream* stream : round) {
            if (m_bStop.load())
                break;
            keepAlive(stream, check);
        }
        ZE_LOG(5, "%zu streams visited", round.size());
        m_uCycles.fetch_add(1);
    }
}

void CKeepAliveManagerPrivate::keepAlive(YWOB_hStream* stream, ClProxyMsg& check)
{
    {
        // Only a stream still listed may be touched: its destructor unlists it first and then
        // waits while it is the busy one.
        auto_lock guard(m_lock);
        if (findStream(stream) == m_streams.end())
            return;
        // Marked while m_lock is still held: a release that comes later finds the stream either
        // not yet busy and unlists it in time, or already busy and can wait for it.
        m_pBusy.store(stream);
    }
    YWOBProbes::call(YWOBProbes::current().keepAliveBusy, stream);
    bool failed = false;
    {
        // A stream busy with its caller's own work needs no keep-alive this round.
        auto_lock streamGuard(stream->streamLock(), false);
        // A stream that stays locked costs the round at most 100 ms, so 20 such streams delay it
        // by about 2 seconds. It is skipped with failed still false and remains listed.
        if (streamGuard.TryLock(CTimeInterval::FromMilliseconds(kStreamLockTryMilliseconds))) {
            CZeError sent = stream->sendMessage(&check);
            failed = sent.IsError();
            if (!failed)
                ZE_LOG(5, "Keep alive sent to stream %p", static_cast<void*>(stream));
        } else {
            ZE_LOG(5, "Stream %p busy; no keep alive this round", static_cast<void*>(stream));
        }
    }
    // The stream's lock is released by now, so m_lock can be taken without holding both. The
    // stream is looked up again because it may have been released during the send; it is still
    // marked busy here, which holds back a destructor that waits.
    if (failed) {
        auto_lock guard(m_lock);
        StreamList::iterator it = findStream(stream);
        if (it != m_streams.end()) {
            ZE_LOG(0, "WARNING:error detected on stream %p while sending keep alive", static_cast<void*>(stream));
            stream->setKeepAliveEnabled(false);
            stream->setKeepAliveManager(nullptr);
            m_streams.erase(it);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_napLock);
        m_pBusy.store(nullptr);
    }
    m_napSignal.notify_all();
}

void CKeepAliveManagerPrivate::waitNotBusy(YWOB_hStream* stream)
{
    // Bounded by the stream's lock try and the connection's send bound.
    std::unique_lock<std::mutex> guard(m_napLock);
    m_napSignal.wait(guard, [this, stream] { return m_pBusy.load() != stream; });
}

bool CKeepAliveManagerPrivate::waitEnded(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_napLock);
    return m_napSignal.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !m_bRunning.load(); });
}

// ---------------------------------------------------------------------------------------------
// CKeepAliveManager

CKeepAliveManager& CKeepAliveManager::instance()
{
    static CKeepAliveManager s_manager(kNapMilliseconds, kNapsPerCycle, kShutdownTests, kShutdownNapMilliseconds);
    return s_manager;
}

CKeepAliveManager::CKeepAliveManager(int napMilliseconds, int napsPerCycle, int shutdownTests,
                                     int shutdownNapMilliseconds)
    : m_pPrivate(boost::make_shared<CKeepAliveManagerPrivate>(this, napMilliseconds, napsPerCycle)),
      m_nShutdownTests(shutdownTests > 0 ? shutdownTests : kShutdownTests),
      m_nShutdownNapMilliseconds(shutdownNapMilliseconds > 0 ? shutdownNapMilliseconds : kShutdownNapMilliseconds)
{
}

// With 10 tests of 1000 ms the thread gets at most nine waits, about 9 seconds, since the tenth
// test only logs the failure. A wait returns as soon as the thread ends.
CKeepAliveManager::~CKeepAliveManager()
{
    CKeepAliveManagerPrivate& p = *m_pPrivate;
    p.stopThread();

    bool waited = false;
    for (int test = 1; test <= m_nShutdownTests; ++test) {
        if (!p.m_bRunning.load())
            break;
        if (test == m_nShutdownTests) {
            ZE_LOG(-1, "WARNING: keep alive thread failed to stop.");
            break;
        }
        if (!waited) {
            ZE_LOG(0, "WARNING:shutting down while keep alive thread running. Will wait...");
            waited = true;
        }
        p.waitEnded(m_nShutdownNapMilliseconds);
    }
    const bool ended = !p.m_bRunning.load();
    if (waited && ended)
        ZE_LOG(0, "WARNING:keep alive thread stopped.");
    // Joined only once the thread has reported its end, so that a send that hangs can't hold up
    // the shutdown here.
    if (ended)
        p.m_thread.joinThread(0, nullptr);

    // Streams still listed outlive the manager: let them go so none calls back into it. The
    // lock is waited for with a bound, as the thread is.
    auto_lock guard(p.m_lock, false);
    // The product is formed as long long so that large settings don't overflow an int; the default
    // is 10 * 1000 = 10000 ms.
    if (!guard.TryLock(CTimeInterval::FromMilliseconds(static_cast<long long>(m_nShutdownTests) *
                                                         m_nShutdownNapMilliseconds))) {
        ZE_LOG(-1, "WARNING: keep alive list still locked at shutdown; streams left listed.");
    } else {
        for (CKeepAliveManagerPrivate::StreamList::iterator it = p.m_streams.begin(); it != p.m_streams.end(); ++it) {
            (*it)->setKeepAliveEnabled(false);
            (*it)->setKeepAliveManager(nullptr);
        }
        p.m_streams.clear();
        p.m_pOwner = nullptr;
        // The mutex lives inside the private object, which the reset below may destroy, so it is
        // unlocked first.
        guard.Unlock();
    }
    m_pPrivate.reset();
}

void CKeepAliveManager::addStream(YWOB_hStream* stream)
{
    if (stream == nullptr)
        return;
    CKeepAliveManagerPrivate& p = *m_pPrivate;
    auto_lock guard(p.m_lock);
    if (p.findStream(stream) != p.m_streams.end()) {
        ZE_LOG(2, "WARING: calling YWOB_StartKeepStreamAlive again for the same stream.");
        return;
    }
    ZE_LOG(7, "Adding stream %p to keep alive queue", static_cast<void*>(stream));
    // The flag is set before the stream is listed: a listed stream always reads as registered.
    stream->setKeepAliveManager(this);
    stream->setKeepAliveEnabled(true);
    p.m_streams.push_back(stream);
    // Started under m_lock, so two threads adding streams at once can't both find it stopped and
    // start it twice.
    p.startThread();
}

void CKeepAliveManager::releaseStream(YWOB_hStream* stream, bool waitForSend)
{
    CKeepAliveManagerPrivate& p = *m_pPrivate;
    {
        auto_lock guard(p.m_lock);
        CKeepAliveManagerPrivate::StreamList::iterator it = p.findStream(stream);
        if (it == p.m_streams.end())
            return;
        ZE_LOG(7, "Removing stream %p from keep alive queue", static_cast<void*>(stream));
        p.m_streams.erase(it);
        stream->setKeepAliveEnabled(false);
        stream->setKeepAliveManager(nullptr);
    }
    // The wait comes after m_lock is released: a failed send needs that lock before the thread
    // clears the busy mark, and holding it here would block both sides for good.
    if (waitForSend)
        p.waitNotBusy(stream);
}

bool CKeepAliveManager::isListed(YWOB_hStream* stream) const
{
    auto_lock guard(m_pPrivate->m_lock);
    return m_pPrivate->findStream(stream) != m_pPrivate->m_streams.end();
}

size_t CKeepAliveManager::streamCount() const
{
    auto_lock guard(m_pPrivate->m_lock);
    return m_pPrivate->m_streams.size();
}

bool CKeepAliveManager::isThreadRunning() const
{
    return m_pPrivate->m_bRunning.load();
}

unsigned long CKeepAliveManager::cycles() const
{
    return m_pPrivate->m_uCycles.load();
}
