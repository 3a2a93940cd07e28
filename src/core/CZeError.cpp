/*
 * Carries the outcome of an operation as a code plus a shared chain of items, and turns both into
 * text. The chain is made by the first item that arrives, so a success needs none; later pushes
 * add to the same chain, and the text functions put the code in front of what the chain gives.
 * Where building or extending the chain runs out of memory, the loss is reported to the log writer
 * and the code is kept, since IsError looks at nothing but the code.
 */
#include "core/CZeError.h"

#include <cstdio>
#include <new>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorPrivate.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

namespace {

// The chain could not be made or grown: the error keeps its code without the item.
void LogLostItem(const char* function, unsigned int line, const FXErrorItemPtr& item) noexcept
{
    try {
        const std::string text = item ? item->AsString() : std::string();
        GetLogWriter()->LogMessage(-1, function, line, 0, nullptr,
                                   "Failed to allocate memory, error handling is compromised, ErrorItem=%s",
                                   text.c_str());
    } catch (...) {
        // Nothing more can be done without memory.
    }
}

std::string CodeText(const char* format, HRESULT code)
{
    // The longest format used here, "Error (code 0xFFFFFFFF)", takes 23 characters. The cast gives
    // %X the unsigned value it expects when the code is negative.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned int>(code));
    return buffer;
}

} // namespace

CZeError::CZeError() : m_hrCode(0) {}

CZeError::CZeError(HRESULT code, FXErrorItemPtr item) : m_hrCode(code)
{
    if (!item) {
        LogLostItem("CZeError::CZeError(HRESULT, FXErrorItemPtr)", 20, item);
        return;
    }
    try {
        // The chain is built in a local and stored only once the item is in it, so a failed
        // allocation leaves an error without a chain, not one with an empty chain.
        boost::shared_ptr<FXErrorPrivate> chain = boost::make_shared<FXErrorPrivate>();
        chain->Push(item);
        m_pPrivate = chain;
    } catch (const std::bad_alloc&) {
        LogLostItem("CZeError::CZeError(HRESULT, FXErrorItemPtr)", 20, item);
    }
}

CZeError::CZeError(const CZeError& other) = default;

CZeError& CZeError::operator=(const CZeError& other) = default;

CZeError::~CZeError() {}

CZeError CZeError::Success()
{
    return CZeError();
}

CZeError CZeError::Copy() const
{
    CZeError copy;
    copy.m_hrCode = m_hrCode;
    if (!m_pPrivate)
        return copy;
    try {
        boost::shared_ptr<FXErrorPrivate> chain = boost::make_shared<FXErrorPrivate>();
        const std::list<FXErrorItemPtr>& items = m_pPrivate->GetItems();
        // Oldest first, so that pushing at the front rebuilds the same order.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            FXErrorItemPtr item = (*it)->Copy();
            if (item)
                chain->Push(item);
        }
        // Stored after the whole loop: running out of memory half-way gives a copy with the code
        // and no items, not a chain that lacks some of them.
        copy.m_pPrivate = chain;
    } catch (const std::bad_alloc&) {
        LogLostItem("CZeError CZeError::Copy() const", 0, FXErrorItemPtr());
    }
    return copy;
}

CZeError& CZeError::Push(FXErrorItemPtr item)
{
    if (!item) {
        LogLostItem("CZeError& CZeError::Push(FXErrorItemPtr)", 97, item);
        return *this;
    }
    try {
        if (!m_pPrivate)
            m_pPrivate = boost::make_shared<FXErrorPrivate>();
        m_pPrivate->Push(item);
    } catch (const std::bad_alloc&) {
        LogLostItem("CZeError& CZeError::Push(FXErrorItemPtr)", 97, item);
    }
    return *this;
}

CZeError& CZeError::Push(const FXCodeLocation& location)
{
    return Push(make_shared_nothrow<FXErrorItem>(location));
}

CZeError& CZeError::Push(const FXCodeLocation& location, const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    CZeError formatted = FXString::FormatArgList(text, format, args);
    va_end(args);
    // Text that could not be formatted is still pushed, with the marker in front, so that the
    // location is not lost with it.
    if (formatted.GetErrorCode() < 0)
        text.insert(0, FXSTRING_OVERFLOW_MARKER);
    return Push(make_shared_nothrow<FXErrorItemDescription>(location, text));
}

CZeError& CZeError::operator<<(const boost::any& value)
{
    if (m_pPrivate) {
        try {
            *m_pPrivate << value;
        } catch (const std::bad_alloc&) {
            LogLostItem("CZeError& CZeError::operator<<(const boost::any&)", 0, FXErrorItemPtr());
        }
    }
    return *this;
}

CZeError& CZeError::operator<<(const char* text)
{
    if (!m_pPrivate)
        return *this;
    try {
        return *this << boost::any(std::string(text ? text : ""));
    } catch (const std::bad_alloc&) {
        LogLostItem("CZeError& CZeError::operator<<(const char*)", 0, FXErrorItemPtr());
    }
    return *this;
}

bool CZeError::Is(int code) const
{
    return FXErrorUtil::Matches(m_hrCode, code);
}

std::string CZeError::AsString() const
{
    if (!m_pPrivate)
        return m_hrCode < 0 ? CodeText("0x%X", m_hrCode) : std::string("Success");
    // With a chain, code 0x80070002 gives "0x80070002:" and then the items; without one, the
    // branch above gives "0x80070002" alone.
    return CodeText("0x%X:", m_hrCode) + m_pPrivate->AsString();
}

std::string CZeError::AsString(EErrorOutputFormat format) const
{
    switch (format) {
    case EErrorOutputFormat::USER_SINGLE_LINE_CODE:
    case EErrorOutputFormat::USER_SINGLE_LINE_DESCRIPTION_CODE:
        if (m_pPrivate)
            return m_pPrivate->AsString(format);
        return m_hrCode < 0 ? CodeText("Error (code 0x%X)", m_hrCode) : std::string("Success");
    default:
        return AsString();
    }
}
