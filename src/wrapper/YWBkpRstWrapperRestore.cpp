// The restore callbacks and the error-report callback.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "core/FsCalls.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/CFilterTerm.h"
#include "files/FXFolderAt.h"
#include "net/NetTestHooks.h"
#include "threads/BriefWatch.h"
#include "threads/YWThread.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWBkpRstWrapper.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

constexpr int kWakeTries = 90;
constexpr size_t kMetadataLogBytes = 256;
constexpr int32_t kGoOn = 0;
constexpr int32_t kWrapperError = 1;
constexpr int32_t kReaderClosed = 2;
constexpr int kErrorTextSize = 1024;
// One round of the restore's checks is a second of a peer's wait.
constexpr int64_t kRestoreCheckSeconds = 1;
// The stream thread's wait for an object: 20 minutes in slices, so that the end of data is
// seen within a slice even when its wake-up finds nobody waiting.
constexpr unsigned long kStreamWaitMs = 1200000;
constexpr unsigned long kStreamSliceMs = 500;
constexpr auto kStreamStartWait = std::chrono::seconds(30);
// After the end of data, how long a running restore may take to answer the stop.
constexpr int kAbandonChecks = 120;

// How long the wait for an object's end watches for it before it sleeps. A small object ends
// well within this of its request, and a sleep and its wake-up cost about as much as the rest
// of such an object's work on the client, with the next request waiting for both.
constexpr auto kEndWatch = std::chrono::microseconds(1000);

constexpr mode_t kRestoredFileMode = 0600;
// Restored files put in place together, at most: each batch costs one wait for the disk and
// keeps a descriptor a file open (twice that while the batch before waits for the disk).
constexpr size_t kReplacedBatch = 128;

// The restored file. Its data go to a side file in the destination's folder, made through
// that folder's descriptor; only a good end puts it at its name (FXSideFileAt), so a failed
// restore leaves the file that was there byte for byte and nothing planted at the name is
// written through.

// A stdio stream of its own over the side file; null (errno set) on failure.
FILE* StreamOf(const FXSideFileAt& side)
{
    const int fd = ::fcntl(side.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, "w");
    if (!stream) {
        const int error = errno;
        fs_calls::Close(fd);
        errno = error;
    }
    return stream;
}

// The named destination `path` (the caller's own, links on the way followed): its folder
// opened, the side file made there.
CZeError OpenDestination(const std::string& path, FXSideFileAt& side)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FXFolderAt root;
    CZeError error = root.Open(folder);
    if (!error.IsError())
        error = root.CreateFileBelow(slash == std::string::npos ? path : path.substr(slash + 1), kRestoredFileMode,
                                     side);
    return error;
}

// The output failed on this side: the first failure is the object's (errno and what failed).
void MarkOutputFailed(RestoreInfo& info, int error, const char* what)
{
    if (error == 0)
        error = EIO;
    ZE_LOG(-1, "failed to %s: %s", what, strerror(error));
    if (info.outputError != 0)
        return;
    info.outputError = error;
    info.outputText = FXString::Format("could not %s: %s", what, strerror(error));
}

// The system's cause of a failure: the errno it carries, else `fallback`, else EIO.
int CauseOf(const CZeError& error, int fallback)
{
    const int code = FXErrorUtil::IsTypeErrNo(error) ? FXErrorUtil::GetErrNo(error) : 0;
    if (code > 0 && code != 0xFFFF)
        return code;
    return fallback > 0 ? fallback : EIO;
}

// A restore whose output could not be made: the object's error names the path and the
// system's cause. The entity keeps its first error.
void NoteOutputRefused(const std::shared_ptr<YWClientBufferEntity>& entity, const std::string& path, int cause,
                       const std::string& detail)
{
    if (cause <= 0)
        cause = EIO;
    if (!entity || entity->isError())
        return;
    entity->setError(cause, FXString::Format("Cannot restore to [%s]: %s%s%s", path.c_str(), strerror(cause),
                                             detail.empty() ? "" : ": ", detail.c_str()));
}

// Ends the restored file: its stream closed, then the side file put at its name when `good`
// and every byte reached it, else removed. True when the file is in place.
bool FinishOutput(RestoreInfo& info, bool good)
{
    if (info.output && fs_calls::Fclose(info.output) != 0)
        MarkOutputFailed(info, errno, "close the output file");
    good = good && info.outputError == 0;
    info.output = nullptr;
    if (!good) {
        info.sideFile.Abort();
        return false;
    }
    // A stream that was handed in has no side file: closing it is all.
    if (!info.sideFile.IsOpen())
        return true;
    const CZeError committed = info.sideFile.Commit(info.batch);
    if (committed.IsError()) {
        ZE_LOG(-1, "failed to put the restored file in place: %s", committed.AsString().c_str());
        MarkOutputFailed(info, FXErrorUtil::IsTypeErrNo(committed) ? FXErrorUtil::GetErrNo(committed) : EIO,
                         "put the restored file in place");
        return false;
    }
    return true;
}

