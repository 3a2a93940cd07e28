// Parallel streams of one backup job: 1, 2, 4 and 8 streams, each sent from a thread of its own
// through YWOB_SendData, against the test backup proxy in a process of its own (this program
// again). Two forms:
//   - one large item per stream, with compression and dedupe on and off, against a proxy that
//     reads and answers but keeps nothing (BM_ParallelStreams; arguments: streams, then 0 for
//     the pre-pipeline off, 3 for compression and dedupe);
//   - a folder: the example's generated set (256 MiB of files of 64 KiB to 8 MiB), its entries
//     dealt to the streams by fewest bytes so far, backed up by the example's own code with
//     compression and dedupe on, against a proxy that rebuilds and stores every item, new for
//     every run (BM_FolderStreams; argument: streams).
// Gives the aggregate MB/s, the speed-up over one stream and the client's processor time per
// MB (this process only: the proxy is apart); the folder form also the proxy's processor time
// per MB, each sender thread's busy share and one stream's wall time over its processor time.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchStats.h"
#include "RoundTrip.h"
#include "RoundTripData.h"
#include "YWOB.h"
#include "peers/ProxyProcess.h"

namespace {

const size_t kItemBytes = 32u << 20; // per stream and iteration
const uint32_t kPiece = 65536;
// A 32 MiB item therefore goes out in 32 calls of 1 MiB.
const uint32_t kSendCall = 1u << 20;
// Must be at least the largest stream count in streamArgs, because BM_ParallelStreams indexes
// streamData() by stream number.
const unsigned kMaxStreams = 8;

// Set by main before any benchmark runs; both forms start their proxy from this path.
std::string g_self;
std::string g_folder; // the folder form's generated set, made on first use

double processSeconds() { return static_cast<double>(ywpeer::ProcessCpuMicroseconds()) / 1e6; }

// One proxy process per configuration, started once: it reads and answers but keeps no items.
ywpeer::ProxyProcess* proxyFor(bool pipeline, std::string& why)
{
    // Slot 0 is the plain proxy and slot 1 the one with compression and dedupe. Being static, each
    // outlives a single benchmark run and serves all repetitions and stream counts of its
    // configuration.
    static std::unique_ptr<ywpeer::ProxyProcess> proxies[2];
    std::unique_ptr<ywpeer::ProxyProcess>& p = proxies[pipeline ? 1 : 0];
    if (!p) {
        ywpeer::BackupProxy::Options options;
        options.compress = pipeline;
        options.dedupe = pipeline;
        options.keepItems = false;
        options.recordBodyLimit = 64;
        options.proxy.recordMessages = false;
        p.reset(new ywpeer::ProxyProcess);
        if (!p->start(g_self, options, why)) {
            // Dropping the failed object leaves the slot empty, so the next call tries to start a
            // proxy again instead of returning one that never came up.
            p.reset();
            return nullptr;
        }
    }
    return p.get();
}

// Each stream's item: mixed blocks, stamped with the stream and round so that dedupe finds
// repeats within an item but not across items.
class StreamData {
public:
    explicit StreamData(unsigned stream) : m_stream(stream), m_bytes(kItemBytes)
    {
        // The seed differs per stream (100 for stream 0, 107 for stream 7), so streams do not
        // begin with the same content.
        roundtrip::StreamBytes(100 + stream, 0, m_bytes.data(), m_bytes.size());
    }
    void stamp(uint64_t round)
    {
        // The stream number takes the low 8 bits and the round the bits above: round 3 on stream 2
        // gives 3 * 256 + 2 = 770. Stream numbers must stay below 256 for marks to be distinct.
        const uint64_t mark = (round << 8) | m_stream;
        // Every 64 KiB piece of the item gets the same 8-byte mark at its start, 512 pieces in
        // all. Equal pieces within the item therefore stay equal, while the same piece in another
        // round or stream differs. The item size is a multiple of kPiece, so the last write stays
        // inside the buffer.
        for (size_t at = 0; at < m_bytes.size(); at += kPiece)
            memcpy(m_bytes.data() + at, &mark, sizeof(mark));
    }
    const char* data() const { return reinterpret_cast<const char*>(m_bytes.data()); }
    size_t size() const { return m_bytes.size(); }

private:
    unsigned m_stream;
    std::vector<unsigned char> m_bytes;
};

// Builds all eight buffers on the first call, 256 MiB together, and returns the same ones
// afterwards. The current size serves as the next stream number, so data[k] always carries stream
// number k.
std::vector<std::unique_ptr<StreamData>>& streamData()
{
    static std::vector<std::unique_ptr<StreamData>> data;
    while (data.size() < kMaxStreams)
        data.emplace_back(new StreamData(static_cast<unsigned>(data.size())));
    return data;
}

// True only if the begin, every data call and the end succeed. Runs on a sender thread, with a
// stream and a buffer that no other sender uses in that round.
bool sendItem(YWOB_hStream* stream, const StreamData& data)
{
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    // Octal: the regular-file type bits plus rw-r--r--.
    attributes.mode = 0100644;
    attributes.flags = YWOB_ITEM_FLAG_DATA;
    YWOB_hItem* item = nullptr;
    if (YWOB_SendItemBegin2(stream, &item, "/bench.bin", YWOB_ITEM_FILE, "bench", nullptr,
                            static_cast<int64_t>(data.size()), &attributes, nullptr) != 0)
        return false;
    bool ok = true;
    // Stops at the first failed call. The min shortens the last call when the size is not a
    // multiple of kSendCall, so nothing past the buffer is read.
    for (size_t at = 0; at < data.size() && ok; at += kSendCall)
        ok = YWOB_SendData(stream, item, data.data() + at,
                           static_cast<int64_t>(std::min<size_t>(kSendCall, data.size() - at)), nullptr) == 0;
    // An item that was begun is ended even after a failed send, then with the failed status. The
    // final test of ok keeps a successful end from hiding the earlier failure.
    return YWOB_SendEnd(stream, item, ok ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED, nullptr, nullptr) == 0 &&
           ok;
}

void BM_ParallelStreams(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    const bool pipeline = state.range(1) != 0;
    std::string why;
    ywpeer::ProxyProcess* proxy = proxyFor(pipeline, why);
    if (proxy == nullptr) {
        state.SkipWithError(("the proxy process did not start: " + why).c_str());
        return;
    }
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy->port()), 0, 2, 3, 4, 0, "", nullptr, &session,
                  nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr) != 0) {
        state.SkipWithError("no session or job");
        return;
    }
    std::vector<YWOB_hStream*> streams(count, nullptr);
    // Iterates by reference so that each started stream's handle lands in the vector.
    for (YWOB_hStream*& stream : streams)
        if (YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
            state.SkipWithError("no stream");
            return;
        }
    std::vector<std::unique_ptr<StreamData>>& data = streamData();
    // Static, so it keeps counting across repetitions and configurations. Starting again at 1
    // would send a proxy that is still running the same marks as an earlier run.
    static uint64_t round = 0;
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Stamping touches each buffer and is not part of sending, so it is kept out of the wall
        // time; the processor time is likewise first read after the timer resumes.
        state.PauseTiming();
        ++round;
        for (unsigned k = 0; k < count; ++k)
            data[k]->stamp(round);
        state.ResumeTiming();
        const double started = processSeconds();
        // One char per stream lets each thread write its own element without a lock. A
        // vector<bool> packs its elements into shared words, where such writes would race.
        std::vector<char> ok(count, 0);
        std::vector<std::thread> senders;
        // k is captured by value because the loop goes on changing it; the rest is captured by
        // reference, which holds because all threads are joined before the iteration ends.
        for (unsigned k = 0; k < count; ++k)
            senders.emplace_back([&, k] { ok[k] = sendItem(streams[k], *data[k]) ? 1 : 0; });
        for (std::thread& sender : senders)
            sender.join();
        // Read after the joins so that the senders' whole work is counted. The figure sums all
        // threads and can exceed the wall time.
        cpu += processSeconds() - started;
        if (std::count(ok.begin(), ok.end(), 1) != static_cast<long>(count)) {
            state.SkipWithError("a stream failed");
            break;
        }
        bytes += static_cast<uint64_t>(count) * kItemBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // MB here is 10^6 bytes. With 4 streams and 2 iterations 268.4 MB are sent, so 2 s of
    // processor time would give about 7.45 ms/MB.
    if (bytes > 0)
        state.counters["client_cpu_ms/MB"] = cpu * 1000.0 / (static_cast<double>(bytes) / 1e6);
    state.SetLabel(std::string(pipeline ? "compression+dedupe" : "plain") + ", " + std::to_string(count) +
                   " stream" + (count == 1 ? "" : "s"));
    // Closed in the reverse of the opening order: streams, then their job, then the session.
    for (YWOB_hStream* stream : streams)
        YWOB_EndStream(stream, nullptr);
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
}

