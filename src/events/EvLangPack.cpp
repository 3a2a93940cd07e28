/*
 * Finds translated texts in a pack file that stays in memory as raw bytes. A look-up loads the
 * file on first use, then goes from catalog number to record, from key to key index, where needed
 * from English text to variant id, and last through a locale's text map. Tables refer to each
 * other by offsets counted from the place where the offset is stored. The bytes, the pointer and
 * the loaded flag are shared by all callers. Returned texts point into those bytes, so they end
 * with the next reload or reset.
 */
#include "events/EvLangPack.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <vector>

#include "events/EventsTestHooks.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"

namespace {

const uint32_t kMagic1 = 0x65B4F297u;
const uint32_t kMagic2 = 0x8405C662u;
const size_t kMinimumSize = 56;

std::mutex g_pathLock;
std::string g_langPackPath;
// Loaded once; concurrent first callers wait for the loader.
std::mutex g_loadLock;
std::atomic<bool> g_loaded{false};
std::vector<unsigned char> g_pack;
// Null unless the loaded bytes passed the checks. g_pack may still hold the bytes of a refused
// file, so this pointer decides whether there is a pack.
const uint32_t* g_packPtr = nullptr;

// Every read of the pack goes through this view: a position or a text outside the loaded
// bytes is "not found".
class PackView {
public:
    // Keeps only the address and the size; g_pack must not change while a view is in use.
    PackView(const unsigned char* base, size_t size) : m_base(base), m_size(size) {}

    bool u32(size_t at, uint32_t* out) const
    {
        // Subtracting after the first test avoids at + 4, which could wrap around for a huge
        // position.
        if (at > m_size || m_size - at < 4)
            return false;
        // Copied instead of read through a pointer, because nothing ensures that the position is
        // aligned.
        memcpy(out, m_base + at, 4);
        return true;
    }
    bool i32(size_t at, int32_t* out) const
    {
        uint32_t v;
        if (!u32(at, &v))
            return false;
        *out = static_cast<int32_t>(v);
        return true;
    }
    bool i16(size_t at, int16_t* out) const
    {
        if (at > m_size || m_size - at < 2)
            return false;
        memcpy(out, m_base + at, 2);
        return true;
    }
    // The target of the self-relative offset stored at `at`.
    bool target(size_t at, size_t* out) const
    {
        int32_t offset;
        if (!i32(at, &offset))
            return false;
        // Offsets may be negative, hence the signed sum: position 100 with offset -20 gives 80. A
        // target equal to the size passes, which suits an empty vector at the very end; a read
        // there fails in its own check.
        long long t = static_cast<long long>(at) + offset;
        if (t < 0 || static_cast<unsigned long long>(t) > m_size)
            return false;
        *out = static_cast<size_t>(t);
        return true;
    }
    // A vector: its count at `at`, its first element at the offset behind; the elements must
    // lie inside the pack.
    bool vector(size_t at, size_t elementSize, uint32_t* count, size_t* first) const
    {
        if (!u32(at, count) || !target(at + 4, first))
            return false;
        // target() has ensured that *first is not above m_size, so the subtraction cannot wrap,
        // and the 64-bit product holds a large count.
        return static_cast<unsigned long long>(*count) * elementSize <= m_size - *first;
    }
    // The NUL-terminated text of a text element at `at`; null when it runs off the end.
    const char* text(size_t at, size_t* length) const
    {
        size_t t;
        if (!target(at, &t))
            return nullptr;
        const void* nul = memchr(m_base + t, 0, m_size - t);
        if (nul == nullptr)
            return nullptr;
        *length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (m_base + t));
        return reinterpret_cast<const char*>(m_base + t);
    }

private:
    const unsigned char* m_base;
    size_t m_size;
};

