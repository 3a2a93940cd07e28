#pragma once
// Watching for an event a short while before sleeping on it: where it nearly always comes
// within a fraction of a millisecond, a sleep and its wake-up cost more than the watch.
#include <sched.h>

#include <chrono>
#include <thread>

namespace brief_watch {

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Never with two processors or fewer that the process may run on (a container or an affinity
// mask gives fewer than the machine has): the watch must not keep the thread it waits for from
// running.
inline bool ProcessorToSpare()
{
    static const bool s_spare = [] {
        cpu_set_t allowed;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            return CPU_COUNT(&allowed) > 2;
        return std::thread::hardware_concurrency() > 2;
    }();
    return s_spare;
}

// Asks `seen` until it answers true or `bound` has passed, without sleeping; where no processor
// is to spare it asks once. Returns the last answer.
template <class Seen>
bool Watch(std::chrono::microseconds bound, Seen seen)
{
    if (!ProcessorToSpare())
        return seen();
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (seen())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        CpuRelax();
    }
}

} // namespace brief_watch
