// Restores against the test backup proxy in a process of its own (this program again), each
// beside copying the same files with plain open/read/write/close in the same run:
//   - the example's restore (what `make demo` does) of 20,000 files of 4 KiB and of its 256 MiB
//     mixed set, through one stream and through 8 (BM_DemoRestore; arguments: the set, the
//     streams), beside BM_Copy of the same folder;
//   - the wrapper's browse restore of 2,000 files of 64 KiB, into an empty folder and over a
//     copy of the same files (BM_WrapperRestore; argument: 0 empty, 1 over a copy), beside
//     BM_Copy of the set;
//   - YWOB_EndStream of an idle restore stream (BM_EndIdleRestoreStream).
// Every figure is per repetition; the closing table gives min/median/max of each ratio, taken
// repetition by repetition, and whether its target is met. The client's processor time per
// object is this process's (the proxy is apart).
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchInterleave.h"
#include "BenchStats.h"
#include "RoundTrip.h"
#include "RoundTripData.h"
#include "YWOB.h"
#include "core/CCommandLineArguments.h"
#include "core/CLogWriterInterface.h"
#include "peers/ProxyProcess.h"
#include "wrapper/YWBkpRstWrapper.h"

namespace {

// The values index g_sets and kSetNames, are passed as the benchmarks' "set" argument, and come
// back as digits in the reporter's keys ("Copy/2"), so renumbering them means changing the lookups
// in main too.
enum Set { kSmall = 0, kMixed = 1, kWrapperSet = 2 };
const char* const kSetNames[] = {"20,000 files of 4 KiB", "256 MiB mixed set", "2,000 files of 64 KiB"};
const uint32_t kSeed = 7;

// The path of this executable, set at the start of main. The proxies are started from it as
// separate processes, so it must be filled in before a benchmark runs.
std::string g_self;
std::string g_sets[3]; // made on first use
// What the runs wrote, emptied at once and removed when the program ends: making files right
// after the removal of thousands is slower (the file system passes over the inodes freed in the
// last half minute), and that would fall on whichever run came next; emptied, their data are
// never written back to the disk under the next run's syncs.
std::vector<std::string> g_written;

// The callback of the nftw walk. It returns 0 even when a truncation fails, since any other value
// would stop the walk and leave the remaining files full. Only regular files are touched.
int truncateFile(const char* path, const struct stat* info, int type, struct FTW*)
{
    if (type == FTW_F && S_ISREG(info->st_mode) && ::truncate(path, 0) != 0) {
        // Left whole: removed at the end all the same.
    }
    return 0;
}

// Empties the files now and leaves the removal to main. The walk uses FTW_PHYS, so symbolic links
// are not followed and nothing outside the folder is truncated. An empty name, from a run that
// made no folder, is ignored.
void removeAtEnd(const std::string& folder)
{
    if (folder.empty())
        return;
    ::nftw(folder.c_str(), truncateFile, 64, FTW_PHYS);
    g_written.push_back(folder);
}

// Seconds on the steady clock, which changes to the system time do not move. The starting point is
// arbitrary, so only differences between two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processSeconds() { return static_cast<double>(ywpeer::ProcessCpuMicroseconds()) / 1e6; }

bool writeSmallFiles(const std::string& folder, size_t count, uint64_t bytes, std::string& why)
{
    return roundtrip::GenerateSmallFiles(folder, count, bytes, kSeed, why);
}

// Returns the folder of a set, generating it on the first call and reusing it afterwards. An empty
// string means failure, with the reason in why. As the slot then stays empty, the next call tries
// again.
const std::string& setFolder(Set set, std::string& why)
{
    std::string& folder = g_sets[set];
    if (!folder.empty())
        return folder;
    // Built under a local name and stored only when complete, so a half-made set never ends up in
    // g_sets.
    std::string made;
    bool ok = roundtrip::MakeTempFolder("yw-bench-restore-src-", made, why);
    if (ok && set == kSmall)
        ok = writeSmallFiles(made, 20000, 4096, why);
    else if (ok && set == kMixed)
        ok = roundtrip::GenerateData(made, 256ull << 20, kSeed, why);
    else if (ok)
        ok = writeSmallFiles(made, 2000, 64 << 10, why);
    // A failure part way leaves files behind; they are removed here because main removes only the
    // folders recorded in g_sets and g_written.
    if (!ok) {
        roundtrip::RemoveTree(made);
        made.clear();
    }
    folder = made;
    return folder;
}

// The baseline: every file of a folder copied with open/read/write/close, folders made first.
bool copyTree(const std::string& from, const std::string& to, std::string& why)
{
    // The entries are handled in the order listed, and open() creates no parent folders, so the
    // copy relies on a folder being listed before the files inside it.
    std::vector<roundtrip::SourceEntry> entries;
    if (!roundtrip::ListSource(from, entries, why))
        return false;
    std::vector<char> buffer(1 << 20);
    for (const roundtrip::SourceEntry& entry : entries) {
        const std::string source = from + "/" + entry.relative;
        const std::string target = to + "/" + entry.relative;
        if (entry.folder) {
            // A folder that already exists is accepted, so the copy can go into a tree that is
            // partly there.
            if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
                why = "cannot create " + target;
                return false;
            }
            continue;
        }
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Both files are opened before either result is checked; if just one succeeded, the
        // copying is skipped and that one is still closed below.
        bool ok = in >= 0 && out >= 0;
        // n starts at 1 only to enter the loop. A 4 KiB file takes two rounds: 4,096 bytes read
        // and written, then a read of 0 that ends it with ok still true. A write shorter than the
        // read counts as a failure.
        for (ssize_t n = 1; ok && n > 0;) {
            n = ::read(in, buffer.data(), buffer.size());
            ok = n >= 0 && (n == 0 || ::write(out, buffer.data(), static_cast<size_t>(n)) == n);
        }
        if (in >= 0)
            ::close(in);
        // Some write errors are reported only when the file is closed, so the result is checked
        // for the target, while for the source it does not matter.
        if (out >= 0 && ::close(out) != 0)
            ok = false;
        if (!ok) {
            why = "cannot copy " + source;
            return false;
        }
    }
    return true;
}

