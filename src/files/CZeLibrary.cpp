/*
 * Loads a shared library through the dl functions, looks up symbols in it and unloads it. One
 * handle is held at a time: both load functions go through LoadWith, which frees the former handle
 * first, and GetAddress needs a handle that is loaded. Failures carry the loader's own message.
 */
#include "files/CZeLibrary.h"

#include <dlfcn.h>

#include <cerrno>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"

bool CZeLibrary::m_bInDBExec = false;

namespace {
// dlerror returns null when it has no message, which must not reach a %s.
const char* loaderText()
{
    const char* text = dlerror();
    return text != nullptr ? text : "";
}
} // namespace

CZeLibrary::CZeLibrary(bool freeOnDestroy) : m_hModule(nullptr), m_bFreeOnDestroy(false)
{
    FreeOnDestroy(freeOnDestroy);
}

CZeLibrary::~CZeLibrary()
{
    if (m_bFreeOnDestroy)
        Free();
}

CZeError CZeLibrary::LoadWith(const char* name, bool newNamespace)
{
    Free();
    // Discards an older message, so that the text reported below belongs to this load.
    dlerror();
    // RTLD_NOW resolves undefined functions now, so a missing one fails here and not at its first
    // call.
    m_hModule = newNamespace ? dlmopen(LM_ID_NEWLM, name, RTLD_NOW) : dlopen(name, RTLD_NOW);
    if (m_hModule == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Failed to load module %s:%s",
                                       name != nullptr ? name : "(null)", loaderText());
    return CZeError::Success();
}

CZeError CZeLibrary::Load(const char* name, bool) { return LoadWith(name, false); }

CZeError CZeLibrary::LoadThirdParty(const char* name, bool) { return LoadWith(name, true); }

CZeError CZeLibrary::GetAddress(const char* symbol, void*& address)
{
    address = nullptr;
    if (m_hModule == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Module handle is NULL");
    if (symbol == nullptr)
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, 87, "Symbol name is NULL");
    dlerror();
    address = dlsym(m_hModule, symbol);
    // A symbol whose address is null is reported as a failure too.
    if (address == nullptr)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EFAULT, "Failed to get address of %s:%s", symbol,
                                       loaderText());
    return CZeError::Success();
}

CZeError CZeLibrary::Free()
{
    if (m_hModule == nullptr)
        return CZeError::Success();
    dlerror();
    if (dlclose(m_hModule) != 0)
        return FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EINVAL, "Failed to free module. %s", loaderText());
    // Cleared only after a successful dlclose, so IsLoaded stays true when unloading failed.
    m_hModule = nullptr;
    return CZeError::Success();
}

std::string CZeLibrary::GetLibraryNameForName(const char* base)
{
    return FXString::Format("lib%s.so", base != nullptr ? base : "");
}
