/*
 * Reads and writes registry records for callers that want a plain result, with the error kept
 * apart in code. When a reader call fails, its last error goes into code and -1 is returned; a
 * success leaves code untouched. A record of three values can be held as numbers or as decimal
 * text and must be read in the form it was written.
 */
#include "settings/YWPI_EngineRecords.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "registry/YwRegKey.h"

namespace ywpi_records {

namespace {
int failed(YWPlatformInfo* reader, long long& code)
{
    code = reader->getLastErrorCode();
    return -1;
}
// Drops the sign by keeping the low 32 bits: -1 becomes 4294967295.
unsigned long low32(long value) { return static_cast<unsigned long>(static_cast<uint32_t>(value)); }
} // namespace

// True means the name must not go into a key; code is set here because the reader was not asked.
bool refused(const std::string& name, long long& code)
{
    if (YwRegKey::isPlainComponent(name.c_str()))
        return false;
    code = -1;
    return true;
}

int setTriple(YWPlatformInfo* reader, long long& code, const std::string& key, const char* const names[3],
              const unsigned long values[3], bool asText)
{
    for (int i = 0; i < 3; ++i) {
        // The number form alone is cut to 32 bits: with a 64-bit unsigned long, 4294967301 is
        // stored in full as text but as 5 as a number.
        bool ok = asText ? reader->setString(key.c_str(), names[i], std::to_string(values[i]).c_str())
                         : reader->setNumber(key.c_str(), names[i], values[i] & 0xFFFFFFFFul);
        if (!ok)
            return failed(reader, code);
    }
    return 0;
}

int getTriple(YWPlatformInfo* reader, long long& code, const std::string& key, const char* const names[3],
              unsigned long* values[3], bool asText)
{
    // A failed read ends the loop, and outputs filled before it keep their new numbers.
    for (int i = 0; i < 3; ++i) {
        if (!asText) {
            if (!reader->getNumber(key.c_str(), names[i], values[i]))
                return failed(reader, code);
            continue;
        }
        std::string text;
        if (!reader->getString(key.c_str(), names[i], &text))
            return failed(reader, code);
        // A text that is not a number of the type (a pid of 10^26, an empty text) leaves the
        // output as it was, logged once; never a saturated or cut number.
        const std::string section = YWPlatformInfo::sectionNameToKey(key.c_str());
        unsigned long long number = 0;
        if (reader->parseRegNumber(section.c_str(), names[i], text.c_str(), 10, ULONG_MAX, &number))
            *values[i] = static_cast<unsigned long>(number);
    }
    return 0;
}

int setNumber(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name, long value)
{
    return reader->setNumber(key.c_str(), name, low32(value)) ? 0 : failed(reader, code);
}

long getNumber(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name)
{
    unsigned long number = 0;
    if (!reader->getNumber(key.c_str(), name, &number))
        return failed(reader, code);
    return static_cast<long>(number);
}

int getInt(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name, int& out)
{
    // Set first so that a failed read leaves -1. A stored 4294967295 also ends as -1 in a 32-bit
    // int, so the return value has to tell them apart.
    out = -1;
    unsigned long number = 0;
    if (!reader->getNumber(key.c_str(), name, &number))
        return failed(reader, code);
    out = static_cast<int>(static_cast<long>(number));
    return 0;
}

int createKey(YWPlatformInfo* reader, long long& code, const std::string& key)
{
    return reader->createRegKey(YWPlatformInfo::sectionNameToKey(key.c_str()).c_str()) ? 0 : failed(reader, code);
}

int deleteKey(YWPlatformInfo* reader, long long& code, const std::string& key)
{
    return reader->delRegKey(YWPlatformInfo::sectionNameToKey(key.c_str()).c_str()) ? 0 : failed(reader, code);
}

} // namespace ywpi_records
