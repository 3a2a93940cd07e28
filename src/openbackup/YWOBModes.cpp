// The local and direct-restore modes: binding the object-operations library ("ObjectOps") for
// the local mode, and the restore-service library ("YWOpenBackupServices") for the
// direct-restore mode. Both are loaded by absolute path from the library directory.
#include "openbackup/YWOBModes.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "openbackup/YWOpenBackup.h"

namespace {

// Signature text that YWLocalYWOB_Init gives as the function of the location it pushes onto a
// binding failure.
const char kLocalInitPrototype[] =
    "int32_t YWLocalYWOB_Init(const CertificateInfo_t*, const char*, int16_t, int32_t, int32_t, int32_t, int32_t, "
    "int32_t, const char*, reportError_f, YWOB_session_t**, YWOB_hError**)";

// Looks the symbol up and casts it to the slot's own pointer type. The slot is written only on
// success, so after a failure it still holds what it held before.
template <typename T>
CZeError resolve(CZeLibrary& library, const char* symbol, T& slot)
{
    void* address = nullptr;
    CZeError error = library.GetAddress(symbol, address);
    if (error.IsError())
        return ZE_PUSH(error);
    slot = reinterpret_cast<T>(address);
    return CZeError::Success();
}

// The seventeen entry points of the local library, in order, stopping at the first missing.
CZeError resolveLocalEntryPoints()
{
    // The || chain stops at the first failure and leaves it in error, with the slots before it
    // already bound. fYWLocal_Init is bound first, so a failure at, say, YWLocal_SendItem would
    // leave a half-filled table that looks bound; the caller must then clear it.
    CZeLibrary& lib = oObjectOpsLibrary;
    CZeError error;
    if ((error = resolve(lib, "YWLocal_Init", fYWLocal_Init)).IsError() ||
        (error = resolve(lib, "YWLocal_Deinit", fYWLocal_Deinit)).IsError() ||
        (error = resolve(lib, "YWLocal_StartJob", fYWLocal_StartJob)).IsError() ||
        (error = resolve(lib, "YWLocal_EndJob", fYWLocal_EndJob)).IsError() ||
        (error = resolve(lib, "YWLocal_StartStream", fYWLocal_StartStream)).IsError() ||
        (error = resolve(lib, "YWLocal_EndStream", fYWLocal_EndStream)).IsError() ||
        (error = resolve(lib, "YWLocal_SendItem", fYWLocal_SendItem)).IsError() ||
        (error = resolve(lib, "YWLocal_SendItemBegin", fYWLocal_SendItemBegin)).IsError() ||
        (error = resolve(lib, "YWLocal_SendMetadata", fYWLocal_SendMetadata)).IsError() ||
        (error = resolve(lib, "YWLocal_SendData", fYWLocal_SendData)).IsError() ||
        (error = resolve(lib, "YWLocal_SendEnd", fYWLocal_SendEnd)).IsError() ||
        (error = resolve(lib, "YWLocal_CommitStream", fYWLocal_CommitStream)).IsError() ||
        (error = resolve(lib, "YWLocal_GetBackuplist", fYWLocal_GetBackuplist)).IsError() ||
        (error = resolve(lib, "YWLocal_MarkDeleted", fYWLocal_MarkDeleted)).IsError() ||
        (error = resolve(lib, "YWLocal_SendContentList", fYWLocal_SendContentList)).IsError() ||
        (error = resolve(lib, "YWLocal_RestoreObject", fYWLocal_RestoreObject)).IsError() ||
        (error = resolve(lib, "YWLocal_GetCommitedItems", fYWLocal_GetCommitedItems)).IsError())
        return error;
    return CZeError::Success();
}

// Clearing fYWLocal_Init is what makes the next YWLocalYWOB_Init bind again.
// fYWLocal_RestoreObject is shared with the direct-restore mode, which fills the same slot from
// its own library.
void clearLocalEntryPoints()
{
    fYWLocal_Init = nullptr;
    fYWLocal_Deinit = nullptr;
    fYWLocal_StartJob = nullptr;
    fYWLocal_EndJob = nullptr;
    fYWLocal_StartStream = nullptr;
    fYWLocal_EndStream = nullptr;
    fYWLocal_SendItem = nullptr;
    fYWLocal_SendItemBegin = nullptr;
    fYWLocal_SendMetadata = nullptr;
    fYWLocal_SendData = nullptr;
    fYWLocal_SendEnd = nullptr;
    fYWLocal_CommitStream = nullptr;
    fYWLocal_GetBackuplist = nullptr;
    fYWLocal_MarkDeleted = nullptr;
    fYWLocal_SendContentList = nullptr;
    fYWLocal_RestoreObject = nullptr;
    fYWLocal_GetCommitedItems = nullptr;
}

// The directory of the shared object that holds this code, as an absolute path.
std::string ownDirectory()
{
    // The function passes its own address, so dladdr names the shared object it is linked into.
    // Each failure here returns an empty text, which the callers read as "no directory known".
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    // dli_fname may be relative or a symbolic link; realpath makes it absolute and follows links,
    // so the result is the directory of the real file.
    if (realpath(info.dli_fname, resolved) == nullptr)
        return std::string();
    const std::string path(resolved);
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // "/opt/lib/libx.so" gives "/opt/lib". For a file directly under the root the cut would leave
    // an empty text, which means unknown, so "/" is returned instead.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The static is built on first use, so a caller does not depend on the initialisation order of
// other files. Empty means that the default directory applies.
std::string& configuredDirectory()
{
    static std::string s_directory;
    return s_directory;
}

// Loads a library of the modes by its absolute file name.
CZeError loadByPath(CZeLibrary& library, const char* baseName)
{
    // Without a directory the load is refused with errno 2 (ENOENT) instead of being tried with a
    // bare file name, which the loader would look up in its search path.
    const std::string path = YWOBModes::LibraryPathFor(baseName);
    if (path.empty())
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, 2, "No library directory for %s", baseName);
    CZeError error = library.Load(path.c_str(), true);
    return error.IsError() ? ZE_PUSH(error) : error;
}

} // namespace

