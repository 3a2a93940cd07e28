// The file side of the log-file writer: header block, lock file, opening, failures and notes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "logger/LoggerFixture.h"
#include "support/OtherUser.h"
#include "threads/YwNamedSyncTestSupport.h"

namespace {

using logtest::Exists;
using logtest::LoggerTest;
using logtest::NoteSink;
using logtest::ReadFile;
using logtest::SplitLines;

const char kDefaultHeader[] =
    "***********************************************************************************************\n"
    "* Machine    : [Unknown Client]:[Unknown Host] ([Unknown Physical Host]) ([Unknown Instance]) *\n"
    "* IP Addrs   : [Unknown]                                                                      *\n"
    "* Module     : App                                                                            *\n"
    "* Hubserver  : [Unknown CS Client]:[Unknown CS Host]                                          *\n"
    "* Version    : [Unknown]                                                                      *\n"
    "* Date       : 2026/12/15 (YWT GMT+01:00)                                                     *\n"
    "* OS Type    : [Unknown]                                                                      *\n"
    "***********************************************************************************************\n"
    "\n";

class LoggerFileTest : public LoggerTest {
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        NoteSink::notes().clear();
    }
    void Init(CZeLogger& logger, bool keepOpen = false)
    {
        ASSERT_FALSE(logger.Initialize("App", m_dir.path(), 2, false, keepOpen).IsError());
        logger.SetSyslogCallback(&NoteSink::Take);
    }
    static void Line(CZeLogger& logger, const char* text) { logger.LogMessage(0, "f", 1, 0LL, nullptr, "%s", text); }
    std::string logPath() const { return path("App.log"); }
};

