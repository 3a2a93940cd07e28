#pragma once
// Fault and process helpers of the settings tests: failing registry saves, and a named mutex
// held by another process.
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/CTimeInterval.h"
#include "registry/FXNamedMutex.h"
#include "registry/RegistryTestRoot.h"
#include "registry/RegistryTestHooks.h"
#include "registry/YwRegCache.h"
#include "threads/MDLock.h"

namespace settingstest {

// Fails every save from the given count on (until reset).
inline int g_savesLeft = -1;
inline int failSaves(YwRegCache::SaveStep step, const char*)
{
    if (step != YwRegCache::SaveOpened || g_savesLeft < 0)
        return 0;
    if (g_savesLeft == 0)
        return EIO;
    --g_savesLeft;
    return 0;
}

// Lets the given number of saves succeed, then fails every one until the scope ends.
struct FailSavesAfter {
    explicit FailSavesAfter(int saves)
    {
        g_savesLeft = saves;
        RegistryTestHooks::SetSaveProbe(failSaves);
    }
    ~FailSavesAfter()
    {
        RegistryTestHooks::SetSaveProbe(nullptr);
        g_savesLeft = -1;
    }
};

// True when any file below the folder holds the text.
inline bool treeHolds(const std::string& folder, const std::string& text)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            found = found || treeHolds(path, text);
        else if (S_ISREG(st.st_mode))
            found = found || regtest::readFile(path).find(text) != std::string::npos;
    }
    closedir(dir);
    return found;
}

// Waits for one byte from fd, bounded.
inline bool readByte(int fd)
{
    char byte;
    struct pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, 30000) == 1 && read(fd, &byte, 1) == 1;
}

// A child process that holds the named mutex (or the named semaphore of an MDLock) from
// construction until release().
class HeldByAnotherProcess {
public:
    enum Kind { Mutex, Semaphore };
    explicit HeldByAnotherProcess(const char* name, Kind kind = Mutex)
    {
        m_ok = pipe(m_toParent) == 0 && pipe(m_toChild) == 0;
        m_child = regtest::spawnChild([&] {
            FXNamedMutex mutex(name);
            MDLock semaphore(kind == Semaphore ? name : nullptr);
            if (kind == Mutex)
                mutex.Lock();
            else if (!semaphore.set(30000))
                return 3;
            if (write(m_toParent[1], "L", 1) != 1)
                return 1;
            if (!readByte(m_toChild[0]))
                return 2;
            if (kind == Mutex)
                mutex.Unlock();
            else
                semaphore.unset();
            return 0;
        });
        m_ok = m_ok && readByte(m_toParent[0]);
    }
    ~HeldByAnotherProcess()
    {
        release();
        for (int fd : {m_toParent[0], m_toParent[1], m_toChild[0], m_toChild[1]})
            close(fd);
    }
    bool holding() const { return m_ok; }
    // The child's exit status (0 when it held and released the mutex).
    int release()
    {
        if (m_child > 0) {
            m_status = write(m_toChild[1], "U", 1) == 1 ? regtest::waitChild(m_child) : -1;
            m_child = -1;
        }
        return m_status;
    }

private:
    int m_toParent[2] = {-1, -1};
    int m_toChild[2] = {-1, -1};
    pid_t m_child = -1;
    int m_status = -1;
    bool m_ok = false;
};

// True when another process takes the named mutex within 5 seconds.
inline bool freeForAnotherProcess(const char* name)
{
    pid_t taker = regtest::spawnChild([name] {
        FXNamedMutex mutex(name);
        if (!mutex.TryLock(CTimeInterval::FromSeconds(5)))
            return 1;
        mutex.Unlock();
        return 0;
    });
    return regtest::waitChild(taker) == 0;
}

} // namespace settingstest
