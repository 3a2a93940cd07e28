/*
 * Keeps each object as a folder named by its guid, holding three files: a header with the record,
 * the metadata blocks and the raw data. ObjectStore::begin writes the header into a ".part-"
 * folder and passes the open files to an ObjectWriter; commit renames that folder to the guid, and
 * abort deletes it. There is no index: list reads every header again, and find searches that list.
 * restore streams one object back through the sink's callbacks. Integers are stored with the
 * highest byte first, and the offsets used in begin and readRecord must stay in step.
 */
#include "ObjectStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/FXErrorUtil.h"

namespace ywstore {

namespace {

const uint32_t kHeaderMagic = 0x59574F53; // "YWOS"
// readRecord accepts this value and no other, so raising it makes objects stored earlier vanish
// from listings unless the reader learns both layouts.
const uint32_t kHeaderVersion = 1;
// Applied when writing and when reading, so begin does not produce a name or identifier that
// getText would refuse.
const uint32_t kMaxText = 64 * 1024;
const uint64_t kPiece = 65536;
// Magic, version, type, size, stored time and ten words: 28 + 80 = 108 bytes. The first text
// starts at offset 108.
const size_t kFixedHeader = 4 + 4 + 4 + 8 + 8 + 10 * 8;

// Writes the highest byte first whatever the host's byte order: 0x59574F53 becomes the bytes 59 57
// 4F 53.
void putU32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putU64(std::string& out, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A text is its length in four bytes and then its bytes, with no terminator: "abc" takes 7 bytes,
// 00 00 00 03 61 62 63.
void putText(std::string& out, const std::string& text)
{
    putU32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Takes unsigned bytes so that values from 0x80 up are not sign-extended, and widens each one
// before shifting so that the top byte does not overflow an int.
uint32_t getU32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t getU64(const unsigned char* p) { return (uint64_t(getU32(p)) << 32) | getU32(p + 4); }

// Reads the bytes of a text at pos, checked against what remains.
bool getText(const std::string& in, size_t& pos, std::string& text)
{
    // The callers keep pos within the text, so this subtraction cannot wrap. Comparing what is
    // left, rather than adding to pos, also keeps a huge stored length from overflowing.
    if (in.size() - pos < 4)
        return false;
    const uint32_t length = getU32(reinterpret_cast<const unsigned char*>(in.data()) + pos);
    pos += 4;
    if (length > kMaxText || in.size() - pos < length)
        return false;
    text.assign(in, pos, length);
    pos += length;
    return true;
}

// Repeats until every byte is written, since a single write may take only part of them.
CZeError writeAll(int fd, const char* bytes, uint64_t length)
{
    while (length > 0) {
        // Caps one request at 1 GiB, so the count that write returns fits its signed result. A
        // length of 3 GiB takes at least three rounds.
        const size_t chunk = length > (1u << 30) ? (1u << 30) : static_cast<size_t>(length);
        const ssize_t n = ::write(fd, bytes, chunk);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "write failed");
        }
        bytes += n;
        length -= static_cast<uint64_t>(n);
    }
    return CZeError::Success();
}

// Reads exactly length bytes; false at an early end.
bool readExact(int fd, char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::read(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file and a real read error look the same to the caller. errno says
        // nothing in the first case, which is why the callers report EIO or damage on their own.
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Closes its descriptor when it goes out of scope. A negative value from a failed open is allowed,
// and callers test for it with get(). Do not copy one, as both copies would close the same
// descriptor.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Joins seconds, nanoseconds, process id and a counter, all in lower-case hex. Second 16,
// nanosecond 32, process 48 and the first call give "0000001000000020-00000030-00000001", 34
// characters. The counter separates calls within one clock tick, and the process id separates
// programs sharing a folder. The result must pass isGuidName, or the object could not be listed.
std::string newGuid()
{
    static std::atomic<uint32_t> s_counter(0);
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    char text[64];
    snprintf(text, sizeof(text), "%08llx%08llx-%08x-%08x", static_cast<unsigned long long>(ts.tv_sec),
             static_cast<unsigned long long>(ts.tv_nsec), static_cast<unsigned>(getpid()),
             static_cast<unsigned>(s_counter.fetch_add(1) + 1));
    return text;
}

// Wall-clock time as one number: 5 s and 7 ns give 5000000007. find compares these values to
// choose the newest object, so setting the clock back affects that choice.
uint64_t nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Deletes just the three known files and then the folder. Missing files do no harm, so it also
// clears a half-made object. If anything else lies inside, rmdir fails and the folder stays; no
// failure is reported.
void removeTree(const std::string& dir)
{
    for (const char* file : {"header", "metadata", "data"})
        ::unlink((dir + "/" + file).c_str());
    ::rmdir(dir.c_str());
}

// A name the store made itself: hex digits and dashes only, so it never leaves the folder.
bool isGuidName(const char* name)
{
    // An empty name would make the joined path point at the store folder itself. Dots and slashes
    // fail the test below, which also keeps "..", and the unfinished ".part-" folders, out of
    // listings.
    if (*name == '\0')
        return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || *p == '-'))
            return false;
    return true;
}

} // namespace

ObjectWriter::ObjectWriter() : m_nMetadataFd(-1), m_nDataFd(-1), m_uDataWritten(0) {}

// A writer that goes away without a commit leaves nothing behind. After a commit the part folder
// is cleared, so this does nothing to the stored object.
ObjectWriter::~ObjectWriter() { abort(); }

void ObjectWriter::closeFiles()
{
    if (m_nMetadataFd >= 0)
        ::close(m_nMetadataFd);
    if (m_nDataFd >= 0)
        ::close(m_nDataFd);
    // Reset so that a second call does not close a descriptor number that the process has
    // meanwhile given to another file.
    m_nMetadataFd = m_nDataFd = -1;
}

// Appends one block: id in 4 bytes, length in 8, then the bytes, so 5 bytes of metadata take 17 in
// the file. restore relies on this 12-byte head to find the next block. A length of 0 is valid and
// writes the head alone.
CZeError ObjectWriter::addMetadata(uint32_t id, const char* bytes, uint64_t length)
{
    if (!isOpen())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EBADF, "object is not open");
    std::string head;
    putU32(head, id);
    putU64(head, length);
    CZeError error = writeAll(m_nMetadataFd, head.data(), head.size());
    if (!error.IsError() && length > 0)
        error = writeAll(m_nMetadataFd, bytes, length);
    return error.IsError() ? ZE_PUSH(error) : error;
}

