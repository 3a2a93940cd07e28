/*
 * Reads a directory one entry at a time through the TempFsUTF calls, decoding into a single buffer
 * that lives as long as the reader. Opening, reading and closing share one open flag, and a new
 * open first closes the stream before it. Attached preservers stay on their list across opens and
 * closes until notify runs, at the latest in the destructor.
 */
#include "files/DirectoryExt.h"

#include <cerrno>
#include <cstdlib>

#include "core/TempFsUTF.h"
#include "files/InodePropPreserver.h"

namespace {

// Room for one entry whose name was rewritten to UTF-8.
const size_t kEntryBufferSize =
    name_marking::kDirentBlockSize > 3353 ? name_marking::kDirentBlockSize : 3353;

} // namespace

DirectoryExt::DirectoryExt()
    : m_pDirectory(nullptr), m_pLastEntry(nullptr), m_pEntryBuffer(static_cast<char*>(std::calloc(1, kEntryBufferSize))),
      m_nLastError(0), m_bOpen(0)
{
}

DirectoryExt::~DirectoryExt()
{
    // Closing comes before notify, because the preservers are reset only after the reader has
    // finished with the directory.
    close();
    std::free(m_pEntryBuffer);
    m_pEntryBuffer = nullptr;
    notify();
}

int DirectoryExt::openDirectory(const char* path)
{
    if (m_bOpen)
        close();
    if (path == nullptr) {
        m_nLastError = EINVAL;
        return -1;
    }
    DIR* directory = TempFsUTF::opendir_utf(path);
    if (directory == nullptr) {
        m_nLastError = errno;
        return -1;
    }
    m_pDirectory = directory;
    m_pLastEntry = nullptr;
    m_bOpen = 1;
    return 0;
}

const char* DirectoryExt::read()
{
    if (!m_bOpen || m_pEntryBuffer == nullptr) {
        m_nLastError = -1;
        return nullptr;
    }
    struct dirent* result = nullptr;
    // The end of the directory also gives a null result with rc 0, and errno is then stored; a
    // leftover value would look like a failure.
    errno = 0;
    const int rc = TempFsUTF::readdir_r_utf(m_pDirectory, reinterpret_cast<struct dirent*>(m_pEntryBuffer), &result);
    if (rc != 0 || result == nullptr) {
        m_nLastError = rc != 0 ? rc : errno;
        m_pLastEntry = nullptr;
        return nullptr;
    }
    m_pLastEntry = result;
    return result->d_name;
}

int DirectoryExt::close()
{
    if (!m_bOpen)
        return 0;
    const int rc = TempFsUTF::closedir_utf(m_pDirectory);
    if (rc != 0)
        m_nLastError = errno;
    // The state is cleared even when the close failed, so the same stream is not closed twice.
    m_pDirectory = nullptr;
    m_pLastEntry = nullptr;
    m_bOpen = 0;
    return rc;
}

void DirectoryExt::attach(InodePropPreserverImpl* preserver)
{
    if (preserver != nullptr)
        m_preservers.push_back(preserver);
}

void DirectoryExt::notify()
{
    std::list<InodePropPreserverImpl*> preservers;
    // Emptying the member list first means a second notify finds nothing to delete again.
    preservers.swap(m_preservers);
    for (InodePropPreserverImpl* preserver : preservers) {
        preserver->reset();
        delete preserver;
    }
}
