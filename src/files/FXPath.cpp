/*
 * Compares, joins, splits and converts paths, and finds the volume that a path lies on. The text
 * functions touch no disk and build on two helpers, ComparePath_Check and Append; MakeRealPath
 * asks the file system about one component after another and follows links through ReadLink. The
 * volume functions at the end combine that result with the mount list from FXFolder. The wide
 * forms convert to narrow text and run the narrow ones. A failure travels up as a CZeError, to
 * which callers add their location.
 */
#include "files/FXPath.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <list>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/CZeUTFOSAPI.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "core/NameMarkingCore.h"
#include "files/FXFolder.h"
#include "files/FXNameCheck.h"
#include "files/YwMntTab.h"

#define FX_PATH_LOCATION FXCodeLocation("Unix/Path", __PRETTY_FUNCTION__, __LINE__)

namespace {

const uint32_t kPathNotFound = 3;
const uint32_t kBadArguments = 160;
const uint32_t kErrorsEncountered = 774;

// First and second are the arguments of ComparePath_Check in their order.
enum PathRelation { kSame, kSecondIsAncestor, kFirstIsAncestor, kUnrelated };

bool PrefixEqual(const std::string& a, const std::string& b, size_t n)
{
    // Both texts must reach length n; a shorter one would otherwise be compared by what it has.
    return a.size() >= n && b.size() >= n && a.compare(0, n, b, 0, n) == 0;
}

char At(const std::string& s, size_t i)
{
    // The NUL past the end lets callers test the character after a prefix without checking the
    // length first.
    return i < s.size() ? s[i] : '\0';
}

// Compares as text only, without resolving links or "..". One trailing "/" makes no difference,
// and a prefix counts only where a "/" follows it: "/usr" is an ancestor of "/usr/lib" but
// unrelated to "/usrlocal".
PathRelation ComparePath_Check(const std::string& a, const std::string& b)
{
    const size_t la = a.size();
    const size_t lb = b.size();
    if (la == 0 && lb == 0)
        return kSame;
    if (la == 0 || lb == 0)
        return kUnrelated;
    const bool aSlash = a[la - 1] == '/';
    const bool bSlash = b[lb - 1] == '/';
    if (la == lb && aSlash == bSlash && a == b)
        return kSame;
    // For "/usr/" and "/usr", la - 1 and lb are both 4 and the first 4 characters agree.
    if (aSlash && la - 1 == lb && PrefixEqual(a, b, lb))
        return kSame;
    if (bSlash) {
        if (la == lb - 1 && PrefixEqual(a, b, la))
            return kSame;
        // The slash that ends b must stand at the same place in a: for b "/usr/" and a "/usr/lib"
        // that is index 4. With b "/" the prefix is empty and a[0] decides, so the root is an
        // ancestor of any longer absolute path.
        if (lb < la)
            return a[lb - 1] == '/' && PrefixEqual(a, b, lb - 1) ? kSecondIsAncestor : kUnrelated;
    } else if (lb < la) {
        return a[lb] == '/' && PrefixEqual(a, b, lb) ? kSecondIsAncestor : kUnrelated;
    }
    // From here a is not longer than b, so only a can be the ancestor. For "/usr/" and "/usr/lib"
    // the slash is looked for at index 4 of b, for "/usr" at its own length, also 4.
    if (aSlash)
        return At(b, la - 1) == '/' && PrefixEqual(a, b, la - 1) ? kFirstIsAncestor : kUnrelated;
    return At(b, la) == '/' && PrefixEqual(a, b, la) ? kFirstIsAncestor : kUnrelated;
}

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Runs a narrow form on UTF-8 texts and converts its text result back.
template <typename Call> CZeError WideResult(std::wstring& out, Call call, const FXCodeLocation& location)
{
    // The result is collected here first, so `out` keeps its old value when the call fails.
    std::string narrow;
    CZeError error = call(narrow);
    if (error.IsError()) {
        error.Push(location);
        return error;
    }
    out = FXString::ToWstring(narrow);
    return error;
}

} // namespace

bool FXPath::DoesPathExist(const std::string& path)
{
    struct stat info;
    // Any failure of stat counts as "does not exist", a denied search permission as well as a
    // missing file.
    return !CZeUTFOSAPI::stat(path.c_str(), &info).IsError();
}

