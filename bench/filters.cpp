// Cost of one filter-term match per engine beside a bare baseline of the same work, and of a
// tree walk beside a bare opendir/readdir/stat loop. Run in the C locale.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/xpressive/xpressive_dynamic.hpp>

#include "core/CLogWriterInterface.h"
#include "files/CFilterTerm.h"
#include "files/CZeDirectory.h"

namespace {

const size_t kPaths = 100000;

// Built once from a fixed seed, so the engines and their baselines match the same strings in the
// same order, in this run and in the next.
const std::vector<std::string>& Paths()
{
    static const std::vector<std::string> paths = [] {
        std::setlocale(LC_ALL, "C");
        std::vector<std::string> out;
        out.reserve(kPaths);
        static const char* const kExt[] = {".log", ".txt", ".dat", ".tmp"};
        unsigned seed = 12345;
        for (size_t i = 0; i < kPaths; ++i) {
            // Unsigned arithmetic wraps at 2^32, and the parts of the path come from different
            // bits of the seed. The first step gives 3554416254: modulo 97 it is 52, shifted by 8
            // and modulo 31 it is 3, shifted by 16 and modulo 4 it is 0, so the first path is
            // "/data/project52/dir3/f0.log".
            seed = seed * 1103515245u + 12345u;
            out.push_back("/data/project" + std::to_string(seed % 97) + "/dir" + std::to_string((seed >> 8) % 31) +
                          "/f" + std::to_string(i % 10) + kExt[(seed >> 16) % 4]);
        }
        return out;
    }();
    return paths;
}

// Times Matches() alone: the term is loaded before the loop, and a term that does not load is
// reported as an error instead of as a fast result. An item is one path, so the printed rate is
// matches per second.
void RunTerm(benchmark::State& state, const char* raw)
{
    CFilterTerm term;
    if (term.LoadRaw(raw).IsError()) {
        state.SkipWithError("load failed");
        return;
    }
    const std::vector<std::string>& paths = Paths();
    size_t matched = 0;
    for (auto _ : state)
        for (const std::string& p : paths)
            matched += term.Matches(p) ? 1 : 0;
    // Using the sum after the loop keeps the compiler from discarding the matches.
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

void BM_MatchRight(benchmark::State& state) { RunTerm(state, "<MR>.log"); }
void BM_MatchRightBaseline(benchmark::State& state)
{
    const std::vector<std::string>& paths = Paths();
    const char suffix[] = ".log";
    size_t matched = 0;
    // The length test must come first: for a path shorter than 4 bytes the pointer would lie
    // before its start.
    for (auto _ : state)
        for (const std::string& p : paths)
            matched += p.size() >= 4 && std::memcmp(p.data() + p.size() - 4, suffix, 4) == 0 ? 1 : 0;
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// FNM_PATHNAME stops a wildcard at a slash, so the pattern has to agree with the path folder by
// folder.
void RunFnmatch(benchmark::State& state, const char* pattern)
{
    const std::vector<std::string>& paths = Paths();
    size_t matched = 0;
    for (auto _ : state)
        for (const std::string& p : paths)
            matched += ::fnmatch(pattern, p.c_str(), FNM_PATHNAME) == 0 ? 1 : 0;
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// The folder numbers run from 0 to 30, so "dir1*" accepts dir1 and dir10 to dir19.
void BM_ByteWildcard(benchmark::State& state) { RunTerm(state, "<P>/data/*/dir1*/*.log"); }
void BM_ByteWildcardFnmatch(benchmark::State& state) { RunFnmatch(state, "/data/*/dir1*/*.log"); }
// The question mark stands for exactly one character, so "dir1?" accepts dir10 to dir19 but not
// dir1.
void BM_Utf32Wildcard(benchmark::State& state) { RunTerm(state, "<P>/data/*/dir1?/*.log"); }
void BM_Utf32WildcardFnmatch(benchmark::State& state) { RunFnmatch(state, "/data/*/dir1?/*.log"); }

// Only project10 to project19 can match; for most other paths the digit after "project" already
// rules it out.
const char kExpression[] = "/data/project1[0-9]/.*\\.log";
// An expression whose leading plain run every path has, so the engine runs on every path.
const char kEveryPathExpression[] = "/data/project[0-9]+/.*";

// Calls Boost.Xpressive directly as the baseline for the "<R>" terms. The expression is compiled
// once before the loop, and regex_match has to cover the whole path, not just a part of it.
void RunUnbudgeted(benchmark::State& state, const char* text)
{
    using namespace boost::xpressive;
    const cregex expression = cregex::compile(text);
    const std::vector<std::string>& paths = Paths();
    // One result set for the whole loop, as the filter term keeps one per thread: a fresh one
    // allocates its sub-match chunk on every match.
    cmatch results;
    size_t matched = 0;
    for (auto _ : state)
        for (const std::string& p : paths)
            matched += regex_match(p.c_str(), p.c_str() + p.size(), results, expression) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// The joined string is a temporary that lives until the end of the full statement, so the pointer
// stays valid while RunTerm runs.
void BM_Regex(benchmark::State& state) { RunTerm(state, (std::string("<R>") + kExpression).c_str()); }
void BM_RegexUnbudgeted(benchmark::State& state) { RunUnbudgeted(state, kExpression); }
void BM_RegexEveryPath(benchmark::State& state)
{
    RunTerm(state, (std::string("<R>") + kEveryPathExpression).c_str());
}
void BM_RegexEveryPathUnbudgeted(benchmark::State& state) { RunUnbudgeted(state, kEveryPathExpression); }

// The level check that every match makes for its trace line, alone: the floor of a match.
void BM_TraceCheck(benchmark::State& state)
{
    const std::vector<std::string>& paths = Paths();
    size_t traced = 0;
    // Looping over the path count without touching the paths gives the same number of items as the
    // matching benchmarks, so the rates compare directly.
    for (auto _ : state)
        for (size_t i = 0; i < paths.size(); ++i)
            traced += LogDebugLevel() > 29 ? 1 : 0;
    benchmark::DoNotOptimize(traced);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// 100,000 entries: 100 folders of 999 files each (plus the folders themselves).
const std::string& Tree()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/ywbench-walk-XXXXXX";
        const std::string made = mkdtemp(pattern) != nullptr ? pattern : "";
        for (int d = 0; d < 100; ++d) {
            const std::string folder = made + "/d" + std::to_string(d);
            ::mkdir(folder.c_str(), 0755);
            // A folder and its 999 files make 1,000 entries, and 100 folders bring the tree to
            // 100,000.
            for (int f = 0; f < 999; ++f) {
                FILE* out = std::fopen((folder + "/f" + std::to_string(f)).c_str(), "w");
                if (out != nullptr)
                    std::fclose(out);
            }
        }
        // A copy of its own: the handler runs after the static text is destroyed.
        static char removal[sizeof pattern + 16];
        // The command adds 9 characters to the path, which fits in the 16 spare bytes. The exit
        // handler must be a lambda without captures; it can still read removal because that is
        // static.
        std::snprintf(removal, sizeof removal, "rm -rf '%s'", made.c_str());
        std::atexit([] {
            if (std::system(removal) != 0)
                std::fprintf(stderr, "could not remove the walk tree\n");
        });
        return made;
    }();
    return root;
}

// The callback for Walk. context is the address of the caller's counter, which rises by one per
// call.
CZeError Count(const char*, const char*, bool, void* context)
{
    ++*static_cast<size_t*>(context);
    return CZeError::Success();
}

void BM_Walk(benchmark::State& state)
{
    const std::string& root = Tree();
    // The counter runs on over the iterations, so it is already the total number of items and is
    // not multiplied by the iteration count.
    size_t entries = 0;
    for (auto _ : state)
        CZeDirectory::Walk(root.c_str(), &entries, -1, false, &Count);
    benchmark::DoNotOptimize(entries);
    state.SetItemsProcessed(static_cast<int64_t>(entries));
}

// Subfolders are collected first and entered only after closedir, so a single directory handle is
// open at a time however deep the tree is.
void BareWalk(const std::string& folder, size_t& entries)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> below;
    while (struct dirent* e = ::readdir(dir)) {
        // Following "." or ".." would make the recursion go round in circles.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat info;
        // The stat is made for files as well as folders, so the baseline pays one for every entry
        // it counts.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            below.push_back(path);
        ++entries;
    }
    ::closedir(dir);
    for (const std::string& b : below)
        BareWalk(b, entries);
}

void BM_WalkBaseline(benchmark::State& state)
{
    const std::string& root = Tree();
    size_t entries = 0;
    for (auto _ : state)
        BareWalk(root, entries);
    benchmark::DoNotOptimize(entries);
    state.SetItemsProcessed(static_cast<int64_t>(entries));
}

} // namespace

// A benchmark is followed by its baseline where it has one, so the two print on neighbouring
// lines.
BENCHMARK(BM_MatchRight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchRightBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteWildcardFnmatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf32Wildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf32WildcardFnmatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexUnbudgeted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexEveryPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexEveryPathUnbudgeted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkBaseline)->Unit(benchmark::kMillisecond);