TEST_F(LoggerFileTest, NewFileStartsWithOneHeader)
{
    CZeLogger logger;
    Init(logger);
    logger.LogMessage(0, "f", 1, 0LL, nullptr, "%s", "first");
    logger.LogMessage(0, "f", 1, 0LL, nullptr, "%s", "second");
    const std::string content = ReadFile(logPath());
    ASSERT_EQ(content.compare(0, strlen(kDefaultHeader), kDefaultHeader), 0) << content;
    const std::vector<std::string> lines = SplitLines(content.substr(strlen(kDefaultHeader)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" 12/15 14:00:01 ### f(1) - first"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" 12/15 14:00:01 ### f(1) - second"), std::string::npos) << lines[1];

    // The lock file is there and is never written.
    struct stat st;
    ASSERT_EQ(stat(path("locks/App.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(NoteSink::notes().empty());
}

TEST_F(LoggerFileTest, HeaderZoneForms)
{
    const struct {
        const char* tz;
        const char* date;
    } cases[] = {
        {"YWT-1", "Date       : 2026/12/15 (YWT GMT+01:00)"},
        {"YWT5", "Date       : 2026/12/15 (YWT GMT-05:00)"},
        {"UTC0", "Date       : 2026/12/15 (UTC GMT+00:00)"},
        {"YWT-5:30", "Date       : 2026/12/15 (YWT GMT+05:30)"},
    };
    for (const auto& c : cases) {
        logtest::SetZone(c.tz);
        logtest::TempDir dir;
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", dir.path(), 2, false, false).IsError());
        logger.LogMessage(0, "f", 1, 0LL, nullptr, "%s", "x");
        const std::vector<std::string> lines = SplitLines(ReadFile(dir / "App.log"));
        ASSERT_GT(lines.size(), 6u);
        EXPECT_EQ(lines[6].substr(2, strlen(c.date)), c.date) << c.tz;
    }
}

TEST_F(LoggerFileTest, EveryHeaderLineIsWrittenWhole)
{
    CZeLogger logger;
    const std::string longVersion(2000, 'v');
    logger.SetPlatformInformation("host", "phys", "client", "cshost", "csclient", "Linux", "10.0.0.1",
                                  longVersion.c_str(), "Instance001", "proc", logtest::kProcessId);
    logger.SetProcessorInformation("ppc64", "Backup", 64);
    Init(logger);
    Line(logger, "x");
    const std::vector<std::string> lines = SplitLines(ReadFile(logPath()));
    ASSERT_GE(lines.size(), 13u);
    const size_t width = longVersion.size() + 13; // the widest content decides
    EXPECT_EQ(lines[0], std::string(width + 4, '*'));
    const char* contents[] = {"Machine    : client:host (phys) (Instance001)",
                              "IP Addrs   : 10.0.0.1",
                              "Module     : App",
                              "Hubserver  : csclient:cshost",
                              nullptr,
                              "Date       : 2026/12/15 (YWT GMT+01:00)",
                              "OS Type    : Linux",
                              "Processor  : 64 bit",
                              "Product    : Backup"};
    for (size_t i = 0; i < 9; ++i) {
        const std::string& line = lines[i + 1];
        ASSERT_EQ(line.size(), width + 4) << i;
        const std::string content = contents[i] != nullptr ? contents[i] : "Version    : " + longVersion;
        EXPECT_EQ(line, "* " + content + std::string(width - content.size(), ' ') + " *") << i;
    }
    EXPECT_EQ(lines[10], lines[0]);
    EXPECT_EQ(lines[11], "");
}

TEST_F(LoggerFileTest, InitializeMakesTheDirectoriesOnce)
{
    CZeLogger logger;
    const std::string dir = path("var/log/x");
    ASSERT_FALSE(logger.Initialize("App", dir, 2, false, false).IsError());
    EXPECT_EQ(logger.GetLogFilePath(), dir + "/");
    EXPECT_EQ(logger.GetLockName(), dir + "/locks/App.log");
    EXPECT_TRUE(Exists(dir + "/locks"));
    EXPECT_FALSE(Exists(dir + "/App.log")) << "nothing is created before the first line";

    // A second call changes nothing.
    EXPECT_FALSE(logger.Initialize("Other", path("elsewhere"), 9, true, true).IsError());
    EXPECT_STREQ(logger.GetAppName(), "App");
    EXPECT_EQ(logger.GetDebugLevel(), 2);
    EXPECT_FALSE(Exists(path("elsewhere")));
}

TEST_F(LoggerFileTest, InitializeRefusesEmptyNames)
{
    CZeLogger noName;
    CZeError error = noName.Initialize("", m_dir.path(), 2, false, false);
    ASSERT_TRUE(error.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_NE(error.AsString().find("AppName empty"), std::string::npos);
    EXPECT_FALSE(noName.IsInitialized());

    // An empty directory would mean the root directory.
    CZeLogger noDirectory;
    error = noDirectory.Initialize("App", "", 2, false, false);
    ASSERT_TRUE(error.IsError());
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 87));
    EXPECT_FALSE(noDirectory.IsInitialized());
    EXPECT_FALSE(Exists("/locks/App.log"));
}

TEST_F(LoggerFileTest, LinkAtTheLogPathIsReplaced)
{
    const std::string target = path("target.txt");
    logtest::WriteFile(target, "keep me\n");
    ASSERT_EQ(symlink(target.c_str(), logPath().c_str()), 0);
    CZeLogger logger;
    Init(logger);
    Line(logger, "x");
    struct stat st;
    ASSERT_EQ(lstat(logPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(logPath()).compare(0, strlen(kDefaultHeader), kDefaultHeader), 0);
    EXPECT_EQ(ReadFile(target), "keep me\n");
}

TEST_F(LoggerFileTest, LinkAtTheLockPathIsRefused)
{
    CZeLogger logger;
    Init(logger);
    const std::string target = path("target.txt");
    logtest::WriteFile(target, "keep me\n");
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink(target.c_str(), path("locks/App.log").c_str()), 0);

    CZeError error = logger.__LogMessage("x");
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("open() of"), std::string::npos) << error.AsString();
    EXPECT_FALSE(Exists(logPath())) << "no line without the lock file";
    ASSERT_EQ(NoteSink::notes().size(), 1u);
    EXPECT_NE(NoteSink::notes()[0].find("failed to lock file '" + path("locks/App.log") + "'"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the mode of the link's target is untouched";
    EXPECT_EQ(ReadFile(target), "keep me\n");
}

TEST_F(LoggerFileTest, OpenFailureIsNotedHourlyAndRecovers)
{
    // A directory where the log file should be: the open fails, whoever runs the test.
    ASSERT_EQ(mkdir(logPath().c_str(), 0755), 0);
    CZeLogger logger;
    Init(logger);

    CZeError error = logger.__LogMessage("lost 1");
    EXPECT_TRUE(error.IsError()) << "a line that was not written is not a success";
    logtest::SetFixedTime(logtest::kFixedTime + 3599);
    EXPECT_TRUE(logger.__LogMessage("lost 2").IsError());
    ASSERT_EQ(NoteSink::notes().size(), 1u);
    EXPECT_EQ(NoteSink::notes()[0].find("12345::Failed open log file [" + logPath() + "], Module[App], Error "), 0u)
        << NoteSink::notes()[0];
    logtest::SetFixedTime(logtest::kFixedTime + 3600);
    logger.LogMessage(0, "f", 1, nullptr, "%s", "lost 3");
    EXPECT_EQ(NoteSink::notes().size(), 2u);

    ASSERT_EQ(rmdir(logPath().c_str()), 0);
    EXPECT_FALSE(logger.__LogMessage("kept").IsError());
    ASSERT_EQ(NoteSink::notes().size(), 3u);
    EXPECT_EQ(NoteSink::notes()[2],
              "12345::Successfully opened log [" + logPath() + "] Module[App]. Reseting the last failure time");
    const std::string content = ReadFile(logPath());
    EXPECT_EQ(content.find("lost"), std::string::npos);
    EXPECT_NE(content.find("kept\n"), std::string::npos);
}

namespace {

fs_calls::Fault FailTruncate(fs_calls::Call call, void*)
{
    fs_calls::Fault fault;
    if (call == fs_calls::Call::Truncate)
        fault.error = EIO;
    return fault;
}

} // namespace

// A line the file takes only in part (here the file-size limit, in a child) is cut back to its
// start: once room is back, the next line follows the last whole one. Where the cut fails too,
// the next line starts on a line of its own; earlier lines are never touched.
TEST_F(LoggerFileTest, ALineWrittenInPartIsCutBack)
{
    for (bool cutFails : {false, true}) {
        SCOPED_TRACE(cutFails ? "the cut fails" : "the cut works");
        const std::string folder = path(cutFails ? "failing" : "working");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", folder, 2, false, false).IsError());
        logger.SetSyslogCallback(&NoteSink::Take);
        ASSERT_FALSE(logger.__LogMessage("first").IsError());
        const std::string file = folder + "/App.log";
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            if (cutFails)
                fs_calls::SetHook(&FailTruncate, nullptr);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            struct rlimit small = limit;
            small.rlim_cur = static_cast<rlim_t>(before.st_size) + 10;
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                _exit(3);
            const bool failed = logger.__LogMessage(std::string(100, 'x').c_str()).IsError();
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool next = !logger.__LogMessage("after").IsError();
            _exit(failed ? (next ? 0 : 2) : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the short write was a success; 2: the next line failed";
        const std::string content = ReadFile(file);
        const std::string expected = cutFails ? "first\nxxxxxxxxxx\nafter\n" : "first\nafter\n";
        ASSERT_GE(content.size(), expected.size()) << content;
        EXPECT_EQ(content.substr(content.size() - expected.size()), expected) << content;
    }
}

TEST_F(LoggerFileTest, WriteTestCreatesAnEmptyFileWithoutHeader)
{
    CZeLogger logger;
    Init(logger);
    EXPECT_TRUE(logger.CanUserWriteToLog());
    EXPECT_EQ(ReadFile(logPath()), "");
    Line(logger, "x");
    const std::vector<std::string> lines = SplitLines(ReadFile(logPath()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("f(1) - x"), std::string::npos);
}

TEST_F(LoggerFileTest, KeptOpenFileIsReusedAcrossLines)
{
    for (bool keepOpen : {false, true}) {
        logtest::TempDir dir;
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", dir.path(), 2, false, keepOpen).IsError());
        Line(logger, "one");
        Line(logger, "two");
        EXPECT_EQ(SplitLines(ReadFile(dir / "App.log")).size(), 12u) << keepOpen;
        // A kept descriptor is given up once the name stands for another file (or none): the
        // line would be lost in the removed one.
        ASSERT_EQ(unlink((dir / "App.log").c_str()), 0);
        Line(logger, "three");
        EXPECT_NE(ReadFile(dir / "App.log").find("f(1) - three\n"), std::string::npos) << keepOpen;
    }
}

// A kept-open writer after another process rolled the log over and a pruning pass deleted the
// version it still had open: the next line is in the current log.
TEST_F(LoggerFileTest, AKeptOpenWriterFollowsAnotherProcesssRollOver)
{
    const std::string dir = m_dir.path();
    CZeLogger kept;
    ASSERT_FALSE(kept.Initialize("App", dir, 2, false, true).IsError());
    Line(kept, "before");
    const int rc = logtest::RunInChild([&] {
        CZeLogger other;
        if (other.Initialize("App", dir, 2, false, false).IsError())
            return 2;
        other.SetLogFileSize(1);
        const std::string payload(2000, 'o');
        for (int i = 0; i < 600 && !Exists(dir + "/App_2026_12_15_14_00_01.log"); ++i)
            other.LogMessage(0, "o", 1, 0LL, nullptr, "%s", payload.c_str());
        return Exists(dir + "/App_2026_12_15_14_00_01.log") ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    // What a pruning pass does with a version past its count.
    ASSERT_EQ(unlink((dir + "/App_2026_12_15_14_00_01.log").c_str()), 0);
    Line(kept, "after the roll-over");
    EXPECT_NE(ReadFile(dir + "/App.log").find("f(1) - after the roll-over\n"), std::string::npos);
}

// A host changes the size limit and the keep-open switch while other threads log: every line
// arrives once, and a race shows under ThreadSanitizer.
TEST_F(LoggerFileTest, SettingsChangedWhileThreadsLog)
{
    CZeLogger logger;
    Init(logger);
    std::atomic<int> done(0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                logger.LogMessage(0, "f", 1, 0LL, nullptr, "T%d-%d-END", t, i);
            ++done;
        });
    for (int round = 0; done.load() < 4; ++round) {
        logger.SetLogFileSize(static_cast<unsigned long long>(5 + round % 2));
        logger.SetKeepLogFileOpen(round % 2 == 0);
    }
    for (auto& w : writers)
        w.join();
    int lines = 0;
    for (const std::string& line : SplitLines(ReadFile(logPath())))
        lines += line.find("-END") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 4 * 300);
}

// Without a setting and without a group, what is logged is for the owner alone: a log file others
// can write takes forged lines. The lock file is the owner's alone whatever the setting: whoever
// can open it can hold it.
TEST_F(LoggerFileTest, FileModeFollowsThePermissionSetting)
{
    const struct {
        unsigned int setting;
        mode_t mode;
    } cases[] = {{0640, 0640}, {0644, 0644}, {0666, 0666}, {0, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        logtest::TempDir dir;
        const mode_t old = umask(0);
        CZeLogger::SetLogFilePermissions(c.setting);
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", dir.path(), 2, false, false).IsError());
        Line(logger, "x");
        umask(old);
        struct stat st;
        ASSERT_EQ(stat((dir / "App.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        ASSERT_EQ(stat((dir / "locks/App.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (geteuid() == 0) {
            const std::string lockFile = dir / "locks/App.log";
            otheruser::Holder stranger([&] {
                const int fd = open(lockFile.c_str(), O_RDONLY);
                return fd < 0 ? 'E' : 'O';
            });
            EXPECT_EQ(stranger.answer(), 'E') << "the other user could open the lock file";
        }
    }
    CZeLogger::SetLogFilePermissions(0);
}

// The folders the writer makes for its log are never ones others may write without the sticky
// bit, whatever the umask.
TEST_F(LoggerFileTest, MadeLogFoldersAreNotOpenToOthers)
{
    const std::string dir = m_dir / "a/b";
    const mode_t old = umask(0);
    CZeLogger logger;
    const bool made = !logger.Initialize("App", dir, 2, false, false).IsError();
    umask(old);
    ASSERT_TRUE(made);
    for (const std::string& folder : {m_dir / "a", dir}) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_FALSE((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
            << folder << std::oct << " mode " << (st.st_mode & 07777);
    }
}

TEST_F(LoggerFileTest, NotesCarryProcessIdAndName)
{
    CZeLogger logger;
    logger.SetPlatformInformation("h", "p", "c", "csh", "csc", "os", "ip", "v", "i", "", 0);
    // Without a callback the note goes to standard error: standard output may be a restore's data.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logger.LogMessageSyslog("x");
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "0::x\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    logger.SetPlatformInformation("h", "p", "c", "csh", "csc", "os", "ip", "v", "i", "proc", 77);
    logger.SetSyslogCallback(&NoteSink::Take);
    logger.LogMessageSyslog("y");
    logger.LogMessageSyslog(nullptr);
    ASSERT_EQ(NoteSink::notes().size(), 1u);
    EXPECT_EQ(NoteSink::notes()[0], "77:proc:y");
}

TEST_F(LoggerFileTest, EchoToStandardOutput)
{
    CZeLogger logger;
    Init(logger);
    CZeLogger::SetLogToStdout(true);
    ::testing::internal::CaptureStdout();
    logger.__LogMessage("echoed");
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nechoed");

    // A new logger leaves the switch as the host set it.
    CZeLogger later;
    ::testing::internal::CaptureStdout();
    logger.__LogMessage("again");
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nagain");
    CZeLogger::SetLogToStdout(false);
}

} // namespace

namespace {

TEST_F(LoggerFileTest, CopyHasDescriptorsOfItsOwn)
{
    CZeLogger logger;
    Init(logger, true);
    Line(logger, "before");
    {
        CZeLogger copy(logger);
        EXPECT_TRUE(copy.IsInitialized());
        EXPECT_EQ(copy.GetLogFilePath(), logger.GetLogFilePath());
        Line(copy, "from the copy");
    }
    // A descriptor number the copy might have closed is handed out again here.
    const std::string victim = path("victim");
    const int fd = open(victim.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    Line(logger, "after");
    close(fd);
    EXPECT_EQ(ReadFile(victim), "");
    const std::string content = ReadFile(logPath());
    for (const char* text : {"before", "from the copy", "after"})
        EXPECT_NE(content.find(std::string("f(1) - ") + text + "\n"), std::string::npos) << text;
}

} // namespace

// What another local user can do to the writer's files in a folder anyone may write, as /tmp.
namespace {

using otheruser::Holder;

// Tries to take a shared record lock on the file as the other user: 'E' when the file cannot
// even be opened, 'L' when the lock is held (until the holder is released), 'F' when refused.
char TryToHoldReadLock(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 'E';
    struct flock request;
    memset(&request, 0, sizeof(request));
    request.l_type = F_RDLCK;
    request.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &request) == 0 ? 'L' : 'F';
}

TEST_F(LoggerFileTest, ALogFileAnotherUserPlantedIsRefused)
{
    YW_SKIP_UNLESS_ROOT();
    ASSERT_TRUE(otheruser::ShareLikeTmp(m_dir.path()));
    const std::string planted = logPath();
    Holder plant([&] {
        const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        const bool done = fd >= 0 && write(fd, "planted\n", 8) == 8 && fchmod(fd, 0666) == 0;
        return done ? 'K' : 'X';
    });
    ASSERT_EQ(plant.answer(), 'K');
    plant.Release();

    CZeLogger logger;
    Init(logger);
    Line(logger, "a line for the product alone");
    EXPECT_EQ(ReadFile(planted), "planted\n") << "nothing is written into it";
    ASSERT_EQ(NoteSink::notes().size(), 1u);
    const std::string& note = NoteSink::notes()[0];
    EXPECT_NE(note.find("Failed open log file [" + planted + "]"), std::string::npos) << note;
    EXPECT_NE(note.find(planted + " belongs to "), std::string::npos) << note;
    EXPECT_NE(note.find("uid 65534"), std::string::npos) << note;
}

// A log call as a check that no lock of the other user's stops it: true when it returned within
// a second (it is let go by the caller's release of the holder either way).
bool ReturnsInTime(const std::function<void()>& call, Holder& holder)
{
    auto done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    holder.Release();
    done.wait();
    return inTime;
}

TEST_F(LoggerFileTest, AnotherUserCannotHoldTheLockFile)
{
    YW_SKIP_UNLESS_ROOT();
    const struct {
        const char* name;
        bool leftByOlderVersion; // a lock folder 0755 and a lock file 0644 there before
        bool heldBefore;         // the other user opened and locked that file before the first line
    } cases[] = {{"made by the writer", false, false},
                 {"left wider by an older version", true, false},
                 {"left wider and held by the other user first", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logtest::TempDir dir;
        ASSERT_TRUE(otheruser::ShareLikeTmp(dir.path()));
        const std::string lockFile = dir / "locks/App.log";
        if (c.leftByOlderVersion) {
            ASSERT_EQ(mkdir((dir / "locks").c_str(), 0755), 0);
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, 0644), 0);
            close(fd);
        }
        std::unique_ptr<Holder> early;
        if (c.heldBefore) {
            early.reset(new Holder([&] { return TryToHoldReadLock(lockFile); }));
            ASSERT_EQ(early->answer(), 'L');
        }
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", dir.path(), 2, false, false).IsError());
        logger.SetSyslogCallback(&NoteSink::Take);
        if (early) {
            EXPECT_TRUE(ReturnsInTime([&] { Line(logger, "one"); }, *early)) << "waited on the lock taken before";
        } else {
            Line(logger, "one");
        }
        struct stat st;
        ASSERT_EQ(stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (!c.leftByOlderVersion) {
            ASSERT_EQ(stat((dir / "locks").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 01777u) << "the shared lock folder is made like /tmp";
        }

        Holder stranger([&] { return TryToHoldReadLock(lockFile); });
        EXPECT_EQ(stranger.answer(), 'E') << "the other user could open the lock file";
        // The next line goes on at once; a lock held by the stranger would stop it until released.
        auto logged = std::async(std::launch::async, [&] { Line(logger, "two"); });
        const bool inTime = logged.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        stranger.Release();
        logged.wait();
        EXPECT_TRUE(inTime) << "the log call waited on the other user's lock";
        EXPECT_NE(ReadFile(dir / "App.log").find("f(1) - two\n"), std::string::npos);
    }
}

// A second name the other user gave a file of root's (a stand-in for /etc/passwd) at the log's
// name or at its lock file's name, while holding a read lock on it: the writer neither writes,
// re-modes nor waits on it.
TEST_F(LoggerFileTest, AHardLinkToARootFileIsNotUsed)
{
    YW_SKIP_UNLESS_ROOT();
    const char* const names[] = {"App.log", "locks/App.log"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        logtest::TempDir shared;
        logtest::TempDir rootOnly;
        ASSERT_TRUE(otheruser::ShareLikeTmp(shared.path()));
        const std::string target = rootOnly / "passwd";
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "root:x:0:0\n", 11), 11);
        ASSERT_EQ(fchmod(fd, 0644), 0);
        close(fd);
        CZeLogger logger;
        ASSERT_FALSE(logger.Initialize("App", shared.path(), 2, false, false).IsError());
        logger.SetSyslogCallback(&NoteSink::Take);
        // Made by root here, as the other user may with protected_hardlinks off.
        const std::string planted = shared / name;
        ASSERT_EQ(link(target.c_str(), planted.c_str()), 0);
        Holder stranger([&] { return TryToHoldReadLock(planted); });
        ASSERT_EQ(stranger.answer(), 'L');

        EXPECT_TRUE(ReturnsInTime([&] { Line(logger, "not for the linked file"); }, stranger));
        EXPECT_EQ(ReadFile(target), "root:x:0:0\n");
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        bool told = false;
        for (const std::string& note : NoteSink::notes())
            told = told || note.find(planted + " (owner root (uid 0)) has 2 links") != std::string::npos;
        EXPECT_TRUE(told) << "the refusal is noted with the name";
    }
}

// Both names of the lock folder planted by the other user, who holds a lock on what is in them:
// the writer uses a folder of its own, never what it refused.
TEST_F(LoggerFileTest, BothLockFolderNamesPlantedGiveAFolderOfItsOwn)
{
    YW_SKIP_UNLESS_ROOT();
    enum Kind { kFolder0755, kFolder0777, kFile, kLink, kFifo };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {{"folders 0755", kFolder0755},
                 {"folders 0777", kFolder0777},
                 {"files", kFile},
                 {"links to a folder of theirs", kLink},
                 {"FIFOs", kFifo}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logtest::TempDir shared;
        ASSERT_TRUE(otheruser::ShareLikeTmp(shared.path()));
        const std::string names[2] = {shared / "locks", shared / ("locks." + std::to_string(geteuid()))};
        const std::string elsewhere = shared / "elsewhere";
        Holder stranger([&] {
            if (mkdir(elsewhere.c_str(), 0777) != 0 || chmod(elsewhere.c_str(), 0777) != 0)
                return 'X';
            int held = open((elsewhere + "/App.log").c_str(), O_RDWR | O_CREAT, 0666);
            for (const std::string& name : names) {
                bool made = false;
                switch (c.kind) {
                case kFolder0755:
                case kFolder0777: {
                    const mode_t mode = c.kind == kFolder0755 ? 0755 : 0777;
                    made = mkdir(name.c_str(), mode) == 0 && chmod(name.c_str(), mode) == 0;
                    const int fd = open((name + "/App.log").c_str(), O_RDWR | O_CREAT, 0666);
                    made = made && fd >= 0 && fchmod(fd, 0666) == 0;
                    struct flock request;
                    memset(&request, 0, sizeof(request));
                    request.l_type = F_RDLCK;
                    made = made && fcntl(fd, F_SETLK, &request) == 0;
                    break;
                }
                case kFile:
                    made = open(name.c_str(), O_RDWR | O_CREAT, 0666) >= 0;
                    break;
                case kLink:
                    made = symlink(elsewhere.c_str(), name.c_str()) == 0;
                    break;
                case kFifo:
                    made = mkfifo(name.c_str(), 0666) == 0;
                    break;
                }
                if (!made)
                    return 'X';
            }
            struct flock request;
            memset(&request, 0, sizeof(request));
            request.l_type = F_RDLCK;
            return held >= 0 && fcntl(held, F_SETLK, &request) == 0 ? 'K' : 'X';
        });
        ASSERT_EQ(stranger.answer(), 'K');

        NoteSink::notes().clear();
        CZeLogger logger;
        logger.SetSyslogCallback(&NoteSink::Take);
        ASSERT_FALSE(logger.Initialize("App", shared.path(), 2, false, false).IsError());
        EXPECT_TRUE(ReturnsInTime([&] { Line(logger, "in a folder of its own"); }, stranger));
        const std::string lockName = logger.GetLockName();
        const std::string prefix = names[1] + ".";
        ASSERT_EQ(lockName.rfind(prefix, 0), 0u) << lockName;
        EXPECT_EQ(lockName.find('/', prefix.size()), lockName.size() - strlen("/App.log")) << lockName;
        struct stat st;
        const std::string own = lockName.substr(0, lockName.size() - strlen("/App.log"));
        ASSERT_EQ(lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(ReadFile(shared / "App.log").find("f(1) - in a folder of its own\n"), std::string::npos);
        // Nothing made in what was planted.
        EXPECT_EQ(ReadFile(elsewhere + "/App.log"), "");
        ASSERT_EQ(lstat((elsewhere + "/App.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, otheruser::kUid);
        if (c.kind == kFolder0755 || c.kind == kFolder0777)
            for (const std::string& name : names) {
                ASSERT_EQ(lstat((name + "/App.log").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, otheruser::kUid);
                EXPECT_EQ(st.st_size, 0);
            }
        // One folder of its own for this user and name: the next logger of the log finds it again.
        CZeLogger next;
        ASSERT_FALSE(next.Initialize("App", shared.path(), 2, false, false).IsError());
        EXPECT_EQ(next.GetLockName(), lockName);
    }
}

// Lines refused are told on standard error as well, at most once a minute.
TEST_F(LoggerFileTest, RefusedLinesAreToldOnStandardErrorOnceAMinute)
{
    YW_SKIP_UNLESS_ROOT();
    ASSERT_TRUE(otheruser::ShareLikeTmp(m_dir.path()));
    Holder plant([&] { return mkfifo(logPath().c_str(), 0600) == 0 ? 'K' : 'X'; });
    ASSERT_EQ(plant.answer(), 'K');
    plant.Release();
    CZeLogger logger;
    Init(logger);
    testing::internal::CaptureStderr();
    Line(logger, "one");
    Line(logger, "two");
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string expected = "Failed open log file [" + logPath() + "]";
    ASSERT_NE(told.find(expected), std::string::npos) << told;
    EXPECT_EQ(told.find(expected, told.find(expected) + 1), std::string::npos) << told;
    EXPECT_NE(told.find("belongs to "), std::string::npos) << told;
}

TEST_F(LoggerFileTest, ALockFolderAnotherUserMadeIsNotUsed)
{
    YW_SKIP_UNLESS_ROOT();
    ASSERT_TRUE(otheruser::ShareLikeTmp(m_dir.path()));
    const std::string theirs = path("locks");
    Holder make([&] { return mkdir(theirs.c_str(), 0777) == 0 && chmod(theirs.c_str(), 0777) == 0 ? 'K' : 'X'; });
    ASSERT_EQ(make.answer(), 'K');
    make.Release();

    CZeLogger logger;
    Init(logger);
    Line(logger, "x");
    const std::string own = path("locks." + std::to_string(geteuid()));
    EXPECT_EQ(logger.GetLockName(), own + "/App.log");
    EXPECT_TRUE(Exists(own + "/App.log"));
    EXPECT_FALSE(Exists(theirs + "/App.log"));
    struct stat st;
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(ReadFile(logPath()).find("f(1) - x\n"), std::string::npos);
}

} // namespace

// The lock file is kept open between lines: what another process does to it meanwhile.
namespace {

// Whether /proc/locks shows this process waiting for a record lock on the file `ino`.
bool WaitsForLockOn(ino_t ino)
{
    std::istringstream table(ReadFile("/proc/locks"));
    const std::string pid = std::to_string(getpid());
    const std::string suffix = ":" + std::to_string(static_cast<unsigned long long>(ino));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, type, holder, file;
        if (!(fields >> number >> arrow >> kind >> advisory >> type >> holder >> file) || arrow != "->")
            continue;
        if (holder == pid && file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// A lock file removed, replaced or moved away between two lines: the next line takes the lock
// on the file now at the lock name, so it waits for another process that holds that one.
TEST_F(LoggerFileTest, TheNextLineLocksTheFileNowAtTheLockName)
{
    enum Change { kRemoved, kReplaced, kMovedAway };
    const struct {
        const char* what;
        Change change;
    } cases[] = {{"removed", kRemoved}, {"replaced by another file", kReplaced}, {"moved away", kMovedAway}};
    for (const auto& c : cases) {
        for (bool keepOpen : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (keepOpen ? ", log kept open" : ""));
            logtest::TempDir dir;
            CZeLogger logger;
            ASSERT_FALSE(logger.Initialize("App", dir.path(), 2, false, keepOpen).IsError());
            Line(logger, "one");
            const std::string lockName = logger.GetLockName();
            switch (c.change) {
            case kRemoved:
                ASSERT_EQ(unlink(lockName.c_str()), 0);
                break;
            case kReplaced:
                testfiles::WriteFile(lockName + ".new", "");
                ASSERT_EQ(rename((lockName + ".new").c_str(), lockName.c_str()), 0);
                break;
            case kMovedAway:
                ASSERT_EQ(rename(lockName.c_str(), (lockName + ".old").c_str()), 0);
                break;
            }
            // The other writer's lock file, as a writer makes it (one of another mode is replaced).
            const int made = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(made, 0);
            ASSERT_EQ(fchmod(made, 0600), 0);
            close(made);
            locktest::LockHolder other = locktest::HoldWriteLockInChild(lockName);
            ASSERT_GE(other.release, 0) << "no lock for the other process";
            struct stat st;
            ASSERT_EQ(stat(lockName.c_str(), &st), 0);

            auto logged = std::async(std::launch::async, [&] { Line(logger, "two"); });
            // Until the line either waits for the other's lock or is done without it.
            bool waits = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!waits && std::chrono::steady_clock::now() < deadline &&
                   logged.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                waits = WaitsForLockOn(st.st_ino);
            EXPECT_TRUE(waits) << "the line did not wait for the lock of the file at the lock name";
            EXPECT_EQ(ReadFile(dir / "App.log").find("f(1) - two\n"), std::string::npos);
            EXPECT_EQ(locktest::ReleaseHolder(other), 0);
            logged.wait();
            EXPECT_NE(ReadFile(dir / "App.log").find("f(1) - two\n"), std::string::npos);
        }
    }
}

// The descriptors of this process open on the file at `name`.
std::vector<int> DescriptorsOn(const std::string& name)
{
    std::vector<int> found;
    struct stat file;
    if (stat(name.c_str(), &file) != 0)
        return found;
    for (const std::string& entry : logtest::ListDir("/proc/self/fd")) {
        struct stat st;
        const int fd = atoi(entry.c_str());
        if (fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            found.push_back(fd);
    }
    return found;
}

// The descriptors the writer keeps between lines are not handed to a program it starts, and
// are closed with the logger or when it is given another log.
TEST_F(LoggerFileTest, KeptDescriptorsStayWithTheLogger)
{
    logtest::TempDir other;
    auto logger = std::make_unique<CZeLogger>();
    Init(*logger, true);
    Line(*logger, "one");
    const std::string lockName = logger->GetLockName();
    std::vector<int> kept = DescriptorsOn(lockName);
    const std::vector<int> log = DescriptorsOn(logPath());
    kept.insert(kept.end(), log.begin(), log.end());
    for (int fd : kept) {
        SCOPED_TRACE(fd);
        const std::string probe = "test -e /proc/$$/fd/" + std::to_string(fd);
        const int rc = logtest::RunInChild([&] {
            execl("/bin/sh", "sh", "-c", probe.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        EXPECT_EQ(rc, 1) << "the started program has the descriptor";
    }

    CZeLogger another;
    ASSERT_FALSE(another.Initialize("App", other.path(), 2, false, true).IsError());
    *logger = another;
    EXPECT_EQ(DescriptorsOn(lockName), std::vector<int>()) << "left open by the assignment";
    Line(*logger, "two");
    ASSERT_NE(ReadFile(other / "App.log").find("f(1) - two\n"), std::string::npos);
    logger.reset();
    EXPECT_EQ(DescriptorsOn(other / "locks/App.log"), std::vector<int>()) << "left open by the destructor";
}

} // namespace