void streamArgs(benchmark::internal::Benchmark* b)
{
    // These names become part of the run name, such as "streams:4/config:3", which
    // StreamsReporter::ReportRuns parses. Renaming or reordering them means changing its sscanf
    // formats too.
    b->ArgNames({"streams", "config"});
    for (int config : {0, 3})
        for (int streams : {1, 2, 4, 8})
            b->Args({streams, config});
}

// Real time is needed because the sending happens on other threads: rates based on the main
// thread's processor time would leave that work out. The repetitions supply the min, median and
// max of the closing table.
BENCHMARK(BM_ParallelStreams)
    ->Apply(streamArgs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3);

// The example's default set: what `make demo` backs up.
const uint64_t kFolderBytes = 256ull << 20;
const uint32_t kFolderSeed = 1;

// Each iteration is one complete roundtrip::Run on the shared folder, and its figures come from
// the report rather than from timers around the call.
void BM_FolderStreams(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    std::string why;
    if (g_folder.empty()) {
        std::string folder;
        if (!roundtrip::MakeTempFolder("yw-bench-folder-", folder, why) ||
            !roundtrip::GenerateData(folder, kFolderBytes, kFolderSeed, why)) {
            roundtrip::RemoveTree(folder);
            state.SkipWithError(("no folder: " + why).c_str());
            return;
        }
        // Assigned only once the set is complete. After a failure the partial folder is removed
        // and g_folder stays empty, so the next run generates it afresh.
        g_folder = folder;
    }
    uint64_t bytes = 0;
    double cpu = 0, proxyCpu = 0, wall = 0;
    std::vector<double> busy;
    for (auto _ : state) {
        roundtrip::Options options;
        options.source = g_folder;
        options.streams = count;
        options.proxyProgram = g_self;
        options.backupOnly = true;
        roundtrip::Report report;
        if (!roundtrip::Run(options, report)) {
            state.SkipWithError(("the backup failed: " + (report.problems.empty() ? "" : report.problems[0])).c_str());
            return;
        }
        // Only the backup's own seconds count towards the rate, whatever else Run spends time on.
        // This takes effect through UseManualTime in the registration below.
        state.SetIterationTime(report.backupSeconds);
        bytes += report.bytes;
        cpu += report.backupCpuSeconds;
        proxyCpu += report.proxyBackupCpuSeconds;
        wall += report.backupSeconds;
        // Pools the senders' shares of every iteration, so the three busy counters describe
        // individual threads, not run averages.
        busy.insert(busy.end(), report.senderBusy.begin(), report.senderBusy.end());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double mb = static_cast<double>(bytes) / 1e6;
    if (mb > 0) {
        state.counters["client_cpu_ms/MB"] = cpu * 1000.0 / mb;
        state.counters["proxy_cpu_ms/MB"] = proxyCpu * 1000.0 / mb;
    }
    // Near 1, the client is computing for the whole backup; higher means it also waits. For
    // example, 2.2 s of wall time over 2.0 s of processor time gives 1.1, the limit
    // printFolderTable checks for one stream.
    if (cpu > 0)
        state.counters["wall/cpu"] = wall / cpu;
    const benchstats::Spread shares = benchstats::spreadOf(busy);
    state.counters["busy_min"] = shares.min;
    state.counters["busy_median"] = shares.median;
    state.counters["busy_max"] = shares.max;
    state.SetLabel("folder, compression+dedupe, " + std::to_string(count) + " stream" + (count == 1 ? "" : "s"));
}

BENCHMARK(BM_FolderStreams)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// Every repetition's figures, for the closing table.
class StreamsReporter : public benchmark::ConsoleReporter {
public:
    // One entry per successful repetition in each vector. Runs of BM_ParallelStreams leave the
    // proxy, wall and busy vectors empty, since they set no such counters.
    struct Figures {
        std::vector<double> mbPerSecond, cpuPerMb, proxyCpuPerMb, wallPerCpu, busyMin, busyMedian, busyMax;
    };
    std::map<std::pair<int, int>, Figures> runs; // (config, streams); the folder form is config kFolder
    // Negative, so it cannot collide with the config arguments 0 and 3.
    static const int kFolder = -1;
    // Collects the figures while the benchmarks run, then passes the same runs to the base class,
    // which prints the usual console output.
    void ReportRuns(const std::vector<Run>& reported) override
    {
        for (const Run& run : reported) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation. Taken in here, they would count as extra samples and distort the spreads.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            int streams = 0, config = 0;
            if (run.run_name.function_name == "BM_FolderStreams") {
                if (sscanf(run.run_name.args.c_str(), "streams:%d", &streams) != 1)
                    continue;
                config = kFolder;
            } else if (sscanf(run.run_name.args.c_str(), "streams:%d/config:%d", &streams, &config) != 2) {
                continue;
            }
            // Creates the entry on first use; later repetitions append to it.
            Figures& f = runs[std::make_pair(config, streams)];
            // The names must match the counters set in the benchmark functions. A name that is not
            // found is skipped silently and only leaves its vector short.
            const std::pair<const char*, std::vector<double>*> counters[] = {
                {"client_cpu_ms/MB", &f.cpuPerMb}, {"proxy_cpu_ms/MB", &f.proxyCpuPerMb},
                {"wall/cpu", &f.wallPerCpu},       {"busy_min", &f.busyMin},
                {"busy_median", &f.busyMedian},    {"busy_max", &f.busyMax}};
            // The library derives this counter from SetBytesProcessed and the time the benchmark
            // is measured by.
            auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                f.mbPerSecond.push_back(rate->second.value / 1e6);
            for (const auto& c : counters) {
                auto it = run.counters.find(c.first);
                if (it != run.counters.end())
                    c.second->push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(reported);
    }
};

// The format must hold exactly three floating-point conversions, filled in the order min, median,
// max.
void printSpread(const char* format, const std::vector<double>& values, double scale = 1.0)
{
    const benchstats::Spread s = benchstats::spreadOf(values);
    std::printf(format, s.min * scale, s.median * scale, s.max * scale);
}

// The folder form's table: figures and the targets on 8 cores.
void printFolderTable(StreamsReporter& reporter)
{
    // The one-stream run is the base of every speed-up, so without it (filtered out or failed) no
    // table is printed. The reference stays valid while later lookups insert entries, as std::map
    // does not move its elements.
    const StreamsReporter::Figures& one = reporter.runs[std::make_pair(StreamsReporter::kFolder, 1)];
    if (one.mbPerSecond.empty())
        return;
    std::printf("\nfolder of %s, compression and dedupe, min/median/max of %zu runs\n",
                roundtrip::HumanBytes(kFolderBytes).c_str(), one.mbPerSecond.size());
    std::printf("%7s %24s %20s %24s %24s %24s\n", "streams", "MB/s", "speed-up", "client ms/MB", "proxy ms/MB",
                "sender busy % (min/med/max)");
    for (int streams : {1, 2, 4, 8}) {
        const StreamsReporter::Figures& f = reporter.runs[std::make_pair(StreamsReporter::kFolder, streams)];
        if (f.mbPerSecond.empty())
            continue;
        std::printf("%7d ", streams);
        printSpread("%7.1f %7.1f %7.1f  ", f.mbPerSecond);
        printSpread("%5.2f %5.2f %5.2f  ", benchstats::ratios(f.mbPerSecond, one.mbPerSecond));
        printSpread("%7.2f %7.2f %7.2f  ", f.cpuPerMb);
        printSpread("%7.2f %7.2f %7.2f  ", f.proxyCpuPerMb);
        // Each column is the median over the runs of that run's lowest, median or highest sender
        // share, as a percentage: 0.93 prints as 93.
        std::printf("%5.0f %5.0f %5.0f\n", benchstats::spreadOf(f.busyMin).median * 100,
                    benchstats::spreadOf(f.busyMedian).median * 100, benchstats::spreadOf(f.busyMax).median * 100);
    }
    const benchstats::Spread wallPerCpu = benchstats::spreadOf(one.wallPerCpu);
    std::printf("target: 1 stream wall <= 1.1 x processor time: %.2f %.2f %.2f%s\n", wallPerCpu.min,
                wallPerCpu.median, wallPerCpu.max, wallPerCpu.median <= 1.1 ? " (met)" : " (not met)");
    const StreamsReporter::Figures& eight = reporter.runs[std::make_pair(StreamsReporter::kFolder, 8)];
    if (!eight.mbPerSecond.empty()) {
        const benchstats::Spread speedup = benchstats::spreadOf(benchstats::ratios(eight.mbPerSecond, one.mbPerSecond));
        std::printf("target: 8 streams >= 6 x one stream: %.2f%s\n", speedup.median,
                    speedup.median >= 6.0 ? " (met)" : " (not met)");
        // Compares medians: 8.4 ms/MB at 8 streams against 8.0 at one gives 0.05, printed as +5%
        // and within the bound.
        const double growth =
            benchstats::spreadOf(eight.cpuPerMb).median / benchstats::spreadOf(one.cpuPerMb).median - 1.0;
        std::printf("target: client cpu/MB at 8 streams within 10%% of one stream's: %+.0f%%%s\n", growth * 100.0,
                    growth <= 0.10 ? " (met)" : " (not met)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The proxy process is this same program started with a special first argument. The check
    // comes before the benchmark library sees the arguments, so that a proxy serves and never runs
    // benchmarks itself.
    if (argc > 1 && strcmp(argv[1], ywpeer::kServeBackupProxyArgument) == 0)
        return ywpeer::ServeBackupProxy(argc, argv);
    std::string why;
    g_self = ywpeer::ThisProgram(why);
    if (g_self.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Initialize takes out the flags it knows; anything left over is reported as unrecognized and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    StreamsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-20s %7s %28s %24s %28s\n", "config", "streams", "MB/s (min/median/max)",
                "speed-up (min/med/max)", "client ms/MB (min/med/max)");
    for (int config : {0, 3}) {
        // Looking up a combination that did not run adds an empty entry, which the check on
        // mbPerSecond below skips.
        const StreamsReporter::Figures& one = reporter.runs[std::make_pair(config, 1)];
        for (int streams : {1, 2, 4, 8}) {
            const StreamsReporter::Figures& f = reporter.runs[std::make_pair(config, streams)];
            if (f.mbPerSecond.empty())
                continue;
            const benchstats::Spread rate = benchstats::spreadOf(f.mbPerSecond);
            const benchstats::Spread speedup =
                benchstats::spreadOf(benchstats::ratios(f.mbPerSecond, one.mbPerSecond));
            const benchstats::Spread cpu = benchstats::spreadOf(f.cpuPerMb);
            std::printf("%-20s %7d %8.1f %8.1f %8.1f   %6.2f %6.2f %6.2f   %8.2f %8.2f %8.2f",
                        config == 0 ? "plain" : "compression+dedupe", streams, rate.min, rate.median, rate.max,
                        speedup.min, speedup.median, speedup.max, cpu.min, cpu.median, cpu.max);
            // Only 4 and 8 streams have a target, 80% and 75% of linear scaling; 0 stands for no
            // target. The median decides, so 3.3 at 4 streams meets 3.2.
            const double target = streams == 4 ? 3.2 : streams == 8 ? 6.0 : 0;
            if (target > 0)
                std::printf("  speed-up >= %.1f%s", target, speedup.median >= target ? " (met)" : " (below target)");
            // Needs the one-stream figures as its base, so the comparison is left out when that
            // run gave none.
            if (streams == 8 && !one.cpuPerMb.empty()) {
                const double growth = cpu.median / benchstats::spreadOf(one.cpuPerMb).median - 1.0;
                std::printf("  cpu/MB %+.0f%% from 1 stream%s", growth * 100.0,
                            growth <= 0.10 ? " (met)" : " (above the 10% bound)");
            }
            std::printf("\n");
        }
    }
    printFolderTable(reporter);
    roundtrip::RemoveTree(g_folder);
    benchmark::Shutdown();
    return 0;
}
