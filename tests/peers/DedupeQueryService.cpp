/*
 * Plays the answering end of the dedupe exchange, with one accept thread that starts a serving
 * thread for each connection. A serving thread appends incoming queries to the shared m_answered
 * list and keeps their indexes in its own pending list, which a result request turns into reply
 * messages. Counters, records, behaviour and the random generator are shared under m_lock, and
 * m_changed wakes waiting tests when a counter moves. Stopping is final, since m_stopping is never
 * cleared.
 */
#include "peers/DedupeQueryService.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

#include "message/COBPrePipelineDedupeQueryMsg.h"
#include "message/COBPrePipelineDedupeResultReqMsg.h"
#include "message/COBPrePipelineDedupeResultRespMsg.h"
#include "message/ClEmptyMsg.h"
#include "peers/PeerWire.h"

namespace ywpeer {

namespace {
// Query batches are at most a few thousand records.
const uint32_t kMaxBody = 16u * 1024u * 1024u;
} // namespace

// Seed 1 is also the default in Behaviour, so a test that sets nothing draws the same random
// numbers as one that sets a default Behaviour.
DedupeQueryService::DedupeQueryService(SignatureStore& store) : m_store(store), m_rng(1) {}

DedupeQueryService::~DedupeQueryService() { stop(); }

bool DedupeQueryService::start()
{
    m_listenFd = listenOnLoopbackPort(m_port);
    if (m_listenFd < 0)
        return false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// Runs again from the destructor after an explicit call: the joinable checks, the swapped-out
// thread list and the -1 in m_listenFd turn the second run into a no-op.
void DedupeQueryService::stop()
{
    m_stopping = true;
    // The listener shut down wakes the accepting thread at once.
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    // The accept thread has to be gone before the lists are taken, or it could add a connection
    // that nobody shuts down or joins.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        // The threads are moved out and joined without the lock, because each serving thread takes
        // m_lock on its way out and would otherwise deadlock with the join.
        std::lock_guard<std::mutex> guard(m_lock);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
}

void DedupeQueryService::setBehaviour(const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_behaviour = behaviour;
    // Reseeding restarts the random sequence, so the same seed with the same traffic gives the
    // same shuffles, group sizes and forgotten signatures.
    m_rng.seed(behaviour.seed);
}

void DedupeQueryService::acceptLoop()
{
    while (!m_stopping) {
        // The short wait returns regularly, so m_stopping is looked at even when no client
        // connects.
        const int fd = acceptWithin(m_listenFd, 50);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_accepted;
        // The descriptor is listed before its thread starts, and the lock is held throughout, so
        // the thread can't try to remove an entry that isn't there yet.
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
        m_changed.notify_all();
    }
}

void DedupeQueryService::serve(int fd)
{
    // Indexes into m_answered of the queries not answered yet.
    std::vector<size_t> pending;
    while (!m_stopping) {
        std::unique_ptr<ClProxyMsg> message;
        uint16_t type = 0;
        const WireStatus status = readWireMessage(fd, m_stopping, kMaxBody, message, type);
        // Only an unreadable message counts as a client error; the other non-Ok results end the
        // connection without a note.
        if (status == WireStatus::BadMessage) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.push_back("unreadable message of type " + std::to_string(type));
            break;
        }
        if (status != WireStatus::Ok)
            break;
        if (type == CL_MSG_PREPIPELINE_DEDUPE_QUERY) {
            unsigned count = 0;
            std::vector<_PrePipelineDedupe_Query>& queries =
                static_cast<COBPrePipelineDedupeQueryMsg*>(message.get())->getQuery(count);
            std::lock_guard<std::mutex> guard(m_lock);
            m_batchSizes.push_back(queries.size());
            for (const _PrePipelineDedupe_Query& q : queries) {
                if (q.signatureType != 4)
                    m_errors.push_back("signature type " + std::to_string(q.signatureType));
                Answered a;
                a.query = q;
                // An index stays valid when m_answered grows, where a pointer would not.
                // Connections share that list: if A sends two queries, B one and A one more, A's
                // pending list is 0, 1, 3.
                pending.push_back(m_answered.size());
                m_answered.push_back(a);
            }
            m_changed.notify_all();
        } else if (type == CL_MSG_PREPIPELINE_DEDUPE_RESULT_REQ) {
            _PrePipelineDedupe_Result_Req request;
            static_cast<COBPrePipelineDedupeResultReqMsg*>(message.get())->GetRequest(request);
            Fault fault;
            int delayMs;
            {
                // Fault and delay are copied under the lock, so the sleep below doesn't hold up
                // other connections or the test's own calls.
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_resultRequests;
                if (request.requestType != 1)
                    m_errors.push_back("result request type " + std::to_string(request.requestType));
                if (pending.empty())
                    m_errors.push_back("result request without an outstanding query");
                fault = m_behaviour.fault;
                delayMs = m_behaviour.delayMs;
                m_changed.notify_all();
            }
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // The pending list is left as it is here and in the kill case, so once the fault is
            // lifted the next request on this connection answers these queries too.
            if (fault == Fault::Silent)
                continue;
            if (fault == Fault::CloseOnRequest)
                break;
            if (fault == Fault::Kill) {
                ClEmptyMsg kill(CL_MSG_KILL);
                writeWireMessage(fd, kill);
                continue;
            }
            answerRequest(fd, pending);
        } else if (type == CL_MSG_SERVICE_CHECK) {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_serviceChecks;
            m_changed.notify_all();
        } else {
            std::lock_guard<std::mutex> guard(m_lock);
            m_errors.push_back("unexpected message of type " + std::to_string(type));
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard<std::mutex> guard(m_lock);
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
}

// Decides and records all answers under the lock, then writes them without it, so a client that
// reads slowly can't block the other threads.
void DedupeQueryService::answerRequest(int fd, std::vector<size_t>& pending)
{
    std::vector<std::vector<_PrePipelineDedupe_Result_Resp>> messages;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<_PrePipelineDedupe_Result_Resp> results;
        for (size_t index : pending) {
            Answered& a = m_answered[index];
            uint32_t reference = 0;
            bool known = m_store.lookupOrReserve(a.query.signature, reference, fd);
            // Draws a random number only for a known signature and a ratio above 0. The draw lies
            // in 0 to 1, so 0.25 forgets about one known signature in four.
            if (known && m_behaviour.forgetRatio > 0 &&
                std::uniform_real_distribution<double>(0, 1)(m_rng) < m_behaviour.forgetRatio) {
                known = false;
                reference = m_store.reserve(a.query.signature);
            }
            // Stored before the results are reordered, so answered() shows each query with its own
            // answer whatever the order on the wire.
            a.known = known;
            a.reference = reference;
            _PrePipelineDedupe_Result_Resp r;
            r.queryId = a.query.queryId;
            r.resultFlags = known ? 1 : 0;
            r.resultReference = reference;
            results.push_back(r);
        }
        pending.clear();
        if (m_behaviour.order == Order::Reversed)
            std::reverse(results.begin(), results.end());
        else if (m_behaviour.order == Order::Shuffled)
            std::shuffle(results.begin(), results.end(), m_rng);
        // Added after the ordering step, so the stray result sits in the middle: at index 2 of
        // four results, or alone when there were none. It isn't recorded in m_answered.
        if (m_behaviour.fault == Fault::UnknownId) {
            _PrePipelineDedupe_Result_Resp r;
            r.queryId = 0x7FFFFFF0u;
            results.insert(results.begin() + static_cast<long>(results.size() / 2), r);
        }
        if (m_behaviour.emptyListFirst)
            messages.emplace_back();
        // With no results this still sends one empty list, while the other groupings send nothing.
        if (m_behaviour.grouping == Grouping::AllInOne) {
            messages.push_back(results);
        } else {
            size_t i = 0;
            while (i < results.size()) {
                size_t n = 1;
                if (m_behaviour.grouping == Grouping::Random)
                    n = 1 + m_rng() % 4;
                // Keeps the last group within the list: with five results and draws of 4 and 3,
                // the lists hold 4 and 1.
                n = std::min(n, results.size() - i);
                messages.emplace_back(results.begin() + static_cast<long>(i),
                                      results.begin() + static_cast<long>(i + n));
                i += n;
            }
        }
    }
    for (std::vector<_PrePipelineDedupe_Result_Resp>& list : messages) {
        COBPrePipelineDedupeResultRespMsg response(list);
        if (!writeWireMessage(fd, response))
            return;
    }
}

std::vector<size_t> DedupeQueryService::batchSizes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_batchSizes;
}

size_t DedupeQueryService::resultRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_resultRequests;
}

size_t DedupeQueryService::serviceChecks() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_serviceChecks;
}

size_t DedupeQueryService::connectionsAccepted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accepted;
}

// A query still waiting for its answer appears with known false and reference 0.
std::vector<DedupeQueryService::Answered> DedupeQueryService::answered() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_answered;
}

std::vector<std::string> DedupeQueryService::errors() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errors;
}

// Requests are counted on arrival, before the delay and the answer, so a true result doesn't mean
// the reply has gone out.
bool DedupeQueryService::waitForResultRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_resultRequests >= count; });
}

} // namespace ywpeer

namespace ywpeer {

// Counts every connection accepted so far, including those already closed.
bool DedupeQueryService::waitForConnections(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_accepted >= count; });
}

} // namespace ywpeer
