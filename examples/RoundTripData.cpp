/*
 * Makes the files of a round trip on disk, lists them for a backup and checks what came back. Both
 * generators draw every random choice from one seeded generator, so a seed and the same sizes give
 * the same tree, and adding or moving a draw changes everything written after it. The listing
 * yields paths relative to the root, while the comparison takes two full paths and streams both
 * files. The functions that return bool report failure as false with a reason in why, and a
 * generator that fails leaves what it has already written for the caller to remove.
 */
#include "RoundTripData.h"

#include "peers/PeerFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace roundtrip {

namespace {

// A small deterministic generator (xorshift64*).
class Random {
public:
    // The + 1 gives seed 0 a state of 1; a zero state would stay zero through every shift and xor.
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 0x2545F4914F6CDD1Dull;
    }
    // A bound of zero returns 0 without dividing by it and without advancing the state.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    void fill(unsigned char* out, size_t length)
    {
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            const uint64_t v = next();
            memcpy(out + i, &v, 8);
        }
        // A tail shorter than 8 bytes still uses up a whole draw: a length of 10 takes two draws
        // and drops 6 bytes of the second.
        if (i < length) {
            const uint64_t v = next();
            memcpy(out + i, &v, length - i);
        }
    }

private:
    uint64_t m_state;
};

// The order matters: GenerateData casts a running index modulo 5 to this type, so reordering or
// adding a kind changes which edge-sized file gets which content.
enum Kind { Zeros, Text, Noise, Repeated, Mixed };

const char* const kWords[] = {"backup", "restore",  "stream", "item",   "proxy", "block", "signature",
                              "data",   "metadata", "volume", "folder", "file",  "job",   "session",
                              "client", "server",   "dedupe", "zlib",   "chunk", "the",   "of"};

// Fills exactly length bytes, so the last word may be cut short. About one separator in twelve is
// a newline.
void fillText(Random& random, unsigned char* out, size_t length)
{
    size_t i = 0;
    while (i < length) {
        const char* word = kWords[random.below(sizeof(kWords) / sizeof(kWords[0]))];
        for (const char* p = word; *p != '\0' && i < length; ++p)
            out[i++] = static_cast<unsigned char>(*p);
        if (i < length)
            out[i++] = random.below(12) == 0 ? '\n' : ' ';
    }
}

// Writes one file of a kind. Repeated data repeat one 128 KiB block (dedupe within a file);
// the pool block makes different files share blocks (dedupe across files).
bool writeFile(const std::string& path, uint64_t size, Kind kind, Random& random,
               const std::vector<unsigned char>& pool, std::string& why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    // A multiple of the 128 KiB pool the callers pass, so Repeated data, which start again at the
    // pool's first byte in each chunk, run on without a break from one chunk to the next. A size
    // of 0 skips the loop and leaves an empty file.
    const size_t kChunk = 1 << 20;
    std::vector<unsigned char> chunk(kChunk);
    uint64_t left = size;
    bool ok = true;
    while (left > 0 && ok) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        switch (kind) {
        case Zeros:
            memset(chunk.data(), 0, n);
            break;
        case Text:
            fillText(random, chunk.data(), n);
            break;
        case Noise:
            random.fill(chunk.data(), n);
            break;
        case Repeated:
            for (size_t i = 0; i < n; ++i)
                chunk[i] = pool[i % pool.size()];
            break;
        case Mixed:
            // Each 4 KiB part picks its own content, so compressible and random data alternate
            // within one file. The last part may be shorter: 10000 bytes give parts of 4096, 4096
            // and 1808.
            for (size_t i = 0; i < n; i += 4096) {
                const size_t part = std::min<size_t>(4096, n - i);
                const uint64_t pick = random.below(3);
                if (pick == 0)
                    memset(chunk.data() + i, 0, part);
                else if (pick == 1)
                    fillText(random, chunk.data() + i, part);
                else
                    random.fill(chunk.data() + i, part);
            }
            break;
        }
        ok = ywpeer::writeFully(fd, chunk.data(), n);
        left -= n;
    }
    // Some file systems report a failed write only at close, so its result counts towards success.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        why = "cannot write " + path + ": " + strerror(errno);
    return ok;
}

bool copyFile(const std::string& from, const std::string& to, std::string& why)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<unsigned char> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read interrupted by a signal has moved no data and is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and a good result; a negative count is an error.
            ok = n == 0;
            break;
        }
        ok = ywpeer::writeFully(out, buffer.data(), static_cast<size_t>(n));
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    if (!ok)
        why = "cannot copy " + from + " to " + to + ": " + strerror(errno);
    return ok;
}

