/*
 * Lists, creates, removes, copies and walks folders on a POSIX system, returning failures as
 * CZeError values. A reader object is opened on a folder and a wildcard, then GetEntry is called
 * until it sets its end flag; Copy, Walk and IsEmpty are built on that reader. Copy and Walk also
 * carry a set of device and inode pairs through their recursion, so a link that leads back up the
 * tree does not send them round forever. Both stop at the first error a step returns and leave in
 * place what was done before it.
 */
#include "files/CZeDirectory.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/CZeUTFOSAPI.h"
#include "core/FXErrorUtil.h"
#include "files/CZeFile.h"
#include "files/CZePath.h"
#include "files/FXFile.h"

namespace {

// Win32 codes for ErrorWin32, used for bad arguments and wrong state; failures of opendir, readdir
// and statvfs go through ErrorErrNo with errno instead.
const uint32_t kInvalidHandle = 6;
const uint32_t kInvalidParameter = 87;
const uint32_t kErrorsEncountered = 774;

// Device and inode together identify a folder whatever path led to it, so a folder and a link to
// it count as one.
typedef std::set<std::pair<dev_t, ino_t> > FolderSet;

CZeError CheckFolder(const char* folder)
{
    if (folder == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "Folder is NULL");
    if (*folder == '\0')
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "Folder is empty");
    return CZeError::Success();
}

// Whether the folder is new to this call (links followed); false when it cannot be read.
bool FirstVisit(const char* path, FolderSet& seen)
{
    struct stat info;
    // The insertion is the mark itself: asking twice about one folder gives true, then false.
    // Callers that only want the mark ignore the result.
    return ::stat(path, &info) == 0 && seen.insert(std::make_pair(info.st_dev, info.st_ino)).second;
}

} // namespace

CZeDirectory::CZeDirectory() : m_bCaseSensitive(true), m_pDir(nullptr) {}

CZeDirectory::~CZeDirectory()
{
    Close();
}

CZeError CZeDirectory::Open(const char* folder, const char* wildcard, bool caseSensitive)
{
    // Releases the handle of an earlier Open, so one object can be reused for another folder.
    Close();
    m_strFolder = folder != nullptr ? folder : "";
    // A null wildcard becomes an empty one, which makes GetEntry end at once; pass "*" to list
    // everything.
    m_strWildcard = wildcard != nullptr ? wildcard : "";
    m_bCaseSensitive = caseSensitive;
    m_pDir = ::opendir(m_strFolder.c_str());
    if (m_pDir == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno);
    return CZeError::Success();
}

// Success with `end` true means that no entry was written; success with `end` false means one
// match was found. `entry` may be null when only its existence matters, as in IsEmpty.
CZeError CZeDirectory::GetEntry(SZeDirEntry* entry, bool& end)
{
    end = false;
    if (m_pDir == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidHandle);
    if (m_strWildcard.IsEmpty()) {
        end = true; // matches only an empty name, which no entry has
        return CZeError::Success();
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so errno must be cleared before each call to tell the two apart.
        errno = 0;
        struct dirent* read = ::readdir(m_pDir);
        if (read == nullptr) {
            if (errno != 0)
                return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno);
            end = true;
            return CZeError::Success();
        }
        // Dropping these two keeps the recursive callers from re-entering the folder or its
        // parent, and lets IsEmpty take any returned entry as content.
        if (std::strcmp(read->d_name, ".") == 0 || std::strcmp(read->d_name, "..") == 0)
            continue;
        if (MatchWildcard(read->d_name, m_strWildcard.c_str(), m_bCaseSensitive)) {
            if (entry != nullptr)
                entry->m_strName = read->d_name;
            return CZeError::Success();
        }
    }
}

CZeError CZeDirectory::Close()
{
    if (m_pDir != nullptr)
        ::closedir(m_pDir);
    // Closing a DIR twice is undefined, so the null makes the destructor's Close harmless after an
    // explicit one.
    m_pDir = nullptr;
    return CZeError::Success();
}

