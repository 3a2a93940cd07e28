#pragma once
#include <ctime>
#include <string>

#include "core/CZeError.h"
#include "core/WinTypes.h"

#ifndef MOVEFILE_REPLACE_EXISTING
#define MOVEFILE_REPLACE_EXISTING 0x1
#endif

// The newer layer's Win32-shaped file functions; names are UTF-8. Every failure carries the
// errno of the failed call.
class FXFile {
public:
    // Without MOVEFILE_REPLACE_EXISTING an existing destination fails with EEXIST. A move
    // across file systems fails as rename does.
    static CZeError YWMoveFileEx(const std::string& source, const std::string& destination, DWORD flags);
    static CZeError YWGetFileSize(const std::string& path, long long& size);
    // Status-change, modification and access times, each stored when its pointer is not null.
    static CZeError GetFileTimes(const std::string& path, time_t* changeTime, time_t* modifyTime, time_t* accessTime);

    // Wide forms: the names go to UTF-8, then to the narrow forms.
    static CZeError YWMoveFileEx(const std::wstring& source, const std::wstring& destination, DWORD flags);
    static CZeError YWGetFileSize(const std::wstring& path, long long& size);
    static CZeError GetFileTimes(const std::wstring& path, time_t* changeTime, time_t* modifyTime,
                                 time_t* accessTime);
};
