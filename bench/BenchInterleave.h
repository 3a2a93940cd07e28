#pragma once
// Google Benchmark started with its repetitions interleaved unless the command line says
// otherwise, so that no ratio compares an early run with a late one.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

namespace benchstats {

// args: the program's arguments (argv[0] first); false on an argument the library does not know.
inline bool initializeInterleaved(std::vector<char*> args)
{
    bool interleaving = false;
    for (char* a : args)
        interleaving = interleaving || std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving)
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

} // namespace benchstats