// Matches the whole name byte by byte: "*" takes any run, even an empty one, and "?" exactly one
// byte, so a two-byte UTF-8 character needs two of them. There is no escape for either.
bool CZeDirectory::MatchWildcard(const char* name, const char* wildcard, bool caseSensitive)
{
    if (name == nullptr || wildcard == nullptr)
        return false;
    // Folding goes by byte in the current C locale; the casts are needed because tolower is
    // undefined for negative char values other than EOF.
    auto same = [caseSensitive](char a, char b) {
        return caseSensitive ? a == b
                             : std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    // Last-star backtracking: time bounded by name length times wildcard length.
    const char* n = name;
    const char* w = wildcard;
    // `star` is the wildcard position just after the latest run of stars, `resume` the name
    // position where the text after that run is being tried.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n != '\0') {
        if (*w == '*') {
            while (*w == '*')
                ++w;
            if (*w == '\0')
                return true;
            star = w;
            resume = n;
        } else if (*w != '\0' && (*w == '?' || same(*w, *n))) {
            ++w;
            ++n;
        } else if (star != nullptr) {
            // Lets the last star swallow one more byte and retries. For name "abcab" and wildcard
            // "*ab", the first "ab" matches but "c" is left over; the retries at "b" and "c" fail,
            // and the one at the second "a" reaches the end of both.
            w = star;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which can match nothing, may remain in the wildcard.
    while (*w == '*')
        ++w;
    return *w == '\0';
}

CZeError CZeDirectory::Create(const char* folder, bool withParents)
{
    CZeError error = CheckFolder(folder);
    if (error.IsError())
        return error;
    // A root is only checked for existence; mkdir is not tried on it.
    if (CZePath::IsRoot(folder)) {
        if (CZePath::Exists(folder))
            return CZeError::Success();
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kErrorsEncountered,
                                       "The path seems to be a root but is not accessible");
    }
    // An already existing folder counts as success, which also covers another process making it
    // between the test in the loop below and this mkdir. A file of that name remains an error.
    auto make = [](const char* path) {
        CZeError made = CZeUTFOSAPI::mkdir(path, 0777);
        if (!made.IsError())
            return made;
        // Something exists there: only a folder will do.
        if (FXErrorUtil::IsErrNo(made, EEXIST) && CZePath::IsDirectory(path))
            return CZeError::Success();
        return ZE_PUSH(made);
    };
    if (!withParents)
        return make(folder);
    std::vector<CZeString> parts;
    error = CZePath::Split(folder, parts);
    if (error.IsError())
        return ZE_PUSH(error);
    if (parts.empty())
        return CZeError::Success();
    size_t next = 1;
    CZeString prefix = parts[0];
    // An absolute path with at least two parts starts from the first two joined, so its first part
    // is not tested or made by itself.
    if (CZePath::IsAbsolute(folder) && parts.size() >= 2) {
        prefix = CZePath::Append(parts[0].c_str(), parts[1].c_str());
        next = 2;
    }
    for (;;) {
        // Goes from the top down, since mkdir needs the parent to exist. Parents made before a
        // failure are not removed again.
        if (CZeUTFOSAPI::access(prefix.c_str(), F_OK).IsError() || !CZePath::IsDirectory(prefix.c_str())) {
            error = make(prefix.c_str());
            if (error.IsError())
                return error;
        }
        if (next >= parts.size())
            return CZeError::Success();
        prefix = CZePath::Append(prefix.c_str(), parts[next++].c_str());
    }
}

CZeError CZeDirectory::Remove(const char* folder, DWORD flags)
{
    CZeError error = CheckFolder(folder);
    if (error.IsError())
        return error;
    // The two values differ in the lowest bit alone, set when kRemoveContents is given.
    const DWORD options = (flags & kRemoveContents) != 0 ? 0x71 : 0x70;
    // Stays a success when the first attempt is skipped, which later tells whether there is an
    // earlier failure to report.
    CZeError first = CZeError::Success();
    // kRemoveSkipFirst goes straight to granting permissions and removing, whether or not
    // kRemoveRetry is set.
    if ((flags & kRemoveSkipFirst) == 0) {
        first = FXFile::RemoveFolder(folder, options);
        if (!first.IsError())
            return first;
        if ((flags & kRemoveRetry) == 0)
            return first.Push(ZE_CODE_LOCATION, "Folder=[%s]", folder);
    }
    error = CZePath::GrantDeletePermissionsEx(folder);
    // If the permissions cannot be granted, the error of the first removal is preferred, as it is
    // what the caller's request ran into.
    if (error.IsError())
        return (first.IsError() ? first : error).Push(ZE_CODE_LOCATION, "Folder=[%s]", folder);
    error = FXFile::RemoveFolder(folder, options);
    if (error.IsError())
        error.Push(ZE_CODE_LOCATION, "Folder=[%s]", folder);
    return error;
}

CZeError CZeDirectory::Remove(const char* folder, bool withContents, bool retry)
{
    CZeError error = Remove(folder, (withContents ? kRemoveContents : 0) | (retry ? kRemoveRetry : 0));
    if (error.IsError())
        ZE_PUSH(error);
    return error;
}

namespace {

// Runs `body` on the name of every entry of the folder that matches the wildcard.
template <typename Body> CZeError ForEachEntry(const char* folder, const char* wildcard, bool caseSensitive, Body body)
{
    // The reader's destructor closes the folder on every way out, including an error from `body`,
    // which ends the loop.
    CZeDirectory reader;
    CZeError error = reader.Open(folder, wildcard, caseSensitive);
    if (error.IsError())
        return ZE_PUSH(error);
    for (;;) {
        SZeDirEntry entry;
        bool end = false;
        error = reader.GetEntry(&entry, end);
        if (error.IsError())
            return ZE_PUSH(error);
        if (end)
            return CZeError::Success();
        error = body(entry.m_strName);
        if (error.IsError())
            return error;
    }
}

CZeError CopyTree(const char* source, const char* destination, bool recursive, const char* wildcard,
                  bool caseSensitive, FolderSet& seen)
{
    // The wildcard filters folder names as well as files at every level: with "*.txt", a subfolder
    // "docs" is passed over along with its text files.
    return ForEachEntry(source, wildcard, caseSensitive, [&](const CZeString& name) {
        const CZeString from = CZePath::Append(source, name.c_str());
        const CZeString to = CZePath::Append(destination, name.c_str());
        struct stat info;
        if (::stat(from.c_str(), &info) != 0)
            return CZeError::Success(); // vanished, or a dangling link
        CZeError error;
        if (S_ISDIR(info.st_mode)) {
            // Marking before descending means that a folder reachable by several links is copied
            // once, at the first place it is met.
            if (!recursive || !seen.insert(std::make_pair(info.st_dev, info.st_ino)).second)
                return CZeError::Success();
            error = CZeDirectory::Create(to.c_str(), true);
            if (error.IsError())
                return ZE_PUSH(error);
            FirstVisit(to.c_str(), seen); // a made folder is never a source
            error = CopyTree(from.c_str(), to.c_str(), true, wildcard, caseSensitive, seen);
        } else if (!S_ISREG(info.st_mode)) {
            ZE_LOG(1, "Skipping %s: neither a regular file nor a folder", from.c_str());
        } else {
            error = CZeFile::Copy(from.c_str(), to.c_str());
        }
        if (error.IsError())
            ZE_PUSH(error);
        return error;
    });
}

} // namespace

// The destination must already exist; subfolders below it are made as needed. An empty or null
// wildcard copies nothing and still succeeds.
CZeError CZeDirectory::Copy(const char* source, const char* destination, bool recursive, const char* wildcard,
                            bool caseSensitive)
{
    if (source == nullptr || *source == '\0')
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "pSrcDir cannot be NULL OR empty");
    if (destination == nullptr || *destination == '\0')
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "pDstDir cannot be NULL OR empty");
    if (!CZePath::Exists(destination))
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "pDstDir [%s] does not exists",
                                       destination);
    // The source folder and the destination are never entered as sources.
    FolderSet seen;
    FirstVisit(source, seen);
    FirstVisit(destination, seen);
    return CopyTree(source, destination, recursive, wildcard, caseSensitive, seen);
}

