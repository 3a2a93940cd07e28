/*
 * Keeps epoch seconds next to seven local calendar fields and converts them to and from text and
 * message records. The inits that take a clock value go through breakDown and set both sides,
 * while the text and record forms fill only the calendar fields. Comparison and subtraction look
 * at the seconds alone.
 */
#include "threads/MDTime.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ywlibc.h"

MDTime::MDTime()
    : m_llSeconds(-1), m_nYear(0), m_nMonth(0), m_nDayOfWeek(0), m_nHour(0), m_nMinute(0), m_nDay(0), m_nSecond(0)
{
}

void MDTime::breakDown(long long seconds)
{
    m_llSeconds = seconds;
    time_t value = static_cast<time_t>(seconds);
    struct tm broken;
    if (YW_localtime(&value, &broken) == nullptr)
        return;
    // tm_year counts from 1900 and tm_mon from 0, so January 2024 (124 and 0) is stored as year
    // 2024, month 0.
    m_nYear = broken.tm_year + 1900;
    m_nMonth = broken.tm_mon;
    m_nDayOfWeek = broken.tm_wday;
    m_nHour = broken.tm_hour;
    m_nMinute = broken.tm_min;
    m_nDay = broken.tm_mday;
    m_nSecond = broken.tm_sec;
}

void MDTime::init()
{
    breakDown(static_cast<long long>(time(nullptr)));
}

void MDTime::init(long seconds)
{
    breakDown(seconds < 0 ? 0 : seconds);
}

void MDTime::init(const char* text)
{
    if (text == nullptr)
        return;
    // This order must match dbStringFormat.
    int* fields[] = {&m_nYear, &m_nMonth, &m_nDayOfWeek, &m_nHour, &m_nMinute, &m_nDay, &m_nSecond};
    std::string copy(text);
    size_t next = 0;
    size_t pos = 0;
    // Empty parts are skipped without using up a field, which makes the trailing colon harmless:
    // "7::9" sets year 7 and month 9. Fields beyond the end of the text keep their values.
    while (next < 7 && pos <= copy.size()) {
        size_t end = copy.find(':', pos);
        if (end == std::string::npos)
            end = copy.size();
        if (end > pos)
            *fields[next++] = atoi(copy.substr(pos, end - pos).c_str());
        pos = end + 1;
    }
}

void MDTime::init(Time record)
{
    m_nYear = record.year;
    m_nMonth = record.month;
    m_nDay = record.day;
    m_nDayOfWeek = record.dayOfWeek;
    m_nHour = record.hour;
    m_nMinute = record.minute;
    m_nSecond = record.second;
}

void MDTime::constructSessionMsg(Time& record) const
{
    record.year = m_nYear;
    record.month = m_nMonth;
    record.day = m_nDay;
    record.dayOfWeek = m_nDayOfWeek;
    record.hour = m_nHour;
    record.minute = m_nMinute;
    record.second = m_nSecond;
}

int MDTime::dbStringFormat(char* buffer) const
{
    // The caller's buffer needs up to 85 bytes: seven ints of 11 characters, seven colons and the
    // terminator.
    return sprintf(buffer, "%d:%d:%d:%d:%d:%d:%d:", m_nYear, m_nMonth, m_nDayOfWeek, m_nHour, m_nMinute, m_nDay,
                   m_nSecond);
}

int MDTime::getStringRep(char* buffer) const
{
    // Not a form for init(const char*), which would read the day as the day of the week.
    return sprintf(buffer, "%d:%d:%d:%d:%d:%d:%d", m_nYear, m_nMonth, m_nDay, m_nDayOfWeek, m_nHour, m_nMinute,
                   m_nSecond);
}

long long MDTime::getCurrentTimeInMSecs()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_usec / 1000;
}
