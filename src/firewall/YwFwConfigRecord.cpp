// The firewall configuration record, its release functions and the [outgoing] route lines.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

using ywfw_internal::copyText;

namespace {

using ywfw_internal::freeRing;

// Turns a zeroed route into one with its defaults. The list heads have to be initialised here
// because a zeroed head is not a valid ring, and remote_link and guid_link start as rings of their
// own because refileRoutes unlinks them before it has ever filed the route.
void initRoute(ywfw_route* r)
{
    // The same value that applyRouteKey stores for an encryption setting starting with neither
    // "lo" nor "hi".
    r->encryption = 1;
    r->streams = 1;
    ywlist_init(&r->extraports);
    ywlist_init(&r->portmap);
    ywlist_init(&r->tppms);
    ywlist_init(&r->link);
    ywlist_init(&r->remote_link);
    ywlist_init(&r->guid_link);
}

} // namespace

// Builds an empty record with its defaults, or returns nullptr when memory runs out. The caller
// owns the result and gives it back through ywfw_free_config.
ywfw_config* ywfw_internal::newConfig()
{
    // Zeroing matters beyond the defaults: ywfw_free_config can run on a half-built record because
    // members not yet filled in are null.
    ywfw_config* c = static_cast<ywfw_config*>(calloc(1, sizeof(ywfw_config)));
    if (c == nullptr) {
        ywfw_log_msg(0, 0, 1, "ywfw_read_config_file", "Memory allocation failed.");
        return nullptr;
    }
    c->keepalive_interval = 300;
    c->tunnel_init_interval = -1;
    c->lockdown = 1;
    c->keep_history = 1;
    // The lists must be valid rings before the hash tables are created, since a failure there
    // calls ywfw_free_config, which walks them.
    for (ywlist_head* l : {&c->dynamic_tppm_ports, &c->tunnel_ports, &c->fallback_tunnel_ports, &c->data_ports,
                           &c->routes, &c->throttle_groups, &c->ip_whitelist, &c->ip_blacklist, &c->vpnroutes,
                           &c->tmp_tppms})
        ywlist_init(l);
    if (create_hash_table(&c->routes_by_remote) == nullptr || create_hash_table(&c->routes_by_guid) == nullptr) {
        ywfw_free_config(c);
        return nullptr;
    }
    return c;
}

// Frees the entry without unlinking it, so it must already be out of its ring, or the whole ring
// must be on its way out.
extern "C" void ywfw_free_tppm(ywfw_tppm* tppm)
{
    if (tppm == nullptr)
        return;
    free(tppm->local_host);
    free(tppm->remote_host);
    free(tppm);
}

// Releases the route and all it owns, but leaves link, remote_link and guid_link alone. A route
// that has been filed must first be taken out of those three rings, as dropRoute and
// ywfw_free_config do; one fresh from ywfw_parse_route can be passed directly.
extern "C" void ywfw_free_route(ywfw_route* r)
{
    if (r == nullptr)
        return;
    free(r->local_client);
    free(r->remote_client);
    free(r->remote_guid);
    free(r->local_iface);
    free(r->remote_host);
    free(r->proxy);
    // The lists in the route hold entries allocated one by one, so they have to be emptied before
    // the route that contains their heads is freed.
    ywfw_free_port_range_list(&r->extraports);
    freeRing(&r->portmap, [](ywlist_head* e) { free(ywlist_entry(e, ywfw_portmap, link)); });
    freeRing(&r->tppms, [](ywlist_head* e) { ywfw_free_tppm(ywlist_entry(e, ywfw_tppm, link)); });
    free(r);
}

extern "C" void ywfw_free_vpnroute(ywfw_vpnroute* v)
{
    if (v == nullptr)
        return;
    free(v->pattern);
    free(v->via);
    free(v);
}

extern "C" void ywfw_free_tmp_tppm(ywfw_tmp_tppm* t)
{
    if (t == nullptr)
        return;
    free(t->src);
    free(t->dst);
    free(t->via);
    free(t);
}

// Does not unlink the group. The days are part of the group itself, so only their rule arrays are
// freed one by one.
extern "C" void ywfw_free_throttle_group(ywfw_throttle_group* g)
{
    if (g == nullptr)
        return;
    for (ywfw_throttle_day& d : g->days)
        free(d.rules);
    // Goes by client_count, not client_capacity: only slots below the count hold names. A group
    // whose clients array was never allocated has count 0 and skips the loop.
    for (int i = 0; i < g->client_count; ++i)
        free(g->clients[i]);
    free(g->clients);
    free(g->name);
    free(g);
}

