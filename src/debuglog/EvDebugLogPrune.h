#pragma once
// Pruning and compression of log versions, and extraction of compressed versions.
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "files/FXFile.h"

class C7zip;

// The log root folder (dEVLOGDIR): 0, or -1 when it is not configured.
int GetRootFolders(std::vector<std::string>& folders);
CZeError RotateAndCompressLogFiles(std::string logName, std::string folder, std::vector<FXFile::CFileData>& newForm,
                                   std::vector<FXFile::CFileData>& oldForm, C7zip* driver);
CZeError ProcessLogFiles(std::string logName, std::string folder, std::vector<FXFile::CFileData>& versions,
                         C7zip* driver);
CZeError CleanupLatestLogFiles(const std::string& folder, std::vector<FXFile::CFileData>& currentFiles);
// Matches a name with "_" to its log: the current base, else the first known base that the
// name continues with "_". oldForm tells the L.log.<n> form.
CZeError ValidateTimeStamp(std::string name, std::string& base, std::vector<std::string>& knownBases, bool& oldForm);
bool SortFileNames(FXFile::CFileData a, FXFile::CFileData b);
bool SortOldFormatFileNames(FXFile::CFileData a, FXFile::CFileData b);

// Extracts folder/name (a .bz2 archive) into a folder of the product's temporary directory;
// output is the extracted file.
CZeError DeCompressLogFile(std::string folder, std::string name, std::string& output, C7zip* driver,
                           const char* subFolder = nullptr);
// Deletes an extracted file and its folder when that is then empty.
CZeError CleanUpTempData(std::string path);
