// End-to-end backup throughput of the client interface: items of mixed data sent through
// YWOB_SendData against the test backup proxy on loopback, beside the same data sent straight
// through a data connection's pre-pipeline to the same kind of peer (the pipeline alone). The
// difference is what the client interface adds: sessions, items, piece cutting, the GUID wait.
//
// Argument: 0 plain, 1 compression, 2 dedupe, 3 compression and dedupe.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "RoundTrip.h"
#include "YWOB.h"
#include "connection/ClProxyConnection.h"
#include "message/ClBlobMsg.h"
#include "message/ClEmptyMsg.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "peers/BackupProxy.h"
#include "message/COBStartNewStreamRepMsg.h"
#include "message/COBStartNewStreamReqMsg.h"

namespace {

const size_t kItemBytes = 128u << 20;
const uint32_t kPiece = 65536;
const uint32_t kSendCall = 1u << 20;

// The item's bytes for a round: the same mixed blocks, each stamped with the round so that
// dedupe finds repeats within an item but not across rounds.
class ItemData {
public:
    ItemData() : m_bytes(kItemBytes) { roundtrip::StreamBytes(5, 0, m_bytes.data(), m_bytes.size()); }
    void stamp(uint64_t round)
    {
        for (size_t at = 0; at < m_bytes.size(); at += kPiece)
            memcpy(m_bytes.data() + at, &round, sizeof(round));
    }
    const char* data() const { return reinterpret_cast<const char*>(m_bytes.data()); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

double threadSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The same peer for both: the test proxy with its dedupe query service, which reads and answers
// but keeps no items, so that the sender is what is measured.
ywpeer::BackupProxy::Options peerOptions(int64_t which, bool opening)
{
    ywpeer::BackupProxy::Options options;
    options.compress = (which & 1) != 0;
    options.dedupe = (which & 2) != 0;
    options.recordBodyLimit = 64;
    options.keepItems = false;
    options.proxy.expectOpeningBlock = opening;
    options.proxy.expectPhrase = opening;
    return options;
}

// Megabytes per second of the sending thread's own processor time.
void setSenderRate(benchmark::State& state, double cpuSeconds, size_t bytes)
{
    if (cpuSeconds > 0)
        state.counters["sender_MB/s"] =
            static_cast<double>(state.iterations()) * static_cast<double>(bytes) / cpuSeconds / 1e6;
}

void setLabel(benchmark::State& state)
{
    static const char* const names[] = {"plain", "compression", "dedupe", "compression+dedupe"};
    state.SetLabel(names[state.range(0) & 3]);
}

void BM_ClientSendData(benchmark::State& state)
{
    ywpeer::BackupProxy proxy(peerOptions(state.range(0), true));
    if (!proxy.start()) {
        state.SkipWithError("the test proxy did not start");
        return;
    }
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    uint32_t jobId = 0;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0, "", nullptr, &session,
                  nullptr) != 0 ||
        YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr) != 0 ||
        YWOB_StartStream2(job, &stream, nullptr, 1) != 0) {
        state.SkipWithError("no session, job or stream");
        return;
    }
    ItemData data;
    uint64_t round = 0;
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.mode = 0100644;
    attributes.flags = YWOB_ITEM_FLAG_DATA;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        data.stamp(++round);
        state.ResumeTiming();
        const double started = threadSeconds();
        YWOB_hItem* item = nullptr;
        if (YWOB_SendItemBegin2(stream, &item, "/bench.bin", YWOB_ITEM_FILE, "bench", nullptr,
                                static_cast<int64_t>(data.size()), &attributes, nullptr) != 0) {
            state.SkipWithError("SendItemBegin2 failed");
            break;
        }
        bool ok = true;
        for (size_t at = 0; at < data.size() && ok; at += kSendCall)
            ok = YWOB_SendData(stream, item, data.data() + at,
                               static_cast<int64_t>(std::min<size_t>(kSendCall, data.size() - at)), nullptr) == 0;
        if (YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr) != 0 || !ok) {
            state.SkipWithError("SendData or SendEnd failed");
            break;
        }
        cpu += threadSeconds() - started;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    setSenderRate(state, cpu, data.size());
    setLabel(state);
    YWOB_EndStream(stream, nullptr);
    YWOB_EndJob(job, nullptr, 0);
    YWOB_Deinit(session, 0, nullptr);
}

void BM_PipelineAlone(benchmark::State& state)
{
    ywpeer::BackupProxy peer(peerOptions(state.range(0), false));
    if (!peer.start()) {
        state.SkipWithError("the peer did not start");
        return;
    }
    // A data connection as a stream opens one: a stream request on a control connection, then
    // the stream's own connection with its pre-pipeline negotiated; no items, no interface.
    ClProxyConnection control, connection;
    COBStartNewStreamReqMsg request(1000);
    ClProxyMsg* reply = nullptr;
    if (control.connectTo("127.0.0.1", peer.port()).IsError() || control.sendMessage(&request).IsError() ||
        control.recvMessage(reply, CL_MSG_OB_START_NEW_STREAM_REP, 10).IsError()) {
        state.SkipWithError("no stream from the peer");
        return;
    }
    std::unique_ptr<ClProxyMsg> owned(reply);
    COBStartNewStreamRepMsg* granted = dynamic_cast<COBStartNewStreamRepMsg*>(reply);
    if (granted == nullptr ||
        connection.connectTo("127.0.0.1", static_cast<uint16_t>(granted->getStreamPort())).IsError() ||
        connection.CheckAndConfigurePrepipelineDedupe(false).IsError()) {
        state.SkipWithError("no data connection");
        return;
    }
    connection.StartProxyConnectionSingleInstanceData();
    ClProxyFileHeader header;
    header.fileName = "/bench.bin";
    header.mode = 0100644;
    ClProxyFileHeaderSerializer serializer;
    std::vector<char> headerBytes(4096);
    uint32_t used = 0;
    ItemData data;
    header.size = data.size();
    serializer.setHeader(header);
    serializer.serialize(headerBytes.data(), static_cast<uint32_t>(headerBytes.size()), used);
    uint64_t round = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        data.stamp(++round);
        state.ResumeTiming();
        const double started = threadSeconds();
        const char* headerData = headerBytes.data();
        ClBlobMsg headerMessage(CL_MSG_ITEM_HEADER, headerData, used);
        bool ok = !connection.sendMessage(&headerMessage).IsError();
        for (size_t at = 0; at < data.size() && ok; at += kPiece) {
            ClBlobMsg piece(CL_MSG_ITEM_DATA, data.data() + at,
                            static_cast<uint32_t>(std::min<size_t>(kPiece, data.size() - at)));
            ok = !connection.sendMessage(&piece).IsError();
        }
        ClEmptyMsg end(CL_MSG_GOOD_EOF);
        if (!ok || connection.sendMessage(&end).IsError()) {
            state.SkipWithError("send failed");
            break;
        }
        cpu += threadSeconds() - started;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    setSenderRate(state, cpu, data.size());
    setLabel(state);
}

} // namespace

// Each pair of runs shares the data and the peer; repetitions give a median of each.
BENCHMARK(BM_PipelineAlone)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ClientSendData)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
