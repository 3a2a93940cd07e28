// libFuzzer target: the event-manager reader over a socket pair fed outside bytes. The first
// byte picks the receive buffer's capacity; the rest arrives on the stream, which then ends, so
// every read ends at once.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "events/EvSocket.h"
#include "net/CZeSocket.h"

namespace {

bool feed(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t rc = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (rc <= 0)
            return false;
        done += static_cast<size_t>(rc);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A registry of its own, never the machine's.
    char root[] = "/tmp/ywfuzzreg.XXXXXX";
    if (mkdtemp(root) != nullptr)
        setenv("YWREG", root, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 60000)
        return 0;
    const uint32_t capacities[] = {0, 1, 8, 16, 100, 4096, 65536};
    const uint32_t capacity = capacities[data[0] % 7];
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    int sndbuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    if (!feed(fds[1], data + 1, size - 1)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::shutdown(fds[1], SHUT_WR);
    CZeSocket socket;
    socket.AttachConnectedSocket(fds[0]);
    EvSocket ev;
    std::vector<unsigned char> buffer(capacity == 0 ? 1 : capacity);
    for (int i = 0; i < 64; ++i) {
        uint32_t type = 0;
        uint32_t room = capacity;
        if (!ev.myRead(socket, &type, buffer.data(), &room, 1))
            break;
        if (room > capacity)
            abort();
    }
    socket.Close();
    ::close(fds[1]);
    return 0;
}
