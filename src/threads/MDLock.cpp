/*
 * Builds a lock from a semaphore of one unit and wraps it in C functions that pass the object
 * around as an opaque pointer. The constructor creates at most one of the two semaphores, and set,
 * unset and isSet work on whichever pointer is not null. If creation failed, both pointers are
 * null and those calls throw and catch their own exception, so they end in the same failure path
 * as a semaphore error. The C functions reduce results to plain ints and pointers for their
 * callers.
 */
#include "threads/MDLock.h"

#include <cerrno>

#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "mdlock.h"
#include "threads/YwNamedSemaphore.h"
#include "threads/YwSemaphore.h"

namespace {

const int kTimedOut = 110;
const char* const kNoSemaphore = "Underlying semaphore hasn't been initialized yet.";

void logFailure(const char* function, const std::string& text)
{
    // errno is copied first, because building the debug object may change it.
    const int err = errno;
    EvDebug dbg(nullptr);
    dbg.DebugLvl(function, 0, "MDLock failed %d:%s", err, text.c_str());
}

// The text of the exception being handled; `unexpected` for one of no known kind.
std::string failureText(const char* unexpected)
{
    // The bare throw raises the current exception again so that it can be sorted by type in one
    // place. Call this only from inside a catch block: with no exception active, the throw ends
    // the process through std::terminate.
    try {
        throw;
    } catch (const YwException& e) {
        return e.formatError();
    } catch (const char* text) {
        // A std::string must not be built from a null pointer, so a null text becomes an empty
        // one.
        return text != nullptr ? text : "";
    } catch (...) {
        return unexpected;
    }
}

} // namespace

MDLock::MDLock(const char* name)
    : m_pSemaphore(nullptr), m_pNamedSemaphore(nullptr), m_bSet(false), m_nLastError(0)
{
    try {
        if (name != nullptr && *name != '\0')
            m_pNamedSemaphore = new YwNamedSemaphore(name, 1);
        else
            m_pSemaphore = new YwSemaphoreH(1);
    } catch (const YwException& e) {
        // When new throws, nothing is assigned, so both pointers are still null and the destructor
        // has nothing to free.
        m_nLastError = -1;
        logFailure("MDLock::MDLock(const char*)", e.formatError());
    } catch (...) {
        m_nLastError = -1;
    }
}

MDLock::~MDLock()
{
    delete m_pNamedSemaphore;
    delete m_pSemaphore;
}

bool MDLock::set(unsigned int milliseconds)
{
    m_nLastError = 0;
    try {
        bool taken;
        if (m_pNamedSemaphore != nullptr)
            taken = m_pNamedSemaphore->wait(static_cast<unsigned long>(milliseconds));
        else if (m_pSemaphore != nullptr)
            taken = m_pSemaphore->wait(static_cast<unsigned long>(milliseconds));
        else
            throw YwException("MDLock::set", kNoSemaphore, __FILE__, __LINE__, -1);
        // A time-out is an ordinary outcome: it sets the number 110 but writes no log line and
        // leaves the error text alone.
        if (!taken) {
            m_nLastError = kTimedOut;
            return false;
        }
        m_bSet = true;
        return true;
    } catch (...) {
        m_nLastError = -1;
        m_strLastErrorText = failureText("MDLock::set(): unexpected failure");
    }
    logFailure("bool MDLock::set(unsigned int)", m_strLastErrorText);
    return false;
}

int MDLock::unset()
{
    m_nLastError = 0;
    try {
        if (m_pNamedSemaphore != nullptr)
            m_pNamedSemaphore->release(1);
        else if (m_pSemaphore != nullptr)
            m_pSemaphore->release(1);
        else
            throw YwException("MDLock::unset", kNoSemaphore, __FILE__, __LINE__, -1);
        m_bSet = false;
        return 0;
    } catch (...) {
        m_nLastError = -1;
        m_strLastErrorText = failureText("MDLock::unset(): unexpected failure");
    }
    logFailure("int MDLock::unset()", m_strLastErrorText);
    return -1;
}

bool MDLock::isSet() const
{
    try {
        bool free;
        if (m_pNamedSemaphore != nullptr) {
            // Probes by trying to take the unit without waiting. If that works the lock was free,
            // and the unit must go back at once or the question itself would leave the lock taken.
            free = m_pNamedSemaphore->wait(0UL);
            if (free)
                m_pNamedSemaphore->release(1);
        } else if (m_pSemaphore != nullptr) {
            free = m_pSemaphore->wait(0UL);
            if (free)
                m_pSemaphore->release(1);
        } else {
            throw YwException("MDLock::isSet", kNoSemaphore, __FILE__, __LINE__, -1);
        }
        return !free;
    } catch (const YwException& e) {
        logFailure("bool MDLock::isSet() const", e.formatError());
    } catch (...) {
        logFailure("bool MDLock::isSet() const", "unexpected failure");
    }
    // A failed probe reads as "not held"; only the log tells the difference.
    return false;
}

extern "C" {

void* mdlock_create(const char* name)
{
    try {
        // The constructor handles semaphore failures itself, so a non-null result can still be a
        // lock whose set fails. Null is returned when the object itself could not be built.
        return new MDLock(name);
    } catch (...) {
        return nullptr;
    }
}

int mdlock_set(void* lock, unsigned int milliseconds)
{
    // The result 0 covers a null lock, a time-out and a failure alike.
    if (lock == nullptr)
        return 0;
    try {
        return static_cast<MDLock*>(lock)->set(milliseconds) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void mdlock_unset(void* lock)
{
    if (lock == nullptr)
        return;
    try {
        static_cast<MDLock*>(lock)->unset();
    } catch (...) {
    }
}

void mdlock_destroy(void* lock)
{
    try {
        delete static_cast<MDLock*>(lock);
    } catch (...) {
    }
}

const char* mdlock_getlasterror(void* lock)
{
    if (lock == nullptr)
        return nullptr;
    // The returned pointer refers to the string inside the lock, so it holds only until a later
    // failure replaces the text or the lock is destroyed.
    const std::string& text = static_cast<MDLock*>(lock)->getLastErrorText();
    return text.empty() ? nullptr : text.c_str();
}

} // extern "C"

int mdlock_getisset(void* lock)
{
    if (lock == nullptr)
        return 0;
    try {
        return static_cast<MDLock*>(lock)->isSet() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
