// The 7-Zip engine as the driver calls it: the wide command line is split by 7-Zip's quoting
// rule and run as /usr/bin/7zz with an argument vector (never a shell), single-threaded unless
// -mmt is asked for. Each run is bounded: it is killed after YW_7Z_WAIT_SECONDS (default 300 s
// and one more second per MiB it reads), and no file it writes may pass YW_7Z_MAX_OUTPUT_BYTES
// (default 4 GiB). Names are 7-Zip's: an archive name without an extension gets the format's,
// and an existing archive is updated, as 7zz does with them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/FXString.h"
#include "debuglog/C7zip.h"

extern char** environ;

namespace {

const char kProgram[] = "/usr/bin/7zz";

struct Token {
    std::string text;
    bool quoted;
};

// Blanks separate, double quotes group and are removed.
std::vector<Token> Split(const std::string& line)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        Token token{std::string(), line[i] == '"'};
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '"')
                inQuotes = !inQuotes;
            else
                token.text += line[i];
            ++i;
        }
        tokens.push_back(token);
    }
    return tokens;
}

std::string Trimmed(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
        --end;
    size_t begin = 0;
    while (begin < end && (text[begin] == '\n' || text[begin] == '\r' || text[begin] == ' '))
        ++begin;
    return text.substr(begin, end - begin);
}

void CloseAll(int* fds, int count)
{
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0) {
            ::close(fds[i]);
            fds[i] = -1;
        }
}

const unsigned long long kDefaultMaxOutput = 4ULL << 30;

// A positive number from the environment, or `fallback`.
unsigned long long Setting(const char* name, unsigned long long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

struct Run {
    std::vector<std::string> args;
    const std::string* password = nullptr;
    unsigned long long waitSeconds = 0;
    unsigned long long maxOutput = kDefaultMaxOutput;
};

// Runs 7zz with at most `run.waitSeconds` of waiting and files of at most `run.maxOutput`
// bytes; its output and error output come back. -1 when it could not be started or had to be
// stopped, with the reason in `err`.
int Spawn(const Run& run, std::string& out, std::string& err)
{
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        int all[6] = {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]};
        CloseAll(all, 6);
        err = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // Everything the child needs is made before the fork: it only moves descriptors and execs.
    std::vector<char*> argv;
    for (const std::string& arg : run.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int stdinFrom = inPipe[0];
    const int stdoutTo = outPipe[1];
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(run.maxOutput);
    sigset_t empty;
    sigemptyset(&empty);
    const pid_t pid = ::_Fork();
    if (pid == 0) {
        // Moved above 2 first, so that no dup2 below overwrites a source still needed.
        const int in = ::fcntl(stdinFrom, F_DUPFD, 3);
        const int outFd = ::fcntl(stdoutTo, F_DUPFD, 3);
        const int errFd = ::fcntl(errPipe[1], F_DUPFD, 3);
        if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            _exit(126);
        ::close(in);
        ::close(outFd);
        ::close(errFd);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        ::execve(kProgram, argv.data(), environ);
        _exit(127);
    }
    const int forkError = errno;
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        err = std::string("cannot start ") + kProgram + ": " + std::strerror(forkError);
        return -1;
    }
    if (run.password != nullptr) {
        // 7zz reads its password prompt from standard input; a closed reader just fails it.
        std::string line = *run.password + "\n";
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        (void)!::write(inPipe[1], line.data(), line.size());
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::close(inPipe[1]);
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[8192];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.waitSeconds);
    bool late = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    // The pipes may close before the program ends: the wait for its end has the same deadline.
    int status = 0;
    for (;;) {
        const pid_t done = late ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            err = std::string("waitpid: ") + std::strerror(errno);
            return -1;
        }
        if (late || std::chrono::steady_clock::now() >= deadline) {
            // SIGTERM may be ignored; nothing it was writing is kept by the caller.
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            err = std::string(kProgram) + " did not finish within " + std::to_string(run.waitSeconds) +
                  " seconds and was stopped";
            return -1;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        err = std::string(kProgram) + " stopped: a file it wrote would pass " + std::to_string(run.maxOutput) +
              " bytes";
        return -1;
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The technical listing (-slt): one block per member after the "----------" line. A block
// without a path (a bzip2 or gzip stream) is named after the archive without its extension.
void ParseListing(const std::string& out, const std::string& archive, std::vector<C7zListEntry>& listing)
{
    std::string implied = archive.substr(archive.rfind('/') == std::string::npos ? 0 : archive.rfind('/') + 1);
    if (implied.rfind('.') != std::string::npos && implied.rfind('.') > 0)
        implied = implied.substr(0, implied.rfind('.'));
    std::istringstream in(out);
    std::string line;
    bool members = false;
    bool inEntry = false;
    bool named = false;
    C7zListEntry entry;
    auto flush = [&]() {
        if (inEntry) {
            if (!named)
                entry.m_name = FXString::ToWstring(implied);
            listing.push_back(entry);
        }
        entry = C7zListEntry();
        inEntry = false;
        named = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "----------") {
            members = true;
            continue;
        }
        if (!members)
            continue;
        if (line.empty()) {
            flush();
            continue;
        }
        inEntry = true;
        const size_t eq = line.find(" = ");
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 3);
        if (key == "Path") {
            entry.m_name = FXString::ToWstring(value);
            named = true;
        } else if (key == "Size") {
            entry.m_size = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "Packed Size") {
            entry.m_packedSize = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "Modified") {
            entry.m_modified = value;
        }
    }
    flush();
}