// Metadata are bytes, often without a NUL: at most the first 256, non-printable ones as '.'.
std::string Printable(const char* data, uint64_t length)
{
    const size_t count = length < kMetadataLogBytes ? (size_t)length : kMetadataLogBytes;
    std::string text(data, count);
    for (char& c : text)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f)
            c = '.';
    return text;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stamps a restore's callback activity when the callback begins and when it ends. Data pieces
// stamp only when they carry bytes: empty ones are no progress.
struct CallbackStamp {
    explicit CallbackStamp(RestoreInfo* info, bool progress = true) : m_info(progress ? info : nullptr)
    {
        if (m_info)
            m_info->lastCallbackMs = SteadyMs();
    }
    ~CallbackStamp()
    {
        if (m_info)
            m_info->lastCallbackMs = SteadyMs();
    }
    RestoreInfo* m_info;
};

// Why an object ended badly: nothing heard for the data time-out, or anything else.
void NoteFailure(RestoreInfo& info)
{
    const int32_t bound = getTimeOutBound(TimeOut_DATA);
    // What was restored where: a restore to standard output names the stream.
    std::string what = info.fileName.empty() ? std::string("Restore") : "Restore of [" + info.fileName + "]";
    if (info.output == stdout)
        what += " to standard output";
    char text[kErrorTextSize];
    if (info.outputError != 0) {
        info.failureCode = info.outputError;
        snprintf(text, sizeof(text), "%s failed: %s", what.c_str(), info.outputText.c_str());
    } else if (SteadyMs() - info.lastCallbackMs.load() >= NetTestHooks::WaitSeconds(bound).count()) {
        info.failureCode = ETIMEDOUT;
        snprintf(text, sizeof(text), "%s timed out: nothing from the server for %d seconds", what.c_str(), (int)bound);
    } else {
        info.failureCode = EIO;
        snprintf(text, sizeof(text), "%s failed: the object did not arrive whole", what.c_str());
    }
    info.failureText = text;
    ZE_LOG(-1, "%s", text);
}

} // namespace

int32_t YWBkpRstWrapper::onItemHeader(void* context, const char* name, const char* objectId, YWOB_ItemType,
                                      YWOB_BackupItemAttributes_t* attributes, int64_t)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    const CallbackStamp stamp(info);
    const char* itemName = name ? name : "";
    ZE_LOG(0, "HEADER: filename='%s' '%s'", itemName, objectId ? objectId : "");
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    const std::shared_ptr<YWClientBufferEntity> entity = info->wrapper->m_clientBufferObj;

    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        const std::string identifier = objectId ? objectId : "";
        const bool updated = entity->updateCurrentObject([&](YWObject& object) {
            object.m_name = itemName;
            object.m_identifier = identifier;
            if (attributes && object.m_attributes)
                *object.m_attributes = *attributes;
        });
        if (!updated) {
            ZE_LOG(-1, "No object is open for the restored item '%s'", itemName);
            return kWrapperError;
        }
        for (int i = 0; i < kWakeTries; ++i)
            if (entity->setReadEvent())
                break;
        if (entity->isError()) {
            ZE_LOG(-1, "There is an error on the caller side [%d]", (int)entity->getErrorCode());
            return kWrapperError;
        }
        return kGoOn;
    }

    if (!info->output) {
        const int error = errno;
        ZE_LOG(-1, "failed to open output file '%s'  error '%s'", itemName, strerror(error));
        info->stopAsked = true;
        return kWrapperError;
    }
    return kGoOn;
}

int32_t YWBkpRstWrapper::onItemMetadate(void* context, YWOB_MetadataID id, char* data, uint64_t length)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    const CallbackStamp stamp(info);
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    const std::shared_ptr<YWClientBufferEntity> entity = info->wrapper->m_clientBufferObj;
    // A null buffer of length 0 ends a metadata section: nothing to keep or show.
    if (data) {
        if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
            entity->updateCurrentObject([&](YWObject& object) { object.m_metadata.assign(data, (size_t)length); });
        }
        ZE_LOG(1, "METADATA: %x : %s", (unsigned)id, Printable(data, length).c_str());
    }
    return entity->isError() ? kWrapperError : kGoOn;
}

