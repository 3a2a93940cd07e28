#pragma once
#include <string>

#include "registry/YWPlatformInfo.h"

// The getter kinds every settings class is made of, written once. A reader is a short-lived
// view over a settings object's reader and its error members; each call reads through the
// reader and, on failure, copies the reader's error as the getter asks.
class YWPI_SettingsReader {
public:
    enum ErrorCopy { CopyNone, CopyCode, CopyCodeAndText };

    YWPI_SettingsReader(YWPlatformInfo* reader, long long& errorCode, std::string& errorText)
        : m_pReader(reader), m_errorCode(errorCode), m_errorText(errorText)
    {
    }

    // Read-once text: reads while the cache is empty; null when the read fails. An empty value
    // leaves the cache empty, so the next call reads again.
    const char* readOnceText(const char* section, const char* value, std::string& cache, ErrorCopy copy);
    // Number with default.
    unsigned long number(const char* section, const char* value, unsigned long defaultValue, ErrorCopy copy);
    // Clamped number: the number read when low <= n <= high (unsigned), otherwise outside;
    // missing when it cannot be read.
    unsigned long clamped(const char* section, const char* value, unsigned long low, unsigned long high,
                          unsigned long outside, unsigned long missing, ErrorCopy copy);
    // Presence flag: true when the value exists, whatever it holds.
    bool present(const char* section, const char* value, ErrorCopy copy);
    // Out-parameter read of a number; the variable is written only on success.
    bool numberInto(const char* section, const char* value, unsigned long& number, ErrorCopy copy);
    // Plain setters.
    bool setNumber(const char* section, const char* value, unsigned long number, ErrorCopy copy);
    bool setString(const char* section, const char* value, const char* text, ErrorCopy copy);

    // Buffer copy: the text with its NUL when it fits (length below size), else the empty text.
    static bool copyToBuffer(const char* text, char* buffer, unsigned long size);

    void copyError(ErrorCopy copy);

private:
    YWPlatformInfo* m_pReader;
    long long& m_errorCode;
    std::string& m_errorText;
};
