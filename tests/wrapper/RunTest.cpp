// The wrapper's own run against the backup proxy: file, standard-input and tree backups, the
// session opens, the restore of browsed files, the job-start form with a dump-tool helper, and
// the quit marker. Every test here uses the wrapper's fixed names in /tmp (the status FIFO) and
// holds one resource lock (suite names WrapperRun*); the quit marker is in this process's own
// folder (QuitMarkerFolder.cpp).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EntityTestSupport.h"
#include "WrapperTestAccess.h"
#include "core/CCommandLineArguments.h"
#include "core/FXErrorUtil.h"
#include "message/COBSessionInitMsg2.h"
#include "message/ClProxyFileHeader.h"
#include "message/ClProxyFileHeaderSerializer.h"
#include "openbackup2/ClientTestSupport.h"
#include "peers/BackupProxy.h"
#include "support/OtherUser.h"
#include "support/PlantLoop.h"
#include "support/RecordingLogWriter.h"
#include "support/TestFiles.h"
#include "support/TestProgram.h"
#include "wrapper/WrapperTestHooks.h"

extern char** environ;

namespace {

using namespace wrappertest;

const char kFifo[] = "/tmp/YWBkpRstWrapper_read_fifo";
constexpr uid_t kOtherUser = 54321;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t Be32(const std::vector<unsigned char>& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// What the proxy received of one type, over every connection.
std::vector<ywpeer::ReceivedMessage> Received(const ywpeer::BackupProxy& proxy, uint16_t type)
{
    std::vector<ywpeer::ReceivedMessage> found;
    for (const ywpeer::ConnectionRecord& record : proxy.proxy().connections())
        for (const ywpeer::ReceivedMessage& m : proxy.proxy().messages(record.index))
            if (m.type == type)
                found.push_back(m);
    return found;
}

// The completion statuses of the job-end requests (0x22: job id, type, 16-bit, 32-bit status).
std::vector<uint32_t> JobEndStatuses(const ywpeer::BackupProxy& proxy)
{
    std::vector<uint32_t> statuses;
    for (const ywpeer::ReceivedMessage& m : Received(proxy, CL_MSG_OB_STOP_JOB))
        if (m.bytes.size() >= 28)
            statuses.push_back(Be32(m.bytes, 24));
    return statuses;
}

ClProxyFileHeaderVersion2 HeaderOf(const ywpeer::CatalogueItem& item)
{
    ClProxyFileHeaderSerializer serializer;
    uint32_t used = 0;
    EXPECT_EQ(0, serializer.deserialize(reinterpret_cast<const char*>(item.header.data()),
                                        static_cast<uint32_t>(item.header.size()), used));
    ClProxyFileHeaderVersion2 header;
    serializer.getHeader(header);
    return header;
}

// Removes what a test left at the fixed names.
void ClearFixedNames()
{
    unlink(wrapper_internal::QuitMarkerPath().c_str());
    unlink(kFifo);
}

// The dump-tool helper of the job-start form: reads the wrapper's standard output until the ids
// line, then writes the status text into the status FIFO.
class DumpTool {
public:
    // From the read end of the wrapper's standard output; false when no ids line came.
    bool readIdsLine(int output, std::string& line, int seconds = 120)
    {
        std::string pending;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            struct pollfd ready = {output, POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0)
                continue;
            char bytes[4096];
            const ssize_t n = read(output, bytes, sizeof bytes);
            if (n <= 0)
                return false;
            pending.append(bytes, (size_t)n);
            std::string::size_type at = 0;
            for (std::string::size_type end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string one = pending.substr(at, end - at);
                if (one.rfind("pellarumId=", 0) == 0) {
                    line = one;
                    return true;
                }
            }
            pending.erase(0, at);
        }
        return false;
    }
    // The wrapper's read end is open once the ids line is out.
    static bool writeStatus(const std::string& status)
    {
        const int fd = open(kFifo, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = write(fd, status.data(), status.size()) == (ssize_t)status.size();
        close(fd);
        return written;
    }
    // The job token the wrapper builds from a job id.
    static std::string tokenOf(uint32_t jobId) { return std::to_string(jobId) + YWBkpRstWrapper::JOB_TOKEN_SUFFIX; }
};

// The job-end requests need no answer: wait until the proxy has this many.
std::vector<uint32_t> JobEndStatuses(const ywpeer::BackupProxy& proxy, size_t count)
{
    WaitUntil([&] { return JobEndStatuses(proxy).size() >= count; });
    return JobEndStatuses(proxy);
}

class WrapperRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFixedNames();
        char folder[] = "/tmp/ywrun.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_folder = folder;
        m_previous = GetLogWriter();
        m_log = boost::make_shared<RecordingWriter>(5, true);
        wrapper_internal::SetLogWriterFactory(
            [this](const std::string&, const std::string&) { return boost::shared_ptr<CLogWriterInterface>(m_log); });
        ASSERT_TRUE(m_proxy.start());
    }
    void TearDown() override
    {
        m_wrapper.reset();
        m_proxy.stop();
        wrapper_internal::SetLogWriterFactory(nullptr);
        SetLogWriter(m_previous);
        ClearFixedNames();
        const std::string command = "rm -rf " + m_folder;
        (void)system(command.c_str());
    }

