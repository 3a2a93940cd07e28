#pragma once
// Socket pairs, a timer signal without SA_RESTART, descriptor counts and a descriptor above 1023.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "firewall/YwFwUtils.h"

namespace fwnet {

struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, &a), 0); }
    ~SocketPair()
    {
        closeA();
        closeB();
    }
    void closeA()
    {
        if (a >= 0)
            close(a);
        a = -1;
    }
    void closeB()
    {
        if (b >= 0)
            close(b);
        b = -1;
    }
};

inline void sendBytes(int fd, const std::string& s)
{
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// The text of the YwFwError that `f` throws ("" when it throws none).
template <typename F> std::string errorOf(F f, int* code = nullptr)
{
    try {
        f();
    } catch (const YwFwError& e) {
        if (code != nullptr)
            *code = e.code;
        return e.text;
    }
    return "";
}

inline std::atomic<int>& alarmCount()
{
    static std::atomic<int> count{0};
    return count;
}

// A 5 ms periodic SIGALRM whose handler is installed without SA_RESTART, so blocking calls of
// this thread see EINTR. Threads started while `blockedHere` holds do not take the signal.
class InterruptingTimer {
public:
    InterruptingTimer()
    {
        struct sigaction sa {};
        sa.sa_handler = [](int) { alarmCount()++; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, &m_previous);
        alarmCount() = 0;
        struct sigevent ev {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGALRM;
        ev._sigev_un._tid = static_cast<pid_t>(gettid());
        EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &m_timer), 0);
        struct itimerspec spec {};
        spec.it_interval.tv_nsec = 5000000;
        spec.it_value.tv_nsec = 5000000;
        timer_settime(m_timer, 0, &spec, nullptr);
    }
    ~InterruptingTimer()
    {
        timer_delete(m_timer);
        sigaction(SIGALRM, &m_previous, nullptr);
    }
    // Waits (from another thread) until the signal has fired `n` times more.
    static void awaitAlarms(int n)
    {
        const int target = alarmCount() + n;
        while (alarmCount() < target)
            std::this_thread::yield();
    }

private:
    timer_t m_timer{};
    struct sigaction m_previous {};
};

inline int openDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - 1; // the directory's own
}

// Moves `fd` to a number above 1023 (false when the limit forbids it).
inline bool moveHigh(int& fd)
{
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 1600) {
        if (rl.rlim_max < 1600)
            return false;
        rl.rlim_cur = 1600;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return false;
    }
    const int high = 1500;
    if (dup2(fd, high) != high)
        return false;
    close(fd);
    fd = high;
    return true;
}

} // namespace fwnet

// The first five bytes of a tunnel-daemon frame: the start byte and the total length, which the
// daemon and the library write in the host's own byte order (both run on one host).
inline std::vector<uint8_t> frameHead(int32_t total)
{
    const uint32_t v = static_cast<uint32_t>(total);
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) == 1)
        return {0xAE, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    return {0xAE, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A frame of the given body bytes.
inline std::vector<uint8_t> frameOf(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out = frameHead(static_cast<int32_t>(body.size() + 6));
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0xBE);
    return out;
}
