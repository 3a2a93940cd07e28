/*
 * Backs up a folder or computed stream items to a test proxy, lists them, restores them and
 * compares them with their source, unless only the backup is wanted. Run drives the phases in
 * order and gathers figures and problems in a Report, which Print turns into text. Sender threads
 * push the data through sendFile or sendStream, each with its own StreamShare. Restored data comes
 * back through onHeader, onData and onEof on other threads; they fill one RestoreTarget per object
 * and share a RestoreWindow that limits the requests in flight. Stream content depends only on
 * seed and position, so streamBlock recomputes it for checking.
 */
#include "RoundTrip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "RoundTripData.h"
#include "YWOB.h"
#include "peers/BackupProxy.h"
#include "peers/PeerFiles.h"
#include "peers/ProxyProcess.h"

namespace roundtrip {

namespace {

const uint32_t kStreamBlock = 65536;
// Five minutes. It limits one wait for room in the restore window, not the whole restore.
const int kObjectWaitMs = 300 * 1000;

// The monotonic clock is used because only differences of these values matter, and a change of the
// system's date must not disturb them.
double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Scrambles the bits so that neighbouring inputs give unrelated outputs. Each step can be undone,
// so different inputs never collide, and 0 maps to 0.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// One 64 KiB block of the stream item. Blocks come in aligned pairs (128 KiB, a dedupe block of
// the test proxy): one pair in eight repeats an earlier pair, which dedupe finds again.
void streamBlock(uint32_t seed, uint64_t index, unsigned char* out)
{
    const uint64_t pair = index / 2;
    // The extra bit 39 keeps the key of a pair apart from the key of a block, which is made below
    // without it. Otherwise the choice to repeat a pair would be tied to the content of a block
    // with the same number.
    const uint64_t p = mix((uint64_t(seed) << 40) ^ (pair | (1ull << 39)));
    if (p % 8 == 7 && pair > 0) {
        // The remainder is always below pair, so the recursion moves to a strictly earlier pair
        // and ends at pair 0 at the latest. For index 21 the pair is 10; a remainder of 3 leads to
        // block 2 * 3 + 1 = 7, the same half of its pair.
        streamBlock(seed, 2 * (mix(p) % pair) + index % 2, out);
        return;
    }
    uint64_t h = mix((uint64_t(seed) << 40) ^ index);
    // Of the eight kinds, 0 and 1 give zeros, 2 to 5 give repetitive words and 6 and 7 give noise,
    // so a stream mixes data that compresses very well, fairly well and hardly at all.
    const unsigned kind = static_cast<unsigned>(h % 8);
    if (kind <= 1) {
        memset(out, 0, kStreamBlock);
        return;
    }
    // The lowest bit is forced on because the xorshift steps used for noise would stay at zero
    // forever if they started there.
    uint64_t state = h | 1;
    if (kind <= 5) {
        static const char* const words[] = {"backup ", "restore ", "stream ", "block ", "data ", "the ", "of "};
        size_t i = 0;
        while (i < kStreamBlock) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // High bits are used since the low ones of this generator follow short cycles. The 7
            // must match the number of words in the list.
            const char* w = words[(state >> 33) % 7];
            // The second condition cuts the last word at the end of the block, so the output is
            // never overrun.
            for (; *w != '\0' && i < kStreamBlock; ++w)
                out[i++] = static_cast<unsigned char>(*w);
        }
        return;
    }
    // Writing eight bytes at a time fits exactly because the block size is a multiple of 8;
    // another block size would have to keep that.
    for (size_t i = 0; i < kStreamBlock; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy(out + i, &state, 8);
    }
}

// Takes over the handle: it is freed here, so the caller must not use it again. A null handle
// gives a fixed text instead of a call into the interface.
std::string errorText(YWOB_hError* error)
{
    if (error == nullptr)
        return "(no error handle)";
    int32_t code = 0;
    char text[1024];
    YWOB_GetError(error, &code, text, sizeof(text));
    YWOB_FreeError(error);
    char line[1200];
    snprintf(line, sizeof(line), "0x%08X %s", static_cast<unsigned>(code), text);
    return line;
}

// The restore requests in flight: asked for and not yet ended.
struct RestoreWindow {
    std::mutex lock;
    std::condition_variable changed;
    // Run raises this before each request. onEof lowers it when the object ends, or Run itself
    // does when the request is refused, so each request is taken off exactly once.
    size_t open = 0;
    size_t ended = 0;
    uint64_t bytes = 0; // of the objects ended
};

// Where one restored object goes, filled on the restore thread of the stream it comes on.
struct RestoreTarget {
    // Guards done, failed and why. The descriptor, position and received count are touched by the
    // object's callbacks without it, and Run reads the latter two only after the restore streams
    // have ended.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
    std::string why;
    std::string path; // a file or folder to write, or empty for the stream item
    bool folder = false;
    int fd = -1;
    uint32_t seed = 0; // the stream item: compared on the fly
    uint64_t position = 0;
    uint64_t received = 0;
    size_t metadataBlocks = 0;
    // Room for one recomputed block, allocated only for stream items. Files and folders leave it
    // null.
    std::unique_ptr<unsigned char[]> expected;
    // Null also marks a request that was refused: Run clears it then, and its final pass skips
    // such a target because the problem is already reported.
    RestoreWindow* window = nullptr;
    size_t rootLength = 0; // the restore folder's part of path
};

// Only the first reason is kept, because later failures of the same object usually follow from it.
void markFailed(RestoreTarget* t, const std::string& why)
{
    std::lock_guard<std::mutex> guard(t->lock);
    if (!t->failed) {
        t->failed = true;
        t->why = why;
    }
}

// The folders of path[0, end) below its first rootLength bytes (an existing root), each made
// when missing: objects come on several streams at once, so a file or folder may come before
// the folder that holds it.
bool makeFolders(const std::string& path, size_t rootLength, size_t end)
{
    // The search starts past the slash that ends the root. For "/tmp/dst/a/b/f" with a root of 8
    // bytes and end 12, it makes "/tmp/dst/a" and then "/tmp/dst/a/b", and leaves "f" alone.
    for (size_t at = path.find('/', rootLength + 1);; at = path.find('/', at + 1)) {
        const size_t stop = at == std::string::npos || at > end ? end : at;
        // An existing folder counts as success, since another stream's thread may have made it a
        // moment earlier.
        if (::mkdir(path.substr(0, stop).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (stop == end)
            return true;
    }
}

// Prepares the place an object is written to before its data arrives. A nonzero return reports
// failure to the interface, with the reason already stored in the target.
int32_t onHeader(void* context, const char*, const char*, YWOB_ItemType type, YWOB_BackupItemAttributes_t*, int64_t)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    // An empty path means a stream item, which is compared in memory and needs no file.
    if (t->path.empty())
        return 0;
    if (t->folder || type == YWOB_ITEM_CONTAINER) {
        if (!makeFolders(t->path, t->rootLength, t->path.size())) {
            markFailed(t, "cannot create " + t->path);
            return 1;
        }
        return 0;
    }
    t->fd = ::open(t->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ENOENT means the file arrived before its folder, so the missing parents are made and the
    // open is tried once more. Any other error is reported as it is.
    if (t->fd < 0 && errno == ENOENT && makeFolders(t->path, t->rootLength, t->path.rfind('/')))
        t->fd = ::open(t->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (t->fd < 0) {
        markFailed(t, "cannot create " + t->path + ": " + strerror(errno));
        return 1;
    }
    return 0;
}

int32_t onMetadata(void* context, uint32_t, char* buffer, uint64_t)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    if (buffer == nullptr)
        ++t->metadataBlocks;
    return 0;
}

int32_t onData(void* context, char* buffer, uint64_t length)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    // Counted before anything is checked or written, so this is the amount delivered, whereas
    // position grows only by bytes that matched.
    t->received += length;
    if (t->path.empty()) {
        // The stream item: compare with what it must be.
        uint64_t at = 0;
        // Data may arrive in pieces of any length, so each pass handles the part that lies in one
        // block. At position 65000 with 1000 bytes, the first pass compares 536 bytes of block 0
        // and the second 464 bytes of block 1.
        while (at < length) {
            const uint64_t block = t->position / kStreamBlock;
            const uint64_t within = t->position % kStreamBlock;
            streamBlock(t->seed, block, t->expected.get());
            const uint64_t n = std::min<uint64_t>(kStreamBlock - within, length - at);
            if (memcmp(t->expected.get() + within, buffer + at, n) != 0) {
                markFailed(t, "stream bytes differ near offset " + std::to_string(t->position));
                return 1;
            }
            at += n;
            t->position += n;
        }
        return 0;
    }
    if (!ywpeer::writeFully(t->fd, reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(length))) {
        markFailed(t, "cannot write " + t->path + ": " + strerror(errno));
        return 1;
    }
    return 0;
}

void onEof(void* context, int32_t failed)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    if (t->fd >= 0) {
        // Closed before done is set, because a failing close can be the first sign that data was
        // not written and must be recorded while the target still counts as unfinished.
        if (::close(t->fd) != 0)
            markFailed(t, "cannot close " + t->path);
        t->fd = -1;
    }
    {
        std::lock_guard<std::mutex> guard(t->lock);
        // A reason noted by an earlier callback is more precise than this general one, so it is
        // left in place.
        if (failed != 0 && !t->failed) {
            t->failed = true;
            t->why = "the object ended badly";
        }
        t->done = true;
    }
    // Comes last, after the target is complete: lowering open may wake Run, which then sends the
    // next request or goes on to end the streams.
    if (t->window != nullptr) {
        std::lock_guard<std::mutex> guard(t->window->lock);
        --t->window->open;
        ++t->window->ended;
        t->window->bytes += t->received;
        t->window->changed.notify_all();
    }
}

struct Browsed {
    std::string name, guid;
    int type;
    int64_t size;
};

// The context is the vector that Run passes in. Null names and identifiers become empty strings,
// because building a std::string from a null pointer is not allowed.
int32_t onBrowsed(void* context, const char* name, const char* identifier, const char*, YWOB_ItemType type,
                  int64_t size)
{
    std::vector<Browsed>* list = static_cast<std::vector<Browsed>*>(context);
    list->push_back(
        {name != nullptr ? name : "", identifier != nullptr ? identifier : "", static_cast<int>(type), size});
    return 0;
}

// Has no lock of its own. During the backup, calls from sender threads go through the try-lock in
// Run; the other calls come from Run's own thread.
class Progress {
public:
    Progress(bool on, const char* phase) : m_on(on), m_phase(phase), m_start(now()), m_last(0) {}
    void update(size_t items, size_t total, uint64_t bytes, bool force = false)
    {
        if (!m_on)
            return;
        const double t = now();
        // Prints at most once a second, so it can be called for every buffer sent. The forced call
        // at the end of a phase makes the last line show the final figures.
        if (!force && t - m_last < 1.0)
            return;
        m_last = t;
        const double rate = t > m_start ? static_cast<double>(bytes) / (t - m_start) / 1e6 : 0;
        // The carriage return rewrites the same line, and the trailing blanks cover what is left
        // of a slightly longer one. The rate is the average since the phase began, not the current
        // speed.
        fprintf(stderr, "\r  %-8s %zu/%zu items  %s  %.1f MB/s   ", m_phase, items, total, HumanBytes(bytes).c_str(),
                rate);
        fflush(stderr);
    }
    void finish()
    {
        if (m_on)
            fprintf(stderr, "\n");
    }

private:
    bool m_on;
    const char* m_phase;
    double m_start;
    double m_last;
};

struct Session {
    YWOB_session_t* session = nullptr;
    // Closing in the destructor covers every early return in Run. The null check is for a session
    // that was never opened.
    ~Session()
    {
        if (session != nullptr)
            YWOB_Deinit(session, 0, nullptr);
    }
};

// Sends one file or folder as an item. It returns false with the reason in why, and sent grows
// only by the bytes that were accepted.
bool sendFile(YWOB_hStream* stream, const std::string& root, const SourceEntry& entry, uint32_t chunk,
              std::vector<char>& buffer, uint64_t& sent, std::string& why)
{
    const std::string name = "/" + entry.relative;
    const std::string path = root + "/" + entry.relative;
    struct stat st;
    // Looked up before the item is begun, so a path that has vanished returns without leaving an
    // open item on the stream.
    if (::lstat(path.c_str(), &st) != 0) {
        why = "cannot read " + path;
        return false;
    }
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.mode = st.st_mode;
    attributes.uid = st.st_uid;
    attributes.gid = st.st_gid;
    attributes.ctime = static_cast<uint64_t>(st.st_ctime);
    attributes.mtime = static_cast<uint64_t>(st.st_mtime);
    attributes.atime = static_cast<uint64_t>(st.st_atime);
    attributes.flags = YWOB_ITEM_FLAG_DATA;

    YWOB_hItem* item = nullptr;
    YWOB_hError* error = nullptr;
    char guid[255] = {0};
    const YWOB_ItemType type = entry.folder ? YWOB_ITEM_CONTAINER : YWOB_ITEM_FILE;
    if (YWOB_SendItemBegin2(stream, &item, name.c_str(), type, entry.relative.c_str(), guid,
                            static_cast<int64_t>(entry.size), &attributes, &error) != 0) {
        why = "SendItemBegin2 " + name + ": " + errorText(error);
        return false;
    }
    char metadata[128];
    // The mode is written in octal, so an ordinary file gives for example
    // "mode=100644;mtime=86400".
    const int metadataLength = snprintf(metadata, sizeof(metadata), "mode=%o;mtime=%lld",
                                        static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_mtime));
    if (YWOB_SendMetadata(stream, item, 1, metadata, static_cast<size_t>(metadataLength), &error) != 0) {
        why = "SendMetadata " + name + ": " + errorText(error);
        // An item that was begun has to be ended even when it failed, and the status tells the
        // receiver not to take it as complete.
        YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_FAILED, "metadata not sent", nullptr);
        return false;
    }
    bool ok = true;
    if (!entry.folder) {
        // Opened only after the item was begun, so a file that cannot be read is still ended below
        // as a failed item carrying the reason. Folders skip this part and send no data.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + path;
            ok = false;
        }
        while (ok) {
            // Reads until the end of the file rather than up to the listed size, and a read
            // interrupted by a signal is simply repeated.
            const ssize_t n = ::read(fd, buffer.data(), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = "cannot read " + path;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            if (YWOB_SendData(stream, item, buffer.data(), n, &error) != 0) {
                why = "SendData " + name + ": " + errorText(error);
                ok = false;
                break;
            }
            sent += static_cast<uint64_t>(n);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // The item is ended on success and on failure alike. An error from this call replaces why only
    // if all went well before, so the first cause survives.
    if (YWOB_SendEnd(stream, item, ok ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED, ok ? nullptr : why.c_str(),
                     &error) != 0 &&
        ok) {
        why = "SendEnd " + name + ": " + errorText(error);
        ok = false;
    }
    return ok;
}

// Index 0 gives "/stream.bin" and index 2 gives "/stream-2.bin". Run uses the same function to
// send and to find the items in the listing, so the two cannot drift apart.
std::string streamItemName(unsigned index)
{
    return index == 0 ? "/stream.bin" : "/stream-" + std::to_string(index) + ".bin";
}

bool sendStream(YWOB_hStream* stream, const std::string& name, uint32_t seed, uint64_t total, uint32_t chunk,
                const std::function<void(uint64_t)>& onSent, uint64_t& sent, std::string& why)
{
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.mode = S_IFREG | 0644;
    attributes.flags = YWOB_ITEM_FLAG_DATA;
    YWOB_hItem* item = nullptr;
    YWOB_hError* error = nullptr;
    if (YWOB_SendItemBegin2(stream, &item, name.c_str(), YWOB_ITEM_FILE, name.c_str() + 1, nullptr,
                            static_cast<int64_t>(total), &attributes, &error) != 0) {
        why = "SendItemBegin2 " + name + ": " + errorText(error);
        return false;
    }
    // Rounded down to whole blocks, but at least one: 200000 becomes 196608, and 1000 becomes
    // 65536. This keeps every offset in the loop on a block boundary, as the division by
    // kStreamBlock needs.
    const uint32_t perCall = std::max<uint32_t>(kStreamBlock, chunk - chunk % kStreamBlock);
    std::vector<unsigned char> buffer(perCall);
    bool ok = true;
    for (uint64_t at = 0; at < total && ok; at += perCall) {
        const uint64_t n = std::min<uint64_t>(perCall, total - at);
        for (uint64_t b = 0; b < n; b += kStreamBlock) {
            unsigned char block[kStreamBlock];
            streamBlock(seed, (at + b) / kStreamBlock, block);
            // Only the last block of the stream can be shorter; the minimum then copies just the
            // bytes that belong to it.
            memcpy(buffer.data() + b, block, std::min<uint64_t>(kStreamBlock, n - b));
        }
        if (YWOB_SendData(stream, item, reinterpret_cast<const char*>(buffer.data()), static_cast<int64_t>(n),
                          &error) != 0) {
            why = "SendData " + name + ": " + errorText(error);
            ok = false;
        }
        sent += n;
        onSent(n);
    }
    if (YWOB_SendEnd(stream, item, ok ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED, ok ? nullptr : why.c_str(),
                     &error) != 0 &&
        ok) {
        why = "SendEnd " + name + ": " + errorText(error);
        ok = false;
    }
    return ok;
}

void reportError(void*, int32_t code, const char* text)
{
    // Counter reports and handed-over successes come with code 0.
    if (code != 0)
        fprintf(stderr, "  interface error %d: %s\n", code, text != nullptr ? text : "");
}

} // namespace

