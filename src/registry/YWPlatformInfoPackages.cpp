// Installed packages and update lists: which packages the installer recorded, and each package's
// patch list (highest service pack, additional and missing updates).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "debuglog/EvDebug.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace {

// Keys are formed in 1,024-byte buffers: room for "~Updates/" and for "/ServicePacks".
const size_t kMaxPackageName = 1014;
// 1010 characters, the 13 of "/ServicePacks" and the NUL make exactly 1024. As "~Updates/" takes
// 9, a package name of 1002 to 1014 characters passes the test in getPatchList but stops at this
// one, and its list stays empty.
const size_t kMaxUpdateKey = 1010;
// A service-pack name or update list this long does not fit its buffer; it is skipped, not cut.
const size_t kTextBuffer = 1024;

const int kFullMediaAgent = 1301;
const int kCoreMediaAgent = 1305;

struct NamedPackage {
    const char* name;
    const char* key;
};

const NamedPackage kNamedPackages[] = {
    {"YWOvBase", "~Updates/Hubclient"},
    {"YWOvSDM", "~Updates/SDM"},
    {"YWOvQRA", "~Updates/QRAgent"},
    {"YWOvMA", "~Updates/MediaAgent"},
};

// Several types may share a key, as 1 and 17 do, but a type should have one row: keyOfType returns
// the first that fits.
struct TypedPackage {
    int type;
    const char* key;
};

// Application types (by the stream wrapper's numbering) and further package numbers.
const TypedPackage kTypedPackages[] = {
    {1, "~Updates/YWOvPLY"},       {17, "~Updates/YWOvPLY"},     {18, "~Updates/YWOvPLY"},
    {19, "~Updates/YWOvPLY"},      {20, "~Updates/YWOvPLY"},     {21, "~Updates/YWOvPLY"},
    {29, "~Updates/YWOvPLY"},      {36, "~Updates/YWOvPLY"},     {63, "~Updates/YWOvPLY"},
    {64, "~Updates/YWOvPLY"},      {74, "~Updates/YWOvPLY"},     {2, "~Updates/YWOvOrPLY"},
    {22, "~Updates/YWOvOrPLY"},    {23, "~Updates/YWOvOrPLY"},   {3, "~Updates/YWOvIfPLY"},
    {5, "~Updates/YWOvSybPLY"},    {25, "~Updates/YWOvProxyPLY"}, {48, "~Updates/SDM"},
    {50, "~Updates/QRAgent"},      {51, "~Updates/YWOvLndbPLY"}, {77, "~Updates/YWOvLndbPLY"},
    {61, "~Updates/YWOvOrSAP"},    {62, "~Updates/YWOvDB2"},     {66, "~Updates/YWOvFSDM"},
    {79, "~Updates/YWOvSAPMAXDB"}, {86, "~Updates/YWOvOES"},     {1001, "~Updates/Hubclient"},
    {1002, "~Updates/MediaAgent"}, {1003, "~Updates/YWOvNAS"},   {1004, "~Updates/YWOvNRS"},
    {1005, "~Updates/YWOvCM"},     {1007, "~Updates/YWOvTelk"},
};

const char* keyOfType(int type)
{
    for (const TypedPackage& row : kTypedPackages)
        if (row.type == type)
            return row.key;
    // An unknown type has no key, and getPatchList then returns an empty text.
    return nullptr;
}

// A decimal number as atoi reads it, held to int without overflow.
int decimal(const char* text)
{
    errno = 0;
    long n = strtol(text, nullptr, 10);
    // strtol already stops at the limits of long; these tests bring a wider long down to int. Text
    // without leading digits gives 0.
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

// The service-pack number of a value name: the text after "_SP"; a name without it ranks as 0.
int servicePackNumber(const char* name)
{
    // "A_SP12" gives 12. The number is compared as a number, so service pack 10 ranks above 9.
    const char* sp = strstr(name, "_SP");
    return sp != nullptr ? decimal(sp + 3) : 0;
}

// The text after the last "_" of a name, or null when it has none.
const char* updateNumberText(const std::string& name)
{
    // "U_103" gives "103". The pointer leads into name itself and is valid only while that string
    // lives unchanged.
    std::string::size_type underscore = name.rfind('_');
    return underscore == std::string::npos ? nullptr : name.c_str() + underscore + 1;
}

void packagesFromNames(const std::list<std::string>& names, std::vector<int>& packages, bool skipZero)
{
    for (const std::string& name : names) {
        int number = 0;
        // Only leading digits count, so "702abc" is taken as 702, and a name that does not start
        // with a number becomes 0.
        if (sscanf(name.c_str(), "%d", &number) != 1)
            number = 0;
        // The list for one client drops such zeros, while GetListOfInstalledPackages keeps them.
        if (skipZero && number == 0)
            continue;
        packages.push_back(number);
    }
}

} // namespace

