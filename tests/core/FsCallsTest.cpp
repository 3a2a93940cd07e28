// The file-system seam: a faulted call fails with the hook's errno and changes nothing (a close
// still closes), a short write writes what the hook says, and the fault loop's driver meets
// each call of an operation in turn.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/FsCalls.h"
#include "support/FaultLoop.h"
#include "support/PowerCut.h"
#include "support/TestFiles.h"

namespace {

using fs_calls::Call;
using testfiles::Exists;
using testfiles::ReadFile;
using testfiles::WriteFile;

// Hook context that fails each call, whatever its kind, with one errno. The hook gets only its
// address, so the object must live until the hook is cleared.
struct Failing {
    int error;
    static fs_calls::Fault Hook(Call, void* context)
    {
        fs_calls::Fault fault;
        fault.error = static_cast<Failing*>(context)->error;
        return fault;
    }
};

// One row for each seam function. Descriptors, byte counts and status codes are all widened to
// long, so a single check against -1 serves them all.
struct SeamCase {
    const char* name;
    // Makes the call on a folder holding "file" ("old" as its bytes, open as `fd` for writing)
    // and the folder "sub"; returns its result.
    std::function<long(const std::string& dir, int fd)> call;
    // True when the folder is as it was.
    std::function<bool(const std::string& dir, int fd)> unchanged;
};

// Covers what the rows try to change: the bytes of "file", the presence of "sub", and a new name.
// Modes and locks don't show here, so the Fchmod and Flock rows add checks of their own.
bool Untouched(const std::string& dir, int)
{
    return ReadFile(dir + "/file") == "old" && Exists(dir + "/sub") && !Exists(dir + "/new");
}

// Each row runs twice on a fresh folder. With the hook set it must return -1 and change nothing;
// with the hook cleared the same call must succeed, which shows that the first failure came from
// the hook and not from bad arguments.
TEST(FsCallsTest, AFaultedCallFailsWithTheHooksErrorAndChangesNothing)
{
    const std::vector<SeamCase> cases = {
        {"Open", [](const std::string& d, int) { return long(fs_calls::Open((d + "/new").c_str(), O_WRONLY | O_CREAT, 0600)); },
         Untouched},
        {"OpenAt", [](const std::string& d, int) {
             // The folder is opened with the plain system call, not through the seam, so the hook
             // can't fail this step and the tested call gets a valid descriptor. The other rows
             // that take a folder do the same.
             const int folder = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
             const long rc = fs_calls::OpenAt(folder, "new", O_WRONLY | O_CREAT, 0600);
             ::close(folder);
             return rc; }, Untouched},
        {"Write", [](const std::string&, int fd) { return long(fs_calls::Write(fd, "new", 3)); }, Untouched},
        {"Pwrite", [](const std::string&, int fd) { return long(fs_calls::Pwrite(fd, "x", 1, 0)); }, Untouched},
        {"Fsync", [](const std::string&, int fd) { return long(fs_calls::Fsync(fd)); }, Untouched},
        {"Fdatasync", [](const std::string&, int fd) { return long(fs_calls::Fdatasync(fd)); }, Untouched},
        {"Rename", [](const std::string& d, int) { return long(fs_calls::Rename((d + "/file").c_str(), (d + "/new").c_str())); },
         Untouched},
        {"RenameAt", [](const std::string& d, int) {
             const int folder = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
             const long rc = fs_calls::RenameAt(folder, "file", folder, "new");
             ::close(folder);
             return rc; }, Untouched},
        {"Unlink", [](const std::string& d, int) { return long(fs_calls::Unlink((d + "/file").c_str())); }, Untouched},
        {"UnlinkAt", [](const std::string& d, int) {
             const int folder = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
             // "sub" is a folder, so it needs AT_REMOVEDIR. It is empty, so the second, unhooked
             // run can remove it.
             const long rc = fs_calls::UnlinkAt(folder, "sub", AT_REMOVEDIR);
             ::close(folder);
             return rc; }, Untouched},
        {"Mkdir", [](const std::string& d, int) { return long(fs_calls::Mkdir((d + "/new").c_str(), 0700)); }, Untouched},
        {"MkdirAt", [](const std::string& d, int) {
             const int folder = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
             const long rc = fs_calls::MkdirAt(folder, "new", 0700);
             ::close(folder);
             return rc; }, Untouched},
        {"Ftruncate", [](const std::string&, int fd) { return long(fs_calls::Ftruncate(fd, 0)); }, Untouched},
        {"Fchmod", [](const std::string&, int fd) { return long(fs_calls::Fchmod(fd, 0)); },
         [](const std::string& d, int fd) {
             struct stat info;
             // The mode is read through the descriptor and compared with the 0600 that the setup
             // put there.
             return Untouched(d, fd) && fstat(fd, &info) == 0 && (info.st_mode & 0777) == 0600; }},
        {"Fchown", [](const std::string&, int fd) { return long(fs_calls::Fchown(fd, getuid(), getgid())); }, Untouched},
        {"Flock", [](const std::string&, int fd) { return long(fs_calls::Flock(fd, LOCK_EX | LOCK_NB)); },
         [](const std::string& d, int fd) {
             // Not held: another description of the file takes it at once.
             const int other = ::open((d + "/file").c_str(), O_RDONLY);
             // A flock lock belongs to the open file description, so one held through fd would
             // make this non-blocking try fail. Closing `other` drops the lock taken here, which
             // leaves the file free for the unhooked run.
             const bool free = flock(other, LOCK_EX | LOCK_NB) == 0;
             ::close(other);
             return Untouched(d, fd) && free; }},
        {"FcntlLock", [](const std::string&, int fd) {
             // The start and length stay zero, and a zero length reaches to the end of the file,
             // so the lock covers all of it. A write lock needs a descriptor open for writing, as
             // fd is.
             struct flock lock = {};
             lock.l_type = F_WRLCK;
             lock.l_whence = SEEK_SET;
             return long(fs_calls::FcntlLock(fd, F_SETLK, &lock)); }, Untouched},
        {"Fopen", [](const std::string& d, int) { return fs_calls::Fopen((d + "/new").c_str(), "w") == nullptr ? -1L : 0L; },
         Untouched},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::TempDir dir("fscalls");
        WriteFile(dir / "file", "old");
        ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0700));
        const int fd = ::open((dir / "file").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Sets an exact mode whatever the umask, for the Fchmod row to compare with.
        ASSERT_EQ(0, ::fchmod(fd, 0600));
        Failing failing{EROFS};
        fs_calls::SetHook(&Failing::Hook, &failing);
        // Cleared so that an errno left by the setup can't pass for the one from the hook.
        errno = 0;
        const long rc = c.call(dir.path(), fd);
        // Saved at once, because the calls that follow may overwrite errno.
        const int error = errno;
        // Cleared before the checks, so that their own file access can't be faulted and no hook
        // points at `failing` after this pass.
        fs_calls::SetHook(nullptr, nullptr);
        EXPECT_EQ(-1, rc);
        EXPECT_EQ(EROFS, error);
        EXPECT_TRUE(c.unchanged(dir.path(), fd));
        // Unset, the same call is made.
        EXPECT_NE(-1, c.call(dir.path(), fd)) << strerror(errno);
        ::close(fd);
    }
}

