/*
 * Loads raw filter strings into CFilterTerm and checks what each one becomes and which paths it
 * accepts. Most tests walk a table: a fresh term takes the row's string through LoadRaw, then its
 * Matches or getters are compared with the row. A regular expression that is refused still loads
 * without error; the refusal shows only at Matches, as false plus a log line, so those tests open
 * a LogCapture first and count lines as they go. The counted-engine switch lies outside the terms,
 * and the test that flips it has to put it back.
 */
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/FXErrorUtil.h"
#include "files/CFilterTerm.h"
#include "files/FilesTestHooks.h"

namespace {

using files_test::LogCapture;

// One case: the raw filter, the path it is asked about, and the answer due when the path is passed
// as a std::string.
struct Row {
    const char* raw;
    const char* path;
    bool match;
};

TEST(CFilterTermTest, EdgeCases)
{
    const Row rows[] = {
        {"*.txt", "/a/b.txt", true},
        {"<P,F>/home/*/docs", "/home/alice/docs", true},
        {"<P,F>/home/*/docs", "home/alice/docs", true},
        {"<P,F>/home/*/docs", "/home/alice/docs/x", false},
        // Matched in place, or with the "/" put in front and one trailing "/" taken off.
        {"<P,F>/home/*/docs", "/home/alice/docs/", true},
        {"<P,F>/home/*/docs", "home/alice/docs/", true},
        {"<P,F>/home/*/docs", "/home/alice/docs//", false},
        {"<P>/*", "/", false},
        {"<P>/*", "", false},
        {"<P>/*", "x", true},
        {"<p:ci,a>/Home/X", "/home/x", true},
        {"<P:cs,A>/Home/X", "/home/x", false},
        {"<R:ci,F>.*\\.TXT", "/a/b.txt", true},
        {"<R,F>b\\.txt", "/a/b.txt", false},
        {"<MR>.log", "/var/x.log", true},
        {"<MR>.log", "/var/x.log/", true},
        {"<MR>.log", "/var/x.LOG", false},
        {"<MR:ci>.log", "/var/x.LOG", true},
        {"<M,D>/etc", "/etc", true},
        {"<M,D>/etc", "/etc/", true},
        {"<M,D>/etc", "/etc/x", false},
        {"<P:e=0x23,F>/a/#*b", "/a/*b", true},
        {"<P:e=0x23,F>/a/#*b", "/a/xb", false},
        {"<P:xx,F>/a/b", "/a/b", true},
        {"<MR>", "/anything", true},
        {"<P>/**", "/x/y", true},
        {"<P>/a/b?", "/a/b\xC3\xA9", true},
        {"<M>abc", "abc", true},
    };
    for (const Row& r : rows) {
        // Made anew for each row, so nothing set by one row's load can decide the next row's
        // answer.
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw(r.raw).IsError()) << r.raw;
        EXPECT_EQ(term.Matches(std::string(r.path)), r.match) << r.raw << " vs " << r.path;
    }
    // The test-string forms put "/" in front.
    CFilterTerm match;
    ASSERT_FALSE(match.LoadRaw("<M>abc").IsError());
    CFilterTermTestString abc("abc");
    EXPECT_EQ(abc.Utf8(), "/abc");
    // The table's last row passed the same pair as a std::string, which is also tried in place.
    // Here the text already holds "/abc" and <M> compares it whole with "abc", so it fails.
    EXPECT_FALSE(match.Matches(abc));
    CFilterTerm path;
    ASSERT_FALSE(path.LoadRaw("<P>/a/b?").IsError());
    CFilterTermTestString accented("/a/b\xC3\xA9");
    EXPECT_TRUE(path.Matches(accented));
    // Characters are counted, not bytes: C3 A9 is one character in UTF-8, so the six bytes after
    // decoding are "/", "a", "/", "b" and the accented letter. That is also why a single "?"
    // covers it.
    EXPECT_EQ(accented.Utf32Length(), 5u);
}