namespace {

// Plain ASCII is its own native form in every locale, so the name conversion of the path
// tests can be skipped for it.
bool IsAscii(const char* text)
{
    for (; *text != '\0'; ++text)
        if ((static_cast<unsigned char>(*text) & 0x80) != 0)
            return false;
    return true;
}

// The entry path is built in one buffer per folder listed (as CZePath::Append joins), and an
// ASCII path is tested with one stat that serves both as the folder test and as the visit
// mark: the walk costs little more than the bare listing.
CZeError WalkFolder(const char* folder, void* context, int depth, bool depthFirst, WalkerFunc func, FolderSet& seen)
{
    // Pairs of path and level, the starting folder being level 0. The breadth-first walk queues
    // subfolders here; the depth-first one recurses instead and uses just the first pair.
    std::deque<std::pair<std::string, int> > work;
    work.emplace_back(folder, 0);
    std::string current;
    std::string path;
    SZeDirEntry entry;
    while (!work.empty()) {
        // Takes the string without copying it; this and reading the level must come before
        // pop_front destroys the pair.
        current.swap(work.front().first);
        const int level = work.front().second;
        work.pop_front();
        CZeDirectory reader;
        CZeError error = reader.Open(current.c_str(), "*", true);
        if (error.IsError())
            return ZE_PUSH(error);
        path = current;
        if (!path.empty() && path.back() != '/')
            path.push_back('/');
        const size_t stem = path.size();
        const bool asciiFolder = IsAscii(current.c_str());
        for (;;) {
            bool end = false;
            error = reader.GetEntry(&entry, end);
            if (error.IsError())
                return ZE_PUSH(error);
            if (end)
                break;
            const char* name = entry.m_strName.c_str();
            // Cuts the previous entry's name off but keeps the folder prefix and the buffer.
            path.resize(stem);
            path.append(*name == '/' ? name + 1 : name);
            bool isFolder = false;
            bool enter = false;
            if (asciiFolder && IsAscii(name)) {
                struct stat info;
                isFolder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                // A folder seen before is not entered again, but is still reported to the callback
                // as a folder.
                enter = isFolder && seen.insert(std::make_pair(info.st_dev, info.st_ino)).second;
            } else {
                isFolder = CZePath::IsDirectory(path.c_str());
                enter = isFolder && FirstVisit(path.c_str(), seen);
            }
            if (enter) {
                if (!depthFirst) {
                    // -1 means no limit. With depth 1, folders found at level 0 are queued as
                    // level 1; those found there are reported but not queued, as 1 < 1 fails.
                    if (depth == -1 || level < depth)
                        work.emplace_back(path, level + 1);
                } else if (depth != 0) {
                    // Runs before the callback, so a folder is reported after its contents. A
                    // depth of 2 is passed on as 1 and then 0, where folders are reported but not
                    // entered; a negative depth stays unlimited.
                    CZeError nested = WalkFolder(path.c_str(), context, depth > 0 ? depth - 1 : depth, true, func, seen);
                    if (nested.IsError())
                        return ZE_PUSH(nested);
                }
            }
            CZeError called = func(current.c_str(), name, isFolder, context);
            if (called.IsError())
                return ZE_PUSH(called);
        }
        if (depthFirst)
            break;
    }
    return CZeError::Success();
}

} // namespace

