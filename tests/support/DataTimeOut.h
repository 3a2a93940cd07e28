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
    // `count` (TimeOut_DATACount, the data wait's retries) is left as it is when 0.
    explicit ScopedDataTimeOut(int32_t seconds, int32_t count = 0)
    {
        value() = seconds;
        countValue() = count;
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
    static std::atomic<int32_t>& countValue()
    {
        static std::atomic<int32_t> count{0};
        return count;
    }
    static bool read(const char* name, int32_t& out)
    {
        if (std::strcmp(name, getTimeOutKeyName(TimeOut_DATA)) == 0) {
            out = value().load();
            return true;
        }
        if (countValue().load() != 0 && std::strcmp(name, getTimeOutKeyName(TimeOut_DATACount)) == 0) {
            out = countValue().load();
            return true;
        }
        return false;
    }
};

} // namespace testsupport
