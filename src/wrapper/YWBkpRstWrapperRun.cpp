// The wrapper's run: session, job and streams, the job-start form and the quit monitor.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/FsCalls.h"
#include "files/CZeDirectory.h"
#include "files/FXSharedFolder.h"
#include "openbackup/YWOB_Session.h"
#include "threads/YWThread.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/WrapperInternal.h"
#include "wrapper/YWBkpRstWrapper.h"

namespace {

// Longest pause between two looks at the quit marker; a stop request ends the pause early through
// the condition variable.
constexpr unsigned long kQuitPollMs = 2000;
// The wait for the dump status is cut into slices of this length, so a quit is seen within about
// half a second although no data arrives.
constexpr int kFifoPollMs = 500;
// One byte less than this is read, so a status longer than 65535 bytes is cut there.
constexpr size_t kStatusBufferSize = 65536;
// Read and write for the owner, write for the group. ForeignStatusFifo also uses it as a mask: a
// mode with a bit outside it is refused.
constexpr mode_t kStatusFifoMode = 0620;
// Foreign entries at the FIFO's name removed before the run gives up.
constexpr int kStatusFifoTries = 5;
// The two statuses a job is ended with on purpose. The clean-up passes 0 instead, for a job that
// is still open there.
constexpr int32_t kJobDone = 0x200;
constexpr int32_t kJobFailed = 0x100;

using wrapper_internal::TakeError;

// Step failures of the run: the error is logged, the run's code keeps its first failure.
void NoteFailure(YWOB_hError* error, int32_t rc, int& result)
{
    // A zero code falls back to rc, so a failed call leaves result non-zero. With result 0, code 0
    // and rc 5 the result becomes 5; a later failure with code 7 leaves it at 5.
    std::string text;
    const int32_t code = TakeError(error, text);
    ZE_LOG(-1, "Error code: %d %s", (int)code, text.c_str());
    if (result == 0)
        result = code != 0 ? code : rc;
}

// Ends the job with `status`. Once ended the handle is gone; a job that failed to end stays for
// the clean-up, and the failure is logged with `failureText` and noted.
void EndJobNoting(YWOB_hJob*& job, int32_t status, const char* failureText, int& result)
{
    YWOB_hError* error = nullptr;
    const int32_t rc = YWOB_EndJob(job, &error, status);
    if (rc != 0) {
        ZE_LOG(-1, "%s", failureText);
        NoteFailure(error, rc, result);
        return;
    }
    // The null handle is what keeps the clean-up in Run from ending the same job a second time.
    job = nullptr;
    if (error)
        YWOB_FreeError(error);
}

} // namespace

// Builds comma-separated key=value pairs for YWOB_Init2, leaving out settings at their default.
// App type 64, copy precedence 2, no token and deduplication off give
// "CreateSubclient=true,CopyPrecedence=2,PrepipelineDedup=0". If nothing applies the text is
// empty, and Run then passes a null pointer.
std::string YWBkpRstWrapper::sessionOptionText() const
{
    std::string text;
    // Evaluated at each call, so the first pair written gets no comma, whichever pair that is.
    auto separator = [&] { return text.empty() ? "" : ","; };
    if (m_appType == 64)
        text += "CreateSubclient=true";
    if (m_copyPrecedence != 0) {
        text += FXString::Format("%sCopyPrecedence=%d", separator(), (int)m_copyPrecedence);
        ZE_LOG(0, "Using copy precedence [%d]", (int)m_copyPrecedence);
    }
    if (!m_kelvrondToken.empty()) {
        text += std::string(separator()) + "KelvrondToken=" + m_kelvrondToken;
        // The log says only that a token is sent; its value stays out.
        ZE_LOG(0, "Sending kelvrond token ");
    }
    if (!m_prepipelineDedup)
        text += FXString::Format("%sPrepipelineDedup=0", separator());
    return text;
}

