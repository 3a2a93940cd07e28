// Backup of many small files: the example's generated set of 20,000 files of 4 KiB (half text,
// half random), backed up by the example's own code with compression and dedupe on against the
// test backup proxy in a process of its own (this program again), through one stream and through
// 8 (BM_SmallBackup; argument: streams). Beside it, in the same run, the library's own
// pre-pipeline over the same bytes with no network: the classifier and the compression module
// ahead of a last module that hashes every block with the library's SHA-512, as the dedupe
// module does, and drops it (BM_PrePipelineAlone). The repetitions run interleaved; the closing
// table gives min/median/max of every figure, ratios taken repetition by repetition, and whether
// its target is met. The client's processor time per item is this process's (the proxy is apart).
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchInterleave.h"
#include "BenchStats.h"
#include "RoundTrip.h"
#include "RoundTripData.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClPipelineBlobMsg.h"
#include "peers/ProxyProcess.h"
#include "pipeline/ClProxyPipeClassifier.h"
#include "pipeline/ClProxyPipeCompression.h"
#include "pipeline/cSHA512.h"

namespace {

const size_t kFiles = 20000;
const uint64_t kFileBytes = 4096;
const uint32_t kSeed = 1;

std::string g_self;
std::string g_folder;                   // the generated set, made on first use
std::vector<std::vector<char>> g_bytes; // its files' bytes, read once for the pre-pipeline alone

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int collectFile(const char* path, const struct stat* st, int kind, struct FTW*)
{
    if (kind != FTW_F)
        return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> bytes(static_cast<size_t>(st->st_size));
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have != bytes.size())
        return -1;
    g_bytes.push_back(std::move(bytes));
    return 0;
}

bool makeSet(std::string& why)
{
    if (!g_folder.empty())
        return true;
    std::string folder;
    if (!roundtrip::MakeTempFolder("yw-bench-small-", folder, why) ||
        !roundtrip::GenerateSmallFiles(folder, kFiles, kFileBytes, kSeed, why)) {
        roundtrip::RemoveTree(folder);
        return false;
    }
    if (::nftw(folder.c_str(), collectFile, 16, FTW_PHYS) != 0 || g_bytes.size() != kFiles) {
        why = "cannot read the generated set back";
        roundtrip::RemoveTree(folder);
        g_bytes.clear();
        return false;
    }
    g_folder = folder;
    return true;
}

void BM_SmallBackup(benchmark::State& state)
{
    const unsigned streams = static_cast<unsigned>(state.range(0));
    std::string why;
    if (!makeSet(why)) {
        state.SkipWithError(("no set: " + why).c_str());
        return;
    }
    double cpu = 0;
    size_t items = 0;
    for (auto _ : state) {
        roundtrip::Options options;
        options.source = g_folder;
        options.streams = streams;
        options.proxyProgram = g_self;
        options.backupOnly = true;
        roundtrip::Report report;
        if (!roundtrip::Run(options, report)) {
            state.SkipWithError(("the backup failed: " + (report.problems.empty() ? "" : report.problems[0])).c_str());
            return;
        }
        state.SetIterationTime(report.backupSeconds);
        cpu += report.backupCpuSeconds;
        items += report.files + report.folders;
    }
    if (items > 0)
        state.counters["cpu_ms/item"] = cpu * 1000.0 / static_cast<double>(items);
    state.SetLabel("20,000 files of 4 KiB, compression+dedupe, " + std::to_string(streams) + " stream" +
                   (streams == 1 ? "" : "s"));
}

// The last module of the pre-pipeline alone: every block's carried bytes through SHA-512, as the
// dedupe module hashes them, then the block is dropped as the network module drops what it sent.
class HashingEnd : public iCLProxyPipeModule {
public:
    CZeError ProcessMessage(ClProxyMsg* message) override
    {
        if (message->getMsgHeader().type != CL_MSG_PIPELINE_BLOB)
            return CZeError::Success();
        ClPipelineBlobMsg* block = static_cast<ClPipelineBlobMsg*>(message);
        m_sha.Init();
        m_sha.Append(block->getBlob(), static_cast<int>(block->getBlobSize()));
        m_sha.Finish(m_digest);
        benchmark::DoNotOptimize(m_digest);
        return DeletePipelineMessageNData(block);
    }

private:
    cSHA512 m_sha;
    unsigned char m_digest[64];
};

