// Pass-phrase records, files and folders, RSA key files and RSA private keys under a pass
// phrase: the record and file layouts worked out by hand, their errors, the folder search, the
// golden protected key of the built-in pass phrase and its override, and random inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "crypto/Ywc.h"
#include "crypto/YwcKeySettings.h"
#include "registry/YWPlatformInfo.h"
#include "support/HexVectors.h"

namespace {

using cryptotest::bucket;
using cryptotest::bytes;
using cryptotest::Bytes;
using cryptotest::message;
using cryptotest::randomBytes;
using cryptotest::TempDir;

// Checks the storage formats for pass phrases and RSA keys from both sides: what the exporters
// write is taken apart byte by byte, and records built by hand are fed to the importers. Small
// helpers build heads, inner blocks and temporary files, so a test can break one field and leave
// the others valid. Results go through out-parameters, which the tests fill with marker values
// beforehand to see that a failed import or load leaves them alone. The fixture calls
// cryptotest::useStandin before each test body, ahead of the first Ywc call.
const char kCorrupt[] = "Ywc::importPassPhrase: Cannot import pass-phrase: Unsupported version or corrupt data.";
const char kTooShort[] = "Ywc::importPassPhrase: Cannot import pass-phrase: data is too short.";
const char kLoadVersion[] = "Ywc::loadRSAKeys: Cannot load RSA keys: Corrupt data or unsupported file version.";
const char kLoadShort[] = "Ywc::loadRSAKeys: Cannot load RSA keys: File is too short.";

// Loads a named hex vector from the source tree. A file that is not found marks the test as failed
// but does not stop it, because a function returning a value cannot use the ASSERT macros.
Bytes vector(const char* name)
{
    bool found = false;
    const Bytes bytes =
        testhex::ReadHexFile(std::string(YW_TEST_SOURCE_DIR) + "/tests/vectors/crypto/" + name, &found);
    EXPECT_TRUE(found) << name;
    return bytes;
}

// Builds a record from a zero version byte, the id in four bytes with the highest first, and the
// wrapped inner block. An id of 0x12345678 gives 00 12 34 56 78. With an empty block the result is
// just the five-byte head, which is how the export test uses it.
Bytes record(int id, const Bytes& wrappedInner)
{
    // The cast to unsigned comes before the shifts so that a negative id gives its plain bit
    // pattern: -2 becomes ff ff ff fe.
    Bytes out = {0x00, static_cast<unsigned char>(static_cast<unsigned int>(id) >> 24),
                 static_cast<unsigned char>(static_cast<unsigned int>(id) >> 16),
                 static_cast<unsigned char>(static_cast<unsigned int>(id) >> 8), static_cast<unsigned char>(id)};
    out.insert(out.end(), wrappedInner.begin(), wrappedInner.end());
    return out;
}

// Scrambling adds 16 bytes after rounding up to a multiple of 8, so a 1027-byte inner block
// becomes 1032 + 16 = 1048 bytes, and 1053 with the record head.
Bytes scrambled(const Bytes& inner)
{
    return bytes(Ywc::scrambleToBin(inner.data(), static_cast<int>(inner.size())));
}

// A short-form inner block: length, lead, filler of 0xee around the pass phrase, 1027 bytes.
Bytes shortInner(const std::string& passPhrase, int lead, int length = -1)
{
    // A length given by the caller is written into the header in place of the true one, which lets
    // a test claim more bytes than the block holds.
    const int n = length >= 0 ? length : static_cast<int>(passPhrase.size());
    // The block is 2 length bytes, 1 lead byte and 1024 bytes of room. Its size is fixed, so it
    // does not show how long the pass phrase is.
    Bytes inner(1027, 0xee);
    inner[0] = static_cast<unsigned char>(n >> 8);
    inner[1] = static_cast<unsigned char>(n);
    inner[2] = static_cast<unsigned char>(lead);
    // Copies by the real size and not by the claimed length, so a false header cannot make this
    // helper read or write too far. The caller must still keep lead plus real size within 1024.
    std::memcpy(inner.data() + 3 + lead, passPhrase.data(), passPhrase.size());
    return inner;
}

// Reads the whole stream from its start, wherever it stood, and leaves it at the end. A caller
// that wants to read the file again must rewind it.
Bytes fileBytes(FILE* file)
{
    // The stream was last written to, and C allows reading after writing only once it has been
    // flushed or repositioned.
    std::fflush(file);
    std::rewind(file);
    Bytes out;
    // An int and not a char, so that a 0xff byte in the file stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// A temporary file holding the bytes, positioned at its start.
FILE* fileOf(const Bytes& content)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    // An empty vector may return a null data pointer, so fwrite is left out for it; the file then
    // simply stays empty.
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    return file;
}

void writeFile(const std::string& path, const Bytes& content)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper. The calling test carries on without the file.
    ASSERT_NE(file, nullptr) << path;
    if (!content.empty())
        std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

class KeyFiles : public ::testing::Test {
protected:
    void SetUp() override { cryptotest::useStandin(); }
};

TEST_F(KeyFiles, PassPhraseRecordsAndTheirInnerBlock)
{
    // The short form ends at 1023 bytes. At 1024 the long form takes over with the same record
    // size, since 3 + 1024 is again 1027. For 2000 bytes the inner block is 2003, scrambled to
    // 2008 + 16 = 2024, and the record is 2029.
    const struct {
        size_t length;
        int recordSize;
        bool shortForm;
    } cases[] = {{1, 1053, true}, {10, 1053, true}, {1023, 1053, true}, {1024, 1053, false}, {2000, 2029, false}};
    // The fixed seed makes each run use the same pass phrases, so a failure can be repeated.
    std::mt19937 random(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string passPhrase(c.length, 'p');
        // Characters run from '!' to 'z'. None is zero, which matters because the pass phrase is
        // handed over as a C string.
        for (auto& ch : passPhrase)
            ch = static_cast<char>('!' + random() % 90);
        // One case uses a negative id to show that the sign survives the four unsigned bytes of
        // the head.
        const int id = c.length == 10 ? -2 : 0x12345678;
        const YwcBucket a = Ywc::exportPassPhrase(id, passPhrase.c_str());
        const YwcBucket b = Ywc::exportPassPhrase(id, passPhrase.c_str());
        ASSERT_EQ(a.size(), c.recordSize);
        // Two exports of the same input must differ. In the long form there is no lead to vary, so
        // there the difference has to come from the scrambling.
        EXPECT_NE(bytes(a), bytes(b));
        const Bytes head(a.data(), a.data() + 5);
        EXPECT_EQ(head, Bytes(record(id, {})));

        // Skips the version and id, which are stored in clear, and undoes the scrambling to look
        // at the inner block directly.
        const YwcBucket inner = Ywc::descrambleFromBin(a.data() + 5, a.size() - 5);
        if (c.shortForm) {
            ASSERT_EQ(inner.size(), 1027);
            // The length has its high byte first: 1023 is stored as 03 ff.
            EXPECT_EQ(inner[0] << 8 | inner[1], static_cast<int>(c.length));
            const int lead = inner[2];
            // The pass phrase must fit in the 1024 bytes after the header whatever lead was drawn.
            // At length 1023 only the leads 0 and 1 are possible.
            EXPECT_LE(lead + static_cast<int>(c.length), 1024);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner.data()) + 3 + lead, c.length), passPhrase);
        } else {
            ASSERT_EQ(inner.size(), static_cast<int>(c.length) + 3);
            // A zero length marks the long form, in which the pass phrase is everything after the
            // three header bytes. The short form therefore cannot express an empty pass phrase.
            EXPECT_EQ(Bytes(inner.data(), inner.data() + 3), (Bytes{0, 0, 0}));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner.data()) + 3, c.length), passPhrase);
        }
        for (const YwcBucket* r : {&a, &b}) {
            int gotId = 0;
            std::string got;
            Ywc::importPassPhrase(*r, &gotId, &got);
            EXPECT_EQ(gotId, id);
            EXPECT_EQ(got, passPhrase);
        }
    }
    // The lead is drawn at random: over a few records of one pass phrase it moves.
    std::vector<int> leads;
    for (int i = 0; i < 8; ++i) {
        const YwcBucket r = Ywc::exportPassPhrase(1, "short");
        leads.push_back(Ywc::descrambleFromBin(r.data() + 5, r.size() - 5)[2]);
    }
    // The count includes the first lead itself, so 8 would mean that the lead never moved.
    EXPECT_NE(std::count(leads.begin(), leads.end(), leads[0]), 8);

    EXPECT_EQ(message([] { Ywc::exportPassPhrase(1, ""); }),
              "Ywc::exportPassPhrase: Cannot export pass-phrase: it's empty or NULL.");
    EXPECT_EQ(message([] { Ywc::exportPassPhrase(1, nullptr); }),
              "Ywc::exportPassPhrase: Cannot export pass-phrase: it's empty or NULL.");
}