// Counts files and leaves folders out. It supplies the rates' numerator and, in BM_WrapperRestore,
// the check that everything was restored.
size_t filesIn(const std::string& folder)
{
    std::vector<roundtrip::SourceEntry> entries;
    std::string why;
    roundtrip::ListSource(folder, entries, why);
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [](const roundtrip::SourceEntry& e) { return !e.folder; }));
}

void BM_Copy(benchmark::State& state)
{
    const Set set = static_cast<Set>(state.range(0));
    std::string why;
    const std::string& source = setFolder(set, why);
    if (source.empty()) {
        state.SkipWithError(("no set: " + why).c_str());
        return;
    }
    // Counted once before the loop, since the source does not change between iterations.
    const double files = static_cast<double>(filesIn(source));
    for (auto _ : state) {
        // The figure comes from SetIterationTime, as the benchmark is registered with
        // UseManualTime. Pausing keeps the making of the folder out of the library's own clocks as
        // well.
        state.PauseTiming();
        std::string target;
        if (!roundtrip::MakeTempFolder("yw-bench-restore-copy-", target, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.ResumeTiming();
        const double started = now();
        const bool ok = copyTree(source, target, why);
        state.SetIterationTime(now() - started);
        // Called after the time is taken and before ok is examined, so a failed copy's files are
        // dealt with too and the emptying is in no figure.
        removeAtEnd(target);
        if (!ok) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    // The library multiplies this count by the iterations and divides by the measured time: 20,000
    // files copied in 0.5 s give 40,000 files/s.
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string("copy, ") + kSetNames[set]);
}

// The example's own run on the set (backup, browse, restore with its window of requests through
// as many streams as the backup, comparison); the restore alone is timed.
void BM_DemoRestore(benchmark::State& state)
{
    const Set set = static_cast<Set>(state.range(0));
    const unsigned streams = static_cast<unsigned>(state.range(1));
    std::string why;
    const std::string& source = setFolder(set, why);
    if (source.empty()) {
        state.SkipWithError(("no set: " + why).c_str());
        return;
    }
    // Summed over the iterations and divided by the restored objects at the end, which gives
    // averages per object.
    double cpu = 0, wall = 0;
    size_t objects = 0;
    for (auto _ : state) {
        roundtrip::Options options;
        options.source = source;
        // The round trip starts this same program as its proxy; main recognises the special
        // argument and serves instead of running benchmarks.
        options.proxyProgram = g_self;
        options.streams = streams;
        // The folders must outlast the run, because their removal is put off until the end of the
        // program by removeAtEnd.
        options.keep = true;
        roundtrip::Report report;
        const bool ran = roundtrip::Run(options, report);
        // Done before the result is looked at, so the folders of a failed round trip are emptied
        // and listed for removal as well.
        removeAtEnd(report.restoreFolder);
        removeAtEnd(report.storeFolder);
        if (!ran) {
            state.SkipWithError(("the round trip failed: " + (report.problems.empty() ? "" : report.problems[0])).c_str());
            return;
        }
        // Only the restore phase is reported as the iteration's time; the backup, the browse and
        // the comparison in the same run stay out.
        state.SetIterationTime(report.restoreSeconds);
        cpu += report.restoreCpuSeconds;
        wall += report.restoreSeconds;
        objects += report.restored;
    }
    // Uses the source's file count, as BM_Copy does, so dividing the two rates gives exactly the
    // inverse ratio of the two times.
    const double files = static_cast<double>(filesIn(source));
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
    // Guards the division. As an example, 2 s of processor time over 20,000 objects gives 0.1 ms
    // per object.
    if (objects > 0) {
        state.counters["cpu_ms/object"] = cpu * 1000.0 / static_cast<double>(objects);
        state.counters["wall_ms/object"] = wall * 1000.0 / static_cast<double>(objects);
    }
    state.SetLabel(std::string("demo restore, ") + kSetNames[set] + ", " + std::to_string(streams) + " stream" +
                   (streams == 1 ? "" : "s"));
}

// The wrapper's set, backed up once to a proxy process that lives for the whole program.
struct WrapperProxy {
    // The pair (ready, why) has three states: false and empty means not yet tried, true means
    // usable, and false with a text means a failure that is remembered.
    ywpeer::ProxyProcess proxy;
    bool ready = false;
    std::string why;
};

// Sends every file of a folder as one item through a single stream, under the name prefix +
// relative path. Stops at the first file that fails, with the reason in why.
bool backUpFolder(uint16_t port, const std::string& folder, const std::string& prefix, std::string& why)
{
    std::vector<roundtrip::SourceEntry> entries;
    if (!roundtrip::ListSource(folder, entries, why))
        return false;
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    uint32_t jobId = 0;
    // The conditions run from left to right and stop at the first failure: the job needs the
    // session, and the stream needs the job.
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(port), 0, 2, 3, 4, 0, "", nullptr, &session,
                  nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr) != 0 ||
        YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
        why = "no backup session";
        return false;
    }
    // Each file is sent from a single read into this buffer, so a file must fit in 1 MiB; those of
    // the wrapper's set have 64 KiB.
    std::vector<char> data(1 << 20);
    bool ok = true;
    for (const roundtrip::SourceEntry& entry : entries) {
        // Folders are not sent as items; the relative path in each file's name carries the
        // structure.
        if (entry.folder)
            continue;
        const std::string path = folder + "/" + entry.relative;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A file that could not be opened gives -1 here, just like a failed read, and both are
        // caught by the n >= 0 test below.
        const ssize_t n = fd >= 0 ? ::read(fd, data.data(), data.size()) : -1;
        if (fd >= 0)
            ::close(fd);
        YWOB_hItem* item = nullptr;
        char guid[256] = {};
        const std::string name = prefix + entry.relative;
        // Begin, data and end are chained with &&, so a failed step stops the item. The size
        // announced at the beginning is the number of bytes really read, the same as is then sent.
        ok = n >= 0 &&
             YWOB_SendItemBegin(stream, &item, name.c_str(), YWOB_ITEM_FILE, "id", guid, n, nullptr, nullptr) == 0 &&
             YWOB_SendData(stream, item, data.data(), n, nullptr) == 0 &&
             YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr) == 0;
        if (!ok) {
            why = "cannot back up " + path;
            break;
        }
    }
    // Also reached after a failed file. The handles are ended in the reverse of the order in which
    // they were opened: stream, job, session.
    YWOB_EndStream(stream, nullptr);
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
    return ok;
}

