/*
 * Implements an exception that owns copies of its function name, message and file name, and can
 * trace itself when a marker file is present. Each text is either a heap copy or one of two shared
 * fallback strings, recognized by address, so running out of memory while building the exception
 * still leaves readable text. Constructors go through init, copies through copyFrom, and releases
 * through releaseText. Traces go to stderr first and then to the log writer, under a mutex.
 */
#include "core/YwException.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CLogWriterInterface.h"
#include "core/FXMutex.h"
#include "core/FsCalls.h"
#include "core/auto_lock.h"

// These strings double as markers for text that must not be freed. The message pairs with
// s_pszNoMemory and both names with s_pszUnknown; releasing a field against the other string would
// pass a literal to free.
const char* const YwException::s_pszUnknown = "unknown";
const char* const YwException::s_pszNoMemory = "Not enough memory";
const char* const YwException::s_pszMarkerFile = "/tmp/YwException.log";

namespace {

const size_t kTraceSize = 2048;

// Never destroyed: an exception may be raised while other statics are torn down.
FXMutex& traceMutex()
{
    static FXMutex* s_pMutex = new FXMutex();
    return *s_pMutex;
}

bool g_bTraceBusy = false;

// Falls back both for a null text and for a failed strdup, so the result is never null unless the
// fallback is.
const char* dupOr(const char* text, const char* fallback)
{
    if (text == nullptr)
        return fallback;
    char* copy = strdup(text);
    return copy != nullptr ? copy : fallback;
}

void releaseText(const char* text, const char* fallback)
{
    if (text != fallback)
        free(const_cast<char*>(text));
}

// The marker sits in /tmp: one another user made there turns nothing on, nor another user's
// second name (a hard link) for a file of root's.
bool markerOn()
{
    // Looked up on each call and not cached, so creating or removing the marker takes effect in a
    // running process.
    struct stat st;
    return fs_calls::Lstat(YwException::s_pszMarkerFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           (st.st_uid == 0 || st.st_uid == geteuid());
}

void emitTrace(const char* text)
{
    if (!markerOn())
        return;
    fprintf(stderr, "YwException:%s\n", text);
    auto_lock guard(traceMutex());
    // A trace raised from inside the writer (same thread, recursive mutex) stops at stderr.
    if (g_bTraceBusy)
        return;
    // Read and written only with the trace mutex held, so a set flag seen here was set by this
    // same thread.
    g_bTraceBusy = true;
    boost::shared_ptr<CLogWriterInterface> writer = GetLogWriter();
    // The text is passed as an argument to "%s", so percent signs in a message are not read as
    // formats.
    if (writer)
        writer->LogMessage(-1, "void log(const char*, ...)", 49, 0, nullptr, "%s", text);
    g_bTraceBusy = false;
}

void formatTrace(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void formatTrace(char* buffer, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The size is not a parameter: buffer must hold kTraceSize bytes, and longer text is cut.
    vsnprintf(buffer, kTraceSize, format, ap);
    va_end(ap);
    buffer[kTraceSize - 1] = '\0';
}

} // namespace

YwException::YwException(const char* functionName, const char* message, const char* fileName, int line,
                         int errnoValue)
{
    init(functionName, message, fileName, line, errnoValue);
}

YwException::YwException(const char* functionName, const std::string& message, const char* fileName, int line,
                         int errnoValue)
{
    init(functionName, message.c_str(), fileName, line, errnoValue);
}

void YwException::init(const char* functionName, const char* message, const char* fileName, int line,
                       int errnoValue)
{
    // The old pointers are overwritten without being freed, so this is for constructors only.
    m_pszFunctionName = dupOr(functionName, s_pszUnknown);
    m_pszMessage = dupOr(message, s_pszNoMemory);
    m_pszFileName = dupOr(fileName, s_pszUnknown);
    m_nLine = line;
    m_nErrno = errnoValue;

    // Leaves before any formatting, so an exception costs only the marker lookup when tracing is
    // off.
    if (!markerOn())
        return;
    char trace[kTraceSize];
    // Values below 1 mean that no system error applies, as with the -1 passed by TempYwUCS, and
    // are left out of the trace.
    if (m_nErrno >= 1)
        formatTrace(trace, "YwException::init(): func_name=%s, file_name=%s:%d, message='%s', errno=%d",
                    m_pszFunctionName, m_pszFileName, m_nLine, m_pszMessage, m_nErrno);
    else
        formatTrace(trace, "YwException::init(): func_name=%s, file_name=%s:%d, message='%s'", m_pszFunctionName,
                    m_pszFileName, m_nLine, m_pszMessage);
    emitTrace(trace);
}

void YwException::copyFrom(const YwException& other)
{
    // A fallback is shared by address, not duplicated, so releaseText still recognizes it in the
    // copy. The fields must be unset or already released on entry.
    m_pszFunctionName = other.m_pszFunctionName == s_pszUnknown ? s_pszUnknown
                                                                : dupOr(other.m_pszFunctionName, s_pszUnknown);
    m_pszMessage = other.m_pszMessage == s_pszNoMemory ? s_pszNoMemory : dupOr(other.m_pszMessage, s_pszNoMemory);
    m_pszFileName = other.m_pszFileName == s_pszUnknown ? s_pszUnknown : dupOr(other.m_pszFileName, s_pszUnknown);
    m_nLine = other.m_nLine;
    m_nErrno = other.m_nErrno;
}

YwException::YwException(const YwException& other)
{
    copyFrom(other);
}

YwException& YwException::operator=(const YwException& other)
{
    // Without this test self-assignment would free the texts and then copy from them.
    if (this != &other) {
        freeTexts();
        copyFrom(other);
    }
    return *this;
}

void YwException::freeTexts()
{
    releaseText(m_pszFunctionName, s_pszUnknown);
    releaseText(m_pszMessage, s_pszNoMemory);
    releaseText(m_pszFileName, s_pszUnknown);
}

YwException::~YwException()
{
    freeTexts();
}

std::string YwException::formatError() const
{
    // The result has the form "name(): message"; the file, line and errno are not included.
    std::string text(m_pszFunctionName);
    text += "(): ";
    text += m_pszMessage;
    return text;
}

void YwException::setMessage(const char* message)
{
    // The old text is released before the new one is copied, so message must not point into this
    // exception's current message. Null gives the s_pszNoMemory text.
    releaseText(m_pszMessage, s_pszNoMemory);
    m_pszMessage = dupOr(message, s_pszNoMemory);
    if (access(s_pszMarkerFile, F_OK) != 0)
        return;
    char trace[kTraceSize];
    formatTrace(trace, "YwException::setMessage(): message='%s'", m_pszMessage);
    emitTrace(trace);
}
