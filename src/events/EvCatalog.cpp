/*
 * Turns a message id and a locale into text and fills in the arguments. An id is split into a
 * catalog and a number, which index the constant tables to give the English text and the key for
 * the language pack. The text is copied into the caller's buffer, then its numbered references are
 * replaced one by one, with arguments drawn from a va_list, an array or a single fixed id. The
 * English text decides the argument types even when a translation is shown. An id without text
 * falls back to the unknown-event message, then to a plain line with the number.
 */
#include "events/EvCatalog.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "events/EvHelpers.h"
#include "events/EvLangPack.h"
#include "events/EvReference.h"
#include "events/EvSubstitution.h"
#include "events/EventsTestHooks.h"

namespace {

const uint64_t kExtendedBit = 0x20000;
const uint64_t kReducedFirst = 0xC9000001ull;
const uint64_t kReducedLast = 0xCFFFFFFFull;
const uint64_t kReduction = 0x68000000ull;
const uint64_t kDisplayNameQuery = 0xFFFF;
const unsigned long kLastLocale = 15;
const size_t kMaxValueText = 1021;

// The catalog slot of an id, with the id its range is compared against. False when the id can
// have no text; *ssid is set for a query of a catalog's display name.
bool catalogOf(uint64_t id, uint64_t* catalog, uint64_t* rangeId, bool* ssid)
{
    *ssid = false;
    *rangeId = id;
    // Ids in this range are shifted down before the split: 0xC9000005 becomes 0x61000005, which is
    // catalog 0x61 (97), number 5. The shift leaves the low bits alone, so an id with the extended
    // bit set still has it and is refused.
    if (id >= kReducedFirst && id <= kReducedLast) {
        *rangeId = id - kReduction;
        if ((*rangeId & kExtendedBit) != 0)
            return false;
        *catalog = (*rangeId >> 24) & 0xFF;
        return true;
    }
    // In the classic form 0x02000008 is catalog 2, number 8. In the extended form 0x160007 has bit
    // 17 set, and shifting it right by 18 gives catalog 5, with number 7 in the low 15 bits.
    if ((id & kExtendedBit) == 0) {
        *catalog = (id >> 24) & 0xFF;
        return true;
    }
    *catalog = (id >> 18) & 0xFFFF;
    *ssid = *catalog == kDisplayNameQuery;
    return true;
}

// The English entry of an id, or null; *catalog receives its catalog number.
const LocaleStruct_s* englishEntry(uint64_t id, uint64_t* catalog, const char** english, const char** ssidName)
{
    uint64_t rangeId = 0;
    bool ssid = false;
    *english = nullptr;
    *ssidName = nullptr;
    if (!catalogOf(id, catalog, &rangeId, &ssid))
        return nullptr;
    // A display name comes back through ssidName with a null result, so callers must look at
    // ssidName before they treat null as "no text".
    if (ssid) {
        *ssidName = GetSSIDName(static_cast<unsigned long>(id));
        return nullptr;
    }
    if (*catalog >= kCatalogSlots)
        return nullptr;
    const LocaleStruct_s& slot = LocaleStructList[*catalog];
    if (slot.msgList == nullptr || slot.englishMsgList == nullptr)
        return nullptr;
    // The range is compared with the shifted id, not the one passed in. Id 0 skips the test and
    // goes on to entry 0 of catalog 0.
    if (id != 0 && (rangeId < slot.firstId || rangeId > slot.lastId))
        return nullptr;
    const uint64_t number = rangeId & 0x7FFF;
    if (number >= slot.count)
        return nullptr;
    *english = slot.englishMsgList[number].text;
    return *english == nullptr ? nullptr : &slot;
}

// Conversion letters that begin a known type, the type, and how many letters are its own.
struct Conversion {
    const char* letters;
    int type;
};
// Matching is by prefix and no entry is a prefix of another, so the order does not matter. Letters
// such as "lx" match nothing and count as an unknown type.
const Conversion kConversions[] = {{"s", 11}, {"x", 8},  {"d", 5},   {"u", 6},   {"c", 1},
                                   {"ld", 7}, {"lu", 8}, {"lld", 9}, {"llu", 10}};

const Conversion* conversionOf(const char* letters)
{
    for (const Conversion& c : kConversions) {
        if (strncmp(letters, c.letters, strlen(c.letters)) == 0)
            return &c;
    }
    return nullptr;
}

// Where the arguments come from: the caller's list, an array, or the one id of the
// unknown-event text.
struct Arguments {
    va_list* list = nullptr;
    const EvArgumentValue* values = nullptr;
    size_t count = 0;
    size_t next = 0;
    uint64_t fixed = 0;

