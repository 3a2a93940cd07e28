/*
 * Keeps, per thread, a linked stack of the callbacks now running, so that a call made from inside
 * one can tell what it must not end. Each frame lives on the C++ stack and links to the one
 * outside it; the queries walk from the innermost outwards. No lock is needed, because a thread
 * sees only its own frames.
 */
#include "openbackup/YWOBReentry.h"

#include "openbackup/YWOBErrors.h"
#include "openbackup/YWOB_hJob.h"
#include "openbackup/YWOB_hStream.h"

namespace YWOB {

namespace {

thread_local CallbackFrame* t_pInnermost = nullptr;

} // namespace

// The job is taken from the stream and the session from the job, so the members must stay declared
// in that order.
CallbackFrame::CallbackFrame(YWOB_hStream* stream, Kind kind)
    : m_pStream(stream), m_pJob(stream != nullptr ? stream->job() : nullptr),
      m_pSession(m_pJob != nullptr ? m_pJob->getSession() : nullptr), m_eKind(kind), m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

CallbackFrame::CallbackFrame(YWOB_hJob* job, Kind kind)
    : m_pStream(nullptr), m_pJob(job), m_pSession(job != nullptr ? job->getSession() : nullptr), m_eKind(kind),
      m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

// Frames must end in reverse order of their making on the same thread, as scoped objects do.
CallbackFrame::~CallbackFrame()
{
    t_pInnermost = m_pOuter;
}

// Frames of kind RESTORE_END do not count, but the walk goes on past them to outer ones.
bool CallbackFrame::endingOwnStream(const YWOB_hStream* stream)
{
    for (const CallbackFrame* frame = t_pInnermost; frame != nullptr; frame = frame->m_pOuter)
        if (frame->m_pStream == stream && frame->m_eKind != RESTORE_END)
            return true;
    return false;
}

// Unlike for a stream, RESTORE_END counts here too.
bool CallbackFrame::endingOwnJob(const YWOB_hJob* job)
{
    for (const CallbackFrame* frame = t_pInnermost; frame != nullptr; frame = frame->m_pOuter)
        if (frame->m_pJob == job)
            return true;
    return false;
}

bool CallbackFrame::endingOwnSession(const YWOB_session_t* session)
{
    for (const CallbackFrame* frame = t_pInnermost; frame != nullptr; frame = frame->m_pOuter)
        if (frame->m_pSession == session)
            return true;
    return false;
}

bool CallbackFrame::pullingItemOf(const YWOB_hStream* stream)
{
    for (const CallbackFrame* frame = t_pInnermost; frame != nullptr; frame = frame->m_pOuter)
        if (frame->m_pStream == stream && frame->m_eKind == BACKUP_PULL)
            return true;
    return false;
}

CZeError ownCallbackError(const FXCodeLocation& location, const char* what)
{
    return interfaceError(location, ERR_OWN_CALLBACK, what);
}

} // namespace YWOB
