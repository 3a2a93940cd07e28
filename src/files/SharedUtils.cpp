/*
 * Answers questions about application types from fixed bit sets, converts integers between host
 * and big-endian order, edits texts and paths, and returns a not-supported error for most user and
 * group queries. The functions are largely independent of one another and keep no state. The
 * exception is the focus setter: setFocusSetter stores a function pointer in an atomic, and
 * FetchProxyConfigurationForCurrentUser_C loads and calls it before it fetches. The type
 * predicates go through AppTypeSet::has on sets built at compile time.
 */
#include "files/SharedUtils.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/FXErrorUtil.h"
#include "debuglog/EvDebug.h"

namespace {

// A set of application types: one bit per type below 192, plus a few larger single values.
struct AppTypeSet {
    uint64_t bits[3];
    // Holds one type of 192 or more, 0 meaning none. The constructor keeps the last such value it
    // meets, so a set can list at most one.
    unsigned long long extra;

    constexpr AppTypeSet(std::initializer_list<unsigned> types) : bits{0, 0, 0}, extra(0)
    {
        for (unsigned t : types) {
            // Type 74 lands in bits[1] as bit 10 (74 / 64 and 74 % 64). The one being shifted must
            // be 64 bits wide, since shifting an int by 32 or more is undefined.
            if (t < 192)
                bits[t / 64] |= uint64_t(1) << (t % 64);
            else
                extra = t;
        }
    }
    constexpr bool has(unsigned long long type) const
    {
        if (type < 192)
            return (bits[type / 64] >> (type % 64)) & 1;
        return extra != 0 && type == extra;
    }
};

// Do not assume that one set contains another: 40 is in kUnixFileSystem but not in kFileSystem,
// and kFileSystemLike leaves out 1, 11 and 12, which kFileSystem has.
constexpr AppTypeSet kFileSystem{1, 11, 12, 17, 18, 19, 20, 21, 29, 33, 34, 36, 38, 42, 43, 63, 64, 74, 86};
constexpr AppTypeSet kUnixFileSystem{1, 11, 12, 17, 18, 19, 20, 21, 29, 36, 38, 40, 63, 64, 74, 86};
constexpr AppTypeSet kWindowsFileSystem{1, 11, 33, 34, 42, 43};
constexpr AppTypeSet kUnixFileSystemLike{17, 18, 19, 20, 21, 29,  36,  38,  40,  48,  50, 51,
                                         52, 63, 64, 66, 74, 75, 77, 86, 124, 128, 131};
constexpr AppTypeSet kFileSystemLike{6,  7,  8,  10, 13, 14, 24, 25, 35,  39,  40,  41,  44,  45,  47,
                                     48, 49, 50, 51, 52, 54, 55, 56, 57,  58,  59,  60,  65,  66,  67,
                                     68, 72, 73, 74, 75, 76, 77, 78, 82,  83,  88,  124, 127, 131, 1004};
constexpr AppTypeSet kIndexingExtra{8, 13, 14, 54, 88};
constexpr AppTypeSet kDLO{29, 33, 34, 63};

// Lays the bytes out most significant first by shifting, then reads them back as a T. On a
// little-endian host 0x01020304 becomes 0x04030201, whose bytes in memory are 01 02 03 04.
template <typename T> T toBigEndian(T value)
{
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
    T out;
    std::memcpy(&out, bytes, sizeof out);
    return out;
}

} // namespace

