/*
 * Keeps a text as a byte count, m_nLength, beside a buffer, m_oMemory, that holds a zero byte
 * right after the text. Construction and assignment run through AssignBytes, numbers by way of the
 * scratch array and SetFromScratch, while growth runs through Append. Cuts at the end go through
 * ChopAt and leave the buffer in place. A failed allocation throws nothing here: the text becomes
 * empty. Code that fills the buffer itself calls AllocateBuffer first and ReCalculateLength
 * afterwards, since the count is not updated by such writes. The three Tokenize forms differ only
 * in how they recognise quotes and delimiters.
 */
#include "core/CZeString.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/FXString.h"

namespace {

const char s_szEmpty[1] = {'\0'};

// Texts longer than this are not supported (lengths of C texts are signed 32-bit values).
const size_t kMaxTextLength = 2147483646u;

// Looks at the low 32 bits only, as a signed value: a caller's -1, widened to size_t, gives true,
// and so does 2147483648, but 4294967296 gives false because its low half is 0.
bool IsNegative32(size_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value)) < 0;
}

}  // namespace

CZeString::CZeString() : m_nLength(0)
{
    m_szScratch[0] = '\0';
}

CZeString::CZeString(const char* text) : CZeString()
{
    *this = text;
}

CZeString::CZeString(const CZeString& other) : CZeString()
{
    // Copies by length rather than up to the first zero byte.
    AssignBytes(other.c_str(), other.m_nLength);
}

CZeString::CZeString(char c) : CZeString()
{
    // A zero character gives the empty text, not a text of length 1.
    if (c != '\0') {
        m_szScratch[0] = c;
        m_szScratch[1] = '\0';
        AssignBytes(m_szScratch, 1);
    }
}

CZeString::CZeString(unsigned char c) : CZeString(static_cast<char>(c)) {}

CZeString::CZeString(short value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%hd", value));
}

CZeString::CZeString(unsigned short value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%hu", value));
}

CZeString::CZeString(int value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%d", value));
}

CZeString::CZeString(unsigned int value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%u", value));
}

CZeString::CZeString(long value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%ld", value));
}

CZeString::CZeString(unsigned long value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%lu", value));
}

CZeString::CZeString(long long value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%lld", value));
}

CZeString::CZeString(unsigned long long value) : CZeString()
{
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%llu", value));
}

