// Value syntaxes, string hash tables and access rules of the firewall configuration.
#include <random>
#include <set>

#include "ConfigTestSupport.h"

using fwconf::ConfigTest;
using fwconf::Ranges;
using fwconf::ranges;
using fwconf::rules;
using fwconf::texts;

namespace {

using FwConfigValues = ConfigTest;

// The ranges a port-range text gives, with the messages it causes.
Ranges parsePorts(const char* text, std::vector<std::string>* messages = nullptr)
{
    // The capture has to exist before the parse to catch its messages. The parser takes writable
    // text, hence the copy.
    fwtest::LogCapture capture;
    std::string copy(text);
    ywlist_head list;
    ywlist_init(&list);
    ywfw_parse_port_range(&copy[0], &list);
    Ranges out = ranges(&list);
    ywfw_free_port_range_list(&list);
    if (messages != nullptr)
        *messages = texts(capture);
    return out;
}

Ranges list(std::initializer_list<std::pair<int, int>> items) { return Ranges(items); }

} // namespace

TEST_F(FwConfigValues, Tokens)
{
    char text[] = "  ab cd";
    char* cursor = text;
    EXPECT_STREQ(ywfw_extract_token(&cursor), "ab");
    EXPECT_STREQ(cursor, "cd");
    EXPECT_STREQ(ywfw_extract_token(&cursor), "cd");
    EXPECT_EQ(*cursor, '\0');
    // The text has 7 characters, so the cursor rests on the terminator and not beyond it; a
    // further call then gives null instead of reading on.
    EXPECT_EQ(cursor, text + 7);
    EXPECT_EQ(ywfw_extract_token(&cursor), nullptr);

    char blanks[] = "   ";
    cursor = blanks;
    EXPECT_EQ(ywfw_extract_token(&cursor), nullptr);
    EXPECT_EQ(cursor, blanks);

    char quoted[] = "a\"b c\"\td";
    cursor = quoted;
    // Quotes do not hold a token together: the blank inside them splits it, and a tab separates as
    // a blank does.
    EXPECT_STREQ(ywfw_extract_token(&cursor), "a\"b");
    EXPECT_STREQ(ywfw_extract_token(&cursor), "c\"");
    EXPECT_STREQ(ywfw_extract_token(&cursor), "d");
}

TEST_F(FwConfigValues, NameAndValue)
{
    // The split is at the first equals sign, so a=b=c has the value b=c, and the blanks around
    // both halves are dropped. Either half may be empty and still count as success; a text without
    // the sign is what fails.
    struct Case {
        const char* text;
        int answer;
        const char* name;
        const char* value;
    } cases[] = {{" port = 8400 ", 1, "port", "8400"},
                 {"a=b=c", 1, "a", "b=c"},
                 {"=x", 1, "", "x"},
                 {"keepalive_interval = 30", 1, "keepalive_interval", "30"},
                 {"k=", 1, "k", ""},
                 {"abc", 0, nullptr, nullptr}};
    for (const Case& c : cases) {
        fwtest::LogCapture capture;
        std::string copy(c.text);
        char* name = nullptr;
        char* value = nullptr;
        ASSERT_EQ(ywfw_parse_name_value(&copy[0], &name, &value), c.answer) << c.text;
        if (c.answer == 1) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
            EXPECT_TRUE(texts(capture).empty());
        } else {
            EXPECT_EQ(texts(capture),
                      std::vector<std::string>{"ERROR: Unexpected token \"abc\". Must be in \"name=value\" format"});
        }
    }
}

TEST_F(FwConfigValues, Integers)
{
    // Digits must end at a blank or at the end of the text: 42 tail gives 42, 42x gives -1. The
    // text -1 gives -1 as well, so that answer does not prove an error. 4294967338 is 4294967296 +
    // 42 and keeps its low 32 bits, 42.
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {"42 tail", 42}, {" -7", -7}, {"42x", -1}, {"0x10", -1}, {"", 0}, {"-1", -1},
                 {"4294967338", 42}};
    for (const Case& c : cases)
        EXPECT_EQ(parse_int(c.text), c.value) << c.text;
}

