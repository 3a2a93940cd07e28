#pragma once
#include <dirent.h>

#include <list>

class InodePropPreserverImpl;

// A directory reader that owns preservers and notifies them (resets and deletes them) once
// the directory is closed, so a listed directory gets its times back. One thread at a time.
class DirectoryExt {
public:
    DirectoryExt();
    ~DirectoryExt();

    // 0 and open on success; -1 with the last error set on failure.
    int openDirectory(const char* path);
    // The next entry's UTF-8 name ("." and ".." included), valid until the next read; null
    // at the end or on failure (last error errno), or on a reader that is not open (-1).
    const char* read();
    // The close's result, or 0 when not open.
    int close();
    // The reader owns the preserver from now on.
    void attach(InodePropPreserverImpl* preserver);
    // Resets and deletes every attached preserver in attach order.
    void notify();

    int lastError() const { return m_nLastError; }
    bool isOpen() const { return m_bOpen != 0; }

private:
    DirectoryExt(const DirectoryExt&) = delete;
    DirectoryExt& operator=(const DirectoryExt&) = delete;

    DIR* m_pDirectory;
    struct dirent* m_pLastEntry;
    char* m_pEntryBuffer;
    int m_nLastError;
    int m_bOpen;
    std::list<InodePropPreserverImpl*> m_preservers;
};
