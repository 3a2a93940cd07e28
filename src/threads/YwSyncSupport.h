#pragma once
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "core/YwException.h"

// The system's text for an error code (thread-safe strerror).
std::string ywSysErrorText(int code);

// Throws a YwException of the older layer: the message is prefix followed by the system's
// text for code; errno -1 because the text already carries it.
[[noreturn]] void ywThrowSys(const char* function, const std::string& prefix, int code, const char* file, int line);

// The code is read first, before building the message can disturb errno.
#define YW_THROW_SYS(function, prefix, code)                                                          \
    do {                                                                                               \
        const int ywCode_ = (code);                                                                    \
        ywThrowSys((function), (prefix), ywCode_, __FILE__, __LINE__);                                \
    } while (0)
// Initialises the mutex and condition variable of an event or monitor, throwing as
// YW_THROW_SYS does from the caller's place. With `undoMutex` a failed condition variable
// leaves the mutex destroyed again.
void ywInitMutexCond(pthread_mutex_t* mutex, pthread_cond_t* cond, bool undoMutex, const char* function,
                     const char* file, int line);
#define YW_INIT_MUTEX_COND(function, mutex, cond, undoMutex) \
    ywInitMutexCond((mutex), (cond), (undoMutex), (function), __FILE__, __LINE__)
#define YW_THROW(function, message) throw YwException((function), (message), __FILE__, __LINE__, -1)

// Absolute deadline on the real-time clock, ms milliseconds after now (the clock of
// pthread_cond_timedwait and sem_timedwait). Absurdly long waits are capped at ~30 years.
timespec ywDeadlineAfter(const timeval& now, unsigned long ms);