// Lower-bound search of a sorted signed 32-bit key array; the index of an equal key or -1.
long findInt32(const PackView& pack, size_t first, uint32_t count, int32_t key)
{
    // For the keys 10, 20, 30 and key 20: mid 1 holds 20, so hi becomes 1; mid 0 holds 10, so lo
    // becomes 1, the result. Of equal keys the first is found. The order is signed, so negative
    // keys must come first in the pack.
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int32_t v;
        if (!pack.i32(first + mid * 4, &v))
            return -1;
        if (v < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The last key examined need not be the one at lo, so that one is read again. In an empty
    // table, or when every key is smaller, lo equals count and the result is -1.
    int32_t v;
    if (lo < count && pack.i32(first + lo * 4, &v) && v == key)
        return static_cast<long>(lo);
    return -1;
}

long findInt16(const PackView& pack, size_t first, uint32_t count, int16_t key)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int16_t v;
        if (!pack.i16(first + mid * 2, &v))
            return -1;
        if (v < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    int16_t v;
    if (lo < count && pack.i16(first + lo * 2, &v) && v == key)
        return static_cast<long>(lo);
    return -1;
}

// Byte-wise comparison of a pack text (known length) with the key, as strcmp would.
int compareText(const char* text, size_t length, const std::string& key)
{
    // memcmp compares bytes as unsigned, so the texts in the pack must be sorted that way for
    // findText to work.
    size_t n = length < key.size() ? length : key.size();
    int c = memcmp(text, key.data(), n);
    if (c != 0)
        return c;
    // Equal up to the shorter length, the shorter text sorts first: "ab" before "abc".
    return length < key.size() ? -1 : (length > key.size() ? 1 : 0);
}

long findText(const PackView& pack, size_t first, uint32_t count, const std::string& key)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        size_t length;
        // The elements are four-byte offsets to texts, not the texts themselves. One that cannot
        // be read ends the search as if the key were absent.
        const char* t = pack.text(first + mid * 4, &length);
        if (t == nullptr)
            return -1;
        if (compareText(t, length, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t length;
    const char* t = lo < count ? pack.text(first + lo * 4, &length) : nullptr;
    if (t != nullptr && compareText(t, length, key) == 0)
        return static_cast<long>(lo);
    return -1;
}

// The translation in a text map (at `at`) for an id, or null.
const char* textById(const PackView& pack, size_t at, int32_t id)
{
    uint32_t count;
    size_t keys, values;
    // A map has its key count at `at`, the offset of the keys at +4 and that of the values at +12;
    // the word at +8 is not read. Keys and values run in parallel, so the index of a key is also
    // that of its value.
    if (!pack.vector(at, 4, &count, &keys) || !pack.target(at + 12, &values))
        return nullptr;
    long index = findInt32(pack, keys, count, id);
    if (index < 0)
        return nullptr;
    size_t length;
    return pack.text(values + static_cast<size_t>(index) * 4, &length);
}

// The text map of a locale in a locale map at `at` (16-bit locale ids), or null.
const char* textByLocale(const PackView& pack, size_t at, int localeId, int32_t id)
{
    uint32_t count;
    size_t keys, values;
    if (!pack.vector(at, 2, &count, &keys) || !pack.target(at + 12, &values))
        return nullptr;
    // Only the low 16 bits of localeId take part in the search.
    long index = findInt16(pack, keys, count, static_cast<int16_t>(localeId));
    if (index < 0)
        return nullptr;
    // The layout is that of a text map, but each value leads to a further map, in which the id is
    // then looked up.
    size_t map;
    if (!pack.target(values + static_cast<size_t>(index) * 4, &map))
        return nullptr;
    return textById(pack, map, id);
}

// Hands out a reference to shared data, so the caller must hold g_pathLock for as long as it uses
// it.
std::string& pathPrefix()
{
    return g_langPackPath;
}

} // namespace

void setlangPackPath(const char* prefix)
{
    std::lock_guard<std::mutex> hold(g_pathLock);
    pathPrefix() = prefix == nullptr ? "" : prefix;
}

std::string getLangPackPath()
{
    Dl_info info;
    // Zero-filled, so the bytes copied below are followed by a terminator; n is at most 1023.
    char directory[1024] = {0};
    // Asks the loader which file contains this very function, which gives the library's path and
    // not that of the running program.
    if (dladdr(reinterpret_cast<void*>(&getLangPackPath), &info) != 0 && info.dli_fname != nullptr) {
        const char* slash = strrchr(info.dli_fname, '/');
        if (slash == nullptr) {
            snprintf(directory, sizeof directory, ".");
        } else {
            size_t n = static_cast<size_t>(slash - info.dli_fname);
            // A longer directory cannot be held: no directory rather than a cut one.
            if (n < sizeof directory)
                memcpy(directory, info.dli_fname, n);
        }
    }
    // When dladdr fails or the directory is too long, the result is just "/".
    return std::string(directory) + "/";
}

std::string getLangPackFileName()
{
    std::string prefix;
    {
        // The prefix is copied so that the lock is released before the calls below.
        std::lock_guard<std::mutex> hold(g_pathLock);
        prefix = pathPrefix();
    }
    if (prefix.empty())
        prefix = getLangPackPath();
    YWPlatformInfo info(0, 0);
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && *focus != '\0')
        info.setFocus(focus);
    unsigned long type = 0;
    try {
        type = info.getYWPlatformType();
    } catch (...) {
        type = 0;
    }
    // Bit 0 of the type decides: 3 selects the full pack, 2 the client pack. A type that could not
    // be determined counts as 0 and selects the client pack.
    return prefix + ((type & 1) != 0 ? "ywTabLangPack_full.langpack" : "ywTabLangPack_client.langpack");
}

// Takes no lock itself; getLangPackPtr calls it under g_loadLock. A direct call replaces the bytes
// that earlier results point into, so no look-up may be running then.
const uint32_t* loadLangPack()
{
    g_pack.clear();
    g_packPtr = nullptr;
    FILE* f = fopen(getLangPackFileName().c_str(), "rb");
    if (f == nullptr)
        return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
        g_pack.resize(static_cast<size_t>(size));
        size_t got = fread(g_pack.data(), 1, g_pack.size(), f);
        // After a short read only the bytes that arrived count, so the size check below sees the
        // real length.
        g_pack.resize(got);
    }
    fclose(f);
    uint32_t first = 0, second = 0;
    if (g_pack.size() < kMinimumSize)
        return nullptr;
    memcpy(&first, g_pack.data(), 4);
    memcpy(&second, g_pack.data() + 4, 4);
    // A pack in the other byte order is refused here too, because its two words read reversed.
    if (first != kMagic1 || second != kMagic2)
        return nullptr;
    // The vector's storage is aligned for the words read in place.
    g_packPtr = reinterpret_cast<const uint32_t*>(g_pack.data());
    return g_packPtr;
}

