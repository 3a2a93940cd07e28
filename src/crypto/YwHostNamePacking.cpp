#include "crypto/YwHostNamePacking.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/FXUTF.h"

std::string MangleHostName(const char* host, const char* name, int first, int second)
{
    std::string result;
    if (host != nullptr)
        result = host;
    if (name == nullptr && first == 0 && second == 0)
        return result;
    result += '*';
    if (name != nullptr)
        result += name;
    if (first == 0 && second == 0)
        return result;
    result += '*';
    result += std::to_string(first);
    if (second != 0) {
        result += '*';
        result += std::to_string(second);
    }
    return result;
}

namespace {

// The field from p up to the next '*' or the end; p is left on the '*' or the NUL.
std::string field(const char*& p)
{
    const char* start = p;
    while (*p != '\0' && *p != '*')
        ++p;
    return std::string(start, static_cast<size_t>(p - start));
}

} // namespace

void DemangleHostName(const char* text, std::string& host, std::string& name, int& first, int& second)
{
    host.clear();
    name.clear();
    first = 0;
    second = 0;
    if (text == nullptr)
        return;
    const char* p = text;
    host = field(p);
    if (*p != '*')
        return;
    ++p;
    name = field(p);
    if (*p != '*')
        return;
    ++p;
    first = std::atoi(field(p).c_str());
    if (*p != '*')
        return;
    ++p;
    second = std::atoi(field(p).c_str());
}

void CharStarToYWString(const char* text, std::string& out)
{
    out = text != nullptr ? text : "";
}

void YWCharStarToString(std::string& out, const char* text)
{
    CharStarToYWString(text, out);
}

bool CharStarToWcharStarSz(wchar_t* out, const char* text, unsigned long long count)
{
    // A count above what an int holds would turn negative on the way to the converter.
    const size_t units = count > static_cast<unsigned long long>(INT32_MAX) ? static_cast<size_t>(INT32_MAX)
                                                                            : static_cast<size_t>(count);
    if (out == nullptr || units == 0)
        return false;
    for (size_t i = 0; i < units; ++i)
        out[i] = L'\0';
    if (text == nullptr)
        return true;
    const size_t length = std::strlen(text);
    // No text gives more UTF-16 units than it has bytes.
    std::vector<FXUTF::UTF16> converted(std::min(units, length + 1));
    const FXUTF::UTF8* source = reinterpret_cast<const FXUTF::UTF8*>(text);
    FXUTF::UTF16* target = converted.data();
    const CZeError error = FXUTF::ConvertUTF8ToUTF16(&source, source + length, &target,
                                                     converted.data() + converted.size(),
                                                     FXUTF::LENIENT_CONVERSION);
    const size_t written = static_cast<size_t>(target - converted.data());
    for (size_t i = 0; i < written; ++i)
        out[i] = static_cast<wchar_t>(converted[i]);
    return !error.IsError();
}
