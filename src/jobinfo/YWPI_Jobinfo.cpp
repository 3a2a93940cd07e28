/*
 * Keeps one registry record per backup application under "Jobinfo/<id>", holding its name, times,
 * last results, running job and progress counters. The public methods build a short-lived Record,
 * which forms the registry names, performs the reads and writes and turns a failure into an error
 * code and text in the store. Most setters first check that the record exists, so addApp has to
 * come before them, and addJob before the counters can be read or written. Methods return false on
 * failure; the stored error is not cleared by a later success.
 */
#include "jobinfo/YWPI_Jobinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Ids are printed as unsigned, so -1 becomes "4294967295". That is ten digits at most, which fits
// the buffer.
std::string idText(int id)
{
    char text[16];
    snprintf(text, sizeof(text), "%u", static_cast<unsigned>(id));
    return text;
}

// One record's two names and the store's error state. Numbers go by key ("~/Jobinfo/<id>"),
// 64-bit numbers by section ("Jobinfo/<id>"); texts are written by key and read by section.
// The registry takes both names for one key.
class Record {
public:
    // For app 7 the two names are "~/Jobinfo/7" and "Jobinfo/7". Nothing is read or created here,
    // so a Record may be built for an id that does not exist.
    Record(YWPI_Jobinfo& store, int appId)
        : m_store(store), m_info(store.platformInfo), m_appId(appId), m_id(idText(appId)),
          m_key("~/Jobinfo/" + m_id), m_section("Jobinfo/" + m_id)
    {
    }

    bool getInt(const char* field, int* number) { return m_info.getRegInt(m_key.c_str(), field, number); }
    bool getWide(const char* field, unsigned long long* number)
    {
        return m_info.getLongLong(m_section.c_str(), field, number);
    }
    bool getText(const char* field, std::string* text) { return m_info.getString(m_section.c_str(), field, text); }
    bool setInt(const char* field, int number) { return m_info.setRegInt(m_key.c_str(), field, number); }
    bool setWide(const char* field, unsigned long long number)
    {
        return m_info.setLongLong(m_section.c_str(), field, number);
    }
    bool setText(const char* field, const char* text) { return m_info.setRegString(m_key.c_str(), field, text); }

    // A 64-bit value through the getter's own type: the stored text is the unsigned form, so
    // a negative time written by a setter reads back as itself.
    template <typename T>
    bool getWideAs(const char* field, T& value)
    {
        // Reads into a local first, so value keeps its old content when the read fails. A stored
        // 18446744073709551615 comes back as -1 when T is long.
        unsigned long long number = 0;
        if (!getWide(field, &number))
            return false;
        value = static_cast<T>(number);
        return true;
    }

    // The accessor's code as its last call left it, low 32 bits.
    int code() const { return static_cast<int>(static_cast<uint32_t>(m_info.getLastErrorCode())); }

    // Returns false in every case, so a caller can record the error and leave in one statement.
    bool fail(const std::string& text, int code)
    {
        m_store.setLastError(code, text);
        return false;
    }
    bool failWithId(const char* text, int code) { return fail(text + m_id, code); }

    // Looks the id up in the registry's list on each call. If the list itself cannot be read, the
    // error from getAppList is replaced by the not-present text with code 0.
    bool present(const char* notPresentText)
    {
        if (m_store.isAppIdPresent(m_appId))
            return true;
        return failWithId(notPresentText, 0);
    }

    // The frame of a setter: presence, the writes, one failure text (followed by the id when
    // withId) with code 0 or the accessor's code.
    template <typename Write>
    bool update(const char* notPresentText, Write write, const char* failText, bool withId, bool accessorCode)
    {
        // Checking first means that a setter for an unknown id writes nothing.
        if (!present(notPresentText))
            return false;
        if (write())
            return true;
        // The accessor keeps just the code of its last call, so it is fetched before anything else
        // can use the accessor.
        int failCode = accessorCode ? code() : 0;
        return withId ? failWithId(failText, failCode) : fail(failText, failCode);
    }

    // The frame of a getter: the reads, one failure text.
    template <typename Read>
    bool read(Read reads, const char* failText, bool withId, bool accessorCode)
    {
        // There is no presence check here: an absent record shows up as a failed read and gets the
        // same text as an absent field.
        if (reads())
            return true;
        int failCode = accessorCode ? code() : 0;
        return withId ? failWithId(failText, failCode) : fail(failText, failCode);
    }

