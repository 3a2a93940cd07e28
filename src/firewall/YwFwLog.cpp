// The one log sink of the firewall library.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "debuglog/EvDebug.h"
#include "ywfw.h"

extern "C" {
int32_t ywfw_log_mask = 0;
}

namespace {

const size_t kLineLimit = 4095;

// Control characters (but tab) become "\xNN", so a quoted peer text cannot start a log line of
// its own; the text is cut to what remains of the line, never inside an escape.
void appendEscaped(std::string& line, const char* text, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length && line.size() < kLineLimit; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            if (line.size() + 4 > kLineLimit)
                break;
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 0xF];
        } else {
            line += static_cast<char>(c);
        }
    }
}

} // namespace

extern "C" void ywfw_log_msg(int, int, int error, const char* function, const char* format, ...)
{
    if (error == 0 && ywfw_log_mask == 0)
        return;
    if (format == nullptr)
        return;
    char small[1024];
    std::string big;
    const char* text = small;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        length = 0;
        small[0] = '\0';
    } else if (static_cast<size_t>(length) >= sizeof small) {
        big.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&big[0], big.size(), format, again);
        text = big.c_str();
    }
    va_end(again);

    std::string line;
    line.reserve(static_cast<size_t>(length) < kLineLimit ? static_cast<size_t>(length) + 8 : kLineLimit);
    if (error != 0)
        line = "ERROR: ";
    appendEscaped(line, text, static_cast<size_t>(length));

    EvDebug debug(nullptr);
    if (error != 0)
        debug.Error(function != nullptr ? function : "", "%s", line.c_str());
    else
        debug.Debug(function != nullptr ? function : "", "%s", line.c_str());
}