    EvArgumentValue fromArray()
    {
        EvArgumentValue v{0, nullptr};
        if (next < count)
            v = values[next];
        // The position moves on even past the end, where each further argument reads as 0 or a
        // null text.
        ++next;
        return v;
    }
    int takeInt() { return list != nullptr ? va_arg(*list, int) : static_cast<int>(take64()); }
    unsigned int takeUnsigned()
    {
        return list != nullptr ? va_arg(*list, unsigned int) : static_cast<unsigned int>(take64());
    }
    uint64_t take64()
    {
        if (list != nullptr)
            return va_arg(*list, uint64_t);
        // Without a list or an array every number is the fixed id, however many references ask for
        // one.
        return values != nullptr ? fromArray().number : fixed;
    }
    const char* takeText()
    {
        if (list != nullptr)
            return va_arg(*list, const char*);
        return values != nullptr ? fromArray().text : nullptr;
    }
};

// One argument rendered by a format the library builds, never by the text's own conversion.
// own is the conversion whose letters are used when it suits the type; its letters after the
// conversion's own are copied as text. Without a suiting conversion the type's plain form.
std::string renderValue(int type, const Conversion* own, const char* tail, Arguments& args)
{
    char number[32];
    std::string value;
    const bool hex = own != nullptr && own->letters[0] == 'x';
    switch (type) {
    case 1: {
        int c = args.takeInt();
        // A zero character gives an empty value, since a NUL put into the buffer would end the
        // text there.
        if ((c & 0xFF) != 0)
            value.assign(1, static_cast<char>(c & 0xFF));
        break;
    }
    case 5:
        snprintf(number, sizeof number, "%d", args.takeInt());
        value = number;
        break;
    case 6:
        snprintf(number, sizeof number, "%u", args.takeUnsigned());
        value = number;
        break;
    case 7:
    case 9:
        snprintf(number, sizeof number, "%" PRId64, static_cast<int64_t>(args.take64()));
        value = number;
        break;
    case 8:
    case 10: {
        uint64_t v = args.take64();
        // The x conversion takes a full 64-bit argument but shows its low 32 bits: 0x1000000FF
        // prints as "ff".
        if (hex)
            snprintf(number, sizeof number, "%x", static_cast<unsigned int>(v & 0xFFFFFFFFu));
        else
            snprintf(number, sizeof number, "%" PRIu64, v);
        value = number;
        break;
    }
    case 11: {
        const char* text = args.takeText();
        value = text == nullptr ? "(null)" : std::string(text, strnlen(text, kMaxValueText));
        break;
    }
    default:
        break;
    }
    if (tail != nullptr)
        value += tail;
    // The cut is repeated because the tail may have pushed a value of full length over the limit.
    if (value.size() > kMaxValueText)
        value.resize(kMaxValueText);
    return value;
}

// The first occurrence of a whole token in text that counts as a reference.
char* findToken(char* text, const char* token)
{
    const size_t length = strlen(token);
    // A match preceded by '^' or followed by a letter is passed over, so a search for "^1%d" stops
    // neither at "^^1%d" nor at "^1%dx".
    for (char* at = strstr(text, token); at != nullptr; at = strstr(at + 1, token)) {
        const char next = at[length];
        const bool letter = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
        if ((at == text || at[-1] != '^') && !letter)
            return at;
    }
    return nullptr;
}

// Substitutes the references of buf (a text cut to len - 1) in number order. english, when
// buf holds a translation, gives the arguments' types.
void substitute(char* buf, unsigned long len, const char* english, Arguments& args)
{
    // The references are gathered before anything is replaced, so substituted values cannot add to
    // the list. Gathering stops at the first missing number: with ^1 and ^3 but no ^2, ^3 stays as
    // written and takes no argument.
    std::vector<tArgInfo> references;
    for (int n = 1;; ++n) {
        tArgInfo info;
        if (buildArgumentInfoFromFormat(buf, n, info) != 0)
            break;
        references.push_back(info);
    }
    if (references.empty())
        return;
    std::vector<char> work(len);
    for (size_t i = 0; i < references.size(); ++i) {
        const tArgInfo& reference = references[i];
        const Conversion* own = conversionOf(reference.format + 1);
        const Conversion* plain = own;
        if (english != nullptr) {
            tArgInfo englishReference;
            // The caller passes arguments of the types the English text names. Reading a va_list
            // by the translation's types could take the wrong size and upset the arguments after
            // it. In "^2%s of ^1%d" the integer is taken first, because the number counts and not
            // the place.
            plain = buildArgumentInfoFromFormat(english, static_cast<int>(i + 1), englishReference) == 0
                        ? conversionOf(englishReference.format + 1)
                        : nullptr;
        }
        // An unknown type takes no argument and stays as written.
        if (plain == nullptr)
            continue;
        // A translated conversion that does not suit the English type gives the English form.
        const bool suits = own != nullptr && own->type == plain->type;
        // With "^1%lu" in English and "^1%x" in the translation both types are 8, so the value is
        // shown in hex. With "^1%d" against "^1%s" the types differ, and the value is printed as a
        // plain integer without a tail.
        const char* tail = suits ? reference.format + 1 + strlen(own->letters) : nullptr;
        std::string value = renderValue(plain->type, suits ? own : plain, tail, args);
        // The argument has already been taken at this point, so a token that is not found does not
        // shift the later ones.
        char* at = findToken(buf, reference.token);
        if (at == nullptr)
            continue;
        // The result is cut to len - 1 characters, which leaves room for the NUL in both buffers.
        // With len 10 and "ab ^1%s c", the value "hello" brings used from 3 to 8, and only the
        // space of " c" still fits, giving "ab hello ".
        const size_t limit = len - 1;
        size_t used = static_cast<size_t>(at - buf);
        memcpy(work.data(), buf, used);
        size_t n = value.size() < limit - used ? value.size() : limit - used;
        memcpy(work.data() + used, value.data(), n);
        used += n;
        const char* rest = at + strlen(reference.token);
        size_t restLength = strlen(rest);
        n = restLength < limit - used ? restLength : limit - used;
        memcpy(work.data() + used, rest, n);
        used += n;
        work[used] = '\0';
        memcpy(buf, work.data(), used + 1);
    }
}

void copyCut(char* buf, unsigned long len, const char* text)
{
    // len must be at least 1, or len - 1 would wrap around; the public functions return early on
    // 0.
    size_t n = strnlen(text, len - 1);
    memcpy(buf, text, n);
    buf[n] = '\0';
}

const unsigned long kUnknownEvent = 0x02000008ul;
std::atomic<unsigned long> s_unknownEvent{kUnknownEvent};

// The text of id in the locale, else in English; null when the id has none.
const char* textOrEnglish(unsigned long id, unsigned long localeId)
{
    const char* text = EvGetTextRawHelper(id, localeId, false);
    if (text == nullptr && localeId != 0)
        text = EvGetTextRaw(id, 0);
    return text;
}

void unknownEventNumber(char* buf, unsigned long len, unsigned long id)
{
    snprintf(buf, len, "Unknown event [%lu]", id);
}

} // namespace

