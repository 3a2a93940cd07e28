#include "registry/YwTrustedFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "registry/YwRegCache.h"

namespace {

std::string systemText(int error)
{
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

// The owner and mode rule for one status; `name` names it in the refusal.
std::string judgeStatus(const std::string& name, const struct stat& st, gid_t productGroup)
{
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return name + " belongs to uid " + std::to_string(st.st_uid) + ", neither root nor the starter";
    // A sticky folder keeps each user's entries their own, as /tmp does.
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
        return std::string();
    if ((st.st_mode & S_IWOTH) != 0)
        return name + " can be written by other users";
    if ((st.st_mode & S_IWGRP) != 0 && (productGroup == 0 || st.st_gid != productGroup))
        return name + " can be written by its group (gid " + std::to_string(st.st_gid) + ")";
    return std::string();
}

std::string judge(const std::string& name, gid_t productGroup)
{
    struct stat st;
    // A link's owner may change where it points, in a sticky folder too.
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != geteuid())
        return name + " is a link of uid " + std::to_string(st.st_uid) + ", neither root nor the starter";
    // What cannot be looked at cannot be judged: it is not used.
    if (stat(name.c_str(), &st) != 0)
        return systemText(errno);
    return judgeStatus(name, st, productGroup);
}

std::string walk(const std::string& full, gid_t productGroup)
{
    std::string refusal = judge(full, productGroup);
    for (size_t slash = full.rfind('/'); refusal.empty() && slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : full.rfind('/', slash - 1))
        refusal = judge(slash == 0 ? "/" : full.substr(0, slash), productGroup);
    return refusal;
}

std::string refusalOf(const std::string& path, gid_t productGroup, std::string* resolvedOut)
{
    std::string refusal = walk(path, productGroup);
    if (!refusal.empty())
        return refusal;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return systemText(errno);
    if (path != resolved)
        refusal = walk(resolved, productGroup);
    if (resolvedOut != nullptr)
        *resolvedOut = resolved;
    return refusal;
}

} // namespace

std::string YwTrustedFile::Refusal(const std::string& path)
{
    return refusalOf(path, YwRegCache::getOrvantaGroup(), nullptr);
}

std::string YwTrustedFile::RefusalOfStatus(const std::string& name, const struct stat& st)
{
    return judgeStatus(name, st, YwRegCache::getOrvantaGroup());
}

int YwTrustedFile::Open(const std::string& path, std::string& refusal, std::string* resolvedOut)
{
    const gid_t productGroup = YwRegCache::getOrvantaGroup();
    std::string resolved;
    refusal = refusalOf(path, productGroup, &resolved);
    if (!refusal.empty())
        return -1;
    // The folders passed: no one else can change what the resolved name leads to, and its last
    // part, a file and no link, is opened once and judged on the descriptor.
    const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(resolved.c_str(), O_RDONLY | common);
    if (fd < 0 && errno == EACCES)
        fd = ::open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refusal = systemText(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        refusal = systemText(errno);
        ::close(fd);
        return -1;
    }
    refusal = S_ISREG(st.st_mode) ? judgeStatus(resolved, st, productGroup) : resolved + " is not a regular file";
    if (!refusal.empty()) {
        ::close(fd);
        return -1;
    }
    if (resolvedOut != nullptr)
        *resolvedOut = resolved;
    return fd;
}

std::string YwTrustedFile::Interpreter(int fd)
{
    char line[256];
    ssize_t n;
    do
        n = pread(fd, line, sizeof line - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 2 || line[0] != '#' || line[1] != '!')
        return std::string();
    line[n] = '\0';
    const char* start = line + 2;
    while (*start == ' ' || *start == '\t')
        ++start;
    const char* end = start;
    while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n')
        ++end;
    return std::string(start, static_cast<size_t>(end - start));
}
