/*
 * Moves the bytes of a file, a directory tree or a standard stream through one C stream.
 * openHeader sets the stream up, the read and write calls use it, and closeHeader or the end of
 * readFileAs lets it go. A restore writes into a side file, and only closeHeader with the flag
 * commits that file to its name. backupFile sends a single object, or the entries that the
 * directory walk hands to backupWalker, through openHeader into readFileAs, which fills the
 * buffers of the base class's queue. m_stream, m_side and m_writeFailed carry the state between
 * the calls, so an object must be opened before its data moves.
 */
#include "wrapper/YWClientFileEntity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/CFilterTerm.h"
#include "files/CZeDirectory.h"
#include "files/CZeFile.h"
#include "files/CZePath.h"
#include "files/FXFolderAt.h"

namespace {
// The code returned for an entry that cannot be examined, opened or read during a walk; the
// underlying error number goes into the message text only.
constexpr int kWalkerError = 1627;
} // namespace

YWClientFileEntity::YWClientFileEntity(OperationType operation) : YWClientBufferEntity(operation)
{
    m_entityType = FILE_ENTITY;
}

YWClientFileEntity::~YWClientFileEntity()
{
    // Only the stream is let go here. A side file that no closeHeader has settled is left to
    // m_side's own destructor, so destroying the entity is no substitute for a close.
    releaseStream();
}

int YWClientFileEntity::initialize(CCommandLineArguments&)
{
    return 0;
}

int YWClientFileEntity::releaseStream()
{
    // With no stream there is nothing to do and nothing to report, so the method can be called
    // before an open, after a directory or twice in a row.
    if (!m_stream)
        return 0;
    FILE* stream = m_stream;
    // Forgotten before the close is tried: after fclose a FILE may not be used again, even when
    // fclose reports a failure.
    m_stream = nullptr;
    // The standard streams belong to the process: a closed descriptor 0 or 1 would be handed
    // to the next file the host opens.
    if (stream == stdin)
        return 0;
    if (stream == stdout) {
        if (fs_calls::Fflush(stream) != 0) {
            const int error = errno;
            ZE_LOG(-1, "failed to flush standard output: %s", strerror(error));
            return -1;
        }
        return 0;
    }
    // stdio may hold the last bytes back until now, so a full disk can show up here first. The
    // result has to reach closeHeader, which then drops the side file.
    if (fs_calls::Fclose(stream) != 0) {
        const int error = errno;
        ZE_LOG(-1, "failed to close output file: %s", strerror(error));
        return -1;
    }
    return 0;
}

