// Typed settings accessors of YWPlatformInfo: sections relative to the focus, each accessor
// over one registry primitive.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/FXString.h"
#include "registry/YWPlatformInfo.h"

namespace {

// The default list delimiters in the order they are applied; built on first use, so that a
// caller from another file's load-time initialiser finds them too.
const std::vector<std::string>& defaultDelimiters()
{
    // The order matters, because getStringList applies each delimiter to the pieces left by the
    // one before it.
    static const std::vector<std::string> delimiters = {",", ";", " ", ":", "|"};
    return delimiters;
}

// Multi-strings are one text value: entries joined by "\0" (backslash, zero), a backslash in an
// entry doubled. The empty text is the empty list.
std::string encodeMultiString(const std::vector<std::string>& entries)
{
    // The entries "a\b" and "c" become a\\b\0c. Doubling the backslash keeps an entry that itself
    // contains a backslash and a zero from being taken for a separator. A list of one empty entry
    // would give the same text as an empty list, but setMultiString stops at the first empty entry
    // and so does not produce one.
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += "\\0";
        for (char c : entries[i]) {
            if (c == '\\')
                text += "\\\\";
            else
                text += c;
        }
    }
    return text;
}

// Reverses encodeMultiString by reading the text once from left to right.
std::vector<std::string> decodeMultiString(const std::string& text)
{
    std::vector<std::string> entries;
    if (text.empty())
        return entries;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text, or stands before some other character, is kept
        // literally, so values not written by the encoder still decode.
        if (text[i] == '\\' && i + 1 < text.size()) {
            // The doubled backslash is consumed as a pair, so the zero in a\\0b is an ordinary
            // character and the result is the single entry a\0b.
            if (text[i + 1] == '\\') {
                current += '\\';
                ++i;
                continue;
            }
            if (text[i + 1] == '0') {
                entries.push_back(current);
                current.clear();
                ++i;
                continue;
            }
        }
        current += text[i];
    }
    // Separators stand between entries, so the last one has none after it and is added here. This
    // also keeps a trailing empty entry: the text \0 alone yields two empty entries.
    entries.push_back(current);
    return entries;
}

} // namespace

// Turns a section name into a key relative to the focus. Applying it twice does no harm: "Base"
// becomes "~Base", and "~Base" stays as it is. Null gives "~", the focus itself.
std::string YWPlatformInfo::sectionNameToKey(const char* section)
{
    if (section == nullptr)
        return "~";
    if (section[0] == '~')
        return section;
    return std::string("~") + section;
}

// Joins with a slash, so "Machines" and "x" give "Machines/x". The section must not be null,
// because a std::string is built from it directly; the subsection may be.
std::string YWPlatformInfo::getSectionName(const char* section, const char* subSection)
{
    std::string name(section);
    if (subSection != nullptr) {
        name += "/";
        name += subSection;
    }
    return name;
}

// With a length given, it goes in as the buffer size and comes back as the text size including the
// NUL, so "abc" returns 4. A failed read leaves it unchanged.
bool YWPlatformInfo::getString(const char* section, const char* name, char* buffer, int* length)
{
    if (length == nullptr)
        return getRegStringImpl(sectionNameToKey(section).c_str(), name, buffer, 0);
    if (!getRegStringImpl(sectionNameToKey(section).c_str(), name, buffer, *length))
        return false;
    *length = static_cast<int>(strlen(buffer) + 1);
    return true;
}

// The length is a by-value copy, so the size of the text is not reported back to the caller.
bool YWPlatformInfo::getString(const char* section, const char* name, char* buffer, int length)
{
    return getString(section, name, buffer, &length);
}

bool YWPlatformInfo::getString(const char* section, const char* name, std::string* text)
{
    return getRegStringImpl(sectionNameToKey(section).c_str(), name, text);
}

// Removes spaces and tabs from the caller's string after the read; the stored value keeps them.
// The pointer must not be null, since it is dereferenced here.
bool YWPlatformInfo::getStringTrim(const char* section, const char* name, std::string* text)
{
    if (!getRegStringImpl(sectionNameToKey(section).c_str(), name, text))
        return false;
    FXString::Trim(*text, " \t");
    return true;
}

