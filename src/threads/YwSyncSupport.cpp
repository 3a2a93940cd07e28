/*
 * Turns system error codes into exceptions, sets up a mutex with its condition variable, and
 * converts a relative wait into an absolute deadline.
 */
#include "threads/YwSyncSupport.h"

#include <cstring>

std::string ywSysErrorText(int code)
{
    char buffer[256];
    // GNU strerror_r: returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("Unknown error");
}

void ywThrowSys(const char* function, const std::string& prefix, int code, const char* file, int line)
{
    throw YwException(function, prefix + ywSysErrorText(code), file, line, -1);
}

void ywInitMutexCond(pthread_mutex_t* mutex, pthread_cond_t* cond, bool undoMutex, const char* function,
                     const char* file, int line)
{
    // The pthread calls return their error code instead of setting errno, so rc is what gets
    // reported.
    int rc = pthread_mutex_init(mutex, nullptr);
    if (rc != 0)
        ywThrowSys(function, "pthread_mutex_init() failed: ", rc, file, line);
    rc = pthread_cond_init(cond, nullptr);
    if (rc != 0) {
        if (undoMutex)
            pthread_mutex_destroy(mutex);
        ywThrowSys(function, "pthread_cond_init() failed: ", rc, file, line);
    }
}

timespec ywDeadlineAfter(const timeval& now, unsigned long ms)
{
    const unsigned long long kMaxMs = 1000ULL * 3600 * 24 * 365 * 30;
    // The cap keeps the multiplication by 1000 below far from overflowing 64 bits.
    unsigned long long waitMs = ms > kMaxMs ? kMaxMs : ms;
    // Summed in microseconds: 10 s + 900000 us + 250 ms gives 11150000, which splits into 11 s and
    // 150000000 ns, so tv_nsec stays below one second.
    unsigned long long deadline = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                                  static_cast<unsigned long long>(now.tv_usec) + waitMs * 1000ULL;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline / 1000000ULL);
    ts.tv_nsec = static_cast<long>((deadline % 1000000ULL) * 1000ULL);
    return ts;
}