int32_t YWBkpRstWrapper::onItemData(void* context, char* data, uint64_t length)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    const CallbackStamp stamp(info, length > 0);
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    YWBkpRstWrapper& wrapper = *info->wrapper;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper.m_clientBufferObj;

    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        if (!entity->getCurrentBackupEntity())
            return kWrapperError;
        if (entity->isCurrentObjectClosed()) {
            // One stop per item; the pieces already on their way are dropped. Each stop is an
            // interrupt to the proxy, which names no item: a late one would stop the next object.
            if (wrapper.m_restoreInterrupted)
                return kGoOn;
            wrapper.m_restoreInterrupted = true;
            ZE_LOG(0, "Returning error to restore so that it is marked complete");
            return kReaderClosed;
        }
        ZE_LOG(3, "Write Buffer buffsize [%u]", (unsigned)length);
        if (!data && length > 0)
            return kWrapperError;
        uint64_t done = 0;
        while (done < length) {
            const int32_t piece = (int32_t)(length - done < (uint64_t)INT_MAX ? length - done : (uint64_t)INT_MAX);
            if (entity->writeBuffer(data + done, piece) != 0) {
                // The reader stopped the object while the bytes were being queued.
                if (entity->isCurrentObjectClosed() && !entity->isError()) {
                    wrapper.m_restoreInterrupted = true;
                    ZE_LOG(0, "Returning error to restore so that it is marked complete");
                    return kReaderClosed;
                }
                MarkOutputFailed(*info, entity->isError() ? EIO : ENOMEM, "hand the data to the reader");
                return kWrapperError;
            }
            done += (uint64_t)piece;
        }
        return kGoOn;
    }

    if (!info->output) {
        ZE_LOG(3, "No writer");
        return kGoOn;
    }
    ZE_LOG(7, "Write to output buffsize [%u]", (unsigned)length);
    // One stop per item: the pieces after a failed write are dropped.
    if (info->outputError != 0)
        return kGoOn;
    if (length > 0 && (!data || fs_calls::Fwrite(data, 1, (size_t)length, info->output) != (size_t)length)) {
        MarkOutputFailed(*info, data ? errno : EINVAL, "write data");
        info->stopAsked = true;
        return kWrapperError;
    }
    return kGoOn;
}

void YWBkpRstWrapper::onItemEof(void* context, int32_t status)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    YWBkpRstWrapper* wrapper = info ? info->wrapper : nullptr;
    if (!wrapper) {
        endItem(info, status);
        return;
    }
    // The restore path tests complete under this lock: it cannot miss the wake-up, nor free
    // the context before we are done with it.
    std::lock_guard<std::mutex> lock(wrapper->m_streamMutex);
    endItem(info, status);
    wrapper->m_streamCondition.notify_all();
}

void YWBkpRstWrapper::endItem(RestoreInfo* info, int32_t status)
{
    if (!info)
        return;
    if (!info->wrapper || !info->wrapper->m_clientBufferObj) {
        info->complete = true;
        return;
    }
    YWBkpRstWrapper& wrapper = *info->wrapper;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper.m_clientBufferObj;

    const bool toOutput = info->output != nullptr;
    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        if (entity->isCurrentObjectClosed()) {
            wrapper.m_restoreInterrupted = true;
            ZE_LOG(0, "Returning error to restore so that it is marked complete");
            info->complete = true;
            return;
        }
        // The reader must not take a failed object's end for the end of a whole one.
        if (status != 0 || info->outputError != 0) {
            NoteFailure(*info);
            entity->setError(info->failureCode, info->failureText.c_str());
        }
        const int closed = entity->closeHeader(true);
        info->success = closed == 0 && status == 0 && info->outputError == 0;
    } else if (info->output == stdout) {
        // Standard output belongs to the process: flushed, never closed.
        if (fs_calls::Fflush(info->output) != 0)
            MarkOutputFailed(*info, errno, "flush the output");
        info->success = info->outputError == 0 && status == 0;
    } else if (info->output) {
        // In place only when the item ended well and every byte reached the file.
        ZE_LOG(3, "Closing output");
        info->success = FinishOutput(*info, status == 0);
    }
    if ((status != 0 || info->outputError != 0) && toOutput)
        NoteFailure(*info);
    info->cutByServer = toOutput && status != 0 && info->outputError == 0;
    info->complete = true;
}

void reportError(void* context, int32_t code, const char* text)
{
    ZE_LOG(-1, "ERROR:%p:%d:%s", context, (int)code, text ? text : "");
}