CZeError CZeDirectory::Walk(const char* folder, void* context, int depth, bool depthFirst, WalkerFunc func)
{
    CZeError error = CheckFolder(folder);
    if (error.IsError())
        return error;
    if (func == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kInvalidParameter, "WalkerFunc is NULL");
    // Lives for the whole walk; the starting folder is marked first so that a link back to it is
    // not entered.
    FolderSet seen;
    FirstVisit(folder, seen);
    return WalkFolder(folder, context, depth, depthFirst, func, seen);
}

CZeError CZeDirectory::IsEmpty(const char* folder, bool& empty)
{
    CZeDirectory reader;
    CZeError error = reader.Open(folder, "*", false);
    if (error.IsError())
        return ZE_PUSH(error);
    bool end = false;
    // One call is enough: reaching the end at once means the folder holds nothing but "." and
    // "..". On an error `empty` is left untouched.
    error = reader.GetEntry(nullptr, end);
    if (error.IsError())
        return ZE_PUSH(error);
    empty = end;
    return CZeError::Success();
}

// A folder that cannot be read gives false, so false does not prove that it has entries.
bool CZeDirectory::IsEmpty(const char* folder)
{
    bool empty = false;
    return !IsEmpty(folder, empty).IsError() && empty;
}

CZeError CZeDirectory::GetSpaceUsage(const char* path, unsigned long long* total, unsigned long long* available)
{
    struct statvfs info;
    // A null path never reaches statvfs, so errno would be stale and EINVAL is given instead.
    // Either output pointer may be null.
    if (path == nullptr || ::statvfs(path, &info) < 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, path == nullptr ? EINVAL : errno);
    if (total != nullptr)
        *total = static_cast<unsigned long long>(info.f_blocks) * info.f_bsize;
    if (available != nullptr)
        *available = static_cast<unsigned long long>(info.f_bavail) * info.f_bsize;
    return CZeError::Success();
}
