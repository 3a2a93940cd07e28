#pragma once
#include <list>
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

    // One mount-path entry as the whole-record readers fill it; password is the stored protected
    // text, never a clear one.
    struct SMountPath {
        int id = 0;
        int origId = 0;
        int pellarumId = 0;
        int origPellarumId = 0;
        std::string path;
        std::string user;
        std::string password;
        int mpType = 0;
        int deviceType = 0;
        int deviceAccessType = 0;
        int attributes = 0;
        std::string exProps;
        // Kept for the writers of other programs; nothing here fills or reads them.
        std::string reserved1;
        std::string reserved2;
        std::string reserved3;
        std::string reserved4;
    };

    // Mount paths and plug-and-play drive paths: a flat value per entry in "FileSystemAgent" and
    // a detail key per entry under "MediaAgent"; the writers leave the counts to the caller.
    unsigned long getMagneticMountPathCount();
    bool setMagneticMountPathCount(unsigned long count);
    unsigned long getPnPDrivePathCount();
    bool setPnPDrivePathCount(unsigned long count);

    // password is an already protected text (stored in form 8 where the machine asks for it);
    // a text that does not decrypt fails the call before anything is written.
    bool setMagneticMountPath(int index, int id, char* path, char* user, char* password, int origPellarumId,
                              int origMPId, int mpType, int deviceType, int deviceAccessType, int attributes,
                              char* exProps);
    bool setMagneticMountPath(int index, int id, char* path, char* user, char* password, int origPellarumId,
                              int origMPId, int mpType, int deviceType);
    bool setMagneticMountPath(int index, int id, char* path, char* user, char* password, int origPellarumId,
                              int origMPId, int mpType, int deviceType, int deviceAccessType);
    bool setMagneticMountPath(int index, int id, char* path, char* user, char* password, int origPellarumId,
                              int origMPId, int mpType, int deviceType, int deviceAccessType, int attributes);
    bool clearMagneticMountPaths();
    bool setPnPDrivePath(int index, int id, const char* path);
    bool clearPnPDrivePaths();

    // buffer and length must not be null; *length is the capacity in, the bytes used out.
    bool getMagneticMountPath(char* buffer, int* length, int index, int* id);
    bool getPnPDrivePath(char* buffer, int* length, int index, int* id);
    bool readMagneticMountPathInfoFromKey(const std::string& key, std::string& path, std::string& user,
                                          std::string& password, int& id, int& mpType, int& deviceType,
                                          int& deviceAccessType, int& attributes, std::string& exProps);
    // By mount path id: pellarum 2 matches on Id, any other on OrigMPId and OrigPellarumId.
    bool getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path, std::string& user,
                                  std::string& password, int& mpType, int& deviceType, int& deviceAccessType,
                                  int& attributes, std::string& exProps, unsigned int& index);
    bool getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path, std::string& user,
                                  std::string& password, int& mpType, int& deviceType, int& deviceAccessType,
                                  int& attributes, std::string& exProps);
    bool getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path, std::string& user,
                                  std::string& password, int& mpType, int& deviceType, int& deviceAccessType,
                                  int& attributes);
    bool getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path, std::string& user,
                                  std::string& password, int& mpType, int& deviceType, int& deviceAccessType);
    bool getMagneticMountPathInfo(int mountPathId, int pellarumId, std::string& path, std::string& user,
                                  std::string& password, int& mpType, int& deviceType);
    // By path: the entry whose root (the stored path up to the folder above its YW_MAGNETIC
    // folder) is path or lies above it.
    bool getMagneticMountPathInfo(const std::string& path, std::string& user, std::string& password, int& id,
                                  int& mpType, int& deviceType, int& deviceAccessType, int& attributes,
                                  std::string& exProps);
    bool getMagneticMountPathInfo(const std::string& path, std::string& user, std::string& password, int& id,
                                  int& mpType, int& deviceType, int& deviceAccessType, int& attributes);
    // Under the semaphore "YWMAMntPathRegLock", waited for at most 60 seconds.
    bool getMagneticMountPath(int mountPathId, int pellarumId, SMountPath* record);
    // Appends one record per readable entry; true also when none was read.
    bool getAllMagneticMountPaths(std::list<SMountPath>* records);
    // True for a device-access string: "IP|", "SAN|", "FC|" or "ISCSI|" first (case-sensitive).
    static bool SkipProcessingMagMountPath(char* path);

    // Pruning, decided at the moment of the call under "YWPIPruningControlRegLock" (at most 10
    // seconds): 0 with the answer in enabled, 1 on failure (enabled untouched). Reasons: 2 an
    // operation window of the machine, 1 switched off for the mount path.
    int isPruningEnabledInMediaAgent(bool& enabled);
    int isPruningEnabledInMountPath(int mountPathId, bool& enabled);
    int isPruningAllowed(int mountPathId, bool& enabled);
    int isPruningAllowed(int mountPathId, bool& enabled, int& reason);
    // Appends the id of every mount path with a pruning record (not cleared first).
    int getPruningDisabledMountPaths(std::vector<unsigned int>& ids);

private:
    template <typename Work>
    bool underLock(const char* name, bool lock, Work work);
    // The entries below the count that exist, in ascending order, found among names (value or
    // key names made of prefix and index); a count in the billions costs one listing, not
    // billions of reads.
    static std::vector<unsigned long> listedEntries(const std::vector<std::string>& names, const char* prefix,
                                                    unsigned long count);
    // The indices below the mount-path count whose entry key exists.
    std::vector<unsigned long> mountPathEntries();
    template <typename Match>
    bool findMountPath(Match match, unsigned long& found);
    bool readEntryNumber(const std::string& key, const char* value, int& out);
    bool clearEntries(const char* countValue, const char* flatPrefix, const char* keyPrefix);
    // The count of a list for an add: 0 when missing; false (error code -1 with a text) when it is
    // not a number, is negative or cannot grow.
    bool countForAdd(const char* countValue, unsigned long& count);
    // "Machines\<machine>\PruningControl\" + rest; false (error code -1) when the machine's name is
    // empty or not one plain key component.
    bool pruningKey(const char* rest, std::string& key);
    // The reader's code as a signed 32-bit number into the object; 0 when it is -2 (no key).
    int missingKeyIsFine(bool& enabled);
    bool getEntryPath(const char* flatPrefix, const char* keyPrefix, char* buffer, int* length, int index, int* id);
};
