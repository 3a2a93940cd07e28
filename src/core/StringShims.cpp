/*
 * Supplies bounded string copies and string comparisons under the names callers expect. The copies
 * return errno numbers rather than setting errno, and they empty the destination before looking at
 * the source, so a refused call leaves an empty string wherever there is room for one.
 */
#include "core/StringShims.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>

int strncpy_s(char* destination, size_t size, const char* source, size_t count)
{
    if (destination == nullptr || size == 0)
        return EINVAL;
    destination[0] = '\0';
    if (source == nullptr)
        return EINVAL;
    if (count == _TRUNCATE) {
        size_t n = size - 1;
        if (n > _TRUNCATE)
            n = _TRUNCATE;
        strncpy(destination, source, n);
        destination[n] = '\0';
        return (size - 1 < _TRUNCATE) ? static_cast<int>(_TRUNCATE) : 0;
    }
    // One byte is kept for the zero: size 8 allows a count of 7 at most.
    if (count > size - 1)
        return ERANGE;
    strncpy(destination, source, count);
    destination[count] = '\0';
    return 0;
}

int strcpy_s(char* destination, size_t size, const char* source)
{
    if (destination == nullptr)
        return EINVAL;
    if (size >= 1)
        destination[0] = '\0';
    if (source == nullptr)
        return EINVAL;
    if (size == 0)
        return ERANGE;
    size_t needed = strlen(source) + 1;
    if (needed > size)
        return ERANGE;
    memcpy(destination, source, needed);
    return 0;
}

extern "C" {

int wcscmp(const wchar_t* a, const wchar_t* b) noexcept
{
    // Compare instead of subtracting: the difference of two 32-bit units can overflow.
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

int wcsncmp(const wchar_t* a, const wchar_t* b, size_t n) noexcept
{
    if (n == 0)
        return 0;
    for (size_t i = 0;; ++i) {
        // Stops at the first difference, at a shared zero or at the last unit allowed. n is at
        // least 1 here, so n - 1 cannot wrap.
        if (a[i] != b[i] || a[i] == 0 || i == n - 1) {
            // The unit difference, computed wide so it cannot overflow; clamped into int.
            int64_t d = static_cast<int64_t>(a[i]) - static_cast<int64_t>(b[i]);
            // With a signed 32-bit wchar_t, 0x7FFFFFFF against -1 differs by 2147483648, one more
            // than an int holds.
            if (d > INT32_MAX)
                return INT32_MAX;
            if (d < INT32_MIN)
                return INT32_MIN;
            return static_cast<int>(d);
        }
    }
}

int _stricmp(const char* a, const char* b)
{
    return strcasecmp(a, b);
}
}
