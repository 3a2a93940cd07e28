// Machine and central-server identity of YWPlatformInfo: the platform type, the physical machine
// name and the central server's names as seen from each role.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/YwHostNamePacking.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace {

const char kInvalidBuffer[] = "Invalid buffer passed as input.";
const char kInvalidType[] = "Invalid platform type.";
const char kHubmaster[] = "Hubmaster";
// Central-server values are read through a buffer of this size: up to 255 characters whole.
const int kNameBuffer = 256;
// Bits 0 to 5, 7 and 8 are accepted. Bit 6 (0x40) or anything from 0x200 up makes
// getYWPlatformType reject the whole value.
const unsigned long kValidTypes = 0x1BF;

// The section read for a remote pellarum; false when the name cannot be one key component.
bool remoteSection(const std::string& remote, const char* section, std::string& out)
{
    // No remote name means the local section, used as it stands.
    if (remote.empty()) {
        out = section;
        return true;
    }
    if (!YwRegKey::isPlainComponent(remote.c_str()))
        return false;
    // For remote "r1" and section "Plynth" this gives "RemoteHubmasters\r1\Plynth".
    out = "RemoteHubmasters\\" + remote + "\\" + section;
    return true;
}

// Cuts silently where a full copy does not fit: "server" into 5 bytes becomes "serv". The size
// must be at least 1, which the callers test beforehand.
void copyCut(const char* text, char* buffer, int size)
{
    size_t length = strlen(text);
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

} // namespace

// Returns the role bits, or 0 when the number is missing or holds a bit outside kValidTypes.
// Callers treat 0 as failure.
unsigned long YWPlatformInfo::getYWPlatformType()
{
    unsigned long type = 0;
    if (!getNumber("Base", "nPLATTYPE", &type))
        return 0;
    // Bit 1 brings bit 8 with it, so a stored 1 is returned as 9 and a stored 3 as 11.
    if (type & 1)
        type |= 8;
    if ((type & ~kValidTypes) != 0) {
        logError("getYWPlatformType", kInvalidType);
        return 0;
    }
    return type;
}

// The first non-empty name is kept in m_physicalMachine and returned from then on, so this object
// does not notice a later registry change. The pointer belongs to that member and must not be
// freed or used after the object is gone.
const char* YWPlatformInfo::getPhysicalMachine()
{
    if (!m_physicalMachine.empty())
        return m_physicalMachine.c_str();
    std::string name;
    bool ok;
    // Bit 1 is tested before bit 16, so it decides when both are set. A type of 0, from a failed
    // read, ends at the physical node name.
    if (getYWPlatformType() & 1)
        ok = getString(kHubmaster, "sCSCLIENTNAME", &name);
    else if (getYWPlatformType() & 16)
        ok = getString("Hubnet", "sZNETNAME", &name);
    else
        ok = getString("", "sPhysicalNodeName", &name);
    if (ok)
        m_physicalMachine = name;
    return m_physicalMachine.c_str();
}

int YWPlatformInfo::getBinarySetId()
{
    std::string text;
    if (!getString("", "sBinarySetID", &text))
        return 0;
    // Text that does not start with a number gives 0, the same answer as a missing value. The
    // range test comes before the cast: where long has 64 bits, "3000000000" gives 0 and not a
    // wrapped number.
    long id = strtol(text.c_str(), nullptr, 10);
    if (id > INT_MAX || id < INT_MIN)
        return 0;
    return static_cast<int>(id);
}

const char* YWPlatformInfo::getVMName(const char*)
{
    return "";
}

bool YWPlatformInfo::findHubserverHostName(char* buffer, int size)
{
    const char* kFunction = "findHubserverHostName";
    if (buffer == nullptr) {
        logError(kFunction, kInvalidBuffer);
        return false;
    }
    unsigned long type = getYWPlatformType();
    if (type == 0)
        return false;
    char value[kNameBuffer] = {};
    bool ok;
    // The bits are tried in the order 1, 2, 4 and the first one set decides: type 11 reads the
    // Hubmaster section alone. For bits 2 and 4 that section is the second choice, when their own
    // has no readable value. A type with none of the three, such as 16, is an error.
    if (type & 1)
        ok = getString(kHubmaster, "sCSHOSTNAME", value, kNameBuffer);
    else if (type & 2)
        ok = getString("MediaAgent", "sCSHOSTNAME", value, kNameBuffer) ||
             getString(kHubmaster, "sCSHOSTNAME", value, kNameBuffer);
    else if (type & 4)
        ok = getString("Plynth", "sCSHOSTNAME", value, kNameBuffer) ||
             getString(kHubmaster, "sCSHOSTNAME", value, kNameBuffer);
    else {
        logError(kFunction, kInvalidType);
        return false;
    }
    if (!ok)
        return false;
    size_t length = strlen(value);
    // Unlike findHubserverClientName, a name that does not fit is refused and not cut, and the
    // caller's buffer is left untouched.
    if (size <= 0 || length + 1 > static_cast<size_t>(size)) {
        logError(kFunction, kInvalidBuffer);
        return false;
    }
    memcpy(buffer, value, length + 1);
    return true;
}

