/*
 * Exercises FXFile, a file interface with Win32-style arguments, and checks its effects through
 * plain POSIX calls. Handles are auto_handle objects that own one descriptor, so much of the
 * testing asks which descriptor is open, closed or handed over after a call. Errors are checked by
 * number and by message, and errno too where a form of the call reports through it. The last test
 * repeats the main operations with wide-character paths.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "files/FXFile.h"
#include "support/FaultLoop.h"
#include "support/TestFiles.h"

namespace {

using files_test::TempFolder;

// F_GETFD fails on a closed descriptor. It answers for the number only: once another open has
// reused that number, it reports open again.
bool IsOpenDescriptor(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

TEST(FXFileTest, Dispositions)
{
    // The errno column also covers successes: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
    // file but leave EEXIST behind, as Win32 sets "already exists" in that case. The -2 rows make
    // sure that a newly made file does not give the same signal.
    struct Row {
        DWORD disposition;
        bool exists;
        bool ok;
        int errnoAfter; // -1: not checked; -2: anything but EEXIST
        const char* content; // null: the file must not exist afterwards
    } rows[] = {
        {CREATE_NEW, true, false, EEXIST, "old"},        {CREATE_NEW, false, true, -1, ""},
        {CREATE_ALWAYS, true, true, EEXIST, ""},         {CREATE_ALWAYS, false, true, -2, ""},
        {OPEN_EXISTING, true, true, -1, "old"},          {OPEN_EXISTING, false, false, ENOENT, nullptr},
        {OPEN_ALWAYS, true, true, EEXIST, "old"},        {OPEN_ALWAYS, false, true, -2, ""},
        {TRUNCATE_EXISTING, true, true, -1, ""},         {TRUNCATE_EXISTING, false, false, ENOENT, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.disposition) + (r.exists ? " existing" : " missing"));
        TempFolder folder;
        const std::string path = folder / "f";
        if (r.exists)
            testfiles::WriteFile(path, "old");
        // The handle starts with a live descriptor, so the test can see what becomes of it when
        // the call replaces it or fails.
        auto_handle handle(::open("/dev/null", O_RDONLY));
        const int old = handle.get();
        // Cleared so that an EEXIST from an earlier row cannot pass for this call's result.
        errno = 0;
        CZeError error =
            FXFile::YWCreateFile(handle, path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, r.disposition, 0, nullptr);
        // Saved at once, because building messages and the later checks may change errno.
        const int after = errno;
        EXPECT_EQ(!error.IsError(), r.ok) << error.AsString();
        if (r.errnoAfter >= 0) {
            EXPECT_EQ(after, r.errnoAfter);
        } else if (r.errnoAfter == -2) {
            EXPECT_NE(after, EEXIST);
        }
        if (!r.ok) {
            // For failing rows the errno column doubles as the code expected in the returned
            // error.
            EXPECT_TRUE(FXErrorUtil::IsErrNo(error, r.errnoAfter));
            EXPECT_EQ(handle.get(), -1); // the old descriptor closed
        } else {
            EXPECT_TRUE(IsOpenDescriptor(handle.get()));
        }
        // The new file can receive the very number that was just closed, and the old descriptor
        // would then look open. Only when the numbers differ does the check say anything; after a
        // failure the handle is -1, so it is made there too.
        if (handle.get() != old) {
            EXPECT_FALSE(IsOpenDescriptor(old));
        }
        if (r.content == nullptr) {
            EXPECT_FALSE(testfiles::Exists(path));
        } else {
            EXPECT_EQ(testfiles::ReadFile(path), r.content);
        }
    }
    // Unknown dispositions: no attempt, the handle keeps its descriptor.
    for (DWORD bad : {DWORD(0), DWORD(6)}) {
        TempFolder folder;
        auto_handle handle(::open("/dev/null", O_RDONLY));
        const int old = handle.get();
        // 0 and 6 lie just outside the Win32 range, CREATE_NEW = 1 to TRUNCATE_EXISTING = 5.
        // Unlike a failed open, a rejected argument does not cost the caller the descriptor
        // already held.
        CZeError error = FXFile::YWCreateFile(handle, folder / "f", GENERIC_READ, 0, nullptr, bad, 0, nullptr);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EINVAL));
        EXPECT_NE(error.AsString().find("Unsupported disposition " + std::to_string(bad)), std::string::npos);
        EXPECT_EQ(handle.get(), old);
        EXPECT_TRUE(IsOpenDescriptor(old));
    }
}

TEST(FXFileTest, AccessModes)
{
    TempFolder folder;
    const std::string path = folder / "f";
    testfiles::WriteFile(path, "x");
    // An access of 0 still opens for reading, and bits other than the two generic ones do not
    // change the mode.
    struct Row {
        DWORD access;
        int mode;
    } rows[] = {{0, O_RDONLY},
                {GENERIC_READ, O_RDONLY},
                {GENERIC_WRITE, O_WRONLY},
                {GENERIC_READ | GENERIC_WRITE, O_RDWR},
                {GENERIC_READ | 0x1234, O_RDONLY}};
    for (const Row& r : rows) {
        auto_handle handle = FXFile::YWCreateFile(path, r.access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_TRUE(handle.valid());
        // The access mode is a small field and not a set of flags: O_RDONLY is 0 on Linux, so the
        // field has to be masked out and compared whole.
        EXPECT_EQ(::fcntl(handle.get(), F_GETFL) & O_ACCMODE, r.mode) << std::hex << r.access;
    }
    // This form returns the handle and no error object, so an invalid handle and errno are all
    // that a failure leaves.
    errno = 0;
    auto_handle failed = FXFile::YWCreateFile(folder / "none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(failed.valid());
    EXPECT_EQ(errno, ENOENT);
    // Moving hands the descriptor over once.
    auto_handle moved = FXFile::YWCreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const int fd = moved.get();
    // The source must drop to -1, otherwise both destructors would close the same number.
    auto_handle taker(std::move(moved));
    EXPECT_EQ(moved.get(), -1);
    EXPECT_EQ(taker.get(), fd);
}

TEST(FXFileTest, HandleOperations)
{
    TempFolder folder;
    const std::string path = folder / "f";
    auto_handle handle;
    ASSERT_FALSE(FXFile::YWCreateFile(handle, path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)
                     .IsError());
    size_t done = 0;
    EXPECT_FALSE(FXFile::YWWriteFile(handle, "0123456789", 10, &done, nullptr).IsError());
    EXPECT_EQ(done, 10u);
    long long position = 0;
    // Method 7 acts as "from the end" here: 10 - 3 = 7. Further down, method 0 counts from the
    // start and 1 from the current position, so 2 and then 2 more give 4.
    EXPECT_FALSE(FXFile::YWSetFilePointer(handle, -3, 7, &position).IsError()); // from the end
    EXPECT_EQ(position, 7);
    char buffer[16];
    // Asking for 16 bytes with 3 left is a success with a count of 3. The next read, at the end of
    // the file, succeeds with 0, so callers must recognise the end by the count.
    EXPECT_FALSE(FXFile::YWReadFile(handle, buffer, sizeof buffer, &done, nullptr).IsError());
    EXPECT_EQ(std::string(buffer, done), "789");
    EXPECT_FALSE(FXFile::YWReadFile(handle, buffer, sizeof buffer, &done, nullptr).IsError());
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(FXFile::YWSetFilePointer(handle, 2, 0, &position).IsError());
    EXPECT_FALSE(FXFile::YWSetFilePointer(handle, 2, 1, &position).IsError());
    EXPECT_EQ(position, 4);
    EXPECT_FALSE(FXFile::YWFlushFileBuffers(handle).IsError());
    EXPECT_FALSE(FXFile::YWTruncateFile(handle, 5).IsError());
    EXPECT_EQ(testfiles::ReadFile(path), "01234");

    auto_handle readOnly = FXFile::YWCreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The descriptor is open for reading only, so neither resizing nor writing may succeed, and
    // the messages name the size or count that was asked for.
    CZeError error = FXFile::YWTruncateFile(readOnly, 2);
    EXPECT_TRUE(error.IsError());
    EXPECT_NE(error.AsString().find("Couldn't resize file to 2 bytes: "), std::string::npos) << error.AsString();
    error = FXFile::YWWriteFile(readOnly, "x", 1, &done, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EBADF));
    EXPECT_NE(error.AsString().find("Couldn't write 1 bytes to file"), std::string::npos);
    // An empty handle is passed on to the operations and comes back as an ordinary error; for the
    // flush it is EBADF, a bad descriptor.
    auto_handle empty;
    error = FXFile::YWFlushFileBuffers(empty);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, EBADF));
    EXPECT_NE(error.AsString().find("Couldn't flush file's buffers"), std::string::npos);
    error = FXFile::YWReadFile(empty, buffer, 4, &done, nullptr);
    EXPECT_NE(error.AsString().find("Couldn't read 4 bytes from file"), std::string::npos);
    error = FXFile::YWSetFilePointer(empty, 9, 0, nullptr);
    EXPECT_NE(error.AsString().find("Couldn't seek to 9"), std::string::npos);
}

TEST(FXFileTest, TimesStreamsCopiesAndRemoval)
{
    TempFolder folder;
    const std::string path = folder / "f";
    testfiles::WriteFile(path, "x");
    // The access time is set to 0 and the modification time to 1000000000 seconds after 1970.
    struct utimbuf times{0, 1000000000};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    // The 1s are there to be overwritten; a call that left accessed alone would fail the check for
    // 0.
    CTimeStamp changed, modified(1), accessed(1);
    EXPECT_FALSE(FXFile::GetFileTimes(path, &changed, &modified, &accessed).IsError());
    // Units are 100 ns since 1601: (1000000000 + 11644473600) * 10000000 = 126444736000000000.
    EXPECT_EQ(modified.GetUnits(), 126444736000000000LL);
    // Time 0 stays 0 and is not moved by the 1601 offset, so a file dated exactly 1970 reads as
    // zero units.
    EXPECT_EQ(accessed.GetUnits(), 0);
    EXPECT_GT(changed.GetUnits(), 0);
    CZeError error = FXFile::GetFileTimes(folder / "none", &changed, nullptr, static_cast<CTimeStamp*>(nullptr));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("File stat failed"), std::string::npos);

    auto_fileptr stream;
    EXPECT_FALSE(FXFile::ywfopen(stream, path, "r").IsError());
    EXPECT_TRUE(stream.valid());
    // The stream was valid before this call; a failed open must leave it empty and not holding the
    // previous file.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::ywfopen(stream, folder / "none", "r"), ENOENT));
    EXPECT_FALSE(stream.valid());

    const std::string source = folder / "src";
    // One byte more than 32 KiB, so any power-of-two block size from 2 bytes up to that leaves a
    // last block of a single byte.
    std::string content(32769, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power-of-two block, so a block
    // written twice or out of place changes the content.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 251);
    testfiles::WriteFile(source, content);
    // The mask belongs to the whole process, so it is fixed for the copy and put back afterwards.
    // 022 removes write permission for group and others, which 0751 does not have, so the source's
    // mode must arrive unchanged.
    const mode_t oldMask = ::umask(022);
    ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
    EXPECT_FALSE(FXFile::YWCopyFile(source, folder / "dst", 0).IsError());
    ::umask(oldMask);
    EXPECT_EQ(testfiles::ReadFile(folder / "dst"), content);
    struct stat info;
    ASSERT_EQ(::stat((folder / "dst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0751u);
    // The two failures have different texts, so a caller can tell whether the source or the
    // destination could not be opened.
    error = FXFile::YWCopyFile(folder / "none", folder / "dst2", 0);
    EXPECT_NE(error.AsString().find("Couldn't open " + (folder / "none") + " for reading"), std::string::npos);
    error = FXFile::YWCopyFile(source, folder / "nodir/dst", 0);
    EXPECT_NE(error.AsString().find("Couldn't open " + (folder / "nodir/dst") + " for writing"), std::string::npos);

    EXPECT_FALSE(FXFile::RemoveFile(folder / "dst").IsError());
    EXPECT_FALSE(testfiles::Exists(folder / "dst"));
    error = FXFile::RemoveFile(folder / "dst");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(error, ENOENT));
    EXPECT_NE(error.AsString().find("unlink failed, FileName=" + (folder / "dst")), std::string::npos);
    const std::string unconvertible = folder / "a\xE2\x80\x8B\xC4\x80\xEF\xBB\xBF";
    // A name that cannot be converted is reported under a code of its own, and the message still
    // carries the name exactly as it was passed.
    error = FXFile::RemoveFile(unconvertible);
    EXPECT_TRUE(FXErrorUtil::IsWin32(error, 774)) << error.AsString();
    EXPECT_NE(error.AsString().find("FileName=" + unconvertible), std::string::npos);

    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // A folder does not count as a file, but a FIFO does: existence here is not limited to regular
    // files.
    EXPECT_FALSE(FXFile::DoesFileExist(folder.path()));
    EXPECT_TRUE(FXFile::DoesFileExist(folder / "fifo"));
    EXPECT_TRUE(FXFile::DoesFileExist(path));
    EXPECT_FALSE(FXFile::DoesFileExist(folder / "none"));
    EXPECT_FALSE(FXFile::IsVolumeUnc(path));

    EXPECT_FALSE(FXFile::CreateFoldersIteratively(folder / "p/q", nullptr).IsError());
    // Creating a folder that exists is an error here, whereas CZeDirectory::Create accepts it.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::CreateFolder(folder / "p/q", nullptr), EEXIST));
}

// A copy with each read of its source failing, interrupted or short: the whole source, or a
// failure with a text; never a part of it reported as the copy.
TEST(FXFileTest, ACopyReadsItsWholeSourceOrFailsAtEachRead)
{
    testfiles::TempDir folder("fxcopyread");
    const std::string source = folder / "src";
    const std::string copy = folder / "dst";
    std::string bytes(100000, '\0');
    // The factor 7 alone would repeat every 256 bytes; the slow i / 251 term shifts the pattern,
    // so a lost or repeated block does not line up with its neighbour.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    testfiles::WriteFile(source, bytes);
    // The first function has nothing to prepare. The second makes one copy and returns success
    // with the copy's bytes, or failure with the error's text. Every attempt writes to the same
    // path, so a copy has to cope with what an earlier one left there.
    const faultloop::Counts counts = faultloop::RunReaderRow([] {}, [&](std::string& text) {
        const CZeError error = FXFile::YWCopyFile(source, copy, 0);
        text = error.IsError() ? error.AsString() : testfiles::ReadFile(copy);
        return !error.IsError();
    });
    std::printf("fault loop [file copy]: %s\n", counts.Text().c_str());
}

TEST(FXFileTest, WideTwins)
{
    TempFolder folder;
    const std::wstring base = FXString::ToWstring(folder.path());
    // The name has letters outside ASCII, so the wide path really has to be converted; the next
    // check looks for the file under its narrow form.
    const std::wstring file = base + L"/\u00e9t\u00e9";
    auto_handle handle;
    EXPECT_FALSE(FXFile::YWCreateFile(handle, file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr).IsError());
    EXPECT_TRUE(testfiles::Exists(FXString::ToString(file)));
    auto_handle returned = FXFile::YWCreateFile(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(returned.valid());
    LPSECURITY_ATTRIBUTES security = nullptr;
    // The handle still owns the writing descriptor from above, so this call also replaces one that
    // is in use.
    EXPECT_FALSE(FXFile::YWCreateFile(handle, file, GENERIC_READ, 0, security, OPEN_EXISTING, 0, nullptr).IsError());
    void* untyped = nullptr;
    // C++ does not convert void* to another object pointer by itself, so this line compiles only
    // while some form of the call takes void* for that argument.
    EXPECT_TRUE(FXFile::YWCreateFile(file, GENERIC_READ, 0, untyped, OPEN_EXISTING, 0, nullptr).valid());
    CTimeStamp modified;
    EXPECT_FALSE(FXFile::GetFileTimes(file, nullptr, &modified, nullptr).IsError());
    EXPECT_GT(modified.GetUnits(), 0);
    auto_fileptr stream;
    EXPECT_FALSE(FXFile::ywfopen(stream, file, std::wstring(L"r")).IsError());
    EXPECT_TRUE(stream.valid());
    EXPECT_FALSE(FXFile::YWCopyFile(file, base + L"/copy", 0).IsError());
    EXPECT_TRUE(testfiles::Exists(folder / "copy"));
    EXPECT_FALSE(FXFile::IsVolumeUnc(file));
    EXPECT_FALSE(FXFile::CreateFolder(base + L"/d", nullptr).IsError());
    // "d" exists from the line before; the iterative form passes over it and makes only what is
    // missing.
    EXPECT_FALSE(FXFile::CreateFoldersIteratively(base + L"/d/e/f", nullptr).IsError());
    EXPECT_TRUE(testfiles::Exists(folder / "d/e/f"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::YWCopyFile(base + L"/none", base + L"/x", 0), ENOENT));
}

} // namespace