extern "C" void ywfw_free_24_7_throttle_group(ywfw_throttle_group* g) { ywfw_free_throttle_group(g); }

// Makes a group for client "*" with one rule on each day, built from the two rates. Negative rates
// become 0: first = -1 and second = 500 store 0 and 500. The caller owns the group, which is not
// yet in any list.
extern "C" ywfw_throttle_group* ywfw_create_24_7_throttle_group(int first, int second)
{
    ywfw_throttle_group* g = static_cast<ywfw_throttle_group*>(calloc(1, sizeof(ywfw_throttle_group)));
    if (g == nullptr)
        return nullptr;
    ywlist_init(&g->link);
    g->name = strdup("24_7_override");
    g->clients = static_cast<char**>(calloc(1, sizeof(char*)));
    // The count is raised only once the array exists, so ywfw_free_throttle_group never indexes a
    // null array.
    if (g->clients != nullptr) {
        g->clients[0] = strdup("*");
        g->client_count = 1;
        g->client_capacity = 1;
    }
    for (ywfw_throttle_day& d : g->days) {
        d.rules = static_cast<ywfw_throttle_rule*>(calloc(1, sizeof(ywfw_throttle_rule)));
        // A day whose rule could not be allocated keeps count 0 from calloc, and the other days
        // are still filled in.
        if (d.rules == nullptr)
            continue;
        d.count = 1;
        d.capacity = 1;
        d.rules[0].rate1.first = first < 0 ? 0 : first;
        d.rules[0].rate2.first = second < 0 ? 0 : second;
    }
    return g;
}

// Releases a record in any state that newConfig can leave it in, including one whose tables were
// not created. Routes go before the hash tables because each filed route is linked into buckets of
// both.
extern "C" void ywfw_free_config(ywfw_config* c)
{
    if (c == nullptr)
        return;
    free(c->http_proxy_host);
    free(c->dynamic_tppm_iface);
    ywfw_free_port_range_list(&c->dynamic_tppm_ports);
    ywfw_free_port_range_list(&c->tunnel_ports);
    ywfw_free_port_range_list(&c->fallback_tunnel_ports);
    ywfw_free_port_range_list(&c->data_ports);
    // Done by hand instead of through freeRing because a route sits in up to three rings.
    // Unlinking all three keeps the buckets free of pointers to released routes while the
    // remaining ones are taken out.
    while (!ywlist_empty(&c->routes)) {
        ywfw_route* r = ywlist_entry(c->routes.next, ywfw_route, link);
        ywlist_del(&r->link);
        ywlist_del(&r->remote_link);
        ywlist_del(&r->guid_link);
        ywfw_free_route(r);
    }
    freeRing(&c->throttle_groups,
             [](ywlist_head* e) { ywfw_free_throttle_group(ywlist_entry(e, ywfw_throttle_group, link)); });
    // By now no route is left in the buckets, so the tables can go without touching route memory.
    ywfw_internal::releaseHashTable(c->routes_by_remote);
    ywfw_internal::releaseHashTable(c->routes_by_guid);
    freeRing(&c->vpnroutes, [](ywlist_head* e) { ywfw_free_vpnroute(ywlist_entry(e, ywfw_vpnroute, link)); });
    ywfw_free_acl_hash(c->vpnrouter_whitelist);
    ywfw_free_acl_hash(c->vpnrouter_blacklist);
    ywfw_free_acl_hash(c->tppm_whitelist);
    ywfw_free_acl_hash(c->tppm_blacklist);
    ywfw_free_acl_hash(c->whitelist);
    ywfw_free_acl_hash(c->blacklist);
    ywfw_free_iplist(&c->ip_whitelist);
    ywfw_free_iplist(&c->ip_blacklist);
    freeRing(&c->tmp_tppms, [](ywlist_head* e) { ywfw_free_tmp_tppm(ywlist_entry(e, ywfw_tmp_tppm, link)); });
    free(c);
}

// Route lines ------------------------------------------------------------------------------