TEST_F(FwConfigValues, ThrottleRates)
{
    // The accepted forms are one number or number/number/number%, and an empty text counts as 0.
    // Numbers may be hexadecimal or octal: 0x10 is 16 and 010 is 8. Parts read before a failure
    // are stored all the same: 100/50 answers 0 yet leaves 100 and 50, so a caller must look at
    // the answer first.
    struct Case {
        const char* text;
        int answer, a, b, c;
    } cases[] = {{"100", 1, 100, -9, -9},      {"100/50/10%", 1, 100, 50, 10}, {"0x10", 1, 16, -9, -9},
                 {"100/50", 0, 100, 50, -9},   {"100/50/10", 0, 100, 50, 10},  {"100/50/10%junk", 1, 100, 50, 10},
                 {"", 1, 0, -9, -9},           {"010", 1, 8, -9, -9},          {"100x", 0, 100, -9, -9}};
    for (const Case& c : cases) {
        // -9 stands in no input, so finding it afterwards shows that the parser left that output
        // alone.
        int a = -9, b = -9, p = -9;
        EXPECT_EQ(ywfw_parse_throt_rate(c.text, &a, &b, &p), c.answer) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
        EXPECT_EQ(p, c.c) << c.text;
    }
}

TEST_F(FwConfigValues, PortLists)
{
    std::vector<std::string> messages;
    // 8403 follows 8402 directly and joins its range, and 80 is put in front although it comes
    // last: the result is sorted and merged whatever the order of the items.
    EXPECT_EQ(parsePorts("8400-8402, 8403,80", &messages), list({{80, 80}, {8400, 8403}}));
    EXPECT_TRUE(messages.empty());
    // The keyword is held as the pair -100, -100, in either case of letters, and so sorts before
    // the real ports.
    EXPECT_EQ(parsePorts("@SVCPORTS@"), list({{-100, -100}}));
    EXPECT_EQ(parsePorts(" @svcports@,22"), list({{-100, -100}, {22, 22}}));
    // A bad item is reported and dropped on its own; 7, behind three of them, is still taken. The
    // helper replaces the messages of the earlier call and does not add to them.
    EXPECT_EQ(parsePorts("90-80,-5,80x,7", &messages), list({{7, 7}}));
    EXPECT_EQ(messages, (std::vector<std::string>{"ERROR: Invalid port range \"90-80\" ignored",
                                                  "ERROR: Invalid port range \"-5\" ignored",
                                                  "ERROR: Invalid port range \"80x\" ignored"}));
    // An empty or blank item reads as port 0, between two commas or after the last one with a
    // blank behind it; a comma that ends the text starts no item.
    EXPECT_EQ(parsePorts("80,,90"), list({{0, 0}, {80, 80}, {90, 90}}));
    EXPECT_EQ(parsePorts("80, "), list({{0, 0}, {80, 80}}));
    EXPECT_EQ(parsePorts("80,"), list({{80, 80}}));
    EXPECT_EQ(parsePorts("70000"), list({{70000, 70000}}));
    EXPECT_EQ(parsePorts("10-20 tail"), list({{10, 20}}));
    EXPECT_EQ(parsePorts(""), list({}));
    ywlist_head l;
    ywlist_init(&l);
    ywfw_parse_port_range(nullptr, &l);
    EXPECT_TRUE(ywlist_empty(&l));
}

TEST_F(FwConfigValues, AddPortRange)
{
    // Each case goes into a list of 10-20 and 30-40. Ranges that touch are joined as well as those
    // that overlap: 21-29 fills the gap to 10-40, while 22-28 leaves 21 and 29 uncovered and stays
    // apart. 9 touches 10 and gives 9-20.
    struct Case {
        int low, high;
        Ranges after;
    } cases[] = {{21, 29, list({{10, 40}})},
                 {5, 8, list({{5, 8}, {10, 20}, {30, 40}})},
                 {22, 28, list({{10, 20}, {22, 28}, {30, 40}})},
                 {9, 9, list({{9, 20}, {30, 40}})},
                 {41, 50, list({{10, 20}, {30, 50}})},
                 {0, 100, list({{0, 100}})},
                 {15, 35, list({{10, 40}})},
                 {60, 70, list({{10, 20}, {30, 40}, {60, 70}})}};
    for (const Case& c : cases) {
        ywlist_head l;
        ywlist_init(&l);
        ywfw_add_port_range(&l, 10, 20);
        ywfw_add_port_range(&l, 30, 40);
        ywfw_add_port_range(&l, c.low, c.high);
        EXPECT_EQ(ranges(&l), c.after) << c.low << "-" << c.high;
        ywfw_free_port_range_list(&l);
    }
}

