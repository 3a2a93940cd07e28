#pragma once
#include <pthread.h>
#include <stdint.h>

class YwMonitor;

// A packed reader/writer state whose waits use a monitor the caller passes to every call, so
// that several states can share one monitor. Bits 0-20 count read holds, bits 21-30 write
// holds, bit 31 marks a waiting writer. The write lock is recursive for its holder, who may
// also read. With a null monitor nothing is locked: only for a state no other thread touches.
class YwSplitRW {
public:
    YwSplitRW() : m_uState(0), m_writer(0) {}

    void readLock(YwMonitor* m);
    void readUnlock(YwMonitor* m);
    void writeLock(YwMonitor* m);
    void writeUnlock(YwMonitor* m);
    // Turns one write hold into one read hold.
    void downgrade(YwMonitor* m);

    unsigned int getReadCnt() const { return m_uState & kReadMask; }
    unsigned int getWriteCnt() const { return (m_uState & kWriteMask) >> kWriteShift; }
    bool writerWaiting() const { return (m_uState & kWriterWaiting) != 0; }

    static const uint32_t kReadMask = 0x1FFFFF;
    static const uint32_t kWriteShift = 21;
    static const uint32_t kWriteMask = 0x3FFU << 21;
    static const uint32_t kWriterWaiting = 0x80000000U;

private:
    void setRead(unsigned int r) { m_uState = (m_uState & ~kReadMask) | (r & kReadMask); }
    void setWrite(unsigned int w) { m_uState = (m_uState & ~kWriteMask) | ((w << kWriteShift) & kWriteMask); }
    bool callerIsWriter() const;

    uint32_t m_uState;
    pthread_t m_writer;
};
