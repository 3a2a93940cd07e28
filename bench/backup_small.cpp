// Backup of many small files: the example's generated set of 20,000 files of 4 KiB (half text,
// half random), backed up by the example's own code with compression and dedupe on against the
// test backup proxy in a process of its own (this program again), through one stream and through
// 8 (BM_SmallBackup; argument: streams). Beside it, in the same run, the library's own
// pre-pipeline over the same bytes with no network: the classifier and the compression module
// ahead of a last module that hashes every block with the library's SHA-512, as the dedupe
// module does, and drops it (BM_PrePipelineAlone). The repetitions run interleaved; the closing
// table gives min/median/max of every figure, ratios taken repetition by repetition, and whether
// its target is met. The client's processor time per item is this process's (the proxy is apart);
// the proxy's is given beside it, and for one stream the time the sending thread waits per item
// (its wall time less its processor time).
// BM_BareWire is the wire's own part: the same conversation per item (the writes of one item
// and its waits: the GUID after the header, the dedupe result of a random item) over loopback
// with a forked peer that only reads and answers, no library, no files, no compression.
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
    double cpu = 0, proxyCpu = 0, wall = 0;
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
        proxyCpu += report.proxyBackupCpuSeconds;
        wall += report.backupSeconds;
        items += report.files + report.folders;
    }
    if (items > 0) {
        const double perItem = 1000.0 / static_cast<double>(items);
        state.counters["cpu_ms/item"] = cpu * perItem;
        state.counters["proxy_ms/item"] = proxyCpu * perItem;
        // One stream is sent from one thread: what of its wall time it does not compute, it waits.
        if (streams == 1)
            state.counters["wait_ms/item"] = (wall - cpu) * perItem;
    }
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

// The wire per item, as the library writes it: data connection header (133 bytes), then the
// GUID (31) back; the metadata announcement, piece and end in one write (84); for a random item
// the query (128) and the result request (32) on the query connection, then the result (44)
// back; then the block, its signature and the end in one write (4,323 random, 1,048 text).
const size_t kHeaderBytes = 133, kGuidBytes = 31, kMetadataBytes = 84, kQueryBytes = 128, kRequestBytes = 32,
             kResultBytes = 44, kRandomDataBytes = 4323, kTextDataBytes = 1048;

bool writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::recv(fd, bytes, length, 0);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// A connected loopback pair with no delay, as both ends of the library's connections have.
bool loopbackPair(int& client, int& server)
{
    client = server = -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ok = server >= 0;
    }
    if (listener >= 0)
        ::close(listener);
    const int on = 1;
    if (ok)
        ok = ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 &&
             ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    if (!ok) {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
    return ok;
}

double processCpuSeconds()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peer of one connection, in a process of its own: reads what the item sends and answers
// where the library waits. Odd items are the random ones.
void serveBare(int fd, bool queries)
{
    static char buffer[8192];
    for (size_t i = 0; i < kFiles; ++i) {
        const bool random = i % 2 == 1;
        bool ok;
        if (queries)
            ok = !random || (readAll(fd, buffer, kQueryBytes + kRequestBytes) && writeAll(fd, buffer, kResultBytes));
        else
            ok = readAll(fd, buffer, kHeaderBytes) && writeAll(fd, buffer, kGuidBytes) &&
                 readAll(fd, buffer, kMetadataBytes) && readAll(fd, buffer, random ? kRandomDataBytes : kTextDataBytes);
        if (!ok)
            ::_exit(1);
    }
    ::_exit(0);
}