// A faulted stdio close also loses what the stream still held, as a close whose flush fails
// does: what was flushed before stays, the rest never reaches the file.
TEST(FsCallsTest, AFaultedCloseStillClosesTheDescriptor)
{
    testfiles::TempDir dir("fscalls");
    const int fd = ::open((dir / "file").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    FILE* stream = ::fopen((dir / "stream").c_str(), "w");
    ASSERT_NE(nullptr, stream);
    // Taken now because the stream may not be used after Fclose.
    const int streamFd = fileno(stream);
    ASSERT_EQ(5u, fs_calls::Fwrite("kept|", 1, 5, stream));
    ASSERT_EQ(0, fs_calls::Fflush(stream));
    // Not flushed, so these four bytes are still in the stream's buffer when the close is faulted.
    ASSERT_EQ(4u, fs_calls::Fwrite("lost", 1, 4, stream));
    Failing failing{EIO};
    fs_calls::SetHook(&Failing::Hook, &failing);
    EXPECT_EQ(-1, fs_calls::Close(fd));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(EOF, fs_calls::Fclose(stream));
    EXPECT_EQ(EIO, errno);
    fs_calls::SetHook(nullptr, nullptr);
    // F_GETFD fails on a closed descriptor. The check must come before ReadFile, since a file
    // opened in between could be given the same number.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(-1, fcntl(streamFd, F_GETFD));
    EXPECT_EQ("kept|", ReadFile(dir / "stream"));
}

// A plain length is a cap: 3 of 10 bytes are written, while a cap of 20 leaves all 10. Halving
// turns 10 into 5, but a single byte is written whole, so a shortened write still makes progress.
TEST(FsCallsTest, AShortWriteWritesWhatTheHookSays)
{
    struct ShortCase {
        size_t shortLength;
        bool half;
        size_t size;
        size_t written;
    };
    const ShortCase cases[] = {{3, false, 10, 3}, {0, true, 10, 5}, {0, true, 1, 1}, {20, false, 10, 10}};
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.shortLength) + (c.half ? " half " : " ") + std::to_string(c.size));
        testfiles::TempDir dir("fscalls");
        const int fd = ::open((dir / "file").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // A lambda converts to a plain function pointer only without captures, and a static can be
        // used without one. It outlives the pass, so it is reset on the next line.
        static fs_calls::Fault s_fault;
        s_fault = fs_calls::Fault();
        s_fault.shortLength = c.shortLength;
        s_fault.half = c.half;
        fs_calls::SetHook([](Call, void*) { return s_fault; }, nullptr);
        EXPECT_EQ(static_cast<ssize_t>(c.written), fs_calls::Write(fd, "0123456789", c.size));
        // Writes the same bytes again at offset 0, over those from Write, so the file holds one
        // copy of the prefix and not two.
        EXPECT_EQ(static_cast<ssize_t>(c.written), fs_calls::Pwrite(fd, "0123456789", c.size, 0));
        fs_calls::SetHook(nullptr, nullptr);
        ::close(fd);
        EXPECT_EQ(std::string("0123456789", c.written), ReadFile(dir / "file"));
    }
}