CZeString::CZeString(double value) : CZeString()
{
    // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06" and 0.1 stays "0.1".
    SetFromScratch(StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%g", value));
}

CZeString::~CZeString()
{
    Empty();
}

// Takes over what a print into m_szScratch left there; a negative status means the print failed,
// and the text then becomes empty instead of holding a partial number.
void CZeString::SetFromScratch(int status)
{
    if (status < 0) {
        Empty();
        return;
    }
    AssignBytes(m_szScratch, strlen(m_szScratch));
}

// Does not call Free, so later assignments can reuse the buffer. The count, the used size and the
// first byte are reset together, because Append copies by used size and ReCalculateLength reads
// the bytes.
void CZeString::Empty()
{
    m_nLength = 0;
    m_oMemory.SetSize(0);
    if (m_oMemory.Buffer() != nullptr)
        m_oMemory.Buffer()[0] = '\0';
}

void CZeString::Clear()
{
    Empty();
}

// Never returns null: an empty text yields the static empty string, whether or not there is a
// buffer. The pointer is good only until the text is next changed, as a change may replace the
// buffer.
const char* CZeString::c_str() const
{
    const char* p = m_oMemory.Ptr_const();
    return (p != nullptr && m_nLength != 0) ? p : s_szEmpty;
}

// Makes the text equal to count bytes at data, which may lie inside this string. Null data, a zero
// count or a count above the limit empties it. The limit leaves room for the terminator: count + 1
// is at most 2147483647, the largest signed 32-bit value.
void CZeString::AssignBytes(const char* data, size_t count)
{
    if (data == nullptr || count == 0 || count > kMaxTextLength) {
        Empty();
        return;
    }
    char* buffer = m_oMemory.Buffer();
    if (buffer != nullptr && m_oMemory.GetCapacity() >= count + 1) {
        memmove(buffer, data, count);  // data may be a piece of this string
    } else {
        // The new buffer is filled before Attach replaces the old one, since data may point into
        // the old one.
        buffer = CAutoMemory<char>::AllocateRaw(count + 1);
        if (buffer == nullptr) {
            m_oMemory.Free();
            m_nLength = 0;
            return;
        }
        memcpy(buffer, data, count);
        m_oMemory.Attach(buffer, count + 1, count + 1);
    }
    buffer[count] = '\0';
    m_oMemory.SetSize(count + 1);
    m_nLength = count;
}

CZeString& CZeString::operator=(const char* text)
{
    if (text == nullptr || *text == '\0') {
        Empty();
        return *this;
    }
    AssignBytes(text, strlen(text));
    return *this;
}

CZeString& CZeString::operator=(const CZeString& other)
{
    if (&other != this)
        *this = other.c_str();
    return *this;
}

CZeString& CZeString::AssignBuffer(const char* data, size_t count)
{
    AssignBytes(data, count);
    return *this;
}

// Adds at most count bytes and stops early at a zero byte in text. If no memory can be had, the
// existing text is lost too, so a caller that cares has to check the length afterwards.
CZeString& CZeString::Append(const char* text, size_t count)
{
    if (text == nullptr)
        return *this;
    const size_t length = m_nLength;
    if (count > SIZE_MAX - length - 256) {
        Empty();  // the new size would overflow
        return *this;
    }
    // Rounds up to a multiple of 256 that always leaves room for the terminator: 10 + 5 bytes give
    // 256, and 250 + 6 bytes give 512, because 256 bytes of text need 257.
    const size_t newSize = (length + count + 256) & ~static_cast<size_t>(0xFF);
    // Measure before the buffer may move: the text can be a piece of this string.
    const size_t n = strnlen(text, count);
    char* buffer = m_oMemory.Buffer();
    if (buffer == nullptr || m_oMemory.GetCapacity() < newSize) {
        // The used size follows the 256-byte steps; the capacity at least doubles, so that a
        // long run of small appends is not quadratic.
        const size_t oldCapacity = m_oMemory.GetCapacity();
        // With an old capacity of 1024 and a need of 1280, 2048 is requested; if that much cannot
        // be had, the exact 1280 is tried before giving up.
        size_t capacity = newSize;
        if (oldCapacity <= SIZE_MAX / 2 && oldCapacity * 2 > capacity)
            capacity = oldCapacity * 2;
        char* grown = CAutoMemory<char>::AllocateRaw(capacity);
        if (grown == nullptr && capacity != newSize) {
            capacity = newSize;
            grown = CAutoMemory<char>::AllocateRaw(capacity);
        }
        if (grown == nullptr) {
            m_oMemory.Free();
            m_nLength = 0;
            return *this;
        }
        const size_t used = m_oMemory.GetSize() < capacity ? m_oMemory.GetSize() : capacity;
        if (buffer != nullptr && used != 0)
            memcpy(grown, buffer, used);
        // Copy before the old buffer goes: the text may lie in it.
        memcpy(grown + length, text, n);
        grown[length + n] = '\0';
        m_oMemory.Attach(grown, capacity, newSize);
        m_nLength = length + n;
        return *this;
    } else {
        m_oMemory.SetSize(newSize);
    }
    // memmove, because text may be a piece of this same buffer.
    memmove(buffer + length, text, n);
    m_nLength = length + n;
    buffer[m_nLength] = '\0';
    return *this;
}

// Appends lower-case digits without a prefix or padding: 255 adds "ff". If the print fails, the
// text stays as it was.
CZeString& CZeString::AppendHexValue(unsigned long long value)
{
    if (StringCbPrintfA(m_szScratch, sizeof(m_szScratch), "%llx", value) >= 0)
        Append(m_szScratch, strlen(m_szScratch));
    return *this;
}

// A start at or past the end gives an empty piece. A count that is negative as a 32-bit value, or
// larger than what is left, means up to the end: SubStr(2, -1) of "hello" is "llo".
CZeString CZeString::SubStr(size_t start, size_t count) const
{
    CZeString piece;
    if (start >= m_nLength)
        return piece;
    const size_t rest = m_nLength - start;
    const size_t n = (IsNegative32(count) || count > rest) ? rest : count;
    piece.AssignBytes(c_str() + start, n);
    return piece;
}

// Searching for the zero character finds the terminator, so it returns the length of a text
// without inner zero bytes. An empty text gives -1 even then.
long long CZeString::Find(char c, size_t from) const
{
    if (m_nLength == 0 || from > m_nLength)
        return -1;
    const char* text = c_str();
    const void* hit = memchr(text + from, c, m_nLength - from + 1);  // the terminator counts
    return hit != nullptr ? static_cast<const char*>(hit) - text : -1;
}

long long CZeString::Find(const char* text, size_t from) const
{
    if (text == nullptr || m_nLength == 0 || from > m_nLength)
        return -1;
    const size_t n = strlen(text);
    if (n == 0)
        return static_cast<long long>(from);
    const char* s = c_str();
    // Jumps from one occurrence of the first byte to the next and compares in full only there. The
    // memchr range is the number of starting places left: 10 bytes, a search text of 3 and i = 0
    // leave 8, the places 0 to 7. The loop condition keeps that subtraction from wrapping.
    for (size_t i = from; i + n <= m_nLength; ++i) {
        const void* hit = memchr(s + i, text[0], m_nLength - n - i + 1);
        if (hit == nullptr)
            return -1;
        i = static_cast<const char*>(hit) - s;
        if (memcmp(s + i, text, n) == 0)
            return static_cast<long long>(i);
    }
    return -1;
}

// Here from counts back from the end: in a text of 5 bytes, 0 starts at the terminator and 1 at
// the last character, index 4. The result is still an index from the front.
long long CZeString::ReverseFind(char c, size_t from) const
{
    if (m_nLength == 0 || from > m_nLength)
        return -1;
    const char* s = c_str();
    for (size_t i = m_nLength - from + 1; i-- > 0;)
        if (s[i] == c)
            return static_cast<long long>(i);
    return -1;
}

long long CZeString::ReverseFind(const char* text, size_t from) const
{
    if (text == nullptr || m_nLength == 0 || from > m_nLength)
        return -1;
    const size_t n = strlen(text);
    if (n == 0)
        return static_cast<long long>(m_nLength - from);
    if (n > m_nLength)
        return -1;
    // The highest place where a match may begin; from limits the beginning, not the end, of a
    // match. With 10 bytes and a search text of 3, from = 0 starts at 7, the last place it fits,
    // and from = 5 starts at 5, where a match covers 5 to 7.
    const size_t start = (m_nLength - from < m_nLength - n) ? m_nLength - from : m_nLength - n;
    const char* s = c_str();
    for (size_t i = start + 1; i-- > 0;)
        if (memcmp(s + i, text, n) == 0)
            return static_cast<long long>(i);
    return -1;
}

// Shortens only; a negative or too large n changes nothing. Because the buffer neither moves nor
// shrinks, callers may go on using a pointer from c_str, and since the text is not empty there is
// a buffer to write to.
void CZeString::ChopAt(size_t n)
{
    if (m_nLength == 0 || IsNegative32(n) || n > m_nLength)
        return;
    m_nLength = n;
    m_oMemory.Buffer()[n] = '\0';
}

CZeString CZeString::ToUpper() const
{
    CZeString copy;
    copy.AssignBytes(c_str(), m_nLength);
    // Works byte by byte by the current C locale. The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF. If the copy found no memory, its
    // length is 0 and the loop does nothing.
    for (size_t i = 0; i < copy.m_nLength; ++i)
        copy.m_oMemory.Buffer()[i] = static_cast<char>(toupper(static_cast<unsigned char>(copy.m_oMemory.Buffer()[i])));
    return copy;
}

CZeString CZeString::ToLower() const
{
    CZeString copy;
    copy.AssignBytes(c_str(), m_nLength);
    for (size_t i = 0; i < copy.m_nLength; ++i)
        copy.m_oMemory.Buffer()[i] = static_cast<char>(tolower(static_cast<unsigned char>(copy.m_oMemory.Buffer()[i])));
    return copy;
}

// Null compares as the empty text; the pointer test also settles the case of two nulls.
int CZeString::Safe_strcmp(const char* a, const char* b) const
{
    if (a == b)
        return 0;
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

// Replaces {1}, {2}, ... by the arguments, counted from 1: "{2}-{1}" with "a" and "b" gives "b-a".
// A number without an argument, and "{}", stay as written. Inserted text goes straight to the
// result and is not searched for braces again.
CZeString CZeString::Format(const CZeString& pattern, const std::vector<CZeString>& arguments)
{
    CZeString result;
    const char* p = pattern.c_str();
    const size_t n = pattern.GetLength();
    bool open = false;
    size_t digitsStart = 0;
    size_t digitCount = 0;
    // An abandoned brace is written back as it stood.
    auto abandon = [&]() {
        result.Append("{", 1);
        result.Append(p + digitsStart, digitCount);
        open = false;
    };
    size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (!open) {
            if (c == '{') {
                open = true;
                digitsStart = i + 1;
                digitCount = 0;
            } else {
                result.Append(&c, 1);
            }
            ++i;
            continue;
        }
        if (c >= '0' && c <= '9') {
            ++digitCount;
            ++i;
        } else if (c == '}') {
            unsigned long long k = 0;
            // Stops as soon as k exceeds the number of arguments, since more digits could only
            // make it larger; a long run of digits therefore cannot overflow k.
            for (size_t d = 0; d < digitCount && k <= arguments.size(); ++d)
                k = k * 10 + static_cast<unsigned long long>(p[digitsStart + d] - '0');
            if (k >= 1 && k <= arguments.size()) {
                const CZeString& argument = arguments[k - 1];
                result.Append(argument.c_str(), argument.GetLength());
            } else {
                result.Append("{", 1);
                result.Append(p + digitsStart, digitCount);
                result.Append("}", 1);
            }
            open = false;
            ++i;
        } else {
            // Not advancing i lets a second brace start afresh: "{{1}" writes "{" for the first
            // and then puts in argument 1.
            abandon();  // this character is read again with no brace open
        }
    }
    if (open)
        abandon();
    return result;
}

CZeString& CZeString::CheckAndAppendLastCharacter(char c)
{
    // An empty text stays empty, so a path separator is not added to nothing.
    if (m_nLength != 0 && c_str()[m_nLength - 1] != c)
        Append(&c, 1);
    return *this;
}

void CZeString::CheckAndRemoveLastCharacter(char c)
{
    if (m_nLength != 0 && c_str()[m_nLength - 1] == c)
        ChopAt(m_nLength - 1);
}

// Cuts at the last c and drops it too: "a/b/c" with '/' becomes "a/b", and so does "a/b/". Without
// a c the text is unchanged.
void CZeString::RemoveLastToken(char c)
{
    const char* s = c_str();
    for (size_t i = m_nLength; i-- > 0;) {
        if (s[i] == c) {
            ChopAt(i);
            return;
        }
    }
}

void CZeString::RTrim(char c)
{
    size_t n = m_nLength;
    const char* s = c_str();
    while (n > 0 && s[n - 1] == c)
        --n;
    if (n != m_nLength)
        ChopAt(n);
}

CZeString& CZeString::LTrim(char c)
{
    const char* s = c_str();
    size_t k = 0;
    while (k < m_nLength && s[k] == c)
        ++k;
    if (k != 0) {
        char* buffer = m_oMemory.Buffer();
        // The extra byte moves the terminator along. When the whole text is c, that byte is all
        // that moves and the length drops to 0.
        memmove(buffer, buffer + k, m_nLength - k + 1);
        m_nLength -= k;
    }
    return *this;
}

CZeString& CZeString::RTrimAll()
{
    size_t n = m_nLength;
    const char* s = c_str();
    while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1])))
        --n;
    if (n != m_nLength)
        ChopAt(n);
    return *this;
}

