#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "YWOB.h"
#include "core/CZeError.h"

// The object store of the stand-ins: every object an application backs up is kept in a folder
// of its own under the store folder, named by the GUID the store assigns:
//   <store>/<guid>/header    type, size, the ten attribute words, name, identifier and GUID
//   <store>/<guid>/metadata  the metadata blocks: id (u32), length (u64), bytes
//   <store>/<guid>/data      the data bytes
// An object is written under "<store>/.part-<guid>" and renamed into place by a good end, so a
// cancelled or unfinished object never shows. All numbers are big-endian. Texts read back are
// bounded, and lengths are checked against what the file holds before anything is allocated.
namespace ywstore {

struct ObjectRecord {
    std::string name;
    std::string identifier;  // the application's identifier of the object
    std::string guid;        // the store's own identifier
    int32_t type = 0;        // YWOB_ItemType
    int64_t size = 0;        // the size the application announced
    uint64_t words[10] = {}; // mode, uid, gid, ctime, mtime, atime, spare1, spare2, flags, spare3
    uint64_t stored = 0;     // when the object was begun, in nanoseconds since the epoch
};

// An object being written.
class ObjectWriter {
public:
    ObjectWriter();
    ~ObjectWriter(); // an unfinished object is removed

    const ObjectRecord& record() const { return m_record; }
    bool isOpen() const { return m_nMetadataFd >= 0; }

    CZeError addMetadata(uint32_t id, const char* bytes, uint64_t length);
    CZeError addData(const char* bytes, uint64_t length);
    uint64_t dataWritten() const { return m_uDataWritten; }
    // Moves the object into place.
    CZeError commit();
    // Drops the object.
    void abort();

private:
    friend class ObjectStore;
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;
    void closeFiles();

    std::string m_strStore;
    std::string m_strPartDir;
    ObjectRecord m_record;
    int m_nMetadataFd;
    int m_nDataFd;
    uint64_t m_uDataWritten;
};

// What a restore delivers, called on the caller's thread; a non-zero result of the header,
// metadata or data call interrupts the object (end with failed = 1).
struct RestoreSink {
    void* context = nullptr;
    YWOB_RestoreCallbackInfo_t callbacks = {};
};

class ObjectStore {
public:
    explicit ObjectStore(const std::string& folder);

    const std::string& folder() const { return m_strFolder; }
    // Creates the folder (mode 0700) when it is missing; it must be an absolute path to a folder.
    CZeError open();

    // Starts a new object with a new GUID.
    CZeError begin(const std::string& name, const std::string& identifier, int32_t type, int64_t size,
                   const uint64_t words[10], ObjectWriter& writer);

    // Every stored object, ordered by name and then by GUID.
    CZeError list(std::vector<ObjectRecord>& records) const;
    // A name that begins with "/" or "\" or has ":" second is a path: the last object stored
    // under it. Any other text is a GUID or the application's identifier.
    CZeError find(const std::string& nameOrIdentifier, ObjectRecord& record) const;
    CZeError remove(const ObjectRecord& record);

    // Header, each metadata block in pieces of at most 64 KiB and its end call, then the data
    // from offset for length bytes (0: to the end), then the end call.
    CZeError restore(const ObjectRecord& record, uint64_t offset, uint64_t length, const RestoreSink& sink) const;

    static bool isPathName(const std::string& text);

private:
    CZeError readRecord(const std::string& guid, ObjectRecord& record) const;

    std::string m_strFolder;
};

// The value of a key in a configuration text of "key:value" pairs separated by ","; a value may
// be quoted with "'" and a backslash takes the next character literally. Empty when absent.
std::string ConfigurationValue(const char* configuration, const std::string& key);

} // namespace ywstore
