/*
 * Turns interface error codes into texts and error objects, hands these to C callers, and keeps
 * object counts that can be reported. A failure is built by interfaceError from the table text,
 * then assignError logs it, stores a copy in the caller's slot and calls the report callback.
 * Counter lines go another way: while a callback is set, ReportLater queues them until a thread's
 * outermost ReportScope ends. The counter table and the queue have a mutex each, and neither is
 * held during a callback. An error in a slot belongs to the caller until YWOB_FreeError deletes it
 * and lowers the count.
 */
#include "openbackup/YWOBErrors.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "core/CreateDefaultLogWriter.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

// interfaceError uses these texts as format strings, so a change to a conversion such as %u or
// %lld has to be matched by the arguments at each call with that code. The narrow and wide texts
// of a row say the same and change together.
const _DISPLAY_ENUM_INFO_TABLE s_dtYWOBErrorEnum[] = {
    {0x2000, "Unknown error", L"Unknown error"},
    {0x2001, "Certificate argument is NULL", L"Certificate argument is NULL"},
    {0x2002, "Session argument is NULL", L"Session argument is NULL"},
    {0x2003, "Invalid session pointer", L"Invalid session pointer"},
    {0x2004, "Out of memory", L"Out of memory"},
    {0x2005, "Job handle argument is NULL", L"Job handle argument is NULL"},
    {0x2007, "Job id argument is NULL", L"Job id argument is NULL"},
    {0x2008, "Can't start a new job while another job (%u) is running.",
     L"Can't start a new job while another job (%u) is running."},
    {0x2009, "Job object does not match.", L"Job object does not match."},
    {0x200a, "Session handle argument is NULL", L"Session handle argument is NULL"},
    {0x200c, "Job is not started", L"Job is not started"},
    {0x200d, "", L""},
    {0x200e, "Exception caught while backing up Backup Item '%s'/'%s'. %s",
     L"Exception caught while backing up Backup Item '%s'/'%s'. %s"},
    {0x2010, "getMetadata failed", L"getMetadata failed"},
    {0x2011, "Item handle argument is NULL", L"Item handle argument is NULL"},
    {0x2012, "Item name is NULL or too long", L"Item name is NULL or too long"},
    {0x2014, "Data buffer is NULL", L"Data buffer is NULL"},
    {0x2015, "Data buffer size is invalid (%lld)", L"Data buffer size is invalid (%lld)"},
    {0x2019, "Previous backup item (%s) didn't closed", L"Previous backup item (%s) didn't closed"},
    {0x201a, "Backup item handler (%s) does not match currently open item handler (%s)",
     L"Backup item handler (%s) does not match currently open item handler (%s)"},
    {0x2021, "Calling method without initializing item", L"Calling method without initializing item"},
    {0x2022, "%s cannot be ended from its own callback", L"%s cannot be ended from its own callback"},
    {0, nullptr, nullptr},
};

// Here 0 is a real value as well as the number in the closing row; only the null texts tell the
// two apart.
const _DISPLAY_ENUM_INFO_TABLE s_dtYWOBItemType[] = {
    {0, "YWOB_ItemType_file", L"YWOB_ItemType_file"},
    {1, "YWOB_ItemType_container", L"YWOB_ItemType_container"},
    {2, "YWOB_ItemType_link", L"YWOB_ItemType_link"},
    {0, nullptr, nullptr},
};

std::string EYWOBErrorEnum::AsString(unsigned value)
{
    return CDisplayEnumBase::AsString(s_dtYWOBErrorEnum, value);
}

std::wstring EYWOBErrorEnum::AsWstring(unsigned value)
{
    return CDisplayEnumBase::AsWstring(s_dtYWOBErrorEnum, value);
}

std::string EYWOBItemType::AsString(unsigned value)
{
    return CDisplayEnumBase::AsString(s_dtYWOBItemType, value);
}

std::wstring EYWOBItemType::AsWstring(unsigned value)
{
    return CDisplayEnumBase::AsWstring(s_dtYWOBItemType, value);
}

