// The service table: records as sets of registry values, and the operations on one record.
#include "registry/UXService.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/CZeString.h"
#include "core/YwException.h"
#include "registry/UXServiceInternal.h"
#include "registry/YWPI_Focus.h"
#include "registry/YwRegKey.h"
#include "threads/YwNamedMutex.h"

using namespace uxservice_internal;

namespace {

// One name serves every instance, so lock holders working on different instances also exclude each
// other.
const char kLockName[] = "UXService";
// Kinds followed by a single record number. None is a prefix of another, so the search order does
// not matter; argv is parsed apart because it carries two numbers.
const char* const kKinds[] = {"name", "path", "enabled", "sid", "pid", "stime", "rstime"};

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// Key of the values that describe a service: sid, name, enabled, path and arguments. While the
// runtime key is not valid it holds the run-time values too.
std::string residentKey(const char* instance)
{
    return std::string("Orvanta/") + (instance != nullptr ? instance : "") + "/Services";
}

std::string runtimeKey(const char* instance)
{
    return std::string("Orvanta/") + (instance != nullptr ? instance : "") + "/Runtime";
}

// Null and the empty string both mean the instance in focus.
const char* resolve(const char* instance)
{
    return instance != nullptr && *instance != '\0' ? instance : YWPI_Focus::getFocus();
}

// A record number: "0" or a digit 1-9 followed by digits, small enough for an int.
bool parseNumber(const char* p, const char* end, int& value)
{
    const size_t length = static_cast<size_t>(end - p);
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Refusing leading zeros gives each number one spelling: "name01" is not a second
    // name for record 1.
    if (length == 0 || length > 9 || (p[0] == '0' && length > 1))
        return false;
    int n = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
    }
    value = n;
    return true;
}

bool isRecordValue(const std::string& name)
{
    std::string kind;
    int record, argument;
    return parseRecordValueName(name, kind, record, argument);
}

// Tells which layout is in use. Only the presence of nVALID counts, not its value; without it load
// and saveRuntime work on the resident key alone.
bool runtimeValid(const char* instance)
{
    YwRegKey key(true);
    if (key.open(runtimeKey(instance).c_str(), true) == -2)
        return false;
    return key.getValue("nVALID") != nullptr;
}

// The record numbers in use by name values.
std::set<int> usedRecords(const UXService::Table& table)
{
    std::set<int> used;
    std::string kind;
    int record, argument;
    for (const auto& pair : table) {
        if (parseRecordValueName(pair.first, kind, record, argument) && kind == "name")
            used.insert(record);
    }
    return used;
}

} // namespace

