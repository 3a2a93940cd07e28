// The IPC clean-up library as the log housekeeping calls it. It only records the call: removing
// inter-process objects here could break the named locks of running processes.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int checkForLeakedIPC(unsigned long days)
{
    const char* record = std::getenv("YW_WNPIPELINE_RECORD");
    if (record != nullptr && *record != '\0') {
        if (FILE* file = std::fopen(record, "a")) {
            std::fprintf(file, "checkForLeakedIPC %lu\n", days);
            std::fclose(file);
        }
    }
    return 0;
}
