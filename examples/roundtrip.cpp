// The product's main road in one program: starts the test backup proxy on loopback in a process
// of its own (this program again, storing what it receives in a temporary folder on disk),
// backs up a folder (or a generated set of files) through the YWOB_* interface with the
// pre-pipeline on, browses what was backed up, restores it into a temporary folder and compares
// every byte. The backup figures are the client's alone.
//
//   roundtrip [--bytes SIZE | --small] [--stream SIZE] [--streams N] [--window N] [--no-compress]
//             [--no-dedupe] [--keep] [--quiet] [FOLDER]
//
// SIZE takes the suffixes K, M and G (powers of 1024).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RoundTrip.h"
#include "peers/ProxyProcess.h"

namespace {

bool parseSize(const char* text, uint64_t& value)
{
    char* end = nullptr;
    const unsigned long long number = strtoull(text, &end, 10);
    if (end == text)
        return false;
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k')
        scale = 1ull << 10;
    else if (*end == 'M' || *end == 'm')
        scale = 1ull << 20;
    else if (*end == 'G' || *end == 'g')
        scale = 1ull << 30;
    else if (*end != '\0')
        return false;
    if (scale != 1 && end[1] != '\0')
        return false;
    value = number * scale;
    return true;
}

int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--bytes SIZE | --small] [--stream SIZE] [--streams N] [--window N] [--no-compress]"
            " [--no-dedupe] [--keep] [--quiet] [FOLDER]\n"
            "  FOLDER         back up this folder (default: a generated set of files)\n"
            "  --bytes SIZE   size of the generated set (default 256M)\n"
            "  --small        instead, a generated set of 20,000 files of 4 KiB\n"
            "  --stream SIZE  instead of files, SIZE bytes of mixed data (one item per stream)\n"
            "  --streams N    back up and restore through N parallel streams of one job each (default 1,\n"
            "                 at most 64)\n"
            "  --window N     restore requests in flight at most (default 64, at most 4096)\n"
            "  --keep         keep the generated, restored and proxy-store folders\n",
            program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], ywpeer::kServeBackupProxyArgument) == 0)
        return ywpeer::ServeBackupProxy(argc, argv);
    roundtrip::Options options;
    options.progress = isatty(STDERR_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--bytes" || arg == "--stream") && i + 1 < argc) {
            uint64_t value = 0;
            if (!parseSize(argv[++i], value))
                return usage(argv[0]);
            (arg == "--bytes" ? options.generateBytes : options.streamBytes) = value;
        } else if ((arg == "--streams" || arg == "--window") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || n < 1 || n > (arg == "--streams" ? 64u : 4096u))
                return usage(argv[0]);
            (arg == "--streams" ? options.streams : options.restoreWindow) = static_cast<unsigned>(n);
        } else if (arg == "--small") {
            options.smallFiles = 20000;
            options.smallFileBytes = 4096;
        } else if (arg == "--no-compress") {
            options.compress = false;
        } else if (arg == "--no-dedupe") {
            options.dedupe = false;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--quiet") {
            options.progress = false;
        } else if (!arg.empty() && arg[0] != '-' && options.source.empty()) {
            options.source = arg;
        } else {
            return usage(argv[0]);
        }
    }
    std::string why;
    if (!options.source.empty() && !roundtrip::CheckSource(options.source, why)) {
        fprintf(stderr, "roundtrip: %s\n", why.c_str());
        return 1;
    }
    options.proxyProgram = ywpeer::ThisProgram(why);
    if (options.proxyProgram.empty()) {
        fprintf(stderr, "roundtrip: %s\n", why.c_str());
        return 1;
    }
    roundtrip::Report report;
    const bool ok = roundtrip::Run(options, report);
    roundtrip::Print(options, report, stdout);
    return ok ? 0 : 1;
}