namespace uxservice_internal {

// Splits a value name into its parts: "pid12" gives kind pid, record 12, argument -1, and
// "argv3_0" gives kind argv, record 3, argument 0. Names such as "last_sid" or "argv3" return
// false, and then record and argument must not be used. recordName and argumentName build the same
// spellings.
bool parseRecordValueName(const std::string& valueName, std::string& kind, int& record, int& argument)
{
    const char* text = valueName.c_str();
    const char* end = text + valueName.size();
    argument = -1;
    if (valueName.compare(0, 4, "argv") == 0) {
        const char* bar = strchr(text + 4, '_');
        if (bar == nullptr || !parseNumber(text + 4, bar, record) || !parseNumber(bar + 1, end, argument))
            return false;
        kind = "argv";
        return true;
    }
    for (const char* candidate : kKinds) {
        const size_t length = strlen(candidate);
        if (valueName.compare(0, length, candidate) == 0 && parseNumber(text + length, end, record)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

std::string recordName(const char* kind, int record)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s%d", kind, record);
    return buffer;
}

std::string argumentName(int record, int argument)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s%d_%d", "argv", record, argument);
    return buffer;
}

// The pointer belongs to the table entry: it goes stale when that value is changed or erased. Null
// means there is no such value, which differs from an empty one.
const char* getValue(const UXService::Table& table, const std::string& name)
{
    auto it = table.find(name);
    return it != table.end() ? it->second.c_str() : nullptr;
}

bool hasValue(const UXService::Table& table, const std::string& name)
{
    return table.find(name) != table.end();
}

} // namespace uxservice_internal

const std::map<std::string, std::string> UXService::description_mapping = {
    {"YWLAUNCHD", "Launch Daemon"},
    {"YWD", "Communications Service"},
    {"YWFWD", "Network Tunnel Daemon"},
    {"EVMGRS", "Event Manager Service"},
    {"EVMGRC", "Event Manager Client"},
    {"JOBMGR", "Job Manager"},
    {"MEDIAMANAGER", "Media Manager"},
    {"RESOURCEMANAGER", "Resource Manager"},
    {"SIDB", "Deduplication Database"},
    {"DEDUPQURYMGR", "Deduplication Query Manager"},
    {"SRM", "Storage Resource Manager"},
    {"YWGUID", "Unique Identifier Service"},
    {"YWLOGGINGSERVICE", "Logging Service"},
    {"DATAMOVER", "Data Mover"},
    {"ALERTMGR", "Alert Manager"},
    {"YWCL", "Client Library Service"},
};

UXService::UXService(const char* name) : m_name(name != nullptr ? name : ""), m_sid(0)
{
    // Names are stored without line breaks. renameService makes the same replacement, so a name
    // given with a break still compares equal to the stored one.
    for (char& c : m_name) {
        if (c == '\n')
            c = ' ';
    }
    const char* focus = YWPI_Focus::getFocus();
    m_instance = focus != nullptr ? focus : "";
}

UXService::UXService(const std::string& name, long long sid, const std::string& instance)
    : m_name(name), m_sid(sid), m_instance(instance)
{
    for (char& c : m_name) {
        if (c == '\n')
            c = ' ';
    }
}

// Reads leading digits only: "42x" gives 42, while null, empty or signed text gives 0. Inside this
// class it hides the C library function of that name.
long long UXService::atoll(const char* text)
{
    if (text == nullptr)
        return 0;
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    unsigned long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + static_cast<unsigned long long>(*text - '0');
    return static_cast<long long>(value);
}

// Finds the record by sid first and falls back to the name when m_sid is 0 or no record carries
// it. needPath restricts only the name search; a sid match is returned even without a path.
// Returns -1 when nothing matches.
int UXService::getSvcRecNum(const Table& table, bool needPath) const
{
    std::string kind;
    int record, argument;
    if (m_sid != 0) {
        char sid[32];
        // The sid is compared as text, so it is printed in the same plain decimal form that create
        // stores.
        snprintf(sid, sizeof sid, "%lld", m_sid);
        for (const auto& pair : table) {
            if (parseRecordValueName(pair.first, kind, record, argument) && kind == "sid" && pair.second == sid)
                return record;
        }
    }
    for (const auto& pair : table) {
        if (parseRecordValueName(pair.first, kind, record, argument) && kind == "name" && pair.second == m_name &&
            (!needPath || hasValue(table, recordName("path", record))))
            return record;
    }
    return -1;
}

// Joins both keys into one table. It may also write, when it moves left-over run-time values, so
// the operations below call it with the service lock held.
UXService::Table UXService::load(const char* instance)
{
    YwRegKey resident(true);
    resident.open(residentKey(instance).c_str(), false);
    Table table = resident.getAll();
    if (!runtimeValid(instance))
        return table;
    YwRegKey runtime(true);
    runtime.open(runtimeKey(instance).c_str(), false);
    Table merged = runtime.getAll();
    bool leftOver = false;
    std::string kind;
    int record, argument;
    for (const auto& pair : table) {
        // Where both keys have a value, the resident one wins.
        merged[pair.first] = pair.second;
        if (parseRecordValueName(pair.first, kind, record, argument) &&
            (kind == "pid" || kind == "stime" || kind == "rstime"))
            leftOver = true;
    }
    // Run-time values left in the resident key by the single-key layout move out now.
    if (leftOver) {
        // The runtime key is written first: the resident save then drops pid, stime and rstime,
        // which by that time are already stored in their new place.
        saveRuntime(merged, instance);
        saveResident(merged, instance);
    }
    return merged;
}

// Replaces the complete set of record values in the key, so the table must hold all records and
// not just the changed one. Records missing from the table disappear from the key.
void UXService::saveRuntime(const Table& table, const char* instance)
{
    const std::string keyName = runtimeValid(instance) ? runtimeKey(instance) : residentKey(instance);
    YwRegKey key(true);
    key.open(keyName.c_str(), false);
    // Taken before the read, so that no change by another holder of this lock falls between getAll
    // and setAll.
    key.lock(YwFileLock::RW);
    Table values = key.getAll();
    // Only record values are removed. Others, above all nVALID, must survive, or the next
    // runtimeValid would report the single-key layout.
    for (auto it = values.begin(); it != values.end();) {
        if (isRecordValue(it->first))
            it = values.erase(it);
        else
            ++it;
    }
    for (const auto& pair : table) {
        // A table from load also carries values that are not part of a record; those already in
        // the key are left as they are.
        if (isRecordValue(pair.first))
            values[pair.first] = pair.second;
    }
    key.setAll(values);
}

void UXService::saveResident(const Table& table, const char* instance)
{
    // In the single-key layout saveRuntime writes the resident key itself, with run-time values
    // included, so there is nothing to split off.
    if (!runtimeValid(instance))
        return;
    Table values;
    std::string kind;
    int record, argument;
    for (const auto& pair : table) {
        // A path value is what makes a record resident. Records without one are left out here and
        // live in the runtime key only.
        if (!parseRecordValueName(pair.first, kind, record, argument) || kind != "path")
            continue;
        for (const char* resident : {"sid", "name", "enabled"}) {
            const std::string name = recordName(resident, record);
            if (const char* value = getValue(table, name))
                values[name] = value;
        }
        values[pair.first] = pair.second;
        // Arguments are numbered from 0 without gaps, so the first missing number ends the list.
        for (int m = 0;; ++m) {
            const std::string name = argumentName(record, m);
            const char* value = getValue(table, name);
            if (value == nullptr)
                break;
            values[name] = value;
        }
    }
    // Not a record value, so the loop above did not pick it up; it is carried over to keep the sid
    // count going.
    if (const char* last = getValue(table, "last_sid"))
        values["last_sid"] = last;
    YwRegKey key(true);
    key.open(residentKey(instance).c_str(), false);
    key.setAll(values);
}

// Returns the lowest number without a name value: with name0, name1 and name3 in use it gives 2. A
// number freed by clearService is therefore used again.
int UXService::getFreeRecNum(const Table& table)
{
    const std::set<int> used = usedRecords(table);
    int n = 0;
    while (used.count(n) != 0)
        ++n;
    return n;
}

// Continues from last_sid and steps over sids still in use: with last_sid 7 and a record holding
// sid 8, the result is 9. The new last_sid is set in the table only, so the caller has to save it.
long long UXService::getUniqueSID(Table& table)
{
    const char* last = getValue(table, "last_sid");
    long long candidate = last != nullptr ? atoll(last) + 1 : 1;
    std::set<std::string> inUse;
    std::string kind;
    int record, argument;
    for (const auto& pair : table) {
        if (parseRecordValueName(pair.first, kind, record, argument) && kind == "sid")
            inUse.insert(pair.second);
    }
    char text[32];
    for (;;) {
        snprintf(text, sizeof text, "%lld", candidate);
        if (inUse.count(text) == 0)
            break;
        ++candidate;
    }
    table["last_sid"] = text;
    return candidate;
}

// The output pointers may each be null. Without a pid value it returns -1, with *pid set to 0 but
// *stime and *rstime untouched. With a pid, a missing time is reported as 0.
int UXService::getPidSTime(const Table& table, int n, int* pid, uint64_t* stime, uint64_t* rstime)
{
    if (pid != nullptr)
        *pid = 0;
    const char* pidText = getValue(table, recordName("pid", n));
    if (pidText == nullptr)
        return -1;
    if (pid != nullptr)
        *pid = static_cast<int>(atol(pidText));
    if (stime != nullptr) {
        *stime = 0;
        if (const char* text = getValue(table, recordName("stime", n)))
            *stime = static_cast<uint64_t>(atoll(text));
    }
    if (rstime != nullptr) {
        *rstime = 0;
        if (const char* text = getValue(table, recordName("rstime", n)))
            *rstime = static_cast<uint64_t>(atoll(text));
    }
    return 0;
}

// Changes the table only, as do clearService and updateSTime; the caller saves it afterwards.
void UXService::clearPidSTime(Table& table, int n)
{
    for (const char* kind : {"pid", "stime", "rstime"})
        table.erase(recordName(kind, n));
}

void UXService::clearService(Table& table, int n)
{
    for (const char* kind : {"sid", "name", "enabled", "pid", "stime", "rstime", "path"})
        table.erase(recordName(kind, n));
    // erase returns how many entries it removed, so the loop ends at the first argument number
    // that is not there.
    for (int m = 0; table.erase(argumentName(n, m)) != 0; ++m) {
    }
}

void UXService::updateSTime(Table& table, int n, uint64_t stime, uint64_t rstime)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(stime));
    table[recordName("stime", n)] = text;
    snprintf(text, sizeof text, "%lld", static_cast<long long>(rstime));
    table[recordName("rstime", n)] = text;
}