CZeError FXPath::DoesPathExist(const std::string& path, bool& notFolder)
{
    struct stat info;
    CZeError error = CZeUTFOSAPI::stat(path.c_str(), &info);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION, "File=%s", path.c_str());
        return error;
    }
    // Set only on success; after an error the caller's variable has its old value.
    notFolder = !S_ISDIR(info.st_mode);
    return error;
}

bool FXPath::IsAncestorOf(const std::string& ancestor, const std::string& path, bool orSame)
{
    // The same object needs no comparison.
    if (&ancestor == &path)
        return orSame;
    switch (ComparePath_Check(ancestor, path)) {
    case kFirstIsAncestor:
        return true;
    case kSame:
        return orSame;
    // Covers unrelated paths and the reverse case, where `path` is the ancestor; the order of the
    // arguments matters.
    default:
        return false;
    }
}

bool FXPath::IsSamePathAs(const std::string& first, const std::string& second)
{
    return &first == &second || ComparePath_Check(first, second) == kSame;
}

CZeError FXPath::MakeNativePath(const std::string& in, std::string& out)
{
    std::string error;
    out = TempFsUTF::utfToMbe(in.c_str(), &error);
    // The conversion reports trouble only through this text. `out` has been assigned by then, so
    // it is changed even when an error is returned.
    if (!error.empty())
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kErrorsEncountered, "%s", error.c_str());
    return CZeError::Success();
}

CZeError FXPath::MakeNativePath(const std::wstring& in, std::wstring& out)
{
    return WideResult(
        out, [&](std::string& narrow) { return MakeNativePath(FXString::ToString(in), narrow); }, FX_PATH_LOCATION);
}

CZeError FXPath::MakeNativePath(std::string& path)
{
    // Converted aside and swapped in at the end, so a failed conversion leaves the caller's path
    // untouched.
    std::string converted;
    CZeError error = MakeNativePath(path, converted);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION);
        return error;
    }
    path.swap(converted);
    return error;
}

CZeError FXPath::MakeNativePath(std::wstring& path)
{
    std::wstring converted;
    CZeError error = MakeNativePath(static_cast<const std::wstring&>(path), converted);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION);
        return error;
    }
    path.swap(converted);
    return error;
}

CZeError FXPath::MakeLongPath(const std::wstring& in, std::wstring& out)
{
    return MakeNativePath(in, out);
}

CZeError FXPath::MakeNormalPath(const std::string& in, std::string& out)
{
    // No error text is asked for, so this direction reports no failure; the forms below can
    // therefore ignore the result.
    out = TempFsUTF::mbeToUtf(in.c_str(), nullptr);
    return CZeError::Success();
}

CZeError FXPath::MakeNormalPath(std::string& path)
{
    std::string converted;
    MakeNormalPath(static_cast<const std::string&>(path), converted);
    path.swap(converted);
    return CZeError::Success();
}

CZeError FXPath::MakeNormalPath(const std::wstring& in, std::wstring& out)
{
    std::string narrow;
    MakeNormalPath(FXString::ToString(in), narrow);
    out = FXString::ToWstring(narrow);
    return CZeError::Success();
}

CZeError FXPath::MakeNormalPath(std::wstring& path)
{
    std::wstring converted;
    MakeNormalPath(static_cast<const std::wstring&>(path), converted);
    path.swap(converted);
    return CZeError::Success();
}

