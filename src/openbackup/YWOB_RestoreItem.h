#pragma once
#include <cstdint>
#include <string>

#include "YWOB.h"
#include "core/CZeError.h"

// One object the caller asked to restore: its name or identifier, the part to restore, and the
// caller's context and callbacks. Held by shared pointer by the request call, the job's pending
// list and the stream whose object is in transfer. The identifier is replaced by the proxy's
// when the request is accepted, under the job lock.
class YWOB_RestoreItem {
public:
    YWOB_RestoreItem();
    virtual ~YWOB_RestoreItem();

    // A text that begins with "/" or "\" or whose second character is ":" is a name, any other
    // an identifier.
    CZeError init(void* context, const char* text, uint64_t offset, uint64_t length,
                  const YWOB_RestoreCallbackInfo_t* callbacks);
    // 0x2012 without name and identifier; 0x2017 without onEof or without all of onHeader,
    // onMetadata and onData.
    virtual CZeError isValid();

    void* context() const { return m_pContext; }
    const std::string& name() const { return m_strName; }
    const std::string& identifier() const { return m_strIdentifier; }
    void setIdentifier(const std::string& identifier) { m_strIdentifier = identifier; }
    uint64_t offset() const { return m_uOffset; }
    uint64_t length() const { return m_uLength; }
    uint32_t metadataId() const { return m_uMetadataId; }
    void setMetadataId(uint32_t id) { m_uMetadataId = id; }
    const YWOB_RestoreCallbackInfo_t& callbacks() const { return m_callbacks; }

private:
    void* m_pContext;
    std::string m_strName;
    std::string m_strIdentifier;
    uint64_t m_uOffset;
    uint64_t m_uLength;
    uint32_t m_uMetadataId;
    YWOB_RestoreCallbackInfo_t m_callbacks;
};
