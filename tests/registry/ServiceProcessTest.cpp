// Starting, stopping, checking in and the liveness test, with real processes.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "core/YwException.h"
#include "support/OtherUser.h"
#include "support/TestProgram.h"
#include "registry/ServiceSupport.h"
#include "threads/MDProcess.h"
#include "threads/YwUpwardHooks.h"

namespace {

using namespace svctest;
using Clock = std::chrono::steady_clock;
using Table = UXService::Table;

// A FIFO the test service writes one byte into after its check-in: '2' recorded, '1' not.
class Gate {
public:
    // The FIFO's path is handed to a test service as an argument, so the object must exist before
    // that service starts and must outlive its check-in. The name has to be unique among the gates
    // alive in one test: a second gate of the same name would unlink the first one's node.
    explicit Gate(const std::string& name) : m_path(regtest::g_root + "/gate-" + name)
    {
        // A node left by an earlier gate of this name would make mkfifo fail with EEXIST; the
        // destructor closes the descriptor and leaves the node in place.
        unlink(m_path.c_str());
        EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0);
        // Read-write, so the FIFO always has a writer and poll waits for data.
        m_fd = open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
    }
    ~Gate() { close(m_fd); }
    // Takes at most one byte per call. A timeout, a poll error and a failed read all give 0, which
    // no test confuses with the characters '1' and '2'. With 0 seconds it looks once and returns
    // at once.
    char wait(int seconds = 60)
    {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1)
            return 0;
        char byte = 0;
        return read(m_fd, &byte, 1) == 1 ? byte : 0;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd;
};

