/*
 * Decides whether a moment lies in an operation window by walking its comma-separated tokens once.
 * Each token must carry the name of its position; readNumber then reads its number and holds tests
 * it at once, so the first failure settles the verdict and later tokens go unread.
 */
#include "settings/YWPI_PruningWindow.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"daysOfWeek", "startDate", "endDate", "startTime", "endTime"};

int32_t toSigned32(uint32_t n)
{
    // In the second branch ~n is at most 0x7FFFFFFF, so nothing overflows: 0xFFFFFFFF gives -0 - 1
    // = -1.
    return n <= 0x7FFFFFFFu ? static_cast<int32_t>(n) : -static_cast<int32_t>(~n) - 1;
}

// A signed decimal after optional blanks, taken modulo 2^32 as the 32-bit value; false when no
// digit follows.
bool readNumber(const char* text, int32_t& value)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    uint32_t n = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text)
        n = n * 10u + static_cast<uint32_t>(*text - '0');
    value = toSigned32(negative ? 0u - n : n);
    return true;
}

bool holds(int position, int32_t v, long long now, int weekday, long long timeOfDay)
{
    switch (position) {
    case 0:
        // One bit per weekday, bit 0 for Sunday: 62 covers Monday to Friday. The range check comes
        // first to keep the shift defined.
        return weekday >= 0 && weekday < 7 && ((static_cast<uint32_t>(v) >> weekday) & 1u) != 0;
    case 1:
        return v == 0 || v <= now;
    case 2:
        // An end date of 1000 covers moments up to 87400.
        return v == 0 || toSigned32(static_cast<uint32_t>(v) + 86400u) >= now;
    case 3:
        return v <= timeOfDay;
    default:
        return v >= timeOfDay;
    }
}

} // namespace

YWPI_WindowVerdict YWPI_EvaluateOperationWindow(const char* window, long long now, int weekday, int hour, int minute)
{
    if (window == nullptr)
        return YWPI_WINDOW_DOES_NOT_COVER;
    const long long timeOfDay = hour * 3600LL + minute * 60LL;
    const std::string text(window);
    size_t start = 0;
    int position = 0;
    while (position < 5 && start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string token = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (token.empty())
            continue;
        // The one character after the name is skipped unchecked: in "startTime=3600" after is 9
        // and the number starts at 10.
        size_t at = token.find(kNames[position]);
        size_t after = at == std::string::npos ? at : at + strlen(kNames[position]);
        if (at == std::string::npos || after >= token.size())
            return YWPI_WINDOW_MALFORMED;
        int32_t value = 0;
        if (!readNumber(token.c_str() + after + 1, value) || !holds(position, value, now, weekday, timeOfDay))
            return YWPI_WINDOW_DOES_NOT_COVER;
        ++position;
    }
    // Fewer than five tokens never cover.
    return position == 5 ? YWPI_WINDOW_COVERS : YWPI_WINDOW_DOES_NOT_COVER;
}
