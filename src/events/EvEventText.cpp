// The event client's text rendering: catalog messages in a chosen language, with embedded
// messages expanded and the calling thread's arguments substituted.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "events/EvCatalog.h"
#include "events/EvEvent.h"
#include "events/EvReference.h"
#include "ywevparam.h"

namespace {

// Catalog id of the text shown in place of a message that has no text of its own.
const unsigned long kUnknownEvent = 0x02000008ul;
// Marks a client with no locale set; getLocaleId reports false for it, and evPrintf falls back to
// language 0.
const unsigned long kNoLocale = 0xFFFF;
// Longest piece of an embedded message, in characters, that evPrintf inserts;
// constructEvMsgFmtString inserts the whole text.
const size_t kEmbeddedLimit = 1022;
const char kPrintfTag[] = "EvEvent::evPrintf";
const char kConstructTag[] = "EvExternal::constructEvMsgFmtString";

// The language sits in the top 16 bits of a token. Going through the unsigned type keeps a set top
// bit from spreading in the shift: 0x0409000000000000 gives 0x0409.
unsigned long tokenLanguage(long long token) { return static_cast<unsigned long>(static_cast<unsigned long long>(token) >> 48); }

// Copies text into buffer, cut at size - 1 characters.
char* copyCut(char* buffer, unsigned long size, const char* text)
{
    // size must be at least 1, since size - 1 would wrap around at 0; callers test for that first.
    size_t n = strlen(text);
    if (n >= size)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return buffer;
}

// Builds the exact spelling that findPlaceholder accepts, so its size can serve as the length to
// replace: 3 gives "^3%".
std::string placeholderOf(long n)
{
    char token[32];
    snprintf(token, sizeof token, "^%ld%%", n);
    return token;
}

// The first placeholder of n ("^n%") at or behind from, or npos.
size_t findPlaceholder(const std::string& text, size_t from, long n)
{
    while (from < text.size()) {
        size_t length = 0;
        const char* at = evFindReferenceToken(text.c_str() + from, static_cast<int>(n), &length);
        if (at == nullptr)
            return std::string::npos;
        // The match was made in the tail starting at from, so its position is turned back into an
        // index into the whole text.
        const size_t pos = static_cast<size_t>(at - text.c_str());
        // A match counts only with '%' directly behind it; otherwise the search resumes one
        // character further on. Reading at text.size() is allowed and yields '\0'.
        if (text[pos + length] == '%')
            return pos;
        from = pos + 1;
    }
    return std::string::npos;
}

// Renumbers the placeholders first, first + 1, ... from left to right by shift; the count.
long renumber(std::string& text, size_t from, long first, long shift)
{
    // With first 1 and shift 2, "^1% ^2%" becomes "^3% ^4%" and the count is 2. The loop ends at
    // the first number it can't find, so the numbers must rise without gaps from left to right.
    long count = 0;
    for (long k = first;; ++k) {
        const size_t pos = findPlaceholder(text, from, k);
        if (pos == std::string::npos)
            break;
        const std::string replacement = placeholderOf(k + shift);
        text.replace(pos, placeholderOf(k).size(), replacement);
        // Going on behind the replacement keeps a placeholder that was just renumbered from being
        // matched again as a later number.
        from = pos + replacement.size();
        ++count;
    }
    return count;
}

// Reads an argument as a message id. Types 3 to 10 are integers of 2, 4 or 8 bytes; any other type
// gives false and leaves id at 0. Types 3 and 5 keep their sign, so four 0xFF bytes are -1 as type
// 5 but 4294967295 as type 6.
bool embeddedIdOf(const ArgumentInfo* a, long long& id)
{
    id = 0;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
    switch (a->type) {
    case 3:
        // Copying the bytes avoids any demand on the alignment of the argument's data.
        memcpy(&s16, a->data, 2);
        id = s16;
        return true;
    case 4:
        memcpy(&u16, a->data, 2);
        id = u16;
        return true;
    case 5:
        memcpy(&s32, a->data, 4);
        id = s32;
        return true;
    case 6:
        memcpy(&u32, a->data, 4);
        id = u32;
        return true;
    case 7:
    case 8:
    case 9:
    case 10:
        memcpy(&id, a->data, 8);
        return true;
    default:
        return false;
    }
}

// Unlinks one node of the record's chain and destroys it.
void removeArgument(ThreadEventArgs* record, ArgumentInfo* a)
{
    if (a == record->arguments) {
        ArgumentInfo* following = a->next;
        // The only node is cleared and stays in place, so the record keeps a valid chain head.
        // Readers therefore test the count from pushedOf before they walk the chain.
        if (following == nullptr) {
            a->Clear();
            return;
        }
        // The second node becomes the head, and the old one is cut loose from its neighbour before
        // it is destroyed.
        a->next = nullptr;
        following->prev = nullptr;
        record->arguments = following;
        delete a;
        return;
    }
    a->prev->next = a->next;
    if (a->next != nullptr)
        a->next->prev = a->prev;
    a->next = nullptr;
    a->prev = nullptr;
    delete a;
}

// Arguments now on the record's chain; a missing record or chain counts as 0.
long pushedOf(const ThreadEventArgs* record)
{
    return record != nullptr && record->arguments != nullptr ? record->arguments->NoOfArgs() : 0;
}

// Maps the negative results of EvGetTextArgCount to a printf format that takes the message id as
// its one value. Null means the result is to be used as a count.
const char* tableProblem(int expected)
{
    switch (expected) {
    case -2:
        return "MsgId[0x%08x]: Message number out of bounds.";
    case -1:
        return "MsgId[0x%08x]: Catalog does not exist or Args table does not exist.";
    case -3:
        return "MsgId[0x%08x]: Args Table corrupt.";
    default:
        return nullptr;
    }
}

// Looks in the wanted language first, then in language 0; null if neither has the text.
const char* textIn(unsigned long id, unsigned long language)
{
    const char* text = EvGetTextRaw(id, static_cast<int>(language));
    return text != nullptr ? text : EvGetTextRaw(id, 0);
}

} // namespace

