// Reading one firewall configuration file, and reading and merging the installation's three.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/FsCalls.h"
#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

using ywfw_internal::copyText;

namespace {

// Messages logged by the helpers of this reader carry this name, whichever of them finds the
// fault; lines of [vpnclient] use the next one.
const char kFn[] = "ywfw_read_config_file";
const char kVpnFn[] = "ywfw_parse_vpnclient_line";

// The cast matters: isspace is undefined for a negative value other than EOF, which a plain char
// above 127 may be.
bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Folds the letter case so that client names can serve as map keys that ignore case; the caller's
// text is left alone.
std::string lowered(const char* text)
{
    std::string s(text);
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// What Reader::line makes of a line. A value without a case of its own in the switch there is
// taken as an access-rule section, so a new kind of section needs a case in line() or a row in
// aclSection.
enum Section {
    kNone,
    kGeneral,
    kIncoming,
    kHttpProxy,
    kThrottling,
    kOutgoing,
    kVpnClient,
    kVpnRouterWhitelist,
    kVpnRouterBlacklist,
    kTppmWhitelist,
    kTppmBlacklist,
    kWhitelist,
    kBlacklist,
    kIpWhitelist,
    kIpBlacklist
};

// Ties the header as written in the file to its section. The text is also what log messages quote
// as the section's name.
struct Header {
    const char* text;
    Section section;
};

// Headers are compared as prefixes of a line, first match wins. The closing bracket is part of the
// text, so "[whitelist]" cannot match a line that starts with "[whitelist-", and the order of the
// rows does not matter.
const Header kHeaders[] = {{"[general]", kGeneral},
                           {"[incoming]", kIncoming},
                           {"[http-proxy]", kHttpProxy},
                           {"[throttling]", kThrottling},
                           {"[outgoing]", kOutgoing},
                           {"[vpnclient]", kVpnClient},
                           {"[vpnrouter-whitelist]", kVpnRouterWhitelist},
                           {"[vpnrouter-blacklist]", kVpnRouterBlacklist},
                           {"[tppm-whitelist]", kTppmWhitelist},
                           {"[tppm-blacklist]", kTppmBlacklist},
                           {"[whitelist]", kWhitelist},
                           {"[blacklist]", kBlacklist},
                           {"[ip-whitelist]", kIpWhitelist},
                           {"[ip-blacklist]", kIpBlacklist}};

// The table, clear flag and allowances of an access-rule section.
struct AclSection {
    // Address of the record's table pointer and not the table itself, because create_hash_table
    // and the rule parser get it while the table may not exist yet.
    ywfw_acl_hash** table;
    int8_t* clear;
    int users;
    int dst;
};

// Finds where the rules of a section go. For a section without such a table the result has a null
// `table`, which Reader::line uses as the test for an access-rule header.
AclSection aclSection(ywfw_config* c, Section s)
{
    switch (s) {
    case kVpnRouterWhitelist:
        return {&c->vpnrouter_whitelist, &c->vpnrouter_whitelist_clear, 1, 1};
    case kVpnRouterBlacklist:
        return {&c->vpnrouter_blacklist, &c->vpnrouter_blacklist_clear, 1, 1};
    case kTppmWhitelist:
        return {&c->tppm_whitelist, &c->tppm_whitelist_clear, 0, 1};
    case kTppmBlacklist:
        return {&c->tppm_blacklist, &c->tppm_blacklist_clear, 0, 1};
    case kWhitelist:
        return {&c->whitelist, &c->whitelist_clear, 0, 0};
    case kBlacklist:
        return {&c->blacklist, &c->blacklist_clear, 0, 0};
    default:
        return {nullptr, nullptr, 0, 0};
    }
}

// The row number is the index into the days of a throttle group, so Sunday is 0 and Saturday 6.
// The comparison is exact: "mon" and "monday" match, "Mon" does not.
const char* const kDayNames[7][2] = {{"sun", "sunday"},     {"mon", "monday"}, {"tue", "tuesday"},
                                      {"wed", "wednesday"}, {"thu", "thursday"}, {"fri", "friday"},
                                      {"sat", "saturday"}};

// State of the reading of one file. Lines go to line() in file order, since the section set by a
// header governs the lines behind it; finish() comes once after the last line. The record is
// borrowed: readConfigText hands it back or frees it.
struct Reader {
    explicit Reader(ywfw_config* config) : c(config) {}
    ywfw_config* c;
    Section section = kNone;
    const char* header = "";
    // Set by the methods that return nothing when a copy or an array cannot be had. readConfigText
    // looks at it after each line, stops there and frees the record, so a method may simply return
    // after setting it.
    bool oom = false;
    // Groups by exact name, and the group holding each client (by lower-case name).
    std::unordered_map<std::string, ywfw_throttle_group*> groups;
    // One map for the whole file, which is how a client is kept out of a second group. The
    // pointers stay good until finish() frees unusable groups, after which the maps are not used
    // again.
    std::unordered_map<std::string, ywfw_throttle_group*> clientGroup;

    // Reports a refused value; the field keeps what it held before, be it the initial value or one
    // from an earlier line.
    void invalidValue(const char* name, const char* value)
    {
        ywfw_log_msg(0, 0, 1, kFn, "Invalid %s \"%s\" in section %s ignored", name, value, header);
    }
    void invalidParameter(const char* name)
    {
        ywfw_log_msg(0, 0, 1, kFn, "Invalid parameter \"%s\" in section %s ignored", name, header);
    }
    // Replaces a text field the record owns. The copy is made before the old text is freed, so a
    // failure leaves the field usable, and a parameter given twice ends with its last value.
    void setText(char** slot, const char* value)
    {
        char* copy = strdup(value);
        if (copy == nullptr) {
            oom = true;
            return;
        }
        free(*slot);
        *slot = copy;
    }
    // An integer 0 or 1 into the field (and its flag).
    void flag(const char* name, const char* value, int8_t* field, int8_t* set)
    {
        // A refused value leaves both the field and its flag as they were. The flag tells
        // ywfw_merge_configs that the file gave the value, so an explicit 0 in a later file can
        // override a 1 from an earlier one.
        int v = parse_int(value);
        if (v != 0 && v != 1) {
            invalidValue(name, value);
            return;
        }
        *field = static_cast<int8_t>(v);
        // Null is passed for a field that has no such flag.
        if (set != nullptr)
            *set = 1;
    }

    void general(const char* name, char* value);
    void incoming(const char* name, char* value);
    void tunnelPorts(const char* name, char* value, ywlist_head* list);
    void httpProxy(const char* name, const char* value);
    void throttling(const char* name, char* value);
    ywfw_throttle_group* group(const std::string& name);
    void vpnclient(char* line);
    void line(char* text, int32_t offset);
    void finish();
};

void Reader::general(const char* name, char* value)
{
    // Both intervals share one range check, 1 to 36000. Further down the first letter tells them
    // apart, which works because just these two names get here.
    if (strcmp(name, "keepalive_interval") == 0 || strcmp(name, "tunnel_init_interval") == 0) {
        int v = parse_int(value);
        if (v < 1 || v > 36000) {
            invalidValue(name, value);
        } else if (name[0] == 'k') {
            c->keepalive_interval = v;
            c->keepalive_interval_set = 1;
        } else {
            // This interval has no flag; the merge takes a value above 0 as given.
            c->tunnel_init_interval = v;
        }
    } else if (strcmp(name, "force_incoming_ssl") == 0 || strcmp(name, "force_incoming_https") == 0) {
        flag(name, value, &c->force_incoming_https, &c->force_incoming_https_set);
    } else if (strcmp(name, "force_incoming_httpsa") == 0) {
        flag(name, value, &c->force_incoming_httpsa, &c->force_incoming_httpsa_set);
    } else if (strcmp(name, "lockdown") == 0) {
        flag(name, value, &c->lockdown, &c->lockdown_set);
    } else if (strcmp(name, "proxy") == 0) {
        // No flag for this one: the merge joins the values of the two records with "or" instead of
        // letting the later one win.
        flag(name, value, &c->proxy, nullptr);
    } else if (strcmp(name, "bind_open_ports_only") == 0) {
        flag(name, value, &c->bind_open_ports_only, &c->bind_open_ports_only_set);
    } else if (strcmp(name, "keep_history") == 0) {
        flag(name, value, &c->keep_history, &c->keep_history_set);
    } else if (strcmp(name, "dynamic_tppm_iface") == 0) {
        setText(&c->dynamic_tppm_iface, value);
    } else if (strcmp(name, "dynamic_tppm_ports") == 0) {
        ywfw_parse_port_range(value, &c->dynamic_tppm_ports);
    } else {
        invalidParameter(name);
    }
}

// Reads a comma-separated list of ports and ranges. "443,8000-8010,any" gives (443, 443), (8000,
// 8010) and (0, 0). A bad item is logged and skipped while the others still count. The ranges are
// gathered first and added in one call, which spares a walk through the list per item.
void Reader::tunnelPorts(const char* name, char* value, ywlist_head* list)
{
    std::vector<std::pair<int32_t, int32_t>> ranges;
    char* p = value;
    while (*p != '\0') {
        char* item = ywfw_internal::nextItem(&p);
        // Two commas in a row give an empty item, which is passed over without a message.
        if (*item == '\0')
            continue;
        // The pair (0, 0) stands for "any" in the list.
        if (strcmp(item, "any") == 0) {
            ranges.emplace_back(0, 0);
            continue;
        }
        char* start = item;
        while (isBlank(*start))
            ++start;
        char* end = nullptr;
        long n = strtol(start, &end, 10);
        bool valid = false;
        // `end == start` means strtol found no digits. The bounds are tested on the long, before
        // the value is narrowed to 32 bits.
        if (end != start && n >= 0 && n <= INT32_MAX) {
            if (*end == '\0' || isBlank(*end)) {
                // A lone 0 counts as valid and adds nothing; stored as (0, 0) it would mean the
                // same as "any".
                if (n != 0)
                    ranges.emplace_back(static_cast<int32_t>(n), static_cast<int32_t>(n));
                valid = true;
            } else if (*end == '-') {
                char* second = end + 1;
                long m = strtol(second, &end, 10);
                // The upper end must be at least 1 and not below the lower one, so "8000-7000" is
                // refused, and so is "0-0", which would otherwise read as "any". "0-1023" passes.
                if (end != second && (*end == '\0' || isBlank(*end)) && n <= m && m >= 1 && m <= INT32_MAX) {
                    ranges.emplace_back(static_cast<int32_t>(n), static_cast<int32_t>(m));
                    valid = true;
                }
            }
        }
        if (!valid)
            ywfw_log_msg(0, 0, 1, kFn, "Invalid port range \"%s\" for parameter \"%s\" of section %s ignored", item,
                         name, header);
    }
    ywfw_internal::addPortRanges(list, ranges);
}

void Reader::incoming(const char* name, char* value)
{
    if (strcmp(name, "tunnel_ports") == 0) {
        tunnelPorts(name, value, &c->tunnel_ports);
    } else if (strcmp(name, "fallback_tunnel_ports") == 0) {
        tunnelPorts(name, value, &c->fallback_tunnel_ports);
    } else if (strcmp(name, "data_ports") == 0) {
        ywfw_parse_port_range(value, &c->data_ports);
    } else if (strcmp(name, "allowed_tppms") == 0) {
        // Each item becomes an access rule for client "*" in the TPPM whitelist. "db1:5432" gives
        // dst "db1" and ports 5432; "5432" has no colon, so dst stays null and the whole item is
        // the port text.
        char* p = value;
        while (*p != '\0') {
            char* item = ywfw_internal::nextItem(&p);
            while (isBlank(*item))
                ++item;
            if (create_hash_table(&c->tppm_whitelist) == nullptr)
                return;
            ywfw_acl* rule = static_cast<ywfw_acl*>(calloc(1, sizeof(ywfw_acl)));
            if (rule == nullptr) {
                oom = true;
                return;
            }
            // An empty ring is a head that points to itself. Memory from calloc holds null links
            // instead, so both must be set up before the rule is used or handed to ywfw_free_acl.
            ywlist_init(&rule->ports);
            ywlist_init(&rule->link);
            char* ports = item;
            char* colon = strchr(item, ':');
            if (colon != nullptr) {
                *colon = '\0';
                ports = colon + 1;
                rule->dst = strdup(item);
            }
            rule->clnt = strdup("*");
            // A null dst is a failure just when there was a colon; without one it is the normal
            // state.
            if (rule->clnt == nullptr || (colon != nullptr && rule->dst == nullptr)) {
                ywfw_free_acl(rule);
                oom = true;
                return;
            }
            ywfw_parse_port_range(ports, &rule->ports);
            // From here the table holds the rule, so it is not freed in this method.
            ywfw_hash_acl(c->tppm_whitelist, rule);
        }
    } else if (strcmp(name, "whitelist_mode") == 0) {
        flag(name, value, &c->whitelist_mode, &c->whitelist_mode_set);
    } else {
        invalidParameter(name);
    }
}

void Reader::httpProxy(const char* name, const char* value)
{
    if (strcmp(name, "host") == 0) {
        // An empty host and the words "user" and "wpad", in whatever letter case, are not taken as
        // host names; a host set by an earlier line stays.
        if (*value == '\0' || strcasecmp(value, "user") == 0 || strcasecmp(value, "wpad") == 0)
            invalidValue(name, value);
        else
            setText(&c->http_proxy_host, value);
    } else if (strcmp(name, "port") == 0) {
        // Values below 1 are refused here, which fits the merge: it takes a port above 0 as given.
        int v = parse_int(value);
        if (v < 1)
            invalidValue(name, value);
        else
            c->http_proxy_port = v;
    } else {
        invalidParameter(name);
    }
}

// Finds the group of this exact name or makes an empty one with room for 4 clients and 4 rules per
// day. Null means that memory ran out; the caller then sets oom.
ywfw_throttle_group* Reader::group(const std::string& name)
{
    auto found = groups.find(name);
    if (found != groups.end())
        return found->second;
    ywfw_throttle_group* g = static_cast<ywfw_throttle_group*>(calloc(1, sizeof(ywfw_throttle_group)));
    if (g == nullptr)
        return nullptr;
    ywlist_init(&g->link);
    g->name = strdup(name.c_str());
    g->clients = static_cast<char**>(calloc(4, sizeof(char*)));
    // The capacity must not start at 0, because the arrays grow by doubling it.
    g->client_capacity = 4;
    bool ok = g->name != nullptr && g->clients != nullptr;
    // The loop goes on after a failed allocation, so that the days are in a uniform state when the
    // group is freed as a whole below.
    for (ywfw_throttle_day& d : g->days) {
        d.rules = static_cast<ywfw_throttle_rule*>(calloc(4, sizeof(ywfw_throttle_rule)));
        d.capacity = 4;
        ok = ok && d.rules != nullptr;
    }
    if (!ok) {
        ywfw_free_throttle_group(g);
        return nullptr;
    }
    // Linked before the map entry is made: should emplace throw, the record already holds the
    // group and it goes to ywfw_free_config with the rest.
    ywlist_add_tail(&g->link, &c->throttle_groups);
    groups.emplace(name, g);
    return g;
}

// Hours and minutes of "hh:mm..."; false when two numbers cannot be read.
bool readTime(const char* text, long* hours, long* minutes)
{
    char* end = nullptr;
    *hours = strtol(text, &end, 10);
    // Without this test a text that has no digits before the colon would count as hour 0.
    if (end == text || *end != ':')
        return false;
    const char* second = end + 1;
    *minutes = strtol(second, &end, 10);
    // What follows the minutes is not looked at, and the ranges are left to the caller: "25:10"
    // reads well here and is refused in Reader::throttling.
    return end != second;
}

// Takes the parameter name apart into group, second and third part, then adds either clients or
// one timed rule to the group. The split runs from the right, so a group name may contain
// underscores: "my_office_mon_8:30" gives group "my_office", second part "mon" and third part
// "8:30".
void Reader::throttling(const char* name, char* value)
{
    const std::string key(name);
    size_t last = key.rfind('_');
    // With the last underscore at position 0 there is nothing before it to search, and `last - 1`
    // would wrap round to npos and make rfind search the whole name.
    size_t prev = last == std::string::npos || last == 0 ? std::string::npos : key.rfind('_', last - 1);
    if (prev == std::string::npos) {
        invalidParameter(name);
        return;
    }
    const std::string second = key.substr(prev + 1, last - prev - 1);
    const std::string third = key.substr(last + 1);
    // The group is created before the rest of the name and the value are checked. One that gets no
    // clients or no rules because its lines were refused is dropped in finish().
    ywfw_throttle_group* g = group(key.substr(0, prev));
    if (g == nullptr) {
        oom = true;
        return;
    }
    if (second == "remote" && third == "clients") {
        char* p = value;
        while (*p != '\0') {
            // Commas and blanks both separate names, in whatever number, so "a, b  c" gives three
            // clients.
            while (*p == ',' || isBlank(*p))
                ++p;
            if (*p == '\0')
                break;
            char* client = p;
            while (*p != '\0' && *p != ',' && !isBlank(*p))
                ++p;
            // Ends the name in place and steps behind the separator; at the end of the text the
            // cursor has to stay on the NUL for the loop to stop.
            if (*p != '\0')
                *p++ = '\0';
            // The test ignores letter case and spans the groups of the file, this one included:
            // after "PC1" in one group, "pc1" is refused everywhere else. The first mention wins.
            std::string folded = lowered(client);
            auto holder = clientGroup.find(folded);
            if (holder != clientGroup.end()) {
                ywfw_log_msg(0, 0, 1, kFn,
                             "Client \"%s\" is already part of throttling group \"%s\". Not adding it again to group "
                             "\"%s\".",
                             client, holder->second->name, g->name);
                continue;
            }
            // Doubling the array keeps the cost of many additions low. The result of realloc goes
            // to a separate pointer because on failure the old array is still valid and belongs to
            // the group.
            if (g->client_count == g->client_capacity) {
                char** grown = static_cast<char**>(realloc(g->clients, sizeof(char*) * g->client_capacity * 2));
                if (grown == nullptr) {
                    oom = true;
                    return;
                }
                g->clients = grown;
                g->client_capacity *= 2;
            }
            char* copy = strdup(client);
            if (copy == nullptr) {
                oom = true;
                return;
            }
            // The count moves after the copy has succeeded, so the group never counts a null name.
            // The copy keeps the letters as written; just the map key is folded.
            g->clients[g->client_count++] = copy;
            clientGroup.emplace(std::move(folded), g);
        }
        return;
    }
    const std::string* timeText;
    const std::string* dayText;
    // Day and time may come in either order, "mon_8:30" or "8:30_mon"; the part that starts with a
    // digit is the time. An empty part is fine here, since c_str()[0] is then NUL and not a digit.
    if (isdigit(static_cast<unsigned char>(second.c_str()[0]))) {
        timeText = &second;
        dayText = &third;
    } else if (isdigit(static_cast<unsigned char>(third.c_str()[0]))) {
        timeText = &third;
        dayText = &second;
    } else {
        invalidParameter(name);
        return;
    }
    long hours, minutes;
    if (!readTime(timeText->c_str(), &hours, &minutes)) {
        ywfw_log_msg(0, 0, 1, kFn, "Can't find valid time in parameter name \"%s\" in section %s. Parameter ignored. ",
                     name, header);
        return;
    }
    if (hours > 23 || minutes > 59 || hours < 0 || minutes < 0) {
        ywfw_log_msg(0, 0, 1, kFn, "Invalid time %d:%d in parameter \"%s\" in section %s. Parameter ignored.",
                     static_cast<int>(hours), static_cast<int>(minutes), name, header);
        return;
    }
    int day = -1;
    for (int d = 0; d < 7 && day < 0; ++d)
        if (*dayText == kDayNames[d][0] || *dayText == kDayNames[d][1])
            day = d;
    if (day < 0) {
        ywfw_log_msg(0, 0, 1, kFn, "Invalid day of the week \"%s\" in parameter \"%s\" in section %s. Parameter ignored.",
                     dayText->c_str(), name, header);
        return;
    }
    // Kept for the message below, because the value is cut at its comma before the rates are
    // parsed.
    const std::string whole(value);
    ywfw_throttle_rule rule{};
    // Seconds since midnight: 8:30 gives 8 * 3600 + 30 * 60 = 30600. The range checks above keep
    // it between 0 and 86340.
    rule.start = static_cast<int32_t>(hours * 3600 + minutes * 60);
    char* comma = strchr(value, ',');
    if (comma != nullptr)
        *comma = '\0';
    // One or two rates may be given, separated by a comma. A single one is used for both, and with
    // two, both must parse or the rule is dropped.
    bool ok = ywfw_parse_throt_rate(value, &rule.rate1.first, &rule.rate1.second, &rule.rate1.percent) != 0;
    if (comma != nullptr)
        ok = ok && ywfw_parse_throt_rate(comma + 1, &rule.rate2.first, &rule.rate2.second, &rule.rate2.percent) != 0;
    else
        rule.rate2 = rule.rate1;
    if (!ok) {
        ywfw_log_msg(0, 0, 1, kFn, "Invalid throttling rates \"%s\" for \"%s\" in section %s ignored.", whole.c_str(),
                     name, header);
        return;
    }
    ywfw_throttle_day& d = g->days[day];
    // The rules of a day are kept in order of their start time whatever the order in the file.
    // This finds the first rule that does not start earlier, which is also where an equal start
    // would be.
    int at = 0;
    while (at < d.count && d.rules[at].start < rule.start)
        ++at;
    // Two rules of a day may not start at the same time; the one read first stays.
    if (at < d.count && d.rules[at].start == rule.start) {
        ywfw_log_msg(0, 0, 1, kFn, "Duplicate rule \"%s\" in section %s ignored.", name, header);
        return;
    }
    if (d.count == d.capacity) {
        ywfw_throttle_rule* grown =
            static_cast<ywfw_throttle_rule*>(realloc(d.rules, sizeof(ywfw_throttle_rule) * d.capacity * 2));
        if (grown == nullptr) {
            oom = true;
            return;
        }
        d.rules = grown;
        d.capacity *= 2;
    }
    // Opens a gap at `at`; the growth above has made room for one more rule. With starts 0, 28800
    // and 64800 and a new 43200, `at` is 2 and one rule moves up. At the end of the array zero
    // bytes are moved.
    memmove(&d.rules[at + 1], &d.rules[at], sizeof(ywfw_throttle_rule) * (d.count - at));
    d.rules[at] = rule;
    ++d.count;
}

// Reads "route" or "tppm" followed by name=value tokens into a new entry, and links it into the
// record once the line is complete and has what it needs. Unknown names are logged and the rest of
// the line still counts. A failure of memory drops this line and leaves oom clear, so the reading
// goes on.
void Reader::vpnclient(char* text)
{
    char* cursor = text;
    char* first = ywfw_extract_token(&cursor);
    if (first == nullptr)
        return;
    bool route = strcmp(first, "route") == 0;
    if (!route && strcmp(first, "tppm") != 0) {
        ywfw_log_msg(0, 0, 1, kVpnFn, "Unexpected token \"%s\": must be \"route\" or \"tppm\"", first);
        return;
    }
    ywfw_vpnroute* v = nullptr;
    ywfw_tmp_tppm* t = nullptr;
    if (route) {
        v = static_cast<ywfw_vpnroute*>(calloc(1, sizeof(ywfw_vpnroute)));
        if (v != nullptr) {
            // -1 means that the line did not say; the check for a missing criterion below depends
            // on telling that from 0.
            v->resolvable = -1;
            ywlist_init(&v->link);
        }
    } else {
        t = static_cast<ywfw_tmp_tppm*>(calloc(1, sizeof(ywfw_tmp_tppm)));
        if (t != nullptr)
            ywlist_init(&t->link);
    }
    // One of the two is allocated, according to the first token, so both being null means that
    // calloc failed.
    bool failed = v == nullptr && t == nullptr;
    while (!failed && *cursor != '\0') {
        char* token = ywfw_extract_token(&cursor);
        if (token == nullptr)
            break;
        char *name, *value;
        if (!ywfw_parse_name_value(token, &name, &value))
            continue;
        char** slot = nullptr;
        if (route) {
            if (strcmp(name, "pattern") == 0)
                slot = &v->pattern;
            else if (strcmp(name, "via") == 0) {
                // "direct" is stored as a null `via`, the same as a line without that token.
                if (strcmp(value, "direct") != 0)
                    slot = &v->via;
            } else if (strcmp(name, "resolvable") == 0)
                v->resolvable = strcmp(value, "0") == 0 ? 0 : 1;
            else
                ywfw_log_msg(0, 0, 1, kVpnFn, "Unrecognized \"%s=%s\" pair", name, value);
        } else {
            if (strcmp(name, "src") == 0)
                slot = &t->src;
            else if (strcmp(name, "dst") == 0)
                slot = &t->dst;
            else if (strcmp(name, "via") == 0)
                slot = &t->via;
            else
                ywfw_log_msg(0, 0, 1, kVpnFn, "Unrecognized token \"%s=%s\"", name, value);
        }
        // A name given twice ends with its last value. The old text is freed after the new copy
        // exists, and a failed copy ends the loop with the entry still in one piece to be freed.
        if (slot != nullptr) {
            char* copy = strdup(value);
            failed = copy == nullptr;
            if (copy != nullptr) {
                free(*slot);
                *slot = copy;
            }
        }
    }
    if (failed) {
        ywfw_log_msg(0, 0, 1, kVpnFn, "Memory allocation failed while parsing [vpnclient] section.");
        ywfw_free_vpnroute(v);
        ywfw_free_tmp_tppm(t);
        return;
    }
    auto empty = [](const char* s) { return s == nullptr || *s == '\0'; };
    if (route) {
        // A route needs something to match on: a pattern that is not empty, or a "resolvable" of
        // either value.
        if (v->resolvable == -1 && empty(v->pattern)) {
            ywfw_log_msg(0, 0, 1, kVpnFn, "Can't find criteria in VPN route. Ignoring the route.");
            ywfw_free_vpnroute(v);
            return;
        }
        ywlist_add_tail(&v->link, &c->vpnroutes);
        return;
    }
    // All three texts are required, as ywfw_apply_tmp_tppm needs them to find the route and build
    // the mapping. If several are missing, the first in the order src, dst, via is reported.
    const char* missing = empty(t->src) ? "Missing \"src\" token in TPPM line"
                          : empty(t->dst) ? "Missing \"dst\" token in TPPM line"
                          : empty(t->via) ? "Missing \"via\" token in TPPM line"
                                          : nullptr;
    if (missing != nullptr) {
        ywfw_log_msg(0, 0, 1, kVpnFn, "%s", missing);
        ywfw_free_tmp_tppm(t);
        return;
    }
    // The entry waits here, because the route that `via` names may stand further down or in
    // another file; ywfw_apply_tmp_tppm moves it over later.
    ywlist_add_tail(&t->link, &c->tmp_tppms);
}

// Handles one line in place: cuts the comment, trims blanks, then either switches to the section
// of a header or hands the text to the parser of the current section. `offset` is the byte
// position of the line in the file text and is passed on with routes.
void Reader::line(char* text, int32_t offset)
{
    // The cut is made at the first '#' wherever it stands, so a value cannot contain one. It comes
    // before the trimming so that blanks ahead of a comment go too.
    char* hash = strchr(text, '#');
    if (hash != nullptr)
        *hash = '\0';
    size_t n = strlen(text);
    while (n > 0 && isBlank(text[n - 1]))
        text[--n] = '\0';
    while (isBlank(*text))
        ++text;
    if (*text == '\0')
        return;
    for (const Header& h : kHeaders) {
        if (strncmp(text, h.text, strlen(h.text)) == 0) {
            section = h.section;
            header = h.text;
            // The table is created by the header alone, even if no rules follow. This lets
            // finish() tell an empty [whitelist] section, which stays empty, from a missing one,
            // which gets the default rule.
            AclSection acl = aclSection(c, section);
            if (acl.table != nullptr)
                create_hash_table(acl.table);
            return;
        }
    }
    if (section == kNone) {
        ywfw_log_msg(0, 0, 1, kFn, "Parameter \"%s\" found before any section definition.", text);
        return;
    }
    char *name, *value;
    switch (section) {
    case kGeneral:
    case kIncoming:
    case kHttpProxy:
    case kThrottling:
        if (!ywfw_parse_name_value(text, &name, &value))
            return;
        if (section == kGeneral)
            general(name, value);
        else if (section == kIncoming)
            incoming(name, value);
        else if (section == kHttpProxy)
            httpProxy(name, value);
        else
            throttling(name, value);
        break;
    case kOutgoing:
        if (ywfw_route* r = ywfw_parse_route(text, offset))
            ywlist_add_tail(&r->link, &c->routes);
        break;
    case kVpnClient:
        vpnclient(text);
        break;
    case kIpWhitelist:
        ywfw_parse_iplist_line(text, &c->ip_whitelist);
        break;
    case kIpBlacklist:
        ywfw_parse_iplist_line(text, &c->ip_blacklist);
        break;
    // The access-rule sections are left. They were entered through a header, for which aclSection
    // has a table, so `acl.table` is not null here.
    default: {
        AclSection acl = aclSection(c, section);
        ywfw_parse_acl_line(text, acl.table, acl.clear, header, acl.users, acl.dst);
        break;
    }
    }
}

// Completes the record after the last line: default access rules, then the route tables, then the
// throttle groups, and at the end the waiting TPPM entries, which need those route tables.
void Reader::finish()
{
    // Without a [whitelist] section the record gets one rule for client "*". A null table is the
    // sign that the section did not occur.
    if (c->whitelist == nullptr && create_hash_table(&c->whitelist) != nullptr) {
        // A writable array because the parser takes a plain char pointer, as it does for the lines
        // of a file.
        char rule[] = "acl clnt=* ports=@svcports@";
        ywfw_parse_acl_line(rule, &c->whitelist, nullptr, "[whitelist]", 0, 0);
    }
    // Neither section was given and no allowed_tppms either, so the record gets an empty whitelist
    // table.
    if (c->tppm_whitelist == nullptr && c->tppm_blacklist == nullptr)
        create_hash_table(&c->tppm_whitelist);
    ywfw_internal::finishRoutes(c);
    for (ywlist_head* e = c->throttle_groups.next; e != &c->throttle_groups;) {
        ywfw_throttle_group* g = ywlist_entry(e, ywfw_throttle_group, link);
        // The step is taken before the group may be unlinked and freed.
        e = e->next;
        bool rules = false;
        for (const ywfw_throttle_day& d : g->days)
            rules = rules || d.count > 0;
        // A group is of use with at least one client and at least one rule on some day. When both
        // are missing, the clients are what is reported.
        const char* why = g->client_count == 0 ? "Throttle group \"%s\" has no clients. Ignoring."
                          : !rules             ? "Throttle group \"%s\" has no throttling rules set. Ignoring."
                                               : nullptr;
        if (why != nullptr) {
            ywfw_log_msg(0, 0, 1, kFn, why, g->name);
            ywlist_del(&g->link);
            ywfw_free_throttle_group(g);
            continue;
        }
        // The merge looks clients up with a binary search in findClient, which works on nothing
        // but a sorted array.
        qsort(g->clients, static_cast<size_t>(g->client_count), sizeof(char*), ywfw_cname_cmp);
    }
    ywfw_apply_tmp_tppm(c);
}

// The whole file (at most the size limit), or false after the message.
bool readWhole(const char* path, std::string& text)
{
    // Opened before it is looked at, and judged on the descriptor: a FIFO swapped in after a
    // look would block the open (and whoever holds the files lock) for as long as it likes.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            ywfw_log_msg(0, 0, 0, "", "File \"%s\" is not present", path);
        else
            ywfw_log_msg(0, 0, 1, kFn, "Failed to open \"%s\": %s", path, strerror(errno));
        return false;
    }
    struct stat st;
    // Asks about the open descriptor and not the path, so the answer is about the same file that
    // is read below.
    if (fstat(fd, &st) != 0) {
        ywfw_log_msg(0, 0, 1, kFn, "Failed to stat \"%s\": %s", path, strerror(errno));
        close(fd);
        return false;
    }
    // Only a regular file: a device or a pipe could make the read endless.
    if (!S_ISREG(st.st_mode)) {
        ywfw_log_msg(0, 0, 1, kFn, "Failed to open \"%s\": %s", path,
                     S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
        close(fd);
        return false;
    }
    // A file of exactly the limit is still accepted.
    if (st.st_size > ywfw_internal::kConfigFileLimit) {
        ywfw_log_msg(0, 0, 1, kFn, "File \"%s\" is too big: %jd bytes", path, static_cast<intmax_t>(st.st_size));
        close(fd);
        return false;
    }
    try {
        // One byte more than the file holds: after an unchanged file has been read there is still
        // room, so the next read can return 0 for the end of the file. With a full buffer the
        // request would be for 0 bytes and could not tell.
        text.resize(static_cast<size_t>(st.st_size) + 1);
    } catch (const std::bad_alloc&) {
        ywfw_log_msg(0, 0, 1, kFn, "Failed to allocate %zd bytes", static_cast<ssize_t>(st.st_size) + 1);
        close(fd);
        return false;
    }
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            // The file grew since it was looked up: still bounded by the limit.
            if (static_cast<int64_t>(used) > ywfw_internal::kConfigFileLimit) {
                ywfw_log_msg(0, 0, 1, kFn, "File \"%s\" is too big: %jd bytes", path, static_cast<intmax_t>(used));
                close(fd);
                return false;
            }
            // Doubles the buffer and adds 4096, so 101 full bytes become 4298. The cap is one byte
            // above the limit; when that byte is filled too, the test above knows that the file is
            // too big.
            text.resize(std::min<size_t>(used * 2 + 4096, ywfw_internal::kConfigFileLimit + 1));
        }
        ssize_t got = fs_calls::Read(fd, &text[used], text.size() - used);
        // A signal broke off the read before data came; it is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ywfw_log_msg(0, 0, 1, kFn, "Failed to read \"%s\": %s", path, strerror(errno));
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
    }
    close(fd);
    // Drops the unused rest of the buffer, which would otherwise be read as lines of NUL bytes.
    text.resize(used);
    return true;
}

} // namespace