CZeError FXPath::ReadLink(const std::string& path, std::string& target)
{
    std::vector<char> buffer(512);
    // Starts with 512 bytes and doubles until the target fits with room to spare.
    for (;;) {
        int count = 0;
        CZeError error = CZeUTFOSAPI::readlink(&count, path.c_str(), buffer.data(), buffer.size());
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION);
            return error;
        }
        // readlink cuts a long target without an error, so a count equal to the buffer size may
        // mean a cut one. A target of exactly 512 bytes is read again with 1024.
        if (count >= 0 && static_cast<size_t>(count) < buffer.size()) {
            // The length comes from the count, as readlink writes no terminating NUL.
            target.assign(buffer.data(), static_cast<size_t>(count));
            return CZeError::Success();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Works on the text alone: "a/b/../c" becomes "a/c" even if "b" is a link that leads elsewhere.
// MakeRealPath is the one that asks the disk.
std::string FXPath::removeDotDotFolder(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> pieces;
    FXString::Split(path, "/", pieces, 1);
    std::vector<std::string> kept;
    size_t leading = 0;
    // Leading ".." pieces have nothing before them to cancel, so they are kept. `leading` counts
    // them and later guards them from removal.
    while (leading < pieces.size() && pieces[leading] == "..")
        kept.push_back(pieces[leading++]);
    for (size_t i = leading; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (piece != ".." || i == leading) {
            kept.push_back(piece);
            continue;
        }
        if (kept.size() == 1 && kept[0].empty() && leading == 0)
            continue; // ".." right after the root
        // Drops the folder that this ".." leaves. In "../../a/../b" the "a" may go, as 3 pieces
        // are kept and 2 are leading, which gives "../../b".
        if (!kept.empty() && kept.back() != ".." && kept.size() > leading) {
            kept.pop_back();
            continue;
        }
        // Nothing is left to cancel, so a relative path climbs on: "a/../../b" becomes "../b".
        kept.push_back(piece);
    }
    std::string out;
    FXString::Join(kept, "/", out);
    // An absolute path must stay absolute, also when its last folder was cancelled and the joined
    // text came out empty.
    if (absolute && (out.empty() || out[0] != '/'))
        out.insert(out.begin(), '/');
    return out;
}

CZeError FXPath::Append(std::string& path, const std::string& component, unsigned int flags)
{
    // Without bit 1 an empty component changes nothing. With it the path still gets its closing
    // "/", which SplitParentPath uses to turn an empty parent into "/".
    if ((flags & 1) == 0 && component.empty())
        return CZeError::Success();
    // An empty path gets a "/" too, so appending "a" to it gives "/a".
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    // One leading "/" of the component is dropped, so "/usr" and "/lib" give "/usr/lib" and not
    // "/usr//lib".
    if (!component.empty() && component[0] == '/')
        path.append(component, 1, std::string::npos);
    else
        path.append(component);
    return CZeError::Success();
}

CZeError FXPath::GetCurrentFolder(std::string& folder)
{
    size_t size = 1024;
    std::vector<char> buffer(size);
    int error = 0;
    // At most 7 tries, from 1024 bytes doubled up to 65536.
    for (int call = 0; call < 7; ++call) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            // getcwd returns the system's bytes, while the rest of this class works on the UTF-8
            // form.
            CZeError converted = MakeNormalPath(std::string(buffer.data()), folder);
            if (converted.IsError())
                converted.Push(FX_PATH_LOCATION);
            return converted;
        }
        error = errno;
        // Only ERANGE is cured by a larger buffer. Leaving before the doubling on the last try
        // keeps `size` at the value really used, which the error message prints.
        if (error != ERANGE || call == 6)
            break;
        size *= 2;
        buffer.assign(size, '\0');
    }
    return FXErrorUtil::ErrorErrNo(FX_PATH_LOCATION, error, "getcwd failed, BufferSize=%llu",
                                   static_cast<unsigned long long>(size));
}

CZeError FXPath::GetCurrentFolder(std::wstring& folder)
{
    return WideResult(folder, [](std::string& narrow) { return GetCurrentFolder(narrow); }, FX_PATH_LOCATION);
}

namespace {

std::string JoinRelative(std::string base, const std::string& path)
{
    // "./x" under "/home" becomes "/home/x". A plain "." or an empty path gives the base itself.
    if (path.compare(0, 2, "./") == 0)
        FXPath::Append(base, path.substr(2), 0);
    else if (path != ".")
        FXPath::Append(base, path, 0);
    return base;
}

} // namespace

CZeError FXPath::MakeAbsolutePath(const std::string& path, std::string& out)
{
    if (path.empty() || path[0] != '/') {
        std::string current;
        CZeError error = GetCurrentFolder(current);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION);
            return error;
        }
        out = JoinRelative(current, path);
    } else {
        out = path;
    }
    // Done for absolute input as well, so "/a/../b" comes out as "/b".
    out = removeDotDotFolder(out);
    return CZeError::Success();
}

