/*
 * Checks the conversion of file names between native bytes and UTF-8, and the file calls that take
 * the UTF-8 form, on two implementations. NewerLayer and OlderLayer give both the same static
 * functions, so each template below runs unchanged on either. The tests with a DISABLED_ prefix
 * depend on the locale and are passed by name to runInLocale, together with the locale they need.
 * The switch that ignores the locale is state that outlives a call: one layer sets and resets it
 * directly, while the other reads it once through a hook, which is why that case has a test of its
 * own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/TempFsUTF.h"
#include "files/UtfCalls.h"

namespace {

using files_test::hex;
using files_test::LogCapture;
using files_test::runInLocale;
using files_test::TempFolder;

// E2 80 8B is U+200B and opens a run, EF BB BF is U+FEFF and closes it. Inside a run a character
// stands for the byte of the same number, so C3 A9, which is U+00E9, means E9.
const char kMarkedE9[] = "\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF"; // the native byte E9, marked

// The two layers behind one face, so every check runs on both.
struct NewerLayer {
    static const char* name() { return "TempFsUTF"; }
    // The second argument decides where a failure goes: into the string if there is one, into the
    // log if it is null.
    static std::string utfToMbe(const char* n, std::string* e) { return TempFsUTF::utfToMbe(n, e); }
    static std::string mbeToUtf(const char* n, std::string* e) { return TempFsUTF::mbeToUtf(n, e); }
    static std::string ucsToUtf(const char* n, std::string* e) { return TempFsUTF::ucsToUtf(n, e); }
    static DIR* opendir(const char* n) { return TempFsUTF::opendir_utf(n); }
    // The record's d_name holds the UTF-8 form, while raw receives the name's native bytes.
    static struct dirent* readdir(DIR* d, std::string* raw) { return TempFsUTF::readdir_utf(d, raw); }
    static int readdir_r(DIR* d, struct dirent* e, struct dirent** r, std::string* raw)
    {
        return TempFsUTF::readdir_r_utf(d, e, r, raw);
    }
    static int closedir(DIR* d) { return TempFsUTF::closedir_utf(d); }
    static char* getcwd(char* b, size_t s) { return TempFsUTF::getcwd_utf(b, s); }
    static int getcwd(std::string& s) { return TempFsUTF::getcwd_utf(s); }
    static int stat(const char* n, struct stat* s) { return TempFsUTF::stat_utf(n, s); }
    static int lstat(const char* n, struct stat* s) { return TempFsUTF::lstat_utf(n, s); }
    static int statfs(const char* n, struct statfs* s) { return TempFsUTF::statfs_utf(n, s); }
    // The forms with and without a mode stay separate, so that each reaches its own way of calling
    // open_utf.
    static int open(const char* n, int f) { return TempFsUTF::open_utf(n, f); }
    static int open(const char* n, int f, unsigned m) { return TempFsUTF::open_utf(n, f, m); }
    static int creat(const char* n, unsigned m) { return TempFsUTF::creat_utf(n, m); }
    static long readlink(const char* n, char* b, size_t s) { return TempFsUTF::readlink_utf(n, b, s); }
    static int link(const char* a, const char* b) { return TempFsUTF::link_utf(a, b); }
    static int symlink(const char* a, const char* b) { return TempFsUTF::symlink_utf(a, b); }
    static int rename(const char* a, const char* b) { return TempFsUTF::rename_utf(a, b); }
    static int mkdir(const char* n, unsigned m) { return TempFsUTF::mkdir_utf(n, m); }
    static int rmdir(const char* n) { return TempFsUTF::rmdir_utf(n); }
    static int chdir(const char* n) { return TempFsUTF::chdir_utf(n); }
    static int unlink(const char* n) { return TempFsUTF::unlink_utf(n); }
    static int access(const char* n, int m) { return TempFsUTF::access_utf(n, m); }
    static int utime(const char* n, const struct utimbuf* t) { return TempFsUTF::utime_utf(n, t); }
    static int chmod(const char* n, unsigned m) { return TempFsUTF::chmod_utf(n, m); }
    static int chown(const char* n, unsigned u, unsigned g) { return TempFsUTF::chown_utf(n, u, g); }
    static int lchown(const char* n, unsigned u, unsigned g) { return TempFsUTF::lchown_utf(n, u, g); }
    static int truncate(const char* n, long l) { return TempFsUTF::truncate_utf(n, l); }
    static int mknod(const char* n, unsigned m, unsigned long d) { return TempFsUTF::mknod_utf(n, m, d); }
    static int lchmod(const char* n, unsigned m) { return TempFsUTF::lchmod_utf(n, m); }
    static FILE* fopen(const char* n, const char* m) { return TempFsUTF::fopen_utf(n, m); }
};

// The templates find these functions by name and signature alone, so a change here must be made in
// NewerLayer too.
struct OlderLayer {
    static const char* name() { return "free *_utf"; }
    // The leading :: is essential for the conversions: the member has the same name as the free
    // function and hides it, so an unqualified call would call itself without end.
    static std::string utfToMbe(const char* n, std::string* e) { return ::utfToMbe(n, e); }
    static std::string mbeToUtf(const char* n, std::string* e) { return ::mbeToUtf(n, e); }
    static std::string ucsToUtf(const char* n, std::string* e) { return ::ucsToUtf(n, e); }
    static DIR* opendir(const char* n) { return ::opendir_utf(n); }
    static struct dirent* readdir(DIR* d, std::string* raw) { return ::readdir_utf(d, raw); }
    static int readdir_r(DIR* d, struct dirent* e, struct dirent** r, std::string* raw)
    {
        return ::readdir_r_utf(d, e, r, raw);
    }
    static int closedir(DIR* d) { return ::closedir_utf(d); }
    static char* getcwd(char* b, size_t s) { return ::getcwd_utf(b, s); }
    static int getcwd(std::string& s) { return ::getcwd_utf(s); }
    static int stat(const char* n, struct stat* s) { return ::stat_utf(n, s); }
    static int lstat(const char* n, struct stat* s) { return ::lstat_utf(n, s); }
    static int statfs(const char* n, struct statfs* s) { return ::statfs_utf(n, s); }
    static int open(const char* n, int f) { return ::open_utf(n, f); }
    static int open(const char* n, int f, unsigned m) { return ::open_utf(n, f, m); }
    static int creat(const char* n, unsigned m) { return ::creat_utf(n, m); }
    static long readlink(const char* n, char* b, size_t s) { return ::readlink_utf(n, b, s); }
    static int link(const char* a, const char* b) { return ::link_utf(a, b); }
    static int symlink(const char* a, const char* b) { return ::symlink_utf(a, b); }
    static int rename(const char* a, const char* b) { return ::rename_utf(a, b); }
    static int mkdir(const char* n, unsigned m) { return ::mkdir_utf(n, m); }
    static int rmdir(const char* n) { return ::rmdir_utf(n); }
    static int chdir(const char* n) { return ::chdir_utf(n); }
    static int unlink(const char* n) { return ::unlink_utf(n); }
    static int access(const char* n, int m) { return ::access_utf(n, m); }
    static int utime(const char* n, const struct utimbuf* t) { return ::utime_utf(n, t); }
    static int chmod(const char* n, unsigned m) { return ::chmod_utf(n, m); }
    static int chown(const char* n, unsigned u, unsigned g) { return ::chown_utf(n, u, g); }
    static int lchown(const char* n, unsigned u, unsigned g) { return ::lchown_utf(n, u, g); }
    static int truncate(const char* n, long l) { return ::truncate_utf(n, l); }
    static int mknod(const char* n, unsigned m, unsigned long d) { return ::mknod_utf(n, m, d); }
    static int lchmod(const char* n, unsigned m) { return ::lchmod_utf(n, m); }
    static FILE* fopen(const char* n, const char* m) { return ::fopen_utf(n, m); }
};

// utfToMbe(mbeToUtf(b)) == b for random native names.
template <class L> void expectRoundTrips(unsigned seed)
{
    // A fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
        std::string b(1 + rng() % 24, 'x');
        for (char& c : b) {
            // Mostly high bytes, with ASCII and the marks' own bytes mixed in.
            const unsigned r = rng() % 10;
            // Of ten draws five give a byte from 80 to FF, three one from 01 to 7F and two a byte
            // of the marks, so broken and complete marks turn up in the input. NUL is left out
            // because the name is passed as a C string and would end there.
            c = static_cast<char>(r < 5 ? 0x80 + rng() % 0x80 : r < 8 ? 1 + rng() % 0x7F : "\xE2\x80\x8B\xEF\xBB\xBF"[rng() % 6]);
        }
        std::string error;
        const std::string utf8 = L::mbeToUtf(b.c_str(), &error);
        const std::string back = L::utfToMbe(utf8.c_str(), &error);
        // Hex keeps the message readable, since these names are mostly not printable. The
        // intermediate UTF-8 form is shown as well, to tell which direction went wrong.
        ASSERT_EQ(hex(back), hex(b)) << L::name() << " via " << hex(utf8) << " " << error;
        // A NUL inside the UTF-8 form would cut it short on the way back through c_str().
        ASSERT_EQ(utf8.find('\0'), std::string::npos);
    }
}

// Names that could reach the system as something else are refused: the bytes go on as given.
template <class L> void expectTraversalRefused()
{
    // Decoded without a length check, C0 AF would give 2F, a slash. Inside a run, cutting a
    // character to its low byte would do the same: U+012F to 2F, U+012E to 2E, U+0100 to 00. Some
    // literals are split because a hex escape takes in each hex digit that follows, so "\xAFb"
    // would be read as one number.
    struct Case {
        const char* utf8;
        const char* errorPart;
    } cases[] = {
        {"a\xC0\xAF" "b", "is not in UTF-8 format."},           // overlong '/'
        {"\xC0\xAE\xC0\xAE/x", "is not in UTF-8 format."},      // overlong '..'
        {"a\xC0\x80" "b", "is not in UTF-8 format."},           // overlong NUL
        {"\xED\xA0\x80", "is not in UTF-8 format."},            // surrogate
        {"\xE2\x80\x8B\xC4\xAF\xEF\xBB\xBF", "does not stand for a byte"}, // U+012F in a run
        {"\xE2\x80\x8B\xC4\x80", "does not stand for a byte"},             // U+0100: NUL
        {"\xE2\x80\x8B\xC4\xAE\xC4\xAE", "does not stand for a byte"},     // U+012E U+012E: '..'
        {"\xE2\x80\x8B" "a\xE2\x80\x8B" "b", "does not stand for a byte"}, // U+200B inside a run
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string native = L::utfToMbe(c.utf8, &error);
        // The whole name comes back as it was given, including the parts that could have been
        // converted.
        EXPECT_EQ(hex(native), hex(c.utf8)) << L::name();
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << L::name() << " " << hex(c.utf8) << ": " << error;
    }
    std::string error;
    // A run may begin in the middle of a name, and the closing mark may be missing: the run then
    // lasts to the end of the string.
    EXPECT_EQ(L::utfToMbe("x/\xE2\x80\x8B\xC3\xA9", &error), "x/\xE9");
    EXPECT_EQ(L::utfToMbe("a\xE2\x80\x8B" "bc", &error), "abc"); // a run of plain letters
    // One string serves both calls above, so this shows that neither of them reported anything.
    EXPECT_EQ(error, "");
}

// The function argument is the name expected in the log line's function field; a part of that
// field is enough to match.
template <class L> void expectConversionsReported(const char* function)
{
    // Has to exist before the first conversion, as it counts the lines logged while it lives.
    LogCapture capture;
    std::string error;
    EXPECT_EQ(L::utfToMbe("a\xE9" "b", &error), "a\xE9" "b");
    EXPECT_EQ(error, "String \"a\xE9" "b\" is not in UTF-8 format.");
    // A caller that takes the error text gets it alone, with nothing logged as well. The null call
    // below logs exactly one line, with the name repeated in brackets.
    EXPECT_EQ(capture.writer().count("is not in UTF-8 format."), 0u);
    EXPECT_EQ(L::utfToMbe("a\xE9" "b", nullptr), "a\xE9" "b");
    EXPECT_EQ(capture.writer().count("String \"a\xE9" "b\" is not in UTF-8 format. (a\xE9" "b)"), 1u) << L::name();
    bool found = false;
    for (const auto& line : capture.writer().lines())
        found = found || (line.level == 0 && line.function.find(function) != std::string::npos); // an error shows as 0
    EXPECT_TRUE(found) << L::name();
    // A name with only ASCII is never marked.
    EXPECT_EQ(L::mbeToUtf("plain-ASCII_name.txt", nullptr), "plain-ASCII_name.txt");
    // A byte above 7F is marked here, with the run opening just before it and not at the start of
    // the name.
    EXPECT_EQ(L::ucsToUtf("a\xE9", nullptr), "a\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF");
    EXPECT_EQ(L::ucsToUtf("abc", nullptr), "abc");
}

// The order matters: the checks with the switch off come first, then it is turned on and reset, so
// the shared checks at the end run with it off again.
TEST(DISABLED_NamesUtf8, Marking)
{
    // Newer layer, switch off.
    EXPECT_EQ(hex(TempFsUTF::mbeToUtf("r\xE9sum\xE9", nullptr)),
              hex("r\xE2\x80\x8B\xC3\xA9sum\xC3\xA9\xEF\xBB\xBF"));
    // A single run covers both E9 bytes: it opens before the first one and closes at the end of
    // the name, with the plain letters "sum" standing inside it unchanged.
    EXPECT_EQ(TempFsUTF::utfToMbe("r\xE2\x80\x8B\xC3\xA9sum\xC3\xA9\xEF\xBB\xBF", nullptr), "r\xE9sum\xE9");
    EXPECT_EQ(TempFsUTF::mbeToUtf("caf\xC3\xA9", nullptr), "caf\xC3\xA9"); // valid: unchanged
    EXPECT_EQ(TempFsUTF::mbeToUtf("a\xE9" "b", nullptr), "a\xE2\x80\x8B\xC3\xA9" "b\xEF\xBB\xBF");
    // A valid name holding U+200B of its own would not come back: it is marked.
    const std::string zwsp = "a\xE2\x80\x8B" "b";
    EXPECT_EQ(TempFsUTF::utfToMbe(TempFsUTF::mbeToUtf(zwsp.c_str()).c_str()), zwsp);
    expectRoundTrips<NewerLayer>(1);

    // Older layer: no registry reader, so the switch is off.
    EXPECT_EQ(::mbeToUtf("caf\xC3\xA9", nullptr), "caf\xC3\xA9");
    EXPECT_EQ(hex(::mbeToUtf("a\xE9" "b", nullptr)), hex("a\xE2\x80\x8B\xC3\xA9" "b\xEF\xBB\xBF"));
    EXPECT_EQ(::utfToMbe("a\xE2\x80\x8B\xC3\xA9" "b\xEF\xBB\xBF", nullptr), "a\xE9" "b");
    expectRoundTrips<OlderLayer>(2);

    // Newer layer, switch on: every byte above 0x7F is marked.
    {
        LogCapture capture;
        // The level is raised before the switch is turned on, so that the message announcing the
        // switch can be counted.
        capture.writer().SetDebugLevel(1);
        TempFsUTF::SetIgnoreLocale(true);
        EXPECT_EQ(capture.writer().count("OS locale will be ignored when interpreting file names"), 1u);
    }
    // C3 A9 is valid UTF-8, yet with the switch on its two bytes are marked one by one: C3 becomes
    // U+00C3, written C3 83, and A9 becomes U+00A9, written C2 A9.
    EXPECT_EQ(hex(TempFsUTF::mbeToUtf("\xC3\xA9", nullptr)), hex("\xE2\x80\x8B\xC3\x83\xC2\xA9\xEF\xBB\xBF"));
    EXPECT_EQ(TempFsUTF::mbeToUtf("plain", nullptr), "plain");
    expectRoundTrips<NewerLayer>(3);
    // Without this reset the checks below would run with every high byte marked.
    TempFsUTF::SetIgnoreLocale(false);
    EXPECT_EQ(TempFsUTF::mbeToUtf("\xC3\xA9", nullptr), "\xC3\xA9");

    expectTraversalRefused<NewerLayer>();
    expectTraversalRefused<OlderLayer>();
    expectConversionsReported<NewerLayer>("utfToMbe");
    expectConversionsReported<OlderLayer>("utfToMbe");
}

// The string must match the suite and name of the disabled test. The compiler does not check it,
// so rename both together.
TEST(NamesTest, MarkingInUtf8Locale) { runInLocale(files_test::kUtf8Locale, "DISABLED_NamesUtf8.Marking"); }

// Stands in for the registry reader. The value 7 shows that a non-zero value other than 1 also
// turns the switch on.
bool ignoreLocaleOn(unsigned long* value)
{
    *value = 7;
    return true;
}

TEST(DISABLED_NamesUtf8, OlderLayerSwitchOn)
{
    LogCapture capture;
    // Must be installed before this process makes its first conversion through the older layer.
    // The value read then is kept, so after an earlier conversion the hook would have no effect.
    setIgnoreLocaleReader(ignoreLocaleOn);
    // This name is not valid UTF-8 and is marked with or without the switch; only the valid C3 A9
    // below shows that the switch is on.
    EXPECT_EQ(hex(::mbeToUtf("a\xE9" "b", nullptr)), hex("a\xE2\x80\x8B\xC3\xA9" "b\xEF\xBB\xBF"));
    EXPECT_EQ(::utfToMbe("a\xE2\x80\x8B\xC3\xA9" "b\xEF\xBB\xBF", nullptr), "a\xE9" "b");
    EXPECT_EQ(hex(::mbeToUtf("\xC3\xA9", nullptr)), hex("\xE2\x80\x8B\xC3\x83\xC2\xA9\xEF\xBB\xBF"));
    EXPECT_EQ(::mbeToUtf("plain", nullptr), "plain");
    // Several conversions have run by now, so a count of one also shows that the switch is not
    // read again for each name.
    EXPECT_EQ(capture.writer().count("OS locale will be ignored when interpreting file names."), 1u);
    expectRoundTrips<OlderLayer>(4);
    // Read once for the process.
    setIgnoreLocaleReader(nullptr);
    // The hook is gone, but the result is the same as before, so the kept value is in use.
    EXPECT_EQ(hex(::mbeToUtf("\xC3\xA9", nullptr)), hex("\xE2\x80\x8B\xC3\x83\xC2\xA9\xEF\xBB\xBF"));
}

TEST(NamesTest, OlderLayerSwitchFromTheRegistryHook)
{
    runInLocale(files_test::kUtf8Locale, "DISABLED_NamesUtf8.OlderLayerSwitchOn");
}

TEST(DISABLED_NamesLatin1, Marking)
{
    // Every byte has a Latin-1 character: nothing is marked.
    EXPECT_EQ(TempFsUTF::mbeToUtf("caf\xE9", nullptr), "caf\xC3\xA9");
    // In Latin-1 the byte E9 is U+00E9, which is written C3 A9 in UTF-8, so an ordinary conversion
    // is enough.
    EXPECT_EQ(::mbeToUtf("caf\xE9", nullptr), "caf\xC3\xA9");
    EXPECT_EQ(TempFsUTF::utfToMbe("caf\xC3\xA9", nullptr), "caf\xE9");
    EXPECT_EQ(::utfToMbe("caf\xC3\xA9", nullptr), "caf\xE9");
    // Marks are understood in this locale too, although converting from native bytes does not
    // produce them while the switch is off.
    EXPECT_EQ(::utfToMbe(kMarkedE9, nullptr), "\xE9");
    std::string error;
    EXPECT_EQ(TempFsUTF::utfToMbe("\xE2\x82\xAC", &error), "\xE2\x82\xAC"); // no Latin-1 byte for U+20AC
    EXPECT_NE(error.find("does not have MBE representation"), std::string::npos);
    expectRoundTrips<NewerLayer>(5);
    expectRoundTrips<OlderLayer>(6);
    // With the switch on, the Latin-1 meaning of E9 is no longer used and the byte is marked, just
    // as in a UTF-8 locale.
    TempFsUTF::SetIgnoreLocale(true);
    EXPECT_EQ(hex(TempFsUTF::mbeToUtf("caf\xE9", nullptr)), hex("caf\xE2\x80\x8B\xC3\xA9\xEF\xBB\xBF"));
    expectRoundTrips<NewerLayer>(7);
    TempFsUTF::SetIgnoreLocale(false);
    // The refusals do not depend on the locale: the same names are returned unchanged with the
    // same messages.
    expectTraversalRefused<NewerLayer>();
    expectTraversalRefused<OlderLayer>();
}

TEST(NamesTest, MarkingInLatin1Locale) { runInLocale(files_test::kLatin1Locale, "DISABLED_NamesLatin1.Marking"); }

// Real files with names that are not valid UTF-8. `nativeE9` is how the locale shows the
// native byte E9 in UTF-8.
template <class L> void exerciseFiles(const std::string& nativeE9)
{
    SCOPED_TRACE(L::name());
    TempFolder dir;
    const std::string base = dir.path();
    // Made with the plain calls, under native names.
    int fd = ::open((base + "/caf\xE9").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    ASSERT_EQ(::mkdir((base + "/plain").c_str(), 0755), 0);

    // The name under which the layer should show the file created above as "caf" and the byte E9.
    const std::string cafe = "caf" + nativeE9;
    std::set<std::string> names, raws;
    DIR* d = L::opendir(base.c_str());
    ASSERT_NE(d, nullptr);
    struct dirent* e;
    std::string raw;
    struct dirent* last = nullptr;
    while ((e = L::readdir(d, &raw)) != nullptr) {
        // The name is copied at once, as the next read may reuse the record.
        names.insert(e->d_name);
        raws.insert(raw);
        last = e;
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", cafe, "plain"}));
    EXPECT_EQ(raws, (std::set<std::string>{".", "..", "caf\xE9", "plain"}));
    ASSERT_NE(last, nullptr);
    // The loop has already met the end of the stream here. The check must stay ahead of closedir,
    // which ends the record's life.
    EXPECT_TRUE(names.count(last->d_name)); // the last record stays until the close
    EXPECT_EQ(L::closedir(d), 0);

    // The reentrant form, into a block of the documented size.
    alignas(struct dirent) unsigned char block[1304];
    // A UTF-8 name can be longer than its native form: the byte E9 takes eight bytes with its
    // marks. The block is therefore not sized by struct dirent, and alignas makes the cast to that
    // type valid.
    struct dirent* entry = reinterpret_cast<struct dirent*>(block);
    struct dirent* result = nullptr;
    d = L::opendir(base.c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> reentrant;
    // The loop also stops on an error code, so the null result and the equal sets below are needed
    // to show that it reached the real end.
    while (L::readdir_r(d, entry, &result, &raw) == 0 && result != nullptr)
        reentrant.insert(result->d_name);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(reentrant, names);
    EXPECT_EQ(L::closedir(d), 0);

    // Two streams at once keep a record each.
    DIR* a = L::opendir(base.c_str());
    DIR* b = L::opendir((base + "/plain").c_str());
    // Passing null for raw is allowed when the native bytes are not wanted.
    struct dirent* ea = L::readdir(a, nullptr);
    struct dirent* eb = L::readdir(b, nullptr);
    ASSERT_TRUE(ea != nullptr && eb != nullptr);
    EXPECT_NE(ea, eb);
    // Read after the second stream has delivered its entry, so a buffer shared by both streams
    // would show up here.
    EXPECT_TRUE(names.count(ea->d_name));
    EXPECT_TRUE(std::string(eb->d_name) == "." || std::string(eb->d_name) == "..");
    L::closedir(a);
    L::closedir(b);

    // The UTF-8 name reaches the same file.
    const std::string path = base + "/" + cafe;
    struct stat st;
    ASSERT_EQ(L::stat(path.c_str(), &st), 0);
    // The four bytes of "data", which proves that the UTF-8 path led to the file made above.
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(L::lstat(path.c_str(), &st), 0);
    struct statfs sfs;
    EXPECT_EQ(L::statfs(path.c_str(), &sfs), 0);
    fd = L::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    FILE* f = L::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(L::access(path.c_str(), R_OK), 0);
    EXPECT_EQ(L::chmod(path.c_str(), 0600), 0);
    // Setting the present user and group changes nothing, so it works without special rights.
    EXPECT_EQ(L::chown(path.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_EQ(L::lchown(path.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_EQ(L::truncate(path.c_str(), 2), 0);
    // The time is set after the truncation, because shortening the file updates its modification
    // time and would overwrite the value checked below.
    struct utimbuf times = {1000000000, 1000000000};
    EXPECT_EQ(L::utime(path.c_str(), &times), 0);
    // Both changes are read back with the plain call and the native name, independent of the
    // layer.
    ASSERT_EQ(::stat((base + "/caf\xE9").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(L::link(path.c_str(), (base + "/hard" + nativeE9).c_str()), 0);
    EXPECT_EQ(::access((base + "/hard\xE9").c_str(), F_OK), 0);
    // The link's target is converted as well as its own name, so what is stored is the native
    // "caf" and E9, four bytes.
    EXPECT_EQ(L::symlink(cafe.c_str(), (base + "/sym").c_str()), 0);
    // Zeroed because readlink does not end its result with a NUL.
    char target[64] = {};
    EXPECT_EQ(L::readlink((base + "/sym").c_str(), target, sizeof target), 4);
    EXPECT_EQ(std::string(target), "caf\xE9"); // the system's bytes, not converted
    // The old name is gone after this, so path cannot be used below.
    EXPECT_EQ(L::rename(path.c_str(), (base + "/moved" + nativeE9).c_str()), 0);
    EXPECT_EQ(::access((base + "/moved\xE9").c_str(), F_OK), 0);
    EXPECT_EQ(L::unlink((base + "/moved" + nativeE9).c_str()), 0);
    EXPECT_NE(::access((base + "/moved\xE9").c_str(), F_OK), 0);
    fd = L::creat((base + "/new" + nativeE9).c_str(), 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    fd = L::open((base + "/new2" + nativeE9).c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(::access((base + "/new2\xE9").c_str(), F_OK), 0);
    // A FIFO can be made without special rights, and its device number has no meaning, hence 0.
    EXPECT_EQ(L::mknod((base + "/fifo" + nativeE9).c_str(), S_IFIFO | 0600, 0), 0);
    EXPECT_EQ(::stat((base + "/fifo\xE9").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Cleared so that ENOSYS can only come from the call below, which is expected to fail on both
    // layers.
    errno = 0;
    EXPECT_EQ(L::lchmod((base + "/new" + nativeE9).c_str(), 0644), -1);
    EXPECT_EQ(errno, ENOSYS);

    // The working directory, in a folder named by the one byte E9.
    ASSERT_EQ(L::mkdir((base + "/" + nativeE9).c_str(), 0755), 0);
    ASSERT_EQ(::access((base + "/\xE9").c_str(), F_OK), 0);
    char saved[4096];
    // The folder entered next has to be left before it is removed. Between the change and the
    // return to the saved folder there are only EXPECT checks, which do not leave the function, so
    // the way back is always taken.
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(L::chdir((base + "/" + nativeE9).c_str()), 0);
    // The system reports the working directory with links resolved, so this comparison needs a
    // temporary folder whose path holds no symbolic link.
    const std::string expectedCwd = base + "/" + nativeE9;
    char buffer[4096];
    EXPECT_EQ(L::getcwd(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), expectedCwd);
    std::string cwd;
    EXPECT_EQ(L::getcwd(cwd), 0);
    EXPECT_EQ(cwd, expectedCwd);
    // Too small for the UTF-8 form: ERANGE, not a cut path.
    errno = 0;
    // One byte short, as there is no room for the NUL. The native path is shorter and would still
    // fit, even in Latin-1 where the difference is one byte, so ERANGE has to come from the length
    // of the UTF-8 form.
    EXPECT_EQ(L::getcwd(buffer, expectedCwd.size()), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(L::getcwd(buffer, expectedCwd.size() + 1), buffer);
    // A null buffer gives null here, unlike the plain glibc call, which would allocate one.
    EXPECT_EQ(L::getcwd(nullptr, 10), nullptr);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(L::rmdir((base + "/" + nativeE9).c_str()), 0);
    EXPECT_NE(::access((base + "/\xE9").c_str(), F_OK), 0);

    EXPECT_EQ(L::opendir((base + "/missing").c_str()), nullptr);
    // The error code of the failed open must still be in place when the wrapper returns.
    EXPECT_EQ(errno, ENOENT);
}

TEST(DISABLED_NamesUtf8, Files)
{
    // In a UTF-8 locale the lone byte E9 is not valid text, so the layers show it with marks.
    exerciseFiles<NewerLayer>(kMarkedE9);
    exerciseFiles<OlderLayer>(kMarkedE9);
}

TEST(NamesTest, FilesInUtf8Locale) { runInLocale(files_test::kUtf8Locale, "DISABLED_NamesUtf8.Files"); }

TEST(DISABLED_NamesLatin1, Files)
{
    // In Latin-1 the same byte shows as a plain two-byte character, so no marks are expected in
    // these names.
    exerciseFiles<NewerLayer>("\xC3\xA9");
    exerciseFiles<OlderLayer>("\xC3\xA9");
    // A marked name still reaches the raw bytes.
    TempFolder dir;
    int fd = ::open((dir.path() + "/\xE9").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st;
    // The marked form is an alternative spelling here, and both layers must lead it to the file
    // created with the plain call.
    EXPECT_EQ(TempFsUTF::stat_utf((dir.path() + "/" + kMarkedE9).c_str(), &st), 0);
    EXPECT_EQ(::stat_utf((dir.path() + "/" + kMarkedE9).c_str(), &st), 0);
}

TEST(NamesTest, FilesInLatin1Locale) { runInLocale(files_test::kLatin1Locale, "DISABLED_NamesLatin1.Files"); }

} // namespace