// Appends raw bytes without any framing, so an offset in the data file is the same as an offset in
// the object.
CZeError ObjectWriter::addData(const char* bytes, uint64_t length)
{
    if (!isOpen())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EBADF, "object is not open");
    CZeError error = writeAll(m_nDataFd, bytes, length);
    if (error.IsError())
        return ZE_PUSH(error);
    m_uDataWritten += length;
    return error;
}

// Makes the object visible by renaming its folder, which happens in one step, so a listing sees
// either no object or the whole folder. On any failure the part folder is removed, and the writer
// cannot be used to try again.
CZeError ObjectWriter::commit()
{
    if (!isOpen())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EBADF, "object is not open");
    // The data and metadata are flushed before the rename, so that the final name is not given to
    // content that never reached the disk.
    const bool synced = ::fsync(m_nDataFd) == 0 && ::fsync(m_nMetadataFd) == 0;
    closeFiles();
    const std::string target = m_strStore + "/" + m_record.guid;
    if (!synced || ::rename(m_strPartDir.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink calls in removeTree may overwrite errno.
        const int error = errno;
        removeTree(m_strPartDir);
        m_strPartDir.clear();
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, error, "cannot store object %s", m_record.guid.c_str());
    }
    // Tells abort and the destructor that there is no longer a part folder to remove.
    m_strPartDir.clear();
    return CZeError::Success();
}

// Can be called at any time and more than once: closed files and an empty part folder are skipped.
void ObjectWriter::abort()
{
    closeFiles();
    if (!m_strPartDir.empty()) {
        removeTree(m_strPartDir);
        m_strPartDir.clear();
    }
}

ObjectStore::ObjectStore(const std::string& folder) : m_strFolder(folder)
{
    // "/data//" becomes "/data", while a lone "/" is kept and not reduced to nothing.
    while (m_strFolder.size() > 1 && m_strFolder.back() == '/')
        m_strFolder.pop_back();
}