void evtesthooks::setUnknownEventId(unsigned long id)
{
    // Passing 0 restores the built-in id.
    s_unknownEvent.store(id != 0 ? id : kUnknownEvent);
}

// Looks the id up in English first, so an id without an English text never reaches the language
// pack. A display name is returned whatever the locale. Locale 0 gives the English text even when
// nullIfUntranslated is set; a locale above 15 counts as untranslated.
const char* EvGetTextRawHelper(unsigned long id, unsigned long localeId, bool nullIfUntranslated)
{
    uint64_t catalog = 0;
    const char* english = nullptr;
    const char* ssidName = nullptr;
    const LocaleStruct_s* slot = englishEntry(id, &catalog, &english, &ssidName);
    if (ssidName != nullptr)
        return ssidName;
    if (slot == nullptr)
        return nullptr;
    if (localeId == 0)
        return english;
    if (localeId <= kLastLocale) {
        uint64_t rangeId = 0;
        bool ssid = false;
        // The result needs no check, as englishEntry has already accepted this id; the call is
        // repeated for the shifted id that indexes the key list.
        catalogOf(id, &catalog, &rangeId, &ssid);
        const char* key = slot->keyList != nullptr ? slot->keyList[rangeId & 0x7FFF].text : nullptr;
        if (key != nullptr) {
            std::string upper(key);
            Upper(&upper[0]);
            const char* translated = getStringFromLangPack(static_cast<int>(catalog), static_cast<int>(localeId),
                                                           getArgCount(english), english, upper);
            if (translated != nullptr)
                return translated;
        }
    }
    return nullIfUntranslated ? nullptr : english;
}

