#pragma once
// A file written beside the one it replaces and then renamed over it: after a crash the path
// holds the old file or the new one, whole, never a part of either.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CZeError.h"
#include "files/FXFile.h"

class FXSideFile {
public:
    // The step of a replace that failed.
    enum Step { StepNone, StepSync, StepRename, StepFolderSync };

    // Writes all of the bytes.
    static CZeError Write(const auto_handle& handle, const void* data, size_t size);
    static CZeError Write(const auto_handle& handle, const std::string& text);
    // Puts the written side file in the place of `path`: the file synced to disk (through
    // `handle`, or a descriptor of its own in the second form), renamed over `path`, the
    // folder synced. A failed sync or rename removes the side file and leaves `path` as it
    // was; a failed folder sync is reported with the new file already in place. `failed`,
    // when given, receives the step that failed. The handle stays open.
    static CZeError Replace(const auto_handle& handle, const std::string& side, const std::string& path,
                            Step* failed = nullptr);
    static CZeError Replace(const std::string& side, const std::string& path, Step* failed = nullptr);
    // The same in a folder open by descriptor: `side` renamed over `name`, both in `folder`.
    // With `durable` false only the rename is made (a new name, whose loss in a crash loses
    // nothing that was there).
    static CZeError ReplaceAt(const auto_handle& handle, int folder, const std::string& side,
                              const std::string& name, bool durable, Step* failed = nullptr);
    // Syncs the file or folder at `path` (a link is not followed) through the same calls, for
    // what is made in other ways and must last before something else goes: a new folder's
    // parent, a copied tree.
    static CZeError Sync(const std::string& path);
    // Makes the folder `path` (UTF-8) with the folders missing on its way, links followed, and
    // syncs the folder above each one it made: a file then put below it lasts once its own
    // folder is synced.
    static CZeError MakeFolder(const std::string& path);
};

// A new file of its own made in a folder open by descriptor, for a file written for a user
// (a restore): the data go to a side file of the final folder (O_EXCL, no link followed),
// and only Commit puts it at its name, by a rename, so nothing planted at the name (a link,
// a FIFO, a hard link to a file elsewhere) is ever written through, and a file that was there
// stays whole until the new one is. Anything but Commit (Abort, the destructor) removes the
// side file. Made by FXFolderAt::CreateFileBelow. Move-only.
class FXSideFileBatch;
class FXSideFileAt {
public:
    FXSideFileAt();
    ~FXSideFileAt();
    FXSideFileAt(FXSideFileAt&& other) noexcept;
    FXSideFileAt& operator=(FXSideFileAt&& other) noexcept;

    // Takes `folder` (a descriptor it then owns) and makes the side file for `name` (native
    // bytes) with `mode`; `path` is the name's path for lines. A folder at the name is refused.
    // `sweep` first clears the folder of side files that no live process holds.
    CZeError Create(int folder, const std::string& name, const std::string& path, mode_t mode, bool sweep = true);
    // An unnamed side file made ahead in `folder` (a descriptor it then owns) with `mode`, for a
    // name given later by TakeName; false, and nothing kept, where the file system makes none.
    bool CreateAhead(int folder, mode_t mode);
    // The name (native bytes) and its path for lines of a side file made ahead; a folder at the
    // name is refused as by Create.
    CZeError TakeName(const std::string& name, const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    // The side file's descriptor, for writing; it stays owned here.
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_strPath; }
    // Puts the side file at the name. When a file was there, the new one takes its permission
    // bits, and its owner and group where the process may set them (a failure is logged),
    // and is synced (an unnamed one before it gets its side name), renamed over it and the
    // folder synced; a new name is synced, put in place and its folder synced. A
    // failed step removes the side file and leaves what was at the name. With a batch, the side
    // file is handed to it after the checks instead, and the batch's Flush ends its commit.
    CZeError Commit(FXSideFileBatch* batch = nullptr);
    // For a new name: the folders up to `levels` above the file's own may have got a new name
    // on its way (a folder made for it), so its commit syncs them too, after its own folder.
    void SyncFoldersAbove(unsigned levels) { m_foldersAbove = levels; }
    // Removes the side file; the name keeps what it had.
    void Abort();

private:
    FXSideFileAt(const FXSideFileAt&) = delete;
    FXSideFileAt& operator=(const FXSideFileAt&) = delete;
    void Close();
    friend class FXSideFileBatch;

    int m_folder;
    int m_fd;
    bool m_folderShared; // m_folder is a batch's, closed by it
    bool m_newName;      // handed to a batch with nothing at its name
    unsigned m_foldersAbove;
    std::string m_strSide;
    std::string m_strName;
    std::string m_strPath;
};

// Side files put in place as a group: the data of all are sent for the disk at once, so the
// batch waits once for them all (each file synced, the first sync finding most of the work
// done), then renames each over its name (a new name takes its file by a link) and syncs each
// folder once, and the folders above that new names asked for. After a crash each name holds
// its old file or its new one, and what a flush reported in place is there. Thread-safe.
class FXSideFileBatch {
public:
    // What failed of one side file: its path for lines, and the error (its name keeps the old
    // file, or none, except after a failed folder sync, which finds the new one already in
    // place).
    typedef std::function<void(const std::string& path, const CZeError& error)> Failed;

    FXSideFileBatch() = default;
    // What was never flushed is removed: the names keep their old files.
    ~FXSideFileBatch();
    FXSideFileBatch(const FXSideFileBatch&) = delete;
    FXSideFileBatch& operator=(const FXSideFileBatch&) = delete;

    size_t Pending() const;
    // Ends the commit of every side file handed over; `failed` is called for each that failed.
    // Returns how many failed.
    size_t Flush(const Failed& failed);
    // The same on a thread of its own, so that the wait for the disk overlaps what the caller
    // does next; returns at once. Groups are put in place in the order they were started: the
    // one before is waited for first, and what failed of it is told through `failed` now (as
    // what failed of this one is by the next call or Flush). Returns how many failures were told.
    size_t FlushInBackground(const Failed& failed);

private:
    friend class FXSideFileAt;
    typedef std::vector<std::pair<std::string, CZeError> > Failures;
    struct SharedFolder {
        bool known;
        dev_t device;
        ino_t inode;
        int fd;
        unsigned above; // the levels above it that its new names asked to sync
    };
    // Side files put in place together, and one descriptor of each of their folders.
    struct Group {
        Group() = default;
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        // What was never put in place is removed.
        ~Group();
        std::vector<FXSideFileAt> files;
        std::vector<SharedFolder> folders;
    };
    // From FXSideFileAt::Commit, after its checks. A side file for a name already waiting
    // here first flushes those before it, so that the later one stays at the name.
    CZeError Keep(FXSideFileAt&& side);
    size_t FlushLocked(const Failed& failed);
    size_t TellEarlyLocked(const Failed& failed);
    void JoinLocked();
    static size_t FlushGroup(Group& group, const Failed& failed);

    mutable std::mutex m_lock;
    std::shared_ptr<Group> m_group = std::make_shared<Group>();
    Failures m_earlyFailures; // flushed by a Keep, or by the thread of a group before
    std::thread m_worker;
    Failures m_workerFailures; // the worker's own; read once it is joined
};