// Runs the importer on records that the exporter may never produce. Each case is either accepted
// in full, with id 7 and the given pass phrase, or refused with an exact message and nothing
// written to the outputs.
TEST_F(KeyFiles, ImportOfHandBuiltRecords)
{
    Bytes longInner = {0, 0, 0, 'x', 'y', 'z'};
    // The bad lengths break the rule that lead plus length is at most 1024: 255 + 1000 = 1255 and
    // 0 + 1025. Five bytes are the least a record can have, so four are too short, while a bare
    // head passes that check and is refused as corrupt for its missing inner block.
    const struct {
        const char* name;
        Bytes record;
        const char* passPhrase; // null: the error below
        std::string error;
    } cases[] = {
        {"short form, lead 5", record(7, scrambled(shortInner("abcd", 5))), "abcd", ""},
        {"short form, lead 0", record(7, scrambled(shortInner("abcd", 0))), "abcd", ""},
        {"pass phrase ends the block", record(7, scrambled(shortInner("abcd", 255, 4))), "abcd", ""},
        {"long form", record(7, scrambled(longInner)), "xyz", ""},
        {"long form, nothing after", record(7, scrambled({0, 0, 0})), "", ""},
        {"wrapped by key wrap", record(7, bytes(Ywc::wrapKey(bucket(shortInner("abcd", 9)), false))), "abcd", ""},
        {"lead and length past the end", record(7, scrambled(shortInner("", 255, 1000))), nullptr, kCorrupt},
        {"length past the end", record(7, scrambled(shortInner("", 0, 1025))), nullptr, kCorrupt},
        {"inner block of 2 bytes", record(7, scrambled({0, 1})), nullptr, kCorrupt},
        {"no inner block", record(7, {}), nullptr, kCorrupt},
        {"4 bytes", {0, 0, 0, 7}, nullptr, kTooShort},
        {"nothing", {}, nullptr, kTooShort},
        {"version 1", {1, 0, 0, 0, 7, 0}, nullptr, kCorrupt},
        {"unknown wrapping", {0, 0, 0, 0, 7, 2, 1, 2, 3}, nullptr,
         "Ywc::unWrapKey: Key unwrapping failed: unknown method."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither marker can come from a record in the table, so a partial write by a failing
        // import would show.
        int id = -1;
        std::string passPhrase = "untouched";
        const std::string text = message([&] { Ywc::importPassPhrase(bucket(c.record), &id, &passPhrase); });
        if (c.passPhrase != nullptr) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(id, 7);
            EXPECT_EQ(passPhrase, c.passPhrase);
            // Both outputs are optional, and a caller may import just to check a record.
            Ywc::importPassPhrase(bucket(c.record), nullptr, nullptr);
        } else {
            EXPECT_EQ(text, c.error);
            EXPECT_EQ(id, -1);
            EXPECT_EQ(passPhrase, "untouched");
        }
    }
    // A changed byte of the scrambled block fails in the scrambler.
    Bytes changed = record(7, scrambled(shortInner("abcd", 5)));
    // Byte 300 lies well past the five-byte head, so version and id stay valid and only the
    // scrambled block is damaged.
    changed[300] ^= 1;
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(message([&] { Ywc::importPassPhrase(bucket(changed), nullptr, nullptr); }).rfind("YwcScrambler::", 0),
              0u);
}