namespace {

// Whether the whole value of a number that parse_int takes, not only its low 32 bits, is no
// more than the highest port (65535); a number too large for any type is past it too.
bool isPortNumber(const char* text)
{
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise make a good number look too large.
    errno = 0;
    const long long n = strtoll(text, nullptr, 10);
    // "4294967376" is 2^32 + 80, so its low 32 bits read 80, yet the full value fails here.
    // Negative numbers and text without digits (which gives 0) pass, so callers test the sign of
    // the parse_int result separately.
    return !(errno == ERANGE && n > 0) && n <= 65535;
}

const char kRouteFn[] = "ywfw_parse_route";

// The cast is needed because isspace is undefined for negative values other than EOF, which a
// plain char above 127 can become.
bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// A whole decimal number of digits only, at least 1; false otherwise.
bool wholePort(const char* text, int32_t* out)
{
    if (text == nullptr || *text == '\0')
        return false;
    // A 64-bit sum checked after every digit cannot overflow, however long the text is:
    // "2147483648" is refused at its last digit. Leading zeros are fine, so "0080" gives 80.
    int64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX)
            return false;
    }
    // Refuses "0" and "000". *out is written only on success, so the caller's variable is
    // untouched after a refusal.
    if (v < 1)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Each item of a comma-separated value (in place).
template <typename F> void forEachItem(char* text, F each)
{
    // nextItem moves p past the item it returns, which is what ends the loop. An empty value makes
    // no call at all.
    char* p = text;
    while (*p != '\0')
        each(ywfw_internal::nextItem(&p));
}

// Replaces *slot with a copy of value; false when memory runs out.
bool setText(char** slot, const char* value)
{
    // The copy is made before the old text is freed, so a failed allocation leaves the slot with
    // its previous value, still owned by the route.
    char* copy = strdup(value);
    if (copy == nullptr)
        return false;
    free(*slot);
    *slot = copy;
    return true;
}

// Looks at the first character only: "1", "yes" and "Y" count as yes, while "true", "no" and an
// empty value do not.
bool yesValue(const char* v) { return v[0] == '1' || v[0] == 'y' || v[0] == 'Y'; }

// Moves the entries of `pending` (in the order they came) into the ring `list`, kept in
// ascending order of `key`, where an entry whose key is already there (or came earlier) is
// dropped through `release`: what one insert after another gives, with one sort instead of a
// walk of the list per entry.
template <typename Key, typename Release> void mergeByKey(ywlist_head* list, ywlist_head* pending, Key key, Release release)
{
    // Example: with 80 and 443 in the list and 100, 80, 100 pending, the sorted order is 80, 100,
    // 100. The 80 is released because the list has it, the first 100 goes in before 443, and the
    // second 100 is released.
    std::vector<ywlist_head*> items;
    for (ywlist_head* e = pending->next; e != pending; e = e->next)
        items.push_back(e);
    // The entries are about to be relinked or released, so the pending head must stop pointing at
    // them. From here on only the vector knows them.
    ywlist_init(pending);
    // Stability decides which duplicate survives: among equal keys the one that came first is
    // handled first and is kept.
    std::stable_sort(items.begin(), items.end(), [&](const ywlist_head* a, const ywlist_head* b) { return key(a) < key(b); });
    // Never moves backwards. That is enough because both the list and the sorted items ascend, so
    // the merge walks the list once.
    ywlist_head* at = list->next;
    bool havePrevious = false;
    int32_t previous = 0;
    for (ywlist_head* e : items) {
        const int32_t k = key(e);
        // The check against the list below cannot catch this case: a new entry is put in before
        // `at`, so its twin would only be compared with the entry after it.
        if (havePrevious && previous == k) {
            release(e);
            continue;
        }
        havePrevious = true;
        previous = k;
        while (at != list && key(at) < k)
            at = at->next;
        if (at != list && key(at) == k) {
            release(e);
            continue;
        }
        // When `at` has reached the list head, adding before it appends to the end of the ring.
        ywlist_add_before(e, at);
    }
}

