/*
 * Counts references inside the object with compare-exchange loops, so taking or dropping one
 * normally needs no lock. Triggers are kept outside the objects in a map keyed by address and
 * guarded by one critical section. A flag in each object tells whether the map needs a look at
 * all. SPBase takes a reference on assignment and drops it on reassignment or destruction.
 */
#include "threads/SPEnabled.h"

#include <map>

#include "core/YwException.h"
#include "threads/YwCriticalSection.h"

namespace {

// Guards the trigger map. Built on first use and never destroyed, so that objects torn down
// during exit still find it.
YwCriticalSection& csec()
{
    static YwCriticalSection* s_pSection = new YwCriticalSection();
    return *s_pSection;
}

std::map<const SPEnabled*, SPTrigger>& triggerMap()
{
    static std::map<const SPEnabled*, SPTrigger>* s_pMap = new std::map<const SPEnabled*, SPTrigger>();
    return *s_pMap;
}

// Built at load, before other threads exist.
struct LoadInit {
    LoadInit()
    {
        csec();
        triggerMap();
    }
} g_loadInit;

class SectionGuard {
public:
    SectionGuard() { csec().enter(true); }
    ~SectionGuard() { csec().leave(); }
};

} // namespace

SPEnabled::SPEnabled() : m_nCount(0), m_bHasTrigger(false) {}

// References and triggers belong to one particular object, so a copy starts without either.
SPEnabled::SPEnabled(const SPEnabled&) : m_nCount(0), m_bHasTrigger(false) {}

SPEnabled::~SPEnabled()
{
    // The entry has to go, because a later object at the same address would otherwise inherit the
    // trigger.
    if (m_bHasTrigger.load()) {
        SectionGuard guard;
        triggerMap().erase(this);
    }
}

void SPEnabled::destroy()
{
    delete this;
}

int SPEnabled::getCount() const
{
    return m_nCount.load();
}

void SPEnabled::acquire(const char* function)
{
    int count = m_nCount.load();
    // A failed exchange reloads count, so the check for a dead object runs again on the new value.
    do {
        if (count < 0)
            throw YwException(function, "Can't resurrect dead objects.", __FILE__, __LINE__, -1);
    } while (!m_nCount.compare_exchange_weak(count, count + 1));
}

void SPEnabled::release(const char* functionIfCorrupt)
{
    int count = m_nCount.load();
    int next;
    bool dies;
    do {
        if (functionIfCorrupt != nullptr && count < 1)
            throw YwException(functionIfCorrupt, "SPEnabled object is corrupt (count<=0).", __FILE__, __LINE__, -1);
        // The last release goes from 1 straight to -1, not 0, so an acquire racing with
        // destruction sees a dead object and throws. Going from 2 to 1 leads to the trigger
        // instead.
        next = count - 1;
        dies = (next == 0);
        if (dies)
            next = -1;
    } while (!m_nCount.compare_exchange_weak(count, next));

    if (dies) {
        destroy();
        return;
    }
    if (next == 1 && m_bHasTrigger.load()) {
        // The trigger is copied under the lock but called after it is released, so the callback
        // does not run inside the section.
        SPTrigger trigger{nullptr, nullptr};
        {
            SectionGuard guard;
            auto it = triggerMap().find(this);
            if (it != triggerMap().end())
                trigger = it->second;
        }
        if (trigger.callback != nullptr)
            trigger.callback(trigger.argument);
    }
}

void SPEnabled::incCount()
{
    acquire("SPEnabled::incCount");
}

void SPEnabled::decCount()
{
    release("SPEnabled::decCount");
}

void SPEnabled::addLastRefTrigger(void (*fn)(void*), void* arg)
{
    SectionGuard guard;
    // The entry is stored before the flag, so a thread that sees the flag finds the entry. A
    // second call replaces the earlier trigger.
    triggerMap()[this] = SPTrigger{fn, arg};
    m_bHasTrigger.store(true);
}

SPBase::~SPBase()
{
    SPEnabled* object = m_pObject;
    m_pObject = nullptr;
    // Null turns off the count check, as an exception leaving a destructor would end the process.
    if (object != nullptr)
        object->release(nullptr);
}

SPBase& SPBase::assign(SPEnabled* object)
{
    // The new reference is taken before the old one is dropped. Reassigning the same object with
    // count 1 then goes 1, 2, 1 instead of destroying it.
    if (object != nullptr)
        object->acquire("SPBase::assign");
    SPEnabled* old = m_pObject;
    m_pObject = object;
    if (old != nullptr)
        old->release("SPBase::assign");
    return *this;
}

SPBase& SPBase::assign(const SPBase& other)
{
    if (&other == this)
        return *this;
    return assign(other.m_pObject);
}
