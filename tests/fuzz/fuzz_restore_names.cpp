// libFuzzer target: a name a server gives a restore, made below a scratch destination as a
// restore makes it (FXFolderAt::CreateFileBelow, the wrapper's browsed form, and its named
// form for a last component) and put in place or dropped; with a file already at the name or
// not, under the C, C.UTF-8 and a legacy (en_US, ISO 8859-1) locale, chosen from the input. After each
// input the two folders above the destination hold nothing but the way down to it, no side
// file is left anywhere (counted, never removed here), and a file that was at the name holds
// its old bytes or the new ones; anything else aborts. "{parent}" in an input stands for the
// destination's parent's path without its leading "/", so that a name that climbs to the root
// and back lands there, where it is seen, not elsewhere on the machine.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CLogWriterInterface.h"
#include "files/FXFolderAt.h"
#include "support/TestFiles.h"
#include "wrapper/WrapperTestAccess.h"
#include "wrapper/WrapperTestHooks.h"

namespace {

std::string g_top;
std::string g_parent;
std::string g_destination;

const char* const kLocales[] = {"C", "C.UTF-8", "en_US"};

[[noreturn]] void fail(const std::string& name, const std::string& why)
{
    std::fprintf(stderr, "[%s]: %s\n", name.c_str(), why.c_str());
    std::abort();
}

// The names in a folder other than "." and "..".
std::vector<std::string> namesIn(const std::string& folder)
{
    FXFolderAt dir;
    if (dir.Open(folder).IsError())
        std::abort();
    std::vector<std::string> names;
    for (;;) {
        FXFile::CFileData record;
        bool end = false;
        if (dir.Next(record, end).IsError())
            std::abort();
        if (end)
            return names;
        const std::string name = record.m_entry.d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

// What a walk below the top found: side files, and the regular files below the destination.
std::vector<std::string> g_sides;
std::vector<std::string> g_files;

// The side files' pattern: ".ywside." and ten letters or digits. A restored name may have it too.
bool sidePattern(const char* name)
{
    if (std::strncmp(name, ".ywside.", 8) != 0 || std::strlen(name) != 18)
        return false;
    for (const char* c = name + 8; *c != 0; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

int look(const char* path, const struct stat* info, int, struct FTW* walk)
{
    if (!S_ISREG(info->st_mode))
        return 0;
    if (sidePattern(path + walk->base))
        g_sides.push_back(path);
    if (std::strncmp(path, g_destination.c_str(), g_destination.size()) == 0)
        g_files.push_back(path);
    return 0;
}

void walkTop()
{
    g_sides.clear();
    g_files.clear();
    if (::nftw(g_top.c_str(), &look, 16, FTW_PHYS) != 0)
        std::abort();
}

int removeEntry(const char* path, const struct stat*, int, struct FTW* walk)
{
    // The destination itself stays.
    if (walk->level > 0 && ::remove(path) != 0) {
        std::perror(path);
        std::abort();
    }
    return 0;
}

void removeTop()
{
    testfiles::RemoveTree(g_top);
}

enum Form { Below, Browsed, Named };

// The name's file made in the form with `bytes` in it, then put in place or dropped; true
// when it is in place.
bool restoreOnce(Form form, const std::string& name, const std::string& bytes, bool commit)
{
    FXSideFileAt file;
    FILE* output = nullptr;
    YWBkpRstWrapper wrapper;
    if (form == Browsed) {
        YWBkpRstWrapperTest access(wrapper);
        access.setDestPath(g_destination);
        access.setRestoreItemPath(name);
        output = access.openBrowsedOutput(file);
        if (output == nullptr)
            return false;
    } else {
        CZeError made;
        if (form == Named) {
            made = wrapper_internal::OpenNamedDestination(g_destination + "/" + name, file);
        } else {
            FXFolderAt top;
            if (top.Open(g_destination).IsError())
                std::abort();
            made = top.CreateFileBelow(name, 0600, file);
        }
        if (made.IsError())
            return false;
    }
    if (output != nullptr) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), output) == bytes.size();
        if (std::fclose(output) != 0 || !written)
            std::abort();
    } else if (::write(file.Descriptor(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    if (commit)
        return !file.Commit().IsError();
    file.Abort();
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char top[] = "/tmp/ywfuzznames.XXXXXX";
    if (::mkdtemp(top) == nullptr)
        std::abort();
    g_top = top;
    g_parent = g_top + "/p";
    g_destination = g_parent + "/dest";
    if (::mkdir(g_parent.c_str(), 0700) != 0 || ::mkdir(g_destination.c_str(), 0700) != 0)
        std::abort();
    std::atexit(&removeTop);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string name(reinterpret_cast<const char*>(data), size);
    const std::string placeholder = "{parent}";
    for (std::string::size_type at = name.find(placeholder); at != std::string::npos;
         at = name.find(placeholder, at + g_parent.size() - 1))
        name.replace(at, placeholder.size(), g_parent.substr(1));

    // The way of this input, from all of its bytes so that the name stays as it came.
    unsigned choice = static_cast<unsigned>(size);
    for (size_t i = 0; i < size; ++i)
        choice = choice * 31 + data[i];
    const char* locale = kLocales[choice % 3];
    if (std::setlocale(LC_ALL, locale) == nullptr)
        std::setlocale(LC_ALL, "C");
    Form form = static_cast<Form>((choice / 3) % 3);
    // The named form is the caller's own path: only a last component is the outside's.
    if (form == Named && name.find('/') != std::string::npos)
        form = Browsed;
    const bool existing = (choice / 9) % 2 != 0;
    const bool commit = (choice / 18) % 2 != 0;

    std::string oldPath;
    if (existing && restoreOnce(form, name, "old", true)) {
        walkTop();
        if (g_files.size() != 1)
            fail(name, "a committed file is not the one file below the destination");
        oldPath = g_files[0];
    }
    const bool placed = restoreOnce(form, name, "new", commit);

    walkTop();
    // The restored file itself may carry the pattern; any other is a side file left behind.
    const std::string placedPath = !oldPath.empty() ? oldPath : placed && g_files.size() == 1 ? g_files[0] : "";
    size_t left = 0;
    for (const std::string& side : g_sides)
        left += side != placedPath ? 1 : 0;
    if (left != 0)
        fail(name, std::to_string(left) + " side file(s) left, first " + g_sides[0]);
    if (namesIn(g_top) != std::vector<std::string>{"p"})
        fail(name, "something beside the destination's parent");
    if (namesIn(g_parent) != std::vector<std::string>{"dest"})
        fail(name, "something beside the destination");
    if (!oldPath.empty()) {
        if (g_files.size() != 1 || g_files[0] != oldPath)
            fail(name, "the file at the name is gone or another appeared");
        const std::string now = testfiles::ReadFile(oldPath);
        if (now != (placed ? "new" : "old"))
            fail(name, "the file at the name holds [" + now + "]");
    } else if (g_files.size() != (placed ? 1u : 0u)) {
        fail(name, "more files than the restore made");
    }
    struct stat info;
    if (::lstat(g_destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        std::abort();
    if (::nftw(g_destination.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        std::abort();
    return 0;
}
