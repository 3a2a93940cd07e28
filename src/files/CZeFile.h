#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/CTimeStamp.h"
#include "core/CZeError.h"
#include "core/CZeString.h"
#include "core/WinTypes.h"

typedef struct stat SZeFileStat;

// The newer layer's file: a descriptor or a stdio stream of one open file, with its absolute
// name. Every operation returns a CZeError; a member operation on a closed object gives
// Win32 6. Names are UTF-8, converted to the locale's encoding at the system call (Stat
// passes its name bytes unchanged). Not copyable; one thread at a time.
class CZeFile {
public:
    typedef int64_t offset;

    // Delete flags.
    static const DWORD kDeleteRetryWritable = 0x01;
    static const DWORD kDeleteSkipFirstUnlink = 0x02;
    static const DWORD kDeleteSkipExistenceTest = 0x08;
    static const DWORD kDeleteIgnoreModeFailure = 0x10;

    CZeFile();
    ~CZeFile();

    // Each closes an open file first (its failure is returned and nothing is opened).
    CZeError Open(const char* name, int flags, int mode);
    CZeError Open(const char* name, int flags, int mode, int unused);
    CZeError Open(const char* name, const char* modeString);
    CZeError Attach(int fd, const char* name);
    // The descriptor, left open, and the name (then forgotten); -1 when no descriptor is held.
    int Detach(CZeString* name);
    CZeError Close();
    bool IsValid() const;
    int GetFD() const;
    // Kept after Close.
    const char* GetName() const;

    // Reads until `count` or the end; `got` may be null.
    CZeError Read(void* buffer, unsigned int count, unsigned int* got);
    CZeError Write(const void* buffer, unsigned int count, unsigned int* put);
    CZeError Seek(offset position, int whence, offset* newPosition);
    CZeError Tell(offset& position);
    // Both keep the position.
    CZeError Size(unsigned long long& size);
    CZeError IsEOF(bool& atEnd);
    CZeError Flush();
    // -1 cuts at the current position; the position ends at the new length.
    CZeError Truncate(offset length);

    CZeError Chmod(int mode);
    static CZeError Chmod(const char* path, int mode);
    // The creation time is always 0 (the empty stamp): the platform keeps none.
    CZeError GetTimes(time_t* created, time_t* modified, time_t* accessed);
    static CZeError GetTimes(const char* path, time_t* created, time_t* modified, time_t* accessed);
    CZeError GetTimes(CTimeStamp* created, CTimeStamp* modified, CTimeStamp* accessed);
    static CZeError GetTimes(const std::string& path, CTimeStamp* created, CTimeStamp* modified,
                             CTimeStamp* accessed);
    // A null modified or accessed time keeps the file's.
    static CZeError SetTimes(const char* path, time_t* created, time_t* modified, time_t* accessed);
    CZeError SetTimes(time_t* created, time_t* modified, time_t* accessed);
    static CZeError Stat(const char* path, SZeFileStat& info);
    static CZeError EnableLongNamespace(const char*) { return CZeError::Success(); }

    // The destination gets the source's permission bits and is never written through a link.
    static CZeError Copy(const char* source, const char* destination);
    // The caller releases `*data` with delete[]; a NUL follows the data. Files whose size does
    // not fit 32 bits are refused (Win32 223).
    static CZeError ReadWholeFile(const char* path, char** data, size_t& size);
    // A file holding a NUL byte is refused (Win32 13).
    static CZeError ReadWholeFile(const char* path, std::string& text);
    static CZeError WriteWholeFile(const std::string& path, const std::string& text);
    static CZeError Delete(const char* path, DWORD flags);
    static CZeError Delete(const char* path, bool retry);

    // Seconds since 1970 as a stamp; 0 is the empty stamp.
    static CTimeStamp ToTimeStamp(time_t seconds);

private:
    CZeFile(const CZeFile&) = delete;
    CZeFile& operator=(const CZeFile&) = delete;

    // The descriptor, or the stream's; -1 when closed.
    int Descriptor() const;

    int m_nFD;
    CZeString m_strName;
    FILE* m_pStream;
};
