/*
 * Implements the shared state of the data entities: one monitor guards the current object, the
 * error record and the waiting marks, and two events wake the reader and the writer. A side looks
 * at the state, marks itself waiting and lets go of the monitor in one step, so a change made by
 * the other side afterwards finds the mark and signals the event. The stream side uses the write
 * event to wait for an opener's object too.
 */
#include "wrapper/YWClientEntity.h"

#include <cstring>

// A capacity of 0 or less still allocates one byte, but m_capacity keeps the given value, so such
// a buffer has no room to fill.
YWBuffer::YWBuffer(int32_t capacity) : m_data(new char[capacity > 0 ? capacity : 1]()), m_capacity(capacity) {}

void YWBuffer::reset()
{
    m_dataSize = 0;
    m_dataRead = 0;
    m_state = BUFFER_EMPTY;
    m_sequence = NO_SEQUENCE;
}

void YWObject::reset()
{
    m_closed = false;
    m_state = 0;
    m_name.clear();
    m_identifier.clear();
    m_metadata.clear();
}

YWClientEntity::YWClientEntity(OperationType operation)
    : m_operation(operation), m_monitor(std::make_shared<YwMonitor>())
{
}

YWClientEntity::~YWClientEntity() {}

int YWClientEntity::initialize(CCommandLineArguments&)
{
    return 0;
}

bool YWClientEntity::waitHeld(bool reader, unsigned long ms)
{
    const std::shared_ptr<YwEvent>& event = reader ? m_readEvent : m_writeEvent;
    // Without an event the wait ends at once, with the monitor never released.
    if (!event)
        return false;
    // Wake the other side first, so both never wait on each other.
    if (reader ? m_writerWaiting : m_readerWaiting)
        (reader ? m_writeEvent : m_readEvent)->set();
    bool& mark = reader ? m_readerWaiting : m_writerWaiting;
    mark = true;
    // The monitor can be entered more than once by its owner, so every level is left; with depth
    // 2, leaving once would keep the other side locked out for the whole wait.
    const int depth = m_monitor->getHandle()->getEntryCount();
    for (int i = 0; i < depth; ++i)
        m_monitor->leave();
    // The event is auto-reset and keeps a signal given after the mark was set.
    const bool signalled = event->wait(ms);
    for (int i = 0; i < depth; ++i)
        m_monitor->enter();
    // Cleared only once the monitor is held again. A signal given between a time-out and this
    // point stays latched and ends the next wait early, so callers look at the state again after
    // each wait.
    mark = false;
    return signalled;
}

bool YWClientEntity::waitReadEventHeld(unsigned long ms)
{
    return waitHeld(true, ms);
}

bool YWClientEntity::waitWriteEventHeld(unsigned long ms)
{
    return waitHeld(false, ms);
}

bool YWClientEntity::setReadEventHeld()
{
    // With no reader marked waiting the signal is dropped, not stored; change the state first,
    // under the same hold.
    if (!m_readEvent || !m_readerWaiting)
        return false;
    m_readEvent->set();
    return true;
}

bool YWClientEntity::setWriteEventHeld()
{
    if (!m_writeEvent || !m_writerWaiting)
        return false;
    m_writeEvent->set();
    return true;
}

bool YWClientEntity::waitReadEvent(unsigned long ms)
{
    Hold hold(*this);
    return waitReadEventHeld(ms);
}

bool YWClientEntity::setReadEvent()
{
    Hold hold(*this);
    return setReadEventHeld();
}

bool YWClientEntity::waitWriteEvent(unsigned long ms)
{
    Hold hold(*this);
    return waitWriteEventHeld(ms);
}

bool YWClientEntity::setWriteEvent()
{
    Hold hold(*this);
    return setWriteEventHeld();
}

bool YWClientEntity::isWriteThreadWaiting()
{
    Hold hold(*this);
    return m_writerWaiting;
}

// Returns true once per hand-over. After a time-out m_openWaiting stays set, so an opener can
// still hand over between two calls, and the next call takes it without waiting.
bool YWClientEntity::waitForOpen(unsigned long ms)
{
    Hold hold(*this);
    if (!m_openNotified) {
        if (!m_openWaiting) {
            m_openWaiting = true;
            // An opener waiting for the stream side to be ready takes the open now.
            m_monitor->broadcast();
        }
        waitWriteEventHeld(ms);
        if (!m_openNotified)
            return false;
    }
    m_openNotified = false;
    m_openWaiting = false;
    return true;
}

void YWClientEntity::stopWaitingForOpen()
{
    Hold hold(*this);
    // An open already notified is not withdrawn here.
    m_openWaiting = false;
}

std::shared_ptr<YWObject> YWClientEntity::getCurrentBackupEntity()
{
    Hold hold(*this);
    return m_object;
}

bool YWClientEntity::isCurrentObjectClosed()
{
    Hold hold(*this);
    return m_object && m_object->m_closed;
}

bool YWClientEntity::updateCurrentObject(const std::function<void(YWObject&)>& change)
{
    Hold hold(*this);
    if (!m_object)
        return false;
    // Runs with the monitor held, so a slow change holds up both sides.
    change(*m_object);
    return true;
}

void YWClientEntity::setError(int32_t code, const std::string& text)
{
    Hold hold(*this);
    if (m_errorCode != 0)
        return;
    m_errorCode = code;
    m_errorText = text;
}

void YWClientEntity::clearError()
{
    Hold hold(*this);
    m_errorCode = 0;
    m_errorText.clear();
}

void YWClientEntity::resetError()
{
    clearError();
}

bool YWClientEntity::isError()
{
    return getErrorCode() != 0;
}

int32_t YWClientEntity::getErrorCode()
{
    Hold hold(*this);
    return m_errorCode;
}

std::string YWClientEntity::getErrorStr()
{
    Hold hold(*this);
    return m_errorText;
}

// Looks at the sequence only, not the state; NO_SEQUENCE is the largest value, so unnumbered
// buffers sort last.
bool YWClientEntity::sortBySeqAndWritten(const std::shared_ptr<YWBuffer>& a, const std::shared_ptr<YWBuffer>& b)
{
    return a->m_sequence < b->m_sequence;
}
