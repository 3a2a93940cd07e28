#pragma once
// The stream thread's side of the open hand-over and small helpers shared by the wrapper tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peers/BackupProxy.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWClientBufferEntity.h"

namespace wrappertest {

using Clock = std::chrono::steady_clock;

// The ways the test proxy sends a whole object wrongly, each of which fails its restore.
struct WrongSending {
    const char* name;
    ywpeer::RestoreFault fault;
};
constexpr WrongSending kWrongSendings[] = {
    {"half the data", ywpeer::RestoreFault::HalfData},
    {"100,000 bytes more", ywpeer::RestoreFault::ExtraData},
    {"2^62 announced", ywpeer::RestoreFault::HugeSize},
    {"metadata never closed", ywpeer::RestoreFault::OpenMetadata},
    {"a second header while open", ywpeer::RestoreFault::SecondHeader},
};

inline std::vector<char> Pattern(size_t size, unsigned seed)
{
    std::vector<char> bytes(size);
    std::mt19937 gen(seed);
    for (auto& b : bytes)
        b = static_cast<char>(gen());
    return bytes;
}

// Plays the stream thread's side of the open hand-over: waits until it is handed the object
// named `name`, then acknowledges to the waiting opener. False once `stop` is set.
inline bool AcknowledgeOpen(YWClientEntity& entity, const std::string& name, const std::atomic<bool>* stop = nullptr)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline && !(stop && stop->load())) {
        if (!entity.waitForOpen(1000))
            continue;
        auto object = entity.getCurrentBackupEntity();
        if (!object || object->m_name != name)
            continue;
        const auto tryUntil = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < tryUntil) {
            if (entity.setReadEvent())
                return true;
            std::this_thread::yield();
        }
    }
    return false;
}

// openHeader with a stream thread that acknowledges it.
inline void Open(YWClientBufferEntity& entity, const std::string& name)
{
    std::thread stream([&] { AcknowledgeOpen(entity, name); });
    EXPECT_EQ(0, entity.openHeader(name, nullptr, "meta"));
    stream.join();
    ASSERT_EQ(0, entity.getErrorCode()) << entity.getErrorStr();
}

inline bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Shorter hand-over rounds keep the no-waiter cases fast; the protocol is the same. They stay long
// enough for a slow or emulated machine to answer within the rounds.
class ShortOpenRounds {
public:
    ShortOpenRounds() { wrapper_internal::SetOpenRoundMs(50); }
    ~ShortOpenRounds() { wrapper_internal::SetOpenRoundMs(0); }
};

} // namespace wrappertest
