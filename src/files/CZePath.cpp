/*
 * Takes path texts apart, joins them and makes them absolute, and asks the file system what a path
 * is. The constructor collapses repeated slashes, and the methods work on that stored text; most
 * static versions build a temporary object and call the method of the same name. The splitting and
 * joining functions are purely textual, AbsPath also needs the current directory, and the type and
 * existence tests query the system.
 */
#include "files/CZePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/NameMarkingCore.h"
#include "core/TempFsUTF.h"
#include "files/FXPath.h"

namespace {

// Each prefix ends in a slash, so "/bin/" does not match "/binary". The empty string ends the scan
// in IsSystemPath, so new entries go before it.
const char* const kSystemPaths[] = {"/boot/", "/etc/",     "/bin/",     "/dev/",     "/root/",
                                    "/sbin/", "/lib/",     "/lib64/",   "/usr/bin/", "/usr/sbin/",
                                    "/usr/lib/", "/usr/lib64/", "/proc/", ""};

std::string Text(const CZeString& s)
{
    return std::string(s.c_str(), s.GetLength());
}

CZeString Make(const std::string& s)
{
    CZeString out;
    out.AssignBuffer(s.data(), s.size());
    return out;
}

// The current directory, however long; false when it cannot be read.
bool CurrentDirectory(std::string& out)
{
    // getcwd fails with ERANGE when the buffer is too small, so the size doubles from 1024 until
    // the name fits. After a failure at 16777216 bytes it gives up.
    std::string buffer(1024, '\0');
    for (;;) {
        if (::getcwd(&buffer[0], buffer.size()) != nullptr) {
            out.assign(buffer.c_str());
            return true;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 24))
            return false;
        buffer.assign(buffer.size() * 2, '\0');
    }
}

} // namespace

// "//a///b/" is stored as "/a/b/": a run of slashes becomes one, and a trailing slash stays. Null
// gives an empty path.
CZePath::CZePath(const char* path)
{
    std::string collapsed;
    if (path != nullptr)
        for (const char* p = path; *p != '\0'; ++p)
            if (!(*p == '/' && !collapsed.empty() && collapsed.back() == '/'))
                collapsed.push_back(*p);
    m_strPath = Make(collapsed);
}

// Works on the text alone and does not resolve links. In "/w", the path "a/../b/." becomes "/w/b",
// and an empty path becomes "/w". The result is cached, so a later change of directory does not
// affect this object.
CZeString CZePath::AbsPath()
{
    if (!m_strAbsPath.IsEmpty())
        return m_strAbsPath;
    const std::string path = Text(m_strPath);
    std::string work;
    bool absolute = true;
    if (path.empty() || path[0] != '/') {
        if (CurrentDirectory(work))
            work.push_back('/');
        else
            absolute = false;
    }
    work += path;
    std::vector<std::string> kept;
    size_t start = 0;
    // The last piece ends at work.size(), which sets start one past it and ends the loop.
    while (start <= work.size()) {
        size_t end = work.find('/', start);
        if (end == std::string::npos)
            end = work.size();
        const std::string piece = work.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".")
            continue;
        // A ".." removes the piece before it unless that is itself a kept "..", so "../../a" keeps
        // both in a relative text.
        if (piece != "..")
            kept.push_back(piece);
        else if (!kept.empty() && kept.back() != "..")
            kept.pop_back();
        else if (!absolute)
            kept.push_back(piece); // nothing left to climb out of in a relative text
        // ".." never climbs above the root.
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            result.push_back('/');
        result += kept[i];
    }
    m_strAbsPath = Make(result);
    return m_strAbsPath;
}

CZeString CZePath::AbsPath(const char* path)
{
    return CZePath(path).AbsPath();
}

// A trailing slash counts, so "/a/b/" has an empty base name, while "/a/b" gives "b".
CZeString CZePath::GetBaseName() const
{
    const std::string path = Text(m_strPath);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? m_strPath : Make(path.substr(slash + 1));
}

