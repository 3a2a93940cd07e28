#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#include <list>
#include <memory>
#include <string>

#include "YWOB.h"
#include "core/CZeError.h"
#include "files/FXFolderAt.h"
#include "files/FXSideFile.h"
#include "wrapper/YWClientBufferEntity.h"

class CCommandLineArguments;
class CFilterTerm;
class YWThread;
class YWBkpRstWrapper;

// One browse result.
struct PathItem {
    PathItem(const char* path, const char* objectId, const char* backupId, YWOB_ItemType type, int64_t time);

    std::string m_path;
    std::string m_objectId;
    std::string m_backupId;
    YWOB_ItemType m_type;
    int64_t m_time;
};

// One row of the application-type table: {type, name}.
struct SupportedAppType {
    int32_t type;
    const char* name;
};
// 89 rows; the last one, Z_UNSUPPORTED 0, ends the table.
extern const SupportedAppType clSupportedAppType[];
extern const size_t clSupportedAppTypeCount;

// The context of one restore call; the callbacks run on the client interface's restore thread
// while the restore path waits on `complete`.
struct RestoreInfo {
    explicit RestoreInfo(const std::string& name);

    std::string fileName;
    FILE* output = nullptr;
    // The restored file while its data come (output writes to it); a good end puts it at its
    // name, anything else removes it.
    FXSideFileAt sideFile;
    // Set: a side file that replaces a file goes to it at a good end, to be put in place with
    // others.
    FXSideFileBatch* batch = nullptr;
    std::atomic<bool> complete{false};
    std::atomic<bool> success{false};
    YWBkpRstWrapper* wrapper = nullptr;
    YWOB_RestoreCallbackInfo_t callbacks;
    // When a callback last began or ended (steady clock, milliseconds): a bad end after a
    // silence as long as the data time-out is the restore's time-out.
    std::atomic<int64_t> lastCallbackMs{0};
    // Why the object failed (0: it did not), set with complete.
    int32_t failureCode = 0;
    std::string failureText;
    // The first failure of the output on this side (a write, flush, sync, close or the commit:
    // its errno; 0: none). It fails the object whatever the server's end says.
    int outputError = 0;
    std::string outputText;
    // A callback of this object told the stream to ask the proxy for a stop.
    bool stopAsked = false;
    // Ended badly on the server's word alone: nothing failed on this side.
    bool cutByServer = false;
};

// Drives one data stream of an outside application through the client interface: configured
// from a command line or a command-line text, it backs up, restores or browses. It never ends
// its host process: a refusal is a returned error, with the exit code a command-line front end
// would use kept for getExitCode().
class YWBkpRstWrapper {
public:
    static constexpr uint32_t MODE_BACKUP = 0x1;
    static constexpr uint32_t MODE_RESTORE = 0x2;
    static constexpr uint32_t MODE_QUERY = 0x4;
    static constexpr uint32_t MODE_JOBSTART = 0x8;
    static constexpr uint32_t MODE_JOBSTART_RESTORE = 0x10;
    static constexpr int32_t DEFAULT_PROXY_PORT = 8400;
    // The job-start form's token is the job id followed by this suffix; the dump tool and the
    // proxy that receive the token know it.
    static constexpr char JOB_TOKEN_SUFFIX[] = "_ywj";
    // Fixed names outside programs use.
    static constexpr char QUIT_MARKER_PATH[] = "/tmp/YWBKPRSTWRAPPER_EXIT_IMMEDIATELY";
    static constexpr char STATUS_FIFO_PATH[] = "/tmp/YWBkpRstWrapper_read_fifo";

    YWBkpRstWrapper();
    ~YWBkpRstWrapper();
    YWBkpRstWrapper(const YWBkpRstWrapper&) = delete;
    YWBkpRstWrapper& operator=(const YWBkpRstWrapper&) = delete;

    // Reads the options, installs the log writer, creates the data entity and checks the
    // combination; a refusal is an EIO error.
    CZeError Initialize(CCommandLineArguments& args);

    // The application type of a name (case-blind), 0 when the table has no such name.
    static int32_t getAppType(const char* name);
    static int32_t getFSAppType();

    // The usage text as one error line of the process-wide writer.
    void usage();
    // Where a command-line tool would end: logs the usage text when asked and keeps the exit
    // code (nothing with the buffer entity). Returns; the caller returns its error.
    void exitFromHere(int32_t code, bool showUsage);
    int32_t getExitCode() const { return m_exitCode.load(); }
    // A run of the command-line tool (not of the C interface): it keeps exit codes and honours
    // the quit marker.
    bool isCommandLineRun() const;

    // Opens the session and carries out what the options asked for; with the buffer entity it
    // returns with what the C interface needs still open.
    CZeError Run();
    // The quit monitor's thread function (argument: the wrapper).
    static void* applicationQuitSignalMonitor(void* wrapper);
    // Stops and joins the quit monitor; nothing when none runs.
    void stopQuitMonitor();
    // Set once an honoured quit marker asked the run to end.
    bool isQuitting() const { return m_quit.load(); }

