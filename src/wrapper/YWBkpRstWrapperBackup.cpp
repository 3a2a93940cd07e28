// The backup data path: the wrapper's own file, standard-input and tree backups, the items of
// the C interface, and the buffer pump.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/CFilterTerm.h"
#include "files/CZePath.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/WrapperInternal.h"
#include "wrapper/YWBkpRstWrapper.h"

namespace {

const char kSecondItemText[] = "123_123";
const char kFixedMetadata[] = "<METADATA><GUID>1234-abcd-12345678</GUID></METADATA>";
// Room for the guid text the begin calls write back. The buffers of this size are zero-filled
// first, and m_guid is set from them only after a begin that succeeded.
constexpr int kGuidSize = 256;
// One data send of backupFile carries at most this much. A file of 150000 bytes goes out as 65536,
// 65536 and 18928 bytes, and the short third piece ends the loop. One of exactly 131072 bytes
// needs a third read that gets nothing and sends nothing.
constexpr size_t kReadPiece = 65536;
constexpr int kWalkerError = 1627;
constexpr unsigned long kPumpPollMs = 300;
// Bounds how long an idle pipe or terminal can hide a quit: the flag is looked at again after each
// slice.
constexpr int kReadPollMs = 500;

using wrapper_internal::TakeError;

// Fills up to `size` bytes as fread would, but waits for a pipe or terminal in slices so that
// a quit is seen. 0 (got < size at the end), an errno value, or ECANCELED on a quit.
int ReadPiece(int fd, char* bytes, size_t size, const std::atomic<bool>& quit, size_t& got)
{
    got = 0;
    while (got < size) {
        // Bytes already gathered stay counted in `got` when a quit cuts the fill short, so the
        // caller can still send them.
        if (quit)
            return ECANCELED;
        struct pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, kReadPollMs);
        // An interrupted poll is no error: it falls through to the next test, which treats it like
        // a time-out and goes round again, past the quit check.
        if (polled < 0 && errno != EINTR)
            return errno;
        if (polled <= 0)
            continue;
        const ssize_t n = read(fd, bytes + got, size - got);
        // End of input returns 0 with `got` below `size`. A pipe that merely delivers little at a
        // time does not get here; the loop keeps filling, so a short piece without an error means
        // the end.
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        got += (size_t)n;
    }
    return 0;
}

} // namespace

// Keeps the path from the first place where the index path occurs in it, not just at its start:
// with index path "/idx", "/data/idx/a.txt" becomes "/idx/a.txt". For a path without it, the flag
// decides: "b/c" becomes "/idx/b/c" when joining, and plain "/idx" when not. backupFile does not
// join, the buffer pump does.
std::string YWBkpRstWrapper::itemNameUnderIndex(const std::string& path, bool joinWhenOutside) const
{
    if (m_indexPath.empty())
        return path;
    const std::string::size_type at = path.find(m_indexPath);
    std::string name;
    if (at != std::string::npos)
        name = path.substr(at);
    else if (!joinWhenOutside)
        name = m_indexPath;
    else
        name = FXString::Format(!path.empty() && path[0] == '/' ? "%s%s" : "%s/%s", m_indexPath.c_str(),
                                path.c_str());
    ZE_LOG(1, "Using index path [%s]", name.c_str());
    return name;
}

bool YWBkpRstWrapper::matchesFilePattern(const std::string& path)
{
    // The term is rebuilt when the pattern text differs from the one it was loaded from, so a tree
    // walk does not parse it again for each file. The text is remembered before the load, so a
    // pattern that fails to load is logged once and not retried, and the match is still asked of
    // that term.
    if (!m_filterTerm || m_filterTermPattern != m_filePattern) {
        m_filterTerm = std::make_shared<CFilterTerm>();
        m_filterTermPattern = m_filePattern;
        CZeError loaded = m_filterTerm->LoadRaw(m_filePattern);
        if (loaded.IsError())
            ZE_LOG(-1, "Unable to load the pattern [%s]: %s", m_filePattern.c_str(), loaded.AsString().c_str());
    }
    return m_filterTerm->Matches(path);
}

void YWBkpRstWrapper::setErrorIntoEntityObj(const char* operation, YWOB_hError* error)
{
    ZE_LOG(-1, "%s failed ", operation ? operation : "");
    std::string text;
    const int32_t code = TakeError(error, text);
    ZE_LOG(-1, "Error code: %d %s", (int)code, text.c_str());
    // A zero code is logged but not recorded, so the entity's error state is left as it is. What
    // is recorded here later makes close() end the item as failed.
    if (code != 0 && m_clientBufferObj)
        m_clientBufferObj->setError(code, text);
}

