#pragma once
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include <boost/enable_shared_from_this.hpp>

#include "core/FXMutex.h"
#include "threads/YWThread.h"

class CKeepAliveManager;
class ClProxyMsg;
class YWOB_hStream;

// The state of the keep-alive manager, shared with its thread so that it outlives the
// manager's release while the thread still runs.
class CKeepAliveManagerPrivate : public boost::enable_shared_from_this<CKeepAliveManagerPrivate> {
public:
    typedef std::list<YWOB_hStream*> StreamList;

    CKeepAliveManagerPrivate(CKeepAliveManager* owner, int napMilliseconds, int napsPerCycle);

    StreamList::iterator findStream(YWOB_hStream* stream);
    // Under the lock: starts the thread when it is not running.
    void startThread();
    void stopThread();
    static void* threadFunction(void* argument);
    void Run();
    // A round that threw: logged, and no stream is left marked busy.
    void roundFailed(const char* what);
    // Waits at most the given time for the thread to end; true when it has.
    bool waitEnded(int milliseconds);
    // One keep-alive on one stream of this round, outside the manager's lock.
    void keepAlive(YWOB_hStream* stream, ClProxyMsg& check);
    // Until the thread is no longer sending on the stream.
    void waitNotBusy(YWOB_hStream* stream);

    CKeepAliveManager* m_pOwner;
    StreamList m_streams;
    mutable FXMutex m_lock;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bRunning;
    std::atomic<unsigned long> m_uCycles;
    // The stream the thread is sending on; set under m_lock while the stream is listed, cleared
    // under m_napLock.
    std::atomic<YWOB_hStream*> m_pBusy;
    YWThread m_thread;
    const int m_nNapMilliseconds;
    const int m_nNapsPerCycle;

    // Naps end early when the stop flag is set.
    std::mutex m_napLock;
    std::condition_variable m_napSignal;
};
