// Restore requests while the restore stream is not read: the proxy goes on accepting them (the
// thread that accepts a request never waits on a full stream), and once the stream is read
// again every object arrives whole, in the order asked for.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "YWOB.h"
#include "ClientTestSupport.h"

// Its own names: the folder's files are compiled in batches.
namespace restorewindow {

using ob2::Client;
using ob2::ErrorText;

// What the restore thread saw; its first data callback waits until the test opens the gate.
struct Restored {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool waiting = false;
    std::string current;
    std::vector<std::string> whole;
    size_t failed = 0;
};

int32_t onHeader(void* context, const char*, const char*, YWOB_ItemType, YWOB_BackupItemAttributes_t*, int64_t)
{
    Restored* r = static_cast<Restored*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    r->current.clear();
    return 0;
}

int32_t onMetadata(void*, uint32_t, char*, uint64_t) { return 0; }

int32_t onData(void* context, char* buffer, uint64_t length)
{
    Restored* r = static_cast<Restored*>(context);
    std::unique_lock<std::mutex> guard(r->lock);
    r->waiting = true;
    r->changed.notify_all();
    // Bounded: a test that fails still ends.
    r->changed.wait_for(guard, std::chrono::seconds(120), [&] { return r->open; });
    r->current.append(buffer, static_cast<size_t>(length));
    return 0;
}

void onEnd(void* context, int32_t failed)
{
    Restored* r = static_cast<Restored*>(context);
    std::lock_guard<std::mutex> guard(r->lock);
    if (failed != 0)
        ++r->failed;
    else
        r->whole.push_back(r->current);
    r->changed.notify_all();
}

TEST(RestoreWindowTest, RequestsAreAcceptedWhileTheRestoreStreamIsNotRead)
{
    // Each object fits one write of the proxy; together they are more than the stream's socket
    // buffers hold.
    const size_t kObjects = 120;
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>("restore window "[i % 15] + i / 65536);
    Client client;
    client.openBackupStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    YWOB_hItem* item = nullptr;
    char guid[256] = {};
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_SendItemBegin(client.stream, &item, "/window", YWOB_ITEM_FILE, "id", guid,
                                    static_cast<int64_t>(data.size()), nullptr, &error))
        << ErrorText(error);
    ASSERT_EQ(0, YWOB_SendData(client.stream, item, data.data(), static_cast<int64_t>(data.size()), &error))
        << ErrorText(error);
    ASSERT_EQ(0, YWOB_SendEnd(client.stream, item, YWOB_ITEM_STATUS_OK, nullptr, &error)) << ErrorText(error);
    client.endStream();
    YWOB_EndJob(client.job, nullptr, 0);
    client.job = nullptr;
    client.startJob(YWOB_JOB_RESTORE);
    client.startStream();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    Restored restored;
    YWOB_RestoreCallbackInfo_t callbacks = {&onHeader, &onMetadata, &onData, &onEnd};
    for (size_t i = 0; i < kObjects; ++i) {
        ASSERT_EQ(0, YWOB_RestoreObject(client.job, &restored, guid, 0, 0, &callbacks, &error))
            << "request " << i << ": " << ErrorText(error);
        if (i == 0) {
            // The restore thread holds the first object: the stream is read no further.
            std::unique_lock<std::mutex> guard(restored.lock);
            ASSERT_TRUE(restored.changed.wait_for(guard, std::chrono::seconds(60), [&] { return restored.waiting; }));
        }
    }
    {
        std::unique_lock<std::mutex> guard(restored.lock);
        restored.open = true;
        restored.changed.notify_all();
        EXPECT_TRUE(restored.changed.wait_for(guard, std::chrono::seconds(120), [&] {
            return restored.whole.size() + restored.failed >= kObjects;
        }));
        EXPECT_EQ(0u, restored.failed);
        EXPECT_EQ(kObjects, restored.whole.size());
        for (const std::string& got : restored.whole)
            EXPECT_TRUE(got == data) << "an object came back changed (" << got.size() << " bytes)";
    }
    EXPECT_TRUE(client.proxy.errors().empty());
}

} // namespace restorewindow