CZeString& CZeString::LTrimAll()
{
    const char* s = c_str();
    size_t k = 0;
    while (k < m_nLength && isspace(static_cast<unsigned char>(s[k])))
        ++k;
    if (k != 0) {
        char* buffer = m_oMemory.Buffer();
        memmove(buffer, buffer + k, m_nLength - k + 1);
        m_nLength -= k;
    }
    return *this;
}

// Makes at least size bytes available for direct writing. The text survives while the present
// buffer is large enough; when a new one is needed it is dropped, whether or not the allocation
// succeeds.
bool CZeString::AllocateBuffer(size_t size)
{
    if (size <= m_oMemory.GetSize())
        return true;
    if (m_oMemory.Buffer() != nullptr && m_oMemory.GetCapacity() >= size) {
        m_oMemory.SetSize(size);
        return true;
    }
    char* buffer = CAutoMemory<char>::AllocateRaw(size);
    m_nLength = 0;
    if (buffer == nullptr) {
        m_oMemory.Free();
        return false;
    }
    m_oMemory.Attach(buffer, size, size);
    buffer[0] = '\0';
    return true;
}

// Gives spare capacity back by copying into a buffer of exactly the length plus terminator; an
// empty text gives up its buffer altogether.
void CZeString::ShrinkBufferToFit()
{
    if (m_nLength == 0) {
        m_oMemory.Free();
        return;
    }
    char* buffer = CAutoMemory<char>::AllocateRaw(m_nLength + 1);
    if (buffer == nullptr)
        return;  // the larger buffer still holds the text
    memcpy(buffer, m_oMemory.Buffer(), m_nLength + 1);
    m_oMemory.Attach(buffer, m_nLength + 1, m_nLength + 1);
}

