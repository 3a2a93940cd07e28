#pragma once
#include <cstring>
#include <list>
#include <map>
#include <string>

#include "core/CZeError.h"
#include "ywmnttab.h"

// The mount table as values, and the search for the entry that serves a path.
class YwMntTab {
public:
    struct Entry {
        std::string fsname;
        std::string dir; // the mount path, without trailing "/"
        bool cluster;
        std::string opts;
        std::string type;

        Entry() : cluster(false) {}
        explicit Entry(const YwMntEntry& record);
    };

    // Appends the table's entries (the last line first) and, when no line has the mount
    // point "/", the synthetic root entry. The list is not emptied first.
    static CZeError getAll(std::list<Entry>& entries);
    static CZeError getAll(std::list<Entry>& entries, const char* clusterTypes);
    // The entry with the longest mount path that serves the absolute path, or null.
    static const Entry* find(const std::list<Entry>& entries, const char* path);
};

// Byte-wise order of mount-point texts.
struct ltstr {
    bool operator()(const std::string& a, const std::string& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
};

// The table keyed by mount point. A mount point listed twice keeps the record of the earlier
// line; the other record is freed at once. A root record is added when no line has "/".
// The caller frees every value of the map with free, each once.
bool ywReadMntTab(std::map<std::string, YwMntEntry*, ltstr>& entries, int& status, const char* clusterTypes,
                  char* errorText, unsigned long size);

// The synthetic root record: "root-dev" on "/" with the type of "/"; next is not touched.
void GetRootEntry(YwMntEntry& record);
