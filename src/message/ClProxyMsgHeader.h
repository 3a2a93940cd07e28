#pragma once
#include <cstdint>

#include "message/ClProxyMsgType.h"

constexpr uint32_t CL_PROXY_MSG_MAGIC = 0xDEAFDEAD;

// The 16-byte message header, held in host order. On the wire: magic (u32), type (u16),
// reserved1 (u16), msgSize (u32, the body's size only), reserved2 (u32), all big-endian.
struct ClProxyMsgHeader {
    uint32_t magic = 0;
    ClProxyMsgType type = CL_MSG_NONE;
    uint16_t reserved1 = 0;
    uint32_t msgSize = 0;
    uint32_t reserved2 = 0;
};