TEST(CFilterTermTest, LoadedForm)
{
    struct Loaded {
        const char* raw;
        // The number behind the engine letters; by the rows, P is 1, R is 2, MR is 3 and M is 4.
        // It can differ from the letters given: "<P>*.txt" loads as 3, because a leading star
        // before plain text is turned into a right match.
        int engine;
        // A sum of bits: F is 1, D is 2 and T is 4, so DT gives 6 and A gives 7. A string without
        // a context gets 3 (FD), while a context that names only an engine gets 7.
        int applies;
        const char* term;
        // Literal folders at the start of the term, cut after a "/": "/x/y?z" gives "/x/". The
        // expression "/var/log/.*" keeps only "/var/", and an <M> term is kept whole.
        const char* prefix;
        // The normal spelling, with defaults written out (cs, the applies letters) and the escape
        // in hex. "e=5" means the character 5, not the value 5, so it comes back as e=0x35, the
        // same as the row that gives 0x35 directly.
        const char* rawBack;
    } rows[] = {
        {"*.txt", 3, 3, ".txt", "", "<MR:cs,FD>.txt"},
        {"<P>*.txt", 3, 7, ".txt", "", "<MR:cs,A>.txt"},
        {"<P,F>/home/*/docs", 1, 1, "/home/*/docs", "/home/", "<P:cs,F>/home/*/docs"},
        {"/home/user/*.txt", 1, 3, "/home/user/*.txt", "/home/user/", "<P:cs,FD>/home/user/*.txt"},
        {"<P>/**/abc", 3, 7, "/abc", "", "<MR:cs,A>/abc"},
        {"<R>/var/log/.*", 2, 7, "/var/log/.*", "/var/", "<R:cs,A>/var/log/.*"},
        {"<R>^/x", 2, 7, "^/x", "", "<R:cs,A>^/x"},
        {"<M,D>/etc", 4, 2, "/etc", "/etc", "<M:cs,D>/etc"},
        {"<P:ci:e=0x23,DT>/a/#?/b", 1, 6, "/a/#?/b", "/a/", "<P:ci:e=0x23,DT>/a/#?/b"},
        {"/x/y?z", 1, 3, "/x/y?z", "/x/", "<P:cs,FD>/x/y?z"},
        {"<P,Files>/a/", 1, 1, "/a", "", "<P:cs,F>/a"},
        {"<P:e=;,ALL>/a;*", 1, 7, "/a;*", "", "<P:cs:e=0x3B,A>/a;*"},
        {"<P:e=5,F>/a", 1, 1, "/a", "", "<P:cs:e=0x35,F>/a"},
        {"<P:e=0x35,F>/a", 1, 1, "/a", "", "<P:cs:e=0x35,F>/a"},
        {"a\\b", 1, 3, "/**/a\\b", "", "<P:cs,FD>/**/a\\b"},
    };
    for (const Loaded& r : rows) {
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw(r.raw).IsError()) << r.raw;
        EXPECT_EQ(term.GetEngine(), r.engine) << r.raw;
        EXPECT_EQ(term.GetApplies(), r.applies) << r.raw;
        EXPECT_EQ(term.GetFilterTerm(), r.term) << r.raw;
        EXPECT_EQ(term.GetFilterPrefix(), r.prefix) << r.raw;
        EXPECT_EQ(term.GetRawFilterTerm(), r.rawBack) << r.raw;
        // The raw form loads again into the same filter.
        CFilterTerm again;
        ASSERT_FALSE(again.LoadRaw(term.GetRawFilterTerm()).IsError()) << term.GetRawFilterTerm();
        EXPECT_TRUE(again.IsSameFilterAs(term)) << r.raw;
    }
    CFilterTerm windows;
    windows.SetPathMatchDelimiter('\\');
    windows.SetPathMatchEscapeCharacter('/');
    ASSERT_FALSE(windows.LoadRaw("\\C:\\dir\\\\").IsError());
    EXPECT_EQ(windows.GetFilterTerm(), "C:\\dir");
}