// Safe to repeat: a job or stream that is already there is kept. When the job starts but the
// stream does not, m_job stays set and the next call goes on with the stream alone.
int YWBkpRstWrapper::startJobAndSession(int streamType)
{
    YWOB_hError* error = nullptr;
    int rc = 0;
    if (!m_job) {
        YWOB_JobType type = YWOB_JOB_BACKUP;
        int32_t options = 0;
        // The restore bit is tested first, so it wins when both bits are set. With neither bit the
        // job type stays backup, with no options.
        if (m_mode & MODE_RESTORE) {
            type = YWOB_JOB_RESTORE;
        } else if (m_mode & MODE_BACKUP) {
            options = YWOB_FORONDEMANDBKP | (m_fullBackup ? 0x1 : 0);
        }
        rc = YWOB_StartJob(m_session, m_streamCount, options, type, m_jobToken.c_str(), &m_job, &m_jobID, &error);
        if (rc != 0)
            ZE_LOG(-1, "YWOB_StartJob failed. m_jobID: %u", m_jobID);
    }
    if (rc == 0 && !m_stream) {
        rc = YWOB_StartStream2(m_job, &m_stream, &error, (uint64_t)streamType);
        if (rc != 0)
            ZE_LOG(-1, "YWOB_StartStream failed.");
    }
    // The entity gets the return code of the failing call, with the text from the error handle.
    // After a success a handle may still have been filled in, and it is freed here.
    if (rc != 0) {
        std::string text;
        TakeError(error, text);
        if (m_clientBufferObj)
            m_clientBufferObj->setError(rc, text);
    } else if (error) {
        YWOB_FreeError(error);
    }
    return rc;
}

// Handles one name of the walk: pattern, then type, then open, then type again, then backupFile. A
// name passed over by pattern or type reports success, because it is not a failure of the backup.
// The folder flag is ignored, since the type comes from lstat and fstat.
CZeError YWBkpRstWrapper::backupWalker(const char* folder, const char* name, bool, void* context)
{
    YWBkpRstWrapper* wrapper = static_cast<YWBkpRstWrapper*>(context);
    if (!wrapper)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "No wrapper for the walk");
    const std::string path = CZePath::Append(folder, name).c_str();

    if (!wrapper->m_filePattern.empty()) {
        if (!wrapper->matchesFilePattern(path)) {
            ZE_LOG(1, "Skipping File [%s] from backup as it does not match the pattern [%s]", path.c_str(),
                   wrapper->m_filePattern.c_str());
            return CZeError::Success();
        }
        ZE_LOG(1, "Will backup [%s]", path.c_str());
    }

    // What a name is, judged before its open and again on the opened descriptor: a link must
    // not pull a file from outside the tree into the backup, nor a FIFO or device stop it.
    auto skipped = [&](const struct stat& info) {
        if (S_ISFIFO(info.st_mode))
            ZE_LOG(1, "Skipping FIFO file [%s]  in directory level backup ", path.c_str());
        else if (S_ISLNK(info.st_mode))
            ZE_LOG(1, "Skipping link [%s]  in directory level backup ", path.c_str());
        else if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            // A device or socket has no end to read to.
            ZE_LOG(1, "Skipping special file [%s]  in directory level backup ", path.c_str());
        // Directories are passed over too, without a log line; just regular files go on to be
        // read.
        return !S_ISREG(info.st_mode);
    };
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, kWalkerError, "Unable to backup file [%s] errno [%d]",
                                       path.c_str(), error);
    }
    if (skipped(info))
        return CZeError::Success();
    wrapper_internal::BackupChecked(path.c_str());
    // Never through a link, and without waiting for a writer should a FIFO have taken the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int openError = fd >= 0 ? 0 : errno;
    // With O_NOFOLLOW, ELOOP on the last part of a path means the name is a link. lstat saw a
    // regular file, so the name changed in between. The mode is set by hand because there is no
    // descriptor to stat, and it lets the same lambda log the skip.
    if (openError == ELOOP) {
        info.st_mode = S_IFLNK;
        skipped(info);
        return CZeError::Success();
    }
    // Judges the object actually opened, which can no longer be swapped for another. If fstat
    // fails, the descriptor stays open for now and is closed below, where no stream was made from
    // it.
    if (fd >= 0 && fstat(fd, &info) != 0)
        openError = errno;
    else if (fd >= 0 && skipped(info)) {
        ::close(fd);
        return CZeError::Success();
    }
    FILE* stream = nullptr;
    // Non-blocking mode was needed for the open alone, so it is taken off before the descriptor
    // becomes a stream. From fdopen on, the stream owns the descriptor.
    if (openError == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        stream = fdopen(fd, "r");
    if (stream == nullptr) {
        // errno is saved before the close, which could overwrite it. An earlier error from open or
        // fstat takes precedence over one from fcntl or fdopen.
        openError = openError != 0 ? openError : errno;
        if (fd >= 0)
            ::close(fd);
    }
    // A null stream is passed on purpose: backupFile answers -1 for it, so a failed open and a
    // failed backup share one error path. The errno shown is 0 when the open went well and the
    // backup itself failed. The stream is not closed here, since backupFile does that.
    if (wrapper->backupFile(stream, path.c_str()) != 0) {
        ZE_LOG(-1, "Unable to open file %s for reading or error during backup [%d] ", path.c_str(), openError);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, kWalkerError, "Unable to backup file [%s] errno [%d]",
                                       path.c_str(), openError);
    }
    return CZeError::Success();
}

