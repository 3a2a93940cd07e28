// The keep-alive manager on real streams, with short cycles; YWOB_StartKeepStreamAlive and the
// stream check that ends keep-alive.
#include "ObTestSupport.h"
#include "message/ClEmptyMsg.h"
#include "openbackup/CKeepAliveManager.h"
#include "openbackup/YWOpenBackup.h"

namespace {

// Naps of 20 ms, one per cycle; the unload wait tests ten times, 20 ms apart.
std::unique_ptr<CKeepAliveManager> fastManager()
{
    return std::unique_ptr<CKeepAliveManager>(new CKeepAliveManager(20, 1, 10, 20));
}

class OpenBackupKeepAlive : public obtest::ObFixture {
protected:
    void SetUp() override
    {
        obtest::ObFixture::SetUp();
        m_session = open();
        ASSERT_NE(nullptr, m_session);
        m_job = startJob(m_session, YWOB_JOB_BACKUP);
        ASSERT_NE(nullptr, m_job);
    }

    size_t checks(YWOB_hStream* stream)
    {
        return obtest::countOfType(m_proxy->messageTypes(streamConnection(static_cast<int>(stream->getStreamID()))),
                                   CL_MSG_SERVICE_CHECK);
    }

    YWOB_session_t* m_session = nullptr;
    YWOB_hJob* m_job = nullptr;
};

} // namespace

TEST_F(OpenBackupKeepAlive, EveryRegisteredStreamGetsAServiceCheckEachCycle)
{
    YWOB_hStream* first = startStream(m_job);
    YWOB_hStream* second = startStream(m_job);
    YWOB_hStream* idle = startStream(m_job);
    ASSERT_NE(nullptr, idle);
    std::unique_ptr<CKeepAliveManager> manager = fastManager();
    manager->addStream(first);
    manager->addStream(second);
    EXPECT_TRUE(first->isKeepAliveEnabled());
    EXPECT_TRUE(manager->isThreadRunning());

    ASSERT_TRUE(obtest::eventually([&] { return checks(first) >= 3 && checks(second) >= 3; }));
    EXPECT_EQ(0u, checks(idle));
    // A round is counted after its last send, which the proxy may have seen first.
    EXPECT_TRUE(obtest::eventually([&] { return manager->cycles() >= 3u; }));

    manager->releaseStream(first, true);
    EXPECT_FALSE(first->isKeepAliveEnabled());
    EXPECT_FALSE(manager->isListed(first));
    // A check sent just before the release may still be on its way to the proxy: a marker sent
    // behind it tells when the proxy has counted everything sent before the release.
    ClEmptyMsg marker(CL_MSG_STREAM_ACCEPTED);
    ASSERT_FALSE(first->sendMessage(&marker).IsError());
    ASSERT_TRUE(obtest::eventually([&] {
        return obtest::countOfType(m_proxy->messageTypes(streamConnection(static_cast<int>(first->getStreamID()))),
                                   CL_MSG_STREAM_ACCEPTED) == 1;
    }));
    const size_t afterRelease = checks(first);
    const unsigned long cycles = manager->cycles();
    ASSERT_TRUE(obtest::eventually([&] { return manager->cycles() >= cycles + 3; }));
    EXPECT_EQ(afterRelease, checks(first));

    manager.reset(); // stops and joins its thread
    EXPECT_FALSE(second->isKeepAliveEnabled());
    EXPECT_EQ(nullptr, second->keepAliveManager());
}

TEST_F(OpenBackupKeepAlive, RegistrationIsOncePerStream)
{
    YWOB_hStream* stream = startStream(m_job);
    std::unique_ptr<CKeepAliveManager> manager = fastManager();
    manager->addStream(stream);
    manager->addStream(stream);
    EXPECT_EQ(1u, manager->streamCount());
    manager->releaseStream(stream);
    EXPECT_EQ(0u, manager->streamCount());
    manager->releaseStream(stream); // not listed: nothing
    manager->releaseStream(reinterpret_cast<YWOB_hStream*>(this));
    EXPECT_EQ(0u, manager->streamCount());
}

TEST_F(OpenBackupKeepAlive, StreamWhoseSendFailsIsDropped)
{
    YWOB_hStream* closed = startStream(m_job);
    YWOB_hStream* open = startStream(m_job);
    std::unique_ptr<CKeepAliveManager> manager = fastManager();
    manager->addStream(closed);
    manager->addStream(open);
    ASSERT_FALSE(closed->finish().IsError()); // no connection from here
    ASSERT_TRUE(obtest::eventually([&] { return !manager->isListed(closed); }));
    EXPECT_FALSE(closed->isKeepAliveEnabled());
    EXPECT_TRUE(manager->isListed(open));
    const size_t before = checks(open);
    ASSERT_TRUE(obtest::eventually([&] { return checks(open) > before; }));
}

