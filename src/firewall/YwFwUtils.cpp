// The typed settings of "~Firewall": defaults, bounds, markers and caches.
#include "firewall/YwFwUtils.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firewall/YwFwInternal.h"
#include "ywfw.h"

// Reads whole-number settings from the registry and keeps them within bounds. A value that begins
// with a digit is taken as a number and clamped to low and high. For anything else, a negative
// number included, the default is returned and stored as a marker, "*300*" for 300, unless that
// marker is already there. The getters either call get_reg_int each time or go through cached(),
// which keeps the first answer for the rest of the process.
int get_reg_int(const char* section, const char* name, int defaultValue, int low, int high)
{
    std::vector<char> buffer(1024);
    int rc = ywfw_get_reg_value(section, name, buffer.data(), static_cast<int>(buffer.size()));
    // A long value is read again whole at the size the registry reports.
    while (rc > 0) {
        buffer.assign(static_cast<size_t>(rc), '\0');
        rc = ywfw_get_reg_value(section, name, buffer.data(), rc);
    }
    const char* text = rc == 0 ? buffer.data() : "";
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (first >= '0' && first <= '9') {
        // The leading digits; trailing text is ignored. Saturates instead of overflowing.
        long long value = 0;
        for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            // Capped after each digit, so the next multiplication stays far inside long long
            // however many digits follow.
            if (value > 0x7FFFFFFFLL)
                value = 0x7FFFFFFFLL;
        }
        if (value < low)
            return low;
        if (value > high)
            return high;
        return static_cast<int>(value);
    }
    char marker[32];
    snprintf(marker, sizeof marker, "*%d*", defaultValue);
    // After the loop above, a non-zero rc is negative: nothing was read. Comparing first avoids a
    // needless write, and a marker of another default is replaced, "*120*" by "*300*".
    if (rc != 0 || strcmp(marker, text) != 0)
        ywfw_set_reg_value(section, name, marker);
    return defaultValue;
}

namespace {

const char kSection[] = "~Firewall";

int cached(std::atomic<int>& cache, const char* name, int defaultValue, int low, int high)
{
    // Below zero means not read yet, which works because the settings cached here have lower
    // bounds and defaults of 0 or more. Two threads may both read the registry at first; each
    // stores what it got.
    int value = cache.load();
    if (value < 0) {
        value = get_reg_int(kSection, name, defaultValue, low, high);
        cache.store(value);
    }
    return value;
}

std::atomic<int> s_bindOpenPortsOnly{-1};
std::atomic<int> s_emulateBSDBind{-1};
std::atomic<int> s_keepAlive{-1};
std::atomic<int> s_bindTimeout{-1};
std::atomic<int> s_connectTimeout{-1};
std::atomic<int> s_daemonInitInterval{-1};
std::atomic<int> s_resolveTimeout{-1};

} // namespace

bool YwFwUtils::getNoSvcPortsChecks() { return get_reg_int(kSection, "nNO_SVCPORTS_CHECKS", 0, 0, 1) != 0; }
bool YwFwUtils::getDisableYWFWD() { return get_reg_int(kSection, "nDISABLE_YWFWD", 0, 0, 1) != 0; }
int YwFwUtils::getDebugFlag() { return get_reg_int(kSection, "nCLNT_DEBUG", 0, 0, 1); }

bool YwFwUtils::getBindOpenPortsOnly()
{
    return cached(s_bindOpenPortsOnly, "nBIND_OPEN_PORTS_ONLY", 0, 0, 1) != 0;
}
bool YwFwUtils::getEmulateBSDBindFlag()
{
    return cached(s_emulateBSDBind, "nCLNT_EMULATE_BSD_BIND", 0, 0, 1) != 0;
}
int YwFwUtils::getKeepAliveInterval() { return cached(s_keepAlive, "nKEEP_ALIVE", 300, 5, 3600); }
int YwFwUtils::getBindTimeout() { return cached(s_bindTimeout, "nCLNT_BIND_TIMEOUT", 120, 1, 3600); }
int YwFwUtils::getConnectTimeout() { return cached(s_connectTimeout, "nCLNT_CONNECT_TIMEOUT", 120, 1, 3600); }
int YwFwUtils::getDaemonInitInterval()
{
    return cached(s_daemonInitInterval, "nCLNT_DAEMON_INIT_INTERVAL", 30, 1, 3600);
}
int YwFwUtils::getYwdResolveTimeout() { return cached(s_resolveTimeout, "nCLNT_RESOLVE_TIMEOUT", 30, 1, 3600); }
