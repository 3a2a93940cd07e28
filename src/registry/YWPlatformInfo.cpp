/*
 * Reads, writes, lists, deletes and renames registry keys for one instance, whose name each object
 * holds in m_focus. A key name first goes through expandKeyName, which replaces a leading '~' with
 * the path of that instance. Work on a single key then runs inside withKey, which opens it and
 * turns registry exceptions into a false result. The outcome stays in m_lastErrorCode: -2 for a
 * missing key, -3 for a missing value, -4 for a value too long for the buffer, -1 for other
 * failures. Renaming instead moves the folders behind the keys and falls back to a copy between
 * file systems.
 */
#include "registry/YWPlatformInfo.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "core/YwException.h"
#include "debuglog/EvDebug.h"
#include "files/CZeDirectory.h"
#include "files/FXFile.h"
#include "files/FXSideFile.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YWPI_Focus.h"
#include "registry/YwRegKey.h"

namespace {

std::string exceptionText(const YwException& error)
{
    return error.getMessage();
}

bool isEmpty(const char* text)
{
    return text == nullptr || *text == '\0';
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and key names

YWPlatformInfo::YWPlatformInfo()
{
    construct(0, 1, nullptr);
    setToDefaultFocus();
}

YWPlatformInfo::YWPlatformInfo(EvDebug* debug)
{
    construct(0, 1, debug);
    setToDefaultFocus();
}

YWPlatformInfo::YWPlatformInfo(int printErrors, int logErrors)
{
    construct(printErrors, logErrors, nullptr);
    setToDefaultFocus();
}

// An empty focus is refused by setFocus and not replaced by the process-wide one, so names with
// '~' then fail to resolve.
YWPlatformInfo::YWPlatformInfo(const std::string& focus)
{
    construct(0, 1, nullptr);
    setFocus(focus.c_str());
}

YWPlatformInfo::~YWPlatformInfo() {}

// Each constructor calls this before it chooses a focus; m_focus is not set here.
void YWPlatformInfo::construct(int printErrors, int logErrors, EvDebug* debug)
{
    m_printErrors = printErrors;
    m_logErrors = logErrors;
    m_lastErrorCode = 0;
    m_pDebug = debug;
    const char* product = getProductName();
    // Only product types 1 and 2 have a root key; any other leaves it empty, so that every
    // relative name resolves to nothing rather than to a key outside the product.
    m_productRoot = product != nullptr ? product : "";
}

const char* YWPlatformInfo::getProductName() const
{
    int type = YWPI_Focus::getProductType();
    return type == 1 || type == 2 ? "Orvanta" : nullptr;
}

// Changes this object only, not the process-wide focus. An empty name is refused and the earlier
// focus kept; whether the instance exists is not checked.
bool YWPlatformInfo::setFocus(const char* name)
{
    if (isEmpty(name))
        return false;
    m_focus = name;
    return true;
}

// Takes the process-wide focus as it is now; a later YWPI_Focus::setFocus does not reach this
// object.
void YWPlatformInfo::setToDefaultFocus()
{
    m_focus = YWPI_Focus::getFocus();
}

// With focus "Instance1", "~Net\Ports" becomes "Orvanta/Instance1/Net/Ports", and with remote
// focus "r1" it becomes "Orvanta/Instance1/RemoteHubmasters/r1/Net/Ports". A name without '~' only
// has its backslashes turned. Callers take an empty result as failure, so they must reject empty
// names beforehand.
std::string YWPlatformInfo::expandKeyName(const char* name)
{
    m_lastErrorCode = 0;
    std::string result;
    if (name == nullptr)
        name = "";
    if (name[0] != '~') {
        result = name;
    } else {
        if (m_focus.empty() || m_productRoot.empty()) {
            logError("YWPlatformInfo::expandKeyName",
                     std::string("Can't resolve registry key ") + name + ": current focus is unknown.");
            m_lastErrorCode = -1;
            YWPI_Focus::doCrashThisProcess(true, "YWPI_Focus::setFocus() is not set. Cannot access registry at "
                                                 "this point. Causing a debugger break now");
            return std::string();
        }
        std::string rest(name + 1);
        result = m_productRoot + "/" + m_focus + "/";
        std::string remote = YWPI_Focus::getRemotePellarumFocus();
        // The two exceptions are compared with the whole rest of the name, ignoring case:
        // "~hubmaster" stays with the local instance, while "~Hubmaster/x" goes to the remote one.
        if (!remote.empty() && !equalsNoCase(rest, "Hubmaster") && !equalsNoCase(rest, "__Cache"))
            result += "RemoteHubmasters/" + remote + "/";
        result += rest;
    }
    // Runs on the finished path, so backslashes that came from the focus or the remote name are
    // turned as well.
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

// Logging and printing are switched separately, and the text is kept in m_lastErrorText even when
// both are off. A call with no function or no message changes nothing.
void YWPlatformInfo::logError(const char* function, const char* message)
{
    if (function == nullptr || isEmpty(message))
        return;
    if (m_logErrors) {
        EvDebug debug(nullptr);
        // The message goes in as an argument, not as the format, because key names and values in
        // it may hold percent signs.
        debug.Error(function, "%s", message);
    }
    if (m_printErrors) {
        size_t length = strlen(message);
        // Adds a line break only where the message lacks one. Reading the last character relies on
        // the empty message having been turned away above.
        printf(message[length - 1] == '\n' ? "%s(): %s" : "%s(): %s\n", function, message);
    }
    m_lastErrorText = message;
}

void YWPlatformInfo::logError(const char* function, const std::string& message)
{
    logError(function, message.c_str());
}

// ---------------------------------------------------------------------------------------------
// Registry primitives

bool YWPlatformInfo::invalid(const char* function, const char* message)
{
    // The constant false result lets a caller log, set the code and leave in a single return
    // statement.
    logError(function, message);
    m_lastErrorCode = -1;
    return false;
}

// The frame around every primitive that works on one key: open it (with the existence check
// when asked), do the work, turn a registry exception into -1 and a logged message.
template <typename Work>
bool YWPlatformInfo::withKey(const char* function, const std::string& expanded, bool check,
                             const std::string& failText, Work work)
{
    // Cleared first so that a code from an earlier call is not taken for this one. The work may
    // set its own, as getRegValue does with -3 and -4, and its result is passed on unchanged.
    m_lastErrorCode = 0;
    try {
        YwRegKey key(true);
        if (key.open(expanded.c_str(), check) == -2) {
            m_lastErrorCode = -2;
            return false;
        }
        return work(key);
    } catch (const YwException& error) {
        logError(function, failText + exceptionText(error));
        m_lastErrorCode = -1;
        return false;
    }
}

namespace {
// Null means no probe. It is atomic because a probe may be set while other threads read values.
std::atomic<RegistryTestHooks::ValueRead> g_valueRead{nullptr};
} // namespace

void RegistryTestHooks::SetValueRead(ValueRead probe)
{
    g_valueRead.store(probe);
}

// On entry *length is the capacity of buffer, on success the bytes written with the terminator,
// and *type is then 0. A failed call leaves all three outputs as they were. "abc" needs a capacity
// of 4: with 3 the call fails with -4, with 4 it copies 4 bytes.
bool YWPlatformInfo::getRegValue(const char* key, const char* field, unsigned int* type, char* buffer, int* length)
{
    static const char kFunction[] = "YWPlatformInfo::getRegValue";
    if (isEmpty(key) || isEmpty(field) || type == nullptr || buffer == nullptr || length == nullptr)
        return invalid(kFunction);
    // Loaded once into a local, so the pointer tested is the pointer called. The probe gets the
    // key as the caller wrote it, before '~' is expanded.
    if (RegistryTestHooks::ValueRead probe = g_valueRead.load())
        probe(key, field);
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    return withKey(kFunction, expanded, true,
                   std::string("Unable to get value of ") + field + " in " + expanded + " ", [&](YwRegKey& k) {
                       const char* value = k.getValue(field);
                       if (value == nullptr) {
                           m_lastErrorCode = -3;
                           return false;
                       }
                       size_t size = strlen(value);
                       // The sign is tested before the cast, which would turn a negative capacity
                       // into a huge one. Equality also fails, since the terminator needs a byte.
                       if (*length <= 0 || static_cast<size_t>(*length) <= size) {
                           logError(kFunction, std::string("Value of field ") + field + " under key " + expanded +
                                                   " is too long.");
                           m_lastErrorCode = -4;
                           return false;
                       }
                       memcpy(buffer, value, size + 1);
                       *length = static_cast<int>(size + 1);
                       *type = 0;
                       return true;
                   });
}

// length is a copy here, so the size that getRegValue reports does not get back to the caller.
bool YWPlatformInfo::getRegStringImpl(const char* key, const char* field, char* buffer, int length)
{
    unsigned int type = 0;
    return getRegValue(key, field, &type, buffer, &length);
}

// Tries 2048 bytes on the stack, then doubles a heap buffer for as long as the read reports -4. A
// value of 5000 characters fails at 2048 and 4096 and is read at 8192; each failed try logs its
// "too long" message even though the call succeeds in the end. *result is written only on success.
bool YWPlatformInfo::getRegStringImpl(const char* key, const char* field, std::string* result)
{
    static const char kFunction[] = "YWPlatformInfo::getRegStringImpl";
    if (key == nullptr || field == nullptr || result == nullptr) {
        logError(kFunction, "Invalid arguments passed.");
        return false;
    }
    char first[2048] = {};
    if (getRegStringImpl(key, field, first, static_cast<int>(sizeof(first)))) {
        *result = first;
        return true;
    }
    int size = static_cast<int>(sizeof(first));
    // Each try sets the code anew, so any failure other than a short buffer ends the loop. The
    // value may also grow between two reads, which only costs another round.
    while (m_lastErrorCode == -4) {
        // Keeps the doubling within int. The sizes are powers of two, so the last one tried is
        // 2^30.
        if (size > INT_MAX / 2)
            return false;
        size *= 2;
        // The nothrow form returns null instead of throwing, which lets a huge value end in a
        // logged failure.
        char* bigger = new (std::nothrow) char[size]();
        if (bigger == nullptr) {
            char text[512];
            snprintf(text, sizeof(text), "Failed to allocate new buffer of size [%u] to read the registry key [%s]",
                     static_cast<unsigned>(size), key);
            logError(kFunction, text);
            return false;
        }
        bool ok = getRegStringImpl(key, field, bigger, size);
        if (ok)
            *result = bigger;
        delete[] bigger;
        if (ok)
            return true;
    }
    return false;
}

// A '~' name depends on the focus and is turned away before the registry is touched. A null key
// passes this test and is rejected by getRegValue.
bool YWPlatformInfo::getRegStringFromAbsPath(const char* key, const char* field, char* buffer, int length)
{
    if (key != nullptr && key[0] == '~') {
        logError("YWPlatformInfo::getRegStringFromAbsPath",
                 "Incorrect API being used, please use getString(...) when using ~");
        return false;
    }
    return getRegStringImpl(key, field, buffer, length);
}

bool YWPlatformInfo::getRegStringFromAbsPath(const char* key, const char* field, std::string* result)
{
    if (key != nullptr && key[0] == '~') {
        logError("YWPlatformInfo::getRegStringFromAbsPath",
                 "Incorrect API being used, please use getString(...) when using ~");
        return false;
    }
    return getRegStringImpl(key, field, result);
}

// Reads the value as text and parses that. *number is written only after both steps succeed, so a
// caller can preset a default.
bool YWPlatformInfo::getRegInt(const char* key, const char* field, int* number)
{
    static const char kFunction[] = "YWPlatformInfo::getRegInt";
    if (isEmpty(key) || isEmpty(field) || number == nullptr)
        return invalid(kFunction);
    char buffer[128] = {};
    unsigned int type = 0;
    // A text of 128 characters or more does not fit with its terminator, and the read then fails
    // with -4.
    int length = static_cast<int>(sizeof(buffer));
    if (!getRegValue(key, field, &type, buffer, &length))
        return false;
    // A number past 32 bits, or with anything after it, is not a value: never its low bits.
    long long value = 0;
    // The int limits given here are what make the narrowing cast below lossless.
    if (!parseRegNumber(key, field, buffer, 0, INT_MIN, INT_MAX, &value))
        return false;
    *number = static_cast<int>(value);
    return true;
}

// Only data reaches the registry: type and length serve the check below and are not stored, so a
// later read reports type 0 whatever was passed here.
bool YWPlatformInfo::setRegValue(const char* key, const char* field, unsigned int type, const char* data, int length)
{
    static const char kFunction[] = "YWPlatformInfo::setRegValue";
    if (isEmpty(key) || isEmpty(field) || data == nullptr)
        return invalid(kFunction);
    // Types 0 to 2 may come with length zero; a higher type needs a non-zero length.
    if (length == 0 && type > 2)
        return invalid(kFunction, "ZERO value length passed as input");
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    // The key is opened without the existence check that the reading and deleting calls ask for.
    return withKey(kFunction, expanded, false, std::string("Unable to set field ") + field + " in " + key + " ",
                   [&](YwRegKey& k) {
                       k.setValue(field, data);
                       return true;
                   });
}

bool YWPlatformInfo::setRegString(const char* key, const char* field, const char* text)
{
    // Must come before strlen, which may not be given null; the same check in setRegValue would be
    // too late.
    if (text == nullptr)
        return invalid("YWPlatformInfo::setRegValue");
    return setRegValue(key, field, 0, text, static_cast<int>(strlen(text) + 1));
}

bool YWPlatformInfo::setRegInt(const char* key, const char* field, int number)
{
    if (isEmpty(key) || isEmpty(field))
        return invalid("YWPlatformInfo::setRegInt");
    char text[32];
    // The longest int, "-2147483648", takes 11 characters, so 32 are ample. This length leaves out
    // the terminator that setRegString counts in; setRegValue only tests it for zero, so both
    // work.
    int length = snprintf(text, sizeof(text), "%d", number);
    return setRegValue(key, field, 0, text, length);
}

bool YWPlatformInfo::delRegField(const char* key, const char* field)
{
    static const char kFunction[] = "YWPlatformInfo::delRegField";
    if (isEmpty(key) || isEmpty(field))
        return invalid(kFunction);
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    // With the existence check on, a missing key ends in -2 without a logged message, unlike a
    // registry exception.
    return withKey(kFunction, expanded, true,
                   std::string("Unable to delete field ") + field + " from key " + expanded + ": ",
                   [&](YwRegKey& k) {
                       k.delValue(field);
                       return true;
                   });
}

bool YWPlatformInfo::getRegSubKeysImpl(const char* key, std::list<std::string>* subKeys)
{
    static const char kFunction[] = "YWPlatformInfo::getRegSubKeysImpl";
    if (isEmpty(key) || subKeys == nullptr)
        return invalid(kFunction);
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    return withKey(kFunction, expanded, true, "Unable to get subkeys of " + expanded + ": ", [&](YwRegKey& k) {
        // The names are collected before the caller's list is touched, so an exception leaves that
        // list alone. On success its old content is replaced, not added to.
        std::list<std::string> names = k.getSubKeyNames();
        subKeys->swap(names);
        return true;
    });
}

bool YWPlatformInfo::getRegSubKeysFromAbsPath(const char* key, std::list<std::string>* subKeys)
{
    if (key != nullptr && key[0] == '~') {
        logError("YWPlatformInfo::getRegSubKeysFromAbsPath",
                 "Incorrect API being used, please use getSubKeys(...) when using ~");
        return false;
    }
    return getRegSubKeysImpl(key, subKeys);
}

// Instances come in the registry's own order, unsorted. The vector is emptied first, and false
// means either that the listing failed or that no name began with "Instance".
bool YWPlatformInfo::GetAllInInstances(std::vector<std::string>& instances)
{
    instances.clear();
    std::list<std::string> names;
    if (!getRegSubKeysFromAbsPath(m_productRoot.c_str(), &names))
        return false;
    for (const std::string& name : names) {
        if (name.compare(0, 8, "Instance") == 0)
            instances.push_back(name);
    }
    return !instances.empty();
}

// Deletes through the parent: "~Net/Ports" under "Instance1" opens "Orvanta/Instance1/Net" and
// deletes "Ports" from it. A missing parent gives -2.
bool YWPlatformInfo::delRegKey(const char* key)
{
    static const char kFunction[] = "YWPlatformInfo::delRegKey";
    if (isEmpty(key))
        return invalid(kFunction);
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    m_lastErrorCode = 0;
    // A name that ends in a separator names no sub-key; taking it as its parent would widen the
    // delete (for "~", to the whole instance).
    if (expanded.back() == '/')
        return invalid(kFunction, ("Refusing to delete key " + expanded + ": no sub-key named.").c_str());
    // A name with no separator, such as "Orvanta", has no parent to open; the call then returns
    // true and deletes nothing.
    std::string::size_type slash = expanded.rfind('/');
    if (slash == std::string::npos)
        return true;
    std::string parent = expanded.substr(0, slash);
    std::string leaf = expanded.substr(slash + 1);
    return withKey(kFunction, parent, true, "Unable to delete key " + expanded + ": ", [&](YwRegKey& k) {
        k.delSubKey(leaf.c_str());
        return true;
    });
}

bool YWPlatformInfo::getRegValues(const char* key, std::map<std::string, std::string>* values)
{
    static const char kFunction[] = "YWPlatformInfo::getRegValues";
    if (isEmpty(key) || values == nullptr)
        return invalid(kFunction);
    std::string expanded = expandKeyName(key);
    if (expanded.empty())
        return false;
    return withKey(kFunction, expanded, true, "Unable to enumerate values of " + expanded + ": ", [&](YwRegKey& k) {
        // Read in full before the swap, so a failed enumeration leaves the caller's map unchanged.
        std::map<std::string, std::string> all = k.getAll();
        values->swap(all);
        return true;
    });
}

namespace {

std::atomic<RegistryTestHooks::KeyRename> g_keyRename{nullptr};

// renameRegKey reads errno after a non-zero result, so a replacement has to set it. Returning
// EXDEV that way leads into copyKeyAcross, whose own renames do not pass through here.
int renameKey(const char* from, const char* to)
{
    RegistryTestHooks::KeyRename call = g_keyRename.load();
    return call != nullptr ? call(from, to) : fs_calls::Rename(from, to);
}

CZeError syncEntry(const char* folder, const char* name, bool, void*)
{
    return FXSideFile::Sync(std::string(folder) + "/" + name);
}

// Every file and folder of a copied tree on disk, each folder after what it holds, then the
// tree's own folder and the folder that holds it.
CZeError syncTree(const std::string& folder)
{
    // Each sync runs only while no error has come up, and the first error is the one returned.
    CZeError error = CZeDirectory::Walk(folder.c_str(), nullptr, -1, true, &syncEntry);
    if (!error.IsError())
        error = FXSideFile::Sync(folder);
    if (!error.IsError())
        error = FXSideFile::Sync(folder.substr(0, folder.rfind('/')));
    return error;
}

// True when the trees at `a` and `b` hold the same folders and files, byte for byte.
bool sameTree(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    // lstat does not follow links, so a symbolic link is compared as a link and not as what it
    // points to.
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0 || (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISREG(sa.st_mode)) {
        // Cheap test first: files of different size need not be read, and the comparison below
        // loads both whole into memory.
        if (sa.st_size != sb.st_size)
            return false;
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        std::ostringstream ta, tb;
        ta << fa.rdbuf();
        tb << fb.rdbuf();
        // Copying through rdbuf leaves the state of fa and fb alone, so this tests whether they
        // opened. Two empty files therefore count as equal.
        return fa && fb && ta.str() == tb.str();
    }
    // Anything that is neither a file nor a folder counts as different, so a tree holding a
    // symbolic link never matches.
    if (!S_ISDIR(sa.st_mode))
        return false;
    auto names = [](const std::string& folder, std::vector<std::string>& out) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr)
            return false;
        while (struct dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                out.push_back(entry->d_name);
        }
        closedir(dir);
        // readdir gives no fixed order, so both lists are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return true;
    };
    std::vector<std::string> na, nb;
    if (!names(a, na) || !names(b, nb) || na != nb)
        return false;
    // The names already match; the recursion checks kind and content of each entry and stops at
    // the first difference.
    for (const std::string& name : na) {
        if (!sameTree(a + "/" + name, b + "/" + name))
            return false;
    }
    return true;
}

// Removes what moves cut short left in `folder`; the registry lock the caller holds keeps every
// other move out.
void clearLeftovers(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // Paths are gathered first and removed after closedir, because what readdir returns is
    // unspecified for entries that change during the walk.
    std::vector<std::string> found;
    while (struct dirent* entry = readdir(dir)) {
        if (YwRegKey::isMoveLeftover(entry->d_name))
            found.push_back(folder + "/" + entry->d_name);
    }
    closedir(dir);
    for (const std::string& path : found)
        CZeDirectory::Remove(path.c_str(), true, false);
}

// A rename across file systems. The old tree is copied under a name of its own beside the
// target and synced, renamed into place whole, and only then is the old tree renamed out of
// the way and removed, all under the registry lock the caller holds: a reader of either name
// sees a whole key or none, and a failure before the old tree has gone takes the copy away
// again. A move cut short leaves its copy under that name, which the next move removes, or a
// whole copy in place beside the whole old key, which the next move takes for its own.
void copyKeyAcross(const char* function, const std::string& oldPath, const std::string& newPath)
{
    const std::string prefix = "Failed to rename " + oldPath + " to " + newPath;
    // Always throws, so nothing after a call to it runs. renameRegKey catches the exception and
    // reports -1.
    auto fail = [&](const CZeError& error) {
        throw YwException(function, prefix + ": " + error.AsString(), __FILE__, __LINE__, -1);
    };
    // The source is looked up first, as a rename on one file system does: a missing key is
    // reported as missing, not as whatever the target holds.
    struct stat source;
    if (::lstat(oldPath.c_str(), &source) != 0) {
        // This is the GNU strerror_r: the message is the pointer it returns, which need not be the
        // buffer.
        char text[256];
        throw YwException(function, prefix + ": " + strerror_r(errno, text, sizeof(text)), __FILE__, __LINE__, -1);
    }
    const std::string copy = YwRegKey::moveLeftoverOf(newPath, true);
    const std::string gone = YwRegKey::moveLeftoverOf(oldPath, false);
    const std::string newFolder = newPath.substr(0, newPath.rfind('/'));
    const std::string oldFolder = oldPath.substr(0, oldPath.rfind('/'));
    // Has to run before this move creates its own copy, which bears a leftover name and would be
    // swept away too.
    clearLeftovers(newFolder);
    if (oldFolder != newFolder)
        clearLeftovers(oldFolder);
    struct stat existing;
    const bool existed = ::lstat(newPath.c_str(), &existing) == 0;
    // Three cases for the new name: nothing there or an empty folder, and the copy goes ahead,
    // since rename may replace an empty folder; a non-empty folder equal to the old tree, and
    // copying is skipped; a non-empty folder that differs, and the move fails with ENOTEMPTY.
    const bool finished = existed && S_ISDIR(existing.st_mode) && !CZeDirectory::IsEmpty(newPath.c_str());
    if (finished && !sameTree(oldPath, newPath))
        fail(FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, ENOTEMPTY));
    // Takes the copy away again; a folder that was at the new name is left there.
    auto undo = [&]() {
        const int saved = errno;
        // The rename into place replaced an empty folder if there was one, so that folder is
        // created again once the copy has been moved back out.
        if (fs_calls::Rename(newPath.c_str(), copy.c_str()) == 0 && existed)
            CZeDirectory::Create(newPath.c_str(), false);
        CZeDirectory::Remove(copy.c_str(), true, false);
        errno = saved;
    };
    if (!finished) {
        CZeError error = CZeDirectory::Create(copy.c_str(), false);
        if (!error.IsError())
            error = CZeDirectory::Copy(oldPath.c_str(), copy.c_str(), true, "*", true);
        // The copy is synced before it gets the real name, so that name does not come to stand for
        // content still on its way to disk.
        if (!error.IsError())
            error = syncTree(copy);
        if (!error.IsError() && fs_calls::Rename(copy.c_str(), newPath.c_str()) != 0)
            error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't rename %s to %s", copy.c_str(),
                                            newPath.c_str());
        // The new name is still untouched here, so removing the copy is enough and undo is not
        // needed.
        if (error.IsError()) {
            CZeDirectory::Remove(copy.c_str(), true, false);
            fail(error);
        }
        // The new name must be on disk before the old tree goes; otherwise a crash could leave
        // neither.
        error = FXSideFile::Sync(newFolder);
        if (error.IsError()) {
            undo();
            fail(error);
        }
    }
    // This one rename ends the old key, so a reader does not meet it half deleted. On failure undo
    // runs only if this call made the copy; a tree found already in place is left there.
    if (fs_calls::Rename(oldPath.c_str(), gone.c_str()) != 0) {
        CZeError error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno, "Couldn't rename %s to %s",
                                                 oldPath.c_str(), gone.c_str());
        if (!finished)
            undo();
        fail(error);
    }
    // The key has moved; what is left of its old tree is no key, and the next move clears it.
    CZeDirectory::Remove(gone.c_str(), true, false);
}

} // namespace

