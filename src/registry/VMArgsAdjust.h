#pragma once
#include <string>

// Takes an instance name ("-vm") and a client name ("-cn") from a program's command line. Pairs
// at the end of the arguments are taken off the caller's count; pairs found elsewhere stay.
class VMArgsAdjust {
public:
    VMArgsAdjust(int& argc, char** argv, bool wantClientName);

    // The names taken, or "**FatalError**".
    const char* getName() const { return m_sName.c_str(); }
    const char* getClientName() const { return m_sClientName.c_str(); }
    bool vmNameMissing() const { return m_bNameMissing; }
    bool clientNameMissing() const { return m_bClientNameMissing; }

private:
    std::string m_sName;
    std::string m_sClientName;
    bool m_bNameMissing;
    bool m_bClientNameMissing;
};
