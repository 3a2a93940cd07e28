// A dropped line against a bare clock read plus an empty variadic call, and a written line
// through EvDebug against the writer itself.
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "core/CZeLogger.h"
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugWriterSlot.h"
#include "registry/YWPlatformInfo.h"
#include <sys/stat.h>
#include <cstdarg>

namespace {
// Owns the scratch folders and the one log that the benchmarks share. instance is declared before
// handle because handle is built from its address and must be destroyed first.
struct Setup {
    std::string root;
    std::string dir;
    EvDebugFileInstance instance;
    EvDebug handle{&instance};
    Setup()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/ywdlbench.XXXXXX";
        root = mkdtemp(pattern);
        // The variable has to point at the scratch registry before YWPlatformInfo writes the node
        // name.
        setenv("YWREG", (root + "/reg").c_str(), 1);
        mkdir((root + "/reg").c_str(), 0700);
        mkdir((root + "/log").c_str(), 0700);
        dir = root + "/log";
        YWPI_Focus::setFocus("Instance001");
        YWPlatformInfo info(0, 0);
        info.setString("", "sPhysicalNodeName", "bench");
        handle.initialize("dlbench", 0, dir.c_str(), true);
        handle.setAccessMethod(100);
    }
};
// Initialisation of a local static is thread-safe, so eight benchmark threads arriving together
// still build one Setup.
Setup& setup()
{
    static Setup s;
    return s;
}
} // namespace

// Staying out of line and marking its arguments as used keeps the compiler from dropping the
// variadic call.
extern "C" __attribute__((noinline)) void ywBenchNothing(const char* function, int level, const char* format, ...)
{
    benchmark::DoNotOptimize(function);
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(format);
}

static void BM_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        time_t now = time(nullptr);
        benchmark::DoNotOptimize(now);
        ywBenchNothing("f", 9, "dropped %d %s", 1, "x");
    }
}
BENCHMARK(BM_Baseline);

static void BM_DroppedLine(benchmark::State& state)
{
    Setup& s = setup();
    std::unique_ptr<ThLvlEvDebugFileInstance> guard;
    // Argument 1 repeats the loop with this guard alive until the function returns; argument 0
    // runs without it.
    if (state.range(0) != 0)
        guard.reset(new ThLvlEvDebugFileInstance(&s.instance));
    for (auto _ : state)
        s.handle.DebugLvl("f", 9, "dropped %d %s", 1, "x");
}
BENCHMARK(BM_DroppedLine)->Arg(0)->Arg(1);

static void BM_WrittenThroughEvDebug(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state)
        s.handle.Error("f", "written %d %s", 1, "x");
}
// Wall time is used because CPU time would hide the waiting of threads on each other.
BENCHMARK(BM_WrittenThroughEvDebug)->Threads(1)->Threads(8)->UseRealTime();

static void callDirect(CZeLogger& logger, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    logger.LogMessageV(-1, "f", 0U, 0LL, nullptr, format, ap);
    va_end(ap);
}

static void BM_WrittenDirect(benchmark::State& state)
{
    Setup& s = setup();
    // Loaded once outside the loop; holding the shared_ptr keeps the slot alive while its logger
    // is used.
    std::shared_ptr<EvDebugWriterSlot> slot = std::atomic_load(&s.instance.m_pLogger);
    for (auto _ : state)
        callDirect(slot->logger, "written %d %s", 1, "x");
}
BENCHMARK(BM_WrittenDirect)->Threads(1)->Threads(8)->UseRealTime();
