#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "core/CLogWriterInterface.h"
#include "support/DataTimeOut.h"
#include "support/RecordingLogWriter.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWClientBufferEntity.h"
#include "EntityTestSupport.h"

namespace {

using namespace wrappertest;

class BufferEntityTest : public ::testing::Test {
protected:
    ShortOpenRounds m_rounds;
    YWClientBufferEntity m_entity{YWClientEntity::RESTORE};
    YWBufferList& Buffers() { return *m_entity.getCurrentBackupEntity()->m_buffers; }

    // Opens an object and starts a writer of more blocks than the queue holds; returns once it
    // waits for a free buffer.
    std::future<int> StartBlockedWriter(int extraBlocks, unsigned seed)
    {
        Open(m_entity, "obj");
        m_data = Pattern((size_t)m_entity.getBlockSize() * (YWClientBufferEntity::s_threshold + extraBlocks), seed);
        auto writer = std::async(std::launch::async,
                                 [this] { return m_entity.writeBuffer(m_data.data(), (int32_t)m_data.size()); });
        EXPECT_TRUE(WaitUntil([&] { return m_entity.isWriteThreadWaiting(); }));
        return writer;
    }
    std::vector<char> m_data;
};

TEST_F(BufferEntityTest, OneLargeWriteFillsNumberedBuffersAndFlushClosesTheLast)
{
    Open(m_entity, "obj");
    const auto data = Pattern(150000, 1);
    EXPECT_EQ(0, m_entity.writeBuffer(data.data(), (int32_t)data.size()));
    ASSERT_EQ(3u, Buffers().size());
    EXPECT_EQ(1u, Buffers()[0]->m_sequence);
    EXPECT_EQ(YWBuffer::BUFFER_WRITTEN, Buffers()[0]->m_state);
    EXPECT_EQ(2u, Buffers()[1]->m_sequence);
    EXPECT_EQ(YWBuffer::BUFFER_WRITTEN, Buffers()[1]->m_state);
    EXPECT_EQ(YWBuffer::BUFFER_WRITING, Buffers()[2]->m_state);
    EXPECT_EQ(18928, Buffers()[2]->m_dataSize);
    EXPECT_EQ(0, m_entity.closeHeader(true));
    EXPECT_EQ(YWBuffer::BUFFER_WRITTEN, Buffers()[2]->m_state);
    EXPECT_EQ(65536, m_entity.getBlockSize());
}

TEST_F(BufferEntityTest, ReadTakesSequenceOrderWhateverTheListOrder)
{
    Open(m_entity, "obj");
    const auto data = Pattern(150000, 2);
    ASSERT_EQ(0, m_entity.writeBuffer(data.data(), (int32_t)data.size()));
    std::swap(Buffers()[0], Buffers()[1]);
    std::vector<char> got(100000);
    EXPECT_EQ(0, m_entity.readBuffer(got.data(), (int32_t)got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    auto second = Buffers()[0];
    EXPECT_EQ(2u, second->m_sequence);
    EXPECT_EQ(YWBuffer::BUFFER_WRITTEN, second->m_state);
    EXPECT_EQ(34464, second->m_dataRead);
    EXPECT_EQ(YWBuffer::BUFFER_READ, Buffers()[1]->m_state);
    EXPECT_EQ(YWBuffer::NO_SEQUENCE, Buffers()[1]->m_sequence);
}

TEST_F(BufferEntityTest, FullQueueMakesTheWriterWaitUntilABufferIsRead)
{
    auto writer = StartBlockedWriter(1, 3);
    const int32_t block = m_entity.getBlockSize();
    EXPECT_EQ((size_t)YWClientBufferEntity::s_threshold, Buffers().size());
    EXPECT_EQ(nullptr, m_entity.getWriteBuffer(block));
    std::vector<char> got(block);
    ASSERT_EQ(0, m_entity.readBuffer(got.data(), block));
    ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(0, writer.get());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), m_data.begin()));
}

TEST_F(BufferEntityTest, ReaderStopEndsAWaitingWriterWithAShortfall)
{
    auto writer = StartBlockedWriter(2, 4);
    const auto start = Clock::now();
    EXPECT_EQ(0, m_entity.closeHeader(false));
    ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(60)));
    EXPECT_LT(writer.get(), 0);
    // Woken by the stop, not by the end of its 120-second wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(YWObject::OBJECT_STOP, m_entity.getCurrentBackupEntity()->m_state);
    // A stopped object takes nothing more.
    const char more[4] = {1, 2, 3, 4};
    EXPECT_EQ(-4, m_entity.writeBuffer(more, 4));
}