// Starts the proxy and backs the folder up on the first call; later calls return the same object
// and do not look at the folder argument again.
WrapperProxy& wrapperProxy(const std::string& folder)
{
    static WrapperProxy s_proxy;
    // Returns early after a failure as well, so the remaining repetitions report the same reason
    // at once instead of repeating a start that did not work.
    if (s_proxy.ready || !s_proxy.why.empty())
        return s_proxy;
    ywpeer::BackupProxy::Options options;
    options.recordBodyLimit = 64;
    options.proxy.recordMessages = false;
    if (!s_proxy.proxy.start(g_self, options, s_proxy.why))
        return s_proxy;
    s_proxy.ready = backUpFolder(s_proxy.proxy.port(), folder, "bench/", s_proxy.why);
    return s_proxy;
}

void BM_WrapperRestore(benchmark::State& state)
{
    const bool overCopy = state.range(0) != 0;
    std::string why;
    const std::string& source = setFolder(kWrapperSet, why);
    if (source.empty()) {
        state.SkipWithError(("no set: " + why).c_str());
        return;
    }
    // The first call includes the whole backup; it sits before the loop, so it is part of no
    // iteration's time.
    WrapperProxy& proxy = wrapperProxy(source);
    if (!proxy.ready) {
        state.SkipWithError(("no proxy: " + proxy.why).c_str());
        return;
    }
    const double files = static_cast<double>(filesIn(source));
    double cpu = 0, wall = 0, proxyCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ywpeer::ProxyFigures before, after;
        // Failing to get the proxy's figures does not fail the benchmark: the flag just leaves
        // this iteration out of the proxy's sum.
        const bool proxyTimed = proxy.proxy.figures(before, why);
        std::string target, logs;
        // For the run over a copy, the files are placed beforehand in target/bench, the same paths
        // the restore will write to, so that it meets each file as already existing.
        if (!roundtrip::MakeTempFolder("yw-bench-restore-wrapper-", target, why) ||
            !roundtrip::MakeTempFolder("yw-bench-restore-logs-", logs, why) ||
            (overCopy && (::mkdir((target + "/bench").c_str(), 0755) != 0 || !copyTree(source, target + "/bench", why)))) {
            state.SkipWithError(why.c_str());
            return;
        }
        // The run's own log writer, into a folder of its own: its lines are part of the cost.
        const std::string line = "-restore --yw-filename bench/* --yw-destpath " + target + " --yw-logpath " + logs +
                                 " --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(proxy.proxy.port()) +
                                 " --yw-clientname client";
        state.ResumeTiming();
        // Wall time and processor time are taken around the same stretch: setting up the wrapper,
        // the run, its teardown and putting the log writer back.
        const double started = now();
        const double cpuStarted = processSeconds();
        CZeError result;
        // The run installs its own log writer; the next benchmarks write to this program's.
        const boost::shared_ptr<CLogWriterInterface> writer = GetLogWriter();
        {
            // The braces end the wrapper's life before the old log writer is put back and before
            // the clock is read, so its destruction counts as part of the restore.
            YWBkpRstWrapper wrapper;
            CCommandLineArguments args(line.c_str());
            // Run() is called only if the initialisation succeeded; otherwise result keeps the
            // first error for the message below.
            result = wrapper.Initialize(args);
            if (!result.IsError())
                result = wrapper.Run();
        }
        SetLogWriter(writer);
        const double seconds = now() - started;
        cpu += processSeconds() - cpuStarted;
        wall += seconds;
        state.SetIterationTime(seconds);
        state.PauseTiming();
        // The proxy's processor time is the difference of two readings in microseconds, so what it
        // spent on the backup and earlier iterations cancels out.
        if (proxyTimed && proxy.proxy.figures(after, why))
            proxyCpu += static_cast<double>(after.cpuMicroseconds - before.cpuMicroseconds) / 1e6;
        // Counts what really arrived on disk, before removeAtEnd is called. It is checked below
        // along with the wrapper's own result, so a restore that reports success but lacks files
        // still fails.
        const size_t restored = filesIn(target + "/bench");
        removeAtEnd(target);
        removeAtEnd(logs);
        state.ResumeTiming();
        if (result.IsError() || static_cast<double>(restored) != files) {
            state.SkipWithError(("the restore failed: " + result.AsString()).c_str());
            return;
        }
    }
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsIterationInvariantRate);
    // An iteration that restored fewer or more files has already left the function, so files times
    // iterations is the true number of objects.
    const double objects = files * static_cast<double>(state.iterations());
    if (objects > 0) {
        state.counters["cpu_ms/object"] = cpu * 1000.0 / objects;
        state.counters["wall_ms/object"] = wall * 1000.0 / objects;
        state.counters["proxy_cpu_ms/object"] = proxyCpu * 1000.0 / objects;
    }
    state.SetLabel(std::string("wrapper browse restore, ") + kSetNames[kWrapperSet] +
                   (overCopy ? ", over a copy" : ", into an empty folder"));
}