// Appends everything below root/relative, each folder ahead of its own contents, so a reader of
// the list meets a parent before its children. The root itself gets no entry. On failure the
// entries found so far stay in the list.
bool listUnder(const std::string& root, const std::string& relative, std::vector<SourceEntry>& entries,
               std::string& why)
{
    const std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        why = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // The names are gathered and the folder closed before any recursion, so a deep tree does not
    // hold one open descriptor per level.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the list the same for the same tree.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        // An entry that can't be examined, for example one deleted since the folder was read, is
        // left out without failing the listing. As lstat does not follow symbolic links, they
        // match neither branch below and a link to a parent can't cause endless recursion.
        if (::lstat((root + "/" + child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            SourceEntry e;
            e.relative = child;
            e.folder = true;
            e.mode = st.st_mode;
            e.mtime = st.st_mtime;
            entries.push_back(e);
            if (!listUnder(root, child, entries, why))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            SourceEntry e;
            e.relative = child;
            e.size = static_cast<uint64_t>(st.st_size);
            e.mode = st.st_mode;
            e.mtime = st.st_mtime;
            entries.push_back(e);
        }
    }
    return true;
}

// A non-zero result makes nftw stop the walk, so the first entry that can't be removed ends it.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

} // namespace

// Writes count files of the same size, text and noise in turn. The folder must already exist,
// since only one level is created below it.
bool GenerateSmallFiles(const std::string& folder, size_t count, uint64_t fileBytes, uint32_t seed, std::string& why)
{
    const size_t kPerFolder = 500;
    Random random(seed);
    std::vector<unsigned char> pool(128 * 1024);
    random.fill(pool.data(), pool.size());
    std::string sub;
    for (size_t i = 0; i < count; ++i) {
        char text[64];
        // A new subfolder starts at every multiple of 500: file 1234 is set-002/small-01234.bin,
        // and being even it holds text.
        if (i % kPerFolder == 0) {
            snprintf(text, sizeof(text), "/set-%03zu", i / kPerFolder);
            sub = folder + text;
            if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) {
                why = "cannot create " + sub;
                return false;
            }
        }
        snprintf(text, sizeof(text), "/small-%05zu.bin", i);
        if (!writeFile(sub + text, fileBytes, i % 2 == 0 ? Text : Noise, random, pool, why))
            return false;
    }
    return true;
}