    // The counters a new job starts from, in two runs (the lifecycle writes other values
    // between them).
    bool clearPhaseCounters()
    {
        // The chain stops at the first failed write. addApp, addJob and deleteJob treat a false
        // result as a broken record and delete it.
        return setInt("nPerfctrJobPhase", 0) && setWide("nPerfctrJobPerf", 0) && setText("sPerfctrCurrFile", "") &&
               setInt("nPerfctrPercent", 0);
    }
    bool clearCountCounters()
    {
        return setWide("nPerfctrFilesCount", 0) && setWide("nPerfctrFilesCountTot", 0) &&
               setWide("nPerfctrBytesCount", 0) && setWide("nPerfctrBytesCountTot", 0);
    }

    const std::string& id() const { return m_id; }

private:
    // A Record refers to the store and its accessor without owning them, so it must not outlive
    // the store.
    YWPI_Jobinfo& m_store;
    YWPlatformInfo& m_info;
    int m_appId;
    // m_key and m_section are built from m_id, and members are initialised in the order of
    // declaration, so m_id has to stay ahead of them.
    std::string m_id;
    std::string m_key;
    std::string m_section;
};

// The value behind a counter's pointer, its bit added to mask; a null pointer gives 0.
template <typename T>
T selected(const T* value, int bit, int& mask)
{
    // The bit stays clear for a null pointer, so the 0 returned here is not written by
    // setPerfctrs.
    if (value == nullptr)
        return 0;
    mask |= bit;
    return *value;
}

// Names for the two trailing flags of Record::read and Record::update, which would otherwise be
// bare true and false at each call.
const bool kWithId = true;
const bool kNoId = false;
const bool kAccessorCode = true;
const bool kCodeZero = false;

} // namespace

// ---------------------------------------------------------------------------------------------
// Object and conversions

YWPI_Jobinfo::YWPI_Jobinfo(int printErrors, int logErrors) : platformInfo(printErrors, logErrors)
{
    initialize();
}

YWPI_Jobinfo::YWPI_Jobinfo(EvDebug* log) : platformInfo(log)
{
    initialize();
}

YWPI_Jobinfo::~YWPI_Jobinfo() {}

void YWPI_Jobinfo::initialize()
{
    // Both constructors come through here, so a new store starts with error code 0.
    lastError = 0;
    section = "Jobinfo";
}

// Holds the latest failure only. Methods that call others may overwrite an inner error with their
// own text, and a success leaves the old error in place, so read it only after a false result.
void YWPI_Jobinfo::setLastError(int code, std::string text)
{
    lastError = code;
    lastErrorText = std::move(text);
}

std::string YWPI_Jobinfo::uintToStr(int id)
{
    return idText(id);
}

// The inverse of idText: "4294967295" is parsed as an unsigned number and its low 32 bits give -1
// again. Text that does not start with a number gives 0.
int YWPI_Jobinfo::strToUint(std::string text)
{
    // What atoi gives on the 64-bit target, without its undefined out-of-range conversion.
    unsigned long value = strtoul(text.c_str(), nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(value));
}

// ---------------------------------------------------------------------------------------------
// Records

bool YWPI_Jobinfo::getAppList(std::list<int>& ids)
{
    std::list<std::string> names;
    if (!platformInfo.getSubKeys("Jobinfo", &names)) {
        setLastError(static_cast<int>(static_cast<uint32_t>(platformInfo.getLastErrorCode())),
                     "Error enumerating sub keys of jobinfo base");
        return false;
    }
    // The ids are appended and the list is not emptied first, so callers pass an empty one.
    for (const std::string& name : names)
        ids.push_back(strToUint(name));
    return true;
}