// A child of the test that blocks until released; a thread reaps it so it never stays a zombie.
class Sleeper {
public:
    // The child blocks on a pipe to which nothing is ever written: its read returns when the last
    // write end closes, so the destructor can end it without a signal. This matters for the tests
    // that replace the signal sender.
    Sleeper()
    {
        EXPECT_EQ(pipe2(m_pipe, O_CLOEXEC), 0);
        fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            char byte;
            // The child must drop its own copy of the write end, or the pipe would still have a
            // writer after the parent closes its end and the read would never see end of file.
            close(m_pipe[1]);
            while (read(m_pipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(m_pipe[0]);
        // Started in the constructor body, when the other members, m_gone among them, are already
        // initialised. It also collects a child that the code under test has killed, so the
        // process id does not linger as a zombie while stop waits for it to vanish.
        m_reaper = std::thread([this] {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_gone = true;
        });
    }
    // Closing comes before joining: the thread sits in waitpid until the child ends, and a child
    // still alive ends only at this end of file. If the child was killed earlier, the close
    // changes nothing and the join returns soon.
    ~Sleeper()
    {
        close(m_pipe[1]);
        m_reaper.join();
    }
    pid_t pid() const { return m_pid; }
    bool gone() const { return m_gone; }

private:
    int m_pipe[2];
    pid_t m_pid;
    std::thread m_reaper;
    std::atomic<bool> m_gone{false};
};

// The child is reaped before the return, so the id names no process at all, unlike a zombie's. It
// holds until the kernel hands the id out again.
pid_t deadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// The process has ended: gone, or a zombie its new parent has not reaped yet.
bool endedOrGone(pid_t pid)
{
    // The stat line reads like "42 (sh) Z 1 ...". The command name may itself contain parentheses,
    // so the last ')' marks its end, and the three characters from there, ") Z", show a zombie. A
    // file that cannot be opened, or gives no text because the process vanished meanwhile, counts
    // as ended.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return !in.is_open() || close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// Splits each line at its first '=', so a value may contain further ones: "env
// UXSERVICE_NAME=reporter" gives the key "env UXSERVICE_NAME" and the value "reporter". Repeated
// keys collect their values in file order, which lets a test see a duplicate; lines without '='
// are dropped.
std::map<std::string, std::vector<std::string>> readReport(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> report;
    std::istringstream in(regtest::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return report;
}

// Each test gets the registry of the base fixture plus a short grace period, so that stopping a
// service which ignores SIGTERM takes about a second.
class ServiceProcessTest : public regtest::RegistryTest {
protected:
    void SetUp() override
    {
        regtest::RegistryTest::SetUp();
        // Every name matches: one second of grace.
        uxservice_internal::setGraceTableForTests({{"", false, 1}});
    }
    // Stops resident services that a test left running, for instance after a failed ASSERT. The
    // stops come before the grace table is reset, so they still use the short period, and before
    // the base class tears its registry down. An exception becomes a test failure, so the last two
    // steps run regardless.
    void TearDown() override
    {
        try {
            for (UXService& service : UXService::getAllServices(kInstance)) {
                if (service.isResident())
                    service.stop(false);
            }
        } catch (const YwException& error) {
            ADD_FAILURE() << error.formatError();
        }
        uxservice_internal::setGraceTableForTests({});
        regtest::RegistryTest::TearDown();
    }

    // A resident record for the test service in the given mode.
    static void define(const char* name, const std::string& mode, const Gate& gate, const std::string& file = "")
    {
        std::vector<std::string> args = {"yw_testservice", mode, gate.path()};
        if (!file.empty())
            args.push_back(file);
        Argv argv(args);
        UXService(name).create(YW_TEST_SERVICE, argv.get());
    }
};

// Loads the starter with things that would pass through fork and exec (a high descriptor, an
// ignored signal, a blocked signal, a misleading variable) and then compares what the service
// reports about itself with a clean state.
TEST_F(ServiceProcessTest, StartedServiceInheritsNothingOfTheStarter)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Descriptor numbers must lie below the soft limit, so 1500 needs a limit of at least 1501.
    // With a soft limit of 1024 and a hard one of 4096 the soft limit becomes 1501; if the hard
    // limit is too low, the dup2 below fails the test.
    if (limit.rlim_cur <= 1500 && limit.rlim_max > 1500) {
        limit.rlim_cur = 1501;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(dup2(held, 1500), 1500) << "the starter holds 1500 without close-on-exec";
    close(held);
    // An ignored signal and the signal mask both survive exec, so the service starts with neither
    // only if the start code resets them.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // A wrong value under the name the service is to receive. The check below expects exactly one
    // entry, so both a kept old value and a second entry beside the new one would fail it.
    setenv("UXSERVICE_NAME", "inherited", 1);

    Gate gate("report");
    const std::string reportPath = regtest::g_root + "/report.txt";
    define("reporter", "report", gate, reportPath);
    UXService service("reporter");
    service.start();
    // The report is read only after this byte, which comes after the check-in.
    EXPECT_EQ(gate.wait(), '2');
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    unsetenv("UXSERVICE_NAME");
    close(1500);

    auto report = readReport(reportPath);
    EXPECT_EQ(report["argv"], (std::vector<std::string>{"yw_testservice", "report", gate.path(), reportPath}));
    EXPECT_EQ(report["env UXSERVICE_NAME"], std::vector<std::string>{"reporter"});
    EXPECT_EQ(report["env ORVANTA_VM"], std::vector<std::string>{"Instance001"});
    EXPECT_EQ(report["env ORVANTA_INST"], std::vector<std::string>{"Instance001"});
    // The exact list shows that 1500 is closed and that no descriptor of the start code itself,
    // such as a pipe, has leaked into the service.
    EXPECT_EQ(report["fd"], (std::vector<std::string>{"0", "1", "2"}));
    for (const char* target : {"target0", "target1", "target2"})
        EXPECT_EQ(report[target], std::vector<std::string>{"/dev/null"}) << target;
    EXPECT_EQ(report["SigBlk"], std::vector<std::string>{"0000000000000000"});
    ASSERT_EQ(report["SigIgn"].size(), 1u);
    // Bit n-1 of the mask stands for signal n: SIGPIPE is 13, so bit 12, or 0x1000, must be clear.
    // The other bits are left unchecked.
    EXPECT_EQ(std::stoull(report["SigIgn"][0], nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    ASSERT_EQ(report["sid"].size(), 1u);
    // A session of its own detaches the service from the starter's terminal, and a different
    // parent means that the starter does not have to reap it.
    EXPECT_NE(std::stoi(report["sid"][0]), getsid(0));
    EXPECT_NE(std::stoi(report["ppid"][0]), getpid());
    errno = 0;
    // With WNOHANG, waitpid gives 0 while any child is still alive and -1 with ECHILD only when
    // there is none, so this catches a running intermediate process as well as a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child, no zombie, stays with the starter";
    EXPECT_EQ(errno, ECHILD);

    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(service.getPid(), std::stoi(report["pid"][0]));
    EXPECT_EQ(uxsvc_isrunning("reporter"), 1);
    EXPECT_EQ(messageOf([&] { service.start(); }), "'reporter' is already running.");
}

// A start that fails must tell its caller why, even where the failure happens at exec, and must
// leave no child behind.
TEST_F(ServiceProcessTest, StartFailures)
{
    Argv none({"x"});
    UXService("noexec").create("/nonexistent/program", none.get());
    EXPECT_EQ(messageOf([] { UXService("noexec").start(); }),
              "Service error: Failed to start /nonexistent/program:\nNo such file or directory");
    // A relative path is refused with EINVAL before it can be looked up against whatever the
    // current folder is.
    UXService("relative").create("bin/program", none.get());
    EXPECT_EQ(messageOf([] { UXService("relative").start(); }),
              std::string("Service error: Failed to start bin/program:\n") + strerror(EINVAL));
    // Written straight into the key to get a record without a path. The index 5 also shows that a
    // record is found by its name value and not by a position starting at 0.
    writeKey(kResident, {{"name5", "nopath"}, {"sid5", "9"}});
    EXPECT_EQ(messageOf([] { UXService("nopath").start(); }),
              std::string("Service error: Failed to start :\n") + strerror(EINVAL));
    EXPECT_EQ(messageOf([] { UXService("unknown").start(); }), "Nothing is known about service 'unknown'.");
    errno = 0;
    // None of the failed starts above may leave a child, running or unreaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ServiceProcessTest, StopWithTermAndWithKill)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    // These two values belong to no numbered record. "pid_file" begins like "pid0", so it shows
    // that clearing a record removes exact names and not everything with that prefix.
    makeSplit({{"sSvcListenPorts", "keep"}, {"pid_file", "/run/p"}});
    Gate termGate("term"), ignoreGate("ignore");
    define("polite", "term", termGate);
    define("stubborn", "ignore", ignoreGate);
    UXService polite("polite"), stubborn("stubborn");
    polite.start();
    stubborn.start();
    ASSERT_EQ(termGate.wait(), '2');
    ASSERT_EQ(ignoreGate.wait(), '2');
    // Read before the stop, because stopping clears the recorded process id.
    const int stubbornPid = stubborn.getPid();
    ASSERT_GT(stubbornPid, 0);

    polite.stop(true);
    EXPECT_FALSE(polite.isRunning());
    const YwRegKey::ValueMap runtime = readKey(kRuntime);
    EXPECT_EQ(runtime.count("pid0"), 0u);
    EXPECT_EQ(runtime.count("stime0"), 0u);
    EXPECT_EQ(runtime.at("name0"), "polite") << "a resident record keeps its resident values";
    EXPECT_EQ(runtime.at("sSvcListenPorts"), "keep");
    EXPECT_EQ(runtime.at("pid_file"), "/run/p");

    const auto t0 = Clock::now();
    stubborn.stop(true);
    const auto took = Clock::now() - t0;
    // The grace is one second; 900 ms leaves room for coarse timing while still ruling out an
    // immediate SIGKILL. The upper limit is loose for the sake of slow machines.
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "SIGKILL only after the grace period";
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(endedOrGone(stubbornPid));

    EXPECT_EQ(messageOf([] { UXService("unknown").stop(true); }), "Nothing is known about service \"unknown\".");
    // The argument decides what an unknown service means: true throws, as above, and false returns
    // quietly.
    UXService("unknown").stop(false);
}

TEST_F(ServiceProcessTest, StopNonResidentAndTimedOut)
{
    {
        Sleeper sleeper;
        // Checking in another process under a name without a record creates a non-resident record,
        // one that has run-time values but no program to start.
        EXPECT_EQ(UXService("visitor")._checkin(sleeper.pid()), 1);
        UXService("visitor").stop(true);
        // Ended; our reaper thread may not have collected it yet.
        EXPECT_TRUE(endedOrGone(sleeper.pid()));
        EXPECT_FALSE(UXService("visitor").isCreated()) << "a non-resident record is removed whole";
    }
    // A process the signals never reach keeps its id and start time.
    {
        Sleeper sleeper;
        // Reports success without sending anything, so stop believes the process was signalled and
        // has to run into its own time limit.
        uxservice_internal::setSignalSenderForTests([](int, int) { return 0; });
        EXPECT_EQ(UXService("undead")._checkin(sleeper.pid()), 1);
        const auto t0 = Clock::now();
        EXPECT_EQ(messageOf([] { UXService("undead").stop(true); }),
                  "Timed out waiting for service \"undead\" to die.");
        uxservice_internal::setSignalSenderForTests(nullptr);
        // Six seconds is well beyond the one-second grace, so stop goes on waiting after the grace
        // has run out before it throws.
        EXPECT_GE(Clock::now() - t0, std::chrono::seconds(6));
        const Table table = UXService::load(kInstance);
        EXPECT_TRUE(table.count("pid0") == 1 && table.at("pid0") == std::to_string(sleeper.pid()))
            << "run-time values stay";
    }
    // The sleeper went out of scope and its process has ended, so this call finds the recorded id
    // dead and clears it. The record itself stays until collectZombies, which drops non-resident
    // records without a process.
    EXPECT_FALSE(UXService("undead").isRunning());
    EXPECT_TRUE(UXService("undead").isCreated()) << "the running test clears only the run-time values";
    UXService::collectZombies(kInstance);
    EXPECT_FALSE(UXService("undead").isCreated());
}

// A process whose parent never reaps it keeps its id and start time, but it runs no more.
TEST_F(ServiceProcessTest, AZombieIsNotRunning)
{
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    // Once it has ended its state says so; the wait leaves it unreaped.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    uint64_t s = 0, r = 0;
    // Asked directly, without a record; a caller not interested in the changed flag may pass null
    // for it.
    EXPECT_FALSE(UXService::isProcessRunning(zombie, s, r, nullptr));
    // A zombie still has a readable start time, so the check-in succeeds although the process will
    // do nothing more.
    EXPECT_EQ(UXService("undead")._checkin(zombie), 1);
    EXPECT_FALSE(UXService("undead").isRunning());
    // The running test just above cleared the process id, so a second check-in is needed to give
    // stop a recorded process again.
    EXPECT_EQ(UXService("undead")._checkin(zombie), 1);
    const auto t0 = Clock::now();
    UXService("undead").stop(true);
    // Five seconds lies below the six or more that a timed-out stop takes, as the test before this
    // one shows, so passing means stop recognised the zombie.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << "no grace period for what has ended";
    EXPECT_FALSE(UXService("undead").isCreated()) << "a non-resident record is removed whole";

    // A resident service whose recorded process is a zombie starts again.
    if (!testprogram::UnderEmulation()) {
        Gate gate("again");
        define("again", "term", gate);
        // Puts the zombie's id into the resident record. A start that looked only at the id and
        // start time would refuse with "already running".
        EXPECT_EQ(UXService("again")._checkin(zombie), 1);
        UXService again("again");
        EXPECT_EQ(messageOf([&] { again.start(); }), "(no exception)");
        EXPECT_EQ(gate.wait(), '2');
        EXPECT_GT(again.getPid(), 0);
        EXPECT_NE(again.getPid(), zombie);
        again.stop(true);
    }
    // Reaped only now, because the whole test depends on the id staying occupied by the zombie.
    waitpid(zombie, nullptr, 0);
}

namespace {

// The signals stopAllServices sends, in order; kill(2) still delivers them.
std::vector<std::pair<int, int>> g_signalsSent;

// Records the signal before sending it, so the list holds attempts in call order, whether or not
// kill succeeds.
int recordSignal(int pid, int signal)
{
    g_signalsSent.emplace_back(pid, signal);
    return kill(pid, signal);
}

} // namespace

// Checks the order from two sides: the signals as sent, and the times at which the services logged
// their SIGTERM.
TEST_F(ServiceProcessTest, StopAllSignalsFirstAndTheLaunchDaemonLast)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    const std::string log = regtest::g_root + "/term.log";
    Gate a("a"), b("b"), l("l");
    // All three write to one log. "alpha" logs its SIGTERM and carries on, which forces the stop
    // to use the full grace period; the other two log it and end.
    define("alpha", "ignorelog", a, log);
    define("beta", "log", b, log);
    define("ywlaunchd", "log", l, log);
    UXService::startAllServices(kInstance);
    ASSERT_EQ(a.wait(), '2');
    ASSERT_EQ(b.wait(), '2');
    ASSERT_EQ(l.wait(), '2');
    // Taken before the stop, which clears the ids the comparisons below need.
    const int alpha = UXService("alpha").getPid(), beta = UXService("beta").getPid();
    const int launcher = UXService("ywlaunchd").getPid();
    g_signalsSent.clear();
    uxservice_internal::setSignalSenderForTests(&recordSignal);
    UXService::stopAllServices(kInstance);
    uxservice_internal::setSignalSenderForTests(nullptr);
    for (const char* name : {"alpha", "beta", "ywlaunchd"})
        EXPECT_FALSE(UXService(name).isRunning()) << name;

    // Every service but the launch daemon has its SIGTERM before the grace wait begins; after
    // it only SIGKILLs (alpha's among them: it ignores SIGTERM; a process not yet reaped may
    // get more than one), then the launch daemon's signals.
    const std::vector<std::pair<int, int>>& sent = g_signalsSent;
    ASSERT_GE(sent.size(), 4u);
    // Compared as a set because the order between the two ordinary services is not part of the
    // rule.
    EXPECT_EQ((std::set<std::pair<int, int>>{sent[0], sent[1]}),
              (std::set<std::pair<int, int>>{{alpha, SIGTERM}, {beta, SIGTERM}}));
    const auto launcherTerm = std::find(sent.begin(), sent.end(), std::make_pair(launcher, SIGTERM));
    ASSERT_NE(launcherTerm, sent.end());
    bool alphaKilled = false;
    // Starts after the two SIGTERMs checked above. Up to the launch daemon's SIGTERM only SIGKILLs
    // may appear, and alpha's must be one of them.
    for (auto it = sent.begin() + 2; it != launcherTerm; ++it) {
        EXPECT_TRUE(it->second == SIGKILL && (it->first == alpha || it->first == beta)) << it->first << " " << it->second;
        alphaKilled = alphaKilled || it->first == alpha;
    }
    EXPECT_TRUE(alphaKilled);
    for (auto it = launcherTerm; it != sent.end(); ++it)
        EXPECT_EQ(it->first, launcher) << "nothing for the others after the launch daemon's SIGTERM";

    std::map<std::string, unsigned long long> when;
    std::vector<std::string> order;
    std::istringstream in(regtest::readFile(log));
    std::string name;
    unsigned long long ns;
    // Each log line is a service name and a time in nanoseconds. Three lines are expected because
    // alpha writes one too, even though it does not end.
    while (in >> name >> ns) {
        when[name] = ns;
        order.push_back(name);
    }
    ASSERT_EQ(order.size(), 3u) << regtest::readFile(log);
    EXPECT_EQ(order.back(), "ywlaunchd");
    // 900000000 ns is 0.9 s, slightly less than the grace period. The subtraction is unsigned, so
    // the result means something only together with the check above that the launch daemon's line
    // is last.
    EXPECT_GE(when["ywlaunchd"] - when["alpha"], 900000000ull) << "the launch daemon only after the grace period";
}

// Many services, half of them ignoring SIGTERM and two of those out of reach of every signal:
// every one that can end has ended, each slow one had its SIGKILL, and the failure names the
// two that did not end.
TEST_F(ServiceProcessTest, StopAllKillsEveryLaggardAndNamesTheSurvivors)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    const int kServices = 16;
    // Held by pointer because a gate owns a descriptor: a copy made when the vector grows would
    // close it twice.
    std::vector<std::unique_ptr<Gate>> gates;
    for (int i = 0; i < kServices; ++i) {
        const std::string name = "svc" + std::to_string(i);
        gates.emplace_back(new Gate(name));
        define(name.c_str(), i % 2 == 0 ? "ignore" : "term", *gates.back());
    }
    UXService::startAllServices(kInstance);
    std::map<int, int> pids; // pid -> service number
    for (int i = 0; i < kServices; ++i) {
        ASSERT_EQ(gates[static_cast<size_t>(i)]->wait(), '2') << i;
        pids[UXService(("svc" + std::to_string(i)).c_str()).getPid()] = i;
    }
    // Static because the signal sender is a plain function pointer, so its lambda cannot capture
    // locals. They are cleared before use since they keep their contents when the test is repeated
    // in one process.
    static std::set<int> s_unreachable;
    static std::vector<std::pair<int, int>> s_sent;
    s_unreachable.clear();
    s_sent.clear();
    // Two of the stubborn ones, the first listed among them and one further on.
    s_unreachable = {UXService("svc0").getPid(), UXService("svc10").getPid()};
    // Signals to the two unreachable services are recorded and reported as sent, so these two
    // appear in the list of SIGKILLs as well although nothing arrives.
    uxservice_internal::setSignalSenderForTests([](int pid, int signal) {
        s_sent.emplace_back(pid, signal);
        return s_unreachable.count(pid) != 0 ? 0 : kill(pid, signal);
    });
    const std::string message = messageOf([] { UXService::stopAllServices(kInstance); });
    // Restored before anything else, so that the fixture's teardown can really stop the two
    // survivors.
    uxservice_internal::setSignalSenderForTests(nullptr);
    EXPECT_EQ(message, "These services did not stop: \"svc0\", \"svc10\".");
    for (int i = 0; i < kServices; ++i) {
        const std::string name = "svc" + std::to_string(i);
        EXPECT_EQ(UXService(name.c_str()).isRunning(), i == 0 || i == 10) << name;
    }
    std::set<int> termed, killed;
    // Sorts the signals by kind and translates process ids to service numbers; the sets hide
    // repeats, since one process may get several SIGKILLs.
    for (const auto& signal : s_sent)
        (signal.second == SIGTERM ? termed : killed).insert(pids[signal.first]);
    EXPECT_EQ(termed.size(), static_cast<size_t>(kServices));
    // Only the even numbers ignore SIGTERM. An odd one may get a SIGKILL too if it has not been
    // reaped in time, so that is not checked.
    for (int i = 0; i < kServices; i += 2)
        EXPECT_EQ(killed.count(i), 1u) << "svc" << i << " had no SIGKILL";
}

// Only a program that no one but root or the starter can change is started.
TEST_F(ServiceProcessTest, StartRefusesAProgramOthersCouldChange)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    const std::string base = regtest::g_root + "/programs";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    // Copies the test service into a folder of its own and returns the copy's path. The modes are
    // set with chmod because mkdir's mode is cut down by the umask, which would turn 0777 into
    // 0755 under a umask of 022. The folder's mode comes last, once the copy is in place.
    auto install = [&](const std::string& folder, mode_t folderMode, mode_t programMode) {
        const std::string dir = base + "/" + folder;
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string program = dir + "/yw_testservice";
        regtest::writeFile(program, regtest::readFile(YW_TEST_SERVICE));
        EXPECT_EQ(chmod(program.c_str(), programMode), 0);
        EXPECT_EQ(chmod(dir.c_str(), folderMode), 0);
        return program;
    };
    struct Row {
        const char* what;
        std::string program;
        std::string named; // the path the refusal names; empty: the start succeeds
    };
    // Writing to a folder is enough to replace a program in it, so 0777 is refused even though the
    // file itself is 0755. The sticky bit in 01777 stops others from renaming or removing files
    // they do not own, so that row starts.
    std::vector<Row> rows = {
        {"a folder others can write", install("open", 0777, 0755), base + "/open can be written by other users"},
        {"a group-writable folder", install("group", 0775, 0755), base + "/group can be written by its group"},
        {"a program others can write", install("wprog", 0755, 0757),
         base + "/wprog/yw_testservice can be written by other users"},
        {"a sticky folder others can write", install("sticky", 01777, 0755), ""},
        {"a folder of our own", install("fine", 0755, 0755), ""},
    };
    // The link sits in a good folder but its target does not. The refusal names the target's
    // folder, so the check has to follow the link instead of judging only the path in the record.
    const std::string link = base + "/fine/link";
    ASSERT_EQ(symlink((base + "/open/yw_testservice").c_str(), link.c_str()), 0);
    rows.push_back({"a link to a program in a folder others can write", link, base + "/open can be written"});
    // Giving a file to another user needs root, so these rows are added only then.
    if (geteuid() == 0) {
        const std::string theirs = install("theirs", 0755, 0755);
        EXPECT_EQ(chown(theirs.c_str(), otheruser::kUid, otheruser::kGid), 0);
        rows.push_back({"a program of another user", theirs,
                        theirs + " belongs to uid " + std::to_string(otheruser::kUid)});
        // Another user's link in a sticky folder, to a program of our own: they may repoint it.
        const std::string theirLink = base + "/sticky/their-link";
        EXPECT_EQ(symlink((base + "/fine/yw_testservice").c_str(), theirLink.c_str()), 0);
        // lchown changes the link itself; chown would follow it and give away the program, and the
        // row would then test something else.
        EXPECT_EQ(lchown(theirLink.c_str(), otheruser::kUid, otheruser::kGid), 0);
        rows.push_back({"another user's link to our program", theirLink,
                        theirLink + " is a link of uid " + std::to_string(otheruser::kUid)});
    }
    int n = 0;
    for (const Row& row : rows) {
        // A fresh name for each row, so that no record or gate carries over from the row before.
        const std::string name = "prog" + std::to_string(n++);
        Gate gate(name);
        Argv argv({"yw_testservice", "term", gate.path()});
        UXService(name.c_str()).create(row.program.c_str(), argv.get());
        const std::string message = messageOf([&] { UXService(name.c_str()).start(); });
        if (row.named.empty()) {
            EXPECT_EQ(message, "(no exception)") << row.what;
            EXPECT_EQ(gate.wait(), '2') << row.what;
            UXService(name.c_str()).stop(true);
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test: the row
            // gives the beginning of the refusal and the rest of the text is free.
            EXPECT_EQ(message.rfind("Service error: Failed to start " + row.program + ":\n" + row.named, 0), 0u)
                << row.what << ": " << message;
            EXPECT_FALSE(UXService(name.c_str()).isRunning()) << row.what;
        }
    }
}

// A script starts only when its interpreter passes the rule its program does; one that passes
// runs under its own name.
TEST_F(ServiceProcessTest, AScriptsInterpreterIsJudgedAsItsProgramIs)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    YW_SKIP_UNLESS_ROOT();
    const std::string base = regtest::g_root + "/scripts";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    const std::string theirs = base + "/their-sh";
    // A working copy of the shell, so that its owner is the only thing that can have it refused.
    regtest::writeFile(theirs, regtest::readFile("/bin/sh"));
    ASSERT_EQ(chmod(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), otheruser::kUid, otheruser::kGid), 0);
    // Here the refusal is the complete text after the script's path and is compared exactly,
    // unlike the prefixes in the test before.
    const struct {
        const char* what;
        std::string interpreter;
        std::string refusal; // empty: the start succeeds
    } rows[] = {
        {"another user's interpreter", theirs,
         "the interpreter " + theirs + ": " + theirs + " belongs to uid " + std::to_string(otheruser::kUid) +
             ", neither root nor the starter"},
        {"a relative interpreter", "bin/sh", "the interpreter bin/sh is not an absolute path of a program"},
        {"root's interpreter", "/bin/sh", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "script" + std::to_string(n++);
        const std::string script = base + "/" + name;
        // exec replaces the shell by the test service within the same process, so the id that was
        // started is the one that checks in. "$@" passes on the mode and the gate's path, without
        // the script's own name.
        regtest::writeFile(script, "#!" + row.interpreter + "\nexec " YW_TEST_SERVICE " \"$@\"\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        Gate gate(name);
        Argv argv({name, "term", gate.path()});
        UXService(name.c_str()).create(script.c_str(), argv.get());
        const std::string message = messageOf([&] { UXService(name.c_str()).start(); });
        if (row.refusal.empty()) {
            EXPECT_EQ(message, "(no exception)");
            EXPECT_EQ(gate.wait(), '2');
            UXService(name.c_str()).stop(true);
        } else {
            EXPECT_EQ(message, "Service error: Failed to start " + script + ":\n" + row.refusal);
            EXPECT_FALSE(UXService(name.c_str()).isRunning());
        }
    }
}

// Records naming init or the caller itself are never signalled.
TEST_F(ServiceProcessTest, InitAndTheCallerAreNeverSignalled)
{
    static std::vector<std::pair<int, int>> s_sent;
    s_sent.clear();
    // Records without sending. Should the rule ever break, the test fails on the list below and no
    // signal reaches init or the test process.
    uxservice_internal::setSignalSenderForTests([](int pid, int signal) {
        s_sent.emplace_back(pid, signal);
        return 0;
    });
    struct Row {
        const char* name;
        int pid;
    } rows[] = {{"init", 1}, {"myself", static_cast<int>(getpid())}};
    for (const Row& row : rows) {
        EXPECT_EQ(UXService(row.name)._checkin(row.pid), 1) << row.name;
        EXPECT_TRUE(UXService(row.name).isRunning()) << row.name;
        EXPECT_EQ(messageOf([&] { UXService(row.name).stop(true); }),
                  "Failed to stop service \"" + std::string(row.name) + "\":\nits record names process " +
                      std::to_string(row.pid) + ", which is never signalled")
            << row.name;
    }
    // One refused record does not end the round: both are reported in a single message, each with
    // the process it names.
    EXPECT_EQ(messageOf([] { UXService::stopAllServices(kInstance); }),
              "These services did not stop: \"init\" (its record names process 1), \"myself\" (its record names "
              "process " +
                  std::to_string(getpid()) + ").");
    uxservice_internal::setSignalSenderForTests(nullptr);
    EXPECT_TRUE(s_sent.empty());
    // Signal 0 delivers nothing and only checks that the process exists.
    EXPECT_EQ(kill(getpid(), 0), 0);
    // stop refuses these records and so does not remove them; the test has to do it itself.
    UXService("init").remove();
    UXService("myself").remove();
}

TEST_F(ServiceProcessTest, StartAllSkipsDisabledRunningAndNonResident)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    Gate go("go"), dis("dis"), run("run");
    define("go", "term", go);
    define("dis", "term", dis);
    define("run", "term", run);
    // Disabling leaves the record in place, so startAllServices has to check the flag and not
    // merely the presence of a program.
    UXService("dis").setEnabled(false);
    UXService("run").start();
    ASSERT_EQ(run.wait(), '2');
    const int runPid = UXService("run").getPid();
    Sleeper sleeper;
    ASSERT_EQ(UXService("visitor")._checkin(sleeper.pid()), 1);

    UXService::startAllServices(kInstance);
    ASSERT_EQ(go.wait(), '2');
    EXPECT_TRUE(UXService("go").isRunning());
    EXPECT_FALSE(UXService("dis").isRunning());
    // The same id as before shows that the running service was neither started twice nor replaced.
    EXPECT_EQ(UXService("run").getPid(), runPid);
    EXPECT_EQ(UXService("visitor").getPid(), sleeper.pid());
    // Looks once without waiting; a byte here would mean that the disabled service had been
    // started and had checked in.
    EXPECT_EQ(dis.wait(0), 0) << "the disabled service never ran";
    UXService("visitor").stop(false);
}

TEST_F(ServiceProcessTest, CheckInRules)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    // The test process itself is the recorded process of "me".
    EXPECT_EQ(UXService("me").checkin(), 1);
    // Run in a child process, which finds the name held by the living test process. The result 0
    // means refused, as opposed to 1 for recorded and -1 for an error.
    EXPECT_EQ(regtest::runChild([] { return uxsvc_checkin("me"); }), 0) << "a second process gets 0";
    // The same process under another name renames its own record.
    EXPECT_EQ(UXService("me too").checkin(), 1);
    // No "name1" means that the second check-in changed the existing record instead of adding
    // another one for the same process.
    Table table = UXService::load(kInstance);
    EXPECT_EQ(table["name0"], "me too");
    EXPECT_EQ(table.count("name1"), 0u);
    EXPECT_EQ(table["pid0"], std::to_string(getpid()));

    const pid_t dead = deadPid();
    try {
        // Reaching the next line means that no exception came, which is itself the failure.
        UXService("ghost")._checkin(dead);
        ADD_FAILURE();
    } catch (const YwException& error) {
        EXPECT_STREQ(error.getFunctionName(), "UXService::checkin");
        EXPECT_EQ(std::string(error.getMessage()),
                  "Failed to derive start time of process " + std::to_string(dead) + ": is it running?");
    }
    // Our own start time unreadable.
    uxservice_internal::setStartTimeReaderForTests([](int pid) -> uint64_t {
        return pid == getpid() ? 0 : YwUpwardHooks::defaultProcessStartTime(pid);
    });
    EXPECT_EQ(UXService::getProcessStartTime(getpid()), 0u);
    // The same failure seen through both interfaces: the C function turns into -1 what the C++
    // method throws.
    EXPECT_EQ(uxsvc_checkin("unreadable"), -1);
    EXPECT_EQ(messageOf([] { UXService("unreadable").checkin(); }),
              "Failed to derive start time of process " + std::to_string(getpid()) + ": is it running?");
    uxservice_internal::setStartTimeReaderForTests(nullptr);
    // A registry that cannot be written makes the C entry point fail.
    regtest::removeAll(regtest::g_root, true);
    // Rebuilds the folders and puts plain text where the key's file belongs, so that the key
    // cannot be read as one.
    regtest::makeDirs(keyDir("Orvanta/Instance001"));
    regtest::writeFile(keyDir(kResident), "not a key");
    EXPECT_EQ(uxsvc_checkin("blocked"), -1);
    // The running test has no error value of its own: a broken registry reads as not running.
    EXPECT_EQ(uxsvc_isrunning("blocked"), 0);
    uxsvc_rename(getpid(), "quiet");
    // Removes the broken key before the fixture's teardown lists the services, which would
    // otherwise meet it.
    regtest::removeAll(regtest::g_root, true);
}

TEST_F(ServiceProcessTest, LivenessByStartTimes)
{
    Sleeper sleeper;
    const uint64_t start = UXService::getProcessStartTime(sleeper.pid());
    ASSERT_NE(start, 0u);
    // The relative time counts from the start of process 1, so a shift of the clock that moves
    // both start times leaves the difference unchanged.
    const uint64_t relative = start - UXService::getProcessStartTime(1);
    EXPECT_EQ(UXService::getProcessRelStartTime(sleeper.pid()), relative);
    // The absolute time changed (as after a clock change), the relative one did not.
    writeKey(kResident, {{"name0", "v"}, {"sid0", "1"}, {"pid0", std::to_string(sleeper.pid())},
                         {"stime0", std::to_string(start + 5000000)}, {"rstime0", std::to_string(relative)}});
    // The recorded absolute time is off by 5000000, yet the matching relative time is enough. The
    // running test also writes the current absolute time back, as the next lines check.
    EXPECT_TRUE(UXService("v").isRunning());
    Table table = UXService::load(kInstance);
    EXPECT_EQ(table["stime0"], std::to_string(start));
    EXPECT_EQ(table["rstime0"], std::to_string(relative));
    // Neither matches: another process under a reused id.
    writeKey(kResident, {{"name0", "v"}, {"sid0", "1"}, {"pid0", std::to_string(sleeper.pid())},
                         {"stime0", "1"}, {"rstime0", "1"}});
    // Here the id is alive but both times differ, so the record is judged stale and its process id
    // is cleared.
    EXPECT_FALSE(UXService("v").isRunning());
    EXPECT_EQ(UXService::load(kInstance).count("pid0"), 0u);

    // Listing drops non-resident records whose process is gone, keeps resident ones.
    const pid_t dead = deadPid();
    // Three cases at once: "gone" has a dead process and no program, "kept" has a program and no
    // process, "alive" has a live process and no program. "nameserverPort" begins with "name" but
    // belongs to no record, so it must survive the removal of the first one.
    writeKey(kResident, {{"name0", "gone"}, {"sid0", "1"}, {"pid0", std::to_string(dead)}, {"stime0", "7"},
                         {"name1", "kept"}, {"sid1", "2"}, {"path1", "/bin/true"},
                         {"name2", "alive"}, {"sid2", "3"}, {"pid2", std::to_string(sleeper.pid())},
                         {"stime2", std::to_string(start)}, {"rstime2", std::to_string(relative)},
                         {"nameserverPort", "9"}});
    const UXService::ServiceList services = UXService::getAllServices(nullptr);
    std::vector<std::string> names;
    for (const UXService& s : services)
        names.push_back(s.getName() + "/" + std::to_string(s.getSid()));
    // The survivors keep their numbers 2 and 3; dropping a record does not renumber the rest.
    EXPECT_EQ(names, (std::vector<std::string>{"kept/2", "alive/3"}));
    const YwRegKey::ValueMap saved = readKey(kResident);
    EXPECT_EQ(saved.count("name0"), 0u);
    EXPECT_EQ(saved.at("nameserverPort"), "9");
    uint64_t s = 0, r = 0;
    // Set to true beforehand, so a call that wrote false for a process that is not running would
    // be noticed.
    bool changed = true;
    EXPECT_FALSE(UXService::isProcessRunning(0, s, r, &changed));
    EXPECT_FALSE(UXService::isProcessRunning(dead, s, r, &changed));
    EXPECT_TRUE(changed) << "written only when the process runs";
}

// Several processes check in at the same moment, each reading and changing the same key. If two of
// them worked from the same old contents, one record would overwrite the other and a name or
// process id would be missing at the end.
TEST_F(ServiceProcessTest, SimultaneousCheckInsLoseNoRecord)
{
    YW_SKIP_UNDER_EMULATION("starts the test service, another program of the target");
    const int kProcesses = 6;
    // Both pipes signal by closing, not by data: the end of "gate" releases all workers together
    // and the end of "hold" lets them finish.
    int gate[2], hold[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(hold), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(regtest::spawnChild([&, i] {
            char byte;
            // Each worker closes its inherited write ends; a copy left open in any of them would
            // keep all the others from seeing end of file.
            close(gate[1]);
            close(hold[1]);
            if (read(gate[0], &byte, 1) != 0)
                return 3;
            const int rc = uxsvc_checkin(("worker" + std::to_string(i)).c_str());
            // Alive until the parent has looked.
            while (read(hold[0], &byte, 1) > 0) {
            }
            return rc == 1 ? 0 : 1;
        }));
    }
    close(gate[0]);
    close(gate[1]); // all start at once
    close(hold[0]);
    // Each worker has checked in once its record shows up; bounded by the children's own limit.
    std::set<std::string> seen;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Rebuilt from scratch in each round, so the set reflects one load and not a mix of several.
    // On a timeout the loop simply ends and the checks below report what is missing.
    while (seen.size() < static_cast<size_t>(kProcesses) && Clock::now() < deadline) {
        seen.clear();
        for (const auto& pair : UXService::load(kInstance)) {
            if (pair.first.compare(0, 4, "name") == 0)
                seen.insert(pair.second);
        }
        std::this_thread::yield();
    }
    // Loaded before the workers are released, while all of them are still alive.
    const Table table = UXService::load(kInstance);
    close(hold[1]);
    for (pid_t child : children)
        EXPECT_EQ(regtest::waitChild(child, 60), 0);
    std::set<std::string> pids;
    // The registry starts without records, so six check-ins must fill the indexes 0 to 5 without a
    // gap, and six different ids show that no record was written over another.
    for (int n = 0; n < kProcesses; ++n) {
        const std::string name = "name" + std::to_string(n);
        ASSERT_EQ(table.count(name), 1u) << name;
        pids.insert(table.at("pid" + std::to_string(n)));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses));
    EXPECT_EQ(pids.size(), static_cast<size_t>(kProcesses));
}

