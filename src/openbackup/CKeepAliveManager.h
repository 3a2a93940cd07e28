#pragma once
#include <cstddef>

#include <boost/shared_ptr.hpp>

class YWOB_hStream;
class CKeepAliveManagerPrivate;

// Keeps idle streams alive: one background thread sends an empty service check (0x8015) on
// every registered stream once per cycle (twelve naps of five seconds). A stream leaves the
// list when a send on it fails, when the client interface next checks its handle, or when it
// is destroyed. The list does not own its streams.
//
// The thread sends on a copy of the list, outside the manager's lock, and takes each stream's
// lock with a timed try (a busy stream is skipped for the round): registering a stream never
// waits behind a keep-alive send, and checking one (which may end and free it) waits only for
// a send in progress on that stream. The manager's lock is never held while a stream's lock is
// taken.
class CKeepAliveManager {
public:
    // The process-wide manager, built on first use and destroyed at unload.
    static CKeepAliveManager& instance();

    // A manager with its own timing (the process-wide one uses 5000 ms, 12, 10 and 1000 ms).
    CKeepAliveManager(int napMilliseconds, int napsPerCycle, int shutdownTests, int shutdownNapMilliseconds);
    // Stops the thread and waits for it a bounded time; registered streams are let go.
    virtual ~CKeepAliveManager();

    // Registers a stream and starts the thread when it is not running.
    void addStream(YWOB_hStream* stream);
    // Unregisters a stream; nothing when it is not listed. With waitForSend (a stream that may be
    // destroyed) it also waits until the thread is no longer sending on it.
    void releaseStream(YWOB_hStream* stream, bool waitForSend = false);

    bool isListed(YWOB_hStream* stream) const;
    size_t streamCount() const;
    bool isThreadRunning() const;
    // Completed sending passes of the thread.
    unsigned long cycles() const;

private:
    CKeepAliveManager(const CKeepAliveManager&) = delete;
    CKeepAliveManager& operator=(const CKeepAliveManager&) = delete;

    boost::shared_ptr<CKeepAliveManagerPrivate> m_pPrivate;
    const int m_nShutdownTests;
    const int m_nShutdownNapMilliseconds;
};
