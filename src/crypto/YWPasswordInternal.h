#pragma once
// Inner pieces of the password holder, shared with its tests: the legacy table cipher of forms
// '1', '2' and the network form (it hides a password from a casual reader only: the table is
// shared by every peer), and the key wrap of forms '3', '5' and '8'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ywlegacy {

const int kSymbols = 61;
// Low byte: the symbol. The 61 symbols are distinct printable characters, none '-', ':' or ';'.
extern const uint32_t ctab[kSymbols];
// The clear alphabet in the order of its positions: "0123456789ABCDEFabcdef-:;".
extern const char kClearAlphabet[];
extern const int kClearPositions[25];

// Clear bytes wiped when the object goes.
struct Wiped {
    std::vector<unsigned char> bytes;
    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped();
};

// Same bytes, in time that does not depend on where they differ.
bool sameBytes(const void* a, const void* b, size_t length);

// The length up to the first zero byte.
size_t untilZero(const std::vector<unsigned char>& bytes);

// Wipes a text that held a password or key material, then empties it.
void wipe(std::string& text);

// "%02X" per byte.
std::string hexUpper(const unsigned char* bytes, size_t length);
// Every character of a hexadecimal text under the shift; letters in a random case.
std::string encipher(const std::string& hex, int shift);
// The two header symbols; false when one is found under none of the lookups. value is the
// strtol reading of the two characters (not checked against the range).
bool readHeaderValue(const char* symbols, long& value);
// A header within 0 to 61.
bool readHeader(const char* symbols, int& shift);
// A body under the shift, '-' skipped; false for a symbol not in the table or more than 511
// decoded bytes.
bool readBody(const char* body, size_t length, int shift, std::vector<unsigned char>& bytes);
// A draw of the cipher's own generator (seeded once from the system's random source).
uint32_t draw();

} // namespace ywlegacy

namespace ywwrap {

// The lower-case hex of the AES key wrap of the clear bytes under the SHA-256 of the key
// material. Throws YwException.
std::string wrapHex(const unsigned char* clear, size_t length, const void* key, size_t keyLength);
// The clear bytes of such a text (hex without the form character). Throws YwException for a
// text that is not hexadecimal or was not made under the key.
void unwrapHex(const char* hex, const void* key, size_t keyLength, std::vector<unsigned char>& clear);

} // namespace ywwrap