void BM_BareWire(benchmark::State& state)
{
    double cpu = 0;
    size_t items = 0;
    std::vector<char> out(kRandomDataBytes, 'x'), in(kResultBytes);
    for (auto _ : state) {
        int data = -1, dataPeer = -1, query = -1, queryPeer = -1;
        if (!loopbackPair(data, dataPeer) || !loopbackPair(query, queryPeer)) {
            state.SkipWithError("no loopback connection");
            return;
        }
        pid_t peers[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            peers[k] = ::fork();
            if (peers[k] == 0) {
                ::close(data);
                ::close(query);
                serveBare(k == 0 ? dataPeer : queryPeer, k == 1);
            }
        }
        ::close(dataPeer);
        ::close(queryPeer);
        bool ok = peers[0] > 0 && peers[1] > 0;
        const double started = now();
        const double cpuStarted = processCpuSeconds();
        for (size_t i = 0; ok && i < kFiles; ++i) {
            const bool random = i % 2 == 1;
            ok = writeAll(data, out.data(), kHeaderBytes) && readAll(data, in.data(), kGuidBytes) &&
                 writeAll(data, out.data(), kMetadataBytes);
            if (ok && random)
                ok = writeAll(query, out.data(), kQueryBytes) && writeAll(query, out.data(), kRequestBytes) &&
                     readAll(query, in.data(), kResultBytes);
            if (ok)
                ok = writeAll(data, out.data(), random ? kRandomDataBytes : kTextDataBytes);
        }
        state.SetIterationTime(now() - started);
        cpu += processCpuSeconds() - cpuStarted;
        items += kFiles;
        ::close(data);
        ::close(query);
        for (pid_t peer : peers) {
            int status = 0;
            if (peer > 0 && (::waitpid(peer, &status, 0) != peer || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
                ok = false;
        }
        if (!ok) {
            state.SkipWithError("the bare conversation failed");
            return;
        }
    }
    state.counters["cpu_ms/item"] = cpu * 1000.0 / static_cast<double>(items);
    state.SetLabel("the wire's writes and waits per item alone, loopback, forked peers");
}

BENCHMARK(BM_SmallBackup)->ArgName("streams")->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(3);
BENCHMARK(BM_PrePipelineAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BareWire)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Every repetition's wall time and processor time per item, by benchmark and argument.
class SmallReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> seconds; // "SmallBackup/1", "PrePipelineAlone"
    std::map<std::string, std::vector<double>> cpuMs;   // client processor time per item
    std::map<std::string, std::vector<double>> proxyMs; // the proxy's processor time per item
    std::map<std::string, std::vector<double>> waitMs;  // one stream's waiting time per item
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
            const auto proxy = run.counters.find("proxy_ms/item");
            if (proxy != run.counters.end())
                proxyMs[key].push_back(proxy->second.value);
            const auto wait = run.counters.find("wait_ms/item");
            if (wait != run.counters.end())
                waitMs[key].push_back(wait->second.value);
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
    printFigure("1 stream, proxy processor ms per item", reporter.proxyMs["SmallBackup/1"], nullptr, 0, false);
    printFigure("1 stream, client waiting ms per item", reporter.waitMs["SmallBackup/1"], nullptr, 0, false);
    printFigure("8 streams, client processor ms per item", reporter.cpuMs["SmallBackup/8"], nullptr, 0, false);
    printFigure("1 stream wall / pre-pipeline alone", ratios(s["SmallBackup/1"], s["PrePipelineAlone"]), "<=", 1.2,
                false);
    printFigure("8 streams speed-up over 1 stream", ratios(s["SmallBackup/1"], s["SmallBackup/8"]), ">=", 5.0, true);
    // The wire's own part, and what one stream takes beyond it and the pre-pipeline together.
    printFigure("bare wire alone, wall seconds", s["BareWire"], nullptr, 0, false);
    printFigure("bare wire alone, client processor ms per item", reporter.cpuMs["BareWire"], nullptr, 0, false);
    std::vector<double> floor;
    for (size_t i = 0; i < s["BareWire"].size() && i < s["PrePipelineAlone"].size(); ++i)
        floor.push_back(s["BareWire"][i] + s["PrePipelineAlone"][i]);
    printFigure("1 stream wall / (pre-pipeline + bare wire)", ratios(s["SmallBackup/1"], floor), nullptr, 0, false);
    roundtrip::RemoveTree(g_folder);
    benchmark::Shutdown();
    return 0;
}
