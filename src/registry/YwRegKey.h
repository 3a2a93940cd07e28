#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "threads/YwFileLock.h"

class YwByteStream;

// The handle on one registry key: a directory below the registry root, its values in the file
// ".properties" inside it, all writers serialised by the registry-wide lock file ".global.lock".
// Built on the stack per use; one thread at a time. With throwErrors every caught YwException is
// thrown again, otherwise the operation returns its failure result; either way getErrorText()
// tells what failed.
class YwRegKey {
public:
    typedef std::map<std::string, std::string> ValueMap;

    explicit YwRegKey(bool throwErrors);
    ~YwRegKey();

    // Another root for an unopened handle (no prefix); throws on an open handle.
    void setRegBase(const char* root);

    // 0, or -2 when check is true and the key's directory does not exist; -1 on failure.
    int open(const char* keyName, bool check);

    // The value, or NULL when the value or the values file does not exist (or on failure).
    // The text stays valid until the next getValue on this handle.
    const char* getValue(const char* name);
    int setValue(const char* name, const char* value);
    int delValue(const char* name);

    void setAll(const ValueMap& values);
    ValueMap getAll();
    std::list<std::string> getValueNames();
    std::list<std::string> getSubKeyNames();

    int renameSubKey(const char* oldName, const char* newName);
    int delSubKey(const char* name);
    // Removes the key and its whole tree below root, without following symbolic links.
    static void delKey(const char* root, const char* keyName);

    // Holds the registry-wide lock for this handle until unlock or destruction.
    int lock(YwFileLock::LockType type);
    int unlock();

    // The key's whole tree (sub-keys, then values) as one key block, and back; 0, or -1 on
    // failure. Both need a stream that can seek backwards.
    int encode(YwByteStream& out);
    int decode(YwByteStream& in);

    const std::string& getErrorText() const { return m_errorText; }
    const std::string& getRoot() const { return m_root; }
    const std::string& getKeyName() const { return m_keyName; }
    const std::string& getKeyPath() const { return m_keyPath; }
    const std::string& getGlobalLockPath() const { return m_globalLockPath; }
    bool isOpen() const { return !m_keyPath.empty(); }

    // The base root of the process: YWREG, else "/etc/YorwickRegistry"; read once.
    static const std::string& baseRoot();

    // A key name as open() keeps it: separators unified to '/', a run of them taken as one, no
    // leading or trailing separators, no component "." or "..". False when it is not.
    static bool normaliseKeyName(const char* name, std::string& normalised);
    // One path component chosen by a caller: no separators, not empty, "." or "..".
    static bool isPlainComponent(const char* name);
    // The filler line every saved values file holds; readers of whole keys see it as a value.
    static bool isFiller(const std::string& name) { return name == ".yw.filler"; }
    // A key's tree under one of the names a move onto another file system works under (the
    // copy beside the target, the old tree on its way out): never a sub-key of its own.
    static std::string moveLeftoverOf(const std::string& path, bool copy);
    static bool isMoveLeftover(const char* name);

private:
    YwRegKey(const YwRegKey&) = delete;
    YwRegKey& operator=(const YwRegKey&) = delete;

    void requireOpen(const char* function) const;
    // The lock file's path, a wrong file at it replaced first.
    const char* globalLock();
    std::string readValue(const char* function, const std::string& name, bool& found);
    void fail(const class YwException& error);
    // ancestors: the directories (device:inode) of the keys above, to stop at a link loop.
    void encodeTree(YwByteStream& out, std::list<std::string>& ancestors);
    void decodeTree(YwByteStream& in, int depth, int64_t limit);

    std::string m_errorText;
    std::string m_root;
    std::string m_globalLockPath;
    std::string m_keyPath;
    std::string m_keyName;
    std::string m_value;
    bool m_throwErrors;
    YwFileLock m_fileLock;
};
