// Pass-phrase records and files, RSA key files and RSA private keys under a pass phrase.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "crypto/Ywc.h"
#include "crypto/YwcKeyProtect.h"
#include "crypto/YwcKeySettings.h"

namespace {

// The short form pads every phrase to this size with random filler, so the block handed to
// scrambling is 3 + 1024 bytes whatever the phrase's length.
const int kShortFormRoom = 1024;
// Must not exceed kShortFormRoom, or the lead computed for a longer phrase would turn negative.
const int kLongFormFrom = 1024;
const int kMaxRecordFile = 1 << 20;
const int kMaxKeyPart = 65535;

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// A pass phrase held for a moment; its bytes are wiped when it goes.
struct SecretText {
    std::string text;
    ~SecretText()
    {
        if (!text.empty())
            YwcWipe(&text[0], text.size());
    }
};

void put32(unsigned char* p, unsigned int v)
{
    // Most significant byte first: 258 is stored as 0, 0, 1, 2, and importPassPhrase reads it back
    // in that order.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

bool writeAll(FILE* file, const YwcBucket& bytes)
{
    const size_t n = static_cast<size_t>(bytes.size());
    // The flush is part of the test, since fwrite may only have filled the stream's buffer and a
    // full disk would show up later. A null file counts as a failed write.
    return file != nullptr && std::fwrite(bytes.data(), 1, n, file) == n && std::fflush(file) == 0;
}

const char* passPhraseOrDefault(const char* passPhrase)
{
    // Null and empty mean the same, so a key encrypted without a pass phrase opens again without
    // one as long as the configured default stays the same.
    if (passPhrase != nullptr && passPhrase[0] != '\0')
        return passPhrase;
    return YwcKeySettings::rsaPassPhrase().c_str();
}

// Reads exactly length bytes into a new bucket; false at an early end.
bool readPart(FILE* file, YwcBucket& part)
{
    // The part starts with its own length in two bytes, high byte first: 1 and 44 give 256 + 44 =
    // 300 bytes. A length of 0 yields an empty part and still succeeds.
    const int hi = std::fgetc(file);
    const int lo = hi == EOF ? EOF : std::fgetc(file);
    if (lo == EOF)
        return false;
    YwcBucket bytes(hi << 8 | lo);
    const size_t n = static_cast<size_t>(bytes.size());
    if (n > 0 && std::fread(bytes.data(), 1, n, file) != n)
        return false;
    part = bytes;
    return true;
}

class DirCloser {
public:
    explicit DirCloser(DIR* dir) : m_pDir(dir) {}
    ~DirCloser() { closedir(m_pDir); }

private:
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    DIR* m_pDir;
};

// Opens a regular file for reading without following a link at the last step and without
// waiting on a FIFO that replaced the file after the listing; null for anything else.
FILE* openRegular(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Tests the opened descriptor and not the path, so the answer is about the very file that will
    // be read, whatever the name points to by now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // On success the stream takes over the descriptor and fclose closes both; on failure it is
    // still ours to close.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}

} // namespace

YwcBucket Ywc::exportPassPhrase(int id, const char* passPhrase)
{
    if (passPhrase == nullptr || passPhrase[0] == '\0')
        raise("Ywc::exportPassPhrase", "Cannot export pass-phrase: it's empty or NULL.");
    const size_t length = std::strlen(passPhrase);
    // The 64 leaves room for what is added later: 3 bytes in the inner block, 24 in scrambleToBin
    // and 5 in the record, 32 in all.
    if (length > static_cast<size_t>(INT_MAX - 64))
        raise("Ywc::exportPassPhrase", "Not enough memory");
    const int n = static_cast<int>(length);

    YwcBucket inner;
    if (n < kLongFormFrom) {
        YwcBucket filler(kShortFormRoom);
        getRand(filler.data(), kShortFormRoom);
        // The random lead, 0 to 255, moves the phrase about within the block. With 900 characters
        // and a lead of 200, 1100 exceeds 1024, so the lead drops to 124 and no filler follows.
        // With 10 characters it stays 200 and 814 filler bytes follow.
        int lead = filler[kShortFormRoom - 1];
        if (lead + n > kShortFormRoom)
            lead = kShortFormRoom - n;
        inner = YwcBucket(3 + kShortFormRoom);
        unsigned char* p = inner.data();
        // The length cannot be 0 here, as empty phrases were refused above; importPassPhrase
        // relies on this, taking 0 as the sign of the long form.
        p[0] = static_cast<unsigned char>(n >> 8);
        p[1] = static_cast<unsigned char>(n);
        p[2] = static_cast<unsigned char>(lead);
        std::memcpy(p + 3, filler.data(), static_cast<size_t>(lead));
        std::memcpy(p + 3 + lead, passPhrase, static_cast<size_t>(n));
        std::memcpy(p + 3 + lead + n, filler.data() + lead, static_cast<size_t>(kShortFormRoom - lead - n));
    } else {
        // Length field and lead 0: everything after them is the pass phrase.
        inner = YwcBucket(3 + n);
        std::memcpy(inner.data() + 3, passPhrase, static_cast<size_t>(n));
    }
    const YwcBucket scrambled = scrambleToBin(inner.data(), inner.size());
    YwcBucket record(5 + scrambled.size());
    record[0] = 0;
    put32(record.data() + 1, static_cast<unsigned int>(id));
    std::memcpy(record.data() + 5, scrambled.data(), static_cast<size_t>(scrambled.size()));
    return record;
}

void Ywc::exportPassPhrase(FILE* file, int id, const char* passPhrase)
{
    const YwcBucket record = exportPassPhrase(id, passPhrase);
    if (!writeAll(file, record))
        raise("Ywc::exportPassPhrase", "Failed to export pass-phrase to file: Write failed.");
}

void Ywc::importPassPhrase(const YwcBucket& record, int* id, std::string* passPhrase)
{
    if (record.size() <= 4)
        raise("Ywc::importPassPhrase", "Cannot import pass-phrase: data is too short.");
    if (record[0] != 0)
        raise("Ywc::importPassPhrase", "Cannot import pass-phrase: Unsupported version or corrupt data.");
    // Shifted as unsigned, since a first byte of 128 or more would not fit a signed int; the cast
    // then brings back negative ids.
    const int number = static_cast<int>(static_cast<unsigned int>(record[1]) << 24 |
                                         static_cast<unsigned int>(record[2]) << 16 |
                                         static_cast<unsigned int>(record[3]) << 8 | record[4]);
    const YwcBucket inner = unWrapKey(YwcBucket(record.data() + 5, record.size() - 5));
    if (inner.size() < 3)
        raise("Ywc::importPassPhrase", "Cannot import pass-phrase: Unsupported version or corrupt data.");
    const int n = inner[0] << 8 | inner[1];
    int from = 3;
    int count = inner.size() - 3;
    if (n != 0) {
        // The phrase starts behind the 3 header bytes and the lead: with lead 124 and length 900
        // it fills bytes 127 to 1026 of a 1027-byte block, which just passes the check below.
        from = 3 + inner[2];
        count = n;
        // Only a corrupt record has lead and length reaching past its block.
        if (from + count > inner.size())
            raise("Ywc::importPassPhrase", "Cannot import pass-phrase: Unsupported version or corrupt data.");
    }
    // Outputs are written only after all checks, so a rejected record leaves them unchanged.
    if (id != nullptr)
        *id = number;
    if (passPhrase != nullptr)
        passPhrase->assign(reinterpret_cast<const char*>(inner.data()) + from, static_cast<size_t>(count));
}

void Ywc::importPassPhrase(FILE* file, int* id, std::string* passPhrase)
{
    YwcBucket record;
    if (file != nullptr) {
        unsigned char piece[1024];
        int used = 0;
        size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
            // Checked before growing, which also bounds the doubling. A 2500-byte file, read as
            // 1024, 1024 and 452, makes the bucket 1024, 2048 and then 4096 bytes, and the last
            // resize cuts it to 2500.
            if (used + static_cast<int>(got) > kMaxRecordFile) {
                YwcWipe(piece, sizeof piece);
                raise("Ywc::importPassPhrase", "Cannot import pass-phrase: data is too long.");
            }
            // Doubling room, so that a long file is not copied once per piece.
            if (used + static_cast<int>(got) > record.size())
                record.resize(std::max(2 * record.size(), used + static_cast<int>(got)));
            std::memcpy(record.data() + used, piece, got);
            used += static_cast<int>(got);
        }
        YwcWipe(piece, sizeof piece);
        record.resize(used);
    }
    importPassPhrase(record, id, passPhrase);
}

// Takes the first readable record with this id, in whatever order readdir gives. If none matches
// it returns normally with passPhrase and path untouched, so a caller who must know has to preset
// one of them.
void Ywc::importPassPhrase(const char* directory, int id, std::string* passPhrase, std::string* path)
{
    const std::string dir = directory != nullptr ? directory : "";
    struct stat st;
    // The folder holds secrets: made for the owner alone.
    if ((stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) && mkdir(dir.c_str(), 0700) != 0)
        raise("Ywc::importPassPhrase", "Failed to create directory \"" + dir + "\"");
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        raise("Ywc::importPassPhrase", "Failed to open directory \"" + dir + "\": " + std::strerror(error));
    }
    DirCloser closer(listing);
    while (const dirent* entry = readdir(listing)) {
        const std::string candidate = dir + "/" + entry->d_name;
        struct stat entryStat;
        // lstat looks at the entry itself, so symbolic links are skipped, as are subdirectories
        // and the two dot entries.
        if (lstat(candidate.c_str(), &entryStat) != 0 || !S_ISREG(entryStat.st_mode))
            continue;
        FILE* file = openRegular(candidate);
        if (file == nullptr)
            continue;
        int found = 0;
        SecretText text;
        // Needed beside found, which starts at 0: without it an unreadable file would pass for a
        // record with id 0.
        bool read = false;
        // Every exception stops here, so that the file is closed below and one foreign file does
        // not end the search.
        try {
            importPassPhrase(file, &found, &text.text);
            read = true;
        } catch (...) {
            // Not a record of ours: skipped.
        }
        std::fclose(file);
        if (read && found == id) {
            if (passPhrase != nullptr)
                *passPhrase = text.text;
            if (path != nullptr)
                *path = candidate;
            return;
        }
    }
}

