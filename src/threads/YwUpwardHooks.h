#pragma once
// Calls from the thread layer up into later subsystems. Each hook has a harmless default;
// the subsystem that owns the real operation installs it at load, so callers never change.

class YwUpwardHooks {
public:
    // Run before every thread start, so that the first thread started in a forked child lets
    // the event client reconnect. Default: nothing.
    typedef void (*AfterForkReconnect_f)();
    static void setAfterForkReconnect(AfterForkReconnect_f hook);
    static void runAfterForkReconnect();

    // Start stamp of a process (unsigned, 0 when unknown); tells a process from a later one
    // with the same id. Default: defaultProcessStartTime.
    typedef unsigned long long (*ProcessStartTime_f)(int pid);
    static void setProcessStartTime(ProcessStartTime_f hook);
    static unsigned long long getProcessStartTime(int pid);

    // The start-time field of "/proc/<pid>/stat" (clock ticks since boot) times 1,000,000;
    // 0 when the file cannot be read or parsed.
    static unsigned long long defaultProcessStartTime(int pid);
};