int YWClientFileEntity::openHeader(const std::string& name, struct stat* status, const std::string&)
{
    struct stat local;
    struct stat* info = status ? status : &local;
    std::memset(info, 0, sizeof(*info));
    // An object left open by an earlier call is given up here, not committed: its stream is
    // released and its side file aborted before the new name is looked at.
    releaseStream();
    m_side.Abort();
    m_writeFailed = false;

    if (m_stdInOut) {
        // The name is not used in this branch, and the caller's status stays all zeros.
        m_stream = m_operation == BACKUP ? stdin : stdout;
        return 0;
    }

    if (m_operation == BACKUP) {
        // stat follows symbolic links, so a link to a directory counts as a directory here.
        if (stat(name.c_str(), info) != 0) {
            const int error = errno;
            ZE_LOG(-1, "Failed to stat file [%s] errno [%d]", name.c_str(), error);
            return -1;
        }
        if (S_ISDIR(info->st_mode)) {
            // Success without a stream: a caller has to look at the directory flag before reading,
            // because the read methods return -1 when m_stream is null.
            m_isDirectory = true;
            return 0;
        }
        // One entity serves a whole walk, so a flag left from the previous directory would make
        // backupWalker pass over this file.
        m_isDirectory = false;
        // The "e" sets close-on-exec, so a program started by the host does not inherit the
        // descriptor.
        m_stream = fs_calls::Fopen(name.c_str(), "re");
        if (!m_stream) {
            const int error = errno;
            ZE_LOG(-1, "Failed to open the file [%s] for reading errno [%d]", name.c_str(), error);
            return -1;
        }
        return 0;
    }

    const std::string::size_type slash = name.rfind('/');
    // "/data/x/a.dmp" needs "/data/x" made first. "a.dmp" has no folder part, and "/a.dmp" has its
    // slash at 0, where the parent is the root itself.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = name.substr(0, slash);
        CZeError created = FXSideFile::MakeFolder(folder);
        if (created.IsError()) {
            const int error = errno;
            ZE_LOG(-1, "Unable to create destination directory [%s] errno [%d] errCode [%d] errorStr [%s]",
                   folder.c_str(), error, (int)created.GetErrorCode(), created.AsString().c_str());
            return -1;
        }
    }
    // A restored dump is for its owner only. It is written to a side file beside the name: a
    // file that was there is never cut, and nothing planted at the name is written through.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    // For "/data/x/a.dmp" this opens "/data/x" and creates the side file for "a.dmp" below it; for
    // "a.dmp" the folder is ".".
    FXFolderAt root;
    CZeError opened = root.Open(folder);
    if (!opened.IsError())
        opened = root.CreateFileBelow(slash == std::string::npos ? name : name.substr(slash + 1), 0600, m_side);
    // The stream gets a duplicate, because fclose closes the descriptor it was given, while m_side
    // still needs its own for the commit after the stream is gone.
    const int fd = opened.IsError() ? -1 : fcntl(m_side.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        m_stream = fdopen(fd, "w");
        if (!m_stream) {
            const int error = errno;
            // The close may change errno, so the reason fdopen failed is kept and put back for the
            // log line below.
            fs_calls::Close(fd);
            errno = error;
        }
    }
    if (!m_stream) {
        const int error = errno;
        ZE_LOG(-1, "Failed to open the file [%s] for writing errno [%d] %s", name.c_str(), error,
               opened.IsError() ? opened.AsString().c_str() : "");
        m_side.Abort();
        return -1;
    }
    return 0;
}

int YWClientFileEntity::closeHeader(bool flush)
{
    // The stream goes first, so that buffered bytes are in the side file before it can take its
    // name.
    const int released = releaseStream();
    // A file that lost bytes was dropped at the write: a whole object it is not.
    const bool writeFailed = m_writeFailed;
    m_writeFailed = false;
    // writeBuffer has already aborted the side file in this case. Without this test the branch for
    // "no side file" below could report success for a broken object.
    if (flush && writeFailed) {
        m_side.Abort();
        return -1;
    }
    // A backup or a standard stream has nothing to commit, so the result of the release is the
    // whole answer.
    if (!m_side.IsOpen())
        return released;
    // Dropping the file on request is no failure: without the flag, a stream that closed well
    // gives 0 although the side file is thrown away.
    if (!flush || released != 0) {
        m_side.Abort();
        return released;
    }
    const CZeError committed = m_side.Commit();
    if (committed.IsError()) {
        ZE_LOG(-1, "failed to put the restored file in place: %s", committed.AsString().c_str());
        return -1;
    }
    return 0;
}

int YWClientFileEntity::writeBuffer(const char* bytes, int32_t length)
{
    if (length < 0 || (!bytes && length > 0)) {
        setError(EINVAL, "Invalid buffer or length for write");
        return -1;
    }
    if (!m_stream) {
        ZE_LOG(-1, "Failed to write buffer as stream is not good ");
        return -1;
    }
    const size_t written = length > 0 ? fs_calls::Fwrite(bytes, 1, (size_t)length, m_stream) : 0;
    // Stays set until closeHeader or the next openHeader, so later writes that succeed do not make
    // the object whole again.
    if (written != (size_t)length)
        m_writeFailed = true;
    if (written != (size_t)length && m_side.IsOpen()) {
        // A restored file that lost bytes never takes the name.
        const int error = errno != 0 ? errno : EIO;
        setError(error, std::string("Couldn't write the restored file: ") + strerror(error));
        m_side.Abort();
    }
    // Zero when all bytes were taken, otherwise the shortfall as a negative number: 1000 of 3000
    // bytes written gives -2000.
    return (int32_t)written - length;
}