// Sends one item in a fixed order: begin, two metadata blocks, data pieces, end. `result` keeps
// the first failure and stops the steps after it, but once the begin has succeeded the end is
// still sent, so that the item does not stay open. m_stream must already be running, because
// unlike open() this does not start it.
int YWBkpRstWrapper::backupFile(FILE* stream, const char* path)
{
    if (!stream)
        return -1;
    // The caller has given up the stream by now, so even this early way out has to close it.
    if (m_quit) {
        if (stream != stdin)
            fclose(stream);
        return -1;
    }
    const std::string filePath = path ? path : "";
    m_item = nullptr;
    YWOB_BackupItemAttributes_t attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    int64_t size = 0;
    if (!m_useStdInOut) {
        // The attributes of what is read, not of what the name may point to by now.
        struct stat info;
        // A failed fstat does not stop the backup: the item goes out with zeroed attributes and a
        // size of 0.
        if (fstat(fileno(stream), &info) != 0) {
            const int error = errno;
            ZE_LOG(-1, "Unable to stat the file errno = [%d]", error);
        } else {
            attributes.mode = info.st_mode;
            attributes.uid = info.st_uid;
            attributes.gid = info.st_gid;
            attributes.ctime = (uint64_t)info.st_ctime;
            attributes.mtime = (uint64_t)info.st_mtime;
            attributes.atime = (uint64_t)info.st_atime;
            size = (int64_t)info.st_size;
        }
    } else {
        // Standard input has no file attributes worth keeping, so the owner is the running process
        // and all three times are the present. The announced size stays 0, as the length is not
        // known before the end.
        const time_t now = wrapper_internal::Now();
        attributes.mode = 0x1000;
        attributes.uid = getuid();
        attributes.gid = getgid();
        attributes.ctime = attributes.mtime = attributes.atime = (uint64_t)now;
    }
    const std::string name = itemNameUnderIndex(filePath, false);

    int result = 0;
    std::string reason;
    YWOB_hError* error = nullptr;
    char guid[kGuidSize] = {};
    int rc = YWOB_SendItemBegin(m_stream, &m_item, name.c_str(), YWOB_ITEM_FILE, kSecondItemText, guid, size,
                                &attributes, &error);
    if (rc != 0) {
        ZE_LOG(-1, "YWOB_SendItemBegin failed.");
        const int32_t code = TakeError(error, reason);
        ZE_LOG(-1, "Error code: %d %s ", (int)code, reason.c_str());
        result = rc;
    } else {
        ZE_LOG(3, "guid: %s ", guid);
        m_guid = guid;
        for (YWOB_MetadataID id = 1; id <= 2 && result == 0; ++id) {
            rc = YWOB_SendMetadata(m_stream, m_item, id, kFixedMetadata, strlen(kFixedMetadata), &error);
            if (rc != 0) {
                ZE_LOG(-1, "YWOB_SendMetadata failed.");
                const int32_t code = TakeError(error, reason);
                ZE_LOG(-1, "Error code: %d %s ", (int)code, reason.c_str());
                result = rc;
            }
        }
        std::unique_ptr<char[]> piece(new char[kReadPiece]);
        // Read with the descriptor, not stdio: a quit must end a wait on a pipe.
        const int fd = fileno(stream);
        while (result == 0) {
            size_t got = 0;
            const int readError = ReadPiece(fd, piece.get(), kReadPiece, m_quit, got);
            // Data come before the verdict: what was read ahead of an error or a quit is sent
            // first. If a quit arrives after 100 bytes of a piece, those 100 bytes go out and then
            // the item is ended as failed.
            if (got > 0) {
                // A non-zero fault takes the place of the send, so the client interface is not
                // called for this piece and leaves no error text; the reason is therefore filled
                // in by hand below.
                const int fault = wrapper_internal::TakeDataSendFault();
                rc = fault != 0 ? fault : YWOB_SendData(m_stream, m_item, piece.get(), (int64_t)got, &error);
                if (rc != 0) {
                    ZE_LOG(-1, "YWOB_SendData failed.");
                    const int32_t code = TakeError(error, reason);
                    if (fault != 0)
                        reason = "Injected data-send failure";
                    ZE_LOG(-1, "Error code: %d %s ", (int)code, reason.c_str());
                    result = rc;
                    break;
                }
            }
            if (readError == ECANCELED) {
                reason = "Application sent quit signal";
                ZE_LOG(-1, "%s; ending [%s] as failed", reason.c_str(), filePath.c_str());
                result = -1;
                break;
            }
            if (readError != 0) {
                // A read error is a failure, not the end of the file.
                reason = FXString::Format("Failed to read [%s]: %s", filePath.c_str(), strerror(readError));
                ZE_LOG(-1, "%s", reason.c_str());
                result = -1;
                break;
            }
            if (got < kReadPiece)
                break;
        }
        // A failed item is ended as failed, with the failure as its reason.
        const YWOB_ItemStatus status = result == 0 ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED;
        rc = YWOB_SendEnd(m_stream, m_item, status, result == 0 ? "" : reason.c_str(), &error);
        if (rc != 0) {
            ZE_LOG(-1, "YWOB_SendEnd failed.");
            std::string text;
            const int32_t code = TakeError(error, text);
            ZE_LOG(-1, "Error code: %d %s", (int)code, text.c_str());
            // A failed end counts only if nothing failed before it; otherwise the caller gets the
            // earlier, more telling code.
            if (result == 0)
                result = rc;
        } else {
            ZE_LOG(3, "YW:GUID [ %s]", m_guid.c_str());
        }
        m_item = nullptr;
    }
    if (stream != stdin)
        fclose(stream);
    return result;
}

