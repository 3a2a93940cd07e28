// End-to-end round trips through YWOB_* against the backup proxy on loopback: backup, browse and
// restore, with every byte compared, for every pre-pipeline configuration.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestProgram.h"

#include "RoundTrip.h"
#include "RoundTripData.h"
#include "peers/ProxyProcess.h"
#include "support/TestFiles.h"

extern char** environ;

namespace {

struct Configuration {
    const char* name;
    bool compress;
    bool dedupe;
};

const Configuration kConfigurations[] = {
    {"plain", false, false},
    {"compression", true, false},
    {"dedupe", false, true},
    {"compression and dedupe", true, true},
};

std::string problemsOf(const roundtrip::Report& report)
{
    std::string text;
    for (const std::string& p : report.problems)
        text += p + "\n";
    return text;
}

// One test per configuration, so that they run side by side.
class RoundTripConfigurationTest : public ::testing::TestWithParam<Configuration> {};

TEST_P(RoundTripConfigurationTest, Files)
{
    const Configuration& c = GetParam();
    roundtrip::Options options;
    options.generateBytes = 4u << 20;
    options.seed = 7;
    options.compress = c.compress;
    options.dedupe = c.dedupe;
    options.sendChunk = 100000; // not a multiple of the piece size
    roundtrip::Report report;
    EXPECT_TRUE(roundtrip::Run(options, report)) << problemsOf(report);
    EXPECT_GT(report.files, 10u);
    EXPECT_EQ(2u, report.folders);
    EXPECT_EQ(report.files + report.folders, report.compared);
    EXPECT_EQ(c.compress || c.dedupe, report.pipelineUsed);
    if (c.dedupe) {
        EXPECT_GT(report.dedupedBytes, 0u);
    }
    if (c.compress) {
        EXPECT_LT(report.carriedBytes, report.bytes);
    }
}

std::string configurationName(const ::testing::TestParamInfo<Configuration>& info)
{
    static const char* const kNames[] = {"Plain", "Compression", "Dedupe", "CompressionAndDedupe"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(EveryPrePipelineConfiguration, RoundTripConfigurationTest,
                         ::testing::ValuesIn(kConfigurations), configurationName);

// One long stream of mixed data: 16 MiB is over a hundred dedupe blocks and several query
// batches, which is what the length proves; make check keeps it at that under the sanitizers.
// YW_ROUNDTRIP_BYTES asks for another (1G is the full run).
TEST(RoundTripTest, LongMixedStream)
{
    uint64_t bytes = 16ull << 20;
    if (const char* asked = getenv("YW_ROUNDTRIP_BYTES")) {
        char* end = nullptr;
        bytes = strtoull(asked, &end, 10);
        if (end != nullptr && (*end == 'G' || *end == 'g'))
            bytes <<= 30;
        else if (end != nullptr && (*end == 'M' || *end == 'm'))
            bytes <<= 20;
    }
    roundtrip::Options options;
    options.streamBytes = bytes;
    options.seed = 11;
    roundtrip::Report report;
    EXPECT_TRUE(roundtrip::Run(options, report)) << problemsOf(report);
    EXPECT_EQ(bytes, report.bytes);
    EXPECT_EQ(1u, report.compared);
    EXPECT_TRUE(report.pipelineUsed);
    EXPECT_GT(report.dedupedBytes, 0u);
}

// ---- The example program itself, run as a child process: its proxy runs in a process of its
// own and keeps what it receives on disk.

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// "memory           peak resident 42.8 MiB, proxy process 10.9 MiB": the program's own figures,
// read from its memory map's high-water mark (the rusage of a spawned child still holds the
// spawning process's peak).
bool peaksOf(const std::string& out, double& program, double& proxy)
{
    const size_t at = out.find("peak resident ");
    return at != std::string::npos &&
           sscanf(out.c_str() + at, "peak resident %lf MiB, proxy process %lf MiB", &program, &proxy) == 2;
}

ProgramRun runRoundTrip(const std::vector<std::string>& arguments)
{
    ProgramRun run;
    std::string folder;
    std::string why;
    if (!roundtrip::MakeTempFolder("yw-roundtrip-test-", folder, why)) {
        ADD_FAILURE() << why;
        return run;
    }
    const std::string outPath = folder + "/out", errPath = folder + "/err";
    std::vector<std::string> args = {YW_ROUNDTRIP_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Under the address sanitizer its quarantine of freed memory (256 MiB by default) would
    // count as the program's own.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "quarantine_size_mb=8");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << strerror(rc);
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = testfiles::ReadFile(outPath);
        run.err = testfiles::ReadFile(errPath);
    }
    roundtrip::RemoveTree(folder);
    return run;
}

// A folder larger than the memory bound the example promises: sparse files with a little
// data here and there, copies of one another in part, so it is quick to make and to send.
TEST(RoundTripProgramTest, FolderLargerThanItsMemoryBound)
{
    YW_SKIP_UNDER_EMULATION("the example starts its proxy as a second program of the target");
    const uint64_t kBound = 256ull << 20;
    std::string folder, why;
    ASSERT_TRUE(roundtrip::MakeTempFolder("yw-roundtrip-big-", folder, why)) << why;
    const uint64_t kFileBytes = 100ull << 20;
    std::vector<unsigned char> island(256 * 1024);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < island.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy(island.data() + i, &state, 8);
    }
    for (int f = 0; f < 3; ++f) {
        const std::string path = folder + "/sparse-" + std::to_string(f) + ".bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // An island of data every 8 MiB, every other one the same bytes in every file.
        for (uint64_t at = 0; at < kFileBytes; at += 8ull << 20) {
            if ((at >> 23) % 2 == 1)
                island[0] = static_cast<unsigned char>(f * 31 + (at >> 23));
            ASSERT_EQ(static_cast<ssize_t>(island.size()),
                      ::pwrite(fd, island.data(), island.size(), static_cast<off_t>(at + 4096 * f)));
        }
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kFileBytes)));
        ::close(fd);
    }
    const ProgramRun run = runRoundTrip({"--quiet", folder});
    roundtrip::RemoveTree(folder);
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("result           OK")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("3 files and 0 folders")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("(in a process of its own)")) << run.out;
    EXPECT_GT(3 * kFileBytes, kBound);
    double program = 0, proxy = 0;
    ASSERT_TRUE(peaksOf(run.out, program, proxy)) << run.out;
