#pragma once
// Hexadecimal digits, the one reading and writing of them for every subsystem.
#include <cstddef>
#include <string>

// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The bytes as digit pairs, lower case unless `upper`.
std::string HexOfBytes(const void* data, size_t length, bool upper = false);
