#pragma once
#include <string>

#include "settings/YWPI_Base.h"

class EvDebug;

// A library and one entry point in it, both named by values of section "Library": the library
// key names the value holding the library's path, the entry key the value holding the symbol.
// An absolute path is loaded as it stands, a bare file name from the product's home directory;
// a relative path with a '/' is refused. Nothing throws: failures give null and the object's
// error code (and, for loading and lookup, its error text).
class YWPI_Library : public YWPI_Base {
public:
    YWPI_Library();
    explicit YWPI_Library(EvDebug* debug);
    YWPI_Library(const char* libraryKey, const char* entryKey);
    YWPI_Library(EvDebug* debug, const char* libraryKey, const char* entryKey);
    // Does not close the library: call freeLibrary() first for that.
    ~YWPI_Library();

    void preInitialize();
    void initialize();
    // A null key leaves the stored one; cached path, name, handle and address stay.
    void initialize(const char* libraryKey, const char* entryKey);
    void destory();

    bool setLibraryKeys(const char* libraryKey, const char* entryKey);
    bool setEntryKey(const char* entryKey);
    const char* getLibraryKey() const { return m_sLibraryKey.c_str(); }
    const char* getEntryKey() const { return m_sEntryKey.c_str(); }
    const char* getLibraryPath();
    const char* getEntryName();
    void* loadLibrary();
    void* getEntryPoint();
    bool isLibraryLoaded() const { return m_hLibrary != nullptr; }
    void freeEntry();
    bool freeLibrary();
    void deallocate(char** p);
    const char* getLNVolCopy();
    const char* getLPVolCopy();

    // Set by the owner after construction.
    bool m_bKeepOpen;          // loadLibrary() opens on every call, freeLibrary() never closes
    bool m_bLibraryKeyIsPath;  // the library key itself is the path
    bool m_bEntryKeyIsName;    // the entry key itself is the symbol name
    long long m_llServerSelector; // 4: library key "sLNSQL" becomes "sLNSQLSERVER"

private:
    // The cached text for a key: the key itself, or the value it names in "Library".
    const char* keyedText(std::string& key, std::string& cache, bool keyIsText);
    void fail(const char* function, long long code, const std::string& text);

    std::string m_sSection;
    std::string m_sLibraryKey;
    std::string m_sLibraryPath;
    std::string m_sEntryKey;
    std::string m_sEntryName;
    std::string m_sLNVolCopy;
    std::string m_sLPVolCopy;
    void* m_hLibrary;
    void* m_pEntry;
};
