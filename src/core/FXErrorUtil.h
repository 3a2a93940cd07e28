#pragma once
#include <cstdint>
#include <map>
#include <set>

#include <boost/shared_ptr.hpp>

#include "core/CZeError.h"
#include "core/FXCodeLocation.h"
#include "core/FXCriticalSection.h"
#include "core/WinTypes.h"

class CZeLibrary;

// Builders, tests and getters of the four error families, and the error-code equivalence map.
// Codes:   errno          v | 0xECCC0000
//          Win32          0x80070000 | (v & 0xFFFF) for v > 0, 0x80070306 for 0, negative v unchanged
//          integer        v | 0xEDDD0000
//          event message  0xE8000000 | (subsystem << 16) | (number & 0x7FFF), 0 for id 0
class FXErrorUtil {
public:
    struct hresult_pair {
        int32_t first;
        int32_t second;
        bool operator<(const hresult_pair& other) const
        {
            return first < other.first || (first == other.first && second < other.second);
        }
    };

    // Builders: a new error with the family code and one item. The format forms add a text;
    // a null or empty format gives the plain item.
    static CZeError ErrorErrNo(const FXCodeLocation& location, int value);
    static CZeError ErrorErrNo(const FXCodeLocation& location, int value, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZeError ErrorWin32(const FXCodeLocation& location, uint32_t value);
    static CZeError ErrorWin32(const FXCodeLocation& location, uint32_t value, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZeError ErrorInt(const FXCodeLocation& location, int value);
    static CZeError ErrorInt(const FXCodeLocation& location, int value, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static CZeError ErrorEventMessage(const FXCodeLocation& location, int messageId);
    static CZeError ErrorEventMessage(const FXCodeLocation& location, int messageId, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // Push a family item onto an existing error; its code does not change.
    static CZeError& PushErrNo(CZeError& error, const FXCodeLocation& location, int value);
    static CZeError& PushErrNo(CZeError& error, const FXCodeLocation& location, int value, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static CZeError& PushWin32(CZeError& error, const FXCodeLocation& location, uint32_t value);
    static CZeError& PushWin32(CZeError& error, const FXCodeLocation& location, uint32_t value, const char* format,
                               ...) __attribute__((format(printf, 4, 5)));
    static CZeError& PushInt(CZeError& error, const FXCodeLocation& location, int value);
    static CZeError& PushInt(CZeError& error, const FXCodeLocation& location, int value, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    static CZeError& PushEventMessage(CZeError& error, const FXCodeLocation& location, int messageId);
    static CZeError& PushEventMessage(CZeError& error, const FXCodeLocation& location, int messageId,
                                      const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Type tests on the error's code.
    static bool IsTypeErrNo(const CZeError& error);
    static bool IsTypeWin32(const CZeError& error);
    static bool IsTypeEventMessage(const CZeError& error);

    // Family tests, through the equivalence map.
    static bool IsErrNo(const CZeError& error, int value);
    static bool IsNotErrNo(const CZeError& error, int value);
    static bool IsInt(const CZeError& error, int value);
    static bool IsNotInt(const CZeError& error, int value);
    // 0 matches only a code of 0.
    static bool IsWin32(const CZeError& error, uint32_t code);
    static bool IsNotWin32(const CZeError& error, uint32_t code);
    static bool IsEventMessage(const CZeError& error, int messageId);
    static bool IsNotEventMessage(const CZeError& error, int messageId);

    // Getters: 0 for a success; else the family value of the code or of an equivalent code.
    static int GetErrNo(const CZeError& error);            // 0xFFFF when none
    static uint32_t GetWin32(const CZeError& error);       // 774 when none
    static int GetInt(const CZeError& error);              // -1 when not an integer code
    static int GetEventMessage(const CZeError& error);     // -1 when none
    static int GetEventMessage(const CZeError& error, int subsystemId);

    // Switch of the catalog lookup: drops the lookup library and counts one more disable, or
    // counts one less. Nothing in this library loads a lookup library or reads the count.
    static CZeError UnloadAndDisableEventMessageLookup();
    static CZeError EnableEventMessageLookup();
    static boost::shared_ptr<CZeLibrary> s_ptrEventMessageLookup;
    static long long s_lEventMessageLookupDisabled;

    // Equivalence map: true when a == b or the two codes share a list.
    static bool Matches(int a, int b);
    // Every code equivalent to the given one, without itself, in signed order.
    static std::set<int32_t> GetMatches(int code);
    // Fills the containers once; runs while the library loads.
    static void CompileErrorMappingsIntoContainer();

private:
    friend class FXErrorUtilTestAccess;

    static std::set<hresult_pair> s_setErrorMappings;
    static std::map<int32_t, std::set<int32_t> > s_mapErrorCodeMatchSets;
    static bool s_bErrorMappingsCompiled;
    static FXCriticalSection s_csErrorMappings;
};