TEST(CFilterTermTest, LoadErrors)
{
    struct Bad {
        const char* raw;
        // Win32 error code. In the rows 4306 stands where the filter or its <> context is empty,
        // and 87 where a context is present but cannot be read.
        uint32_t code;
        // Looked for anywhere inside the error's text, so the message may say more around it.
        const char* text;
    } rows[] = {
        {"", 4306, ""},
        {"<>x", 4306, ""},
        {"<,F>x", 87, "Missing filter engine type, FilterContext=[,F]"},
        {"<Q,F>x", 87, "Unknown filter engine type, FilterEngine=[Q], FilterContext=[Q,F]"},
        {"<P,X>x", 87, "Unknown filter applies type, FilterApplies=[X], FilterContext=[P,X]"},
        {"<P,>x", 87, "Unknown filter applies type, FilterApplies=[], FilterContext=[P,]"},
        {"<P:e=/,F>x", 87, "Invalid escape character selected, EscapeCharacter=[0x2F (47)]"},
        {"<P:e=0x12F,F>x", 87, "Invalid escape character selected, EscapeCharacter=[0x12F (303)]"},
        {"<P:e=0x0,F>x", 87, "Invalid escape character selected, EscapeCharacter=[0x0 (0)]"},
        {"<P,F x", 87, "Malformed raw filter; context close '>' not found, Filter=[<P,F x]"},
    };
    // Of the escapes refused here, 0x2F is the "/" that separates the parts of a path, 0x12F is
    // 303 and does not fit in a byte, and 0x0 is zero.
    for (const Bad& r : rows) {
        CFilterTerm term;
        CZeError error = term.LoadRaw(r.raw);
        EXPECT_TRUE(FXErrorUtil::IsWin32(error, r.code)) << r.raw << " " << error.AsString();
        EXPECT_NE(error.AsString().find(r.text), std::string::npos) << r.raw << " " << error.AsString();
    }
}

TEST(CFilterTermTest, FoldersAndWildcardItems)
{
    CFilterTerm term;
    ASSERT_FALSE(term.LoadRaw("/home/*/docs").IsError());
    EXPECT_TRUE(term.IsMatchPossibleInFolder("/home"));
    EXPECT_TRUE(term.IsMatchPossibleInFolder("/home/alice"));
    EXPECT_TRUE(term.IsMatchPossibleInFolder("/"));
    EXPECT_FALSE(term.IsMatchPossibleInFolder("/var"));
    EXPECT_FALSE(term.IsMatchPossibleInFolder("/home/alice/docs/x"));
    // For these engines no folder is ruled out: "/var" is possible even for "<M>/a", which matches
    // nothing there. A true answer therefore means only that a walk may not skip the folder.
    for (const char* raw : {"<MR>x", "<M>/a", "<R>/a/.*"}) {
        CFilterTerm other;
        ASSERT_FALSE(other.LoadRaw(raw).IsError());
        EXPECT_TRUE(other.IsMatchPossibleInFolder("/var")) << raw;
    }
    // For strings with a context the engine decides, not the text: "<M>x" and "<M,F>x" are plain
    // items, while "<MR>x" counts as a wildcard although "x" holds no wildcard sign.
    EXPECT_TRUE(CFilterTerm::IsWildcardItem("a*"));
    EXPECT_FALSE(CFilterTerm::IsWildcardItem("/a/b"));
    EXPECT_FALSE(CFilterTerm::IsWildcardItem("<M>x"));
    EXPECT_FALSE(CFilterTerm::IsWildcardItem("<M,F>x"));
    EXPECT_TRUE(CFilterTerm::IsWildcardItem("<MR>x"));
    EXPECT_TRUE(CFilterTerm::IsWildcardItem("<m>x"));
    // One term is loaded three times. Each load must replace the last filter entirely, or the
    // final <MR> would still report the trailing wildcard of the two before it.
    CFilterTerm trailing;
    ASSERT_FALSE(trailing.LoadRaw("<P>/a/***").IsError());
    EXPECT_TRUE(trailing.IsTrailingPathWildcard());
    ASSERT_FALSE(trailing.LoadRaw("<R>/a/.*").IsError());
    EXPECT_TRUE(trailing.IsTrailingPathWildcard());
    ASSERT_FALSE(trailing.LoadRaw("<MR>x").IsError());
    EXPECT_FALSE(trailing.IsTrailingPathWildcard());
    EXPECT_TRUE(trailing.AppliesTo(FILTER_APPLIES_FILES));
    // Nothing was ever loaded into this term; asking it is allowed and the answer is no match.
    CFilterTerm never;
    EXPECT_FALSE(never.Matches(std::string("/x")));
}

