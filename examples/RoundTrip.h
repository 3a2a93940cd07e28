#pragma once
// One backup, browse and restore round trip through the YWOB_* interface against the test
// backup proxy on loopback, with every restored byte compared with its source.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace roundtrip {

struct Options {
    // The folder to back up. Empty: a generated set of files of generateBytes.
    std::string source;
    uint64_t generateBytes = 256ull << 20;
    // Instead: a generated set of this many files of smallFileBytes each.
    size_t smallFiles = 0;
    uint64_t smallFileBytes = 4096;
    uint32_t seed = 1;
    // Instead of files: one item of this many bytes of mixed data, made and compared on the fly
    // (nothing on disk).
    uint64_t streamBytes = 0;
    // The pre-pipeline the proxy asks for.
    bool compress = true;
    bool dedupe = true;
    // Bytes per YWOB_SendData call.
    uint32_t sendChunk = 1u << 20;
    // A progress line on standard error, at most once a second.
    bool progress = false;
    // Keep the generated, restored and proxy-store folders.
    bool keep = false;
    // Streams of the backup job, each sent from a thread of its own; the items are split
    // among them (a stream item is cut into one item per stream). The restore job has as many
    // streams; the proxy chooses the stream of each object.
    unsigned streams = 1;
    // Restore requests asked for and not yet ended, at most: the next request goes once the
    // proxy has accepted the last one, while the objects come in.
    unsigned restoreWindow = 64;
    // A program that serves the proxy in a process of its own (see ywpeer::ServeBackupProxy);
    // empty: the proxy runs inside this process.
    std::string proxyProgram;
    // Only the backup (its figures), no browse, restore or comparison: the benchmark's run.
    bool backupOnly = false;
};

struct Report {
    size_t files = 0;
    size_t folders = 0;
    uint64_t bytes = 0;        // data bytes backed up
    uint64_t wireBytes = 0;    // bytes the client wrote on its stream connections
    uint64_t carriedBytes = 0; // data bytes carried by pipeline blocks
    uint64_t dedupedBytes = 0; // data bytes the proxy rebuilt from blocks it already had
    bool pipelineUsed = false;
    double backupSeconds = 0;
    double backupCpuSeconds = 0; // this process's processor time during the backup
    // Each sender thread's processor time over its own wall time, from its first item to the
    // end of its stream.
    std::vector<double> senderBusy;
    // The proxy's processor time during the backup, when it runs in a process of its own.
    double proxyBackupCpuSeconds = 0;
    double restoreSeconds = 0;
    double restoreCpuSeconds = 0; // this process's processor time during the restore
    unsigned streams = 1;
    bool proxyInOwnProcess = false;
    long peakResidentKiB = 0;      // this process
    long proxyPeakResidentKiB = 0; // the proxy's process
    size_t browsed = 0;
    size_t restored = 0;
    size_t compared = 0;
    std::string sourceFolder;
    std::string restoreFolder;
    std::string storeFolder; // where the proxy kept what it received
    std::vector<std::string> problems; // empty after a good round trip
};

// Whether a folder can be backed up: it exists, is a folder and can be listed. Run checks it
// before it opens anything.
bool CheckSource(const std::string& folder, std::string& why);

// Runs the whole round trip; true when every item came back byte for byte.
bool Run(const Options& options, Report& report);
void Print(const Options& options, const Report& report, FILE* out);

// The bytes of the stream item at a position: blocks of 64 KiB that are zero, text-like,
// random, or a repeat of an earlier block, each a function of (seed, block index) alone.
void StreamBytes(uint32_t seed, uint64_t offset, unsigned char* out, size_t length);

} // namespace roundtrip