TEST_F(BufferEntityTest, ClosedObjectDeliversWhatIsLeftThenEndOfData)
{
    Open(m_entity, "obj");
    const auto data = Pattern(1000, 5);
    ASSERT_EQ(0, m_entity.writeBuffer(data.data(), 1000));
    ASSERT_EQ(0, m_entity.closeHeader(true));
    std::vector<char> got(1500);
    EXPECT_EQ(-500, m_entity.readBuffer(got.data(), 1500));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    EXPECT_EQ(7504, m_entity.getErrorCode());
    EXPECT_EQ("EOF reached", m_entity.getErrorStr());
    // The first error stays.
    m_entity.setError(5, "later");
    EXPECT_EQ(7504, m_entity.getErrorCode());
    m_entity.clearError();
    EXPECT_FALSE(m_entity.isError());
}

TEST_F(BufferEntityTest, AWaitingReaderIsWokenByTheWritersClose)
{
    Open(m_entity, "obj");
    std::vector<char> got(10);
    auto reader = std::async(std::launch::async, [&] { return m_entity.readBuffer(got.data(), 10); });
    const char bytes[3] = {7, 8, 9};
    ASSERT_EQ(0, m_entity.writeBuffer(bytes, 3));
    ASSERT_EQ(0, m_entity.closeHeader(true));
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(-7, reader.get());
    EXPECT_EQ(0, std::memcmp(bytes, got.data(), 3));
    EXPECT_EQ(7504, m_entity.getErrorCode());
}