#ifndef __SANITIZE_THREAD__ // the thread sanitizer's shadow of the heap is resident too
    EXPECT_LT(program, kBound / 1048576.0) << run.out;
    EXPECT_LT(proxy, kBound / 1048576.0) << run.out;
#endif
}

// Eight streams of one job: a generated folder dealt to them and one stream item cut into one
// per stream; every byte restored is compared.
TEST(RoundTripProgramTest, EightStreamsOfOneJob)
{
    YW_SKIP_UNDER_EMULATION("the example starts its proxy as a second program of the target");
    const ProgramRun files = runRoundTrip({"--quiet", "--streams", "8", "--bytes", "8M"});
    EXPECT_EQ(0, files.status) << files.out << files.err;
    EXPECT_NE(std::string::npos, files.out.find("through 8 streams in parallel")) << files.out;
    size_t fileCount = 0, folderCount = 0, compared = 0;
    const size_t items = files.out.find("  items ");
    const size_t same = files.out.find("  compared ");
    ASSERT_NE(std::string::npos, items) << files.out;
    ASSERT_NE(std::string::npos, same) << files.out;
    ASSERT_EQ(2, sscanf(files.out.c_str() + items, "  items %zu files and %zu folders", &fileCount, &folderCount));
    ASSERT_EQ(1, sscanf(files.out.c_str() + same, "  compared %zu items, every byte", &compared));
    EXPECT_GT(fileCount, 8u);
    EXPECT_EQ(fileCount + folderCount, compared);
    EXPECT_NE(std::string::npos, files.out.find("result           OK")) << files.out;
    const ProgramRun stream = runRoundTrip({"--quiet", "--streams", "8", "--stream", "8M"});
    EXPECT_EQ(0, stream.status) << stream.out << stream.err;
    EXPECT_NE(std::string::npos, stream.out.find("8 stream items of mixed data")) << stream.out;
    EXPECT_NE(std::string::npos, stream.out.find("compared         8 items, every byte")) << stream.out;
    EXPECT_NE(std::string::npos, stream.out.find("result           OK")) << stream.out;
}

TEST(RoundTripProgramTest, FolderThatCannotBeBackedUpIsRefusedFirst)
{
    YW_SKIP_UNDER_EMULATION("the example starts its proxy as a second program of the target");
    std::string folder, why;
    ASSERT_TRUE(roundtrip::MakeTempFolder("yw-roundtrip-bad-", folder, why)) << why;
    testfiles::WriteFile(folder + "/plain", "not a folder");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {folder + "/missing", "roundtrip: cannot back up " + folder + "/missing: No such file or directory"},
        {folder + "/plain", "roundtrip: cannot back up " + folder + "/plain: not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProgramRun run = runRoundTrip({c.path});
        EXPECT_NE(0, run.status);
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        // Refused before anything started: no report, no session.
        EXPECT_EQ("", run.out);
    }
    roundtrip::RemoveTree(folder);
}

// The library call refuses a missing folder as well, before it opens a session.
TEST(RoundTripTest, MissingFolderIsRefusedBeforeAnySession)
{
    roundtrip::Options options;
    options.source = "/nonexistent-yw-roundtrip-folder";
    roundtrip::Report report;
    EXPECT_FALSE(roundtrip::Run(options, report));
    ASSERT_EQ(1u, report.problems.size());
    EXPECT_EQ("cannot back up /nonexistent-yw-roundtrip-folder: No such file or directory", report.problems[0]);
    EXPECT_TRUE(report.storeFolder.empty());
}

// The proxy in its own process: figures while it runs; a child that died is an error for
// every later request (not a SIGPIPE for the parent), and its end status is reported.
TEST(ProxyProcessTest, FiguresWhileRunningAndAnErrorOnceTheChildIsGone)
{
    YW_SKIP_UNDER_EMULATION("the example starts its proxy as a second program of the target");
    ywpeer::ProxyProcess child;
    std::string why;
    ywpeer::BackupProxy::Options options;
    ASSERT_TRUE(child.start(YW_ROUNDTRIP_PROGRAM, options, why)) << why;
    EXPECT_NE(0, child.port());
    ywpeer::ProxyFigures figures;
    ASSERT_TRUE(child.figures(figures, why)) << why;
    EXPECT_EQ(0u, figures.items);
    EXPECT_EQ(0u, figures.wireBytes);
    EXPECT_GT(figures.peakResidentKiB, 0);
    EXPECT_TRUE(figures.errors.empty());

    ASSERT_EQ(0, kill(child.pid(), SIGKILL));
    EXPECT_FALSE(child.figures(figures, why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(child.stop(why));
    EXPECT_NE(std::string::npos, why.find("ended with status")) << why;
    // Stopped is stopped.
    EXPECT_TRUE(child.stop(why));
    EXPECT_FALSE(child.figures(figures, why));

    ywpeer::ProxyProcess missing;
    EXPECT_FALSE(missing.start("/nonexistent/yw-proxy-program", options, why));
    EXPECT_NE(std::string::npos, why.find("/nonexistent/yw-proxy-program")) << why;
}

} // namespace