FILE* YWBkpRstWrapper::openBrowsedOutput(FXSideFileAt& side)
{
    // The name comes from the server: it is never trusted as a path. Only plain components
    // below the destination folder (the working folder without one) are written, and no link
    // below it is followed.
    const std::string& name = m_restoreItemPath;
    std::string destination = m_destPath;
    if (!destination.empty() && destination.back() != '/')
        destination += "/";
    destination += name;
    FXFolderAt& root = m_destFolder;
    CZeError opened = CZeError::Success();
    if (!root.IsOpen()) {
        if (!m_destPath.empty()) {
            CZeError created = FXSideFile::MakeFolder(m_destPath);
            if (created.IsError()) {
                const int error = errno;
                ZE_LOG(-1, "Unable to create destination directory [%s] errno [%d] errCode [%d] errorStr [%s]",
                       m_destPath.c_str(), error, (int)created.GetErrorCode(), created.AsString().c_str());
                NoteOutputRefused(m_clientBufferObj, destination, CauseOf(created, error), created.AsString());
                return nullptr;
            }
        }
        // Once per run, no link followed on the way: another user who may write a folder on it
        // cannot swap the destination while objects are written.
        opened = root.OpenNoLinks(m_destPath.empty() ? "." : m_destPath);
        struct stat held;
        if (!opened.IsError() && fstat(root.Descriptor(), &held) != 0)
            opened = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Cannot read the destination [%s]",
                                             m_destPath.c_str());
        if (opened.IsError()) {
            root.Close();
        } else {
            m_destDevice = held.st_dev;
            m_destInode = held.st_ino;
        }
    } else {
        // Swapped since it was opened: what the run writes would no longer be at its path.
        struct stat named;
        if (lstat(m_destPath.empty() ? "." : m_destPath.c_str(), &named) != 0 || m_destDevice != named.st_dev ||
            m_destInode != named.st_ino)
            opened = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ESTALE, "The destination [%s] was moved or replaced",
                                             m_destPath.c_str());
    }
    if (!opened.IsError())
        opened = root.CreateFileBelow(name, kRestoredFileMode, side);
    if (opened.IsError()) {
        ZE_LOG(-1, "Not restoring [%s] guid [%s] below [%s]: %s", name.c_str(), m_guid.c_str(),
               root.IsOpen() ? root.Path().c_str() : m_destPath.c_str(), opened.AsString().c_str());
        NoteOutputRefused(m_clientBufferObj, destination, CauseOf(opened, 0), opened.AsString());
        return nullptr;
    }
    // The folders on the way below the destination may have been made for this file: with a
    // new name it is stored only once their names are on disk too.
    std::string::size_type end = name.find_last_not_of('/');
    side.SyncFoldersAbove(static_cast<unsigned>(
        end == std::string::npos ? 0 : std::count(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(end), '/')));
    ZE_LOG(-1, "Restoring to destination path [%s]", destination.c_str());
    FILE* output = StreamOf(side);
    if (!output) {
        const int error = errno;
        ZE_LOG(-1, "Failed to open file [%s] errno[%d]", destination.c_str(), error);
        NoteOutputRefused(m_clientBufferObj, destination, error, "");
        side.Abort();
    }
    return output;
}

int YWBkpRstWrapper::restore()
{
    const bool stopMayBeLate = m_stopMayBeLate;
    m_stopMayBeLate = false;
    const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
    const bool hadError = entity && entity->isError();
    bool cutByServer = false;
    int rc = restoreOnce(cutByServer);
    // The last object's stop, read late by the proxy, ends this one: asked for once more, it
    // comes whole. A file restore has written nothing at its name yet.
    if (rc != 0 && stopMayBeLate && cutByServer && !m_quit) {
        ZE_LOG(0, "Restore of [%s] ended by the server after a stop of the object before; asking once more",
               m_guid.c_str());
        if (entity && !hadError)
            entity->clearError();
        rc = restoreOnce(cutByServer);
    }
    return rc;
}

