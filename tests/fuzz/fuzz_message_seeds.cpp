// Writes the hand-derived vectors as binary seeds for fuzz_message: each message vector in the
// "whole message" and "typed body" forms, each item header in its own form.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MessageFuzzTypes.h"
#include "support/HexVectors.h"

namespace {

std::vector<unsigned char> readHex(const std::string& path) { return testhex::ReadHexFile(path); }

// The two bytes in front match what fuzz_message strips in modes 1 to 3: the mode, then a selector
// that only mode 1 uses.
bool writeSeed(const std::string& path, unsigned char mode, unsigned char selector, const unsigned char* data,
               size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out.good();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <vector folder> <seed folder>\n", argv[0]);
        return 2;
    }
    const std::string from = argv[1];
    const std::string to = argv[2];
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr) {
        std::perror(from.c_str());
        return 1;
    }
    int written = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Five characters are the shortest useful name, such as "a.hex"; the size test comes first
        // so that `size() - 4` cannot wrap.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".hex") != 0)
            continue;
        const std::vector<unsigned char> bytes = readHex(from + "/" + name);
        // 16 bytes is the length of the message header, so the body seed below can start at offset
        // 16 without its size wrapping.
        if (bytes.size() < 16)
            continue;
        const std::string base = to + "/" + name.substr(0, name.size() - 4);
        if (bytes[0] == 0xDE && bytes[1] == 0xAF) {
            // Mode 0 takes the whole message from the second byte on.
            std::ofstream whole(base + ".whole", std::ios::binary);
            // No selector here: in mode 0 the message starts right after the mode byte.
            whole.put(0);
            whole.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // The type is stored high byte first at offsets 4 and 5, so 40 09 gives 0x4009.
            const unsigned type = (bytes[4] << 8) | bytes[5];
            // The seed holds the type's index in the table, not the type, because fuzz_message
            // looks it up by that index. A type not in the table gets only the whole form.
            for (size_t i = 0; i < kFuzzTypeCount; ++i)
                if (kFuzzTypes[i] == type)
                    writeSeed(base + ".body", 1, static_cast<unsigned char>(i), bytes.data() + 16, bytes.size() - 16);
        } else {
            writeSeed(base + ".item", 2, 0, bytes.data(), bytes.size());
        }
        // Counts vectors, not seed files: a message of a known type yields two files but adds one.
        ++written;
    }
    closedir(dir);
    std::printf("%d seeds from %s\n", written, from.c_str());
    return written > 0 ? 0 : 1;
}
