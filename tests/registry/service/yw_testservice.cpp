// A service for the service-control tests. It checks in, then by its first argument:
//   term   <gate>           waits; SIGTERM ends it
//   ignore <gate>           ignores SIGTERM and waits
//   exit   <gate>           ends at once
//   report <gate> <file>    writes what it inherited into <file>, then waits like term
//   log <gate> <file>       on SIGTERM appends "<service> <monotonic ns>" to <file> and ends
//   ignorelog <gate> <file> the same, but lives on after SIGTERM
// What the report tells is read first, before the library is loaded (the library ignores
// SIGPIPE and opens its lock files at load). After the check-in (and the report) it writes the check-in result as one byte into the FIFO
// <gate>, so the test knows when to look.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>


namespace {

int g_logFd = -1;
bool g_endOnTerm = true;
char g_logLine[256];
size_t g_logPrefix = 0;

void onTerm(int)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Digits by hand: only async-signal-safe calls here.
    char digits[32];
    int n = 0;
    unsigned long long ns = static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + now.tv_nsec;
    do {
        digits[n++] = static_cast<char>('0' + ns % 10);
        ns /= 10;
    } while (ns != 0);
    size_t used = g_logPrefix;
    while (n > 0)
        g_logLine[used++] = digits[--n];
    g_logLine[used++] = '\n';
    if (write(g_logFd, g_logLine, used) < 0)
        _exit(4);
    if (g_endOnTerm)
        _exit(0);
}

std::string statusLine(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, strlen(field), field) == 0)
            return line.substr(strlen(field));
    }
    return "";
}

std::string inheritedReport(int argc, char** argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += "argv=" + std::string(argv[i]) + "\n";
    for (const char* name : {"UXSERVICE_NAME", "ORVANTA_VM", "ORVANTA_INST"}) {
        const char* value = getenv(name);
        text += std::string("env ") + name + "=" + (value != nullptr ? value : "(unset)") + "\n";
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.' || atoi(entry->d_name) == own)
                continue;
            text += "fd=" + std::string(entry->d_name) + "\n";
        }
        closedir(dir);
    }
    for (int fd = 0; fd < 3; ++fd) {
        char link[64];
        char target[256] = {0};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof target - 1) < 0)
            strcpy(target, "(none)");
        text += "target" + std::to_string(fd) + "=" + target + "\n";
    }
    text += "sid=" + std::to_string(getsid(0)) + "\n";
    text += "pid=" + std::to_string(getpid()) + "\n";
    text += "ppid=" + std::to_string(getppid()) + "\n";
    text += "SigBlk=" + statusLine("SigBlk:\t") + "\n";
    text += "SigIgn=" + statusLine("SigIgn:\t") + "\n";
    return text;
}

void writeReport(const std::string& file, const std::string& text)
{
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary);
        out << text;
    }
    rename(temporary.c_str(), file.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string inherited = mode == "report" ? inheritedReport(argc, argv) : "";
    void* library = dlopen(YW_LIBYWBASE, RTLD_NOW);
    if (library == nullptr)
        return 5;
    typedef int (*Checkin)(const char*);
    const Checkin checkin = reinterpret_cast<Checkin>(dlsym(library, "uxsvc_checkin"));
    if (checkin == nullptr)
        return 6;
    const char* name = getenv("UXSERVICE_NAME");
    if (mode == "ignore")
        signal(SIGTERM, SIG_IGN);
    if ((mode == "log" || mode == "ignorelog") && argc > 3) {
        g_logFd = open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0644);
        g_endOnTerm = mode == "log";
        g_logPrefix = static_cast<size_t>(snprintf(g_logLine, 200, "%s ", name != nullptr ? name : "?"));
        signal(SIGTERM, onTerm);
    }
    const int checkedIn = checkin(name != nullptr ? name : "");
    if (mode == "report" && argc > 3)
        writeReport(argv[3], inherited);
    const int gate = open(argv[2], O_WRONLY | O_NONBLOCK);
    if (gate >= 0) {
        const char byte = static_cast<char>('0' + (checkedIn + 1));
        if (write(gate, &byte, 1) != 1)
            return 3;
        close(gate);
    }
    if (mode == "exit")
        return 0;
    for (;;)
        pause();
}