// The last parameter is ignored: setRegString gets only the pointer, so a length passed by a
// caller has no effect.
bool YWPlatformInfo::setString(const char* section, const char* name, const char* text, int)
{
    return setRegString(sectionNameToKey(section).c_str(), name, text);
}

// The registry primitive works on a signed int, and the result is widened with its sign. Where
// long has 64 bits, a stored -1 comes back as 18446744073709551615, so callers that want the
// 32-bit value mask it, as GetLanguageID does. A null number passes null on and reports only
// whether the read succeeded.
bool YWPlatformInfo::getNumber(const char* section, const char* name, unsigned long* number)
{
    int value = 0;
    if (number == nullptr)
        return getRegInt(sectionNameToKey(section).c_str(), name, nullptr);
    if (!getRegInt(sectionNameToKey(section).c_str(), name, &value))
        return false;
    *number = static_cast<unsigned long>(static_cast<long>(value));
    return true;
}

bool YWPlatformInfo::setNumber(const char* section, const char* name, unsigned long number)
{
    // Only the low 32 bits are kept, so 4294967296 is stored as 0.
    return setRegInt(sectionNameToKey(section).c_str(), name, static_cast<int>(number & 0xFFFFFFFFul));
}

// Every number other than 0 counts as true. The flag is left alone when the read fails, so a
// caller can preset its default; with a null flag only the result of the read is reported.
bool YWPlatformInfo::getBoolean(const char* section, const char* name, bool* flag)
{
    unsigned long number = 0;
    if (!getNumber(section, name, &number))
        return false;
    if (flag != nullptr)
        *flag = number != 0;
    return true;
}

bool YWPlatformInfo::setBoolean(const char* section, const char* name, bool flag)
{
    return setNumber(section, name, flag ? 1 : 0);
}

bool YWPlatformInfo::getLongLong(const char* section, const char* name, unsigned long long* number)
{
    const std::string key = sectionNameToKey(section);
    std::string text;
    if (!getRegStringImpl(key.c_str(), name, &text))
        return false;
    // Decimal digits of an unsigned 64-bit number and nothing else: a text past 64 bits, a
    // negative number or one with anything after it is not a value.
    unsigned long long value = 0;
    // The value goes to a local first, so the caller's number changes only after the whole text
    // has been accepted.
    if (!parseRegNumber(key.c_str(), name, text.c_str(), 10, ULLONG_MAX, &value))
        return false;
    if (number != nullptr)
        *number = value;
    return true;
}

bool YWPlatformInfo::setLongLong(const char* section, const char* name, unsigned long long number)
{
    // Stored as decimal text because setNumber keeps just 32 bits. The largest 64-bit value has 20
    // digits, so 32 characters leave room for the NUL.
    char text[32];
    snprintf(text, sizeof(text), "%llu", number);
    return setRegString(sectionNameToKey(section).c_str(), name, text);
}

// The length is only read here; unlike getString, this form does not return the size of the text
// through it.
bool YWPlatformInfo::getDirectory(const char* section, const char* name, char* buffer, int* length)
{
    return getRegStringImpl(sectionNameToKey(section).c_str(), name, buffer, length != nullptr ? *length : 0);
}

bool YWPlatformInfo::getDirectory(const char* section, const char* name, std::string* text)
{
    // Reads through a fixed buffer whose size is passed as the limit. The string is assigned only
    // on success, and may be null when the caller just wants to know whether the read works.
    char buffer[1025] = {};
    int length = static_cast<int>(sizeof(buffer));
    if (!getDirectory(section, name, buffer, &length))
        return false;
    if (text != nullptr)
        *text = buffer;
    return true;
}

bool YWPlatformInfo::setDirectory(const char* section, const char* name, const char* text, int length)
{
    return setRegValue(sectionNameToKey(section).c_str(), name, 1, text, length);
}

bool YWPlatformInfo::getSubKeys(const char* section, std::list<std::string>* subKeys)
{
    return getRegSubKeysImpl(sectionNameToKey(section).c_str(), subKeys);
}

