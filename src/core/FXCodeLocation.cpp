/*
 * Shortens a stored function signature to its qualified name and adds the line number, for use in
 * error texts.
 */
#include "core/FXCodeLocation.h"

#include <cstdio>
#include <cstring>

std::string FXCodeLocation::AsString() const
{
    const char* text = m_pszFunction ? m_pszFunction : "";
    const char* paren = std::strchr(text, '(');
    const char* end = paren ? paren : text + std::strlen(text);

    // The name runs back from the "(" to the nearest space that is not the first character.
    const char* start = text;
    // Cuts off the return type: "CZeError A::Open(int)" ends at the parenthesis, and the scan back
    // stops at the space, leaving "A::Open".
    for (const char* p = end; p > text + 1;) {
        --p;
        if (*p == ' ') {
            start = p + 1;
            break;
        }
    }
    size_t length = static_cast<size_t>(end - start);
    if (length > 255)
        length = 255;

    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%.*s(%d)", static_cast<int>(length), start, m_nLine);
    return buffer;
}

std::string FXCodeLocation::AsString(EErrorOutputFormat format) const
{
    // The code-only user line carries no source position.
    if (format == EErrorOutputFormat::USER_SINGLE_LINE_CODE)
        return std::string();
    return AsString();
}
