#pragma once
// The firewall client's process-wide state and file-local functions, shared by its sources and
// reached by the firewall tests.
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <sys/stat.h>

#include "core/YwException.h"
#include "firewall/YwFwClient.h"
#include "threads/YwCriticalSection.h"

namespace ywfw_client {

// The loaded configuration. A reader holds a use of cfg_use_cnt or the monitor while it looks,
// and takes its own reference, so a reload never frees a record still being read.
typedef std::shared_ptr<ywfw_config> CfgPtr;
extern CfgPtr cfg;
extern YwSafeFlags* cfg_use_cnt;
extern time_t cfg_time;
// cfg_time with its nanoseconds (seconds * 10^9 + nanoseconds), 0 until a load sets it.
extern int64_t cfg_stamp;
extern std::string config_dir;
extern std::string cs_cname;
extern bool have_fallback_routes;
extern YwFwStaticInit static_init;
extern std::unordered_map<int32_t, int32_t>* listen_port_map;
extern YwCriticalSection* listen_port_csec;

// The record as now loaded (taken under the monitor); null when none.
CfgPtr currentCfg();
// Creates cfg_use_cnt when missing and sets the log mask.
void ensureUseCounter();
void setLogMask();

// The given files (null or empty names skipped) read and merged in order; null when none gave a
// record.
ywfw_config* readFiles(const char* installFile, const char* configFile, const char* localFile);
bool readCfg(time_t deadline, const char* installFile, const char* configFile, const char* localFile);
void waitForExclLock(time_t deadline);
// A file's modification time in nanoseconds since the epoch.
int64_t fileStamp(const struct stat& st);
// The configuration record of one file's text (the text itself is left as it was); null when
// memory ran out.
ywfw_config* parseConfigText(const std::string& text);
// The fallback removal, the file's time compared with `expectedStamp` (nanoseconds) when it is
// not 0, else with `expectedTime` in whole seconds.
YwFwError removeFallBackInfoAt(int64_t expectedTime, int64_t expectedStamp);
// The tunnel-port check of a new configuration already parsed.
YwFwError checkTunnelPortConflictsOf(const ywfw_config* fresh, int* port, std::string* instance);
// The route match of the destination queries: a non-dip route to `name` or to "*".
bool hasTunnelRoute(const ywfw_config* config, const char* name);

void log_debug_msg(int direct, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string getToken(const char*& text);
std::string tolower(const char* text);
std::list<std::string> splitByCommas(const char* text);

void listenCB(int fd);
void closeCB(int fd);

// Host, client name and the two numbers of a destination text ("h*n*1*2").
// The daemon traffic classes of a connection type.
void classesOf(int type, int32_t& first, int32_t& second);
void splitDestination(const char* text, std::string& host, std::string& name, int& first, int& second);

void _connectDirectly(CZeSocket& socket, const char* mangledHost, const std::list<YwFwUtils::DIP>& dips,
                      int port4, int port6, time_t deadline, int receiveSize, int sendSize,
                      YwFwClient::SocketHook hook, void* hookArgument, int connectType);

// The process-wide asynchronous connector (made on first use), set to the current daemon ports.
YwFwAsync* asyncConnector(const std::string& daemonHost, int port4, int port6);

// Runs a query; a firewall or older-layer error is logged as "<fn>(): <text>", copied into
// `err` when given (the older layer's as code -1) and answers false.
template <typename F> bool answerOrLog(const char* fn, YwFwError* err, F f)
{
    try {
        return f();
    } catch (const YwFwError& e) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.text.c_str());
        if (err != nullptr)
            *err = e;
    } catch (const YwException& e) {
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s", fn, e.getMessage());
        if (err != nullptr)
            *err = YwFwError(-1, e.getMessage());
    }
    return false;
}

// A registry text read into `size` bytes (the call's size limit); empty when missing or longer.
std::string regText(const char* key, const char* name, int size);
// The first character of a switch of at most 7 characters; 0 when missing, unreadable or longer.
char switchChar(const char* key, const char* name);
// One command without reply on a daemon connection of its own (closed gracefully after it);
// an error is logged as "<fn>(): <text>" and returned, an older-layer one as code -1.
YwFwError sendOneCommand(const char* fn, const YwFwCommand& command, int bufferSize);

// At most size - 1 characters of `text`, terminated, into a caller's buffer (none below 1).
void copyToBuffer(const std::string& text, char* buffer, int size);

// A copy of `text` for a ywfw_error (null for an empty text).
char* errorTextCopy(const std::string& text);

// Test knobs: forgets the loaded configuration, the cached directory and the standalone mode;
// the hook (null: none) runs each time a reload is about to wait for the configuration's users.
void resetForTest();
extern void (*waitHookForTest)();
// The asynchronous thread's wait (null: poll).
extern int (*asyncPollForTest)(struct pollfd* fds, unsigned long count, int timeoutMs);
// Whether an accepted peer's address is on this machine (null: YwFwUtils::isLocal).
extern bool (*peerIsLocalForTest)(const CZeIPAddr& address);

// The error of a daemon's CLNT_FAILED, its text behind `prefix`. A refusal whose number stands
// for no error still fails: code -1; a refusal without a text gets one that names it and its number.
YwFwError refusal(const YwFwCommand& failed, const std::string& prefix);

} // namespace ywfw_client