bool YWPlatformInfo::findHubserverClientName(char* buffer, int size, std::string remote)
{
    const char* kFunction = "findHubserverClientName";
    if (buffer == nullptr || size < 1) {
        logError(kFunction, kInvalidBuffer);
        return false;
    }
    unsigned long type = getYWPlatformType();
    if (type == 0)
        return false;
    const char* role;
    bool fallback = true;
    if (type & 1) {
        role = kHubmaster;
        // The role section is already the Hubmaster one, so a second read would only repeat the
        // first.
        fallback = false;
    } else if (type & 2) {
        role = "MediaAgent";
    } else if (type & 4) {
        role = "Plynth";
    } else {
        logError(kFunction, kInvalidType);
        return false;
    }
    std::string section, fallbackSection;
    // Both paths are formed before anything is read, so a remote name that is not a plain
    // component is refused even where the fallback would not be used.
    if (!remoteSection(remote, role, section) || !remoteSection(remote, kHubmaster, fallbackSection))
        return invalid(kFunction);
    char value[kNameBuffer] = {};
    // On type 2 with remote "r1" this tries "RemoteHubmasters\r1\MediaAgent", then
    // "RemoteHubmasters\r1\Hubmaster".
    if (!getString(section.c_str(), "sCSCLIENTNAME", value, kNameBuffer) &&
        !(fallback && getString(fallbackSection.c_str(), "sCSCLIENTNAME", value, kNameBuffer)))
        return false;
    copyCut(value, buffer, size);
    return true;
}

bool YWPlatformInfo::findHubserverClientName(char* buffer, int size)
{
    return findHubserverClientName(buffer, size, std::string());
}

bool YWPlatformInfo::findHubserverHostNameMangled(std::string& out)
{
    // One byte more than the read buffer inside the two finders, so a value they read is neither
    // refused nor cut here.
    char host[kNameBuffer + 1] = {};
    char client[kNameBuffer + 1] = {};
    if (!findHubserverHostName(host, sizeof(host)) || !findHubserverClientName(client, sizeof(client)))
        return false;
    out = MangleHostName(host, client, 8400, 8402);
    return true;
}

bool YWPlatformInfo::findHubserverHostNameMangled(char* buffer, int size)
{
    std::string mangled;
    if (buffer == nullptr || size < 1 || !findHubserverHostNameMangled(mangled))
        return false;
    // A mangled name longer than the buffer is cut and still reported as success; the string
    // overload gives it whole.
    copyCut(mangled.c_str(), buffer, size);
    return true;
}

bool YWPlatformInfo::findHubserverGUID(std::string& out)
{
    return getString(kHubmaster, "sCSGUID", &out);
}

// Common reader of the named getters. The platform type must share a bit with roleMask, then the
// role's own section is tried before the fallback one. The caller name serves only the error
// messages.
bool YWPlatformInfo::getIdentifiedSystemName(const char* caller, unsigned long roleMask, char* buffer, int size,
                                             const char* section, const char* value, const char* fallbackSection,
                                             const char* fallbackValue, std::string remote)
{
    // The buffer must hold 256 bytes however short the name is. That is the size of the local read
    // buffer, so the final copy needs no length test of its own.
    if (buffer == nullptr || size < kNameBuffer) {
        logError(caller, kInvalidBuffer);
        return false;
    }
    unsigned long type = getYWPlatformType();
    if (type == 0)
        return false;
    if ((type & roleMask) == 0) {
        logError(caller, kInvalidType);
        return false;
    }
    std::string first, second;
    if (!remoteSection(remote, section, first) || !remoteSection(remote, fallbackSection, second))
        return invalid(caller);
    char read[kNameBuffer] = {};
    if (!getString(first.c_str(), value, read, kNameBuffer) &&
        !getString(second.c_str(), fallbackValue, read, kNameBuffer))
        return false;
    memcpy(buffer, read, strlen(read) + 1);
    return true;
}

bool YWPlatformInfo::getIdentifiedSystemName(const char* caller, unsigned long roleMask, char* buffer, int size,
                                             const char* section, const char* value, const char* fallbackSection,
                                             const char* fallbackValue)
{
    return getIdentifiedSystemName(caller, roleMask, buffer, size, section, value, fallbackSection, fallbackValue,
                                   std::string());
}

// The named central-server getters: each one fixed call of the common reader.
#define YW_CENTRAL_SERVER_NAME(Name, mask, section, value)                                                     \
    bool YWPlatformInfo::Name(char* buffer, int size, std::string remote)                                      \
    {                                                                                                          \
        return getIdentifiedSystemName(#Name, mask, buffer, size, section, value, kHubmaster, value, remote); \
    }                                                                                                          \
    bool YWPlatformInfo::Name(char* buffer, int size) { return Name(buffer, size, std::string()); }

// Each line defines two overloads, with and without a remote name, and the getter's own name
// becomes the caller in the log. A getter answers for its own role alone: getMediaAgentCSHostName
// on type 4 logs an invalid type and returns false, where findHubserverHostName would pick the
// section by type. For the Hubmaster getters both sections are the same, so the fallback repeats
// the read.
YW_CENTRAL_SERVER_NAME(getHubserverHostName, 1, kHubmaster, "sCSHOSTNAME")
YW_CENTRAL_SERVER_NAME(getHubclientCSHostName, 4, "Plynth", "sCSHOSTNAME")
YW_CENTRAL_SERVER_NAME(getMediaAgentCSHostName, 2, "MediaAgent", "sCSHOSTNAME")
YW_CENTRAL_SERVER_NAME(getHubserverClientName, 1, kHubmaster, "sCSCLIENTNAME")
YW_CENTRAL_SERVER_NAME(getHubserverDisplayName, 1, kHubmaster, "sCSDISPLAYNAME")
YW_CENTRAL_SERVER_NAME(getHubclientCSClientName, 4, "Plynth", "sCSCLIENTNAME")
YW_CENTRAL_SERVER_NAME(getMediaAgentCSClientName, 2, "MediaAgent", "sCSCLIENTNAME")

#undef YW_CENTRAL_SERVER_NAME
