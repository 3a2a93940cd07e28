/*
 * Carries out reads and writes described by a setting row. A getter passes the role gate, then the
 * cache policy, then resolve() for the names, and only then asks the registry reader; a number is
 * shaped before it is cached and returned. Setters share write(), which keeps the same order of
 * gate, names and access. Error code and text are references into the settings object, and success
 * does not reset them, so an earlier failure's code can still stand after a good call.
 */
#include "settings/YWPI_SettingsReader.h"

#include <cstring>

#include "registry/YwRegKey.h"

namespace {
// Value names made from a caller's text are cut here.
const size_t kMaxValueName = 1023;

// A filled text cache is returned unread by read-once rows, and by refreshable rows unless asked.
bool keepsText(const YWPI_Setting& row, bool refresh)
{
    switch (row.refresh) {
    case YWPI_Setting::ReadOnce:
        return true;
    case YWPI_Setting::WhenAsked:
    case YWPI_Setting::WhenAskedOrZero:
        return !refresh;
    default:
        // The remaining policies, Uncached, EveryCall and ResetEachCall, make a text call read
        // each time.
        return false;
    }
}
} // namespace

// Has to follow the failed access directly, because it takes whatever error the reader holds at
// that moment.
void YWPI_SettingsReader::copyError(YWPI_Setting::Copy copy, long long fixedCode)
{
    switch (copy) {
    case YWPI_Setting::CopyNone:
        return;
    case YWPI_Setting::CopyFixed:
        m_errorCode = fixedCode;
        return;
    case YWPI_Setting::CopyCodeWhenMissing:
        // Any other code, such as -5, leaves the object's earlier code in place.
        if (m_pReader->getLastErrorCode() != -2 && m_pReader->getLastErrorCode() != -3)
            return;
        m_errorCode = m_pReader->getLastErrorCode();
        return;
    case YWPI_Setting::CopyCode:
        m_errorCode = m_pReader->getLastErrorCode();
        return;
    case YWPI_Setting::CopyCodeAndText:
        m_errorCode = m_pReader->getLastErrorCode();
        m_errorText = m_pReader->getLastErrorText();
        return;
    }
}

bool YWPI_SettingsReader::resolve(const YWPI_Setting& row, const YWPI_SettingKey& key, const char*& section,
                                  const char*& value)
{
    section = row.section;
    value = row.value;
    // Only the first "%s" is replaced, by plain joining and not by formatting, so other percent
    // signs stay as they are.
    const char* slot = row.section != nullptr ? strstr(row.section, "%s") : nullptr;
    if (slot != nullptr) {
        // A caller's text becomes one key component only when it cannot reach another key.
        if (!YwRegKey::isPlainComponent(key.component))
            return refuse(row, false);
        // With section "Pre%sPost" and component "x" this builds "Pre", "x" and "Post"; the 2
        // skips the placeholder itself.
        m_section.assign(row.section, slot - row.section);
        m_section += key.component;
        m_section += slot + 2;
        // The names point into m_section and m_value, so they hold only until the next resolve()
        // on this reader or its end.
        section = m_section.c_str();
    }
    if (row.callerValue) {
        if (key.name == nullptr)
            return refuse(row, false);
        m_value = key.name;
        m_value += row.value != nullptr ? row.value : "";
        // The cut falls on the end of the joined name: 1020 characters of caller's text leave room
        // for only the first three of the suffix.
        if (m_value.size() > kMaxValueName)
            m_value.resize(kMaxValueName);
        value = m_value.c_str();
    }
    return true;
}

unsigned long YWPI_SettingsReader::shape(const YWPI_Setting& row, unsigned long n) const
{
    // The clamp comes before the form, so the limits apply to the raw number. With saturate(1,
    // 100), 0 becomes 1 and 250 becomes 100; clamped() may put other values in place of the
    // limits.
    if (row.clamp) {
        if (n < row.low)
            n = row.below;
        else if (n > row.high)
            n = row.above;
    }
    switch (row.form) {
    case YWPI_Setting::Signed32:
        return static_cast<unsigned long>(static_cast<long>(static_cast<int>(n & 0xFFFFFFFFul)));
    case YWPI_Setting::NonZero:
        return n != 0 ? 1 : 0;
    case YWPI_Setting::Times:
        // The product is unsigned and wraps around on overflow.
        return n * row.factor;
    default:
        return n;
    }
}