int YWBkpRstWrapper::restoreOnce(bool& cutByServer)
{
    cutByServer = false;
    const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
    std::unique_ptr<RestoreInfo> info(new RestoreInfo(m_fileName));
    info->wrapper = this;
    const bool fileEntity = entity && entity->getEntityType() == YWClientEntity::FILE_ENTITY;

    if (fileEntity && !m_useStdInOut && m_restoringBrowsedItem) {
        info->output = openBrowsedOutput(info->sideFile);
        info->batch = &m_replacedFiles;
        if (!info->output) {
            exitFromHere(-1, false);
            return -1;
        }
    } else if (fileEntity && !m_useStdInOut) {
        std::string destination = m_destPath;
        if (!destination.empty() && destination.back() != '/' && (m_fileName.empty() || m_fileName.front() != '/'))
            destination += "/";
        destination += m_fileName;
        const std::string::size_type slash = destination.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            const std::string folder = destination.substr(0, slash);
            CZeError created = FXSideFile::MakeFolder(folder);
            if (created.IsError()) {
                const int error = errno;
                ZE_LOG(-1, "Unable to create destination directory [%s] errno [%d] errCode [%d] errorStr [%s]",
                       folder.c_str(), error, (int)created.GetErrorCode(), created.AsString().c_str());
                NoteOutputRefused(entity, destination, CauseOf(created, error), created.AsString());
                exitFromHere(-1, false);
                return -1;
            }
        }
        ZE_LOG(-1, "Restoring to destination path [%s]", destination.c_str());
        const CZeError opened = OpenDestination(destination, info->sideFile);
        info->output = opened.IsError() ? nullptr : StreamOf(info->sideFile);
        if (!info->output) {
            const int error = errno;
            ZE_LOG(-1, "Failed to open file [%s] errno[%d] %s", destination.c_str(), error,
                   opened.IsError() ? opened.AsString().c_str() : "");
            NoteOutputRefused(entity, destination, opened.IsError() ? CauseOf(opened, error) : error,
                              opened.IsError() ? opened.AsString() : "");
            info->sideFile.Abort();
            exitFromHere(-1, false);
            return -1;
        }
    } else if (fileEntity) {
        info->output = stdout;
    }

    info->complete = false;
    info->lastCallbackMs = SteadyMs();
    YWOB_hError* error = nullptr;
    const int32_t rc = YWOB_RestoreObject(m_job, info.get(), m_guid.c_str(), 0, 0, &info->callbacks, &error);
    if (rc != 0) {
        if (info->output != stdout)
            FinishOutput(*info, false);
        info->output = nullptr;
        int32_t code = 0;
        char text[kErrorTextSize] = {};
        if (error)
            YWOB_GetError(error, &code, text, sizeof(text));
        const bool entityError = entity && entity->isError();
        int result = rc;
        if (entityError || !m_restoreInterrupted) {
            ZE_LOG(-1, "Error code: %d %s", (int)code, text);
            if (entity)
                entity->setError(code != 0 ? code : rc, text);
        } else {
            ZE_LOG(-1, "Restore interrupted, resetting return code from restore");
            info->success = true;
            result = 0;
        }
        if (error)
            YWOB_FreeError(error);
        return result;
    }
    if (error)
        YWOB_FreeError(error);
    // While this object comes, the next one's file is made in its folder.
    if (info->batch != nullptr)
        m_destFolder.PrepareNext();

    // The callbacks run on the client interface's thread; the end of data also ends the wait.
    // A server that accepted the request and then sends nothing at all ends it too, once no
    // callback has run for the whole data wait (an open object has the stream's shorter bound).
    const int32_t silenceBound = getDataWaitBound();
    // The end is marked under the lock, and the end's callback is through with the context once
    // the lock is free: watched for both, the wait never sleeps on the lock the callback holds.
    const bool callbackThrough =
        brief_watch::Watch(kEndWatch, [&] { return info->complete.load() && m_streamMutex.try_lock(); });
    if (callbackThrough)
        m_streamMutex.unlock();
    bool silent = false;
    int stopChecks = 0;
    while (!info->complete) {
        // A quit leaves the restore to itself (its context is kept below).
        if (m_quit)
            break;
        if (SteadyMs() - info->lastCallbackMs.load() >= NetTestHooks::WaitSeconds(silenceBound).count()) {
            silent = true;
            break;
        }
        if (entity && !entity->moreData()) {
            if (stopChecks == 0) {
                // The reader is gone: a data callback that sees the closed object stops the item.
                if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY && !entity->isCurrentObjectClosed() &&
                    entity->getCurrentBackupEntity())
                    entity->closeHeader(false);
            }
            if (++stopChecks > kAbandonChecks)
                break;
        }
        std::unique_lock<std::mutex> lock(m_streamMutex);
        m_streamCondition.wait_for(lock, NetTestHooks::WaitSeconds(kRestoreCheckSeconds),
                                   [&] { return info->complete.load(); });
    }
    if (!info->complete) {
        ZE_LOG(-1, "Restore of [%s] did not end; giving up the wait", m_guid.c_str());
        {
            // A late end finds no side file to put in place: this restore has failed.
            std::lock_guard<std::mutex> lock(m_streamMutex);
            info->sideFile.Abort();
        }
        m_abandonedRestores.push_back(std::move(info));
        if (entity && !entity->isError()) {
            if (silent) {
                char text[kErrorTextSize];
                snprintf(text, sizeof(text), "Restore of [%s] timed out: nothing from the server for %d seconds",
                         m_guid.c_str(), (int)silenceBound);
                ZE_LOG(-1, "%s", text);
                entity->setError(ETIMEDOUT, text);
            } else {
                entity->setError(-1, "The restore did not end");
            }
        }
        return -1;
    }
    if (!callbackThrough) {
        // Seen without the lock (no processor to watch on, or between two waits): the callback
        // may still hold it.
        std::lock_guard<std::mutex> lock(m_streamMutex);
    }
    ZE_LOG(0, "restore complete. status:%s", info->success ? "SUCCESS" : "FAILURE");
    m_stopMayBeLate = info->stopAsked;
    cutByServer = info->cutByServer && info->output != stdout && fileEntity;
    if (info->success || m_restoreInterrupted)
        return 0;
    // An item that ended as failed is a failed restore. The buffer entity has its error from
    // the end of the object: once that is closed the reader may already be on the next one.
    if (entity && !entity->isError() && entity->getEntityType() != YWClientEntity::BUFFER_ENTITY)
        entity->setError(info->failureCode != 0 ? info->failureCode : -1,
                         info->failureCode != 0 ? info->failureText.c_str() : "restore complete. status:FAILURE");
    return -1;
}