// Random items always leave a sorted list of ranges that neither overlap nor touch, covering
// exactly the ports of a model set.
TEST_F(FwConfigValues, PortListsAgainstAModel)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 200; ++round) {
        std::set<int> model;
        std::string text;
        int items = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < items; ++i) {
            // Ports lie between 0 and 64, so with up to 12 items overlapping and touching ranges
            // come up often.
            int low = static_cast<int>(random() % 60);
            int high = low + static_cast<int>(random() % 6);
            if (random() % 2 == 0)
                high = low;
            if (!text.empty())
                text += ",";
            text += std::to_string(low);
            if (high != low)
                text += "-" + std::to_string(high);
            for (int p = low; p <= high; ++p)
                model.insert(p);
        }
        Ranges got = parsePorts(text.c_str());
        std::set<int> covered;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_LE(got[i].first, got[i].second) << text;
            // The + 1 demands a free port between neighbours: 10-20 followed by 21-25 would cover
            // the right ports and still fail here.
            if (i > 0) {
                ASSERT_GT(got[i].first, got[i - 1].second + 1) << text;
            }
            for (int p = got[i].first; p <= got[i].second; ++p)
                covered.insert(p);
        }
        ASSERT_EQ(covered, model) << text;
    }
}

// A list parsed into one that already holds ranges, in any order of items, ends as one insert
// after another would leave it: sorted, merged, the model's ports exactly.
TEST_F(FwConfigValues, PortListsMergeIntoAListAlreadyHeld)
{
    std::mt19937 random(20261219);
    for (int round = 0; round < 200; ++round) {
        std::set<int> model;
        ywlist_head l;
        ywlist_init(&l);
        for (int i = 0; i < 4; ++i) {
            const int low = static_cast<int>(random() % 80);
            const int high = low + static_cast<int>(random() % 4);
            ywfw_add_port_range(&l, low, high);
            for (int p = low; p <= high; ++p)
                model.insert(p);
        }
        std::string text;
        const int items = 2 + static_cast<int>(random() % 20);
        for (int i = 0; i < items; ++i) {
            const int low = static_cast<int>(random() % 80);
            const int high = low + static_cast<int>(random() % 3);
            text += (text.empty() ? "" : ",") + std::to_string(low) + "-" + std::to_string(high);
            for (int p = low; p <= high; ++p)
                model.insert(p);
        }
        std::string copy = text;
        ywfw_parse_port_range(&copy[0], &l);
        const Ranges got = ranges(&l);
        ywfw_free_port_range_list(&l);
        Ranges expected;
        // The set runs in ascending order, so a port directly behind the last range extends it and
        // any other opens a new one: 5, 6, 8 become 5-6 and 8-8.
        for (int p : model) {
            if (!expected.empty() && expected.back().second + 1 == p)
                expected.back().second = p;
            else
                expected.emplace_back(p, p);
        }
        ASSERT_EQ(got, expected) << text;
    }
}

TEST_F(FwConfigValues, IpListLines)
{
    ywlist_head l;
    ywlist_init(&l);
    char line[] = " 10.0.0.1  host*.example\tfe80::1 ";
    ywfw_parse_iplist_line(line, &l);
    char empty[] = "";
    ywfw_parse_iplist_line(empty, &l);
    std::vector<std::string> got;
    for (ywfw_iplist* e : fwconf::entries(&l, [](ywlist_head* h) { return ywlist_entry(h, ywfw_iplist, link); }))
        got.push_back(e->text);
    EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.1", "host*.example", "fe80::1"}));
    ywfw_free_iplist(&l);
    EXPECT_TRUE(ywlist_empty(&l));
    ywfw_free_iplist(nullptr);
}