CZeError FXPath::MakeAbsolutePath(const std::string& base, const std::string& path, std::string& out)
{
    // The base is taken as given and the working folder is not consulted, so a relative base gives
    // a relative result. An absolute `path` ignores the base.
    out = path.empty() || path[0] != '/' ? JoinRelative(base, path) : path;
    out = removeDotDotFolder(out);
    return CZeError::Success();
}

CZeError FXPath::MakeAbsolutePath(const std::wstring& path, std::wstring& out)
{
    return WideResult(
        out, [&](std::string& narrow) { return MakeAbsolutePath(FXString::ToString(path), narrow); },
        FX_PATH_LOCATION);
}

CZeError FXPath::MakeAbsolutePath(const std::wstring& base, const std::wstring& path, std::wstring& out)
{
    return WideResult(
        out,
        [&](std::string& narrow) {
            return MakeAbsolutePath(FXString::ToString(base), FXString::ToString(path), narrow);
        },
        FX_PATH_LOCATION);
}

namespace {

// A link's target (the system's bytes) as text: each component in the form the file-name calls
// convert back to its bytes, marked on its own so that no marked run spans a "/".
std::string LinkTargetText(const std::string& native)
{
    std::string text;
    // Goes from slash to slash and returns after the piece that has none behind it.
    for (std::string::size_type start = 0;;) {
        const std::string::size_type slash = native.find('/', start);
        const std::string piece = native.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        name_marking::NativeReport report;
        // Empty pieces are copied as they are, so a leading "/" and doubled slashes survive.
        text += piece.empty() ? piece : name_marking::nativeToUtf(piece.c_str(), false, report);
        if (slash == std::string::npos)
            return text;
        text += '/';
        start = slash + 1;
    }
}

// A component the system takes as "..", whatever its text.
bool NamesParent(const std::string& part)
{
    std::string native;
    // The verdict is ignored; only the converted bytes matter here.
    FXNameCheck::NativeComponent(part, &native);
    return part == ".." || native == "..";
}

} // namespace

CZeError FXPath::MakeRealPath(const std::string& path, std::string& out)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        CZeError error = GetCurrentFolder(absolute);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION);
            return error;
        }
        Append(absolute, path, 0);
    }
    // One counter serves the whole resolution, nested calls included, so links that lead in a
    // circle end at the limit.
    int expansions = 0;
    return MakeRealPathCounted(absolute, out, expansions);
}

// Expects an absolute path and checks its components from left to right; `out` holds the part
// handled so far. It is written as the walk goes on, so after a failure it holds a partial path.
CZeError FXPath::MakeRealPathCounted(const std::string& path, std::string& out, int& expansions)
{
    const bool trace = LogDebugLevel() >= 3;
    std::vector<std::string> pieces;
    FXString::Split(path, "/", pieces, 0);
    out = "/";
    // Piece 0 is the empty text before the first "/". With no further pieces the result stays "/".
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::string candidate = out;
        Append(candidate, pieces[i], 0);
        struct stat info;
        // lstat, as the link itself must be seen and not what it leads to. A missing component
        // fails the whole call, so the path has to exist.
        CZeError error = CZeUTFOSAPI::lstat(candidate.c_str(), &info);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION, "Failed to stat source path '%s'", candidate.c_str());
            return error;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (trace)
                ZE_LOG(3, "path '%s' not a link", candidate.c_str());
            out = candidate;
            continue;
        }
        if (trace)
            ZE_LOG(3, "path '%s' is a link", candidate.c_str());
        // Counted before the link is read; one more than kMaxLinkExpansions gives ELOOP, the error
        // the system itself uses for too many links.
        if (++expansions > kMaxLinkExpansions)
            return FXErrorUtil::ErrorErrNo(FX_PATH_LOCATION, ELOOP, "Failed to stat source path '%s'",
                                           candidate.c_str());
        std::string target;
        error = ReadLink(candidate, target);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION);
            return error;
        }
        if (trace)
            ZE_LOG(3, "path '%s' is a link to %s", candidate.c_str(), target.c_str());
        // The target is the system's bytes; the text goes on in the form that converts back to them.
        target = LinkTargetText(target);
        if (!target.empty() && target[0] == '/') {
            out = target;
            if (trace)
                ZE_LOG(3, "changing to '%s'", out.c_str());
            continue;
        }
        // A relative target starts at the folder that holds the link, which is `out`, not at the
        // link. With `out` "/a" and the target "../b" the joined text is "/a/../b".
        std::string joined = out;
        Append(joined, target, 0);
        if (trace)
            ZE_LOG(3, "will remove .. in path '%s'", joined.c_str());
        std::vector<std::string> parts;
        FXString::Split(joined, "/", parts, 0);
        std::vector<std::string> kept;
        for (const std::string& part : parts) {
            // Removing ".." as text is right only if the folder before it is no link. The
            // converted bytes are tested too, since they are what the system would act on.
            if (NamesParent(part)) {
                if (trace)
                    ZE_LOG(3, "found '..' at position");
                // At the root nothing is left to remove, and a further ".." has no effect, as in
                // the file system.
                if (!kept.empty())
                    kept.pop_back();
            } else {
                kept.push_back(part);
            }
        }
        std::string resolved;
        // Append puts a "/" before each part, so the path is absolute again even if the empty
        // piece for the root was removed above: "/a/../b" ends as "/b".
        for (const std::string& part : kept)
            if (!part.empty())
                Append(resolved, part, 0);
        std::string real;
        // The target's own components have not been looked at yet and may be links, so the joined
        // path is resolved from its start, with the same counter.
        error = MakeRealPathCounted(resolved, real, expansions);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION);
            return error;
        }
        out = real;
    }
    if (trace)
        ZE_LOG(3, "result path '%s'", out.c_str());
    return CZeError::Success();
}

