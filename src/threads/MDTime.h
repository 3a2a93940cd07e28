#pragma once

// Plain seven-field time record for messages (note: a different order from MDTime's fields).
struct Time {
    int year;
    int month;
    int day;
    int dayOfWeek;
    int hour;
    int minute;
    int second;
};

// A point in time as seconds since the epoch and broken down in local time.
class MDTime {
public:
    MDTime();

    void init();
    void init(long seconds);
    // Forwards to init(long), so that init(0) is not ambiguous.
    void init(int seconds) { init(static_cast<long>(seconds)); }
    // Parses the dbStringFormat form; a null text changes nothing. The seconds field stays.
    void init(const char* text);
    // Copies the seven fields; the seconds field stays.
    void init(Time record);

    void constructSessionMsg(Time& record) const;
    // "year:month:dayOfWeek:hour:minute:day:second:" (trailing colon)
    int dbStringFormat(char* buffer) const;
    // "year:month:day:dayOfWeek:hour:minute:second"
    int getStringRep(char* buffer) const;

    int getYear() const { return m_nYear; }
    int getMonth() const { return m_nMonth; }
    int getDayOfWeek() const { return m_nDayOfWeek; }
    int getHour() const { return m_nHour; }
    int getMinute() const { return m_nMinute; }
    int getDay() const { return m_nDay; }
    int getSecond() const { return m_nSecond; }
    long long getSecondsSince() const { return m_llSeconds; }

    bool operator>(const MDTime& other) const { return m_llSeconds > other.m_llSeconds; }
    long long operator-(const MDTime& other) const { return m_llSeconds - other.m_llSeconds; }

    static long long getCurrentTimeInMSecs();

private:
    void breakDown(long long seconds);

    long long m_llSeconds;
    int m_nYear;
    int m_nMonth;
    int m_nDayOfWeek;
    int m_nHour;
    int m_nMinute;
    int m_nDay;
    int m_nSecond;
};