const char* EvGetTextRaw(unsigned long id, int localeId)
{
    // A negative locale widens to a huge unsigned value, which lies above the last locale and so
    // gives English.
    return EvGetTextRawHelper(id, static_cast<unsigned long>(static_cast<long>(localeId)), false);
}

const char* EvGetTextRawNULL(unsigned long id, unsigned long localeId) { return EvGetTextRawHelper(id, localeId, true); }

int EvGetTextArgCount(unsigned long id)
{
    const uint64_t catalog = (id & kExtendedBit) == 0 ? (id >> 24) & 0xFF : (id >> 18) & 0xFFFF;
    if (catalog >= kCatalogSlots || LocaleArgsList[catalog] == nullptr)
        return id == 0 ? 0 : -1;
    const uint64_t number = id & 0x7FFF;
    if (number > LocaleStructList[catalog].count - 1)
        return -2;
    const LocaleArgs_s& entry = LocaleArgsList[catalog][number];
    // The number keeps only the low 15 bits, so different ids can reach one entry: 0x02008008 and
    // 0x02000008 both give catalog 2, number 8. Comparing the whole id tells them apart.
    if (entry.id != id)
        return -3;
    return entry.argCount;
}

char* EvGetLocTextFormat(unsigned long id, char* buf, unsigned long len, unsigned long localeId)
{
    if (buf == nullptr || len == 0)
        return buf;
    const char* text = textOrEnglish(id, localeId);
    // The unknown-event text as it stands: its reference is the caller's to fill.
    if (text == nullptr)
        text = EvGetTextRawHelper(s_unknownEvent.load(), localeId, false);
    if (text == nullptr)
        unknownEventNumber(buf, len, id);
    else
        copyCut(buf, len, text);
    return buf;
}