// The record comes straight from newConfig: the defaults that Reader::finish adds after a file,
// such as the whitelist rule for client "*", are not applied.
extern "C" ywfw_config* ywfw_get_default_config(void) { return ywfw_internal::newConfig(); }

namespace {

// Shared way out when memory runs short: logs, frees the record and gives null, so callers can
// return its result directly. The record must not be used afterwards.
ywfw_config* outOfMemory(ywfw_config* c)
{
    ywfw_log_msg(0, 0, 1, kFn, "Memory allocation failed.");
    ywfw_free_config(c);
    return nullptr;
}

} // namespace

ywfw_config* ywfw_internal::readConfigText(ywfw_config* c, std::string& text)
{
    try {
        Reader reader(c);
        // Lines are read whole; a NUL byte ends the text of its line.
        size_t pos = 0;
        // For "a\nb" the lines start at 0 and 2; the second has no line feed, so `end` becomes 3,
        // the size, and `pos` 4 ends the loop. Such a last line needs no NUL written, since the
        // string has its own terminator there.
        while (pos < text.size() && !reader.oom) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            else
                text[end] = '\0';
            reader.line(&text[pos], static_cast<int32_t>(pos));
            pos = end + 1;
        }
        // After a failure the record is about to be freed, so completing it would be wasted work.
        if (!reader.oom)
            reader.finish();
        return reader.oom ? outOfMemory(c) : c;
    } catch (const std::bad_alloc&) {
        return outOfMemory(c);
    }
}

