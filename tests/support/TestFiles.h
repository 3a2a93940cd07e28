#pragma once
// Whole-file helpers shared by the test programs.
#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testfiles {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// True for anything at the path, a dangling link included.
inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Removes a folder and everything under it without following links; true when it is gone.
// No shell: a path is only ever a path.
inline bool RemoveTree(const std::string& path)
{
    if (path.empty() || !Exists(path))
        return true;
    const int rc = nftw(
        path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return rc == 0 && !Exists(path);
}

// A byte-for-byte copy; true when the whole file was written.
inline bool CopyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    return static_cast<bool>(out.flush());
}

// A folder of its own under the system's temporary folder ($TMPDIR, else /tmp), named after
// `prefix`, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* prefix)
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            std::abort();
        m_path = buffer.data();
    }
    ~TempDir() { RemoveTree(m_path); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string m_path;
};

} // namespace testfiles
