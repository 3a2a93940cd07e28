#pragma once
// Hand-derived byte vectors: hexadecimal byte pairs separated by white space, '#' starting a
// comment that runs to the end of the line.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testhex {

inline std::vector<unsigned char> ReadHex(std::istream& in)
{
    std::vector<unsigned char> bytes;
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token)
            bytes.push_back(static_cast<unsigned char>(std::strtoul(token.c_str(), nullptr, 16)));
    }
    return bytes;
}

// The bytes of a vector file; `found` tells whether it could be opened.
inline std::vector<unsigned char> ReadHexFile(const std::string& path, bool* found = nullptr)
{
    std::ifstream in(path);
    if (found != nullptr)
        *found = in.good();
    return ReadHex(in);
}

} // namespace testhex
