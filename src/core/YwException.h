#pragma once
#include <string>

// The exception of the older layer: thrown by value, caught by reference. While the marker
// file "/tmp/YwException.log" exists, every construction (and setMessage) is traced to stderr
// and to g_ptrLogWriter.
class YwException {
public:
    YwException(const char* functionName, const char* message, const char* fileName, int line, int errnoValue);
    YwException(const char* functionName, const std::string& message, const char* fileName, int line,
                int errnoValue);
    YwException(const YwException& other);
    YwException& operator=(const YwException& other);
    virtual ~YwException();

    // "function(): message", nothing else.
    std::string formatError() const;
    void setMessage(const char* message);

    const char* getFunctionName() const { return m_pszFunctionName; }
    const char* getMessage() const { return m_pszMessage; }
    const char* getFileName() const { return m_pszFileName; }
    int getLine() const { return m_nLine; }
    // Below 1 when there is no system error number.
    int getErrno() const { return m_nErrno; }

    static const char* const s_pszUnknown;
    static const char* const s_pszNoMemory;
    static const char* const s_pszMarkerFile;

private:
    void init(const char* functionName, const char* message, const char* fileName, int line, int errnoValue);
    void copyFrom(const YwException& other);
    void freeTexts();

    const char* m_pszFunctionName;
    const char* m_pszMessage;
    const char* m_pszFileName;
    int m_nLine;
    int m_nErrno;
};
