/*
 * Provides free functions over C strings, file descriptors, times and the C allocator. Those that
 * edit or split text work inside the caller's buffer, so the results point into it and live only
 * as long as it does. The case-blind comparisons share one folding routine and in turn carry the
 * option checks and the separator split. The functions keep no state between calls, and none of
 * them touches the token map or its lock. Bad arguments are answered with a neutral result such as
 * 0, -1 or null.
 */
#include "events/EvHelpers.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debuglog/EvDebug.h"
#include "ywlibc.h"

std::map<std::string, int> gAccessTokenMap;
YwCriticalSection gAccessTokenMapLock;

namespace {

// Upper and lower case ASCII letters lie 32 apart, so 'a' (97) becomes 'A' (65). The current
// locale plays no part.
inline unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Both public formats end here. The caller's buffer must hold 64 bytes, because snprintf is told
// that size whatever the real one is. 3725 seconds split into 3725 / 3600 = 1 hour, 125 / 60 = 2
// minutes and 5 seconds.
char* duration(long long seconds, char* buf, const char* format)
{
    if (buf == nullptr)
        return nullptr;
    // Signed division, printed unsigned: a negative duration shows huge numbers.
    long long hours = seconds / 3600;
    long long minutes = (seconds % 3600) / 60;
    long long rest = seconds % 60;
    snprintf(buf, 64, format, static_cast<unsigned long>(hours), static_cast<unsigned long>(minutes),
             static_cast<unsigned long>(rest));
    return buf;
}

// Compares whole arguments regardless of case: "-FORK" matches "-fork", "-forks" does not. Null
// entries are skipped, and the scan starts at index 0, so the first argument is compared too.
int checkOption(int argc, const char** argv, const char* option)
{
    if (argv == nullptr)
        return 0;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && Strcasecmp(argv[i], option) == 0)
            return 1;
    }
    return 0;
}

} // namespace

void* myMalloc(unsigned long size)
{
    // malloc(0) may return null, which the check below would take for exhausted memory; asking for
    // one byte keeps a zero size from aborting the process.
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        abort();
    return p;
}

void myFree(void* p)
{
    if (p != nullptr)
        free(p);
}

char* YwDuration(long long seconds, char* buf) { return duration(seconds, buf, "%6lu:%02lu:%02lu"); }

char* YwDurationConstantWidth(long long seconds, char* buf) { return duration(seconds, buf, "%02lu:%02lu:%02lu"); }

void Upper(char* s)
{
    if (s == nullptr)
        return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p != 0; ++p)
        *p = fold(*p);
}

int Strcasecmp(const char* a, const char* b)
{
    // Two nulls give -1 as well: a null never counts as equal, and the sign then says nothing
    // about order.
    if (a == nullptr || b == nullptr)
        return -1;
    if (*a == '\0' && *b == '\0')
        return 0;
    if (*a == '\0')
        return -1;
    if (*b == '\0')
        return 1;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        unsigned char cx = fold(*x);
        unsigned char cy = fold(*y);
        if (cx != cy)
            return cx < cy ? -1 : 1;
        // Both bytes are equal at this point, so a zero means that the two texts ended together.
        if (cx == 0)
            return 0;
    }
}

int Strncasecmp(const char* a, const char* b, unsigned long n)
{
    if (a == nullptr || b == nullptr)
        return -1;
    // strnlen looks at no more than n bytes, so a text of at least n bytes needs no terminator.
    // With n = 0 both lengths are 0 and the texts count as equal.
    size_t la = strnlen(a, n);
    size_t lb = strnlen(b, n);
    if (la == 0 && lb == 0)
        return 0;
    if (la == 0)
        return -1;
    if (lb == 0)
        return 1;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (unsigned long i = 0; i < n; ++i) {
        // A text that ends before n counts as a zero byte and sorts first: "ab" against "abc" with
        // n = 3 compares 0 with 'C' and gives -1.
        unsigned char cx = i < la ? fold(x[i]) : 0;
        unsigned char cy = i < lb ? fold(y[i]) : 0;
        if (cx != cy)
            return cx < cy ? -1 : 1;
        if (cx == 0)
            return 0;
    }
    return 0;
}

