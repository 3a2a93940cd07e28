/*
 * Holds a command line as a program name and a list of arguments, and answers queries by option
 * name or by position. An option is an argument that starts with '-', and its value is simply the
 * argument after it, so option lookups are scans through FindOption. Queries that hand out an
 * argument set its m_bUsed, and the two unused-argument methods report what is left; they are
 * therefore meant to run after the caller has asked for everything it knows.
 */
#include "core/CCommandLineArguments.h"

#include <strings.h>

#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"

namespace {

const uint32_t kErrorNotFound = 1168;
const uint32_t kErrorInvalidParameter = 87;

#define CLA_LOCATION FXCodeLocation("CommandLineArguments", __PRETTY_FUNCTION__, __LINE__)

// The name is given without its dash and case is ignored: "out" matches "-OUT" but not "--out",
// since just one dash is skipped.
bool IsOptionNamed(const CCommandLineArgument& argument, const std::string& name)
{
    const std::string& text = argument.m_strText;
    return !text.empty() && text[0] == '-' && strcasecmp(text.c_str() + 1, name.c_str()) == 0;
}

// Looks at the first character alone, so "-" and "-5" count as options too.
bool IsOption(const std::string& text)
{
    return !text.empty() && text[0] == '-';
}

// Quotes keep an argument with a space in one piece and keep an empty one visible as "". Each
// piece is followed by a space that separates it from the next.
void AppendQuoted(std::string& line, const std::string& text)
{
    if (text.empty() || text.find(' ') != std::string::npos) {
        line += '"';
        line += text;
        line += '"';
    } else {
        line += text;
    }
    line += ' ';
}

}  // namespace

CCommandLineArguments::CCommandLineArguments(int count, char** vector)
{
    // With no usable vector the program name and the list both stay empty, and later lookups
    // report not found.
    if (count < 1 || vector == nullptr)
        return;
    m_strProgramName = FXString::ToString(vector[0]);
    for (int i = 1; i < count; ++i)
        m_vecArguments.push_back(CCommandLineArgument(FXString::ToString(vector[i])));
}

CCommandLineArguments::CCommandLineArguments(int count, wchar_t** vector)
{
    if (count < 1 || vector == nullptr)
        return;
    m_strProgramName = FXString::ToString(vector[0]);
    for (int i = 1; i < count; ++i)
        m_vecArguments.push_back(CCommandLineArgument(FXString::ToString(vector[i])));
}

// The text is taken to hold arguments only: the program name stays empty and the first piece
// becomes position 0, whereas the vector constructors take their first element as the name.
CCommandLineArguments::CCommandLineArguments(const char* text)
{
    AddArguments(FXString::ToString(text));  // a null text gives no arguments
}

CCommandLineArguments::CCommandLineArguments(const wchar_t* text)
{
    AddArguments(FXString::ToString(text));
}

CCommandLineArguments::~CCommandLineArguments() {}

// Appends to the arguments already held, with the new ones unused.
void CCommandLineArguments::AddArguments(const std::string& text)
{
    std::vector<std::string> pieces;
    FXString::SplitArguments(text, " ", pieces, 1);
    for (const std::string& piece : pieces)
        m_vecArguments.push_back(CCommandLineArgument(piece));
}

CCommandLineArguments::ArgumentIterator CCommandLineArguments::FindOption(const std::string& name)
{
    return FindOption(name, m_vecArguments.begin());
}

// Does not mark the match as used; that is left to the caller. The iterator must not be kept
// across AddArguments or an AddOption that appends, since growing the list can move its elements.
CCommandLineArguments::ArgumentIterator CCommandLineArguments::FindOption(const std::string& name,
                                                                          ArgumentIterator from)
{
    for (ArgumentIterator it = from; it != m_vecArguments.end(); ++it)
        if (IsOptionNamed(*it, name))
            return it;
    return m_vecArguments.end();
}

CZeError CCommandLineArguments::GetOption(const std::string& name)
{
    ArgumentIterator it = FindOption(name);
    if (it == m_vecArguments.end())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorNotFound, "OptionName=%s", name.c_str());
    it->m_bUsed = true;
    return CZeError::Success();
}

// Absence is no error here, unlike in the overload without present, so callers must test present
// and not the returned error.
CZeError CCommandLineArguments::GetOption(const std::string& name, bool& present)
{
    ArgumentIterator it = FindOption(name);
    present = it != m_vecArguments.end();
    if (present)
        it->m_bUsed = true;
    return CZeError::Success();
}

