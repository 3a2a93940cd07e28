// Throughput of the ywbr_* C interface against the test backup proxy on loopback, each beside
// its bare baseline in the same run:
//   - restore of a 256 MiB object through ywbr_read in reads of 64 KiB and of 1 MiB, beside the
//     same object restored through YWOB_RestoreObject with callbacks that only count bytes;
//   - backup through ywbr_write of 1 MiB buffers, beside YWOB_SendData of the same buffers.
// The ratios are rate(ywbr) / rate(bare) of the benchmarks' bytes per second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "YWOB.h"
#include "core/CLogWriterInterface.h"
#include "peers/BackupProxy.h"
#include "wrapper/WrapperTestHooks.h"
#include "ywbr.h"

namespace {

// This must stay a whole multiple of kWriteCall, because the send loops pass kWriteCall bytes at
// every step without clipping the last one. As it stands, 268435456 / 1048576 gives exactly 256
// calls per object.
const size_t kObjectBytes = 256u << 20;
const size_t kWriteCall = 1u << 20;

// The bytes come from a linear congruential generator with a fixed start value, so every call
// returns the same content and both backup benchmarks send identical input.
std::vector<char> Data()
{
    std::vector<char> bytes(kObjectBytes);
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator, taken modulo 2^32,
        // repeat after very short periods.
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Drops every line: the wrapper's start-up would otherwise install a file writer.
class SilentWriter : public CLogWriterWrapperBase {
public:
    void LogMessage(int, const char*, unsigned int, unsigned long long, const char*, const char*, ...) override {}
    void LogMessageV(int, const char*, unsigned int, unsigned long long, const char*, const char*, va_list) override {}
    void RefreshConfiguration() override {}
    // The level does not depend on SetDebugLevel, which ignores its argument, so -2 is reported
    // whatever a caller has set.
    int GetDebugLevel() override { return -2; }
    void SetDebugLevel(int) override {}
};

// One proxy holding one backed-up object for every restore benchmark.
struct RestoreSetup {
    ywpeer::BackupProxy proxy;
    std::string backupId;
    std::string objectGuid;
    // Set only as the last step of the constructor. Each early return leaves it false, and the
    // restore benchmarks then skip with an error instead of timing nothing.
    bool ready = false;

    RestoreSetup()
    {
        if (!proxy.start())
            return;
        const std::vector<char> data = Data();
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        YWOB_session_t* session = nullptr;
        YWOB_hJob* job = nullptr;
        YWOB_hStream* stream = nullptr;
        YWOB_hItem* item = nullptr;
        uint32_t jobId = 0;
        char guid[256] = {};
        // Each call needs the handle made by the one before it, and the || chain stops at the
        // first failure, so no later call runs with a handle that was not made.
        if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0, "", nullptr,
                      &session, nullptr) != 0 ||
            YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr) != 0 ||
            YWOB_StartStream2(job, &stream, nullptr, 1) != 0 ||
            YWOB_SendItemBegin(stream, &item, "/idx/bench.db", YWOB_ITEM_FILE, "id", guid,
                               static_cast<int64_t>(data.size()), nullptr, nullptr) != 0)
            return;
        for (size_t at = 0; at < data.size(); at += kWriteCall)
            YWOB_SendData(stream, item, data.data() + at, static_cast<int64_t>(kWriteCall), nullptr);
        YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr);
        YWOB_EndStream(stream, nullptr);
        YWOB_EndJob(job, nullptr, 0);
        YWOB_Deinit(session, 0, nullptr);
        const auto items = proxy.catalogue();
        // This is the check that decides whether the backup worked: the proxy must hold exactly
        // one item, and its stored size must equal all the bytes sent.
        if (items.size() != 1 || items[0]->storedSize() != kObjectBytes)
            return;
        backupId = items[0]->backupId;
        objectGuid = items[0]->guid;
        ready = true;
    }
};

RestoreSetup& Restores()
{
    // Built by the first restore benchmark that asks and then reused, since the library may call a
    // benchmark function several times while it settles the iteration count. The object is
    // deliberately held by pointer and not deleted, so its proxy lives until the process ends.
    static RestoreSetup* setup = new RestoreSetup();
    return *setup;
}