TEST_F(FwConfigValues, HashesBucketsAndComparisons)
{
    // The hash starts at 5381 and for each byte multiplies by 33 and adds the byte less 31.
    // Letters count as lower case: 5381 * 33 + (97 - 31) = 177639, where a capital A taken as it
    // is would give 177607.
    EXPECT_EQ(ywfw_get_string_hash("a"), 177639u);
    ywfw_hash_table* table = nullptr;
    ASSERT_NE(create_hash_table(&table), nullptr);
    // With a table already in the pointer, the call returns that one and makes no second.
    EXPECT_EQ(create_hash_table(&table), table);
    EXPECT_EQ(ywfw_get_string_bucket(table, "a") - table->buckets, 30792);
    EXPECT_EQ(ywfw_get_string_hash("Client1"), ywfw_get_string_hash("CLIENT1"));
    EXPECT_EQ(ywfw_get_string_bucket(table, "Client1"), ywfw_get_string_bucket(table, "CLIENT1"));
    EXPECT_EQ(ywfw_get_string_hash(nullptr), 5381u);
    EXPECT_EQ(ywfw_get_string_hash(""), 5381u);
    // Bytes above 127 are taken as unsigned values.
    EXPECT_EQ(ywfw_get_string_hash("\xC3"), 5381u * 33u + (0xC3u - 31u));
    for (const ywlist_head& b : table->buckets)
        ASSERT_TRUE(ywlist_empty(&b));
    free(table);

    const char* names[] = {"b", "A", "c", "a"};
    qsort(names, 4, sizeof(char*), ywfw_cname_cmp);
    // A and a compare equal and qsort promises no order between equals, so the case of the first
    // letter is left open; b is third either way.
    EXPECT_EQ(strcasecmp(names[0], "a"), 0);
    EXPECT_STREQ(names[2], "b");
    ywfw_route x{}, y{};
    x.remote_client = const_cast<char*>("R");
    x.local_client = const_cast<char*>("b");
    y.remote_client = const_cast<char*>("r");
    y.local_client = const_cast<char*>("A");
    const ywfw_route* px = &x;
    const ywfw_route* py = &y;
    // R and r count as equal, so the local clients decide, b after A. With s as the remote client
    // below, the remote clients already differ and the order turns round although the local ones
    // are unchanged.
    EXPECT_GT(ywfw_route_cmp(&px, &py), 0);
    y.remote_client = const_cast<char*>("s");
    EXPECT_EQ(ywfw_route_cmp(&px, &py), -1);
}

// Access rules ------------------------------------------------------------------------------

namespace {

struct AclResult {
    std::vector<std::string> rules;
    std::vector<std::string> messages;
    int8_t clear;
};

// users and dst say whether user and destination entries are allowed; section turns up in the
// messages. Rules and messages are copied to plain strings before the table is freed.
AclResult parseAcl(const char* line, const char* section, int users, int dst)
{
    fwtest::LogCapture capture;
    ywfw_acl_hash* table = nullptr;
    create_hash_table(&table);
    int8_t clear = 0;
    std::string copy(line);
    ywfw_parse_acl_line(&copy[0], &table, &clear, section, users, dst);
    AclResult r{rules(table), texts(capture), clear};
    ywfw_free_acl_hash(table);
    return r;
}

} // namespace

