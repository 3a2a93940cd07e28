#pragma once
#include <string>
#include <vector>

#include "settings/YWPI_ApplicationAgentBase.h"

class EvDebug;

// Settings of the file-system agent (agent type 1, section "FileSystemAgent"): its switches,
// paths and intervals, and the storage and access client list of the file-sharing feature,
// which every process of the instance reads and writes under one named lock.
class YWPI_FileSystemAgent : public YWPI_ApplicationAgentBase {
public:
    YWPI_FileSystemAgent();
    explicit YWPI_FileSystemAgent(EvDebug* debug);
    ~YWPI_FileSystemAgent();

    // The number read; a failed read gives the reader's error code.
    unsigned long getPreserveFileTimes();
    unsigned long getFailForProxy();
    // 0 on success, else the reader's error code.
    long long setPreserveFileTimes(unsigned long value);
    long long setFailForProxy(unsigned long value);
    long long setSkipDirErrors(unsigned long value);

    unsigned long getFailForSeekFailure();
    unsigned long getSkipDirErrors();
    unsigned long getOnDiskCaching();
    unsigned long getOrvantaMergeOption();
    unsigned long getEnableOrvantaDirFiltering();
    unsigned long getDisableOrvantaMtPathFiltering();
    unsigned long getMaxFileSizeToContentIdx();
    // 300 without the client role (nothing read).
    unsigned long getJobMgrUpdataTimeInterval();
    // buffer must hold 1,024 bytes; 0 when a non-empty path was read, else -1.
    int getUDDIDatabasePath(char* buffer);
    // True when the value is exactly "yes".
    bool getRemoveBeforeOpen();

    // Under the lock "YWPIqvfsAcessListUpdateLock" (at most 10 seconds); false with error code -1
    // when the lock or the value cannot be had; list is changed only on success.
    bool getStorageAndAccessClientListForqvfs(std::string& list);
    bool setStorageAndAccessClientListForqvfs(std::string& list);

    // Moved mount paths: a dense list; removing an entry moves the last one into its place.
    unsigned long getMovedMagneticMountPathCount();
    bool setMovedMagneticMountPathCount(unsigned long count);
    bool getMovedMagneticMountPath(char* buffer, int* length, int index);
    // False with the error copy when the entry or the new count cannot be written.
    bool addMovedMagneticMountPath(std::string path);
    // Removes the first entry equal to path; false when none is, or when the list could not be
    // made dense again (entry or count write failed).
    bool deleteMovedMagneticMountPath(std::string path);

    // Access paths of the deduplication databases; with lock, under "YWPISIDBAccessPathRegLock"
    // (at most 10 seconds, else error code -1 and nothing touched).
    unsigned long getSIDBAccessPathCount();
    bool setSIDBAccessPathCount(unsigned long count);
    // The entry is written before the count, so a failed write leaves no hole below the count.
    bool addSIDBAccessPath(std::string path, bool lock);
    // Appends every entry to paths (not cleared first).
    bool getAllSIDBAccessPath(std::vector<std::string>& paths, bool lock);
    bool clearAllSIDBAccesspaths(bool lock);

private:
    template <typename Work>
    bool underLock(const char* name, bool lock, Work work);
};
