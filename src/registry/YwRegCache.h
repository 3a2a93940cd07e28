#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/CZeError.h"
#include "threads/YwCriticalSection.h"

// The process-wide cache of registry values files (".properties"). A lookup in a file that is
// unchanged on disk is answered from memory; a changed file is reloaded only when the caller
// holds the registry lock and asks for it; a write saves the whole file crash-safe (a fresh
// temporary file, flushed, read back and compared, then renamed over the old one).
// The caller takes the registry-wide file lock; the cache takes none.
class YwRegCache {
public:
    typedef std::map<std::string, std::string> ValueMap;

    // The cached state of one values file. The signature tells a file that was replaced or
    // touched apart from the one that was parsed, even when a rename reuses an inode.
    struct Key {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t mtimeSec = 0;
        int64_t mtimeNsec = 0;
        int64_t ctimeSec = 0;
        int64_t ctimeNsec = 0;
        ValueMap values;

        void clear();
        bool sameFile(const struct stat& st) const;
        void takeSignature(const struct stat& st);
    };

    YwRegCache();
    ~YwRegCache();

    // Errno family: ENOENT when the name (or the file) is absent, EAGAIN when the file changed on
    // disk and reload is false.
    // `rootLength`: the first bytes of `path` that name the registry root. The folders below it
    // and the file are reached from the root's descriptor without following a link, and one
    // that is not root's, this process's user's or the product's group's, or that others may
    // change, is refused (EPERM, logged once); 0 walks the whole path so from "/".
    CZeError get(const std::string& path, const std::string& name, std::string& value, bool reload,
                 size_t rootLength = 0);
    CZeError getAll(const std::string& path, ValueMap& values, bool reload, size_t rootLength = 0);
    CZeError set(const std::string& path, const std::string& name, const std::string& value, size_t rootLength = 0);
    CZeError setAll(const std::string& path, const ValueMap& values, size_t rootLength = 0);
    CZeError delValue(const std::string& path, const std::string& name, size_t rootLength = 0);

    // The folder `dir` (a key's folder) reached as the values files are: from the root (its first
    // `rootLength` bytes), no link followed, each part judged. The descriptor (close-on-exec), or
    // -1 with `error` set (errno ENOENT when a part is missing, EPERM when one is refused).
    static int OpenKeyFolder(const std::string& dir, size_t rootLength, CZeError& error);

    // The product group's id for saved files, 0 when none is known.
    static gid_t getOrvantaGroup();
    // A values file holding one of these is key material (the wrapped machine and instance
    // keys of the stored passwords): written for its owner alone, with the group's read access
    // where the file gets the group, whatever the umask.
    static bool holdsKeyMaterial(const ValueMap& values);

    // The file format. parse reads up to the first NUL; a repeated name keeps its last value.
    static void parse(const char* text, ValueMap& values);
    // Sorted lines "name value\n".
    static std::string format(const ValueMap& values);
    // What a line can carry: a name without white space or NUL, a value without LF or NUL.
    static bool isStorableName(const std::string& name);
    static bool isStorableValue(const std::string& value);

    // Largest values file that is read.
    static const int64_t kMaxFileSize = 16 * 1024 * 1024;

    // The steps of a save a test probe sees (registry/RegistryTestHooks.h); the sync comes
    // after the verification, just before the rename.
    enum SaveStep { SaveOpened, SaveWriting, SaveSynced, SaveVerified, SaveRenamed };
    typedef int (*SaveProbe)(SaveStep step, const char* path);

private:
    YwRegCache(const YwRegCache&) = delete;
    YwRegCache& operator=(const YwRegCache&) = delete;

    CZeError validate(const std::string& path, Key& key, bool reload, size_t rootLength);
    CZeError load(int folder, const std::string& path, Key& key);
    CZeError save(const std::string& path, Key& key, gid_t group, size_t rootLength);
    CZeError checkStorable(const ValueMap& values);

    YwCriticalSectionH m_csec;
    std::map<std::string, Key> m_files;
};

// Holder of the one cache of the process.
class YwRegSS {
public:
    static YwRegCache* cache;
    static void init();
};