// The data type doubles as the stream type, but just when the stream has to be started: a later
// open with another type uses the running stream and changes only the item's flags.
int YWBkpRstWrapper::open(const char* name, const struct stat* status, const char* metadata, int dataType)
{
    YWOB_hError* error = nullptr;
    int rc = startJobAndSession(dataType);
    if (rc == 0) {
        struct stat info;
        if (status)
            info = *status;
        else
            std::memset(&info, 0, sizeof(info));
        // A change time of 0 is taken as "no status given", also when the caller passed a
        // structure. All three times and the owner are then replaced together, even if the access
        // or modification time was set; the mode is kept.
        if (info.st_ctime == 0) {
            const time_t now = wrapper_internal::Now();
            info.st_atime = info.st_mtime = info.st_ctime = now;
            info.st_uid = getuid();
            info.st_gid = getgid();
        }
        YWOB_BackupItemExtendedAttributes_t attributes;
        std::memset(&attributes, 0, sizeof(attributes));
        attributes.mode = info.st_mode;
        attributes.uid = info.st_uid;
        attributes.gid = info.st_gid;
        attributes.ctime = (uint64_t)info.st_ctime;
        attributes.mtime = (uint64_t)info.st_mtime;
        attributes.atime = (uint64_t)info.st_atime;
        // An unknown type is logged but not refused: the item begins with its flags at 0.
        if (dataType == 1)
            attributes.flags = YWOB_ITEM_FLAG_DATA;
        else if (dataType == 4)
            attributes.flags = YWOB_ITEM_FLAG_NOT_SINGLE_INSTANCED;
        else
            ZE_LOG(-1, "Unknown datatype [%d]", dataType);
        // For a change time of 1700000000 and user 1000 this gives "1700000000.1000".
        const std::string second = FXString::Format("%llu.%llu", (unsigned long long)attributes.ctime,
                                                     (unsigned long long)attributes.uid);
        std::string itemName = name ? name : "";
        getAbsoluteIndexPathName(itemName);
        ZE_LOG(0, "Opening Item Filename [%s] m_stream [%s] m_item [%s] ", itemName.c_str(),
               m_stream ? "NOT NULL" : "NULL", m_item ? "NOT NULL" : "NULL");
        char guid[kGuidSize] = {};
        // A refused begin (an item still open) leaves the open item as it was: it can still be
        // written and closed.
        YWOB_hItem* item = nullptr;
        rc = YWOB_SendItemBegin2(m_stream, &item, itemName.c_str(), YWOB_ITEM_FILE, second.c_str(), guid, 0,
                                 &attributes, &error);
        if (rc != 0) {
            ZE_LOG(-1, "Failed while sending the item YWOB_SendItemBegin");
        } else {
            // Set before the metadata go out: if that send fails, the code is returned with the
            // item still open, and close() can end it.
            m_item = item;
            m_guid = guid;
            const char* text = metadata ? metadata : "";
            // The client interface refuses an empty metadata buffer: an empty list sends none.
            if (*text == 0) {
                ZE_LOG(1, "No metadata to send");
            } else {
                ZE_LOG(0, "Sending metadata [%s]", text);
                rc = YWOB_SendMetadata(m_stream, m_item, 1, text, strlen(text), &error);
                if (rc != 0)
                    ZE_LOG(-1, "Failed while sending the metadata [%s]", text);
            }
        }
    }
    if (rc != 0)
        setErrorIntoEntityObj("Open", error);
    return rc;
}