int YWClientFileEntity::readBuffer(char* bytes, int32_t length)
{
    if (length < 0 || (!bytes && length > 0)) {
        setError(EINVAL, "Invalid buffer or length for read");
        return -1;
    }
    if (!m_stream) {
        ZE_LOG(-1, "Failed to read buffer as stream is not good ");
        return -1;
    }
    const size_t got = length > 0 ? fread(bytes, 1, (size_t)length, m_stream) : 0;
    // The same convention as writeBuffer. At the end of a stream, 1000 bytes for a request of 4096
    // gives -3096, and adding the length gives the count back.
    return (int32_t)got - length;
}

int64_t YWClientFileEntity::readFile()
{
    // During a walk m_fileName still holds the root of the tree, which is why backupWalker calls
    // readFileAs with the entry's own path.
    return readFileAs(m_fileName);
}

int64_t YWClientFileEntity::readFileAs(const std::string& name)
{
    if (!m_stream) {
        ZE_LOG(-1, "Failed to read buffer as stream is not good ");
        return -1;
    }
    {
        // The hold covers only the queue calls in this method; the fread below runs outside it.
        Hold hold(*this);
        prepareObjectHeld(name, std::string());
    }
    int64_t count = 0;
    for (;;) {
        std::shared_ptr<YWBuffer> buffer;
        {
            Hold hold(*this);
            // Wait for the reader to free a buffer, but not for ever: nothing may drain the queue.
            while (m_errorCode == 0) {
                buffer = getWriteBuffer(getBlockSize());
                if (buffer || !waitWriteEventHeld(kDataWaitMs))
                    break;
            }
            // One last try after the loop: a buffer may have come free as the wait ran out, and
            // with an error already set the loop has not asked at all.
            if (!buffer)
                buffer = getWriteBuffer(getBlockSize());
        }
        if (!buffer) {
            releaseStream();
            ZE_LOG(-1, "Failed to get buffer ");
            return -1;
        }
        // A buffer in BUFFER_WRITING belongs to the writer.
        const size_t room = (size_t)(buffer->m_capacity - buffer->m_dataSize);
        // New bytes go behind those the buffer already has: a capacity of 65536 with 60000 used
        // leaves room for 5536.
        const size_t got = room > 0 ? fread(buffer->m_data.get() + buffer->m_dataSize, 1, room, m_stream) : 0;
        buffer->m_dataSize += (int32_t)got;
        count += (int64_t)got;
        // Only a full buffer is marked as written here. A last, partly filled one is left to
        // flushObjectHeld after the loop.
        if (buffer->m_dataSize >= buffer->m_capacity) {
            Hold hold(*this);
            buffer->m_state = YWBuffer::BUFFER_WRITTEN;
            setReadEventHeld();
        }
        // A read error is a failure, not the end of the file.
        if (ferror(m_stream)) {
            const int error = errno;
            ZE_LOG(-1, "Failed to read [%s]: %s", name.c_str(), strerror(error));
            {
                Hold hold(*this);
                flushObjectHeld();
            }
            releaseStream();
            return -1;
        }
        // The end shows only when a read runs into it. A file that exactly fills its last buffer
        // needs one more round, and one more buffer, in which fread returns 0.
        if (feof(m_stream))
            break;
    }
    {
        Hold hold(*this);
        flushObjectHeld();
    }
    if (releaseStream() != 0)
        return -1;
    return count;
}