void EvEvent::setLocaleId(unsigned long id) { localeId = id; }

void EvEvent::setLocaleId(long long token) { localeId = tokenLanguage(token); }

bool EvEvent::getLocaleId(unsigned long& id)
{
    if (localeId == kNoLocale) {
        id = 0;
        return false;
    }
    id = static_cast<unsigned long>(localeId);
    return true;
}

// Unlike textIn, a missing message is replaced by the unknown-event text in the same language,
// with no try at language 0. Null comes back, after logging, only when that text is missing too.
const char* EvEvent::getCachedEvMsgFormat(long long messageId, unsigned long language)
{
    const char* text = EvGetTextRaw(static_cast<unsigned long>(messageId), static_cast<int>(language));
    if (text == nullptr)
        text = EvGetTextRaw(kUnknownEvent, static_cast<int>(language));
    if (text == nullptr)
        Error("EvEvent::getCachedEvMsgFormat", "Unknown event [%lld]", messageId);
    return text;
}

// A null argument leaves id untouched, while an unsuitable type sets it to 0; both return false.
bool EvEvent::getMsgIDFromArgBuffer(ArgumentInfo* argument, long long& id)
{
    if (argument == nullptr)
        return false;
    return embeddedIdOf(argument, id);
}

// Logs each pushed argument and then a summary line, which is also returned so that evPrintf can
// show it in place of the message. The summary is cut at 2047 characters.
std::string EvEvent::argumentMismatch(const char* tag, unsigned long messageId, const char* text,
                                      const ArgumentInfo* chain, unsigned long pushed, long expected)
{
    char rendered[64];
    int number = 1;
    // With nothing pushed the chain may still hold one cleared node, which must not be listed.
    for (const ArgumentInfo* a = pushed != 0 ? chain : nullptr; a != nullptr; a = a->next, ++number)
        Error(tag, "MsgId[0x%08x], Arg[%d] = [%s]", static_cast<unsigned int>(messageId), number, sArgInfo(a, rendered));
    char line[2048];
    snprintf(line, sizeof line, "[MsgId[0x%08x][%s]: [%lu] Args Pushed, [%lu] Args expected.",
             static_cast<unsigned int>(messageId), text, pushed, static_cast<unsigned long>(expected));
    Error(tag, "%s", line);
    return line;
}

