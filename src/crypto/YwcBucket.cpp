#include "crypto/YwcBucket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core/FsCalls.h"
#include "core/YwException.h"
#include "crypto/CryptoTestHooks.h"
#include "crypto/Ywc.h"
#include "debuglog/EvDebug.h"
#include "files/FXSideFile.h"
#include "registry/YwStdioByteStream.h"

namespace {

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// The smallest multiple of 64 not below size, in 64 bits so that no size can wrap it.
int64_t capacityFor(int size)
{
    return size <= 0 ? 0 : ((static_cast<int64_t>(size) - 1) / 64 + 1) * 64;
}

// Key material is read from a regular file only, never through a link and never waiting on a
// FIFO put at the name; the stream reads through a duplicate of the descriptor.
int openForReading(const char* function, const char* path)
{
    const std::string name = path != nullptr ? path : "";
    const int fd = fs_calls::Open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        raise(function, "Couldn't open " + name + ": " +
                            (error == ELOOP ? "the path is a symbolic link" : std::strerror(error)));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fs_calls::Close(fd);
        raise(function, "Couldn't load " + name + ": not a regular file");
    }
    return fd;
}

// A text that held key material, wiped when it goes.
struct WipedText {
    std::string text;
    ~WipedText()
    {
        if (!text.empty())
            YwcWipe(&text[0], text.size());
    }
};

std::atomic<int (*)(int)> s_closeCall{nullptr};

// A descriptor closed exactly once: by then its number may already belong to another thread.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return m_fd; }
    void close()
    {
        if (m_fd < 0)
            return;
        int (*call)(int) = s_closeCall.load();
        (call != nullptr ? call : ::close)(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

void writeThrough(int descriptor, const void* bytes, int size, bool newline)
{
    // The stream writes through a duplicate of its own.
    Descriptor fd(descriptor);
    YwStdioByteStream stream(fd.get());
    fd.close();
    if (size > 0)
        stream.writeAll(bytes, size);
    if (newline)
        stream.writeAll("\n", 1);
    stream.close();
}

// The folder part of a key file's path, as named (a link there is the caller's), and its last part.
void splitKeyPath(const std::string& name, std::string& folder, std::string& base)
{
    const std::string::size_type slash = name.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
    base = slash == std::string::npos ? name : name.substr(slash + 1);
}

// What is at a key file's name and may be written as it is, or why not: a device of root's (a
// null or full device), or a FIFO of this user's alone with one name. A FIFO or hard link put
// there by another user is never written through.
const char* notWritableAsItIs(const struct stat& st)
{
    if (S_ISCHR(st.st_mode))
        return st.st_uid == 0 ? nullptr : "a device that is not root's";
    if (!S_ISFIFO(st.st_mode))
        return "neither a regular file, a FIFO nor a device";
    if (st.st_uid != geteuid())
        return "a FIFO of another user";
    if (st.st_nlink != 1)
        return "a FIFO with another name";
    if ((st.st_mode & 077) != 0)
        return "a FIFO that other users may open";
    return nullptr;
}

// A refusal is raised to the caller and logged once a process for each path.
[[noreturn]] void refuse(const char* function, const std::string& name, const std::string& why)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        first = logged.size() < 1000 && logged.insert(name).second;
    }
    if (first)
        EvDebug(nullptr).Error(function, "Refusing to write a key to %s: %s", name.c_str(), why.c_str());
    raise(function, "Couldn't open " + name + ": " + why);
}

