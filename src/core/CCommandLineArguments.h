#pragma once
#include <list>
#include <string>
#include <vector>

#include "core/CZeError.h"

// One argument of a command line and whether a lookup consumed it.
class CCommandLineArgument {
public:
    explicit CCommandLineArgument(const std::string& text) : m_strText(text), m_bUsed(false) {}

    std::string m_strText;
    bool m_bUsed;
};

// A command line as a program name and its arguments. An option is an argument that begins
// with "-"; its name is the rest, matched without regard to ASCII case; its value is the
// argument right after it. Lookups mark what they consume, so the caller can list the rest.
class CCommandLineArguments {
public:
    typedef std::vector<CCommandLineArgument> ArgumentList;
    typedef ArgumentList::iterator ArgumentIterator;

    CCommandLineArguments(int count, char** vector);
    CCommandLineArguments(int count, wchar_t** vector);
    // One text split at blanks; a double-quoted run stays one argument. No program name.
    explicit CCommandLineArguments(const char* text);
    explicit CCommandLineArguments(const wchar_t* text);
    ~CCommandLineArguments();

    // Present: success (Win32 1168 when missing).
    CZeError GetOption(const std::string& name);
    // Always success; present says whether the option is there.
    CZeError GetOption(const std::string& name, bool& present);
    // The value after the option: 1168 missing, 87 when the option is the last argument.
    CZeError GetOption(const std::string& name, std::string& value);
    // Every occurrence's value, in order.
    CZeError GetOption(const std::string& name, std::list<std::string>& values);
    // The argument at a position counted from 0 (1168 outside the arguments).
    CZeError GetArgument(int position, std::string& text);

    // The first option with the name at or after from, or End(); marks nothing.
    ArgumentIterator FindOption(const std::string& name);
    ArgumentIterator FindOption(const std::string& name, ArgumentIterator from);
    ArgumentIterator End() { return m_vecArguments.end(); }

    // Counts the arguments no lookup consumed and logs each at level 2.
    int GetUnusedArgumentCount();
    // Appends their texts to rest, which is not emptied first.
    CZeError GetUnusedArguments(std::list<std::string>& rest);
    // Program name and arguments, each quoted when it holds a blank or is empty and followed
    // by a blank, then a NUL character that is part of the string.
    std::string GetCommandLineString();

    // Appends name (as given) unless "-name" is there.
    CZeError AddOption(const std::string& name);
    // Sets the value after "-name", or appends name and value when it is missing.
    CZeError AddOption(const std::string& name, const std::string& value);

private:
    void AddArguments(const std::string& text);

    std::string m_strProgramName;
    ArgumentList m_vecArguments;
};
