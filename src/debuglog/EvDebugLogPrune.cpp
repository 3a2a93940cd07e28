// One pruning pass over a log folder: versions kept by count and age, old kept versions
// compressed to bzip2, job logs and stale current files deleted. The folder is walked by
// descriptor: the working directory never changes and no link below it is followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "core/TempFsUTF.h"
#include "debuglog/C7zip.h"
#include "debuglog/DebugLogTestHooks.h"
#include "debuglog/EvDebug.h"
#include "debuglog/EvDebugHousekeeping.h"
#include "debuglog/EvDebugLogPrune.h"
#include "debuglog/EvDebugLogSettingManager.h"
#include "debuglog/EvDebugPrivateFolder.h"
#include "core/FsCalls.h"
#include "files/FXFolderAt.h"
#include "files/FXSharedFolder.h"
#include "threads/YwSyncSupport.h"
#include "settings/YWPI_Base.h"

// This has to be a macro: __PRETTY_FUNCTION__ and __LINE__ must expand where the error is raised,
// which a helper function could not give.
#define PR_LOCATION FXCodeLocation("Shared/EvDebug", __PRETTY_FUNCTION__, __LINE__)

using evhousekeeping::ModifyTime;

namespace {

const char kEventManager[] = "EventManager";
const uint32_t kProcessingFailed = 774;
const uint32_t kNotFound = 4306;

// Returns the text by value. The log calls below take c_str() of the temporary directly, which is
// valid because it lives until the end of the full call expression.
std::string LocalTime(const CTimeStamp& stamp)
{
    return stamp.AsLocalDateTimeString();
}

// The known bases in append order, with the first position of each for the search.
class KnownBases {
public:
    // emplace keeps the first position of a base added twice, while the list still grows by one.
    // Positions in the map therefore stay valid indexes into the list, and a duplicate never
    // changes which base wins.
    void Add(const std::string& base)
    {
        m_first.emplace(base, m_list.size());
        m_list.push_back(base);
    }
    // The first base in append order that the name continues with "_". Only the prefixes of
    // the name that end before a "_" can qualify, so no scan of the whole list.
    bool Find(const std::string& name, std::string& base) const
    {
        // The largest size_t stands for "none yet", so a real position compares below it. With Foo
        // at 0 and Foo_Bar at 1, the name Foo_Bar_1.log tries the prefixes "Foo" and "Foo_Bar";
        // both are known and Foo wins for its lower position, not for its length.
        size_t best = static_cast<size_t>(-1);
        for (size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 1)) {
            auto it = m_first.find(name.substr(0, at));
            if (it != m_first.end() && it->second < best)
                best = it->second;
        }
        if (best == static_cast<size_t>(-1))
            return false;
        base = m_list[best];
        return true;
    }

private:
    std::vector<std::string> m_list;
    std::unordered_map<std::string, size_t> m_first;
};

// Decides whether a name is a version of a log, and of which one. `base` goes in as the log being
// collected and comes out replaced when another known base fits instead, so a caller that needs
// the earlier value must copy it first. `oldForm` is true only when the name continues the base
// with ".log." directly.
CZeError Validate(const std::string& name, std::string& base, const KnownBases& known, bool& oldForm)
{
    oldForm = false;
    if (name.compare(0, base.size(), base) != 0) {
        // The base last seen need not be the parent. Sorted by name, foo1.log falls between
        // foo.log and foo_1.log, since '1' sorts before '_', so foo_1.log arrives while the base
        // is foo1 and has to be led back to foo.
        std::string found;
        if (!known.Find(name, found))
            return FXErrorUtil::ErrorWin32(PR_LOCATION, kNotFound, "No parent file is found");
        base = found;
    }
    const std::string rest = name.substr(base.size());
    if (rest.empty())
        return FXErrorUtil::ErrorWin32(PR_LOCATION, kNotFound, "Timestamp is empty");
    if (rest.compare(0, 5, ".log.") == 0) {
        oldForm = true;
        return CZeError::Success();
    }
    if (rest[0] != '_')
        return FXErrorUtil::ErrorWin32(PR_LOCATION, kProcessingFailed, "_ is not present in the timestamp");
    // Only digits and underscores may stand between the leading '_' and the first dot.
    // "_20240131_101500.log" reaches the dot and succeeds; "_Job12.log" stops at the J and is
    // refused, as is a remainder that has no dot at all.
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == '.')
            return CZeError::Success();
        if (!(rest[i] >= '0' && rest[i] <= '9') && rest[i] != '_')
            break;
    }
    return FXErrorUtil::ErrorWin32(PR_LOCATION, kProcessingFailed, "Non numeric character is present in the timestamp.");
}

