/*
 * Opens a shared library named by settings and looks up one symbol in it. getEntryPoint() drives
 * the chain: loadLibrary() gets the configured text from getLibraryPath(), YWPI_LibraryFile()
 * turns it into an absolute path for dlopen(), and getEntryName() supplies the name for dlsym().
 * Path, name, handle and address are kept in the object; freeEntry() drops name and address,
 * freeLibrary() drops handle and address, and the path stays. Set the keys first, then the flags
 * that change how they are used, and only then look anything up.
 */
#include "settings/YWPI_Library.h"

#include <dlfcn.h>
#include <strings.h>

#include "debuglog/EvDebug.h"
#include "settings/YWPI_LibraryFile.h"

namespace {
typedef YWPI_Setting S;
const char kSection[] = "Library";
const long long kBadArgument = 0x14000003;
const long long kEmptyKey = 0x14000020;
const long long kLoadFailed = 0x14000001;

// The value named by the caller's key.
constexpr S kKeyedValue = S::text(kSection, "").valueAfterCaller().cached(S::EveryCall).copying(S::CopyCode);
constexpr S kLNVolCopy = S::text(kSection, "sLNYWVOLCOPY").cached(S::EveryCall).copying(S::CopyCodeAndText);
constexpr S kLPVolCopy = S::text(kSection, "sLPYWVOLCOPY").cached(S::EveryCall).copying(S::CopyCodeAndText);
} // namespace

YWPI_Library::YWPI_Library() : YWPI_Base()
{
    initialize();
}

YWPI_Library::YWPI_Library(EvDebug* debug) : YWPI_Base(debug)
{
    initialize();
}

YWPI_Library::YWPI_Library(const char* libraryKey, const char* entryKey) : YWPI_Base()
{
    // The two-key initialize() does not set the handle, the address or m_bKeepOpen, so without
    // this call they would hold indeterminate values.
    preInitialize();
    initialize(libraryKey, entryKey);
}

YWPI_Library::YWPI_Library(EvDebug* debug, const char* libraryKey, const char* entryKey) : YWPI_Base(debug)
{
    preInitialize();
    initialize(libraryKey, entryKey);
}

YWPI_Library::~YWPI_Library()
{
    destory();
}

void YWPI_Library::preInitialize()
{
    m_llErrorCode = 0;
    m_llServerSelector = 0;
    m_sSection = kSection;
    m_hLibrary = nullptr;
    m_pEntry = nullptr;
    m_bKeepOpen = false;
}

void YWPI_Library::initialize()
{
    preInitialize();
    m_bLibraryKeyIsPath = false;
    m_bEntryKeyIsName = false;
}

void YWPI_Library::initialize(const char* libraryKey, const char* entryKey)
{
    // Both flags go back to false here, also when setLibraryKeys() is called later, so an owner
    // that uses a key as the path or symbol itself must set them again afterwards.
    m_bLibraryKeyIsPath = false;
    m_bEntryKeyIsName = false;
    if (libraryKey != nullptr)
        m_sLibraryKey = libraryKey;
    if (entryKey != nullptr)
        m_sEntryKey = entryKey;
    destory();
}

void YWPI_Library::destory() {}

bool YWPI_Library::setLibraryKeys(const char* libraryKey, const char* entryKey)
{
    if (libraryKey == nullptr || entryKey == nullptr) {
        m_llErrorCode = kBadArgument;
        return false;
    }
    initialize(libraryKey, entryKey);
    return true;
}

bool YWPI_Library::setEntryKey(const char* entryKey)
{
    if (entryKey == nullptr) {
        m_llErrorCode = kBadArgument;
        return false;
    }
    // freeEntry() also clears the stored key, so it has to run before the new key is assigned. The
    // library handle is left alone.
    freeEntry();
    m_sEntryKey = entryKey;
    return true;
}

const char* YWPI_Library::keyedText(std::string& key, std::string& cache, bool keyIsText)
{
    // A filled cache wins before the setting is consulted, so a later change of the setting is not
    // seen while the cache holds text, whatever cached() says in the row.
    if (!cache.empty())
        return cache.c_str();
    if (key.empty()) {
        m_llErrorCode = kEmptyKey;
        return nullptr;
    }
    if (keyIsText) {
        cache = key;
        return cache.c_str();
    }
    return settings().text(kKeyedValue, cache, false, {nullptr, key.c_str()});
}

