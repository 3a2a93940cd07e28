#pragma once
#include "threads/YwMonitor.h"

// A monitor and one integer; the value is read and written inside the monitor.
class YwSafeFlags : public YwMonitor {
public:
    YwSafeFlags() : m_nValue(0) {}
    ~YwSafeFlags() override {}

    int getValue() const { return m_nValue; }
    void setValue(int value) { m_nValue = value; }

private:
    int m_nValue;
};