void Ywc::saveRSAKeys(FILE* file, const YwcBucket& pub, const YwcBucket& pri)
{
    if (pub.size() <= 0 || pri.size() <= 0)
        raise("Ywc::saveRSAKeys", "Cannot save RSA keys: they are empty.");
    const YwcBucket a = scrambleToBin(pub.data(), pub.size());
    const YwcBucket b = scrambleToBin(pri.data(), pri.size());
    // The 16-bit lengths cannot describe a longer part.
    if (a.size() > kMaxKeyPart || b.size() > kMaxKeyPart)
        raise("Ywc::saveRSAKeys", "Cannot save RSA keys: a key is too long.");
    YwcBucket out(5 + a.size() + b.size());
    unsigned char* p = out.data();
    p[0] = 0;
    p[1] = static_cast<unsigned char>(a.size() >> 8);
    p[2] = static_cast<unsigned char>(a.size());
    std::memcpy(p + 3, a.data(), static_cast<size_t>(a.size()));
    p += 3 + a.size();
    p[0] = static_cast<unsigned char>(b.size() >> 8);
    p[1] = static_cast<unsigned char>(b.size());
    std::memcpy(p + 2, b.data(), static_cast<size_t>(b.size()));
    if (!writeAll(file, out))
        raise("Ywc::saveRSAKeys", "Cannot save RSA keys: Write failed.");
}