// False can mean that the id is absent or that the list could not be read; in the second case
// getAppList has recorded an error. Each call enumerates all the records.
bool YWPI_Jobinfo::isAppIdPresent(int appId)
{
    std::list<int> ids;
    if (!getAppList(ids))
        return false;
    for (int id : ids) {
        if (id == appId)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Getters

bool YWPI_Jobinfo::getDisplayName(int appId, std::string& name)
{
    Record r(*this, appId);
    return r.read([&] { return r.getText("sDisplayName", &name); }, "Error getting DisplayName for this AppId ",
                  kWithId, kCodeZero);
}

// A job id of 0 means that no job is running. addJob, the counter methods and isAnyBackupRunning
// all rest on this.
bool YWPI_Jobinfo::getJob(int appId, int& runningJobId)
{
    Record r(*this, appId);
    return r.read([&] { return r.getInt("nRunningJobId", &runningJobId); }, "Error getting job for this AppId: ",
                  kWithId, kCodeZero);
}

bool YWPI_Jobinfo::getBackupJobState(int appId, int& state)
{
    Record r(*this, appId);
    return r.read([&] { return r.getInt("nBackupJobState", &state); }, "Can't get BackupJobState", kNoId,
                  kCodeZero);
}

bool YWPI_Jobinfo::getJobPhaseCnt(int appId, int& count)
{
    Record r(*this, appId);
    return r.read([&] { return r.getInt("nBackupJobPhaseCnt", &count); },
                  "Error getting job phase Count for this AppId: ", kWithId, kCodeZero);
}

// The times are stored as 64-bit numbers and converted to long by getWideAs. On failure these time
// getters record the accessor's own code, where most other getters record 0.
bool YWPI_Jobinfo::getLastBackupStartTime(int appId, long& time)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nLastBackupStartTime", time); },
                  "Error getting lastBackupStartTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::getLastSuccessfulBackupTime(int appId, long& time)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nLastSuccessfulBackupTime", time); },
                  "Error getting LastSuccessfulBackupTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::getNextBackupTime(int appId, long& time)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nNextBackupTime", time); }, "Error getting NextBackupTime for app: ",
                  kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::getPhaseStartTime(int appId, long& time)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nPhaseStartTime", time); }, "Error getting phaseStartTime for app: ",
                  kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::getServerElapsedTime(int appId, long& time)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nServerElapsedTime", time); },
                  "Error getting serverElapsedTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::getLastBackupBytes(int appId, unsigned long long& bytes)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWide("nLastBackupBytes", &bytes); }, "Can't get lastBackupBytes.", kNoId,
                  kCodeZero);
}

// Goes through getWideAs because unsigned long and unsigned long long are distinct types even
// where they have the same size, so the address of reason could not be passed directly.
bool YWPI_Jobinfo::getNoJobReason(int appId, unsigned long& reason)
{
    Record r(*this, appId);
    return r.read([&] { return r.getWideAs("nNojobReason", reason); }, "Error getting NoJobReason for this AppId: ",
                  kWithId, kCodeZero);
}

// The two fields are read in turn. If the second read fails, successFiles may already hold the new
// value although the result is false.
bool YWPI_Jobinfo::getLastBackupFiles(int appId, unsigned long long& successFiles, unsigned long long& failedFiles)
{
    Record r(*this, appId);
    return r.read(
        [&] {
            return r.getWide("nLastBackupSuccessFiles", &successFiles) &&
                   r.getWide("nLastBackupFailedFiles", &failedFiles);
        },
        "Can't get lastBackupFiles.", kNoId, kCodeZero);
}

bool YWPI_Jobinfo::getBackupJobStartedStatus(int appId, int& runningJobId, int& startedStatus)
{
    Record r(*this, appId);
    // The status goes through a local, so startedStatus changes only when both reads succeed.
    // runningJobId is filled directly and may have changed even on failure.
    int status = 0;
    if (!r.read([&] { return r.getInt("nRunningJobId", &runningJobId) && r.getInt("nBackupJobStartedStatus", &status); },
                "Can't get BackupJobStartedStatus", kNoId, kCodeZero))
        return false;
    startedStatus = status;
    return true;
}

// Works like getBackupJobStartedStatus: lastJobStatus is assigned after both reads have succeeded,
// lastJobId as soon as it is read.
bool YWPI_Jobinfo::getLastBackupJobStatus(int appId, int& lastJobId, int& lastJobStatus)
{
    Record r(*this, appId);
    int status = 0;
    if (!r.read([&] { return r.getInt("nLastBackupJobId", &lastJobId) && r.getInt("nLastBackupJobStatus", &status); },
                "Can't get lastBackupStatus", kNoId, kCodeZero))
        return false;
    lastJobStatus = status;
    return true;
}

// Returns the accessor's plain result and records no error; getClientsInfo adds its own text when
// this fails.
bool YWPI_Jobinfo::getCurrFile(int appId, std::string& file)
{
    return Record(*this, appId).getText("sPerfctrCurrFile", &file);
}

// ---------------------------------------------------------------------------------------------
// Setters

bool YWPI_Jobinfo::setDisplayName(int appId, std::string name)
{
    Record r(*this, appId);
    return r.update("Can't setDisplayName. AppId not present: ",
                    [&] { return r.setText("sDisplayName", name.c_str()); },
                    "Error setting DisplayName for this AppId: ", kWithId, kCodeZero);
}

bool YWPI_Jobinfo::setBackupJobState(int appId, int state)
{
    Record r(*this, appId);
    return r.update("Can't set BackupJobState. AppId not present: ",
                    [&] { return r.setInt("nBackupJobState", state); }, "Can't set BackupJobState", kNoId, kCodeZero);
}

