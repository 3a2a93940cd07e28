// The logging service as the log-file writer calls it: one writer per log file, each line
// appended as it is given (header, lock file and roll-over as in a direct write).
#include <pthread.h>

#include <atomic>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "core/CZeLogger.h"

namespace {

pthread_mutex_t s_Mutex = PTHREAD_MUTEX_INITIALIZER;
std::map<std::pair<std::string, std::string>, CZeLogger*>* s_pWriters = nullptr;
std::atomic<bool> s_bRefuse(false);

bool Take(const std::string& appName, const std::string& logDir, int debugLevel, bool fixedColumns,
          const std::string& line)
{
    if (s_bRefuse.load())
        return false;
    pthread_mutex_lock(&s_Mutex);
    if (s_pWriters == nullptr)
        s_pWriters = new std::map<std::pair<std::string, std::string>, CZeLogger*>();
    CZeLogger*& writer = (*s_pWriters)[std::make_pair(logDir, appName)];
    if (writer == nullptr) {
        writer = new CZeLogger();
        if (writer->Initialize(appName, logDir, debugLevel, fixedColumns, false).IsError()) {
            delete writer;
            writer = nullptr;
            s_pWriters->erase(std::make_pair(logDir, appName));
            pthread_mutex_unlock(&s_Mutex);
            return false;
        }
    }
    // Written under the mutex, so a clean-up never frees a writer in use.
    writer->LogMessage(line.c_str());
    pthread_mutex_unlock(&s_Mutex);
    return true;
}

} // namespace

extern "C" {

bool LogMessageAsyncSameProcess(const std::string& appName, const std::string& logDir, int debugLevel,
                                bool fixedColumns, bool, const std::string& line)
{
    return Take(appName, logDir, debugLevel, fixedColumns, line);
}

bool LogMessageAsync(const std::string& appName, const std::string& logDir, int debugLevel, bool fixedColumns,
                     bool, const std::string& line)
{
    return Take(appName, logDir, debugLevel, fixedColumns, line);
}

// Drops the writers of the process; non-zero when there was something to clean.
int cleanupThreadPoolForProcess()
{
    pthread_mutex_lock(&s_Mutex);
    std::map<std::pair<std::string, std::string>, CZeLogger*>* writers = s_pWriters;
    s_pWriters = nullptr;
    pthread_mutex_unlock(&s_Mutex);
    if (writers == nullptr)
        return 0;
    for (auto& entry : *writers)
        delete entry.second;
    delete writers;
    return 1;
}

// For tests: make every later line be refused (true) or taken again (false).
void LoggingServiceStandIn_SetRefuse(bool refuse)
{
    s_bRefuse.store(refuse);
}

} // extern "C"

static_assert(std::is_same<decltype(&LogMessageAsync), CZeLogger::ServiceEntry>::value,
              "the entry must match what the log-file writer calls");
static_assert(std::is_same<decltype(&LogMessageAsyncSameProcess), CZeLogger::ServiceEntry>::value,
              "the entry must match what the log-file writer calls");
