#pragma once
// Shared pieces of the connection tests: a registry of the test's own, a log writer that keeps
// every line, loopback socket pairs, certificates and the certificate library stand-in.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "core/CLogWriterInterface.h"
#include "core/CZeError.h"
#include "net/CZeSocket.h"
#include "peers/TestCertificates.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "support/TestFiles.h"

namespace conntest {

// A temporary directory, removed with everything in it.
struct TempDir : testfiles::TempDir {
    TempDir() : testfiles::TempDir("ywconntest") {}
};

// YWREG points at a registry of this process before anything reads it.
struct RegistryRoot {
    RegistryRoot() { setenv("YWREG", dir.path().c_str(), 1); }
    TempDir dir;
};
inline RegistryRoot g_registryRoot;

inline void put(const char* section, const char* name, const std::string& value)
{
    YWPlatformInfo writer(0, 0);
    ASSERT_TRUE(writer.setString(section, name, value.c_str())) << section << "/" << name;
}

inline void clearSection(const char* section)
{
    YWPlatformInfo writer(0, 0);
    writer.deleteSection(section);
}

// Keeps every line; level and mask as a test sets them.
class CaptureLog : public CLogWriterInterface {
public:
    void Initialize() override {}
    void SetLogAppName(const std::string&) override {}
    void SetLogFileName(const std::string&) override {}
    void LogMessage(int level, const char* function, unsigned int line, unsigned long long jobId,
                    const char* secondText, const char* format, ...) override __attribute__((format(printf, 7, 8)))
    {
        va_list args;
        va_start(args, format);
        LogMessageV(level, function, line, jobId, secondText, format, args);
        va_end(args);
    }
    void LogMessageV(int level, const char*, unsigned int, unsigned long long, const char*, const char* format,
                     va_list args) override
    {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(level, text);
    }
    void RefreshConfiguration() override {}
    int GetDebugLevel() override { return m_level; }
    void SetDebugLevel(int level) override { m_level = level; }
    unsigned int GetDebugMask() override { return m_mask; }
    void SetDebugMask(unsigned int mask) override { m_mask = mask; }

    std::vector<std::pair<int, std::string>> lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    // How many lines contain the text.
    int count(const std::string& text)
    {
        int n = 0;
        for (const auto& l : lines())
            if (l.second.find(text) != std::string::npos)
                ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
    int m_level = 10;
    unsigned int m_mask = 0xFFFF;
};

// Installs a capture writer for one scope.
class ScopedCapture {
public:
    ScopedCapture() : m_previous(GetLogWriter()), m_capture(boost::make_shared<CaptureLog>())
    {
        SetLogWriter(m_capture);
    }
    ~ScopedCapture() { SetLogWriter(m_previous); }
    CaptureLog& operator*() { return *m_capture; }
    CaptureLog* operator->() { return m_capture.get(); }

private:
    boost::shared_ptr<CLogWriterInterface> m_previous;
    boost::shared_ptr<CaptureLog> m_capture;
};

// Two connected, blocking loopback TCP sockets.
inline bool makeSocketPair(int& first, int& second)
{
    first = second = -1;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        first = ::socket(AF_INET, SOCK_STREAM, 0);
        ok = first >= 0 && ::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
        second = ::accept(listener, nullptr, nullptr);
        ok = second >= 0;
    }
    if (listener >= 0)
        ::close(listener);
    return ok;
}

// Reads what is queued on a descriptor within a short wait.
inline std::string readAvailable(int fd, size_t most, int waitMs = 200)
{
    struct timeval limit = {0, waitMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char buffer[256];
    while (text.size() < most) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, most - text.size()), 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

inline unsigned queuedBytes(int fd)
{
    int queued = 0;
    ioctl(fd, FIONREAD, &queued);
    return static_cast<unsigned>(queued);
}

// Loads the certificate library stand-in (the shim then finds it loaded); kept for the process.
inline void* standinLoad() { return dlopen(YW_CLNTCERT_STANDIN, RTLD_NOW); }

// The certificate library stand-in, when the shim has loaded it.
inline void* standin() { return dlopen(YW_CLNTCERT_STANDIN, RTLD_NOW | RTLD_NOLOAD); }

inline std::string standinTrace()
{
    void* handle = standin();
    if (handle == nullptr)
        return "";
    auto trace = reinterpret_cast<const char* (*)()>(dlsym(handle, "YwClntCertImplTrace"));
    std::string text = trace != nullptr ? trace() : "?";
    dlclose(handle);
    return text;
}

inline void standinReset(bool pruneFails)
{
    void* handle = standin();
    if (handle == nullptr)
        return;
    auto reset = reinterpret_cast<void (*)(int)>(dlsym(handle, "YwClntCertImplReset"));
    if (reset != nullptr)
        reset(pruneFails ? 1 : 0);
    dlclose(handle);
}

// Each test starts from an empty registry focused on Instance001, with the stand-in's folder as
// the product's home directory.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        YWPI_Focus::setFocus("Instance001\\");
        clearSection("Base");
        clearSection("ClientCert");
        clearSection("FileSystemAgent");
        put("Base", "dBASEHOME", YW_CLNTCERT_STANDIN_DIR);
        standinReset(false);
    }
};

// Certificates made once per process.
struct Certificates {
    Certificates()
    {
        a = dir.path() + "/a.pem";
        b = dir.path() + "/b.pem";
        std::string why;
        if (!ywpeer::MakeSelfSignedCertificate(a, "client-a", &why) ||
            !ywpeer::MakeSelfSignedCertificate(b, "client-b", &why)) {
            std::fprintf(stderr, "cannot make test certificates: %s\n", why.c_str());
            std::abort();
        }
    }
    TempDir dir;
    std::string a;
    std::string b;
};

inline const Certificates& certificates()
{
    static Certificates s_certificates;
    return s_certificates;
}

} // namespace conntest
