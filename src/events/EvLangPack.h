#pragma once
// The language pack: one prebuilt file of sorted tables, read whole once per process and
// searched in place, that holds translations of catalog messages by catalog number, key, the
// English text it translates and locale. Integers are in the reading host's byte order.
#include <cstdint>
#include <string>

// The directory prefix of the pack file (it must end with a slash); meant for start-up,
// before the first look-up, after which it has no effect.
void setlangPackPath(const char* prefix);
// The directory of the library's own file followed by a slash.
std::string getLangPackPath();
std::string getLangPackFileName();
// Reads and checks the pack; its first word, or null when the file is missing or invalid.
const uint32_t* loadLangPack();
// The same pointer, loading on the first call only.
const uint32_t* getLangPackPtr();
// The translation of the message of that key and English text into a locale, or null.
const char* lookupLangStringInLangPack(int catalog, int localeId, int argCount, const std::string& english,
                                       const std::string& key);
// The same with the fallbacks of locale 2 to 6 and 3 to 8.
const char* getStringFromLangPack(int catalog, int localeId, int argCount, const std::string& english,
                                  const std::string& key);
