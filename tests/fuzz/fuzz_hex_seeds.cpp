// Writes each hand-derived ".hex" vector of a folder as one binary seed file, optionally behind
// fixed prefixes given in hexadecimal ("0102"): with several, each vector is written behind each
// of them, as "<name>-<prefix>".
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/HexVectors.h"

// Turns text vectors into raw seeds, one output file for each pair of vector and prefix. Both
// folders must exist already, as neither is created here.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <vector folder> <seed folder> [prefix hex...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> prefixes(argv + 3, argv + argc);
    // One empty prefix makes the loop below write each vector once, unchanged.
    if (prefixes.empty())
        prefixes.push_back("");
    DIR* dir = opendir(argv[1]);
    if (dir == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    int written = 0;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // A name needs at least one character before the suffix, so a file called just ".hex" is
        // skipped.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".hex") != 0)
            continue;
        std::ifstream in(std::string(argv[1]) + "/" + name);
        const std::vector<unsigned char> body = testhex::ReadHex(in);
        for (const std::string& p : prefixes) {
            std::vector<unsigned char> bytes;
            // Two digits make one byte, and a last odd digit is dropped: "010" gives only 01.
            for (size_t i = 0; i + 1 < p.size(); i += 2)
                bytes.push_back(static_cast<unsigned char>(std::strtoul(p.substr(i, 2).c_str(), nullptr, 16)));
            bytes.insert(bytes.end(), body.begin(), body.end());
            // With prefixes 00 and 01, "a.hex" becomes "a-00" and "a-01"; with a single prefix it
            // is just "a".
            const std::string seed = name.substr(0, name.size() - 4) + (prefixes.size() > 1 ? "-" + p : "");
            std::ofstream out(std::string(argv[2]) + "/" + seed, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++written;
        }
    }
    closedir(dir);
    std::printf("%d seeds written\n", written);
    return 0;
}