    void setMode(uint64_t mode) { m_mode.store((uint32_t)mode); }
    void setAppType(int type) { m_appType = type; }
    void setProxyPort(int port) { m_proxyPort = port; }
    void setProxyHost(const char* host);
    void setClientName(const char* name);
    void setInstanceName(const char* name);
    void setViewName(const char* name);
    void setGuid(const char* guid);
    void setQueryAllCycles(int all) { m_queryAllCycles = all != 0; }
    void setBrowseFromTime(int64_t seconds) { m_browseFromTime = seconds; }
    void setBrowseToTime(int64_t seconds) { m_browseToTime = seconds; }
    void setIndexPath(const char* path);
    // "<index path>/*/<name>": the name in every backup folder under the index path.
    void setFileName(const char* name);
    // "<index path>/<year>_<month>_<day>/<name>", today's date in UTC.
    void getAbsoluteIndexPathName(std::string& name);

    uint32_t getMode() const { return m_mode.load(); }
    const std::string& getGuid() const { return m_guid; }
    const std::string& getIndexPath() const { return m_indexPath; }
    std::list<PathItem>& getPathList() { return m_pathList; }
    bool isUsingStdInOut() const { return m_useStdInOut; }
    bool isStreamThreadActive() const;
    std::shared_ptr<YWClientBufferEntity> getClientBufferObjPtr() const { return m_clientBufferObj; }
    // A backup item is open (begun, not yet ended).
    bool hasOpenItem() const { return m_item != nullptr; }
    // Replaces the data entity; only while no stream thread holds it.
    void setClientBufferObj(std::shared_ptr<YWClientBufferEntity> entity) { m_clientBufferObj = std::move(entity); }

    // Restore callbacks; the context is a RestoreInfo. 0 goes on, 1 is an error on this side,
    // 2 says the reader closed the object before its end.
    static int32_t onItemHeader(void* context, const char* name, const char* objectId, YWOB_ItemType type,
                                YWOB_BackupItemAttributes_t* attributes, int64_t size);
    static int32_t onItemMetadate(void* context, YWOB_MetadataID id, char* data, uint64_t length);
    static int32_t onItemData(void* context, char* data, uint64_t length);
    static void onItemEof(void* context, int32_t status);
    static void endItem(RestoreInfo* info, int32_t status);

    // Backup data path. The tree walk's callback (context: the wrapper).
    static CZeError backupWalker(const char* folder, const char* name, bool isFolder, void* context);
    // One file or standard input as one item; 0, -1 for a null stream or a read error, or the
    // code of the first failing client-interface call. The stream is closed unless it is
    // standard input.
    int backupFile(FILE* stream, const char* path);
    // Begins an item for the C interface (job and stream started when missing); 0 or the code.
    int open(const char* name, const struct stat* status, const char* metadata, int dataType);
    // The bytes as data of the open item; 0 or -1 (the failure is on the entity).
    int writeBuffer(const char* bytes, int length);
    // Ends the open item (status 1 with the entity's error text when it carries one); outside
    // backup mode closes the entity's object for its reader.
    int close();
    // Sends the buffer entity's filled buffers as items, one per object; 0 or the failing code.
    int32_t backup();
    // Logs a failed client-interface call, records its code and text on the entity and
    // releases the error handle.
    void setErrorIntoEntityObj(const char* operation, YWOB_hError* error);
    // Starts the job and the stream when they are not running; 0 or the failing code (also
    // recorded on the entity).
    int startJobAndSession(int streamType);

    // Restore and browse data path. restore: 0, the refusal's code, or -1 when the item ended
    // as failed or the output could not be prepared (also recorded on the entity).
    int restore();
    // One request of restore; `cutByServer` tells that the object ended badly on the server's
    // word alone.
    int restoreOnce(bool& cutByServer);
    // 0, the browse's result, or -1 when a browsed file had no place below the destination
    // (each such file is logged and the others are restored); m_pathList holds what was found.
    int browseFilePath();
    static int32_t browseCallback(void* context, const char* path, const char* objectId, const char* backupId,
                                  YWOB_ItemType type, int64_t value);
    static void* streamThread(void* wrapper);
    // Starts the stream thread once; returns when it waits for its first object (at most 30 s).
    int startRestoreThread();
    // Sets the end of data, wakes the stream thread and joins it; nothing when none runs.
    void stopStreamThread();
    // Whether the stream thread is restoring an object, and a bounded wait until it is not.
    bool isRestoring() const { return m_restoring.load(); }
    bool waitRestoreIdle(unsigned long ms);
    bool isRestoreInterrupted() const { return m_restoreInterrupted.load(); }
    // Ends the stream thread, then what is still open of stream, job and session (in that
    // order); 0 or the first failing code.
    int endJobAndDeInit();

private:
    friend class YWBkpRstWrapperTest;

