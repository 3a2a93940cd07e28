#include "settings/YWPI_SettingsReader.h"

#include <cstring>

void YWPI_SettingsReader::copyError(ErrorCopy copy)
{
    if (copy == CopyNone)
        return;
    m_errorCode = m_pReader->getLastErrorCode();
    if (copy == CopyCodeAndText)
        m_errorText = m_pReader->getLastErrorText();
}

const char* YWPI_SettingsReader::readOnceText(const char* section, const char* value, std::string& cache,
                                              ErrorCopy copy)
{
    if (!cache.empty())
        return cache.c_str();
    std::string text;
    if (!m_pReader->getString(section, value, &text)) {
        copyError(copy);
        return nullptr;
    }
    cache = text;
    return cache.c_str();
}

unsigned long YWPI_SettingsReader::number(const char* section, const char* value, unsigned long defaultValue,
                                          ErrorCopy copy)
{
    unsigned long n = defaultValue;
    if (!m_pReader->getNumber(section, value, &n)) {
        copyError(copy);
        return defaultValue;
    }
    return n;
}

unsigned long YWPI_SettingsReader::clamped(const char* section, const char* value, unsigned long low,
                                           unsigned long high, unsigned long outside, unsigned long missing,
                                           ErrorCopy copy)
{
    unsigned long n = 0;
    if (!m_pReader->getNumber(section, value, &n)) {
        copyError(copy);
        return missing;
    }
    return n >= low && n <= high ? n : outside;
}

bool YWPI_SettingsReader::present(const char* section, const char* value, ErrorCopy copy)
{
    std::string text;
    if (!m_pReader->getString(section, value, &text)) {
        copyError(copy);
        return false;
    }
    return true;
}

bool YWPI_SettingsReader::numberInto(const char* section, const char* value, unsigned long& number, ErrorCopy copy)
{
    unsigned long n = 0;
    if (!m_pReader->getNumber(section, value, &n)) {
        copyError(copy);
        return false;
    }
    number = n;
    return true;
}

bool YWPI_SettingsReader::setNumber(const char* section, const char* value, unsigned long number, ErrorCopy copy)
{
    if (m_pReader->setNumber(section, value, number))
        return true;
    copyError(copy);
    return false;
}

bool YWPI_SettingsReader::setString(const char* section, const char* value, const char* text, ErrorCopy copy)
{
    if (m_pReader->setString(section, value, text, 0))
        return true;
    copyError(copy);
    return false;
}

bool YWPI_SettingsReader::copyToBuffer(const char* text, char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return false;
    if (text != nullptr) {
        size_t length = strlen(text);
        if (length < size) {
            memcpy(buffer, text, length + 1);
            return true;
        }
    }
    buffer[0] = '\0';
    return false;
}
