#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "core/CTimeStamp.h"
#include "core/CZeError.h"
#include "core/WinTypes.h"
#include "files/FVBase.h"
#include "files/FXFolder.h"

#ifndef MOVEFILE_REPLACE_EXISTING
#define MOVEFILE_REPLACE_EXISTING 0x1
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef CREATE_NEW
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#endif

typedef void* HANDLE;

// Owns one descriptor (-1 when empty); move-only, so a descriptor is closed once.
class auto_handle {
public:
    auto_handle() : m_nFD(-1) {}
    explicit auto_handle(int fd) : m_nFD(fd) {}
    auto_handle(auto_handle&& other) noexcept : m_nFD(other.release()) {}
    auto_handle& operator=(auto_handle&& other) noexcept;
    ~auto_handle() { reset(-1); }

    int get() const { return m_nFD; }
    bool valid() const { return m_nFD != -1; }
    // Closes the held descriptor and takes `fd`.
    void reset(int fd);
    int release();

private:
    auto_handle(const auto_handle&) = delete;
    auto_handle& operator=(const auto_handle&) = delete;
    int m_nFD;
};

// Owns one stdio stream (null when empty); move-only.
class auto_fileptr {
public:
    auto_fileptr() : m_pFile(nullptr) {}
    explicit auto_fileptr(FILE* file) : m_pFile(file) {}
    auto_fileptr(auto_fileptr&& other) noexcept : m_pFile(other.release()) {}
    auto_fileptr& operator=(auto_fileptr&& other) noexcept;
    ~auto_fileptr() { reset(nullptr); }

    FILE* get() const { return m_pFile; }
    bool valid() const { return m_pFile != nullptr; }
    void reset(FILE* file);
    FILE* release();

private:
    auto_fileptr(const auto_fileptr&) = delete;
    auto_fileptr& operator=(const auto_fileptr&) = delete;
    FILE* m_pFile;
};

typedef long NATIVE_FILESYSTEM_TIMESTAMP;
// The shortest folder path, in bytes, that RemoveFolder accepts.
const int YW_MIN_PRUNE_LENGTH = 4;

// One open enumeration: its stream, the working directory saved at its start (-1 when none)
// and the path it was started on (empty for the multithread form).
struct DIR_Wrapper {
    DIR* m_pDir;
    int m_nSavedCwd;
    std::string m_strPath;
};
// Closes the stream, changes back to the saved working directory and frees the wrapper.
void CloseDirAndChangeDir(DIR_Wrapper* wrapper);

// Holds one open enumeration; move-only.
class auto_find_handle {
public:
    auto_find_handle() : m_pWrapper(nullptr) {}
    auto_find_handle(auto_find_handle&& other) noexcept : m_pWrapper(other.release()) {}
    auto_find_handle& operator=(auto_find_handle&& other) noexcept;
    ~auto_find_handle() { reset(nullptr); }

    DIR_Wrapper* get() const { return m_pWrapper; }
    void reset(DIR_Wrapper* wrapper);
    DIR_Wrapper* release();

private:
    auto_find_handle(const auto_find_handle&) = delete;
    auto_find_handle& operator=(const auto_find_handle&) = delete;
    DIR_Wrapper* m_pWrapper;
};

// The newer layer's Win32-shaped file functions; names are UTF-8. Every failure carries the
// errno of the failed call. Wide forms convert the names to UTF-8 and call the narrow forms.
class FXFile {
public:
    // The record of one directory entry.
    class CFileData {
    public:
        CFileData();
        // The block device named by the search path and the name: its size, rounded down to
        // whole soft blocks.
        CZeError GetDeviceSize(unsigned long long& size) const;
        // The path the status is read from: the full path in the multithread forms, else the
        // name (the enumerated folder is then the working directory).
        std::string StatusPath() const;

        struct dirent m_entry; // the platform's record; the name cut to its 256 bytes
        std::string m_strName; // the whole UTF-8 name
        std::string m_strSearchPath;
        int m_nStatState; // 0 not examined, 1 m_stat valid, -1 failed
        struct stat m_stat;
        int m_nErrno;
        int m_nMultiThread;
        unsigned char m_cFlags;
    };
    typedef CZeError (*RemoveWalker)(const std::string& path, boost::shared_ptr<CFileData> entry, FVBasePtr context);

