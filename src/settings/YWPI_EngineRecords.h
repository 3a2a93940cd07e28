#pragma once
#include <list>
#include <string>
#include <vector>

#include "registry/YWPlatformInfo.h"

// The values the engine and service records keep in their own keys, shared by their classes.
// Every operation gives 0 or -1; a failed registry operation copies the reader's code into code.
namespace ywpi_records {

// True (error code -1) unless name is one plain key component: a record's key must not reach
// another key.
bool refused(const std::string& name, long long& code);

// Three values in order, as texts of the full unsigned number (asText) or as 32-bit numbers;
// the first failure stops.
int setTriple(YWPlatformInfo* reader, long long& code, const std::string& key, const char* const names[3],
              const unsigned long values[3], bool asText);
// Read in the same order; a text that is not an unsigned decimal number that fits leaves its
// output unchanged.
int getTriple(YWPlatformInfo* reader, long long& code, const std::string& key, const char* const names[3],
              unsigned long* values[3], bool asText);
// A 32-bit number: only the low 32 bits are stored, read back sign-extended.
int setNumber(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name, long value);
// The number, or -1 when it cannot be read.
long getNumber(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name);
// 0 with out set to the number, -1 with out set to -1.
int getInt(YWPlatformInfo* reader, long long& code, const std::string& key, const char* name, int& out);
// The whole key with its subtree.
int createKey(YWPlatformInfo* reader, long long& code, const std::string& key);
int deleteKey(YWPlatformInfo* reader, long long& code, const std::string& key);
// The sub-key names of key read as signed decimals (0 for a name that is not one), in listed
// order; -1 with ids empty when the key cannot be listed.
template <typename Id>
int subKeyIds(YWPlatformInfo* reader, long long& code, const std::string& key, std::vector<Id>& ids)
{
    ids.clear();
    std::list<std::string> names;
    if (!reader->getSubKeys(key.c_str(), &names)) {
        code = reader->getLastErrorCode();
        return -1;
    }
    for (const std::string& name : names)
        ids.push_back(static_cast<Id>(strtol(name.c_str(), nullptr, 10)));
    return 0;
}

} // namespace ywpi_records
