#pragma once
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "firewall/YwFwError.h"
#include "firewall/YwFwUtils.h"
#include "net/CZeSocket.h"
#include "threads/YwBuffer.h"

class YwCriticalSectionH;
class YWThread;
struct YwFwAsyncSock;

// The background connector of the firewall client: one thread drives every pending direct,
// bypass and tunnelled attempt without blocking and calls each request's callback exactly once.
class YwFwAsync {
public:
    typedef void (*Callback)(CZeSocket socket, YwFwError error, void* argument);

    struct ConnectOpts {
        std::string localClientName;
        Callback callback = nullptr;
        void* callbackArgument = nullptr;
        int32_t connectTimeout = 120;
        int32_t bypassTimeout = 3;
        int32_t connectionType = 0;
        // Run in the thread when a bypass attempt connected, before the callback.
        std::function<void()> bypassSucceeded;
    };

    enum State { STATE_BYPASS = 1, STATE_DIRECT = 2, STATE_YWFWD = 3 };

    YwFwAsync(const std::string& daemonHost, int port4, int port6);
    // Stops the thread: records still pending get their callback with a failure.
    ~YwFwAsync();

    void setFwClientPorts(int port4, int port6);
    void doRefresh();
    void connectDirectly(const std::list<YwFwUtils::DIP>& dips, int port4, int port6, const ConnectOpts& opts);
    void connectViaBypass(const std::string& destination, const std::list<YwFwUtils::DIP>& dips, int port4,
                          int port6, const ConnectOpts& opts);
    void connectViaYWFWD(const std::string& destination, int port4, int port6, const ConnectOpts& opts);
    // Ends the thread and answers every pending request; a later start starts a new thread.
    void stop();

    // Thread side; public for the handshake tests.
    bool processRead(YwFwAsyncSock* record);

private:
    YwFwAsync(const YwFwAsync&) = delete;
    YwFwAsync& operator=(const YwFwAsync&) = delete;

    static void* static_thread(void* self);
    void thread();
    void advanceBypassSocket(const YwFwAsyncSock* record);
    void queue(std::unique_ptr<YwFwAsyncSock>& record, int32_t timeout, const char* fn, const std::string& line);
    void queueOrClose(std::unique_ptr<YwFwAsyncSock>& record, int32_t timeout, const char* fn,
                      const std::string& line);
    static bool start(YwFwAsyncSock& record, const YwFwUtils::DIP& dip, int port4, int port6, YwFwError& last);
    void ensureThread();
    void makePair();
    void closePair();
    void merge();
    void timeoutPass();
    void eventPass(const std::vector<pollfd>& fds);
    void handle(YwFwAsyncSock* record, short revents);
    void fail(YwFwAsyncSock* record, const YwFwError& error);
    void succeed(YwFwAsyncSock* record);
    void discard(YwFwAsyncSock* record, bool closeSocket);
    void abortAll(const YwFwError& error);

    CZeSocket m_pairRead;
    CZeSocket m_pairWrite;
    std::string m_daemonHost;
    int32_t m_counter = 0;
    std::atomic<int32_t> m_port4;
    std::atomic<int32_t> m_port6;
    std::unique_ptr<YwCriticalSectionH> m_lock;
    std::list<YwFwAsyncSock*> m_active; // ascending deadline; thread only
    std::list<YwFwAsyncSock*> m_new;    // under m_lock
    std::unique_ptr<YWThread> m_thread; // under m_lock
    bool m_running = false;             // under m_lock
    bool m_stop = false;                // under m_lock
};

// One pending attempt.
struct YwFwAsyncSock {
    CZeSocket socket;
    std::string destination;
    std::string id;
    std::string description;
    int32_t state = 0;
    int32_t port4 = -1;
    int32_t port6 = -1;
    int64_t deadline = 0;
    std::list<YwFwUtils::DIP> dips;
    YwFwAsync::ConnectOpts opts;
    bool handshaking = false;
    // Once HELLO has gone out: what the daemon is to send next, so that a command out of order
    // fails the attempt at once.
    YwFwUtils::DaemonStep step = YwFwUtils::DaemonStep::Welcome;
    YwBuffer buffer{128};
    int32_t received = 0;
};