CZeError FXPath::RemovePathFromFileName(std::string& name, const std::string& path)
{
    // Also turns away an empty `path` against a name with text, so path.back() further down has a
    // character to read.
    if (At(name, 0) != At(path, 0))
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kPathNotFound);
    if (name.empty() || name.compare(0, path.size(), path) != 0)
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kPathNotFound);
    std::string rest = name.substr(path.size());
    // "/ab/c" does not lie below "/a".
    if (!rest.empty() && rest[0] != '/' && path.back() != '/')
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kPathNotFound);
    // Takes off one slash: "/a/b" without "/a" leaves "b". A name equal to `path` leaves an empty
    // text and is a success.
    if (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    name.swap(rest);
    return CZeError::Success();
}

std::string FXPath::GetFileNameWithoutPath(const std::string& name, const std::string& path)
{
    std::string copy = name;
    // The empty result is ambiguous: the name does not lie below `path`, or it is equal to it.
    // Callers that must know call RemovePathFromFileName.
    if (RemovePathFromFileName(copy, path).IsError())
        return std::string();
    return copy;
}

CZeError FXPath::ReplacePath(std::string& name, const std::string& oldPath, const std::string& newPath)
{
    // Worked on as a copy, so `name` is unchanged when it does not lie below `oldPath`.
    std::string rest = name;
    CZeError error = RemovePathFromFileName(rest, oldPath);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION);
        return error;
    }
    name = newPath;
    // "/old/x" with "/old" replaced by "/new" becomes "/new/x". For a name equal to `oldPath` the
    // rest is empty and Append adds nothing, not even a slash.
    Append(name, rest, 0);
    return CZeError::Success();
}

CZeError FXPath::SplitParentPath(const std::string& path, std::string& parent, std::string& leaf)
{
    // The outputs are cleared before `path` is read, so neither of them may be the same object as
    // `path`.
    parent.clear();
    leaf.clear();
    std::string copy = path;
    FXString::RemoveRight(copy, "/");
    // The root, or an empty path, has no leaf and is refused; callers that climb must handle this
    // end themselves.
    if (copy.empty())
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kPathNotFound);
    const size_t slash = copy.rfind('/');
    if (slash == std::string::npos) {
        // A bare name gets "/" as its parent: bit 1 makes Append add the slash although the
        // component is empty.
        Append(parent, std::string(), 1);
        leaf = copy;
    } else {
        // The parent keeps its closing slash: "/a/b/" splits into "/a/" and "b".
        parent = copy.substr(0, slash + 1);
        leaf = copy.substr(slash + 1);
    }
    return CZeError::Success();
}

