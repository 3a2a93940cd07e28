#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of section "Ywd": the message handlers of the local communications daemon.
class YWPI_Ywd : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_Ywd();
    explicit YWPI_Ywd(EvDebug* debug);
    ~YWPI_Ywd();

    unsigned long getIndexDebug(bool refresh);
    unsigned long getSql(bool refresh);
    // On success the cache takes the number and it is returned; 0 on failure.
    unsigned long setSql(unsigned long sql);
    // False for a null out (error code 0x14000003, nothing read).
    bool getYwdVkeyValue(const char* value, unsigned long* out);
    unsigned long getMinYWDMessageHandlerThreads();
    unsigned long getMaxYWDMessageHandlerThreads();
    unsigned long getInitialYWDMessageHandlerThreads();
    unsigned long getYWDMessageHandlerThreadTimeoutMinutes();
    unsigned long getYWDMessageHandlerStatsDisplayIntervalMinutes();
    // The stored seconds in milliseconds.
    unsigned long getYWDRecvTimeOut();

private:
    void initialize();

    std::string m_sSection;
    unsigned long m_ulIndexDebug;
    unsigned long m_ulSql;
};
