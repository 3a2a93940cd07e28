#include "files/YwMntTab.h"

#include <mntent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/FXErrorUtil.h"
#include "files/FilesTestHooks.h"
#include "files/skipFS.h"
#include "threads/YwSyncSupport.h"

#define YW_MNTTAB_LOCATION FXCodeLocation("YwMntTab", __PRETTY_FUNCTION__, __LINE__)

static_assert(sizeof(YwMntEntry) == 2576, "YwMntEntry is 2576 bytes");
static_assert(offsetof(YwMntEntry, next) == 0, "next at 0");
static_assert(offsetof(YwMntEntry, fsname) == 8, "fsname at 8");
static_assert(offsetof(YwMntEntry, dir) == 1032, "dir at 1032");
static_assert(offsetof(YwMntEntry, opts) == 2056, "opts at 2056");
static_assert(offsetof(YwMntEntry, type) == 2312, "type at 2312");
static_assert(offsetof(YwMntEntry, cluster) == 2568, "cluster at 2568");

namespace {

std::string Upper(const char* text)
{
    std::string out = text != nullptr ? text : "";
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int ca = std::tolower(static_cast<unsigned char>(*a));
        const int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

bool IsBuiltInCluster(const YwMntEntry& record)
{
    static const char* const kTypes[] = {"MMFS", "GPFS", "PSFS", "ibrix", "ocfs2", "lustre"};
    for (const char* type : kTypes)
        if (EqualNoCase(record.type, type))
            return true;
    if (std::strlen(record.type) >= 3) {
        const char prefix[4] = {record.type[0], record.type[1], record.type[2], 0};
        if (EqualNoCase(prefix, "nfs"))
            return true;
    }
    if (EqualNoCase(record.type, "VXFS"))
        return std::strstr(record.opts, "cluster") != nullptr;
    return false;
}

bool IsListedCluster(const YwMntEntry& record, const std::string& upperList)
{
    const std::string type = Upper(record.type);
    if (upperList.find(type) == std::string::npos)
        return false;
    if (type == "VXFS")
        return Upper(record.opts).find("CLUSTER") != std::string::npos;
    return true;
}

// The caller's buffer gets the text only when it has room; its last byte is always NUL.
class ErrorText {
public:
    ErrorText(char* buffer, unsigned long size) : m_pBuffer(buffer), m_uSize(size) {}
    ~ErrorText()
    {
        if (m_pBuffer != nullptr && m_uSize > 0)
            m_pBuffer[m_uSize - 1] = '\0';
    }
    void Set(const char* prefix, int error)
    {
        if (m_pBuffer != nullptr && m_uSize > 0)
            std::snprintf(m_pBuffer, m_uSize, "%s%s", prefix, error != 0 ? ywSysErrorText(error).c_str() : "");
    }

private:
    char* m_pBuffer;
    unsigned long m_uSize;
};

void FreeRecords(YwMntEntry* record)
{
    while (record != nullptr) {
        YwMntEntry* next = record->next;
        std::free(record);
        record = next;
    }
}

void CopyField(char* field, const char* value, size_t limit)
{
    if (value != nullptr)
        std::strncpy(field, value, limit);
}

} // namespace

extern "C" YwMntEntry* ywReadMntTabNew(char* errorText, unsigned long size, const char* clusterTypes, int* status)
{
    ErrorText message(errorText, size);
    const bool haveList = clusterTypes != nullptr;
    const std::string upperList = Upper(clusterTypes);
    if (status != nullptr)
        *status = 0;
    const std::string table = files_internal::MountTablePath();
    struct stat info;
    if (::stat(table.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT)
            message.Set(("Failed to stat " + table + ": ").c_str(), error);
        errno = error;
        return nullptr;
    }
    FILE* file = std::fopen(table.c_str(), "r");
    if (file == nullptr) {
        const int error = errno;
        message.Set(("Failed to open file " + table + " for reading: ").c_str(), error);
        errno = error;
        return nullptr;
    }
    YwMntEntry* first = nullptr;
    struct mntent entry;
    char line[4096];
    errno = 0;
    while (getmntent_r(file, &entry, line, sizeof line) != nullptr) {
        YwMntEntry* record = static_cast<YwMntEntry*>(std::calloc(1, sizeof(YwMntEntry)));
        if (record == nullptr) {
            if (errorText != nullptr && size > 0)
                std::strncpy(errorText, "Memory allocation failed", size);
            FreeRecords(first);
            std::fclose(file);
            errno = ENOMEM;
            return nullptr;
        }
        CopyField(record->fsname, entry.mnt_fsname, sizeof record->fsname - 1);
        CopyField(record->dir, entry.mnt_dir, sizeof record->dir - 1);
        CopyField(record->type, entry.mnt_type, sizeof record->type - 1);
        CopyField(record->opts, entry.mnt_opts, sizeof record->opts - 1);
        for (size_t n = std::strlen(record->dir); n > 1 && record->dir[n - 1] == '/'; --n)
            record->dir[n - 1] = '\0';
        record->next = first;
        first = record;
    }
    std::fclose(file);
    if (first == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    for (YwMntEntry* record = first; record != nullptr; record = record->next)
        record->cluster = (haveList ? IsListedCluster(*record, upperList) : IsBuiltInCluster(*record)) ? 1 : 0;
    return first;
}

extern "C" YwMntEntry* ywReadMntTab(char* errorText, unsigned long size)
{
    return ywReadMntTabNew(errorText, size, nullptr, nullptr);
}

extern "C" YwMntEntry* ywMntTabFind(YwMntEntry* list, const char* path)
{
    if (path == nullptr || *path == '\0')
        return nullptr;
    YwMntEntry* best = nullptr;
    size_t bestLength = 0;
    for (YwMntEntry* record = list; record != nullptr; record = record->next) {
        size_t n = std::strlen(record->dir);
        while (n > 1 && record->dir[n - 1] == '/')
            --n;
        if (n == 0)
            n = 1;
        if (std::strncmp(record->dir, path, n) != 0)
            continue;
        if (!(path[n] == '\0' || path[n] == '/' || (n == 1 && record->dir[0] == '/')))
            continue;
        if (best == nullptr || n > bestLength) {
            best = record;
            bestLength = n;
        }
    }
    return best;
}

YwMntTab::Entry::Entry(const YwMntEntry& record)
    : fsname(record.fsname), dir(record.dir), cluster(record.cluster != 0), opts(record.opts), type(record.type)
{
}

CZeError YwMntTab::getAll(std::list<Entry>& entries)
{
    return getAll(entries, nullptr);
}

CZeError YwMntTab::getAll(std::list<Entry>& entries, const char* clusterTypes)
{
    char text[1024] = "";
    YwMntEntry* first = ywReadMntTabNew(text, sizeof text, clusterTypes, nullptr);
    if (first == nullptr)
        return FXErrorUtil::ErrorErrNo(YW_MNTTAB_LOCATION, errno, "%s", text);
    bool haveRoot = false;
    while (first != nullptr) {
        entries.push_back(Entry(*first));
        haveRoot = haveRoot || std::strcmp(first->dir, "/") == 0;
        YwMntEntry* next = first->next;
        std::free(first);
        first = next;
    }
    if (!haveRoot) {
        YwMntEntry root;
        std::memset(&root, 0, sizeof root);
        GetRootEntry(root);
        entries.push_back(Entry(root));
    }
    return CZeError::Success();
}

const YwMntTab::Entry* YwMntTab::find(const std::list<Entry>& entries, const char* path)
{
    if (path == nullptr || path[0] != '/')
        return nullptr;
    size_t a = std::strlen(path);
    while (a > 1 && path[a - 1] == '/')
        --a;
    const Entry* best = nullptr;
    size_t bestLength = 0;
    for (const Entry& entry : entries) {
        size_t n = entry.dir.size();
        while (n > 1 && entry.dir[n - 1] == '/')
            --n;
        if (n == 0)
            n = 1;
        if (a < n || entry.dir.compare(0, n, path, n) != 0)
            continue;
        if (!(path[n] == '/' || path[n] == '\0' || n == 1))
            continue;
        if (best == nullptr || n > bestLength) {
            best = &entry;
            bestLength = n;
        }
    }
    return best;
}

bool ywReadMntTab(std::map<std::string, YwMntEntry*, ltstr>& entries, int& status, const char* clusterTypes,
                  char* errorText, unsigned long size)
{
    YwMntEntry* first = ywReadMntTabNew(errorText, size, clusterTypes, &status);
    if (first == nullptr)
        return false;
    // Each record stands alone in the map: a replaced one would be reachable from nowhere.
    std::set<std::string> ours;
    bool haveRoot = false;
    for (YwMntEntry* record = first; record != nullptr;) {
        YwMntEntry* next = record->next;
        record->next = nullptr;
        haveRoot = haveRoot || std::strcmp(record->dir, "/") == 0;
        YwMntEntry*& slot = entries[record->dir];
        // The later record of the list is the earlier line of the table.
        if (!ours.insert(record->dir).second)
            std::free(slot);
        slot = record;
        record = next;
    }
    if (!haveRoot) {
        YwMntEntry* root = static_cast<YwMntEntry*>(std::calloc(1, sizeof(YwMntEntry)));
        if (root != nullptr) {
            GetRootEntry(*root);
            entries["/"] = root;
        }
    }
    return true;
}

void GetRootEntry(YwMntEntry& record)
{
    bool skip = false;
    const std::string type = skipFS::getInstance().GetFsType("/", skip, nullptr);
    std::memset(record.fsname, 0, sizeof record.fsname);
    std::memset(record.dir, 0, sizeof record.dir);
    std::memset(record.opts, 0, sizeof record.opts);
    std::memset(record.type, 0, sizeof record.type);
    std::strcpy(record.fsname, "root-dev");
    std::strcpy(record.dir, "/");
    std::strcpy(record.opts, "default");
    std::strncpy(record.type, type.c_str(), sizeof record.type - 1);
    record.cluster = 0;
}