int YWClientFileEntity::backupFile(const std::string& path, const std::string& pattern)
{
    // A restore entity would truncate the file it was asked to back up.
    if (m_operation != BACKUP) {
        ZE_LOG(-1, "Unable to backup [%s]: the entity is set up for a restore", path.c_str());
        return -1;
    }
    m_fileName = path;
    m_filterPattern = pattern;
    struct stat info;
    std::memset(&info, 0, sizeof(info));
    // An empty path skips the stat. With the standard-stream flag openHeader then takes standard
    // input; without it, openHeader's own stat of the empty name fails.
    if (!path.empty()) {
        if (stat(path.c_str(), &info) != 0) {
            const int error = errno;
            ZE_LOG(-1, "Unable to stat file/directory [%s] errno = [%d] rc = [%d]", path.c_str(), error, -1);
            return -1;
        }
        if (S_ISDIR(info.st_mode)) {
            // The entity travels as the walk's context and backupWalker casts it back. The pattern
            // is applied there only, so a single file is backed up whether it matches or not.
            CZeError walked = CZeDirectory::Walk(path.c_str(), this, -1, false, backupWalker);
            if (walked.IsError()) {
                ZE_LOG(-1, "some failures during backup of directory [%s] Error Code = [%d] Error str [%s] ",
                       path.c_str(), (int)walked.GetErrorCode(), walked.AsString().c_str());
                return -1;
            }
            return 0;
        }
    }
    if (openHeader(m_fileName, &info, std::string()) != 0) {
        ZE_LOG(-1, "Unable to open file %s for reading or error during backup [%d] ", m_fileName.c_str(), -1);
        return -1;
    }
    // readFile releases the stream on success and on failure, so no closeHeader follows.
    const int64_t count = readFile();
    if (count < 0) {
        ZE_LOG(-1, "Failed to backup the file [%s]", m_fileName.c_str());
        ZE_LOG(0, "Backed up data = [%llu] bytes", ~0ULL);
        return -2;
    }
    ZE_LOG(0, "Backed up data = [%llu] bytes", (unsigned long long)count);
    return 0;
}

CZeError YWClientFileEntity::backupWalker(const char* folder, const char* name, bool isFolder, void* context)
{
    YWClientFileEntity* entity = static_cast<YWClientFileEntity*>(context);
    if (!entity)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "No entity for the walk");
    const std::string path = CZePath::Append(folder, name).c_str();

    if (!entity->m_filterPattern.empty()) {
        CFilterTerm term;
        CZeError loaded = term.LoadRaw(entity->m_filterPattern);
        if (loaded.IsError())
            return ZE_PUSH(loaded);
        // The pattern is matched against the joined path, not against the bare name.
        if (!term.Matches(path)) {
            ZE_LOG(1, "Skipping File [%s] from backup as it does not match the pattern [%s]", path.c_str(),
                   entity->m_filterPattern.c_str());
            return CZeError::Success();
        }
        ZE_LOG(1, "Will backup [%s]", path.c_str());
    }

    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, kWalkerError, "Unable to backup file [%s] errno [%d]",
                                       path.c_str(), error);
    }
    // Tested before openHeader, because opening a FIFO for reading blocks until some process opens
    // it for writing.
    if (S_ISFIFO(info.st_mode)) {
        ZE_LOG(1, "Skipping FIFO file [%s]  in directory level backup ", path.c_str());
        return CZeError::Success();
    }
    if (entity->openHeader(path, &info, std::string()) != 0) {
        const int error = errno;
        ZE_LOG(-1, "Unable to open file %s for reading or error during backup [%d] ", path.c_str(), -1);
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, kWalkerError, "Unable to backup file [%s] errno [%d]",
                                       path.c_str(), error);
    }
    // Two sources are asked: the walk's own flag and the flag openHeader set from stat. A link to
    // a directory that the walk passes as no folder is caught by the second, and it has no stream
    // to read.
    if (!isFolder && !entity->m_isDirectory) {
        if (entity->readFileAs(path) < 0) {
            ZE_LOG(-1, "Failed to backup the file [%s]", path.c_str());
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, kWalkerError, "Unable to backup file [%s] errno [%d]",
                                           path.c_str(), (int)entity->getErrorCode());
        }
    }
    return CZeError::Success();
}