// Waits without a limit and returns the held mutex as an opaque handle, which the caller must pass
// to unlock exactly once. The instance argument is ignored.
void* UXService::lock(const char*)
{
    YwNamedMutex* mutex = new YwNamedMutex(kLockName);
    try {
        mutex->lock();
    } catch (...) {
        // No handle reaches the caller on an exception, so the mutex object is deleted here before
        // passing it on.
        delete mutex;
        throw;
    }
    return mutex;
}

// The same handle as above, or null when the lock was not obtained in time; the caller must check
// for null before touching the table.
void* UXService::lock(unsigned long milliseconds, const char*)
{
    YwNamedMutex* mutex = new YwNamedMutex(kLockName);
    try {
        if (mutex->lock(milliseconds))
            return mutex;
    } catch (...) {
        delete mutex;
        throw;
    }
    delete mutex;
    return nullptr;
}

void UXService::unlock(void* handle)
{
    // There is no separate release call: deleting the mutex object is what ends the hold. A null
    // handle does nothing.
    delete static_cast<YwNamedMutex*>(handle);
}

bool UXService::isCreated()
{
    ServiceLockHold hold(m_instance.c_str());
    return getSvcRecNum(load(m_instance.c_str()), false) != -1;
}

namespace {

[[noreturn]] void unknownService(const char* function, const std::string& name)
{
    raise(function, "Nothing is known about service '" + name + "'.");
}

} // namespace

