/*
 * Keeps a byte stream in a table of separately allocated blocks, with one position shared by read,
 * write and seek. A read or write stays within a single block, and the inherited readAll and
 * writeAll loop over the rest. Seeking past the size allocates nothing; a later write there
 * creates just its own block.
 */
#include "registry/YwMemoryByteStream.h"

#include <climits>
#include <cstring>

#include "core/YwException.h"

// Reads, writes and truncation divide by this to find a block, so it must stay positive and
// unchanged while a stream exists.
int YwMemoryByteStream::block_size = 32768;

namespace {

const int kInitialSlots = 32;

[[noreturn]] void raise(const char* function, const char* message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

} // namespace

YwMemoryByteStream::YwMemoryByteStream(const void* data, int length)
    : m_blocks(new char*[kInitialSlots]()), m_slots(kInitialSlots), m_position(0), m_size(0)
{
    if (data != nullptr && length > 0) {
        try {
            writeAll(data, length);
        } catch (...) {
            // The destructor does not run when the constructor throws, so the blocks written so
            // far are freed here.
            truncate(0);
            delete[] m_blocks;
            throw;
        }
    }
}

YwMemoryByteStream::~YwMemoryByteStream()
{
    for (int i = 0; i < m_slots; ++i)
        delete[] m_blocks[i];
    delete[] m_blocks;
}

int YwMemoryByteStream::write(const void* buffer, int count)
{
    if (count <= 0)
        return 0;
    const int size = block_size;
    const int index = m_position / size;
    const int offset = m_position % size;
    // At position 32760 with 32768-byte blocks, a count of 20 moves 8 bytes and leaves 12 for the
    // next call.
    int n = count < size - offset ? count : size - offset;
    // Position and size are 32-bit: refuse rather than wrap.
    if (n > INT32_MAX - m_position)
        raise("YwMemoryByteStream::write", "Writing past 2 GiB is not supported by a memory byte stream.");
    if (index >= m_slots) {
        // Only the pointers are copied; new slots start null, which read takes as a block of
        // zeros.
        char** grown = new char*[index + 1]();
        memcpy(grown, m_blocks, sizeof(char*) * static_cast<size_t>(m_slots));
        delete[] m_blocks;
        m_blocks = grown;
        m_slots = index + 1;
    }
    if (m_blocks[index] == nullptr)
        m_blocks[index] = new char[size]();
    memcpy(m_blocks[index] + offset, buffer, static_cast<size_t>(n));
    m_position += n;
    if (m_position > m_size)
        m_size = m_position;
    return n;
}

int YwMemoryByteStream::read(void* buffer, int count)
{
    // Negative after a seek past the size, which then reads as the end of the stream.
    int n = count < m_size - m_position ? count : m_size - m_position;
    if (n <= 0)
        return 0;
    const int size = block_size;
    const int index = m_position / size;
    const int offset = m_position % size;
    if (n > size - offset)
        n = size - offset;
    if (index < m_slots && m_blocks[index] != nullptr)
        memcpy(buffer, m_blocks[index] + offset, static_cast<size_t>(n));
    else
        memset(buffer, 0, static_cast<size_t>(n));
    m_position += n;
    return n;
}

void YwMemoryByteStream::seek(int64_t offset, int whence)
{
    int64_t target;
    if (whence == 0)
        target = offset;
    else if (whence == 1)
        target = m_position + offset;
    else
        target = m_size - offset;
    if (target < 0)
        target = 0;
    if (target > INT32_MAX)
        raise("YwMemoryByteStream::seek", "Seeking past 2 GiB is not supported by a memory byte stream.");
    m_position = static_cast<int32_t>(target);
}

int64_t YwMemoryByteStream::tell() const
{
    return m_position;
}

void YwMemoryByteStream::truncate(int64_t length)
{
    if (length >= m_size)
        return;
    if (length < 0)
        length = 0;
    m_size = static_cast<int32_t>(length);
    if (m_position > m_size)
        m_position = m_size;
    const int size = block_size;
    // Number of blocks kept, rounded up: 40000 bytes in 32768-byte blocks keep 2, and the second
    // is cleared from offset 7232.
    const int64_t first = (length + size - 1) / size;
    // The kept block's tail is cleared, so growing again later reads zeros there.
    const int tail = static_cast<int>(length % size);
    if (tail != 0 && first - 1 < m_slots && m_blocks[first - 1] != nullptr)
        memset(m_blocks[first - 1] + tail, 0, static_cast<size_t>(size - tail));
    for (int64_t i = first; i < m_slots; ++i) {
        delete[] m_blocks[i];
        m_blocks[i] = nullptr;
    }
}