bool YWPI_SettingsReader::readText(const YWPI_Setting& row, std::string& text, const YWPI_SettingKey& key)
{
    const char* section = nullptr;
    const char* value = nullptr;
    if (!resolve(row, key, section, value))
        return false;
    // Presence and String rows both end in getString; a presence test is simply a text read that
    // succeeded.
    bool ok = row.read == YWPI_Setting::Directory  ? m_pReader->getDirectory(section, value, &text)
              : row.read == YWPI_Setting::Absolute ? m_pReader->getRegStringFromAbsPath(section, value, &text)
                                                   : m_pReader->getString(section, value, &text);
    if (!ok)
        copyError(row.copy, row.fixedCode);
    return ok;
}

bool YWPI_SettingsReader::readNumber(const YWPI_Setting& row, unsigned long& n, const YWPI_SettingKey& key)
{
    if (row.read == YWPI_Setting::Presence || row.read == YWPI_Setting::String) {
        std::string text;
        if (!readText(row, text, key))
            return false;
        // Text rows bypass shape(). Without Equals, a successful read gives 1 even for an empty
        // text; with Equals, a null match gives 0.
        n = row.form == YWPI_Setting::Equals ? (row.match != nullptr && text == row.match) : 1;
        return true;
    }
    const char* section = nullptr;
    const char* value = nullptr;
    if (!resolve(row, key, section, value))
        return false;
    unsigned long read = 0;
    if (!m_pReader->getNumber(section, value, &read)) {
        copyError(row.copy, row.fixedCode);
        return false;
    }
    // Reached only on success, so a row's fallback is returned as it stands, neither clamped nor
    // converted.
    n = shape(row, read);
    return true;
}

unsigned long YWPI_SettingsReader::number(const YWPI_Setting& row, unsigned long* cache, bool refresh,
                                          YWPI_SettingKey key)
{
    // The gate comes before the cache, so a value cached earlier is not handed out once the role
    // is missing.
    if (closed(row))
        return row.withoutRole;
    // A null cache switches the refresh policy off altogether, and even a read-once row then reads
    // on each call.
    if (cache != nullptr) {
        switch (row.refresh) {
        case YWPI_Setting::ReadOnce:
            if (*cache != 0)
                return *cache;
            break;
        case YWPI_Setting::WhenAsked:
            // Here a 0 in the cache is returned as a valid answer, unlike in the two policies that
            // treat 0 as unread.
            if (!refresh)
                return *cache;
            break;
        case YWPI_Setting::WhenAskedOrZero:
            if (!refresh && *cache != 0)
                return *cache;
            break;
        case YWPI_Setting::ResetEachCall:
            *cache = 0;
            if (!refresh)
                return 0;
            break;
        default:
            break;
        }
    }
    unsigned long n = 0;
    if (!readNumber(row, n, key)) {
        // The cached value may differ from the result, as onFailure() sets them apart. If it is
        // not 0, read-once rows stop reading from then on.
        if (cache != nullptr)
            *cache = row.failedCache;
        if (!row.codeOnFailure)
            return row.fallback;
        // Without an error copy the result still carries the reader's code.
        return static_cast<unsigned long>(row.copy == YWPI_Setting::CopyNone ? m_pReader->getLastErrorCode()
                                                                             : m_errorCode);
    }
    if (cache != nullptr)
        *cache = n;
    return n;
}

const char* YWPI_SettingsReader::text(const YWPI_Setting& row, std::string& cache, bool refresh, YWPI_SettingKey key)
{
    if (closed(row))
        return nullptr;
    // An empty cache counts as unread, so a value stored as empty text is read again on each call.
    if (!cache.empty() && keepsText(row, refresh))
        return cache.c_str();
    std::string read;
    if (!readText(row, read, key)) {
        cache.clear();
        return nullptr;
    }
    // Pointers returned before a refresh no longer belong to the current cache text after the
    // swap.
    cache.swap(read);
    return cache.c_str();
}

const char* YWPI_SettingsReader::buffer(const YWPI_Setting& row, char* buffer, unsigned long capacity, bool refresh,
                                        YWPI_SettingKey key)
{
    if (closed(row) || buffer == nullptr || capacity == 0)
        return nullptr;
    // The first character serves as the unread mark, so the caller must set it to NUL before the
    // first call.
    if (buffer[0] != '\0' && keepsText(row, refresh))
        return buffer;
    const char* section = nullptr;
    const char* value = nullptr;
    // Cleared before the names are resolved, so that a refused key leaves an empty buffer too.
    buffer[0] = '\0';
    if (!resolve(row, key, section, value))
        return nullptr;
    int length = static_cast<int>(capacity);
    bool ok = row.read == YWPI_Setting::Directory ? m_pReader->getDirectory(section, value, buffer, &length)
              : row.read == YWPI_Setting::Absolute
                  ? m_pReader->getRegStringFromAbsPath(section, value, buffer, length)
                  : m_pReader->getString(section, value, buffer, &length);
    if (!ok) {
        // Emptied once more, as a failed access may have written part of a text.
        buffer[0] = '\0';
        copyError(row.copy, row.fixedCode);
        return nullptr;
    }
    return buffer;
}

