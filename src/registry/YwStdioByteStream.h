#pragma once
#include <string>

#include "files/FXFile.h"
#include "registry/YwByteStream.h"

// A stream over an operating-system file, through the newer layer's file functions.
class YwStdioByteStream : public YwByteStream {
public:
    // Mode letters r and w, case-blind; null means "rw". Read only opens an existing file,
    // write only creates or truncates, both open or create without truncating.
    YwStdioByteStream(const char* path, const char* mode);
    // Works on a duplicate of descriptor; the caller keeps and closes its own.
    explicit YwStdioByteStream(int descriptor);
    ~YwStdioByteStream() override;

    int read(void* buffer, int count) override;
    int write(const void* buffer, int count) override;
    void seek(int64_t offset, int whence) override;
    int64_t tell() const override;
    void truncate(int64_t length) override;
    void close();

private:
    YwStdioByteStream(const YwStdioByteStream&) = delete;
    YwStdioByteStream& operator=(const YwStdioByteStream&) = delete;

    std::string m_path;
    auto_handle m_handle;
    bool m_readable;
    bool m_writable;
};
