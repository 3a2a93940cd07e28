/*
 * Reads and writes files through POSIX calls, retrying interrupted transfers and finishing short
 * ones, and converts big-endian words. Writing a whole file goes through a temporary AppendFile;
 * reading one takes the size first and then hands over to the range reader. Functions with a why
 * parameter return false on failure and leave the reason there. An AppendFile owns at most one
 * descriptor and must be opened before it is appended to.
 */
#include "peers/PeerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ywpeer {

namespace {

bool failWith(std::string& why, const std::string& what, const std::string& path)
{
    // Reads errno, so call it before anything else can change errno.
    why = what + " " + path + ": " + std::strerror(errno);
    return false;
}

int openForWriting(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

bool writeFully(int fd, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, so EIO is put there for callers that build their
            // message from it.
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t getBe32(const unsigned char* p)
{
    // Each byte is widened before the shift, because a promoted int would overflow for a top byte
    // of 0x80 or more. Bytes 00 00 01 02 give 258.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t getBe64(const unsigned char* p) { return (uint64_t(getBe32(p)) << 32) | getBe32(p + 4); }

void putBe32(PeerBytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

bool writeWholeFile(const std::string& path, const PeerBytes& bytes, std::string& why)
{
    AppendFile file;
    // The chain stops at the first failure, so why describes that step; the destructor then closes
    // a file left open.
    return file.open(path, why) && file.append(bytes.data(), bytes.size(), why) && file.close(why);
}

bool readWholeFile(const std::string& path, PeerBytes& bytes, std::string& why)
{
    struct stat st;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failWith(why, "cannot open", path);
    // st_size is used as the length to read, which has a meaning only for a regular file.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok)
        return failWith(why, "not a regular file:", path);
    return readFileRange(path, 0, static_cast<size_t>(st.st_size), bytes, why);
}

bool readFileRange(const std::string& path, uint64_t offset, size_t length, PeerBytes& bytes, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failWith(why, "cannot open", path);
    bytes.resize(length);
    size_t done = 0;
    while (done < length) {
        // A short read goes on behind what came: with offset 100 and length 10, a first read of 4
        // is followed by one of 6 at 104.
        const ssize_t n = ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return failWith(why, "cannot read", path);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Reaching the end of the file is a success; the caller sees it by bytes being shorter than
    // length.
    bytes.resize(done);
    return true;
}

AppendFile::~AppendFile()
{
    std::string ignored;
    // A destructor cannot report a failed close, so a caller that needs to know calls close()
    // itself.
    close(ignored);
}

bool AppendFile::open(const std::string& path, std::string& why)
{
    // The former file is closed before m_path changes, so that a failure names the right file.
    if (!close(why))
        return false;
    m_path = path;
    m_size = 0;
    m_fd = openForWriting(path);
    return m_fd >= 0 || failWith(why, "cannot create", path);
}

bool AppendFile::append(const unsigned char* bytes, size_t length, std::string& why)
{
    if (m_fd < 0) {
        why = "append to a closed file";
        return false;
    }
    if (!writeFully(m_fd, bytes, length))
        return failWith(why, "cannot write", m_path);
    m_size += length;
    return true;
}

bool AppendFile::close(std::string& why)
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    // Forgotten even when the close failed, so that the destructor does not close the same number
    // again.
    m_fd = -1;
    return rc == 0 || failWith(why, "cannot close", m_path);
}

} // namespace ywpeer