const uint32_t* getLangPackPtr()
{
    // The acquire pairs with the release below: a thread that sees true also sees the finished
    // g_pack and g_packPtr without taking the lock.
    if (!g_loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(g_loadLock);
        // Asked again under the lock, since another thread may have finished loading while this
        // one waited.
        if (!g_loaded.load(std::memory_order_relaxed)) {
            loadLangPack();
            // Set even when loading failed, so a missing pack is not searched for on each look-up.
            g_loaded.store(true, std::memory_order_release);
        }
    }
    return g_packPtr;
}

const char* lookupLangStringInLangPack(int catalog, int localeId, int /*argCount*/, const std::string& english,
                                       const std::string& key)
{
    if (getLangPackPtr() == nullptr)
        return nullptr;
    const PackView pack(g_pack.data(), g_pack.size());
    uint32_t catalogs;
    size_t numbers, records;
    // The head of the pack has the catalog count at 24, the offset of the sorted catalog numbers
    // at 28 and that of the parallel record table at 36.
    if (!pack.vector(24, 4, &catalogs, &numbers) || catalogs == 0 || !pack.target(36, &records))
        return nullptr;
    long index = findInt32(pack, numbers, catalogs, catalog);
    if (index < 0)
        return nullptr;
    size_t record;
    if (!pack.target(records + static_cast<size_t>(index) * 4, &record))
        return nullptr;
    uint32_t keyCount;
    size_t keys;
    // Positions inside a record are relative to its start. For a record at 200 the keys are
    // described at 212, the variant keys at 220, the variant lists at 232, the locale map for
    // variants at 236 and the one for plain keys at 252.
    if (!pack.vector(record + 12, 4, &keyCount, &keys))
        return nullptr;
    const long k = findText(pack, keys, keyCount, key);
    if (k < 0)
        return nullptr;
    uint32_t variantCount;
    size_t variantKeys, variantLists;
    if (!pack.vector(record + 20, 4, &variantCount, &variantKeys) || !pack.target(record + 32, &variantLists))
        return nullptr;
    // From here on the index of the key stands for the key: the variant table and the plain locale
    // map are searched by this number.
    const long v = findInt32(pack, variantKeys, variantCount, static_cast<int32_t>(k));
    // A key without variants is translated by its index alone; the English text is not compared.
    if (v < 0)
        return textByLocale(pack, record + 52, localeId, static_cast<int32_t>(k));
    size_t list;
    uint32_t listCount;
    size_t elements;
    if (!pack.target(variantLists + static_cast<size_t>(v) * 4, &list) || !pack.vector(list, 4, &listCount, &elements))
        return nullptr;
    for (uint32_t i = 0; i < listCount; ++i) {
        size_t variant, length;
        int32_t variantId;
        // A variant starts with its id and has the offset of its English text at +8.
        if (!pack.target(elements + i * 4ul, &variant) || !pack.i32(variant, &variantId))
            return nullptr;
        const char* text = pack.text(variant + 8, &length);
        if (text == nullptr)
            return nullptr;
        // The text must match byte for byte, so a changed English wording finds no translation
        // instead of that of another wording.
        if (length != english.size() || memcmp(text, english.data(), length) != 0)
            continue;
        // An id of -1 marks a listed text without a translation and ends the search.
        if (variantId == -1)
            return nullptr;
        // This map is keyed by the variant id, the one at +52 by the key index; the two numbers
        // must not be mixed up.
        return textByLocale(pack, record + 36, localeId, variantId);
    }
    return nullptr;
}

const char* getStringFromLangPack(int catalog, int localeId, int argCount, const std::string& english,
                                  const std::string& key)
{
    const char* text = lookupLangStringInLangPack(catalog, localeId, argCount, english, key);
    // At most one second attempt is made: a miss in locale 6 or 8 gives null, and no further
    // locale is tried.
    if (text == nullptr && localeId == 2)
        text = lookupLangStringInLangPack(catalog, 6, argCount, english, key);
    else if (text == nullptr && localeId == 3)
        text = lookupLangStringInLangPack(catalog, 8, argCount, english, key);
    return text;
}

void evtesthooks::resetLangPack()
{
    // Excludes a load in progress, but look-ups read g_pack without this lock, so none may be
    // running. Texts returned earlier become invalid, and the next look-up loads the file again.
    std::lock_guard<std::mutex> hold(g_loadLock);
    g_pack.clear();
    g_packPtr = nullptr;
    g_loaded.store(false, std::memory_order_release);
}