// A valid pair goes to the end of `pending`, for mergeByKey.
bool addPortmap(ywfw_route* r, char* item, ywlist_head* pending)
{
    char* end = nullptr;
    long a = strtol(item, &end, 10);
    // `end != item` rejects text without a number, since strtol would give 0 for it, and the colon
    // must follow the first number directly.
    bool ok = end != item && a >= 1 && a <= INT32_MAX && *end == ':';
    long b = 0;
    if (ok) {
        char* second = end + 1;
        b = strtol(second, &end, 10);
        // Text after the second number is allowed only behind a blank: "80:8080 x" is read as 80
        // and 8080, while "80:8080x" is refused.
        ok = end != second && b >= 1 && b <= INT32_MAX && (*end == '\0' || isBlank(*end));
    }
    if (!ok) {
        ywfw_log_msg(0, 0, 1, kRouteFn,
                     "Invalid port pair \"%s\" of route %s=>%s ignored: two port numbers must be separated with a colon",
                     item, r->local_client, r->remote_client);
        return true;
    }
    ywfw_portmap* m = static_cast<ywfw_portmap*>(calloc(1, sizeof(ywfw_portmap)));
    if (m == nullptr)
        return false;
    m->first_port = static_cast<int32_t>(a);
    m->second_port = static_cast<int32_t>(b);
    ywlist_add_tail(&m->link, pending);
    return true;
}

// A valid item goes to the end of `pending`, for mergeByKey.
bool addTppm(ywfw_route* r, char* item, ywlist_head* pending)
{
    char* parts[4] = {item, nullptr, nullptr, nullptr};
    int n = 1;
    // Splits at the first three colons by overwriting them. Further colons stay in the last part,
    // so "a:1:b:2:3" ends with "2:3", which wholePort then refuses as a remote port.
    for (char* p = item; *p != '\0' && n < 4; ++p) {
        if (*p == ':') {
            *p = '\0';
            parts[n++] = p + 1;
        }
    }
    if (n == 1) {
        ywfw_log_msg(0, 0, 1, kRouteFn,
                     "Invalid 3rd party port pair \"%s\" of route %s=>%s ignored: two port numbers must be separated "
                     "with a colon",
                     item, r->local_client, r->remote_client);
        return true;
    }
    const char *lhost = nullptr, *lport, *rhost = nullptr, *rport;
    int32_t probe;
    if (n == 2) {
        lport = parts[0];
        rport = parts[1];
    } else if (n == 3) {
        // With three parts the host may be on either side, and a numeric first part decides.
        // "8080:srv:80" is local port 8080 to srv port 80; "lan:8080:80" is local host lan, port
        // 8080, to remote port 80. The probed value is dropped, as the port is parsed again below.
        if (wholePort(parts[0], &probe)) {
            lport = parts[0];
            rhost = parts[1];
        } else {
            lhost = parts[0];
            lport = parts[1];
        }
        rport = parts[2];
    } else {
        lhost = parts[0];
        lport = parts[1];
        rhost = parts[2];
        rport = parts[3];
    }
    int32_t local, remote;
    if (!wholePort(lport, &local)) {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid third party local port \"%s\" in route %s=>%s ignored", lport,
                     r->local_client, r->remote_client);
        return true;
    }
    if (!wholePort(rport, &remote)) {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid third party remote port \"%s\" in route %s=>%s ignored", rport,
                     r->local_client, r->remote_client);
        return true;
    }
    ywfw_tppm* t = static_cast<ywfw_tppm*>(calloc(1, sizeof(ywfw_tppm)));
    if (t == nullptr)
        return false;
    t->local_port = local;
    t->remote_port = remote;
    // An empty host part counts as none.
    t->local_host = lhost != nullptr && *lhost != '\0' ? strdup(lhost) : nullptr;
    t->remote_host = rhost != nullptr && *rhost != '\0' ? strdup(rhost) : nullptr;
    // Linked before the host copies are checked, so that an entry with a failed copy already has
    // an owner and is released together with the route.
    ywlist_add_tail(&t->link, pending);
    if ((lhost != nullptr && *lhost != '\0' && t->local_host == nullptr) ||
        (rhost != nullptr && *rhost != '\0' && t->remote_host == nullptr))
        return false;
    return true;
}