// Repeated calls do nothing after the first. The flag is a plain bool, so this relies on the
// benchmarks calling it from one thread.
void Silence()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    SetLogWriter(boost::make_shared<SilentWriter>());
    // The factory ignores its arguments and hands back whatever writer is installed when it is
    // called, which is the silent one set just above, so no other writer replaces it.
    wrapper_internal::SetLogWriterFactory(
        [](const std::string&, const std::string&) { return boost::shared_ptr<CLogWriterInterface>(GetLogWriter()); });
}

std::string CommandLine(const char* mode, uint16_t port)
{
    return std::string(mode) + " --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(port) +
           " --yw-clientname client --yw-indexpath /idx";
}

void BM_RestoreYwbrRead(benchmark::State& state)
{
    Silence();
    RestoreSetup& setup = Restores();
    if (!setup.ready) {
        state.SkipWithError("no object to restore");
        return;
    }
    // The handle stores only the pointer from c_str(), so this string has to be a named local that
    // outlives every use of the handle. Passing the temporary directly would leave cmdLine
    // dangling.
    const std::string commandLine = CommandLine("-restore", setup.proxy.port());
    YWBRHandle_t handle;
    ywbr_memset_and_allocate_params(&handle);
    // The mode has to agree with the command line: 2 goes with "-restore" here, while the backup
    // benchmark pairs 1 with "-backup".
    handle.params->mode = 2;
    handle.cmdLine = commandLine.c_str();
    if (ywbr_init(&handle) != 0) {
        state.SkipWithError(handle.errorText);
        ywbr_end(&handle);
        return;
    }
    const int readSize = static_cast<int>(state.range(0));
    std::vector<char> buffer(readSize);
    size_t total = 0;
    for (auto _ : state) {
        // Written before each open, so every iteration names the same object. snprintf bounds the
        // copy to the array and always terminates it.
        snprintf(handle.ywGuid, sizeof(handle.ywGuid), "%s", setup.backupId.c_str());
        if (ywbr_open(&handle, "bench.db", 1, nullptr) != 0) {
            state.SkipWithError(handle.errorText);
            break;
        }
        size_t got = 0;
        for (;;) {
            const int rc = ywbr_read(&handle, buffer.data(), readSize);
            if (rc != 0) {
                // A nonzero result is taken as the negative count of bytes missing from the
                // buffer. With reads of 65536, a result of -65536 adds 0 and a result of -536
                // would add 65000.
                got += static_cast<size_t>(readSize + rc);
                break;
            }
            got += static_cast<size_t>(readSize);
        }
        ywbr_close(&handle);
        // Without this check, a restore that stopped early would show up as a very fast one. Only
        // complete restores reach the total.
        if (got != kObjectBytes) {
            state.SkipWithError("short restore");
            break;
        }
        total += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    ywbr_end(&handle);
}

// Shared by the benchmark thread and the callbacks of one restore. The byte count is atomic
// because CountData adds to it without the lock, while done is read and written under the lock so
// that the wait cannot miss it.
struct Counted {
    std::atomic<uint64_t> bytes{0};
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

int32_t CountHeader(void*, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    return 0;
}
int32_t CountMetadata(void*, YWOB_MetadataID, char*, uint64_t) { return 0; }
int32_t CountData(void* context, char*, uint64_t length)
{
    static_cast<Counted*>(context)->bytes += length;
    return 0;
}
void CountEof(void* context, int32_t)
{
    Counted* counted = static_cast<Counted*>(context);
    std::lock_guard<std::mutex> hold(counted->lock);
    counted->done = true;
    // Notified while the lock is still held, because the waiter owns this object on its stack and
    // destroys it soon after seeing done. Notifying after the unlock could touch a condition
    // variable that is already gone.
    counted->ended.notify_all();
}

void BM_RestoreBare(benchmark::State& state)
{
    RestoreSetup& setup = Restores();
    if (!setup.ready) {
        state.SkipWithError("no object to restore");
        return;
    }
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    uint32_t jobId = 0;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(setup.proxy.port()), 0, 2, 3, 4, 0, "", nullptr,
                  &session, nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, nullptr) != 0 ||
        YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
        state.SkipWithError("no session, job or stream");
        return;
    }
    YWOB_RestoreCallbackInfo_t callbacks;
    // Clearing the structure first leaves any callback not assigned below as null instead of stack
    // garbage.
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.onHeader = CountHeader;
    callbacks.onMetadata = CountMetadata;
    callbacks.onData = CountData;
    callbacks.onEof = CountEof;
    size_t total = 0;
    for (auto _ : state) {
        Counted counted;
        if (YWOB_RestoreObject(job, &counted, setup.backupId.c_str(), 0, 0, &callbacks, nullptr) != 0) {
            state.SkipWithError("RestoreObject failed");
            break;
        }
        std::unique_lock<std::mutex> hold(counted.lock);
        // The predicate is tested before sleeping, so an end that arrived before this line is not
        // missed. The wait is part of the iteration, which therefore lasts until the object's end
        // and not merely until the request is accepted.
        if (!counted.ended.wait_for(hold, std::chrono::minutes(5), [&] { return counted.done; }) ||
            counted.bytes != kObjectBytes) {
            state.SkipWithError("short restore");
            break;
        }
        total += counted.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    YWOB_EndStream(stream, nullptr);
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
}

// A proxy that reads and answers but keeps nothing: the sender is what is measured.
ywpeer::BackupProxy::Options QuietProxy()
{
    ywpeer::BackupProxy::Options options;
    options.recordBodyLimit = 64;
    options.keepItems = false;
    options.proxy.recordMessages = false;
    return options;
}

void BM_BackupYwbrWrite(benchmark::State& state)
{
    Silence();
    ywpeer::BackupProxy proxy(QuietProxy());
    if (!proxy.start()) {
        state.SkipWithError("the test proxy did not start");
        return;
    }
    const std::vector<char> data = Data();
    const std::string commandLine = CommandLine("-backup", proxy.port());
    YWBRHandle_t handle;
    ywbr_memset_and_allocate_params(&handle);
    handle.params->mode = 1;
    handle.cmdLine = commandLine.c_str();
    for (auto _ : state) {
        // The flag ends the write loop at the first failed call, and the || below then skips the
        // close. Open and close both lie inside the timed loop, so their cost counts towards the
        // rate.
        bool ok = ywbr_open(&handle, "bench.db", 1, nullptr) == 0;
        for (size_t at = 0; at < data.size() && ok; at += kWriteCall)
            ok = ywbr_write(&handle, data.data() + at, static_cast<int>(kWriteCall)) == 0;
        if (!ok || ywbr_close(&handle) != 0) {
            state.SkipWithError(handle.errorText);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    ywbr_end(&handle);
}

void BM_BackupBareSendData(benchmark::State& state)
{
    ywpeer::BackupProxy proxy(QuietProxy());
    if (!proxy.start()) {
        state.SkipWithError("the test proxy did not start");
        return;
    }
    const std::vector<char> data = Data();
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    uint32_t jobId = 0;
    // Session, job and stream are set up once, outside the timed loop. Each iteration sends just
    // one item on the same stream, so connection costs stay out of the figure.
    if (YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), "client", 29, nullptr, nullptr,
                   &session, "", "", "", "", "", 120, 0, nullptr, nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0x81, YWOB_JOB_BACKUP, "0", &job, &jobId, nullptr) != 0 ||
        YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
        state.SkipWithError("no session, job or stream");
        return;
    }
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.flags = YWOB_ITEM_FLAG_DATA;
    for (auto _ : state) {
        YWOB_hItem* item = nullptr;
        char guid[256] = {};
        bool ok = YWOB_SendItemBegin2(stream, &item, "/idx/bench.db", YWOB_ITEM_FILE, "1.0", guid, 0, &attributes,
                                      nullptr) == 0;
        for (size_t at = 0; at < data.size() && ok; at += kWriteCall)
            ok = YWOB_SendData(stream, item, data.data() + at, static_cast<int64_t>(kWriteCall), nullptr) == 0;
        if (!ok || YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, "", nullptr) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    YWOB_EndStream(stream, nullptr);
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
}

// Wall time is used because much of the work runs on threads other than the one calling the
// benchmark, where its own processor time would not show it. Every benchmark needs the same
// setting for the ratios to mean anything.
BENCHMARK(BM_RestoreBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Each Arg is one run, and state.range(0) hands it to the function as the read size: 65536 and
// 1048576 bytes.
BENCHMARK(BM_RestoreYwbrRead)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BackupBareSendData)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BackupYwbrWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
