// Stored passwords of YWPlatformInfo: protected texts read into and written from a YWPassword,
// conversions between the stored forms, and the network password of the machine's role. Clear
// passwords stay in the holder and in zeroed buffers; messages name the section and value only.
#include <cstring>
#include <string>

#include "crypto/YWPassword.h"
#include "registry/YWPlatformInfo.h"

namespace {

// Sized as a constant because the zeroing in the destructor and the length handed to YWPassword
// both depend on it; change it together with kUsable.
const size_t kTextBuffer = 2049; // protected texts: 2048 characters and the NUL
// Given to YWPassword as the room available, one less than the buffer, so the last byte keeps its
// initial zero and a text of full length still ends in a NUL.
const unsigned long kUsable = 2048;

// A zeroed buffer for a protected text, zeroed again when released.
struct TextBuffer {
    char bytes[kTextBuffer] = {};
    // explicit_bzero rather than memset, because a compiler may drop a memset on memory that is
    // about to go out of scope. Running in the destructor covers the early error returns as well.
    ~TextBuffer() { explicit_bzero(bytes, sizeof(bytes)); }
};

// Section and name as the public accessors take them, without the leading "~", which
// sectionNameToKey adds.
struct PasswordValue {
    const char* section;
    const char* name;
};

// The fixed locations that UpdateSavedPasswordsToLatestVersion visits. A name may recur under
// several sections, as pCSNETPWD does, and each pair is a separate value. A password stored at a
// new fixed place needs an entry here, or that update passes it by.
const PasswordValue kStoredPasswords[] = {
    {"Database", "pACCESS"},
    {"Database", "pEXECACCESS"},
    {"Database", "pDM2ACCESS"},
    {"Database", "pDM2EXECACCESS"},
    {"Database", "pWFACCESS"},
    {"Database", "pWFEXECACCESS"},
    {"Database", "pCLOUDACCESS"},
    {"Database", "pCLOUDEXECACCESS"},
    {"Database", "pLGACCESS"},
    {"Database", "pLGEXECACCESS"},
    {"Database", "pGraphAccess"},
    {"Database", "pPostgreSQLAccess"},
    {"Database", "pMongoAccess"},
    {"Database", "pCNSACCESS"},
    {"Database", "sSQLAccess"},
    {"__Cache", "pMongoAccess"},
    {"Session", "pCntInfo"},
    {"Session", "pCSNETPWD"},
    {"MediaAgent", "pCSNETPWD"},
    {"Plynth", "pCSNETPWD"},
    {"Plynth", "pMongoDbqvfsSharePassword"},
    {"Plynth", "pMongoSSLClientPEMKeyPassword"},
    {"Plynth", "Lukspassphrase"},
    {"FileSystemAgent", "sRegisterLocaluser"},
    {"FileSystemAgent", "sREGISTERMEUSER"},
};

std::string code(unsigned long long error)
{
    return std::to_string(error);
}

} // namespace

// Writes the protected form that the object already holds, so no clear text passes through here.
// An object without a password is refused, which means this method cannot be used to blank a
// stored value.
bool YWPlatformInfo::setPassword(const char* section, const char* name, YWPassword* password)
{
    static const char kFunction[] = "setPassword";
    // The size is asked for in the same form that is extracted below; the null test has to come
    // first because the size call dereferences the pointer.
    if (password == nullptr || password->getEncPwdSize(YWPassword::kHeldForm) == 0) {
        logError(kFunction, "NULL or empty password object passed as input");
        return false;
    }
    TextBuffer text;
    unsigned long length = kUsable;
    if (!password->getEncPwd(text.bytes, &length, YWPassword::kHeldForm)) {
        logError(kFunction, "Failed to extract encrypted password from the YWPassword object.");
        return false;
    }
    return setRegString(sectionNameToKey(section).c_str(), name, text.bytes);
}

// Loads the stored text into the caller's object and leaves decoding to putEncPwd. False covers
// both a failed read and a text that putEncPwd rejects; this method logs just the second.
bool YWPlatformInfo::getPassword(const char* section, const char* name, YWPassword* password)
{
    static const char kFunction[] = "getPassword";
    if (password == nullptr) {
        logError(kFunction, "NULL password pointer passed as input.");
        return false;
    }
    std::string stored;
    if (!getRegStringImpl(sectionNameToKey(section).c_str(), name, &stored))
        return false;
    if (!password->putEncPwd(stored.c_str())) {
        // The null tests on name and section matter because appending a null char pointer to a
        // std::string is undefined behaviour.
        logError(kFunction, std::string("Failed to decrypt password") + " stored as field " + (name ? name : "") +
                                " under section " + (section ? section : "") + "]. Error[" +
                                code(password->getLastError()) + "].");
        return false;
    }
    return true;
}

