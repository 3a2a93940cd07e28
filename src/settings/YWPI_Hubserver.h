#pragma once

#include "settings/YWPI_PlatformBase.h"

class EvDebug;

// Settings of the central-server role (role 1), most of them in section "Hubmaster". Role-gated
// getters give their failure value on a machine that is not a central server; setters neither
// test the role nor refresh this object's buffers.
class YWPI_Hubserver : public YWPI_PlatformBase {
public:
    YWPI_Hubserver();
    explicit YWPI_Hubserver(EvDebug* debug);
    ~YWPI_Hubserver();

    const char* getZePhrinHelpWebAlias();
    // The caller's text, null on failure.
    const char* setCslRelConf(const char* text);
    const char* getCslRelConf();
    bool setCSSockAddr(const char* address);
    // One 65-byte buffer per thread, shared by every YWPI_Hubserver of that thread: copy the
    // text before the next call on the same thread.
    const char* getCSSockAddr();
    bool setPellarumId(unsigned long id);
    unsigned long getPellarumId();
    bool setRestrictedViewEnabled(unsigned long enabled);
    unsigned long getRestrictedViewEnabled();
    unsigned long getDebrecatedYWClientNetHostName();
    long getArMgrIncludeAgedData();
    bool setIFindAcceptTimeout(unsigned long seconds);
    // The number; on failure the copied (negative) error code.
    unsigned long getIFindAcceptTimeout();
    bool setCSConnectivityStatus(int status);
    bool getCSConnectivityStatus(int& status);
    const char* getIndexCacheDirectory(const char* client);
    const char* getAlertAttachmentPath();
    unsigned long getschedWindow();
    unsigned long getschedDebug();
    unsigned long getschedLatency();
    unsigned long getschedDeleteDelay();
    unsigned long getAlertDetectorHeartBeat();
    unsigned long getBlockAlerts();
    unsigned long getSkipSynthFullAnomalyAlert();
    unsigned long getTraceAlerts();
    const char* getInvalidERDestinationKey();
    const char* getERStagingDirectory();
    unsigned long getUseCommonSSOlogin();
    const char* getOrvantaAlias();
    // -1 on failure or without the role.
    unsigned long getStaleCredsCheckHeartBeat();
    unsigned long getStaleCredsCheckMaxCount();

private:
    void clear();

    char m_szCslRelConf[1024];
    char m_szInvalidERDestinationKey[128];
    char m_szERStagingDirectory[1024];
    char m_szAlertAttachmentPath[1024];
    char m_szOrvantaAlias[1024];
    char m_szZePhrinHelpWebAlias[129];
    char m_szIndexCacheDirectory[1024];
};
