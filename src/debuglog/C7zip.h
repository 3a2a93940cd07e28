#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "files/CZeLibrary.h"

// One member of an archive as the engine lists it: name, size, packed size, modification text.
struct C7zListEntry {
    std::wstring m_name;
    uint64_t m_size = 0;
    uint64_t m_packedSize = 0;
    std::string m_modified;
};

// The record handed to the engine by address. Driver and engine share this header and the
// standard library, so the string objects are the same on both sides.
struct CompressionParams {
    std::wstring m_commandLine;
    std::vector<C7zListEntry>* m_listing = nullptr;
    std::string m_errorText;
    std::wstring m_errorTextW;
    std::map<std::wstring, std::wstring>* m_fileMap = nullptr;
    int32_t m_reserved = 0;
};

extern "C" {
typedef int (*Handle7zCompressionFn)(CompressionParams* params);
}

// One listed archive member as the driver returns it (name in UTF-8).
struct C7zMetaData {
    std::string m_name;
    uint64_t m_size = 0;
    uint64_t m_packedSize = 0;
    std::string m_modified;
};

struct C7zOptions {
    bool m_recurse = false;
    std::string m_volumeSwitches;
    bool m_quiet = false;
    bool m_fullPaths = false;
};

// Driver of the outside 7-Zip engine (<library dir>/lib7z.so): builds 7-Zip command lines from
// its options and runs them on the caller's thread. One thread at a time.
class C7zip {
public:
    enum CompressionFormat : int32_t { Zip = 1, SevenZip = 2, GZip = 3, BZip2 = 4, Xz = 5 };
    enum VolumeSize : int32_t { Kilobytes = 1, Megabytes = 2, Gigabytes = 3, Bytes = 0 };

    // The directory pointer is kept and read by Initialize; it must be absolute.
    C7zip(const char* libraryDir, CompressionFormat format);
    virtual ~C7zip();

    // Loads <dir>/lib7z.so; a null or relative directory is refused (no search-path loading).
    CZeError Initialize();
    void SetVolumeSize(int size, VolumeSize unit);
    // A pattern holding a double quote is not added; every later command is then refused.
    void AddExcludeList(std::string pattern, bool listFile, bool recurse);
    std::string GetCompressionSwitches();
    std::string GetCommonSwitches();

    CZeError RunCommandLine(std::string commandLine);
    CZeError DeleteFilesFromArchive(const std::string& archive, std::vector<std::string> files);
    CZeError AddFilesToArchive(const std::string& archive, std::vector<std::string> files,
                               std::map<std::wstring, std::wstring>& fileMap);
    CZeError AddFilesToArchive(const std::string& archive, std::string listFile,
                               std::map<std::wstring, std::wstring>& fileMap);
    CZeError AddFilesToArchive(const std::string& archive, std::map<std::wstring, std::wstring> pairs,
                               std::map<std::wstring, std::wstring>& fileMap);
    CZeError ExtractFilesFromArchive(const std::string& archive, std::string outputDir);
    CZeError ExtractFilesWithFullPathsFromArchive(const std::string& archive, std::string outputDir);
    CZeError ListFilesInArchive(const std::string& archive, std::vector<C7zMetaData>& entries);

    CZeLibrary m_library;
    bool m_initialized;
    const char* m_libraryDir;
    Handle7zCompressionFn m_handler;
    int32_t m_compressionLevel;
    bool m_multiThreaded;
    bool m_compressSharedFiles;
    std::string m_password;
    CompressionFormat m_format;
    std::string m_excludeSwitches;
    std::unique_ptr<C7zOptions> m_options;

private:
    C7zip(const C7zip&) = delete;
    C7zip& operator=(const C7zip&) = delete;

    CZeError Extract(const char* command, const std::string& archive, const std::string& outputDir);
    CZeError Run(const std::wstring& commandLine, std::vector<C7zListEntry>* listing,
                 std::map<std::wstring, std::wstring>* fileMap);
    // Refuses texts that would end a quoted name and add switches or files.
    CZeError CheckQuoting(const std::vector<const std::string*>& texts);
    // The list of a command checked with its archive, then each name quoted after a blank.
    CZeError QuoteNames(const std::string& archive, const std::vector<std::string>& names, std::string& quoted);
    // An add command line with the volume switches after it, run with the file map (the caller
    // pushes its own location on a failure).
    CZeError RunAdd(const std::wstring& commandLine, std::map<std::wstring, std::wstring>& fileMap);

    std::string m_refusedExclude;
};

// The type switch of a format ("-tbzip2 "), empty for 7z and unknown formats.
std::string GetFormatString(C7zip::CompressionFormat format);
