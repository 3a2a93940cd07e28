// Clean-up entry points of a component's production data folder. The folder is named by
// YW_PRODCLEANUP_FOLDER (the component knows its own folder; this variable stands for that).
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
const char* folder()
{
    const char* path = getenv("YW_PRODCLEANUP_FOLDER");
    return path != nullptr && *path == '/' ? path : nullptr;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW* walk)
{
    if (walk->level == 0)
        return 0; // the folder itself stays: the caller removes it once empty
    return remove(path) == 0 ? 0 : -1;
}
} // namespace

extern "C" {

// Empties the folder: 1 when everything in it is gone.
intptr_t ProductionCleanupEmpty()
{
    const char* path = folder();
    if (path == nullptr)
        return 0;
    return nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 1 : 0;
}

// A component whose clean-up failed.
intptr_t ProductionCleanupFail() { return 0; }

// Reports success but leaves a file behind in the folder.
intptr_t ProductionCleanupLeaveFile()
{
    const char* path = folder();
    if (path == nullptr)
        return 1;
    int fd = open((std::string(path) + "/left-behind").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    return 1;
}
}