CZeError FXPath::SplitParentPath(const std::wstring& path, std::wstring& parent, std::wstring& leaf)
{
    parent.clear();
    leaf.clear();
    // Narrow results are converted only after success; on an error both outputs stay empty.
    std::string narrowParent;
    std::string narrowLeaf;
    CZeError error = SplitParentPath(FXString::ToString(path), narrowParent, narrowLeaf);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION);
        return error;
    }
    parent = FXString::ToWstring(narrowParent);
    leaf = FXString::ToWstring(narrowLeaf);
    return error;
}

CZeError FXPath::SplitPaths(const std::string& path, const std::string& separators, std::vector<std::string>& out,
                            unsigned int)
{
    out.clear();
    if (path.empty() || separators.empty())
        return CZeError::Success();
    // When the path begins with the whole separator text, the search starts at that text's last
    // character.
    const size_t prefix = path.compare(0, separators.size(), separators) == 0 ? separators.size() : 0;
    size_t at = path.find_first_of(separators, prefix > 0 ? prefix - 1 : 0);
    // Collects the growing prefixes before each separator found. "/a/b/c" with "/" gives "", "/a"
    // and "/a/b"; the full path is not among them, and a separator in last place ends the loop.
    while (at != std::string::npos && at != path.size() - 1) {
        out.push_back(path.substr(0, at));
        at = path.find_first_of(separators, at + 1);
    }
    return CZeError::Success();
}

CZeError FXPath::YWGetVolumeUniqueId(const std::string& path, std::string& id)
{
    // A name that is not an absolute path serves as its own id, with no look at the disk.
    if (path.empty() || path[0] != '/') {
        id = path;
        return CZeError::Success();
    }
    std::string copy = path;
    // Without its trailing slash, a path that ends in a link is seen by lstat as the link. The
    // root becomes empty this way and is put back below.
    FXString::RemoveRight(copy, "/");
    if (copy.empty())
        copy = "/";
    struct stat info;
    CZeError error = CZeUTFOSAPI::lstat(copy.c_str(), &info);
    if (error.IsError()) {
        // A missing path is no error here: it gets the fixed "unknown" id, which is therefore
        // shared by different paths.
        if (FXErrorUtil::IsErrNo(error, ENOENT)) {
            id = "{lumetra-device-unknown}";
            return CZeError::Success();
        }
        const std::string text = error.AsString();
        error.Push(FX_PATH_LOCATION, "Could not stat(..) file '%s'. %s", copy.c_str(), text.c_str());
        return error;
    }
    // A device node is identified by its path exactly as the caller wrote it.
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
        id = path;
        return CZeError::Success();
    }
    std::string lookup = copy;
    // A link is looked up under its own path, since lstat has described the link and not its
    // target. Other objects are resolved first, because a folder link further up may lead to
    // another mount.
    if (!S_ISLNK(info.st_mode)) {
        error = MakeRealPath(copy, lookup);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION, "MakeRealPath failed for %s", copy.c_str());
            return error;
        }
    }
    std::list<YwMntTab::Entry> volumes;
    error = FXFolder::getLogicalVolumeList(volumes, nullptr);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION, "getLogicalVolumeList failed");
        return error;
    }
    const YwMntTab::Entry* entry = YwMntTab::find(volumes, lookup.c_str());
    if (entry == nullptr)
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kBadArguments, "Could not find mount entry for '%s'",
                                       lookup.c_str());
    struct stat mount;
    // The mount point's inode replaces the object's own, so that objects on one mount get the same
    // id. The object's own inode stays only if the mount point cannot be read.
    ino_t inode = info.st_ino;
    if (!CZeUTFOSAPI::lstat(entry->dir.c_str(), &mount).IsError())
        inode = mount.st_ino;
    if (info.st_dev == 0) {
        id = "{lumetra-device-unknown}";
        return CZeError::Success();
    }
    // The zeros are literal text and no padding: major 8, minor 1 and inode 2 end the id with
    // "08-01-2", while major 17 is written as "011".
    id = FXString::Format("{lumetra-device-0%X-0%X-%ld}", static_cast<unsigned int>(major(info.st_dev)),
                          static_cast<unsigned int>(minor(info.st_dev)), static_cast<long>(inode));
    return CZeError::Success();
}

