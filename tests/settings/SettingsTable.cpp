/*
 * Defines the two markers that plant() recognises by address, not by their text.
 */
#include "SettingsTable.h"

namespace settingstest {
const char* const kMissingKey = "<missing key>";
const char* const kMissingValue = "<missing value>";
} // namespace settingstest