// The engine's private folders in the log folder; a stale one of an ended process is removed
// by the next pass.
const char kPrivatePrefix[] = ".yw7z.";

// The archive the engine left, judged on its descriptor: a regular file with one link, ours,
// not empty. -1 with the reason in `why`.
int OpenArchive(const EvDebugPrivateFolder& folder, const std::string& native, const std::string& path,
                std::string& why)
{
    // O_NOFOLLOW makes a link at this name an error, and O_NONBLOCK keeps the open from hanging
    // should the name be a FIFO. The type is then checked on the descriptor, so the file judged is
    // the file returned.
    const int fd = fs_calls::OpenAt(folder.Descriptor(), native.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "Cannot open " + path + ": " + ywSysErrorText(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        st.st_size <= 0) {
        why = "Archive [" + path + "] is empty or not the engine's";
        fs_calls::Close(fd);
        return -1;
    }
    return fd;
}

// Replaces one version by its .bz2: the version is judged, archived in a private folder, the
// archive tested and given the version's owner and mode, linked into the log folder, and only then
// is the version unlinked. An early exit leaves the version in place. The outcome is only logged,
// so one file that cannot be compressed does not stop the pass.
void Compress(EvDebug& debug, const FXFolderAt& dir, FXFile::CFileData& entry, C7zip* driver)
{
    const std::string& name = entry.m_strName;
    const std::string path = dir.PathOf(name);
    const std::string archiveName = name + ".bz2";
    const std::string archive = path + ".bz2";
    debuglog_internal::BeforeCompress(dir.Path(), name);
    const std::string native = TempFsUTF::utfToMbe(name.c_str());
    const std::string nativeArchive = native + ".bz2";
    // Judged and read through one descriptor: a regular file with one link, of this user or
    // root, that no one else may write. The log folder may be shared through its group too, so
    // the rule holds whatever the folder.
    const int version =
        fs_calls::OpenAt(dir.Descriptor(), native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (version < 0) {
        debug.DebugLvl(__func__, 5, "File [%s] is not a regular file. So not attempting compression.", name.c_str());
        return;
    }
    auto_handle versionHandle(version);
    // Filled from the open descriptor and used to the end: for the archive's owner and mode, and
    // for the device and inode that later prove the name still leads to the same file.
    struct stat info;
    std::string refusal = FXSharedFolder::RefusalOfOpened(version, path, &info);
    if (refusal.empty() && !S_ISREG(info.st_mode)) {
        debug.DebugLvl(__func__, 5, "File [%s] is not a regular file. So not attempting compression.", name.c_str());
        return;
    }
    if (refusal.empty())
        refusal = FXSharedFolder::Refusal(path, info);
    if (!refusal.empty()) {
        debug.DebugLvl(__func__, 5, "File [%s] is not compressed: %s", name.c_str(), refusal.c_str());
        return;
    }
    // The limit counts bytes of the native name, not characters. Where NAME_MAX is 255, a version
    // name of 251 bytes still fits with ".bz2" added, and one of 252 bytes does not. Checking here
    // spares a compression whose result could not be given its name.
    if (nativeArchive.size() > NAME_MAX) {
        debug.Error(__func__, "Failed to compress the log file %s. Error Message:[Cannot create %s: %s]", path.c_str(),
                    archive.c_str(), ywSysErrorText(ENAMETOOLONG).c_str());
        return;
    }
    struct stat present;
    // AT_SYMLINK_NOFOLLOW lets even a dangling link count as present. This look only saves work;
    // an archive that appears later is caught by the link step below.
    if (fs_calls::FstatAt(dir.Descriptor(), nativeArchive.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
        debug.DebugLvl(__func__, 5, "Archive [%s] already exists. So not attempting compression.", archive.c_str());
        return;
    }
    // The engine is given ordinary names in a folder of our own: the version under its own
    // name and the archive beside it, so nothing another user may rename is in its way, and a
    // name it would read as a wildcard finds nothing else.
    EvDebugPrivateFolder folder;
    CZeError error = folder.Make(dir.Descriptor(), dir.Path(), kPrivatePrefix);
    if (!error.IsError()) {
        // The version is passed by descriptor, so what goes into the private folder is the file
        // judged above. ENOENT is an ordinary end here, because a writer may roll or delete the
        // log at any moment.
        const int placed = folder.Place(version, native);
        if (placed == ENOENT) {
            debug.DebugLvl(__func__, 5, "File [%s] is gone. So not attempting compression.", name.c_str());
            return;
        }
        if (placed != 0)
            error = FXErrorUtil::ErrorErrNo(PR_LOCATION, placed, "Cannot put %s in %s", path.c_str(),
                                            folder.Path().c_str());
    }
    // Collects failures for single files from the archiver, file name to message; they are logged
    // along with the general error.
    std::map<std::wstring, std::wstring> fileMap;
    if (!error.IsError()) {
        debug.DebugLvl(__func__, 5, "Compressing the file : [%s].", name.c_str());
        error = driver->AddFilesToArchive(folder.PathOf(archiveName), std::vector<std::string>{folder.PathOf(name)},
                                          fileMap);
    }
    // Remains -1 unless the archive was opened and accepted. The steps that use it run only while
    // `error` is clear, so they never see -1.
    int made = -1;
    if (!error.IsError()) {
        std::string why;
        made = OpenArchive(folder, nativeArchive, folder.PathOf(archiveName), why);
        if (made < 0)
            error = FXErrorUtil::ErrorWin32(PR_LOCATION, kProcessingFailed, "%s", why.c_str());
    }
    auto_handle archiveHandle(made);
    // Whole: the engine's own test of what it wrote.
    if (!error.IsError())
        error = driver->RunCommandLine("t " + driver->GetCommonSwitches() + "\"" + folder.PathOf(archiveName) + "\"");
    // EPERM from the ownership change is tolerated only if the version belongs to this user, where
    // the group may be one we cannot give away. For a version of another owner, such as root's, it
    // is a failure, as the archive would change hands. The mask 0777 carries over the permission
    // bits and drops set-id and sticky bits.
    if (!error.IsError() &&
        ((fs_calls::Fchown(made, info.st_uid, info.st_gid) != 0 && (info.st_uid != geteuid() || errno != EPERM)) ||
         fs_calls::Fchmod(made, info.st_mode & 0777) != 0))
        error = FXErrorUtil::ErrorErrNo(PR_LOCATION, errno, "Cannot give %s the mode and owner of %s", archive.c_str(),
                                        path.c_str());
    // Into the log folder under its name, never over what is there.
    if (!error.IsError() && fs_calls::LinkAt(folder.Descriptor(), nativeArchive.c_str(), dir.Descriptor(),
                                             nativeArchive.c_str(), 0) != 0) {
        // A link, unlike a rename, fails when the target exists. Someone made an archive since the
        // earlier look, so both it and the version stay and no error is logged.
        if (errno == EEXIST) {
            debug.DebugLvl(__func__, 5, "Archive [%s] already exists. So not attempting compression.", archive.c_str());
            return;
        }
        error = FXErrorUtil::ErrorErrNo(PR_LOCATION, errno, "Cannot create %s", archive.c_str());
    }
    if (error.IsError()) {
        debug.Error(__func__, "Failed to compress the log file %s. Error Message:[%s]", path.c_str(),
                    error.AsString().c_str());
        for (const auto& item : fileMap)
            debug.Error(__func__, "Failed to add file %s to archive. Error Message:[%s]",
                        FXString::ToString(item.first).c_str(), FXString::ToString(item.second).c_str());
        return;
    }
    // Not both: an archive beside its version would count as a second version and push an
    // older one out. Where the version stays for want of a look or an unlink, the archive made
    // here goes again; the next pass makes it anew.
    const auto removeArchive = [&] {
        // The name is unlinked only while it still leads to the archive made here, by device and
        // inode. `made` is still open, so its inode number cannot have passed to a new file in the
        // meantime.
        struct stat placed, own;
        if (fstat(made, &own) == 0 && dir.StatName(archiveName, placed) == 0 && placed.st_dev == own.st_dev &&
            placed.st_ino == own.st_ino)
            dir.Unlink(archiveName);
    };
    // Only the version that was archived goes, never what was put at its name since.
    struct stat now;
    // Looked up again because compressing takes time and a writer may have rolled the logs
    // meanwhile. ENOENT is handled below with the changed file: the archive is then kept.
    const int looked = dir.StatName(name, now);
    if (looked != 0 && looked != ENOENT) {
        debug.Error(__func__, "Failed to compress the log file %s. Error Message:[Cannot look at %s again: %s]",
                    path.c_str(), name.c_str(), ywSysErrorText(looked).c_str());
        removeArchive();
        return;
    }
    // The archived content is no longer at this name, so the archive may be its only remaining
    // copy and is kept; whatever now has the name is not touched.
    if (looked != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        debug.DebugLvl(__func__, 4, "File %s changed while it was compressed; it stays.", name.c_str());
        return;
    }
    error = dir.Unlink(name);
    if (error.IsError()) {
        debug.Error(__func__, "Delete file %s is failed as its compressed version is present. Error Message:[%s]",
                    name.c_str(), error.AsString().c_str());
        removeArchive();
    } else
        debug.DebugLvl(__func__, 4, "Deleted file %s as its compressed version is present.", name.c_str());
}

// Applies retention to the versions of one log, which must be sorted with the newest last.
// Survivors are compressed if there is a driver. Failed deletions are logged and the walk goes on,
// so the result is success in every case.
CZeError ProcessIn(const std::string& logName, const FXFolderAt& dir, std::vector<FXFile::CFileData>& versions,
                   C7zip* driver)
{
    EvDebug debug;
    CTimeStamp hard;
    CTimeStamp prune;
    unsigned int keep = 1;
    EvDebugLogSettingManager::GetDebugLogRetentionAndMaxVersionInfoForPruning(logName.c_str(), hard, prune, keep);
    // A configured zero becomes one, so the count rule alone never removes the newest version; the
    // hard age limit still can.
    if (keep < 1)
        keep = 1;
    debug.DebugLvl(__func__, 2, "[%s] - TotalVersions [%u]  VersionToKeep [%u]  PruneTime [%s]  HardPruneTime [%s]",
                   logName.c_str(), static_cast<unsigned int>(versions.size()), keep, LocalTime(prune).c_str(),
                   LocalTime(hard).c_str());
    evhousekeeping::QuietInfo quiet;
    unsigned int hours = 0;
    if (!evhousekeeping::ReadCount(quiet.info, kEventManager, "CompressLogsOlderthan", hours))
        hours = 12;
    // Widened to long long before multiplying: in 32-bit unsigned arithmetic more than 1193046
    // hours would wrap and give a cutoff far too recent.
    const CTimeStamp cutoff = evhousekeeping::SecondsAgo(static_cast<long long>(hours) * 3600LL);
    // One more than the number of versions retained so far, not the position in the list. Deleted
    // versions do not advance it and so use up no place among those to keep.
    unsigned int n = 1;
    // Walks from the back, newest first. The test comes before the decrement, so an empty list is
    // never entered and the unsigned index is always valid in the body.
    for (size_t i = versions.size(); i-- > 0;) {
        FXFile::CFileData& entry = versions[i];
        const std::string& name = entry.m_strName;
        dir.Stat(entry);
        const CTimeStamp written = ModifyTime(entry.m_stat);
        debug.DebugLvl(__func__, 10, "[%s] - versionProcessed [%u]  lastWriteTime [%s]", name.c_str(), n,
                       LocalTime(written).c_str());
        // Past the hard time a version goes whatever the count. Otherwise it must be both surplus
        // and older than the prune time, where an empty prune time means that surplus alone
        // suffices. With keep 3, the first three retained bring n to 4, and the next one goes only
        // if it is also older than the prune time.
        if (written < hard || ((prune.IsEmpty() || written < prune) && n > keep)) {
            CZeError error = dir.Unlink(name);
            if (error.IsError())
                debug.DebugLvl(__func__, 1, "Failed to delete file %s. Error Message:[%s]", name.c_str(),
                               error.AsString().c_str());
            else
                debug.DebugLvl(__func__, 5, "%s file %s.", n <= keep ? "Pruning" : "Deleting", name.c_str());
            continue;
        }
        // Counted before the compression tests, so archives and versions too recent to compress
        // take up a place as well.
        ++n;
        if (driver == nullptr || name.find(".bz2") != std::string::npos)
            continue;
        // A version written exactly at the cutoff is compressed; only later ones wait. With the
        // default of 12 hours, one written 11 hours ago is left for a later pass.
        if (written > cutoff) {
            debug.DebugLvl(__func__, 5, "File [%s] is not older than [%s]. So not attempting compression.",
                           name.c_str(), LocalTime(cutoff).c_str());
            continue;
        }
        Compress(debug, dir, entry, driver);
    }
    return CZeError::Success();
}

// Joins both forms into the single order ProcessIn expects. The new form is put behind the old one
// and so is visited first: old 3, 2, 1 with new a, b is walked as b, a, 1, 2, 3. `oldForm` is
// changed by this, so a caller that goes on collecting must clear both lists afterwards.
CZeError RotateIn(const std::string& logName, const FXFolderAt& dir, std::vector<FXFile::CFileData>& newForm,
                  std::vector<FXFile::CFileData>& oldForm, C7zip* driver)
{
    CZeError error;
    if (!oldForm.empty()) {
        std::sort(oldForm.begin(), oldForm.end(), SortOldFormatFileNames);
        oldForm.insert(oldForm.end(), newForm.begin(), newForm.end());
        error = ProcessIn(logName, dir, oldForm, driver);
    } else if (newForm.empty()) {
        return CZeError::Success();
    } else {
        error = ProcessIn(logName, dir, newForm, driver);
    }
    return error.IsError() ? error.Push(PR_LOCATION) : CZeError::Success();
}

// Deletes current log files by age alone, without count or compression. Unlike the other settings
// this one has no default: when it cannot be read, nothing is deleted.
CZeError CleanupLatestIn(const FXFolderAt& dir, std::vector<FXFile::CFileData>& currentFiles)
{
    EvDebug debug;
    evhousekeeping::QuietInfo quiet;
    unsigned int days = 0;
    if (!evhousekeeping::ReadCount(quiet.info, kEventManager, "CleanupLogsOlderThan_InDays", days))
        return CZeError::Success();
    const CTimeStamp cutoff = evhousekeeping::DaysAgo(days);
    debug.DebugLvl(__func__, 7, "[%s\\%s] => %u ... [%s]", kEventManager, "CleanupLogsOlderThan_InDays", days,
                   LocalTime(cutoff).c_str());
    for (FXFile::CFileData& entry : currentFiles) {
        const std::string path = dir.PathOf(entry.m_strName);
        dir.Stat(entry);
        const CTimeStamp written = ModifyTime(entry.m_stat);
        if (written < cutoff) {
            CZeError error = dir.Unlink(entry.m_strName);
            if (error.IsError())
                debug.DebugLvl(__func__, 1, "Failed to delete [%s]. Error Message:[%s]", path.c_str(),
                               error.AsString().c_str());
            else
                debug.DebugLvl(__func__, 5, "Delete [%s] ... LastWriteTime [%s]", path.c_str(),
                               LocalTime(written).c_str());
        } else {
            debug.DebugLvl(__func__, 13, "Skip [%s] ... LastWriteTime [%s]", path.c_str(), LocalTime(written).c_str());
        }
    }
    return CZeError::Success();
}

// Expects the name from its first ".log" onwards. Foo.log.bz2 passes; Foo.log.1 does not, nor does
// Foo.logger.log, whose remainder is ".logger.log".
bool AcceptedRemainder(const std::string& rest)
{
    return rest == ".log" || rest == ".log.bz2" || rest == ".log.";
}

} // namespace

// Returns 0 with one folder, or -1 when the setting is missing or empty. The list is cleared
// first, so after a failure it holds nothing from before.
int GetRootFolders(std::vector<std::string>& folders)
{
    EvDebug debug;
    debug.DebugLvl(__func__, 7, "Enter ... ");
    folders.clear();
    evhousekeeping::QuietInfo quiet;
    std::string folder;
    if (!evhousekeeping::ReadText(quiet.info, kEventManager, "dEVLOGDIR", folder) || folder.empty()) {
        debug.Error(__func__, "Failed to get default Log Files folder");
        return -1;
    }
    folders.push_back(folder);
    if (debug.getDebugLevel() > 6)
        for (const std::string& root : folders)
            debug.DebugLvl(__func__, 7, "    RootFolder - [%s]", root.c_str());
    return 0;
}

// Builds the search index anew on each call from the caller's list, which is left unchanged. The
// pruning pass keeps one index of its own instead and calls Validate directly.
CZeError ValidateTimeStamp(std::string name, std::string& base, std::vector<std::string>& knownBases, bool& oldForm)
{
    KnownBases known;
    for (const std::string& text : knownBases)
        known.Add(text);
    return Validate(name, base, known, oldForm);
}

// Compares without regard to case. '.' sorts before '_', so Foo.log comes before Foo_1.log, and
// the pass relies on this to meet a log's current file before its versions.
bool SortFileNames(FXFile::CFileData a, FXFile::CFileData b)
{
    std::string left = a.m_strName;
    std::string right = b.m_strName;
    FXString::ToLower(left);
    FXString::ToLower(right);
    return left < right;
}

// Orders by the number after the last '_', highest first, so the lowest ends up at the back, where
// ProcessIn starts. Comparing numbers matters: as text, 9 would rank above 10. atoi stops at the
// dot, so "_10.log." gives 10. If either name has no '_', plain descending text order decides.
bool SortOldFormatFileNames(FXFile::CFileData a, FXFile::CFileData b)
{
    const size_t left = a.m_strName.rfind('_');
    const size_t right = b.m_strName.rfind('_');
    if (left != std::string::npos && right != std::string::npos)
        return std::atoi(a.m_strName.c_str() + left + 1) > std::atoi(b.m_strName.c_str() + right + 1);
    return a.m_strName > b.m_strName;
}

// Opens the folder by path for callers that hold no descriptor. With nothing to rotate it succeeds
// without opening; a folder that cannot be opened is reported, whereas ProcessLogFiles and
// CleanupLatestLogFiles return success in that case.
CZeError RotateAndCompressLogFiles(std::string logName, std::string folder, std::vector<FXFile::CFileData>& newForm,
                                   std::vector<FXFile::CFileData>& oldForm, C7zip* driver)
{
    if (newForm.empty() && oldForm.empty())
        return CZeError::Success();
    FXFolderAt dir;
    CZeError error = dir.Open(folder);
    if (error.IsError())
        return error.Push(PR_LOCATION);
    return RotateIn(logName, dir, newForm, oldForm, driver);
}

CZeError ProcessLogFiles(std::string logName, std::string folder, std::vector<FXFile::CFileData>& versions,
                         C7zip* driver)
{
    FXFolderAt dir;
    if (dir.Open(folder).IsError())
        return CZeError::Success();
    return ProcessIn(logName, dir, versions, driver);
}

CZeError CleanupLatestLogFiles(const std::string& folder, std::vector<FXFile::CFileData>& currentFiles)
{
    FXFolderAt dir;
    if (dir.Open(folder).IsError())
        return CZeError::Success();
    return CleanupLatestIn(dir, currentFiles);
}

// Runs in two phases. The folder is first read completely into a filtered list and sorted; then
// the list is walked, gathering the versions of one log at a time and handing each group to
// RotateIn when the next log begins. Job logs are deleted by age during the walk, and current
// files are judged at the end. Failures on single files are logged and do not change the result.
CZeError EvDebug::PruneLogFiles(std::string folder)
{
    if (folder.empty())
        return FXErrorUtil::ErrorWin32(PR_LOCATION, kNotFound, "Log files path is empty");
    EvDebug debug;
    evhousekeeping::QuietInfo quiet;
    debug.DebugLvl(__func__, 5, "Searching log files with pattern %s", folder.c_str());
    unsigned int days = 0;
    if (!evhousekeeping::ReadCount(quiet.info, kEventManager, "CLEAN_LOGS_OLDERTHAN", days))
        days = 30;
    FXFolderAt dir;
    CZeError error = dir.Open(folder);
    if (error.IsError()) {
        debug.DebugLvl(__func__, 0, "Could not files with pattern: [%s]. Error:[%s]", folder.c_str(),
                       error.AsString().c_str());
        return FXErrorUtil::ErrorWin32(PR_LOCATION, kNotFound, "No log files found");
    }
    std::unique_ptr<C7zip> driver;
    std::string home;
    unsigned long turnOff = 0;
    // Compression is on unless the setting is present and nonzero. When it is off the driver stays
    // null, and ProcessIn then only deletes.
    if (!evhousekeeping::ReadNumber(quiet.info, kEventManager, "TurnOffLogCompress", turnOff) || turnOff == 0) {
        // The home directory is only a hint for the archiver. An exception while finding it must
        // not end the pass, so the archiver is then given null.
        try {
            YWPI_Base base;
            const char* directory = base.getHomeDirectory();
            if (directory != nullptr)
                home = directory;
        } catch (...) {
            home.clear();
        }
        driver.reset(new C7zip(home.empty() ? nullptr : home.c_str(), C7zip::BZip2));
        CZeError init = driver->Initialize();
        if (init.IsError())
            debug.Error(__func__, "Failed to initialize 7z archiver, error=%s", init.AsString().c_str());
    }
    const CTimeStamp jobCutoff = evhousekeeping::DaysAgo(days);
    debug.DebugLvl(__func__, 5, "[%s] Logs folder: [%s]. Days Older:[%ld]. Prunes the log files older than :[%s].",
                   "CLEAN_LOGS_OLDERTHAN", folder.c_str(), static_cast<long>(days), LocalTime(jobCutoff).c_str());

    std::vector<FXFile::CFileData> listing;
    for (;;) {
        FXFile::CFileData entry;
        bool end = false;
        error = dir.Next(entry, end);
        if (error.IsError() || end)
            break;
        const int status = dir.Stat(entry);
        // Rolled or deleted by a writer since the listing: nothing to judge.
        if (status == ENOENT)
            continue;
        // Any other failure ends the pass while it is still listing, before a log file has been
        // deleted.
        if (status != 0)
            return FXErrorUtil::ErrorErrNo(PR_LOCATION, status, "Entry is not good, Entry=%s", entry.m_strName.c_str());
        // Folders are not descended into; the one thing done with them is removing a stale private
        // folder.
        if (S_ISDIR(entry.m_stat.st_mode)) {
            if (EvDebugPrivateFolder::RemoveStale(dir.Descriptor(), entry.m_strName, kPrivatePrefix))
                debug.DebugLvl(__func__, 5, "Removed the folder [%s] of an ended pass.", entry.m_strName.c_str());
            continue;
        }
        const std::string& name = entry.m_strName;
        // Another user's entry is no version of ours to keep, count or compress: the pass holds
        // only what it may act on, however many names are planted.
        if (entry.m_stat.st_uid != geteuid() && entry.m_stat.st_uid != 0) {
            debug.DebugLvl(__func__, 5, "Ignoring the file of another user (%s)", name.c_str());
            continue;
        }
        debug.DebugLvl(__func__, 13, "Validating the file : [%s].", name.c_str());
        const size_t at = name.find(".log");
        if (at == std::string::npos) {
            debug.DebugLvl(__func__, 5, "Ignoring non-log file (%s)", name.c_str());
            continue;
        }
        if (!AcceptedRemainder(name.substr(at))) {
            debug.DebugLvl(__func__, 5, "Ignoring log file not ending with expected extension (%s)", name.c_str());
            continue;
        }
        debug.DebugLvl(__func__, 13, "Enumerating the file : [%s] - LastWriteTime [%s]  LastChangeTime [%s]",
                       name.c_str(), LocalTime(ModifyTime(entry.m_stat)).c_str(),
                       LocalTime(evhousekeeping::ChangeTime(entry.m_stat)).c_str());
        listing.push_back(std::move(entry));
    }
    // Brings a current file and its versions close together, which the grouping below depends on.
    // Being stable, it leaves names that differ only in case in the order they were read.
    std::stable_sort(listing.begin(), listing.end(), SortFileNames);

    std::vector<FXFile::CFileData> currentFiles;
    std::vector<FXFile::CFileData> newForm;
    std::vector<FXFile::CFileData> oldForm;
    // The log whose versions `newForm` and `oldForm` currently hold. Both lists must be rotated
    // and cleared before versions of another log are added, or two logs would share one count.
    std::string base;
    KnownBases known;
    bool oldFlag = false;
    for (FXFile::CFileData& entry : listing) {
        const std::string& name = entry.m_strName;
        debug.DebugLvl(__func__, 13, "Processing the file : [%s].", name.c_str());
        // A name without '_' is a current file and starts a new group, so the group before it is
        // finished first. For the very first file both lists are empty and RotateIn returns at
        // once.
        if (name.find('_') == std::string::npos) {
            RotateIn(base, dir, newForm, oldForm, driver.get());
            newForm.clear();
            oldForm.clear();
            oldFlag = false;
            // Cuts at the last dot: Foo.log gives Foo, but Foo.log.bz2 gives Foo.log. Foo_1.log
            // after that still finds its parent, because Foo was added to the known bases earlier.
            // The base must be taken before the entry is moved, as `name` refers into it.
            base = name.substr(0, name.rfind('.'));
            known.Add(base);
            currentFiles.push_back(std::move(entry));
            continue;
        }
        std::vector<FXFile::CFileData>* appended = nullptr;
        // Until a current file has been seen there is no parent to test against, so such names
        // undergo only the job-log rule.
        if (!base.empty()) {
            const std::string previous = base;
            if (Validate(name, base, known, oldFlag).IsError()) {
                debug.DebugLvl(__func__, 13, "No parent file is present. File visited: [%s], Last file visited: [%s].",
                               name.c_str(), base.c_str());
                const size_t dot = name.rfind('.');
                // The file may itself be the parent of later ones. If Foo is unknown, Foo_Bar.log
                // is refused here but adds Foo_Bar, and Foo_Bar_1.log is then accepted as its
                // version.
                if (dot != std::string::npos)
                    known.Add(name.substr(0, dot));
                // The job-log age rule still applies below.
            } else {
                // Validate has moved to another log, so the collected versions are rotated under
                // the previous name before this one is added.
                if (base != previous) {
                    RotateIn(previous, dir, newForm, oldForm, driver.get());
                    newForm.clear();
                    oldForm.clear();
                }
                debug.DebugLvl(__func__, 13, "Added file: [%s] for compression check.", name.c_str());
                appended = oldFlag ? &oldForm : &newForm;
            }
        }
        // Applies whether or not the name passed as a version. Foo_Job12.log with parent Foo fails
        // the timestamp test and enters no list, so this age check is the only rule that can
        // delete it.
        if (name.find("_Job") != std::string::npos) {
            const CTimeStamp written = ModifyTime(entry.m_stat);
            debug.DebugLvl(__func__, 13, "File: [%s]. TimeStamp:[%s].", name.c_str(), LocalTime(written).c_str());
            if (written < jobCutoff) {
                CZeError removed = dir.Unlink(name);
                if (removed.IsError())
                    debug.DebugLvl(__func__, 4, "Failed to delete file %s. Error Message:[%s]", name.c_str(),
                                   removed.AsString().c_str());
                else
                    debug.DebugLvl(__func__, 4, "Deleted file %s.", name.c_str());
                // Gone: not a version to keep or compress any more.
                appended = nullptr;
            } else {
                debug.DebugLvl(__func__, 13, "Not pruning the file : [%s].", name.c_str());
            }
        }
        // Moved, not copied: the listing's entry is not needed after this.
        if (appended != nullptr)
            appended->push_back(std::move(entry));
    }
    // No later name follows to trigger the rotation of the last group, so it is done here.
    RotateIn(base, dir, newForm, oldForm, driver.get());
    driver.reset();
    CleanupLatestIn(dir, currentFiles);
    return CZeError::Success();
}
