#pragma once
// What a caller's callback is running on this thread, so that a call it makes back into the
// interface can be refused when it would end or replace what the callback's caller still uses.
// Each callback the library runs (a restore callback on a stream's restore thread, a pull
// callback of an item inside YWOB_SendItem, the report callback on a stream's item) is framed with the stream, job and session it
// belongs to; frames nest on the thread that runs them. Internal to the client interface.
#include "core/CZeError.h"
#include "core/FXCodeLocation.h"

class YWOB_session_t;
class YWOB_hJob;
class YWOB_hStream;

namespace YWOB {

class CallbackFrame {
public:
    enum Kind {
        RESTORE,     // onHeader, onData, onMetadata of a restored object
        RESTORE_END, // onEof: it may end its own stream, which is parked until its thread is joined
        BACKUP_PULL, // getData, getMetadata, onGuidAssigned of an item being sent
        REPORT,      // the report callback telling of a failure of the stream's items
    };
    // Frames a callback of the stream (its job and session taken from it) on this thread.
    CallbackFrame(YWOB_hStream* stream, Kind kind);
    // Frames a callback of the job (and its session) run for none of its streams.
    CallbackFrame(YWOB_hJob* job, Kind kind);
    ~CallbackFrame();
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;

    // Whether a callback running on this thread belongs to the handle (its own stream, that
    // stream's job, that job's session).
    static bool endingOwnStream(const YWOB_hStream* stream);
    static bool endingOwnJob(const YWOB_hJob* job);
    static bool endingOwnSession(const YWOB_session_t* session);
    // Whether a pull callback of an item of this stream runs on this thread.
    static bool pullingItemOf(const YWOB_hStream* stream);

private:
    YWOB_hStream* m_pStream;
    YWOB_hJob* m_pJob;
    YWOB_session_t* m_pSession;
    Kind m_eKind;
    CallbackFrame* m_pOuter;
};

// The refusal of an end from its own callback: 0x2022 with what is refused ("Stream", "Job",
// "Session").
CZeError ownCallbackError(const FXCodeLocation& location, const char* what);

} // namespace YWOB
