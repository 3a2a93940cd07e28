#pragma once
// What the service code keeps for its own tests; not part of the public face.
#include <cstdint>
#include <string>
#include <vector>

#include "registry/UXService.h"

namespace uxservice_internal {

// A record value name taken apart: kind ("name", "path", "argv", ...) and its numbers.
// False for every other value, such as "nVALID", "last_sid", "sSvcListenPorts" or "pid_file".
bool parseRecordValueName(const std::string& valueName, std::string& kind, int& record, int& argument);

struct GraceEntry {
    std::string name;
    bool exact;
    int seconds;
};

// The grace period of a service name: the first matching row, else 10 seconds.
int gracePeriod(const std::string& serviceName);
// Replaces the grace rows (empty: the built-in table again).
void setGraceTableForTests(const std::vector<GraceEntry>& rows);

// The reader behind UXService::getProcessStartTime (null: the /proc reader again).
typedef uint64_t (*StartTimeReader)(int pid);
void setStartTimeReaderForTests(StartTimeReader reader);

// The call that signals a service's process when it is stopped (null: kill(2) again), so a
// test can see which signals go out in which order without timing the services.
typedef int (*SignalSender)(int pid, int signal);
void setSignalSenderForTests(SignalSender sender);

} // namespace uxservice_internal

namespace uxservice_internal {

std::string recordName(const char* kind, int record);
std::string argumentName(int record, int argument);
// The value's text, or null.
const char* getValue(const UXService::Table& table, const std::string& name);
bool hasValue(const UXService::Table& table, const std::string& name);

// Holds the service lock for one operation through a lock object of its own.
class ServiceLockHold {
public:
    explicit ServiceLockHold(const char* instance) : m_handle(UXService::lock(instance)) {}
    ~ServiceLockHold() { UXService::unlock(m_handle); }
    ServiceLockHold(const ServiceLockHold&) = delete;
    ServiceLockHold& operator=(const ServiceLockHold&) = delete;

private:
    void* m_handle;
};

} // namespace uxservice_internal