void Fork(const char* /*name*/) {}

int Clone(const char* /*name*/) { return -1; }

int CheckFork(int argc, const char** argv) { return checkOption(argc, argv, "-fork"); }

int CheckNoFork(int argc, const char** argv) { return checkOption(argc, argv, "-nofork"); }

int QuickParse(char* text, const char* sep, char** fields, int max)
{
    if (max <= 0 || text == nullptr || fields == nullptr)
        return 0;
    fields[0] = text;
    if (max == 1)
        return 1;
    int count = 1;
    size_t length = strlen(text);
    size_t sepLength = sep == nullptr ? 0 : strlen(sep);
    // An empty separator would match everywhere: it splits nothing.
    for (size_t i = 0; sepLength != 0 && i < length; ++i) {
        if (Strncasecmp(text + i, sep, sepLength) != 0)
            continue;
        // One terminator ends the current field, and the next field starts behind the whole
        // separator. Once max is reached, the last field keeps the rest unsplit: "a;b;c" with max
        // 2 gives "a" and "b;c".
        text[i] = '\0';
        fields[count++] = text + i + sepLength;
        if (count == max)
            break;
    }
    // "a;b;" gives 2, not 3. Entries from the returned count on are not cleared, unlike in Parse.
    if (*fields[count - 1] == '\0')
        --count;
    return count;
}

// A scan with three states. Neighbouring delimiters merge, so "a,,b" gives two tokens, whereas
// QuickParse would also report the empty field between them.
int Parse(char* text, char** fields, int max)
{
    if (text == nullptr || fields == nullptr || max <= 0)
        return 0;
    enum { Between, Plain, Quoted } state = Between;
    int count = 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    for (; *p != 0; ++p) {
        // Done before the state is looked at, so a newline or a tab separates tokens like a blank,
        // and inside quotes it becomes a blank.
        if (*p < 0x20)
            *p = ' ';
        const unsigned char c = *p;
        if (state == Between) {
            if (c == ' ' || c == '\t' || c == ',') {
                *p = 0;
                continue;
            }
            if (c == '"') {
                *p = 0;
                fields[count++] = reinterpret_cast<char*>(p + 1);
                state = Quoted;
                if (count == max)
                    return count;
                // The byte behind the quote belongs to the token whatever it is.
                if (p[1] == 0)
                    break;
                ++p;
                // The step above bypasses the replacement at the top of the loop, so it is
                // repeated here.
                if (*p < 0x20)
                    *p = ' ';
                continue;
            }
            fields[count++] = reinterpret_cast<char*>(p);
            state = Plain;
            // The last token that fits is not terminated and keeps the rest of the text: "a b c"
            // with max 2 gives "a" and "b c".
            if (count == max)
                return count;
        } else if (state == Plain) {
            if (c == ' ' || c == '\t' || c == ',') {
                *p = 0;
                state = Between;
            }
        } else if (c == '"') {
            *p = 0;
            state = Between;
        }
    }
    for (int i = count; i < max; ++i)
        fields[i] = nullptr;
    return count;
}