// The match engines compare whole words and overlapping tails: every term length around the word
// sizes, against a difference at each byte, a shorter text and the text itself, in every form.
TEST(CFilterTermTest, MatchEnginesAtEveryLength)
{
    // 21 letters give term lengths from 0 to 21, which go past 8 and 16 with some bytes left over
    // each time.
    const std::string letters = "abcdefghijklmnopqrstu";
    for (size_t n = 0; n <= letters.size(); ++n) {
        const std::string word = letters.substr(0, n);
        // For n = 3 these are "/x/abc", "/abc", "/x/abc/" and "/x/abcz": the word as a tail, as
        // the whole name, before a trailing "/", and spoilt by one byte more.
        std::vector<std::string> texts = {"/x/" + word, "/" + word, "/x/" + word + "/", "/x/" + word + "z"};
        // The word without its first letter, "/bc" for n = 3. The test on n is needed because
        // substr(1) of an empty string throws.
        if (n > 0)
            texts.push_back("/" + word.substr(1));
        for (size_t i = 0; i < n; ++i) {
            std::string changed = word;
            changed[i] = static_cast<char>(changed[i] ^ 0x20); // upper case: a difference at byte i
            texts.push_back("/x/" + changed);
        }
        for (const char* engine : {"MR", "M"}) {
            const bool right = engine[1] == 'R';
            if (!right && n == 0)
                continue; // "/" alone is no name
            // <M> compares the whole path and so needs the leading "/"; <MR> compares only the
            // tail and gets the bare word.
            const std::string term = "/" + word;
            CFilterTerm filter;
            ASSERT_FALSE(filter.LoadRaw(std::string("<") + engine + ">" + (right ? word : term)).IsError());
            for (const std::string& text : texts) {
                // The expected answer is worked out here by plain string compares, apart from the
                // engines. One trailing "/" is dropped as Matches does, but a lone "/" is kept.
                std::string bare = text;
                if (bare.size() > 1 && bare.back() == '/')
                    bare.pop_back();
                // For n = 3, "/x/abc" has size 6 and is compared from position 3. The size is
                // tested first so that the subtraction cannot wrap below zero.
                const bool expected = right ? bare.size() >= n && bare.compare(bare.size() - n, n, word) == 0
                                            : bare == term;
                EXPECT_EQ(filter.Matches(text), expected) << engine << " " << word << " vs " << text;
                EXPECT_EQ(filter.Matches(text, 0), expected) << engine << " " << word << " vs " << text;
                // Same text, same answer due, but through the prebuilt test string; each text
                // already begins with "/", so the "/" it would put in front changes nothing.
                CFilterTermTestString test(text);
                EXPECT_EQ(filter.Matches(test), expected) << engine << " " << word << " vs " << text;
            }
        }
    }
}

TEST(CFilterTermTest, TraceLinesOnlyAboveLevel29)
{
    // The two levels on either side of the limit: no trace line at 29, exactly one for each match
    // at 30.
    for (int level : {29, 30}) {
        // Opened inside the loop, so the counts of level 30 do not include lines from level 29.
        LogCapture capture;
        capture.writer().SetDebugLevel(level);
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw("<MR>.log").IsError());
        // The second argument is the options value; it appears in the trace line as Options=[0x1],
        // and the call without it is looked for without that part.
        term.Matches(std::string("/x.log"), 1);
        EXPECT_EQ(capture.writer().count("MatchRight=[.log], Test=[/x.log], Options=[0x1]"), level == 30 ? 1u : 0u);
        term.Matches(std::string("/y.log"));
        EXPECT_EQ(capture.writer().count("MatchRight=[.log], Test=[/y.log]"), level == 30 ? 1u : 0u);
        CFilterTerm expression;
        ASSERT_FALSE(expression.LoadRaw("<R>/z\\..*").IsError());
        expression.Matches(std::string("/z.log"));
        EXPECT_EQ(capture.writer().count("Matched=[1], RegEx=[/z\\..*], Test=[/z.log]"), level == 30 ? 1u : 0u);
    }
}