// Splits the stored text in rounds, one per delimiter, each working on the pieces of the round
// before. With the defaults, whatever is left after the commas is offered to the semicolon, then
// to the space, the colon and the bar. If the read fails, values stays unchanged.
bool YWPlatformInfo::getStringList(const char* section, const char* name, std::vector<std::string>& values,
                                   const std::vector<std::string>* delimiters)
{
    const std::vector<std::string>& list = delimiters != nullptr ? *delimiters : defaultDelimiters();
    std::string text;
    if (!getRegStringImpl(sectionNameToKey(section).c_str(), name, &text))
        return false;
    // With an empty delimiter list there is nothing to split by: the call succeeds once the value
    // has been read and leaves values as the caller passed it.
    if (list.empty())
        return true;
    // Each round moves the pieces on rather than copying them, and a piece that the delimiter
    // cannot change is passed on whole, so a long value costs its length per round.
    std::vector<std::string> pieces;
    // The whole text is the first piece. An empty value therefore passes through all rounds as one
    // empty piece, and the result is a list with one empty entry, not an empty list.
    pieces.push_back(std::move(text));
    std::vector<std::string> parts;
    for (const std::string& delimiter : list) {
        std::vector<std::string> next;
        next.reserve(pieces.size());
        for (std::string& piece : pieces) {
            // An empty piece stays one (the splitter gives no parts for an empty text).
            if (piece.empty() ||
                (piece[0] != '"' && !delimiter.empty() && piece.find(delimiter) == std::string::npos)) {
                next.push_back(std::move(piece));
                continue;
            }
            // A piece with a leading quote gets here even if it lacks the delimiter, because
            // quotes are left to the splitter to deal with.
            FXString::SplitArguments(piece, delimiter, parts, 0);
            for (std::string& part : parts)
                next.push_back(std::move(part));
        }
        pieces.swap(next);
    }
    // The swap replaces the caller's earlier contents instead of adding to them.
    values.swap(pieces);
    return true;
}

bool YWPlatformInfo::deleteField(const char* section, const char* name)
{
    return delRegField(sectionNameToKey(section).c_str(), name);
}

bool YWPlatformInfo::deleteSection(const char* section)
{
    // These three inputs would all become the key "~", so without this test the call would delete
    // the focus itself and not a section below it.
    if (section == nullptr || *section == '\0' || strcmp(section, "~") == 0)
        return invalid("YWPlatformInfo::deleteSection");
    return delRegKey(sectionNameToKey(section).c_str());
}

// Takes entries that each end in a NUL, with an empty entry or the given length closing the list.
// The bytes a, NUL, b, c, NUL, NUL with length 6 give the entries "a" and "bc", stored as a\0bc. A
// length of 0 stores the empty list.
bool YWPlatformInfo::setMultiString(const char* section, const char* name, const char* buffer, int length)
{
    static const char kFunction[] = "YWPlatformInfo::setMultiString";
    if (buffer == nullptr)
        return invalid(kFunction);
    std::vector<std::string> entries;
    int position = 0;
    while (position < length && buffer[position] != '\0') {
        // The search is limited to the bytes that remain, so it cannot run past length. An entry
        // without a NUL inside that range rejects the whole call before anything is written.
        const void* end = memchr(buffer + position, '\0', static_cast<size_t>(length - position));
        if (end == nullptr)
            return invalid(kFunction, "Multi-string value is not terminated.");
        int entryEnd = static_cast<int>(static_cast<const char*>(end) - buffer);
        entries.emplace_back(buffer + position, buffer + entryEnd);
        position = entryEnd + 1;
    }
    std::string text = encodeMultiString(entries);
    // The size counts the NUL: the five characters of a\0bc are passed as 6.
    return setRegValue(sectionNameToKey(section).c_str(), name, 2, text.c_str(), static_cast<int>(text.size() + 1));
}

