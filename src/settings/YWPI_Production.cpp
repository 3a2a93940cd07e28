/*
 * Keeps track of production folders, each made of a directory under a common top folder and two
 * values of "ProductionData" that name its clean-up library and entry point. Registration makes
 * the directory, then writes the values, and undoes its work when a write fails; the query wants
 * both values filled. Clean-up goes through the stored values, runs each entry point, and then
 * removes the folder and its values. The top folder is worked out afresh by each operation and is
 * not stored with a mount, so a path always follows the current setting.
 */
#include "settings/YWPI_Production.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <map>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/CZeLibrary.h"
#include "files/FXFile.h"
#include "files/FXFolder.h"
#include "files/FXNameCheck.h"
#include "files/FXPath.h"
#include "registry/YwRegKey.h"
#include "registry/YwTrustedFile.h"
#include "settings/YWPI_LibraryFile.h"

namespace {
typedef YWPI_Setting S;
const char kValues[] = "ProductionData";
const char kSource[] = "Shared/YWPlatformInfo";
const char kDll[] = "_DLL";
const char kApi[] = "_API";

constexpr S kProductionDataDir = S::text("Plynth", "sPRODUCTIONDATADIR").cached(S::EveryCall);

// Takes no arguments and returns zero for failure, anything else for success, the reverse of a
// process exit code.
typedef intptr_t (*CleanupEntry)();

// Removes a folder only when it is empty.
const unsigned int kEmptyFolderOnly = 0;

// A mount's name is a registry value's name and a folder's: one plain component as both, the
// folder's judged on the bytes the system call receives.
bool PlainMountName(const std::string& name)
{
    return YwRegKey::isPlainComponent(name.c_str()) && FXNameCheck::IsPlainName(name);
}
// The folder and its missing parents, made from "/" one component at a time through the
// descriptor of the folder above: no component is entered through a link, and each must be one
// that no other user can change (YwTrustedFile), so no other user's link or folder decides where
// the folder is made. A relative path or a ".." is refused: the folder is the one it names.
bool MakeFolders(const std::string& folder, std::string& why)
{
    if (folder.empty() || folder[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    // O_DIRECTORY with O_NOFOLLOW makes the open of a link or a plain file fail instead of
    // following it; O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = fs_calls::Open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("/: ") + strerror(errno);
        return false;
    }
    std::string reached;
    // For "/a//b/" start goes 1, 3, 4, 6 and the parts are "a", "" and "b". Without a final slash,
    // end is the size and start passes it, which also ends the loop.
    for (std::string::size_type start = 1; start < folder.size();) {
        std::string::size_type end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        // Both name the folder already open, so fd stays as it is.
        if (part.empty() || part == ".")
            continue;
        reached += "/" + part;
        if (part == "..") {
            why = reached + ": a \"..\" component";
            fs_calls::Close(fd);
            return false;
        }
        // A component is made only when the open reports ENOENT. EEXIST means another process made
        // it in between; the second open then takes it under the same flags and it meets the same
        // check below. When the making fails otherwise, next stays negative and errno tells why.
        int next = fs_calls::OpenAt(fd, part.c_str(), flags);
        if (next < 0 && errno == ENOENT && (fs_calls::MkdirAt(fd, part.c_str(), 0777) == 0 || errno == EEXIST))
            next = fs_calls::OpenAt(fd, part.c_str(), flags);
        // Saved first, since closing the parent may change errno.
        const int error = errno;
        fs_calls::Close(fd);
        if (next < 0) {
            why = reached + ": " + (error == ELOOP || error == ENOTDIR ? "a link or not a folder" : strerror(error));
            return false;
        }
        // From here fd is the new folder, so the refusal below closes that one; its parent is
        // closed already.
        fd = next;
        struct stat st;
        // The status comes from the open descriptor, not from the path, so the folder judged is
        // the very one in which the next component is opened. An empty text means accepted; the
        // last component is checked too.
        why = fstat(fd, &st) != 0 ? reached + ": " + strerror(errno) : YwTrustedFile::RefusalOfStatus(reached, st);
        if (!why.empty()) {
            fs_calls::Close(fd);
            return false;
        }
    }
    fs_calls::Close(fd);
    return true;
}

} // namespace

YWPI_Production::YWPI_Production() : YWPI_PlatformBase(), m_debug(nullptr) {}

YWPI_Production::YWPI_Production(EvDebug* debug) : YWPI_PlatformBase(PLATFORM_NONE, debug), m_debug(nullptr) {}

YWPI_Production::~YWPI_Production() {}

// An empty setting counts as unset and falls through to the Orvanta directory. The configured text
// is copied into the result while the local buffer still lives.
std::string YWPI_Production::GetProductionDataFolder()
{
    std::string configured;
    const char* folder = settings().text(kProductionDataDir, configured);
    if (folder != nullptr && *folder != '\0')
        return folder;
    const char* orvanta = getOrvantaDirectory();
    if (orvanta == nullptr || *orvanta == '\0') {
        m_debug.Error(__PRETTY_FUNCTION__, "Failed to get Orvanta directory.");
        return std::string();
    }
    std::string result(orvanta);
    FXPath::Append(result, "ProductionData", 0);
    return result;
}

// For the name "db" the values are "db_DLL" and "db_API". The folder comes first, so a mount is
// never recorded by this call before its directory exists.
std::string YWPI_Production::RegisterProductionDataMount(const std::string& name, const std::string& library,
                                                         const std::string& entryPoint)
{
    static const char* const kFunction = __PRETTY_FUNCTION__;
    // A name with a separator or "..": the folder would be made (or removed) outside.
    if (!PlainMountName(name)) {
        m_debug.Error(kFunction, "Invalid production folder name [%s]", name.c_str());
        return std::string();
    }
    const std::string top = GetProductionDataFolder();
    if (top.empty()) {
        m_debug.Error(kFunction, "Failed to get Orvanta directory");
        return std::string();
    }
    std::string folder = top;
    FXPath::Append(folder, name, 0);
    // Asked before MakeFolders, because afterwards both exist and the rollback could not tell
    // which ones this call made.
    const bool topExisted = FXFolder::DoesFolderExist(top);
    const bool folderExisted = FXFolder::DoesFolderExist(folder);
    std::string why;
    if (!MakeFolders(folder, why)) {
        m_debug.Error(kFunction, "Failed to get create folder path [%s]: %s", folder.c_str(), why.c_str());
        return std::string();
    }
    const std::string dll = name + kDll;
    const std::string api = name + kApi;
    bool dllWritten = m_pReader->setString(kValues, dll.c_str(), library.c_str(), static_cast<int>(library.size()));
    // The second write is tried only after the first succeeded, so dllWritten alone tells which of
    // the two failed.
    if (dllWritten &&
        m_pReader->setString(kValues, api.c_str(), entryPoint.c_str(), static_cast<int>(entryPoint.size())))
        return folder;
    m_debug.Error(kFunction, "Failed to set registry key %s", dllWritten ? api.c_str() : dll.c_str());
    // Cleared even when its own write reported failure; the _API value is cleared only when its
    // write was attempted.
    m_pReader->deleteField(kValues, dll.c_str());
    if (dllWritten)
        m_pReader->deleteField(kValues, api.c_str());
    // Only what this call made goes, and only while empty: a folder that was there keeps its data.
    if (!folderExisted)
        FXFile::RemoveFolder(folder, kEmptyFolderOnly);
    // Comes after the inner folder: a top folder that still holds it is not empty and would stay.
    if (!topExisted)
        FXFile::RemoveFolder(top, kEmptyFolderOnly);
    return std::string();
}

// Answers from the registry alone and does not look whether the folder exists on disk. A missing
// or empty value is the ordinary "not registered" answer and is not logged, unlike a bad name or
// an unknown top folder.
std::string YWPI_Production::IsProductionMountRegistered(const std::string& name)
{
    static const char* const kFunction = __PRETTY_FUNCTION__;
    if (!PlainMountName(name)) {
        m_debug.Error(kFunction, "Invalid production folder name [%s]", name.c_str());
        return std::string();
    }
    std::string folder = GetProductionDataFolder();
    if (folder.empty()) {
        m_debug.Error(kFunction, "Failed to get Orvanta directory");
        return std::string();
    }
    std::string text;
    if (!m_pReader->getString(kValues, (name + kDll).c_str(), &text) || text.empty())
        return std::string();
    if (!m_pReader->getString(kValues, (name + kApi).c_str(), &text) || text.empty())
        return std::string();
    FXPath::Append(folder, name, 0);
    return folder;
}

// A failing mount does not stop the others: its error goes into result, replacing an earlier one,
// and the loop goes on. Each failure path leaves before the values are deleted, so that mount is
// found again by the next clean-up.
CZeError YWPI_Production::CleanupProductionMounts()
{
    static const char* const kFunction = __PRETTY_FUNCTION__;
    const FXCodeLocation here(kSource, kFunction, __LINE__);
    const std::string top = GetProductionDataFolder();
    if (top.empty()) {
        m_debug.Error(kFunction, "Production Data Folder Path is empty");
        return FXErrorUtil::ErrorInt(here, 1, "Production Data Folder Path is empty");
    }
    std::map<std::string, std::string> values;
    bool read = m_pReader->getRegValues("~ProductionData", &values);
    // Fillers go before the emptiness test, so a section with nothing else counts as empty. erase
    // hands back the next position, which keeps the iterator valid.
    for (auto it = values.begin(); it != values.end();)
        it = YwRegKey::isFiller(it->first) ? values.erase(it) : std::next(it);
    // A failed read and an empty section both end as success, and the top folder is left alone.
    if (!read || values.empty()) {
        m_debug.Debug(kFunction, "No production keys found for cleanup.");
        return CZeError::Success();
    }
    CZeError result = CZeError::Success();
    for (const auto& value : values) {
        // Only _DLL values start a clean-up; _API values are passed over here and looked up by
        // name. "db_DLL" gives at = 2, the name "db" and the partner "db_API".
        std::string::size_type at = value.first.find(kDll);
        if (at == std::string::npos)
            continue;
        const std::string name = value.first.substr(0, at);
        const std::string& named = value.second;
        auto found = values.find(name + kApi);
        const std::string entry = found != values.end() ? found->second : std::string();
        // Checked again although registration does so: the name comes from the registry and is
        // about to form the path of a folder to remove.
        if (!PlainMountName(name)) {
            m_debug.Error(kFunction, "Invalid production folder name [%s]", name.c_str());
            result = FXErrorUtil::ErrorWin32(here, 87, "Invalid production folder name [%s]", name.c_str());
            continue;
        }
        CZeLibrary library(true);
        std::string path;
        std::string reason;
        // The registered text is not loaded directly: YWPI_LibraryFile must accept it and supply
        // the path, or give the reason that goes into the error.
        CZeError error = YWPI_LibraryFile(named, *base(), path, reason)
                             ? library.Load(path.c_str())
                             : FXErrorUtil::ErrorErrNo(here, EINVAL, "Failed to load module %s:%s", named.c_str(),
                                                       reason.c_str());
        if (error.IsError()) {
            m_debug.Error(kFunction, "Failed to load %s library for production folder %s, %s", named.c_str(),
                          name.c_str(), error.AsString().c_str());
            result = error;
            continue;
        }
        void* address = nullptr;
        error = library.GetAddress(entry.c_str(), address);
        if (error.IsError()) {
            m_debug.Error(kFunction, "Failed to get cleanup API address for [%s] for production folder %s, %s",
                          entry.c_str(), name.c_str(), error.AsString().c_str());
            result = error;
            library.Free();
            continue;
        }
        // Must run before library.Free(), after which address may point to unloaded code.
        if (reinterpret_cast<CleanupEntry>(address)() == 0) {
            m_debug.Error(kFunction, "Cleanup API %s failed to cleanup its production folder %s", entry.c_str(),
                          name.c_str());
            result = FXErrorUtil::ErrorInt(here, 1, "Cleanup API %s failed to cleanup its production folder %s",
                                           entry.c_str(), name.c_str());
            library.Free();
            continue;
        }
        library.Free();
        std::string folder = top;
        FXPath::Append(folder, name, 0);
        // The entry point may have removed the folder itself, which is no error. If the removal
        // here fails, the values stay.
        if (FXFolder::DoesFolderExist(folder)) {
            error = FXFile::RemoveFolder(folder, kEmptyFolderOnly);
            if (error.IsError()) {
                m_debug.Error(kFunction, "Failed to delete production folder %s, %s", folder.c_str(),
                              error.AsString().c_str());
                result = error;
                continue;
            }
        }
        // Last step of a mount: until both values go, a later clean-up can still find it.
        m_pReader->deleteField(kValues, value.first.c_str());
        m_pReader->deleteField(kValues, (name + kApi).c_str());
    }
    // After a failure the top folder is not touched, as the failed mount's folder may still be in
    // it.
    if (result.IsError())
        return result;
    if (FXFolder::DoesFolderExist(top)) {
        CZeError error = FXFile::RemoveFolder(top, kEmptyFolderOnly);
        if (error.IsError()) {
            m_debug.Error(kFunction, "Failed to delete production data folder %s, %s", top.c_str(),
                          error.AsString().c_str());
            result = error;
        }
    }
    return result;
}