TEST(CFilterTermTest, RegularExpressionsAreBounded)
{
    LogCapture capture;
    CFilterTerm catastrophic;
    ASSERT_FALSE(catastrophic.LoadRaw("<R,F>(a+)+$").IsError());
    // 40 letters can be split among the repeats of (a+)+ in 2^39 ways, and the "!" makes each one
    // fail at "$". The match has to stop at its budget, answer false and log one line.
    EXPECT_FALSE(catastrophic.Matches(std::string(40, 'a') + "!"));
    EXPECT_EQ(capture.writer().count("RegExFilterTerm=[(a+)+$]"), 1u);
    // The thread's result set, left by the stopped match, serves the next ones unchanged; the
    // budget is whole again for each match.
    CFilterTerm groups;
    ASSERT_FALSE(groups.LoadRaw("<R,F>/(a+)/(b|c)+").IsError());
    EXPECT_TRUE(groups.Matches(std::string("/aa/bcb")));
    EXPECT_FALSE(groups.Matches(std::string("/aa/bcd")));
    // Without the "!" the first attempt succeeds, so the same expression matches well inside the
    // budget and logs nothing. The count of 2 below comes from the two stopped matches alone.
    EXPECT_TRUE(catastrophic.Matches(std::string(40, 'a')));
    EXPECT_FALSE(catastrophic.Matches(std::string(40, 'a') + "!"));
    EXPECT_EQ(capture.writer().count("RegExFilterTerm=[(a+)+$]"), 2u);

    CFilterTerm tooLong;
    // The text equals the expression and would match if it were compiled, so the false answer
    // comes from the limit on length.
    ASSERT_FALSE(tooLong.LoadRaw("<R>" + std::string(1025, 'a')).IsError());
    EXPECT_FALSE(tooLong.Matches(std::string(1025, 'a')));
    CFilterTerm tooDeep;
    // 33 nested groups are refused; the end of this test shows that 32 are still accepted, which
    // fixes the limit from both sides.
    ASSERT_FALSE(tooDeep.LoadRaw("<R>" + std::string(33, '(') + "a" + std::string(33, ')')).IsError());
    EXPECT_FALSE(tooDeep.Matches(std::string("a")));
    // A repeat sign in a comment would never let the compile return, and an empty quoted run
    // is built as a literal of nothing; a comment without one, and a quoted run, are kept.
    for (const char* hangs : {"<R>(?#a*b)c", "<R>x(?#+)", "<R>(?#?", "<R>(a)(?#[\\)*)", "<R>/z\\Q", "<R>a\\Q\\E*"}) {
        CFilterTerm comment;
        ASSERT_FALSE(comment.LoadRaw(hangs).IsError()) << hangs;
        EXPECT_FALSE(comment.Matches(std::string("c"))) << hangs;
    }
    // One line each for the too long and the too deep expression, and one for each of the six in
    // the list.
    EXPECT_EQ(capture.writer().count("compile failed, RegExFilterTerm=["), 8u);
    CFilterTerm quiet;
    ASSERT_FALSE(quiet.LoadRaw("<R>a(?#note \\* [x])\\*c\\Q+\\E").IsError());
    // The comment adds nothing to the match, and its star is escaped, so it is no repeat sign.
    // What remains is "a", a literal "*", "c" and the quoted "+", which gives "a*c+".
    EXPECT_TRUE(quiet.Matches(std::string("a*c+")));
    // A '[' in a comment hides no groups from the bound.
    CFilterTerm hiddenDeep;
    ASSERT_FALSE(hiddenDeep.LoadRaw("<R>(?#[)" + std::string(33, '(') + "a" + std::string(33, ')')).IsError());
    EXPECT_FALSE(hiddenDeep.Matches(std::string("a")));
    EXPECT_EQ(capture.writer().count("compile failed, RegExFilterTerm=["), 9u);
    CFilterTerm deepEnough;
    ASSERT_FALSE(deepEnough.LoadRaw("<R>" + std::string(32, '(') + "a" + std::string(32, ')')).IsError());
    EXPECT_TRUE(deepEnough.Matches(std::string("a")));
}