    // The item name of a path under the index path.
    std::string itemNameUnderIndex(const std::string& path, bool joinWhenOutside) const;
    // The filter term of m_filePattern, loaded once per pattern.
    bool matchesFilePattern(const std::string& path);

    // The comma-separated option text of the extended session open (empty: none).
    std::string sessionOptionText() const;
    // The ids line of the job-start form on standard output.
    void printIdsLine();
    // Makes the status FIFO ready, writes the ids line, then waits on the FIFO for the dump
    // tool's exit status text; 0, or -1 (logged; the exit code is 1).
    int waitForDumpStatus(std::string& status);
    // Whether the quit marker exists and is one we honour.
    bool quitMarkerHonoured();

    // The output of the browsed item m_restoreItemPath, below m_destPath; null (logged) when
    // it has no place there.
    FILE* openBrowsedOutput(FXSideFileAt& side);

    // The stream thread is done with its object (waiters are told).
    void setRestoreIdle();

    // The EIO refusal of Initialize, logged as an error first.
    CZeError refuse(const char* text, bool exitHere);

    // The C interface sets the mode per call while the quit monitor reads it.
    std::atomic<uint32_t> m_mode{0};
    int32_t m_proxyPort = 0;
    int32_t m_clientId = 0;
    int32_t m_instanceId = 0;
    int32_t m_backupsetId = 0;
    int32_t m_appId = 0;
    int32_t m_pellarumId = 0;
    int32_t m_appType = 0;
    int32_t m_copyPrecedence = 0;
    bool m_fullBackup = true;
    bool m_useStdInOut = false;
    bool m_isDirectory = false;
    bool m_queryAllCycles = false;
    std::atomic<bool> m_restoreInterrupted{false};
    std::string m_kelvrondToken;
    YWOB_session_t* m_session = nullptr;
    YWOB_hJob* m_job = nullptr;
    YWOB_hStream* m_stream = nullptr;
    YWOB_hItem* m_item = nullptr;
    uint32_t m_jobID = 0;
    int16_t m_streamCount = 0;
    int64_t m_browseFromTime = 0;
    int64_t m_browseToTime = 0;
    std::string m_clientName;
    std::string m_proxyHost;
    std::string m_instanceName;
    std::string m_backupsetName;
    std::string m_subclientName;
    std::string m_fileName;
    std::string m_guid;
    std::string m_jobToken;
    std::string m_destPath;
    // The destination folder of a browse restore, opened once per run: every object is made
    // below it, none reopens it by path.
    FXFolderAt m_destFolder;
    // Its device and inode, taken once it is open: what an open folder is never changes.
    dev_t m_destDevice = 0;
    ino_t m_destInode = 0;
    std::string m_indexPath;
    std::string m_filePattern;
    std::string m_viewName;
    std::string m_conf;
    std::list<PathItem> m_pathList;
    std::shared_ptr<YWThread> m_quitMonitorThread;
    bool m_prepipelineDedup = true;
    std::shared_ptr<YWThread> m_streamThread;
    std::shared_ptr<YWClientBufferEntity> m_clientBufferObj;
    std::atomic<int32_t> m_exitCode{0};
    std::atomic<bool> m_quit{false};
    // The quit monitor's stop request and its poll sleep.
    std::mutex m_quitMutex;
    std::condition_variable m_quitCondition;
    bool m_stopQuitMonitor = false;
    bool m_markerIgnoredLogged = false;
    std::shared_ptr<CFilterTerm> m_filterTerm;
    std::string m_filterTermPattern;
    // The browsed item the wrapper's own restore writes (its path under m_destPath).
    std::string m_restoreItemPath;
    bool m_restoringBrowsedItem = false;
    // The last restore found no place for its output; the browse counts such objects.
    // Browsed files whose restore failed; the browse goes on and then fails.
    int m_failedRestores = 0;
    // The last object asked the proxy for a stop. The stop names no object: read late by the
    // proxy, it ends the next object asked for on this job.
    bool m_stopMayBeLate = false;
    // Browsed files, new or replacing files, put in place as a group: a batch at a time and what
    // is left when the browse ends.
    FXSideFileBatch m_replacedFiles;
    void flushReplacedFiles(bool inBackground = false);
    // The stream thread tells its start-up here.
    std::mutex m_streamMutex;
    std::condition_variable m_streamCondition;
    bool m_streamWaiting = false;
    std::atomic<bool> m_restoring{false};
    std::atomic<pid_t> m_streamTid{0}; // the stream thread's task, for its tests
    // Restores the client interface never ended although we stopped waiting for them: their
    // callbacks may still run, so their contexts live as long as the wrapper.
    std::vector<std::unique_ptr<RestoreInfo>> m_abandonedRestores;
};

// The error-report callback given to the session open.
void reportError(void* context, int32_t code, const char* text);