bool hostIsLittleEndian()
{
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

bool isFileSystemAppType(unsigned long long type) { return kFileSystem.has(type); }
bool isUnixFileSystemAppType(unsigned long long type) { return kUnixFileSystem.has(type); }
bool isWindowsFileSystemAppType(unsigned long long type) { return kWindowsFileSystem.has(type); }
bool isUnixFileSystemLikeAppType(unsigned long long type) { return kUnixFileSystemLike.has(type); }
bool isFileSystemLikeAppType(unsigned long long type) { return kFileSystemLike.has(type); }
bool isIndexingSupported(unsigned long long type) { return kFileSystem.has(type) || kIndexingExtra.has(type); }
bool isDLOAppType(unsigned long long type) { return kDLO.has(type); }
bool IsFolderBehaviourLikeFS(unsigned long long type) { return kFileSystem.has(type) || type == 134; }

// The same swap serves both directions.
uint32_t ywhtonl(uint32_t value) { return hostIsLittleEndian() ? toBigEndian(value) : value; }
uint32_t ywntohl(uint32_t value) { return ywhtonl(value); }
uint64_t ywhtonll(uint64_t value) { return hostIsLittleEndian() ? toBigEndian(value) : value; }
uint64_t ywntohll(uint64_t value) { return ywhtonll(value); }

// Finds both ends before cutting once. In a text of nothing but whitespace begin reaches the size,
// end cannot pass begin, and the result is empty.
void trim_both(std::string& text)
{
    size_t begin = 0;
    // The cast matters for bytes above 127: isspace is undefined for negative values other than
    // EOF.
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    size_t end = text.size();
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text = text.substr(begin, end - begin);
}

// A leading slash in the name is not looked at: "/a" and "/b" give "/a//b".
void path_append(std::string& path, const std::string& name)
{
    // An empty path gets no separator: the name alone stays relative.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

// Finds the last occurrence by trying start positions from the right. An empty pattern matches at
// once and gives the terminating NUL; a null argument or no match gives null.
char* ywstrrstr(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    const size_t textLen = std::strlen(text);
    const size_t patternLen = std::strlen(pattern);
    if (patternLen > textLen)
        return nullptr;
    // Starting one too high and decrementing in the condition lets the unsigned index reach 0
    // without wrapping. For "abcabc" and "bc" pos starts at 5, so the first comparison is at 4,
    // which matches.
    for (size_t pos = textLen - patternLen + 1; pos-- > 0;) {
        if (std::memcmp(text + pos, pattern, patternLen) == 0)
            return const_cast<char*>(text + pos);
    }
    return nullptr;
}

// Cuts off the last component until what is left is shorter than minimumLength. With "/a/b/c", 3
// and '/', "/a/b" has 4 characters and is cut again, then "/a" has 2 and is returned. When no
// separator remains the answer is "/".
std::string FindPermissibleAncestor(const std::string& path, int minimumLength, char separator)
{
    std::string work = path;
    for (;;) {
        const size_t cut = work.rfind(separator);
        if (cut == std::string::npos)
            return "/";
        std::string before = work.substr(0, cut);
        // Both sides are widened to a signed type, so a negative minimum is not turned into a huge
        // unsigned one.
        if (static_cast<long long>(before.size()) < static_cast<long long>(minimumLength))
            return before;
        work.swap(before);
    }
}

time_t setStatsDBModifiedTime(time_t time) { return time != 0 ? time : ::time(nullptr); }

// The suffix adds 17 characters, so out needs strlen(path) + 18 bytes.
char* YW_RSRC_NAME(const char* path, char* out)
{
    std::strcpy(out, path);
    std::strcat(out, "/..namedfork/rsrc");
    return out;
}

// Puts "._" before the last component: "/dir/file" gives "/dir/._file", which needs strlen(path) +
// 3 bytes. A path without a slash gives null and leaves out unwritten.
char* YW_DFMF_NAME(const char* path, char* out)
{
    if (path == nullptr || *path == '\0' || out == nullptr)
        return nullptr;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return nullptr;
    std::sprintf(out, "%.*s/._%s", static_cast<int>(slash - path), path, slash + 1);
    return out;
}

// Schoolbook multiplication on 32-bit halves. For a = b = 2^32 + 1 the four partial products are
// 1, middle is 2, high is 1 and the low word is 2^33 + 1. The sum in middle has three terms below
// 2^32 and so cannot overflow.
uint64_t Multiply64By64(uint64_t a, uint64_t b, uint64_t& high)
{
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo;
    const uint64_t lh = aLo * bHi;
    const uint64_t hl = aHi * bLo;
    const uint64_t hh = aHi * bHi;
    // Middle column: the high half of ll plus the low halves of the cross products; its carry
    // goes to the high word together with the cross products' high halves.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    return (middle << 32) | (ll & 0xFFFFFFFFu);
}

int ywassert(const char* expression, const char* file, const char* function, int line)
{
    // Only the part after the last slash is logged; a null file becomes an empty text.
    const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
    base = base != nullptr ? base + 1 : (file != nullptr ? file : "");
    EvDebug(nullptr).DebugLvl("ywassert", 1, -1LL, "ASSERTION FAILURE [%s], File [%s], Function [%s], Line [%d]",
                              expression != nullptr ? expression : "", base,
                              function != nullptr ? function : "UNKNOWN", line);
    return 0;
}

int ywassert(bool condition, const char* expression, const char* file, const char* function, int line)
{
    if (condition)
        return 0;
    return ywassert(expression, file, function, line);
}

namespace {
const unsigned kNotSupported = 50;
}

CZeError GetAllLocalUserProfiles(std::vector<std::string>&, bool)
{
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported);
}

CZeError GetAllLocalUserProfiles_Fatal(std::vector<std::string>&, bool)
{
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported, "GetAllLocalUserProfiles_Fatal not supported");
}

CZeError GetGroupMembers(const std::string&, std::vector<std::string>&, std::vector<std::string>&)
{
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported);
}

CZeError GetAllLocalUserGroups(std::vector<std::string>&)
{
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported);
}

CZeError GetCurrentLoggedInUser(std::string&, bool&) { return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported); }

CZeError GetAllUndeletedLocalUsersInGroup(const std::string&, std::vector<std::string>&)
{
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported, "GetAllUndeletedLocalUsersInGroup not supported");
}

int GetLoggedInUserDetails(std::vector<std::string>&) { return 0; }

CZeError GetLoggedInUserProfiles(std::vector<std::string>& profiles)
{
    if (GetLoggedInUserDetails(profiles) == 1)
        return CZeError::Success();
    return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, kNotSupported, "GetLoggedInUserProfiles not supported");
}

CZeError FetchProxyConfigurationForCurrentUser() { return CZeError::Success(); }

namespace {
// Constant-initialized, so a setter installed while another file's static objects are being built
// is not overwritten later.
std::atomic<FocusSetter_f> g_focusSetter{nullptr};
} // namespace

void setFocusSetter(FocusSetter_f setter)
{
    g_focusSetter.store(setter);
}

extern "C" int FetchProxyConfigurationForCurrentUser_C(char* errorText, int size, const char* focus)
{
    if (focus != nullptr) {
        // Loaded once, so the pointer that was tested is the one that is called.
        if (FocusSetter_f setter = g_focusSetter.load())
            setter(focus);
    }
    CZeError error = FetchProxyConfigurationForCurrentUser();
    if (!error.IsError())
        return 1;
    if (errorText != nullptr && size >= 1) {
        const std::string text = error.AsString();
        // One byte is kept for the NUL: with size 8 a text of 20 characters is cut to 7. The test
        // for size >= 1 above keeps size - 1 from going negative before the cast.
        const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
        std::memcpy(errorText, text.data(), n);
        errorText[n] = '\0';
    }
    return 0;
}
