/*
 * Checks CZeFile against real files in a temporary folder, first as an open object in its two
 * modes, then through its static calls that take a path. Results are compared with what plain
 * POSIX calls and the testfiles helpers see, and errors are matched either as a Win32 code or as
 * an errno. Cases that must change the user or the mounts run in a child, since neither can be
 * undone in the test process. The child answers by exit code: 0 for success, 100 when the setup is
 * not permitted, which skips the test, and another value for the check that failed.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/CZeFile.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

// Opens a file in one of the two modes.
CZeError OpenIn(CZeFile& file, bool stream, const std::string& path)
{
    // "w+" and these flags ask for the same thing, a file created or emptied and open for reading
    // and writing, so one test body can serve both modes.
    return stream ? file.Open(path.c_str(), "w+") : file.Open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
}

// One sequence run in both modes, where each step starts from the position and size the previous
// one left: 11 bytes written, back to 2, 9 read, cut to 5, then to 3. A step put in between shifts
// the numbers that follow.
TEST(CZeFileTest, BothModes)
{
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "descriptor");
        TempFolder folder;
        const std::string path = folder / "f";
        CZeFile file;
        ASSERT_FALSE(OpenIn(file, stream, path).IsError());
        EXPECT_TRUE(file.IsValid());
        EXPECT_GE(file.GetFD(), 0);
        EXPECT_EQ(std::string(file.GetName()), path);
        // The odd start value shows whether the call stores a count at all; the empty write below
        // must likewise replace the 11 by 0.
        unsigned int n = 99;
        EXPECT_FALSE(file.Write("hello world", 11, &n).IsError());
        EXPECT_EQ(n, 11u);
        EXPECT_FALSE(file.Write("", 0, &n).IsError());
        EXPECT_EQ(n, 0u);
        CZeFile::offset at = -5;
        EXPECT_FALSE(file.Tell(at).IsError());
        EXPECT_EQ(at, 11);
        EXPECT_FALSE(file.Seek(2, SEEK_SET, &at).IsError());
        EXPECT_EQ(at, 2);
        unsigned long long size = 0;
        EXPECT_FALSE(file.Size(size).IsError());
        EXPECT_EQ(size, 11u);
        // Starts as the wrong answer, so a call that succeeds without storing its result is
        // caught.
        bool atEnd = true;
        EXPECT_FALSE(file.IsEOF(atEnd).IsError());
        EXPECT_FALSE(atEnd);
        EXPECT_FALSE(file.Tell(at).IsError());
        EXPECT_EQ(at, 2); // kept by Size and IsEOF
        char buffer[64] = {};
        // 64 bytes are asked for at position 2 of 11, so 9 come back, and a short count is no
        // error.
        EXPECT_FALSE(file.Read(buffer, sizeof buffer, &n).IsError()); // short at the end
        EXPECT_EQ(n, 9u);
        EXPECT_EQ(std::string(buffer, n), "llo world");
        EXPECT_FALSE(file.IsEOF(atEnd).IsError());
        EXPECT_TRUE(atEnd);
        // At the end a read succeeds with a count of 0; only the count or IsEOF tells the caller
        // there is no more.
        EXPECT_FALSE(file.Read(buffer, sizeof buffer, &n).IsError());
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(file.Read(buffer, 0, &n).IsError());
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(file.Flush().IsError());
        // Truncate(-1) cuts at the current position, so this seek to 5 is what makes the size 5.
        // The new position is not wanted here, and null is accepted for it.
        EXPECT_FALSE(file.Seek(5, SEEK_SET, nullptr).IsError());
        EXPECT_FALSE(file.Truncate(-1).IsError());
        EXPECT_FALSE(file.Size(size).IsError());
        EXPECT_EQ(size, 5u);
        // An explicit length also moves the position: it stood at 5, beyond the new end, and is 3
        // afterwards.
        EXPECT_FALSE(file.Truncate(3).IsError());
        EXPECT_FALSE(file.Tell(at).IsError());
        EXPECT_EQ(at, 3);
        EXPECT_EQ(testfiles::ReadFile(path), "hel");
        EXPECT_FALSE(file.Chmod(0600).IsError());
        // No creation time is reported: the 7 must be overwritten with 0 rather than left in
        // place.
        time_t created = 7, modified = 0, accessed = 0;
        EXPECT_FALSE(file.GetTimes(&created, &modified, &accessed).IsError());
        EXPECT_EQ(created, 0);
        EXPECT_GT(modified, 0);
        // As a time stamp the missing creation time is 0 units, not the converted time_t 0, which
        // would be 116444736000000000. The null third argument is simply not filled in.
        CTimeStamp stampCreated(5), stampModified;
        EXPECT_FALSE(file.GetTimes(&stampCreated, &stampModified, nullptr).IsError());
        EXPECT_EQ(stampCreated.GetUnits(), 0);
        EXPECT_EQ(stampModified.GetUnits(), CZeFile::ToTimeStamp(modified).GetUnits());

        EXPECT_EQ(file.Detach(nullptr) >= 0, !stream); // a stream is never detached
        if (!stream) {
            EXPECT_STREQ(file.GetName(), "");
            EXPECT_FALSE(file.IsValid());
        }
        // Closing an object that holds nothing is no error. In descriptor mode both calls meet
        // that case, as Detach has already emptied the object; in stream mode only the second
        // does.
        EXPECT_FALSE(file.Close().IsError());
        EXPECT_FALSE(file.Close().IsError());
        if (stream) {
            EXPECT_EQ(std::string(file.GetName()), path); // kept after Close
        }
    }
}

// Detach gives out the descriptor with its name and leaves the object empty, hence the -1 from a
// second call. Attach puts the same descriptor number into another object, which can then write
// through it.
TEST(CZeFileTest, DetachAndAttach)
{
    TempFolder folder;
    CZeFile file;
    ASSERT_FALSE(file.Open((folder / "a").c_str(), O_RDWR | O_CREAT, 0644).IsError());
    CZeString name;
    const int fd = file.Detach(&name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(name.c_str()), folder / "a");
    EXPECT_EQ(file.Detach(nullptr), -1);
    CZeFile other;
    EXPECT_FALSE(other.Attach(fd, (folder / "a").c_str()).IsError());
    EXPECT_EQ(other.GetFD(), fd);
    EXPECT_FALSE(other.Write("x", 1, nullptr).IsError());
}

TEST(CZeFileTest, ClosedObjectGivesInvalidHandle)
{
    CZeFile file;
    char buffer[4];
    unsigned int n = 0;
    CZeFile::offset at = 0;
    unsigned long long size = 0;
    bool flag = false;
    time_t t = 0;
    CTimeStamp stamp;
    // Win32 code 6 is the invalid handle error. Truncate appears twice because -1 needs the
    // current position while 0 does not, and both must end in the same error.
    const CZeError results[] = {file.Read(buffer, 4, &n),      file.Write(buffer, 4, &n), file.Seek(0, SEEK_SET, &at),
                                file.Tell(at),                 file.Size(size),           file.IsEOF(flag),
                                file.Flush(),                  file.Truncate(0),          file.Truncate(-1),
                                file.Chmod(0600),              file.GetTimes(&t, &t, &t), file.GetTimes(&stamp, nullptr, nullptr)};
    for (const CZeError& e : results)
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 6)) << e.AsString();
    EXPECT_FALSE(file.Close().IsError());
    EXPECT_STREQ(file.GetName(), "");
    EXPECT_EQ(file.GetFD(), -1);
    // SetTimes works on the remembered name, not on the descriptor, so an object that never had a
    // name reports a bad parameter (87) instead of a bad handle (6).
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.SetTimes(&t, &t, &t), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.Open("", "r"), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.Open("/x", ""), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(file.Open(nullptr, "r"), 87));
    // With usable arguments the failure is the system's own, so it arrives as an errno, and the
    // text names the file.
    CZeError error = file.Open("/nonexistent-dir-of-test/x", O_RDONLY, 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("Open failed, File=/nonexistent-dir-of-test/x"), std::string::npos);
}

TEST(CZeFileTest, Times)
{
    TempFolder folder;
    const std::string path = folder / "t";
    testfiles::WriteFile(path, "x");
    // The fields are access time first, then modification time: 1000 and 2000.
    struct utimbuf old{1000, 2000};
    ASSERT_EQ(::utime(path.c_str(), &old), 0);
    // Only the access time is passed; a null leaves its time alone, so the modification time must
    // still read 2000 below.
    time_t accessed = 5000;
    EXPECT_FALSE(CZeFile::SetTimes(path.c_str(), nullptr, nullptr, &accessed).IsError());
    time_t created = 1, modified = 0, readAccess = 0;
    EXPECT_FALSE(CZeFile::GetTimes(path.c_str(), &created, &modified, &readAccess).IsError());
    EXPECT_EQ(created, 0);
    EXPECT_EQ(modified, 2000);
    EXPECT_EQ(readAccess, 5000);
    // The member form acts on the remembered name, also after Close.
    CZeFile file;
    ASSERT_FALSE(file.Open(path.c_str(), O_RDONLY, 0).IsError());
    ASSERT_FALSE(file.Close().IsError());
    time_t newModified = 1000000000;
    EXPECT_FALSE(file.SetTimes(nullptr, &newModified, nullptr).IsError());
    CTimeStamp c(9), m, a;
    EXPECT_FALSE(CZeFile::GetTimes(path, &c, &m, &a).IsError());
    EXPECT_EQ(c.GetUnits(), 0);
    // Units are 100 ns counted from 1601: 1000000000 s * 10000000 + 116444736000000000 =
    // 126444736000000000. The access time on the next line is still the 5000 set earlier, as
    // SetTimes was given null for it.
    EXPECT_EQ(m.GetUnits(), 126444736000000000LL);
    EXPECT_EQ(a.GetUnits(), 5000 * 10000000LL + 116444736000000000LL);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeFile::GetTimes((folder / "none").c_str(), &created, nullptr, nullptr), ENOENT));

    SZeFileStat info;
    EXPECT_FALSE(CZeFile::Stat(path.c_str(), info).IsError());
    EXPECT_EQ(info.st_size, 1);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeFile::Stat((folder / "none").c_str(), info), ENOENT));
    EXPECT_FALSE(CZeFile::Chmod(path.c_str(), 0640).IsError());
    EXPECT_FALSE(CZeFile::EnableLongNamespace(path.c_str()).IsError());
}

TEST(CZeFileTest, WholeFiles)
{
    TempFolder folder;
    const std::string empty = folder / "empty";
    testfiles::WriteFile(empty, "");
    char* data = nullptr;
    size_t size = 0;
    // An empty file is an error for the buffer form, not an empty result.
    CZeError error = CZeFile::ReadWholeFile(empty.c_str(), &data, size);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 4306));
    EXPECT_NE(error.AsString().find("FileSize is <= 0"), std::string::npos);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeFile::ReadWholeFile(nullptr, &data, size), 87));
    EXPECT_TRUE(FXErrorUtil::IsWin32(CZeFile::ReadWholeFile(empty.c_str(), nullptr, size), 87));

    const std::string withNul = folder / "nul";
    // The length is given explicitly because the literal alone would end at its NUL and leave only
    // "ab" in the file.
    testfiles::WriteFile(withNul, std::string("ab\0cd", 5));
    std::string text;
    // The file has 5 bytes but the string ends at the NUL after 2, and the mismatch is reported as
    // invalid data (13). The text is filled in all the same, so a caller must look at the error
    // before using it.
    error = CZeFile::ReadWholeFile(withNul.c_str(), text);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 13));
    EXPECT_NE(error.AsString().find("FileSize != StringSize"), std::string::npos);
    EXPECT_EQ(text, "ab");

    ASSERT_FALSE(CZeFile::WriteWholeFile(folder / "w", "payload").IsError());
    EXPECT_FALSE(CZeFile::ReadWholeFile((folder / "w").c_str(), text).IsError());
    EXPECT_EQ(text, "payload");
    // The buffer is one byte longer than the size it reports, with a NUL at data[7] for 7 bytes of
    // content. It belongs to the caller, who frees it with delete[].
    ASSERT_FALSE(CZeFile::ReadWholeFile((folder / "w").c_str(), &data, size).IsError());
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(data[7], '\0');
    delete[] data;
    // Writing nothing is allowed and must also clear the earlier "payload". It is read back with
    // the test helper because ReadWholeFile treats an empty file as an error.
    ASSERT_FALSE(CZeFile::WriteWholeFile(folder / "w", "").IsError());
    EXPECT_EQ(testfiles::ReadFile(folder / "w"), "");

    // 4 GiB + 1 byte, sparse: refused before anything is allocated.
    const std::string huge = folder / "huge";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file this way writes no data, so it takes hardly any disk space. The size is
    // 4294967297, which would look like 1 if it were cut to 32 bits.
    ASSERT_EQ(::ftruncate(fd, (1LL << 32) + 1), 0);
    ::close(fd);
    // The pointer still holds the freed buffer from above; cleared here, it shows at the end that
    // the refused read handed out nothing.
    data = nullptr;
    error = CZeFile::ReadWholeFile(huge.c_str(), &data, size);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 223));
    EXPECT_NE(error.AsString().find("FileSize (4294967297) is too large"), std::string::npos);
    EXPECT_EQ(data, nullptr);
}

TEST(CZeFileTest, Copy)
{
    TempFolder folder;
    // A fixed mask makes the expected mode independent of the caller's: 022 takes nothing away
    // from 0640. It applies to the whole process, so it is put back after the loop.
    const mode_t oldMask = ::umask(022);
    // The lengths are an empty file and one byte more than 64 KiB, which a copy in blocks of that
    // size finishes only with a second round for the last byte.
    for (size_t length : {size_t(0), size_t(65537)}) {
        const std::string source = folder / ("src" + std::to_string(length));
        const std::string destination = folder / ("dst" + std::to_string(length));
        std::string content(length, '\0');
        // The pattern runs through each byte value once per 256 bytes and holds its first zero at
        // index 219, so a copy that treats the content as text comes out short.
        for (size_t i = 0; i < length; ++i)
            content[i] = static_cast<char>(i * 7 + 3);
        testfiles::WriteFile(source, content);
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        EXPECT_FALSE(CZeFile::Copy(source.c_str(), destination.c_str()).IsError());
        EXPECT_EQ(testfiles::ReadFile(destination), content);
        struct stat info;
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
    ::umask(oldMask);
    // A link at the destination is refused, its target untouched.
    const std::string target = folder / "target";
    testfiles::WriteFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), (folder / "planted").c_str()), 0);
    // The source is the longer file left by the loop above.
    CZeError error = CZeFile::Copy((folder / "src65537").c_str(), (folder / "planted").c_str());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ELOOP)) << error.AsString();
    EXPECT_EQ(testfiles::ReadFile(target), "keep");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeFile::Copy((folder / "none").c_str(), (folder / "x").c_str()), ENOENT));
}

TEST(CZeFileTest, DeleteFlags)
{
    TempFolder folder;
    const std::string missing = folder / "missing";
    // A missing file counts as deleted by default. Flag 0x08 turns it into ENOENT, and 0x01 beside
    // it makes it a success again.
    EXPECT_FALSE(CZeFile::Delete(missing.c_str(), DWORD(0)).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeFile::Delete(missing.c_str(), DWORD(0x08)), ENOENT));
    EXPECT_FALSE(CZeFile::Delete(missing.c_str(), DWORD(0x08 | 0x01)).IsError());
    const std::string present = folder / "present";
    testfiles::WriteFile(present, "x");
    ASSERT_EQ(::chmod(present.c_str(), 0400), 0);
    EXPECT_FALSE(CZeFile::Delete(present.c_str(), DWORD(0x02)).IsError());
    EXPECT_FALSE(testfiles::Exists(present));
    testfiles::WriteFile(present, "x");
    EXPECT_FALSE(CZeFile::Delete(present.c_str(), true).IsError());
    EXPECT_FALSE(testfiles::Exists(present));
    // The message keeps the two bad names apart: null is shown as (null), an empty name as a pair
    // of brackets with nothing between.
    CZeError error = CZeFile::Delete(nullptr, DWORD(0));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EINVAL));
    EXPECT_NE(error.AsString().find("FileName=(null)"), std::string::npos);
    error = CZeFile::Delete("", DWORD(0));
    EXPECT_NE(error.AsString().find("FileName=[]"), std::string::npos);
    // A folder cannot be unlinked: with the retry the mode change succeeds and the second
    // unlink's error is returned.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeFile::Delete(folder.path().c_str(), DWORD(0x01)), EISDIR));
}

TEST(CZeFileTest, DeleteCountsOnlyAMissingNameAsDeleted)
{
    TempFolder folder;
    testfiles::WriteFile(folder / "file", "x");
    // The link names itself, so resolving anything below it ends in ELOOP.
    ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);
    const struct {
        std::string path;
        int error; // 0: nothing there, so nothing to do
    } cases[] = {
        {folder / "missing", 0},
        {folder / "file/below", 0}, // ENOTDIR on a component
        {folder / "loop/below", ELOOP},
        {folder / std::string(NAME_MAX + 1, 'n'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        CZeError error = CZeFile::Delete(c.path.c_str(), DWORD(0));
        if (c.error == 0)
            EXPECT_FALSE(error.IsError()) << c.path << ": " << error.AsString();
        else
            EXPECT_TRUE(FXErrorUtil::IsErrNo(error, c.error)) << c.path << ": " << error.AsString();
    }

    // A dangling link is a name like any other: it goes.
    const std::string dangling = folder / "dangling";
    ASSERT_EQ(::symlink((folder / "gone").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(CZeFile::Delete(dangling.c_str(), DWORD(0)).IsError());
    struct stat info;
    // lstat looks at the link itself. stat would follow it to the name that was never there and
    // give ENOENT even if the link had been left behind.
    EXPECT_NE(::lstat(dangling.c_str(), &info), 0);
    EXPECT_EQ(errno, ENOENT);

    // A file under a folder the caller may not search is not reported deleted.
    const std::string locked = folder / "locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    testfiles::WriteFile(locked + "/file", "x");
    // The unprivileged user must get through this folder, so that the EACCES expected below can
    // come only from "locked".
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // Without the x bit even the owner cannot reach a name inside. The file therefore had to be
    // written before this.
    ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
    // The group is changed before the user, because after setuid the process no longer has the
    // right to change its group.
    const int code = files_test::exitCodeInChild([&] {
        // Root searches any folder: the case runs as an unprivileged user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 100;
        return FXErrorUtil::IsErrNo(CZeFile::Delete((locked + "/file").c_str(), DWORD(0)), EACCES) ? 0 : 10;
    });
    // Search permission comes back before the skip below can leave the test; the last check needs
    // it as well when the test does not run as root.
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    if (code == 100)
        GTEST_SKIP() << "cannot change to an unprivileged user here";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(testfiles::Exists(locked + "/file"));
}

// A read-only bind mount of <folder>/ro in a private mount namespace; false when not permitted.
bool ReadOnlyMount(const std::string& ro)
{
    // Marking the whole tree private keeps the mounts below from spreading to the namespace this
    // one was copied from. The calling process stays in the new namespace, so call this only in a
    // child.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // Two calls are needed because Linux ignores the read-only flag when a bind mount is first
    // made; the remount applies it.
    return mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The link lies on the read-only mount, its target on the writable side. Unlinking the link must
// fail, and the retry asked for by 0x01 then changes a mode: if that followed the link, the target
// would lose its 0600. Exit code 10 means the delete claimed success, 11 that the target was
// touched.
TEST(CZeFileTest, DeleteNeverOpensALinkTarget)
{
    TempFolder folder;
    const std::string target = folder / "target";
    const std::string ro = folder / "ro";
    testfiles::WriteFile(target, "x");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(target.c_str(), (ro + "/link").c_str()), 0);
    const int code = files_test::exitCodeInChild([&] {
        if (!ReadOnlyMount(ro))
            return 100;
        if (!CZeFile::Delete((ro + "/link").c_str(), DWORD(0x01)).IsError())
            return 10;
        struct stat info;
        if (::stat(target.c_str(), &info) != 0 || (info.st_mode & 0777) != 0600)
            return 11;
        return 0;
    });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
}

// The prefix keeps this out of a normal run, since it makes sense only in a Latin-1 locale; the
// last test starts it by name. The file is stored under the single byte E9 while Delete gets the
// UTF-8 bytes C3 A9. EROFS proves that the stored name was reached, as a search for the
// unconverted bytes would find nothing there.
TEST(DISABLED_FileObjectLatin1, DeleteOnAReadOnlyMountReportsItsFailure)
{
    TempFolder folder;
    const std::string ro = folder / "ro";
    ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
    // Written before the child remounts the folder read-only.
    testfiles::WriteFile(ro + "/\xE9", "x"); // the native Latin-1 name
    const int code = files_test::exitCodeInChild([&] {
        if (!ReadOnlyMount(ro))
            return 100;
        // The UTF-8 form of the same name.
        CZeError error = CZeFile::Delete((ro + "/\xC3\xA9").c_str(), DWORD(0x01));
        if (!FXErrorUtil::IsErrNo(error, EROFS))
            return 10;
        return testfiles::Exists(ro + "/\xE9") ? 0 : 11;
    });
    if (code == 100)
        GTEST_SKIP() << "mounting is not permitted here";
    EXPECT_EQ(code, 0);
}

// The string must match the suite and test name above exactly, so rename them together.
TEST(CZeFileTest, DeleteInLatin1Locale)
{
    files_test::runInLocale(files_test::kLatin1Locale, "DISABLED_FileObjectLatin1.DeleteOnAReadOnlyMountReportsItsFailure");
}

} // namespace
