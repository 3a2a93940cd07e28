// The test event-manager peer for manual runs: listens on 127.0.0.1 (8401 unless a port is given),
// plays the accepting side of the login for one connection at a time and prints what arrives.
//   yw_testevmgr_run [port] [--no-challenge]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peers/EventManagerPeer.h"

namespace {

// Types not listed give an empty string rather than null, so print can pass the result straight to
// %s.
const char* kindName(uint32_t type)
{
    switch (type) {
    case 7: return "MsgCDRBegin";
    case 8: return "MsgCDREnd";
    case 9: return "MsgCDRData";
    case 33: return "MsgJobProgress";
    case 9222: return "MsgEvent";
    default: return "";
    }
}

void print(const evpeer::PeerRecord& r, const evpeer::PeerMessage& m)
{
    // The number is the header's raw 32-bit type, while the name is looked up from the decoded
    // msgType.
    printf("  type %u %s, %u bytes", m.type, kindName(r.msgType), m.size);
    if (r.wellFormed)
        printf(", job %llu, CDR type %u", static_cast<unsigned long long>(r.jobId), r.cdrType);
    printf("\n");
    for (const evpeer::PeerElement& e : r.elements)
        printf("    element %u, %u bytes\n", e.type, e.length);
    if (r.msgType == 8 && r.wellFormed)
        printf("    error flag %u, buffered %u, status %u\n", r.errorFlag, r.buffered, r.status);
}

} // namespace

int main(int argc, char** argv)
{
    uint16_t port = 8401;
    evpeer::LoginOptions options;
    // Any argument other than the flag is taken as the port, and the last one wins. Text that atoi
    // cannot read gives 0, which lets the kernel choose, so the line printed below asks the peer
    // for its port.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-challenge") == 0)
            options.mode = evpeer::LoginOptions::NoChallenge;
        else
            port = static_cast<uint16_t>(atoi(argv[i]));
    }
    for (;;) {
        // Each round builds a new peer, so the login result and the recorded frames start empty
        // for every connection.
        evpeer::EventManagerPeer peer;
        if (!peer.listen(port)) {
            fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
            return 1;
        }
        printf("listening on 127.0.0.1:%u\n", peer.port());
        // Stdout is block-buffered when piped, so without the flush a script waiting for this line
        // would not see it.
        fflush(stdout);
        peer.serveLogin(options);
        // 24 hours are 86,400,000 ms, which still fits an int.
        const evpeer::LoginResult login = peer.waitLogin(24 * 3600 * 1000);
        if (login.error == "no connection")
            continue;
        printf("login: %s; answer %s; application %u \"%s\", machine \"%s\"%s\n",
               login.error.empty() ? "complete" : login.error.c_str(), login.answerOk ? "right" : "wrong",
               login.appType, login.appName.c_str(), login.machine.c_str(), login.hasIds ? ", with ids" : "");
        // Counts the frames already printed. messages() returns the whole recording each time, so
        // with 3 shown the loop waits for a fourth and, if 6 have arrived by then, prints indexes
        // 3 to 5.
        size_t shown = 0;
        // Prints what arrives until the connection ends.
        while (peer.waitForMessages(shown + 1, 24 * 3600 * 1000)) {
            const std::vector<evpeer::PeerMessage> all = peer.messages();
            for (; shown < all.size(); ++shown)
                print(evpeer::decodeRecord(all[shown]), all[shown]);
            fflush(stdout);
        }
        printf("connection ended\n");
    }
}
