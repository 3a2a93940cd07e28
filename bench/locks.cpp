// Cost of an uncontended hold through auto_lock for the two in-process locks.
#include <benchmark/benchmark.h>

#include "core/FXCriticalSection.h"
#include "core/FXMutex.h"
#include "core/auto_lock.h"

template <typename Lock> static void BM_AutoLock(benchmark::State& state)
{
    Lock lock;
    for (auto _ : state) {
        auto_lock guard(&lock, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_TEMPLATE(BM_AutoLock, FXMutex);
BENCHMARK_TEMPLATE(BM_AutoLock, FXCriticalSection);