char* EvGetLocTextVAArgs(unsigned long id, char* buf, unsigned long len, unsigned long localeId, va_list list)
{
    if (buf == nullptr || len == 0)
        return buf;
    const char* text = textOrEnglish(id, localeId);
    if (text == nullptr) {
        // The unknown-event text takes the id as its argument, not the caller's arguments.
        const unsigned long unknownId = s_unknownEvent.load();
        const char* unknown = EvGetTextRawHelper(unknownId, localeId, false);
        if (unknown == nullptr) {
            unknownEventNumber(buf, len, id);
            return buf;
        }
        const char* english = EvGetTextRaw(unknownId, 0);
        copyCut(buf, len, unknown);
        Arguments args;
        args.fixed = id;
        // The pointers are compared, not the characters: an untranslated look-up returns the
        // table's own English pointer, and null then tells substitute that the buffer already
        // holds the English text.
        substitute(buf, len, unknown == english ? nullptr : english, args);
        return buf;
    }
    const char* english = EvGetTextRaw(id, 0);
    copyCut(buf, len, text);
    va_list copy;
    // The arguments are read from a copy, so the caller's list stays where it was and remains the
    // caller's to end. The copy is also a true va_list object whose address can be taken, which a
    // va_list parameter may not be on platforms where the type is an array.
    va_copy(copy, list);
    Arguments args;
    args.list = &copy;
    substitute(buf, len, text == english ? nullptr : english, args);
    va_end(copy);
    return buf;
}

void EvSubstituteText(char* buf, unsigned long len, const char* text, const char* english,
                      const EvArgumentValue* values, size_t count)
{
    if (buf == nullptr || len == 0 || text == nullptr)
        return;
    copyCut(buf, len, text);
    Arguments args;
    args.values = values;
    args.count = count;
    static const EvArgumentValue kNone{0, nullptr};
    // A non-null pointer selects the array as the source; with a count of 0, numbers then read as
    // 0 and texts as "(null)".
    if (args.values == nullptr)
        args.values = &kNone;
    substitute(buf, len, english, args);
}

char* EvGetLocText(unsigned long id, char* buf, unsigned long len, unsigned long localeId, ...)
{
    va_list list;
    va_start(list, localeId);
    EvGetLocTextVAArgs(id, buf, len, localeId, list);
    va_end(list);
    return buf;
}

int buildArgumentInfoFromFormat(const char* text, int n, tArgInfo& info)
{
    size_t tokenLength = 0;
    const char* token = evFindReferenceToken(text, n, &tokenLength);
    if (token == nullptr)
        return -1;
    const size_t conversionLength = evConversionLength(token + tokenLength);
    // Token and conversion together may have at most 31 characters, leaving one for the NUL; the
    // shorter conversion then fits its own field of the same size. On failure info is left
    // unchanged.
    if (conversionLength == 0 || tokenLength + conversionLength > sizeof info.token - 1)
        return -1;
    memcpy(info.token, token, tokenLength + conversionLength);
    info.token[tokenLength + conversionLength] = '\0';
    memcpy(info.format, token + tokenLength, conversionLength);
    info.format[conversionLength] = '\0';
    const Conversion* c = conversionOf(info.format + 1);
    // An unknown conversion still returns 0, with type -1, so substitute goes on to the next
    // number instead of stopping here.
    info.type = c == nullptr ? -1 : c->type;
    return 0;
}

int getArgCount(const std::string& text)
{
    int count = 0;
    // Counts each '^' followed by digits and '%', repeats included: "^1%s ^2%d ^1%s" gives 3. The
    // search resumes behind the digits, so it moves forward even after a lone '^'.
    for (size_t i = text.find('^'); i != std::string::npos; i = text.find('^', i)) {
        size_t j = i + 1;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        if (j > i + 1 && j < text.size() && text[j] == '%')
            ++count;
        i = j;
    }
    return count;
}

const char* GetSSIDName(unsigned long id)
{
    const unsigned long n = id & 0x7FFF;
    // Number 0 has no name, so valid numbers run from 1 to 153.
    if (n < 1 || n >= kCatalogSlots)
        return nullptr;
    return SsId_MsgList[n].name;
}

const Gs_locale_msg_s* GetLocaleRecord(unsigned long id, const Gs_locale_msg_s* list)
{
    // The number is not compared with a length, so the caller must pass a list that reaches as far
    // as the id's low 15 bits.
    return list == nullptr ? nullptr : &list[id & 0x7FFF];
}