// Gives any range of the stream by regenerating the blocks it touches. With offset 65530 and
// length 10, it copies 6 bytes from the end of block 0 and 4 from the start of block 1.
void StreamBytes(uint32_t seed, uint64_t offset, unsigned char* out, size_t length)
{
    unsigned char block[kStreamBlock];
    size_t done = 0;
    while (done < length) {
        const uint64_t position = offset + done;
        streamBlock(seed, position / kStreamBlock, block);
        const size_t within = static_cast<size_t>(position % kStreamBlock);
        const size_t n = std::min<size_t>(kStreamBlock - within, length - done);
        memcpy(out + done, block + within, n);
        done += n;
    }
}

namespace {

double processSeconds() { return static_cast<double>(ywpeer::ProcessCpuMicroseconds()) / 1e6; }

// Measures only the calling thread, so both readings of a difference must be taken on the thread
// being measured. processSeconds covers all threads of the process.
double threadSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

// Checks the source before anything is set up for it. stat follows links, so a link to a folder is
// accepted.
bool CheckSource(const std::string& folder, std::string& why)
{
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        why = "cannot back up " + folder + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "cannot back up " + folder + ": not a folder";
        return false;
    }
    // Opening the folder is the real test of whether it can be listed, since stat succeeds even
    // without permission to read it.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        why = "cannot back up " + folder + ": " + strerror(errno);
        return false;
    }
    ::closedir(dir);
    return true;
}