TEST(FsCallsTest, AStdioWriteMeetsTheFaultAsAShortCount)
{
    testfiles::TempDir dir("fscalls");
    FILE* stream = fs_calls::Fopen((dir / "file").c_str(), "w");
    ASSERT_NE(nullptr, stream);
    Failing failing{ENOSPC};
    fs_calls::SetHook(&Failing::Hook, &failing);
    // fwrite reports failure only as a low item count, so the fault shows as 0 items, with the
    // reason in errno.
    EXPECT_EQ(0u, fs_calls::Fwrite("abc", 1, 3, stream));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(EOF, fs_calls::Fflush(stream));
    fs_calls::SetHook(nullptr, nullptr);
    // The stream is still usable once the hook is gone. The file ends up with a single "abc", so
    // the faulted write left nothing behind in the buffer.
    EXPECT_EQ(3u, fs_calls::Fwrite("abc", 1, 3, stream));
    EXPECT_EQ(0, fs_calls::Fclose(stream));
    EXPECT_EQ("abc", ReadFile(dir / "file"));
}

// A small writer of the usual shape: side file, write, sync, close, rename.
bool Replace(const std::string& dir, const std::string& bytes)
{
    // The side file lies in the same folder, so the rename stays within one file system and swaps
    // the content in one step.
    const std::string side = dir + "/file.new";
    const int fd = fs_calls::Open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // A short write only moves `done` forward, and the next pass sends the rest: "12345678" cut in
    // half goes out as 4 and 4 bytes.
    while (done < bytes.size()) {
        const ssize_t n = fs_calls::Write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write has written nothing, so the same bytes are sent again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero ends the loop too, as it would otherwise spin without progress. `done` then stays
        // below the size, which marks the failure.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The sync is skipped when bytes are missing, since the side file is thrown away in that case.
    const bool ok = done == bytes.size() && fs_calls::Fsync(fd) == 0;
    // The close stands first so that the descriptor is given up on every path, and the rename last
    // so that only complete, synced content takes the name. The cleanup uses the plain unlink,
    // which the fault loop can't hit.
    if (fs_calls::Close(fd) != 0 || !ok || fs_calls::Rename(side.c_str(), (dir + "/file").c_str()) != 0) {
        ::unlink(side.c_str());
        return false;
    }
    return true;
}

// Run N faults the Nth call that the mask lets through, and the loop ends with the first run in
// which no call was hit. That run is counted too: five calls met in the first row give six runs.
TEST(FsCallsTest, TheLoopMeetsEachCallInTurnAndEndsWhenOneRunsThrough)
{
    struct LoopCase {
        faultloop::Mode mode;
        unsigned mask;
        std::vector<Call> met; // the calls met, N = 1, 2, ...
        // The result expected of each faulted run: true where the writer gets over the fault, by
        // going on after a short write or by retrying after an interrupt.
        bool alwaysOk;
    };
    const LoopCase cases[] = {
        {faultloop::Mode::Fail, faultloop::kAllCalls, {Call::Open, Call::Write, Call::Fsync, Call::Close, Call::Rename},
         false},
        {faultloop::Mode::Fail, faultloop::Mask({Call::Fsync, Call::Rename}), {Call::Fsync, Call::Rename}, false},
        // The first write cut in half is finished by a second one; at N = 2 there is no second.
        {faultloop::Mode::Short, faultloop::kAllCalls, {Call::Write}, true},
        {faultloop::Mode::Interrupt, faultloop::Mask({Call::Write}), {Call::Write}, true},
        // The write that would finish the half-written one fails: the writer must give up.
        {faultloop::Mode::ShortThenFail, faultloop::kAllCalls, {Call::Write}, false},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(faultloop::ModeName(c.mode));
        testfiles::TempDir dir("fscalls");
        WriteFile(dir / "file", "old");
        std::vector<Call> met;
        const unsigned runs = faultloop::Run(
            c.mode, [&] { return Replace(dir.path(), "12345678"); },
            [&](const faultloop::Step& step, bool ok) {
                const std::string now = ReadFile(dir / "file");
                // Holds after either outcome: success renames the side file away and failure
                // unlinks it.
                EXPECT_FALSE(Exists(dir / "file.new"));
                // In the closing run nothing was hit, so it adds no call and is judged only by the
                // content below.
                if (step.hit) {
                    met.push_back(step.call);
                    EXPECT_EQ(c.alwaysOk, ok);
                }
                // The file holds all of the new bytes or all of the old ones, in agreement with
                // what the writer reported.
                EXPECT_EQ(ok ? "12345678" : "old", now);
                // The runs of a case share one folder, so the old bytes are put back. Otherwise a
                // failed run after a successful one would find the new content.
                WriteFile(dir / "file", "old");
            },
            c.mask);
        EXPECT_EQ(c.met, met);
        EXPECT_EQ(c.met.size() + 1, runs);
    }
}

} // namespace

