#include "RoundTrip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "RoundTripData.h"
#include "YWOB.h"
#include "peers/BackupProxy.h"

namespace roundtrip {

namespace {

const uint32_t kStreamBlock = 65536;
const int kObjectWaitMs = 300 * 1000;

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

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
    const uint64_t p = mix((uint64_t(seed) << 40) ^ (pair | (1ull << 39)));
    if (p % 8 == 7 && pair > 0) {
        streamBlock(seed, 2 * (mix(p) % pair) + index % 2, out);
        return;
    }
    uint64_t h = mix((uint64_t(seed) << 40) ^ index);
    const unsigned kind = static_cast<unsigned>(h % 8);
    if (kind <= 1) {
        memset(out, 0, kStreamBlock);
        return;
    }
    uint64_t state = h | 1;
    if (kind <= 5) {
        static const char* const words[] = {"backup ", "restore ", "stream ", "block ", "data ", "the ", "of "};
        size_t i = 0;
        while (i < kStreamBlock) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const char* w = words[(state >> 33) % 7];
            for (; *w != '\0' && i < kStreamBlock; ++w)
                out[i++] = static_cast<unsigned char>(*w);
        }
        return;
    }
    for (size_t i = 0; i < kStreamBlock; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy(out + i, &state, 8);
    }
}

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

// Where one restored object goes, filled on the restore thread.
struct RestoreTarget {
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
    std::unique_ptr<unsigned char[]> expected;
};

void markFailed(RestoreTarget* t, const std::string& why)
{
    std::lock_guard<std::mutex> guard(t->lock);
    if (!t->failed) {
        t->failed = true;
        t->why = why;
    }
}