TEST_F(FwConfigValues, AclRuleLines)
{
    const char* incomplete = "ERROR: Incomplete ACL rule in [whitelist]: no client GUID and/or destination ports";
    struct Case {
        const char* line;
        const char* section;
        // A field that is not allowed is reported and left out, but the rule is still stored.
        // dst=@self@ is no such case: it is taken without a message and leaves no destination,
        // shown as a dash.
        int users, dst;
        // A rule needs a client and at least one valid port range to be stored. Repeated ports add
        // up, so 80 and 81 become 80-81, while the last of several clnt entries counts. A user
        // that is not a number ends as 0.
        std::vector<std::string> rules;
        // In order of appearance. With blanks around the equals sign clnt = C1 falls into three
        // tokens: clnt and C1 are reported, the lone sign is not, and the rule ends up incomplete.
        std::vector<std::string> messages;
        // Set by a line that starts with clear, whatever follows; such a line adds no rule.
        int8_t clear;
    } cases[] = {
        {"acl clnt=C1 ports=8400-8403", "[whitelist]", 0, 0, {"C1 0 0 - 8400-8403"}, {}, 0},
        {"acl clnt=C1 dst=@self@ ports=1", "[whitelist]", 0, 0, {"C1 0 0 - 1-1"}, {}, 0},
        {"acl clnt=C1 dst=hostX ports=1",
         "[whitelist]",
         0,
         0,
         {"C1 0 0 - 1-1"},
         {"Destination host entries are not allowed in [whitelist]."},
         0},
        {"acl clnt=C1 dst=hostX ports=1", "[tppm-whitelist]", 0, 1, {"C1 0 0 hostX 1-1"}, {}, 0},
        {"acl clnt=C1 user=5 usergrp=7 ports=1", "[vpnrouter-whitelist]", 1, 1, {"C1 5 7 - 1-1"}, {}, 0},
        {"acl clnt=C1 user=5 usergrp=7 ports=1",
         "[tppm-whitelist]",
         0,
         1,
         {"C1 0 0 - 1-1"},
         {"User entries are not allowed in [tppm-whitelist].",
          "User group entries are not allowed in [tppm-whitelist]."},
         0},
        {"acl clnt=C1 ports=80 ports=81", "[whitelist]", 0, 0, {"C1 0 0 - 80-81"}, {}, 0},
        {"acl clnt=C1 user=abc ports=1", "[vpnrouter-whitelist]", 1, 1, {"C1 0 0 - 1-1"}, {}, 0},
        {"acl clnt=C0 clnt=C1 ports=1", "[whitelist]", 0, 0, {"C1 0 0 - 1-1"}, {}, 0},
        {"acl clnt=C1", "[whitelist]", 0, 0, {}, {incomplete}, 0},
        {"acl ports=80", "[whitelist]", 0, 0, {}, {incomplete}, 0},
        {"acl", "[whitelist]", 0, 0, {}, {incomplete}, 0},
        {"acl clnt=C1 ports=abc",
         "[whitelist]",
         0,
         0,
         {},
         {"ERROR: Invalid port range \"abc\" ignored", incomplete},
         0},
        {"ACL clnt=C1 ports=1",
         "[whitelist]",
         0,
         0,
         {},
         {"ERROR: Unrecognized token \"ACL\" in [whitelist]: must be \"acl\""},
         0},
        {"clear extra words", "[whitelist]", 0, 0, {}, {}, 1},
        {"acl clnt = C1 ports=1",
         "[whitelist]",
         0,
         0,
         {},
         {"ERROR: Unexpected token \"clnt\". Must be in \"name=value\" format",
          "ERROR: Unexpected token \"C1\". Must be in \"name=value\" format", incomplete},
         0},
        {"acl clnt=C1 mode=x ports=1", "[whitelist]", 0, 0, {"C1 0 0 - 1-1"}, {}, 0},
    };
    for (const Case& c : cases) {
        AclResult r = parseAcl(c.line, c.section, c.users, c.dst);
        EXPECT_EQ(r.rules, c.rules) << c.line << " in " << c.section;
        EXPECT_EQ(r.messages, c.messages) << c.line << " in " << c.section;
        EXPECT_EQ(r.clear, c.clear) << c.line;
    }
    // Without a clear flag a "clear" line changes nothing.
    ywfw_acl_hash* table = nullptr;
    create_hash_table(&table);
    char line[] = "clear";
    ywfw_parse_acl_line(line, &table, nullptr, "[whitelist]", 0, 0);
    EXPECT_TRUE(rules(table).empty());
    ywfw_free_acl_hash(table);
}

