// Error handles, interface codes and their texts, the result rule, object counters and the
// logging switch.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "ObTestSupport.h"
#include "core/FXString.h"
#include "openbackup/YWOpenBackup.h"
#include "support/TestFiles.h"

using obtest::Reports;


// The first three interface codes, raised by the open and close calls, through the error
// handle and through the report callback.
TEST(OpenBackupErrors, FirstInterfaceCodesReachHandleAndCallback)
{
    // An empty certificate is enough, since these calls are expected to fail on their arguments.
    // Its address also serves as the pointer that is not a session.
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    // A marker that is compared but not dereferenced. Being non-null, it also reveals a failed
    // open that resets the caller's slot to null.
    YWOB_session_t* const untouched = reinterpret_cast<YWOB_session_t*>(0x1);
    struct Case {
        int32_t code;
        const char* description;
        // The lambdas capture the certificate and the slot by reference, so both must be declared
        // before the table and outlive it.
        std::function<int32_t(YWOB_hError**)> call;
        bool slotUntouched;
    };
    YWOB_session_t* slot = untouched;
    const Case cases[] = {
        {0x2001, "Certificate argument is NULL",
         [&](YWOB_hError** e) {
             return YWOB_Init(nullptr, "127.0.0.1", 1, 0, 0, 0, 0, 0, nullptr, &Reports::callback, &slot, e);
         },
         true},
        {0x2002, "Session argument is NULL",
         [&](YWOB_hError** e) {
             return YWOB_Init(&certificate, "127.0.0.1", 1, 0, 0, 0, 0, 0, nullptr, &Reports::callback, nullptr, e);
         },
         true},
        {0x2003, "Invalid session pointer",
         [&](YWOB_hError** e) { return YWOB_Deinit(reinterpret_cast<YWOB_session_t*>(&certificate), 0, e); }, true},
    };
    // YWOB_Deinit takes no callback, yet its row expects a report too, so keep it after the
    // YWOB_Init rows that pass one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Reports::instance().clear();
        slot = untouched;
        YWOB_hError* error = nullptr;
        EXPECT_EQ(c.code, c.call(&error));
        EXPECT_EQ(untouched, slot);
        ASSERT_NE(nullptr, error);

        int32_t full = 0;
        char text[256];
        // The call returns the bare code, while the handle gives it with 0xEDDD in the upper half:
        // 0x2001 becomes 0xEDDD2001.
        EXPECT_EQ(static_cast<int32_t>(0xEDDD0000u | static_cast<uint32_t>(c.code)),
                  YWOB_GetError(error, &full, text, sizeof text));
        EXPECT_EQ(static_cast<int32_t>(0xEDDD0000u | static_cast<uint32_t>(c.code)), full);
        // For 0x2001 this builds "Certificate argument is NULL (8193) (Int.8193.0x2001)".
        const std::string expected =
            std::string(c.description) + " (" + std::to_string(c.code) + ") (Int." + std::to_string(c.code) + ".0x" +
            FXString::Format("%X", static_cast<unsigned>(c.code)) + ")";
        EXPECT_EQ(expected, std::string(text));

        const auto reports = Reports::instance().items();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(c.code, reports[0].first);
        EXPECT_NE(std::string::npos,
                  reports[0].second.find(std::string(c.description) + " (" + std::to_string(c.code) + ")"));
        EXPECT_TRUE(Reports::instance().contextsNull());
        // The handle belongs to the caller, so each row frees its own.
        YWOB_FreeError(error);
    }
}

TEST(OpenBackupErrors, GetErrorWithoutHandleOrRoom)
{
    // Both outputs start with other values, so the checks prove that a null handle clears them
    // instead of leaving them alone.
    int32_t code = 5;
    char text[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(0, YWOB_GetError(nullptr, &code, text, sizeof text));
    EXPECT_EQ(0, code);
    EXPECT_EQ('\0', text[0]);

    CZeError error = YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_SESSION_NULL);
    YWOB_hError* handle = nullptr;
    YWOB::assignError(&handle, error);
    ASSERT_NE(nullptr, handle);

    std::memcpy(text, "abcd", 4);
    YWOB_GetError(handle, nullptr, text, 0);
    EXPECT_EQ(0, std::memcmp(text, "abcd", 4)); // size 0: nothing written

    // One byte has room for the terminator alone.
    YWOB_GetError(handle, nullptr, text, 1);
    EXPECT_EQ('\0', text[0]);

    YWOB_GetError(handle, nullptr, text, sizeof text);
    EXPECT_STREQ("Ses", text); // cut to size - 1
    YWOB_FreeError(handle);
}