// Applies one name=value token; false when memory runs out.
bool applyRouteKey(ywfw_route* r, const char* name, char* value)
{
    const char* lc = r->local_client;
    const char* rc = r->remote_client;
    if (strcmp(name, "type") == 0) {
        static const char* const kTypes[] = {"passive", "ondemand", "persistent", "dip", "throttling"};
        // The position in the table is the stored value, so the order of the names has to match
        // the YWFW_ROUTE_ constants that routeComplete switches on. A route without this key stays
        // at 0, "passive".
        for (int i = 0; i < 5; ++i)
            if (strcmp(value, kTypes[i]) == 0) {
                r->type = static_cast<int8_t>(i);
                return true;
            }
        ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid route type \"%s\" for route %s=>%s ignored", value, lc, rc);
    } else if (strcmp(name, "proto") == 0) {
        static const char* const kProtos[] = {"raw", "http", "https", "httpsa"};
        for (int i = 0; i < 4; ++i)
            if (strcmp(value, kProtos[i]) == 0) {
                r->proto = static_cast<int8_t>(i);
                return true;
            }
        ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid protocol \"%s\" for route %s=>%s ignored", value, lc, rc);
    } else if (strcmp(name, "bypassable") == 0) {
        r->bypassable = yesValue(value) ? 1 : 0;
    } else if (strcmp(name, "fallback") == 0) {
        r->fallback = yesValue(value) ? 1 : 0;
    } else if (strcmp(name, "compress") == 0) {
        // Unlike the two flags above, anything except exactly "0" switches this on.
        r->compress = strcmp(value, "0") == 0 ? 0 : 1;
    } else if (strcmp(name, "encryption") == 0) {
        // Only the first two letters count, in lower case: "low" gives 0, "high" gives 2, and
        // everything else, such as "medium" or "High", gives 1.
        r->encryption = strncmp(value, "lo", 2) == 0 ? 0 : strncmp(value, "hi", 2) == 0 ? 2 : 1;
    } else if (strcmp(name, "streams") == 0) {
        // The range is tested on the long before it is narrowed to int8_t. "12" becomes 8, while
        // "0" or text without a number keeps the current count.
        long n = strtol(value, nullptr, 10);
        if (n > 8) {
            ywfw_log_msg(0, 0, 1, kRouteFn, "Excessive number of streams \"%s\" for route %s=>%s. Limiting to %d.",
                         value, lc, rc, 8);
            r->streams = 8;
        } else if (n >= 1) {
            r->streams = static_cast<int8_t>(n);
        } else {
            ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid number of streams \"%s\" for route %s=>%s ignored.", value, lc,
                         rc);
        }
    } else if (strcmp(name, "priority") == 0) {
        // Keeps the low eight bits and reads them as signed: 100 stays 100, 200 becomes -56 and
        // 300 becomes 44.
        r->priority = static_cast<int8_t>(static_cast<uint8_t>(strtol(value, nullptr, 10) & 0xFF));
    } else if (strcmp(name, "local_iface") == 0) {
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn,
                         "Empty local interface name for parameter \"local_iface\" of route %s=>%s ignored", lc, rc);
        else
            return setText(&r->local_iface, value);
    } else if (strcmp(name, "remote_iface") == 0) {
        // Shares remote_host with "ywfwd" but fills it only while it is empty, whereas "ywfwd"
        // always replaces it. So "ywfwd" wins whichever key comes first on the line.
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn,
                         "Empty remote interface name for parameter \"remote_iface\" of route %s=>%s ignored", lc, rc);
        else if (r->remote_host == nullptr)
            return setText(&r->remote_host, value);
    } else if (strcmp(name, "remote_guid") == 0) {
        // The first GUID given stays and later ones are passed over without a message, while a
        // repeated "local_iface" or "proxy" replaces the earlier value.
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn, "Empty remote GUID for parameter \"remote_guid\" of route %s=>%s ignored",
                         lc, rc);
        else if (r->remote_guid == nullptr)
            return setText(&r->remote_guid, value);
    } else if (strcmp(name, "ywfwd") == 0) {
        // Splitting at the last colon lets the host part contain colons itself: "a:b:500" gives
        // host "a:b" and port 500.
        char* colon = strrchr(value, ':');
        if (colon == nullptr) {
            ywfw_log_msg(0, 0, 1, kRouteFn,
                         "Invalid value for parameter \"ywfwd\" of route %s=>%s (missing port number) ignored.", lc, rc);
            return true;
        }
        *colon = '\0';
        // Both forms of the port are needed: parse_int supplies the value and its sign,
        // isPortNumber checks the size of the full text. Port 0 is let through here, because
        // whether it is allowed depends on the route type, which routeComplete looks at once all
        // keys are known.
        int port = parse_int(colon + 1);
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn, "Empty host name for parameter \"ywfwd\" of route %s=>%s ignored", lc, rc);
        else if (!isPortNumber(colon + 1))
            ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid port number \"%s\" for parameter \"ywfwd\" of route %s=>%s ignored.",
                         colon + 1, lc, rc);
        else if (port < 0)
            ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid port number for parameter \"ywfwd\" of route %s=>%s ignored.", lc,
                         rc);
        else {
            r->ywfwd_port = port;
            return setText(&r->remote_host, value);
        }
    } else if (strcmp(name, "ywd_port") == 0) {
        // Zero is refused here, unlike for "ywfwd", because routeComplete reads a ywd_port of 0 as
        // not given.
        int port = parse_int(value);
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn, "Empty port number for parameter \"ywd_port\" of route %s=>%s ignored.", lc,
                         rc);
        else if (port > 0 && isPortNumber(value))
            r->ywd_port = port;
        else
            ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid YWD port number \"%s\" for route %s=>%s ignored.", value, lc, rc);
    } else if (strcmp(name, "proxy") == 0) {
        if (*value == '\0')
            ywfw_log_msg(0, 0, 1, kRouteFn, "Empty client name for parameter \"proxy\" of route %s=>%s ignored.", lc,
                         rc);
        else
            return setText(&r->proxy, value);
    } else if (strcmp(name, "extraports") == 0) {
        ywfw_parse_port_range(value, &r->extraports);
    } else if (strcmp(name, "portmap") == 0) {
        bool ok = true;
        // Items are gathered here first and merged once. After an allocation failure `ok` keeps
        // the remaining items from being tried.
        ywlist_head pending;
        ywlist_init(&pending);
        forEachItem(value, [&](char* item) { ok = ok && addPortmap(r, item, &pending); });
        // Runs even when `ok` is false: the pending head lives on the stack, so its entries must
        // move into the route to be freed with it. Pairs are unique by second port, so
        // "1000:80,2000:80" keeps only 1000:80. A repeated "portmap" key merges into the same
        // list.
        mergeByKey(
            &r->portmap, &pending, [](const ywlist_head* e) { return ywlist_entry(e, ywfw_portmap, link)->second_port; },
            [](ywlist_head* e) { free(ywlist_entry(e, ywfw_portmap, link)); });
        return ok;
    } else if (strcmp(name, "tppm") == 0) {
        bool ok = true;
        ywlist_head pending;
        ywlist_init(&pending);
        forEachItem(value, [&](char* item) { ok = ok && addTppm(r, item, &pending); });
        // Keyed by local port alone, hosts not considered: "80:81,80:82" keeps the forward to 81.
        // As with "portmap", this also hands the entries over after a failure.
        mergeByKey(
            &r->tppms, &pending, [](const ywlist_head* e) { return ywlist_entry(e, ywfw_tppm, link)->local_port; },
            [](ywlist_head* e) { ywfw_free_tppm(ywlist_entry(e, ywfw_tppm, link)); });
        return ok;
    } else {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid parameter \"%s\" for route %s=>%s ignored", name, lc, rc);
    }
    return true;
}