namespace YWOB {

// CounterReport indexes this array directly with the counter id, so the order has to follow the
// ids from COUNTER_ERROR to COUNTER_ITEM.
const char* const CounterNames[5] = {"ZeError object", "YWOB_session_t object", "YWOB_hJob object",
                                     "YWOB_stream_t object", "YWOB_BackupItem object"};

namespace {

// Counts change on callers' threads and in stream destructors, which may run on a restore
// thread; the table keeps its own small lock. Both are never destroyed: sessions still open at
// unload report their counters after every function-local static is gone.
std::mutex& counterLock()
{
    static std::mutex* s_lock = new std::mutex;
    return *s_lock;
}

std::map<int32_t, int32_t>& counterTable()
{
    static std::map<int32_t, int32_t>* s_table = new std::map<int32_t, int32_t>;
    return *s_table;
}

} // namespace

std::string errorDescription(ERR_ENUM code)
{
    return EYWOBErrorEnum::AsString(static_cast<unsigned>(code));
}

// Code 0x2008 with the argument 7, for example, gives "Can't start a new job while another job (7)
// is running."
CZeError interfaceError(const FXCodeLocation& location, int code, ...)
{
    const std::string description = errorDescription(static_cast<ERR_ENUM>(code));
    std::string text;
    va_list args;
    // The last named parameter is an int because va_start is undefined for a type that default
    // argument promotion would change.
    va_start(args, code);
    // The descriptions are this file's own table; their conversions are the callers' contract.
    CZeError formatted = FXString::FormatArgList(text, description.c_str(), args);
    va_end(args);
    // If formatting fails, the raw description is used with its conversions unfilled, so the
    // caller still gets the right code.
    if (formatted.IsError())
        text = description;
    // The finished text is passed as an argument and not as the format, so a percent sign in an
    // item name is not expanded a second time.
    return FXErrorUtil::ErrorInt(location, code, "%s", text.c_str());
}

CZeError interfaceErrorText(const FXCodeLocation& location, ERR_ENUM code, const char* text)
{
    return FXErrorUtil::ErrorInt(location, code, "%s", text != nullptr ? text : "");
}

void assignError(YWOB_hError** slot, const CZeError& error)
{
    if (error.IsError())
        ZE_LOG(-1, "Error: %s", error.AsString().c_str());
    // A success is stored too, so a forwarded call always gives the caller an object to free. The
    // slot's old value is overwritten without being freed. If the allocation fails the slot
    // becomes null and nothing is counted.
    if (slot != nullptr) {
        *slot = new (std::nothrow) YWOB_hError(error);
        if (*slot != nullptr)
            CounterCount(COUNTER_ERROR, 1);
    }
    reportError_f callback = reportErrorCallBack;
    if (callback != nullptr) {
        // The callback gets only the low 16 bits, read as signed: 0x2001 stays 8193, while 0x18015
        // becomes -32747. resultOf returns the whole value.
        const int32_t code = static_cast<int16_t>(FXErrorUtil::GetInt(error) & 0xFFFF);
        callback(nullptr, code, error.AsString().c_str());
    }
}

int32_t resultOf(const CZeError& error)
{
    return FXErrorUtil::GetInt(error);
}

void CounterCount(CounterID id, int32_t delta)
{
    std::lock_guard<std::mutex> guard(counterLock());
    // An id seen for the first time starts at 0, so no counter has to be registered beforehand.
    counterTable()[id] += delta;
}

void CounterReset()
{
    std::lock_guard<std::mutex> guard(counterLock());
    counterTable().clear();
}

int32_t CounterValue(CounterID id)
{
    std::lock_guard<std::mutex> guard(counterLock());
    // Looked up with find because operator[] would insert a zero row, which CounterReport would
    // then list.
    std::map<int32_t, int32_t>::const_iterator it = counterTable().find(id);
    return it == counterTable().end() ? 0 : it->second;
}

void CounterReport()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(counterLock());
        for (std::map<int32_t, int32_t>::const_iterator it = counterTable().begin(); it != counterTable().end();
             ++it) {
            // The range test protects the index into CounterNames; a count under another id is
            // still reported, by its number.
            if (it->first >= COUNTER_ERROR && it->first <= COUNTER_ITEM)
                lines.push_back(FXString::Format("   %d - %s", it->second, CounterNames[it->first]));
            else
                lines.push_back(FXString::Format("   %d - Invalid ID %d", it->second, it->first));
        }
    }
    lines.push_back("=================");
    // Passed on after the counter lock is released, so logging and queueing never happen under it.
    for (size_t i = 0; i < lines.size(); ++i)
        ReportLater(0, lines[i], 4);
}