    // Flag value 2 selects the multithread form. The other form makes the folder the working
    // directory while the enumeration is open (it reaches folders whose path is longer than
    // the system allows) and puts the old one back when the handle is closed.
    static CZeError YWFindFirstFile(auto_find_handle& handle, const std::string& path, CFileData& record,
                                    long long flags);
    static CZeError YWFindFirstFile(auto_find_handle& handle, const std::string& path, CFileData& record);
    static CZeError YWFindFirstFile(auto_find_handle& handle, const std::wstring& path, CFileData& record);
    static CZeError YWFindFirstFile_MultiThread(auto_find_handle& handle, const std::string& path, CFileData& record,
                                                long long flags);
    // Win32 18 "No more entries" at the end, on every later call too.
    static CZeError YWFindNextFile(auto_find_handle& handle, CFileData& record, long long flags);
    static CZeError YWFindNextFile(auto_find_handle& handle, CFileData& record);
    static CZeError YWFindNextFile_MultiThread(auto_find_handle& handle, CFileData& record, long long flags);

    // Removes the folder; flag 1 empties it first (links are removed as links, never
    // followed), flag 2 keeps the folder itself. The handler, when given, takes charge of the
    // folder's own non-folder entries. The working directory never changes.
    static CZeError RemoveFolder(const std::string& path, FVBasePtr context, RemoveWalker handler, DWORD flags);
    static CZeError RemoveFolder(const std::string& path, DWORD flags);
    static CZeError RemoveFolder(const std::wstring& path, FVBasePtr context, RemoveWalker handler, DWORD flags);
    static CZeError RemoveFolder(const std::wstring& path, DWORD flags);
    // Appends the non-folder entries whose names match; folders are entered once each.
    static CZeError GetMatchingFiles(const std::string& folder, const std::string& pattern,
                                     std::list<std::string>& out, bool recursive);
    static CZeError GetMatchingFiles(const std::wstring& folder, const std::wstring& pattern,
                                     std::list<std::wstring>& out, bool recursive);
    // Deletes the matching files modified before `time` (0: any); flag 0x10 also empties and
    // removes subfolders, never entering one through a link.
    static CZeError DeleteMatchingFilesOlderThan(const std::string& folder, const std::string& pattern,
                                                 const NATIVE_FILESYSTEM_TIMESTAMP& time, DWORD flags);
    static CZeError DeleteMatchingFilesOlderThan(const std::wstring& folder, const std::wstring& pattern,
                                                 const NATIVE_FILESYSTEM_TIMESTAMP& time, DWORD flags);
    static CZeError DeleteMatchingFiles(const std::string& folder, const std::string& pattern, DWORD flags);
    static CZeError DeleteMatchingFiles(const std::wstring& folder, const std::wstring& pattern, DWORD flags);
    // The folder and the pattern from one path pattern.
    static CZeError DeleteMatchingFiles(const std::string& pathPattern, DWORD flags);
    static CZeError DeleteMatchingFiles(const std::wstring& pathPattern, DWORD flags);

    // Access GENERIC_READ/GENERIC_WRITE; dispositions CREATE_NEW ... TRUNCATE_EXISTING. The
    // share mode, security, flags and template are not used. Opening an existing file with
    // OPEN_ALWAYS or CREATE_ALWAYS leaves errno EEXIST.
    static CZeError YWCreateFile(auto_handle& handle, const std::string& name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ);
    static CZeError YWCreateFile(auto_handle& handle, const std::string& name, DWORD access, DWORD share,
                                 void* security, DWORD disposition, DWORD flags, HANDLE templ);
    static CZeError YWCreateFile(auto_handle& handle, const std::wstring& name, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ);
    static CZeError YWCreateFile(auto_handle& handle, const std::wstring& name, DWORD access, DWORD share,
                                 void* security, DWORD disposition, DWORD flags, HANDLE templ);
    // Returning forms: an empty holder on failure, with errno set to the failure's.
    static auto_handle YWCreateFile(const std::string& name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ);
    static auto_handle YWCreateFile(const std::string& name, DWORD access, DWORD share, void* security,
                                    DWORD disposition, DWORD flags, HANDLE templ);
    static auto_handle YWCreateFile(const std::wstring& name, DWORD access, DWORD share,
                                    LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templ);
    static auto_handle YWCreateFile(const std::wstring& name, DWORD access, DWORD share, void* security,
                                    DWORD disposition, DWORD flags, HANDLE templ);

