#pragma once
#include <string>
#include <vector>

#include "settings/YWPI_PlatformBase.h"

// The record of one deduplication database engine group of a client (role 2):
// Machines\<client>\SIDBEngines\<engine>\<group>, with its serving process, its last connect
// request, its session type and the steps of a database upgrade. Results are 0 or -1; a client
// name that is not one plain key component fails every operation with error code -1.
class YWPI_SIDBEngine : public YWPI_PlatformBase {
public:
    // The client name takes the letter case of the instance's own client key, where one matches.
    YWPI_SIDBEngine(std::string client, int engineId, int groupId);
    ~YWPI_SIDBEngine();

    std::string getRootKey() const;
    std::string getEngineKey() const;
    std::string getGroupKey() const;
    int createKey();
    int deleteKey();

    // Texts of the full unsigned numbers.
    int setSidbProcessInfo(unsigned long pid, unsigned long startTimeHigh, unsigned long startTimeLow);
    int getSidbProcessInfo(unsigned long& pid, unsigned long& startTimeHigh, unsigned long& startTimeLow);
    // Kept in 32 bits: a time above 2,147,483,647 reads back negative.
    int setLastConnectRequestTime(long time);
    long getLastConnectRequestTime();
    int SetSessionType(int type);
    // type -1 on failure.
    int GetSessionType(int& type);
    // The value step (index negative) or step_<index>. A step never recorded reads as 0 with
    // result 0; a missing group key is a failure.
    int setDDBUpgradeStep(std::string step, unsigned long value, int index);
    int getDDBUpgradeStep(std::string step, unsigned long& value, int index);
    int getActiveGroups(std::vector<int>& groups);
    int getActiveEngineIds(std::vector<unsigned int>& ids);

private:
    bool refused();

    std::string m_sClientName;
    int m_iEngineId;
    int m_iGroupId;
};
