// libFuzzer target: both sides of the event-manager login fed outside bytes. The first byte
// picks the side: even, the connecting side reads the input as its first message; odd, the
// accepting side sends its challenge and reads the input as the answer. The stream ends after
// the input, so no read waits.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "events/EvAuthentication.h"
#include "events/EventsTestHooks.h"
#include "net/CZeSocket.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/ywfuzzreg.XXXXXX";
    if (mkdtemp(root) != nullptr)
        setenv("YWREG", root, 1);
    evtesthooks::setChallengeSeconds(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t done = 1;
    while (done < size) {
        const ssize_t rc = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
        if (rc <= 0)
            break;
        done += static_cast<size_t>(rc);
    }
    ::shutdown(fds[1], SHUT_WR);
    CZeSocket socket;
    socket.AttachConnectedSocket(fds[0]);
    EvAuthentication login;
    if (data[0] % 2 == 0)
        login.authenticateAppClnt(socket, "app", 2, "host", 1, 2, 3);
    else
        login.challenge(socket);
    socket.Close();
    ::close(fds[1]);
    return 0;
}
