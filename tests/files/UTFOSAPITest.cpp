/*
 * Drives the CZeUTFOSAPI wrappers around path-taking system calls, and the move, size and time
 * functions of FXFile, against real files in temporary folders. A name goes in as UTF-8 in which a
 * run between U+200B and U+FEFF stands for raw bytes, and the conversion has to turn that run into
 * those bytes before the system call. The tests therefore create or look up the native name with
 * plain system calls and compare. Failures come back as CZeError chains, which the small helpers
 * at the top judge by code, item count or text. Within a test the steps build on each other's
 * files, so their order matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/CZeUTFOSAPI.h"
#include "core/FXErrorUtil.h"
#include "files/FXFile.h"

namespace {

using files_test::TempFolder;

// A marked run holding U+012F: refused by the conversion.
const char kUnconvertible[] = "bad\xE2\x80\x8B\xC4\xAF\xEF\xBB\xBF";

// The cast to unsigned lets the code be compared with literals such as 0x80070057u, which have the
// top bit set and would not match a negative signed value cleanly.
uint32_t code(const CZeError& e) { return static_cast<uint32_t>(e.GetErrorCode()); }

// Counts the items of an error chain from its text, where each item opens with a brace and items
// are joined by " + ". A text like "{a} + {b} + {c}" gives 1 + 2 = 3, and a text without any brace
// gives 0. The count depends on that layout, so a change of the AsString format breaks it.
size_t itemCount(const CZeError& e)
{
    const std::string s = e.AsString();
    if (s.find('{') == std::string::npos)
        return 0;
    size_t n = 1;
    // Searching again from p + 1 steps past the separator just found; starting at p would find the
    // same one forever.
    for (size_t p = s.find(" + {"); p != std::string::npos; p = s.find(" + {", p + 1))
        ++n;
    return n;
}

bool has(const CZeError& e, const std::string& part) { return e.AsString().find(part) != std::string::npos; }

TEST(UTFOSAPITest, NullOutParametersAndConversionFailures)
{
    // 0x80070057 is the HRESULT form of Win32 error 87 (0x57), invalid parameter.
    EXPECT_EQ(code(CZeUTFOSAPI::fopen(nullptr, "x", "r")), 0x80070057u);
    EXPECT_TRUE(has(CZeUTFOSAPI::fopen(nullptr, "x", "r"), "Input *fp is null"));
    EXPECT_TRUE(has(CZeUTFOSAPI::open(nullptr, "x", O_RDONLY, 0), "Input *fd is null"));
    EXPECT_TRUE(has(CZeUTFOSAPI::open2(nullptr, "x", O_RDONLY, 5, 0), "Input *fd is null"));
    EXPECT_TRUE(has(CZeUTFOSAPI::creat(nullptr, "x", 0600), "Input *fd is null"));
    EXPECT_TRUE(has(CZeUTFOSAPI::readlink(nullptr, "x", nullptr, 0), "Input *readSize is null"));
    // The template sits in a writable array, so a callee that fills in the X characters in place
    // does not write into a literal.
    char pattern[] = "xXXXXXX";
    EXPECT_TRUE(has(CZeUTFOSAPI::mktemp(nullptr, pattern), "Input *szTempFileName is null"));

    std::string local;
    CZeError conversion = CZeUTFOSAPI::UTF8ToLocalEncoding(kUnconvertible, local);
    // The low word 0x306 is 774 in decimal, the Win32 code wrapped as an HRESULT.
    EXPECT_EQ(code(conversion), 0x80070306u);
    // A refused conversion still fills the output, with the input unchanged; callers must look at
    // the error, not at the string.
    EXPECT_EQ(local, kUnconvertible);
    EXPECT_TRUE(has(conversion, "does not stand for a byte"));

    // The system call is not made and the out-parameter is untouched; the chain is the
    // wrapper, the conversion and the Win32 774 item.
    int fd = 1234;
    CZeError err = CZeUTFOSAPI::open(&fd, kUnconvertible, O_RDONLY, 0);
    EXPECT_EQ(code(err), 0x80070306u);
    EXPECT_EQ(fd, 1234);
    EXPECT_EQ(itemCount(err), 3u) << err.AsString();
    struct stat st;
    EXPECT_EQ(code(CZeUTFOSAPI::stat(kUnconvertible, &st)), 0x80070306u);
    // Here just the second path is bad, which shows that rename converts both of its arguments.
    EXPECT_EQ(code(CZeUTFOSAPI::rename("a", kUnconvertible)), 0x80070306u);

    // A lone 0xE9 is not valid UTF-8, yet this direction reports success instead of refusing it.
    EXPECT_FALSE(CZeUTFOSAPI::LocalEncodingToUTF8("\xE9", local).IsError());
    EXPECT_EQ(local, "\xE9"); // the bytes are kept
}

TEST(UTFOSAPITest, CallsOnRealFiles)
{
    TempFolder dir;
    const std::string missing = dir / "missing";
    // Starting from 5 shows that a failed system call writes -1, unlike a failed conversion, which
    // leaves the descriptor as it was.
    int fd = 5;
    CZeError err = CZeUTFOSAPI::open(&fd, missing.c_str(), O_RDONLY, 0640);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_EQ(fd, -1);
    char text[512];
    // The mode is octal in the call but printed in hexadecimal: 0640 is 416, so the text ends in
    // 0x1A0.
    std::snprintf(text, sizeof text, "Open failed, File=%s, OperationFlag=0x%X, PermissionMode=0x%X", missing.c_str(),
                  O_RDONLY, 0640);
    EXPECT_TRUE(has(err, text)) << err.AsString();
    fd = 5;
    // The extra argument 999 must not disturb the message: the text expected from open has to be
    // found here too.
    CZeError err2 = CZeUTFOSAPI::open2(&fd, missing.c_str(), O_RDONLY, 999, 0640);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err2, ENOENT));
    EXPECT_TRUE(has(err2, text));

    const std::string file = dir / "f\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF"; // native "f\xE9"
    ASSERT_FALSE(CZeUTFOSAPI::open(&fd, file.c_str(), O_CREAT | O_WRONLY, 0600).IsError());
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // The plain call finds the two-byte name, f and 0xE9. If the marker characters had been stored
    // as well, this lookup would fail.
    EXPECT_EQ(::access((dir.path() + "/f\xE9").c_str(), F_OK), 0);
    struct stat st;
    EXPECT_FALSE(CZeUTFOSAPI::stat(file.c_str(), &st).IsError());
    EXPECT_EQ(st.st_size, 3);
    EXPECT_FALSE(CZeUTFOSAPI::lstat(file.c_str(), &st).IsError());
    struct statfs sfs;
    EXPECT_FALSE(CZeUTFOSAPI::statfs(file.c_str(), &sfs).IsError());
    EXPECT_FALSE(CZeUTFOSAPI::access(file.c_str(), R_OK).IsError());
    EXPECT_FALSE(CZeUTFOSAPI::chmod(file.c_str(), 0640).IsError());
    struct utimbuf times = {1234567890, 1234567890};
    EXPECT_FALSE(CZeUTFOSAPI::utime(file.c_str(), &times).IsError());
    FILE* fp = nullptr;
    EXPECT_FALSE(CZeUTFOSAPI::fopen(&fp, file.c_str(), "r").IsError());
    ASSERT_NE(fp, nullptr);
    FILE* again = nullptr;
    EXPECT_FALSE(CZeUTFOSAPI::freopen(&again, file.c_str(), "r", fp).IsError());
    // As with the C function, freopen takes over the old stream, so one close is enough; closing
    // fp as well would close the same stream twice.
    std::fclose(again);
    // fp still holds the old pointer at this point, so the null check that follows proves that a
    // failed open clears it.
    EXPECT_TRUE(has(CZeUTFOSAPI::fopen(&fp, missing.c_str(), "r"), "Failed to open file " + missing));
    EXPECT_EQ(fp, nullptr);

    const std::string link = dir / "link";
    // The link text is converted like a path. Being relative, it resolves against the folder that
    // holds the link.
    EXPECT_FALSE(CZeUTFOSAPI::symlink("f\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF", link.c_str()).IsError());
    char target[32] = {};
    int count = 0;
    EXPECT_FALSE(CZeUTFOSAPI::readlink(&count, link.c_str(), target, sizeof target).IsError());
    // The length comes from count, because readlink does not promise a terminator, and the bytes
    // come back in native form without being turned into a marked run.
    EXPECT_EQ(std::string(target, static_cast<size_t>(count)), "f\xE9");
    EXPECT_TRUE(has(CZeUTFOSAPI::readlink(&count, missing.c_str(), target, sizeof target),
                    "readlink failed for '" + missing + "'"));
    EXPECT_LT(count, 0);
    EXPECT_FALSE(CZeUTFOSAPI::link(file.c_str(), (dir / "hard").c_str()).IsError());
    EXPECT_FALSE(CZeUTFOSAPI::rename((dir / "hard").c_str(), (dir / "moved").c_str()).IsError());
    // The name "hard" went away with the rename just before, so a second attempt has no source.
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeUTFOSAPI::rename((dir / "hard").c_str(), (dir / "x").c_str()), ENOENT));
    EXPECT_FALSE(CZeUTFOSAPI::unlink((dir / "moved").c_str()).IsError());
    // Removing the link deletes the link itself and leaves the file it points to.
    EXPECT_FALSE(CZeUTFOSAPI::remove(link.c_str()).IsError());
    EXPECT_FALSE(CZeUTFOSAPI::creat(&fd, (dir / "c").c_str(), 0600).IsError());
    ::close(fd);

    EXPECT_FALSE(CZeUTFOSAPI::mkdir((dir / "sub").c_str(), 0755).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeUTFOSAPI::mkdir((dir / "sub").c_str(), 0755), EEXIST));
    // The working directory belongs to the whole process. It is saved and restored around the
    // chdir so that "sub" can be removed from outside and later relative paths keep their meaning.
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    EXPECT_FALSE(CZeUTFOSAPI::chdir((dir / "sub").c_str()).IsError());
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_FALSE(CZeUTFOSAPI::rmdir((dir / "sub").c_str()).IsError());
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeUTFOSAPI::rmdir((dir / "sub").c_str()), ENOENT));

    // mktemp leaves an empty file and returns its name.
    std::string p = dir / "tmpXXXXXX";
    // The call takes no buffer size, so the buffer has to hold the whole path and its terminator.
    char out[256];
    ASSERT_FALSE(CZeUTFOSAPI::mktemp(out, &p[0]).IsError());
    EXPECT_EQ(std::strlen(out), p.size());
    EXPECT_EQ(std::string(out).find(dir.path() + "/tmp"), 0u);
    ASSERT_EQ(::stat(out, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The last component is 300 + 6 = 306 characters, above the Linux limit of 255 for one name.
    std::string tooLong = dir.path() + "/" + std::string(300, 'a') + "XXXXXX";
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeUTFOSAPI::mktemp(out, &tooLong[0]), ENAMETOOLONG));
}

TEST(UTFOSAPITest, DirectoryReads)
{
    TempFolder dir;
    // The files are made with plain calls, so the raw byte 0xE9 is on disk without passing through
    // the conversion.
    for (const char* n : {"a", "b\xE9"})
        ::close(::open((dir / n).c_str(), O_CREAT | O_WRONLY, 0600));
    DIR* d = nullptr;
    ASSERT_FALSE(CZeUTFOSAPI::opendir(&d, dir.path().c_str()).IsError());
    std::set<std::string> names;
    struct dirent entry;
    CZeError err;
    // The loop stops on any error, so the code is checked afterwards to tell the end of the
    // directory from a real failure.
    while (!(err = CZeUTFOSAPI::readdir(&entry, d)).IsError())
        names.insert(entry.d_name);
    EXPECT_EQ(code(err), 0xECCC0002u); // the end of the directory
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b\xE9"}));
    ::closedir(d);

    ASSERT_FALSE(CZeUTFOSAPI::opendir(&d, dir.path().c_str()).IsError());
    std::set<std::string> again;
    struct dirent* result = nullptr;
    for (;;) {
        // The end is signalled differently here: the call succeeds and the result pointer is null,
        // so an error inside this loop is a genuine failure.
        ASSERT_FALSE(CZeUTFOSAPI::readdir_r(d, &entry, &result).IsError());
        if (result == nullptr)
            break;
        again.insert(result->d_name);
    }
    EXPECT_EQ(again, names);
    ::closedir(d);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(CZeUTFOSAPI::opendir(&d, (dir / "none").c_str()), ENOENT));
}

// One chain of moves: the empty a replaces b, b becomes the native c, and c becomes w. Each later
// check relies on the earlier move having happened.
TEST(FXFileTest, MoveSizeAndTimes)
{
    TempFolder dir;
    const std::string a = dir / "a", b = dir / "b";
    ::close(::open(a.c_str(), O_CREAT | O_WRONLY, 0600));
    FILE* f = std::fopen(b.c_str(), "w");
    std::fputs("12345", f);
    std::fclose(f);

    long long size = -1;
    EXPECT_FALSE(FXFile::YWGetFileSize(b, size).IsError());
    EXPECT_EQ(size, 5);
    CZeError err = FXFile::YWGetFileSize(dir / "none", size);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_TRUE(has(err, "Couldn't stat " + (dir / "none")));
    // A failed query leaves the caller's value alone, so the 5 from the call before is still
    // there.
    EXPECT_EQ(size, 5);

    // Without the replace flag an existing destination is refused and the source stays.
    err = FXFile::YWMoveFileEx(a, b, 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, EEXIST));
    EXPECT_TRUE(has(err, "Destination file (" + b + ") exists."));
    EXPECT_EQ(::access(a.c_str(), F_OK), 0);
    EXPECT_FALSE(FXFile::YWMoveFileEx(a, b, MOVEFILE_REPLACE_EXISTING).IsError());
    EXPECT_NE(::access(a.c_str(), F_OK), 0);
    EXPECT_FALSE(FXFile::YWGetFileSize(b, size).IsError());
    // Size 0 instead of 5 proves that the content of the empty source replaced "12345".
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(FXFile::YWMoveFileEx(b, dir / "c\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF", 0).IsError());
    EXPECT_EQ(::access((dir.path() + "/c\xE9").c_str(), F_OK), 0);
    err = FXFile::YWMoveFileEx(b, dir / "d", 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_TRUE(has(err, "Failed rename file (" + b + ") to (" + (dir / "d") + ")."));

    const std::string c = dir / "c\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF";
    // The fields are access time, then modification time. Two different values make a swap of the
    // two visible.
    struct utimbuf times = {1100000000, 1200000000};
    ASSERT_EQ(::utime((dir.path() + "/c\xE9").c_str(), &times), 0);
    time_t changed = 0, modified = 0, accessed = 0;
    EXPECT_FALSE(FXFile::GetFileTimes(c, &changed, &modified, &accessed).IsError());
    EXPECT_EQ(accessed, 1100000000);
    EXPECT_EQ(modified, 1200000000);
    // utime cannot set the change time; the kernel stamps it with the current time, which is later
    // than both values.
    EXPECT_GT(changed, 1200000000);
    // Each time pointer may be null when the caller does not want that value; the cast gives the
    // first one a definite type.
    EXPECT_FALSE(FXFile::GetFileTimes(c, static_cast<time_t*>(nullptr), nullptr, nullptr).IsError());
    // The wide forms reach the same files.
    const std::wstring wide = std::wstring(dir.path().begin(), dir.path().end()) + L"/c\u200B\u00E9\uFEFF";
    modified = 0;
    EXPECT_FALSE(FXFile::GetFileTimes(wide, nullptr, &modified, nullptr).IsError());
    EXPECT_EQ(modified, 1200000000);
    EXPECT_FALSE(FXFile::YWGetFileSize(wide, size).IsError());
    EXPECT_FALSE(FXFile::YWMoveFileEx(wide, std::wstring(dir.path().begin(), dir.path().end()) + L"/w", 0).IsError());
    EXPECT_EQ(::access((dir / "w").c_str(), F_OK), 0);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(FXFile::YWGetFileSize(wide, size), ENOENT));
    err = FXFile::GetFileTimes(dir / "none", &changed, nullptr, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, ENOENT));
    EXPECT_TRUE(has(err, "File stat failed"));
}

} // namespace