void BM_PrePipelineAlone(benchmark::State& state)
{
    std::string why;
    if (!makeSet(why)) {
        state.SkipWithError(("no set: " + why).c_str());
        return;
    }
    HashingEnd last;
    ClProxyPipeCompression compression(nullptr, &last);
    ClProxyPipeClassifier classifier(nullptr, &compression, 128u * 1024u);
    classifier.SetCompressionNext(&compression);
    if (compression.Initialize().IsError() || classifier.Initialize().IsError() || last.Initialize().IsError()) {
        state.SkipWithError("the pre-pipeline did not start");
        return;
    }
    for (auto _ : state) {
        const double started = now();
        for (const std::vector<char>& file : g_bytes) {
            // The caller's bytes, not copied, as the client interface hands them on.
            ClBlobMsg data(CL_MSG_ITEM_DATA, file.data(), static_cast<uint32_t>(file.size()));
            ClEmptyMsg end(CL_MSG_GOOD_EOF);
            if (classifier.ProcessMessage(&data).IsError() || classifier.ProcessMessage(&end).IsError()) {
                state.SkipWithError("the pre-pipeline failed");
                return;
            }
        }
        state.SetIterationTime(now() - started);
    }
    state.SetLabel("the same bytes: classifier, compression, SHA-512, no network");
}

BENCHMARK(BM_SmallBackup)->ArgName("streams")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PrePipelineAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Every repetition's wall time and processor time per item, by benchmark and argument.
class SmallReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds; // "SmallBackup/1", "PrePipelineAlone"
    std::map<std::string, std::vector<double>> cpuMs;   // client processor time per item
    void ReportRuns(const std::vector<Run>& reported) override
    {
        for (const Run& run : reported) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            std::string key = name.substr(3);
            int streams = 0;
            if (sscanf(run.run_name.args.c_str(), "streams:%d", &streams) == 1)
                key += "/" + std::to_string(streams);
            seconds[key].push_back(run.GetAdjustedRealTime() / 1000.0);
            const auto cpu = run.counters.find("cpu_ms/item");
            if (cpu != run.counters.end())
                cpuMs[key].push_back(cpu->second.value);
        }
        ConsoleReporter::ReportRuns(reported);
    }
};

void printFigure(const char* what, const std::vector<double>& values, const char* bound, double target, bool atLeast)
{
    const benchstats::Spread s = benchstats::spreadOf(values);
    if (!s.valid) {
        std::printf("%-58s %s\n", what, "no figures");
        return;
    }
    std::printf("%-58s %7.3f %7.3f %7.3f", what, s.min, s.median, s.max);
    if (bound != nullptr) {
        const bool met = atLeast ? s.median >= target : s.median <= target;
        std::printf("   %s %.2f%s", bound, target, met ? " (met)" : " (not met)");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], ywpeer::kServeBackupProxyArgument) == 0)
        return ywpeer::ServeBackupProxy(argc, argv);
    std::string why;
    g_self = ywpeer::ThisProgram(why);
    if (g_self.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    if (!benchstats::initializeInterleaved(std::vector<char*>(argv, argv + argc)))
        return 1;
    SmallReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    using benchstats::ratios;
    std::map<std::string, std::vector<double>>& s = reporter.seconds;
    // Speed-up: one stream's time over eight streams' time.
    std::printf("\n%-58s %7s %7s %7s   target\n", "20,000 files of 4 KiB (min / median / max)", "min", "median", "max");
    printFigure("1 stream, wall seconds", s["SmallBackup/1"], nullptr, 0, false);
    printFigure("8 streams, wall seconds", s["SmallBackup/8"], nullptr, 0, false);
    printFigure("pre-pipeline alone, wall seconds", s["PrePipelineAlone"], nullptr, 0, false);
    printFigure("1 stream, client processor ms per item", reporter.cpuMs["SmallBackup/1"], "<=", 0.1, false);
    printFigure("8 streams, client processor ms per item", reporter.cpuMs["SmallBackup/8"], nullptr, 0, false);
    printFigure("1 stream wall / pre-pipeline alone", ratios(s["SmallBackup/1"], s["PrePipelineAlone"]), "<=", 1.2,
                false);
    printFigure("8 streams speed-up over 1 stream", ratios(s["SmallBackup/1"], s["SmallBackup/8"]), ">=", 5.0, true);
    roundtrip::RemoveTree(g_folder);
    benchmark::Shutdown();
    return 0;
}