// A back-reference to a group the expression does not have is refused when the term is compiled:
// the matcher would read past its groups.
TEST(CFilterTermTest, BackReferencesPastTheGroupsAreRefused)
{
    LogCapture capture;
    const struct {
        const char* term;
        const char* path;
        bool matches;
    } cases[] = {
        {"<R>z.\\2/[y!+]", "z./y", false},
        {"<R>(a)\\2", "aa", false},
        {"<R>(a)(b)\\2", "abb", true},
        {"<R>(a)\\1", "aa", true},
        // A '[' in a comment starts no bracket expression, and hides no reference.
        {"<R>(?#[)\\2", "x", false},
        {"<R>(a)(?#[)\\2", "ax", false},
        {"<R>(?x)#[\n(a)\\2", "aa", false},
        {"<R>(a)(?#[)\\1", "aa", true},
        {"<R>(?x)#[\n(a) \\1", "aa", true},
    };
    // In the rows with (?x) a "#" starts a comment that ends at the newline, so the "[" is skipped
    // and (a) is group 1. There "\2" has no group to refer to, while "\1" does.
    for (const auto& c : cases) {
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw(c.term).IsError()) << c.term;
        EXPECT_EQ(term.Matches(std::string(c.path)), c.matches) << c.term;
    }
    // Five rows expect false, and each must be a refused compile. The answer alone could not tell
    // that from an ordinary mismatch; the log can.
    EXPECT_EQ(capture.writer().count("compile failed, RegExFilterTerm=["), 5u);
}

// Simple expressions are bounded before they run and then matched uncounted: every answer must
// be the counted engine's.
TEST(CFilterTermTest, SimpleExpressionsAnswerAsTheCountedEngine)
{
    const char* const expressions[] = {
        "/data/project1[0-9]/.*\\.log", ".*\\.txt", "/a/b*c+d?", "^/x/[^/]*$", "[]a]+", "\\d+",
        "/home/\\w+/docs/.*", "a.b.c", "", "[a-c]*[x-z]?", ".*a.*a.*b", "/x/\\.\\*", "[\\]x]*", "(a|b)+",
        "/x/[[:alpha:]]+", "a{2}", "\\x41", "(a+)+$", ".*\xC3\xA9.*", "[](a+)+]", "[a(]*", "[^]a]*",
        // Leading and trailing plain runs, which the plain road checks before running the engine:
        // repeats, anchors, escapes, classes and "." at either end or next to the runs.
        "^/data/.*\\.log$", "/a/bc*", "/a/b?cd", "ab", "a", "^a$", "^$", "/x/\\.\\*$", "\\.log", "/x/a.b",
        "/x/[a-c]bc", "/a/b+", "/a/b$c", "/a^/b", "aa*", "a*a", "\\//x/.*\\-", "/x/abc\\d", "x\xC3\xA9y",
        "]a]", "/home/[^/]+/docs/x",
    };
    const std::string paths[] = {
        "/data/project12/dir3/f1.log", "/data/project1x/f.log", "/a/b.txt", "/a/bcd", "/a/cc", "/a/bbbccc",
        "/x/abc", "/x/a/b", "]a]", "12345", "/home/alice/docs/x", "a-b-c", "", "abz", "cx", std::string(60, 'a') + "b",
        "/x/.*", "/x/.x", "ab", "/x/Abc", "aa", "A", "x\xC3\xA9y", std::string(2000, 'a'),
        "/data/x.log", "/data/.log", "/data.log", "/a/b", "/a/bcc", "/a/cd", "/a/bcd\n", "a", "", "/x/.*\n",
        "/x/abc1", "/x/bbc", "/a/bb", "/a/b$c", "\n/a/b", "/x//x/a-", "/x/aXb", "/home/bob/docs/x", "/DATA/x.LOG",
    };
    // Each expression meets each path twice, with and without regard to case, as the check of
    // plain runs has to follow the ci option too.
    for (const char* options : {"R", "R:ci"}) {
        for (const char* expression : expressions) {
            CFilterTerm term;
            const std::string raw = std::string("<") + options + ">" + expression;
            ASSERT_FALSE(term.LoadRaw(raw).IsError()) << raw;
            for (const std::string& path : paths) {
                // Set again for each path, because the comparison below leaves the switch on.
                // Flipping it between two matches of one loaded term keeps everything equal except
                // the way of matching.
                files_internal::SetRegexAlwaysCounted(false);
                const bool answer = term.Matches(path);
                files_internal::SetRegexAlwaysCounted(true);
                EXPECT_EQ(term.Matches(path), answer) << raw << " vs " << path;
            }
            // Left on, the switch would send later matches through the counted engine, and the
            // tests after this would no longer try the uncounted one.
            files_internal::SetRegexAlwaysCounted(false);
        }
    }
    // Answers on both sides of the plain runs' check (expression, text, expected).
    struct Row {
        const char* expression;
        std::string text;
        bool expected;
    } const rows[] = {
        {"^/data/.*\\.log$", "/data/x.log", true}, {"^/data/.*\\.log$", "/data.log", false},
        {"^/data/.*\\.log$", "/data/x.log\n", false}, {"/a/bc*", "/a/b", true}, {"/a/bc*", "/a/bccc", true},
        {"/a/bc*", "/a/", false}, {"/a/b?cd", "/a/cd", true}, {"a*a", "a", true}, {"a*a", "b", false},
        {"ab", "ab", true}, {"ab", "abab", false}, {"\\.log", ".log", true}, {"/x/\\.\\*$", "/x/.*", true},
        {"/x/a.b", "/x/aXb", true}, {"/x/a.b", "/x/ab", false}, {"^$", "", true}, {"x\xC3\xA9y", "x\xC3\xA9y", true},
    };
    // The whole text has to match: "abab" both begins and ends with "ab" and is still refused, and
    // "$" does not pass over a final newline. "/data.log" has the right ending but lacks the
    // "/data/" in front.
    for (const Row& row : rows) {
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw(std::string("<R>") + row.expression).IsError()) << row.expression;
        EXPECT_EQ(term.Matches(row.text), row.expected) << row.expression << " vs " << row.text;
    }
    // Past its bound a simple expression is counted: 40 repeats of ".*" over 60 bytes stop.
    LogCapture capture;
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += ".*a";
    CFilterTerm stars;
    ASSERT_FALSE(stars.LoadRaw("<R>" + many + "b").IsError());
    // The text has no "b", so no attempt can succeed, and the 40 places for "a" can be chosen
    // among 60 in more than 10^15 ways. Only the budget ends this.
    EXPECT_FALSE(stars.Matches(std::string(60, 'a')));
    EXPECT_EQ(capture.writer().count("RegEx match stopped at its budget"), 1u);
}

