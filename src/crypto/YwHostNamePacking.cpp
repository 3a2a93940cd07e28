#include "crypto/YwHostNamePacking.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    const int units = count > static_cast<unsigned long long>(INT32_MAX) ? INT32_MAX : static_cast<int>(count);
    if (text != nullptr) {
        // The converter takes whatever follows a lead byte: ill-formed text would come out as
        // other characters, so it is refused here and nothing of it is handed on.
        const FXUTF::UTF8* bytes = reinterpret_cast<const FXUTF::UTF8*>(text);
        if (FXUTF::IsLegalUTF8Text(bytes, bytes + std::strlen(text)).IsError()) {
            ConvertUtf8ToUnicode(nullptr, out, units);
            return false;
        }
    }
    return ConvertUtf8ToUnicode(text, out, units) != 0;
}