// Gives the stored text converted to the V3 form. An empty value is a success with empty text. If
// the conversion fails, text still holds what was stored, so callers must check the result before
// using it.
bool YWPlatformInfo::getPasswordAsV3(const char* section, const char* name, std::string& text)
{
    if (!getString(section, name, &text))
        return false;
    if (text.empty())
        return true;
    YWPassword converter;
    TextBuffer converted;
    unsigned long length = kUsable;
    if (!converter.ConvertToV3(text.c_str(), converted.bytes, &length)) {
        logError("getPasswordAsV3", std::string("Failed to decrypt password stored in field [") +
                                        (name ? name : "") + "] under section[" + (section ? section : "") +
                                        "]. Error[" + code(converter.getLastError()) + "].");
        return false;
    }
    // The conversion wrote to a separate buffer because its input points into text; the result
    // replaces that input only now that it is complete.
    text = converted.bytes;
    return true;
}

// Takes a clear password, unlike setEncryptedPasswordAsV8, which expects one that is already
// protected. Nothing is written when the encryption fails, so the earlier value stays.
bool YWPlatformInfo::setPasswordAsV8(const char* section, const char* name, const char* clear)
{
    YWPassword protector;
    TextBuffer text;
    unsigned long length = kUsable;
    if (!protector.encryptV8(clear, text.bytes, &length)) {
        logError("setPasswordAsV8", std::string("Failed to encrypt password to be stored in field [") +
                                        (name ? name : "") + "] under section[" + (section ? section : "") +
                                        "]. Error[" + code(protector.getLastError()) + "].");
        return false;
    }
    return setString(section, name, text.bytes);
}

// Converts an already protected text to V8 and stores it. A failed conversion returns before the
// write, leaving the stored value as it was.
bool YWPlatformInfo::setEncryptedPasswordAsV8(const char* section, const char* name, const char* protectedText)
{
    // Null or empty input means there is no password: an empty value is stored without going
    // through the converter.
    if (protectedText == nullptr || *protectedText == '\0')
        return setString(section, name, "");
    YWPassword converter;
    TextBuffer text;
    unsigned long length = kUsable;
    if (!converter.ConvertToV8(protectedText, text.bytes, &length)) {
        logError("setEncryptedPasswordAsV8", std::string("Failed to encrypt password to be stored in field [") +
                                                 (name ? name : "") + "] under section[" +
                                                 (section ? section : "") + "]. Error[" +
                                                 code(converter.getLastError()) + "].");
        return false;
    }
    return setString(section, name, text.bytes);
}

// Collects the locations first, then goes through them one by one. The result of each rewrite is
// ignored, so one value that cannot be converted does not keep the rest from being handled.
void YWPlatformInfo::UpdateSavedPasswordsToLatestVersion()
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& v : kStoredPasswords)
        values.emplace_back(v.section, v.name);
    std::list<std::string> clients;
    // Each client under Machines has its own password, and client names are known only at run
    // time, so they cannot stand in the table. If the listing fails, the fixed entries are still
    // processed.
    if (getSubKeys("Machines", &clients)) {
        for (const auto& client : clients)
            values.emplace_back("Machines/" + client, "dJOBRESULTSDIR_Password");
    }
    const bool v8 = YWPassword::isV8EncryptionEnabled();
    for (const auto& v : values) {
        std::string stored;
        // Absent and empty values are skipped, so the update creates no new fields.
        if (!getString(v.first.c_str(), v.second.c_str(), &stored) || stored.empty())
            continue;
        // A rewrite happens only when the two flags differ; with V8 enabled, a text already in V8
        // is left untouched.
        if (v8 != YWPassword::isV8Password(stored.c_str()))
            setEncryptedPasswordAsV8(v.first.c_str(), v.second.c_str(), stored.c_str());
    }
}

