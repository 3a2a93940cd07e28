#pragma once
// The test proxy's dedupe query service: its own listener on a kernel-chosen loopback port
// (the port the pre-pipeline configuration 0x4C names). It takes query batches (0x4D) and,
// at each result request (0x4E), answers every query received since the last request with
// result lists (0x4F), "known" when the shared store knows the signature. How the answers are
// grouped and ordered, and the faults it plays, are set per test.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "message/PrePipelineRecords.h"
#include "peers/SignatureStore.h"

namespace ywpeer {

class DedupeQueryService {
public:
    enum class Grouping { AllInOne, OnePerMessage, Random };
    enum class Order { AsQueried, Reversed, Shuffled };
    enum class Fault {
        None,
        Silent,     // takes everything, answers nothing
        Kill,       // answers a result request with a kill message (0x8007)
        UnknownId,  // adds a result for a query id that was never sent
        CloseOnRequest, // closes the connection at the first result request
    };

    struct Behaviour {
        Grouping grouping = Grouping::AllInOne;
        Order order = Order::AsQueried;
        Fault fault = Fault::None;
        bool emptyListFirst = false; // an empty result list before the real ones
        double forgetRatio = 0;      // share of known signatures answered "unknown" again
        uint32_t seed = 1;
        int delayMs = 0;             // before answering a result request
    };

    // One query as received, and what the service answered.
    struct Answered {
        _PrePipelineDedupe_Query query;
        bool known = false;
        uint32_t reference = 0;
    };

    explicit DedupeQueryService(SignatureStore& store);
    ~DedupeQueryService();

    bool start();
    void stop();
    uint16_t port() const { return m_port; }
    void setBehaviour(const Behaviour& behaviour);

    // Query batches, in arrival order, and their sizes.
    std::vector<size_t> batchSizes() const;
    size_t resultRequests() const;
    size_t serviceChecks() const;
    size_t connectionsAccepted() const;
    // Every query with its answer, in the order the queries came.
    std::vector<Answered> answered() const;
    // Something the client sent that the service does not expect.
    std::vector<std::string> errors() const;
    // Waits (bounded) until this many result requests came.
    bool waitForResultRequests(size_t count, int timeoutMs) const;
    bool waitForConnections(size_t count, int timeoutMs) const;

private:
    void acceptLoop();
    void serve(int fd);
    void answerRequest(int fd, std::vector<size_t>& pending);

    SignatureStore& m_store;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Behaviour m_behaviour;
    std::mt19937 m_rng;
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds;
    std::vector<size_t> m_batchSizes;
    std::vector<Answered> m_answered;
    std::vector<std::string> m_errors;
    size_t m_resultRequests = 0;
    size_t m_serviceChecks = 0;
    size_t m_accepted = 0;
};

} // namespace ywpeer