namespace {

// The test proxy, in this process or in a child process of its own.
class ProxyEnd {
public:
    bool start(const Options& options, const std::string& storeFolder, std::string& why)
    {
        ywpeer::BackupProxy::Options proxyOptions;
        proxyOptions.compress = options.compress;
        proxyOptions.dedupe = options.dedupe;
        proxyOptions.recordBodyLimit = 64;
        proxyOptions.proxy.recordMessages = false;
        proxyOptions.storeFolder = storeFolder;
        // The choice made here holds for the object's whole life: m_local stays null when a child
        // process is used, and port, figures and stop all go by that.
        if (!options.proxyProgram.empty())
            return m_child.start(options.proxyProgram, proxyOptions, why);
        m_local.reset(new ywpeer::BackupProxy(proxyOptions));
        if (!m_local->start()) {
            why = "the test proxy did not start";
            return false;
        }
        return true;
    }
    uint16_t port() const { return m_local ? m_local->port() : m_child.port(); }
    bool figures(ywpeer::ProxyFigures& out, std::string& why)
    {
        if (!m_local)
            return m_child.figures(out, why);
        out = ywpeer::FiguresOf(*m_local);
        return true;
    }
    bool stop(std::string& why)
    {
        if (m_local) {
            m_local->stop();
            return true;
        }
        return m_child.stop(why);
    }

private:
    std::unique_ptr<ywpeer::BackupProxy> m_local;
    ywpeer::ProxyProcess m_child;
};

// What one stream of the backup sends: items by their index in the source list, or one
// stream item.
struct StreamShare {
    // A share is touched by its own sender alone until the senders are joined, so its fields need
    // no lock. Run merges them into the report afterwards.
    YWOB_hStream* stream = nullptr;
    std::vector<size_t> entries;
    // How much the stream item has to carry, fixed before sending, while bytes below counts what
    // was sent.
    uint64_t streamBytes = 0;
    uint64_t bytes = 0;
    size_t files = 0;
    size_t folders = 0;
    std::vector<std::string> problems;
    double busy = 0; // the sender's processor time over its wall time
};

// Folders go to the first stream, first (they carry no data); then each file, largest first,
// to the stream with the fewest bytes so far, so the streams end at about the same time (in
// list order the last large files would leave one stream well behind the others).
void splitEntries(const std::vector<SourceEntry>& entries, std::vector<StreamShare>& shares)
{
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable and two folders compare as equal, so folders keep the order of the source
    // list. Files of the same size also keep theirs.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (entries[a].folder != entries[b].folder)
            return entries[a].folder;
        return !entries[a].folder && entries[a].size > entries[b].size;
    });
    std::vector<uint64_t> load(shares.size(), 0);
    for (size_t i : order) {
        size_t to = 0;
        if (!entries[i].folder)
            to = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        shares[to].entries.push_back(i);
        // The extra 1 lets empty files count too, so they spread out instead of piling onto one
        // stream. With two streams and files of 10, 6, 5 and 0 bytes, the first gets 10 and 0 and
        // the second gets 6 and 5.
        load[to] += entries[i].size + 1;
    }
}

} // namespace

