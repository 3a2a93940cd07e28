#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/CZeError.h"
#include "files/FXSideFile.h"
#include "wrapper/YWClientBufferEntity.h"

// One metadata record of a tree backup: a number and two texts.
struct YWMetadata {
    int32_t m_id = 0;
    std::string m_name;
    std::string m_value;
};

// The data entity of a file, a directory tree or a standard stream: the object's bytes come
// from or go to one open C stream instead of the in-memory queue. Used by one thread at a time.
class YWClientFileEntity : public YWClientBufferEntity {
public:
    explicit YWClientFileEntity(OperationType operation);
    ~YWClientFileEntity() override;

    int initialize(CCommandLineArguments& args) override;
    // Backup: stats the name into status and opens it for reading (a directory only sets the
    // directory flag). Restore: creates the folders before the last "/" and a side file beside
    // the name, mode 0600; what is at the name stays as it was until the close. With the
    // standard-stream flag: standard input or output.
    int openHeader(const std::string& name, struct stat* status, const std::string& metadata) override;
    // Releases the stream whatever the flag: a file is closed (-1 when that fails), a standard
    // stream is flushed and left open for the process. A restored file is put at its name only
    // with the flag (a whole object) and when every byte reached it; otherwise it is dropped,
    // and with the flag the close fails.
    int closeHeader(bool flush) override;
    int writeBuffer(const char* bytes, int32_t length) override;
    int readBuffer(char* bytes, int32_t length) override;

    // Reads the open stream to its end into numbered buffers of the queue for a reader of
    // getReadBuffer(); the bytes read, or -1. Ends by releasing the stream.
    int64_t readFile();
    // A file, standard input (empty path with the standard-stream flag) or a tree, each file
    // through openHeader and readFile: 0, -1 (not examined or not opened), -2 (a read failed).
    int backupFile(const std::string& path, const std::string& pattern);
    static CZeError backupWalker(const char* folder, const char* name, bool isFolder, void* context);

    void setFileName(const std::string& name) { m_fileName = name; }
    const std::string& getFileName() const { return m_fileName; }
    void setStdInOut(bool stdInOut) { m_stdInOut = stdInOut; }
    bool isStdInOut() const { return m_stdInOut; }
    bool isDirectory() const { return m_isDirectory; }
    FILE* getStream() const { return m_stream; }

private:
    bool isStandardStream() const { return m_stream == stdin || m_stream == stdout; }
    // readFile for the object of the given name.
    int64_t readFileAs(const std::string& name);
    // Closes a file, flushes a standard stream; the stream is forgotten either way.
    int releaseStream();

    FILE* m_stream = nullptr;
    // A restore's file while it is written; a whole object's close puts it at its name.
    FXSideFileAt m_side;
    // A write of the object lost bytes: its close with the flag fails.
    bool m_writeFailed = false;
    std::string m_fileName;
    bool m_stdInOut = false;
    std::string m_filterPattern;
    bool m_isDirectory = false;
};