TEST(OpenBackupErrors, HandleCounterFollowsHandles)
{
    // The counter is shared by the whole process, so the test compares with a starting value
    // instead of assuming zero.
    const int32_t before = YWOB::CounterValue(YWOB::COUNTER_ERROR);
    YWOB_hError* handle = nullptr;
    // Success gets a handle of its own as well, which must be freed like that of a failure.
    YWOB::assignError(&handle, CZeError::Success());
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(before + 1, YWOB::CounterValue(YWOB::COUNTER_ERROR));
    int32_t code = -1;
    EXPECT_EQ(0, YWOB_GetError(handle, &code, nullptr, 0));
    EXPECT_EQ(0, code);
    YWOB_FreeError(handle);
    EXPECT_EQ(before, YWOB::CounterValue(YWOB::COUNTER_ERROR));
    // Freeing null must not count down; otherwise the counter would end one below its start.
    YWOB_FreeError(nullptr);
    EXPECT_EQ(before, YWOB::CounterValue(YWOB::COUNTER_ERROR));
}

TEST(OpenBackupErrors, DescriptionsAndDisplayTexts)
{
    EXPECT_EQ("Certificate argument is NULL (8193)", YWOB::errorDescription(YWOB::ERR_CERTIFICATE_NULL));
    // This code has an empty text, which leaves the separating space and the decimal number. Codes
    // without a text give VALUE_NOT_FOUND instead.
    EXPECT_EQ(" (8205)", YWOB::errorDescription(YWOB::ERR_EMPTY));
    EXPECT_EQ("VALUE_NOT_FOUND (8198)", YWOB::errorDescription(YWOB::ERR_JOB_INVALID));
    EXPECT_EQ("VALUE_NOT_FOUND (8211)", YWOB::errorDescription(YWOB::ERR_OBJECT_NAME_NULL));
    EXPECT_EQ(L"Out of memory (8196)", EYWOBErrorEnum::AsWstring(0x2004));
    EXPECT_EQ("YWOB_ItemType_container (1)", EYWOBItemType::AsString(1));
    EXPECT_EQ("VALUE_NOT_FOUND (3)", EYWOBItemType::AsString(3));

    // A description is the format of the error's text.
    CZeError running = YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_JOB_RUNNING, 42u);
    EXPECT_EQ("Can't start a new job while another job (42) is running. (8200) (Int.8200.0x2008)",
              running.AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE));
}

TEST(OpenBackupErrors, ResultRule)
{
    EXPECT_EQ(0, YWOB::resultOf(CZeError::Success()));
    // Interface codes and plain internal codes pass through unchanged, while system errors of
    // either kind, errno or Win32, collapse to -1.
    EXPECT_EQ(0x2019, YWOB::resultOf(YWOB::interfaceError(ZE_CODE_LOCATION, YWOB::ERR_ITEM_NOT_CLOSED, "x")));
    EXPECT_EQ(5, YWOB::resultOf(FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 5)));
    EXPECT_EQ(-1, YWOB::resultOf(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 62)));
    EXPECT_EQ(-1, YWOB::resultOf(FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 11001)));
}

TEST(OpenBackupErrors, CounterReportGoesToTheCallback)
{
    // The exact line count below needs every counter at zero first, because only counters with a
    // count get a line.
    YWOB::CounterReset();
    reportErrorCallBack = &Reports::callback;
    Reports::instance().clear();
    YWOB::CounterCount(YWOB::COUNTER_SESSION, 1);
    // An ID outside the known ones is still counted, and it is reported by its number.
    YWOB::CounterCount(static_cast<YWOB::CounterID>(7), 1);
    {
        // The inner block matters: lines are held while this scope lives and reach the callback
        // when it ends, so the items can be read only after the brace.
        YWOB::ReportScope call;
        YWOB::CounterReport();
        EXPECT_TRUE(Reports::instance().items().empty()) << "handed over when the call ends";
    }
    const auto reports = Reports::instance().items();
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(std::make_pair(0, std::string("   1 - YWOB_session_t object")), reports[0]);
    EXPECT_EQ(std::make_pair(0, std::string("   1 - Invalid ID 7")), reports[1]);
    EXPECT_EQ(std::make_pair(0, std::string("=================")), reports[2]);
    // A report leaves the counts.
    EXPECT_EQ(1, YWOB::CounterValue(YWOB::COUNTER_SESSION));
    YWOB::CounterReset();
    EXPECT_EQ(0, YWOB::CounterValue(YWOB::COUNTER_SESSION));
    // The callback is global, so it is cleared to keep later tests from reporting into this
    // collector.
    reportErrorCallBack = nullptr;
}

