// Throughput of one backup stream's data connection over loopback into a reading peer, for
// each pre-pipeline configuration and three kinds of data, beside the same run's bare loops
// (compress2 on the same blocks, our SHA-512 and OpenSSL's on the same bytes, raw sends), and
// the heap the dedupe module holds at its peak. Every benchmark is timed by the wall clock and
// the repetitions run interleaved, so a ratio compares runs made under the same conditions;
// each ratio is given for every repetition (min, median, max).
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "BenchInterleave.h"
#include "BenchStats.h"
#include "connection/ClProxyConnection.h"
#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "net/CZeSocket.h"
#include "pipeline/cSHA512.h"

namespace {

// 16 MiB divides evenly by the sizes it is cut into: 256 data blobs of 64 KiB, or 128 dedupe
// blocks of 128 KiB. The loops still clamp the last piece with std::min, so another size would
// work as well.
const size_t kStreamBytes = 16u << 20; // item data per iteration
const size_t kChunk = 64u * 1024u;     // the client interface's largest data blob
// Smaller than a 64 KiB blob, so each full blob splits in two: 60,416 bytes and a remainder of
// 65,536 - 60,416 = 5,120. The bare loops repeat this cut so that they do the same number of calls
// on the same lengths.
const size_t kBlock = 60416;           // the classifier's block
const uint32_t kDedupeBlock = 128u * 1024u;
const uint32_t kCache = 4u << 20;

// The values double as the benchmarks' "data" argument (0 to 2) and as indexes into kKindNames and
// the array in dataOf, so the three must keep the same order.
enum Kind { Zeros, Random, Text };
const char* kKindNames[] = {"zeros", "random", "text"};

// Fills a buffer from a seeded mt19937, whose sequence the C++ standard fixes, so the same seed
// gives the same bytes on each run. Zeros needs no branch: the vector's initial fill is already
// the result.
std::vector<unsigned char> makeData(Kind kind, size_t size, uint32_t seed)
{
    std::vector<unsigned char> data(size, 0);
    std::mt19937 rng(seed);
    if (kind == Random) {
        // Writes whole 32-bit words only; if size is not a multiple of 4, the last one to three
        // bytes keep their zero fill.
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const uint32_t v = rng();
            std::memcpy(&data[i], &v, 4);
        }
    } else if (kind == Text) {
        // The pick below takes rng() % 16, so this table has to hold exactly 16 entries; change
        // both together.
        static const char* words[] = {"backup", "stream ", "block", "signature", "the ", "of ", "data", "\n",
                                      "item", "proxy ", "restore", "and ", "0x51", "mount", "path/", ", "};
        size_t i = 0;
        while (i < size) {
            const char* w = words[rng() % 16];
            // The size is checked for every character, so a word that reaches the end of the
            // buffer is cut rather than written past it.
            for (const char* p = w; *p != '\0' && i < size; ++p)
                data[i++] = static_cast<unsigned char>(*p);
            // About one word in five is followed by a random digit, which keeps the text from
            // being a pure sequence of table words.
            if (i < size && rng() % 5 == 0)
                data[i++] = static_cast<unsigned char>('0' + rng() % 10);
        }
    }
    return data;
}

// All three buffers are built together at the first call and then live until the program ends, so
// callers may keep the reference. The benchmarks call this before their timed loop, which keeps
// the generation out of the figures.
const std::vector<unsigned char>& dataOf(Kind kind)
{
    static std::vector<unsigned char> data[3] = {makeData(Zeros, kStreamBytes, 1), makeData(Random, kStreamBytes, 2),
                                                 makeData(Text, kStreamBytes, 3)};
    return data[kind];
}

int listenLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    // The zeroed address also leaves sin_port at 0, which asks the kernel for a free port;
    // getsockname then reads back the one it chose.
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts connections and reads everything they carry, as fast as it comes.
class Drainer {
public:
    Drainer()
    {
        // The socket listens before the thread starts, so a client that connects early waits in
        // the backlog, and m_port no longer changes once another thread can read it.
        m_fd = listenLoopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Drainer()
    {
        // The order matters: the flag makes run() and its readers leave their loops, the join
        // waits for them, and only then is the descriptor they poll closed.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }

private:
    void run()
    {
        std::vector<std::thread> readers;
        while (!m_stop) {
            struct pollfd p = {m_fd, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed; a blocking accept
            // would leave the destructor waiting in join.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c >= 0)
                readers.emplace_back([this, c] {
                    // Outside the heap, so that the memory probe sees only the client's.
                    const size_t size = 1u << 20;
                    void* buffer = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    while (!m_stop && buffer != MAP_FAILED) {
                        struct pollfd q = {c, POLLIN, 0};
                        if (::poll(&q, 1, 20) <= 0)
                            continue;
                        // Zero means that the peer closed and a negative value is an error; either
                        // way this reader is finished and releases its buffer and socket.
                        if (::recv(c, buffer, size, 0) <= 0)
                            break;
                    }
                    if (buffer != MAP_FAILED)
                        ::munmap(buffer, size);
                    ::close(c);
                });
        }
        // The readers use this object's m_stop, so they must have ended before run() returns and
        // the destructor goes on.
        for (auto& t : readers)
            t.join();
    }
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A dedupe query server: a signature seen before (since the last reset) is known.
class QueryServer {
public:
    QueryServer()
    {
        m_fd = listenLoopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~QueryServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    // Touches no signature set itself. It only moves the epoch on, and each serving thread clears
    // its own set when it sees the new value, so the sets need no lock.
    void forget() { ++m_epoch; }

private:
    void run()
    {
        std::vector<std::thread> servers;
        while (!m_stop) {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c >= 0)
                servers.emplace_back([this, c] { serve(c); });
        }
        for (auto& t : servers)
            t.join();
    }
    // Serves one connection with state of its own. Each query adds a result to pending, and a
    // result request is answered with all that has gathered since the last one, so queries by
    // themselves get no reply.
    void serve(int fd)
    {
        CZeSocket socket;
        socket.AttachConnectedSocket(fd);
        ClProxyConnection connection(socket, true);
        std::set<std::string> known;
        uint64_t epoch = m_epoch;
        std::vector<_PrePipelineDedupe_Result_Resp> pending;
        while (!m_stop) {
            ClProxyMsg* message = nullptr;
            // Waits without limit: the client's close ends it.
            if (connection.recvMessage(message, 0).IsError())
                break;
            // Takes ownership of the received message at once, so it is freed at the end of each
            // pass whichever branch handles it.
            std::unique_ptr<ClProxyMsg> owned(message);
            // Checked before the message is handled, so the first query to arrive after forget()
            // already meets an empty set.
            if (epoch != m_epoch) {
                epoch = m_epoch;
                known.clear();
            }
            if (message->getMsgHeader().type == CL_MSG_PREPIPELINE_DEDUPE_QUERY) {
                unsigned count = 0;
                for (const _PrePipelineDedupe_Query& q :
                     static_cast<COBPrePipelineDedupeQueryMsg*>(message)->getQuery(count)) {
                    _PrePipelineDedupe_Result_Resp r;
                    r.queryId = q.queryId;
                    // The signature is 64 raw bytes, the length of a SHA-512 digest. Passing the
                    // length keeps any zero bytes inside it, where a C string would stop short.
                    const std::string key(reinterpret_cast<const char*>(q.signature), 64);
                    // insert() reports whether the key was new: the first sight of a signature
                    // gives flag 0, and a repeat within the same epoch gives 1. For the zeros
                    // data, identical blocks give identical signatures, so after the first they
                    // come back as known.
                    r.resultFlags = known.insert(key).second ? 0 : 1;
                    r.resultReference = q.queryId;
                    pending.push_back(r);
                }
            } else if (message->getMsgHeader().type == CL_MSG_PREPIPELINE_DEDUPE_RESULT_REQ) {
                COBPrePipelineDedupeResultRespMsg response(pending);
                connection.sendMessage(&response);
                // Without this the next response would repeat results that were already delivered.
                pending.clear();
            }
        }
    }
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_epoch{0};
    std::thread m_thread;
};

// Created on first use and shared by all benchmarks, so its thread and port exist before a client
// asks for the port and are wound up at program exit.
Drainer& drainer()
{
    static Drainer d;
    return d;
}

QueryServer& queryServer()
{
    static QueryServer q;
    return q;
}

// Turns the two switches into a module configuration. Asking queryServer() for its port also
// starts that server on first use, even when only compression is wanted.
_PrePipelineDedupe_Config configOf(bool compress, bool dedupe)
{
    _PrePipelineDedupe_Config c;
    c.PD_CompressWhere = compress ? 1 : 0;
    c.PD_SignatureWhere = dedupe ? 1 : 0;
    c.PD_SignatureType = 4;
    c.PD_DedupeBlockSize = kDedupeBlock;
    c.PD_FallbackSize = 16 * 1024;
    c.PD_SignaturesPerBatch = 32;
    c.PD_DedupeServerPort = queryServer().port();
    c.PD_DedupeCacheBufferSize = kCache;
    return c;
}

// Until the kernel has sent everything the socket was given.
void waitSent(int fd)
{
    // Polls the socket's output queue every 20 microseconds. A failed ioctl ends the wait too, so
    // a bad descriptor cannot keep the loop going forever.
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// One item of kStreamBytes through the connection, in 64 KiB data blobs.
bool sendItem(ClProxyConnection& data, const std::vector<unsigned char>& bytes, void (*probe)() = nullptr)
{
    // An item is a header, then its data blobs, then the end marker, in that order on one
    // connection. The first failed send abandons the rest and returns false.
    ClBlobMsg header(CL_MSG_ITEM_HEADER, "bench-item", 10);
    if (data.sendMessage(&header).IsError())
        return false;
    // For the 16 MiB buffer this makes 256 blobs; the std::min shortens the last one when the size
    // is not a multiple of kChunk.
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        ClBlobMsg blob(CL_MSG_ITEM_DATA, reinterpret_cast<const char*>(bytes.data() + at),
                       static_cast<uint32_t>(std::min(kChunk, bytes.size() - at)));
        if (data.sendMessage(&blob).IsError())
            return false;
        // Probed after every blob, in the middle of the item, because what the module buffers may
        // be gone once the item has ended.
        if (probe != nullptr)
            probe();
    }
    ClEmptyMsg eof(CL_MSG_GOOD_EOF);
    return !data.sendMessage(&eof).IsError();
}

// The config argument is a pair of bits: 1 for compression and 2 for dedupe, so 3 means both and 0
// neither, in the order of kConfigNames.
void BM_Stream(benchmark::State& state)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const bool compress = state.range(1) & 1;
    const bool dedupe = state.range(1) & 2;
    // One connection serves all iterations of a run, and connecting and configuring happen before
    // the timed loop, so only the sending is measured.
    ClProxyConnection data;
    if (data.connectTo("127.0.0.1", drainer().port()).IsError()) {
        state.SkipWithError("connect");
        return;
    }
    // With config 0 the pre-pipeline is never set, which makes that run the plain path that the
    // table compares with the raw sends.
    if (compress || dedupe) {
        _PrePipelineDedupe_Config config = configOf(compress, dedupe);
        if (data.SetPrePipelineDedupeConfig(config).IsError()) {
            state.SkipWithError("pre-pipeline");
            return;
        }
    }
    const std::vector<unsigned char>& bytes = dataOf(kind);
    for (auto _ : state) {
        // Each iteration sends the same bytes. Without a reset, the second one would find its
        // signatures known from the first and measure a different case.
        queryServer().forget();
        if (!sendItem(data, bytes)) {
            state.SkipWithError("send");
            return;
        }
        // Inside the timed loop, so bytes that are still queued in the socket count as unfinished
        // work; BM_RawSend ends its iterations in the same way.
        waitSent(data.getConnectionSocket().GetSocketDescriptor());
    }
    // Counts the item's bytes before compression or dedupe, not those on the wire, so the rate can
    // be compared with those of the bare loops.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_BareCompress2(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = dataOf(static_cast<Kind>(state.range(0)));
    // Room for a block that does not shrink: zlib's bound for 60,416 bytes is only a few dozen
    // bytes above the input, well within the 2,048 spare.
    std::vector<unsigned char> out(kBlock + 2048);
    for (auto _ : state) {
        // The blocks the classifier makes of 64 KiB data blobs: 60,416 bytes and the rest.
        for (size_t chunk = 0; chunk < bytes.size(); chunk += kChunk) {
            const size_t chunkEnd = std::min(bytes.size(), chunk + kChunk);
            for (size_t at = chunk; at < chunkEnd; at += kBlock) {
                // compress2 reads this as the room available and overwrites it with the compressed
                // length, so it must be set again before each call.
                uLongf length = out.size();
                // Level -1 is zlib's default. Each full chunk takes two calls, of 60,416 and 5,120
                // bytes, which makes 512 calls for the 16 MiB.
                compress2(out.data(), &length, bytes.data() + at, std::min(kBlock, chunkEnd - at), -1);
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_BareSha512(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = dataOf(static_cast<Kind>(state.range(0)));
    // One object is reused for all blocks; Init() at the head of each block starts a fresh digest.
    cSHA512 sha;
    unsigned char digest[64];
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kDedupeBlock) {
            sha.Init();
            const size_t end = std::min(bytes.size(), at + kDedupeBlock);
            // A 128 KiB block is fed in pieces of at most kBlock: 60,416, 60,416 and 10,240 bytes,
            // which add up to 131,072.
            for (size_t b = at; b < end; b += kBlock)
                sha.Append(bytes.data() + b, static_cast<int>(std::min(kBlock, end - b)));
            sha.Finish(digest);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The same digests through OpenSSL (only here, as a yardstick for our own code).
void BM_OpenSslSha512(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = dataOf(static_cast<Kind>(state.range(0)));
    // Allocated once and initialised anew for each block, so the cost of creating a context stays
    // out of the rate.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[64];
    unsigned int length = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kDedupeBlock) {
            EVP_DigestInit_ex(context, EVP_sha512(), nullptr);
            const size_t end = std::min(bytes.size(), at + kDedupeBlock);
            // Cut exactly as in BM_BareSha512, so that both implementations get the same number of
            // updates of the same lengths.
            for (size_t b = at; b < end; b += kBlock)
                EVP_DigestUpdate(context, bytes.data() + b, std::min(kBlock, end - b));
            EVP_DigestFinal_ex(context, digest, &length);
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// The ceiling for a stream without any pipeline: the same bytes in the same 64 KiB pieces to the
// same Drainer, but straight through send().
void BM_RawSend(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = dataOf(static_cast<Kind>(state.range(0)));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(drainer().port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    for (auto _ : state) {
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            const size_t n = std::min(kChunk, bytes.size() - at);
            size_t sent = 0;
            // send() may take fewer bytes than offered, so the rest of the chunk is offered again
            // until all n have gone.
            while (sent < n) {
                // MSG_NOSIGNAL turns a connection closed by the peer into an error return;
                // otherwise SIGPIPE would end the whole program.
                const ssize_t r = ::send(fd, bytes.data() + at + sent, n - sent, MSG_NOSIGNAL);
                if (r <= 0) {
                    state.SkipWithError("send");
                    ::close(fd);
                    return;
                }
                sent += static_cast<size_t>(r);
            }
        }
        waitSent(fd);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

const char* kConfigNames[] = {"off", "compression", "dedupe", "both"};

void streamArgs(benchmark::internal::Benchmark* b)
{
    // These names become part of the run's name, as in "data:1/config:2". RatioReporter stores its
    // figures under that text and main looks them up by it, so a renamed argument would empty the
    // table.
    b->ArgNames({"data", "config"});
    for (int kind = 0; kind < 3; ++kind)
        for (int config = 0; config < 4; ++config)
            b->Args({kind, config});
}

// Three repetitions each, all by one clock: the wall clock, or with --clock=cpu the processor
// time of the benchmark's thread (the sending thread: the pipeline works in the caller's thread),
// which a machine shared with other work disturbs less.
const int kRepetitions = 3;

// Registration happens at run time because the choice of clock is known only after main has read
// the command line.
void registerAll(bool wallClock)
{
    struct Entry {
        const char* name;
        void (*function)(benchmark::State&);
        bool perConfig;
    } entries[] = {{"BM_Stream", BM_Stream, true},
                   {"BM_BareCompress2", BM_BareCompress2, false},
                   {"BM_BareSha512", BM_BareSha512, false},
                   {"BM_OpenSslSha512", BM_OpenSslSha512, false},
                   {"BM_RawSend", BM_RawSend, false}};
    for (const Entry& e : entries) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(e.name, e.function);
        if (e.perConfig)
            b->Apply(streamArgs);
        else
            b->ArgName("data")->DenseRange(0, 2);
        // The clock choice does not disturb the later lookup: the reporter builds its key from the
        // function name and the arguments alone.
        if (wallClock)
            b->UseRealTime();
        b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
    }
}

// Keeps the throughput of every repetition, in the order they ran, for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by function and arguments, such as "BM_Stream/data:1/config:2". The i-th value belongs
    // to the i-th repetition, which is what lets main divide two benchmarks repetition by
    // repetition.
    std::map<std::string, std::vector<double>> mbPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // Drops the aggregate rows (mean, median, deviation), which would otherwise pass for
            // further repetitions, and runs that carry no byte rate.
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration)
                continue;
            mbPerSecond[run.run_name.function_name + "/" + run.run_name.args].push_back(it->second.value / 1e6);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Adds blocks that malloc mapped on their own (hblkhd) to those in use in its arenas (uordblks). A
// single 4 MiB buffer is above the 1 MiB mapping threshold set in main, so uordblks alone would
// miss it.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Global because sendItem takes a plain function pointer, which leaves probeHeap no other place to
// keep its result.
size_t g_heapPeak = 0;
void probeHeap()
{
    const size_t now = heapInUse();
    if (now > g_heapPeak)
        g_heapPeak = now;
}

// Heap held while one stream of random data (nothing known) goes through the dedupe module.
void reportPeakMemory()
{
    // The two configurations with dedupe on: 2 alone and 3 with compression, which config & 1
    // picks out.
    for (int config : {2, 3}) {
        ClProxyConnection data;
        if (data.connectTo("127.0.0.1", drainer().port()).IsError())
            return;
        _PrePipelineDedupe_Config c = configOf(config & 1, true);
        if (data.SetPrePipelineDedupeConfig(c).IsError())
            return;
        // The benchmarks may already have sent this same random data, and known blocks would not
        // give the case meant here.
        queryServer().forget();
        // Let both peers settle on their side of the new connections first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t base = heapInUse();
        // Starting from the base keeps the unsigned subtraction below from wrapping, as the peak
        // can then never be smaller than the base.
        g_heapPeak = base;
        sendItem(data, dataOf(Random), probeHeap);
        const size_t peak = g_heapPeak - base;
        // 4,194,304 + 131,072 + 60,416 + 2 x 65,536 = 4,516,864 bytes, about 4.31 MiB.
        const size_t bound = kCache + kDedupeBlock + kBlock + 2 * kChunk;
        std::printf("peak heap of the %s stream: %.2f MiB (cache %.2f MiB + dedupe block + block + in-flight "
                    "%.2f MiB): %s\n",
                    kConfigNames[config], peak / 1048576.0, kCache / 1048576.0, bound / 1048576.0,
                    peak < bound ? "below" : "ABOVE");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Fixed allocator thresholds: otherwise whether the heap top is given back to the system
    // after each compress2 (and faulted in again) depends on what ran before, and the bare
    // loop's speed with it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Up to 256 MiB of free heap top stays with the process, so repeated allocations do not have
    // to fault the same pages in again.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Repetitions interleaved unless asked otherwise, so that no ratio compares an early run
    // with a late one.
    std::vector<char*> args;
    bool wallClock = true;
    for (int i = 0; i < argc; ++i) {
        // The two --clock options belong to this program and are taken out here, so that only the
        // remaining arguments reach the benchmark library.
        if (std::strcmp(argv[i], "--clock=cpu") == 0)
            wallClock = false;
        else if (std::strcmp(argv[i], "--clock=wall") != 0)
            args.push_back(argv[i]);
    }
    registerAll(wallClock);
    if (!benchstats::initializeInterleaved(args))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A benchmark that did not run, for instance because of a filter, gives an empty list instead
    // of an error.
    auto get = [&](const std::string& name) {
        auto it = reporter.mbPerSecond.find(name);
        return it == reporter.mbPerSecond.end() ? std::vector<double>() : it->second;
    };
    auto stream = [&](int kind, int config) {
        return get("BM_Stream/data:" + std::to_string(kind) + "/config:" + std::to_string(config));
    };
    std::printf("\nratios of the i-th repetitions (min / median / max), all timed by the %s\n",
                wallClock ? "wall clock" : "sending thread's processor time");
    std::printf("%-8s %-22s %9s %9s %6s %6s %6s  %s\n", "data", "what", "MB/s", "base MB/s", "min", "median", "max",
                "target (on the median)");
    for (int kind = 0; kind < 3; ++kind) {
        const std::string k = std::to_string(kind);
        const std::vector<double> raw = get("BM_RawSend/data:" + k);
        const std::vector<double> zlib = get("BM_BareCompress2/data:" + k);
        const std::vector<double> sha = get("BM_BareSha512/data:" + k);
        const std::vector<double> openssl = get("BM_OpenSslSha512/data:" + k);
        // What a stream that must both digest and send its bytes on one thread can reach at best:
        // the bare digest's time plus the bare send's time, repetition by repetition.
        std::vector<double> shaThenSend;
        // Times add up where rates do not: 500 MB/s for the digest and 2,000 MB/s for the send
        // give 1 / (0.002 + 0.0005) = 400 MB/s. A rate of zero gives 0 instead of a division by
        // zero.
        for (size_t i = 0; i < sha.size() && i < raw.size(); ++i)
            shaThenSend.push_back(sha[i] > 0 && raw[i] > 0 ? 1.0 / (1.0 / sha[i] + 1.0 / raw[i]) : 0.0);
        struct Row {
            std::string what;
            std::vector<double> measured;
            std::vector<double> base;
            const char* against;
            // The least median ratio wanted; 0 means that the row is printed for information,
            // without a verdict.
            double target;
        } rows[] = {{"pipeline off", stream(kind, 0), raw, "raw send", 0.80},
                    {"compression", stream(kind, 1), zlib, "compress2", 0.90},
                    {"dedupe", stream(kind, 2), sha, "own SHA-512", 0.80},
                    {"dedupe", stream(kind, 2), shaThenSend, "SHA-512 + raw send", 0.0},
                    {"both", stream(kind, 3), zlib, "compress2", 0.0},
                    {"own SHA-512", sha, openssl, "OpenSSL SHA-512", 0.70}};
        for (const Row& row : rows) {
            // The ratio is taken within each repetition first and the spread afterwards, so the
            // median printed need not equal the quotient of the two median rates beside it.
            const benchstats::Spread r = benchstats::spreadOf(benchstats::ratios(row.measured, row.base));
            if (!r.valid)
                continue;
            std::printf("%-8s %-22s %9.1f %9.1f %6.2f %6.2f %6.2f  x %s", kKindNames[kind], row.what.c_str(),
                        benchstats::spreadOf(row.measured).median, benchstats::spreadOf(row.base).median, r.min,
                        r.median, r.max, row.against);
            if (row.target > 0)
                std::printf(" >= %.2f%s", row.target, r.median >= row.target ? " (met)" : " (below target)");
            std::printf("\n");
        }
    }
    // Runs after the timed benchmarks and on connections of its own, so the probing after every
    // blob slows none of the rates above.
    reportPeakMemory();
    benchmark::Shutdown();
    return 0;
}
