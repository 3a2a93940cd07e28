#include "firewall/YwFwFilesInternal.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/FXSideFile.h"

namespace ywfw_client {

bool readWholeLine(FILE* f, std::string& line, bool& hadNewline)
{
    line.clear();
    hadNewline = false;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            hadNewline = true;
            return true;
        }
        line += static_cast<char>(c);
    }
    return !line.empty();
}

std::string trimmedContent(const std::string& line)
{
    std::string text = line.substr(0, line.find('#'));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

FILE* (*openForReadingForTest)(const char* path) = nullptr;

FILE* openForReading(const std::string& path)
{
    return openForReadingForTest != nullptr ? openForReadingForTest(path.c_str()) : fs_calls::Fopen(path.c_str(), "re");
}

bool createSideFile(auto_handle& handle, const std::string& path, mode_t mode)
{
    // Always a file of our own: a leftover (or a planted link) is removed and the name made
    // afresh, so that nothing another writer still holds open is written through.
    if (fs_calls::Unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    handle.reset(fs_calls::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (!handle.valid())
        return false;
    if (fs_calls::Fchmod(handle.get(), mode & 07777) != 0) {
        const int saved = errno;
        handle.reset(-1);
        fs_calls::Unlink(path.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool writeSideFile(const auto_handle& handle, const std::string& text)
{
    CZeError written = FXSideFile::Write(handle, text);
    if (written.IsError()) {
        errno = FXErrorUtil::GetErrNo(written);
        return false;
    }
    return true;
}

std::string replaceBySideFile(const auto_handle* handle, const std::string& side, const std::string& path,
                              CZeError* error, bool* inPlace)
{
    FXSideFile::Step failed = FXSideFile::StepNone;
    CZeError replaced = handle != nullptr ? FXSideFile::Replace(*handle, side, path, &failed)
                                          : FXSideFile::Replace(side, path, &failed);
    if (error != nullptr)
        *error = replaced;
    if (inPlace != nullptr)
        *inPlace = failed == FXSideFile::StepNone || failed == FXSideFile::StepFolderSync;
    switch (failed) {
    case FXSideFile::StepNone:
        return "";
    case FXSideFile::StepSync:
        return "Couldn't write to " + side;
    case FXSideFile::StepRename:
        return "Couldn't rename " + side + " to " + path;
    case FXSideFile::StepFolderSync:
        break;
    }
    return "Couldn't sync the folder of " + path;
}

mode_t fileMode(const std::string& path, mode_t fallback)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

void addText(std::string& into, const std::string& text, bool newline)
{
    into += text;
    if (newline)
        into += '\n';
}

} // namespace ywfw_client