namespace {

struct PendingReport {
    int32_t code;
    std::string text;
};

std::mutex& reportLock()
{
    static std::mutex* s_lock = new std::mutex; // outlives every static that reports at unload
    return *s_lock;
}

std::vector<PendingReport>& pendingReports()
{
    static std::vector<PendingReport>* s_pending = new std::vector<PendingReport>;
    return *s_pending;
}

// The depth belongs to one thread but the queue to the whole process, so a scope ending on one
// thread also delivers lines queued by others.
thread_local int t_reportScopes = 0;

} // namespace

ReportScope::ReportScope() { ++t_reportScopes; }

ReportScope::~ReportScope()
{
    // With two nested scopes the inner end only lowers the depth from 2 to 1; the outer one
    // reaches 0 and delivers.
    if (--t_reportScopes == 0)
        DeliverReports();
}

// The log level counts only when no callback is set and the line is logged at once; a queued line
// doesn't keep it.
void ReportLater(int32_t code, const std::string& text, int logLevel)
{
    if (reportErrorCallBack == nullptr) {
        ZE_LOG(logLevel, "%s", text.c_str());
        return;
    }
    std::lock_guard<std::mutex> guard(reportLock());
    pendingReports().push_back(PendingReport{code, text});
}

void DeliverReports()
{
    std::vector<PendingReport> lines;
    {
        std::lock_guard<std::mutex> guard(reportLock());
        // The swap empties the queue under the lock and the callbacks run after it is released. A
        // callback that leads to another ReportLater therefore doesn't deadlock, and its line
        // waits for the next delivery.
        lines.swap(pendingReports());
    }
    reportError_f callback = reportErrorCallBack;
    for (const PendingReport& line : lines) {
        // The callback may have been removed since the line was queued; the line then goes to the
        // log.
        if (callback != nullptr)
            callback(nullptr, line.code, line.text.c_str());
        else
            ZE_LOG(4, "%s", line.text.c_str());
    }
}

} // namespace YWOB

extern "C" int32_t YWOB_GetError(YWOB_hError* error, int32_t* code, char* text, int32_t size)
{
    // A null error reads as success: code 0 and an empty text. The error itself is only read here
    // and stays the caller's to free.
    if (error == nullptr) {
        if (code != nullptr)
            *code = 0;
        if (text != nullptr && size > 0)
            text[0] = '\0';
        return 0;
    }
    const int32_t full = static_cast<int32_t>(error->GetErrorCode());
    if (code != nullptr)
        *code = full;
    if (text != nullptr && size > 0) {
        const std::string line = error->AsString(EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE);
        std::strncpy(text, line.c_str(), static_cast<size_t>(size));
        // strncpy writes no terminator when the text fills the buffer, so the last byte is set
        // here; a size of 8 leaves room for 7 characters.
        text[size - 1] = '\0';
    }
    return full;
}

extern "C" void YWOB_FreeError(YWOB_hError* error)
{
    // Null returns before the counter is touched, since assignError counted only objects it had
    // really created.
    if (error == nullptr)
        return;
    YWOB::CounterCount(YWOB::COUNTER_ERROR, -1);
    delete error;
}

extern "C" int32_t YWOB_EnableLogging(const char* directory, const char* logName, void* /*reserved*/,
                                      int32_t debugLevel)
{
    boost::shared_ptr<CLogWriterInterface> writer;
    try {
        writer = CreateDefaultLogWriter(std::string(directory != nullptr ? directory : ""),
                                        std::string(logName != nullptr ? logName : ""));
    } catch (...) {
        // An exception must not cross the C boundary, so it is treated like a writer that could
        // not be created and ends in the -1 below.
        writer.reset();
    }
    if (!writer) {
        // Every log call dereferences the writer: keep a null writer in place.
        SetLogWriter(CreateNullLogWriter());
        return -1;
    }
    // The level is set before other threads can see the writer.
    writer->SetDebugLevel(debugLevel);
    SetLogWriter(writer);
    return 0;
}