size_t CZeString::ReCalculateLength()
{
    char* buffer = m_oMemory.Buffer();
    if (buffer == nullptr || m_oMemory.GetSize() == 0) {
        Empty();
        return 0;
    }
    // A caller that filled the whole buffer without a terminator gets its text cut by one.
    const size_t capacity = m_oMemory.GetCapacity();
    // Bounded by the capacity, so a missing terminator cannot lead the scan outside: 16 filled
    // bytes without one give length 15, with the last byte overwritten.
    m_nLength = strnlen(buffer, capacity);
    if (m_nLength == capacity) {
        m_nLength = capacity - 1;
        buffer[m_nLength] = '\0';
    }
    return m_nLength;
}

namespace {

// The reading rule shared by the three tokenizers. openQuote(c, close) says whether c opens a
// quote and which character closes it; delimiterAt(p) gives the length of a delimiter at p.
template <class OpenQuote, class DelimiterAt>
void TokenizeText(const char* s, size_t length, std::vector<CZeString>& tokens, OpenQuote openQuote,
                  DelimiterAt delimiterAt, char escape, bool keepEmpty)
{
    CZeString token;
    bool inQuote = false;
    char closeQuote = '\0';
    bool escaped = false;
    bool lastWasDelimiter = false;
    size_t p = 0;
    while (p < length) {
        const char c = s[p];
        // Tested before quotes and delimiters, so the escape wins if it is the same character as
        // one of them. A pair of escapes yields one; a single one is dropped and makes a following
        // quote character ordinary text.
        if (c == escape) {
            if (escaped)
                token.Append(&c, 1);
            escaped = !escaped;
            lastWasDelimiter = false;
            ++p;
            continue;
        }
        lastWasDelimiter = false;
        if (!inQuote) {
            char close = '\0';
            // A quote may open in the middle of a token and its marks are not kept: with double
            // quotes and a comma, a"b,c"d is the one token ab,cd.
            if (!escaped && openQuote(c, close)) {
                inQuote = true;
                closeQuote = close;
                ++p;
                continue;
            }
            const size_t d = delimiterAt(p);
            if (d != 0) {
                // "a,,b" gives "a", "", "b" with keepEmpty, and "a", "b" without.
                if (!token.IsEmpty() || keepEmpty)
                    tokens.push_back(token);
                token.Clear();
                p += d;
                escaped = false;
                lastWasDelimiter = true;
                continue;
            }
        } else {
            if (!escaped && c == closeQuote) {
                inQuote = false;
                ++p;
                continue;
            }
            const size_t d = delimiterAt(p);
            // Taken over whole, so that a closing quote character further inside a longer
            // delimiter does not end the quote.
            if (d != 0) {
                token.Append(s + p, d);
                p += d;
                escaped = false;
                continue;
            }
        }
        token.Append(&c, 1);
        escaped = false;
        ++p;
    }
    // Text after the last delimiter has nothing to push it inside the loop, and an unclosed quote
    // ends here as well. With keepEmpty, "a," also yields a final empty token; an empty input
    // yields none.
    if (!token.IsEmpty() || (keepEmpty && lastWasDelimiter))
        tokens.push_back(token);
}

}  // namespace