CZeError FXPath::YWGetVolumeNameForVolumeMountPoint(const std::string& path, std::string& name,
                                                    bool returnPhysicalPath)
{
    if (path.empty() || path[0] != '/')
        return FXErrorUtil::ErrorWin32(FX_PATH_LOCATION, kBadArguments, "Input path is not absolute or empty");
    std::list<YwMntTab::Entry> volumes;
    CZeError error = FXFolder::getLogicalVolumeList(volumes, nullptr);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION, "getLogicalVolumeList failed");
        return error;
    }
    struct stat info;
    // Fails for a path that does not exist, so `info` below describes a real object.
    error = CZeUTFOSAPI::stat(path.c_str(), &info);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION, "Failed to stat source path '%s'", path.c_str());
        return error;
    }
    ZE_LOG(3, "source path '%s' st_dev=%lX sd_rdev=%lX", path.c_str(), static_cast<unsigned long>(info.st_dev),
           static_cast<unsigned long>(info.st_rdev));
    std::string real;
    error = MakeRealPath(path, real);
    if (error.IsError()) {
        error.Push(FX_PATH_LOCATION, "MakeRealPath failed.");
        return error;
    }
    // Only a folder can itself be the mount point; for another object an entry with the very same
    // path is passed over.
    const bool orSame = S_ISDIR(info.st_mode);
    // The list has longer mount paths first, so the first entry that fits is the deepest:
    // "/mnt/data" is met before "/mnt", and "/" comes after both.
    for (const YwMntTab::Entry& entry : volumes) {
        ZE_LOG(3, "mnt:%s", entry.dir.c_str());
        // An entry fits if it lies above the resolved path or above the path as given, and is
        // skipped only if both fail.
        if (!IsAncestorOf(entry.dir, real, orSame) && !IsAncestorOf(entry.dir, path, orSame))
            continue;
        struct stat mount;
        error = CZeUTFOSAPI::stat(entry.dir.c_str(), &mount);
        if (error.IsError()) {
            error.Push(FX_PATH_LOCATION, "stat failed on ancestor volume %s", entry.dir.c_str());
            return error;
        }
        if (!S_ISDIR(mount.st_mode))
            continue;
        ZE_LOG(3, "mount path '%s' st_dev=%lX sd_rdev=%lX returnPhysicalPath %d", entry.dir.c_str(),
               static_cast<unsigned long>(mount.st_dev), static_cast<unsigned long>(mount.st_rdev),
               returnPhysicalPath ? 1 : 0);
        // The physical form is the folder as the mount table names it; the other form stays within
        // the caller's own spelling of the path.
        if (returnPhysicalPath) {
            name = entry.dir;
        } else if (SameObject(info, mount)) {
            name = path;
        } else {
            // Climb the caller's form of the path to the folder that is the mount point.
            std::string current = path;
            // If "/link" leads to the mount "/mnt/data", "/link/x" climbs to "/link/", which is
            // the same object as the mount point and becomes the name. The loop ends at "/" at the
            // latest.
            while (current != "/") {
                std::string parent;
                std::string leaf;
                // SplitParentPath refuses the root, so that case is turned into "/" here.
                if (SplitParentPath(current, parent, leaf).IsError() || parent.empty())
                    parent = "/";
                struct stat folder;
                error = CZeUTFOSAPI::stat(parent.c_str(), &folder);
                if (error.IsError()) {
                    error.Push(FX_PATH_LOCATION);
                    return error;
                }
                current = parent;
                // Compared by device and inode, since the texts differ when a link leads to the
                // mount.
                if (SameObject(folder, mount))
                    break;
            }
            name = current;
        }
        // The name is given with a closing slash. Append adds one and drops the component's own,
        // so just one "/" is added.
        if (name.empty() || name.back() != '/')
            Append(name, "/", 0);
        return CZeError::Success();
    }
    // No entry fitted, so the root stands for the volume.
    name = "/";
    return CZeError::Success();
}

CZeError FXPath::YWGetVolumeNameForVolumeMountPoint(const std::string& path, std::string& name)
{
    // The short form answers in the caller's own spelling of the path.
    return YWGetVolumeNameForVolumeMountPoint(path, name, false);
}
