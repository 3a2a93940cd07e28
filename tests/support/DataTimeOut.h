#pragma once
// The connection's data time-out (TimeOut_DATA) set to a few seconds for one test, read before
// anything connects and forgotten afterwards. Construct it before the first connection of the
// test and destroy it after the last one.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "connection/ConnectionTestHooks.h"
#include "connection/ConnectionTimeOuts.h"

namespace testsupport {

class ScopedDataTimeOut {
public:
    explicit ScopedDataTimeOut(int32_t seconds)
    {
        value() = seconds;
        ConnectionTestHooks::SetSettingReader(&read);
        ConnectionTestHooks::ResetSettings();
    }
    ~ScopedDataTimeOut()
    {
        ConnectionTestHooks::SetSettingReader(nullptr);
        ConnectionTestHooks::ResetSettings();
    }
    ScopedDataTimeOut(const ScopedDataTimeOut&) = delete;
    ScopedDataTimeOut& operator=(const ScopedDataTimeOut&) = delete;

private:
    static std::atomic<int32_t>& value()
    {
        static std::atomic<int32_t> seconds{0};
        return seconds;
    }
    static bool read(const char* name, int32_t& out)
    {
        if (std::strcmp(name, getTimeOutKeyName(TimeOut_DATA)) != 0)
            return false;
        out = value().load();
        return true;
    }
};

} // namespace testsupport
