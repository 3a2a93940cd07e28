#include "firewall/YwFwFilesInternal.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FILE* openSideFile(const std::string& path, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return nullptr;
    FILE* f = nullptr;
    if (fchmod(fd, mode & 07777) != 0 || (f = fdopen(fd, "w")) == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    return f;
}

mode_t fileMode(const std::string& path, mode_t fallback)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

bool writeText(FILE* f, const std::string& text, bool newline)
{
    if (!text.empty() && fwrite(text.data(), 1, text.size(), f) != text.size())
        return false;
    return !newline || fputc('\n', f) != EOF;
}

} // namespace ywfw_client