// Must succeed before the store is used. It creates only the last level of the path, so the parent
// folder has to exist.
CZeError ObjectStore::open()
{
    if (m_strFolder.empty() || m_strFolder[0] != '/')
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "store folder '%s' is not an absolute path",
                                       m_strFolder.c_str());
    // An existing entry is fine at this point, but it might be a plain file, which the stat below
    // finds out.
    if (::mkdir(m_strFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot create store folder '%s'", m_strFolder.c_str());
    struct stat st;
    if (::stat(m_strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOTDIR, "store folder '%s' is not a folder",
                                       m_strFolder.c_str());
    return CZeError::Success();
}

CZeError ObjectStore::begin(const std::string& name, const std::string& identifier, int32_t type, int64_t size,
                            const uint64_t words[10], ObjectWriter& writer)
{
    // A writer can be reused; whatever it still held uncommitted is dropped first.
    writer.abort();
    if (name.size() > kMaxText || identifier.size() > kMaxText)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENAMETOOLONG, "name or identifier too long");
    ObjectRecord record;
    record.name = name;
    record.identifier = identifier;
    record.guid = newGuid();
    record.type = type;
    record.size = size;
    record.stored = nowNs();
    if (words != nullptr)
        std::copy(words, words + 10, record.words);

    // The leading dot and the letters outside a to f fail isGuidName, so list passes over the
    // folder until commit renames it. It lies in the store folder itself, which keeps the rename
    // inside one directory.
    const std::string part = m_strFolder + "/.part-" + record.guid;
    if (::mkdir(part.c_str(), 0700) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot create '%s'", part.c_str());
    writer.m_strStore = m_strFolder;
    // Set right after the mkdir, so that from here on writer.abort() can clean up whatever the
    // later steps leave.
    writer.m_strPartDir = part;

    std::string header;
    // The order of these fields is the file format, and readRecord reads them at fixed offsets.
    // Negative types and sizes survive the casts: type -1 is stored as FF FF FF FF and read back
    // as -1.
    putU32(header, kHeaderMagic);
    putU32(header, kHeaderVersion);
    putU32(header, static_cast<uint32_t>(record.type));
    putU64(header, static_cast<uint64_t>(record.size));
    putU64(header, record.stored);
    for (uint64_t word : record.words)
        putU64(header, word);
    putText(header, record.name);
    putText(header, record.identifier);
    putText(header, record.guid);

    Fd headerFd(::open((part + "/header").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    CZeError error = headerFd.get() < 0 ? FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot create header")
                                        : writeAll(headerFd.get(), header.data(), header.size());
    if (!error.IsError()) {
        writer.m_nMetadataFd = ::open((part + "/metadata").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        writer.m_nDataFd = ::open((part + "/data").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // One of the two may have opened. The abort below closes that one and removes the folder
        // with its files.
        if (writer.m_nMetadataFd < 0 || writer.m_nDataFd < 0)
            error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot create object files");
    }
    if (error.IsError()) {
        writer.abort();
        return ZE_PUSH(error);
    }
    writer.m_record = record;
    writer.m_uDataWritten = 0;
    return CZeError::Success();
}

// Loads and checks one header. On failure the record may be partly filled, so callers must not use
// it.
CZeError ObjectStore::readRecord(const std::string& guid, ObjectRecord& record) const
{
    const std::string path = m_strFolder + "/" + guid + "/header";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot open '%s'", path.c_str());
    struct stat st;
    // The size is checked before any memory is taken: at least the 108 fixed bytes, at most 108 +
    // 3 * 65540 = 196728. The lower limit also makes the fixed-offset reads below valid.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kFixedHeader) ||
        st.st_size > static_cast<off_t>(kFixedHeader + 3 * (4 + kMaxText)))
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "bad object header '%s'", path.c_str());
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    if (!readExact(fd.get(), &bytes[0], bytes.size()))
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "cannot read '%s'", path.c_str());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (getU32(p) != kHeaderMagic || getU32(p + 4) != kHeaderVersion)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "bad object header '%s'", path.c_str());
    record.type = static_cast<int32_t>(getU32(p + 8));
    record.size = static_cast<int64_t>(getU64(p + 12));
    record.stored = getU64(p + 20);
    for (int i = 0; i < 10; ++i)
        record.words[i] = getU64(p + 28 + 8 * i);
    size_t pos = kFixedHeader;
    // The stored guid must equal the folder's name, so a folder that was renamed or copied by hand
    // is refused.
    if (!getText(bytes, pos, record.name) || !getText(bytes, pos, record.identifier) ||
        !getText(bytes, pos, record.guid) || record.guid != guid)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "bad object header '%s'", path.c_str());
    return CZeError::Success();
}

CZeError ObjectStore::list(std::vector<ObjectRecord>& records) const
{
    records.clear();
    DIR* dir = ::opendir(m_strFolder.c_str());
    if (dir == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "cannot read store folder '%s'", m_strFolder.c_str());
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    while (struct dirent* entry = ::readdir(dir)) {
        // Skips ".", "..", unfinished objects and foreign entries before a path is built from the
        // name.
        if (!isGuidName(entry->d_name))
            continue;
        ObjectRecord record;
        // An object whose header cannot be read is left out, so that one damaged folder does not
        // hide all the others.
        if (!readRecord(entry->d_name, record).IsError())
            records.push_back(record);
    }
    // readdir promises no order. Sorting by name and then guid gives callers a steady one, and
    // find relies on it when several objects match.
    std::sort(records.begin(), records.end(), [](const ObjectRecord& a, const ObjectRecord& b) {
        return a.name != b.name ? a.name < b.name : a.guid < b.guid;
    });
    return CZeError::Success();
}

// True for "/a", "\\a" and "C:x", which find then treats as names. Anything else is taken for a
// guid or an identifier.
bool ObjectStore::isPathName(const std::string& text)
{
    return (!text.empty() && (text[0] == '/' || text[0] == '\\')) || (text.size() > 1 && text[1] == ':');
}

// A path is looked up by name, and the object stored last wins. Any other text is looked up as a
// guid or, failing that, as an identifier. Every call reads all headers in the store.
CZeError ObjectStore::find(const std::string& nameOrIdentifier, ObjectRecord& record) const
{
    std::vector<ObjectRecord> records;
    CZeError error = list(records);
    if (error.IsError())
        return ZE_PUSH(error);
    const bool byName = isPathName(nameOrIdentifier);
    const ObjectRecord* found = nullptr;
    for (const ObjectRecord& candidate : records) {
        if (byName) {
            // With equal times the later candidate wins, which in the sorted list is the one with
            // the larger guid.
            if (candidate.name == nameOrIdentifier && (found == nullptr || candidate.stored >= found->stored))
                found = &candidate;
        } else if (candidate.guid == nameOrIdentifier) {
            found = &candidate;
            // A guid match ends the search and replaces an identifier match found earlier. That is
            // why the identifier branch below keeps looking.
            break;
        } else if (candidate.identifier == nameOrIdentifier && found == nullptr) {
            found = &candidate;
        }
    }
    if (found == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOENT, "no object '%s'", nameOrIdentifier.c_str());
    // Copied out, because found points into the local list.
    record = *found;
    return CZeError::Success();
}

CZeError ObjectStore::remove(const ObjectRecord& record)
{
    // The guid becomes part of a path that is deleted, so it must have the form the store gives
    // out.
    if (!isGuidName(record.guid.c_str()))
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "bad object id '%s'", record.guid.c_str());
    const std::string dir = m_strFolder + "/" + record.guid;
    struct stat st;
    // removeTree reports nothing, so this is where a missing object turns into an error.
    if (::stat(dir.c_str(), &st) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "no object '%s'", record.guid.c_str());
    removeTree(dir);
    return CZeError::Success();
}

