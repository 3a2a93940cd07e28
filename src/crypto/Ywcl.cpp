/*
 * Finds and loads libywcl.so, binds its functions to the static entries of Ywcl and starts and
 * stops the library. init works under a lock and publishes the library handle only after all
 * entries are resolved and ywcl_init succeeded. That handle lets later init calls return early and
 * tells ending threads whether they may call in. A failure unloads everything and rethrows, so a
 * later init starts afresh. Entries may be called only between a successful init and destroy.
 */
#include "crypto/Ywcl.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>
#include <new>
#include <string>

#include "core/YwException.h"
#include "crypto/CryptoTestHooks.h"
#include "debuglog/EvDebug.h"
#include "files/CZeLibrary.h"
#include "registry/YWPI_Focus.h"
#include "settings/YWPI_Base.h"
#include "threads/YwThread.h"
#include "threads/YwCriticalSection.h"

// The same entry list is expanded here to define the members and in init to resolve them, so an
// entry added to the list gets both.
#define YWCL_DEFINE_ENTRY(member, symbol, shape) YwclEntry<ywcl_fn::shape> Ywcl::member;
YWCL_ENTRIES(YWCL_DEFINE_ENTRY)
#undef YWCL_DEFINE_ENTRY

namespace {

const char kLibraryFile[] = "libywcl.so";
const char kInitName[] = "Ywcl::init";

// Non-null exactly while the library is loaded. Set (release) after every entry is resolved
// and ywcl_init succeeded; ending threads read it without the lock.
std::atomic<CZeLibrary*> ywcl(nullptr);

// Made on first use, so a caller from another static initialiser finds it; never freed.
YwCriticalSection& init_csec()
{
    static YwCriticalSection* s_pLock = new YwCriticalSection;
    return *s_pLock;
}

YwcYwclStatic ywcl_static;

std::mutex s_ownDirectoryOverrideLock;
std::string s_ownDirectoryOverride;
bool s_bOwnDirectoryOverridden = false;

// The directory libywbase.so itself was loaded from; empty when it is not an absolute path.
std::string ownDirectory()
{
    {
        std::lock_guard<std::mutex> hold(s_ownDirectoryOverrideLock);
        if (s_bOwnDirectoryOverridden)
            return s_ownDirectoryOverride;
    }
    Dl_info info;
    // The address of a function in this module makes dladdr report the file the module was loaded
    // from.
    if (dladdr(reinterpret_cast<void*>(&Ywcl::init), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] != '/')
        return std::string();
    std::string path = info.dli_fname;
    return path.substr(0, path.rfind('/'));
}

std::string homeDirectory()
{
    YWPI_Base base;
    const char* home = base.getHomeDirectory();
    return home != nullptr ? std::string(home) : std::string();
}

bool hasFocus()
{
    const char* focus = YWPI_Focus::getFocus();
    return focus != nullptr && focus[0] != '\0';
}

// Tests by really loading, so a file that exists but cannot be loaded here is passed over.
bool probe(const std::string& path)
{
    CZeLibrary candidate(true);
    return !candidate.Load(path.c_str()).IsError();
}

// Step 3: own directory, then (with a focus and an absolute home) home, home"64", home"32".
std::string locate()
{
    const std::string own = ownDirectory();
    std::string path = own.empty() ? std::string() : own + "/" + kLibraryFile;
    struct stat st;
    // The file beside this module only has to exist; it is not probed, so if it fails to load,
    // init fails without trying the home directories.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
        return path;
    // The path is returned although the file was not found, so that init's error can name it.
    if (!hasFocus())
        return path;
    const std::string home = homeDirectory();
    // A relative home directory would make the load depend on the working directory.
    if (home.empty() || home[0] != '/')
        return path;
    // A home of /opt/x tries /opt/x/libywcl.so, then /opt/x64/libywcl.so. If neither loads, the
    // /opt/x32 path is returned untested and init's own load decides.
    for (const char* suffix : {"/", "64/"}) {
        const std::string candidate = home + suffix + kLibraryFile;
        if (probe(candidate))
            return candidate;
    }
    return home + "32/" + kLibraryFile;
}

const char* statusText(int status)
{
    switch (status) {
    case 0: return "LOADED";
    case 1: return "Running in FIPS Mode";
    case 2: return "POST are running";
    case 3: return "ERROR STATE";
    default: return "Unknown status";
    }
}

EvDebugFileInstance& ywclLogInstance()
{
    static EvDebugFileInstance* s_pInstance = new EvDebugFileInstance;
    return *s_pInstance;
}

void logStatus()
{
    // Calls into the library, so it may run only once the entries are resolved.
    const int status = Ywcl::get_status();
    char line[64];
    std::snprintf(line, sizeof line, "YWCL: %s", statusText(status));
    EvDebug global(nullptr);
    global.DebugLvl(kInitName, 0, "%s", line);
    EvDebug own(&ywclLogInstance());
    own.initialize("ywcl", 0, false);
    own.DebugLvl(kInitName, 0, "%s", line);
    if (status == 3) {
        // No log level may hide that the library is in its error state.
        global.Error(kInitName, "%s", line);
        own.Error(kInitName, "%s", line);
    }
}

class InitLock {
public:
    InitLock() { init_csec().enter(true); }
    ~InitLock() { init_csec().leave(); }
};

} // namespace

