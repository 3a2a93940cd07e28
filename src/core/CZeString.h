#pragma once
#include <cstddef>
#include <vector>

#include "core/CAutoMemory.h"

// The library's own narrow string. Allocation never throws: a failed allocation leaves the
// string empty. Appending grows the used part of the buffer in steps of 256 bytes; assignment
// and construction allocate exactly what the text needs.
class CZeString {
public:
    CZeString();
    // A null or empty text gives the empty string.
    CZeString(const char* text);
    CZeString(const CZeString& other);
    // One character; the zero character gives the empty string.
    explicit CZeString(char c);
    explicit CZeString(unsigned char c);
    explicit CZeString(short value);
    explicit CZeString(unsigned short value);
    explicit CZeString(int value);
    explicit CZeString(unsigned int value);
    explicit CZeString(long value);
    explicit CZeString(unsigned long value);
    explicit CZeString(long long value);
    explicit CZeString(unsigned long long value);
    explicit CZeString(double value);
    ~CZeString();

    // Length 0; the buffer is kept for reuse.
    void Clear();
    // Never null: the empty string gives a shared empty text.
    const char* c_str() const;
    bool IsEmpty() const { return m_nLength == 0; }
    size_t GetLength() const { return m_nLength; }
    // The raw buffer for a caller that fills it after AllocateBuffer; null when none.
    char* GetBuffer() { return m_oMemory.Buffer(); }
    size_t GetCapacity() const { return m_oMemory.GetCapacity(); }
    size_t GetBufferSize() const { return m_oMemory.GetSize(); }

    // Copies up to the text's first zero byte; a piece of this string's own text is fine.
    CZeString& operator=(const char* text);
    CZeString& operator=(const CZeString& other);
    // Exactly count bytes, zero bytes included.
    CZeString& AssignBuffer(const char* data, size_t count);
    // At most count characters, stopping at the text's zero byte.
    CZeString& Append(const char* text, size_t count);
    // Lower-case hexadecimal, no prefix.
    CZeString& AppendHexValue(unsigned long long value);

    // count characters from start; a count negative in its low 32 bits takes the rest.
    CZeString SubStr(size_t start, size_t count) const;
    // Indexes, or -1. Searching for the zero character finds the terminator.
    long long Find(char c, size_t from) const;
    long long Find(const char* text, size_t from) const;
    long long Find(char* text, size_t from) const { return Find(static_cast<const char*>(text), from); }
    // Backwards from index length - from down to 0.
    long long ReverseFind(char c, size_t from) const;
    long long ReverseFind(const char* text, size_t from) const;
    // Cuts the string to n characters when n is not past its end.
    void ChopAt(size_t n);

    CZeString ToUpper() const;
    CZeString ToLower() const;
    // strcmp with null read as the empty text; 0 for the same pointer.
    int Safe_strcmp(const char* a, const char* b) const;

    // Positional formatting: {1} is the first argument; unknown placeholders stay as written.
    static CZeString Format(const CZeString& pattern, const std::vector<CZeString>& arguments);

    CZeString& CheckAndAppendLastCharacter(char c);
    void CheckAndRemoveLastCharacter(char c);
    // Cuts at the last occurrence of c (the occurrence goes too).
    void RemoveLastToken(char c);
    void RTrim(char c);
    CZeString& LTrim(char c);
    CZeString& RTrimAll();
    CZeString& LTrimAll();

    // At least size bytes for direct writing; then ReCalculateLength(). The text may be lost.
    bool AllocateBuffer(size_t size);
    void ShrinkBufferToFit();
    size_t ReCalculateLength();

    // Cuts the string at the delimiter outside quotes. The escape character makes the next
    // character ordinary (two escapes give one); it does not protect a delimiter.
    void Tokenize(std::vector<CZeString>& tokens, char openQuote, char closeQuote, char escape, char delimiter,
                  bool keepEmpty) const;
    // Several quote pairs: openQuotes[i] is closed by closeQuotes[i].
    void Tokenize(std::vector<CZeString>& tokens, const char* openQuotes, const char* closeQuotes, char escape,
                  char delimiter, bool keepEmpty) const;
    // A delimiter of one or more characters, matched whole; an empty one never matches.
    void Tokenize(std::vector<CZeString>& tokens, char openQuote, char closeQuote, char escape,
                  const char* delimiter, bool keepEmpty) const;

private:
    // Replaces the content with count bytes at data (which may lie in this string's buffer).
    void AssignBytes(const char* data, size_t count);
    void SetFromScratch(int status);
    void Empty();

    CAutoMemory<char> m_oMemory;
    size_t m_nLength;
    char m_szScratch[50];
};