// The result is true only if no problem was recorded by the time of the return. The order of the
// locals matters: they are destroyed in reverse, so the session closes first, then the targets go,
// the proxy stops and the folders are removed.
bool Run(const Options& options, Report& report)
{
    report = Report();
    std::string why;
    bool generated = false;
    // Zero streams is treated as one, so the divisions and the choice of the least loaded stream
    // below always have something to work with.
    const unsigned streamCount = std::max(1u, options.streams);
    report.streams = streamCount;

    std::vector<SourceEntry> entries;
    // A nonzero streamBytes selects stream items, which need neither a source folder nor a restore
    // folder. Zero selects files, from the given folder or from a generated one.
    if (options.streamBytes == 0) {
        report.sourceFolder = options.source;
        if (!report.sourceFolder.empty() && !CheckSource(report.sourceFolder, why)) {
            report.problems.push_back(why);
            return false;
        }
        if (report.sourceFolder.empty()) {
            if (!MakeTempFolder("yw-roundtrip-src-", report.sourceFolder, why) ||
                !(options.smallFiles > 0
                      ? GenerateSmallFiles(report.sourceFolder, options.smallFiles, options.smallFileBytes,
                                           options.seed, why)
                      : GenerateData(report.sourceFolder, options.generateBytes, options.seed, why))) {
                report.problems.push_back(why);
                return false;
            }
            // Set only for a folder made by this run, so the cleanup never removes a source folder
            // that the caller named.
            generated = true;
        }
        if (!ListSource(report.sourceFolder, entries, why)) {
            report.problems.push_back(why);
            return false;
        }
        if (!options.backupOnly && !MakeTempFolder("yw-roundtrip-dst-", report.restoreFolder, why)) {
            report.problems.push_back(why);
            return false;
        }
    }
    if (!MakeTempFolder("yw-roundtrip-store-", report.storeFolder, why)) {
        report.problems.push_back(why);
        return false;
    }
    struct Cleanup {
        const Options& options;
        Report& report;
        bool generated;
        ~Cleanup()
        {
            if (options.keep)
                return;
            if (generated)
                RemoveTree(report.sourceFolder);
            RemoveTree(report.restoreFolder);
            RemoveTree(report.storeFolder);
        }
    } cleanup{options, report, generated};

    ProxyEnd proxy;
    if (!proxy.start(options, report.storeFolder, why)) {
        report.problems.push_back(why);
        return false;
    }
    report.proxyInOwnProcess = !options.proxyProgram.empty();
    // The proxy stops (and its process ends) on every way out.
    struct ProxyStop {
        ProxyEnd& proxy;
        Report& report;
        ~ProxyStop()
        {
            std::string stopWhy;
            if (!proxy.stop(stopWhy))
                report.problems.push_back("proxy: " + stopWhy);
        }
    } proxyStop{proxy, report};

    // Restore targets live until the restore thread is joined (at the latest by the close).
    std::vector<std::unique_ptr<RestoreTarget>> targets;
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    Session session;
    YWOB_hError* error = nullptr;
    if (YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(proxy.port()), 0, 2, 3, 4, 0, "", &reportError,
                  &session.session, &error) != 0) {
        report.problems.push_back("YWOB_Init: " + errorText(error));
        return false;
    }

    // Backup: one job, its streams each sent from a thread of its own.
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    if (YWOB_StartJob(session.session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, &error) != 0) {
        report.problems.push_back("YWOB_StartJob: " + errorText(error));
        return false;
    }
    std::vector<StreamShare> shares(streamCount);
    if (options.streamBytes > 0) {
        // The remainder is handed out one byte at a time to the first streams: 10 bytes over 3
        // streams give 4, 3 and 3.
        for (unsigned k = 0; k < streamCount; ++k)
            shares[k].streamBytes = options.streamBytes / streamCount + (k < options.streamBytes % streamCount ? 1 : 0);
    } else {
        splitEntries(entries, shares);
    }
    for (StreamShare& share : shares)
        if (YWOB_StartStream2(job, &share.stream, &error, 1) != 0) {
            report.problems.push_back("YWOB_StartStream2: " + errorText(error));
            YWOB_EndJob(job, nullptr, 0);
            return false;
        }
    ywpeer::ProxyFigures figures;
    if (!proxy.figures(figures, why)) {
        report.problems.push_back("proxy: " + why);
        return false;
    }
    // The proxy's counter runs from its start, so this reading is subtracted later to leave only
    // the backup. It is taken before the local clocks start, which keeps the query out of the
    // measured time.
    const uint64_t proxyCpuStart = figures.cpuMicroseconds;
    const double backupStart = now();
    const double cpuStart = processSeconds();
    Progress backupProgress(options.progress, "backup");
    std::atomic<uint64_t> sentTotal{0};
    std::atomic<size_t> itemsDone{0};
    const size_t itemsTotal = options.streamBytes > 0 ? streamCount : entries.size();
    std::mutex progressLock;
    // Called by every sender. The totals are atomic, and a sender that finds the line being
    // printed by another skips it instead of waiting, so progress output does not hold up sending.
    auto progressed = [&](uint64_t bytes, size_t items) {
        const uint64_t total = sentTotal += bytes;
        const size_t done = itemsDone += items;
        std::unique_lock<std::mutex> guard(progressLock, std::try_to_lock);
        if (guard.owns_lock())
            backupProgress.update(done, itemsTotal, total);
    };
    // The body of one sender. A file that fails is noted in the share and the next one is still
    // sent, so one run can report several problems.
    auto sendShare = [&](unsigned k) {
        StreamShare& share = shares[k];
        const double wallStart = now();
        // Read on the sender's own thread, because this clock covers only the thread that asks.
        const double cpuStart = threadSeconds();
        std::string problem;
        if (options.streamBytes > 0) {
            // Adding k to the seed gives each stream its own content. The restore must derive the
            // seed in the same way, or every comparison would fail.
            if (!sendStream(share.stream, streamItemName(k), options.seed + k, share.streamBytes, options.sendChunk,
                            [&](uint64_t n) { progressed(n, 0); }, share.bytes, problem))
                share.problems.push_back(problem);
            share.files = 1;
            progressed(0, 1);
        } else {
            std::vector<char> buffer(options.sendChunk);
            for (size_t i : share.entries) {
                const uint64_t before = share.bytes;
                if (!sendFile(share.stream, report.sourceFolder, entries[i], options.sendChunk, buffer, share.bytes,
                              problem))
                    share.problems.push_back(problem);
                if (entries[i].folder)
                    ++share.folders;
                else
                    ++share.files;
                progressed(share.bytes - before, 1);
            }
        }
        const double wall = now() - wallStart;
        // With 2 seconds of processor time over 4 seconds of wall time this gives 0.5, meaning the
        // sender spent half its time waiting.
        share.busy = wall > 0 ? (threadSeconds() - cpuStart) / wall : 0;
    };
    // With one stream the work stays on this thread and no other is started.
    if (streamCount == 1) {
        sendShare(0);
    } else {
        std::vector<std::thread> senders;
        for (unsigned k = 0; k < streamCount; ++k)
            senders.emplace_back(sendShare, k);
        for (std::thread& sender : senders)
            sender.join();
    }
    // Each stream is over when the proxy has acknowledged its end. Ended on this thread once
    // every sender is done: ending a stream changes the job's list of streams, which the
    // other senders' calls read (the job's fields are for one thread at a time).
    for (StreamShare& share : shares) {
        YWOB_hError* endError = nullptr;
        if (YWOB_EndStream(share.stream, &endError) != 0)
            share.problems.push_back("YWOB_EndStream: " + errorText(endError));
    }
    for (const StreamShare& share : shares) {
        report.bytes += share.bytes;
        report.files += share.files;
        report.folders += share.folders;
        report.problems.insert(report.problems.end(), share.problems.begin(), share.problems.end());
        report.senderBusy.push_back(share.busy);
    }
    backupProgress.update(itemsDone, itemsTotal, sentTotal, true);
    backupProgress.finish();
    if (YWOB_EndJob(job, &error, 0) != 0)
        report.problems.push_back("YWOB_EndJob: " + errorText(error));
    // Taken after the streams and the job have ended, so the time includes waiting for the proxy's
    // acknowledgements and not just handing over the data.
    report.backupSeconds = now() - backupStart;
    report.backupCpuSeconds = processSeconds() - cpuStart;
    if (!proxy.figures(figures, why)) {
        report.problems.push_back("proxy: " + why);
        return false;
    }
    report.proxyBackupCpuSeconds = static_cast<double>(figures.cpuMicroseconds - proxyCpuStart) / 1e6;
    report.wireBytes = figures.wireBytes;
    report.carriedBytes = figures.carriedBytes;
    report.dedupedBytes = figures.dedupedBytes;
    report.pipelineUsed = figures.blocks > 0;
    // Stops here if anything went wrong in the backup, since a restore would only repeat the same
    // faults in other words.
    if (!report.problems.empty())
        return false;
    if (options.backupOnly) {
        for (const std::string& problem : figures.errors)
            report.problems.push_back("proxy: " + problem);
        report.proxyPeakResidentKiB = figures.peakResidentKiB;
        report.peakResidentKiB = ywpeer::PeakResidentKiB();
        return report.problems.empty();
    }

    // Browse.
    std::vector<Browsed> browsed;
    YWOB_BackupItemsQuery_t query;
    memset(&query, 0, sizeof(query));
    if (YWOB_GetBackuplist(session.session, &browsed, &query, &onBrowsed, &error) != 0) {
        report.problems.push_back("YWOB_GetBackuplist: " + errorText(error));
        return false;
    }
    report.browsed = browsed.size();
    // Noted as a problem, but the run goes on, so the items that were listed are still restored
    // and compared.
    if (browsed.size() != itemsTotal)
        report.problems.push_back("browse listed " + std::to_string(browsed.size()) + " items of " +
                                  std::to_string(itemsTotal));

    // Restore, one object at a time, into the restore folder: in the order of the source list
    // (folders before what they hold), whatever order the streams ended their items in.
    std::map<std::string, const Browsed*> byName;
    // The map holds pointers into browsed, so that vector must not grow from here on. If two
    // entries share a name, the later one wins.
    for (const Browsed& b : browsed)
        byName[b.name] = &b;
    // For stream items, order, seeds and sizes are filled together and share one index; an
    // unlisted item is left out of all three. For files only order is used.
    std::vector<const Browsed*> order;
    std::vector<uint32_t> seeds;
    std::vector<uint64_t> sizes;
    if (options.streamBytes > 0) {
        for (unsigned k = 0; k < streamCount; ++k) {
            auto it = byName.find(streamItemName(k));
            if (it == byName.end()) {
                report.problems.push_back(streamItemName(k) + " was not listed");
                continue;
            }
            order.push_back(it->second);
            seeds.push_back(options.seed + k);
            sizes.push_back(shares[k].streamBytes);
        }
    } else {
        for (const SourceEntry& entry : entries) {
            auto it = byName.find("/" + entry.relative);
            if (it == byName.end())
                report.problems.push_back("/" + entry.relative + " was not listed");
            else
                order.push_back(it->second);
        }
    }
    if (YWOB_StartJob(session.session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, &error) != 0) {
        report.problems.push_back("YWOB_StartJob (restore): " + errorText(error));
        return false;
    }
    // Starting from null lets the failure path below end just the streams that were really
    // started.
    std::vector<YWOB_hStream*> restoreStreams(streamCount, nullptr);
    for (YWOB_hStream*& stream : restoreStreams)
        if (YWOB_StartStream2(job, &stream, &error, 1) != 0) {
            report.problems.push_back("YWOB_StartStream2 (restore): " + errorText(error));
            for (YWOB_hStream* started : restoreStreams)
                if (started != nullptr)
                    YWOB_EndStream(started, nullptr);
            YWOB_EndJob(job, nullptr, 0);
            return false;
        }
    // Requests go one after the other on this thread, each once the proxy has accepted the one
    // before, with at most a window of objects not yet ended; the objects' callbacks run on the
    // restore thread of whichever stream the proxy sends each one on.
    const size_t window = std::max(1u, options.restoreWindow);
    RestoreWindow inFlight;
    const double restoreStart = now();
    const double restoreCpuStart = processSeconds();
    Progress restoreProgress(options.progress, "restore");
    YWOB_RestoreCallbackInfo_t callbacks = {&onHeader, &onMetadata, &onData, &onEof};
    bool stalled = false;
    // Waits until at most the given number of objects are in flight. With a window of 4, the
    // argument 3 makes room for one more request, and 0 waits for all of them.
    auto waitForRoom = [&](size_t open) {
        // Some came in meanwhile: the progress line.
        size_t ended = 0;
        uint64_t bytes = 0;
        std::unique_lock<std::mutex> guard(inFlight.lock);
        const bool room = inFlight.changed.wait_for(guard, std::chrono::milliseconds(kObjectWaitMs),
                                                    [&] { return inFlight.open <= open; });
        if (!room) {
            report.problems.push_back("no end for " + std::to_string(inFlight.open) + " restored objects");
            // Ends the request loop and skips the final wait, so a proxy that has gone silent
            // costs one timeout and not one per object.
            stalled = true;
        }
        ended = inFlight.ended;
        bytes = inFlight.bytes;
        // Released before printing, so the restore threads are not held up in onEof by slow
        // terminal output.
        guard.unlock();
        restoreProgress.update(ended, order.size(), bytes);
    };
    for (size_t i = 0; i < order.size() && !stalled; ++i) {
        waitForRoom(window - 1);
        if (stalled)
            break;
        const Browsed& object = *order[i];
        // Each target is allocated on its own, so its address stays the same when the vector
        // grows. The callbacks hold that address as their context.
        targets.emplace_back(new RestoreTarget);
        RestoreTarget& target = *targets.back();
        target.window = &inFlight;
        if (options.streamBytes > 0) {
            target.seed = seeds[i];
            target.expected.reset(new unsigned char[kStreamBlock]);
        } else {
            target.path = report.restoreFolder + object.name;
            target.rootLength = report.restoreFolder.size();
            target.folder = object.type == YWOB_ITEM_CONTAINER;
        }
        {
            std::lock_guard<std::mutex> guard(inFlight.lock);
            // Counted before the request is made, because the object may already end on another
            // thread before the call returns; counting afterwards could take open below zero.
            ++inFlight.open;
        }
        if (YWOB_RestoreObject(job, &target, object.guid.c_str(), 0, 0, &callbacks, &error) != 0) {
            report.problems.push_back("YWOB_RestoreObject " + object.name + ": " + errorText(error));
            // Refused: no callback of it runs.
            std::lock_guard<std::mutex> guard(inFlight.lock);
            --inFlight.open;
            target.window = nullptr;
            target.done = true;
            target.failed = true;
            target.why = "refused";
        }
    }
    if (!stalled)
        waitForRoom(0);
    report.restoreSeconds = now() - restoreStart;
    report.restoreCpuSeconds = processSeconds() - restoreCpuStart;
    // Ended before the targets are looked at, because their fields are filled by callbacks on
    // other threads and read below without a lock.
    for (YWOB_hStream* stream : restoreStreams)
        if (YWOB_EndStream(stream, &error) != 0)
            report.problems.push_back("YWOB_EndStream (restore): " + errorText(error));
    if (YWOB_EndJob(job, &error, 0) != 0)
        report.problems.push_back("YWOB_EndJob (restore): " + errorText(error));
    // The streams' threads are joined: every target's fields are final.
    uint64_t restoredBytes = 0;
    // One target was added for each entry of order, in the same sequence, so the index fits both.
    // There are fewer targets than entries if the restore stalled.
    for (size_t i = 0; i < targets.size(); ++i) {
        const RestoreTarget& target = *targets[i];
        const Browsed& object = *order[i];
        if (!target.done) {
            report.problems.push_back("no end for restored object " + object.name);
            continue;
        }
        if (target.window == nullptr)
            continue; // refused, reported above
        if (target.failed)
            report.problems.push_back(object.name + ": " + target.why);
        else
            ++report.restored;
        // onData compares only what arrives, so a stream that ends too early passes there without
        // complaint. Its length has to be checked separately.
        if (options.streamBytes > 0 && target.position != sizes[i])
            report.problems.push_back(object.name + " came back with " + std::to_string(target.position) + " bytes");
        restoredBytes += target.received;
    }
    restoreProgress.update(report.restored, order.size(), restoredBytes, true);
    restoreProgress.finish();

    // Every byte compared with its source.
    if (options.streamBytes > 0) {
        // The bytes of stream items were already compared in onData as they came in, so there are
        // no files to read here.
        report.compared = report.restored;
    } else {
        for (const SourceEntry& entry : entries) {
            const std::string restored = report.restoreFolder + "/" + entry.relative;
            if (entry.folder) {
                struct stat st;
                if (::stat(restored.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    ++report.compared;
                else
                    report.problems.push_back("folder " + entry.relative + " not restored");
                continue;
            }
            uint64_t at = 0;
            if (SameContent(report.sourceFolder + "/" + entry.relative, restored, at, why))
                ++report.compared;
            else
                report.problems.push_back(entry.relative + ": " + why + " at offset " + std::to_string(at));
        }
    }
    // Asked again because the earlier figures were taken right after the backup; errors and peak
    // memory from browsing and restoring show only now.
    if (proxy.figures(figures, why)) {
        for (const std::string& problem : figures.errors)
            report.problems.push_back("proxy: " + problem);
        report.proxyPeakResidentKiB = figures.peakResidentKiB;
    } else {
        report.problems.push_back("proxy: " + why);
    }
    report.peakResidentKiB = ywpeer::PeakResidentKiB();
    return report.problems.empty();
}

void Print(const Options& options, const Report& report, FILE* out)
{
    // Megabytes here are units of 1000000 bytes and serve all the rates below, while the memory
    // line counts in MiB of 1024 * 1024.
    const double mb = static_cast<double>(report.bytes) / 1e6;
    fprintf(out, "Round trip through YWOB_* against the test proxy on 127.0.0.1%s\n",
            report.proxyInOwnProcess ? " (in a process of its own)" : "");
    fprintf(out, "  pre-pipeline     compression %s, dedupe %s%s\n", options.compress ? "on" : "off",
            options.dedupe ? "on" : "off", report.pipelineUsed ? "" : " (not used)");
    if (options.streamBytes > 0)
        fprintf(out, "  items            %u stream item%s of mixed data\n", report.streams,
                report.streams == 1 ? "" : "s");
    else
        fprintf(out, "  items            %zu files and %zu folders from %s\n", report.files, report.folders,
                report.sourceFolder.c_str());
    fprintf(out, "  bytes            %s (%llu)\n", HumanBytes(report.bytes).c_str(),
            static_cast<unsigned long long>(report.bytes));
    fprintf(out, "  bytes on wire    %s on the stream connections\n", HumanBytes(report.wireBytes).c_str());
    if (report.pipelineUsed) {
        // The comparison keeps the unsigned subtraction from wrapping. If 100 MB were sent and 20
        // MB found again, 80 MB are new and the ratio is 1.25; with 40 MB carried, the compression
        // ratio is 2.00.
        const uint64_t unique = report.bytes > report.dedupedBytes ? report.bytes - report.dedupedBytes : 0;
        fprintf(out, "  dedupe           %s found again, ratio %.2f : 1\n", HumanBytes(report.dedupedBytes).c_str(),
                unique > 0 ? static_cast<double>(report.bytes) / static_cast<double>(unique) : 0.0);
        fprintf(out, "  compression      %s carried for %s of new data, ratio %.2f : 1\n",
                HumanBytes(report.carriedBytes).c_str(), HumanBytes(unique).c_str(),
                report.carriedBytes > 0 ? static_cast<double>(unique) / static_cast<double>(report.carriedBytes) : 0.0);
    }
    fprintf(out, "  backup           %.2f s, %.1f MB/s through %u stream%s\n", report.backupSeconds,
            report.backupSeconds > 0 ? mb / report.backupSeconds : 0.0, report.streams,
            report.streams == 1 ? "" : "s in parallel");
    // Every stream item, file and folder is one backup item.
    const size_t items = options.streamBytes > 0 ? report.streams : report.files + report.folders;
    fprintf(out, "  client cpu       %.2f s, %.2f ms/MB, %.3f ms per item (%zu items)%s\n", report.backupCpuSeconds,
            mb > 0 ? report.backupCpuSeconds * 1000.0 / mb : 0.0,
            items > 0 ? report.backupCpuSeconds * 1000.0 / static_cast<double>(items) : 0.0, items,
            report.proxyInOwnProcess ? "" : " (the proxy's included: it shares the process)");
    if (!report.senderBusy.empty()) {
        // A copy is sorted, so the report keeps its values in stream order. For an even count the
        // middle entry is the upper of the two, such as the third of four.
        std::vector<double> busy = report.senderBusy;
        std::sort(busy.begin(), busy.end());
        fprintf(out, "  senders busy     %.0f %% / %.0f %% / %.0f %% of their time (min / median / max)", busy.front() * 100,
                busy[busy.size() / 2] * 100, busy.back() * 100);
        if (report.streams == 1 && report.backupCpuSeconds > 0)
            fprintf(out, ", wall %.2f x processor time", report.backupSeconds / report.backupCpuSeconds);
        fprintf(out, "\n");
    }
    if (report.proxyInOwnProcess)
        fprintf(out, "  proxy cpu        %.2f s, %.2f ms/MB in its own process\n", report.proxyBackupCpuSeconds,
                mb > 0 ? report.proxyBackupCpuSeconds * 1000.0 / mb : 0.0);
    fprintf(out, "  browse           %zu items listed\n", report.browsed);
    fprintf(out, "  restore          %zu objects in %.2f s, %.1f MB/s, %.0f objects/s through %u stream%s\n",
            report.restored, report.restoreSeconds, report.restoreSeconds > 0 ? mb / report.restoreSeconds : 0.0,
            report.restoreSeconds > 0 ? static_cast<double>(report.restored) / report.restoreSeconds : 0.0,
            report.streams, report.streams == 1 ? "" : "s");
    if (report.restored > 0)
        fprintf(out, "  restore cpu      %.2f s, %.3f ms per object (wall %.3f ms per object), %u requests in flight\n",
                report.restoreCpuSeconds, report.restoreCpuSeconds * 1000.0 / static_cast<double>(report.restored),
                report.restoreSeconds * 1000.0 / static_cast<double>(report.restored), std::max(1u, options.restoreWindow));
    fprintf(out, "  compared         %zu items, every byte\n", report.compared);
    fprintf(out, "  memory           peak resident %.1f MiB", static_cast<double>(report.peakResidentKiB) / 1024.0);
    if (report.proxyInOwnProcess)
        fprintf(out, ", proxy process %.1f MiB", static_cast<double>(report.proxyPeakResidentKiB) / 1024.0);
    fprintf(out, "\n");
    if (options.keep && !report.storeFolder.empty())
        fprintf(out, "  kept             store %s%s%s\n", report.storeFolder.c_str(),
                report.restoreFolder.empty() ? "" : ", restored ", report.restoreFolder.c_str());
    if (report.problems.empty()) {
        fprintf(out, "  result           OK\n");
    } else {
        fprintf(out, "  result           FAILED (%zu problems)\n", report.problems.size());
        // At most 20 problems are printed to keep the output readable, while the line above gives
        // the full count.
        for (size_t i = 0; i < report.problems.size() && i < 20; ++i)
            fprintf(out, "    %s\n", report.problems[i].c_str());
    }
}

} // namespace roundtrip
