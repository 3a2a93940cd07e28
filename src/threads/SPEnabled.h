#pragma once
#include <atomic>

// Base of the older layer's objects that are shared by intrusive reference count. A count of
// -1 marks a dead object. An object may carry one last-reference trigger, run whenever its
// count drops to exactly 1. Destruction and triggers run on the thread that dropped the
// reference, outside every lock.
class SPEnabled {
public:
    SPEnabled();
    SPEnabled(const SPEnabled& other);
    SPEnabled& operator=(const SPEnabled&) { return *this; }
    virtual ~SPEnabled();

    void destroy();
    int getCount() const;
    void incCount();
    void decCount();
    void addLastRefTrigger(void (*fn)(void*), void* arg);

private:
    friend class SPBase;
    // Count - 1, then destroy at 0 or run the trigger at 1. With a function text, a count
    // below 1 throws instead, naming that function.
    void release(const char* functionIfCorrupt);
    // Count + 1 unless dead.
    void acquire(const char* function);

    std::atomic<int> m_nCount;
    std::atomic<bool> m_bHasTrigger;
};

struct SPTrigger {
    void (*callback)(void*);
    void* argument;
};

// Untyped holder of one reference; base of the typed smart pointers.
class SPBase {
public:
    SPBase() : m_pObject(nullptr) {}
    explicit SPBase(SPEnabled* object) : m_pObject(nullptr) { assign(object); }
    SPBase(const SPBase& other) : m_pObject(nullptr) { assign(other); }
    SPBase& operator=(const SPBase& other) { return assign(other); }
    ~SPBase();

    SPBase& assign(SPEnabled* object);
    SPBase& assign(const SPBase& other);
    SPEnabled* get() const { return m_pObject; }

private:
    SPEnabled* m_pObject;
};
