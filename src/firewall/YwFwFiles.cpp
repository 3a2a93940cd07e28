/*
 * Reads and replaces configuration files relative to a folder that is held open. A ConfigFolder
 * has to be opened first, since its descriptor and its shared flag steer the later steps. Reading
 * goes through openConfigFile and readOpened, after which nextLine and trimmedContent take the
 * text apart. A rewrite creates a side file, writes it and then puts it at the original's name,
 * all with the same handle. Failures come back mostly as errno, so the code saves it around
 * clean-up calls that could change it.
 */
#include "firewall/YwFwFilesInternal.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FXErrorUtil.h"
#include "core/FsCalls.h"
#include "files/FXSharedFolder.h"
#include "files/FXSideFile.h"
#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

namespace ywfw_client {

// For "a\nb" the calls give "a" with hadNewline true and `at` 2, then "b" with hadNewline false
// and `at` 3, then false. A final newline adds no empty line after it. Passing line and hadNewline
// on to addText rebuilds the text exactly.
bool nextLine(const std::string& text, size_t& at, std::string& line, bool& hadNewline)
{
    line.clear();
    hadNewline = false;
    if (at >= text.size())
        return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
        line.assign(text, at, std::string::npos);
        at = text.size();
        return true;
    }
    line.assign(text, at, end - at);
    hadNewline = true;
    at = end + 1;
    return true;
}