// Expands the embedded messages of text with the calling thread's arguments. False with the
// text that replaces the result in failure.
bool EvEvent::expandEmbedded(std::string& text, unsigned long messageId, unsigned long language, bool construct,
                             std::vector<long long>* embeddedIds, std::string& failure)
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return true;
    char line[512];
    // Each expansion changes both the chain and the numbering, so the walk starts over from
    // argument 1. That also expands embedded messages brought in by the inserted text.
    bool restart = true;
    while (restart) {
        restart = false;
        long n = 1;
        // n is both the argument's place in the chain and its placeholder number; the two must
        // stay in step throughout.
        for (ArgumentInfo* a = pushedOf(record) != 0 ? record->arguments : nullptr; a != nullptr; a = a->next, ++n) {
            const size_t pos = findPlaceholder(text, 0, n);
            // The first argument without a placeholder ends the expansion successfully; later
            // arguments are not looked at.
            if (pos == std::string::npos)
                return true;
            const size_t letter = pos + placeholderOf(n).size();
            // Only a placeholder followed by 'a' or 'A' stands for an embedded message; others
            // wait for the substitution in evPrintf.
            if (letter >= text.size() || (text[letter] != 'a' && text[letter] != 'A'))
                continue;
            long long id = 0;
            if (!embeddedIdOf(a, id)) {
                if (construct)
                    snprintf(line, sizeof line, "Wrong event id argument type at position %ld message id [0x%08llx]", n,
                             static_cast<unsigned long long>(messageId));
                else
                    snprintf(line, sizeof line, "Wrong event id argument type at position %ld message id [%d]", n,
                             static_cast<int>(messageId));
                Error(construct ? kConstructTag : kPrintfTag, "%s", line);
                failure = line;
                return false;
            }
            std::string work;
            if (construct) {
                const char* inner = getCachedEvMsgFormat(id, language);
                if (inner == nullptr) {
                    snprintf(line, sizeof line,
                             "Wrong event id argument type at position %ld message id [0x%08llx] inner message id "
                             "[0x%08llx]",
                             n, static_cast<unsigned long long>(messageId), static_cast<unsigned long long>(id));
                    Error(kConstructTag, "%s", line);
                    failure = line;
                    return false;
                }
                work = inner;
                // Ids are collected in the order of expansion, so embeddedIds must not be null
                // when construct is set.
                embeddedIds->push_back(id);
            } else {
                const char* inner = textIn(static_cast<unsigned long>(id), language);
                if (inner == nullptr) {
                    // When printing, an embedded id without text fails the whole rendering, and
                    // the unknown-event text becomes the result.
                    const char* fallback = EvGetTextRaw(kUnknownEvent, static_cast<int>(language));
                    if (fallback != nullptr) {
                        failure = fallback;
                    } else {
                        snprintf(line, sizeof line, "Unknown event [%ld]", static_cast<long>(messageId));
                        Error(kPrintfTag, "%s", line);
                        failure = line;
                    }
                    return false;
                }
                work.assign(inner, strnlen(inner, kEmbeddedLimit));
            }
            // The inner message's arguments follow its id in the chain, and the id itself goes
            // away, so inner numbers move up by n - 1 and outer ones behind n by count - 1. With
            // "^1%s: ^2%a at ^3%d" and inner "^1%s and ^2%s", n is 2 and count is 2, giving "^1%s:
            // ^2%s and ^3%s at ^4%d".
            const long count = renumber(work, 0, 1, n - 1);
            // This must come before the insertion, or the inserted placeholders would be shifted
            // as well. An inner message without placeholders gives a shift of -1, closing the gap
            // left by the id.
            renumber(text, 0, n + 1, count - 1);
            // Looked up afresh, because renumbering can change the text's length. After a shift of
            // -1 the next placeholder is also numbered n, and the leftmost one is the one to
            // replace.
            const size_t at = findPlaceholder(text, 0, n);
            // The extra character is the letter behind the placeholder.
            text.replace(at, placeholderOf(n).size() + 1, work);
            removeArgument(record, a);
            restart = true;
            break;
        }
    }
    return true;
}