    // A null security argument fits both pointer forms.
    static CZeError YWCreateFile(auto_handle& handle, const std::string& name, DWORD access, DWORD share,
                                 std::nullptr_t, DWORD disposition, DWORD flags, HANDLE templ)
    {
        return YWCreateFile(handle, name, access, share, static_cast<void*>(nullptr), disposition, flags, templ);
    }
    static CZeError YWCreateFile(auto_handle& handle, const std::wstring& name, DWORD access, DWORD share,
                                 std::nullptr_t, DWORD disposition, DWORD flags, HANDLE templ)
    {
        return YWCreateFile(handle, name, access, share, static_cast<void*>(nullptr), disposition, flags, templ);
    }
    static auto_handle YWCreateFile(const std::string& name, DWORD access, DWORD share, std::nullptr_t,
                                    DWORD disposition, DWORD flags, HANDLE templ)
    {
        return YWCreateFile(name, access, share, static_cast<void*>(nullptr), disposition, flags, templ);
    }
    static auto_handle YWCreateFile(const std::wstring& name, DWORD access, DWORD share, std::nullptr_t,
                                    DWORD disposition, DWORD flags, HANDLE templ)
    {
        return YWCreateFile(name, access, share, static_cast<void*>(nullptr), disposition, flags, templ);
    }

    // One transfer (not completed when short); `done` may be null.
    static CZeError YWReadFile(const auto_handle& handle, void* buffer, size_t count, size_t* done, void* unused);
    static CZeError YWWriteFile(const auto_handle& handle, const void* buffer, size_t count, size_t* done,
                                void* unused);
    // Method 0 from the start, 1 from the current position, any other from the end.
    static CZeError YWSetFilePointer(const auto_handle& handle, long long offset, int method, long long* position);
    static CZeError YWFlushFileBuffers(const auto_handle& handle);
    static CZeError YWTruncateFile(const auto_handle& handle, long long length);

    // Without MOVEFILE_REPLACE_EXISTING an existing destination fails with EEXIST. A move
    // across file systems fails as rename does.
    static CZeError YWMoveFileEx(const std::string& source, const std::string& destination, DWORD flags);
    static CZeError YWGetFileSize(const std::string& path, long long& size);
    // Status-change, modification and access times, each stored when its pointer is not null.
    static CZeError GetFileTimes(const std::string& path, time_t* changeTime, time_t* modifyTime, time_t* accessTime);
    // The same as stamps (0 stays the empty stamp).
    static CZeError GetFileTimes(const std::string& path, CTimeStamp* changeTime, CTimeStamp* modifyTime,
                                 CTimeStamp* accessTime);
    // Closes the held stream first; a failure leaves the holder empty.
    static CZeError ywfopen(auto_fileptr& holder, const std::string& name, const std::string& mode);
    // Replaces the destination, which gets the source's permission bits; `flags` is not used.
    static CZeError YWCopyFile(const std::string& source, const std::string& destination, DWORD flags);
    static CZeError RemoveFile(const std::string& name);
    // The name exists and is not a directory.
    static bool DoesFileExist(const std::string& name);
    static bool IsVolumeUnc(const std::string&) { return false; }
    static bool IsVolumeUnc(const std::wstring&) { return false; }
    static CZeError CreateFolder(const std::string& name, LPSECURITY_ATTRIBUTES security);
    static CZeError CreateFoldersIteratively(const std::string& name, LPSECURITY_ATTRIBUTES security);

    static CZeError YWMoveFileEx(const std::wstring& source, const std::wstring& destination, DWORD flags);
    static CZeError YWGetFileSize(const std::wstring& path, long long& size);
    static CZeError GetFileTimes(const std::wstring& path, time_t* changeTime, time_t* modifyTime,
                                 time_t* accessTime);
    static CZeError GetFileTimes(const std::wstring& path, CTimeStamp* changeTime, CTimeStamp* modifyTime,
                                 CTimeStamp* accessTime);
    static CZeError ywfopen(auto_fileptr& holder, const std::wstring& name, const std::wstring& mode);
    static CZeError YWCopyFile(const std::wstring& source, const std::wstring& destination, DWORD flags);
    static CZeError CreateFolder(const std::wstring& name, LPSECURITY_ATTRIBUTES security);
    static CZeError CreateFoldersIteratively(const std::wstring& name, LPSECURITY_ATTRIBUTES security);
};