// Calls onHeader, then onMetadata for the blocks, then onData, and finally onEof. A non-zero
// answer from one of the first three stops the delivery but is no error: onEof gets 1 and the
// method returns success. Damage also gives onEof 1, but returns EIO. The errors before the first
// callback return without calling onEof.
CZeError ObjectStore::restore(const ObjectRecord& record, uint64_t offset, uint64_t length,
                              const RestoreSink& sink) const
{
    const YWOB_RestoreCallbackInfo_t& cb = sink.callbacks;
    if (!isGuidName(record.guid.c_str()))
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "bad object id '%s'", record.guid.c_str());
    const std::string dir = m_strFolder + "/" + record.guid;
    Fd metadataFd(::open((dir + "/metadata").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    Fd dataFd(::open((dir + "/data").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat metadataStat, dataStat;
    if (metadataFd.get() < 0 || dataFd.get() < 0 || ::fstat(metadataFd.get(), &metadataStat) != 0 ||
        ::fstat(dataFd.get(), &dataStat) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno != 0 ? errno : EIO, "cannot open object '%s'",
                                       record.guid.c_str());

    YWOB_BackupItemAttributes_t attributes;
    // The same word order as wordsOf uses when storing. Words 8 and 9 have no place in this
    // structure and are not handed back.
    attributes.mode = record.words[0];
    attributes.uid = record.words[1];
    attributes.gid = record.words[2];
    attributes.ctime = record.words[3];
    attributes.mtime = record.words[4];
    attributes.atime = record.words[5];
    attributes.spare1 = record.words[6];
    attributes.spare2 = record.words[7];

    std::unique_ptr<char[]> buffer(new char[kPiece]);
    bool interrupted = false;
    if (cb.onHeader != nullptr)
        interrupted = cb.onHeader(sink.context, record.name.c_str(), record.guid.c_str(),
                                  static_cast<YWOB_ItemType>(record.type), &attributes, record.size) != 0;

    // Metadata blocks: each within what the file still holds.
    uint64_t metadataLeft = static_cast<uint64_t>(metadataStat.st_size);
    bool broken = false;
    while (!interrupted && !broken && metadataLeft > 0) {
        unsigned char head[12];
        if (metadataLeft < sizeof(head) || !readExact(metadataFd.get(), reinterpret_cast<char*>(head), sizeof(head))) {
            broken = true;
            break;
        }
        metadataLeft -= sizeof(head);
        const uint32_t id = getU32(head);
        uint64_t blockLeft = getU64(head + 4);
        // A block that claims more than the file still holds is damage, and is caught before any
        // of its bytes are delivered.
        if (blockLeft > metadataLeft) {
            broken = true;
            break;
        }
        metadataLeft -= blockLeft;
        // A large block arrives in pieces with the same id: 150000 bytes come as 65536, 65536 and
        // 18928.
        while (blockLeft > 0 && !interrupted) {
            const size_t n = static_cast<size_t>(std::min(blockLeft, kPiece));
            if (!readExact(metadataFd.get(), buffer.get(), n)) {
                broken = true;
                break;
            }
            blockLeft -= n;
            if (cb.onMetadata != nullptr)
                interrupted = cb.onMetadata(sink.context, id, buffer.get(), n) != 0;
        }
        // A null pointer with length 0 marks the end of a block, so the receiver can tell a
        // further piece from a new block. A block stored empty gets this call alone.
        if (!interrupted && !broken && cb.onMetadata != nullptr)
            cb.onMetadata(sink.context, id, nullptr, 0);
    }

    // Data from the offset, for the length (0: to the end).
    const uint64_t dataSize = static_cast<uint64_t>(dataStat.st_size);
    // For 100 bytes of data, offset 40 leaves 60, and a length of 10 cuts that to 10. Offset 100
    // or more leaves nothing, which is not an error; the test also keeps the subtraction from
    // wrapping.
    uint64_t dataLeft = offset >= dataSize ? 0 : dataSize - offset;
    if (length != 0 && length < dataLeft)
        dataLeft = length;
    if (!interrupted && !broken && dataLeft > 0 && ::lseek(dataFd.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        broken = true;
    while (!interrupted && !broken && dataLeft > 0) {
        const size_t n = static_cast<size_t>(std::min(dataLeft, kPiece));
        if (!readExact(dataFd.get(), buffer.get(), n)) {
            broken = true;
            break;
        }
        dataLeft -= n;
        if (cb.onData != nullptr)
            interrupted = cb.onData(sink.context, buffer.get(), n) != 0;
    }

    // Called after damage and interruption too, so the receiver can always finish up.
    if (cb.onEof != nullptr)
        cb.onEof(sink.context, (interrupted || broken) ? 1 : 0);
    if (broken)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EIO, "object '%s' is damaged", record.guid.c_str());
    return CZeError::Success();
}

// Reads text of the form key:value,key:value and returns the value of the key, or an empty text if
// it is absent. Values may stand in single quotes, and a backslash takes the next character
// literally. From "a:1,b:'x,y'" the key "b" gives "x,y". Spaces are kept as they are.
std::string ConfigurationValue(const char* configuration, const std::string& key)
{
    if (configuration == nullptr)
        return std::string();
    std::string currentKey, currentValue;
    bool inKey = true, quoted = false;
    std::string found;
    auto finish = [&]() {
        // A later pair with the same key replaces the earlier one: "a:1,a:2" gives "2" for "a".
        if (currentKey == key)
            found = currentValue;
        currentKey.clear();
        currentValue.clear();
        inKey = true;
        quoted = false;
    };
    for (const char* p = configuration; *p != '\0'; ++p) {
        std::string& buffer = inKey ? currentKey : currentValue;
        const char c = *p;
        // Tested before the quotes, so an escaped quote inside a quoted value does not end it. A
        // backslash at the very end is dropped.
        if (c == '\\') {
            if (p[1] != '\0')
                buffer.push_back(*++p);
        } else if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                buffer.push_back(c);
        } else if (c == '\'' && buffer.empty()) {
            quoted = true;
        } else if (inKey && c == ':') {
            inKey = false;
        } else if (!inKey && c == ',') {
            finish();
        } else {
            // Colons after the first one land here and stay in the value, so "a:b:c" gives "b:c"
            // for "a".
            buffer.push_back(c);
        }
    }
    // The last pair has no comma after it, so it has to be closed here.
    finish();
    return found;
}

} // namespace ywstore
