// Writes each hand-derived ".hex" vector of a folder as one binary seed file, optionally behind
// a fixed prefix given in hexadecimal ("0102").
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/HexVectors.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <vector folder> <seed folder> [prefix hex]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> prefix;
    if (argc == 4) {
        std::string p = argv[3];
        for (size_t i = 0; i + 1 < p.size(); i += 2)
            prefix.push_back(static_cast<unsigned char>(std::strtoul(p.substr(i, 2).c_str(), nullptr, 16)));
    }
    DIR* dir = opendir(argv[1]);
    if (dir == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    int written = 0;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".hex") != 0)
            continue;
        std::ifstream in(std::string(argv[1]) + "/" + name);
        std::vector<unsigned char> bytes = prefix;
        std::vector<unsigned char> body = testhex::ReadHex(in);
        bytes.insert(bytes.end(), body.begin(), body.end());
        std::ofstream out(std::string(argv[2]) + "/" + name.substr(0, name.size() - 4), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++written;
    }
    closedir(dir);
    std::printf("%d seeds written\n", written);
    return 0;
}
