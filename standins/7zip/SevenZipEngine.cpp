// The 7-Zip engine as the driver calls it: the wide command line is split by 7-Zip's quoting
// rule and run as /usr/bin/7zz with an argument vector (never a shell).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs 7zz; its output and error output come back, its standard input is closed or carries
// the password. -1 when it could not be started.
int Spawn(const std::vector<std::string>& args, const std::string* password, std::string& out, std::string& err)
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        err = std::string("cannot start ") + kProgram + ": " + std::strerror(rc);
        return -1;
    }
    if (password != nullptr) {
        // 7zz reads its password prompt from standard input; a closed reader just fails it.
        std::string line = *password + "\n";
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
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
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

} // namespace

extern "C" __attribute__((visibility("default"))) int Handle7zCompression(CompressionParams* params)
{
    if (params == nullptr)
        return 2;
    try {
        std::vector<Token> tokens = Split(FXString::ToString(params->m_commandLine));
        if (tokens.empty())
            return Fail(params, 2, "Empty 7-Zip command line");
        std::vector<std::string> args{"7zz", tokens[0].text};
        const bool list = tokens[0].text == "l";
        if (list)
            args.push_back("-slt");
        std::string password;
        bool hasPassword = false;
        std::string archive;
        for (size_t i = 1; i < tokens.size(); ++i) {
            const Token& token = tokens[i];
            if (token.quoted) {
                if (archive.empty())
                    archive = token.text;
                // A quoted name stays a name, whatever it begins with.
                if (!token.text.empty() && (token.text[0] == '-' || token.text[0] == '@'))
                    args.push_back("./" + token.text);
                else
                    args.push_back(token.text);
            } else if (token.text.compare(0, 2, "@@") == 0) {
                return Fail(params, 2, "The @@ pair form of the add command is not supported by this engine");
            } else if (token.text.compare(0, 2, "-p") == 0) {
                // Never in the argument vector, where /proc/<pid>/cmdline would show it.
                password = token.text.substr(2);
                hasPassword = true;
                args.push_back("-p");
            } else {
                args.push_back(token.text);
            }
        }
        std::string out;
        std::string err;
        const int status = Spawn(args, hasPassword ? &password : nullptr, out, err);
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
