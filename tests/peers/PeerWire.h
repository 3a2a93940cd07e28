#pragma once
// Message framing of the pre-pipeline peers over a plain descriptor: whole messages in and
// out, with bounded waits so that a stopping peer never hangs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "message/ClProxyMsg.h"

namespace ywpeer {

enum class WireStatus { Ok, Closed, Stopped, BadMessage };

// Reads one whole message: the header, a body of at most maxBody bytes, then the factory's
// object. Waits in short polls while stop is clear. bytes gets the wire form when given.
WireStatus readWireMessage(int fd, const std::atomic<bool>& stop, uint32_t maxBody, std::unique_ptr<ClProxyMsg>& out,
                           uint16_t& type, std::vector<unsigned char>* bytes = nullptr);
// Reads exactly length bytes.
WireStatus readWireExact(int fd, const std::atomic<bool>& stop, void* buffer, size_t length);
bool writeWireMessage(int fd, ClProxyMsg& message);
bool writeWireAll(int fd, const void* bytes, size_t length);

// A TCP listener on 127.0.0.1 at a kernel-chosen port; -1 on failure.
int listenOnLoopbackPort(uint16_t& port);
// Waits up to timeoutMs for a connection; -1 when none came.
int acceptWithin(int listenFd, int timeoutMs);

} // namespace ywpeer
