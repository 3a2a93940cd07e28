/*
 * Builds full-length transfers, strings, single bytes and forward skipping on top of a subclass's
 * virtual read, write and tell. The reading loops take a zero or negative result as the end and
 * stop quietly, while read8 throws there. writeAll throws when write makes no progress, and copy
 * and writeString pass that on.
 */
#include "registry/YwByteStream.h"

#include "core/FXErrorUtil.h"
#include "core/YwException.h"

namespace {

[[noreturn]] void raise(const char* function, const char* message)
{
    // The line recorded is this helper's own, so the function name passed in is what identifies
    // the caller.
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

} // namespace

void YwByteStream::seek(int64_t offset, int whence)
{
    static const char kFunction[] = "YwByteStream::seek";
    static const char kBackward[] = "Seeking backward is not supported by this byte stream.";
    int64_t skip = 0;
    switch (whence) {
    case 1:
        if (offset < 0)
            raise(kFunction, kBackward);
        skip = offset;
        break;
    case 2:
        raise(kFunction, "Seeking from the end is not supported by this byte stream.");
    case 0: {
        const int64_t here = tell();
        if (offset < here)
            raise(kFunction, kBackward);
        // At position 100, an offset of 1300 leaves 1200 bytes to skip, read as 512, 512 and 176.
        skip = offset - here;
        break;
    }
    default:
        raise(kFunction, "Invalid value for 'whence' passed as input.");
    }
    char discard[512];
    while (skip > 0) {
        const int want = skip < static_cast<int64_t>(sizeof discard) ? static_cast<int>(skip) : sizeof discard;
        const int got = read(discard, want);
        // A stream that ends early is no error here: the position stays at the end, short of the
        // target.
        if (got <= 0)
            break;
        skip -= got;
    }
}

// Returns its error instead of throwing, so the caller has to check the result.
CZeError YwByteStream::FeedSetEOF(int64_t)
{
    return FXErrorUtil::ErrorInt(ZE_CODE_LOCATION, 1, "Not Supported.Implementation is in DLPTargetDataStream");
}

int YwByteStream::readAll(void* buffer, int count)
{
    char* p = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        const int got = read(p + done, count - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

void YwByteStream::writeAll(const void* buffer, int count)
{
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    while (done < count) {
        const int put = write(p + done, count - done);
        // A stream that takes nothing would loop for ever.
        if (put <= 0)
            raise("YwByteStream::writeAll", "The byte stream accepted no data.");
        done += put;
    }
}

void YwByteStream::copy(YwByteStream& source)
{
    char buffer[4096];
    for (;;) {
        const int got = source.read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        writeAll(buffer, got);
    }
}

std::string YwByteStream::readString()
{
    std::string text;
    char c;
    while (read(&c, 1) == 1 && c != '\0')
        text.push_back(c);
    return text;
}

void YwByteStream::writeString(const std::string& text)
{
    // The terminator goes out too, so "abc" takes four bytes and readString can find its end.
    writeAll(text.c_str(), static_cast<int>(text.size()) + 1);
}

unsigned char YwByteStream::read8()
{
    unsigned char c;
    if (read(&c, 1) != 1)
        raise("YwByteStream::read8", "Unexpected end of stream encountered.");
    return c;
}