bool UXService::isResident()
{
    ServiceLockHold hold(m_instance.c_str());
    const Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        unknownService("UXService::isResident", m_name);
    // Having a path value, even an empty one, is what counts as resident.
    return hasValue(table, recordName("path", n));
}

bool UXService::isEnabled()
{
    ServiceLockHold hold(m_instance.c_str());
    const Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        unknownService("UXService::isEnabled", m_name);
    const char* enabled = getValue(table, recordName("enabled", n));
    // A record without the value counts as enabled; any text other than "1" counts as disabled.
    return enabled == nullptr || strcmp(enabled, "1") == 0;
}

// Returns the arguments in number order, up to the first gap. A record without arguments gives an
// empty list.
std::list<std::string> UXService::getArgv()
{
    ServiceLockHold hold(m_instance.c_str());
    const Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        unknownService("UXService::getArgv", m_name);
    std::list<std::string> argv;
    for (int m = 0;; ++m) {
        const char* value = getValue(table, argumentName(n, m));
        if (value == nullptr)
            break;
        argv.push_back(value);
    }
    return argv;
}

void UXService::setEnabled(bool enabled)
{
    ServiceLockHold hold(m_instance.c_str());
    Table table = load(m_instance.c_str());
    const int n = getSvcRecNum(table, false);
    if (n == -1)
        unknownService("UXService::setEnabled", m_name);
    table[recordName("enabled", n)] = enabled ? "1" : "0";
    // Both saves are needed: this one covers records with a path in the resident key, the next one
    // all records in the runtime key. In the single-key layout this call does nothing and the next
    // writes the resident key.
    saveResident(table, m_instance.c_str());
    saveRuntime(table, m_instance.c_str());
}