bool YWPlatformInfo::GetListOfInstalledPackages(std::vector<int>& packages)
{
    packages.clear();
    std::list<std::string> names;
    if (!getSubKeys("Installer/Subsystems", &names))
        return false;
    packagesFromNames(names, packages, false);
    return true;
}

bool YWPlatformInfo::GetListOfInstalledPackagesOnVM(const char* client, std::vector<int>& packages)
{
    packages.clear();
    if (!YwRegKey::isPlainComponent(client))
        return invalid("YWPlatformInfo::GetListOfInstalledPackagesOnVM");
    std::list<std::string> names;
    if (!getSubKeys((std::string("Installer") + "/Machines/" + client + "/Subsystems").c_str(), &names))
        return false;
    packagesFromNames(names, packages, true);
    return true;
}

bool YWPlatformInfo::IsThisPackageInstalled(int package)
{
    char section[64];
    snprintf(section, sizeof(section), "Installer\\Subsystems\\%d", package);
    unsigned long installed = 0;
    // The stored number must be exactly 1; a missing value or any other number means not
    // installed.
    return getNumber(section, "nINSTALL", &installed) && installed == 1;
}

bool YWPlatformInfo::IsCoreMAInstalled() { return IsThisPackageInstalled(kCoreMediaAgent); }

bool YWPlatformInfo::IsFullMAInstalled() { return IsThisPackageInstalled(kFullMediaAgent); }

// The returned text is m_patchList itself, so the next call of either overload on this object
// overwrites it. A null or overlong name gives an empty text.
const char* YWPlatformInfo::getPatchList(char* packageName)
{
    m_patchList.clear();
    const char* name = packageName != nullptr ? packageName : "";
    if (packageName != nullptr && strlen(packageName) <= kMaxPackageName) {
        std::string key;
        for (const NamedPackage& row : kNamedPackages)
            if (strcasecmp(row.name, packageName) == 0)
                key = row.key;
        // A name outside the table is used directly as the key name under "~Updates/".
        if (key.empty())
            key = std::string("~Updates/") + packageName;
        GetPatchSPFromReg(&key[0]);
    }
    EvDebug(nullptr).Debug("YWPlatformInfo::getPatchList", "PatchList - Pkgname=%s, PatchString=%s", name,
                           m_patchList.c_str());
    return m_patchList.c_str();
}

const char* YWPlatformInfo::getPatchList(int type)
{
    m_patchList.clear();
    if (const char* key = keyOfType(type)) {
        // The reader takes a non-const char*, so the table's constant text is copied into a string
        // first.
        std::string updateKey(key);
        GetPatchSPFromReg(&updateKey[0]);
    }
    if (m_logErrors)
        EvDebug(nullptr).Debug("YWPlatformInfo::getPatchList", "PatchList - platformType=%d, PatchString=%s", type,
                               m_patchList.c_str());
    return m_patchList.c_str();
}

// Chooses between two forms of list. With a readable "/ServicePacks" key the text names the
// highest service pack and how the updates differ from it; without one it is a plain comma list
// from GetPatchesOnly.
void YWPlatformInfo::GetPatchSPFromReg(char* updateKey)
{
    if (updateKey == nullptr || strlen(updateKey) > kMaxUpdateKey)
        return;
    std::string servicePacks = std::string(updateKey) + "/ServicePacks";
    char highest[kTextBuffer] = {};
    char updates[kTextBuffer] = {};
    if (!GetHighestSPAndItsPatches(&servicePacks[0], highest, updates)) {
        GetPatchesOnly(updateKey);
        return;
    }
    // "A_SP5" becomes "ServicePack:5". UpdatePatchList appends to this text, so it has to be set
    // first.
    if (const char* sp = strstr(highest, "_SP"))
        m_patchList = std::string("ServicePack:") + (sp + 3);
    UpdatePatchList(updateKey, updates);
}