CZeString CZePath::GetBaseName(const char* path)
{
    return CZePath(path).GetBaseName();
}

// "/a/b" gives "/a" and "/a/b/" gives "/a/b". For "/a" the result is empty, not "/", and a name
// without a slash gives an empty result as well.
CZeString CZePath::GetParent() const
{
    if (m_strPath.IsEmpty() || IsRoot())
        return CZeString();
    const std::string path = Text(m_strPath);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return CZeString();
    return Make(path.substr(0, slash));
}

CZeString CZePath::GetParent(const char* path)
{
    return CZePath(path).GetParent();
}

// Takes what follows the last dot of the base name: "a.tar.gz" gives "gz", ".profile" gives
// "profile", and "a." gives an empty text.
CZeString CZePath::GetExt() const
{
    const std::string base = Text(GetBaseName());
    const size_t dot = base.rfind('.');
    if (base.empty() || dot == std::string::npos)
        return CZeString();
    return Make(base.substr(dot + 1));
}

CZeString CZePath::GetExt(const char* path)
{
    return CZePath(path).GetExt();
}

CZeString CZePath::GetRoot() const
{
    return m_strPath.GetLength() > 0 && m_strPath.c_str()[0] == '/' ? CZeString("/") : CZeString();
}

CZeString CZePath::GetRoot(const char* path)
{
    return CZePath(path).GetRoot();
}

bool CZePath::IsAbsolute() const
{
    return !GetRoot().IsEmpty();
}

bool CZePath::IsAbsolute(const char* path)
{
    return CZePath(path).IsAbsolute();
}

bool CZePath::IsRoot() const
{
    return m_strPath.GetLength() == 1 && m_strPath.c_str()[0] == '/';
}

bool CZePath::IsRoot(const char* path)
{
    return CZePath(path).IsRoot();
}

// Reports that there are no UNC parts and leaves the outputs untouched.
bool CZePath::SplitUNC(CZeString*, CZeString*, CZeString*) const
{
    return false;
}

bool CZePath::SplitUNC(const char*, CZeString*, CZeString*, CZeString*)
{
    return false;
}

bool CZePath::IsSystemPath() const
{
    if (IsRoot())
        return true;
    // Judged on the bytes the system call receives, "." and ".." taken as the system takes
    // them: a marked or a dotted detour does not hide a system folder.
    std::string native, error;
    name_marking::utfToNative(m_strPath.c_str(), native, error);
    // A relative path is answered with false and is not first made absolute.
    if (native.empty() || native[0] != '/')
        return false;
    std::vector<std::string> kept;
    bool folderItself = false;
    for (std::string::size_type start = 1; start <= native.size();) {
        std::string::size_type end = native.find('/', start);
        if (end == std::string::npos)
            end = native.size();
        const std::string part = native.substr(start, end - start);
        // Remembers whether the last part was empty, "." or "..", which means that the path names
        // a folder itself.
        folderItself = part.empty() || part == "." || part == "..";
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!folderItself) {
            kept.push_back(part);
        }
        start = end + 1;
    }
    // Nothing left means the root, as for "/x/..".
    if (kept.empty())
        return true;
    std::string text;
    for (const std::string& part : kept)
        text += "/" + part;
    // The slash lets a folder match its own prefix: "/etc/." keeps "etc", becomes "/etc/" and
    // matches.
    if (folderItself)
        text += "/";
    for (const char* const* prefix = kSystemPaths; **prefix != '\0'; ++prefix)
        if (std::strncmp(text.c_str(), *prefix, std::strlen(*prefix)) == 0)
            return true;
    return false;
}

bool CZePath::IsSystemPath(const char* path)
{
    return CZePath(path).IsSystemPath();
}