int Fail(CompressionParams* params, int status, const std::string& text)
{
    params->m_errorText = text;
    return status;
}

// Bytes the command will read: a generous wait bound is taken from them.
unsigned long long SizeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<unsigned long long>(info.st_size) : 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Handle7zCompression(CompressionParams* params)
{
    if (params == nullptr)
        return 2;
    try {
        std::vector<Token> tokens = Split(FXString::ToString(params->m_commandLine));
        if (tokens.empty())
            return Fail(params, 2, "Empty 7-Zip command line");
        Run run;
        run.args = {"7zz", tokens[0].text};
        const bool list = tokens[0].text == "l";
        const bool add = tokens[0].text == "a";
        if (list)
            run.args.push_back("-slt");
        std::string password;
        bool hasPassword = false;
        bool threads = false;
        std::string archive;
        bool haveArchive = false;
        std::vector<std::string> files;
        unsigned long long bytes = 0;
        for (size_t i = 1; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (token.quoted) {
                if (!haveArchive) {
                    archive = token.text;
                    haveArchive = true;
                    if (!add)
                        bytes += SizeOf(token.text);
                } else {
                    files.push_back(token.text);
                    bytes += SizeOf(token.text);
                }
            } else if (token.text.compare(0, 2, "@@") == 0) {
                return Fail(params, 2, "The @@ pair form of the add command is not supported by this engine");
            } else if (token.text.compare(0, 2, "-p") == 0) {
                // Never in the argument vector, where /proc/<pid>/cmdline would show it.
                password = token.text.substr(2);
                hasPassword = true;
                run.args.push_back("-p");
            } else {
                threads = threads || token.text.compare(0, 4, "-mmt") == 0;
                run.args.push_back(token.text);
            }
        }
        // One thread unless more were asked for: a multithreaded run can hang on a full disk.
        if (!threads)
            run.args.push_back("-mmt=1");
        auto named = [&](const std::string& path) {
            std::string text = path;
            // A quoted name stays a name, whatever it begins with.
            if (!text.empty() && (text[0] == '-' || text[0] == '@'))
                text = "./" + text;
            return text;
        };
        if (haveArchive)
            run.args.push_back(named(archive));
        for (const std::string& file : files)
            run.args.push_back(named(file));
        run.password = hasPassword ? &password : nullptr;
        run.waitSeconds = Setting("YW_7Z_WAIT_SECONDS", 300 + bytes / (1024 * 1024));
        run.maxOutput = Setting("YW_7Z_MAX_OUTPUT_BYTES", kDefaultMaxOutput);
        std::string out;
        std::string err;
        const int status = Spawn(run, out, err);
        if (status < 0)
            return Fail(params, 2, err);
        if (status != 0) {
            std::string text = Trimmed(err);
            if (text.empty())
                text = Trimmed(out);
            return Fail(params, status, "7zz exit " + std::to_string(status) + ": " + text);
        }
        if (list && params->m_listing != nullptr)
            ParseListing(out, archive, *params->m_listing);
        return 0;
    } catch (const std::exception& e) {
        return Fail(params, 2, e.what());
    } catch (...) {
        return Fail(params, 2, "7-Zip engine failure");
    }
}
