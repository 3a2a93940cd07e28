/*
 * Serialises catalogs into one byte vector of counts and offsets. Space for a block is reserved at
 * the end of the buffer and filled in afterwards, and positions are kept as indexes, because each
 * reservation may move the storage. An offset holds the distance from its own field to its target,
 * so the finished image can be read at any address. The build writes a header and two top tables,
 * then appends one record per catalog, which brings its key texts, variants and locale maps behind
 * it.
 */
#pragma once
// Writes language packs for the tests: the sorted tables joined by self-relative offsets, in
// the byte order of the host that runs the test.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace langpack {

// The maps sort their numbers themselves, but keys is written in the order given, so the caller
// must sort it. Key indexes are positions in that vector.
struct Catalog {
    std::vector<std::string> keys;                                   // ascending, as strcmp
    std::map<int, std::vector<std::pair<int, std::string>>> variants; // key index -> (variant id, English)
    std::map<int, std::map<int, std::string>> variantTexts;          // locale -> variant id -> text
    std::map<int, std::map<int, std::string>> plainTexts;            // locale -> key index -> text
};

class Writer {
public:
    std::vector<unsigned char> build(const std::map<int, Catalog>& catalogs)
    {
        // Starting afresh drops the bytes of an earlier call. Header bytes that are not set below
        // stay zero.
        m_bytes.assign(56, 0);
        put32(0, 0x65B4F297u);
        put32(4, 0x8405C662u);
        const size_t n = catalogs.size();
        // Both tables are reserved before the first catalog, so they stay contiguous: with two
        // catalogs the numbers start at 56 and the offsets at 64.
        size_t numbers = reserve(4 * n);
        size_t records = reserve(4 * n);
        put32(24, static_cast<uint32_t>(n));
        offset(28, numbers);
        put32(32, static_cast<uint32_t>(n));
        offset(36, records);
        size_t i = 0;
        for (const auto& [number, catalog] : catalogs) {
            put32(numbers + 4 * i, static_cast<uint32_t>(number));
            // The catalog is appended before its slot is filled, as arguments are evaluated first.
            // The slot is an index and survives the growth.
            offset(records + 4 * i, writeCatalog(catalog));
            ++i;
        }
        return m_bytes;
    }

    // Overwrites four bytes that must already exist. Going through memcpy allows an unaligned
    // position.
    static void put32(std::vector<unsigned char>& bytes, size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }

private:
    // Returns the index of n new zero bytes. No alignment is added, and n of 0 returns the current
    // end, so an empty table has count 0 and an offset to whatever follows.
    size_t reserve(size_t n)
    {
        size_t at = m_bytes.size();
        m_bytes.resize(at + n, 0);
        return at;
    }
    void put32(size_t at, uint32_t v) { put32(m_bytes, at, v); }
    void put16(size_t at, int16_t v) { memcpy(&m_bytes[at], &v, 2); }
    // A field at 28 with its target at 56 stores 28. The distance must fit in 32 signed bits.
    void offset(size_t field, size_t target)
    {
        put32(field, static_cast<uint32_t>(static_cast<int32_t>(static_cast<long long>(target) -
                                                                static_cast<long long>(field))));
    }
    size_t text(const std::string& s)
    {
        // The extra byte stays zero and ends the text: "ab" takes three bytes.
        size_t at = reserve(s.size() + 1);
        memcpy(&m_bytes[at], s.data(), s.size());
        return at;
    }
    size_t textMap(const std::map<int, std::string>& texts)
    {
        // The head is a count and an offset for the ids, then the same for the texts. Both arrays
        // are reserved before the first text, which would otherwise split them.
        size_t map = reserve(16);
        size_t keys = reserve(4 * texts.size());
        size_t values = reserve(4 * texts.size());
        put32(map, static_cast<uint32_t>(texts.size()));
        offset(map + 4, keys);
        put32(map + 8, static_cast<uint32_t>(texts.size()));
        offset(map + 12, values);
        size_t i = 0;
        for (const auto& [id, t] : texts) {
            put32(keys + 4 * i, static_cast<uint32_t>(id));
            offset(values + 4 * i, text(t));
            ++i;
        }
        return map;
    }
    // Fills a 16-byte head that already lies in the caller's record. Locales are stored in 16
    // bits, so three of them take 6 bytes and the value offsets follow directly.
    void localeMap(size_t field, const std::map<int, std::map<int, std::string>>& locales)
    {
        size_t keys = reserve(2 * locales.size());
        size_t values = reserve(4 * locales.size());
        put32(field, static_cast<uint32_t>(locales.size()));
        offset(field + 4, keys);
        put32(field + 8, static_cast<uint32_t>(locales.size()));
        offset(field + 12, values);
        size_t i = 0;
        for (const auto& [locale, texts] : locales) {
            put16(keys + 2 * i, static_cast<int16_t>(locale));
            offset(values + 4 * i, textMap(texts));
            ++i;
        }
    }
    size_t writeCatalog(const Catalog& c)
    {
        // Keys use bytes 12 to 19, variants 20 to 35, and the two locale maps start at 36 and 52,
        // which ends the record at 68. The first 12 bytes stay zero.
        size_t record = reserve(68);
        size_t keys = reserve(4 * c.keys.size());
        put32(record + 12, static_cast<uint32_t>(c.keys.size()));
        offset(record + 16, keys);
        for (size_t j = 0; j < c.keys.size(); ++j)
            offset(keys + 4 * j, text(c.keys[j]));
        size_t variantKeys = reserve(4 * c.variants.size());
        size_t variantLists = reserve(4 * c.variants.size());
        put32(record + 20, static_cast<uint32_t>(c.variants.size()));
        offset(record + 24, variantKeys);
        put32(record + 28, static_cast<uint32_t>(c.variants.size()));
        offset(record + 32, variantLists);
        size_t i = 0;
        for (const auto& [keyIndex, list] : c.variants) {
            put32(variantKeys + 4 * i, static_cast<uint32_t>(keyIndex));
            size_t vector = reserve(8);
            // The offsets of a list are reserved together, before the variants they point to are
            // appended one by one.
            size_t elements = reserve(4 * list.size());
            put32(vector, static_cast<uint32_t>(list.size()));
            offset(vector + 4, elements);
            for (size_t q = 0; q < list.size(); ++q) {
                // The id is at 0 and the text offset at 8; the four bytes between them stay zero.
                size_t variant = reserve(12);
                put32(variant, static_cast<uint32_t>(list[q].first));
                offset(variant + 8, text(list[q].second));
                offset(elements + 4 * q, variant);
            }
            offset(variantLists + 4 * i, vector);
            ++i;
        }
        localeMap(record + 36, c.variantTexts);
        localeMap(record + 52, c.plainTexts);
        return record;
    }

    std::vector<unsigned char> m_bytes;
};

inline std::vector<unsigned char> build(const std::map<int, Catalog>& catalogs) { return Writer().build(catalogs); }

} // namespace langpack