// The checks at the end of the line; false drops the route (after its message).
bool routeComplete(ywfw_route* r)
{
    if (r->local_client == nullptr || *r->local_client == '\0') {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Can't parse route line: empty local client name.");
        return false;
    }
    if (r->remote_client == nullptr || *r->remote_client == '\0') {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Can't parse route line: empty remote client name.");
        return false;
    }
    const char* lc = r->local_client;
    const char* rc = r->remote_client;
    // A proxy route returns before the type checks, so it needs neither a host nor a port,
    // whatever its type.
    if (r->proxy != nullptr) {
        free(r->local_iface);
        free(r->remote_host);
        r->local_iface = r->remote_host = nullptr;
        return true;
    }
    switch (r->type) {
    case YWFW_ROUTE_DIP:
        if (r->local_iface == nullptr || r->remote_host == nullptr) {
            ywfw_log_msg(0, 0, 1, kRouteFn,
                         "Both valid \"local_iface\" and \"remote_iface\" must be provided for DIP route %s=>%s. Route "
                         "ignored.",
                         lc, rc);
            return false;
        }
        break;
    case YWFW_ROUTE_ONDEMAND:
    case YWFW_ROUTE_PERSISTENT:
    case YWFW_ROUTE_THROTTLING:
        // remote_host may have come from "remote_iface", which carries no port. That is why the
        // port is checked separately below.
        if (r->remote_host == nullptr) {
            ywfw_log_msg(0, 0, 1, kRouteFn, "Could not find \"ywfwd\" for route %s=>%s. Route ignored.", lc, rc);
            return false;
        }
        if (r->type != YWFW_ROUTE_THROTTLING && r->ywfwd_port == 0) {
            ywfw_log_msg(0, 0, 1, kRouteFn, "Invalid remote ywfwd port 0 specified for route %s=>%s. Route ignored.",
                         lc, rc);
            return false;
        }
        // A throttling route can do with either port, so it is dropped only when both are 0.
        if (r->type == YWFW_ROUTE_THROTTLING && r->ywfwd_port == 0 && r->ywd_port == 0) {
            ywfw_log_msg(0, 0, 1, kRouteFn,
                         "Remote ywfwd port 0 specified for route %s=>%s and no YWD port number was provided. Route "
                         "ignored.",
                         lc, rc);
            return false;
        }
        break;
    default:
        break;
    }
    return true;
}