// Fetches the text, checks the argument count, expands embedded messages and then substitutes the
// calling thread's arguments one by one. Errors are rendered into the buffer as text, so the
// return value is the buffer either way.
char* EvEvent::evPrintf(unsigned long messageId, char* buffer, unsigned long size, unsigned long language)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    // Language 0 means that the caller has no preference, so the client's own locale applies if
    // one is set.
    if (language == 0)
        language = localeId != kNoLocale ? static_cast<unsigned long>(localeId) : 0;
    const char* raw = textIn(messageId, language);
    if (raw == nullptr) {
        const char* fallback = EvGetTextRaw(kUnknownEvent, static_cast<int>(language));
        if (fallback != nullptr)
            return copyCut(buffer, size, fallback);
        char line[64];
        snprintf(line, sizeof line, "Unknown event [%ld]", static_cast<long>(messageId));
        Error(kPrintfTag, "%s", line);
        return copyCut(buffer, size, line);
    }
    // The whole text is worked on and cut into the caller's buffer only at the end, so a small
    // buffer renders the start of what a large one would.
    std::string text(raw);
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    const long pushed = pushedOf(record);
    const int expected = EvGetTextArgCount(messageId);
    if (const char* problem = tableProblem(expected)) {
        char line[128];
        snprintf(line, sizeof line, problem, static_cast<unsigned int>(messageId));
        Error(kPrintfTag, "%s", line);
        // The problem line takes the message's place and runs through the remaining steps like any
        // other text.
        text = line;
    } else if (expected != pushed && text.find("%a") == std::string::npos) {
        text = argumentMismatch(kPrintfTag, messageId, text.c_str(), record != nullptr ? record->arguments : nullptr,
                                static_cast<unsigned long>(pushed), expected);
    }
    if (record == nullptr)
        return copyCut(buffer, size, text.c_str());

    std::string failure;
    if (!expandEmbedded(text, messageId, language, false, nullptr, failure))
        return copyCut(buffer, size, failure.c_str());

    // Substitute in a work area that holds every rendering, then cut into the caller's buffer.
    const long remaining = pushedOf(record);
    // Allows 1025 bytes for each argument: 40 characters and 2 arguments give 40 + 1 + 2050 + 1 =
    // 2092 bytes.
    std::vector<char> work(text.size() + 1 + static_cast<size_t>(remaining) * 1025 + 1, '\0');
    memcpy(work.data(), text.c_str(), text.size() + 1);
    int number = 1;
    for (const ArgumentInfo* a = remaining != 0 ? record->arguments : nullptr; a != nullptr; a = a->next, ++number) {
        evParam param;
        memset(&param, 0, sizeof param);
        memcpy(param.data, a->data, sizeof param.data);
        param.type = a->type;
        param.length = a->length;
        // Each pass rewrites the work area in place, so the next argument is put into the result
        // of the previous one.
        formatMessageString(work.data(), work.size(), &param, number);
    }
    copyCut(buffer, size, work.data());
    // The record goes back only after its last argument has been read.
    releaseThreadEventArgs(record);
    return buffer;
}

// A zero token passes language 0, which selects the client's locale.
char* EvEvent::evPrintf(unsigned long messageId, char* buffer, unsigned long size, long long token)
{
    return evPrintf(messageId, buffer, size, token != 0 ? tokenLanguage(token) : 0ul);
}

