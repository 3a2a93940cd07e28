#pragma once
// The peer of the send throughput test: accepts one connection on loopback, reads the 40-byte
// start record, then blocks framed by a 4-byte big-endian length until the empty block, and
// sends one-byte acknowledgements on a schedule the test gives (or closes at once).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ywpeer {

class ThroughputSink {
public:
    // `count` acknowledgement bytes `atMs` milliseconds after the start record arrived.
    struct Ack {
        int atMs;
        int count;
    };

    ThroughputSink();
    ~ThroughputSink();

    // Settings, before start().
    void setSchedule(const std::vector<Ack>& schedule);
    void setCloseAtOnce(bool close);

    bool start();
    void stop();
    int port() const { return m_port; }

    // Waits until the connection has been served to its end.
    bool waitDone(int timeoutMs);
    // What arrived (read after waitDone).
    std::vector<uint8_t> startRecord() const;
    // Block lengths seen and how often (the empty block not counted).
    std::map<int32_t, size_t> blockLengths() const;
    bool sawEndBlock() const;
    // Milliseconds after the start record at which each scheduled batch went out.
    std::vector<long long> ackTimes() const;

private:
    void run();
    void serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::vector<Ack> m_schedule;
    bool m_closeAtOnce = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::vector<uint8_t> m_start;
    std::map<int32_t, size_t> m_lengths;
    bool m_sawEnd = false;
    std::vector<long long> m_ackTimes;
};

} // namespace ywpeer