int32_t onHeader(void* context, const char*, const char*, YWOB_ItemType type, YWOB_BackupItemAttributes_t*, int64_t)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    if (t->path.empty())
        return 0;
    if (t->folder || type == YWOB_ITEM_CONTAINER) {
        if (::mkdir(t->path.c_str(), 0755) != 0 && errno != EEXIST) {
            markFailed(t, "cannot create " + t->path);
            return 1;
        }
        return 0;
    }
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
    t->received += length;
    if (t->path.empty()) {
        // The stream item: compare with what it must be.
        uint64_t at = 0;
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
    const char* p = buffer;
    uint64_t left = length;
    while (left > 0) {
        const ssize_t n = ::write(t->fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            markFailed(t, "cannot write " + t->path + ": " + strerror(errno));
            return 1;
        }
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    return 0;
}

void onEof(void* context, int32_t failed)
{
    RestoreTarget* t = static_cast<RestoreTarget*>(context);
    if (t->fd >= 0) {
        if (::close(t->fd) != 0)
            markFailed(t, "cannot close " + t->path);
        t->fd = -1;
    }
    std::lock_guard<std::mutex> guard(t->lock);
    if (failed != 0 && !t->failed) {
        t->failed = true;
        t->why = "the object ended badly";
    }
    t->done = true;
    t->changed.notify_all();
}

struct Browsed {
    std::string name, guid;
    int type;
    int64_t size;
};

int32_t onBrowsed(void* context, const char* name, const char* identifier, const char*, YWOB_ItemType type,
                  int64_t size)
{
    std::vector<Browsed>* list = static_cast<std::vector<Browsed>*>(context);
    list->push_back(
        {name != nullptr ? name : "", identifier != nullptr ? identifier : "", static_cast<int>(type), size});
    return 0;
}

class Progress {
public:
    Progress(bool on, const char* phase) : m_on(on), m_phase(phase), m_start(now()), m_last(0) {}
    void update(size_t items, size_t total, uint64_t bytes, bool force = false)
    {
        if (!m_on)
            return;
        const double t = now();
        if (!force && t - m_last < 1.0)
            return;
        m_last = t;
        const double rate = t > m_start ? static_cast<double>(bytes) / (t - m_start) / 1e6 : 0;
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
    ~Session()
    {
        if (session != nullptr)
            YWOB_Deinit(session, 0, nullptr);
    }
};

bool sendFile(YWOB_hStream* stream, const std::string& root, const SourceEntry& entry, uint32_t chunk,
              std::vector<char>& buffer, uint64_t& sent, std::string& why)
{
    const std::string name = "/" + entry.relative;
    const std::string path = root + "/" + entry.relative;
    struct stat st;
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
    const int metadataLength = snprintf(metadata, sizeof(metadata), "mode=%o;mtime=%lld",
                                        static_cast<unsigned>(st.st_mode), static_cast<long long>(st.st_mtime));
    if (YWOB_SendMetadata(stream, item, 1, metadata, static_cast<size_t>(metadataLength), &error) != 0) {
        why = "SendMetadata " + name + ": " + errorText(error);
        YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_FAILED, "metadata not sent", nullptr);
        return false;
    }
    bool ok = true;
    if (!entry.folder) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + path;
            ok = false;
        }
        while (ok) {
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
    if (YWOB_SendEnd(stream, item, ok ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED, ok ? nullptr : why.c_str(),
                     &error) != 0 &&
        ok) {
        why = "SendEnd " + name + ": " + errorText(error);
        ok = false;
    }
    return ok;
}

bool sendStream(YWOB_hStream* stream, uint32_t seed, uint64_t total, uint32_t chunk, Progress& progress, uint64_t& sent,
                std::string& why)
{
    YWOB_BackupItemExtendedAttributes_t attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.mode = S_IFREG | 0644;
    attributes.flags = YWOB_ITEM_FLAG_DATA;
    YWOB_hItem* item = nullptr;
    YWOB_hError* error = nullptr;
    if (YWOB_SendItemBegin2(stream, &item, "/stream.bin", YWOB_ITEM_FILE, "stream.bin", nullptr,
                            static_cast<int64_t>(total), &attributes, &error) != 0) {
        why = "SendItemBegin2 /stream.bin: " + errorText(error);
        return false;
    }
    const uint32_t perCall = std::max<uint32_t>(kStreamBlock, chunk - chunk % kStreamBlock);
    std::vector<unsigned char> buffer(perCall);
    bool ok = true;
    for (uint64_t at = 0; at < total && ok; at += perCall) {
        const uint64_t n = std::min<uint64_t>(perCall, total - at);
        for (uint64_t b = 0; b < n; b += kStreamBlock) {
            unsigned char block[kStreamBlock];
            streamBlock(seed, (at + b) / kStreamBlock, block);
            memcpy(buffer.data() + b, block, std::min<uint64_t>(kStreamBlock, n - b));
        }
        if (YWOB_SendData(stream, item, reinterpret_cast<const char*>(buffer.data()), static_cast<int64_t>(n),
                          &error) != 0) {
            why = "SendData /stream.bin: " + errorText(error);
            ok = false;
        }
        sent += n;
        progress.update(0, 1, sent);
    }
    if (YWOB_SendEnd(stream, item, ok ? YWOB_ITEM_STATUS_OK : YWOB_ITEM_STATUS_FAILED, ok ? nullptr : why.c_str(),
                     &error) != 0 &&
        ok) {
        why = "SendEnd /stream.bin: " + errorText(error);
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

bool Run(const Options& options, Report& report)
{
    report = Report();
    std::string why;
    bool generated = false;

    std::vector<SourceEntry> entries;
    if (options.streamBytes == 0) {
        report.sourceFolder = options.source;
        if (report.sourceFolder.empty()) {
            if (!MakeTempFolder("yw-roundtrip-src-", report.sourceFolder, why) ||
                !GenerateData(report.sourceFolder, options.generateBytes, options.seed, why)) {
                report.problems.push_back(why);
                return false;
            }
            generated = true;
        }
        if (!ListSource(report.sourceFolder, entries, why)) {
            report.problems.push_back(why);
            return false;
        }
        if (!MakeTempFolder("yw-roundtrip-dst-", report.restoreFolder, why)) {
            report.problems.push_back(why);
            return false;
        }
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
        }
    } cleanup{options, report, generated};

    ywpeer::BackupProxy::Options proxyOptions;
    proxyOptions.compress = options.compress;
    proxyOptions.dedupe = options.dedupe;
    proxyOptions.recordBodyLimit = 64;
    ywpeer::BackupProxy proxy(proxyOptions);
    if (!proxy.start()) {
        report.problems.push_back("the test proxy did not start");
        return false;
    }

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

    // Backup.
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    if (YWOB_StartJob(session.session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, &error) != 0) {
        report.problems.push_back("YWOB_StartJob: " + errorText(error));
        return false;
    }
    YWOB_hStream* stream = nullptr;
    if (YWOB_StartStream2(job, &stream, &error, 1) != 0) {
        report.problems.push_back("YWOB_StartStream2: " + errorText(error));
        return false;
    }
    const double backupStart = now();
    Progress backupProgress(options.progress, "backup");
    std::vector<char> buffer(options.sendChunk);
    if (options.streamBytes > 0) {
        if (!sendStream(stream, options.seed, options.streamBytes, options.sendChunk, backupProgress, report.bytes,
                        why))
            report.problems.push_back(why);
        report.files = 1;
    } else {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!sendFile(stream, report.sourceFolder, entries[i], options.sendChunk, buffer, report.bytes, why))
                report.problems.push_back(why);
            if (entries[i].folder)
                ++report.folders;
            else
                ++report.files;
            backupProgress.update(i + 1, entries.size(), report.bytes);
        }
    }
    backupProgress.update(report.files + report.folders, report.files + report.folders, report.bytes, true);
    backupProgress.finish();
    // The backup is over when the proxy has acknowledged the end of the stream.
    if (YWOB_EndStream(stream, &error) != 0)
        report.problems.push_back("YWOB_EndStream: " + errorText(error));
    if (YWOB_EndJob(job, &error, 0) != 0)
        report.problems.push_back("YWOB_EndJob: " + errorText(error));
    report.backupSeconds = now() - backupStart;
    report.wireBytes = proxy.streamWireBytes();
    const ywpeer::DataPathStats stats = proxy.dataStats();
    report.carriedBytes = stats.carriedBytes;
    report.dedupedBytes = stats.dedupedBytes;
    report.pipelineUsed = stats.blocks > 0;
    if (!report.problems.empty())
        return false;

    // Browse.
    std::vector<Browsed> browsed;
    YWOB_BackupItemsQuery_t query;
    memset(&query, 0, sizeof(query));
    if (YWOB_GetBackuplist(session.session, &browsed, &query, &onBrowsed, &error) != 0) {
        report.problems.push_back("YWOB_GetBackuplist: " + errorText(error));
        return false;
    }
    report.browsed = browsed.size();
    const size_t expected = options.streamBytes > 0 ? 1 : entries.size();
    if (browsed.size() != expected)
        report.problems.push_back("browse listed " + std::to_string(browsed.size()) + " items of " +
                                  std::to_string(expected));

    // Restore, one object at a time, into the restore folder.
    if (YWOB_StartJob(session.session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, &error) != 0) {
        report.problems.push_back("YWOB_StartJob (restore): " + errorText(error));
        return false;
    }
    if (YWOB_StartStream2(job, &stream, &error, 1) != 0) {
        report.problems.push_back("YWOB_StartStream2 (restore): " + errorText(error));
        return false;
    }
    const double restoreStart = now();
    Progress restoreProgress(options.progress, "restore");
    uint64_t restoredBytes = 0;
    YWOB_RestoreCallbackInfo_t callbacks = {&onHeader, &onMetadata, &onData, &onEof};
    for (size_t i = 0; i < browsed.size(); ++i) {
        targets.emplace_back(new RestoreTarget);
        RestoreTarget& target = *targets.back();
        if (options.streamBytes > 0) {
            target.seed = options.seed;
            target.expected.reset(new unsigned char[kStreamBlock]);
        } else {
            target.path = report.restoreFolder + browsed[i].name;
            target.folder = browsed[i].type == YWOB_ITEM_CONTAINER;
        }
        if (YWOB_RestoreObject(job, &target, browsed[i].guid.c_str(), 0, 0, &callbacks, &error) != 0) {
            report.problems.push_back("YWOB_RestoreObject " + browsed[i].name + ": " + errorText(error));
            continue;
        }
        std::unique_lock<std::mutex> guard(target.lock);
        if (!target.changed.wait_for(guard, std::chrono::milliseconds(kObjectWaitMs), [&] { return target.done; })) {
            report.problems.push_back("no end for restored object " + browsed[i].name);
            break;
        }
        if (target.failed)
            report.problems.push_back(browsed[i].name + ": " + target.why);
        else
            ++report.restored;
        if (options.streamBytes > 0 && target.position != options.streamBytes)
            report.problems.push_back("stream item came back with " + std::to_string(target.position) + " bytes");
        restoredBytes += target.received;
        restoreProgress.update(i + 1, browsed.size(), restoredBytes);
    }
    report.restoreSeconds = now() - restoreStart;
    restoreProgress.update(report.restored, browsed.size(), restoredBytes, true);
    restoreProgress.finish();
    if (YWOB_EndStream(stream, &error) != 0)
        report.problems.push_back("YWOB_EndStream (restore): " + errorText(error));
    if (YWOB_EndJob(job, &error, 0) != 0)
        report.problems.push_back("YWOB_EndJob (restore): " + errorText(error));

    // Every byte compared with its source.
    if (options.streamBytes > 0) {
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
    for (const std::string& problem : proxy.errors())
        report.problems.push_back("proxy: " + problem);
    return report.problems.empty();
}

void Print(const Options& options, const Report& report, FILE* out)
{
    const double mb = static_cast<double>(report.bytes) / 1e6;
    fprintf(out, "Round trip through YWOB_* against the test proxy on 127.0.0.1\n");
    fprintf(out, "  pre-pipeline     compression %s, dedupe %s%s\n", options.compress ? "on" : "off",
            options.dedupe ? "on" : "off", report.pipelineUsed ? "" : " (not used)");
    if (options.streamBytes > 0)
        fprintf(out, "  items            1 stream of mixed data\n");
    else
        fprintf(out, "  items            %zu files and %zu folders from %s\n", report.files, report.folders,
                report.sourceFolder.c_str());
    fprintf(out, "  bytes            %s (%llu)\n", HumanBytes(report.bytes).c_str(),
            static_cast<unsigned long long>(report.bytes));
    fprintf(out, "  bytes on wire    %s on the stream connections\n", HumanBytes(report.wireBytes).c_str());
    if (report.pipelineUsed) {
        const uint64_t unique = report.bytes > report.dedupedBytes ? report.bytes - report.dedupedBytes : 0;
        fprintf(out, "  dedupe           %s found again, ratio %.2f : 1\n", HumanBytes(report.dedupedBytes).c_str(),
                unique > 0 ? static_cast<double>(report.bytes) / static_cast<double>(unique) : 0.0);
        fprintf(out, "  compression      %s carried for %s of new data, ratio %.2f : 1\n",
                HumanBytes(report.carriedBytes).c_str(), HumanBytes(unique).c_str(),
                report.carriedBytes > 0 ? static_cast<double>(unique) / static_cast<double>(report.carriedBytes) : 0.0);
    }
    fprintf(out, "  backup           %.2f s, %.1f MB/s\n", report.backupSeconds,
            report.backupSeconds > 0 ? mb / report.backupSeconds : 0.0);
    fprintf(out, "  browse           %zu items listed\n", report.browsed);
    fprintf(out, "  restore          %zu objects in %.2f s, %.1f MB/s\n", report.restored, report.restoreSeconds,
            report.restoreSeconds > 0 ? mb / report.restoreSeconds : 0.0);
    fprintf(out, "  compared         %zu items, every byte\n", report.compared);
    if (report.problems.empty()) {
        fprintf(out, "  result           OK\n");
    } else {
        fprintf(out, "  result           FAILED (%zu problems)\n", report.problems.size());
        for (size_t i = 0; i < report.problems.size() && i < 20; ++i)
            fprintf(out, "    %s\n", report.problems[i].c_str());
    }
}

} // namespace roundtrip