// Registers the service or overwrites its record. An existing record keeps its number but gets a
// new sid, path and argument list; its enabled and run-time values stay as they were.
void UXService::create(const char* path, char** argv)
{
    ServiceLockHold hold(m_instance.c_str());
    Table table = load(m_instance.c_str());
    int n = getSvcRecNum(table, false);
    if (n == -1)
        n = getFreeRecNum(table);
    table[recordName("name", n)] = m_name;
    char sid[32];
    snprintf(sid, sizeof sid, "%lld", getUniqueSID(table));
    table[recordName("sid", n)] = sid;
    // A null path is stored as an empty value, so a record made here is always resident.
    table[recordName("path", n)] = path != nullptr ? path : "";
    // Old arguments go first. If three were stored and one is given now, numbers 1 and 2 would
    // otherwise remain and getArgv would return them as well.
    for (int m = 0; table.erase(argumentName(n, m)) != 0; ++m) {
    }
    // argv must end with a null pointer; a null argv means no arguments.
    for (int m = 0; argv != nullptr && argv[m] != nullptr; ++m)
        table[argumentName(n, m)] = argv[m];
    saveResident(table, m_instance.c_str());
    saveRuntime(table, m_instance.c_str());
}

std::string UXService::getDescription() const
{
    // The table's keys are in upper case, so the lookup ignores the case of the name: "ywd" finds
    // "Communications Service", which is returned after the product name.
    const CZeString upper = CZeString(m_name.c_str()).ToUpper();
    auto it = description_mapping.find(upper.c_str());
    if (it == description_mapping.end())
        return "*** Not resident ***";
    return getProductName(m_instance.c_str()) + " " + it->second;
}

std::string UXService::getProductName(const char* instance)
{
    YwRegKey key(true);
    key.open((std::string("Orvanta/") + resolve(instance) + "/Base").c_str(), false);
    const char* value = key.getValue("sProductName");
    return value != nullptr ? value : "";
}

// Finds the record by process id instead of by name and renames the first match. Without a match
// no name changes and the table is written back as loaded.
void UXService::renameService(int pid, const char* newName, const char* instance)
{
    const std::string focus = resolve(instance);
    const char* resolved = focus.c_str();
    ServiceLockHold hold(resolved);
    Table table = load(resolved);
    std::string kind;
    int record, argument;
    for (const auto& pair : table) {
        if (parseRecordValueName(pair.first, kind, record, argument) && kind == "pid" &&
            atol(pair.second.c_str()) == pid) {
            std::string name = newName != nullptr ? newName : "";
            for (char& c : name) {
                if (c == '\n')
                    c = ' ';
            }
            // This may insert into the table being walked, so the loop must end right after this
            // record.
            table[recordName("name", record)] = name;
            // Without a path the record has no place in the resident key, so only the runtime save
            // below applies.
            if (hasValue(table, recordName("path", record)))
                saveResident(table, resolved);
            break;
        }
    }
    saveRuntime(table, resolved);
}
