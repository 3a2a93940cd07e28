/*
 * Gives its owner a private scratch folder: an outer folder named from a prefix, the process id
 * and a counter, and in it an inner one with a random name, both open to the current user alone.
 * Make creates the pair, Place brings files in, Total measures the content and Remove takes
 * everything away, also from the destructor. The work goes through open descriptors, so renaming a
 * folder does not redirect it. A process-wide set of held names lets the stale clean-up tell
 * folders in use from those left behind.
 */
#include "debuglog/EvDebugPrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/FXFile.h"

#define PF_LOCATION FXCodeLocation("Shared/EvDebug", __PRETTY_FUNCTION__, __LINE__)

namespace {

const uint32_t kProcessingFailed = 774;
// Deeper than any engine makes for one log; nothing below is followed.
const int kMaxDepth = 16;

const unsigned long long kEntryBytes = 4096;

// Shared by all objects of the process, so two of them never try the same name in parallel; the
// process id in the name separates processes.
std::atomic<unsigned int> s_counter(0);

// The names of this process's folders that an object holds (or is making): one of this process
// that none holds was left by a removal that failed, and is stale as one of an ended process is.
std::mutex s_heldLock;
// The caller must hold s_heldLock. The set is never destroyed, so that an object with static
// lifetime can still release its name while the process exits.
std::set<std::string>& Held()
{
    static std::set<std::string>* held = new std::set<std::string>();
    return *held;
}
void Hold(const std::string& name)
{
    std::lock_guard<std::mutex> guard(s_heldLock);
    Held().insert(name);
}
void Release(const std::string& name)
{
    std::lock_guard<std::mutex> guard(s_heldLock);
    Held().erase(name);
}
bool IsHeld(const std::string& name)
{
    std::lock_guard<std::mutex> guard(s_heldLock);
    return Held().count(name) != 0;
}

// Calls `each` with every name of the open folder `fd` but "." and ".."; a fresh listing, so
// the folder's own descriptor keeps its place.
template <typename Each>
void ForEachName(int fd, Each each)
{
    const int listing = fs_calls::OpenAt(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    // On success the stream owns the descriptor and closedir closes it; only after a failure must
    // it be closed by hand.
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        ::close(listing);
        return;
    }
    while (struct dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        each(std::string(entry->d_name));
    }
    ::closedir(folder);
}

// Deletes what the folder contains, deepest entries first, but not the folder itself. Failures are
// not reported: an entry that stays makes the later removal of its parent folder fail.
void Empty(int fd, int depth)
{
    ForEachName(fd, [&](const std::string& name) {
        struct stat st;
        // Links are not followed, so a symbolic link is deleted itself and the folder it points to
        // is never entered.
        if (fs_calls::FstatAt(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            const int child = fs_calls::OpenAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                if (depth < kMaxDepth)
                    Empty(child, depth + 1);
                ::close(child);
            }
            // AT_REMOVEDIR removes only an empty folder, so one with content below the depth limit
            // stays in place.
            fs_calls::UnlinkAt(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            fs_calls::UnlinkAt(fd, name.c_str(), 0);
        }
    });
}

// Counts an entry as the largest of its length, its allocated space and 4096 bytes, and adds the
// content of subfolders. A sparse file of 1048576 bytes with no blocks counts 1048576; a file of
// 10 bytes with 8 blocks counts 4096.
unsigned long long Sum(int fd, int depth)
{
    unsigned long long total = 0;
    ForEachName(fd, [&](const std::string& name) {
        struct stat st;
        if (fs_calls::FstatAt(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        const unsigned long long size = st.st_size > 0 ? static_cast<unsigned long long>(st.st_size) : 0;
        unsigned long long space = static_cast<unsigned long long>(st.st_blocks) * 512ULL;
        // An entry takes room even when empty: a million empty files are no small extraction.
        if (space < kEntryBytes)
            space = kEntryBytes;
        total += size > space ? size : space;
        if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            const int child = fs_calls::OpenAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                total += Sum(child, depth + 1);
                ::close(child);
            }
        }
    });
    return total;
}

} // namespace

EvDebugPrivateFolder::~EvDebugPrivateFolder()
{
    Remove();
}

// Makes `name` 0700 in `parentFd` and opens it; -1 with errno when it fails or is not what was
// made (swapped by whoever may rename entries of the folder).
int MakeOwnFolder(int parentFd, const std::string& name)
{
    // mkdir does not reuse an existing entry, not even a symbolic link. It fails with EEXIST,
    // which Make takes as the sign to try the next name.
    if (fs_calls::MkdirAt(parentFd, name.c_str(), 0700) != 0)
        return -1;
    const int fd = fs_calls::OpenAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not left behind: only an empty folder goes, and nothing else at the name.
        const int error = errno;
        fs_calls::UnlinkAt(parentFd, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return -1;
    }
    // The checks look at the opened folder, not at the name, so a swap after the open cannot
    // change their answer. It must belong to the current user and give no rights to group or
    // others.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return fd;
    ::close(fd);
    errno = EPERM;
    return -1;
}

CZeError EvDebugPrivateFolder::Make(int parentFd, const std::string& parentPath, const char* prefix)
{
    // An object holds one folder at a time, so a second Make first gives up the earlier one. After
    // a failure the object is empty.
    Remove();
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return FXErrorUtil::ErrorErrNo(PF_LOCATION, errno, "getrandom");
    std::string inner;
    // Each byte gives two digits, 0xa7 becoming "a7", so the 8 bytes make a name of 16 characters.
    for (unsigned char byte : random) {
        static const char digits[] = "0123456789abcdef";
        inner += digits[byte >> 4];
        inner += digits[byte & 15];
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // RemoveStale takes this form apart again: after the prefix come the process id, a dot and
        // the counter, as in "4321.7". A change here must be made there too.
        const std::string name = std::string(prefix) + std::to_string(static_cast<long>(::getpid())) + "." +
                                 std::to_string(s_counter.fetch_add(1));
        // Entered before the folder exists. Otherwise RemoveStaleIn on another thread could see
        // the new folder, find it unheld and delete it.
        Hold(name);
        const int outer = MakeOwnFolder(parentFd, name);
        if (outer < 0) {
            // Release may change errno, which the two tests below still need.
            const int error = errno;
            Release(name);
            errno = error;
        }
        if (outer < 0 && errno == EEXIST)
            continue;
        if (outer < 0)
            return FXErrorUtil::ErrorErrNo(PF_LOCATION, errno, "Cannot make the folder %s/%s", parentPath.c_str(),
                                           name.c_str());
        m_outerFd = outer;
        m_name = name;
        // An own copy of the parent descriptor lets Remove work after the caller has closed his.
        // The lowest number allowed is 3, which keeps it clear of the standard streams.
        m_parentFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 3);
        const int fd = m_parentFd < 0 ? -1 : MakeOwnFolder(outer, inner);
        if (fd < 0) {
            const int error = errno;
            m_fd = outer; // so that Remove takes it away
            Remove();
            return FXErrorUtil::ErrorErrNo(PF_LOCATION, error, "Cannot make a folder in %s/%s", parentPath.c_str(),
                                           name.c_str());
        }
        m_fd = fd;
        m_path = parentPath + "/" + name + "/" + inner;
        return CZeError::Success();
    }
    return FXErrorUtil::ErrorWin32(PF_LOCATION, kProcessingFailed, "No free folder name in %s", parentPath.c_str());
}

