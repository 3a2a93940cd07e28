#pragma once
// What the test proxy needs to keep received data on disk: big-endian words of its own files,
// whole files, ranges of files and files that grow by appending.
#include <cstdint>
#include <string>
#include <vector>

namespace ywpeer {

typedef std::vector<unsigned char> PeerBytes;

uint32_t getBe32(const unsigned char* p);
uint64_t getBe64(const unsigned char* p);
void putBe32(PeerBytes& out, uint32_t value);

// Writes every byte, through interruptions and short writes; false with errno set.
bool writeFully(int fd, const unsigned char* bytes, size_t length);

// A new file (an existing one is replaced; a link at the path is not followed).
bool writeWholeFile(const std::string& path, const PeerBytes& bytes, std::string& why);
bool readWholeFile(const std::string& path, PeerBytes& bytes, std::string& why);
// Up to length bytes from offset; fewer only at the end of the file.
bool readFileRange(const std::string& path, uint64_t offset, size_t length, PeerBytes& bytes, std::string& why);

// A file written from its start by appends; closed by close() or the destructor.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool open(const std::string& path, std::string& why);
    bool append(const unsigned char* bytes, size_t length, std::string& why);
    bool close(std::string& why);
    bool isOpen() const { return m_fd >= 0; }
    uint64_t size() const { return m_size; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_path;
};

} // namespace ywpeer
