#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "YWOB.h"
#include "core/CZeError.h"

// One object the caller asked to restore: its name or identifier, the part to restore, and the
// caller's context and callbacks. Held by shared pointer by the request call, the job's pending
// list and the stream whose object is in transfer. The identifier is replaced by the proxy's
// when the request is accepted, under the job lock.
//
// Its state and its running-callback mark are the job's, read and written under the job lock
// only (YWOB_hJob): a stream takes a pending record for the object it delivers, and a request
// that fails cancels its record, after which nothing of it is called back.
class YWOB_RestoreItem {
public:
    enum State {
        PENDING,    // listed, no stream delivers its object
        DELIVERING, // a stream delivers its object
        FINISHED,   // its object ended
        CANCELLED   // its request failed: no callback any more
    };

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

    // Under the job lock.
    State state() const { return m_state; }
    void setState(State state) { m_state = state; }
    // The proxy accepted the request at this moment: its object must come within the data
    // bound from here.
    bool accepted() const { return m_bAccepted; }
    std::chrono::steady_clock::time_point acceptedAt() const { return m_acceptedAt; }
    void setAccepted(std::chrono::steady_clock::time_point when)
    {
        m_bAccepted = true;
        m_acceptedAt = when;
    }
    // Its end callback was called (once per object end).
    void countEnd() { ++m_nEnds; }
    // Whether one of its callbacks runs now, and on which thread.
    bool inCallback() const { return m_bInCallback; }
    bool inCallbackOn(pthread_t thread) const { return m_bInCallback && pthread_equal(m_callbackThread, thread); }
    void setInCallback(bool running, pthread_t thread)
    {
        m_bInCallback = running;
        m_callbackThread = thread;
    }

private:
    void* m_pContext;
    std::string m_strName;
    std::string m_strIdentifier;
    uint64_t m_uOffset;
    uint64_t m_uLength;
    uint32_t m_uMetadataId;
    YWOB_RestoreCallbackInfo_t m_callbacks;
    State m_state;
    bool m_bInCallback;
    pthread_t m_callbackThread;
    bool m_bAccepted = false;
    std::chrono::steady_clock::time_point m_acceptedAt;
    std::atomic<int> m_nEnds{0};
};