// A reader whose object stays open and empty gives up after twice the data time-out with a
// time-out error, not the end of the object.
TEST_F(BufferEntityTest, AReaderOfASilentObjectGivesUpWithATimeOut)
{
    testsupport::ScopedDataTimeOut timeOut(1);
    Open(m_entity, "obj");
    const char bytes[3] = {7, 8, 9};
    ASSERT_EQ(0, m_entity.writeBuffer(bytes, 3)); // not flushed: nothing for the reader
    std::vector<char> got(10);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(-10, m_entity.readBuffer(got.data(), 10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(ETIMEDOUT, m_entity.getErrorCode()) << m_entity.getErrorStr();
    EXPECT_GE(seconds, 1.5);
    EXPECT_LE(seconds, 10.0);
}

// Leaves a wake-up of the reader that nobody consumed, as two buffers filled while the reader
// was still marked waiting do.
class LeftoverSignalEntity : public YWClientBufferEntity {
public:
    LeftoverSignalEntity() : YWClientBufferEntity(RESTORE) {}
    void leaveReaderWakeUp()
    {
        Hold hold(*this);
        m_readEvent->set();
    }
};

// The leftover must not pass for the next open's acknowledgement: the opener returns only
// after the stream side has taken the open, so the open is never lost.
TEST(BufferEntityOpen, ALeftoverReaderWakeUpIsNotTheAcknowledgement)
{
    ShortOpenRounds rounds;
    LeftoverSignalEntity entity;
    std::atomic<bool> taken{false};
    std::thread stream([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            if (!entity.waitForOpen(1000))
                continue;
            taken = true;
            while (Clock::now() < deadline && !entity.setReadEvent())
                std::this_thread::yield();
            return;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return entity.isWriteThreadWaiting(); }));
    entity.leaveReaderWakeUp();
    EXPECT_EQ(0, entity.openHeader("next", nullptr, ""));
    EXPECT_TRUE(taken.load());
    EXPECT_EQ(0, entity.getErrorCode()) << entity.getErrorStr();
    stream.join();
}

// An opener that found the stream side busy takes the open as soon as the stream side waits,
// not at the end of its round: the rounds here last ten minutes.
TEST(BufferEntityOpen, AnOpenIsTakenAsSoonAsTheStreamSideWaits)
{
    struct LongRounds {
        LongRounds() { wrapper_internal::SetOpenRoundMs(600000); }
        ~LongRounds() { wrapper_internal::SetOpenRoundMs(0); }
    } rounds;
    const boost::shared_ptr<CLogWriterInterface> previous = GetLogWriter();
    const boost::shared_ptr<RecordingWriter> log = boost::make_shared<RecordingWriter>(5, true);
    SetLogWriter(log);
    YWClientBufferEntity entity(YWClientEntity::RESTORE);
    auto opened = std::async(std::launch::async, [&] { return entity.openHeader("next", nullptr, ""); });
    const bool roundStarted = WaitUntil([&] { return log->contains("waiting for restore thread to start"); });
    const bool acknowledged = roundStarted && AcknowledgeOpen(entity, "next");
    const bool returned = opened.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    if (!returned) {
        // Ends the opener's rounds so that the test can end.
        entity.setError(1, "test over");
        opened.wait();
    }
    SetLogWriter(previous);
    EXPECT_TRUE(roundStarted);
    EXPECT_TRUE(acknowledged);
    ASSERT_TRUE(returned);
    EXPECT_EQ(0, opened.get());
    EXPECT_EQ(0, entity.getErrorCode()) << entity.getErrorStr();
}

// A reader that waits for a batch of buffers still gets the one full buffer a slow stream
// delivers, without the object's end and without a 120-second wait.
TEST_F(BufferEntityTest, AWaitingReaderTakesASingleFullBufferOfASlowStream)
{
    Open(m_entity, "obj");
    const int32_t block = m_entity.getBlockSize();
    const auto data = Pattern((size_t)block, 7);
    std::vector<char> got(block);
    auto reader = std::async(std::launch::async, [&] { return m_entity.readBuffer(got.data(), block); });
    ASSERT_EQ(0, m_entity.writeBuffer(data.data(), block));
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(0, reader.get());
    EXPECT_EQ(data, got);
    EXPECT_FALSE(m_entity.isCurrentObjectClosed());
    m_entity.closeHeader(true);
}

// The reader stops an object early and opens the next while the last object's writer is still
// ending it: the new object is set up only once the stream side waits again, so that late end
// closes the old object, not the new one, and the new object arrives whole.
TEST_F(BufferEntityTest, TheLastObjectsLateEndDoesNotCloseTheNextObject)
{
    Open(m_entity, "a");
    const std::vector<char> first = Pattern((size_t)m_entity.getBlockSize(), 1);
    ASSERT_EQ(0, m_entity.writeBuffer(first.data(), (int32_t)first.size()));
    std::vector<char> got(10);
    ASSERT_EQ(0, m_entity.readBuffer(got.data(), 10));
    ASSERT_EQ(0, m_entity.closeHeader(false));

    auto opened = std::async(std::launch::async, [this] { return m_entity.openHeader("b", nullptr, ""); });
    // The writer's end of the stopped object, as the restore's end-of-item does it.
    if (!m_entity.isCurrentObjectClosed())
        m_entity.closeHeader(true);
    EXPECT_EQ("a", m_entity.getCurrentBackupEntity()->m_name);

    ASSERT_TRUE(AcknowledgeOpen(m_entity, "b"));
    ASSERT_EQ(0, opened.get());
    const std::vector<char> second = Pattern(1000, 2);
    ASSERT_EQ(0, m_entity.writeBuffer(second.data(), (int32_t)second.size()));
    ASSERT_EQ(0, m_entity.closeHeader(true));
    std::vector<char> whole(second.size());
    EXPECT_EQ(0, m_entity.readBuffer(whole.data(), (int32_t)whole.size())) << m_entity.getErrorStr();
    EXPECT_EQ(second, whole);
}

TEST_F(BufferEntityTest, SecondObjectReusesTheBuffersFromSequenceOne)
{
    Open(m_entity, "first");
    const auto data = Pattern(200000, 6);
    ASSERT_EQ(0, m_entity.writeBuffer(data.data(), (int32_t)data.size()));
    ASSERT_EQ(0, m_entity.closeHeader(true));
    auto oldBuffers = Buffers();
    Open(m_entity, "second");
    auto object = m_entity.getCurrentBackupEntity();
    EXPECT_EQ("second", object->m_name);
    EXPECT_EQ("meta", object->m_metadata);
    EXPECT_FALSE(object->m_closed);
    ASSERT_EQ(oldBuffers.size(), Buffers().size());
    for (size_t i = 0; i < oldBuffers.size(); ++i) {
        EXPECT_EQ(oldBuffers[i], Buffers()[i]);
        EXPECT_EQ(YWBuffer::BUFFER_EMPTY, Buffers()[i]->m_state);
    }
    ASSERT_EQ(0, m_entity.writeBuffer(data.data(), 70000));
    EXPECT_EQ(4u, Buffers().size());
    uint64_t lowest = YWBuffer::NO_SEQUENCE;
    for (auto& b : Buffers())
        if (b->m_state != YWBuffer::BUFFER_EMPTY)
            lowest = std::min(lowest, b->m_sequence);
    EXPECT_EQ(1u, lowest);
}

TEST_F(BufferEntityTest, OpenWithNobodyWaitingRecordsTheTimeOutAndReturnsZero)
{
    wrapper_internal::SetOpenRoundMs(1);
    EXPECT_EQ(0, m_entity.openHeader("lonely", nullptr, ""));
    EXPECT_EQ(110, m_entity.getErrorCode());
    EXPECT_EQ("TIMEOUT while trying to open the stream for  [lonely]", m_entity.getErrorStr());
    // An error already recorded ends the hand-over at once.
    EXPECT_EQ(0, m_entity.openHeader("again", nullptr, ""));
    EXPECT_EQ(110, m_entity.getErrorCode());
}

TEST_F(BufferEntityTest, BadArgumentsAreRefused)
{
    char byte = 0;
    YWClientBufferEntity fresh(YWClientEntity::BACKUP);
    EXPECT_EQ(-1, fresh.closeHeader(true));
    EXPECT_EQ(nullptr, fresh.getReadBuffer());
    EXPECT_EQ(-1, fresh.writeBuffer(nullptr, 5));
    EXPECT_TRUE(fresh.isError());
    fresh.clearError();
    EXPECT_EQ(-1, fresh.readBuffer(&byte, -3));
    EXPECT_TRUE(fresh.isError());
    EXPECT_EQ(YWClientEntity::BUFFER_ENTITY, fresh.getEntityType());
    EXPECT_TRUE(fresh.moreData());
    fresh.setEndData();
    EXPECT_FALSE(fresh.moreData());
}

// One writer and one reader over many objects of random sizes, the reader stopping some
// objects early: the bytes arrive whole and in order and no wait runs out its time.
TEST(BufferEntityStress, WriterAndReaderOverManyObjects)
{
    // The hand-over keeps its full rounds here: shortened ones run out on a loaded machine.
    auto run = std::async(std::launch::async, [] {
        YWClientBufferEntity entity(YWClientEntity::RESTORE);
        constexpr int kObjects = 200;
        std::mt19937 gen(12345);
        std::vector<std::vector<char>> objects;
        std::vector<int> stopAfter;
        for (int i = 0; i < kObjects; ++i) {
            objects.push_back(Pattern(gen() % 400000, (unsigned)i));
            stopAfter.push_back(gen() % 5 == 0 ? (int)(gen() % (objects.back().size() + 1)) : -1);
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<bool> stop{false};
        int writerDone = -1;
        std::thread writer([&] {
            std::mt19937 wgen(777);
            for (int i = 0; i < kObjects; ++i) {
                if (!AcknowledgeOpen(entity, "obj" + std::to_string(i), &stop))
                    return;
                const auto& bytes = objects[i];
                size_t offset = 0;
                while (offset < bytes.size()) {
                    int32_t chunk = std::min<int32_t>((int32_t)(bytes.size() - offset), 1 + wgen() % 100000);
                    if (entity.writeBuffer(bytes.data() + offset, chunk) != 0)
                        break;
                    offset += chunk;
                }
                entity.closeHeader(true);
                std::lock_guard<std::mutex> lock(mutex);
                writerDone = i;
                cv.notify_all();
            }
        });
        std::mt19937 rgen(999);
        bool ok = true;
        for (int i = 0; i < kObjects && ok; ++i) {
            entity.openHeader("obj" + std::to_string(i), nullptr, "");
            if (entity.getErrorCode() != 0) {
                ADD_FAILURE() << "open " << i << ": " << entity.getErrorStr();
                ok = false;
                break;
            }
            const auto& expected = objects[i];
            std::vector<char> got;
            const size_t limit = stopAfter[i] >= 0 ? (size_t)stopAfter[i] : expected.size() + 1;
            while (got.size() < limit) {
                int32_t chunk = (int32_t)std::min<size_t>(limit - got.size(), 1 + rgen() % 90000);
                std::vector<char> part(chunk);
                const int rc = entity.readBuffer(part.data(), chunk);
                got.insert(got.end(), part.begin(), part.begin() + (chunk + rc));
                if (rc != 0)
                    break;
            }
            if (stopAfter[i] >= 0) {
                entity.closeHeader(false);
                EXPECT_EQ((size_t)stopAfter[i], got.size()) << i;
            } else {
                EXPECT_EQ(7504, entity.getErrorCode()) << i;
                EXPECT_EQ(expected.size(), got.size()) << i;
            }
            if (!std::equal(got.begin(), got.end(), expected.begin())) {
                ADD_FAILURE() << "bytes of object " << i;
                ok = false;
            }
            std::unique_lock<std::mutex> lock(mutex);
            if (!cv.wait_for(lock, std::chrono::seconds(150), [&] { return writerDone >= i; })) {
                ADD_FAILURE() << "writer stuck at " << i;
                ok = false;
            }
            entity.clearError();
        }
        stop.store(true);
        entity.setError(1, "test over");
        writer.join();
    });
    const auto start = Clock::now();
    ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(600))) << "hang";
    // Any lost wake-up costs a whole 120-second wait.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(110));
}

} // namespace
