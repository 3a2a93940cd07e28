// The test tunnel daemon for manual runs: prints its ports and serves until stdin closes.
#include <cstdio>
#include <unistd.h>

#include "peers/TestTunnelDaemon.h"

int main()
{
    ywpeer::TestTunnelDaemon daemon;
    if (!daemon.start()) {
        fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    printf("IPv4 port %d, IPv6 port %d; close stdin to stop\n", daemon.port4(), daemon.port6());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    daemon.stop();
    return 0;
}
