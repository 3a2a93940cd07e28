// libFuzzer target: a name a server gives a restore, made below a scratch destination with
// FXFolderAt::CreateFileBelow and put in place (or dropped) as a restore does. After each input
// the scratch parent holds nothing but the destination; anything else aborts. "{parent}" in an
// input stands for the parent's path without its leading "/", so that a name that climbs to the
// root and back lands in the parent, where it is seen, not elsewhere on the machine.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/CLogWriterInterface.h"
#include "files/FXFolderAt.h"

namespace {

std::string g_parent;
std::string g_destination;

int removeEntry(const char* path, const struct stat*, int, struct FTW* walk)
{
    // The destination itself stays.
    if (walk->level > 0 && ::remove(path) != 0) {
        std::perror(path);
        std::abort();
    }
    return 0;
}

// The names in a folder other than "." and "..".
std::string otherThan(const std::string& folder, const std::string& kept)
{
    FXFolderAt dir;
    if (dir.Open(folder).IsError())
        std::abort();
    for (;;) {
        FXFile::CFileData record;
        bool end = false;
        if (dir.Next(record, end).IsError())
            std::abort();
        if (end)
            return std::string();
        const std::string name = record.m_entry.d_name;
        if (name != "." && name != ".." && name != kept)
            return name;
    }
}

int removeAll(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void removeParent()
{
    ::nftw(g_parent.c_str(), &removeAll, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The conversion of a UTF-8 locale, where the marked runs and the plain text both reach the
    // system as bytes.
    std::setlocale(LC_ALL, "C.UTF-8");
    char parent[] = "/tmp/ywfuzznames.XXXXXX";
    if (::mkdtemp(parent) == nullptr)
        std::abort();
    g_parent = parent;
    g_destination = g_parent + "/dest";
    if (::mkdir(g_destination.c_str(), 0700) != 0)
        std::abort();
    std::atexit(&removeParent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    const std::string placeholder = "{parent}";
    for (std::string::size_type at = name.find(placeholder); at != std::string::npos;
         at = name.find(placeholder, at + g_parent.size() - 1))
        name.replace(at, placeholder.size(), g_parent.substr(1));

    FXFolderAt top;
    if (top.Open(g_destination).IsError())
        std::abort();
    FXSideFileAt file;
    if (!top.CreateFileBelow(name, 0600, file).IsError()) {
        if (::write(file.Descriptor(), "x", 1) != 1)
            std::abort();
        // Both ends of a restore: put in place, or dropped.
        if (size % 2 == 0)
            file.Commit();
        else
            file.Abort();
    }
    const std::string stray = otherThan(g_parent, "dest");
    if (!stray.empty()) {
        std::fprintf(stderr, "[%s] left [%s] beside the destination\n", name.c_str(), stray.c_str());
        std::abort();
    }
    struct stat info;
    if (::lstat(g_destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        std::abort();
    if (::nftw(g_destination.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        std::abort();
    return 0;
}