bool YWPI_Jobinfo::setJobPhaseCnt(int appId, int count)
{
    Record r(*this, appId);
    return r.update("Can't get job. AppId not present: ", [&] { return r.setInt("nBackupJobPhaseCnt", count); },
                    "Error setting job phase Count for this AppId: ", kWithId, kCodeZero);
}

// The cast stores a negative time in its unsigned form, and getLastBackupStartTime converts it
// back, so -1 survives the round trip. The other time setters do the same.
bool YWPI_Jobinfo::setLastBackupStartTime(int appId, long time)
{
    Record r(*this, appId);
    return r.update("Can't set lastBackupStartTime. AppId not present: ",
                    [&] { return r.setWide("nLastBackupStartTime", static_cast<unsigned long long>(time)); },
                    "Error setting lastBackupStartTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::setLastSuccessfulBackupTime(int appId, long time)
{
    Record r(*this, appId);
    return r.update("Can't set LastSuccessfulBackupTime. AppId not present: ",
                    [&] { return r.setWide("nLastSuccessfulBackupTime", static_cast<unsigned long long>(time)); },
                    "Error setting LastSuccessfulBackupTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::setNextBackupTime(int appId, long time)
{
    Record r(*this, appId);
    return r.update("Can't setNextBackupTime. AppId not present: ",
                    [&] { return r.setWide("nNextBackupTime", static_cast<unsigned long long>(time)); },
                    "Error setting nextBackupTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::setPhaseStartTime(int appId, long time)
{
    Record r(*this, appId);
    return r.update("Can't set phaseStartTime. AppId not present: ",
                    [&] { return r.setWide("nPhaseStartTime", static_cast<unsigned long long>(time)); },
                    "Error setting phaseStartTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::setServerElapsedTime(int appId, long time)
{
    Record r(*this, appId);
    return r.update("Can't set nServerElapsedTime. AppId not present: ",
                    [&] { return r.setWide("nServerElapsedTime", static_cast<unsigned long long>(time)); },
                    "Error setting serverElapsedTime for app: ", kWithId, kAccessorCode);
}

bool YWPI_Jobinfo::setLastBackupBytes(int appId, unsigned long long bytes)
{
    Record r(*this, appId);
    return r.update("Can't set lastBackupBytes. AppId not present: ",
                    [&] { return r.setWide("nLastBackupBytes", bytes); }, "Can't set lastBackupBytes.", kNoId,
                    kCodeZero);
}

bool YWPI_Jobinfo::setNoJobReason(int appId, unsigned long reason)
{
    Record r(*this, appId);
    return r.update("Can't set NoJobReason job. AppId not present: ",
                    [&] { return r.setWide("nNojobReason", reason); }, "Error setting NoJobReason for this AppId: ",
                    kWithId, kCodeZero);
}

// Clearing means storing 0, so the field stays readable and getNoJobReason succeeds with 0.
bool YWPI_Jobinfo::clearNoJobReason(int appId)
{
    return setNoJobReason(appId, 0);
}

// The success count is written first. If the second write fails, the new success count stays
// beside the old failure count.
bool YWPI_Jobinfo::setLastBackupFiles(int appId, unsigned long long successFiles, unsigned long long failedFiles)
{
    Record r(*this, appId);
    return r.update(
        "Can't set lastBackupFiles. AppId not present: ",
        [&] {
            return r.setWide("nLastBackupSuccessFiles", successFiles) &&
                   r.setWide("nLastBackupFailedFiles", failedFiles);
        },
        "Can't set lastBackupFiles.", kNoId, kCodeZero);
}

// Writes the same nRunningJobId field that getJob reads. A non-zero id here therefore makes addJob
// refuse a new job and opens the counters, and 0 makes the app count as idle.
bool YWPI_Jobinfo::setBackupJobStartedStatus(int appId, int runningJobId, int startedStatus)
{
    Record r(*this, appId);
    return r.update(
        "Can't set BackupJobStartedStatus. AppId not present: ",
        [&] { return r.setInt("nRunningJobId", runningJobId) && r.setInt("nBackupJobStartedStatus", startedStatus); },
        "Can't set BackupJobStartedStatus", kNoId, kCodeZero);
}

bool YWPI_Jobinfo::setLastBackupJobStatus(int appId, int lastJobId, int lastJobStatus)
{
    Record r(*this, appId);
    return r.update(
        "Can't set lastBackupStatus. AppId not present: ",
        [&] { return r.setInt("nLastBackupJobId", lastJobId) && r.setInt("nLastBackupJobStatus", lastJobStatus); },
        "Can't set lastBackupStatus", kNoId, kCodeZero);
}

// Unlike the other setters this one makes no presence check and records no error; the result of
// the write is all the caller gets.
bool YWPI_Jobinfo::setCurrFile(int appId, const std::string& file)
{
    return Record(*this, appId).setText("sPerfctrCurrFile", file.c_str());
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool YWPI_Jobinfo::addApp(int appId, const char* displayName, long lastBackupStartTime)
{
    Record r(*this, appId);
    // The base key must exist before isAppIdPresent can enumerate the records below it.
    if (!platformInfo.createRegKey("~/Jobinfo"))
        return r.fail("Error creating/opening Jobinfo base key", r.code());
    // An existing record is deleted and built anew, so no field of an earlier one survives. When
    // the deletion fails, deleteApp has already recorded the error.
    if (isAppIdPresent(appId) && !deleteApp(appId))
        return false;
    // The record key has to exist before the fields are written, because the setters called below
    // check that the id is present.
    if (!platformInfo.createRegKey(("~/Jobinfo/" + r.id()).c_str()))
        return r.failWithId("Error creating appId key:", r.code());
    // Each field gets a starting value, which lets the getters succeed on a record that has had no
    // job yet. The chain stops at the first failure. The additional no-job texts and their count
    // are not among these fields; setNoJobReasonAddlInfo creates them.
    bool written = r.setText("sDisplayName", displayName != nullptr ? displayName : "") &&
                   setLastBackupStartTime(appId, lastBackupStartTime) && setLastSuccessfulBackupTime(appId, 0) &&
                   setBackupJobStartedStatus(appId, 0, 0) && setNextBackupTime(appId, 0) &&
                   setBackupJobState(appId, 0) && setPhaseStartTime(appId, 0) && setServerElapsedTime(appId, 0) &&
                   r.setInt("nRunningJobId", 0) && r.setInt("nRunningJobPid", 0) &&
                   r.setText("nRunningJobProcessName", "") && r.clearPhaseCounters() &&
                   r.setWide("nLastBackupSuccessFiles", 0) && r.setWide("nLastBackupFailedFiles", 0) &&
                   r.setWide("nLastBackupBytes", 0) && r.setInt("nLastBackupJobId", 0) &&
                   r.setInt("nLastBackupJobStatus", 0) && r.clearCountCounters() && clearNoJobReason(appId);
    if (written)
        return true;
    // A half-written record is not left behind; the caller creates it again.
    deleteApp(appId);
    return r.failWithId("Error creating one or more field(s) for appId:", r.code());
}

// Registers a running job in an existing record. The counters, the phase and elapsed times, the
// next backup time and the no-job reason start again from 0, while the results of the last backup
// are kept.
bool YWPI_Jobinfo::addJob(int appId, int jobId, int pid, const char* processName)
{
    Record r(*this, appId);
    if (!r.present("Can't add job. AppId not present: "))
        return false;
    int running = 0;
    // One job per app: with job 12 registered, adding 13 is refused and the record stays as it is.
    if (getJob(appId, running) && running != 0)
        return r.fail("Can't add jobid " + idText(jobId) + " to appid " + r.id() + " because a job already exists:" +
                          idText(running),
                      0);
    bool written = setPhaseStartTime(appId, 0) && setServerElapsedTime(appId, 0) && setNextBackupTime(appId, 0) &&
                   r.setInt("nRunningJobId", jobId) && r.setInt("nRunningJobPid", pid) &&
                   r.setText("nRunningJobProcessName", processName != nullptr ? processName : "") &&
                   r.clearPhaseCounters() && r.clearCountCounters() && clearNoJobReason(appId);
    if (written)
        return true;
    // A partly written job takes the whole app record with it, not just the job fields, so the
    // caller has to start again with addApp.
    deleteApp(appId);
    return r.fail("Error creating one or more field(s) for appId:" + r.id() + ". JobId:" + idText(jobId), r.code());
}

// Clears the process data, the phase and elapsed times and the counters, and leaves the
// last-backup fields, the next backup time and the no-job reason alone. As in addJob, a failed
// write removes the whole record.
bool YWPI_Jobinfo::deleteJob(int appId)
{
    Record r(*this, appId);
    if (!r.present("Can't delete job. AppId not present: "))
        return false;
    bool written = setPhaseStartTime(appId, 0) && setServerElapsedTime(appId, 0) && r.setInt("nRunningJobPid", 0) &&
                   r.setText("nRunningJobProcessName", "") && r.clearPhaseCounters() && r.clearCountCounters();
    if (written)
        return true;
    deleteApp(appId);
    return r.failWithId("Error creating one or more field(s) for appId:", r.code());
}

// Makes no presence check of its own; the outcome is that of the key deletion. addApp, addJob and
// deleteJob also use it to drop a record they could not finish.
bool YWPI_Jobinfo::deleteApp(int appId)
{
    Record r(*this, appId);
    if (platformInfo.delRegKey(("~/Jobinfo/" + r.id()).c_str()))
        return true;
    return r.failWithId("Error deleting app:", r.code());
}

// The ids are gathered before the first deletion, so the enumeration is not disturbed. The loop
// stops at the first failure, with the earlier records already gone.
bool YWPI_Jobinfo::deleteAppAll()
{
    std::list<int> ids;
    if (!getAppList(ids))
        return false;
    for (int id : ids) {
        if (!deleteApp(id))
            return false;
    }
    return true;
}

// running is set to 1 or 0 and is meaningful only when the method returns true. If the list cannot
// be read, it is left untouched.
bool YWPI_Jobinfo::isAnyBackupRunning(int& running)
{
    std::list<int> ids;
    if (!getAppList(ids))
        return false;
    running = 0;
    // A record that cannot be read might be the one that runs: without a running job found,
    // that is a failure, whatever record happens to be listed last.
    bool allRead = true;
    // The search goes on past an unreadable record, since a later one may still settle the
    // question.
    for (int id : ids) {
        int jobId = 0;
        if (!getJob(id, jobId)) {
            allRead = false;
            continue;
        }
        if (jobId == 0)
            continue;
        int state = 0;
        if (!getBackupJobState(id, state)) {
            allRead = false;
            continue;
        }
        // A record in state 2 or 5 does not count as running even though its job id is not 0.
        if (state == 2 || state == 5)
            continue;
        // One running backup is a full answer, so records that could not be read earlier no longer
        // matter.
        running = 1;
        return true;
    }
    // With two records, the first unreadable and the second idle, this returns false with running
    // at 0; had both been readable, it would return true.
    return allRead;
}

// Matches both the running job and the last finished one, and returns the first app in list order
// that fits. appId is written only on a match.
bool YWPI_Jobinfo::getAppIdFromJobId(int jobId, int& appId)
{
    std::list<int> ids;
    if (!getAppList(ids))
        return false;
    for (int id : ids) {
        Record r(*this, id);
        // Only a job id that was read can match.
        int lastJobId = 0;
        int runningJobId = 0;
        // Both fields are read before the test, so a failed read of one does not hide a match in
        // the other.
        bool lastRead = r.getInt("nLastBackupJobId", &lastJobId);
        bool runningRead = r.getInt("nRunningJobId", &runningJobId);
        if ((lastRead && lastJobId == jobId) || (runningRead && runningJobId == jobId)) {
            appId = id;
            return true;
        }
    }
    // Code 0 goes with this text because the registry did not fail; the id was just not found.
    setLastError(0, "unable to find appId for given job id");
    return false;
}

// ---------------------------------------------------------------------------------------------
// Counters, no-job texts and the report

bool YWPI_Jobinfo::getPerfctrs(int appId, int* jobPhase, unsigned long long* jobPerf, int* percent,
                               unsigned long long* filesCount, unsigned long long* filesCountTot,
                               unsigned long long* bytesCount, unsigned long long* bytesCountTot)
{
    // Counters are given out only while a job is registered. Null pointers mark values the caller
    // does not want, and those fields are not read at all.
    Record r(*this, appId);
    int running = 0;
    if (!getJob(appId, running) || running == 0)
        return r.fail("Can't get perf counters for appid " + r.id() + " because of bad jobId or bad appId", 0);
    bool ok = true;
    // The read stands to the left of && so that it runs even after an earlier failure. The caller
    // thus gets each counter that can be read, along with a false result if one could not.
    auto readInt = [&](const char* field, int* value) {
        if (value != nullptr)
            ok = r.getInt(field, value) && ok;
    };
    auto readWide = [&](const char* field, unsigned long long* value) {
        if (value != nullptr)
            ok = r.getWide(field, value) && ok;
    };
    readInt("nPerfctrJobPhase", jobPhase);
    readWide("nPerfctrJobPerf", jobPerf);
    readInt("nPerfctrPercent", percent);
    readWide("nPerfctrFilesCount", filesCount);
    readWide("nPerfctrFilesCountTot", filesCountTot);
    readWide("nPerfctrBytesCount", bytesCount);
    readWide("nPerfctrBytesCountTot", bytesCountTot);
    if (ok)
        return true;
    return r.failWithId("Error getting one or more perf counters for appId:", r.code());
}

// Writes just the counters whose bit is set in mask, leaving the others as stored: 0x05 updates
// the phase and the percentage. A mask of 0 writes nothing and still returns true if a job is
// running.
bool YWPI_Jobinfo::setPerfctrs(int appId, int jobPhase, unsigned long long jobPerf, int percent,
                               unsigned long long filesCount, unsigned long long filesCountTot,
                               unsigned long long bytesCount, unsigned long long bytesCountTot, int mask)
{
    Record r(*this, appId);
    if (!r.present("Can't set perf counters job. AppId not present: "))
        return false;
    int running = 0;
    if (!getJob(appId, running) || running == 0)
        return r.fail("Can't set perf counters to appid " + r.id() + " because of bad jobId", 0);
    bool ok = true;
    // As in getPerfctrs, the write comes before ok in the expression, so one failed field does not
    // stop the rest.
    auto writeInt = [&](int bit, const char* field, int value) {
        if (mask & bit)
            ok = r.setInt(field, value) && ok;
    };
    auto writeWide = [&](int bit, const char* field, unsigned long long value) {
        if (mask & bit)
            ok = r.setWide(field, value) && ok;
    };
    writeInt(0x01, "nPerfctrJobPhase", jobPhase);
    writeWide(0x02, "nPerfctrJobPerf", jobPerf);
    writeInt(0x04, "nPerfctrPercent", percent);
    writeWide(0x08, "nPerfctrFilesCount", filesCount);
    writeWide(0x10, "nPerfctrFilesCountTot", filesCountTot);
    writeWide(0x20, "nPerfctrBytesCount", bytesCount);
    writeWide(0x40, "nPerfctrBytesCountTot", bytesCountTot);
    if (ok)
        return true;
    return r.failWithId("Error updating one or more perf counters for appId:", r.code());
}

// Pointer form of the setter, in which a null pointer means "leave this counter alone". Passing
// just jobPhase and percent gives the mask 0x01 | 0x04, that is 0x05.
bool YWPI_Jobinfo::setPerfctrs(int appId, int* jobPhase, unsigned long long* jobPerf, int* percent,
                               unsigned long long* filesCount, unsigned long long* filesCountTot,
                               unsigned long long* bytesCount, unsigned long long* bytesCountTot)
{
    int mask = 0;
    // Each call adds its bit to mask, and the bits must agree with those tested in the other
    // overload. Separate statements make sure that mask is complete before it is passed on; inside
    // one argument list the order of evaluation would not be fixed.
    int phase = selected(jobPhase, 0x01, mask);
    unsigned long long perf = selected(jobPerf, 0x02, mask);
    int done = selected(percent, 0x04, mask);
    unsigned long long files = selected(filesCount, 0x08, mask);
    unsigned long long filesTot = selected(filesCountTot, 0x10, mask);
    unsigned long long bytes = selected(bytesCount, 0x20, mask);
    unsigned long long bytesTot = selected(bytesCountTot, 0x40, mask);
    return setPerfctrs(appId, phase, perf, done, files, filesTot, bytes, bytesTot, mask);
}

// Texts are numbered from 1. With a count of 2, index 2 reads sNojobReasonAddlInfo2 and index 3 is
// refused. All failures here carry code 0.
bool YWPI_Jobinfo::getNoJobReasonAddlInfo(int appId, int index, std::string& text)
{
    Record r(*this, appId);
    int count = 0;
    if (!r.getInt("nNojobReasonAddlInfoCnt", &count))
        return r.failWithId("Error getting NoJobReason additional info count for this AppId: ", 0);
    if (index > count)
        return r.failWithId("Error parameter index greater than NoJobReason additional info count for this AppId: ",
                            0);
    if (!r.getText(("sNojobReasonAddlInfo" + idText(index)).c_str(), &text))
        return r.failWithId("Error getting NoJobReason additional info for this AppId: ", 0);
    return true;
}

bool YWPI_Jobinfo::setNoJobReasonAddlInfo(int appId, int count, const char** texts)
{
    Record r(*this, appId);
    // All the pointers are checked before the registry is touched, so a null among them leaves the
    // stored texts unchanged.
    bool valid = texts != nullptr;
    for (int i = 0; valid && i < count; ++i)
        valid = texts[i] != nullptr;
    if (!valid)
        return r.fail("Invalid parameter", 0);
    if (!r.present("Can't set NoJobReason additional info. AppId not present: "))
        return false;
    // The result is ignored on purpose: a record from addApp has no count field yet, so the first
    // call fails here and that is no obstacle. It does leave an error text behind, even if the
    // method then succeeds.
    clearNoJobReasonAddlInfo(appId);
    if (!r.setInt("nNojobReasonAddlInfoCnt", count))
        return r.failWithId("Error setting NoJobReason additional info count for this AppId: ", 0);
    // The array starts at 0 and the field names at 1, so texts[0] goes to sNojobReasonAddlInfo1.
    for (int i = 1; i <= count; ++i) {
        if (!r.setText(("sNojobReasonAddlInfo" + idText(i)).c_str(), texts[i - 1]))
            return r.failWithId("Error setting NoJobReason additional info for this AppId: ", 0);
    }
    return true;
}

// Overwrites the texts with empty strings rather than deleting the fields. It needs an existing
// count field and fails if there is none.
bool YWPI_Jobinfo::clearNoJobReasonAddlInfo(int appId)
{
    Record r(*this, appId);
    if (!r.present("Can't clearNoJobReasonAddlInfo job. AppId not present: "))
        return false;
    int count = 0;
    if (!r.getInt("nNojobReasonAddlInfoCnt", &count))
        return r.failWithId("Error getting NoJobReason additional info count for this AppId: ", 0);
    for (int i = 1; i <= count; ++i) {
        if (!r.setText(("sNojobReasonAddlInfo" + idText(i)).c_str(), ""))
            return r.failWithId("Error setting NoJobReason additional info for this AppId: ", 0);
    }
    // The count is reset last. If blanking a text fails, the old count still covers all of them
    // and the call can be repeated.
    if (!r.setInt("nNojobReasonAddlInfoCnt", 0))
        return r.failWithId("Error clearing NoJobReason additional info count for this AppId: ", 0);
    return true;
}

// Appends one entry per record to apps without emptying it. Only an unreadable list gives false; a
// record that cannot be read completely is still reported, and just the stored error tells of it.
bool YWPI_Jobinfo::getClientsInfo(std::list<ywpiAppInfo>& apps)
{
    std::list<int> ids;
    if (!getAppList(ids))
        return false;
    for (int id : ids) {
        Record r(*this, id);
        // Value-initialised, so the fields that the chain below does not reach keep their initial
        // values.
        ywpiAppInfo info{};
        info.appId = id;
        // The first failed read ends the chain, and the fields after it are not read. The order
        // therefore decides what a damaged record still shows, with the name coming first.
        bool read = r.getText("sDisplayName", &info.displayName) &&
                    getLastBackupStartTime(id, info.lastBackupStartTime) &&
                    getLastSuccessfulBackupTime(id, info.lastSuccessfulBackupTime) &&
                    getNextBackupTime(id, info.nextBackupTime) && getPhaseStartTime(id, info.phaseStartTime) &&
                    getServerElapsedTime(id, info.serverElapsedTime) && getBackupJobState(id, info.backupJobState) &&
                    getBackupJobStartedStatus(id, info.runningJobId, info.backupJobStartedStatus) &&
                    getNoJobReason(id, info.noJobReason) &&
                    r.getWide("nLastBackupSuccessFiles", &info.lastBackupSuccessFiles) &&
                    r.getWide("nLastBackupFailedFiles", &info.lastBackupFailedFiles) &&
                    r.getWide("nLastBackupBytes", &info.lastBackupBytes) &&
                    r.getInt("nLastBackupJobId", &info.lastBackupJobId) &&
                    r.getInt("nLastBackupJobStatus", &info.lastBackupJobStatus) &&
                    r.getInt("nRunningJobId", &info.runningJobId) && r.getInt("nRunningJobPid", &info.runningJobPid) &&
                    r.getText("nRunningJobProcessName", &info.runningJobProcessName);
        if (!read)
            r.failWithId("Error getting job info for appId:", r.code());
        // The counters belong to a running job, and getPerfctrs would refuse without one. The id
        // may have been read even when the chain failed later, so this part does not depend on
        // read.
        if (info.runningJobId != 0) {
            if (!getPerfctrs(id, &info.perfctrJobPhase, &info.perfctrJobPerf, &info.perfctrPercent,
                             &info.perfctrFilesCount, &info.perfctrFilesCountTot, &info.perfctrBytesCount,
                             &info.perfctrBytesCountTot))
                r.failWithId("Error getting perfinfo for appId:", r.code());
            if (!getCurrFile(id, info.perfctrCurrFile))
                r.failWithId("Error getting currFile for appId:", r.code());
        }
        apps.push_back(info);
    }
    return true;
}
