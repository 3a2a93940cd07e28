// Reading and freeing firewall configurations of growing size, beside a bare baseline that
// reads the same files with getline and splits each line into tokens. Ten times the lines
// should cost at most about ten times the time. Port lists of 20 k to 320 k items, ascending and
// descending, should cost the same time per item at every size (within 2x, the ratio printed).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

namespace {

// One scratch folder per process, made on first use; if it cannot be made, the files go straight
// into /tmp.
std::string folder()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/bench-fwconfig-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller gets the path to read.
std::string write(const std::string& name, const std::string& text)
{
    std::string path = folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// from shifts the numbering, so two files can share routes: a line with the same number is the
// same text. Number 3 gives "l3 r3", remote_guid=G3 and tppm=4:2.
std::string routes(int n, int from = 0)
{
    std::ostringstream s;
    s << "[outgoing]\n";
    for (int i = from; i < from + n; ++i)
        s << "l" << i << " r" << i << " type=ondemand ywfwd=gw:8403 remote_guid=G" << i << " tppm=" << (i + 1)
          << ":2\n";
    return s.str();
}

// Port numbers cycle through 1 to 60000, so rule 60000 uses port 1 again. With distinct set, the
// rules name different clients; otherwise they all fall under "*".
std::string rules(int n, bool distinct)
{
    std::ostringstream s;
    s << "[whitelist]\n";
    for (int i = 0; i < n; ++i)
        s << "acl clnt=" << (distinct ? "C" + std::to_string(i) : std::string("*")) << " ports=" << (i % 60000 + 1)
          << "\n";
    return s.str();
}

// n counts clients here, not lines: ten clients form a group and a group takes two lines, so 1,000
// clients give 200 lines. Group 3 lists c30 to c39.
std::string throttling(int clients)
{
    std::ostringstream s;
    s << "[throttling]\n";
    for (int g = 0; g < clients / 10; ++g) {
        s << "g" << g << "_remote_clients=";
        for (int c = 0; c < 10; ++c)
            s << (c ? "," : "") << "c" << g * 10 + c;
        s << "\ng" << g << "_mon_08:30=100,50/1000/20%\n";
    }
    return s.str();
}

// The file of a case: 0 routes, 1 rules for "*", 2 distinct rules, 3 throttling.
std::string caseFile(int kind, int n)
{
    // Kind and size are both in the name, so cases do not overwrite one another, while the reader
    // and its baseline write and use the same file.
    const std::string name = "case" + std::to_string(kind) + "-" + std::to_string(n) + ".txt";
    switch (kind) {
    case 0:
        return write(name, routes(n));
    case 1:
        return write(name, rules(n, false));
    case 2:
        return write(name, rules(n, true));
    default:
        return write(name, throttling(n));
    }
}

void BM_ReadConfigFile(benchmark::State& state)
{
    // The file is written before the loop; reading, parsing and freeing are timed together.
    const std::string path = caseFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        ywfw_config* c = ywfw_read_config_file(path.c_str());
        benchmark::DoNotOptimize(c);
        ywfw_free_config(c);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

size_t baseline(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    size_t tokens = 0;
    while (std::getline(in, line)) {
        // The cursor starts afresh on every line and the token call moves it along. For an empty
        // line it points at the terminating zero, which is valid to read.
        char* cursor = &line[0];
        while (ywfw_extract_token(&cursor) != nullptr)
            ++tokens;
    }
    return tokens;
}

void BM_Baseline(benchmark::State& state)
{
    const std::string path = caseFile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(baseline(path));
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// Three files of n routes each, every file sharing half its routes with the one before.
std::string threeFiles(int n)
{
    const std::string dir = folder() + "/three-" + std::to_string(n);
    // The reader and the baseline both prepare this folder, so it may already exist and the result
    // is ignored.
    static_cast<void>(mkdir(dir.c_str(), 0755));
    const char* names[] = {"FwConfigInstall.txt", "FwConfig.txt", "FwConfigLocal.txt"};
    // File i starts at i * n / 2. With n = 500 the files hold routes 0 to 499, 250 to 749 and 500
    // to 999, so 1,500 lines describe 1,000 different routes.
    for (int i = 0; i < 3; ++i)
        std::ofstream(dir + "/" + names[i], std::ios::binary) << routes(n, i * n / 2);
    return dir;
}

void BM_ReadThreeFiles(benchmark::State& state)
{
    const std::string dir = threeFiles(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ywfw_config* c = ywfw_internal::readConfigFrom(dir.c_str());
        benchmark::DoNotOptimize(c);
        ywfw_free_config(c);
    }
    // The factor 3 counts the lines of all three files, repeated routes included, as the baseline
    // does.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

void BM_BaselineThreeFiles(benchmark::State& state)
{
    const std::string dir = threeFiles(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (const char* name : {"FwConfigInstall.txt", "FwConfig.txt", "FwConfigLocal.txt"})
            benchmark::DoNotOptimize(baseline(dir + "/" + name));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

// Makes eight cases, four kinds at two sizes. The order inside Args must stay kind, then size,
// because the benchmarks read them as range(0) and range(1).
void cases(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < 4; ++kind)
        for (int n : {1000, 10000})
            b->Args({kind, n});
    b->ArgNames({"kind", "lines"});
}

// One "tunnel_ports" line of n ports that neither touch nor overlap, ascending or descending.
std::string portListFile(bool descending, int n)
{
    std::string text = "[incoming]\ntunnel_ports=";
    for (int i = 0; i < n; ++i) {
        // Only odd numbers are used, so a gap of one always separates neighbours and they cannot
        // merge into a range. With n = 3 the list is 1,3,5 ascending and 5,3,1 descending.
        const int port = 2 * (descending ? n - 1 - i : i) + 1;
        text += (i == 0 ? "" : ",") + std::to_string(port);
    }
    text += "\n";
    return write(std::string(descending ? "desc" : "asc") + "-" + std::to_string(n) + ".txt", text);
}

void BM_PortList(benchmark::State& state)
{
    const std::string path = portListFile(state.range(0) != 0, static_cast<int>(state.range(1)));
    for (auto _ : state) {
        ywfw_config* c = ywfw_read_config_file(path.c_str());
        benchmark::DoNotOptimize(c);
        ywfw_free_config(c);
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// The smallest size must stay first: main uses the first entry as the base of its ratios.
const int kPortListSizes[] = {20000, 80000, 320000};

void portLists(benchmark::internal::Benchmark* b)
{
    for (int descending = 0; descending < 2; ++descending)
        for (int n : kPortListSizes)
            b->Args({descending, n});
    b->ArgNames({"descending", "items"});
}

// Keeps the time per item of every port-list run, by its arguments.
class PortListReporter : public benchmark::ConsoleReporter {
public:
    // The key is the direction (0 or 1) and the item count. A repeated run with the same arguments
    // replaces the earlier value.
    std::map<std::pair<int, int>, double> nsPerItem;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            // Lets only port-list runs with a usable rate through; a rate of 0 would otherwise end
            // up as a divisor below.
            if (run.run_name.function_name != "BM_PortList" || it == run.counters.end() || it->second.value <= 0)
                continue;
            int descending = 0, items = 0;
            // The text to parse comes from the names set in portLists, for example
            // "descending:1/items:80000", so a change of those names has to be made here too. A
            // rate of 50 million items per second is stored as 20 ns.
            if (std::sscanf(run.run_name.args.c_str(), "descending:%d/items:%d", &descending, &items) == 2)
                nsPerItem[{descending, items}] = 1e9 / it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_PortList)->Apply(portLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadConfigFile)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline)->Apply(cases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadThreeFiles)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineThreeFiles)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PortListReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // When a command-line filter leaves out the port lists, the map is empty and the table is
    // skipped.
    if (!reporter.nsPerItem.empty()) {
        std::printf("\nport lists: time per item at each size against the smallest (target: at most 2.00)\n");
        for (int descending = 0; descending < 2; ++descending) {
            // Uses find and not the index operator, which would insert a zero. A direction without
            // its smallest size has nothing to compare with and is left out.
            const auto base = reporter.nsPerItem.find({descending, kPortListSizes[0]});
            if (base == reporter.nsPerItem.end())
                continue;
            for (int n : kPortListSizes) {
                const auto it = reporter.nsPerItem.find({descending, n});
                if (it == reporter.nsPerItem.end())
                    continue;
                // The smallest size prints 1.00 against itself. If it took 20 ns per item and a
                // larger one 35 ns, the ratio is 1.75 and stays within the target.
                const double ratio = it->second / base->second;
                std::printf("%-10s %7d items  %8.1f ns/item  %5.2f%s\n", descending ? "descending" : "ascending", n,
                            it->second, ratio, ratio <= 2.0 ? "" : "  (above target)");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
