#pragma once
// Callbacks of the background connector collected by request number: each request must get
// exactly one.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "firewall/YwFwAsync.h"

namespace fwasync {

struct Outcome {
    int fd = -1;
    int32_t code = 0;
    std::string text;
};

// Collects callbacks by request number; a second callback for one request is a failure.
class Collector {
public:
    ~Collector()
    {
        for (auto& o : m_done)
            if (o.second.fd >= 0)
                close(o.second.fd);
    }
    YwFwAsync::ConnectOpts opts(int request, int timeout = 30, int bypass = 3)
    {
        YwFwAsync::ConnectOpts o;
        o.localClientName = "me";
        o.callback = &Collector::called;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_args.push_back(Arg{this, request});
            o.callbackArgument = &m_args.back();
        }
        o.connectTimeout = timeout;
        o.bypassTimeout = bypass;
        return o;
    }
    bool waitFor(size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_done.size() >= count; });
    }
    Outcome at(int request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done[request];
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_done.size();
    }
    std::vector<int> order()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }
    int twice()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_twice;
    }
    int throwFor = -1;
    // Runs in the callback before its outcome is recorded, so that what it writes is there for
    // a test whose wait for that outcome has returned.
    std::function<void(int request)> onCall;

private:
    struct Arg {
        Collector* self;
        int request;
    };
    static void called(CZeSocket socket, YwFwError error, void* argument)
    {
        Arg* a = static_cast<Arg*>(argument);
        Collector* self = a->self;
        const int request = a->request;
        if (self->onCall)
            self->onCall(request);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            if (self->m_done.count(request) != 0)
                ++self->m_twice;
            Outcome o;
            o.fd = socket.IsValid() ? static_cast<int>(socket.GetSocketDescriptor()) : -1;
            o.code = error.code;
            o.text = error.text;
            self->m_done[request] = o;
            self->m_order.push_back(request);
        }
        self->m_changed.notify_all();
        if (request == self->throwFor)
            throw std::runtime_error("callback failure");
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Outcome> m_done;
    std::vector<int> m_order;
    std::list<Arg> m_args;
    int m_twice = 0;
};

} // namespace fwasync