// The stream versions work from the current position, not from the start of the file, so a record
// can follow other data.
TEST_F(KeyFiles, PassPhraseFiles)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("lead-in", file);
    Ywc::exportPassPhrase(file, 42, "in a file");
    // The position moves on by exactly one record: 7 bytes of text and 1053 of record give 1060.
    EXPECT_EQ(std::ftell(file), 7 + 1053);
    ASSERT_EQ(std::fseek(file, 7, SEEK_SET), 0);
    int id = 0;
    std::string passPhrase;
    Ywc::importPassPhrase(file, &id, &passPhrase);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(passPhrase, "in a file");
    std::fclose(file);

    // At most 1 MiB is read: a file of exactly 1 MiB is taken (and fails in the descrambling).
    Bytes big(1 << 20, 0);
    file = fileOf(big);
    EXPECT_EQ(message([&] { Ywc::importPassPhrase(file, &id, &passPhrase); }),
              "YwcBlowfish::decCBC61: Cannot decrypt data: Encrypted data must be provided in 8-byte blocks.");
    std::fclose(file);
    // One byte more than 1 MiB now has to fail on length, before any decryption is tried.
    big.push_back(0);
    file = fileOf(big);
    EXPECT_EQ(message([&] { Ywc::importPassPhrase(file, &id, &passPhrase); }),
              "Ywc::importPassPhrase: Cannot import pass-phrase: data is too long.");
    std::fclose(file);
    file = fileOf({});
    EXPECT_EQ(message([&] { Ywc::importPassPhrase(file, &id, &passPhrase); }), kTooShort);
    std::fclose(file);

    // A record that does not reach the disk is reported.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(message([&] { Ywc::exportPassPhrase(full, 1, "lost"); }),
              "Ywc::exportPassPhrase: Failed to export pass-phrase to file: Write failed.");
    std::fclose(full);
}