int YWBkpRstWrapper::browseFilePath()
{
    YWOB_BackupItemsQuery_t query;
    std::memset(&query, 0, sizeof(query));
    query.fromTime = m_browseFromTime;
    query.toTime = m_browseToTime;
    query.includeDeleted = m_queryAllCycles ? 1 : 0;
    query.filter = m_fileName.c_str();
    query.viewName = m_viewName.empty() ? nullptr : m_viewName.c_str();
    ZE_LOG(0,
           "Querying YW server for backup files using filter=[%s] view=[%s] includeDeleted[%d] browseFromtime[%d] "
           "browseToTime[%d]",
           m_fileName.c_str(), m_viewName.c_str(), (int)query.includeDeleted, (int)m_browseFromTime,
           (int)m_browseToTime);

    m_pathList.clear();
    m_failedRestores = 0;
    YWOB_hError* error = nullptr;
    int32_t rc = YWOB_GetBackuplist(m_session, this, &query, &YWBkpRstWrapper::browseCallback, &error);
    // What was restored is put in place whatever the end of the browse.
    flushReplacedFiles();
    m_destFolder.Close();
    if (rc == 0) {
        ZE_LOG(1, "Browse query returned successfully rc = [%d]", (int)rc);
        CFilterTerm term;
        const bool loaded = !term.LoadRaw(m_fileName).IsError();
        const bool bufferEntity = m_clientBufferObj && m_clientBufferObj->getEntityType() == YWClientEntity::BUFFER_ENTITY;
        for (auto it = m_pathList.begin(); it != m_pathList.end();) {
            ZE_LOG(3, "browse response item 1 path [%s] guid [%s]", it->m_path.c_str(), it->m_backupId.c_str());
            if (bufferEntity && !(loaded && term.Matches(it->m_path))) {
                ZE_LOG(3, "not matching item removing from list [%s] ", it->m_path.c_str());
                it = m_pathList.erase(it);
                continue;
            }
            if (bufferEntity)
                ZE_LOG(3, "matching item [%s] ", it->m_path.c_str());
            ++it;
        }
        if (m_failedRestores > 0) {
            // The count and the first failure's cause are the browse's error.
            const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
            const bool known = entity && entity->isError();
            const int32_t code = known && entity->getErrorCode() > 0 ? entity->getErrorCode() : EIO;
            const std::string text =
                FXString::Format("%d of the browsed files could not be restored: %s", m_failedRestores,
                                 known ? entity->getErrorStr().c_str() : "the restore failed");
            ZE_LOG(-1, "%s", text.c_str());
            if (entity) {
                entity->clearError();
                entity->setError(code, text);
            }
            rc = -1;
        }
    } else if (error) {
        int32_t code = 0;
        char text[kErrorTextSize] = {};
        YWOB_GetError(error, &code, text, sizeof(text));
        ZE_LOG(-1, "Browse failed with an error errCode [%d] errorString [%s]", (int)code, text);
    }
    if (error)
        YWOB_FreeError(error);
    return rc;
}

