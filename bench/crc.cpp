// The shared CRC-32 core against zlib's crc32 over the same buffer in the same run; the
// repetitions run interleaved and the ratio is given for each of them (min, median, max).
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchInterleave.h"
#include "BenchStats.h"
#include "files/CZeCRC32.h"

namespace {

const int kRepetitions = 5;

// Built once, on the first call, and shared by the three benchmarks. Each fetches it before its
// timed loop, so filling it is not measured.
const std::vector<unsigned char>& input()
{
    static const std::vector<unsigned char> s_data = [] {
        std::vector<unsigned char> d(64u << 20);
        // The multiplication comes before the shift, so each byte is bits 13 to 20 of the product:
        // d[1] is 2654435761 >> 13 = 324027, whose low byte is 187. The bytes are the same in
        // every run.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return d;
    }();
    return s_data;
}

// Argument: buffer size in bytes; offset 1 so neither side is handed an aligned start.
void BM_CoreAdvance(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* in = input().data() + 1;
    // The all-ones start and the final inversion are applied here, whereas zlib's crc32 does both
    // itself when started from 0.
    for (auto _ : state)
        benchmark::DoNotOptimize(~CZeCRC32::Advance(0xFFFFFFFFu, in, n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_CoreUpdate(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* in = input().data() + 1;
    for (auto _ : state) {
        // A new object with its register set by hand makes each pass start from the same state
        // instead of continuing the last one.
        CZeCRC32 c;
        c.m_uCRC = 0xFFFFFFFFu;
        c.UpdateCRC32(in, static_cast<unsigned>(n));
        benchmark::DoNotOptimize(c.m_uCRC);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Zlib(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const unsigned char* in = input().data() + 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0L, in, static_cast<uInt>(n)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

const int64_t kSizes[] = {64 << 10, 64 << 20};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by name and size, such as "BM_Zlib/65536". Values stay in repetition order, because
    // ratios() pairs them by index.
    std::map<std::string, std::vector<double>> mbPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // Means, medians and deviations arrive as runs too; letting them in would add values
            // that are not repetitions.
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration)
                continue;
            mbPerSecond[run.run_name.function_name + "/" + run.run_name.args].push_back(it->second.value / 1e6);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // These names become the map keys looked up below, so the two must change together.
    for (auto fn : {std::make_pair("BM_CoreAdvance", BM_CoreAdvance), std::make_pair("BM_CoreUpdate", BM_CoreUpdate),
                    std::make_pair("BM_Zlib", BM_Zlib)}) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(fn.first, fn.second);
        for (int64_t size : kSizes)
            b->Arg(size);
        b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions);
    }
    if (!benchstats::initializeInterleaved(std::vector<char*>(argv, argv + argc)))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nratios of the i-th repetitions against zlib crc32 (min / median / max)\n");
    std::printf("%-16s %10s %9s %9s %6s %6s %6s  %s\n", "what", "bytes", "MB/s", "zlib MB/s", "min", "median", "max",
                "target (on the median)");
    for (int64_t size : kSizes) {
        const std::string arg = std::to_string(size);
        // A benchmark left out by a filter gives an empty vector here, hence no ratios and no row.
        const std::vector<double>& zlib = reporter.mbPerSecond["BM_Zlib/" + arg];
        for (const char* what : {"BM_CoreAdvance", "BM_CoreUpdate"}) {
            const std::vector<double>& own = reporter.mbPerSecond[std::string(what) + "/" + arg];
            // Rates are divided, so above 1 is faster than zlib. The median is that of the ratios,
            // not the quotient of the printed medians: 500, 900, 600 against 1000, 1000, 2000
            // gives 0.50, not 0.60.
            const benchstats::Spread r = benchstats::spreadOf(benchstats::ratios(own, zlib));
            if (!r.valid)
                continue;
            // Skipping three characters drops the "BM_" prefix.
            std::printf("%-16s %10lld %9.1f %9.1f %6.2f %6.2f %6.2f  >= 0.50%s\n", what + 3,
                        static_cast<long long>(size), benchstats::spreadOf(own).median,
                        benchstats::spreadOf(zlib).median, r.min, r.median, r.max,
                        r.median >= 0.5 ? " (met)" : " (below target)");
        }
    }
    benchmark::Shutdown();
    return 0;
}
