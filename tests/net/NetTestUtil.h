#pragma once
// Loopback helpers shared by the socket tests.
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ZENET.h"

namespace nettest {

inline ZENET_SockAddr loopback4(unsigned short port = 0)
{
    ZENET_SockAddr a;
    std::memset(&a, 0, sizeof a);
    a.sin.sin_family = AF_INET;
    a.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin.sin_port = htons(port);
    return a;
}

// A listening socket on 127.0.0.1 with a port the kernel chose.
struct Listener {
    int fd = -1;
    ZENET_SockAddr addr = loopback4();
    explicit Listener(int backlog = 8)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(bind(fd, &addr.sa, sizeof(sockaddr_in)), 0);
        socklen_t len = sizeof addr;
        EXPECT_EQ(getsockname(fd, &addr.sa, &len), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
};

// A connected TCP pair over loopback: client and server ends.
struct TcpPair {
    int client = -1;
    int server = -1;
    TcpPair()
    {
        Listener l;
        client = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(client, &l.addr.sa, sizeof(sockaddr_in)), 0);
        server = accept(l.fd, nullptr, nullptr);
        EXPECT_GE(server, 0);
    }
    ~TcpPair()
    {
        closeClient();
        closeServer();
    }
    void closeClient()
    {
        if (client >= 0)
            close(client);
        client = -1;
    }
    void closeServer()
    {
        if (server >= 0)
            close(server);
        server = -1;
    }
    // Makes the client's close send a reset instead of an orderly end.
    void resetClient()
    {
        struct linger lg = {1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        closeClient();
    }
};

inline double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds the calling thread has used.
inline double threadCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sends SIGUSR1 to one thread every few milliseconds; the handler is installed
// without SA_RESTART, so blocking calls of that thread fail with EINTR.
class SignalPelter {
public:
    explicit SignalPelter(pthread_t target = pthread_self(), int periodMs = 3) : m_target(target)
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = &SignalPelter::onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &m_old);
        s_count = 0;
        m_thread = std::thread([this, periodMs] {
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            while (!m_stop) {
                pthread_kill(m_target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
        });
    }
    ~SignalPelter()
    {
        m_stop = true;
        m_thread.join();
        sigaction(SIGUSR1, &m_old, nullptr);
    }
    static int delivered() { return s_count; }

private:
    static void onSignal(int) { s_count = s_count + 1; }
    static inline volatile sig_atomic_t s_count = 0;
    pthread_t m_target;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    struct sigaction m_old;
};

// Blocks SIGUSR1 in the calling (helper) thread so that signals reach only the target.
inline void blockPelterSignal()
{
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

} // namespace nettest