// The checks before every network-password access: an object, a known platform type with a
// role of the mask.
static bool networkRoleReady(YWPlatformInfo& info, const char* function, unsigned long long roleMask,
                      YWPassword* password)
{
    if (password == nullptr) {
        info.logError(function, "Invalid buffer passed as input.");
        return false;
    }
    // Type 0 ends the check without a message here, while a type lacking the wanted role is
    // logged. The masks are single bits: type 6 passes for mask 4, since 6 & 4 is 4, but fails for
    // mask 1.
    unsigned long type = info.getYWPlatformType();
    if (type == 0)
        return false;
    if ((type & roleMask) == 0) {
        info.logError(function, "Invalid platform type.");
        return false;
    }
    return true;
}

bool YWPlatformInfo::getNetworkPassword(const char* function, unsigned long long roleMask, const char* section,
                                        YWPassword* password)
{
    if (!networkRoleReady(*this, function, roleMask, password))
        return false;
    // The role's own section comes first, and Session/pCntInfo is read only if that fails. A text
    // that cannot be decrypted counts as a failure too, so an error may be logged even though the
    // call then succeeds.
    return getPassword(section, "pCSNETPWD", password) || getPassword("Session", "pCntInfo", password);
}

// Picks the place to write so that getNetworkPassword, which looks in the role's section first,
// finds the new value.
bool YWPlatformInfo::setNetworkPassword(const char* function, unsigned long long roleMask, const char* section,
                                        YWPassword* password)
{
    if (!networkRoleReady(*this, function, roleMask, password))
        return false;
    if (roleMask == 1)
        return setPassword("Session", "pCntInfo", password);
    // The probe tests whether the role's section holds a readable password, using a separate
    // object so that the caller's new password is not overwritten. If Plynth/pCSNETPWD cannot be
    // read, the write goes to Session/pCntInfo, where the getter falls back as well.
    YWPassword probe;
    if (getPassword(section, "pCSNETPWD", &probe))
        return setPassword(section, "pCSNETPWD", password);
    return setPassword("Session", "pCntInfo", password);
}

bool YWPlatformInfo::getHubserverNetworkPassword(YWPassword* p)
{
    return getNetworkPassword("getHubserverNetworkPassword", 1, "Session", p);
}
bool YWPlatformInfo::getHubclientNetworkPassword(YWPassword* p)
{
    return getNetworkPassword("getHubclientNetworkPassword", 4, "Plynth", p);
}
bool YWPlatformInfo::getMediaAgentNetworkPassword(YWPassword* p)
{
    return getNetworkPassword("getMediaAgentNetworkPassword", 2, "MediaAgent", p);
}
bool YWPlatformInfo::setHubserverNetworkPassword(YWPassword* p)
{
    return setNetworkPassword("setHubserverNetworkPassword", 1, "Session", p);
}
bool YWPlatformInfo::setHubclientNetworkPassword(YWPassword* p)
{
    return setNetworkPassword("setHubclientNetworkPassword", 4, "Plynth", p);
}
bool YWPlatformInfo::setMediaAgentNetworkPassword(YWPassword* p)
{
    return setNetworkPassword("setMediaAgentNetworkPassword", 2, "MediaAgent", p);
}

// Chooses the location from the machine's own type instead of a role given by the caller. Bits are
// tested in the order 1, 2, 4, so a machine with several roles uses the first match: type 5 reads
// Session/pCntInfo and type 6 starts with MediaAgent.
bool YWPlatformInfo::findNetworkPassword(YWPassword* password)
{
    static const char kFunction[] = "findNetworkPassword";
    if (password == nullptr) {
        logError(kFunction, "Invalid YWPassword pointer passed as input.");
        return false;
    }
    unsigned long type = getYWPlatformType();
    if (type == 0)
        return false;
    if (type & 1)
        return getPassword("Session", "pCntInfo", password);
    const char* section = (type & 2) ? "MediaAgent" : (type & 4) ? "Plynth" : nullptr;
    if (section == nullptr) {
        logError(kFunction, "Invalid platform type.");
        return false;
    }
    // Same order as getNetworkPassword: the role's section, then the Session value.
    return getPassword(section, "pCSNETPWD", password) || getPassword("Session", "pCntInfo", password);
}

bool YWPlatformInfo::getValue(const std::string& section, const std::string& name, YWPassword& password)
{
    // The holder arrives as a reference, so the null branch of getPassword cannot be reached from
    // here.
    return getPassword(section.c_str(), name.c_str(), &password);
}

bool YWPlatformInfo::setValue(const std::string& section, const std::string& name, YWPassword& password)
{
    return setPassword(section.c_str(), name.c_str(), &password);
}
