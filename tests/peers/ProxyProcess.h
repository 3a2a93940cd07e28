#pragma once
// The backup proxy in a process of its own, so that what a client measures is the client:
// a parent starts a program that serves the proxy (ServeBackupProxy), learns its port, asks it
// for its figures and stops it. The two talk over the child's standard input and output, one
// line per request; the child ends when its input ends, so it never outlives its parent.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers/BackupProxy.h"

namespace ywpeer {

// The first argument that makes a program serve the proxy instead of doing its own work.
extern const char kServeBackupProxyArgument[];

// What the proxy saw, as a client's report wants it.
struct ProxyFigures {
    uint64_t wireBytes = 0;    // on the stream connections, headers and bodies
    uint64_t carriedBytes = 0; // data bytes carried by pipeline blocks
    uint64_t rebuiltBytes = 0;
    uint64_t dedupedBytes = 0;
    uint64_t blocks = 0;
    uint64_t items = 0; // in the catalogue
    long peakResidentKiB = 0; // the proxy's process
    uint64_t cpuMicroseconds = 0; // the proxy's process: processor time (user and system) so far
    std::vector<std::string> errors;
};

// This process's peak resident memory since it started its program. (getrusage's figure is
// not that: it keeps the peak of the process that started this one, across exec.)
long PeakResidentKiB();
// This process's processor time (user and system) so far, in microseconds.
uint64_t ProcessCpuMicroseconds();

ProxyFigures FiguresOf(const BackupProxy& proxy);

// The path of the running program (to start it again as the proxy); empty with the reason.
std::string ThisProgram(std::string& why);

// The child's side: argv[1] is kServeBackupProxyArgument, the rest the options. Serves until
// its input ends or says "stop"; returns the exit status.
int ServeBackupProxy(int argc, char** argv);

class ProxyProcess {
public:
    ProxyProcess() = default;
    // Stops a child still running.
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    // Starts program (which must call ServeBackupProxy for kServeBackupProxyArgument) with the
    // options that a child can take: compress, dedupe, dedupeBlockSize, keepItems,
    // recordBodyLimit, storeFolder and proxy.recordMessages. Waits at most timeoutMs for its port.
    bool start(const std::string& program, const BackupProxy::Options& options, std::string& why,
               int timeoutMs = 60000);
    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    bool figures(ProxyFigures& out, std::string& why, int timeoutMs = 60000);
    // Asks the child to stop and waits for it (at most timeoutMs, then it is killed).
    bool stop(std::string& why, int timeoutMs = 60000);

private:
    bool sendLine(const std::string& line, std::string& why);
    bool readLine(std::string& line, int timeoutMs, std::string& why);
    void closePipes();

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_pending;
    uint16_t m_port = 0;
};

} // namespace ywpeer