// The search looks through one folder for a record with the wanted id and must pass over whatever
// else lies there. Finding nothing is not an error: the call returns and the outputs keep their
// values.
TEST_F(KeyFiles, FolderSearch)
{
    TempDir outside;
    TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/a", bytes(Ywc::exportPassPhrase(1, "one")));
    writeFile(d + "/b", bytes(Ywc::exportPassPhrase(2, "two")));
    writeFile(d + "/c", bytes(Ywc::exportPassPhrase(3, "three")));
    writeFile(d + "/notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    writeFile(d + "/empty", {});
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
    writeFile(d + "/sub/b", bytes(Ywc::exportPassPhrase(4, "in a subfolder")));
    writeFile(outside.path() + "/linked", bytes(Ywc::exportPassPhrase(5, "linked")));
    ASSERT_EQ(symlink((outside.path() + "/linked").c_str(), (d + "/link").c_str()), 0);
    // Opening a pipe for reading normally waits for a writer. None exists here, so a search that
    // opened it would hang the test.
    ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
    Bytes damaged = bytes(Ywc::exportPassPhrase(6, "six"));
    // The id in the head stays readable as 6 while the block behind it is broken. The search must
    // neither return this record nor stop at it.
    damaged[100] ^= 1;
    writeFile(d + "/damaged", damaged);

    std::string passPhrase = "keep";
    std::string path = "keep";
    Ywc::importPassPhrase(d.c_str(), 2, &passPhrase, &path);
    EXPECT_EQ(passPhrase, "two");
    EXPECT_EQ(path, d + "/b");
    Ywc::importPassPhrase(d.c_str(), 3, &passPhrase, nullptr);
    EXPECT_EQ(passPhrase, "three");
    Ywc::importPassPhrase(d.c_str(), 1, nullptr, &path);
    EXPECT_EQ(path, d + "/a");

    // No match: the subfolder, the link and the damaged file are not read; nothing changes.
    for (int id : {4, 5, 6, 9}) {
        SCOPED_TRACE(id);
        passPhrase = "keep";
        path = "keep";
        Ywc::importPassPhrase(d.c_str(), id, &passPhrase, &path);
        EXPECT_EQ(passPhrase, "keep");
        EXPECT_EQ(path, "keep");
    }

    // A missing folder is made for the owner alone.
    const std::string made = d + "/made";
    Ywc::importPassPhrase(made.c_str(), 1, &passPhrase, &path);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask covers the set-id and sticky bits as well as the nine permission bits, so none of
    // them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(passPhrase, "keep");

    // The first path is a regular file and the second has a missing parent. Only the last folder
    // of a path is created, and a failure to do so is an error, unlike a search without a match.
    for (const std::string& bad : {d + "/a", d + "/none/deeper"}) {
        EXPECT_EQ(message([&] { Ywc::importPassPhrase(bad.c_str(), 1, &passPhrase, &path); }),
                  "Ywc::importPassPhrase: Failed to create directory \"" + bad + "\"");
    }
}

// Reads the saved file by hand, then through loadRSAKeys. The private key goes in already
// encrypted and comes out the same way; loading takes off only the scrambling, and
// decryptRSAPriKey still needs the pass phrase.
TEST_F(KeyFiles, RsaKeyFileLayoutAndRoundTrip)
{
    const YwcBucket pub("public key bytes", 16);
    const YwcBucket pri = Ywc::encryptRSAPriKey(bucket(vector("rsa_private_1023.hex")), "file pass");
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Ywc::saveRSAKeys(file, pub, pri);
    const Bytes content = fileBytes(file);
    std::fclose(file);

    // 0, A (16 bits), the scrambled public key, B (16 bits), the scrambled private key.
    ASSERT_GE(content.size(), 5u);
    EXPECT_EQ(content[0], 0);
    const size_t a = static_cast<size_t>(content[1] << 8 | content[2]);
    // 16 bytes of public key are already a multiple of 8 and gain 16 in scrambling, so the stored
    // length is 32.
    EXPECT_EQ(a, 16u + 16u);
    // Makes sure that the second length field, at offsets 3 + a and 4 + a, is inside the data
    // before it is read.
    ASSERT_GE(content.size(), 5 + a);
    const size_t b = static_cast<size_t>(content[3 + a] << 8 | content[4 + a]);
    EXPECT_EQ(content.size(), 5 + a + b);
    EXPECT_EQ(bytes(Ywc::descrambleFromBin(content.data() + 3, static_cast<int>(a))), bytes(pub));
    EXPECT_EQ(bytes(Ywc::descrambleFromBin(content.data() + 5 + a, static_cast<int>(b))), bytes(pri));

    YwcBucket gotPub;
    YwcBucket gotPri;
    file = fileOf(content);
    Ywc::loadRSAKeys(file, gotPub, gotPri);
    std::fclose(file);
    EXPECT_EQ(bytes(gotPub), bytes(pub));
    EXPECT_EQ(bytes(Ywc::decryptRSAPriKey(gotPri, "file pass")), vector("rsa_private_1023.hex"));

    // Parts wrapped by the key wrap read as well.
    const Bytes wa = bytes(Ywc::wrapKey(pub, false));
    const Bytes wb = bytes(Ywc::wrapKey(YwcBucket("private", 7), false));
    // Only the low length byte is filled in, so this hand-built file works while each wrapped part
    // is under 256 bytes.
    Bytes wrapped = {0, 0, static_cast<unsigned char>(wa.size())};
    wrapped.insert(wrapped.end(), wa.begin(), wa.end());
    wrapped.insert(wrapped.end(), {0, static_cast<unsigned char>(wb.size())});
    wrapped.insert(wrapped.end(), wb.begin(), wb.end());
    file = fileOf(wrapped);
    Ywc::loadRSAKeys(file, gotPub, gotPri);
    std::fclose(file);
    EXPECT_EQ(bytes(gotPub), bytes(pub));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(gotPri.data()), 7), "private");
}