    std::string Base() const
    {
        return " --yw-proxy-host 127.0.0.1 --yw-proxy-port " + std::to_string(m_proxy.port()) +
               " --yw-clientname client";
    }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }

    // Initialize and Run in this process; the exit code a command-line front end would use.
    CZeError Run(const std::string& commandLine)
    {
        m_wrapper.reset(new YWBkpRstWrapper());
        CCommandLineArguments args(commandLine.c_str());
        CZeError initialized = m_wrapper->Initialize(args);
        if (initialized.IsError())
            return initialized;
        return m_wrapper->Run();
    }

    // Backs up the objects (name, bytes) through a session of its own on the wrapper's proxy.
    void BackUpObjects(const std::vector<std::pair<std::string, const std::vector<char>*>>& objects)
    {
        CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
        YWOB_session_t* session = nullptr;
        YWOB_hJob* job = nullptr;
        YWOB_hStream* stream = nullptr;
        uint32_t jobId = 0;
        ASSERT_EQ(0, YWOB_Init(&certificate, "127.0.0.1", (int16_t)m_proxy.port(), 0, 2, 3, 4, 0, "", nullptr,
                               &session, nullptr));
        ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr));
        ASSERT_EQ(0, YWOB_StartStream2(job, &stream, nullptr, 1));
        for (const auto& object : objects) {
            YWOB_hItem* item = nullptr;
            char guid[256] = {};
            ASSERT_EQ(0, YWOB_SendItemBegin(stream, &item, object.first.c_str(), YWOB_ITEM_FILE, "id", guid,
                                            (int64_t)object.second->size(), nullptr, nullptr));
            ASSERT_EQ(0, YWOB_SendData(stream, item, object.second->data(), (int64_t)object.second->size(), nullptr));
            ASSERT_EQ(0, YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
        }
        ASSERT_EQ(0, YWOB_EndStream(stream, nullptr));
        ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));
        ASSERT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    }

    // The sizes of the data and metadata pieces on the stream connections.
    std::vector<uint32_t> PieceSizes() const
    {
        std::vector<uint32_t> sizes;
        for (const ywpeer::ReceivedMessage& m : Received(m_proxy, CL_MSG_ITEM_DATA))
            sizes.push_back(m.bodySize >= 4 ? m.bodySize - 4 : 0);
        return sizes;
    }

    std::string m_folder;
    ywpeer::BackupProxy m_proxy;
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<RecordingWriter> m_log;
    std::unique_ptr<YWBkpRstWrapper> m_wrapper;
};

TEST_F(WrapperRunTest, FileBackupsSendTheirPiecesAndEndTheJobDone)
{
    const std::vector<char> big = Pattern(150000, 3);
    testfiles::WriteFile(Path("big"), std::string(big.begin(), big.end()));
    CZeError rc = Run("-backup --yw-filename " + Path("big") + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    EXPECT_EQ(0, m_wrapper->getExitCode());
    // Two metadata sends, then the file in pieces of at most 64 KiB.
    EXPECT_EQ((std::vector<uint32_t>{52, 52, 65536, 65536, 18928}), PieceSizes());
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Path("big"), items[0]->name);
    EXPECT_TRUE(std::string(big.begin(), big.end()) == std::string(items[0]->data.begin(), items[0]->data.end()));
    EXPECT_EQ((std::vector<uint32_t>{0x200}), JobEndStatuses(m_proxy, 1));
    // Nothing is left open: the wrapper's end closes nothing twice.
    YWBkpRstWrapperTest access(*m_wrapper);
    EXPECT_EQ(nullptr, access.session());
    EXPECT_EQ(nullptr, access.job());
    EXPECT_EQ(nullptr, access.stream());
    EXPECT_EQ(0, m_wrapper->endJobAndDeInit());

    // An empty file is an item without data.
    testfiles::WriteFile(Path("empty"), "");
    rc = Run("-backup --yw-filename " + Path("empty") + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    ASSERT_EQ(2u, m_proxy.catalogue().size());
    EXPECT_EQ(0u, m_proxy.catalogue()[1]->storedSize());
}

TEST_F(WrapperRunTest, StandardInputIsOneItemWithEqualTimes)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    ASSERT_EQ(5, write(pipeFds[1], "hello", 5));
    close(pipeFds[1]);
    const int savedIn = dup(0);
    ASSERT_EQ(0, dup2(pipeFds[0], 0));
    close(pipeFds[0]);
    // The name's wildcard is not looked at for standard input.
    const CZeError rc = Run("-backup --yw-iomode stdin --yw-filename /dumps/*.dmp" + Base());
    dup2(savedIn, 0);
    close(savedIn);
    clearerr(stdin);
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    const auto items = m_proxy.catalogue();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("hello", std::string(items[0]->data.begin(), items[0]->data.end()));
    const ClProxyFileHeaderVersion2 header = HeaderOf(*items[0]);
    EXPECT_EQ(0x1000u, header.mode & 0xF000u & ~0x8000u);
    EXPECT_EQ(header.ctime, header.mtime);
    EXPECT_EQ(header.ctime, header.atime);
}