void YwclTestSetOwnDirectory(const char* directory)
{
    std::lock_guard<std::mutex> hold(s_ownDirectoryOverrideLock);
    // Null lifts the override and brings back the directory found through dladdr.
    s_bOwnDirectoryOverridden = directory != nullptr;
    s_ownDirectoryOverride = directory != nullptr ? directory : "";
}

void Ywcl::init()
{
    // Held for the whole of init, so threads arriving during the first load wait and then find the
    // handle set.
    InitLock lock;
    if (ywcl.load(std::memory_order_acquire) != nullptr)
        return;
    CZeLibrary* library = nullptr;
    try {
        const std::string path = locate();
        library = new (std::nothrow) CZeLibrary(true);
        // Only an absolute path is loaded, as a bare file name would be looked up along the
        // loader's search path.
        if (library == nullptr || path.empty() || path[0] != '/' || library->Load(path.c_str()).IsError())
            throw YwException(kInitName, "Failed to load " + path, __FILE__, __LINE__, -1);
#define YWCL_RESOLVE_ENTRY(member, symbol, shape)                                                             \
    {                                                                                                        \
        void* address = nullptr;                                                                             \
        if (library->GetAddress(symbol, address).IsError() || address == nullptr)                            \
            throw YwException(kInitName, std::string("Failed to resolve ") + symbol + " in " + kLibraryFile, \
                              __FILE__, __LINE__, -1);                                                       \
        member.set(reinterpret_cast<ywcl_fn::shape>(address));                                              \
    }
        // The first missing symbol throws, so ywcl_init is not reached with some entries
        // unresolved.
        YWCL_ENTRIES(YWCL_RESOLVE_ENTRY)
#undef YWCL_RESOLVE_ENTRY
        char reason[1024] = "";
        if (ywcl_init(path.c_str(), reason, sizeof reason) != 0) {
            reason[sizeof reason - 1] = '\0';
            throw YwException(kInitName, std::string("Failed to initialize YWCL library: ") + reason, __FILE__,
                              __LINE__, -1);
        }
        ywcl.store(library, std::memory_order_release);
        // Ownership has moved to ywcl; clearing the local keeps the handler below from deleting
        // the library twice.
        library = nullptr;
        if (hasFocus())
            logStatus();
        YwThread::addAtExitCB(&Ywcl::cleanupThreadCtx, nullptr);
    } catch (const YwException& e) {
        EvDebug(nullptr).Error(kInitName, "%s", e.getMessage());
        // A throw before the handle was published leaves the library in the local pointer, a later
        // one leaves it in ywcl. The other pointer is null then, and deleting null does nothing.
        CZeLibrary* loaded = ywcl.exchange(nullptr, std::memory_order_acq_rel);
        delete loaded;
        delete library;
        throw;
    }
}

void Ywcl::destroy()
{
    // Cleared first: an ending thread must not call into a library on its way out.
    CZeLibrary* library = ywcl.exchange(nullptr, std::memory_order_acq_rel);
    if (library == nullptr)
        return;
    // Has to run before the delete, while the code behind the entry is still loaded.
    ywcl_destroy();
    delete library;
}

void Ywcl::cleanupThreadCtx(void*)
{
    // Ending threads may get here after destroy or a failed init, when there is no library to
    // call.
    if (ywcl.load(std::memory_order_acquire) != nullptr)
        cleanup_thread_ctx();
}

YwcYwclStatic::YwcYwclStatic()
{
    // Creates the lock while static objects are being initialised, unless an earlier caller
    // already has.
    init_csec();
}

YwcYwclStatic::~YwcYwclStatic() {}
