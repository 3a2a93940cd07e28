#pragma once
#include <list>
#include <string>

#include "registry/YWPlatformInfo.h"

class EvDebug;

// One application's line of the clients report; numbers start at 0, texts empty.
struct ywpiAppInfo {
    int appId = 0;
    std::string displayName;
    long lastBackupStartTime = 0;
    long lastSuccessfulBackupTime = 0;
    long nextBackupTime = 0;
    unsigned long long lastBackupSuccessFiles = 0;
    unsigned long long lastBackupFailedFiles = 0;
    unsigned long long lastBackupBytes = 0;
    int lastBackupJobId = 0;
    int lastBackupJobStatus = 0;
    int backupJobStartedStatus = 0;
    int backupJobState = 0;
    int runningJobId = 0;
    int runningJobPid = 0;
    std::string runningJobProcessName;
    long phaseStartTime = 0;
    long serverElapsedTime = 0;
    int perfctrJobPhase = 0;
    unsigned long long perfctrJobPerf = 0;
    std::string perfctrCurrFile;
    int perfctrPercent = 0;
    unsigned long long perfctrFilesCount = 0;
    unsigned long long perfctrFilesCountTot = 0;
    unsigned long long perfctrBytesCount = 0;
    unsigned long long perfctrBytesCountTot = 0;
    unsigned long noJobReason = 0;
};

// The job information store: one registry record per application below "Jobinfo" of the focus
// instance (its running job, last backup, next backup, performance counters and why no job
// runs), shared by every process of the instance. Every operation returns true on success; a
// failure leaves its code and text in lastError and lastErrorText, which a success does not
// reset. No lock: an object is used by one thread at a time, and a record's several values are
// not written atomically.
class YWPI_Jobinfo {
public:
    YWPI_Jobinfo(int printErrors, int logErrors);
    explicit YWPI_Jobinfo(EvDebug* log);
    ~YWPI_Jobinfo();

    void initialize();
    void setLastError(int code, std::string text);
    std::string uintToStr(int id);
    int strToUint(std::string text);

    // Records ------------------------------------------------------------------------------
    bool getAppList(std::list<int>& ids);
    bool isAppIdPresent(int appId);

    // Values -------------------------------------------------------------------------------
    bool getDisplayName(int appId, std::string& name);
    bool getJob(int appId, int& runningJobId);
    bool getBackupJobState(int appId, int& state);
    bool getJobPhaseCnt(int appId, int& count);
    bool getLastBackupStartTime(int appId, long& time);
    bool getLastSuccessfulBackupTime(int appId, long& time);
    bool getNextBackupTime(int appId, long& time);
    bool getPhaseStartTime(int appId, long& time);
    bool getServerElapsedTime(int appId, long& time);
    bool getLastBackupBytes(int appId, unsigned long long& bytes);
    bool getNoJobReason(int appId, unsigned long& reason);
    bool getLastBackupFiles(int appId, unsigned long long& successFiles, unsigned long long& failedFiles);
    bool getBackupJobStartedStatus(int appId, int& runningJobId, int& startedStatus);
    bool getLastBackupJobStatus(int appId, int& lastJobId, int& lastJobStatus);
    bool getCurrFile(int appId, std::string& file);

    bool setDisplayName(int appId, std::string name);
    bool setBackupJobState(int appId, int state);
    bool setJobPhaseCnt(int appId, int count);
    bool setLastBackupStartTime(int appId, long time);
    bool setLastSuccessfulBackupTime(int appId, long time);
    bool setNextBackupTime(int appId, long time);
    bool setPhaseStartTime(int appId, long time);
    bool setServerElapsedTime(int appId, long time);
    bool setLastBackupBytes(int appId, unsigned long long bytes);
    bool setNoJobReason(int appId, unsigned long reason);
    bool clearNoJobReason(int appId);
    bool setLastBackupFiles(int appId, unsigned long long successFiles, unsigned long long failedFiles);
    bool setBackupJobStartedStatus(int appId, int runningJobId, int startedStatus);
    bool setLastBackupJobStatus(int appId, int lastJobId, int lastJobStatus);
    // No presence check: writing the current file of a missing record creates it.
    bool setCurrFile(int appId, const std::string& file);

    // Lifecycle ----------------------------------------------------------------------------
    bool addApp(int appId, const char* displayName, long lastBackupStartTime);
    bool addJob(int appId, int jobId, int pid, const char* processName);
    bool deleteJob(int appId);
    bool deleteApp(int appId);
    bool deleteAppAll();
    bool isAnyBackupRunning(int& running);
    bool getAppIdFromJobId(int jobId, int& appId);

    // Counters, no-job texts and the report ------------------------------------------------
    bool getPerfctrs(int appId, int* jobPhase, unsigned long long* jobPerf, int* percent,
                     unsigned long long* filesCount, unsigned long long* filesCountTot,
                     unsigned long long* bytesCount, unsigned long long* bytesCountTot);
    // mask: 0x01 job phase, 0x02 job performance, 0x04 percent, 0x08 files, 0x10 files in total,
    // 0x20 bytes, 0x40 bytes in total.
    bool setPerfctrs(int appId, int jobPhase, unsigned long long jobPerf, int percent, unsigned long long filesCount,
                     unsigned long long filesCountTot, unsigned long long bytesCount,
                     unsigned long long bytesCountTot, int mask);
    bool setPerfctrs(int appId, int* jobPhase, unsigned long long* jobPerf, int* percent,
                     unsigned long long* filesCount, unsigned long long* filesCountTot,
                     unsigned long long* bytesCount, unsigned long long* bytesCountTot);
    bool getNoJobReasonAddlInfo(int appId, int index, std::string& text);
    bool setNoJobReasonAddlInfo(int appId, int count, const char** texts);
    bool clearNoJobReasonAddlInfo(int appId);
    bool getClientsInfo(std::list<ywpiAppInfo>& apps);

    const char* section;
    YWPlatformInfo platformInfo;
    int lastError;
    std::string lastErrorText;
};