// The kernel puts the command name in parentheses without escaping it. A parser that stops at the
// first ')' or counts blanks from the start of the line would read the wrong field as the start
// time.
TEST(ServiceStartTime, CommandNameWithParenthesesAndBlanks)
{
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = regtest::spawnChild([&] {
        // Eleven characters, within the fifteen that Linux keeps of a command name, so none are
        // cut off.
        prctl(PR_SET_NAME, "x) 1 2 3 (y", 0, 0, 0);
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1)
            return 1;
        return read(done[0], &byte, 1) >= 0 ? 0 : 2;
    });
    char byte;
    // Waits until the child has changed its name; reading the stat file earlier could show the old
    // one.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const std::string stat = regtest::readFile("/proc/" + std::to_string(child) + "/stat");
    ASSERT_NE(stat.find("(x) 1 2 3 (y)"), std::string::npos) << stat;
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    // The first field after the last ')' is number 3, the state, so twenty reads from 3 to 22
    // leave the start time in the variable.
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    const uint64_t expected = std::stoull(field) * 1000000ull;
    EXPECT_EQ(UXService::getProcessStartTime(child), expected);
    // MDProcess gives the same time split into seconds and nanoseconds; put together again, it
    // must equal the value UXService works with.
    MDProcess process(child);
    const uint64_t seen = static_cast<uint64_t>(process.getStartTime().tv_sec) * 1000000ull +
                          static_cast<uint64_t>(process.getStartTime().tv_nsec) / 1000ull;
    EXPECT_EQ(seen, expected);
    // Released by a byte and not by closing, because the child still holds its own copy of the
    // write end and would not see end of file.
    ASSERT_EQ(write(done[1], "d", 1), 1);
    EXPECT_EQ(regtest::waitChild(child), 0);
    // waitChild has reaped the process, so there is nothing left to read and the start time is 0.
    EXPECT_EQ(UXService::getProcessStartTime(child), 0u);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

} // namespace
