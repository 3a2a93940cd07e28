#pragma once
#include <pthread.h>

#include "core/CZeError.h"

// The log-file writer's lock: recursive, knows its owner, refuses a leave by a thread
// that does not own it. Failures come back as errors, never as exceptions.
class CZeCriticalSection {
public:
    CZeCriticalSection();
    // The section must be free.
    ~CZeCriticalSection();

    CZeCriticalSection(const CZeCriticalSection&) = delete;
    CZeCriticalSection& operator=(const CZeCriticalSection&) = delete;

    // Waits until the calling thread owns the section.
    CZeError Enter();
    // Gives up one entry; the last one frees the section.
    CZeError Leave();

private:
    pthread_mutex_t m_Mutex;      // held from the owner's first entry to its last leave
    pthread_mutex_t m_GuardMutex; // guards the owner and the count
    int m_nCount;
    pthread_t m_Owner;
};

// Enters a section for the life of a scope.
class CZeCriticalSectionGuard {
public:
    explicit CZeCriticalSectionGuard(CZeCriticalSection& section) : m_Section(section) { m_Section.Enter(); }
    ~CZeCriticalSectionGuard() { m_Section.Leave(); }

    CZeCriticalSectionGuard(const CZeCriticalSectionGuard&) = delete;
    CZeCriticalSectionGuard& operator=(const CZeCriticalSectionGuard&) = delete;

private:
    CZeCriticalSection& m_Section;
};
