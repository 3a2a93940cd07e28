// Value syntaxes of the firewall configuration, its string hash tables and its access rules.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <utility>
#include <vector>

#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

namespace {

bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

void freeRangeEntries(ywlist_head* list)
{
    ywfw_internal::freeRing(list, [](ywlist_head* e) { free(ywlist_entry(e, ywfw_port_range, link)); });
}

} // namespace

// The copy comes from strdup, so whoever takes it releases it with free. Null comes back both for
// null text and when memory runs out.
char* ywfw_internal::copyText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Cuts the text in place: the comma becomes a terminator and the cursor moves past it. For
// "80,443" the first call returns "80" and leaves the cursor on "443"; the second returns "443"
// and leaves it on the final terminator. A loop that stops there gets no extra item from a
// trailing comma. *cursor must not be null.
char* ywfw_internal::nextItem(char** cursor)
{
    char* item = *cursor;
    char* comma = strchr(item, ',');
    if (comma != nullptr) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = item + strlen(item);
    }
    return item;
}

void ywfw_internal::freeRing(ywlist_head* list, void (*release)(ywlist_head*))
{
    while (!ywlist_empty(list)) {
        // Unlinked before the release, because the release frees the memory that holds the link.
        // The next entry is read from the list head again, so the ring ends up empty and can be
        // refilled.
        ywlist_head* e = list->next;
        ywlist_del(e);
        release(e);
    }
}