TEST_F(OpenBackupKeepAlive, DestroyedStreamLeavesTheList)
{
    YWOB_hStream* stream = startStream(m_job);
    YWOB_hStream* other = startStream(m_job);
    std::unique_ptr<CKeepAliveManager> manager = fastManager();
    manager->addStream(stream);
    manager->addStream(other);
    ASSERT_FALSE(m_job->releaseStream(stream).IsError()); // the job's last reference
    EXPECT_FALSE(manager->isListed(stream));
    EXPECT_TRUE(manager->isListed(other));

    // Ending the job destroys the other stream too.
    ASSERT_EQ(0, YWOB_EndJob(m_job, nullptr, 0));
    EXPECT_EQ(0u, manager->streamCount());
    const unsigned long cycles = manager->cycles();
    ASSERT_TRUE(obtest::eventually([&] { return manager->cycles() >= cycles + 2; }));
}

TEST_F(OpenBackupKeepAlive, EntryPointChecksTheHandleAndTheNextCallEndsKeepAlive)
{
    EXPECT_EQ(0x200a, YWOB_StartKeepStreamAlive(nullptr, nullptr));
    EXPECT_EQ(0x200b, YWOB_StartKeepStreamAlive(reinterpret_cast<YWOB_hStream*>(this), nullptr));
    EXPECT_EQ(0u, CKeepAliveManager::instance().streamCount());

    YWOB_hStream* stream = startStream(m_job);
    ASSERT_EQ(0, YWOB_StartKeepStreamAlive(stream, nullptr));
    EXPECT_TRUE(CKeepAliveManager::instance().isListed(stream));
    EXPECT_TRUE(stream->isKeepAliveEnabled());

    EXPECT_FALSE(YWOB::verifyStream(stream).IsError());
    EXPECT_FALSE(CKeepAliveManager::instance().isListed(stream));
    EXPECT_FALSE(stream->isKeepAliveEnabled());
    EXPECT_EQ(0x200b, YWOB::resultOf(YWOB::verifyStream(reinterpret_cast<YWOB_hStream*>(this))));
    EXPECT_EQ(0x200a, YWOB::resultOf(YWOB::verifyStream(nullptr)));

    // A stream still registered when its session closes leaves the list with it.
    ASSERT_EQ(0, YWOB_StartKeepStreamAlive(stream, nullptr));
    ASSERT_EQ(0, YWOB_Deinit(m_session, 0, nullptr));
    closed(m_session);
    EXPECT_EQ(0u, CKeepAliveManager::instance().streamCount());
}

namespace {

// Holds the keep-alive thread inside its window (stream marked busy, stream lock not yet tried)
// until the stream's end has returned, at most two seconds. Process-wide, as the probe is.
struct KeepAliveWindow {
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
    bool ended = false;

    static KeepAliveWindow& instance()
    {
        static KeepAliveWindow s_window;
        return s_window;
    }
    static void probe(YWOB_hStream*)
    {
        KeepAliveWindow& w = instance();
        std::unique_lock<std::mutex> guard(w.lock);
        w.inside = true;
        w.changed.notify_all();
        w.changed.wait_for(guard, std::chrono::seconds(2), [&w] { return w.ended; });
    }
};

} // namespace

TEST_F(OpenBackupKeepAlive, StreamEndWaitsForTheKeepAliveSendInProgress)
{
    YWOB_hStream* stream = startStream(m_job);
    ASSERT_NE(nullptr, stream);
    KeepAliveWindow& window = KeepAliveWindow::instance();
    YWOBProbes::current().keepAliveBusy = &KeepAliveWindow::probe;
    std::unique_ptr<CKeepAliveManager> manager = fastManager();
    manager->addStream(stream);
    {
        std::unique_lock<std::mutex> guard(window.lock);
        ASSERT_TRUE(window.changed.wait_for(guard, std::chrono::seconds(5), [&] { return window.inside; }));
    }
    // The stream is freed by its end: the keep-alive thread must be done with it first.
    EXPECT_EQ(0, YWOB_EndStream(stream, nullptr));
    {
        std::lock_guard<std::mutex> guard(window.lock);
        window.ended = true;
    }
    window.changed.notify_all();
    EXPECT_EQ(0u, manager->streamCount());
    const unsigned long cycles = manager->cycles();
    EXPECT_TRUE(obtest::eventually([&] { return manager->cycles() >= cycles + 2; }));
    YWOBProbes::current().keepAliveBusy = nullptr;
    manager.reset();
}
