#pragma once
#include <cstdint>
#include <string>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include "core/EErrorOutputFormat.h"
#include "core/FXCodeLocation.h"
#include "core/FXErrorItem.h"
#include "core/WinTypes.h"

class FXErrorPrivate;

// Result of every operation of the newer layer: an HRESULT-style code (negative = failure)
// and a chain of items, newest first; the last item names the cause. Copies share one chain,
// so a push through a copy shows in all of them; Copy() gives a chain of its own. Values
// sharing a chain must be used by one thread at a time.
class CZeError {
public:
    CZeError();
    // Used by the FXErrorUtil builders. An empty item (its allocation failed) is not stored.
    CZeError(HRESULT code, FXErrorItemPtr item);
    CZeError(const CZeError& other);
    CZeError& operator=(const CZeError& other);
    ~CZeError();

    static CZeError Success();

    // Deep copy: same code, a new chain with a copy of each item.
    CZeError Copy() const;

    // Put an item at the front of the chain; the code does not change.
    CZeError& Push(FXErrorItemPtr item);
    // What each level does when it passes an error upward (see ZE_PUSH).
    CZeError& Push(const FXCodeLocation& location);
    // A location with a formatted text, "Outer(88)/text".
    CZeError& Push(const FXCodeLocation& location, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Attach a value to the newest item; nothing on an error without items.
    CZeError& operator<<(const boost::any& value);
    // A C text is attached as a std::string; null as the empty text.
    CZeError& operator<<(const char* text);

    bool IsError() const { return m_hrCode < 0; }
    bool operator!() const { return m_hrCode >= 0; }
    HRESULT GetErrorCode() const { return m_hrCode; }

    // Equal, or listed as equivalent in the error-code map (errno 2 is Win32 2 and 3, ...).
    bool Is(int code) const;
    bool IsNot(int code) const { return !Is(code); }

    // Log form: "0xECCC0002:{A::Outer(88)} + {A::Open(120)/ErrNo.2.(No such file or directory)}".
    std::string AsString() const;
    // User forms show only the cause; LOGGING_FULL and other values give AsString().
    std::string AsString(EErrorOutputFormat format) const;

private:
    friend class CZeErrorBroker;

    HRESULT m_hrCode;
    boost::shared_ptr<FXErrorPrivate> m_pPrivate;
};
