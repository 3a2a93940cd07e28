#pragma once
#include <string>

#include "settings/YWPI_PlatformBase.h"

// The record of one on-demand service (OnDemandServices\<name>_<qualifier>): its last connect
// request and its serving process, all as 32-bit numbers. Results are 0 or -1; a name or
// qualifier that would not make one plain key component fails every operation (error code -1).
class YWPI_OnDemandService : public YWPI_PlatformBase {
public:
    YWPI_OnDemandService(const char* name, const char* qualifier);
    ~YWPI_OnDemandService();

    const std::string& getServiceKey() const { return m_sServiceKey; }
    int createKey();
    int deleteKey();
    int setLastConnectRequestTime(long time);
    long getLastConnectRequestTime();
    int setProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow);
    int getProcessInfo(unsigned long& pid, unsigned long& startTimeHigh, unsigned long& startTimeLow);

private:
    bool refused();

    std::string m_sServiceName;
    std::string m_sServiceKey;
    bool m_bPlain;
};