bool YWPI_SettingsReader::multiString(const YWPI_Setting& row, char* buffer, int& length, YWPI_SettingKey key)
{
    if (closed(row))
        return false;
    const char* section = nullptr;
    const char* value = nullptr;
    // A closed gate or a refused key returns with buffer and length untouched.
    if (!resolve(row, key, section, value))
        return false;
    if (!m_pReader->getMultiString(section, value, buffer, &length)) {
        copyError(row.copy, row.fixedCode);
        return false;
    }
    return true;
}

long long YWPI_SettingsReader::writtenResult(const YWPI_Setting& row, bool ok, unsigned long number)
{
    switch (row.written) {
    case YWPI_Setting::WroteNumber:
        return ok ? static_cast<long long>(number) : 0;
    case YWPI_Setting::WroteZero:
        return ok ? 0 : -1;
    case YWPI_Setting::WroteNumberOrAll:
        // With -1 for failure, a written 0 stays distinct from an error, which WroteNumber cannot
        // offer.
        return ok ? static_cast<long long>(number) : -1;
    case YWPI_Setting::WroteCode:
        return ok ? 0 : m_pReader->getLastErrorCode();
    default:
        return ok ? 1 : 0;
    }
}

// The frame of every setter: role gate, key, the write itself, the error copy.
template <typename Write>
bool YWPI_SettingsReader::write(const YWPI_Setting& row, const YWPI_SettingKey& key, Write work)
{
    const char* section = nullptr;
    const char* value = nullptr;
    // Testing the gate first keeps its error code: were the key resolved as well, a refused key
    // would overwrite it.
    if (closed(row) || !resolve(row, key, section, value))
        return false;
    if (work(section, value))
        return true;
    copyError(row.copy, row.fixedCode);
    return false;
}

long long YWPI_SettingsReader::setNumber(const YWPI_Setting& row, unsigned long number, unsigned long* cache,
                                         YWPI_SettingKey key)
{
    // Only clamped rows are shaped before writing, and shape() applies their form as well; other
    // rows write the caller's number unchanged.
    if (row.clamp)
        number = shape(row, number);
    bool ok = write(row, key, [&](const char* section, const char* value) {
        return m_pReader->setNumber(section, value, number);
    });
    // On success the cache takes the clamped number, on failure 0, but only if the row's keep rule
    // covers that outcome. A row with KeepNothing leaves the cache stale until a refresh.
    if (cache != nullptr && (ok ? row.keep != YWPI_Setting::KeepNothing : row.keep == YWPI_Setting::KeepOrEmpty))
        *cache = ok ? number : 0;
    return writtenResult(row, ok, number);
}

long long YWPI_SettingsReader::setText(const YWPI_Setting& row, const char* text, std::string* cache,
                                       YWPI_SettingKey key)
{
    // A null text is refused ahead of the gate and leaves the cache alone, even with KeepOrEmpty.
    if (text == nullptr)
        return refuse(row, writtenResult(row, false, 0));
    bool ok = write(row, key, [&](const char* section, const char* value) {
        return m_pReader->setString(section, value, text, 0);
    });
    if (cache != nullptr && (ok ? row.keep != YWPI_Setting::KeepNothing : row.keep == YWPI_Setting::KeepOrEmpty)) {
        if (ok)
            cache->assign(text);
        else
            cache->clear();
    }
    return writtenResult(row, ok, 0);
}

long long YWPI_SettingsReader::setMultiString(const YWPI_Setting& row, const char* buffer, int length,
                                              YWPI_SettingKey key)
{
    bool ok = write(row, key, [&](const char* section, const char* value) {
        return m_pReader->setMultiString(section, value, buffer, length);
    });
    return writtenResult(row, ok, 0);
}

bool YWPI_SettingsReader::copyToBuffer(const char* text, char* buffer, unsigned long size)
{
    if (buffer == nullptr || size == 0)
        return false;
    if (text != nullptr) {
        size_t length = strlen(text);
        // Strictly less, to leave room for the NUL: size 5 takes "abcd", while "abcde" gives an
        // empty buffer and false instead of a cut text.
        if (length < size) {
            memcpy(buffer, text, length + 1);
            return true;
        }
    }
    buffer[0] = '\0';
    return false;
}