void RegistryTestHooks::SetKeyRename(KeyRename call)
{
    g_keyRename.store(call);
}

// Expands and normalises both names, takes the write lock and renames the folder under it.
// Failures past the name checks come as exceptions and end in the handler below, which logs both
// paths and sets -1, for a missing old key too.
bool YWPlatformInfo::renameRegKey(const char* oldKey, const char* newKey)
{
    static const char kFunction[] = "YWPlatformInfo::renameRegKey";
    if (isEmpty(oldKey) || isEmpty(newKey))
        return invalid(kFunction);
    m_lastErrorCode = 0;
    std::string oldName = expandKeyName(oldKey);
    if (oldName.empty())
        return false;
    std::string newName = expandKeyName(newKey);
    if (newName.empty())
        return false;
    // Declared outside the try block so that the handler can name both keys even when opening the
    // registry throws.
    std::string oldPath = oldName;
    std::string newPath = newName;
    try {
        YwRegKey key(true);
        oldPath = key.getRoot() + "/" + oldName;
        newPath = key.getRoot() + "/" + newName;
        std::string oldNormal, newNormal;
        // Both names must pass before any path is used on disk; from here on the paths are built
        // from the normalised forms.
        if (!YwRegKey::normaliseKeyName(oldName.c_str(), oldNormal) ||
            !YwRegKey::normaliseKeyName(newName.c_str(), newNormal))
            throw YwException(kFunction, "Invalid key name.", __FILE__, __LINE__, -1);
        oldPath = key.getRoot() + "/" + oldNormal;
        newPath = key.getRoot() + "/" + newNormal;
        key.open(oldNormal.c_str(), false);
        // Taken before the rename and counted on by copyKeyAcross, which clears leftovers on the
        // understanding that no other move is running.
        key.lock(YwFileLock::RW);
        if (renameKey(oldPath.c_str(), newPath.c_str()) != 0) {
            // Saved at once, because building the message below may itself change errno.
            int error = errno;
            if (error == EXDEV) {
                copyKeyAcross(kFunction, oldPath, newPath);
                return true;
            }
            char text[256];
            throw YwException(kFunction, "Failed to rename " + oldPath + " to " + newPath + ": " +
                                             strerror_r(error, text, sizeof(text)),
                              __FILE__, __LINE__, -1);
        }
        // Moved only once the names have reached the disk: the folder the key went to, then the
        // one it left.
        const std::string newFolder = newPath.substr(0, newPath.rfind('/'));
        const std::string oldFolder = oldPath.substr(0, oldPath.rfind('/'));
        CZeError synced = FXSideFile::Sync(newFolder);
        // When both keys share a folder, the first sync has covered both names.
        if (!synced.IsError() && oldFolder != newFolder)
            synced = FXSideFile::Sync(oldFolder);
        if (synced.IsError())
            throw YwException(kFunction, "Failed to rename " + oldPath + " to " + newPath + ": " + synced.AsString(),
                              __FILE__, __LINE__, -1);
        return true;
    } catch (const YwException& error) {
        logError(kFunction, "Unable to rename key " + oldPath + " to " + newPath + ": " + exceptionText(error));
        m_lastErrorCode = -1;
        return false;
    }
}

bool YWPlatformInfo::renameRegKey(const std::string& oldKey, const std::string& newKey)
{
    return renameRegKey(oldKey.c_str(), newKey.c_str());
}

bool YWPlatformInfo::createRegKey(const char* key)
{
    if (isEmpty(key))
        return invalid("YWPlatformInfo::createRegKey");
    return true;
}

bool YWPlatformInfo::createPlatformInfo()
{
    return createRegKey(m_productRoot.c_str());
}

bool YWPlatformInfo::deletePlatformInfo()
{
    // A key that was not there counts as deleted, while an empty product root is refused by
    // delRegKey with -1 and gives false.
    return delRegKey(m_productRoot.c_str()) || m_lastErrorCode == -2;
}