int32_t YWBkpRstWrapper::browseCallback(void* context, const char* path, const char* objectId, const char* backupId,
                                        YWOB_ItemType type, int64_t value)
{
    YWBkpRstWrapper* wrapper = static_cast<YWBkpRstWrapper*>(context);
    if (!wrapper)
        return kWrapperError;
    const char* itemPath = path ? path : "";
    const char* itemId = objectId ? objectId : "";
    const char* itemBackupId = backupId ? backupId : "";
    wrapper->m_pathList.emplace_back(itemPath, itemId, itemBackupId, type, value);
    ZE_LOG(3, "Got file path [%s] objectguid [%s] ywguid[%s]", itemPath, itemId, itemBackupId);
    if (type != YWOB_ITEM_FILE) {
        ZE_LOG(1, "skipping directory/link [%s] objectguid [%s] ywguid[%s] type [%d]", itemPath, itemId, itemBackupId,
               (int)type);
        return 0;
    }
    wrapper->m_guid = itemBackupId;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper->m_clientBufferObj;
    if (!entity || entity->getEntityType() != YWClientEntity::FILE_ENTITY)
        return 0;
    if (wrapper->m_mode & MODE_RESTORE) {
        wrapper->m_restoreItemPath = itemPath;
        wrapper->m_restoringBrowsedItem = true;
        const int rc = wrapper->restore();
        wrapper_internal::BetweenObjects();
        wrapper->m_restoringBrowsedItem = false;
        wrapper->m_restoreItemPath.clear();
        if (wrapper->m_replacedFiles.Pending() >= kReplacedBatch)
            wrapper->flushReplacedFiles(true);
        // A file that failed has its own error; the others are still restored, unless the run
        // is to quit.
        if (rc != 0 && !wrapper->m_quit) {
            ZE_LOG(-1, "Restore of browsed file [%s] ywguid[%s] failed", itemPath, itemBackupId);
            ++wrapper->m_failedRestores;
            return 0;
        }
        return rc;
    }
    printf("%s:%s:%s\n", itemPath, itemId, itemBackupId);
    fflush(stdout);
    return 0;
}

void YWBkpRstWrapper::flushReplacedFiles(bool inBackground)
{
    const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
    const FXSideFileBatch::Failed failed = [&](const std::string& path, const CZeError& error) {
        ZE_LOG(-1, "Restore of browsed file [%s] failed: %s", path.c_str(), error.AsString().c_str());
        const int code = FXErrorUtil::GetErrNo(error);
        if (entity && !entity->isError())
            entity->setError(code > 0 && code != 0xFFFF ? code : EIO, error.AsString().c_str());
    };
    // Between objects the group waits for the disk while the next ones come; at the end of
    // the browse every file is in place before its result is given.
    m_failedRestores +=
        (int)(inBackground ? m_replacedFiles.FlushInBackground(failed) : m_replacedFiles.Flush(failed));
}

void* YWBkpRstWrapper::streamThread(void* argument)
{
    YWBkpRstWrapper* wrapper = static_cast<YWBkpRstWrapper*>(argument);
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper ? wrapper->m_clientBufferObj : nullptr;
    if (!entity) {
        if (wrapper) {
            std::lock_guard<std::mutex> lock(wrapper->m_streamMutex);
            wrapper->m_streamWaiting = true;
            wrapper->m_streamCondition.notify_all();
        }
        return nullptr;
    }
    wrapper->m_streamTid = (pid_t)syscall(SYS_gettid);
    bool sessionFailed = false;
    while (entity->moreData()) {
        try {
            wrapper->m_restoreInterrupted = false;
            ZE_LOG(1, "Streaming thread going to wait for 120 minutes");
            bool woken = false;
            // A deadline on the clock, not a count of slices: stale wake-ups end a slice early.
            const std::chrono::steady_clock::time_point deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamWaitMs);
            while (std::chrono::steady_clock::now() < deadline && entity->moreData()) {
                {
                    std::lock_guard<std::mutex> lock(wrapper->m_streamMutex);
                    if (!wrapper->m_streamWaiting) {
                        wrapper->m_streamWaiting = true;
                        wrapper->m_streamCondition.notify_all();
                    }
                }
                if (entity->waitForOpen(kStreamSliceMs)) {
                    woken = true;
                    break;
                }
            }
            if (!entity->moreData()) {
                ZE_LOG(0, "Restore task marked complete by the client ");
                break;
            }
            if (woken) {
                wrapper->m_restoring = true;
                if (wrapper->startJobAndSession(entity->getDataType()) != 0) {
                    ZE_LOG(-1, "Failed to start the session");
                    sessionFailed = true;
                    wrapper->setRestoreIdle();
                    break;
                }
                const std::shared_ptr<YWObject> object = entity->getCurrentBackupEntity();
                if (object && !entity->isCurrentObjectClosed()) {
                    wrapper->m_fileName = object->m_name;
                    ZE_LOG(0, "Restoring object/backuppiece [%s]", wrapper->m_fileName.c_str());
                    if (wrapper->restore() != 0) {
                        char text[kErrorTextSize];
                        snprintf(text, sizeof(text), "Unable to  restore file=[%s] guid=[%s]",
                                 wrapper->m_fileName.c_str(), wrapper->m_guid.c_str());
                        // The restore's own record, when it made one, is the more precise; an
                        // object the restore has closed has its record already.
                        if (!entity->isError() && !entity->isCurrentObjectClosed())
                            entity->setError(-1, text);
                        ZE_LOG(-1, "%s", text);
                    }
                }
                wrapper->setRestoreIdle();
            } else {
                ZE_LOG(-1, "Streaming thread Timed out waiting for the caller to trigger restore");
                entity->setError(110, "Streaming thread timed out waiting for restore to be trigerred");
            }
        } catch (...) {
            wrapper->setErrorIntoEntityObj("Exception thrown. Please check the logs", nullptr);
            wrapper->setRestoreIdle();
        }
        entity->setWriteEvent();
    }

    // A reader must never wait for a thread that is gone.
    entity->stopWaitingForOpen();
    if (entity->getCurrentBackupEntity() && !entity->isCurrentObjectClosed())
        entity->closeHeader(true);
    entity->setReadEvent();
    if (!sessionFailed && wrapper->m_stream) {
        YWOB_hError* error = nullptr;
        const int32_t rc = YWOB_EndStream(wrapper->m_stream, &error);
        wrapper->m_stream = nullptr;
        if (rc != 0) {
            ZE_LOG(-1, "YWOB_EndStream failed.");
            wrapper->setErrorIntoEntityObj("Exception thrown. Please check the logs", error);
        } else if (error) {
            YWOB_FreeError(error);
        }
    }
    {
        std::lock_guard<std::mutex> lock(wrapper->m_streamMutex);
        wrapper->m_streamWaiting = true;
        wrapper->m_restoring = false;
        wrapper->m_streamCondition.notify_all();
    }
    return nullptr;
}

