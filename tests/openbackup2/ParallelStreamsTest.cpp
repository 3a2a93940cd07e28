// The backup proxy under parallel streams of one job: what it rebuilds and stores does not
// depend on how many streams carried the items or in which order their messages came.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "YWOB.h"
#include "ClientTestSupport.h"
#include "peers/BackupProxy.h"

namespace {

const size_t kBlock = 128 * 1024; // the proxy's dedupe block
const unsigned kItems = 16;

// Item i: dedupe blocks of text-like and random bytes, every fourth a repeat of the one two
// before it (found again within the item); every 64 KiB carries the item's number, so that no
// dedupe block is in two items and what is stored cannot depend on which stream came first.
ywpeer::PeerBytes itemBytes(unsigned item)
{
    ywpeer::PeerBytes bytes((3 + item % 5) * kBlock + 1000 * item);
    uint64_t state = 0x9E3779B97F4A7C15ull ^ item;
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
        const size_t n = std::min(kBlock, bytes.size() - at);
        const size_t index = at / kBlock;
        if (index % 4 == 3 && n == kBlock) {
            memcpy(bytes.data() + at, bytes.data() + at - 2 * kBlock, n);
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            bytes[at + i] = index % 2 == 0 ? static_cast<unsigned char>("backup restore "[state % 15])
                                           : static_cast<unsigned char>(state);
        }
        for (size_t stamp = 0; stamp < n; stamp += 65536)
            memcpy(bytes.data() + at + stamp, &item, sizeof item);
    }
    return bytes;
}

// Holds every stream until each has an item open (bounded).
class Gate {
public:
    explicit Gate(unsigned count) : m_left(count) {}
    bool arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (--m_left == 0)
            m_open.notify_all();
        return m_open.wait_for(lock, std::chrono::seconds(60), [&] { return m_left == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_open;
    unsigned m_left;
};

struct Stored {
    std::map<std::string, ywpeer::PeerBytes> data; // by item name
    std::vector<ywpeer::PeerBytes> signatures;     // of the dedupe blocks kept
    ywpeer::DataPathStats stats;
    std::set<std::string> backupIds;
    std::vector<std::string> errors;
};

void sendItems(YWOB_hStream* stream, unsigned first, unsigned step, const std::vector<ywpeer::PeerBytes>& items,
               Gate& gate)
{
    for (unsigned i = first; i < items.size(); i += step) {
        const std::string name = "/item-" + std::to_string(i) + ".bin";
        YWOB_BackupItemExtendedAttributes_t attributes;
        memset(&attributes, 0, sizeof(attributes));
        attributes.mode = 0100644;
        attributes.flags = YWOB_ITEM_FLAG_DATA;
        YWOB_hItem* item = nullptr;
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, YWOB_SendItemBegin2(stream, &item, name.c_str(), YWOB_ITEM_FILE, name.c_str() + 1, nullptr,
                                         static_cast<int64_t>(items[i].size()), &attributes, &error))
            << ob2::ErrorText(error);
        // Every stream's first item is open at the proxy before any item ends.
        if (i == first) {
            ASSERT_TRUE(gate.arriveAndWait());
        }
        const size_t kCall = 1u << 20;
        for (size_t at = 0; at < items[i].size(); at += kCall) {
            const size_t n = std::min(kCall, items[i].size() - at);
            ASSERT_EQ(0, YWOB_SendData(stream, item, reinterpret_cast<const char*>(items[i].data() + at),
                                       static_cast<int64_t>(n), &error))
                << ob2::ErrorText(error);
        }
        ASSERT_EQ(0, YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error)) << ob2::ErrorText(error);
    }
}