// Rebuilds the NUL-separated layout that setMultiString accepts. The length goes in as the buffer
// size and comes back as the number of bytes used.
bool YWPlatformInfo::getMultiString(const char* section, const char* name, char* buffer, int* length)
{
    static const char kFunction[] = "YWPlatformInfo::getMultiString";
    if (buffer == nullptr || length == nullptr)
        return invalid(kFunction);
    std::string key = sectionNameToKey(section);
    std::string text;
    if (!getRegStringImpl(key.c_str(), name, &text))
        return false;
    std::vector<std::string> entries = decodeMultiString(text);
    // One byte for the closing NUL, plus each entry with its own: "a" and "bc" need 1 + 2 + 3 = 6,
    // and the empty list needs 1.
    size_t needed = 1;
    for (const std::string& entry : entries)
        needed += entry.size() + 1;
    // The size is tested before the first copy, so a buffer that is too small is left untouched
    // and length keeps the caller's value. The sign test must come first, because a negative
    // length cast to size_t would look huge.
    if (*length <= 0 || static_cast<size_t>(*length) < needed) {
        logError(kFunction, std::string("Value of field ") + name + " under key " + expandKeyName(key.c_str()) +
                                " is too long.");
        m_lastErrorCode = -4;
        return false;
    }
    char* p = buffer;
    for (const std::string& entry : entries) {
        // Copying size + 1 bytes takes the NUL along from c_str().
        memcpy(p, entry.c_str(), entry.size() + 1);
        p += entry.size() + 1;
    }
    *p = '\0';
    *length = static_cast<int>(needed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Generic forms

bool YWPlatformInfo::getValue(const std::string& section, const std::string& name, unsigned long long& number)
{
    return getLongLong(section.c_str(), name.c_str(), &number);
}

bool YWPlatformInfo::getValue(const std::string& section, const std::string& name, unsigned long& number)
{
    return getNumber(section.c_str(), name.c_str(), &number);
}

bool YWPlatformInfo::getValue(const std::string& section, const std::string& name, std::string& text,
                              const char* defaultValue)
{
    // The test below relies on the error code left by this read, so no other registry call may be
    // put between the two.
    if (getString(section.c_str(), name.c_str(), &text))
        return true;
    // Only a value that is really absent gets the default; one that failed to read stays.
    if (defaultValue == nullptr || (m_lastErrorCode != -2 && m_lastErrorCode != -3))
        return false;
    // The default is stored as well as returned, so later reads find it. If storing it fails, the
    // call fails and the default is not handed out.
    if (!setValue(section, name, std::string(defaultValue)))
        return false;
    text = defaultValue;
    return true;
}

bool YWPlatformInfo::getValue(const std::string& section, const std::string& name, char* buffer, int& length,
                              const char* defaultValue)
{
    if (getString(section.c_str(), name.c_str(), buffer, &length))
        return true;
    // The buffer and its length are checked before the default is stored, so a call that could not
    // return the text does not change the registry either.
    if (defaultValue == nullptr || buffer == nullptr || length <= 0 ||
        (m_lastErrorCode != -2 && m_lastErrorCode != -3))
        return false;
    if (!setValue(section, name, std::string(defaultValue)))
        return false;
    // strncpy adds no NUL when the default fills the buffer, so the last byte is set by hand. With
    // length 4, "abcdef" arrives as "abc", while the registry holds the full text. On this path
    // length keeps the buffer size.
    strncpy(buffer, defaultValue, static_cast<size_t>(length));
    buffer[length - 1] = '\0';
    return true;
}

bool YWPlatformInfo::getValue(const std::string& section, std::vector<std::string>&)
{
    std::string key = section;
    if (!key.empty() && key[0] != '~')
        key = "~" + key;
    if (!key.empty() && key.back() == '\\')
        key.pop_back();
    if (expandKeyName(key.c_str()).empty()) {
        logError("YWPlatformInfo::getValue", "Invalid arguments.");
        m_lastErrorCode = -1;
    }
    return false;
}

bool YWPlatformInfo::getValue(const std::string& section, std::list<std::string>&)
{
    std::vector<std::string> unused;
    return getValue(section, unused);
}

bool YWPlatformInfo::setValue(const std::string& section, const std::string& name, const char* text, int length)
{
    return setString(section.c_str(), name.c_str(), text, length);
}

bool YWPlatformInfo::setValue(const std::string& section, const std::string& name, const std::string& text)
{
    return setString(section.c_str(), name.c_str(), text.c_str(), static_cast<int>(text.size()));
}

// The argument's type decides the storage: this overload writes decimal text of full 64-bit range,
// the unsigned long one a 32-bit number. Where long has 64 bits, 5000000000 survives here but
// would be stored as 705032704 there. Read a value back with the type it was written with.
bool YWPlatformInfo::setValue(const std::string& section, const std::string& name, unsigned long long number)
{
    return setLongLong(section.c_str(), name.c_str(), number);
}

bool YWPlatformInfo::setValue(const std::string& section, const std::string& name, unsigned long number)
{
    return setNumber(section.c_str(), name.c_str(), number);
}

// ---------------------------------------------------------------------------------------------
// Multi-string layout

bool YWPlatformInfo::FromSetToMultiSZString(const std::set<std::string>& strings, char* buffer, int& length)
{
    if (buffer == nullptr || length <= 0)
        return false;
    // Counted as in getMultiString: a NUL for each string and one more to close the list.
    size_t needed = 1;
    for (const std::string& s : strings)
        needed += s.size() + 1;
    // Clearing the whole buffer also supplies the closing NUL, which the copy loop does not write.
    memset(buffer, 0, static_cast<size_t>(length));
    // A list that does not fit is not cut: nothing but the empty list is written.
    if (needed > static_cast<size_t>(length)) {
        // The zeroed buffer now reads as the empty list, whose size is this one NUL.
        length = 1;
        return false;
    }
    char* p = buffer;
    for (const std::string& s : strings) {
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
    }
    length = static_cast<int>(needed);
    return true;
}

// Adds to the set without clearing it, so several buffers can be merged, and duplicates collapse.
// Reading stops at the first empty entry or at length.
void YWPlatformInfo::FromMultiSZStringToSet(const char* buffer, int length, std::set<std::string>& strings)
{
    if (buffer == nullptr || length <= 0)
        return;
    int position = 0;
    while (position < length && buffer[position] != '\0') {
        const void* end = memchr(buffer + position, '\0', static_cast<size_t>(length - position));
        // A last entry without a NUL is accepted and ends at length, where setMultiString would
        // refuse it: the two bytes "ab" with length 2 give "ab", and the position then moves to 3
        // and ends the loop.
        int entryEnd = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - buffer) : length;
        strings.insert(std::string(buffer + position, buffer + entryEnd));
        position = entryEnd + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Product-wide values

int YWPlatformInfo::getAppDebugLevel(const char* application)
{
    // Builds the value name from the application name: "Job Manager" is looked up as
    // "Job_Manager_DEBUGLEVEL". snprintf cuts a name that is too long for the buffer.
    char name[1024];
    snprintf(name, sizeof(name), "%s_DEBUGLEVEL", application != nullptr ? application : "");
    for (char* p = name; *p != '\0'; ++p) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (isspace(static_cast<unsigned char>(*p)))
            *p = '_';
    }
    unsigned long level = 0;
    // A missing value and a stored 0 both give -1, so callers cannot tell them apart.
    if (!getNumber("EventManager", name, &level) || level == 0)
        return -1;
    return static_cast<int>(level);
}

int YWPlatformInfo::GetLanguageID()
{
    unsigned long id = 0;
    if (!getNumber("Base", "nLanguageID", &id))
        return -1;
    // The mask removes the sign extension from getNumber, leaving the 32 bits that were stored.
    return static_cast<int>(id & 0xFFFFFFFFul);
}

// A feature counts as off when its name is null, its value cannot be read or the value is 0; every
// other stored number turns it on.
bool YWPlatformInfo::IsFeatureEnabled(const char* feature)
{
    if (feature == nullptr)
        return false;
    unsigned long value = 0;
    return getNumber("Features", feature, &value) && (value & 0xFFFFFFFFul) != 0;
}