void YWBkpRstWrapper::setRestoreIdle()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_restoring = false;
    m_streamCondition.notify_all();
}

bool YWBkpRstWrapper::waitRestoreIdle(unsigned long ms)
{
    std::unique_lock<std::mutex> lock(m_streamMutex);
    return m_streamCondition.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_restoring.load(); });
}

int YWBkpRstWrapper::startRestoreThread()
{
    if (m_streamThread && m_streamThread->getThreadID() != 0)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        m_streamWaiting = false;
    }
    m_streamThread = std::make_shared<YWThread>();
    if (!m_streamThread->createThread(&YWBkpRstWrapper::streamThread, this)) {
        ZE_LOG(-1, "Failed to start the process thread");
        if (m_clientBufferObj)
            m_clientBufferObj->setError(-1, "Failed to start the process thread");
        m_streamThread.reset();
        return -1;
    }
    ZE_LOG(0, "Started the streaming thread successfully. waiting for it to be ready");
    std::unique_lock<std::mutex> lock(m_streamMutex);
    m_streamCondition.wait_for(lock, kStreamStartWait, [&] { return m_streamWaiting; });
    return 0;
}

void YWBkpRstWrapper::stopStreamThread()
{
    if (!m_streamThread)
        return;
    if (m_clientBufferObj) {
        m_clientBufferObj->setEndData(true);
        m_clientBufferObj->setWriteEvent();
    }
    if (m_streamThread->getThreadID() != 0)
        m_streamThread->joinThread(0, nullptr);
    m_streamThread.reset();
}

int YWBkpRstWrapper::endJobAndDeInit()
{
    if (m_clientBufferObj) {
        m_clientBufferObj->setEndData(true);
        m_clientBufferObj->setWriteEvent();
    }
    // Joined, not slept on: the thread ends its own stream first.
    stopStreamThread();

    int result = 0;
    YWOB_hError* error = nullptr;
    if (m_stream) {
        const int32_t rc = YWOB_EndStream(m_stream, &error);
        m_stream = nullptr;
        if (rc != 0) {
            ZE_LOG(-1, "YWOB_EndStream failed.");
            setErrorIntoEntityObj("YWOB_EndStream", error);
            result = rc;
        } else if (error) {
            YWOB_FreeError(error);
        }
        error = nullptr;
    }
    if (m_job) {
        const int32_t rc = YWOB_EndJob(m_job, &error, 0x200);
        m_job = nullptr;
        if (rc != 0) {
            setErrorIntoEntityObj("YWOB_EndJob", error);
            if (result == 0)
                result = rc;
        } else if (error) {
            YWOB_FreeError(error);
        }
        error = nullptr;
    }
    if (m_session) {
        const int32_t rc = YWOB_Deinit(m_session, 0, &error);
        m_session = nullptr;
        if (rc != 0) {
            setErrorIntoEntityObj("YWOB_Deinit", error);
            if (result == 0)
                result = rc;
        } else if (error) {
            YWOB_FreeError(error);
        }
    }
    return result;
}

CZeError wrapper_internal::OpenNamedDestination(const std::string& path, FXSideFileAt& side)
{
    return OpenDestination(path, side);
}
