#pragma once
#include <set>
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Settings of the event and debug-log machinery, section "EventManager".
class YWPI_EventManager : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_EventManager();
    explicit YWPI_EventManager(EvDebug* debug);
    // printErrors and logErrors are the reader's two error switches.
    YWPI_EventManager(int printErrors, int logErrors);
    ~YWPI_EventManager();

    // The debug-log directory (dEVLOGDIR), read once; null when it cannot be read.
    const char* getLogFilesDirectory();
    unsigned long getDebugFlag();
    // nMaxLogFileSize: 5 to 50, else 5.
    unsigned long getMaxLogFilesSize();
    // nMaxLogFileCount: 2 to 10, else 1.
    unsigned long getMaxLogFilesCount();
    unsigned long getSocketTimeout();
    unsigned long setSocketTimeout(unsigned long seconds);
    unsigned long getInactivitySocketTimeout();
    unsigned long setInactivitySocketTimeout(unsigned long seconds);
    bool getRedirectEventsToLog(int& redirect);
    bool setRedirectEventsToLog(int redirect);
    bool getEvMsgLocalesToRedirect(std::set<std::string>& locales);
    // False, writing nothing, when the list does not fit its 1024-byte layout.
    bool setEvMsgLocalesToRedirect(const std::set<std::string>& locales);
    bool getCreateAlertsLog();

private:
    void initialize();

    std::string m_sLogFilesDirectory;
};