// Works on the item begun by open(), which must have succeeded first. A null pointer is accepted
// with length 0, which returns 0 without a send; a negative length, or null with a positive one,
// records EINVAL on the entity.
int YWBkpRstWrapper::writeBuffer(const char* bytes, int length)
{
    if (length < 0 || (!bytes && length > 0)) {
        if (m_clientBufferObj)
            m_clientBufferObj->setError(EINVAL, "Invalid buffer or length for write");
        return -1;
    }
    ZE_LOG(15, "m_stream:%p bufferLen:%d", (void*)m_stream, length);
    // Nothing to send; the client interface would refuse an empty buffer and fail the item.
    if (length == 0)
        return 0;
    YWOB_hError* error = nullptr;
    if (YWOB_SendData(m_stream, m_item, bytes, length, &error) != 0) {
        setErrorIntoEntityObj("YWOB_SendData", error);
        return -1;
    }
    return 0;
}

int YWBkpRstWrapper::close()
{
    if (m_mode & MODE_BACKUP) {
        YWOB_ItemStatus status = YWOB_ITEM_STATUS_OK;
        std::string reason;
        // The entity's error state decides the item's status, so a failed writeBuffer earlier
        // makes the item end as failed, with that text as its reason.
        if (m_clientBufferObj && m_clientBufferObj->isError()) {
            ZE_LOG(-1, "Setting item status to fail");
            status = YWOB_ITEM_STATUS_FAILED;
            reason = m_clientBufferObj->getErrorStr();
        }
        int rc = 0;
        if (m_stream) {
            YWOB_hError* error = nullptr;
            rc = YWOB_SendEnd(m_stream, m_item, status, reason.c_str(), &error);
            if (rc != 0)
                setErrorIntoEntityObj("YWOB_SendEnd", error);
            // Forgotten even when the end was refused, so hasOpenItem() turns false and the next
            // open() starts afresh. Without a stream there is nothing to end and 0 is returned.
            m_item = nullptr;
        }
        ZE_LOG(2, "YWGUID: [%s]", m_guid.c_str());
        return rc;
    }
    return m_clientBufferObj ? m_clientBufferObj->closeHeader(true) : -1;
}

