#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>

// One service of one product instance, as recorded in the instance's service table in the
// registry (resident key Orvanta/<instance>/Services, run-time key Orvanta/<instance>/Runtime).
// Every operation loads the table under the cross-process lock "UXService", changes its copy
// and saves it before the lock is released. Failures throw YwException.
class UXService {
public:
    // Value name -> value text, in byte-wise name order.
    typedef std::map<std::string, std::string> Table;
    typedef std::list<UXService> ServiceList;

    // A line feed in the name becomes a blank; the instance is the current focus.
    explicit UXService(const char* name);

    bool isCreated();
    bool isResident();
    bool isEnabled();
    std::list<std::string> getArgv();
    void setEnabled(bool enabled);
    // argv ends with a null entry; it may be empty but is always given.
    void create(const char* path, char** argv);
    std::string getDescription() const;

    // Process side.
    bool isRunning();
    // 0 when none runs.
    int getPid();
    void start();
    void stop(bool mustExist);
    // startTime 0: this call sends the SIGTERM.
    void stop(bool mustExist, long startTime);
    void remove();
    int checkin();
    // 1 recorded, 0 when another recorded process of the service runs.
    int _checkin(int pid);

    // The object's own record number, -1 when it has none.
    int getSvcRecNum(const Table& table, bool needPath) const;

    const std::string& getName() const { return m_name; }
    long long getSid() const { return m_sid; }
    const std::string& getInstance() const { return m_instance; }

    // Table operations; the caller holds the service lock.
    static Table load(const char* instance);
    static void saveRuntime(const Table& table, const char* instance);
    static void saveResident(const Table& table, const char* instance);
    static int getFreeRecNum(const Table& table);
    static long long getUniqueSID(Table& table);
    static int getPidSTime(const Table& table, int n, int* pid, uint64_t* stime, uint64_t* rstime);
    static void clearPidSTime(Table& table, int n);
    static void clearService(Table& table, int n);
    static void updateSTime(Table& table, int n, uint64_t stime, uint64_t rstime);

    static void renameService(int pid, const char* newName, const char* instance);
    static std::string getProductName(const char* instance);

    // One lock guards the tables of every instance; the instance argument does not choose it.
    static void* lock(const char* instance);
    // Null when the wait ends without the lock.
    static void* lock(unsigned long milliseconds, const char* instance);
    static void unlock(void* handle);

    static long long atoll(const char* text);

    // Field 22 of /proc/<pid>/stat times 1000000; 0 when unreadable.
    static uint64_t getProcessStartTime(int pid);
    // Relative to process 1; 0 when it does not settle.
    static uint64_t getProcessRelStartTime(int pid);
    static bool isProcessRunning(int pid, uint64_t& stime, uint64_t& rstime, bool* changed);
    static bool collectZombies(Table& table);
    static void collectZombies(const char* instance);
    static ServiceList getAllServices(const char* instance);
    static void startAllServices(const char* instance);
    static void stopAllServices(const char* instance);
    static void removeAllServices(const char* instance);

    // Upper-case daemon name -> display name.
    static const std::map<std::string, std::string> description_mapping;

private:
    UXService(const std::string& name, long long sid, const std::string& instance);

    std::string m_name;
    long long m_sid;
    std::string m_instance;
};