void YWBkpRstWrapper::printIdsLine()
{
    printf("pellarumId=%d,clientId=%d,instanceId=%d,backupsetId=%d,appId=%d,jobId=%u,jobToken=%s\n",
           (int)m_pellarumId, (int)m_clientId, (int)m_instanceId, (int)m_backupsetId, (int)m_appId, m_jobID,
           m_jobToken.c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a program waiting
    // for this line might not get it until the process ends.
    fflush(stdout);
}

// Why the status FIFO opened as `readEnd` is not this process's own, or null: anything else may
// have been planted by another user, to read the dump tool's status or report a failed dump as good.
static const char* ForeignStatusFifo(int readEnd, const struct stat& info)
{
    // The checks run from type to owner to names to mode, and the first that fails gives the
    // reason. The mode is changed only on a FIFO that passed them all.
    if (!S_ISFIFO(info.st_mode))
        return "it is not a FIFO";
    if (info.st_uid != geteuid())
        return "it belongs to another user";
    if (info.st_nlink != 1)
        return "it has another name (a hard link to a FIFO elsewhere)";
    // Wider than ours: whoever could open it may hold a descriptor still.
    if ((info.st_mode & 07777 & ~kStatusFifoMode) != 0)
        return "others may open it";
    // The umask may have cut bits when the FIFO was made: under 022, 0620 becomes 0600. That
    // passes the test above and is widened here to let the group write, whereas 0666 leaves 0046
    // outside the mask and is refused. Working on the descriptor changes the file that was opened,
    // not whatever holds the name now.
    if (fs_calls::Fchmod(readEnd, kStatusFifoMode) != 0)
        return "its mode cannot be set";
    return nullptr;
}

// Returns 0 with the text the dump tool wrote, or -1 after calling exitFromHere, with status left
// untouched. There is no time limit: the wait ends with data, a poll or read error, or m_quit. The
// FIFO itself stays in the folder for the next run to find.
int YWBkpRstWrapper::waitForDumpStatus(std::string& status)
{
    // The name is fixed (the dump tool writes to it), in /tmp: a foreign entry there is removed in
    // the held folder and a FIFO of our own made in its place. The dump tool writes; only we read.
    const std::string fifoPath = STATUS_FIFO_PATH;
    // A path such as /tmp/x splits into the folder /tmp and the name x. The making, opening and
    // removing below go through the one folder descriptor, so they act in the same directory even
    // if its path changes meanwhile.
    const std::string::size_type slash = fifoPath.rfind('/');
    const std::string name = fifoPath.substr(slash + 1);
    const int folder = fs_calls::Open(fifoPath.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        // Saved first, because logging may itself change errno.
        const int error = errno;
        ZE_LOG(-1, "Failed to create pipe to monitor gpcrondump. errno: %d", error);
        exitFromHere(1, false);
        return -1;
    }
    int readEnd = -1;
    int writeEnd = -1;
    std::string refusal;
    for (int attempt = 0; attempt < kStatusFifoTries && writeEnd < 0; ++attempt) {
        // EEXIST is no failure here: the entry may be our own FIFO from an earlier run, and the
        // checks below decide whether it can be used.
        if (fs_calls::MkfifoAt(folder, name.c_str(), kStatusFifoMode) != 0 && errno != EEXIST) {
            const int error = errno;
            // Drops the reason kept from an earlier try, so that only this failure is logged and
            // not a second, outdated one after the loop.
            refusal.clear();
            ZE_LOG(-1, "Failed to create pipe to monitor gpcrondump. errno: %d", error);
            break;
        }
        struct stat info;
        std::string foreign;
        readEnd = FXSharedFolder::OpenFileIn(folder, name, fifoPath, O_RDONLY, 0, FXSharedFolder::FifoFile, foreign,
                                             &info);
        const int openError = errno;
        // EPERM and ELOOP, the latter being what a refused symbolic link gives, stay in the loop,
        // where the entry can be removed and replaced. Removal would not cure other errors, such
        // as running out of descriptors, so they end the tries.
        if (readEnd < 0 && openError != EPERM && openError != ELOOP) {
            ZE_LOG(-1, "Failed to open pipe to monitor gpcrondump. errno: %d (%s)", openError, strerror(openError));
            refusal.clear();
            break;
        }
        if (readEnd >= 0)
            if (const char* why = ForeignStatusFifo(readEnd, info))
                foreign = why;
        // Our own write end: the read end never sees an end of file while we wait. It must be
        // the FIFO judged: the name is never trusted a second time.
        if (foreign.empty()) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody reads it,
            // instead of blocking. Our readEnd is the reader of the FIFO just judged, so that one
            // opens, while a FIFO swapped in without a reader cannot hang the run.
            writeEnd = fs_calls::OpenAt(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            struct stat written;
            if (writeEnd < 0 || fstat(writeEnd, &written) != 0 || written.st_dev != info.st_dev ||
                written.st_ino != info.st_ino) {
                // Device and inode together identify a file, so a mismatch means the name led
                // elsewhere between the two opens. The entry then counts as foreign, and writeEnd
                // goes back to -1 so that the loop goes on.
                foreign = "it was replaced while it was opened";
                if (writeEnd >= 0)
                    ::close(writeEnd);
                writeEnd = -1;
            }
        }
        if (foreign.empty())
            break;
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = -1;
        refusal = foreign;
        // ENOENT means the entry is already gone, which is just as good. Flag 0 does not remove
        // directories, so a directory under this name ends the tries here.
        if (fs_calls::UnlinkAt(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            const int error = errno;
            refusal += std::string(", and it cannot be removed: ") + strerror(error);
            break;
        }
        ZE_LOG(0, "Removed [%s], not this process's own FIFO (%s): a new one is made", STATUS_FIFO_PATH,
               foreign.c_str());
    }
    ::close(folder);
    // Reached with no write end after a break or once the five tries are used up. A non-empty
    // refusal means a foreign entry was the cause; the other failures were logged where they
    // happened.
    if (writeEnd < 0) {
        if (!refusal.empty())
            ZE_LOG(-1, "Failed to open pipe to monitor gpcrondump. errno: %d (%s: %s)", EPERM, STATUS_FIFO_PATH,
                   refusal.c_str());
        if (readEnd >= 0)
            ::close(readEnd);
        exitFromHere(1, false);
        return -1;
    }

    // The ids line once the FIFO is ready: a dump tool that answers at once finds our read end.
    printIdsLine();

    std::unique_ptr<char[]> buffer(new char[kStatusBufferSize]());
    int result = -1;
    ssize_t got = 0;
    for (;;) {
        // Tested before each poll, so a quit wins over a status that becomes readable at the same
        // time.
        if (m_quit) {
            ZE_LOG(0, "Quit asked while waiting for the application backup exit status");
            exitFromHere(1, false);
            break;
        }
        struct pollfd ready = {readEnd, POLLIN, 0};
        const int polled = poll(&ready, 1, kFifoPollMs);
        if (polled < 0 && errno != EINTR) {
            ZE_LOG(-1, "Failed to read pipe for gpcrondump status");
            exitFromHere(1, false);
            break;
        }
        // Zero is a slice that ran out and a negative value here is a poll interrupted by a
        // signal. Both go back to look at m_quit.
        if (polled <= 0)
            continue;
        // The first read that yields data is taken as the whole status. Pipe writes of up to
        // PIPE_BUF bytes are atomic, so a short status written in one call arrives in one piece.
        got = fs_calls::Read(readEnd, buffer.get(), kStatusBufferSize - 1);
        if (got > 0) {
            result = 0;
            break;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            ZE_LOG(-1, "Failed to read pipe for gpcrondump status");
            exitFromHere(1, false);
            break;
        }
    }
    ::close(writeEnd);
    ::close(readEnd);
    if (result == 0) {
        status.assign(buffer.get(), (size_t)got);
        ZE_LOG(0, "Read application backup exit status: [%s] bytesRead: [%d]", status.c_str(), (int)got);
    }
    return result;
}

// True if a marker that counts is present. The monitor calls this with m_quitMutex held. A failed
// Lstat of whatever kind is treated as no marker.
bool YWBkpRstWrapper::quitMarkerHonoured()
{
    const std::string marker = wrapper_internal::QuitMarkerPath();
    struct stat info;
    // Lstat looks at the entry itself, so a symbolic link to one of root's files is judged as a
    // link and does not count as a regular file.
    if (fs_calls::Lstat(marker.c_str(), &info) != 0) {
        // Once the marker is gone, a later one that is ignored gets its own log line.
        m_markerIgnoredLogged = false;
        return false;
    }
    // Anyone can write into /tmp: only a plain file of ours or of root stops the run, with one
    // name (another would be another user's hard link to a file of root's).
    if (S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_uid == geteuid() || info.st_uid == 0))
        return true;
    // The marker is looked at every two seconds, so without this flag an ignored one would fill
    // the log with the same line.
    if (!m_markerIgnoredLogged) {
        ZE_LOG(0, "Ignoring the quit marker [%s]: not a regular file of this user or of root with one name",
               marker.c_str());
        m_markerIgnoredLogged = true;
    }
    return false;
}

// Body of the monitor thread; the argument is the wrapper that started it, which must outlive the
// thread. The marker is looked at once before the first pause, so one left from before the start
// takes effect at once.
void* YWBkpRstWrapper::applicationQuitSignalMonitor(void* argument)
{
    YWBkpRstWrapper* wrapper = static_cast<YWBkpRstWrapper*>(argument);
    if (!wrapper)
        return nullptr;
    std::unique_lock<std::mutex> lock(wrapper->m_quitMutex);
    while (!wrapper->m_stopQuitMonitor) {
        if (wrapper->quitMarkerHonoured()) {
            ZE_LOG(0, "Application sent quit signal. Exiting the tool now..");
            // Under the C interface the host goes on: the monitor only ends.
            if (wrapper->isCommandLineRun()) {
                // Runs on the monitor thread with m_quitMutex held, so exitFromHere must not lock
                // that mutex. m_quit comes after it: whoever sees the flag finds the exit already
                // noted. The flag ends the wait in waitForDumpStatus and makes Run report failure.
                wrapper->exitFromHere(1, false);
                wrapper->m_quit = true;
            }
            break;
        }
        // The mutex is released during the pause, which lets stopQuitMonitor set its flag. The
        // predicate covers a stop set just before the pause and wake-ups without a cause.
        wrapper->m_quitCondition.wait_for(lock, std::chrono::milliseconds(kQuitPollMs),
                                          [&] { return wrapper->m_stopQuitMonitor; });
    }
    return nullptr;
}

// Stops the monitor and waits for its end; does nothing if none was started. The caller must not
// hold m_quitMutex, since the monitor needs it to finish, and must not be the monitor thread
// itself, which cannot join itself.
void YWBkpRstWrapper::stopQuitMonitor()
{
    if (!m_quitMonitorThread)
        return;
    {
        // The flag changes under the mutex so that the notification cannot fall between the
        // monitor's test of the flag and its sleep; the stop would then be noticed only after a
        // full pause.
        std::lock_guard<std::mutex> lock(m_quitMutex);
        m_stopQuitMonitor = true;
    }
    m_quitCondition.notify_all();
    if (m_quitMonitorThread->getThreadID() != 0)
        m_quitMonitorThread->joinThread(0, nullptr);
    // An empty pointer lets a later Run start a new monitor.
    m_quitMonitorThread.reset();
}

// The numbered steps share m_session, m_job and m_stream, and result keeps the first failure
// noted. A failed job start, stream or job end does not return: it falls through to the clean-up,
// which ends what is still open. Buffer entities return early with success, so their handles stay
// open for the caller.
CZeError YWBkpRstWrapper::Run()
{
    const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
    const bool bufferEntity = entity && entity->getEntityType() == YWClientEntity::BUFFER_ENTITY;
    const bool jobStart = (m_mode & MODE_JOBSTART) != 0;

    // 1. Job request.
    m_session = nullptr;
    // Handles of an earlier run are forgotten here, not closed, so they must have been ended
    // before Run is called again.
    m_job = nullptr;
    YWOB_JobType jobType = YWOB_JOB_BACKUP;
    int32_t jobOptions = 0;
    // The restore bit is tested first, so a mode with both bits set asks for a restore. With
    // neither bit the job type stays backup, with no options.
    if (m_mode & MODE_RESTORE) {
        jobType = YWOB_JOB_RESTORE;
        ZE_LOG(0, "Setting job type to RESTORE");
    } else if (m_mode & MODE_BACKUP) {
        ZE_LOG(0, "Setting job type to BACKUP");
        jobOptions = YWOB_FORONDEMANDBKP;
        ZE_LOG(0, "Setting backup job option to YWOB_FORONDEMANDBKP");
        if (m_fullBackup) {
            jobOptions |= 0x1;
            ZE_LOG(0, "Setting backup job option to FULL");
        }
    }

    // 2. Quit monitor.
    if (!m_quitMonitorThread) {
        {
            // An earlier stopQuitMonitor leaves the flag set; a new monitor would see it and end
            // at once. It is cleared before the thread exists.
            std::lock_guard<std::mutex> lock(m_quitMutex);
            m_stopQuitMonitor = false;
        }
        m_quitMonitorThread = std::make_shared<YWThread>();
        if (!m_quitMonitorThread->createThread(&YWBkpRstWrapper::applicationQuitSignalMonitor, this)) {
            // The run goes on without a monitor, and the empty pointer gives stopQuitMonitor
            // nothing to join.
            m_quitMonitorThread.reset();
            ZE_LOG(-1, "CreateThread failed to start monitoring thread for quit signal");
        }
    }

    // 3. Session open; the certificate record carries no certificate.
    CertificateInfo_t certificate = {"", "", "", ""};
    YWOB_hError* error = nullptr;
    int32_t rc = 0;
    // The short call needs the client and application IDs already known. A copy precedence forces
    // the other call even then, because it travels only in the option text, which YWOB_Init does
    // not take.
    if (m_clientId != 0 && m_appId != 0 && m_copyPrecedence == 0) {
        rc = YWOB_Init(&certificate, m_proxyHost.c_str(), (int16_t)m_proxyPort, 0, m_pellarumId, m_clientId, m_appId,
                       m_appType, m_conf.c_str(), reportError, &m_session, &error);
    } else {
        ClientInfo_t info = {m_pellarumId, m_clientId, m_instanceId, m_backupsetId, m_appId};
        const std::string options = sessionOptionText();
        ZE_LOG(0,
               "calling YWOB_Init2 with ProxyHost [%s] Proxyport [%d] clientname [%s] instanceName [%s] "
               "m_subclientName [%s] m_appType [%d] config [%s]",
               m_proxyHost.c_str(), (int)m_proxyPort, m_clientName.c_str(), m_instanceName.c_str(),
               m_subclientName.c_str(), (int)m_appType, YWOB_Session::printableConfiguration(m_conf).c_str());
        rc = YWOB_Init2(&certificate, m_proxyHost.c_str(), (int16_t)m_proxyPort, m_clientName.c_str(), m_appType,
                        reportError, &info, &m_session, m_conf.c_str(), m_instanceName.c_str(),
                        m_backupsetName.c_str(), m_subclientName.c_str(), "", wrapper_internal::ReplyTimeoutSeconds(), 0,
                        options.empty() ? nullptr : options.c_str(), &error);
        // The record goes in with the IDs known so far and comes back with those the session
        // settled on. They are copied only on success, before the test of m_appId below and the
        // printing of the ids line.
        if (rc == 0) {
            m_pellarumId = info.pellarumId;
            m_clientId = info.clientId;
            m_appId = info.appId;
            m_instanceId = info.instanceId;
            m_backupsetId = info.backupsetId;
        }
    }

    // 4.
    if (rc != 0 || ((m_mode & MODE_BACKUP) && m_appId == 0)) {
        ZE_LOG(-1, "YWOB_Init failed. Failed to get appid for backup");
        std::string text;
        const int32_t code = TakeError(error, text);
        ZE_LOG(-1, "Error code: %d %s", (int)code, text.c_str());
        exitFromHere(2, false);
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1, "YWOB_Init failed. Failed to get appid for backup %s",
                                     text.c_str());
    }
    if (error)
        YWOB_FreeError(error);
    error = nullptr;

    int result = 0;
    if (m_mode & MODE_QUERY) {
        // 5.
        if (bufferEntity) {
            // Returns before the clean-up, so m_session stays open for the calls that follow.
            ZE_LOG(0, "Just doing initialization for buffered entity");
            return CZeError::Success();
        }
        browseFilePath();
    } else if (m_mode & MODE_JOBSTART_RESTORE) {
        // 6.
        ZE_LOG(0, "Restore job detected... Disabling job merge feature.");
        // No job is started in this form: m_job stays null and the clean-up only closes the
        // session.
        printIdsLine();
    } else {
        // 7. Job.
        if (jobStart) {
            // A zero ID and the token "0" ask for a new job, whose ID YWOB_StartJob writes back
            // into m_jobID. No stream is announced, since this process sends no data in this form.
            m_jobID = 0;
            m_jobToken = "0";
            m_streamCount = 0;
            ZE_LOG(0, "Requesting for job id...");
        } else {
            m_streamCount = 1;
            ZE_LOG(0, "Requesting job [%u]", m_jobID);
        }
        if ((m_mode & MODE_BACKUP) && !m_useStdInOut && m_fileName.find_first_of("*?") != std::string::npos) {
            const std::string::size_type wildcard = m_fileName.find_first_of("*?");
            const std::string::size_type slash = m_fileName.rfind('/', wildcard);
            // A name such as *.dmp has no slash before its wildcard, so there is no folder to
            // scan.
            if (slash == std::string::npos) {
                ZE_LOG(-1, "Filename supplied should be a proper directory beginning with /. Here it is not [%s] ",
                       m_fileName.c_str());
                exitFromHere(2, false);
                return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1,
                                             "Filename supplied should be a proper directory beginning with /");
            }
            m_filePattern = m_fileName;
            m_fileName = m_fileName.substr(0, slash);
            ZE_LOG(0, "Scanning backup directory [%s],  regex to look for [%s]", m_fileName.c_str(),
                   m_filePattern.c_str());
        }
        rc = YWOB_StartJob(m_session, m_streamCount, jobOptions, jobType, m_jobToken.c_str(), &m_job, &m_jobID,
                           &error);
        if (rc != 0) {
            // With no job, the stream and job-end steps are skipped, but the clean-up still closes
            // the session.
            m_job = nullptr;
            std::string text;
            const int32_t code = TakeError(error, text);
            error = nullptr;
            ZE_LOG(-1, "YWOB_StartJob failed. m_jobID: %u Error: %s", m_jobID, text.c_str());
            ZE_LOG(-1, "Error code: %d %s", (int)code, text.c_str());
            result = code != 0 ? code : rc;
        } else {
            if (error)
                YWOB_FreeError(error);
            error = nullptr;
        }

        if (rc == 0 && !jobStart) {
            // 8. Stream and data.
            m_stream = nullptr;
            int inner = 0;
            // Type 0 is turned into 1, the same type the stream gets when there is no entity.
            if (entity && entity->getDataType() == 0)
                entity->setDataType(1);
            rc = YWOB_StartStream2(m_job, &m_stream, &error, (uint64_t)(entity ? entity->getDataType() : 1));
            if (rc != 0) {
                m_stream = nullptr;
                ZE_LOG(-1, "YWOB_StartStream failed.");
                NoteFailure(error, rc, inner);
                error = nullptr; // freed; the session's end must not free it again
            } else {
                if (error)
                    YWOB_FreeError(error);
                error = nullptr;
                if (bufferEntity) {
                    ZE_LOG(0, "breaking out rc = [%d] ", (int)rc);
                    // The job and the stream both stay open in the members; the clean-up is not
                    // reached on this path.
                    return CZeError::Success();
                }
                if (m_mode & MODE_BACKUP) {
                    ZE_LOG(0, "Backing up '%s'", m_fileName.c_str());
                    m_isDirectory = false;
                    FILE* source = stdin;
                    if (!m_useStdInOut) {
                        struct stat64 info;
                        if (stat64(m_fileName.c_str(), &info) != 0) {
                            // Saved before logging, which may change errno; the value is needed
                            // again for the returned error.
                            const int statError = errno;
                            ZE_LOG(-1, "Unable to stat file/directory [%s] errno = [%d] rc = [%d]",
                                   m_fileName.c_str(), statError, -1);
                            exitFromHere(2, false);
                            return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, -1,
                                                         "Unable to stat file/directory [%s] errno = [%d]",
                                                         m_fileName.c_str(), statError);
                        }
                        if (S_ISDIR(info.st_mode)) {
                            m_isDirectory = true;
                            CZeError walked =
                                CZeDirectory::Walk(m_fileName.c_str(), this, -1, false, &YWBkpRstWrapper::backupWalker);
                            // A file that failed is a failed backup.
                            if (walked.IsError()) {
                                ZE_LOG(-1, "Unable to backup directory [%s]: %s", m_fileName.c_str(),
                                       walked.AsString().c_str());
                                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "Unable to backup file [%s]",
                                                               m_fileName.c_str());
                            }
                        } else {
                            // The e in the mode asks for close-on-exec, so a program started
                            // meanwhile does not inherit the file.
                            source = fopen(m_fileName.c_str(), "re");
                        }
                    }
                    if (!m_isDirectory) {
                        const int r = backupFile(source, m_fileName.c_str());
                        if (r != 0)
                            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, r, "Unable to backup file [%s]",
                                                           m_fileName.c_str());
                    }
                } else if (m_mode & MODE_RESTORE) {
                    // A failure the entity recorded (the system's error, the browse's count and
                    // its cause) is the run's error.
                    const std::shared_ptr<YWClientBufferEntity> failed = m_clientBufferObj;
                    // The recorded code is handed on as an errno value, so it must be positive;
                    // otherwise the plain return value r is reported.
                    auto recorded = [&] { return failed && failed->isError() && failed->getErrorCode() > 0; };
                    // Without a GUID the path is browsed; with one, that item is restored.
                    if (m_guid.empty()) {
                        const int r = browseFilePath();
                        if (r != 0 && recorded())
                            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, failed->getErrorCode(), "%s",
                                                           failed->getErrorStr().c_str());
                        if (r != 0)
                            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, r, "Unable to browse path=[%s]",
                                                           m_fileName.c_str());
                    } else {
                        const int r = restore();
                        if (r != 0 && recorded())
                            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, failed->getErrorCode(), "%s",
                                                           failed->getErrorStr().c_str());
                        if (r != 0)
                            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, r,
                                                           "Unable to  restore file=[%s] guid=[%s]",
                                                           m_fileName.c_str(), m_guid.c_str());
                    }
                }
                rc = YWOB_EndStream(m_stream, &error);
                // Dropped whatever rc says: unlike a job, a stream that failed to end is not tried
                // again in the clean-up.
                m_stream = nullptr;
                if (const int fault = wrapper_internal::TakeStreamEndFault())
                    rc = fault;
                if (rc != 0) {
                    ZE_LOG(-1, "YWOB_EndStream failed.");
                    NoteFailure(error, rc, inner);
                } else if (error) {
                    YWOB_FreeError(error);
                }
                error = nullptr;
            }
            // 9.
            if (inner != 0 && result == 0)
                result = inner;
        }

        if (m_job && !jobStart) {
            // 10.
            EndJobNoting(m_job, kJobDone, "YWOB_EndJob Failed.", result);
        } else if (m_job) {
            // 10, job-start form: the dump tool reports its exit status on the FIFO.
            m_jobToken = FXString::Format("%u%s", m_jobID, JOB_TOKEN_SUFFIX);
            // The token is set before the wait because waitForDumpStatus prints it in the ids
            // line. Job 42 gives 42 followed by the suffix.
            std::string status;
            if (waitForDumpStatus(status) != 0) {
                // The job ends as not done in the clean-up.
                if (result == 0)
                    result = -1;
            } else {
                // Only the exact text "0" counts as success. The status is not trimmed, so "1",
                // and also "0" followed by a newline, ends the job as failed.
                const int32_t jobStatus = status == "0" ? kJobDone : kJobFailed;
                ZE_LOG(0, "Sending job complete message status=[%d] jobid=[%u]", (int)jobStatus, m_jobID);
                EndJobNoting(m_job, jobStatus, "YWOB_EndJob failed.", result);
            }
        }
    }

    // 12. Clean-up.
    {
        // A job is still open here only if its end failed or no dump status came. In both cases
        // result is already non-zero, so a further failure is logged but not noted.
        if (m_job) {
            rc = YWOB_EndJob(m_job, &error, 0);
            if (rc != 0)
                ZE_LOG(-1, "YWOB_EndJob failed.");
            std::string ignored;
            TakeError(error, ignored);
            error = nullptr;
            m_job = nullptr;
        }
        // The session closes last, since the job was started in it. A failure here becomes the
        // run's code only if nothing failed earlier.
        rc = YWOB_Deinit(m_session, 0, &error);
        m_session = nullptr;
        if (rc != 0) {
            ZE_LOG(-1, "YWOB_Deinit failed.");
            NoteFailure(error, rc, result);
        } else if (error) {
            YWOB_FreeError(error);
        }
        error = nullptr;
    }
    // 13. A quit ends the run as failed.
    if (result == 0 && m_quit)
        result = -1;
    // A run whose steps all went well but which was told to quit arrives with -1 and takes the
    // error return below.
    if (result == 0) {
        ZE_LOG(0, "Initialization success");
        return CZeError::Success();
    }
    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, result, "The run failed with code [%d]", result);
}