// Puts one slash at the joint: "/a/" and "/b" give "/a/b", "a" and an empty text give "a/". An
// empty first part adds none, so with "/b" the result is "b".
CZeString CZePath::Append(const char* a, const char* b)
{
    std::string result = a != nullptr ? a : "";
    const char* rest = b != nullptr ? b : "";
    if (!result.empty() && result.back() != '/')
        result.push_back('/');
    if (*rest == '/')
        ++rest;
    result += rest;
    return Make(result);
}

// The root is a component of its own: "/a/b/" gives "/", "a" and "b". Former content of the vector
// is dropped.
CZeError CZePath::Split(std::vector<CZeString>& components) const
{
    components.clear();
    std::string rest = Text(m_strPath);
    if (IsAbsolute()) {
        components.push_back(GetRoot());
        rest.erase(0, 1);
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start)
            components.push_back(Make(rest.substr(start, end - start)));
        start = end + 1;
    }
    return CZeError::Success();
}

CZeError CZePath::Split(const char* path, std::vector<CZeString>& components)
{
    return CZePath(path).Split(components);
}

// message is a format with one %s for the path. The answer is false whenever an error is returned,
// so a caller must check the error to tell the two apart.
CZeError CZePath::TypeIs(bool followLinks, unsigned int type, const char* message, bool& answer) const
{
    answer = false;
    struct stat info;
    const int rc = followLinks ? TempFsUTF::stat_utf(m_strPath.c_str(), &info)
                               : TempFsUTF::lstat_utf(m_strPath.c_str(), &info);
    if (rc != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, message, m_strPath.c_str());
    answer = (info.st_mode & S_IFMT) == type;
    return CZeError::Success();
}

// Generates the member and static forms of one type test, so that both share TypeIs.
#define ZE_PATH_TYPE_TWINS(Name, follow, type, message)                                                \
    CZeError CZePath::Name(bool& answer) const { return TypeIs(follow, type, message, answer); }         \
    CZeError CZePath::Name(const char* path, bool& answer)                                             \
    {                                                                                                  \
        CZeError error = CZePath(path).Name(answer);                                                   \
        if (error.IsError())                                                                           \
            ZE_PUSH(error);                                                                            \
        return error;                                                                                  \
    }

// IsLink alone does not follow links, since a followed link would be reported as its target's
// type.
ZE_PATH_TYPE_TWINS(IsDirectory, true, S_IFDIR, "Failed to identify if name is directory, FileName=%s")
ZE_PATH_TYPE_TWINS(IsLink, false, S_IFLNK, "Failed to identify if file is link, FileName=%s")
ZE_PATH_TYPE_TWINS(IsBlockDev, true, S_IFBLK, "Failed to identify if file is block device, FileName=%s")
ZE_PATH_TYPE_TWINS(IsCharDev, true, S_IFCHR, "Failed to identify if file is character device, FileName=%s")

bool CZePath::IsDirectory() const
{
    bool answer = false;
    // A failed query counts as false. The call stands left of && because it must fill answer
    // before answer is read.
    return !IsDirectory(answer).IsError() && answer;
}

bool CZePath::IsDirectory(const char* path)
{
    return CZePath(path).IsDirectory();
}

bool CZePath::IsFile() const
{
    struct stat info;
    // True for regular files only; a folder, a device or a failed query gives false.
    return TempFsUTF::stat_utf(m_strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool CZePath::IsFile(const char* path)
{
    return CZePath(path).IsFile();
}

// The returned error is success in each case, so the other forms of Exists lose nothing by passing
// on only the bool.
CZeError CZePath::Exists(bool& exists) const
{
    exists = FXPath::DoesPathExist(Text(m_strPath));
    return CZeError::Success();
}

bool CZePath::Exists() const
{
    bool exists = false;
    Exists(exists);
    return exists;
}

bool CZePath::Exists(const char* path)
{
    return CZePath(path).Exists();
}

CZeError CZePath::Exists(const char* path, bool& exists)
{
    return CZePath(path).Exists(exists);
}