TEST_F(KeyFiles, RsaKeyFileErrors)
{
    const YwcBucket pub("pub", 3);
    const YwcBucket pri("pri", 3);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Ywc::saveRSAKeys(file, pub, pri);
    const Bytes good = fileBytes(file);
    std::fclose(file);
    // Three bytes scramble to 8 + 16 = 24. The offsets are then 0 for the version, 1 and 2 for the
    // first length, 3 to 26 for the first part, 27 and 28 for the second length, and 29 to 52 for
    // the second part. The cuts below rely on them.
    ASSERT_EQ(good.size(), 5u + 24u + 24u);

    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    Bytes version1 = good;
    version1[0] = 1;
    Bytes unknown = good;
    // Offset 3 is the first byte of the public part, which names the wrapping method; 0 and 1 are
    // the known ones.
    unknown[3] = 2;
    const struct {
        const char* name;
        Bytes content;
        std::string error;
    } cases[] = {
        {"empty file", {}, kLoadVersion},
        {"version 1", version1, kLoadVersion},
        {"version only", cut(1), kLoadShort},
        {"half a length", cut(2), kLoadShort},
        {"inside the first part", cut(10), kLoadShort},
        {"no second length", cut(27), kLoadShort}, {"half the second length", cut(28), kLoadShort},
        {"inside the second part", cut(good.size() - 1), kLoadShort},
        {"unknown wrapping", unknown, "Ywc::unWrapKey: Key unwrapping failed: unknown method."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither output may change on failure, even when the first part was read whole and only
        // the second is cut off.
        YwcBucket gotPub("keep", 4);
        YwcBucket gotPri("keep", 4);
        file = fileOf(c.content);
        EXPECT_EQ(message([&] { Ywc::loadRSAKeys(file, gotPub, gotPri); }), c.error);
        std::fclose(file);
        EXPECT_EQ(bytes(gotPub), bytes(YwcBucket("keep", 4)));
        EXPECT_EQ(bytes(gotPri), bytes(YwcBucket("keep", 4)));
    }

    file = std::tmpfile();
    EXPECT_EQ(message([&] { Ywc::saveRSAKeys(file, YwcBucket(), pri); }),
              "Ywc::saveRSAKeys: Cannot save RSA keys: they are empty.");
    EXPECT_EQ(message([&] { Ywc::saveRSAKeys(file, pub, YwcBucket()); }),
              "Ywc::saveRSAKeys: Cannot save RSA keys: they are empty.");
    // The scrambled part of 65,512 bytes takes 65,528; of 65,520 bytes, more than 16 bits hold.
    Ywc::saveRSAKeys(file, pub, YwcBucket(65512));
    // The exact size also shows that the two refused saves above wrote nothing to this file.
    EXPECT_EQ(fileBytes(file).size(), 5u + 24u + 65528u);
    std::rewind(file);
    YwcBucket gotPub;
    YwcBucket gotPri;
    Ywc::loadRSAKeys(file, gotPub, gotPri);
    EXPECT_EQ(bytes(gotPri), Bytes(65512, 0));
    EXPECT_EQ(message([&] { Ywc::saveRSAKeys(file, pub, YwcBucket(65520)); }),
              "Ywc::saveRSAKeys: Cannot save RSA keys: a key is too long.");
    EXPECT_EQ(message([&] { Ywc::saveRSAKeys(file, YwcBucket(65520), pri); }),
              "Ywc::saveRSAKeys: Cannot save RSA keys: a key is too long.");
    std::fclose(file);

    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(message([&] { Ywc::saveRSAKeys(full, pub, pri); }),
              "Ywc::saveRSAKeys: Cannot save RSA keys: Write failed.");
    std::fclose(full);
}

TEST_F(KeyFiles, ProtectedPrivateKeys)
{
    const YwcBucket key = bucket(vector("rsa_private_1023.hex"));
    // A null and an empty pass phrase both select the built-in one, so a key encrypted with either
    // is readable with the other.
    const YwcBucket byDefault = Ywc::encryptRSAPriKey(key, nullptr);
    EXPECT_EQ(bytes(Ywc::decryptRSAPriKey(byDefault, "")), bytes(key));
    EXPECT_EQ(bytes(Ywc::decryptRSAPriKey(Ywc::encryptRSAPriKey(key, ""), nullptr)), bytes(key));
    // The form of network data, under the pass phrase (that form is read by hand elsewhere).
    const std::string& builtIn = YwcKeySettings::rsaPassPhrase();
    EXPECT_EQ(builtIn.size(), 116u);
    EXPECT_EQ(builtIn.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(bytes(Ywc::netDecrypt(byDefault, builtIn.c_str())), bytes(key));
    const YwcBucket own = Ywc::encryptRSAPriKey(key, "own pass");
    EXPECT_EQ(bytes(Ywc::netDecrypt(own, "own pass")), bytes(key));
    EXPECT_EQ(bytes(Ywc::decryptRSAPriKey(Ywc::netEncrypt(key, "own pass"), "own pass")), bytes(key));

    EXPECT_THROW(Ywc::decryptRSAPriKey(own, "other pass"), Ywc::WrongKey);
    EXPECT_THROW(Ywc::decryptRSAPriKey(own, nullptr), Ywc::WrongKey);
    // Gives a yes or no where decryptRSAPriKey throws WrongKey. An empty key counts as valid under
    // any pass phrase.
    EXPECT_TRUE(Ywc::validatePassPhrase(own, "own pass"));
    EXPECT_FALSE(Ywc::validatePassPhrase(own, "other pass"));
    EXPECT_FALSE(Ywc::validatePassPhrase(own, nullptr));
    EXPECT_TRUE(Ywc::validatePassPhrase(byDefault, nullptr));
    EXPECT_TRUE(Ywc::validatePassPhrase(YwcBucket(), "anything"));
    EXPECT_EQ(Ywc::encryptRSAPriKey(YwcBucket(), "x").size(), 0);
    EXPECT_EQ(Ywc::decryptRSAPriKey(YwcBucket(), "x").size(), 0);
    // A protected key of a wrong length is no question of the pass phrase.
    EXPECT_NE(message([] { Ywc::validatePassPhrase(YwcBucket("short", 5), "own pass"); }), "");

    // The golden key of the built-in pass phrase keeps reading.
    const YwcBucket golden = bucket(vector("protected_rsa_key_default.hex"));
    EXPECT_EQ(bytes(Ywc::decryptRSAPriKey(golden, nullptr)), bytes(key));
    EXPECT_TRUE(Ywc::validatePassPhrase(golden, ""));
}

// With the setting stored, a null pass phrase means the configured text, and the golden key of the
// built-in one no longer validates.
TEST_F(KeyFiles, PassPhraseSettingReplacesTheDefault)
{
    cryptotest::inFreshChild([] {
        YWPlatformInfo writer(0, 0);
        // The setting has to be stored before the reload that follows, and the reload has to come
        // before the first key is used.
        CRYPTO_CHECK(writer.setRegString("Orvanta", "sCryptRSAPassPhrase", "test pass phrase"));
        YwcKeySettingsTestReload();
        cryptotest::useStandin();
        const YwcBucket key = bucket(vector("rsa_private_1023.hex"));
        const YwcBucket golden = bucket(vector("protected_rsa_key_default.hex"));
        CRYPTO_CHECK(!Ywc::validatePassPhrase(golden, nullptr));
        const YwcBucket mine = Ywc::encryptRSAPriKey(key, nullptr);
        CRYPTO_CHECK(bytes(Ywc::decryptRSAPriKey(mine, "test pass phrase")) == bytes(key));
        writer.delRegField("Orvanta", "sCryptRSAPassPhrase");
    });
}

// Random records and key files give a result or a YwException, never a crash.
TEST_F(KeyFiles, RandomInputsNeverCrash)
{
    std::mt19937 random(113);
    const Bytes valid = bytes(Ywc::exportPassPhrase(3, "valid"));
    FILE* keyFile = std::tmpfile();
    ASSERT_NE(keyFile, nullptr);
    Ywc::saveRSAKeys(keyFile, YwcBucket("pub", 3), YwcBucket("pri", 3));
    const Bytes validKeys = fileBytes(keyFile);
    std::fclose(keyFile);
    // Counts the calls that return normally. Each of the 400 rounds makes two, so staying below
    // 800 shows that at least one input was refused.
    int results = 0;
    for (int i = 0; i < 400; ++i) {
        Bytes input;
        switch (i % 4) {
        case 0:
            input = randomBytes(random, random() % 1200);
            break;
        case 1:
            input = randomBytes(random, random() % 80);
            input.insert(input.begin(), 0);
            break;
        case 2:
            input = valid;
            // Starts after the head so that version and id stay valid. The XOR value is 1 to 255
            // and never 0, so the byte really changes.
            input[5 + random() % (valid.size() - 5)] ^= static_cast<unsigned char>(1 + random() % 255);
            break;
        default:
            input = validKeys;
            input[random() % validKeys.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            // Cuts the file to a random length from nothing up to its full size, so some inputs
            // carry just the changed byte.
            input.resize(random() % (input.size() + 1));
            break;
        }
        try {
            int id = 0;
            std::string passPhrase;
            Ywc::importPassPhrase(bucket(input), &id, &passPhrase);
            ++results;
        } catch (const YwException&) {
        }
        FILE* file = fileOf(input);
        try {
            YwcBucket pub;
            YwcBucket pri;
            Ywc::loadRSAKeys(file, pub, pri);
            ++results;
        } catch (const YwException&) {
        }
        std::fclose(file);
    }
    EXPECT_LT(results, 800);
}

} // namespace
