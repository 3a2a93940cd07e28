#pragma once
#include <time.h>

// A process told apart by its id and start time, with its name.
class MDProcess {
public:
    MDProcess();
    MDProcess(unsigned int id, unsigned int seconds, unsigned int nanoseconds, const char* name);
    // Reads the start time and name of that running process.
    explicit MDProcess(long long id);
    MDProcess(const MDProcess& other);
    // Copies the id and the start time, not the name.
    MDProcess& operator=(const MDProcess& other);
    // Compares the id and the start time, not the name.
    bool operator==(const MDProcess& other) const;

    // Fills the record for the calling process.
    void setProcessInfo();
    // True when the start time is known.
    bool getRunningProcessStartTime(timespec& startTime);
    bool getRunningProcessName();

    // SIGKILL; false when sending failed or the id names no single process.
    bool terminate();
    // Sends nothing.
    bool kill();
    // Only "no such process" means dead: a process of another user is alive.
    bool isAlive();

    int getProcessId() const { return m_nProcessId; }
    const timespec& getStartTime() const { return m_startTime; }
    const char* getProcessName() const { return m_szName; }

private:
    void setName(const char* name);

    int m_nProcessId;
    timespec m_startTime;
    char m_szName[256];
};
