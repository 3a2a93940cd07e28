// The byte bucket: inline and shared contents, copy on write, growth in 64-byte steps, and
// its files in binary and hexadecimal form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/YwException.h"
#include "crypto/CryptoTestHooks.h"
#include "core/FsCalls.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"

namespace {

using cryptotest::message;
using cryptotest::TempDir;
using cryptotest::toHex;

} // namespace

struct YwcBucketTestAccess {
    static const YwcBucket::Storage* storage(const YwcBucket& b) { return b.m_pStorage; }
};

namespace {

// The storage record behind a bucket, null while inline.
const YwcBucket::Storage* storageOf(const YwcBucket& b)
{
    return YwcBucketTestAccess::storage(b);
}

YwcBucket counting(int n, int start = 0)
{
    YwcBucket b(n);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(start + i);
    return b;
}

bool allZero(const YwcBucket& b, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

TEST(YwcBucket, EdgeCases)
{
    // 128 inline, 129 on the heap with capacity 192.
    YwcBucket b128(128), b129(129);
    EXPECT_EQ(storageOf(b128), nullptr);
    ASSERT_NE(storageOf(b129), nullptr);
    EXPECT_EQ(storageOf(b129)->m_nCapacity, 192);
    EXPECT_TRUE(allZero(b129, 0, 129));
    EXPECT_TRUE(allZero(YwcBucket(16), 0, 16)) << "inline buckets start zeroed";

    // 100 -> 200 -> 50 -> 120.
    YwcBucket b = counting(100, 1);
    b.resize(200);
    ASSERT_NE(storageOf(b), nullptr);
    EXPECT_EQ(storageOf(b)->m_nCapacity, 256);
    EXPECT_EQ(b.size(), 200);
    EXPECT_EQ(b[99], 100);
    EXPECT_TRUE(allZero(b, 100, 200));
    const YwcBucket::Storage* kept = storageOf(b);
    b.resize(50);
    EXPECT_EQ(storageOf(b), kept) << "storage kept when shrinking";
    b.resize(120);
    EXPECT_EQ(b[49], 50);
    EXPECT_TRUE(allZero(b, 50, 120)) << "cut bytes come back as zeros";

    // Copy on write through the writable operator[].
    const YwcBucket original = counting(300);
    YwcBucket copy = original;
    EXPECT_EQ(storageOf(copy), storageOf(original));
    EXPECT_EQ(storageOf(original)->m_nReferences.load(), 2);
    copy[7] = 0xEE;
    EXPECT_NE(storageOf(copy), storageOf(original));
    EXPECT_EQ(original[7], 7);
    EXPECT_EQ(copy[7], 0xEE);
    EXPECT_EQ(storageOf(original)->m_nReferences.load(), 1);
    EXPECT_EQ(storageOf(copy)->m_nCapacity, 320);

    // Self-assignment; an inline bucket over one with storage.
    YwcBucket self = counting(300);
    const YwcBucket& alias = self;
    self = alias;
    EXPECT_EQ(self.size(), 300);
    EXPECT_EQ(self[299], 299 % 256);
    YwcBucket big = counting(300);
    big = counting(5, 9);
    EXPECT_EQ(storageOf(big), nullptr);
    EXPECT_EQ(toHex(big), "090a0b0c0d");

    // resize(-1) refused, resize(0) empties.
    YwcBucket small = counting(16);
    EXPECT_EQ(message([&] { small.resize(-1); }), "YwcBucket::resize: Negative size passed as input.");
    EXPECT_EQ(small.size(), 16);
    EXPECT_EQ(small[15], 15);
    small.resize(0);
    EXPECT_EQ(small.size(), 0);

    // Both bounds of both forms.
    YwcBucket sixteen = counting(16);
    const YwcBucket& constant = sixteen;
    for (int index : {-1, 16}) {
        EXPECT_EQ(message([&] { sixteen[index] = 1; }), "YwcBucket::operator[]: Index is out of bounds.") << index;
        EXPECT_EQ(message([&] { (void)constant[index]; }), "YwcBucket::operator[]: Index is out of bounds.") << index;
    }
}

TEST(YwcBucket, WritableDataDetachesAndConstDataDoesNot)
{
    YwcBucket a = counting(200);
    YwcBucket b = a;
    const YwcBucket& cb = b;
    EXPECT_EQ(cb.data(), static_cast<const YwcBucket&>(a).data()) << "still shared";
    b.data()[0] = 0x55;
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b[0], 0x55);
    // A growth of a shared bucket leaves the other holder as it was.
    YwcBucket c = a;
    c.resize(400);
    EXPECT_EQ(a.size(), 200);
    EXPECT_EQ(c.size(), 400);
    EXPECT_EQ(c[199], 199);
}

TEST(YwcBucket, ConstructorsFromBytes)
{
    const unsigned char bytes[3] = {1, 2, 3};
    EXPECT_EQ(toHex(YwcBucket(bytes, 3)), "010203");
    EXPECT_EQ(YwcBucket(bytes, -4).size(), 0) << "a negative length counts as 0";
    std::vector<unsigned char> v(130, 0xAB);
    YwcBucket fromVector(v);
    EXPECT_EQ(fromVector.size(), 130);
    EXPECT_NE(storageOf(fromVector), nullptr);
    EXPECT_EQ(fromVector[129], 0xAB);
}

TEST(YwcBucket, HugeSizeIsNotEnoughMemory)
{
    YwcBucket b(0);
    EXPECT_EQ(message([&] { b.resize(0x7FFFFFFF); }), "YwcBucket::Storage::resize: Not enough memory");
    EXPECT_EQ(b.size(), 0);
}

TEST(YwcBucket, Files)
{
    TempDir dir;
    const std::string path = dir.path() + "/key.hex";
    const unsigned char two[2] = {0x0A, 0xFF};
    YwcBucket(two, 2).saveHex(path.c_str());
    EXPECT_EQ(testfiles::ReadFile(path), "0aff\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new key file is private";

    testfiles::WriteFile(path, "0AFF\n");
    YwcBucket loaded(0);
    loaded.loadHex(path.c_str());
    EXPECT_EQ(toHex(loaded), "0aff");

    YwcBucket(0).saveHex(path.c_str());
    EXPECT_EQ(testfiles::ReadFile(path), "\n");
    loaded.loadHex(path.c_str());
    EXPECT_EQ(loaded.size(), 0);

    const std::string bin = dir.path() + "/key.bin";
    testfiles::WriteFile(bin, "");
    YwcBucket fromEmpty = counting(4);
    fromEmpty.loadBin(bin.c_str());
    EXPECT_EQ(fromEmpty.size(), 0);

    // An odd hex file leaves the bucket as it was.
    testfiles::WriteFile(path, "abc");
    YwcBucket kept = counting(3, 7);
    EXPECT_EQ(message([&] { kept.loadHex(path.c_str()); }),
              "Ywc::hex2bin: Cannot convert hex to bin: Input string does not have an even length.");
    EXPECT_EQ(toHex(kept), "070809");

    // Binary round trip over the inline limit; an existing file made wider is narrowed to the
    // owner's alone.
    const YwcBucket data = counting(1000);
    ::chmod(bin.c_str(), 0644);
    data.saveBin(bin.c_str());
    ASSERT_EQ(::stat(bin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    YwcBucket back(0);
    back.loadBin(bin.c_str());
    EXPECT_EQ(toHex(back), toHex(data));

    // A missing file: the stream's open failure, the bucket unchanged.
    EXPECT_NE(message([&] { back.loadBin((dir.path() + "/missing").c_str()); }).find("missing"), std::string::npos);
    EXPECT_EQ(back.size(), 1000);
}

// A FIFO at a key file's name (put there by anyone who may write the folder): loads refuse it and
// saves without a reader fail, none waits. A call that did wait is let go by the opposite open.
TEST(YwcBucket, AFifoAtAKeyFileNameNeverBlocks)
{
    TempDir dir;
    const std::string fifo = dir.path() + "/key";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const YwcBucket key = counting(16);
    const struct {
        const char* what;
        std::function<void(YwcBucket&)> call;
        int releaseFlags; // the open that lets a waiting call go
        const char* error;
    } rows[] = {
        {"loadBin", [&](YwcBucket& b) { b.loadBin(fifo.c_str()); }, O_WRONLY | O_NONBLOCK, "not a regular file"},
        {"loadHex", [&](YwcBucket& b) { b.loadHex(fifo.c_str()); }, O_WRONLY | O_NONBLOCK, "not a regular file"},
        {"saveBin", [&](YwcBucket&) { key.saveBin(fifo.c_str()); }, O_RDONLY | O_NONBLOCK, "Couldn't open " },
        {"saveHex", [&](YwcBucket&) { key.saveHex(fifo.c_str()); }, O_RDONLY | O_NONBLOCK, "Couldn't open "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        YwcBucket bucket = counting(3);
        auto done = std::async(std::launch::async, [&] { return message([&] { r.call(bucket); }); });
        const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        int release = -1;
        if (!inTime)
            release = open(fifo.c_str(), r.releaseFlags);
        const std::string error = done.get();
        if (release >= 0)
            close(release);
        EXPECT_TRUE(inTime) << "the call waited on the FIFO";
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
        EXPECT_EQ(toHex(bucket), "000102") << "the bucket is left as it was";
    }
}

std::vector<int> s_closed;

int recordingClose(int fd)
{
    s_closed.push_back(fd);
    return ::close(fd);
}

struct RecordCloses {
    RecordCloses()
    {
        s_closed.clear();
        YwcBucketTestSetCloseCall(recordingClose);
    }
    ~RecordCloses() { YwcBucketTestSetCloseCall(nullptr); }
};

// A save closes its descriptor once whether its write succeeds or fails: a second close could
// take the number another thread has opened since.
TEST(YwcBucket, SaveClosesItsDescriptorOnce)
{
    TempDir dir;
    const YwcBucket key = counting(16);
    RecordCloses closes;
    key.saveBin((dir.path() + "/key.bin").c_str());
    EXPECT_EQ(s_closed.size(), 1u);

    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full to make a write fail";
    for (bool hex : {false, true}) {
        s_closed.clear();
        const std::string what = message([&] { hex ? key.saveHex("/dev/full") : key.saveBin("/dev/full"); });
        EXPECT_FALSE(what.empty()) << "a write to a full device fails";
        EXPECT_EQ(s_closed.size(), 1u) << what;
    }
}

TEST(YwcBucket, SymbolicLinkIsRefused)
{
    TempDir dir;
    const std::string target = dir.path() + "/target";
    const std::string link = dir.path() + "/link";
    testfiles::WriteFile(target, "unchanged");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const YwcBucket key = counting(16);
    EXPECT_NE(message([&] { key.saveBin(link.c_str()); }).find("YwcBucket::saveBin: Couldn't open " + link),
              std::string::npos);
    EXPECT_NE(message([&] { key.saveHex(link.c_str()); }).find("YwcBucket::saveHex"), std::string::npos);
    EXPECT_EQ(testfiles::ReadFile(target), "unchanged");
}

// Another user's FIFO at a key's name, held open by them for reading: the key never reaches it;
// the save fails and leaves the FIFO as it was.
TEST(YwcBucket, AKeyIsNeverWrittenToAnotherUsersFifo)
{
    YW_SKIP_UNLESS_ROOT();
    TempDir dir;
    ASSERT_TRUE(otheruser::ShareLikeTmp(dir.path()));
    const std::string path = dir.path() + "/key.hex";
    otheruser::Holder reader([&] {
        if (mkfifo(path.c_str(), 0666) != 0 || chmod(path.c_str(), 0666) != 0)
            return 'X';
        return open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 'K' : 'X';
    });
    ASSERT_EQ(reader.answer(), 'K');
    const YwcBucket key = counting(16);
    for (bool hex : {true, false}) {
        const std::string error = message([&] { hex ? key.saveHex(path.c_str()) : key.saveBin(path.c_str()); });
        EXPECT_NE(error.find("Couldn't open " + path), std::string::npos) << error;
    }
    // What a reader of the FIFO would get: nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char bytes[64];
    EXPECT_LE(read(fd, bytes, sizeof bytes), 0) << "the key went to the other user's FIFO";
    close(fd);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_uid, otheruser::kUid);
}

// A FIFO at the key's name swapped for a second name of root's file once the save has looked
// (here at its first open; another user may make such a link with protected_hardlinks off): the
// linked file keeps its bytes and mode, and the key is a file of its own at the name.
TEST(YwcBucket, AFifoSwappedForAHardLinkLeavesTheLinkedFileAsItWas)
{
    TempDir dir;
    TempDir rootOnly;
    const std::string path = dir.path() + "/key.hex";
    const std::string roots = rootOnly.path() + "/passwd";
    testfiles::WriteFile(roots, "root:x:0:0\n");
    ASSERT_EQ(chmod(roots.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    struct Swap {
        std::string path;
        std::string roots;
        bool done = false;
    } swap{path, roots};
    fs_calls::SetHook(
        [](fs_calls::Call call, void* context) {
            Swap& s = *static_cast<Swap*>(context);
            if (call == fs_calls::Call::Open && !s.done) {
                s.done = true;
                unlink(s.path.c_str());
                if (link(s.roots.c_str(), s.path.c_str()) != 0)
                    return fs_calls::Fault{EIO};
            }
            return fs_calls::Fault{};
        },
        &swap);
    const unsigned char two[2] = {0x0A, 0xFF};
    const std::string error = message([&] { YwcBucket(two, 2).saveHex(path.c_str()); });
    fs_calls::SetHook(nullptr, nullptr);
    ASSERT_TRUE(swap.done);
    EXPECT_EQ(error, "");
    EXPECT_EQ(testfiles::ReadFile(roots), "root:x:0:0\n");
    struct stat st;
    ASSERT_EQ(stat(roots.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u) << "the name was replaced, not written through";
    EXPECT_EQ(testfiles::ReadFile(path), "0aff\n");
}

} // namespace