void BM_EndIdleRestoreStream(benchmark::State& state)
{
    std::string why;
    // Shared by all repetitions of this benchmark and kept until the program exits, so only the
    // first one pays for starting the process. s_started is set only after success, so a failed
    // start is tried again next time.
    static ywpeer::ProxyProcess s_proxy;
    static bool s_started = false;
    if (!s_started) {
        ywpeer::BackupProxy::Options options;
        options.proxy.recordMessages = false;
        if (!s_proxy.start(g_self, options, why)) {
            state.SkipWithError(("no proxy: " + why).c_str());
            return;
        }
        s_started = true;
    }
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(s_proxy.port()), 0, 2, 3, 4, 0, "", nullptr,
                  &session, nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, nullptr) != 0) {
        state.SkipWithError("no session or job");
        return;
    }
    // Each iteration opens a fresh stream on the one job and ends it; only the YWOB_EndStream call
    // lies between the two clock readings.
    for (auto _ : state) {
        state.PauseTiming();
        YWOB_hStream* stream = nullptr;
        if (YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
            state.SkipWithError("no stream");
            break;
        }
        // Idle: the restore thread is inside its receive.
        usleep(20000);
        state.ResumeTiming();
        const double started = now();
        const int32_t ended = YWOB_EndStream(stream, nullptr);
        state.SetIterationTime(now() - started);
        // Leaves the loop rather than the function, so that the job and the session are still
        // ended below.
        if (ended != 0) {
            state.SkipWithError("YWOB_EndStream failed");
            break;
        }
    }
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
    state.SetLabel("YWOB_EndStream of an idle restore stream");
}

