#pragma once
#include <string>
#include <vector>

#include "settings/YWPI_PlatformBase.h"

// The record of one silo database engine of a client (role 2):
// Machines\<client>\SILODBEngines\<engine>, with its serving process, last connect request and
// session type. Results are 0 or -1; a client name that is not one plain key component fails
// every operation (error code -1).
class YWPI_SILODBEngine : public YWPI_PlatformBase {
public:
    YWPI_SILODBEngine(std::string client, int engineId);
    ~YWPI_SILODBEngine();

    std::string getRootKey() const;
    std::string getEngineKey() const;
    int createKey();
    int deleteKey();

    int setSilodbProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow);
    int getSilodbProcessInfo(unsigned long& pid, unsigned long& startTimeHigh, unsigned long& startTimeLow);
    int setLastConnectRequestTime(long time);
    long getLastConnectRequestTime();
    int SetSessionType(int type);
    int GetSessionType(int& type);
    int getActiveEngineIds(std::vector<unsigned int>& ids);

private:
    bool refused();

    std::string m_sClientName;
    int m_iEngineId;
};