// Makes the open file appear in the inner folder under the given name and returns 0 or an errno
// value. Two ways of hard linking are tried before the content is copied. Needs a successful Make.
int EvDebugPrivateFolder::Place(int fd, const std::string& native) const
{
    // Linking through this path reaches the file that is open, whatever its former name points to
    // by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (fs_calls::LinkAt(AT_FDCWD, self.c_str(), m_fd, native.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    // No copy is attempted in this case. Linux reports ENOENT, among other cases, for a file whose
    // last name has been deleted.
    if (errno == ENOENT)
        return ENOENT;
    if (fs_calls::LinkAt(fd, "", m_fd, native.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    // Copying also works where a link cannot, such as between file systems. O_EXCL refuses a name
    // already taken instead of overwriting it.
    const int copy =
        fs_calls::OpenAt(m_fd, native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (copy < 0)
        return errno;
    auto_handle copyHandle(copy);
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        // Reads at an explicit offset, so the file position of the caller's descriptor does not
        // move.
        const ssize_t n = fs_calls::Pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // A write may take less than asked: if 40000 of 65536 bytes go out, the loop sends the
        // remaining 25536. A write of 0 bytes is turned into EIO, as it would otherwise repeat
        // forever.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = fs_calls::Write(copy, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : EIO;
            done += w;
        }
        at += n;
    }
}

unsigned long long EvDebugPrivateFolder::Total() const
{
    return m_fd >= 0 ? Sum(m_fd, 0) : 0;
}

void EvDebugPrivateFolder::Remove()
{
    // A negative m_fd means that nothing is held, which makes repeated calls harmless.
    if (m_fd < 0)
        return;
    // Make sets both to the same descriptor when the inner folder could not be made; it must then
    // be closed just once, below.
    if (m_fd != m_outerFd)
        ::close(m_fd);
    m_fd = -1;
    Empty(m_outerFd, 0);
    ::close(m_outerFd);
    m_outerFd = -1;
    // Only the folder made here: one renamed in its place is not removed (and is not empty).
    if (m_parentFd >= 0) {
        fs_calls::UnlinkAt(m_parentFd, m_name.c_str(), AT_REMOVEDIR);
        ::close(m_parentFd);
    }
    // Given up only after the attempt to delete the folder. If that failed, the name is now unheld
    // and RemoveStale may take the folder later.
    Release(m_name);
    m_parentFd = -1;
    m_name.clear();
    m_path.clear();
}

bool EvDebugPrivateFolder::RemoveStale(int parentFd, const std::string& name, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0)
        return false;
    const std::string rest = name.substr(length);
    const size_t dot = rest.find('.');
    // After the prefix "4321.7" is accepted, while ".7", "4321" and "4321.x" are not, so other
    // entries that merely share the prefix are left alone.
    if (dot == 0 || dot == std::string::npos || rest.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    // A live process's folder is in use; one of this process only while an object holds it.
    if (pid == static_cast<long>(::getpid())) {
        if (IsHeld(name))
            return false;
    } else if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
        // Signal 0 only asks whether the process exists, and ESRCH alone proves that it does not;
        // EPERM, for instance, means it runs under another user. Ids of 0 and below are refused
        // first, as kill would address process groups with them.
        return false;
    }
    const int fd = fs_calls::OpenAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The same owner and rights tests as in MakeOwnFolder. A folder that fails them was not made
    // in that form and is neither emptied nor removed.
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (ours)
        Empty(fd, 0);
    ::close(fd);
    return ours && fs_calls::UnlinkAt(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

void EvDebugPrivateFolder::RemoveStaleIn(int parentFd, const char* prefix)
{
    // The names are collected before anything is deleted, so the removals do not disturb the
    // listing while it is being read.
    std::vector<std::string> names;
    ForEachName(parentFd, [&](const std::string& name) {
        if (name.compare(0, std::strlen(prefix), prefix) == 0)
            names.push_back(name);
    });
    for (const std::string& name : names)
        RemoveStale(parentFd, name, prefix);
}