// One less than the number of items in a comma-separated list, which is enough for comparing the
// lengths of two lists.
int commas(const char* text)
{
    int n = 0;
    for (; *text != '\0'; ++text)
        n += *text == ',';
    return n;
}

} // namespace

// Reads "local remote name=value ..." into a new route that the caller owns and releases with
// ywfw_free_route. nullptr means either no memory or an unusable line, each already logged. Values
// are cut up in place while being parsed, so callers should not count on the text of the line
// afterwards.
extern "C" ywfw_route* ywfw_parse_route(char* line, int32_t line_offset)
{
    ywfw_route* r = static_cast<ywfw_route*>(calloc(1, sizeof(ywfw_route)));
    if (r == nullptr) {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Memory allocation failed.");
        return nullptr;
    }
    initRoute(r);
    r->line_offset = line_offset;
    char* cursor = line;
    bool ok = true;
    int index = 0;
    while (ok && *cursor != '\0') {
        char* token = ywfw_extract_token(&cursor);
        if (token == nullptr)
            break;
        // The first two tokens are the client names by position, so both are set before
        // applyRouteKey first runs and prints them.
        if (index == 0)
            ok = (r->local_client = strdup(token)) != nullptr;
        else if (index == 1)
            ok = (r->remote_client = strdup(token)) != nullptr;
        else {
            // A token that does not split into a name and a value is skipped and does not stop the
            // line.
            char *name, *value;
            if (ywfw_parse_name_value(token, &name, &value))
                ok = applyRouteKey(r, name, value);
        }
        ++index;
    }
    if (!ok) {
        ywfw_log_msg(0, 0, 1, kRouteFn, "Memory allocation failed.");
        ywfw_free_route(r);
        return nullptr;
    }
    if (!routeComplete(r)) {
        ywfw_free_route(r);
        return nullptr;
    }
    return r;
}