// What a hook sees of each call before it runs: the descriptor, or the folder, name and open
// flags, and for a rename or link the name it puts in place. Outside a hook it sees nothing.
struct Seen {
    // Count is a kind that no row expects, so a hook that never ran fails the check.
    Call call = Call::Count;
    fs_calls::CallArgs args;
    // Copies of the names, because the pointers in the arguments belong to the running call. Once
    // the call has returned, read these and not the pointers kept in `args`.
    std::string path, to;
    bool existedBefore = false; // the name the call makes was not there yet when the hook ran
    static fs_calls::Fault Hook(Call call, void* context)
    {
        Seen* self = static_cast<Seen*>(context);
        const fs_calls::CallArgs* args = fs_calls::CurrentArgs();
        self->call = call;
        if (args != nullptr) {
            self->args = *args;
            self->path = args->path != nullptr ? args->path : "";
            self->to = args->to != nullptr ? args->to : "";
            struct stat info;
            // A rename or link creates `to` in its own folder; other calls are judged by `path`.
            // Descriptor calls have neither, so their flag stays false.
            const char* made = args->to != nullptr ? args->to : args->path;
            // Asks the system directly, not through the seam, so the hook doesn't call itself.
            // Links are not followed, so a dangling one counts as existing.
            self->existedBefore = made != nullptr && fstatat(args->to != nullptr ? args->toFolder : args->folder,
                                                             made, &info, AT_SYMLINK_NOFOLLOW) == 0;
        }
        // An empty fault lets the call go ahead. The test below needs that, because its later rows
        // use what the earlier ones made.
        return fs_calls::Fault();
    }
};

