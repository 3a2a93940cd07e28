#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "YWOB.h"
#include "core/CDisplayEnumBase.h"
#include "core/CZeError.h"
#include "core/FXCodeLocation.h"

// An error handle of the C interface: a heap copy of an error value (it shares the items of
// the error it was copied from). Made by YWOB::assignError, released by YWOB_FreeError.
class YWOB_hError : public CZeError {
public:
    explicit YWOB_hError(const CZeError& error) : CZeError(error) {}
};

// The error-report callback of the interface; the last open call sets it (threads that open
// sessions of their own may do so at once).
extern std::atomic<reportError_f> reportErrorCallBack;

namespace YWOB {

// The interface's own error codes, carried as integer-kind errors (0xEDDD0000 | code).
enum ERR_ENUM : int32_t {
    ERR_UNKNOWN = 0x2000,
    ERR_CERTIFICATE_NULL = 0x2001,
    ERR_SESSION_NULL = 0x2002,
    ERR_SESSION_INVALID = 0x2003,
    ERR_OUT_OF_MEMORY = 0x2004,
    ERR_JOB_NULL = 0x2005,
    ERR_JOB_INVALID = 0x2006,
    ERR_JOB_ID_NULL = 0x2007,
    ERR_JOB_RUNNING = 0x2008,
    ERR_JOB_MISMATCH = 0x2009,
    ERR_STREAM_NULL = 0x200a,
    ERR_STREAM_INVALID = 0x200b,
    ERR_JOB_NOT_STARTED = 0x200c,
    ERR_EMPTY = 0x200d,
    ERR_ITEM_EXCEPTION = 0x200e,
    ERR_GET_METADATA = 0x2010,
    ERR_ITEM_NULL = 0x2011,
    ERR_ITEM_NAME = 0x2012,
    ERR_OBJECT_NAME_NULL = 0x2013,
    ERR_DATA_NULL = 0x2014,
    ERR_DATA_SIZE = 0x2015,
    ERR_RESTORE_CALLBACKS_NULL = 0x2016,
    ERR_RESTORE_CALLBACKS_NOT_SET = 0x2017,
    ERR_RESTORE_REQUEST = 0x2018,
    ERR_ITEM_NOT_CLOSED = 0x2019,
    ERR_ITEM_MISMATCH = 0x201a,
    ERR_SERIALIZE = 0x201e,
    ERR_MESSAGE = 0x201f,
    ERR_NOT_INITIALIZED = 0x2021,
    // A stream, job or session ended from a callback that belongs to it.
    ERR_OWN_CALLBACK = 0x2022,
};

// Ids of the live-object counters.
enum CounterID : int32_t {
    COUNTER_ERROR = 0,   // "ZeError object"
    COUNTER_SESSION = 1, // "YWOB_session_t object"
    COUNTER_JOB = 2,     // "YWOB_hJob object"
    COUNTER_STREAM = 3,  // "YWOB_stream_t object"
    COUNTER_ITEM = 4,    // "YWOB_BackupItem object"
};

extern const char* const CounterNames[5];

// The code's table text (a printf format) followed by " (<code in decimal>)";
// "VALUE_NOT_FOUND (<code>)" for a code without a row.
std::string errorDescription(ERR_ENUM code);

// An interface error: the description used as the format of the remaining arguments (which
// must match the description's conversions; extra ones are ignored).
// The code is taken as int: an enum as the last named parameter before "..." is not portable.
CZeError interfaceError(const FXCodeLocation& location, int code, ...);
// An interface error whose text is a literal in place of the description.
CZeError interfaceErrorText(const FXCodeLocation& location, ERR_ENUM code, const char* text);

// Hands an error to the caller: logs a failure, fills the slot (when given) with a new handle,
// and calls the report callback (when set), for a success too.
void assignError(YWOB_hError** slot, const CZeError& error);

// The result rule of every entry point: 0 for a success, the interface code or the low 16
// bits of another integer-kind error, -1 otherwise.
int32_t resultOf(const CZeError& error);

void CounterCount(CounterID id, int32_t delta);
void CounterReset();
// One line per counter in ascending id order, then "=================", for the report
// callback (code 0) or, without one, to the log at level 4.
void CounterReport();

// The report callback runs on the thread of a YWOB_* call, never under a stream's lock nor on
// a restore thread: report lines wait in a process-wide queue until the outermost ReportScope
// of a caller's thread ends (the calls that end streams, jobs and sessions hold one) and are
// handed over there, in order.
class ReportScope {
public:
    ReportScope();
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
};
// Queues one line for the callback (or logs it at `logLevel` when there is none).
void ReportLater(int32_t code, const std::string& text, int logLevel);
// Hands the queued lines to the callback on this thread.
void DeliverReports();
// The count of an id, 0 when it has none (for tests and reports).
int32_t CounterValue(CounterID id);

} // namespace YWOB

extern const _DISPLAY_ENUM_INFO_TABLE s_dtYWOBErrorEnum[];
extern const _DISPLAY_ENUM_INFO_TABLE s_dtYWOBItemType[];

// Display enumeration of the interface error codes.
class EYWOBErrorEnum {
public:
    EYWOBErrorEnum(YWOB::ERR_ENUM value) : m_eValue(value) {}
    ~EYWOBErrorEnum() {}
    operator YWOB::ERR_ENUM() const { return m_eValue; }
    static std::string AsString(unsigned value);
    static std::wstring AsWstring(unsigned value);

private:
    YWOB::ERR_ENUM m_eValue;
};

// Display enumeration of the item types.
class EYWOBItemType {
public:
    EYWOBItemType(YWOB_ItemType value) : m_eValue(value) {}
    ~EYWOBItemType() {}
    operator YWOB_ItemType() const { return m_eValue; }
    static std::string AsString(unsigned value);
    static std::wstring AsWstring(unsigned value);

private:
    YWOB_ItemType m_eValue;
};