// A match made while the thread ends, after the thread's own regular-expression state is gone.
struct MatchAtThreadEnd {
    // Null until the thread hands in its array, and then the destructor matches nothing. The array
    // belongs to the test and outlives the thread, which is joined first.
    int* answers = nullptr;
    // Runs during the thread's teardown, so its compile and both matches must work without the
    // state the thread kept for them. One path fits and one does not, so a fixed answer would be
    // noticed.
    ~MatchAtThreadEnd()
    {
        CFilterTerm term;
        if (answers != nullptr && !term.LoadRaw("<R>/data/.*\\.log").IsError()) {
            answers[0] = term.Matches(std::string("/data/x.log")) ? 1 : 0;
            answers[1] = term.Matches(std::string("/data/x.txt")) ? 1 : 0;
        }
    }
};

TEST(CFilterTermTest, RegexMatchWhileTheThreadEnds)
{
    // Starts at -1, a value the destructor never writes, so a match that did not take place
    // differs from a "no".
    int answers[2] = {-1, -1};
    std::thread([&answers] {
        // Made before the first match makes the thread's state, so destroyed after it.
        thread_local MatchAtThreadEnd late;
        late.answers = answers;
        CFilterTerm term;
        ASSERT_FALSE(term.LoadRaw("<R>a.c").IsError());
        EXPECT_TRUE(term.Matches(std::string("abc")));
    }).join();
    // Read only after the join: the destructor writes while the thread is ending, and the join
    // waits for that.
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 0);
}

// Has the signature pthread_create asks for and gets the address of an int. If the load fails the
// int keeps its -1, which the caller reports. The group in (.)* repeats once for each of the 4000
// characters, so the match goes deep.
void* MatchOnASmallStack(void* result)
{
    CFilterTerm term;
    if (term.LoadRaw("<R>(.)*").IsError())
        return nullptr;
    *static_cast<int*>(result) = term.Matches(std::string(4000, 'x')) ? 1 : 0;
    return nullptr;
}

TEST(CFilterTermTest, DeepRepetitionOnA512KiBStack)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // std::thread has no way to set a stack size, hence the pthread calls here.
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    int result = -1;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &MatchOnASmallStack, &result), 0);
    // The result lives on this function's stack, so the thread has to be finished before it is
    // read or goes out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_NE(result, -1); // returned, matched or stopped at the reserve
}

} // namespace