TEST(OpenBackupErrors, ReportsMadeOnOtherThreadsRunOnTheCallersThread)
{
    reportErrorCallBack = &Reports::callback;
    Reports::instance().clear();
    {
        YWOB::ReportScope call;
        // As a stream destroyed on its restore thread reports.
        std::thread restore([] { YWOB::CounterReport(); });
        // Joining first ensures that the other thread's lines are already queued when the nested
        // scope opens and closes.
        restore.join();
        {
            YWOB::ReportScope nested; // a callback's own call does not hand over its caller's lines
        }
        EXPECT_TRUE(Reports::instance().items().empty());
    }
    const std::vector<std::thread::id> threads = Reports::instance().threads();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id& id : threads)
        EXPECT_EQ(std::this_thread::get_id(), id);
    reportErrorCallBack = nullptr;
    YWOB::DeliverReports();
}

// Other threads keep logging while the writer is swapped under them (run under `make tsan` too).
TEST(OpenBackupErrors, EnableLoggingSwapsWritersWhileThreadsLog)
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/ywob_swap.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string folder = pattern;
    std::atomic<bool> stop(false);
    std::atomic<int> started(0);
    std::atomic<long> lines(0);
    std::mutex startLock;
    std::condition_variable startSignal;
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes it. The rest is captured by
        // reference, so the threads must be joined before those locals go away.
        loggers.emplace_back([&, t] {
            bool first = true;
            while (!stop.load()) {
                ZE_LOG(-1, "line %ld of thread %d", lines.fetch_add(1), t);
                // The swaps use levels 0 to 2, so this line exercises the level check while the
                // writer changes.
                ZE_LOG(9, "a line below the level of thread %d", t);
                if (first) {
                    first = false;
                    {
                        // The count is atomic, but it is raised under the lock so that the waiting
                        // thread cannot miss the signal between testing the count and going to
                        // sleep.
                        std::lock_guard<std::mutex> guard(startLock);
                        started.fetch_add(1);
                    }
                    startSignal.notify_all();
                }
            }
        });
    }
    {
        std::unique_lock<std::mutex> guard(startLock);
        // Swapping begins only after all four threads have logged once, so that it overlaps with
        // real logging.
        startSignal.wait(guard, [&] { return started.load() == 4; });
    }
    for (int swap = 0; swap < 20; ++swap) {
        // Two names alternate while the level cycles through three values, so 20 swaps cover all
        // six combinations and return to names already used.
        const std::string name = "swap" + std::to_string(swap % 2);
        EXPECT_EQ(0, YWOB_EnableLogging(folder.c_str(), name.c_str(), nullptr, swap % 3));
    }
    stop.store(true);
    for (std::thread& thread : loggers)
        thread.join();
    // The null writer replaces the last file writer before its folder is removed.
    SetLogWriter(CreateNullLogWriter());
    // The first pass of the four threads accounts for only four lines; more shows that they kept
    // logging.
    EXPECT_GT(lines.load(), 4);
    EXPECT_TRUE(testfiles::RemoveTree(folder));
}

TEST(OpenBackupErrors, EnableLoggingWithoutDirectoryWritesUnderTmp)
{
    // The process ID keeps the name apart from those of other test processes running at the same
    // time.
    const std::string name = "ywob_logging_" + std::to_string(::getpid());
    ASSERT_EQ(0, YWOB_EnableLogging("", name.c_str(), nullptr, 3));
    EXPECT_EQ(3, GetLogWriter()->GetDebugLevel());
    ZE_LOG(-1, "a line of the logging test");

    // Files are matched by the start of their names, which allows for anything the writer appends.
    std::vector<std::string> found;
    if (DIR* dir = ::opendir("/tmp")) {
        while (struct dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).find(name) == 0)
                found.push_back(std::string("/tmp/") + entry->d_name);
        ::closedir(dir);
    }
    // The writer is replaced before its files are unlinked.
    SetLogWriter(CreateNullLogWriter());
    EXPECT_FALSE(found.empty());
    for (const std::string& path : found)
        ::unlink(path.c_str());
}