bool EvEvent::evPrintf(unsigned long messageId, std::string& text, unsigned long language)
{
    text.clear();
    // Zero-filled so that the test below sees an empty string if nothing gets written. The result
    // is limited to 16383 characters.
    char buffer[16384] = {};
    evPrintf(messageId, buffer, sizeof buffer, language);
    if (buffer[0] != '\0')
        text = buffer;
    // True means only that there is text; an error text rendered in place of the message counts as
    // well.
    return !text.empty();
}

bool EvEvent::evPrintf(unsigned long messageId, std::string& text, long long token)
{
    return evPrintf(messageId, text, token != 0 ? tokenLanguage(token) : 0ul);
}

char* EvEvent::evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, unsigned long language)
{
    // Arguments left over on this thread would be counted and numbered ahead of the container's
    // own, so they are dropped first.
    deleteCurrentThreadArguments();
    if (container == nullptr || container->messageId == 0) {
        if (buffer != nullptr && size != 0)
            copyCut(buffer, size, "Unknown Error");
        return buffer;
    }
    // The rendering reads its arguments from the calling thread, so the container's are loaded
    // there before the call.
    AppendArguments(&container->arguments);
    setEventEntities(&container->entities);
    return evPrintf(static_cast<unsigned long>(container->messageId), buffer, size, language);
}

char* EvEvent::evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, long long token)
{
    return evPrintf(container, buffer, size, token != 0 ? tokenLanguage(token) : 0ul);
}

bool EvEvent::evPrintf(const EvMessageContainer* container, std::string& text, unsigned long language)
{
    deleteCurrentThreadArguments();
    if (container == nullptr || container->messageId == 0) {
        // Here the caller gets a readable text together with false.
        text = "Unknown Error";
        return false;
    }
    AppendArguments(&container->arguments);
    setEventEntities(&container->entities);
    return evPrintf(static_cast<unsigned long>(container->messageId), text, language);
}

bool EvEvent::evPrintf(const EvMessageContainer* container, std::string& text, long long token)
{
    return evPrintf(container, text, token != 0 ? tokenLanguage(token) : 0ul);
}

// Builds the expanded format with its placeholders still unfilled and leaves the remaining
// arguments on the thread. Language 0 is not replaced by the client's locale here. Ids are
// appended to embeddedIds without clearing it.
bool EvEvent::constructEvMsgFmtString(long long messageId, unsigned long language, std::vector<long long>& embeddedIds,
                                      std::string& format)
{
    const char* text = getCachedEvMsgFormat(messageId, language);
    if (text == nullptr) {
        Error(kConstructTag, "No event message found for given MsgId[0x%08llx] in locale %lu\n",
              static_cast<unsigned long long>(messageId), language);
        return false;
    }
    // Set before the checks, so after a later failure format holds the raw or partly expanded
    // text; use it only when the result is true.
    format = text;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    // A thread without a record fails here, even for a message that takes no arguments.
    if (record == nullptr) {
        Error(kConstructTag, "No arguments found in current thread param arglist");
        return false;
    }
    const unsigned long id = static_cast<unsigned long>(messageId);
    const long pushed = pushedOf(record);
    const int expected = EvGetTextArgCount(id);
    if (const char* problem = tableProblem(expected)) {
        char line[128];
        snprintf(line, sizeof line, problem, static_cast<unsigned int>(id));
        Error(kConstructTag, "%s", line);
        return false;
    }
    if (expected != pushed && format.find("%a") == std::string::npos && format.find("%A") == std::string::npos) {
        argumentMismatch(kConstructTag, id, format.c_str(), record->arguments, static_cast<unsigned long>(pushed),
                         expected);
        return false;
    }
    // The text can be dropped, because in construct mode expandEmbedded has already logged it.
    std::string failure;
    return expandEmbedded(format, id, language, true, &embeddedIds, failure);
}