// Both output buffers must hold kTextBuffer bytes, as the copies rely on that size. True means the
// key was read, not that a service pack was found; in that case the outputs stay as the caller set
// them.
bool YWPlatformInfo::GetHighestSPAndItsPatches(char* servicePacksKey, char* highest, char* updates)
{
    if (servicePacksKey == nullptr || highest == nullptr || updates == nullptr)
        return invalid("YWPlatformInfo::GetHighestSPAndItsPatches");
    std::map<std::string, std::string> values;
    if (!getRegValues(servicePacksKey, &values))
        return false;
    bool taken = false;
    for (const auto& value : values) {
        if (YwRegKey::isFiller(value.first) || value.first.size() >= kTextBuffer ||
            value.second.size() >= kTextBuffer)
            continue;
        // The first usable entry is taken whatever its rank, and a later one must rank strictly
        // higher. The map is in text order, so "A_SP10" comes before "A_SP9"; the numeric test
        // keeps 10.
        if (taken && servicePackNumber(value.first.c_str()) <= servicePackNumber(highest))
            continue;
        memcpy(highest, value.first.c_str(), value.first.size() + 1);
        memcpy(updates, value.second.c_str(), value.second.size() + 1);
        taken = true;
    }
    return true;
}

bool YWPlatformInfo::GetPatchesOnly(char* updateKey)
{
    std::map<std::string, std::string> values;
    if (updateKey == nullptr || !getRegValues(updateKey, &values))
        return false;
    for (const auto& value : values) {
        const char* number = updateNumberText(value.first);
        // Names without "_" carry no update number, and obsoleted or prevented updates are left
        // out. "U_101" and "U_102" give "101,102".
        if (number == nullptr || value.second.find("Obsoleted") != std::string::npos ||
            value.second.find("Prevented") != std::string::npos)
            continue;
        if (!m_patchList.empty())
            m_patchList += ",";
        m_patchList += number;
    }
    return true;
}

// Compares the updates under the key with those the service pack contains. With "101,102" in the
// pack and U_101 and U_103 under the key, ";AdditionalUpdates:103;MissingUpdates:102" is appended
// to m_patchList.
bool YWPlatformInfo::UpdatePatchList(char* updateKey, char* servicePackUpdates)
{
    std::map<std::string, std::string> values;
    if (updateKey == nullptr || !getRegValues(updateKey, &values))
        return false;
    std::set<long> inServicePack;
    for (const char* p = servicePackUpdates != nullptr ? servicePackUpdates : ""; *p != '\0';) {
        // Any character that is not a digit separates numbers, so commas, blanks and other text
        // are skipped alike.
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        char* end = nullptr;
        inServicePack.insert(strtol(p, &end, 0));
        p = end > p ? end : p + 1;
    }
    std::set<long> present;
    std::string additional;
    for (const auto& value : values) {
        const char* number = updateNumberText(value.first);
        if (number == nullptr)
            continue;
        long n = decimal(number);
        // An obsoleted update is noted as present, so it is reported neither as additional nor as
        // missing.
        if (value.second.find("Obsoleted") != std::string::npos || inServicePack.count(n) != 0) {
            present.insert(n);
            continue;
        }
        additional += additional.empty() ? "AdditionalUpdates:" : ",";
        // The text from the value name is used, not the parsed number, so leading zeros survive.
        additional += number;
    }
    if (!additional.empty())
        m_patchList += ";" + additional;
    std::string missing;
    // The set yields each number once and in ascending order, whatever the order in the service
    // pack's text.
    for (long n : inServicePack) {
        if (present.count(n) != 0)
            continue;
        char text[32];
        // Missing updates have only a number, so it is padded to three digits: 7 is written as
        // "007".
        snprintf(text, sizeof(text), "%03ld", n);
        missing += missing.empty() ? "MissingUpdates:" : ",";
        missing += text;
    }
    if (!missing.empty())
        m_patchList += ";" + missing;
    return true;
}