extern "C" ywfw_config* ywfw_read_config_file(const char* path)
{
    ywfw_config* c = ywfw_internal::newConfig();
    // A null path gives the initial record, and a failed newConfig gives null.
    if (c == nullptr || path == nullptr)
        return c;
    std::string text;
    try {
        ywfw_log_msg(0, 0, 0, "", "Reading \"%s\"", path);
        // A file that is not there ends in null just like one that cannot be read. A caller that
        // wants to allow for a missing file has to look beforehand, as readConfigFrom does.
        if (!readWhole(path, text)) {
            ywfw_free_config(c);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return outOfMemory(c);
    }
    return ywfw_internal::readConfigText(c, text);
}

namespace {

// "host:port" or "port": the host before the last colon (null without one) and the number at
// the start of the rest (0 without one).
bool splitEndpoint(const char* text, char** host, int32_t* port)
{
    // The last colon is the one that counts, so the host may contain colons itself: "::1:80" gives
    // "::1" and 80. ":80" gives an empty host, which differs from the null host of "80".
    const char* colon = strrchr(text, ':');
    const char* number = text;
    *host = nullptr;
    if (colon != nullptr) {
        *host = strndup(text, static_cast<size_t>(colon - text));
        if (*host == nullptr)
            return false;
        number = colon + 1;
    }
    *port = static_cast<int32_t>(strtol(number, nullptr, 10));
    return true;
}

} // namespace

// Turns waiting TPPM entries into port mappings of the route whose remote_guid equals their `via`.
// Entries without such a route stay on the list for another try, so the function can be called
// repeatedly: it runs after each file and again after each merge, when routes of another file have
// come in.
extern "C" void ywfw_apply_tmp_tppm(ywfw_config* c)
{
    // Without the table of routes by GUID there is nothing to look up, and the entries stay where
    // they are.
    if (c == nullptr || c->routes_by_guid == nullptr)
        return;
    for (ywlist_head* e = c->tmp_tppms.next; e != &c->tmp_tppms;) {
        ywfw_tmp_tppm* w = ywlist_entry(e, ywfw_tmp_tppm, link);
        e = e->next;
        if (w->via == nullptr || w->src == nullptr || w->dst == nullptr)
            continue;
        ywlist_head* bucket = ywfw_get_string_bucket(c->routes_by_guid, w->via);
        ywfw_route* route = nullptr;
        // A bucket can hold routes of other GUIDs that share it, hence the full comparison. The
        // first match is taken.
        for (ywlist_head* b = bucket->next; b != bucket && route == nullptr; b = b->next) {
            ywfw_route* r = ywlist_entry(b, ywfw_route, guid_link);
            if (r->remote_guid != nullptr && strcmp(r->remote_guid, w->via) == 0)
                route = r;
        }
        if (route == nullptr)
            continue;
        ywfw_tppm* t = static_cast<ywfw_tppm*>(calloc(1, sizeof(ywfw_tppm)));
        // `src` is the local end and `dst` the remote end. On failure the half-built mapping is
        // freed and the entry stays on the list.
        if (t == nullptr || !splitEndpoint(w->src, &t->local_host, &t->local_port) ||
            !splitEndpoint(w->dst, &t->remote_host, &t->remote_port)) {
            ywfw_free_tppm(t);
            ywfw_log_msg(0, 0, 1, "ywfw_apply_tmp_tppm", "Memory allocation failed.");
            continue;
        }
        ywlist_add_tail(&t->link, &route->tppms);
        // The waiting entry has done its work and is removed after the mapping is in place; `e`
        // already points past it.
        ywlist_del(&w->link);
        ywfw_free_tmp_tppm(w);
    }
}

// Merging -----------------------------------------------------------------------------------

namespace {

// Takes the pointers of a ring in list order so that they can be sorted and walked by index. The
// ring itself is not changed.
std::vector<ywfw_route*> routeVector(ywlist_head* list)
{
    std::vector<ywfw_route*> out;
    for (ywlist_head* e = list->next; e != list; e = e->next)
        out.push_back(ywlist_entry(e, ywfw_route, link));
    return out;
}

// ywfw_route_cmp takes pointers to route pointers, in the manner of a qsort comparison, hence the
// addresses.
int nameOrder(const ywfw_route* a, const ywfw_route* b) { return ywfw_route_cmp(&a, &b); }

// Moves the routes of `from` into `into`, leaving `from` with an empty list. The vectors hold
// borrowed pointers; a route is freed as soon as it is dropped from the merge.
void mergeRoutes(ywfw_config* into, ywfw_config* from)
{
    auto byName = [](const ywfw_route* a, const ywfw_route* b) { return nameOrder(a, b) < 0; };
    std::vector<ywfw_route*> early = routeVector(&into->routes);
    std::vector<ywfw_route*> late = routeVector(&from->routes);
    // Both come sorted from the reader; a caller's own record is sorted here all the same.
    std::stable_sort(early.begin(), early.end(), byName);
    std::stable_sort(late.begin(), late.end(), byName);

    // 1. An earlier route gives way to a later one between the same two clients, unless one of
    // them is a fallback route: the two sorted lists are walked together.
    std::vector<ywfw_route*> kept;
    // `j` does not go back, because both lists are in the same order: what sorts before this group
    // also sorts before the next ones.
    size_t j = 0;
    for (size_t i = 0; i < early.size();) {
        size_t groupEnd = i + 1;
        while (groupEnd < early.size() && nameOrder(early[groupEnd], early[i]) == 0)
            ++groupEnd;
        while (j < late.size() && nameOrder(late[j], early[i]) < 0)
            ++j;
        // True when the later record has at least one route of these names that is not a fallback.
        // If it has just fallback routes, the earlier ones stay.
        bool laterPlain = false;
        for (size_t k = j; k < late.size() && nameOrder(late[k], early[i]) == 0; ++k)
            laterPlain = laterPlain || !late[k]->fallback;
        for (; i < groupEnd; ++i) {
            ywfw_route* r = early[i];
            if (laterPlain && !r->fallback) {
                // A route sits in three rings: the list and a bucket of each of the two tables. It
                // must leave all three before it is freed, or a bucket would point to freed
                // memory.
                ywlist_del(&r->link);
                ywlist_del(&r->remote_link);
                ywlist_del(&r->guid_link);
                ywfw_free_route(r);
            } else {
                kept.push_back(r);
            }
        }
    }
    // 2. One sorted list; a later route goes behind the earlier ones of equal names.
    std::vector<ywfw_route*> merged;
    merged.reserve(kept.size() + late.size());
    // For equal names std::merge takes from the first range first, which puts the earlier record's
    // routes in front.
    std::merge(kept.begin(), kept.end(), late.begin(), late.end(), std::back_inserter(merged), byName);
    // Both heads are emptied after the merged vector is complete, so up to here the rings still
    // hold the routes if an allocation throws. The routes' own links are stale from now on and are
    // set anew in the loop.
    ywlist_init(&into->routes);
    ywlist_init(&from->routes);
    for (ywfw_route* r : merged) {
        ywlist_init(&r->link);
        ywlist_add_tail(&r->link, &into->routes);
    }
    // 3. The later record's tables give up their routes here too.
    ywfw_internal::refileRoutes(into);
    if (merged.empty())
        return;

    // 4. A local port belongs to the first route that maps it; conflicts are reported in the
    // order of the mapping they conflict with.
    struct Owner {
        // Position of the route among the merged ones and of the mapping within that route;
        // together they give the order in which conflicts are reported.
        size_t route;
        size_t index;
        ywfw_tppm* tppm;
    };
    struct Conflict {
        size_t ownerRoute, ownerIndex;
        ywfw_tppm* owner;
        ywfw_route* route;
        ywfw_tppm* tppm;
    };
    // Keyed by the local port alone; the local host plays no part.
    std::unordered_map<int32_t, Owner> owners;
    std::vector<Conflict> conflicts;
    for (size_t ri = 0; ri < merged.size(); ++ri) {
        ywfw_route* r = merged[ri];
        size_t ti = 0;
        for (ywlist_head* e = r->tppms.next; e != &r->tppms; e = e->next, ++ti) {
            ywfw_tppm* t = ywlist_entry(e, ywfw_tppm, link);
            auto found = owners.find(t->local_port);
            // The first mapping of a port becomes its owner. With 8080 mapped in routes 0 and 2,
            // the one in route 2 is the conflict. The same port twice within one route is not
            // treated as one.
            if (found == owners.end())
                owners.emplace(t->local_port, Owner{ri, ti, t});
            else if (found->second.route != ri)
                conflicts.push_back(Conflict{found->second.route, found->second.index, found->second.tppm, r, t});
        }
    }
    // Sorted by owner; being stable, the sort leaves several conflicts with one owner in the order
    // they were found.
    std::stable_sort(conflicts.begin(), conflicts.end(), [](const Conflict& a, const Conflict& b) {
        return a.ownerRoute != b.ownerRoute ? a.ownerRoute < b.ownerRoute : a.ownerIndex < b.ownerIndex;
    });
    for (const Conflict& k : conflicts) {
        const ywfw_route* a = merged[k.ownerRoute];
        ywfw_log_msg(0, 0, 1, "_ywfw_merge_configs",
                     "3rd-party port map %d:%d in route %s=>%s conflicts with %d:%d in route %s=>%s and is ignored.",
                     k.tppm->local_port, k.tppm->remote_port, k.route->local_client, k.route->remote_client,
                     k.owner->local_port, k.owner->remote_port, a->local_client, a->remote_client);
    }
    // Done after the messages. An owner is not itself in the list of conflicts, so no message
    // refers to a mapping that is freed here.
    for (const Conflict& k : conflicts) {
        ywlist_del(&k.tppm->link);
        ywfw_free_tppm(k.tppm);
    }
}

// Adds the waiting entries of `from` unless one with the same `dst` is already waiting in `into`;
// duplicates within `from` fall away too, the first staying. `from` ends up with an empty list.
void mergeTmpTppms(ywfw_config* into, ywfw_config* from)
{
    std::unordered_set<std::string> dsts;
    // Stands in for a null `dst`, from which no std::string can be made: such entries count as
    // having the same destination.
    bool missingDst = false;
    for (ywlist_head* e = into->tmp_tppms.next; e != &into->tmp_tppms; e = e->next) {
        const ywfw_tmp_tppm* w = ywlist_entry(e, ywfw_tmp_tppm, link);
        if (w->dst == nullptr)
            missingDst = true;
        else
            dsts.insert(w->dst);
    }
    while (!ywlist_empty(&from->tmp_tppms)) {
        ywfw_tmp_tppm* w = ywlist_entry(from->tmp_tppms.next, ywfw_tmp_tppm, link);
        ywlist_del(&w->link);
        bool known = w->dst == nullptr ? missingDst : dsts.count(w->dst) != 0;
        if (known) {
            ywfw_free_tmp_tppm(w);
            continue;
        }
        if (w->dst == nullptr)
            missingDst = true;
        else
            dsts.insert(w->dst);
        // Added at the head, so the entries of `from` come out reversed and in front: 1, 2 joined
        // to 3 gives 2, 1, 3.
        ywlist_add_head(&w->link, &into->tmp_tppms);
    }
    // The routes are already merged at this point, so an entry from one file can now find its
    // route from the other.
    ywfw_apply_tmp_tppm(into);
}

// Index of a client in a sorted client array, or -1.
int findClient(const ywfw_throttle_group* g, const char* name)
{
    // The candidates are those from `lo` up to but not including `hi`. The array must be sorted
    // without regard to letter case, as finish() leaves it and as the removal in
    // mergeThrottleGroups keeps it.
    int lo = 0, hi = g->client_count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = strcasecmp(g->clients[mid], name);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// Moves the groups of `from` into `into`. A group of the same exact name is replaced as a whole,
// clients and rules; one of a new name takes its clients out of the groups that hold them so far.
void mergeThrottleGroups(ywfw_config* into, ywfw_config* from)
{
    while (!ywlist_empty(&from->throttle_groups)) {
        ywfw_throttle_group* g = ywlist_entry(from->throttle_groups.next, ywfw_throttle_group, link);
        ywlist_del(&g->link);
        ywfw_throttle_group* same = nullptr;
        for (ywlist_head* e = into->throttle_groups.next; e != &into->throttle_groups && same == nullptr; e = e->next) {
            ywfw_throttle_group* h = ywlist_entry(e, ywfw_throttle_group, link);
            if (strcmp(h->name, g->name) == 0)
                same = h;
        }
        if (same != nullptr) {
            ywlist_del(&same->link);
            ywfw_free_throttle_group(same);
        } else {
            for (int i = 0; i < g->client_count; ++i) {
                for (ywlist_head* e = into->throttle_groups.next; e != &into->throttle_groups; e = e->next) {
                    ywfw_throttle_group* h = ywlist_entry(e, ywfw_throttle_group, link);
                    int at;
                    // Repeated until nothing is found, since the search returns one match at a
                    // time.
                    while ((at = findClient(h, g->clients[i])) >= 0) {
                        free(h->clients[at]);
                        // Closes the gap and keeps the order, on which the next binary search
                        // depends. For the last client zero bytes are moved.
                        memmove(&h->clients[at], &h->clients[at + 1], sizeof(char*) * (h->client_count - at - 1));
                        --h->client_count;
                    }
                }
            }
        }
        ywlist_add_tail(&g->link, &into->throttle_groups);
    }
    // Losing clients to a new group may have left a group with none; such groups are removed, as
    // finish() does after reading a file.
    for (ywlist_head* e = into->throttle_groups.next; e != &into->throttle_groups;) {
        ywfw_throttle_group* h = ywlist_entry(e, ywfw_throttle_group, link);
        e = e->next;
        if (h->client_count == 0) {
            ywlist_del(&h->link);
            ywfw_free_throttle_group(h);
        }
    }
}

// Lets a list of the later record take the place of the earlier one as a whole, without mixing
// entries. An empty later list means that nothing was given, and the earlier one stays.
void replaceWhenGiven(ywlist_head* into, ywlist_head* from, void (*release)(ywlist_head*))
{
    if (ywlist_empty(from))
        return;
    release(into);
    // Move the whole ring over.
    into->next = from->next;
    into->prev = from->prev;
    // The first and last entries still point to the old head. Without these two lines a walk along
    // the new ring would not come back to its own head.
    into->next->prev = into;
    into->prev->next = into;
    // The old head must be empty, or freeing the later record would free the entries that have
    // just moved.
    ywlist_init(from);
}

void freeVpnRoutes(ywlist_head* list)
{
    ywfw_internal::freeRing(list, [](ywlist_head* e) { ywfw_free_vpnroute(ywlist_entry(e, ywfw_vpnroute, link)); });
}

// Copies the ranges into the other list; `from` keeps its entries, which go when its record is
// freed.
void addRanges(ywlist_head* into, const ywlist_head* from)
{
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (const ywlist_head* e = from->next; e != from; e = e->next) {
        const ywfw_port_range* r = ywlist_entry(e, const ywfw_port_range, link);
        ranges.emplace_back(r->low, r->high);
    }
    ywfw_internal::addPortRanges(into, ranges);
}

} // namespace

// Merges into `earlier` and returns it. Both records are taken over: `later` is freed at the end,
// and parts of it that live on are moved out and their pointers cleared first.
extern "C" ywfw_config* ywfw_merge_configs(ywfw_config* earlier, ywfw_config* later)
{
    // A null record stands for a file that is not there; the other one is returned unchanged.
    if (earlier == nullptr)
        return later;
    if (later == nullptr)
        return earlier;
    ywfw_log_msg(0, 0, 0, "", "Merging configs in one...");
    ywfw_config* e = earlier;
    ywfw_config* l = later;
    // Pairs a value with its flag through member pointers, so one loop serves the whole table. A
    // new on/off parameter with a flag needs a row below, or a later file could not override it.
    struct SetField {
        int8_t ywfw_config::*value;
        int8_t ywfw_config::*set;
    };
    static const SetField kFields[] = {
        {&ywfw_config::force_incoming_httpsa, &ywfw_config::force_incoming_httpsa_set},
        {&ywfw_config::force_incoming_https, &ywfw_config::force_incoming_https_set},
        {&ywfw_config::lockdown, &ywfw_config::lockdown_set},
        {&ywfw_config::bind_open_ports_only, &ywfw_config::bind_open_ports_only_set},
        {&ywfw_config::keep_history, &ywfw_config::keep_history_set},
        {&ywfw_config::whitelist_mode, &ywfw_config::whitelist_mode_set}};
    if (l->keepalive_interval_set) {
        e->keepalive_interval = l->keepalive_interval;
        e->keepalive_interval_set = 1;
    }
    // The flag decides and not the value: lockdown=0 in the later record overrides lockdown=1 in
    // the earlier one, while a record that does not mention it changes nothing.
    for (const SetField& f : kFields)
        if (l->*f.set) {
            e->*f.value = l->*f.value;
            e->*f.set = 1;
        }
    // Neither this interval nor the proxy port has a flag, so a value above 0 counts as given.
    if (l->tunnel_init_interval > 0)
        e->tunnel_init_interval = l->tunnel_init_interval;
    if (l->http_proxy_port > 0)
        e->http_proxy_port = l->http_proxy_port;
    // Once switched on in either record it stays on; a later proxy=0 does not turn it off.
    e->proxy = (e->proxy || l->proxy) ? 1 : 0;
    if (l->http_proxy_host != nullptr) {
        free(e->http_proxy_host);
        e->http_proxy_host = l->http_proxy_host;
        // The text has moved to the other record; a pointer left here would have it freed along
        // with the later record.
        l->http_proxy_host = nullptr;
    }
    // Replaced even when the later file has none.
    free(e->dynamic_tppm_iface);
    e->dynamic_tppm_iface = l->dynamic_tppm_iface;
    l->dynamic_tppm_iface = nullptr;
    // Port lists are united and not replaced: 443 in one file and 8443 in the other leave both
    // open to use.
    addRanges(&e->dynamic_tppm_ports, &l->dynamic_tppm_ports);
    addRanges(&e->tunnel_ports, &l->tunnel_ports);
    addRanges(&e->fallback_tunnel_ports, &l->fallback_tunnel_ports);
    addRanges(&e->data_ports, &l->data_ports);

    try {
        // Routes come first because mergeTmpTppms ends by looking up the merged routes. If memory
        // runs out in one of the three, the steps behind it are skipped, a message is logged, and
        // the merge goes on with the access rules.
        mergeRoutes(e, l);
        mergeTmpTppms(e, l);
        mergeThrottleGroups(e, l);
    } catch (const std::bad_alloc&) {
        ywfw_log_msg(0, 0, 1, "ywfw_merge_configs", "Memory allocation failed.");
    }

    struct AclPair {
        ywfw_acl_hash* ywfw_config::*table;
        int8_t ywfw_config::*clear;
    };
    static const AclPair kAcls[] = {{&ywfw_config::vpnrouter_whitelist, &ywfw_config::vpnrouter_whitelist_clear},
                                    {&ywfw_config::vpnrouter_blacklist, &ywfw_config::vpnrouter_blacklist_clear},
                                    {&ywfw_config::tppm_whitelist, &ywfw_config::tppm_whitelist_clear},
                                    {&ywfw_config::tppm_blacklist, &ywfw_config::tppm_blacklist_clear},
                                    {&ywfw_config::whitelist, &ywfw_config::whitelist_clear},
                                    {&ywfw_config::blacklist, &ywfw_config::blacklist_clear}};
    for (const AclPair& a : kAcls) {
        // With its clear flag set, the later table takes the place of the earlier one, even if it
        // is null. Otherwise the two are joined.
        if (l->*a.clear) {
            ywfw_free_acl_hash(e->*a.table);
            e->*a.table = l->*a.table;
            l->*a.table = nullptr;
        } else {
            ywfw_merge_acl_hashes(&(e->*a.table), &(l->*a.table));
        }
    }
    // These three lists are replaced as a whole when the later record has entries of the kind.
    replaceWhenGiven(&e->ip_whitelist, &l->ip_whitelist, ywfw_free_iplist);
    replaceWhenGiven(&e->ip_blacklist, &l->ip_blacklist, ywfw_free_iplist);
    replaceWhenGiven(&e->vpnroutes, &l->vpnroutes, freeVpnRoutes);
    ywfw_free_config(l);
    return e;
}

ywfw_config* ywfw_internal::readConfigFrom(const char* dir)
{
    if (dir == nullptr)
        return ywfw_get_default_config();
    // The order gives the precedence: files further right override or add to those before them.
    static const char* const kFiles[] = {"FwConfigInstall.txt", "FwConfig.txt", "FwConfigLocal.txt"};
    ywfw_config* read[3] = {nullptr, nullptr, nullptr};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        // No fixed limit: a cut path could name another file.
        std::string path;
        try {
            path = std::string(dir) + "/" + kFiles[i];
        } catch (const std::bad_alloc&) {
            for (ywfw_config* r : read)
                ywfw_free_config(r);
            return nullptr;
        }
        struct stat st;
        // Just a file that is known to be absent is skipped. For other errors of stat the reading
        // is tried all the same, and its failure then makes the whole call fail.
        if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
            continue;
        any = true;
        read[i] = ywfw_read_config_file(path.c_str());
        // A file that is present but cannot be read gives null for the whole call, so the caller
        // does not get a configuration that silently lacks one of its files.
        if (read[i] == nullptr) {
            for (ywfw_config* r : read)
                ywfw_free_config(r);
            return nullptr;
        }
    }
    if (!any)
        return ywfw_get_default_config();
    // Merged from left to right. Absent files are null here, which the merge passes over: with
    // just the second file present, that record comes back as it was read.
    return ywfw_merge_configs(ywfw_merge_configs(read[0], read[1]), read[2]);
}

// Null from here means that a file that is present could not be read or that memory ran out; a
// directory without the three files gives the initial record.
extern "C" ywfw_config* ywfw_read_config(void) { return ywfw_internal::readConfigFrom(ywfw_get_config_dir()); }
