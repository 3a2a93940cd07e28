#pragma once
// A session, job and stream of the client interface against the backup proxy on loopback,
// and readers of what the proxy received.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "YWOB.h"
#include "connection/ConnectionTimeOuts.h"
#include "peers/BackupProxy.h"

namespace ob2 {

inline std::string ErrorText(YWOB_hError* error, int32_t* code = nullptr)
{
    if (error == nullptr)
        return "(none)";
    int32_t full = 0;
    char text[2048];
    YWOB_GetError(error, &full, text, sizeof(text));
    YWOB_FreeError(error);
    if (code != nullptr)
        *code = full;
    return text;
}

// One message of a connection as the proxy received it.
struct Seen {
    uint16_t type;
    uint32_t bodySize;
    std::vector<unsigned char> bytes;
    // A blob's bytes (after its 32-bit length).
    std::vector<unsigned char> blob() const
    {
        if (bytes.size() < 20)
            return {};
        return std::vector<unsigned char>(bytes.begin() + 20, bytes.end());
    }
    uint32_t blobSize() const { return bodySize >= 4 ? bodySize - 4 : 0; }
};

class Client {
public:
    explicit Client(const ywpeer::BackupProxy::Options& options = ywpeer::BackupProxy::Options()) : proxy(options) {}
    ~Client() { close(); }

    // Starts the proxy and opens a session.
    void open(const char* configuration = "")
    {
        ASSERT_TRUE(proxy.start());
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0,
                               configuration, reportError, &session, &error))
            << ErrorText(error);
    }

    void startJob(YWOB_JobType type = YWOB_JOB_BACKUP)
    {
        YWOB_hError* error = nullptr;
        uint32_t jobId = 0;
        ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, type, "", &job, &jobId, &error)) << ErrorText(error);
    }

    // A stream of the job; streamIndex is its connection at the proxy.
    void startStream(uint64_t dataType = 1)
    {
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_StartStream2(job, &stream, &error, dataType)) << ErrorText(error);
        streamIndex = -1;
        for (const ywpeer::ConnectionRecord& record : proxy.proxy().connections())
            if (record.kind == ywpeer::ConnectionKind::Stream)
                streamIndex = record.index;
        ASSERT_GE(streamIndex, 0);
    }

    void openBackupStream(const char* configuration = "")
    {
        open(configuration);
        if (::testing::Test::HasFatalFailure())
            return;
        startJob();
        if (::testing::Test::HasFatalFailure())
            return;
        startStream();
    }

    // Ends the stream: afterwards the proxy has seen everything sent before.
    void endStream()
    {
        if (stream == nullptr)
            return;
        YWOB_hError* error = nullptr;
        EXPECT_EQ(0, YWOB_EndStream(stream, &error)) << ErrorText(error);
        stream = nullptr;
    }

    void close()
    {
        if (session != nullptr) {
            endStream();
            if (job != nullptr)
                YWOB_EndJob(job, nullptr, 0);
            job = nullptr;
            YWOB_Deinit(session, 0, nullptr);
            session = nullptr;
        }
        proxy.stop();
    }

    // The messages of the stream connection from the first item header on (the negotiation
    // and identification before it left out).
    std::vector<Seen> itemMessages() const
    {
        std::vector<Seen> seen;
        bool started = false;
        for (const ywpeer::ReceivedMessage& m : proxy.proxy().messages(streamIndex)) {
            started = started || m.type == CL_MSG_ITEM_HEADER;
            if (started && m.type != CL_MSG_OB_STOP_STREAM_REQ && m.type != CL_MSG_PREPIPELINE_PERF_COUNTERS &&
                m.type != CL_MSG_SERVICE_CHECK)
                seen.push_back({m.type, m.bodySize, m.bytes});
        }
        return seen;
    }

    std::vector<uint16_t> itemTypes() const
    {
        std::vector<uint16_t> types;
        for (const Seen& s : itemMessages())
            types.push_back(s.type);
        return types;
    }

    // Sizes of the data and metadata pieces (0x400A).
    std::vector<uint32_t> pieceSizes() const
    {
        std::vector<uint32_t> sizes;
        for (const Seen& s : itemMessages())
            if (s.type == CL_MSG_ITEM_DATA)
                sizes.push_back(s.blobSize());
        return sizes;
    }

    ywpeer::BackupProxy proxy;
    reportError_f reportError = nullptr; // the session's error-report callback
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hStream* stream = nullptr;
    int streamIndex = -1;
};

// A setting reader for ConnectionTestHooks: the data time-out 1 s and its retry count 2, so a
// data bound of 2 s.
inline bool shortDataTimeOut(const char* name, int32_t& value)
{
    if (std::strcmp(name, getTimeOutKeyName(TimeOut_DATA)) == 0) {
        value = 1;
        return true;
    }
    if (std::strcmp(name, getTimeOutKeyName(TimeOut_DATACount)) == 0) {
        value = 2;
        return true;
    }
    return false;
}

// Runs a body in a child process and expects it to pass there: a bound mode stays bound for the
// life of its process.
#define OB2_IN_OWN_PROCESS(body)                                                                                       \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                    \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            body;                                                                                                      \
            std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                          \
        },                                                                                                             \
        ::testing::ExitedWithCode(0), "")

} // namespace ob2