// One iteration per repetition, so each of the three figures stands for one complete copy and can
// be paired with the restore of the same repetition.
BENCHMARK(BM_Copy)->ArgName("set")->Arg(kSmall)->Arg(kMixed)->Arg(kWrapperSet)->UseManualTime()->Unit(
    benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_DemoRestore)->ArgNames({"set", "streams"})->Args({kSmall, 1})->Args({kMixed, 1})->Args({kSmall, 8})
    ->Args({kMixed, 8})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_WrapperRestore)->ArgName("over_copy")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(3);
// Each repetition reports the mean of five ended streams, so the closing table's spread is over
// three means and not fifteen single calls.
BENCHMARK(BM_EndIdleRestoreStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// Every repetition's rate (files/s) or time, by benchmark and argument.
class RestoreReporter : public benchmark::ConsoleReporter {
public:
    // The values are appended as the repetitions finish, so index i is the i-th repetition in each
    // list. The ratios in main depend on that order.
    std::map<std::string, std::vector<double>> rates;   // "Copy/0", "DemoRestore/0", ...
    std::map<std::string, std::vector<double>> cpuMs;   // client processor time per object
    std::map<std::string, std::vector<double>> wallMs;  // wall time per object
    std::map<std::string, std::vector<double>> proxyCpuMs; // the proxy's processor time per object
    std::vector<double> endMs;                          // milliseconds per YWOB_EndStream
    void ReportRuns(const std::vector<Run>& reported) override
    {
        for (const Run& run : reported) {
            // Leaves out the aggregate rows and the repetitions that ended with an error, so
            // neither enters a ratio.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            // "BM_<name>[/<arg>:<value>...]/iterations:..." as "<name>[/<value>...]".
            const std::string name = run.benchmark_name().substr(3);
            // As an example, "DemoRestore/set:0/streams:8/iterations:1/..." first gives
            // "DemoRestore", then adds "/0" and "/8", and stops at the "iterations:" part, leaving
            // the key "DemoRestore/0/8".
            std::string::size_type slash = name.find('/');
            std::string key = name.substr(0, slash);
            while (slash != std::string::npos && name.compare(slash + 1, 11, "iterations:") != 0) {
                const std::string::size_type end = name.find('/', slash + 1);
                const std::string::size_type colon = name.find(':', slash);
                // The colon has to lie inside the current part; a part without one adds nothing.
                // In the last part end is npos, the largest value, so the comparison still holds.
                if (colon != std::string::npos && colon < end)
                    key += "/" + name.substr(colon + 1, end - colon - 1);
                slash = end;
            }
            // This benchmark sets no counters; its figure is the time per iteration itself, in
            // milliseconds because it is registered with that unit.
            if (key == "EndIdleRestoreStream") {
                endMs.push_back(run.GetAdjustedRealTime());
                continue;
            }
            // Each counter is looked up on its own because the benchmarks set different ones:
            // BM_Copy has only the rate, and only BM_WrapperRestore has the proxy's time.
            const auto rate = run.counters.find("files/s");
            if (rate != run.counters.end())
                rates[key].push_back(rate->second.value);
            const auto cpu = run.counters.find("cpu_ms/object");
            if (cpu != run.counters.end())
                cpuMs[key].push_back(cpu->second.value);
            const auto wall = run.counters.find("wall_ms/object");
            if (wall != run.counters.end())
                wallMs[key].push_back(wall->second.value);
            const auto proxyCpu = run.counters.find("proxy_cpu_ms/object");
            if (proxyCpu != run.counters.end())
                proxyCpuMs[key].push_back(proxyCpu->second.value);
        }
        ConsoleReporter::ReportRuns(reported);
    }
};

// Prints one line of the table and judges the median alone. With atLeast, a median of 0.40 meets a
// target of 0.35; without it the target is an upper limit, so 1.25 meets 1.3.
void printRatio(const char* what, const std::vector<double>& ratios, double target, bool atLeast)
{
    const benchstats::Spread r = benchstats::spreadOf(ratios);
    if (!r.valid) {
        std::printf("%-58s %s\n", what, "no figures");
        return;
    }
    const bool met = atLeast ? r.median >= target : r.median <= target;
    std::printf("%-58s %6.3f %6.3f %6.3f   %s %.2f%s\n", what, r.min, r.median, r.max, atLeast ? ">=" : "<=", target,
                met ? " (met)" : " (not met)");
}

// Takes the reporter by non-const reference because operator[] adds an empty list for a key that
// has no figures; a spread that is not valid then prints nothing.
void printPerObject(RestoreReporter& reporter, const char* what, const std::string& key)
{
    const benchstats::Spread cpu = benchstats::spreadOf(reporter.cpuMs[key]);
    const benchstats::Spread wall = benchstats::spreadOf(reporter.wallMs[key]);
    if (cpu.valid && wall.valid)
        std::printf("%-58s cpu %.3f %.3f %.3f   wall %.3f %.3f %.3f ms\n", what, cpu.min, cpu.median, cpu.max,
                    wall.min, wall.median, wall.max);
    // Appears only for the wrapper's restores, the ones that record the proxy's time; the empty
    // first column marks it as belonging to the line above.
    const benchstats::Spread proxyCpu = benchstats::spreadOf(reporter.proxyCpuMs[key]);
    if (proxyCpu.valid)
        std::printf("%-58s proxy cpu %.3f %.3f %.3f ms\n", "", proxyCpu.min, proxyCpu.median, proxyCpu.max);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before anything else: the proxy processes are this same program started with
    // this argument, and they must serve instead of running the benchmarks again.
    if (argc > 1 && strcmp(argv[1], ywpeer::kServeBackupProxyArgument) == 0)
        return ywpeer::ServeBackupProxy(argc, argv);
    std::string why;
    // Needed before the benchmarks run, since they hand it on as the program to start for their
    // proxies.
    g_self = ywpeer::ThisProgram(why);
    if (g_self.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Interleaved: a run right after another one's removal of thousands of files finds the file
    // system slower at making new ones, which must not always fall on the same benchmark.
    if (!benchstats::initializeInterleaved(std::vector<char*>(argv, argv + argc)))
        return 1;
    RestoreReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    using benchstats::ratios;
    // Holds rates, so a quotient of two times is written the other way round: with 1,000 files/s
    // into an empty folder and 800 over a copy, the time ratio is 1,000 / 800 = 1.25.
    std::map<std::string, std::vector<double>>& rates = reporter.rates;
    std::printf("\n%-58s %6s %6s %6s   target\n", "ratio (min / median / max over the repetitions)", "min", "median",
                "max");
    printRatio("demo restore of 20,000 files of 4 KiB / copy", ratios(rates["DemoRestore/0/1"], rates["Copy/0"]),
               0.35, true);
    printRatio("demo restore of the 256 MiB mixed set / copy", ratios(rates["DemoRestore/1/1"], rates["Copy/1"]), 0.8,
               true);
    printRatio("  the same, 8 streams: 20,000 files of 4 KiB / copy",
               ratios(rates["DemoRestore/0/8"], rates["Copy/0"]), 0.35, true);
    printRatio("  the same, 8 streams: 256 MiB mixed set / copy", ratios(rates["DemoRestore/1/8"], rates["Copy/1"]),
               0.8, true);
    printRatio("wrapper browse restore of 2,000 files of 64 KiB / copy",
               ratios(rates["WrapperRestore/0"], rates["Copy/2"]), 0.25, true);
    // Times: the inverse of the rates.
    printRatio("wrapper browse restore, time over a copy / into empty",
               ratios(rates["WrapperRestore/0"], rates["WrapperRestore/1"]), 1.3, false);
    // Judged by a fixed limit of 10 ms on the median, as there is no baseline to divide by.
    const benchstats::Spread end = benchstats::spreadOf(reporter.endMs);
    if (end.valid)
        std::printf("%-58s %6.3f %6.3f %6.3f   <= 10 ms%s\n", "YWOB_EndStream of an idle restore stream (ms)", end.min,
                    end.median, end.max, end.median <= 10.0 ? " (met)" : " (not met)");
    std::printf("\nper restored object (client, min / median / max)\n");
    printPerObject(reporter, "demo restore of 20,000 files of 4 KiB", "DemoRestore/0/1");
    printPerObject(reporter, "demo restore of the 256 MiB mixed set", "DemoRestore/1/1");
    printPerObject(reporter, "  8 streams: 20,000 files of 4 KiB", "DemoRestore/0/8");
    printPerObject(reporter, "  8 streams: 256 MiB mixed set", "DemoRestore/1/8");
    printPerObject(reporter, "wrapper browse restore into an empty folder", "WrapperRestore/0");
    printPerObject(reporter, "wrapper browse restore over a copy", "WrapperRestore/1");
    // The removals wait until here, after the last timed run, so that their cost falls on no
    // benchmark.
    for (std::string& folder : g_sets)
        roundtrip::RemoveTree(folder);
    for (const std::string& folder : g_written)
        roundtrip::RemoveTree(folder);
    benchmark::Shutdown();
    return 0;
}
