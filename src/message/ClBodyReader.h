#pragma once
#include <cstdint>

#include "message/ClProxySerializer.h"

// Reads body fields in order and stops at the first that is missing: the fields after it keep
// their values, and status() tells the first failure. Bodies that are read leniently ignore
// the status; those whose content decides success return it.
class ClBodyReader {
public:
    ClBodyReader(const char* buf, uint32_t bufSize, uint32_t& usedBufSize)
        : m_buf(buf), m_bufSize(bufSize), m_used(usedBufSize), m_status(CL_PROXY_STATUS_SUCCESS)
    {
    }

    template <typename T>
    ClBodyReader& operator()(T& value)
    {
        if (m_status == CL_PROXY_STATUS_SUCCESS)
            m_status = ClProxySerializer::deserialize(m_buf, m_bufSize, m_used, value);
        return *this;
    }

    // Records an outside status (e.g. a check of what was read); the first failure stays.
    void fail(int32_t status)
    {
        if (m_status == CL_PROXY_STATUS_SUCCESS)
            m_status = status;
    }

    bool ok() const { return m_status == CL_PROXY_STATUS_SUCCESS; }
    int32_t status() const { return m_status; }
    uint32_t remaining() const { return m_used < m_bufSize ? m_bufSize - m_used : 0; }

private:
    const char* m_buf;
    uint32_t m_bufSize;
    uint32_t& m_used;
    int32_t m_status;
};
