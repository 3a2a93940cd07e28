// libFuzzer target: the key-tree stream decoder over a stream handed in from elsewhere. The first
// byte picks the form: even, the check value of every block the records reach is set to the one
// of its body first (so the fuzzer gets past the checks into the records); odd, the stream is
// decoded as it came. A tree that decodes is encoded again, then removed.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "registry/YwChecksum.h"
#include "registry/YwMemoryByteStream.h"
#include "registry/YwRegKey.h"

namespace {

std::string g_root;

uint32_t le32(const std::vector<uint8_t>& s, size_t at)
{
    return s[at] | (uint32_t(s[at + 1]) << 8) | (uint32_t(s[at + 2]) << 16) | (uint32_t(s[at + 3]) << 24);
}

// Walks the block at `at` as the decoder reads it and sets its check value, nested blocks
// first; stops where the records stop making sense. Returns the block's end.
size_t fixBlock(std::vector<uint8_t>& s, size_t at, size_t limit, int depth)
{
    if (at + 8 > limit || depth > 200)
        return limit;
    const size_t body = at + 8;
    const size_t end = body + le32(s, at + 4);
    if (end > limit)
        return limit;
    size_t p = body;
    while (p < end) {
        const uint8_t type = s[p++];
        if (type == 1 || type == 2 || type == 3) {
            while (p < end && s[p] != 0)
                ++p;
            if (p++ >= end)
                break;
            if (type == 3)
                p = fixBlock(s, p, end, depth + 1);
        } else {
            break;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    yw_crc32(s.data() + body, end - body, &crc);
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<uint8_t>(crc >> (8 * i));
    return end;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/ywfuzzkeytree.XXXXXX";
    if (mkdtemp(root) == nullptr)
        abort();
    g_root = root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1000000)
        return 0;
    std::vector<uint8_t> stream(data + 1, data + size);
    if (data[0] % 2 == 0)
        fixBlock(stream, 0, stream.size(), 0);
    YwMemoryByteStream in(stream.data(), static_cast<int>(stream.size()));
    in.seek(0, 0);
    {
        YwRegKey key(false);
        key.setRegBase(g_root.c_str());
        if (key.open("fuzz", false) != 0)
            abort();
        if (key.decode(in) == 0) {
            // What was decoded and saved encodes again.
            YwMemoryByteStream out;
            if (key.encode(out) != 0)
                abort();
        }
    }
    YwRegKey::delKey(g_root.c_str(), "fuzz");
    return 0;
}
