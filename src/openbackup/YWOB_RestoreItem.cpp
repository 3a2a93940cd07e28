/*
 * Builds and checks the record of one requested object. init sorts the caller's text into name or
 * identifier, copies the callbacks and ends with isValid, so a record is usable only if init
 * succeeded.
 */
#include "openbackup/YWOB_RestoreItem.h"

#include <cstring>

#include "core/FXErrorUtil.h"
#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOBTestHooks.h"

YWOB_RestoreItem::YWOB_RestoreItem()
    : m_pContext(nullptr), m_uOffset(0), m_uLength(0), m_uMetadataId(0), m_state(PENDING), m_bInCallback(false),
      m_callbackThread()
{
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
}

// Runs when the last shared pointer goes; the probe hears only of accepted requests, with the
// number of end callbacks counted.
YWOB_RestoreItem::~YWOB_RestoreItem()
{
    if (YWOBProbes::EndsProbe probe = YWOBProbes::current().acceptedRequestGone.load())
        if (m_bAccepted)
            probe(m_nEnds.load());
}

CZeError YWOB_RestoreItem::init(void* context, const char* text, uint64_t offset, uint64_t length,
                                const YWOB_RestoreCallbackInfo_t* callbacks)
{
    m_pContext = context;
    const char* object = text != nullptr ? text : "";
    // "/a/b" and "C:x" are names, "4f2a" an identifier. The test for an empty text comes before
    // object[1] is read, which would lie past the terminator.
    const bool isName = object[0] == '/' || object[0] == '\\' || (object[0] != '\0' && object[1] == ':');
    if (isName)
        m_strName = object;
    else
        m_strIdentifier = object;
    m_uOffset = offset;
    m_uLength = length;
    m_uMetadataId = 0;
    // Copied by value, so the caller's structure need not outlive the call; null leaves every
    // callback unset, which isValid refuses.
    if (callbacks != nullptr)
        m_callbacks = *callbacks;
    else
        std::memset(&m_callbacks, 0, sizeof(m_callbacks));
    CZeError valid = isValid();
    if (valid.IsError())
        return ZE_PUSH(valid);
    return valid;
}

CZeError YWOB_RestoreItem::isValid()
{
    if (m_strName.empty() && m_strIdentifier.empty())
        return YWOB::interfaceErrorText(ZE_CODE_LOCATION, YWOB::ERR_ITEM_NAME, "Item name and guid are empty");
    // onEof is required because it tells the caller that the object ended; one of the other three
    // must be there to receive something.
    if (m_callbacks.onEof == nullptr ||
        (m_callbacks.onHeader == nullptr && m_callbacks.onMetadata == nullptr && m_callbacks.onData == nullptr))
        return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, YWOB::ERR_RESTORE_CALLBACKS_NOT_SET,
                                     "Item callback function are not set. AT least onEof(%p) and one of onHeader(%p), "
                                     "onMetadata(%p) or onData(%p) must be set.",
                                     reinterpret_cast<void*>(m_callbacks.onEof),
                                     reinterpret_cast<void*>(m_callbacks.onHeader),
                                     reinterpret_cast<void*>(m_callbacks.onMetadata),
                                     reinterpret_cast<void*>(m_callbacks.onData));
    return CZeError::Success();
}
