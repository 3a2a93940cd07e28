/*
 * Supplies the trimming, joining and errno lookup that the error items use to compose their texts.
 */
#include "core/FXErrorItemText.h"

#include <cstring>

namespace {
// strerror_r comes in two forms; take whichever the C library gives.
[[maybe_unused]] const char* StrErrorResult(const char* result, const char*)
{
    // This form may return a pointer to fixed text and leave the buffer unused, so its result is
    // what counts.
    return result;
}
[[maybe_unused]] const char* StrErrorResult(int result, const char* buffer)
{
    // Here the result is a status, and a failure gives an empty text.
    return result == 0 ? buffer : "";
}
} // namespace

std::string FXErrorItemText::Trim(const std::string& text)
{
    const char* const blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string FXErrorItemText::Joined(const std::string& first, const std::string& second)
{
    if (!first.empty() && !second.empty())
        return first + ", " + second;
    return first + second;
}

std::string FXErrorItemText::ErrNoText(int value)
{
    char buffer[256];
    buffer[0] = '\0';
    // Overload resolution on the return type picks the matching helper at compile time.
    const char* text = StrErrorResult(strerror_r(value, buffer, sizeof buffer), buffer);
    return text ? std::string(text) : std::string();
}