// Opens a session of the local mode, binding the library on the first call. The first four
// parameters are unnamed and ignored. A binding failure is logged and returned as 1, with the
// session and error slots untouched; past that point the library's own result decides.
int32_t YWLocalYWOB_Init(const CertificateInfo_t*, const char*, int16_t, int32_t, int32_t pellarumId, int32_t clientId,
                         int32_t appId, int32_t appType, const char* configuration, reportError_f reportError,
                         YWOB_session_t** session, YWOB_hError** error)
{
    // A set fYWLocal_Init stands for the whole table, because a failed binding clears every slot.
    // Later calls therefore skip the load, and a call after a failure tries it again.
    if (fYWLocal_Init == nullptr) {
        CZeError bound = loadByPath(oObjectOpsLibrary, "ObjectOps");
        if (!bound.IsError())
            bound = resolveLocalEntryPoints();
        if (bound.IsError()) {
            // The library object stays as it is; the slots are all cleared.
            clearLocalEntryPoints();
            bound.Push(FXCodeLocation("YWOpenBackup", kLocalInitPrototype, __LINE__));
            ZE_LOG(-1, "ObjectOps not active:%s", bound.AsString().c_str());
            return 1;
        }
    }
    CZeError result = fYWLocal_Init(pellarumId, clientId, appId, appType, configuration, reportError, session, error);
    // Runs for a success too, so the slot, when given, receives a handle that the caller must
    // release with YWOB_FreeError.
    YWOB::assignError(error, result);
    // An interface error 0x2004 comes back as 8196, an error that is not of integer kind as -1.
    return YWOB::resultOf(result);
}

namespace YWOB {

// Binds the two restore entry points from the service library. It returns nothing: a failure is
// only logged, and bDMRDirect is then left as it was, so that flag tells whether the mode is on.
void enterDirectRestoreMode()
{
    CZeError error = loadByPath(oOBService, "YWOpenBackupServices");
    if (!error.IsError())
        error = resolve(oOBService, "YWLocal_RestoreObject", fYWLocal_RestoreObject);
    if (!error.IsError())
        error = resolve(oOBService, "YWLocal_StopDMR", fYWLocal_StopDMR);
    if (error.IsError()) {
        // A slot resolved before the failure stays bound.
        ZE_LOG(-1, "Can't load DMRService:%s", error.AsString().c_str());
        return;
    }
    // Set last, so that this call turns the mode on only when both slots are bound.
    bDMRDirect = true;
    ZE_LOG(0, "Using DMR-Direct to recall files.");
}

} // namespace YWOB

namespace YWOBModes {

// Only the leading "/" is checked, not whether the directory exists. "lib" is refused and the
// earlier setting stays, while an empty text passes and brings the default back.
void SetLibraryDirectory(const std::string& directory)
{
    if (!directory.empty() && directory[0] != '/') {
        ZE_LOG(-1, "Library directory must be an absolute path: %s", directory.c_str());
        return;
    }
    configuredDirectory() = directory;
}

std::string LibraryDirectory()
{
    const std::string& configured = configuredDirectory();
    if (!configured.empty())
        return configured;
    // Worked out once, on the first call without a configured directory, and kept from then on,
    // even when the lookup failed and gave an empty text.
    static const std::string s_own = ownDirectory();
    return s_own;
}

std::string LibraryPathFor(const char* baseName)
{
    std::string directory = LibraryDirectory();
    if (directory.empty())
        return std::string();
    // Trailing slashes go, so "/opt/lib//" becomes "/opt/lib"; the size test keeps a lone "/" from
    // being emptied.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    const std::string name = CZeLibrary::GetLibraryNameForName(baseName);
    // The root already ends in a slash, so it gets the name alone: "/libObjectOps.so", not
    // "//libObjectOps.so".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

} // namespace YWOBModes
