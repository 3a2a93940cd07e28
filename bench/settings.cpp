// Settings getters through their rows beside the bare reader call of the same value, on a
// registry of the benchmark's own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_PlatformBase.h"
#include "settings/YWPI_Session.h"

namespace {

// YWREG must name the benchmark's registry before anything reads it.
const std::string g_root = [] {
    // mkdtemp replaces the X's in place, so the name has to be a writable array rather than a
    // pointer to a literal.
    char pattern[] = "/tmp/ywregbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    setenv("YWREG", pattern, 1);
    return std::string(pattern);
}();

// Called at the top of each benchmark, ahead of its timed loop, so the writes are never measured;
// the static flag makes later calls return at once.
void plant()
{
    static bool done = false;
    if (done)
        return;
    YWPI_Focus::setFocus("Instance001");
    YWPlatformInfo writer(0, 0);
    writer.setNumber("Session", "nSessionBlacklistGraceAttempts", 5);
    writer.setNumber("Base", "nPLATTYPE", 4);
    done = true;
}

void BM_BareGetNumber(benchmark::State& state, const char* section, const char* value)
{
    plant();
    for (auto _ : state) {
        // The reader is built inside the loop so that its construction counts, just as the loop in
        // BM_SessionRow counts building its session object.
        YWPlatformInfo reader(0, 0);
        unsigned long n = 0;
        reader.getNumber(section, value, &n);
        benchmark::DoNotOptimize(n);
    }
}
// Section and value names must match what plant() wrote, or the read would look for a value that
// was never stored.
BENCHMARK_CAPTURE(BM_BareGetNumber, GraceAttempts, "Session", "nSessionBlacklistGraceAttempts");
BENCHMARK_CAPTURE(BM_BareGetNumber, PlatformType, "Base", "nPLATTYPE");

void BM_SessionRow(benchmark::State& state)
{
    plant();
    for (auto _ : state) {
        YWPI_Session session(0, 0);
        benchmark::DoNotOptimize(session.getSessionBlacklistGraceAttempts());
    }
}
BENCHMARK(BM_SessionRow);

void BM_RoleObjectGate(benchmark::State& state)
{
    plant();
    for (auto _ : state) {
        // The argument equals the nPLATTYPE number that plant() stores.
        YWPI_PlatformBase role(4ul);
        benchmark::DoNotOptimize(role.invalidYWPlatform());
    }
}
BENCHMARK(BM_RoleObjectGate);

} // namespace
