#pragma once
#include <string>

#include "core/CZeError.h"

// Handle to one dynamically loaded library; every outside library is reached through it.
// No search path of its own: callers pass what the loader is to use (GetLibraryNameForName).
// One object is used by one thread at a time.
class CZeLibrary {
public:
    explicit CZeLibrary(bool freeOnDestroy);
    ~CZeLibrary();

    // Frees what the handle holds, then loads with immediate binding. The flag has no effect.
    CZeError Load(const char* name, bool unused = true);
    // As Load, into a new link-map namespace of its own, apart from the process's libraries.
    CZeError LoadThirdParty(const char* name, bool unused = true);
    CZeError GetAddress(const char* symbol, void*& address);
    CZeError Free();
    void FreeOnDestroy(bool freeOnDestroy) { m_bFreeOnDestroy = freeOnDestroy; }

    bool IsLoaded() const { return m_hModule != nullptr; }

    static void SetInDBExec() { m_bInDBExec = true; }
    // "lib%s.so" of the base name, which is not inspected.
    static std::string GetLibraryNameForName(const char* base);

    // Set by SetInDBExec; read only by the product's other programs.
    static bool m_bInDBExec;

private:
    CZeLibrary(const CZeLibrary&) = delete;
    CZeLibrary& operator=(const CZeLibrary&) = delete;

    CZeError LoadWith(const char* name, bool newNamespace);

    void* m_hModule;
    bool m_bFreeOnDestroy;
};