// The edge-sized files and the noise pair are written whatever totalBytes is, and come to
// 3,677,604 bytes. A larger total is met exactly, because the later files are fitted to what is
// left.
bool GenerateData(const std::string& folder, uint64_t totalBytes, uint32_t seed, std::string& why)
{
    Random random(seed);
    std::vector<unsigned char> pool(128 * 1024);
    random.fill(pool.data(), pool.size());

    // A few small and edge-sized files first, then larger ones until the total is reached.
    const uint64_t fixedSizes[] = {0, 1, 100, 4095, 65535, 65536, 65537, 131072, 200000, 1 << 20};
    const std::string sub = folder + "/docs";
    const std::string deep = folder + "/docs/deep";
    if ((::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) || (::mkdir(deep.c_str(), 0755) != 0 && errno != EEXIST)) {
        why = "cannot create folders under " + folder;
        return false;
    }
    uint64_t written = 0;
    // Counts files across all folders, so the number in a name is unique in the whole set.
    int index = 0;
    std::vector<std::string> noiseFiles;
    // Each call advances index, so anything derived from index for the same file has to be worked
    // out before the call.
    auto name = [&](const char* dir, const char* stem) {
        char text[64];
        snprintf(text, sizeof(text), "%s-%03d.bin", stem, index++);
        return std::string(dir) + "/" + text;
    };
    for (uint64_t size : fixedSizes) {
        // Index 0 is an empty Zeros file in docs, index 1 a single byte of text in docs/deep,
        // index 4 is 65535 mixed bytes in docs.
        const Kind kind = static_cast<Kind>(index % 5);
        const std::string path = name(index % 2 == 0 ? sub.c_str() : deep.c_str(), "edge");
        if (!writeFile(path, size, kind, random, pool, why))
            return false;
        written += size;
    }
    // A random file and its copy: dedupe finds all of the copy.
    {
        const std::string original = name(deep.c_str(), "noise");
        const std::string copy = name(sub.c_str(), "copy");
        if (!writeFile(original, 1 << 20, Noise, random, pool, why) || !copyFile(original, copy, why))
            return false;
        // Seeds the list, so the loop below has a file to copy from its first turn on.
        noiseFiles.push_back(original);
        written += 2u << 20;
    }
    // Every fourth file is a copy of the latest random one, when it fits.
    const Kind cycle[] = {Noise, Text, Zeros, Noise, Mixed, Repeated, Text};
    size_t turn = 0;
    while (written < totalBytes) {
        const uint64_t left = totalBytes - written;
        if (turn % 4 == 3 && !noiseFiles.empty()) {
            // The turn is used up even if the copy does not fit. Turn 3 normally copies the noise
            // file of turn 0; when that is larger than what is left, a new file is made with
            // cycle[4], Mixed, instead.
            ++turn;
            const std::string& original = noiseFiles.back();
            struct stat st;
            if (::stat(original.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= left) {
                const std::string path = name(folder.c_str(), "copy");
                if (!copyFile(original, path, why))
                    return false;
                written += static_cast<uint64_t>(st.st_size);
                continue;
            }
        }
        // Sizes from 64 KiB to 8 MiB, as many files in each doubling of size (so most files
        // are small, as in a real folder), never beyond what is left.
        const uint64_t low = (64ull << 10) << random.below(7);
        // The sum lies from low up to just under twice low: a draw of 2 gives a low of 256 KiB and
        // a size below 512 KiB.
        uint64_t size = low + random.below(low);
        // The last file may therefore be much smaller than 64 KiB, but never empty, as the loop
        // runs only while something is left.
        size = std::min(size, left);
        const Kind kind = cycle[turn++ % (sizeof(cycle) / sizeof(cycle[0]))];
        const char* stem = kind == Zeros   ? "zeros"
                           : kind == Text  ? "text"
                           : kind == Noise ? "noise"
                           : kind == Mixed ? "mixed"
                                           : "repeat";
        const std::string path = name(folder.c_str(), stem);
        if (!writeFile(path, size, kind, random, pool, why))
            return false;
        if (kind == Noise)
            noiseFiles.push_back(path);
        written += size;
    }
    return true;
}

bool ListSource(const std::string& root, std::vector<SourceEntry>& entries, std::string& why)
{
    entries.clear();
    return listUnder(root, "", entries, why);
}

// True only when both files have the same bytes and length. False covers a file that can't be
// opened as well as a difference; why tells them apart, and differingAt has a meaning only for a
// difference.
bool SameContent(const std::string& a, const std::string& b, uint64_t& differingAt, std::string& why)
{
    differingAt = 0;
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    if (fa < 0 || fb < 0) {
        why = std::string("cannot open ") + (fa < 0 ? a : b) + ": " + strerror(errno);
        if (fa >= 0)
            ::close(fa);
        if (fb >= 0)
            ::close(fb);
        return false;
    }
    const size_t kChunk = 1 << 20;
    std::unique_ptr<unsigned char[]> ba(new unsigned char[kChunk]), bb(new unsigned char[kChunk]);
    bool same = true;
    for (;;) {
        // One read may return less than was asked for, so each side is filled up to a whole chunk
        // first; otherwise the two buffers could cover different stretches of the files.
        size_t na = 0, nb = 0;
        while (na < kChunk) {
            const ssize_t n = ::read(fa, ba.get() + na, kChunk - na);
            if (n <= 0)
                break;
            na += static_cast<size_t>(n);
        }
        while (nb < kChunk) {
            const ssize_t n = ::read(fb, bb.get() + nb, kChunk - nb);
            if (n <= 0)
                break;
            nb += static_cast<size_t>(n);
        }
        // The shared part is compared before the lengths, so the earliest difference is the one
        // reported.
        const size_t common = std::min(na, nb);
        for (size_t i = 0; i < common; ++i) {
            if (ba[i] != bb[i]) {
                differingAt += i;
                why = "bytes differ";
                same = false;
                break;
            }
        }
        if (!same)
            break;
        if (na != nb) {
            // With equal beginnings, files of 1 MiB + 10 and 1 MiB + 4 bytes pass the first round,
            // then read 10 and 4 bytes, and the offset becomes 1048576 + 4, the end of the shorter
            // file.
            differingAt += common;
            why = "lengths differ";
            same = false;
            break;
        }
        differingAt += na;
        // A chunk that is not full marks the end. Files of exactly 1 MiB take a second round that
        // reads nothing on either side.
        if (na < kChunk)
            break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

bool MakeTempFolder(const std::string& prefix, std::string& folder, std::string& why)
{
    // TMPDIR is used only when it is an absolute path, so the result does not depend on the
    // working directory.
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy. The output folder is set only once the folder exists.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) {
        why = "cannot create a temporary folder: " + std::string(strerror(errno));
        return false;
    }
    folder = text.data();
    return true;
}

// Contents go before their folder, since remove takes only empty folders, and a symbolic link is
// removed itself rather than followed. An empty name does nothing, and no failure is reported.
void RemoveTree(const std::string& folder)
{
    if (!folder.empty())
        nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The unit is chosen before rounding: 1536 gives "1.5 KiB", while 1048575 gives "1024.0 KiB" and
// not "1.0 MiB".
std::string HumanBytes(uint64_t bytes)
{
    char text[32];
    if (bytes >= (1ull << 30))
        snprintf(text, sizeof(text), "%.2f GiB", static_cast<double>(bytes) / (1ull << 30));
    else if (bytes >= (1ull << 20))
        snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
    else if (bytes >= (1ull << 10))
        snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / (1ull << 10));
    else
        snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

} // namespace roundtrip