// Uses the first occurrence only. The next argument is the value whatever it looks like: in "-out
// -v" the value of "out" is "-v".
CZeError CCommandLineArguments::GetOption(const std::string& name, std::string& value)
{
    ArgumentIterator it = FindOption(name);
    if (it == m_vecArguments.end())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorNotFound, "OptionName=%s", name.c_str());
    ArgumentIterator next = it + 1;
    if (next == m_vecArguments.end())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorInvalidParameter,
                                       "No parameter found for option, OptionName=%s", name.c_str());
    // Marked only once the value is known to exist, so an option that lacks its value still shows
    // up as unused.
    it->m_bUsed = true;
    next->m_bUsed = true;
    value = next->m_strText;
    return CZeError::Success();
}

// Collects the value of each occurrence in order. For "-f a -f b -f" it stores a and b, then fails
// with Occurrence=3; values still holds a and b at that point, so a caller must not take a filled
// list for success.
CZeError CCommandLineArguments::GetOption(const std::string& name, std::list<std::string>& values)
{
    values.clear();
    ArgumentIterator it = FindOption(name);
    while (it != m_vecArguments.end()) {
        ArgumentIterator next = it + 1;
        if (next == m_vecArguments.end())
            return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorInvalidParameter,
                                           "No parameter found for option, OptionName=%s, Occurrence=%llu",
                                           name.c_str(), static_cast<unsigned long long>(values.size() + 1));
        it->m_bUsed = true;
        next->m_bUsed = true;
        values.push_back(next->m_strText);
        it = FindOption(name, next + 1);  // a value never counts as a new occurrence
    }
    if (values.empty())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorNotFound, "OptionName=%s", name.c_str());
    return CZeError::Success();
}

// Positions start at 0 and leave out the program name. Options and their values count as positions
// like any other argument.
CZeError CCommandLineArguments::GetArgument(int position, std::string& text)
{
    if (position < 0 || static_cast<size_t>(position) >= m_vecArguments.size())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorNotFound, "Position=%d, Count=%llu", position,
                                       static_cast<unsigned long long>(m_vecArguments.size()));
    CCommandLineArgument& argument = m_vecArguments[static_cast<size_t>(position)];
    argument.m_bUsed = true;
    text = argument.m_strText;
    return CZeError::Success();
}

// Counts without marking anything, so repeated calls agree. Logged positions start at 1:
// "position=3" is what GetArgument(2) returns.
int CCommandLineArguments::GetUnusedArgumentCount()
{
    int count = 0;
    for (size_t i = 0; i < m_vecArguments.size(); ++i) {
        const CCommandLineArgument& argument = m_vecArguments[i];
        if (argument.m_bUsed)
            continue;
        ++count;
        // Only an option's text is shown: an argument that may be the value of a mistyped
        // option (a password, say) is logged by its position alone.
        const bool mayBeValue = i > 0 && IsOption(m_vecArguments[i - 1].m_strText);
        // In "-a -b" with both unused, "-a" is logged with its text but "-b" by position alone, as
        // it could be the value of "-a".
        if (IsOption(argument.m_strText) && !mayBeValue)
            ZE_LOG(2, "Unused argument, position=%d, Argument=%s", static_cast<int>(i + 1),
                   argument.m_strText.c_str());
        else
            ZE_LOG(2, "Unused argument, position=%d", static_cast<int>(i + 1));
    }
    return count;
}

// Appends to rest without clearing it, unlike the list overload of GetOption, and leaves the
// arguments marked as unused.
CZeError CCommandLineArguments::GetUnusedArguments(std::list<std::string>& rest)
{
    for (const CCommandLineArgument& argument : m_vecArguments)
        if (!argument.m_bUsed)
            rest.push_back(argument.m_strText);
    return CZeError::Success();
}

std::string CCommandLineArguments::GetCommandLineString()
{
    std::string line;
    AppendQuoted(line, m_strProgramName);
    for (const CCommandLineArgument& argument : m_vecArguments)
        AppendQuoted(line, argument.m_strText);
    // The size of the result counts this NUL and the space before it: program "app" with argument
    // "x" gives 7 characters.
    line += '\0';
    return line;
}

CZeError CCommandLineArguments::AddOption(const std::string& name)
{
    if (FindOption(name) == m_vecArguments.end())
        m_vecArguments.push_back(CCommandLineArgument(name));
    return CZeError::Success();
}

CZeError CCommandLineArguments::AddOption(const std::string& name, const std::string& value)
{
    ArgumentIterator it = FindOption(name);
    if (it == m_vecArguments.end()) {
        m_vecArguments.push_back(CCommandLineArgument(name));
        m_vecArguments.push_back(CCommandLineArgument(value));
        return CZeError::Success();
    }
    ArgumentIterator next = it + 1;
    if (next == m_vecArguments.end())
        return FXErrorUtil::ErrorWin32(CLA_LOCATION, kErrorInvalidParameter,
                                       "No parameter found for option, OptionName=%s", name.c_str());
    // Replaces the text in place, so the value keeps its position and its used mark. Later
    // occurrences of the same option keep their own values.
    next->m_strText = value;
    return CZeError::Success();
}
