/*
 * Reads the system's mount table into records and finds the mount that holds a path.
 * ywReadMntTabNew does the reading: it splits and decodes each line, judges whether the type is a
 * cluster file system and puts the record at the head of a linked list. YwMntTab::getAll turns
 * that list into Entry objects and frees it, while the map form of ywReadMntTab hands the records
 * themselves to the caller; both add an entry for "/" when the table has none. The two find
 * functions choose the longest mount point that is a whole-component prefix of the path.
 */
#include "files/YwMntTab.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/FXErrorUtil.h"
#include "debuglog/EvDebug.h"
#include "files/FilesTestHooks.h"
#include "files/skipFS.h"
#include "threads/YwSyncSupport.h"

// A macro, so that the function name and line are those of the place where it is used.
#define YW_MNTTAB_LOCATION FXCodeLocation("YwMntTab", __PRETTY_FUNCTION__, __LINE__)

// Records cross an extern "C" interface, so their layout must not shift: 8 bytes of link, 1024
// each for source and mount point, 256 each for options and type, and 8 for the cluster flag with
// its padding.
static_assert(sizeof(YwMntEntry) == 2576, "YwMntEntry is 2576 bytes");
static_assert(offsetof(YwMntEntry, next) == 0, "next at 0");
static_assert(offsetof(YwMntEntry, fsname) == 8, "fsname at 8");
static_assert(offsetof(YwMntEntry, dir) == 1032, "dir at 1032");
static_assert(offsetof(YwMntEntry, opts) == 2056, "opts at 2056");
static_assert(offsetof(YwMntEntry, type) == 2312, "type at 2312");
static_assert(offsetof(YwMntEntry, cluster) == 2568, "cluster at 2568");

