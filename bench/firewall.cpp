// The background connector of the firewall client: 1,000 direct connects to a loopback listener,
// timed until the last callback, beside a bare loop that starts the same non-blocking connects
// and waits for them with poll. One thread and its deadline-sorted lists should keep at least
// half the bare rate. Repetitions run interleaved; the ratio is given for each (min, median, max).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchInterleave.h"
#include "BenchStats.h"
#include "firewall/YwFwAsync.h"
#include "net/CZeSocket.h"

namespace {

// The number of connects in one iteration and also the number of results a Round waits for, so
// both must use this constant.
const int kConnects = 1000;
const int kRepetitions = 3;

// Accepts and closes every connection, so the accept queue never fills.
class Sink {
public:
    // If bind or listen fails, the port stays 0, the pipe ends stay -1 and no thread is started.
    // The benchmarks test for port 0, and the destructor copes with that state.
    Sink()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(m_fd, 4096) != 0)
            return;
        // The bind asked for port 0, so the kernel chose a free one and it has to be read back.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // The pipe must exist before the thread starts, because run() polls its read end.
        pipe2(m_stop, O_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~Sink()
    {
        // The byte in the pipe wakes the thread out of poll. The descriptors may be closed only
        // after the join, since the thread uses them until then.
        if (m_thread.joinable()) {
            (void)!write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int fd : {m_fd, m_stop[0], m_stop[1]})
            if (fd >= 0)
                close(fd);
    }
    int port() const { return m_port; }

private:
    void run()
    {
        for (;;) {
            // Built afresh for each pass with revents at 0, so after an interrupted poll neither
            // test below fires and the loop simply polls again.
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            // The stop pipe is looked at before the listener, so waiting connections cannot delay
            // the shutdown.
            if (p[1].revents != 0)
                return;
            if (p[0].revents != 0) {
                const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    close(c);
            }
        }
    }
    int m_fd = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// The callbacks of one round.
struct Round {
    // Guards sockets and failed, which the callback changes while the benchmark thread waits on
    // them.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<CZeSocket> sockets;
    int failed = 0;
    static void called(CZeSocket socket, YwFwError error, void* argument)
    {
        Round* r = static_cast<Round*>(argument);
        std::lock_guard<std::mutex> lock(r->mutex);
        if (socket.IsValid())
            r->sockets.push_back(socket);
        if (!error.text.empty())
            ++r->failed;
        // A connect ends up in one of the two counts, so 998 sockets and 2 failures complete a
        // round. Notifying under the lock keeps the waiter from leaving wait(), and then
        // destroying the Round, before notify_all has returned.
        if (static_cast<int>(r->sockets.size()) + r->failed == kConnects)
            r->done.notify_all();
    }
};

// A process may raise its soft limit up to the hard limit without privileges. Both ends of the
// connections live in this process, so a round needs many descriptors at once.
void raiseDescriptorLimit()
{
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}

void BM_AsyncDirect(benchmark::State& state)
{
    raiseDescriptorLimit();
    Sink sink;
    if (sink.port() == 0) {
        state.SkipWithError("no listener");
        return;
    }
    // Made once, outside the loop, so the cost of setting up the connector is not part of the
    // rate.
    YwFwAsync async("localhost", -1, -1);
    const std::list<YwFwUtils::DIP> dips{{"", "127.0.0.1"}};
    int failures = 0;
    for (auto _ : state) {
        // The callbacks write into this stack object through callbackArgument, so the iteration
        // must not end before all kConnects results are in.
        Round round;
        YwFwAsync::ConnectOpts opts;
        opts.callback = &Round::called;
        opts.callbackArgument = &round;
        opts.connectTimeout = 60;
        for (int i = 0; i < kConnects; ++i)
            async.connectDirectly(dips, sink.port(), -1, opts);
        {
            std::unique_lock<std::mutex> lock(round.mutex);
            round.done.wait(lock, [&] { return static_cast<int>(round.sockets.size()) + round.failed == kConnects; });
        }
        // Closing the sockets is not part of the comparison; the bare loop pauses at the same
        // point.
        state.PauseTiming();
        failures += round.failed;
        for (CZeSocket& s : round.sockets)
            s.Close();
        state.ResumeTiming();
    }
    async.stop();
    if (failures != 0)
        state.SkipWithError("connects failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kConnects);
}

void BM_BarePoll(benchmark::State& state)
{
    raiseDescriptorLimit();
    Sink sink;
    if (sink.port() == 0) {
        state.SkipWithError("no listener");
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(sink.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int failures = 0;
    for (auto _ : state) {
        std::vector<int> fds;
        std::vector<pollfd> waiting;
        for (int i = 0; i < kConnects; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fds.push_back(fd);
            // Three outcomes: 0 is a connect that finished at once and needs no polling,
            // EINPROGRESS is one whose result comes later, and anything else is a failure.
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                continue;
            if (errno == EINPROGRESS)
                waiting.push_back({fd, POLLOUT, 0});
            else
                ++failures;
        }
        while (!waiting.empty()) {
            if (poll(waiting.data(), waiting.size(), 60000) <= 0)
                break;
            // Only descriptors without an event are carried over, so the list handed to poll
            // shrinks as connects finish.
            std::vector<pollfd> left;
            for (const pollfd& p : waiting) {
                if (p.revents == 0) {
                    left.push_back({p.fd, POLLOUT, 0});
                    continue;
                }
                // A writable socket says only that the connect has ended; SO_ERROR tells whether
                // it succeeded.
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0)
                    ++failures;
            }
            waiting.swap(left);
        }
        state.PauseTiming();
        for (int fd : fds)
            close(fd);
        state.ResumeTiming();
    }
    if (failures != 0)
        state.SkipWithError("connects failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kConnects);
}

// Collects the item rates for the table in main while still printing the normal console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and median; the
            // run type test keeps those out of the samples.
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration)
                continue;
            // The key is the name given at registration, and main looks the rates up under the
            // same strings. If they differ, main finds an empty list.
            rate[run.run_name.function_name].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Wall time is needed here because the connector works on its own thread while the benchmark
    // thread sleeps in wait(), which costs hardly any CPU time.
    for (auto fn : {std::make_pair("BM_AsyncDirect", BM_AsyncDirect), std::make_pair("BM_BarePoll", BM_BarePoll)})
        benchmark::RegisterBenchmark(fn.first, fn.second)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(kRepetitions)
            ->UseRealTime();
    if (!benchstats::initializeInterleaved(std::vector<char*>(argv, argv + argc)))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::vector<double>& own = reporter.rate["BM_AsyncDirect"];
    const std::vector<double>& bare = reporter.rate["BM_BarePoll"];
    // The spread is taken over the ratios, so its median need not equal the quotient of the two
    // median rates printed beside it. A median of 0.60 meets the target and 0.45 does not.
    const benchstats::Spread r = benchstats::spreadOf(benchstats::ratios(own, bare));
    if (r.valid) {
        std::printf("\nconnects per second, async connector against the bare poll loop (min / median / max)\n");
        std::printf("%10s %10s %6s %6s %6s  %s\n", "async/s", "bare/s", "min", "median", "max",
                    "target (on the median)");
        std::printf("%10.0f %10.0f %6.2f %6.2f %6.2f  >= 0.50%s\n", benchstats::spreadOf(own).median,
                    benchstats::spreadOf(bare).median, r.min, r.median, r.max,
                    r.median >= 0.5 ? " (met)" : " (below target)");
    }
    benchmark::Shutdown();
    return 0;
}