// Returns the next blank-separated word by writing a terminator over the blank behind it, so the
// line must be writable and must outlive the token. With "acl clnt=x" it returns "acl" and leaves
// the cursor on "clnt=x". Null means that no word is left.
extern "C" char* ywfw_extract_token(char** cursor)
{
    char* p = *cursor;
    if (p == nullptr || *p == '\0')
        return nullptr;
    while (*p != '\0' && isBlank(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    char* token = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    // At the end of the text the cursor stays on the terminator instead of stepping over it;
    // otherwise the next call would read past the buffer.
    if (*p != '\0') {
        *p = '\0';
        *cursor = p + 1;
    } else {
        *cursor = p;
    }
    return token;
}

namespace {

char* trimmed(char* text)
{
    while (*text != '\0' && isBlank(*text))
        ++text;
    size_t n = strlen(text);
    while (n > 0 && isBlank(text[n - 1]))
        text[--n] = '\0';
    return text;
}

} // namespace

// Splits at the first '=', so "a=b=c" gives "a" and "b=c". Both results are trimmed and point into
// text, which is modified. On failure it returns 0 without setting name or value, so the caller
// must not read them.
extern "C" int ywfw_parse_name_value(char* text, char** name, char** value)
{
    char* eq = text != nullptr ? strchr(text, '=') : nullptr;
    if (eq == nullptr) {
        ywfw_log_msg(0, 0, 1, "ywfw_parse_name_value",
                     "Unexpected token \"%s\". Must be in \"name=value\" format", text != nullptr ? text : "");
        return 0;
    }
    *eq = '\0';
    *name = trimmed(text);
    *value = trimmed(eq + 1);
    return 1;
}

// Returns -1 for null text and for a number directly followed by something other than a blank, but
// also for the number -1 itself. What follows a blank is ignored: "12 x" gives 12, "12x" gives -1.
extern "C" int parse_int(const char* text)
{
    if (text == nullptr)
        return -1;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (*end != '\0' && !isBlank(*end))
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

// Accepts a lone number or three in the form "10/20/30%". A lone number sets only *a, so b and c
// keep what the caller put there; a failed parse may already have changed some of them. Base 0
// also takes hexadecimal, so "0x10" is 16.
extern "C" int ywfw_parse_throt_rate(const char* text, int* a, int* b, int* c)
{
    char* end = nullptr;
    *a = static_cast<int>(strtol(text, &end, 0));
    if (*end == '\0')
        return 1;
    if (*end != '/')
        return 0;
    *b = static_cast<int>(strtol(end + 1, &end, 0));
    if (*end != '/')
        return 0;
    *c = static_cast<int>(strtol(end + 1, &end, 0));
    return *end == '%' ? 1 : 0;
}

extern "C" void ywfw_add_port_range(ywlist_head* list, int low, int high)
{
    // Allocated first, so that a failure leaves the list as it was.
    ywfw_port_range* range = static_cast<ywfw_port_range*>(calloc(1, sizeof(ywfw_port_range)));
    if (range == nullptr) {
        ywfw_log_msg(0, 0, 1, "ywfw_add_port_range", "Memory allocation failed.");
        return;
    }
    // A range past the last one (a list read in ascending order) goes to the end at once.
    if (!ywlist_empty(list)) {
        // The ring's last entry holds the highest range. The - 1 sends adjacent ranges to the
        // merge below: with 80-90 last, a low of 91 is merged and a low of 92 is appended. The
        // 64-bit arithmetic keeps the subtraction from overflowing.
        const ywfw_port_range* last = ywlist_entry(list->prev, ywfw_port_range, link);
        if (static_cast<int64_t>(last->high) < static_cast<int64_t>(low) - 1) {
            range->low = low;
            range->high = high;
            ywlist_add_tail(&range->link, list);
            return;
        }
    }
    // Skips the entries wholly below the new range, absorbs each one that overlaps or adjoins it,
    // and stops at the first one wholly above. Adding 91-99 to 80-90 and 100-110 absorbs both and
    // leaves the single range 80-110.
    ywlist_head* e = list->next;
    while (e != list) {
        ywfw_port_range* r = ywlist_entry(e, ywfw_port_range, link);
        ywlist_head* next = e->next;
        if (static_cast<int64_t>(r->high) < static_cast<int64_t>(low) - 1) {
            e = next;
            continue;
        }
        if (static_cast<int64_t>(r->low) > static_cast<int64_t>(high) + 1)
            break;
        if (r->low < low)
            low = r->low;
        if (r->high > high)
            high = r->high;
        ywlist_del(e);
        free(r);
        e = next;
    }
    range->low = low;
    range->high = high;
    // Here e is the first entry above the widened range, or the list head if there is none, so
    // inserting before it keeps the ascending order.
    ywlist_add_before(&range->link, e);
}

void ywfw_internal::addPortRanges(ywlist_head* list, std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    if (ranges.empty())
        return;
    if (ranges.size() == 1) {
        ywfw_add_port_range(list, ranges[0].first, ranges[0].second);
        return;
    }
    // The list is kept sorted and merged, so the union of both, sorted and merged, is what one
    // insert after another would give; worked out once instead of a walk per insert.
    std::sort(ranges.begin(), ranges.end());
    std::vector<ywfw_port_range*> nodes;
    for (ywlist_head* e = list->next; e != list; e = e->next)
        nodes.push_back(ywlist_entry(e, ywfw_port_range, link));
    std::vector<std::pair<int32_t, int32_t>> merged;
    merged.reserve(nodes.size() + ranges.size());
    // Needs its ranges in ascending order of low, since it compares only with the last merged one.
    // After 80-90, 91-95 widens that to 80-95, 85-86 changes nothing and 97-99 starts a new range.
    auto take = [&merged](int32_t low, int32_t high) {
        if (!merged.empty() && static_cast<int64_t>(low) <= static_cast<int64_t>(merged.back().second) + 1) {
            if (high > merged.back().second)
                merged.back().second = high;
            return;
        }
        merged.emplace_back(low, high);
    };
    size_t i = 0, j = 0;
    while (i < nodes.size() || j < ranges.size()) {
        if (j == ranges.size() || (i < nodes.size() && nodes[i]->low <= ranges[j].first)) {
            take(nodes[i]->low, nodes[i]->high);
            ++i;
        } else {
            take(ranges[j].first, ranges[j].second);
            ++j;
        }
    }
    // The nodes it needs beyond the list's own first, so that a failure leaves the list as it was.
    std::vector<ywfw_port_range*> extra;
    for (size_t k = nodes.size(); k < merged.size(); ++k) {
        ywfw_port_range* range = static_cast<ywfw_port_range*>(calloc(1, sizeof(ywfw_port_range)));
        if (range == nullptr) {
            for (ywfw_port_range* r : extra)
                free(r);
            ywfw_log_msg(0, 0, 1, "ywfw_add_port_range", "Memory allocation failed.");
            return;
        }
        extra.push_back(range);
    }
    // Nothing can fail from here on. The nodes are only unlinked, not freed, then refilled in
    // order, with the extra ones used once they run out.
    for (ywfw_port_range* r : nodes)
        ywlist_del(&r->link);
    for (size_t k = 0; k < merged.size(); ++k) {
        ywfw_port_range* r = k < nodes.size() ? nodes[k] : extra[k - nodes.size()];
        r->low = merged[k].first;
        r->high = merged[k].second;
        ywlist_add_tail(&r->link, list);
    }
    // Joined ranges can need fewer nodes than the list had; those left over are already unlinked
    // and only have to be freed.
    for (size_t k = merged.size(); k < nodes.size(); ++k)
        free(nodes[k]);
}

// Takes items such as "80,8000-8010" and rewrites the text while splitting it. An invalid item,
// for example the reversed 90-80, is logged and skipped while the others still count. The ranges
// are collected first and added to the list together.
extern "C" void ywfw_parse_port_range(char* text, ywlist_head* list)
{
    if (text == nullptr)
        return;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    char* p = text;
    while (*p != '\0') {
        while (*p != '\0' && isBlank(*p))
            ++p;
        char* item = ywfw_internal::nextItem(&p);
        if (strcasecmp(item, "@svcports@") == 0) {
            ranges.emplace_back(YWFW_SVCPORTS_PORT, YWFW_SVCPORTS_PORT);
            continue;
        }
        char* end = nullptr;
        int32_t n = static_cast<int32_t>(strtol(item, &end, 10));
        bool valid = false;
        if (n >= 0) {
            if (*end == '-') {
                int32_t m = static_cast<int32_t>(strtol(end + 1, &end, 10));
                if (m >= 0 && (*end == '\0' || isBlank(*end)) && n <= m) {
                    ranges.emplace_back(n, m);
                    valid = true;
                }
            } else if (*end == '\0' || isBlank(*end)) {
                ranges.emplace_back(n, n);
                valid = true;
            }
        }
        if (!valid)
            ywfw_log_msg(0, 0, 1, "ywfw_parse_port_range", "Invalid port range \"%s\" ignored", item);
    }
    ywfw_internal::addPortRanges(list, ranges);
}

extern "C" void ywfw_parse_iplist_line(char* line, ywlist_head* list)
{
    char* cursor = line;
    while (cursor != nullptr && *cursor != '\0') {
        char* token = ywfw_extract_token(&cursor);
        if (token == nullptr)
            break;
        // Each entry owns a copy, because the token points into the caller's line. If memory runs
        // out, the entries appended so far stay in the list.
        ywfw_iplist* entry = static_cast<ywfw_iplist*>(calloc(1, sizeof(ywfw_iplist)));
        char* text = entry != nullptr ? strdup(token) : nullptr;
        if (text == nullptr) {
            free(entry);
            ywfw_log_msg(0, 0, 1, "ywfw_parse_iplist_line", "Memory allocation failed.");
            return;
        }
        entry->text = text;
        ywlist_add_tail(&entry->link, list);
    }
}

extern "C" int ywfw_cname_cmp(const void* a, const void* b)
{
    return strcasecmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// The elements compared are pointers to routes, as a sort over a pointer array passes them, hence
// the double indirection. Remote clients decide first, local clients break ties, and case is
// ignored in both.
extern "C" int ywfw_route_cmp(const void* a, const void* b)
{
    const ywfw_route* x = *static_cast<ywfw_route* const*>(a);
    const ywfw_route* y = *static_cast<ywfw_route* const*>(b);
    int c = strcasecmp(x->remote_client, y->remote_client);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return strcasecmp(x->local_client, y->local_client);
}

// Folds A-Z to lower case, so names that differ only in ASCII case share a hash: "a" and "A" both
// give 5381 * 33 + 66 = 177639. Unsigned arithmetic wraps at 32 bits. Null text hashes to the
// start value.
extern "C" uint32_t ywfw_get_string_hash(const char* text)
{
    uint32_t h = 5381;
    if (text == nullptr)
        return h;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        uint32_t c = *p;
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        h = h * 33u + (c - 31u);
    }
    return h;
}

extern "C" ywlist_head* ywfw_get_string_bucket(ywfw_hash_table* table, const char* text)
{
    // The multiplication spreads the hash into the high bits and the shift keeps the top 15, so
    // the index runs from 0 to 32767 and the table must have that many buckets.
    uint32_t index = (ywfw_get_string_hash(text) * 2654435769u) >> 17;
    return &table->buckets[index];
}

namespace {

// A few freed tables (as many as reading the three files takes) are kept for the next reading:
// the firewall client reads its configuration again and again, and a 512 KiB table given back
// to the system costs its page faults anew each time. Slots are taken and filled atomically (no
// lock, so a fork cannot leave one held).
const int kKeptTables = 12;
std::atomic<ywfw_hash_table*> g_keptTables[kKeptTables];

} // namespace

// The buckets are not looked at, so their entries must have been freed or moved out before. The
// exchange succeeds only on an empty slot, which keeps two threads from filling the same one.
void ywfw_internal::releaseHashTable(ywfw_hash_table* table)
{
    if (table == nullptr)
        return;
    for (std::atomic<ywfw_hash_table*>& slot : g_keptTables) {
        ywfw_hash_table* expected = nullptr;
        if (slot.compare_exchange_strong(expected, table))
            return;
    }
    free(table);
}

extern "C" ywfw_hash_table* create_hash_table(ywfw_hash_table** table)
{
    if (*table != nullptr)
        return *table;
    ywfw_hash_table* t = nullptr;
    for (int i = 0; i < kKeptTables && t == nullptr; ++i)
        t = g_keptTables[i].exchange(nullptr);
    if (t == nullptr)
        t = static_cast<ywfw_hash_table*>(malloc(sizeof(ywfw_hash_table)));
    if (t == nullptr) {
        ywfw_log_msg(0, 0, 1, "create_hash_table", "Out of memory while allocating a hash table");
        return nullptr;
    }
    // Needed for both sources: malloc leaves the memory unset, and a kept table still holds the
    // links of its former use.
    for (ywlist_head& b : t->buckets)
        ywlist_init(&b);
    *table = t;
    return t;
}

// Access rules ------------------------------------------------------------------------------

extern "C" void ywfw_free_acl(ywfw_acl* rule)
{
    if (rule == nullptr)
        return;
    free(rule->clnt);
    free(rule->dst);
    freeRangeEntries(&rule->ports);
    free(rule);
}

extern "C" void ywfw_hash_acl(ywfw_acl_hash* table, ywfw_acl* rule)
{
    // rule->clnt must not be null. The hash ignores case but strcmp does not, so a bucket can hold
    // "abc" beside "ABC"; the order keeps the rules of one exact client together, in the order
    // they were filed.
    ywlist_head* bucket = ywfw_get_string_bucket(table, rule->clnt);
    // From the back: behind the last rule whose client does not sort after the new one, so that
    // filing many rules of one client stays cheap.
    ywlist_head* e = bucket->prev;
    while (e != bucket && strcmp(ywlist_entry(e, ywfw_acl, link)->clnt, rule->clnt) > 0)
        e = e->prev;
    ywlist_insert_between(&rule->link, e, e->next);
}

extern "C" void ywfw_free_acl_hash(ywfw_acl_hash* table)
{
    if (table == nullptr)
        return;
    for (ywlist_head& b : table->buckets)
        ywfw_internal::freeRing(&b, [](ywlist_head* e) { ywfw_free_acl(ywlist_entry(e, ywfw_acl, link)); });
    ywfw_internal::releaseHashTable(table);
}

// Moves the rules without copying them. An absent target simply takes over the whole table;
// otherwise each rule is filed again, landing behind the target's rules for the same client. *from
// ends up null either way, which leaves one table to free.
extern "C" void ywfw_merge_acl_hashes(ywfw_acl_hash** into, ywfw_acl_hash** from)
{
    if (*into == nullptr) {
        *into = *from;
        *from = nullptr;
        return;
    }
    if (*from == nullptr)
        return;
    for (ywlist_head& b : (*from)->buckets) {
        while (!ywlist_empty(&b)) {
            ywlist_head* e = b.next;
            ywlist_del(e);
            ywfw_hash_acl(*into, ywlist_entry(e, ywfw_acl, link));
        }
    }
    ywfw_internal::releaseHashTable(*from);
    *from = nullptr;
}

// Handles "clear" or a rule such as "acl clnt=x ports=80,443". Blanks separate the fields, so a
// value cannot contain any. A repeated clnt replaces the earlier one, while repeated ports add up.
// The line is modified.
extern "C" void ywfw_parse_acl_line(char* line, ywfw_acl_hash** table, int8_t* clear_flag, const char* section,
                                    int allow_users, int allow_dst)
{
    static const char kFn[] = "ywfw_parse_acl_line";
    if (line == nullptr || table == nullptr)
        return;
    char* cursor = line;
    char* first = ywfw_extract_token(&cursor);
    if (first == nullptr)
        return;
    if (strcmp(first, "clear") == 0) {
        if (clear_flag != nullptr)
            *clear_flag = 1;
        return;
    }
    if (strcmp(first, "acl") != 0) {
        ywfw_log_msg(0, 0, 1, kFn, "Unrecognized token \"%s\" in %s: must be \"acl\"", first, section);
        return;
    }
    ywfw_acl* rule = static_cast<ywfw_acl*>(calloc(1, sizeof(ywfw_acl)));
    if (rule == nullptr) {
        ywfw_log_msg(0, 0, 1, kFn, "Memory allocation failed.");
        return;
    }
    ywlist_init(&rule->ports);
    ywlist_init(&rule->link);
    bool failed = false;
    while (*cursor != '\0' && !failed) {
        char* token = ywfw_extract_token(&cursor);
        if (token == nullptr)
            break;
        char *name, *value;
        if (!ywfw_parse_name_value(token, &name, &value))
            continue;
        if (strcmp(name, "clnt") == 0) {
            char* copy = strdup(value);
            failed = copy == nullptr;
            if (!failed) {
                free(rule->clnt);
                rule->clnt = copy;
            }
        } else if (strcmp(name, "user") == 0) {
            if (!allow_users)
                ywfw_log_msg(0, 0, 0, kFn, "User entries are not allowed in %s.", section);
            else
                rule->user = atoi(value);
        } else if (strcmp(name, "usergrp") == 0) {
            if (!allow_users)
                ywfw_log_msg(0, 0, 0, kFn, "User group entries are not allowed in %s.", section);
            else
                rule->usergrp = atoi(value);
        } else if (strcmp(name, "dst") == 0) {
            // Tested before allow_dst, so "@self@" is accepted even in sections that refuse
            // destinations; it leaves rule->dst as it is.
            if (strcmp(value, "@self@") == 0)
                continue;
            if (!allow_dst) {
                ywfw_log_msg(0, 0, 0, kFn, "Destination host entries are not allowed in %s.", section);
                continue;
            }
            char* copy = strdup(value);
            failed = copy == nullptr;
            if (!failed) {
                free(rule->dst);
                rule->dst = copy;
            }
        } else if (strcmp(name, "ports") == 0) {
            ywfw_parse_port_range(value, &rule->ports);
        }
    }
    if (failed) {
        ywfw_log_msg(0, 0, 1, kFn, "Memory allocation failed.");
        ywfw_free_acl(rule);
        return;
    }
    if (rule->clnt == nullptr || ywlist_empty(&rule->ports)) {
        ywfw_log_msg(0, 0, 1, kFn, "Incomplete ACL rule in %s: no client GUID and/or destination ports", section);
        ywfw_free_acl(rule);
        return;
    }
    // The table is created only once a complete rule exists, so rejected lines never allocate one.
    // After the filing below, the table owns the rule.
    if (create_hash_table(table) == nullptr) {
        ywfw_free_acl(rule);
        return;
    }
    ywfw_hash_acl(*table, rule);
}

// Port-range lists and IP lists are released here too, beside their parsers.
extern "C" void ywfw_free_port_range_list(ywlist_head* list)
{
    if (list != nullptr)
        freeRangeEntries(list);
}

extern "C" void ywfw_free_iplist(ywlist_head* list)
{
    // Only the entries and their texts are freed; the head stays with the caller as an empty list.
    if (list == nullptr)
        return;
    ywfw_internal::freeRing(list, [](ywlist_head* e) {
        ywfw_iplist* entry = ywlist_entry(e, ywfw_iplist, link);
        free(entry->text);
        free(entry);
    });
}
