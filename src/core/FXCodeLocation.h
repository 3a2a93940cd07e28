#pragma once
#include <string>

#include "core/EErrorOutputFormat.h"

// Where an error item was made. The texts are not copied: they must live as long as the
// program (literals, __PRETTY_FUNCTION__).
class FXCodeLocation {
public:
    FXCodeLocation(const char* sourceFile, const char* function, int line)
        : m_pszSourceFile(sourceFile), m_pszFunction(function), m_nLine(line)
    {
    }
    ~FXCodeLocation() {}

    // Short function name and line, "A::B::Open(57)"; at most 255 characters.
    std::string AsString() const;
    // Empty for USER_SINGLE_LINE_CODE, else AsString().
    std::string AsString(EErrorOutputFormat format) const;

    const char* GetSourceFile() const { return m_pszSourceFile; }
    const char* GetFunction() const { return m_pszFunction; }
    int GetLine() const { return m_nLine; }

private:
    const char* m_pszSourceFile;
    const char* m_pszFunction;
    int m_nLine;
};

// Base name of a path literal, as a pointer into the same literal.
constexpr const char* FXCodeLocationBaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/')
            base = p + 1;
    return base;
}

#ifdef __FILE_NAME__
#define ZE_SOURCE_FILE_NAME __FILE_NAME__
#else
#define ZE_SOURCE_FILE_NAME FXCodeLocationBaseName(__FILE__)
#endif

// The location of the code that names it: FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, errno).
#define ZE_CODE_LOCATION FXCodeLocation(ZE_SOURCE_FILE_NAME, __PRETTY_FUNCTION__, __LINE__)

// Pushes the current location onto an error being passed upward: return ZE_PUSH(err);
#define ZE_PUSH(error) ((error).Push(ZE_CODE_LOCATION))