void Ywc::loadRSAKeys(FILE* file, YwcBucket& pub, YwcBucket& pri)
{
    // An empty file also ends here, because fgetc returns EOF, which is not 0.
    if (file == nullptr || std::fgetc(file) != 0)
        raise("Ywc::loadRSAKeys", "Cannot load RSA keys: Corrupt data or unsupported file version.");
    YwcBucket a;
    YwcBucket b;
    if (!readPart(file, a) || !readPart(file, b))
        raise("Ywc::loadRSAKeys", "Cannot load RSA keys: File is too short.");
    // Both parts are unwrapped before either output is assigned, so a failure in the second does
    // not leave a new public key beside an old private one.
    const YwcBucket pubKey = unWrapKey(a);
    const YwcBucket priKey = unWrapKey(b);
    pub = pubKey;
    pri = priKey;
}

YwcBucket Ywc::encryptRSAPriKey(const YwcBucket& key, const char* passPhrase)
{
    if (key.size() <= 0)
        return key;
    return YwcEncryptUnderText(key, passPhraseOrDefault(passPhrase), "Ywc::encryptRSAPriKey");
}

YwcBucket Ywc::decryptRSAPriKey(const YwcBucket& key, const char* passPhrase)
{
    if (key.size() <= 0)
        return key;
    return YwcDecryptUnderText(key, passPhraseOrDefault(passPhrase));
}

// Tries a real decryption and drops the result. Only WrongKey means false; other exceptions reach
// the caller, and an empty key gives true because nothing is decrypted.
bool Ywc::validatePassPhrase(const YwcBucket& key, const char* passPhrase)
{
    try {
        decryptRSAPriKey(key, passPhrase);
    } catch (const Ywc::WrongKey&) {
        return false;
    }
    return true;
}