const char* YWPI_Library::getLibraryPath()
{
    if (!m_sLibraryPath.empty())
        return m_sLibraryPath.c_str();
    // Both renames change the stored key itself, so getLibraryKey() gives the new name afterwards,
    // and they must come before keyedText() reads the value. With selector 4, a key of "slnsql"
    // becomes "sLNSQLSERVER", because strcasecmp() ignores case.
    if (!m_sLibraryKey.empty() && strcasecmp(m_sLibraryKey.c_str(), "sLNSIM") == 0 && isPlatformTypeCS())
        m_sLibraryKey = "sLNSIMSERVER";
    if (m_llServerSelector == 4 && strcasecmp(m_sLibraryKey.c_str(), "sLNSQL") == 0)
        m_sLibraryKey = "sLNSQLSERVER";
    return keyedText(m_sLibraryKey, m_sLibraryPath, m_bLibraryKeyIsPath);
}

const char* YWPI_Library::getEntryName() { return keyedText(m_sEntryKey, m_sEntryName, m_bEntryKeyIsName); }

void YWPI_Library::fail(const char* function, long long code, const std::string& text)
{
    m_sErrorText = text;
    m_llErrorCode = code;
    // The text goes through "%s" because it holds paths and loader messages, where a percent sign
    // would be read as a format.
    EvDebug(nullptr).Debug(function, "%s", m_sErrorText.c_str());
}

void* YWPI_Library::loadLibrary()
{
    static const char kFunction[] = "YWPI_Library::loadLibrary";
    if (!m_bKeepOpen && m_hLibrary != nullptr)
        return m_hLibrary;
    const char* named = getLibraryPath();
    if (named == nullptr) {
        m_hLibrary = nullptr;
        fail(kFunction, -1, "Failed to get library path for " + m_sLibraryKey);
        return nullptr;
    }
    std::string path;
    std::string reason;
    if (!YWPI_LibraryFile(named, *this, path, reason)) {
        fail(kFunction, kLoadFailed, std::string("Failed to load ") + named + ": " + reason);
        return nullptr;
    }
    // Discards a message left by an earlier dl call, so the dlerror() below can only describe this
    // dlopen().
    dlerror();
    m_hLibrary = dlopen(path.c_str(), RTLD_LAZY);
    if (m_hLibrary != nullptr)
        return m_hLibrary;
    const char* loader = dlerror();
    fail(kFunction, kLoadFailed, "Failed to load " + path + ": " + (loader != nullptr ? loader : "Unknown error"));
    return nullptr;
}

void* YWPI_Library::getEntryPoint()
{
    static const char kFunction[] = "YWPI_Library::getEntryPoint";
    if (m_pEntry != nullptr)
        return m_pEntry;
    void* library = loadLibrary();
    const char* name = library != nullptr ? getEntryName() : nullptr;
    if (name == nullptr) {
        m_pEntry = nullptr;
        fail(kFunction, -1, "Failed to get entry name for " + m_sEntryName);
        return nullptr;
    }
    dlerror();
    m_pEntry = dlsym(library, name);
    if (m_pEntry != nullptr)
        return m_pEntry;
    fail(kFunction, kLoadFailed, std::string("Failed to get proc address of ") + name + " in library " + m_sLibraryPath);
    return nullptr;
}

void YWPI_Library::freeEntry()
{
    m_sEntryName.clear();
    m_sEntryKey.clear();
    m_pEntry = nullptr;
}

bool YWPI_Library::freeLibrary()
{
    if (!m_bKeepOpen && m_hLibrary != nullptr) {
        dlclose(m_hLibrary);
        m_hLibrary = nullptr;
        // The address points into the closed library; if it were kept, getEntryPoint() would
        // return it without loading again.
        m_pEntry = nullptr;
    }
    return true;
}

void YWPI_Library::deallocate(char** p)
{
    if (p != nullptr && *p != nullptr) {
        delete *p;
        *p = nullptr;
    }
}

const char* YWPI_Library::getLNVolCopy() { return settings().text(kLNVolCopy, m_sLNVolCopy); }

const char* YWPI_Library::getLPVolCopy() { return settings().text(kLPVolCopy, m_sLPVolCopy); }
