#pragma once
// Message framing of the pre-pipeline peers over a plain descriptor: whole messages in and
// out, with bounded waits so that a stopping peer never hangs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "message/ClProxyMsg.h"

class ClBlobMsg;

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

// Messages gathered for one write, in order: each message's wire form as its own serialization
// makes it, except that a blob's bytes are not copied but written from where they are (they
// must stay there until the write). A batch is meant to be cleared and filled again: its
// buffers keep their room.
class WireBatch {
public:
    // The whole message, serialized into the batch. False (the batch unchanged) when it does
    // not serialize.
    bool add(ClProxyMsg& message);
    // A blob message: its header and length, then its bytes in place.
    bool addBlob(ClBlobMsg& message);
    bool addBlob(ClProxyMsgType type, const void* bytes, uint32_t size);
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear();
    // The batch's bytes in one block.
    std::vector<unsigned char> bytes() const;

private:
    friend bool writeWireBatch(int fd, const WireBatch& batch);
    // A run of bytes: in m_own at offset (bytes null), or the caller's.
    struct Piece {
        const unsigned char* bytes;
        size_t offset;
        size_t length;
    };
    void addOwn(size_t offset, size_t length);

    std::vector<unsigned char> m_own;
    std::vector<Piece> m_pieces;
    size_t m_size = 0;
};

// Writes the whole batch, as few system calls as the socket allows.
bool writeWireBatch(int fd, const WireBatch& batch);

// A TCP listener on 127.0.0.1 at a kernel-chosen port; -1 on failure.
int listenOnLoopbackPort(uint16_t& port);
// Waits up to timeoutMs for a connection; -1 when none came.
int acceptWithin(int listenFd, int timeoutMs);

} // namespace ywpeer
