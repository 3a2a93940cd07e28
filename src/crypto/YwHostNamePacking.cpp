#include "crypto/YwHostNamePacking.h"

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