// The rows share one folder and build on each other, so their order matters: "a" is created,
// renamed to "c" and linked as "d"; "d" is removed; "e" is made and removed; "f" is made and then
// looked up. Fopen finds "b" because Open made it just before.
TEST(FsCallsTest, AHookSeesTheDescriptorOrTheNamesOfTheCallBeforeItRuns)
{
    testfiles::TempDir dir("fscalls");
    WriteFile(dir / "file", "old");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::open((dir / "file").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        std::function<void()> call;
        // Several functions share a kind: a link counts as Rename, a fifo as Mkdir and Lstat as
        // Stat.
        Call kind;
        // Calls that take names have -1 as fd, and calls without a folder descriptor have AT_FDCWD
        // as folder.
        int fd, folder;
        std::string path, to;
        // For Fopen the flags come from the mode string: "we" is expected as write, create and
        // truncate, without O_CLOEXEC.
        int flags;
        bool existedBefore;
    };
    const std::string abs = dir / "b";
    const std::vector<Case> cases = {
        {"Write", [&] { fs_calls::Write(fd, "x", 1); }, Call::Write, fd, AT_FDCWD, "", "", 0, false},
        {"Fsync", [&] { fs_calls::Fsync(fd); }, Call::Fsync, fd, AT_FDCWD, "", "", 0, false},
        {"Ftruncate", [&] { fs_calls::Ftruncate(fd, 0); }, Call::Truncate, fd, AT_FDCWD, "", "", 0, false},
        {"OpenAt",
         [&] { ::close(fs_calls::OpenAt(folder, "a", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); },
         Call::Open, -1, folder, "a", "", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, false},
        {"Open", [&] { ::close(fs_calls::Open(abs.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }, Call::Open, -1,
         AT_FDCWD, abs, "", O_WRONLY | O_CREAT | O_CLOEXEC, false},
        {"Fopen", [&] { fclose(fs_calls::Fopen(abs.c_str(), "we")); }, Call::Open, -1, AT_FDCWD, abs, "",
         O_WRONLY | O_CREAT | O_TRUNC, true},
        {"RenameAt", [&] { fs_calls::RenameAt(folder, "a", folder, "c"); }, Call::Rename, -1, folder, "a", "c", 0,
         false},
        {"LinkAt", [&] { fs_calls::LinkAt(folder, "c", folder, "d", 0); }, Call::Rename, -1, folder, "c", "d", 0,
         false},
        {"UnlinkAt", [&] { fs_calls::UnlinkAt(folder, "d", 0); }, Call::Unlink, -1, folder, "d", "", 0, true},
        {"MkdirAt", [&] { fs_calls::MkdirAt(folder, "e", 0700); }, Call::Mkdir, -1, folder, "e", "", 0, false},
        {"UnlinkAt of a folder", [&] { fs_calls::UnlinkAt(folder, "e", AT_REMOVEDIR); }, Call::Unlink, -1, folder,
         "e", "", AT_REMOVEDIR, true},
        {"MkfifoAt", [&] { fs_calls::MkfifoAt(folder, "f", 0600); }, Call::Mkdir, -1, folder, "f", "", 0, false},
        {"FstatAt", [&] { struct stat info; fs_calls::FstatAt(folder, "f", &info, AT_SYMLINK_NOFOLLOW); }, Call::Stat,
         -1, folder, "f", "", AT_SYMLINK_NOFOLLOW, true},
        {"Lstat", [&] { struct stat info; fs_calls::Lstat(abs.c_str(), &info); }, Call::Stat, -1, AT_FDCWD, abs, "",
         AT_SYMLINK_NOFOLLOW, true},
        {"Pread", [&] { char byte; fs_calls::Pread(fd, &byte, 1, 0); }, Call::Read, fd, AT_FDCWD, "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        fs_calls::SetHook(&Seen::Hook, &seen);
        // The result is ignored, as only what the hook saw counts. The Pread row even uses a
        // write-only descriptor: the read fails, but the hook has seen it by then.
        c.call();
        fs_calls::SetHook(nullptr, nullptr);
        EXPECT_EQ(c.kind, seen.call);
        EXPECT_EQ(c.fd, seen.args.fd);
        EXPECT_EQ(c.folder, seen.args.folder);
        EXPECT_EQ(c.path, seen.path);
        EXPECT_EQ(c.to, seen.to);
        EXPECT_EQ(c.flags, seen.args.flags);
        EXPECT_EQ(c.existedBefore, seen.existedBefore) << "the hook did not run before the call";
    }
    EXPECT_EQ(nullptr, fs_calls::CurrentArgs());
    ::close(fd);
    ::close(folder);
}

// A faulted read moves only part of what was asked, as a read from a pipe or a signal may.
TEST(FsCallsTest, AShortReadReadsThePartAndAFailedOneNothing)
{
    testfiles::TempDir dir("fscalls");
    WriteFile(dir / "file", "12345678");
    const int fd = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // `got` is the count expected from both Pread and Read, and `error` the errno, with 0 for
    // success.
    struct Case {
        fs_calls::Fault fault;
        ssize_t got;
        int error;
    };
    fs_calls::Fault half, three, interrupted;
    half.half = true;
    three.shortLength = 3;
    interrupted.error = EINTR;
    // Of 8 bytes, half gives 4, the cap gives 3, the interrupt gives -1 and the empty fault reads
    // all 8.
    for (const Case& c : {Case{half, 4, 0}, Case{three, 3, 0}, Case{interrupted, -1, EINTR}, Case{{}, 8, 0}}) {
        static fs_calls::Fault s_fault;
        s_fault = c.fault;
        fs_calls::SetHook([](Call, void*) { return s_fault; }, nullptr);
        char buffer[16] = {};
        errno = 0;
        // Pread leaves the file offset alone, so the Read after it also starts at the first byte.
        // Read does move the offset, hence the seek back at the end of the pass.
        EXPECT_EQ(c.got, fs_calls::Pread(fd, buffer, 8, 0));
        EXPECT_EQ(c.got, fs_calls::Read(fd, buffer, 8));
        // Keeps -1 out of the string length, where the cast would turn it into a huge size.
        if (c.got > 0) {
            EXPECT_EQ(std::string("12345678", static_cast<size_t>(c.got)), std::string(buffer, static_cast<size_t>(c.got)));
        }
        // errno means something only after a failure, so a successful read is compared as 0.
        EXPECT_EQ(c.error, c.got < 0 ? errno : 0);
        fs_calls::SetHook(nullptr, nullptr);
        ::lseek(fd, 0, SEEK_SET);
    }
    ::close(fd);
}

// The power cut's model of a file only appended to: what was synced stays, what came after it
// reads as zeros to the file's length, and a cut below the synced bytes shortens what stays. A
// file written in place reads empty, as in the model without the synced prefix.
TEST(FsCallsTest, APowerCutKeepsTheSyncedPrefixOfAnAppendedFile)
{
    struct Case {
        const char* name;
        int flags;
        off_t cutTo; // -1: no truncation
        // The appended file reads as the 7 synced bytes and 6 zeros, one for each byte of
        // "after\n". Cut to 3 first, it keeps "syn" and the 6 zeros, 9 bytes in all.
        std::string read;
    };
    const Case cases[] = {
        {"appended", O_WRONLY | O_APPEND, -1, std::string("synced\n") + std::string(6, '\0')},
        {"cut below the synced bytes, then appended", O_WRONLY | O_APPEND, 3, "syn" + std::string(6, '\0')},
        {"written in place", O_WRONLY, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::TempDir dir("fscut");
        const std::string file = dir / "log";
        WriteFile(file, "old");
        // Made before the file is opened, so that the recording covers the open with its flags and
        // each later change.
        powercut::Recorder recorder(dir.path(), 0, true);
        const int fd = fs_calls::Open(file.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        // Drops "old", so the synced bytes start at offset 0.
        ASSERT_EQ(0, fs_calls::Ftruncate(fd, 0));
        ASSERT_EQ(7, fs_calls::Write(fd, "synced\n", 7));
        ASSERT_EQ(0, fs_calls::Fsync(fd));
        if (c.cutTo >= 0) {
            // No sync follows this cut, yet the model still shortens the kept prefix to it.
            ASSERT_EQ(0, fs_calls::Ftruncate(fd, c.cutTo));
        }
        // Not synced, so the content is lost in the cut and at most its length remains.
        ASSERT_EQ(6, fs_calls::Write(fd, "after\n", 6));
        fs_calls::Close(fd);
        // Recording ends before the rebuild, which puts the file into its state after the cut for
        // ReadFile to check.
        recorder.Stop();
        recorder.Rebuild();
        EXPECT_EQ(c.read, ReadFile(file));
    }
}