namespace {

// Ignores case, so "Office" and "office" count as the same client. It is only compared between
// neighbours in finishRoutes, which relies on the sort to bring equal names together.
bool sameNames(const ywfw_route* a, const ywfw_route* b)
{
    return strcasecmp(a->remote_client, b->remote_client) == 0 && strcasecmp(a->local_client, b->local_client) == 0;
}

// Adapts ywfw_route_cmp, which takes pointers to route pointers and returns a signed result, to
// the ordering that std::stable_sort expects.
bool routeLess(const ywfw_route* a, const ywfw_route* b) { return ywfw_route_cmp(&a, &b) < 0; }

// Lets the set of proxy names in finishRoutes match without regard to case, in line with
// sameNames.
std::string lowered(const char* text)
{
    std::string s(text);
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Takes the route out of the list and both buckets before freeing it, so no ring keeps a pointer
// to released memory.
void dropRoute(ywfw_route* r)
{
    ywlist_del(&r->link);
    ywlist_del(&r->remote_link);
    ywlist_del(&r->guid_link);
    ywfw_free_route(r);
}

} // namespace

void ywfw_internal::refileRoutes(ywfw_config* c)
{
    // Each route leaves whatever bucket it sits in (of this record or of a merged one) and goes
    // to the end of its bucket here, so every bucket ends up in list order.
    bool allGuids = true;
    // Changing remote_link and guid_link inside the loop does not disturb the walk, which follows
    // `link` only.
    for (ywlist_head* e = c->routes.next; e != &c->routes; e = e->next) {
        ywfw_route* r = ywlist_entry(e, ywfw_route, link);
        ywlist_del(&r->remote_link);
        ywlist_del(&r->guid_link);
        ywlist_add_tail(&r->remote_link, ywfw_get_string_bucket(c->routes_by_remote, r->remote_client));
        ywlist_add_tail(&r->guid_link,
                        ywfw_get_string_bucket(c->routes_by_guid, r->remote_guid != nullptr ? r->remote_guid : ""));
        allGuids = allGuids && r->remote_guid != nullptr;
    }
    // An empty route list gives 1, because no route was found without a GUID.
    c->all_routes_have_guid = allGuids ? 1 : 0;
}

// Settles the route list after reading: fixes interface lists, sorts, drops duplicates and files
// what is left in the buckets. The order matters, since the duplicate scan needs equal names side
// by side and refiling must see only surviving routes. It returns true in every case.
bool ywfw_internal::finishRoutes(ywfw_config* c)
{
    const char kFn[] = "ywfw_read_config_file";
    std::vector<ywfw_route*> routes;
    for (ywlist_head* e = c->routes.next; e != &c->routes; e = e->next) {
        ywfw_route* r = ywlist_entry(e, ywfw_route, link);
        // "eth0,eth1" against a single remote name is one comma against none, so the local list is
        // removed while the route itself stays.
        if (r->local_iface != nullptr && r->remote_host != nullptr &&
            commas(r->local_iface) != commas(r->remote_host)) {
            ywfw_log_msg(0, 0, 1, kFn,
                         "Local and remote interface number mismatch for route from %s to %s (%s vs %s). Removing all "
                         "local interfaces.",
                         r->local_client, r->remote_client, r->local_iface, r->remote_host);
            free(r->local_iface);
            r->local_iface = nullptr;
        }
        routes.push_back(r);
    }
    // A stable sort keeps file order among equal names, so the later of two duplicates stays.
    std::stable_sort(routes.begin(), routes.end(), routeLess);
    // Only the head is reset. The vector holds every route, and adding each one again overwrites
    // its old neighbours, which rebuilds the ring in sorted order.
    ywlist_init(&c->routes);
    for (ywfw_route* r : routes)
        ywlist_add_tail(&r->link, &c->routes);

    // A route is dropped when a later one of its group duplicates it: scanned from the back of
    // each group of equal names, remembering what the later routes were.
    std::vector<bool> drop(routes.size(), false);
    // Each round handles one group, routes[begin] to routes[end - 1], and then continues with the
    // group in front of it.
    for (size_t end = routes.size(); end > 0;) {
        size_t begin = end - 1;
        while (begin > 0 && sameNames(routes[begin - 1], routes[end - 1]))
            --begin;
        bool laterPlain = false;
        std::unordered_set<std::string> laterProxies;
        // The test compares before it decrements, so i runs from end - 1 down to begin and the
        // unsigned index does not wrap when begin is 0.
        for (size_t i = end; i-- > begin;) {
            ywfw_route* a = routes[i];
            // Plain routes compete with each other and proxy routes only with those of the same
            // proxy; a fallback route without a proxy is never dropped. For plain, proxy=p, plain,
            // proxy=P in that order, the last two stay and the first two go.
            if (a->proxy == nullptr && !a->fallback) {
                drop[i] = laterPlain;
                laterPlain = true;
            } else if (a->proxy != nullptr) {
                drop[i] = !laterProxies.insert(lowered(a->proxy)).second;
            }
        }
        end = begin;
    }
    // Dropping waits for a second pass because the scan still reads names from routes it has
    // already marked.
    for (size_t i = 0; i < routes.size(); ++i) {
        if (!drop[i])
            continue;
        ywfw_route* a = routes[i];
        if (a->proxy == nullptr)
            ywfw_log_msg(0, 0, 1, kFn, "Duplicate route from %s to %s ignored.", a->local_client, a->remote_client);
        else
            ywfw_log_msg(0, 0, 1, kFn, "Duplicate proxy route \"%s %s proxy=%s\" ignored.", a->local_client,
                         a->remote_client, a->proxy);
        dropRoute(a);
    }
    // Must follow the drops, so that the buckets and the all_routes_have_guid flag reflect only
    // the routes that remain.
    refileRoutes(c);
    return true;
}