int myReadALine(int fd, char* buf, int size)
{
    // Descriptor 0 is refused like -1, so standard input cannot be read through this function.
    if (fd == 0 || fd == -1 || size <= 0 || buf == nullptr)
        return 0;
    // One byte is kept for the terminator. A longer line comes back in pieces over several calls.
    const size_t limit = static_cast<size_t>(size) - 1;
    if (lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(-1)) {
        // A pipe cannot give back what was read past the newline: take one byte at a time.
        size_t n = 0;
        bool any = false;
        while (n < limit) {
            char c;
            ssize_t got = read(fd, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // Set before the newline test, so an empty line returns 1 and only end of file or an
            // error returns 0.
            any = true;
            if (c == '\n')
                break;
            buf[n++] = c;
        }
        buf[n] = '\0';
        return any ? 1 : 0;
    }
    ssize_t got;
    do {
        got = read(fd, buf, limit);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        buf[0] = '\0';
        return 0;
    }
    buf[got] = '\0';
    char* newline = static_cast<char*>(memchr(buf, '\n', static_cast<size_t>(got)));
    if (newline != nullptr) {
        *newline = '\0';
        // Gives back what was read past the newline. For "ab\ncd", got is 5 and the newline is at
        // 2, so back is 5 - 2 - 1 = 2 and the next call starts at 'c'.
        off_t back = static_cast<off_t>(got - (newline - buf) - 1);
        if (back > 0)
            lseek(fd, -back, SEEK_CUR);
    }
    return 1;
}

char* trim(char* s)
{
    if (s == nullptr)
        return s;
    size_t n = strlen(s);
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from being cut
    // as blanks.
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 0x20)
        --n;
    s[n] = '\0';
    return s;
}

char* ltrim(char* s)
{
    if (s == nullptr)
        return s;
    size_t skip = 0;
    while (s[skip] == ' ' || s[skip] == '\t' || s[skip] == '\r')
        ++skip;
    // The text moves instead of the pointer, so the caller's pointer stays valid for freeing. The
    // ranges overlap, hence memmove; the extra byte is the terminator.
    if (skip != 0)
        memmove(s, s + skip, strlen(s + skip) + 1);
    return s;
}

int Instr(const char* sub, const char* text)
{
    if (sub == nullptr || text == nullptr)
        return -1;
    // The result is a zero-based byte offset, case counts, and an empty sub is found at 0.
    const char* found = strstr(text, sub);
    return found == nullptr ? -1 : static_cast<int>(found - text);
}

char* YwTime(time_t t, char* buf, unsigned long len)
{
    static const char* const kFunction = "char* YwTime(time_t, char*, long unsigned int)";
    EvDebug log;
    if (buf == nullptr) {
        log.Error(kFunction, "Invalid buffer passed in");
        return nullptr;
    }
    // Time 0 is refused along with negative ones.
    if (t <= 0) {
        log.Error(kFunction, "Invalid  time (%lld) passed in", static_cast<long long>(t));
        if (len != 0)
            snprintf(buf, len, "%s", "INVALID TIME        ");
        return buf;
    }
    struct tm local;
    if (YW_localtime(&t, &local) == nullptr) {
        log.Error(kFunction, "Failed to convert (%lld)  to localtime", static_cast<long long>(t));
        // Twenty blanks, as wide as a formatted time with its trailing blank, keep columns
        // aligned.
        if (len != 0)
            snprintf(buf, len, "%20s", "");
        return buf;
    }
    // struct tm counts years from 1900 and months from 0, so 124 and 0 print as 2024/01.
    if (len != 0)
        snprintf(buf, len, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                 local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void myMkDir(const char* path)
{
    if (path == nullptr || *path == '\0')
        return;
    char copy[1024];
    size_t length = strnlen(path, sizeof copy);
    // A longer path is not cut: creating a shortened one would make the wrong directories.
    if (length >= sizeof copy)
        return;
    memcpy(copy, path, length + 1);
    for (size_t i = length; i-- > 1;) {
        if (copy[i] == '/') {
            copy[i + 1] = '\0';
            break;
        }
    }
    EvDebug log;
    // Ends the copy at one slash after another, so parents come before children: "/a/b/c.log"
    // makes "/a", then "/a/b". A failing mkdir, as for an existing directory, is passed over
    // without telling the caller.
    for (char* slash = strchr(copy, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        // A leading slash and one behind a colon, as in "C:/", mark a root, which is not created.
        if (slash == copy || slash[-1] == ':')
            continue;
        *slash = '\0';
        if (mkdir(copy, 0777) == 0)
            log.DebugLvl("::myMkDir", 4, "Has created directory [%s]", copy);
        *slash = '/';
    }
}
