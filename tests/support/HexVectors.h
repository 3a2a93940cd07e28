#pragma once
// Hexadecimal texts of the tests: digit pairs of bytes, and hand-derived byte vectors
// (hexadecimal byte pairs separated by white space, '#' starting a comment that runs to the end
// of the line).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testhex {

// The bytes as lower-case digit pairs, "0aff".
inline std::string ToHex(const void* data, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

// The bytes as upper-case digit pairs, each followed by a blank: "0A FF ", for failure messages.
inline std::string SpacedHex(const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X ", p[i]);
        text += pair;
    }
    return text;
}

// The bytes of a text of digit pairs; blanks anywhere are skipped.
inline std::vector<unsigned char> FromHex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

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
