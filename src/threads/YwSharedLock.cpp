/*
 * Builds a shared/exclusive lock from a counting semaphore, a gate and a published count. Both
 * acquire methods hold the gate while they wait for units, so acquirers pass one at a time;
 * release() does not take it and can therefore free the units they wait for.
 */
#include "threads/YwSharedLock.h"

#include "threads/YwCriticalSection.h"
#include "threads/YwSemaphore.h"

namespace {

class GateGuard {
public:
    explicit GateGuard(YwCriticalSectionH* gate) : m_pGate(gate) { m_pGate->enter(true); }
    ~GateGuard() { m_pGate->leave(); }

private:
    YwCriticalSectionH* m_pGate;
};

class MonitorGuard {
public:
    explicit MonitorGuard(YwMonitor& monitor) : m_monitor(monitor) { m_monitor.enter(); }
    ~MonitorGuard() { m_monitor.leave(); }

private:
    YwMonitor& m_monitor;
};

} // namespace

YwSharedLock::YwSharedLock(int n) : m_nUnits(0), m_pGate(nullptr), m_pSemaphore(nullptr)
{
    m_pGate = new YwCriticalSectionH();
    try {
        m_pSemaphore = new YwSemaphoreH(n);
        MonitorGuard guard(m_flags);
        m_flags.setValue(n);
        m_flags.broadcast();
    } catch (...) {
        delete m_pSemaphore;
        delete m_pGate;
        throw;
    }
    m_nUnits = n;
}

YwSharedLock::~YwSharedLock()
{
    delete m_pSemaphore;
    delete m_pGate;
}

void YwSharedLock::publish(int delta)
{
    MonitorGuard guard(m_flags);
    m_flags.setValue(m_flags.getValue() + delta);
    m_flags.broadcast();
}

int YwSharedLock::getFreeUnits()
{
    MonitorGuard guard(m_flags);
    return m_flags.getValue();
}

bool YwSharedLock::getSharedLock(unsigned long ms)
{
    GateGuard gate(m_pGate);
    bool taken = m_pSemaphore->wait(ms);
    if (taken)
        publish(-1);
    return taken;
}

bool YwSharedLock::getExclusiveLock()
{
    GateGuard gate(m_pGate);
    for (int i = 0; i < m_nUnits; ++i) {
        m_pSemaphore->wait();
        publish(-1);
    }
    // One extra step below zero marks the exclusive hold: with n = 3 the count goes 3, 2, 1, 0,
    // -1.
    publish(-1);
    return true;
}

void YwSharedLock::release()
{
    int value;
    {
        MonitorGuard guard(m_flags);
        value = m_flags.getValue();
    }
    if (value != -1) {
        // Count first, post second: whoever takes the unit then subtracts from a count that
        // already includes it.
        publish(1);
        m_pSemaphore->release(1);
    } else {
        // Undoes the n + 1 steps: for n = 3, -1 + 4 = 3. With n = 0 there is nothing to post, and
        // release(0) would throw.
        publish(m_nUnits + 1);
        if (m_nUnits > 0)
            m_pSemaphore->release(m_nUnits);
    }
}
