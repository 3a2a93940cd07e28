#pragma once
// What the configuration files' reader, merge and dump share inside the firewall library.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ywfw.h"

namespace ywfw_internal {

// Files above this size are refused.
const int64_t kConfigFileLimit = 67108864;

// The three files of `dir`, read and merged as ywfw_read_config does for the configuration
// directory; a null directory gives the initial record.
ywfw_config* readConfigFrom(const char* dir);

// Reads the text of one configuration file into `c`, a record of newConfig, as
// ywfw_read_config_file does after reading the file (the text's line feeds are overwritten).
// Returns `c`, or null when memory ran out (`c` is then freed).
ywfw_config* readConfigText(ywfw_config* c, std::string& text);

// Adds the ranges (low, high) to a sorted, merged port-range list as one ywfw_add_port_range
// after another would (`ranges` is sorted here), in O(n log n); a failure of memory leaves the
// list as it was.
void addPortRanges(ywlist_head* list, std::vector<std::pair<int32_t, int32_t>>& ranges);

// A new record with the initial values and its two route tables, or null.
ywfw_config* newConfig();

// Gives back a table of create_hash_table whose buckets are all empty (a few are kept for
// reuse, the others freed).
void releaseHashTable(ywfw_hash_table* table);

// A copy of `text` (null stays null), or null when memory runs out.
char* copyText(const char* text);

// The next item of a comma-separated text (the comma overwritten with NUL); the cursor moves
// behind it. Callers stop at an empty remainder, so a trailing comma adds nothing.
char* nextItem(char** cursor);

// Unlinks every entry of a ring and hands its link to `release`.
void freeRing(ywlist_head* list, void (*release)(ywlist_head*));

// Finishes the route list of a record read from one file: interface counts, sort, duplicates,
// the two route tables and all_routes_have_guid. False when memory runs out.
bool finishRoutes(ywfw_config* config);

// Puts every route of the record into its two tables again (in list order, taking it out of
// the bucket it sat in, of this record or another) and works out
// all_routes_have_guid.
void refileRoutes(ywfw_config* config);

} // namespace ywfw_internal