namespace {

// Two clients that share a bucket, found by search (fixed and fast).
std::pair<std::string, std::string> twoInOneBucket()
{
    ywfw_hash_table* table = nullptr;
    create_hash_table(&table);
    std::vector<ywlist_head*> seen(YWFW_HASH_BUCKETS, nullptr);
    std::vector<std::string> owner(YWFW_HASH_BUCKETS);
    std::pair<std::string, std::string> found;
    // No end condition is needed: once every bucket has an owner, the next name must meet one, so
    // at most YWFW_HASH_BUCKETS + 1 names are tried.
    for (int i = 0;; ++i) {
        std::string name = "c" + std::to_string(i);
        size_t index = static_cast<size_t>(ywfw_get_string_bucket(table, name.c_str()) - table->buckets);
        if (!owner[index].empty()) {
            found = {owner[index], name};
            break;
        }
        owner[index] = name;
    }
    free(table);
    return found;
}

ywfw_acl* rule(const std::string& clnt, int port)
{
    // calloc leaves user, group and destination at zero or null. The rule and its name are on the
    // heap because the table it is hashed into takes it over, and freeing the table releases it.
    ywfw_acl* a = static_cast<ywfw_acl*>(calloc(1, sizeof(ywfw_acl)));
    a->clnt = strdup(clnt.c_str());
    // A zeroed head is not an empty ring, as its links have to point to itself, so this comes
    // before the first range is added.
    ywlist_init(&a->ports);
    ywfw_add_port_range(&a->ports, port, port);
    return a;
}

// The rules of the bucket of `clnt`, as "clnt:port".
std::vector<std::string> bucket(ywfw_acl_hash* table, const std::string& clnt)
{
    std::vector<std::string> out;
    ywlist_head* b = ywfw_get_string_bucket(table, clnt.c_str());
    for (ywlist_head* e = b->next; e != b; e = e->next) {
        ywfw_acl* a = ywlist_entry(e, ywfw_acl, link);
        out.push_back(std::string(a->clnt) + ":" + std::to_string(ywlist_entry(a->ports.next, ywfw_port_range, link)->low));
    }
    return out;
}

} // namespace

TEST_F(FwConfigValues, OrderWithinABucket)
{
    auto pair = twoInOneBucket();
    std::string lo = std::min(pair.first, pair.second);
    std::string hi = std::max(pair.first, pair.second);
    ywfw_acl_hash* table = nullptr;
    create_hash_table(&table);
    // The higher name goes in first and the two are mixed, so the order expected below must come
    // from sorting by client; rules of one client keep the order they were added in.
    ywfw_hash_acl(table, rule(hi, 1));
    ywfw_hash_acl(table, rule(lo, 2));
    ywfw_hash_acl(table, rule(hi, 3));
    ywfw_hash_acl(table, rule(lo, 4));
    ywfw_hash_acl(table, rule(lo, 5));
    EXPECT_EQ(bucket(table, lo), (std::vector<std::string>{lo + ":2", lo + ":4", lo + ":5", hi + ":1", hi + ":3"}));

    // Merging: rules of the source go behind equal clients of the target.
    ywfw_acl_hash* source = nullptr;
    create_hash_table(&source);
    ywfw_hash_acl(source, rule(lo, 6));
    ywfw_hash_acl(source, rule(hi, 7));
    // The source's rules move over to the target and its pointer becomes null, so it is not freed
    // here.
    ywfw_merge_acl_hashes(&table, &source);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(bucket(table, lo),
              (std::vector<std::string>{lo + ":2", lo + ":4", lo + ":5", lo + ":6", hi + ":1", hi + ":3", hi + ":7"}));

    // Into a null table the source is handed over; a null source changes nothing.
    ywfw_acl_hash* empty = nullptr;
    ywfw_acl_hash* keep = table;
    // The table itself changes hands, with no copy: empty ends up with the address in keep and
    // table is null, which leaves empty as the one to free.
    ywfw_merge_acl_hashes(&empty, &table);
    EXPECT_EQ(empty, keep);
    EXPECT_EQ(table, nullptr);
    ywfw_acl_hash* none = nullptr;
    ywfw_merge_acl_hashes(&empty, &none);
    EXPECT_EQ(empty, keep);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(bucket(empty, hi).size(), 7u);
    ywfw_free_acl_hash(empty);
    ywfw_free_acl(nullptr);
    // Tables given back are used again, always with every bucket empty.
    for (int round = 0; round < 3; ++round) {
        ywfw_acl_hash* again = nullptr;
        ASSERT_NE(create_hash_table(&again), nullptr);
        for (const ywlist_head& b : again->buckets)
            ASSERT_TRUE(ywlist_empty(&b));
        // The table goes back with a rule in it, so a later round would find the leftover if the
        // buckets were not cleared.
        ywfw_hash_acl(again, rule(lo, 8));
        ywfw_free_acl_hash(again);
    }
}
