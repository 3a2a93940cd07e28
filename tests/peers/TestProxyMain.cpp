// Runs the test proxy for manual tries: prints its port, serves until standard input ends or
// a signal comes, then prints what it received.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "peers/TestProxy.h"

namespace {

// A signal handler may portably write little more than a flag of this type, so onSignal sets it
// and main does the real work; volatile makes the loop read it again on each pass.
volatile std::sig_atomic_t s_stop = 0;

void onSignal(int) { s_stop = 1; }

void usage()
{
    std::fprintf(stderr, "usage: yw_testproxy_run [--raw] [--certificate PEM] [--trusted PEM] [--refuse-streams]\n"
                         "  --raw              no opening block and no certificate phrase on control connections\n"
                         "  --certificate PEM  certificate and key for the certificate exchange\n"
                         "  --trusted PEM      client certificates accepted (default: the certificate itself)\n"
                         "  --refuse-streams   answer every stream request with a refusal\n");
}

} // namespace

int main(int argc, char** argv)
{
    ywpeer::TestProxy::Options options;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value matches only when another argument follows, so a trailing
        // --trusted falls through to the usage text and exit code 2.
        const std::string arg = argv[i];
        if (arg == "--raw") {
            options.expectOpeningBlock = false;
            options.expectPhrase = false;
        } else if (arg == "--certificate" && i + 1 < argc) {
            options.certificateFile = argv[++i];
        } else if (arg == "--trusted" && i + 1 < argc) {
            options.trustedCertificates = argv[++i];
        } else if (arg == "--refuse-streams") {
            options.refuseStreams = true;
        } else {
            usage();
            return 2;
        }
    }
    ywpeer::TestProxy proxy(options);
    if (!proxy.start()) {
        std::fprintf(stderr, "cannot listen on the loopback address\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(proxy.port()));
    // Standard output to a pipe is block-buffered; without the flush a script waiting for the port
    // would not see it while the proxy serves.
    std::fflush(stdout);
    while (!s_stop) {
        // The 200 ms limit bounds how long a stop flag set just before the poll goes unnoticed. An
        // interrupted poll returns -1, which skips the read and leads back to the loop condition.
        struct pollfd p = {0, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[256];
            // The input itself is thrown away; 0 (end of input) or an error ends the loop.
            if (::read(0, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    // Stopping first joins the proxy's threads, so the records printed below are final.
    proxy.stop();
    for (const ywpeer::ConnectionRecord& c : proxy.connections()) {
        std::printf("connection %d (%s, stream %d): phrase '%s', certificates %s%s\n", c.index,
                    c.kind == ywpeer::ConnectionKind::Control ? "control" : "stream", c.streamId, c.phrase.c_str(),
                    c.certificatesOn ? (c.authenticated ? "accepted" : "refused") : "off",
                    c.authError.empty() ? "" : (" (" + c.authError + ")").c_str());
        for (const ywpeer::ReceivedMessage& m : c.messages)
            std::printf("  0x%04X body %u bytes\n", static_cast<unsigned>(m.type), m.bodySize);
    }
    return 0;
}
