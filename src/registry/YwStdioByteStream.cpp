/*
 * Carries the byte stream interface over to the FXFile functions, which report failure through a
 * CZeError; each operation turns an error into a YwException. Both constructors settle two flags,
 * readable and writable, and read and write test them before they touch the handle. The position
 * belongs to the open file, not to this object, so tell asks for it each time.
 */
#include "registry/YwStdioByteStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "core/YwException.h"
#include "files/FXFile.h"

namespace {

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

} // namespace

YwStdioByteStream::YwStdioByteStream(const char* path, const char* mode)
    : m_path(path != nullptr ? path : ""), m_readable(false), m_writable(false)
{
    static const char kFunction[] = "YwStdioByteStream";
    const char* letters = mode != nullptr ? mode : "rw";
    // Order and repetition of the letters do not matter: "wr" and "RRw" both mean read and write.
    // Any other character, such as the b of "rb", raises before a file is opened.
    for (const char* p = letters; *p != '\0'; ++p) {
        const int c = tolower(static_cast<unsigned char>(*p));
        if (c == 'r')
            m_readable = true;
        else if (c == 'w')
            m_writable = true;
        else
            raise(kFunction, std::string("Illegal mode '") + letters + "' passed as input.");
    }
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    if (m_readable && m_writable) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
    } else if (m_writable) {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    } else {
        // Read only, and also an empty mode: neither creates the file.
        access = GENERIC_READ;
    }
    CZeError error = FXFile::YWCreateFile(m_handle, m_path, access, 3, nullptr, disposition, 0, nullptr);
    if (error.IsError())
        raise(kFunction, "Couldn't open " + m_path + ": " + error.AsString());
}

YwStdioByteStream::YwStdioByteStream(int descriptor) : m_readable(false), m_writable(false)
{
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags != -1) {
        // The access mode is a field to compare, not a set of bits to test: O_RDONLY is 0 on
        // Linux. If the flags cannot be read, both members stay false and read and write refuse.
        const int access = flags & O_ACCMODE;
        m_readable = access == O_RDONLY || access == O_RDWR;
        m_writable = access == O_WRONLY || access == O_RDWR;
    }
    // The duplicate is closed on exec. It shares its file offset with the caller's descriptor, so
    // a seek through either one moves both.
    m_handle.reset(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
}

YwStdioByteStream::~YwStdioByteStream()
{
    close();
}

int YwStdioByteStream::read(void* buffer, int count)
{
    if (!m_readable)
        raise("YwStdioByteStream::read", "The stream has not been open for reading.");
    // A negative count has to stop here: the cast to size_t below would turn it into a huge
    // length.
    if (count <= 0)
        return 0;
    size_t done = 0;
    CZeError error = FXFile::YWReadFile(m_handle, buffer, static_cast<size_t>(count), &done, nullptr);
    if (error.IsError())
        raise("YwStdioByteStream::read", error.AsString());
    return static_cast<int>(done);
}

int YwStdioByteStream::write(const void* buffer, int count)
{
    if (!m_writable)
        raise("YwStdioByteStream::write", "The stream has not been open for writing.");
    if (count <= 0)
        return 0;
    size_t done = 0;
    CZeError error = FXFile::YWWriteFile(m_handle, buffer, static_cast<size_t>(count), &done, nullptr);
    if (error.IsError())
        raise("YwStdioByteStream::write", error.AsString());
    return static_cast<int>(done);
}

void YwStdioByteStream::seek(int64_t offset, int whence)
{
    // Any whence other than 0 (start) or 1 (current) is taken as 2, the end of the file.
    CZeError error = FXFile::YWSetFilePointer(m_handle, offset, whence == 0 || whence == 1 ? whence : 2, nullptr);
    if (error.IsError())
        raise("YwStdioByteStream::seek", error.AsString());
}

int64_t YwStdioByteStream::tell() const
{
    long long position = 0;
    // A move by 0 from the current position changes nothing but reports where the file stands.
    CZeError error = FXFile::YWSetFilePointer(m_handle, 0, 1, &position);
    if (error.IsError())
        raise("YwStdioByteStream::tell", error.AsString());
    return position;
}

void YwStdioByteStream::truncate(int64_t length)
{
    CZeError error = FXFile::YWTruncateFile(m_handle, length);
    if (error.IsError())
        raise("YwStdioByteStream::truncate", error.AsString());
}

void YwStdioByteStream::close()
{
    m_handle.reset(-1);
    m_path.clear();
}