// "  port 80 # web" gives "port 80". Without a "#", find returns npos and substr keeps the whole
// line. A "#" inside quotes cuts the line as well.
std::string trimmedContent(const std::string& line)
{
    std::string text = line.substr(0, line.find('#'));
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

namespace {

bool ownerMayBeUsed(uid_t uid) { return uid == geteuid() || uid == 0; }

// Others than this user may make entries in it: writable by others or by its group, or
// another user's own.
bool folderShared(const struct stat& folder)
{
    // A root-owned folder with mode 0755 isn't shared, but with 0775 it is; 0755 owned by a third
    // user is shared too.
    return (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0 || (!ownerMayBeUsed(folder.st_uid) && (folder.st_mode & S_IWUSR) != 0);
}

} // namespace

bool ConfigFolder::Open(const std::string& dir, std::string& why)
{
    m_dir = dir;
    if (dir.empty()) {
        // Never the working folder, nor "/" that the names would then start from.
        why = "The firewall configuration directory is not set";
        m_fd.reset(-1);
        // Set after the reset, because closing an old descriptor may change errno.
        errno = ENOENT;
        return false;
    }
    m_fd.reset(FXSharedFolder::OpenFolder(dir, why));
    if (!m_fd.valid())
        return false;
    struct stat st;
    if (fstat(m_fd.get(), &st) != 0) {
        const int error = errno;
        why = "Unable to examine " + dir + ": " + strerror(error);
        m_fd.reset(-1);
        errno = error;
        return false;
    }
    m_shared = folderShared(st);
    return true;
}

bool ConfigFolder::OpenOf(const std::string& path, std::string& name, std::string& why)
{
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "/etc/fw.conf" opens "/etc", a bare "fw.conf" opens "." and "/fw.conf" opens "/". In the
    // last case m_dir becomes empty below, so that PathOf gives "/fw.conf" and not "//fw.conf".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!Open(dir, why))
        return false;
    // Lines name the file as the caller did.
    m_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return true;
}

int openConfigFile(const char* fn, const ConfigFolder& folder, const std::string& name, int flags,
                   struct stat& st, std::string& why)
{
    why.clear();
    const std::string path = folder.PathOf(name);
    const int fd =
        fs_calls::OpenAt(folder.Descriptor(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // O_NOFOLLOW makes open fail with ELOOP when the last component is a link. It is turned
        // into EPERM, the same answer as for the other refusals below.
        if (error == ELOOP) {
            why = path + " is a link";
            ywfw_log_msg(0, 0, 1, fn, "%s(): %s: refused, left as it is", fn, why.c_str());
            errno = EPERM;
            return -1;
        }
        if (error != ENOENT)
            why = "Unable to open " + path + ": " + strerror(error);
        errno = error;
        return -1;
    }
    // Examines the descriptor, not the path, so the file judged is the one later read, even if the
    // name is given to another file meanwhile.
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        fs_calls::Close(fd);
        why = "Unable to examine " + path + ": " + strerror(error);
        errno = error;
        return -1;
    }
    // The file type is checked in every folder, while owner, links and mode matter only where
    // others can make entries. An empty Refusal text lets the file through.
    if (!S_ISREG(st.st_mode))
        why = path + " is not a regular file";
    else if (folder.Shared())
        why = FXSharedFolder::Refusal(path, st);
    if (!why.empty()) {
        fs_calls::Close(fd);
        ywfw_log_msg(0, 0, 1, fn, "%s(): %s: refused, left as it is", fn, why.c_str());
        errno = EPERM;
        return -1;
    }
    // The caller now owns the descriptor and has to close it.
    return fd;
}

ssize_t (*readForTest)(int fd, void* buffer, size_t size) = nullptr;

// On failure `text` may hold the part read so far, so only a true result makes it usable. A file
// of exactly the limit is still accepted.
bool readOpened(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = readForTest != nullptr ? readForTest(fd, buffer, sizeof buffer) : fs_calls::Read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // Bounded as the reader is: a file that grows without end is not read without end.
        if (static_cast<int64_t>(text.size()) + got > ywfw_internal::kConfigFileLimit) {
            errno = EFBIG;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

mode_t rewrittenMode(const struct stat& old) { return old.st_mode & 0777; }

bool createSideFile(const ConfigFolder& folder, auto_handle& handle, const std::string& side, mode_t mode)
{
    mode &= 0777;
    // Always a file of our own: a leftover (or a planted link) is removed and the name made
    // afresh, so that nothing another writer still holds open is written through.
    if (fs_calls::UnlinkAt(folder.Descriptor(), side.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    // O_EXCL makes the open fail if someone makes the name again after the removal above, so a
    // foreign file is never opened here.
    handle.reset(fs_calls::OpenAt(folder.Descriptor(), side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  mode));
    if (!handle.valid())
        return false;
    // The umask cuts the mode given to open: 0664 under umask 022 creates 0644. This call sets the
    // full 0664.
    if (fs_calls::Fchmod(handle.get(), mode) != 0) {
        const int saved = errno;
        handle.reset(-1);
        fs_calls::UnlinkAt(folder.Descriptor(), side.c_str(), 0);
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

std::string replaceBySideFile(const ConfigFolder& folder, const auto_handle& handle, const std::string& side,
                              const std::string& name, CZeError* error, bool* inPlace)
{
    const std::string sidePath = folder.PathOf(side);
    const std::string path = folder.PathOf(name);
    if (inPlace != nullptr)
        *inPlace = false;
    // Only what this descriptor wrote goes to the name: an entry swapped in at the side
    // file's name (where others may rename in the folder) stays where it is.
    struct stat written, named;
    // Device and inode together identify a file. If either examination fails, the answer is the
    // same as for a swapped file, and nothing is renamed or removed.
    if (fstat(handle.get(), &written) != 0 ||
        fstatat(folder.Descriptor(), side.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
        if (error != nullptr)
            *error = FXErrorUtil::ErrorErrNo(ZE_CODE_LOCATION, EEXIST, "%s is not the file written", sidePath.c_str());
        return "Couldn't rename " + sidePath + " to " + path;
    }
    FXSideFile::Step failed = FXSideFile::StepNone;
    CZeError replaced = FXSideFile::ReplaceAt(handle, folder.Descriptor(), side, name, true, &failed);
    if (error != nullptr)
        *error = replaced;
    // The folder sync comes after the rename, so when only that step fails the new file is already
    // at the name.
    if (inPlace != nullptr)
        *inPlace = failed == FXSideFile::StepNone || failed == FXSideFile::StepFolderSync;
    switch (failed) {
    case FXSideFile::StepNone:
        return "";
    case FXSideFile::StepSync:
        return "Couldn't write to " + sidePath;
    case FXSideFile::StepRename:
        return "Couldn't rename " + sidePath + " to " + path;
    case FXSideFile::StepFolderSync:
        break;
    }
    return "Couldn't sync the folder of " + path;
}

// May change errno, so a caller that still needs it has to save it first.
void removeName(const ConfigFolder& folder, const std::string& name)
{
    fs_calls::UnlinkAt(folder.Descriptor(), name.c_str(), 0);
}

void addText(std::string& into, const std::string& text, bool newline)
{
    into += text;
    if (newline)
        into += '\n';
}

} // namespace ywfw_client