// endOnSenderThreads: each sender ends its own stream as soon as its items are sent, while the
// others still send.
Stored backUp(unsigned streamCount, const std::vector<ywpeer::PeerBytes>& items, bool endOnSenderThreads = false)
{
    Stored stored;
    ywpeer::BackupProxy::Options options;
    options.compress = true;
    options.dedupe = true;
    ywpeer::BackupProxy proxy(options);
    if (!proxy.start()) {
        ADD_FAILURE() << "the proxy did not start";
        return stored;
    }
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hJob* job = nullptr;
    YWOB_hError* error = nullptr;
    uint32_t jobId = 0;
    EXPECT_EQ(0, YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0, "", nullptr,
                           &session, &error))
        << ob2::ErrorText(error);
    EXPECT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, &error)) << ob2::ErrorText(error);
    std::vector<YWOB_hStream*> streams(streamCount, nullptr);
    for (YWOB_hStream*& stream : streams)
        EXPECT_EQ(0, YWOB_StartStream2(job, &stream, &error, 1)) << ob2::ErrorText(error);
    Gate gate(streamCount);
    std::vector<std::thread> senders;
    for (unsigned k = 0; k < streamCount; ++k)
        senders.emplace_back([&, k] {
            sendItems(streams[k], k, streamCount, items, gate);
            if (endOnSenderThreads) {
                EXPECT_EQ(0, YWOB_EndStream(streams[k], nullptr));
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    if (!endOnSenderThreads) {
        for (YWOB_hStream* stream : streams)
            EXPECT_EQ(0, YWOB_EndStream(stream, nullptr));
    }
    EXPECT_EQ(0, YWOB_EndJob(job, nullptr, 0));
    EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));

    for (const std::shared_ptr<const ywpeer::CatalogueItem>& item : proxy.catalogue()) {
        stored.data[item->name] = item->data;
        stored.backupIds.insert(item->backupId);
    }
    stored.signatures = proxy.signatures.committedSignatures();
    stored.stats = proxy.dataStats();
    stored.errors = proxy.errors();
    proxy.stop();
    return stored;
}

TEST(ParallelStreamsTest, EightStreamsStoreWhatOneStreamStores)
{
    std::vector<ywpeer::PeerBytes> items;
    for (unsigned i = 0; i < kItems; ++i)
        items.push_back(itemBytes(i));
    const Stored one = backUp(1, items);
    const Stored eight = backUp(8, items);

    EXPECT_TRUE(one.errors.empty()) << one.errors.front();
    EXPECT_TRUE(eight.errors.empty()) << eight.errors.front();
    ASSERT_EQ(kItems, one.data.size());
    for (unsigned i = 0; i < kItems; ++i) {
        const std::string name = "/item-" + std::to_string(i) + ".bin";
        EXPECT_TRUE(one.data.at(name) == items[i]) << name;
    }
    EXPECT_TRUE(one.data == eight.data);
    // The same dedupe blocks kept, the same bytes carried and found again.
    EXPECT_FALSE(one.signatures.empty());
    EXPECT_TRUE(one.signatures == eight.signatures);
    EXPECT_EQ(one.stats.blocks, eight.stats.blocks);
    EXPECT_EQ(one.stats.carriedBytes, eight.stats.carriedBytes);
    EXPECT_GT(one.stats.dedupedBytes, 0u);
    EXPECT_EQ(one.stats.dedupedBytes, eight.stats.dedupedBytes);
    // Items that were open at the same time on different streams each have a backup
    // identifier of their own.
    EXPECT_EQ(kItems, one.backupIds.size());
    EXPECT_EQ(kItems, eight.backupIds.size());
}

// Ending a stream changes the job's stream list, which every other stream's calls read.
TEST(ParallelStreamsTest, StreamsEndedOnTheirOwnThreadsWhileOthersSend)
{
    std::vector<ywpeer::PeerBytes> items;
    for (unsigned i = 0; i < kItems; ++i)
        items.push_back(itemBytes(i));
    const Stored eight = backUp(8, items, true);
    EXPECT_TRUE(eight.errors.empty()) << eight.errors.front();
    ASSERT_EQ(kItems, eight.data.size());
    for (unsigned i = 0; i < kItems; ++i) {
        const std::string name = "/item-" + std::to_string(i) + ".bin";
        EXPECT_TRUE(eight.data.at(name) == items[i]) << name;
    }
}

} // namespace