// A key file is written beside the one it replaces and renamed over it when whole, so a failed
// save leaves the old key and nothing at the name (a hard link to another file) is written
// through. What is at the name is judged on a descriptor of its own that neither follows a link
// nor waits on a FIFO, and only that descriptor is used afterwards: a device or this user's own
// FIFO is written as it is, through it; anything else is refused and left as it was.
void writeFile(const char* function, const char* path, const void* bytes, int size, bool newline)
{
    const std::string name = path != nullptr ? path : "";
    std::string folderName;
    std::string base;
    splitKeyPath(name, folderName, base);
    auto_handle folder(fs_calls::Open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        raise(function, "Couldn't open " + name + ": " + std::strerror(errno));
    struct stat st;
    auto_handle found(fs_calls::OpenAt(folder.get(), base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found.valid() && errno != ENOENT)
        raise(function, "Couldn't open " + name + ": " + std::strerror(errno));
    if (found.valid() && fstat(found.get(), &st) != 0)
        raise(function, "Couldn't examine " + name + ": " + std::strerror(errno));
    if (found.valid() && S_ISLNK(st.st_mode))
        raise(function, "Couldn't open " + name + ": the path is a symbolic link");
    if (!found.valid() || S_ISREG(st.st_mode)) {
        const std::string side = base + ".ywnew";
        // A leftover of a save cut short, or anything planted there, goes first.
        if (fs_calls::UnlinkAt(folder.get(), side.c_str(), 0) != 0 && errno != ENOENT)
            raise(function, "Couldn't open " + name + ".ywnew: " + std::strerror(errno));
        const int fd = fs_calls::OpenAt(folder.get(), side.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0)
            raise(function, "Couldn't open " + name + ": " + std::strerror(errno));
        auto_handle handle(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        try {
            if (!handle.valid())
                raise(function, "Couldn't open " + name + ": " + std::strerror(errno));
            writeThrough(fd, bytes, size, newline);
        } catch (...) {
            if (!handle.valid())
                fs_calls::Close(fd);
            fs_calls::UnlinkAt(folder.get(), side.c_str(), 0);
            throw;
        }
        CZeError replaced = FXSideFile::ReplaceAt(handle, folder.get(), side, base, true);
        if (replaced.IsError())
            raise(function, "Couldn't save " + name + ": " + replaced.AsString());
        return;
    }
    if (const char* why = notWritableAsItIs(st))
        refuse(function, name, why);
    // Opened again through the judged descriptor, not through the name.
    const std::string judged = "/proc/self/fd/" + std::to_string(found.get());
    const int fd = fs_calls::Open(judged.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        raise(function, "Couldn't open " + name + ": " + std::strerror(errno));
    writeThrough(fd, bytes, size, newline);
}

} // namespace

void YwcBucketTestSetCloseCall(int (*call)(int))
{
    s_closeCall.store(call);
}

// volatile writes, so that the wipe of freed key material is not optimised away.
void YwcWipe(void* bytes, size_t count)
{
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
        p[i] = 0;
}

YwcBucket::Storage::Storage(int size) : m_pBytes(nullptr), m_nSize(0), m_nCapacity(0), m_nReferences(1)
{
    resize(size);
}

YwcBucket::Storage::Storage(const void* bytes, int size) : Storage(size)
{
    if (size > 0)
        std::memcpy(m_pBytes, bytes, static_cast<size_t>(size));
}

YwcBucket::Storage::~Storage()
{
    if (m_pBytes != nullptr) {
        YwcWipe(m_pBytes, static_cast<size_t>(m_nCapacity));
        delete[] m_pBytes;
    }
}

void YwcBucket::Storage::resize(int size)
{
    if (size < 0)
        size = 0;
    if (size > m_nCapacity) {
        const int64_t capacity = capacityFor(size);
        unsigned char* bytes =
            capacity <= INT32_MAX ? new (std::nothrow) unsigned char[static_cast<size_t>(capacity)] : nullptr;
        if (bytes == nullptr)
            raise("YwcBucket::Storage::resize", "Not enough memory");
        if (m_nSize > 0)
            std::memcpy(bytes, m_pBytes, static_cast<size_t>(m_nSize));
        if (m_pBytes != nullptr) {
            YwcWipe(m_pBytes, static_cast<size_t>(m_nCapacity));
            delete[] m_pBytes;
        }
        m_pBytes = bytes;
        m_nCapacity = static_cast<int>(capacity);
    }
    if (size > m_nSize)
        std::memset(m_pBytes + m_nSize, 0, static_cast<size_t>(size - m_nSize));
    m_nSize = size;
}

YwcBucket::YwcBucket(int size) : m_nSize(0), m_pStorage(nullptr)
{
    std::memset(m_aInline, 0, sizeof m_aInline);
    if (size > kInlineSize)
        m_pStorage = new Storage(size);
    else
        m_nSize = size > 0 ? size : 0;
}

YwcBucket::YwcBucket(const void* bytes, int size) : m_nSize(0), m_pStorage(nullptr)
{
    std::memset(m_aInline, 0, sizeof m_aInline);
    if (size <= 0 || bytes == nullptr)
        return;
    if (size > kInlineSize) {
        m_pStorage = new Storage(bytes, size);
    } else {
        std::memcpy(m_aInline, bytes, static_cast<size_t>(size));
        m_nSize = size;
    }
}

YwcBucket::YwcBucket(const std::vector<unsigned char>& bytes)
    : YwcBucket(bytes.data(), bytes.size() > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(bytes.size()))
{
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        raise("YwcBucket::Storage::resize", "Not enough memory");
}

YwcBucket::YwcBucket(const YwcBucket& other) : m_nSize(0), m_pStorage(nullptr)
{
    std::memset(m_aInline, 0, sizeof m_aInline);
    if (other.m_pStorage != nullptr) {
        m_pStorage = other.m_pStorage;
        m_pStorage->m_nReferences.fetch_add(1, std::memory_order_relaxed);
    } else {
        m_nSize = other.m_nSize;
        std::memcpy(m_aInline, other.m_aInline, static_cast<size_t>(m_nSize));
    }
}

YwcBucket& YwcBucket::operator=(const YwcBucket& other)
{
    if (this == &other)
        return *this;
    if (other.m_pStorage != nullptr && other.m_pStorage == m_pStorage)
        return *this;
    release();
    if (other.m_pStorage != nullptr) {
        m_pStorage = other.m_pStorage;
        m_pStorage->m_nReferences.fetch_add(1, std::memory_order_relaxed);
    } else {
        YwcWipe(m_aInline, sizeof m_aInline);
        m_nSize = other.m_nSize;
        std::memcpy(m_aInline, other.m_aInline, static_cast<size_t>(m_nSize));
    }
    return *this;
}

YwcBucket::~YwcBucket()
{
    YwcWipe(m_aInline, sizeof m_aInline);
    release();
}

void YwcBucket::release()
{
    if (m_pStorage == nullptr)
        return;
    if (m_pStorage->m_nReferences.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_pStorage;
    m_pStorage = nullptr;
}

void YwcBucket::checkIndex(int index) const
{
    if (index < 0 || index >= size())
        raise("YwcBucket::operator[]", "Index is out of bounds.");
}

unsigned char YwcBucket::operator[](int index) const
{
    checkIndex(index);
    return data()[index];
}

unsigned char& YwcBucket::operator[](int index)
{
    checkIndex(index);
    detach();
    return (m_pStorage != nullptr ? m_pStorage->m_pBytes : m_aInline)[index];
}

void YwcBucket::detach()
{
    if (m_pStorage == nullptr || m_pStorage->m_nReferences.load(std::memory_order_acquire) < 2)
        return;
    Storage* own = new Storage(m_pStorage->m_pBytes, m_pStorage->m_nSize);
    release();
    m_pStorage = own;
}

void YwcBucket::resize(int size)
{
    if (size < 0)
        raise("YwcBucket::resize", "Negative size passed as input.");
    detach();
    if (m_pStorage != nullptr) {
        m_pStorage->resize(size);
    } else if (size <= kInlineSize) {
        if (size > m_nSize)
            std::memset(m_aInline + m_nSize, 0, static_cast<size_t>(size - m_nSize));
        m_nSize = size;
    } else {
        Storage* storage = new Storage(size);
        std::memcpy(storage->m_pBytes, m_aInline, static_cast<size_t>(m_nSize));
        YwcWipe(m_aInline, sizeof m_aInline);
        m_nSize = 0;
        m_pStorage = storage;
    }
}

void YwcBucket::loadBin(const char* path)
{
    Descriptor fd(openForReading("YwcBucket::loadBin", path));
    YwStdioByteStream stream(fd.get());
    fd.close();
    stream.seek(0, SEEK_END);
    const int64_t length = stream.tell();
    if (length < 0 || length > INT32_MAX)
        raise("YwcBucket::loadBin",
              std::string("The file ") + (path != nullptr ? path : "") + " is too large (2 GiB or more).");
    YwcBucket loaded(static_cast<int>(length));
    stream.seek(0, SEEK_SET);
    const int got = length > 0 ? stream.readAll(loaded.data(), static_cast<int>(length)) : 0;
    loaded.resize(got);
    *this = loaded;
}

void YwcBucket::saveBin(const char* path) const
{
    writeFile("YwcBucket::saveBin", path, data(), size(), false);
}

void YwcBucket::loadHex(const char* path)
{
    Descriptor fd(openForReading("YwcBucket::loadHex", path));
    YwStdioByteStream stream(fd.get());
    fd.close();
    // Up to the first NUL byte or the end of the file.
    WipedText hex;
    hex.text = stream.readString();
    *this = Ywc::hex2bin(hex.text.c_str());
}

void YwcBucket::saveHex(const char* path) const
{
    WipedText hex;
    hex.text = Ywc::bin2hex(data(), size());
    writeFile("YwcBucket::saveHex", path, hex.text.data(), static_cast<int>(hex.text.size()), true);
}