int32_t YWBkpRstWrapper::backup()
{
    // A local reference keeps the entity alive for the whole loop, whatever happens to the member.
    const std::shared_ptr<YWClientBufferEntity> entity = m_clientBufferObj;
    if (!entity)
        return -1;
    bool itemOpen = false;
    std::string itemObjectName; // the object the open item belongs to
    YWOB_hError* error = nullptr;

    auto endItem = [&](YWOB_ItemStatus status, const char* reason) -> int {
        const int rc = YWOB_SendEnd(m_stream, m_item, status, reason, &error);
        // Cleared before the result is judged, so no path ends the same item twice.
        m_item = nullptr;
        itemOpen = false;
        if (rc != 0) {
            ZE_LOG(-1, "YWOB_SendEnd failed.");
            setErrorIntoEntityObj("YWOB_SendEnd", error);
        }
        return rc;
    };

    for (;;) {
        const std::shared_ptr<YWObject> object = entity->getCurrentBackupEntity();
        const std::shared_ptr<YWBuffer> buffer = object ? entity->getReadBuffer() : nullptr;
        if (buffer) {
            std::string objectName;
            YWOB_BackupItemAttributes_t attributes;
            std::memset(&attributes, 0, sizeof(attributes));
            // Name and attributes are copied inside the callback, so the calls below work on the
            // copies and not on the object.
            entity->updateCurrentObject([&](YWObject& o) {
                objectName = o.m_name;
                if (o.m_attributes)
                    attributes = *o.m_attributes;
            });
            if (itemOpen && objectName != itemObjectName) {
                // The writer went on to another object before closing this one.
                const int rc = endItem(YWOB_ITEM_STATUS_FAILED, "The object ended before it was closed");
                if (rc != 0)
                    return rc;
            }
            // The item begins with the object's first buffer, not with the object. An empty buffer
            // is enough: it begins the item and then sends no data. An object that never yields a
            // buffer gets no item.
            if (!itemOpen) {
                m_item = nullptr;
                const std::string name = itemNameUnderIndex(objectName, true);
                char guid[kGuidSize] = {};
                int rc = YWOB_SendItemBegin(m_stream, &m_item, name.c_str(), YWOB_ITEM_FILE, kSecondItemText, guid,
                                            0, &attributes, &error);
                if (rc != 0) {
                    ZE_LOG(-1, "YWOB_SendItemBegin failed.");
                    setErrorIntoEntityObj("YWOB_SendItemBegin", error);
                    return rc;
                }
                itemOpen = true;
                itemObjectName = objectName;
                m_guid = guid;
                entity->updateCurrentObject([&](YWObject& o) { o.m_identifier = guid; });
                ZE_LOG(3, "guid: %s ", guid);
                rc = YWOB_SendMetadata(m_stream, m_item, 1, kFixedMetadata, strlen(kFixedMetadata), &error);
                if (rc != 0) {
                    ZE_LOG(-1, "YWOB_SendMetadata failed.");
                    setErrorIntoEntityObj("YWOB_SendMetadata", error);
                    endItem(YWOB_ITEM_STATUS_FAILED, "YWOB_SendMetadata failed");
                    return rc;
                }
            }
            // The client interface refuses an empty data buffer; a producer may flush one at its end.
            const int rc = buffer->m_dataSize > 0
                               ? YWOB_SendData(m_stream, m_item, buffer->m_data.get(), buffer->m_dataSize, &error)
                               : 0;
            // Given back before the result is looked at, so a failed send does not keep the buffer
            // from the producer.
            entity->releaseReadBuffer(buffer);
            if (rc != 0) {
                ZE_LOG(-1, "YWOB_SendData failed.");
                setErrorIntoEntityObj("YWOB_SendData", error);
                endItem(YWOB_ITEM_STATUS_FAILED, "YWOB_SendData failed");
                return rc;
            }
        }
        // The item ends once its object is closed and every filled buffer has gone out.
        if (itemOpen && entity->isCurrentObjectClosed() && !entity->getReadBuffer()) {
            const int rc = endItem(YWOB_ITEM_STATUS_OK, "");
            if (rc != 0)
                return rc;
            // Marked done only after the end was accepted, and before the write event is set, so
            // that whoever waits on the event finds the new state.
            entity->updateCurrentObject([](YWObject& o) { o.m_state = YWObject::OBJECT_DONE; });
            entity->setWriteEvent();
        }
        // Waits only after a pass that found no buffer; while buffers are ready the loop runs
        // straight on. The wait is bounded, so the closed and end-of-data states are looked at
        // again even if no event comes.
        if (!buffer) {
            if (!entity->moreData()) {
                if (itemOpen)
                    return endItem(YWOB_ITEM_STATUS_FAILED, "The data ended before the object was closed");
                break;
            }
            ZE_LOG(3, "Wait for 300 milli-seconds & then poll again for the data");
            entity->waitReadEvent(kPumpPollMs);
        }
    }
    return 0;
}
