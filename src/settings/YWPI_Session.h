#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"
#include "settings/YWPI_SettingsReader.h"

class EvDebug;

// Network settings of section "Session": service ports, the preferred address family,
// descriptor-set sizes, message retry, session time-outs, the session blacklist, file transfer.
// Port caches keep the first non-zero value for the object's life.
class YWPI_Session : public YWPlatformInfo, public YWPI_SettingsState {
public:
    YWPI_Session(int printErrors, int logErrors);
    explicit YWPI_Session(EvDebug* debug);
    ~YWPI_Session();

    // nYWDPORT; 8400 when missing or 0.
    unsigned long getYWDPort();
    unsigned long getEMSPort();
    unsigned long getEMCPort();
    unsigned long getJMPort();
    unsigned long getSMMLMPort();
    unsigned long getYWMLMPort();
    // Any value of the section into the caller's cache: the cache when not 0, else read (0 and
    // the reader's code after a failure).
    unsigned long getPortNumber(const char* value, unsigned long* cache);

    unsigned long getAttachTimeOut(bool refresh);
    unsigned long getDisconnectTimeOut(bool refresh);
    unsigned long getCSAuthenticationExpiration(bool refresh);
    // 1 to 100 (0 gives 1, above 100 gives 100); 40 and 30 when missing.
    unsigned long getRetryCount(bool refresh);
    unsigned long getRetryInterval(bool refresh);
    bool IsSendMesssageRetryEnabled(bool refresh);
    int getFileXferRSyncThresh();
    int getFileXferSHAThresh();
    bool IsPortCachingEnabled();
    bool IsSessionBlacklistEnabled();
    bool IsSessionBlacklistLoggingEnabled();
    unsigned long getSessionBlacklistExpirationTimeout();
    unsigned long getSessionBlacklistGraceAttempts();
    bool IsSessionInterfaceOverrideEnabled();
    unsigned long getSessionInterfacePairMapExpirationTimeout();
    bool getIsSessionPoolDisabled();
    bool getIsSessionLoggingDisabled();
    // AF_INET when missing or 1, AF_INET6 for 2, AF_UNSPEC otherwise.
    int GetPreferredIPFamily();
    bool IsAntiChatterFlagOn();
    // <application>_FDSETSZ; 0 when missing (or for a null name).
    int getFdsetSize(const char* application);
    int getFdsetSize();
    const char* getFileXferDirectory();

    // Writes the number; on success the cache takes it and it is returned, otherwise the cache
    // and the result are 0 and the reader's code is copied.
    unsigned long setField(const char* value, unsigned long number, unsigned long* cache);
    unsigned long setAttachTimeOut(unsigned long seconds);
    unsigned long setDisconnectTimeOut(unsigned long seconds);
    bool SendMsgRetry_SetEnabledFlag(bool enabled);
    // Clamped to 1..100 before writing; the caches are not touched.
    bool SendMsgRetry_SetRetryCount(unsigned long count);
    bool SendMsgRetry_SetRetryInterval(unsigned long seconds);

private:
    void initialize();

    std::string m_sSection;
    unsigned long m_ulYWDPort;
    unsigned long m_ulEMCPort;
    unsigned long m_ulSMMLMPort;
    unsigned long m_ulEMSPort;
    unsigned long m_ulJMPort;
    unsigned long m_ulYWMLMPort;
    unsigned long m_ulAttachTimeOut;
    unsigned long m_ulDisconnectTimeOut;
    unsigned long m_ulCSAuthenticationExpiration;
    unsigned long m_ulRetryCount;
    unsigned long m_ulRetryInterval;
    long long m_llSendMessageRetry;
    std::string m_sFileXferDirectory;
};
