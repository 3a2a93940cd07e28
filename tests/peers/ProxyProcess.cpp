/*
 * Serves a backup proxy in a child process and controls it from the parent over two pipes. The
 * child side parses its options, prints "port N" once it listens, then answers each request line
 * until "stop" or the end of its input. The parent side spawns the child, reads that port line,
 * and sends requests whose replies end with a line "end". Bytes read past a line wait in m_pending
 * for the next read, so requests and replies must stay strictly in turn. m_pid above zero means
 * there is a child that stop() still has to reap.
 */
#include "peers/ProxyProcess.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

namespace ywpeer {

const char kServeBackupProxyArgument[] = "--serve-backup-proxy";

namespace {

// The monotonic clock keeps deadlines right when the system time is changed. 2 s and 500000000 ns
// give 2500.
int64_t nowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A line of the exchange carries no line break of its own.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

bool parseUnsigned(const std::string& text, uint64_t& value)
{
    // Without this check an empty text would pass as 0, because strtoull would stop at once on the
    // terminating null.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno, so it has to be cleared first. The end check
    // refuses trailing text such as "12x".
    errno = 0;
    value = strtoull(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

} // namespace

long PeakResidentKiB()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return 0;
    char line[256];
    // Stays 0 when no line matches, the same result as when the file cannot be opened.
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

uint64_t ProcessCpuMicroseconds()
{
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // Seconds and microseconds are summed apart: 1 s 250000 us of user time and 0 s 500000 us of
    // system time give 1750000.
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

ProxyFigures FiguresOf(const BackupProxy& proxy)
{
    ProxyFigures f;
    f.wireBytes = proxy.streamWireBytes();
    // One copy of the statistics is taken, so the four data figures below come from the same call.
    // The memory and processor figures describe the calling process, so they are the proxy's only
    // when this runs in the child.
    const DataPathStats stats = proxy.dataStats();
    f.carriedBytes = stats.carriedBytes;
    f.rebuiltBytes = stats.rebuiltBytes;
    f.dedupedBytes = stats.dedupedBytes;
    f.blocks = stats.blocks;
    f.items = proxy.catalogueSize();
    f.errors = proxy.errors();
    f.peakResidentKiB = PeakResidentKiB();
    f.cpuMicroseconds = ProcessCpuMicroseconds();
    return f;
}

std::string ThisProgram(std::string& why)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        why = std::string("cannot find this program to start the proxy: ") + std::strerror(errno);
        return std::string();
    }
    // readlink writes no terminating null, so the length it returned bounds the string.
    return std::string(self, static_cast<size_t>(length));
}

int ServeBackupProxy(int argc, char** argv)
{
    BackupProxy::Options options;
    options.recordBodyLimit = 64;
    options.proxy.recordMessages = false;
    // argv[1] is the argument that chose this mode, so the options begin at 2.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        uint64_t value = 0;
        if (arg == "--compress") {
            options.compress = true;
        } else if (arg == "--dedupe") {
            options.dedupe = true;
        } else if (arg == "--no-items") {
            options.keepItems = false;
        } else if (arg == "--record") {
            options.proxy.recordMessages = true;
        } else if (arg == "--store" && i + 1 < argc) {
            // The conditions with ++i consume the value even when it is then refused. The chain
            // goes on to the last branch in that case, since arg still holds the option's name,
            // and the program ends with 2. A block size of 0 takes that path.
            options.storeFolder = argv[++i];
        } else if (arg == "--dedupe-block" && i + 1 < argc && parseUnsigned(argv[++i], value) && value > 0 &&
                   value <= 0xFFFFFFFFu) {
            options.dedupeBlockSize = static_cast<uint32_t>(value);
        } else if (arg == "--record-limit" && i + 1 < argc && parseUnsigned(argv[++i], value) &&
                   value <= 0xFFFFFFFFu) {
            options.recordBodyLimit = static_cast<uint32_t>(value);
        } else {
            std::fprintf(stderr, "backup proxy: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // The parent may go away while a reply is on its way.
    std::signal(SIGPIPE, SIG_IGN);
    // Every stream's blocks pass through buffers that are freed at once: returning that
    // memory to the system each time (and the page-table flushes on every processor that it
    // costs) would make the allocator the proxy's largest cost.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Requests below 32 MiB then come from the heap, where the trim threshold of 256 MiB applies,
    // and not from mappings of their own that are unmapped on each free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    BackupProxy proxy(options);
    if (!proxy.start()) {
        // Goes to standard output because the parent reads its first line there: it does not begin
        // with "port ", so start() hands the text on as the reason.
        std::printf("failed to listen on the loopback address\n");
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(proxy.port()));
    // Output to a pipe is fully buffered, so without the flush the parent would wait for the port
    // until its timeout.
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
        if (line != "figures") {
            // Even a refusal closes with "end", the line on which a reader stops.
            std::printf("unknown request\nend\n");
            std::fflush(stdout);
            continue;
        }
        const ProxyFigures f = FiguresOf(proxy);
        // figures() in the parent looks values up by key, so a key renamed here must be renamed
        // there as well, while the order is free.
        std::printf("wire %llu\ncarried %llu\nrebuilt %llu\ndeduped %llu\nblocks %llu\nitems %llu\npeak %ld\ncpu %llu\n",
                    static_cast<unsigned long long>(f.wireBytes), static_cast<unsigned long long>(f.carriedBytes),
                    static_cast<unsigned long long>(f.rebuiltBytes), static_cast<unsigned long long>(f.dedupedBytes),
                    static_cast<unsigned long long>(f.blocks), static_cast<unsigned long long>(f.items),
                    f.peakResidentKiB, static_cast<unsigned long long>(f.cpuMicroseconds));
        // Line breaks inside an error become blanks; otherwise a part of its text could be read as
        // a line of its own, even as "end".
        for (const std::string& e : f.errors)
            std::printf("error %s\n", oneLine(e).c_str());
        std::printf("end\n");
        std::fflush(stdout);
    }
    proxy.stop();
    return 0;
}

ProxyProcess::~ProxyProcess()
{
    std::string ignored;
    stop(ignored);
}

void ProxyProcess::closePipes()
{
    if (m_toChild >= 0)
        ::close(m_toChild);
    if (m_fromChild >= 0)
        ::close(m_fromChild);
    // Resetting to -1 makes a second call do nothing, rather than close descriptors that may have
    // been reused.
    m_toChild = m_fromChild = -1;
}

bool ProxyProcess::start(const std::string& program, const BackupProxy::Options& options, std::string& why,
                         int timeoutMs)
{
    if (m_pid > 0) {
        why = "the proxy process is already running";
        return false;
    }
    std::vector<std::string> args = {program, kServeBackupProxyArgument};
    if (options.compress)
        args.push_back("--compress");
    if (options.dedupe)
        args.push_back("--dedupe");
    if (!options.keepItems)
        args.push_back("--no-items");
    if (options.proxy.recordMessages)
        args.push_back("--record");
    if (!options.storeFolder.empty()) {
        args.push_back("--store");
        args.push_back(options.storeFolder);
    }
    // Both sizes are passed each time, so the caller's record limit replaces the 64 that the child
    // starts from.
    args.push_back("--dedupe-block");
    args.push_back(std::to_string(options.dedupeBlockSize));
    args.push_back("--record-limit");
    args.push_back(std::to_string(options.recordBodyLimit));

    // in carries requests to the child and out its replies. Close-on-exec keeps the original
    // descriptors out of the child: were it to hold the write end of its own input, it would never
    // see that input end. The copies made by dup2 at 0 and 1 do not inherit the flag.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The pointers lead into the strings of args, so args must not change until the spawn is done.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so rc and not errno explains a failure.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has dropped its copies of the child's ends, so a read here reports the end once
    // the child has closed its output.
    m_toChild = in[1];
    m_fromChild = out[0];
    if (rc != 0) {
        why = "cannot start " + program + ": " + std::strerror(rc);
        closePipes();
        return false;
    }
    // Set before the port is read, so that stop() can reap the child on the failures below. Those
    // calls pass line as a throwaway reason, which leaves why as it was set.
    m_pid = pid;
    std::string line;
    if (!readLine(line, timeoutMs, why)) {
        why = "the proxy process gave no port: " + why;
        stop(line);
        return false;
    }
    uint64_t port = 0;
    // "port 50123" yields 50123. The comparison also fails for a line shorter than five
    // characters, so substr(5) is not reached with a position past the end.
    if (line.compare(0, 5, "port ") != 0 || !parseUnsigned(line.substr(5), port) || port == 0 || port > 65535) {
        why = "the proxy process said: " + line;
        stop(line);
        return false;
    }
    m_port = static_cast<uint16_t>(port);
    return true;
}

bool ProxyProcess::sendLine(const std::string& line, std::string& why)
{
    if (m_toChild < 0) {
        why = "the proxy process's input is closed";
        return false;
    }
    // A child that has gone must give an error here, not a SIGPIPE that ends this process: the
    // signal is held for this thread during the write and a pending one taken back.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must not be taken
    // back below.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const std::string text = line + "\n";
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        // A pipe may accept only part of the text, so the loop goes on from done.
        const ssize_t n = ::write(m_toChild, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = std::string("cannot write to the proxy process: ") + std::strerror(errno);
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && !wasPending) {
        // The zero timeout makes this a check that never waits. It must come before the old mask
        // is restored, or the signal would be delivered at that moment.
        const struct timespec none = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

bool ProxyProcess::readLine(std::string& line, int timeoutMs, std::string& why)
{
    // The deadline covers the whole call, so a line arriving in pieces does not extend the wait.
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // Looks at kept bytes before reading: if a read brought "wire 10\ncarr", this returns
        // "wire 10" and "carr" waits for the next call.
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            why = "no answer from the proxy process within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
        struct pollfd p = {m_fromChild, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_fromChild, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = "the proxy process ended";
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ProxyProcess::figures(ProxyFigures& out, std::string& why, int timeoutMs)
{
    if (m_pid <= 0) {
        why = "the proxy process is not running";
        return false;
    }
    // Starts from zero, so that errors of an earlier call do not pile up.
    out = ProxyFigures();
    if (!sendLine("figures", why))
        return false;
    std::string line;
    // The timeout applies to each line, not to the whole reply.
    while (readLine(line, timeoutMs, why)) {
        if (line == "end")
            return true;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A line without a blank gets an empty value, which fails to parse and is reported below.
        // An unknown key with a valid number is passed over.
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        uint64_t number = 0;
        if (key == "error") {
            out.errors.push_back(value);
            continue;
        }
        if (!parseUnsigned(value, number)) {
            why = "the proxy process said: " + line;
            return false;
        }
        if (key == "wire")
            out.wireBytes = number;
        else if (key == "carried")
            out.carriedBytes = number;
        else if (key == "rebuilt")
            out.rebuiltBytes = number;
        else if (key == "deduped")
            out.dedupedBytes = number;
        else if (key == "blocks")
            out.blocks = number;
        else if (key == "items")
            out.items = number;
        else if (key == "peak")
            out.peakResidentKiB = static_cast<long>(number);
        else if (key == "cpu")
            out.cpuMicroseconds = number;
    }
    // Reached when readLine failed, which has already filled in why.
    return false;
}

bool ProxyProcess::stop(std::string& why, int timeoutMs)
{
    if (m_pid <= 0) {
        closePipes();
        return true;
    }
    std::string ignored;
    // The result does not matter, because closing the pipe next ends the child's loop too.
    sendLine("stop", ignored);
    // Its input ends too, should the line not get through.
    if (m_toChild >= 0) {
        ::close(m_toChild);
        m_toChild = -1;
    }
    const int64_t deadline = nowMs() + timeoutMs;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Polls without blocking, so that the deadline can be checked between attempts.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            ended = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (nowMs() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            why = "the proxy process did not stop within " + std::to_string(timeoutMs) + " ms and was killed";
            break;
        }
        // Wakes when the child closes its output at exit, or after a short while.
        struct pollfd p = {m_fromChild, POLLIN, 0};
        // Reading also drains replies nobody collected, so a child blocked on a full pipe can go
        // on to its exit.
        if (m_fromChild >= 0 && ::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            if (::read(m_fromChild, buffer, sizeof buffer) <= 0) {
                ::close(m_fromChild);
                m_fromChild = -1;
            }
        } else if (m_fromChild < 0) {
            // With the output closed there is nothing to poll, so a 20 ms sleep keeps the loop
            // from spinning.
            struct timespec nap = {0, 20 * 1000 * 1000};
            ::nanosleep(&nap, nullptr);
        }
    }
    m_pid = -1;
    closePipes();
    // status is the raw wait status, not the exit code: on Linux an exit with 2 is reported as
    // 512.
    if (ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        why = "the proxy process ended with status " + std::to_string(status);
        return false;
    }
    return ended;
}

} // namespace ywpeer
