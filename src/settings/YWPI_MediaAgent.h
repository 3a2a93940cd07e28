#pragma once
#include <string>

#include "settings/YWPI_PlatformBase.h"

class EvDebug;

// Settings of the media-agent role (role 2): the indexing account and index-cache folders of
// each client it serves (section "Machines\<client>"), the roles enabled on the agent, and the
// tuning of its data mover and tape handling (section "MediaAgent").
//
// The per-client operations return 0, -1 for a null argument or a client name that is not one
// plain key component (nothing read or written), or the reader's error code after a failure.
class YWPI_MediaAgent : public YWPI_PlatformBase {
public:
    YWPI_MediaAgent();
    explicit YWPI_MediaAgent(EvDebug* debug);
    ~YWPI_MediaAgent();

    long long setIndexingUserName(const char* client, char* name);
    // Stored protected (form 8 where the machine asks for it).
    long long setIndexingUserPwd(const char* client, char* password);
    long long getIndexingUserName(const char* client, char* buffer, int size);
    // The clear password into buffer when it fits with its NUL (else the buffer stays empty and
    // the result is -4). A value written in plain text by an earlier release is returned as it
    // stands and then stored protected.
    long long getIndexingUserPwd(const char* client, char* buffer, int size);
    long long setIndexCacheDirectory(const char* client, const char* value, const char* directory);
    long long setIndexLogsCacheDirectory(const char* client, const std::string& directory);

    // Role-gated; the directory read on every call, null on failure.
    const char* getIndexCacheDirectory(const char* client, const char* value, std::string& directory);
    const char* getIndexCacheDirectory(const char* client);
    bool getIndexCacheDirectory(const char* client, char* buffer, unsigned long size);
    // INDEXLOGSCACHE, else dFSINDEXCACHE.
    bool getIndexLogsCacheDirectory(const char* client, std::string& directory);

    bool setMediaAgentRoles(int mask);
    bool getMediaAgentRoles(int& mask);
    // enabled: the stored mask shares a bit with mask.
    bool areRolesEnabledOnMA(int mask, bool& enabled);

    // Tuning, role-gated; "-1" is all bits set.
    unsigned long getICLCheckIntervalInMinutes();
    unsigned long IsICLCheckingDisabled();
    unsigned long getYWMAResyncTime(bool refresh);
    unsigned long getCloseChunkTimeout(bool refresh);
    // Without refresh always 0: the cache is reset at every call.
    unsigned long getDoNotCheckForEndofTapeAfterSeek(bool refresh);
    unsigned long getOrvantaCalculatedSpace(bool refresh);
    unsigned long getDMMaxMountRetry(bool refresh);
    unsigned long getDMMaxRetrySleepTime(bool refresh);
    unsigned long getDMMaxReadRetry();
    bool getDMCloseChunkImmediately();
    bool getDMDoNotWriteToMedia();
    unsigned long getDMWaitTimeBeforeChunkClose();
    unsigned long IsFileMarkCachingDisabled(bool refresh);
    unsigned long getJobMgrUpdataTimeInterval(bool unused);
    bool getDoNotFailCleaningReq();
    bool getSyncWriteFileMark();
    // A stored 4294967295 reads as -1, like a failed read.
    int getStandaloneMountThreshold();
    unsigned long getSCSIUpdateIntervalSeconds();
    unsigned long getDataPathUpdateIntervalMinutes();
    bool getDisableTapeAlert();
    const char* getPrePostDriveCommandFileName();
    const char* getConfigDirectory();

private:
    void clear();
    // -1 (also the error code) unless client is one plain key component.
    bool refusedClient(const char* client);
    // 0, or the reader's error code copied into the object.
    long long outcome(bool ok);

    std::string m_sIndexCacheDirectory;
    std::string m_sPrePostDriveCommandFileName;
    unsigned long m_ulResyncTime;
    unsigned long m_ulCloseChunkTimeout;
    unsigned long m_ulEndOfTape;
    unsigned long m_ulCalculatedSpace;
    unsigned long m_ulFileMarkCaching;
    unsigned long m_ulMaxMountRetry;
    unsigned long m_ulRetrySleepTime;
};