TEST_F(WrapperRunTest, ATreeBackupTakesTheMatchingFilesAndSkipsLinks)
{
    ASSERT_EQ(0, mkdir(Path("dump").c_str(), 0700));
    testfiles::WriteFile(Path("dump/a.dmp"), "A");
    testfiles::WriteFile(Path("dump/b.dmp"), "BB");
    testfiles::WriteFile(Path("dump/c.log"), "C");
    testfiles::WriteFile(Path("outside.dmp"), "secret");
    ASSERT_EQ(0, symlink(Path("outside.dmp").c_str(), Path("dump/link.dmp").c_str()));
    const CZeError rc = Run("-backup --yw-filename " + Path("dump/*.dmp") + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    std::vector<std::string> names;
    for (const auto& item : m_proxy.catalogue())
        names.push_back(item->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{Path("dump/a.dmp"), Path("dump/b.dmp")}), names);
    EXPECT_TRUE(m_log->contains("Skipping link [" + Path("dump/link.dmp") + "]"));

    // No folder before the wildcard: exit code 2, the process goes on.
    const CZeError refused = Run("-backup --yw-filename dump*.dmp" + Base());
    EXPECT_TRUE(refused.IsError());
    EXPECT_EQ(2, m_wrapper->getExitCode());
}

TEST_F(WrapperRunTest, TheSessionOpenIsShortWithIdsAndExtendedOtherwise)
{
    testfiles::WriteFile(Path("f"), "x");
    // Client id and application id, no copy precedence: the short open, nothing of the options.
    CZeError rc = Run("-backup --yw-filename " + Path("f") + " --yw-clientid 3 --yw-appid 2:4" + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    EXPECT_EQ(1u, Received(m_proxy, CL_MSG_OB_SESSION_INIT).size());
    EXPECT_EQ(0u, Received(m_proxy, CL_MSG_OB_SESSION_INIT2).size());

    // With a copy precedence: the extended open with the option text; its last item travels too.
    rc = Run("-backup --yw-filename " + Path("f") +
             " --yw-clientid 3 --yw-appid 2:4 --yw-copyprecedence 2 --yw-disable-prepipeline_dedup 1" + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    const auto extended = Received(m_proxy, CL_MSG_OB_SESSION_INIT2);
    ASSERT_EQ(1u, extended.size());
    std::unique_ptr<ClProxyMsg> decoded = ywpeer::TestProxy::decode(extended[0]);
    COBSessionInitMsg2* init = dynamic_cast<COBSessionInitMsg2*>(decoded.get());
    ASSERT_NE(nullptr, init);
    std::map<std::string, std::string> pairs;
    for (const auto& pair : init->getAdditionalInfo())
        pairs[pair.first] = pair.second;
    EXPECT_EQ("2", pairs["CopyPrecedence"]);
    EXPECT_EQ("0", pairs["PrepipelineDedup"]);
    EXPECT_EQ(0u, pairs.count("KelvrondToken"));
}

// The configuration text is logged as the session prints it: a credential's value masked.
TEST_F(WrapperRunTest, TheConfigurationLineHoldsNoSecret)
{
    const struct {
        const char* pair;
        const char* secret;
    } secrets[] = {{"DbPassword:pw-1x", "pw-1x"}, {"pwd:pw-2x", "pw-2x"},       {"ClientSecret:sc-3x", "sc-3x"},
                   {"ApiToken:tk-4x", "tk-4x"},   {"AuthKey:au-5x", "au-5x"},   {"Credential:cr-6x", "cr-6x"},
                   {"PrivateKey:pk-7x", "pk-7x"}};
    std::string conf = "user:operator";
    for (const auto& s : secrets)
        conf += std::string(",") + s.pair;
    testfiles::WriteFile(Path("f"), "x");
    const CZeError rc = Run("-backup --yw-filename " + Path("f") + " --yw-conf " + conf + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    std::string line;
    for (const LogLine& l : m_log->lines)
        if (l.text.find("calling YWOB_Init2") != std::string::npos)
            line = l.text;
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.find("config [user:operator,"), std::string::npos) << line;
    for (const auto& s : secrets) {
        EXPECT_EQ(line.find(s.secret), std::string::npos) << s.pair << " in " << line;
        const std::string key = std::string(s.pair).substr(0, std::string(s.pair).find(':'));
        EXPECT_NE(line.find(key + ":********"), std::string::npos) << key << " in " << line;
    }
}

TEST_F(WrapperRunTest, ARestoreWithoutIdentifierRestoresEveryBrowsedFileToItsPath)
{
    const std::vector<char> one = Pattern(5000, 1);
    const std::vector<char> two = Pattern(70001, 2);
    BackUpObjects({{"db/one.dmp", &one}, {"db/sub/two.dmp", &two}});
    ASSERT_FALSE(HasFatalFailure());
    const CZeError rc = Run("-restore --yw-filename db/* --yw-destpath " + Path("out") + Base());
    ASSERT_FALSE(rc.IsError()) << rc.AsString();
    EXPECT_TRUE(ReadAll(Path("out/db/one.dmp")) == std::string(one.begin(), one.end()));
    EXPECT_TRUE(ReadAll(Path("out/db/sub/two.dmp")) == std::string(two.begin(), two.end()));

    // One file cut short: the run fails, the other file is still restored and nothing is left
    // under the failed one's name.
    m_proxy.setRestoreFault("db/sub/two.dmp", ywpeer::RestoreFault::HalfData);
    const CZeError failed = Run("-restore --yw-filename db/* --yw-destpath " + Path("again") + Base());
    EXPECT_TRUE(failed.IsError());
    EXPECT_TRUE(m_log->contains("1 of the browsed files could not be restored"));
    // The count and the cause are the run's error, not errno -1.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(failed, EIO)) << failed.AsString();
    EXPECT_NE(std::string::npos, failed.AsString().find("1 of the browsed files could not be restored: Restore of "))
        << failed.AsString();
    EXPECT_TRUE(ReadAll(Path("again/db/one.dmp")) == std::string(one.begin(), one.end()));
    struct stat info;
    EXPECT_NE(0, lstat(Path("again/db/sub/two.dmp").c_str(), &info));
}

TEST_F(WrapperRunTest, AFailingStreamEndStillEndsTheJobAndClosesTheSession)
{
    testfiles::WriteFile(Path("f"), "x");
    wrapper_internal::SetStreamEndFault(0x2011);
    const CZeError rc = Run("-backup --yw-filename " + Path("f") + Base());
    EXPECT_TRUE(rc.IsError());
    EXPECT_EQ(0x2011, FXErrorUtil::GetInt(rc));
    EXPECT_EQ((std::vector<uint32_t>{0x200}), JobEndStatuses(m_proxy, 1));
    YWBkpRstWrapperTest access(*m_wrapper);
    EXPECT_EQ(nullptr, access.session());
    EXPECT_EQ(nullptr, access.job());
}

// A restore to standard output in a child whose log folder is full: standard output carries
// exactly the object's bytes, nothing of the log writer's failure notes.
TEST_F(WrapperRunTest, AStandardOutputRestoreCarriesOnlyTheDataWhenTheLogFolderIsFull)
{
    const std::vector<char> object = Pattern(200000, 3);
    BackUpObjects({{"db/x.dmp", &object}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, mkdir(Path("logs").c_str(), 0700));
    const std::string resultFile = Path("result");
    const std::string commandLine =
        "-restore --yw-iomode stdout --yw-filename db/x.dmp --yw-logpath " + Path("logs") + Base();
    int output[2];
    ASSERT_EQ(0, pipe(output));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<std::string> env = {"YWRUN_CMDLINE=" + commandLine, "YWRUN_RESULT=" + resultFile, "YWRUN_LOG_FULL=1"};
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string self = testprogram::Self();
    std::string filter = "--gtest_filter=WrapperRunChild.RunsTheGivenCommandLine";
    char* argv[] = {const_cast<char*>(self.c_str()), &filter[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    std::string out;
    char piece[65536];
    for (ssize_t n; (n = read(output[0], piece, sizeof piece)) > 0;)
        out.append(piece, (size_t)n);
    close(output[0]);
    int child = 0;
    ASSERT_EQ(pid, waitpid(pid, &child, 0));
    EXPECT_TRUE(WIFEXITED(child) && WEXITSTATUS(child) == 0);
    std::ifstream result(resultFile);
    int exitCode = -1;
    int failedFlag = -1;
    result >> exitCode >> failedFlag;
    EXPECT_EQ(0, failedFlag);
    // The child's own test lines stand before and after the data; nothing else is there.
    const std::string expected(object.begin(), object.end());
    const std::string runLine = "[ RUN      ] WrapperRunChild.RunsTheGivenCommandLine\n";
    const size_t begun = out.find(runLine);
    ASSERT_NE(std::string::npos, begun) << out.substr(0, 300);
    const size_t at = begun + runLine.size();
    EXPECT_TRUE(out.compare(at, expected.size(), expected) == 0) << out.substr(at, 200);
    EXPECT_EQ(0, out.compare(at + std::min(expected.size(), out.size() - at), 12, "[       OK ]"))
        << out.substr(std::min(out.size(), at + expected.size()), 200);
    EXPECT_EQ(std::string::npos, out.find("Failed writing log")) << "a log note on standard output";
    EXPECT_EQ(std::string::npos, out.find("Adding [")) << "a configuration line on standard output";
}

// The job-start form runs in a child process whose standard output the dump tool reads.
TEST(WrapperRunChild, RunsTheGivenCommandLine)
{
    const char* commandLine = getenv("YWRUN_CMDLINE");
    const char* resultFile = getenv("YWRUN_RESULT");
    if (!commandLine || !resultFile)
        GTEST_SKIP() << "only as the child of a job-start test";
    const boost::shared_ptr<RecordingWriter> log = boost::make_shared<RecordingWriter>(5, true);
    wrapper_internal::SetLogWriterFactory(
        [&](const std::string&, const std::string&) { return boost::shared_ptr<CLogWriterInterface>(log); });
    // A full log folder: the real log writer, and no file may grow (the file-size limit at 0).
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    const bool logFull = getenv("YWRUN_LOG_FULL") != nullptr;
    if (logFull) {
        signal(SIGXFSZ, SIG_IGN);
        wrapper_internal::SetLogWriterFactory(nullptr);
        struct rlimit none = limit;
        none.rlim_cur = 0;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &none));
    }
    // Another user's entry put at the status FIFO's name before the Nth call that takes it.
    std::unique_ptr<plantloop::Canaries> canaries;
    std::unique_ptr<plantloop::Planter> planter;
    if (const char* at = getenv("YWRUN_PLANT_AT")) {
        canaries.reset(new plantloop::Canaries(getenv("YWRUN_PLANT_BASE")));
        planter.reset(new plantloop::Planter(
            static_cast<plantloop::Kind>(atoi(getenv("YWRUN_PLANT_KIND"))), static_cast<unsigned>(atoi(at)),
            canaries.get(), false,
            [](const char* path) { return strcmp(path, kFifo) == 0 || strcmp(path, strrchr(kFifo, '/') + 1) == 0; }));
    }
    int exitCode = 0;
    bool failed = false;
    {
        YWBkpRstWrapper wrapper;
        CCommandLineArguments args(commandLine);
        CZeError rc = wrapper.Initialize(args);
        if (!rc.IsError())
            rc = wrapper.Run();
        failed = rc.IsError();
        exitCode = wrapper.getExitCode();
    }
    if (logFull)
        setrlimit(RLIMIT_FSIZE, &limit);
    std::ofstream result(resultFile);
    result << exitCode << " " << (failed ? 1 : 0) << "\n";
    if (planter) {
        // Whether it was met; what changed of the canaries and the planted entry; the errors logged.
        planter->Stop();
        result << (planter->Met() ? 1 : 0) << "\n" << canaries->Changed() << planter->Changed() << "\n";
        for (const LogLine& line : log->snapshot())
            if (line.level < 0)
                result << line.text << "; ";
        result << "\n";
    }
    wrapper_internal::SetLogWriterFactory(nullptr);
}

class WrapperRunJobStartTest : public WrapperRunTest {
protected:
    // Starts the command line in a child, with `vars` also in its environment, its result going to
    // `resultFile`; the read end of its output, or -1.
    int SpawnRun(const std::string& commandLine, const std::string& resultFile, std::vector<std::string> vars,
                 pid_t& pid)
    {
        unlink(resultFile.c_str());
        int output[2];
        if (pipe(output) != 0)
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        vars.insert(vars.begin(), {"YWRUN_CMDLINE=" + commandLine, "YWRUN_RESULT=" + resultFile});
        const int rc = testprogram::SpawnSelf("WrapperRunChild.RunsTheGivenCommandLine", vars, "YWRUN_", &actions, pid);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        if (rc != 0) {
            close(output[0]);
            return -1;
        }
        return output[0];
    }

    // Runs the command line in a child; the dump tool answers with status (none when empty). The ids line, the
    // child's exit code and whether its run failed.
    void RunChild(const std::string& commandLine, const std::string& status, std::string& idsLine, int& exitCode,
                  bool& failed)
    {
        const std::string resultFile = Path("result");
        pid_t pid = 0;
        const int output = SpawnRun(commandLine, resultFile, {}, pid);
        ASSERT_GE(output, 0);
        DumpTool tool;
        const bool gotLine = tool.readIdsLine(output, idsLine);
        EXPECT_TRUE(gotLine);
        if (gotLine && !status.empty()) {
            EXPECT_TRUE(DumpTool::writeStatus(status));
        }
        // Drain the rest so the child never blocks on its output.
        char sink[4096];
        while (read(output, sink, sizeof sink) > 0) {
        }
        close(output);
        int child = 0;
        ASSERT_EQ(pid, waitpid(pid, &child, 0));
        EXPECT_TRUE(WIFEXITED(child) && WEXITSTATUS(child) == 0);
        std::ifstream result(resultFile);
        int failedFlag = -1;
        exitCode = -1;
        result >> exitCode >> failedFlag;
        failed = failedFlag != 0;
    }
};

TEST_F(WrapperRunJobStartTest, TheDumpToolsStatusEndsTheJob)
{
    const struct {
        const char* status;
        uint32_t jobStatus;
    } cases[] = {{"0", 0x200}, {"1", 0x100}, {"0\n", 0x100}};
    size_t ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::string idsLine;
        int exitCode = -1;
        bool failed = true;
        RunChild("start -jobStart --yw-jobtype BACKUP" + Base(), c.status, idsLine, exitCode, failed);
        // The proxy's ids, in order; the token is built from the assigned job id.
        EXPECT_EQ("pellarumId=2,clientId=3,instanceId=5,backupsetId=6,appId=4,jobId=1000,jobToken=" +
                      DumpTool::tokenOf(1000),
                  idsLine);
        EXPECT_EQ(0, exitCode);
        EXPECT_FALSE(failed);
        const std::vector<uint32_t> statuses = JobEndStatuses(m_proxy, ended + 1);
        ASSERT_EQ(ended + 1, statuses.size());
        EXPECT_EQ(c.jobStatus, statuses.back());
        ++ended;
        // The FIFO stays for the next run, ours and 0620: the dump tool writes, only we read.
        struct stat info;
        ASSERT_EQ(0, lstat(kFifo, &info));
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(0620u, info.st_mode & 0777);
    }
}

TEST_F(WrapperRunJobStartTest, TheRestoreJobTypePrintsTheGivenIdsAndStartsNoJob)
{
    std::string idsLine;
    int exitCode = -1;
    bool failed = true;
    RunChild("start -jobStart --yw-jobtype RESTORE --yw-jobid 77 --yw-jobtoken tok" + Base(), "", idsLine, exitCode,
             failed);
    EXPECT_EQ("pellarumId=2,clientId=3,instanceId=5,backupsetId=6,appId=4,jobId=77,jobToken=tok", idsLine);
    EXPECT_EQ(0, exitCode);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(Received(m_proxy, CL_MSG_OB_START_JOB).empty());
}

// Whatever else is at the FIFO's fixed name is removed and a FIFO of the run's own made in its
// place: the run goes on, and nothing that was planted is written, re-moded or read through.
TEST_F(WrapperRunJobStartTest, AForeignFifoOrALinkIsReplaced)
{
    testfiles::WriteFile(Path("target"), "t");
    std::unique_ptr<otheruser::Holder> reader;
    struct Case {
        const char* name;
        std::function<bool()> plant;
        bool needsRoot;
    } cases[] = {
        {"link", [&] { return symlink(Path("target").c_str(), kFifo) == 0; }, false},
        {"regular file",
         [&] {
             const int fd = open(kFifo, O_CREAT | O_WRONLY | O_CLOEXEC, 0664);
             return fd >= 0 && close(fd) == 0;
         },
         false},
        // Held open for reading by the other user, who would read the dump tool's status.
        {"another user's FIFO",
         [&] {
             reader.reset(new otheruser::Holder([] {
                 if (mkfifo(kFifo, 0666) != 0 || chmod(kFifo, 0666) != 0)
                     return 'X';
                 return open(kFifo, O_RDONLY | O_NONBLOCK) >= 0 ? 'K' : 'X';
             }));
             return reader->answer() == 'K';
         },
         true},
        {"our FIFO others may open", [&] { return mkfifo(kFifo, 0600) == 0 && chmod(kFifo, 0666) == 0; }, false},
        // Made by us here, as another user may link one of root's with protected_hardlinks off.
        {"a second name of a FIFO elsewhere",
         [&] {
             unlink(Path("elsewhere").c_str());
             return mkfifo(Path("elsewhere").c_str(), 0600) == 0 && link(Path("elsewhere").c_str(), kFifo) == 0;
         },
         false},
    };
    size_t ended = JobEndStatuses(m_proxy).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        unlink(kFifo);
        ASSERT_TRUE(c.plant());
        std::string idsLine;
        int exitCode = -1;
        bool failed = true;
        RunChild("start -jobStart --yw-jobtype BACKUP" + Base(), "0", idsLine, exitCode, failed);
        EXPECT_EQ(0, exitCode);
        EXPECT_FALSE(failed);
        const std::vector<uint32_t> statuses = JobEndStatuses(m_proxy, ended + 1);
        ASSERT_EQ(ended + 1, statuses.size());
        EXPECT_EQ(0x200u, statuses.back()) << "the status reached the run through its own FIFO";
        ++ended;
        struct stat info;
        ASSERT_EQ(0, lstat(kFifo, &info));
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(geteuid(), info.st_uid);
        EXPECT_EQ(1u, info.st_nlink);
        EXPECT_EQ(0620u, info.st_mode & 07777);
        EXPECT_EQ("t", ReadAll(Path("target")));
        reader.reset();
    }
    struct stat info;
    ASSERT_EQ(0, stat(Path("elsewhere").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777) << "the linked FIFO was re-moded";
}

// Another local user's entry put at the status FIFO's name before each call of the run that
// takes it: the run goes on through a FIFO of its own and ends its job done, or fails with a
// text; nothing planted is written, re-moded or read through, and the run ends within its bound.
TEST_F(WrapperRunJobStartTest, APlantedEntryAtEachCallOfTheStatusFifoIsNeverUsed)
{
    YW_PLANT_NEEDS_ROOT();
    const plantloop::NoSigpipe noSigpipe;
    auto done = [&] {
        const std::vector<uint32_t> statuses = JobEndStatuses(m_proxy);
        return std::count(statuses.begin(), statuses.end(), 0x200u);
    };
    const std::string commandLine = "start -jobStart --yw-jobtype BACKUP" + Base();
    // What is at the name before the run: nothing, the last run's FIFO, another user's FIFO (which
    // the run removes, so that its second round is played too).
    const char* const befores[] = {"no FIFO there", "the last run's FIFO there", "another user's FIFO there"};
    for (int left = 0; left < 3; ++left) {
        std::string counts;
        for (const plantloop::Kind kind : plantloop::Kinds()) {
            std::unique_ptr<plantloop::HardLinksAllowed> hardLinks;
            if (kind == plantloop::Kind::HardLinkToCanary) {
                hardLinks.reset(new plantloop::HardLinksAllowed());
                if (!hardLinks->Reason().empty()) {
                    counts += std::string(plantloop::KindName(kind)) + ": skipped: " + hardLinks->Reason() + "; ";
                    continue;
                }
            }
            unsigned n = 1, failedRuns = 0;
            for (; n <= 50; ++n) {
                SCOPED_TRACE(std::string(befores[left]) + ", " +
                             plantloop::KindName(kind) + " at the FIFO's call " + std::to_string(n));
                // A planted folder as well.
                if (unlink(kFifo) != 0 && errno == EISDIR)
                    rmdir(kFifo);
                if (left != 0) {
                    ASSERT_EQ(0, mkfifo(kFifo, 0600));
                    ASSERT_EQ(0, chmod(kFifo, left == 1 ? 0620 : 0666));
                }
                if (left == 2) {
                    ASSERT_EQ(0, chown(kFifo, plantloop::kOtherUser, plantloop::kOtherGroup));
                }
                const auto before = done();
                const std::string resultFile = Path("result");
                pid_t pid = 0;
                const int output = SpawnRun(commandLine, resultFile,
                                            {"YWRUN_PLANT_AT=" + std::to_string(n),
                                             "YWRUN_PLANT_KIND=" + std::to_string(static_cast<int>(kind)),
                                             "YWRUN_PLANT_BASE=" + m_folder},
                                            pid);
                ASSERT_GE(output, 0);
                DumpTool tool;
                std::string idsLine;
                const bool gotLine = tool.readIdsLine(output, idsLine, 30);
                const bool written = gotLine && DumpTool::writeStatus("0");
                // The child's end: its output closes; past the bound it is stopped.
                bool ended = false;
                const auto deadline = Clock::now() + std::chrono::seconds(30);
                while (!ended && Clock::now() < deadline) {
                    struct pollfd ready = {output, POLLIN, 0};
                    if (poll(&ready, 1, 1000) <= 0)
                        continue;
                    char sink[4096];
                    ended = read(output, sink, sizeof sink) <= 0;
                }
                close(output);
                if (!ended)
                    kill(pid, SIGKILL);
                int child = 0;
                ASSERT_EQ(pid, waitpid(pid, &child, 0));
                ASSERT_TRUE(ended) << "the run did not end within its bound";
                EXPECT_TRUE(WIFEXITED(child) && WEXITSTATUS(child) == 0);
                std::ifstream result(resultFile);
                int exitCode = -1, failedFlag = -1, met = -1;
                result >> exitCode >> failedFlag >> met;
                std::string changed, errors;
                std::getline(result, changed); // the end of the line of `met`
                std::getline(result, changed);
                std::getline(result, errors);
                EXPECT_EQ("", changed);
                if (gotLine) {
                    EXPECT_TRUE(written) << "the dump tool found no FIFO to write to";
                    EXPECT_EQ(0, exitCode);
                    EXPECT_EQ(0, failedFlag);
                    EXPECT_TRUE(WaitUntil([&] { return done() > before; })) << "the job did not end done";
                    struct stat info;
                    ASSERT_EQ(0, lstat(kFifo, &info));
                    EXPECT_TRUE(S_ISFIFO(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1 &&
                                (info.st_mode & 07777) == 0620)
                        << "the FIFO at the name is not the run's own";
                } else {
                    EXPECT_NE(0, exitCode);
                    EXPECT_NE("", errors) << "failed without a text";
                    ++failedRuns;
                }
                if (met != 1) {
                    EXPECT_TRUE(gotLine) << "fails without meeting a planted entry: " << errors;
                    break;
                }
                if (HasFailure())
                    break;
                if (gotLine)
                    continue;
                // After a failed run, a run without planting succeeds.
                if (unlink(kFifo) != 0 && errno == EISDIR)
                    rmdir(kFifo);
                const auto again = done();
                int code = -1;
                bool failed = true;
                RunChild(commandLine, "0", idsLine, code, failed);
                EXPECT_EQ(0, code);
                EXPECT_FALSE(failed);
                EXPECT_TRUE(WaitUntil([&] { return done() > again; })) << "a run without planting did not end done";
                if (HasFailure())
                    break;
            }
            EXPECT_LE(n, 50u) << "the loop did not run through";
            counts += std::string(plantloop::KindName(kind)) + ": N = " + std::to_string(n) + " (" +
                      std::to_string(failedRuns) + " failed with a text); ";
            if (HasFailure())
                break;
        }
        std::printf("plant loop [status FIFO, %s]: %s\n", befores[left], counts.c_str());
        if (HasFailure())
            break;
    }
}

class WrapperRunQuitTest : public WrapperRunTest {
protected:
    // A backup of a pipe that stays open: it runs until something stops it.
    void StartBlockedBackup()
    {
        ASSERT_EQ(0, mkfifo(Path("source").c_str(), 0600));
        m_writer = open(Path("source").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_writer, 0);
        ASSERT_EQ(4, write(m_writer, "data", 4));
        m_run = std::async(std::launch::async, [this] { return Run("-backup --yw-filename " + Path("source") + Base()); });
        ASSERT_TRUE(WaitUntil([&] { return !Received(m_proxy, CL_MSG_ITEM_HEADER).empty(); }));
    }
    void TearDown() override
    {
        if (m_writer >= 0)
            close(m_writer);
        if (m_run.valid())
            m_run.wait();
        WrapperRunTest::TearDown();
    }
    bool RunEnds() { return m_run.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

    int m_writer = -1;
    std::future<CZeError> m_run;
};

TEST_F(WrapperRunQuitTest, OurMarkerStopsARunningBackupWithExitCodeOne)
{
    StartBlockedBackup();
    ASSERT_FALSE(HasFatalFailure());
    testfiles::WriteFile(wrapper_internal::QuitMarkerPath(), "");
    ASSERT_TRUE(RunEnds());
    EXPECT_TRUE(m_run.get().IsError());
    EXPECT_EQ(1, m_wrapper->getExitCode());
    EXPECT_TRUE(m_wrapper->isQuitting());
    EXPECT_TRUE(m_log->contains("Application sent quit signal. Exiting the tool now.."));
    EXPECT_TRUE(WaitUntil([&] { return m_proxy.failedItems().size() == 1; }));
    EXPECT_TRUE(m_proxy.catalogue().empty());
}

TEST_F(WrapperRunQuitTest, AMarkerThatIsNotOursIsIgnored)
{
    StartBlockedBackup();
    ASSERT_FALSE(HasFatalFailure());
    testfiles::WriteFile(Path("planted"), "");
    const std::string marker = wrapper_internal::QuitMarkerPath();
    if (geteuid() == 0) {
        // Another user's file.
        testfiles::WriteFile(marker, "");
        ASSERT_EQ(0, chown(marker.c_str(), kOtherUser, kOtherUser));
    } else {
        ASSERT_EQ(0, symlink(Path("planted").c_str(), marker.c_str()));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_log->contains("Ignoring the quit marker"); }));
    unlink(marker.c_str());
    // A link is ignored as well.
    ASSERT_EQ(0, symlink(Path("planted").c_str(), marker.c_str()));
    close(m_writer);
    m_writer = -1;
    ASSERT_TRUE(RunEnds());
    const CZeError rc = m_run.get();
    EXPECT_FALSE(rc.IsError()) << rc.AsString();
    EXPECT_EQ(0, m_wrapper->getExitCode());
    ASSERT_EQ(1u, m_proxy.catalogue().size());
    EXPECT_EQ("data", std::string(m_proxy.catalogue()[0]->data.begin(), m_proxy.catalogue()[0]->data.end()));
}

// Only a regular file of this user or of root, with one name, is the quit marker: a second
// name of root's file (another user's hard link, with protected_hardlinks off) is not.
TEST(WrapperRunQuitMarker, OnlyAPlainFileOfOursWithOneNameCounts)
{
    testfiles::TempDir dir("ywmarker");
    testfiles::WriteFile(dir / "roots", "");
    const std::string marker = wrapper_internal::QuitMarkerPath();
    const struct {
        const char* what;
        std::function<bool()> plant;
        bool counts;
        bool needsRoot;
    } rows[] = {
        {"our file", [&] { testfiles::WriteFile(marker, ""); return true; }, true, false},
        {"a second name of another file", [&] { return link((dir / "roots").c_str(), marker.c_str()) == 0; }, false,
         false},
        {"a link to our file", [&] { return symlink((dir / "roots").c_str(), marker.c_str()) == 0; }, false, false},
        {"a FIFO", [&] { return mkfifo(marker.c_str(), 0600) == 0; }, false, false},
        {"another user's file",
         [&] {
             testfiles::WriteFile(marker, "");
             return chown(marker.c_str(), otheruser::kUid, otheruser::kGid) == 0;
         },
         false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.needsRoot && geteuid() != 0)
            continue;
        unlink(marker.c_str());
        ASSERT_TRUE(r.plant());
        YWBkpRstWrapper wrapper;
        EXPECT_EQ(r.counts, YWBkpRstWrapperTest(wrapper).quitMarkerHonoured());
        unlink(marker.c_str());
    }
    struct stat st;
    ASSERT_EQ(0, stat((dir / "roots").c_str(), &st));
    EXPECT_EQ(1u, st.st_nlink);
}

TEST_F(WrapperRunQuitTest, TheMonitorIsStoppedWithItsWrapper)
{
    YWBkpRstWrapper wrapper;
    CCommandLineArguments args(("-backup --yw-filename " + Path("none") + Base()).c_str());
    ASSERT_FALSE(wrapper.Initialize(args).IsError());
    EXPECT_TRUE(wrapper.Run().IsError()); // the source does not exist
    EXPECT_EQ(2, wrapper.getExitCode());
    YWBkpRstWrapperTest access(wrapper);
    EXPECT_TRUE(access.quitMonitorRunning());
    wrapper.stopQuitMonitor();
    EXPECT_FALSE(access.quitMonitorRunning());
}

// The C interface sets the mode at each call while the quit monitor reads it to learn whether a
// marker ends the process; ThreadSanitizer shows any access of the two that is not synchronised.
TEST(QuitMonitor, TheModeIsSetWhileTheMonitorReadsIt)
{
    YWBkpRstWrapper wrapper;
    YWBkpRstWrapperTest(wrapper).setEntity(std::make_shared<YWClientBufferEntity>(YWClientEntity::BACKUP));
    const std::string marker = wrapper_internal::QuitMarkerPath();
    testfiles::WriteFile(marker, "");
    std::thread monitor(&YWBkpRstWrapper::applicationQuitSignalMonitor, &wrapper);
    for (int i = 0; i < 1000; ++i)
        wrapper.setMode(i % 2 != 0 ? YWBkpRstWrapper::MODE_BACKUP : YWBkpRstWrapper::MODE_RESTORE);
    monitor.join();
    unlink(marker.c_str());
    // Under the C interface the host goes on: the monitor only ends.
    EXPECT_FALSE(wrapper.isQuitting());
    EXPECT_EQ(0, wrapper.getExitCode());
    EXPECT_EQ(YWBkpRstWrapper::MODE_BACKUP, wrapper.getMode());
}

} // namespace
