// The session library's one call that the event client makes: hand a record to the local
// communications daemon. Here the daemon is a spool file, so tests can read what was sent.
//
// Frame: type and size as 32-bit big-endian values, then the record's bytes as given.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool SendToYWD(unsigned long type, void* record, unsigned int size)
{
    const char* spool = getenv("YW_SESSION_SPOOL");
    if (spool == nullptr || spool[0] == '\0' || type > 0xFFFFFFFFul || (record == nullptr && size != 0))
        return false;
    std::vector<unsigned char> frame(8 + static_cast<size_t>(size));
    put32(frame.data(), static_cast<uint32_t>(type));
    put32(frame.data() + 4, size);
    if (size != 0)
        memcpy(frame.data() + 8, record, size);
    const int fd = open(spool, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One write per frame, so frames of concurrent callers do not interleave.
    ssize_t written;
    do {
        written = write(fd, frame.data(), frame.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(frame.size());
    if (close(fd) != 0)
        return false;
    return whole;
}