void CZeString::Tokenize(std::vector<CZeString>& tokens, char openQuote, char closeQuote, char escape,
                         char delimiter, bool keepEmpty) const
{
    // The list is emptied before the text is read, so this string must not itself be one of its
    // elements.
    tokens.clear();
    const char* s = c_str();
    TokenizeText(
        s, m_nLength, tokens,
        [&](char c, char& close) {
            close = closeQuote;
            return c == openQuote;
        },
        [&](size_t p) { return s[p] == delimiter ? size_t(1) : size_t(0); }, escape, keepEmpty);
}

void CZeString::Tokenize(std::vector<CZeString>& tokens, const char* openQuotes, const char* closeQuotes,
                         char escape, char delimiter, bool keepEmpty) const
{
    tokens.clear();
    // Quotes pair up by position: "([" with ")]" closes '[' by ']'. Each opening character needs a
    // partner, so a shorter closing list, like a null one, leaves tokens empty.
    if (openQuotes == nullptr || closeQuotes == nullptr || strlen(openQuotes) > strlen(closeQuotes))
        return;
    const char* s = c_str();
    TokenizeText(
        s, m_nLength, tokens,
        [&](char c, char& close) {
            // strchr also finds the terminator of openQuotes, so a zero byte in the text would
            // otherwise open a quote.
            if (c == '\0')
                return false;
            const char* hit = strchr(openQuotes, c);  // the first position wins
            if (hit == nullptr)
                return false;
            close = closeQuotes[hit - openQuotes];
            return true;
        },
        [&](size_t p) { return s[p] == delimiter ? size_t(1) : size_t(0); }, escape, keepEmpty);
}

void CZeString::Tokenize(std::vector<CZeString>& tokens, char openQuote, char closeQuote, char escape,
                         const char* delimiter, bool keepEmpty) const
{
    tokens.clear();
    const char* s = c_str();
    const size_t length = m_nLength;
    const size_t delimiterLength = delimiter != nullptr ? strlen(delimiter) : 0;
    TokenizeText(
        s, length, tokens,
        [&](char c, char& close) {
            close = closeQuote;
            return c == openQuote;
        },
        [&](size_t p) {
            // A null or empty delimiter never matches, leaving at most one token. The length test
            // keeps memcmp from reading past the end of the text.
            if (delimiterLength == 0 || length - p < delimiterLength)
                return size_t(0);
            return memcmp(s + p, delimiter, delimiterLength) == 0 ? delimiterLength : size_t(0);
        },
        escape, keepEmpty);
}
