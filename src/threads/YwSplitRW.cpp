/*
 * Keeps a reader/writer lock in one packed word, guarded by the monitor that each call enters
 * through Inside and leaves on return. A lock call that cannot proceed waits on that monitor and
 * tests the state again after waking. Unlocks and downgrades broadcast, because readers and
 * writers wait on the same monitor.
 */
#include "threads/YwSplitRW.h"

#include "threads/YwMonitor.h"
#include "threads/YwSyncSupport.h"

namespace {

class Inside {
public:
    Inside(YwMonitor* m, const char* function) : m_pMonitor(m), m_pszFunction(function)
    {
        if (m_pMonitor != nullptr)
            m_pMonitor->enter();
    }
    ~Inside()
    {
        if (m_pMonitor != nullptr)
            m_pMonitor->leave();
    }
    // Without a monitor nobody could ever wake the caller: refuse instead of hanging.
    void wait()
    {
        if (m_pMonitor == nullptr)
            YW_THROW(m_pszFunction, "A monitor is needed to wait for the lock.");
        m_pMonitor->wait();
    }
    void broadcast()
    {
        if (m_pMonitor != nullptr)
            m_pMonitor->broadcast();
    }

private:
    YwMonitor* m_pMonitor;
    const char* m_pszFunction;
};

} // namespace

// m_writer means something only while the write count is above zero, so the count is tested first.
bool YwSplitRW::callerIsWriter() const
{
    return getWriteCnt() > 0 && pthread_equal(m_writer, pthread_self());
}

void YwSplitRW::readLock(YwMonitor* m)
{
    Inside inside(m, "YwSplitRW::readLock");
    // Readers join active readers even while a writer waits, but never while another thread
    // holds the write lock (a writer's own read holds do not open the door to others).
    if (getReadCnt() > 0 && getWriteCnt() == 0) {
        setRead(getReadCnt() + 1);
        return;
    }
    if (callerIsWriter()) {
        setRead(getReadCnt() + 1);
        return;
    }
    // Once no holds are left, a waiting writer goes first; its mark is cleared when it gets the
    // lock.
    while (getWriteCnt() > 0 || (writerWaiting() && getReadCnt() == 0))
        inside.wait();
    setRead(getReadCnt() + 1);
}

void YwSplitRW::readUnlock(YwMonitor* m)
{
    Inside inside(m, "YwSplitRW::readUnlock");
    if (getReadCnt() == 0)
        return;
    setRead(getReadCnt() - 1);
    inside.broadcast();
}

void YwSplitRW::writeLock(YwMonitor* m)
{
    Inside inside(m, "YwSplitRW::writeLock");
    for (;;) {
        if (getReadCnt() == 0 && getWriteCnt() == 0) {
            // Sets the whole word to 0x200000: one write hold, no reads, mark cleared. Other
            // waiting writers set the mark again on their next pass.
            m_uState = 1U << kWriteShift;
            m_writer = pthread_self();
            return;
        }
        if (getReadCnt() == 0 && callerIsWriter()) {
            setWrite(getWriteCnt() + 1);
            m_uState &= ~kWriterWaiting;
            return;
        }
        m_uState |= kWriterWaiting;
        inside.wait();
    }
}

void YwSplitRW::writeUnlock(YwMonitor* m)
{
    Inside inside(m, "YwSplitRW::writeUnlock");
    if (getWriteCnt() == 0)
        return;
    setWrite(getWriteCnt() - 1);
    if (getWriteCnt() == 0)
        m_writer = 0;
    inside.broadcast();
}

void YwSplitRW::downgrade(YwMonitor* m)
{
    Inside inside(m, "YwSplitRW::downgrade");
    if (getWriteCnt() == 0)
        return;
    // Both counts change within one monitor entry, so no other writer gets in between: with no
    // writer waiting, 0x200000 becomes 0x200001, then 0x000001.
    setRead(getReadCnt() + 1);
    setWrite(getWriteCnt() - 1);
    if (getWriteCnt() == 0)
        m_writer = 0;
    inside.broadcast();
}