namespace {

// Null gives an empty text, so ywReadMntTabNew can pass its list without testing it first.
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

// Judged on the whole type and options of the line, not on what fits the record.
bool IsBuiltInCluster(const std::string& type, const std::string& opts)
{
    static const char* const kTypes[] = {"MMFS", "GPFS", "PSFS", "ibrix", "ocfs2", "lustre"};
    for (const char* known : kTypes)
        if (EqualNoCase(type.c_str(), known))
            return true;
    // Compares the first three letters only, so "nfs4" counts as well as "nfs".
    if (type.size() >= 3 && EqualNoCase(type.substr(0, 3).c_str(), "nfs"))
        return true;
    // This type counts only when its options contain "cluster", in lower case here;
    // IsListedCluster ignores case.
    if (EqualNoCase(type.c_str(), "VXFS"))
        return opts.find("cluster") != std::string::npos;
    return false;
}

// upperList must already be in upper case. The type is sought as a substring, so a list of "NFS4"
// also matches the type "nfs".
bool IsListedCluster(const std::string& type, const std::string& opts, const std::string& upperList)
{
    const std::string upperType = Upper(type.c_str());
    if (upperList.find(upperType) == std::string::npos)
        return false;
    if (upperType == "VXFS")
        return Upper(opts.c_str()).find("CLUSTER") != std::string::npos;
    return true;
}

// One line of the table, read whole whatever its length; false at the end.
bool ReadLine(FILE* file, std::string& line)
{
    line.clear();
    int c;
    // The unlocked read suffices because the stream is opened by ywReadMntTabNew and not shared
    // with other threads.
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a line end still counts; only an end with nothing read before it stops
    // the caller's loop.
    return !line.empty();
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The kernel writes a blank, tab, line end or backslash in a name as a backslash and three
// octal digits.
std::string Decoded(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digits inside the field. In "my\040disk" the digits give 0 *
        // 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // A zero would end the C strings the field is copied into, and a value such as \777
            // (511) does not fit a byte. Such sequences stay as they are written.
            if (value > 0 && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct TableLine {
    std::string fsname;
    std::string dir;
    std::string type;
    std::string opts;
};

// Fields separated by blanks and tabs; a comment or an empty line gives nothing.
bool ParseLine(const std::string& line, TableLine& fields)
{
    std::vector<std::string> parts;
    size_t i = 0;
    // Stops after four fields; whatever follows them on the line is ignored.
    while (parts.size() < 4) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        // Only a '#' at the start of the first field marks a comment; in a later field it is part
        // of the text.
        if (parts.empty() && line[i] == '#')
            return false;
        const size_t begin = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        parts.push_back(line.substr(begin, i - begin));
    }
    if (parts.empty())
        return false;
    // A short line gets empty texts for its missing fields.
    parts.resize(4);
    // Decoding comes after splitting, because a decoded blank would otherwise divide the name.
    fields.fsname = Decoded(parts[0]);
    fields.dir = Decoded(parts[1]);
    fields.type = Decoded(parts[2]);
    fields.opts = Decoded(parts[3]);
    return true;
}

// The caller's buffer gets the text only when it has room; its last byte is always NUL.
class ErrorText {
public:
    ErrorText(char* buffer, unsigned long size) : m_pBuffer(buffer), m_uSize(size) {}
    // Runs on every return from ywReadMntTabNew. Apart from this last byte a buffer that got no
    // message is left as it was, so the caller should pass it in initialized.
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
        // The link is read before the record holding it is freed.
        YwMntEntry* next = record->next;
        std::free(record);
        record = next;
    }
}

// Relies on a zeroed record and a limit one below the field's size, since strncpy adds no NUL when
// it cuts.
void CopyField(char* field, const char* value, size_t limit)
{
    if (value != nullptr)
        std::strncpy(field, value, limit);
}

} // namespace

// On success the caller owns the list and releases each record with free. On failure the result is
// null and errno tells why: a missing table and a table without usable entries both give ENOENT
// and no message. Status, when given, is set to 0.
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
        // Kept aside because building the message may change errno before the caller reads it.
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
    std::string line;
    TableLine fields;
    while (ReadLine(file, line)) {
        if (!ParseLine(line, fields))
            continue;
        // Drops trailing slashes but keeps a lone "/": "/mnt//" becomes "/mnt".
        for (size_t n = fields.dir.size(); n > 1 && fields.dir[n - 1] == '/'; --n)
            fields.dir.pop_back();
        // A cut source or mount point would name another mount (a prefix of the path).
        if (fields.fsname.size() >= sizeof first->fsname || fields.dir.size() >= sizeof first->dir) {
            EvDebug(nullptr).Error("ywReadMntTabNew", "Mount table %s: entry skipped, source or mount point too long "
                                   "(%zu and %zu bytes)", table.c_str(), fields.fsname.size(), fields.dir.size());
            continue;
        }
        YwMntEntry* record = static_cast<YwMntEntry*>(std::calloc(1, sizeof(YwMntEntry)));
        if (record == nullptr) {
            // This text has 24 characters, so strncpy leaves it without a NUL when size is 24 or
            // less; the destructor of message then supplies one.
            if (errorText != nullptr && size > 0)
                std::strncpy(errorText, "Memory allocation failed", size);
            FreeRecords(first);
            std::fclose(file);
            // Set last, since the cleanup before it may change errno.
            errno = ENOMEM;
            return nullptr;
        }
        // Source and mount point were checked to fit; type and options may be cut here to 255
        // characters.
        CopyField(record->fsname, fields.fsname.c_str(), sizeof record->fsname - 1);
        CopyField(record->dir, fields.dir.c_str(), sizeof record->dir - 1);
        CopyField(record->type, fields.type.c_str(), sizeof record->type - 1);
        CopyField(record->opts, fields.opts.c_str(), sizeof record->opts - 1);
        // A list that is given replaces the built-in types altogether, even when it is empty.
        record->cluster = (haveList ? IsListedCluster(fields.type, fields.opts, upperList)
                                    : IsBuiltInCluster(fields.type, fields.opts))
                              ? 1
                              : 0;
        // Prepending reverses the table, so the last line comes first. Both find functions keep
        // the first of equally long matches and thereby choose the latest mount on a directory,
        // which covers the earlier ones.
        record->next = first;
        first = record;
    }
    std::fclose(file);
    if (first == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    return first;
}

extern "C" YwMntEntry* ywReadMntTab(char* errorText, unsigned long size)
{
    return ywReadMntTabNew(errorText, size, nullptr, nullptr);
}

// Returns a record inside the caller's list, or null when the path is null or empty or nothing
// matches.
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
        // An empty mount point then compares its NUL with the first character of the path, which
        // is never NUL, and so does not match.
        if (n == 0)
            n = 1;
        if (std::strncmp(record->dir, path, n) != 0)
            continue;
        // The match must end at a component: "/mnt" fits "/mnt/x" but not "/mnt2". The root is
        // excepted, since its slash is itself the boundary.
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

// Appends to the list without clearing it; on failure the list is unchanged.
CZeError YwMntTab::getAll(std::list<Entry>& entries, const char* clusterTypes)
{
    // Starts empty because a missing or empty table sets no message, and the text is used for the
    // error below.
    char text[1024] = "";
    YwMntEntry* first = ywReadMntTabNew(text, sizeof text, clusterTypes, nullptr);
    if (first == nullptr)
        return FXErrorUtil::ErrorErrNo(YW_MNTTAB_LOCATION, errno, "%s", text);
    bool haveRoot = false;
    while (first != nullptr) {
        entries.push_back(Entry(*first));
        haveRoot = haveRoot || std::strcmp(first->dir, "/") == 0;
        YwMntEntry* next = first->next;
        // Entry has copied the fields into its own strings, so the record can go at once.
        std::free(first);
        first = next;
    }
    // With a root entry present, find on this list has an answer for any absolute path.
    if (!haveRoot) {
        YwMntEntry root;
        std::memset(&root, 0, sizeof root);
        GetRootEntry(root);
        entries.push_back(Entry(root));
    }
    return CZeError::Success();
}

// Takes absolute paths only. The result points into the given list and lives as long as that
// element does.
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
        // The length test comes first: comparing n characters needs a path at least that long.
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
        // Where several lines name one directory, the table's first line ends up in the map. Only
        // records added by this call are freed when replaced; one the caller already had under the
        // key is overwritten, not freed.
        YwMntEntry*& slot = entries[record->dir];
        // The later record of the list is the earlier line of the table.
        if (!ours.insert(record->dir).second)
            std::free(slot);
        slot = record;
        record = next;
    }
    if (!haveRoot) {
        // When memory runs out the map just lacks its root entry, and the result is still true.
        YwMntEntry* root = static_cast<YwMntEntry*>(std::calloc(1, sizeof(YwMntEntry)));
        if (root != nullptr) {
            GetRootEntry(*root);
            entries["/"] = root;
        }
    }
    return true;
}

// Fills each field but next, which it leaves alone, so callers pass a zeroed record. The type
// comes from skipFS, and the skip flag it reports is not used.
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
