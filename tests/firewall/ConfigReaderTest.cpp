// The configuration record, route lines and the reader of one configuration file.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <random>

#include "ConfigTestSupport.h"

using fwconf::ConfigTest;
using fwconf::Owned;
using fwconf::Ranges;
using fwconf::ranges;
using fwconf::routes;
using fwconf::rules;
using fwconf::texts;

namespace {

using FwConfigRecord = ConfigTest;
using FwConfigRoutes = ConfigTest;
using FwConfigReader = ConfigTest;

// A bucket is itself a list head, so the table is empty only if each bucket's list is.
bool emptyTable(const ywfw_hash_table* t)
{
    for (const ywlist_head& b : t->buckets)
        if (!ywlist_empty(&b))
            return false;
    return true;
}

// Lines of the capture that hold `part`.
size_t count(fwtest::LogCapture& capture, const std::string& part) { return capture.writer().count(part); }

} // namespace

TEST_F(FwConfigRecord, FreshRecord)
{
    Owned c(ywfw_get_default_config());
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(c->keepalive_interval, 300);
    EXPECT_EQ(c->tunnel_init_interval, -1);
    EXPECT_EQ(c->lockdown, 1);
    EXPECT_EQ(c->keep_history, 1);
    // The _set flags start at 0 even where the value itself has a default of 1, such as lockdown;
    // the merge depends on this to tell a default from a value written in a file.
    for (int8_t v : {c->force_incoming_httpsa, c->force_incoming_https, c->proxy, c->bind_open_ports_only,
                     c->all_routes_have_guid, c->whitelist_mode, c->keepalive_interval_set,
                     c->force_incoming_httpsa_set, c->force_incoming_https_set, c->lockdown_set,
                     c->bind_open_ports_only_set, c->keep_history_set, c->whitelist_mode_set,
                     c->vpnrouter_blacklist_clear, c->vpnrouter_whitelist_clear, c->tppm_blacklist_clear,
                     c->tppm_whitelist_clear, c->blacklist_clear, c->whitelist_clear})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(c->http_proxy_host, nullptr);
    EXPECT_EQ(c->http_proxy_port, 0);
    EXPECT_EQ(c->dynamic_tppm_iface, nullptr);
    // An empty list must be a linked head, not zeroed memory, or the walk over it and the free
    // would follow null pointers.
    for (const ywlist_head* l : {&c->dynamic_tppm_ports, &c->tunnel_ports, &c->fallback_tunnel_ports, &c->data_ports,
                                 &c->routes, &c->throttle_groups, &c->ip_whitelist, &c->ip_blacklist, &c->vpnroutes,
                                 &c->tmp_tppms})
        EXPECT_TRUE(ywlist_empty(l));
    ASSERT_NE(c->routes_by_remote, nullptr);
    ASSERT_NE(c->routes_by_guid, nullptr);
    EXPECT_TRUE(emptyTable(c->routes_by_remote));
    EXPECT_TRUE(emptyTable(c->routes_by_guid));
    // A null table means that the record has no such rule list. That differs from a table without
    // rules, which the reader creates for an empty section.
    for (const ywfw_acl_hash* t : {c->vpnrouter_blacklist, c->vpnrouter_whitelist, c->tppm_blacklist,
                                   c->tppm_whitelist, c->blacklist, c->whitelist})
        EXPECT_EQ(t, nullptr);
    // Freeing null has to be harmless, since a failed read hands back null.
    ywfw_free_config(nullptr);
}

// Every route sits in the list and in both tables and is freed once (the sanitizers see it).
TEST_F(FwConfigRecord, FreeingRoutesThatSitInThreePlaces)
{
    // Two routes share G1 and one has no GUID, so the free has to cope with a bucket holding
    // several routes. The port maps give it nested lists to release as well.
    Owned c(read("[outgoing]\n"
                 "a b remote_guid=G1 extraports=1-3 portmap=1:2,3:4 tppm=10:h:20,l:11:21\n"
                 "c d\n"
                 "e f remote_guid=G1\n"));
    ASSERT_NE(c.config, nullptr);
    ASSERT_EQ(routes(c.config).size(), 3u);
    for (ywfw_route* r : routes(c.config)) {
        EXPECT_FALSE(ywlist_empty(&r->remote_link));
        // This holds for c>d too: a route without a GUID is still linked into the GUID table, so
        // removing a route can treat both links alike.
        EXPECT_FALSE(ywlist_empty(&r->guid_link));
    }
    EXPECT_EQ(c->all_routes_have_guid, 0);
    // The lookup uses "B" while the file says "b", so the bucket must be chosen without regard to
    // case.
    ywlist_head* bucket = ywfw_get_string_bucket(c->routes_by_remote, "B");
    ASSERT_FALSE(ywlist_empty(bucket));
    EXPECT_STREQ(ywlist_entry(bucket->next, ywfw_route, remote_link)->remote_client, "b");
}

TEST_F(FwConfigRecord, AllDayGroup)
{
    // A negative rate is raised to 0, while 100 is stored as given. The first argument lands in
    // rate1 and the second in rate2.
    ywfw_throttle_group* g = ywfw_create_24_7_throttle_group(-5, 100);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name, "24_7_override");
    ASSERT_EQ(g->client_count, 1);
    EXPECT_EQ(g->client_capacity, 1);
    EXPECT_STREQ(g->clients[0], "*");
    // The group covers the whole week with a single rule per day that starts at second 0, and its
    // one client is the wildcard.
    for (const ywfw_throttle_day& d : g->days) {
        ASSERT_EQ(d.count, 1);
        EXPECT_EQ(d.capacity, 1);
        EXPECT_EQ(d.rules[0].start, 0);
        EXPECT_EQ(d.rules[0].rate1.first, 0);
        EXPECT_EQ(d.rules[0].rate2.first, 100);
        // One sum covers the four rate fields that the function has to leave at zero.
        EXPECT_EQ(d.rules[0].rate1.second + d.rules[0].rate1.percent + d.rules[0].rate2.second +
                      d.rules[0].rate2.percent,
                  0);
    }
    // The group is in no record, so it is released here with its own function.
    ywfw_free_24_7_throttle_group(g);
}

// Route lines ---------------------------------------------------------------------------------

namespace {

// Owns a parsed route and frees it at the end of the scope, also when the route is null because
// the line was refused. Route has no value until parse() fills it, and a copy would free the same
// route twice, which is why parse() takes it by reference.
struct Parsed {
    ywfw_route* route;
    std::vector<std::string> messages;
    ~Parsed() { ywfw_free_route(route); }
};

void parse(const char* line, Parsed& out)
{
    fwtest::LogCapture capture;
    // The parser takes a writable buffer, so it gets a copy of the literal. The copy ends with
    // this function, and the tests read the route afterwards, so the route may not keep pointers
    // into the line.
    std::string copy(line);
    // The offset 77 is arbitrary; the parser only has to store it in line_offset, which
    // KeysAndTheirMessages checks.
    out.route = ywfw_parse_route(&copy[0], 77);
    out.messages = texts(capture);
}

// Gives the pairs in list order with the numbers as they stand in the line, first before second,
// although the list is sorted by the second.
std::vector<std::pair<int, int>> portmap(const ywfw_route* r)
{
    std::vector<std::pair<int, int>> out;
    for (const ywlist_head* e = r->portmap.next; e != &r->portmap; e = e->next) {
        const ywfw_portmap* m = ywlist_entry(e, const ywfw_portmap, link);
        out.emplace_back(m->first_port, m->second_port);
    }
    return out;
}

// Renders an entry as local host, local port, remote host and remote port, with "-" for a null
// host, so that a missing host differs visibly from a named one.
std::vector<std::string> tppms(const ywfw_route* r)
{
    std::vector<std::string> out;
    for (const ywlist_head* e = r->tppms.next; e != &r->tppms; e = e->next) {
        const ywfw_tppm* t = ywlist_entry(e, const ywfw_tppm, link);
        out.push_back(std::string(t->local_host ? t->local_host : "-") + "|" + std::to_string(t->local_port) + "|" +
                      (t->remote_host ? t->remote_host : "-") + "|" + std::to_string(t->remote_port));
    }
    return out;
}

} // namespace

// Port maps and third-party port maps in any order end sorted by their key, the first item of a
// key kept, also across two parameters of one line.
TEST_F(FwConfigRoutes, PortMapsAgainstAModel)
{
    // A fixed seed repeats the same lines in each run, so a failure can be reproduced; the failing
    // line is printed as well.
    std::mt19937 random(20261219);
    for (int round = 0; round < 100; ++round) {
        // The model is a std::map: it sorts by key, and emplace leaves an existing key alone,
        // which are the two properties expected of the parser's lists. It lives outside the
        // parameter loop so that keys of the second parameter meet those of the first.
        std::map<int, int> portmapModel, tppmModel;
        std::string line = "a b";
        for (int param = 0; param < 2; ++param) {
            std::string maps, thirds;
            const int items = 1 + static_cast<int>(random() % 30);
            for (int i = 0; i < items; ++i) {
                // Up to 60 items draw from only 40 keys, which makes duplicates frequent. Starting
                // at 1 avoids port 0, which would be refused.
                const int key = 1 + static_cast<int>(random() % 40);
                const int other = 1 + static_cast<int>(random() % 1000);
                // The two kinds have their key on opposite sides. For key 5 and other 9 the
                // portmap item is "9:5", keyed by its second number, and the tppm item is "5:9",
                // keyed by its first.
                maps += (maps.empty() ? "" : ",") + std::to_string(other) + ":" + std::to_string(key);
                thirds += (thirds.empty() ? "" : ",") + std::to_string(key) + ":" + std::to_string(other);
                portmapModel.emplace(key, other);
                tppmModel.emplace(key, other);
            }
            line += " portmap=" + maps + " tppm=" + thirds;
        }
        Parsed p;
        parse(line.c_str(), p);
        ASSERT_NE(p.route, nullptr) << line;
        std::vector<std::pair<int, int>> expectedMaps;
        std::vector<std::string> expectedThirds;
        // The key goes back into second place, so key 5 with value 9 is expected as the pair 9, 5.
        for (const auto& m : portmapModel)
            expectedMaps.emplace_back(m.second, m.first);
        for (const auto& t : tppmModel)
            expectedThirds.push_back("-|" + std::to_string(t.first) + "|-|" + std::to_string(t.second));
        ASSERT_EQ(portmap(p.route), expectedMaps) << line;
        ASSERT_EQ(tppms(p.route), expectedThirds) << line;
    }
}

// Each line lacks something its route type cannot do without, and then the whole route is refused:
// null comes back, and the last message names the reason.
TEST_F(FwConfigRoutes, RefusedLines)
{
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"a b type=ondemand ywfwd=gw:0", "ERROR: Invalid remote ywfwd port 0 specified for route a=>b. Route ignored."},
        {"a", "ERROR: Can't parse route line: empty remote client name."},
        {"a b type=persistent", "ERROR: Could not find \"ywfwd\" for route a=>b. Route ignored."},
        {"a b type=dip local_iface=e0",
         "ERROR: Both valid \"local_iface\" and \"remote_iface\" must be provided for DIP route a=>b. Route ignored."},
        {"a b type=throttling ywfwd=gw:0",
         "ERROR: Remote ywfwd port 0 specified for route a=>b and no YWD port number was provided. Route ignored."},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(c.line, p);
        EXPECT_EQ(p.route, nullptr) << c.line;
        ASSERT_FALSE(p.messages.empty()) << c.line;
        // Only the last message is compared, since the parser may report other things before it
        // gives up on the route.
        EXPECT_EQ(p.messages.back(), c.message) << c.line;
    }
    // Port 0 is acceptable for a throttling route once ywd_port is given, which sets it apart from
    // the ondemand case at the head of the table.
    Parsed throttling;
    parse("a b type=throttling ywfwd=gw:0 ywd_port=5", throttling);
    ASSERT_NE(throttling.route, nullptr);
    EXPECT_EQ(throttling.route->ywd_port, 5);
}

TEST_F(FwConfigRoutes, KeysAndTheirMessages)
{
    Parsed p;
    // A route with a proxy does not keep its host or local interface, while the port from ywfwd
    // stays.
    parse("L R type=ondemand ywfwd=gw:8403 proxy=p local_iface=e0", p);
    ASSERT_NE(p.route, nullptr);
    EXPECT_STREQ(p.route->proxy, "p");
    EXPECT_EQ(p.route->remote_host, nullptr);
    EXPECT_EQ(p.route->local_iface, nullptr);
    EXPECT_EQ(p.route->ywfwd_port, 8403);
    EXPECT_EQ(p.route->line_offset, 77);

    Parsed s;
    parse("a b streams=20", s);
    ASSERT_NE(s.route, nullptr);
    // Too many streams are lowered to the limit with a message; streams=0 further down is ignored
    // instead and leaves the default of 1.
    EXPECT_EQ(s.route->streams, 8);
    EXPECT_EQ(s.messages,
              std::vector<std::string>{"ERROR: Excessive number of streams \"20\" for route a=>b. Limiting to 8."});

    Parsed m;
    parse("a b portmap=10:20,11:20,5:7,0:3,4:x", m);
    ASSERT_NE(m.route, nullptr);
    // The list is sorted by the second port, so 5:7 comes before 10:20. Of the two items for port
    // 20 the first stays.
    EXPECT_EQ(portmap(m.route), (std::vector<std::pair<int, int>>{{5, 7}, {10, 20}}));
    // Three items are dropped but only two messages are logged, so one of them goes silently.
    EXPECT_EQ(m.messages.size(), 2u);

    Parsed t;
    // The parser tells hosts from ports by position and form: port:host:port, host:port:port,
    // host:port:host:port and port:port are all accepted. In x:8:9:10:11 the 9 is taken as the
    // remote host, which leaves "10:11" as an invalid port.
    parse("a b tppm=1000:host:2000,lh:1000:2000,lh:999:rh:1,5:6,7,x:8:9:10:11,2:0,h:3:r:4", t);
    ASSERT_NE(t.route, nullptr);
    // Sorted by local port: 3, 5, 999, 1000. The item lh:1000:2000 is missing because
    // 1000:host:2000 already holds port 1000; a different local host does not make it another key,
    // and no message is logged.
    EXPECT_EQ(tppms(t.route), (std::vector<std::string>{"h|3|r|4", "-|5|-|6", "lh|999|rh|1", "-|1000|host|2000"}));
    EXPECT_EQ(t.messages,
              (std::vector<std::string>{
                  "ERROR: Invalid 3rd party port pair \"7\" of route a=>b ignored: two port numbers must be separated "
                  "with a colon",
                  "ERROR: Invalid third party remote port \"10:11\" in route a=>b ignored",
                  "ERROR: Invalid third party remote port \"0\" in route a=>b ignored"}));
    // On its own the same item is accepted, so above it was dropped as a duplicate and not for its
    // form.
    Parsed t2;
    parse("a b tppm=lh:1000:2000", t2);
    EXPECT_EQ(tppms(t2.route), std::vector<std::string>{"lh|1000|-|2000"});

    Parsed k;
    // One line collects the faulty values. None of them costs the route: a bad parameter is
    // reported, in the order of the line, and the default or the earlier valid value stays.
    parse("a b type=x proto=y streams=0 priority=300 bypassable=yes fallback=no compress=2 encryption=high "
          "remote_iface=r1 remote_iface=r2 remote_guid=G remote_guid=H ywfwd=gw ywfwd=:1 ywfwd=h:-2 ywd_port= "
          "ywd_port=z proxy= local_iface= remote_iface= remote_guid= what=1 noequals",
          k);
    ASSERT_NE(k.route, nullptr);
    const ywfw_route* r = k.route;
    EXPECT_EQ(r->type, 0);
    EXPECT_EQ(r->proto, 0);
    EXPECT_EQ(r->streams, 1);
    // The priority keeps only its low eight bits, without a message: 300 - 256 = 44.
    EXPECT_EQ(r->priority, 44);
    // These switches also take words and other numbers: yes gives 1, no gives 0 and 2 is stored as
    // 1.
    EXPECT_EQ(r->bypassable, 1);
    EXPECT_EQ(r->fallback, 0);
    EXPECT_EQ(r->compress, 1);
    EXPECT_EQ(r->encryption, 2);
    // When remote_iface or remote_guid is repeated, the first value stays, and a later empty one
    // is reported without erasing it.
    EXPECT_STREQ(r->remote_host, "r1");
    EXPECT_STREQ(r->remote_guid, "G");
    EXPECT_EQ(k.messages, (std::vector<std::string>{
                              "ERROR: Invalid route type \"x\" for route a=>b ignored",
                              "ERROR: Invalid protocol \"y\" for route a=>b ignored",
                              "ERROR: Invalid number of streams \"0\" for route a=>b ignored.",
                              "ERROR: Invalid value for parameter \"ywfwd\" of route a=>b (missing port number) ignored.",
                              "ERROR: Empty host name for parameter \"ywfwd\" of route a=>b ignored",
                              "ERROR: Invalid port number for parameter \"ywfwd\" of route a=>b ignored.",
                              "ERROR: Empty port number for parameter \"ywd_port\" of route a=>b ignored.",
                              "ERROR: Invalid YWD port number \"z\" for route a=>b ignored.",
                              "ERROR: Empty client name for parameter \"proxy\" of route a=>b ignored.",
                              "ERROR: Empty local interface name for parameter \"local_iface\" of route a=>b ignored",
                              "ERROR: Empty remote interface name for parameter \"remote_iface\" of route a=>b ignored",
                              "ERROR: Empty remote GUID for parameter \"remote_guid\" of route a=>b ignored",
                              "ERROR: Invalid parameter \"what\" for route a=>b ignored",
                              "ERROR: Unexpected token \"noequals\". Must be in \"name=value\" format"}));
    Parsed ywfwd;
    // The last colon separates the port, so the host is "h:1". A valid ywfwd also replaces a host
    // already set by remote_iface, unlike a second remote_iface.
    parse("a b remote_iface=r1 ywfwd=h:1:2", ywfwd);
    EXPECT_STREQ(ywfwd.route->remote_host, "h:1");
    EXPECT_EQ(ywfwd.route->ywfwd_port, 2);

    // A port is 0 to 65535 as written, not by its low 32 bits: 2^32 + 8403 is no 8403.
    const struct {
        const char* port;
        // The values go past 16, 32 and 64 bits in turn, so a conversion that wraps or stops at
        // the limit of any of these widths would be noticed.
        bool taken;
    } ports[] = {{"0", true}, {"65535", true}, {"65536", false}, {"4294975699", false}, {"99999999999999999999", false}};
    for (const auto& p : ports) {
        Parsed one;
        // The same text goes to ywfwd and ywd_port, since both must apply the same range; a
        // refused port therefore logs two messages.
        parse((std::string("a b ywfwd=h:") + p.port + " ywd_port=" + p.port).c_str(), one);
        ASSERT_NE(one.route, nullptr) << p.port;
        // With a refused port the host is dropped too, so no half-set address remains.
        EXPECT_EQ(one.route->remote_host != nullptr, p.taken) << p.port;
        EXPECT_EQ(one.route->ywfwd_port, p.taken ? atoi(p.port) : 0) << p.port;
        if (!p.taken) {
            EXPECT_EQ(one.messages,
                      (std::vector<std::string>{"ERROR: Invalid port number \"" + std::string(p.port) +
                                                    "\" for parameter \"ywfwd\" of route a=>b ignored.",
                                                "ERROR: Invalid YWD port number \"" + std::string(p.port) +
                                                    "\" for route a=>b ignored."}));
        }
    }
}

TEST_F(FwConfigRoutes, FinishingTheList)
{
    fwtest::LogCapture capture;
    // Routes are duplicates when local name, remote name, fallback and proxy all match, with case
    // ignored. So "A B" replaces "a b", and p1 replaces P1, while P2 and the fallback route stand
    // on their own.
    Owned c(read("[outgoing]\n"
                 "a b\n"
                 "A B\n"
                 "x y fallback=1\n"
                 "x y\n"
                 "p q proxy=P1\n"
                 "p q proxy=p1\n"
                 "p q proxy=P2\n"
                 "l r type=ondemand local_iface=eth0,eth1 ywfwd=gw:8403\n"
                 "l2 r type=dip local_iface=e0,e1 remote_iface=f0,f1 remote_guid=G\n"));
    ASSERT_NE(c.config, nullptr);
    std::vector<std::string> got;
    for (ywfw_route* r : routes(c.config))
        got.push_back(std::string(r->local_client) + ">" + r->remote_client + (r->proxy ? "/" + std::string(r->proxy) : "") +
                      (r->fallback ? "/f" : "") + "@" + std::to_string(r->line_offset));
    // Sorted by remote, then local; of duplicates the later line stays.
    EXPECT_EQ(got, (std::vector<std::string>{"A>B@15", "p>q/p1@51", "p>q/P2@64", "l>r@77", "l2>r@131",
                                             "x>y/f@19", "x>y@34"}));
    EXPECT_EQ(count(capture, "Duplicate route from a to b ignored."), 1u);
    EXPECT_EQ(count(capture, "Duplicate proxy route \"p q proxy=P1\" ignored."), 1u);
    EXPECT_EQ(count(capture, "ERROR: Local and remote interface number mismatch for route from l to r (eth0,eth1 vs "
                             "gw). Removing all local interfaces."),
              1u);
    // Two local interfaces face the single host gw, so they are removed but the route stays. The
    // next route has two on each side and keeps them.
    EXPECT_EQ(routes(c.config)[3]->local_iface, nullptr);
    EXPECT_STREQ(routes(c.config)[4]->local_iface, "e0,e1");
    EXPECT_EQ(c->all_routes_have_guid, 0);
}

// The reader ----------------------------------------------------------------------------------

TEST_F(FwConfigReader, EmptyFileAgainstTheDefault)
{
    Owned d(ywfw_get_default_config());
    EXPECT_EQ(d->whitelist, nullptr);
    EXPECT_EQ(d->tppm_whitelist, nullptr);
    // A file that was read differs from the default record even when it is empty: it gets the
    // default whitelist rule and a tppm whitelist that exists but has no rules.
    Owned c(read(""));
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(rules(c->whitelist), std::vector<std::string>{"* 0 0 - -100--100"});
    ASSERT_NE(c->tppm_whitelist, nullptr);
    EXPECT_TRUE(rules(c->tppm_whitelist).empty());
    EXPECT_EQ(c->blacklist, nullptr);
    // With no routes at all the condition holds trivially, so the flag is 1, whereas a fresh
    // record starts at 0.
    EXPECT_EQ(c->all_routes_have_guid, 1);
    EXPECT_EQ(c->keepalive_interval, 300);

    // Naming a section is enough to switch off its default. An empty [whitelist] therefore stays
    // without rules, and an empty [tppm-blacklist] keeps the tppm whitelist from being created.
    Owned w(read("[whitelist]\n[tppm-blacklist]\n"));
    ASSERT_NE(w->whitelist, nullptr);
    EXPECT_TRUE(rules(w->whitelist).empty());
    EXPECT_EQ(w->tppm_whitelist, nullptr);
    ASSERT_NE(w->tppm_blacklist, nullptr);
}

TEST_F(FwConfigReader, GeneralIncomingAndProxy)
{
    fwtest::LogCapture capture;
    // Valid and invalid lines alternate so that each error can be seen to affect its own line
    // only. Comments, blank lines, carriage returns and words after a section name must pass
    // without a message.
    Owned c(read("keep_history=0\n"
                 "  # only a comment\n"
                 "\t \r\n"
                 "[general]  trailing words\r\n"
                 "keepalive_interval=0\n"
                 "keepalive_interval=36001\n"
                 "keepalive_interval=36000\n"
                 "tunnel_init_interval=5\n"
                 "keep_history=0 # a comment\n"
                 "lockdown=2\n"
                 "force_incoming_ssl=1\n"
                 "proxy=1\n"
                 "dynamic_tppm_iface=one\n"
                 "dynamic_tppm_iface=eth9\n"
                 "dynamic_tppm_ports=5000-5010,@svcports@\n"
                 "colour=blue\n"
                 "[unknown]\n"
                 "[incoming]\n"
                 "tunnel_ports=any,0,80,100-200,x\n"
                 "fallback_tunnel_ports=7,,8, 9 ,-1,0-0,5-3\n"
                 "data_ports=1,2\n"
                 "whitelist_mode=3\n"
                 "whitelist_mode=1\n"
                 "allowed_tppms=80,h1:90-91,h2:zz\n"
                 "[http-proxy]\n"
                 "host=WPAD\n"
                 "host=proxy.local\n"
                 "port=0\n"
                 "port=3128\n"));
    ASSERT_NE(c.config, nullptr);
    // The limit itself is allowed: 36001 is refused and 36000 taken. Neither of the refused values
    // leaves a trace in the record.
    EXPECT_EQ(c->keepalive_interval, 36000);
    EXPECT_EQ(c->keepalive_interval_set, 1);
    EXPECT_EQ(c->tunnel_init_interval, 5);
    EXPECT_EQ(c->keep_history, 0);
    EXPECT_EQ(c->keep_history_set, 1);
    EXPECT_EQ(c->lockdown, 1);
    // A refused value must not raise the flag, or the default would count as set by this file when
    // files are merged.
    EXPECT_EQ(c->lockdown_set, 0);
    // The line in the file says force_incoming_ssl; it is accepted as another name for this
    // setting.
    EXPECT_EQ(c->force_incoming_https, 1);
    EXPECT_EQ(c->force_incoming_https_set, 1);
    EXPECT_EQ(c->proxy, 1);
    EXPECT_STREQ(c->dynamic_tppm_iface, "eth9");
    // @svcports@ is stored as the range -100 to -100 and so sorts ahead of real ports.
    EXPECT_EQ(ranges(&c->dynamic_tppm_ports), (Ranges{{-100, -100}, {5000, 5010}}));
    // The word any is stored as port 0, so it falls together with the 0 that follows it in the
    // list.
    EXPECT_EQ(ranges(&c->tunnel_ports), (Ranges{{0, 0}, {80, 80}, {100, 200}}));
    // Empty items and blanks between commas are skipped without a message, and 7, 8 and 9 join
    // into one range. The refused items are negative, zero as a range, and reversed.
    EXPECT_EQ(ranges(&c->fallback_tunnel_ports), (Ranges{{7, 9}}));
    EXPECT_EQ(ranges(&c->data_ports), (Ranges{{1, 2}}));
    EXPECT_EQ(c->whitelist_mode, 1);
    // allowed_tppms is turned into whitelist rules for any client. An item may name a host before
    // its ports; for h2:zz only the range is refused, and the rule for h2 stays without one.
    EXPECT_EQ(rules(c->tppm_whitelist), (std::vector<std::string>{"* 0 0 - 80-80", "* 0 0 h1 90-91", "* 0 0 h2"}));
    EXPECT_STREQ(c->http_proxy_host, "proxy.local");
    EXPECT_EQ(c->http_proxy_port, 3128);
    // The messages are listed in file order, so the comparison also shows that lines are handled
    // one after the other.
    const char* expected[] = {
        "ERROR: Parameter \"keep_history=0\" found before any section definition.",
        "ERROR: Invalid keepalive_interval \"0\" in section [general] ignored",
        "ERROR: Invalid keepalive_interval \"36001\" in section [general] ignored",
        "ERROR: Invalid lockdown \"2\" in section [general] ignored",
        "ERROR: Invalid parameter \"colour\" in section [general] ignored",
        "ERROR: Unexpected token \"[unknown]\". Must be in \"name=value\" format",
        "ERROR: Invalid port range \"x\" for parameter \"tunnel_ports\" of section [incoming] ignored",
        "ERROR: Invalid port range \"-1\" for parameter \"fallback_tunnel_ports\" of section [incoming] ignored",
        "ERROR: Invalid port range \"0-0\" for parameter \"fallback_tunnel_ports\" of section [incoming] ignored",
        "ERROR: Invalid port range \"5-3\" for parameter \"fallback_tunnel_ports\" of section [incoming] ignored",
        "ERROR: Invalid whitelist_mode \"3\" in section [incoming] ignored",
        "ERROR: Invalid port range \"zz\" ignored",
        "ERROR: Invalid host \"WPAD\" in section [http-proxy] ignored",
        "ERROR: Invalid port \"0\" in section [http-proxy] ignored",
    };
    std::vector<std::string> errors;
    // Ordinary progress messages are left out: rfind with position 0 matches only at the start of
    // the text, which makes it a test for the prefix.
    for (const std::string& t : texts(capture))
        if (t.rfind("ERROR: ", 0) == 0)
            errors.push_back(t);
    EXPECT_EQ(errors, std::vector<std::string>(std::begin(expected), std::end(expected)));
}

TEST_F(FwConfigReader, Throttling)
{
    fwtest::LogCapture capture;
    // Time and day may stand in either order, and the day may be written out. So
    // office_08:30_monday means the same moment as office_mon_08:30 and is refused as a duplicate.
    Owned c(read("[throttling]\n"
                 "office_mon_08:30=100\n"
                 "office_08:30_monday=100\n"
                 "office_fri_24:00=1\n"
                 "office_sun_00:00=100,50/1000/20%\n"
                 "office_sun_23:59=1/2\n"
                 "office_tue_noon=1\n"
                 "office_xyz_10:00=1\n"
                 "office_remote_clients=Zed, alpha,,beta gamma\n"
                 "my_team_remote_clients=ALPHA delta\n"
                 "my_team_wed_07:00=5\n"
                 "rulesonly_mon_01:00=1\n"
                 "clientsonly_remote_clients=omega\n"
                 "bad=1\n"
                 "one_two=1\n"
                 "x_remote_y=1\n"));
    ASSERT_NE(c.config, nullptr);
    auto groups = fwconf::entries(&c->throttle_groups,
                                  [](ywlist_head* e) { return ywlist_entry(e, ywfw_throttle_group, link); });
    // Four group names occur with usable lines, but a group needs both clients and rules, so
    // rulesonly and clientsonly are dropped once the file has been read.
    ASSERT_EQ(groups.size(), 2u);
    const ywfw_throttle_group* office = groups[0];
    EXPECT_STREQ(office->name, "office");
    // Commas and blanks both separate clients, and an empty item is skipped. The names are sorted
    // without regard to case, which puts Zed last.
    ASSERT_EQ(office->client_count, 4);
    EXPECT_STREQ(office->clients[0], "alpha");
    EXPECT_STREQ(office->clients[3], "Zed");
    EXPECT_EQ(office->client_capacity, 4);
    ASSERT_EQ(office->days[1].count, 1);
    // The start is in seconds since midnight: 8 * 3600 + 30 * 60 = 30600.
    EXPECT_EQ(office->days[1].rules[0].start, 30600);
    EXPECT_EQ(office->days[1].rules[0].rate1.first, 100);
    // A single rate applies to both directions of the pair, so 100 appears in rate1 and in rate2.
    EXPECT_EQ(office->days[1].rules[0].rate2.first, 100);
    // Index 0 is Sunday. Of its two lines only the one for 00:00 counts, because the rates "1/2"
    // of the other are invalid.
    ASSERT_EQ(office->days[0].count, 1);
    EXPECT_EQ(office->days[0].rules[0].rate2.percent, 20);
    EXPECT_EQ(office->days[5].count, 0);
    // The group name may itself contain underscores, so the parser cannot simply split at the
    // first one.
    EXPECT_STREQ(groups[1]->name, "my_team");
    // ALPHA already belongs to office, where it is written in lower case, so my_team is left with
    // delta alone.
    ASSERT_EQ(groups[1]->client_count, 1);
    EXPECT_STREQ(groups[1]->clients[0], "delta");
    EXPECT_EQ(count(capture, "ERROR: Duplicate rule \"office_08:30_monday\" in section [throttling] ignored."), 1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid time 24:0 in parameter \"office_fri_24:00\" in section [throttling]. "
                             "Parameter ignored."),
              1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid throttling rates \"1/2\" for \"office_sun_23:59\" in section "
                             "[throttling] ignored."),
              1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid parameter \"office_tue_noon\" in section [throttling] ignored"), 1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid day of the week \"xyz\" in parameter \"office_xyz_10:00\""), 1u);
    EXPECT_EQ(count(capture, "ERROR: Client \"ALPHA\" is already part of throttling group \"office\". Not adding it "
                             "again to group \"my_team\"."),
              1u);
    EXPECT_EQ(count(capture, "ERROR: Throttle group \"rulesonly\" has no clients. Ignoring."), 1u);
    EXPECT_EQ(count(capture, "ERROR: Throttle group \"clientsonly\" has no throttling rules set. Ignoring."), 1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid parameter \"bad\" in section [throttling] ignored"), 1u);
    EXPECT_EQ(count(capture, "ERROR: Invalid parameter \"one_two\" in section [throttling] ignored"), 1u);
    EXPECT_EQ(count(capture, "ERROR: Can't find valid time in parameter name"), 0u);
    // The capture is still active and collects the messages of this second read as well. The count
    // of 0 just above is taken first, to show that the message comes from g_1x_mon.
    Owned t(read("[throttling]\ng_1x_mon=1\ng_remote_clients=a\n"));
    EXPECT_EQ(count(capture, "ERROR: Can't find valid time in parameter name \"g_1x_mon\" in section [throttling]. "
                             "Parameter ignored. "),
              1u);
}

TEST_F(FwConfigReader, VpnClientLines)
{
    fwtest::LogCapture capture;
    // The route is defined ahead of the tppm lines, so via=GUID1 can be resolved within the file.
    // The remaining lines each miss a required part or contain something unknown.
    Owned c(read("[outgoing]\n"
                 "a b remote_guid=GUID1\n"
                 "[vpnclient]\n"
                 "route pattern=*.corp via=GUID1\n"
                 "route resolvable=0 via=direct\n"
                 "route pattern= other=1\n"
                 "tppm src=lh:1000 dst=rh:2000 via=GUID1\n"
                 "tppm src=3000 dst=4000 via=NOPE\n"
                 "tppm dst=1 via=x\n"
                 "tppm src=1 via=x\n"
                 "tppm src=1 dst=2 via= what=3\n"
                 "bogus x=1\n"));
    ASSERT_NE(c.config, nullptr);
    auto vpn = fwconf::entries(&c->vpnroutes, [](ywlist_head* e) { return ywlist_entry(e, ywfw_vpnroute, link); });
    // The third route line is dropped: its pattern is empty and other=1 is no criterion, so there
    // is nothing left to match by.
    ASSERT_EQ(vpn.size(), 2u);
    EXPECT_STREQ(vpn[0]->pattern, "*.corp");
    EXPECT_STREQ(vpn[0]->via, "GUID1");
    // The value -1 means that the line did not mention resolvable, which has to differ from an
    // explicit 0 as in the next route.
    EXPECT_EQ(vpn[0]->resolvable, -1);
    EXPECT_EQ(vpn[1]->resolvable, 0);
    // The word direct is stored as a null via; the dump turns it back into the word.
    EXPECT_EQ(vpn[1]->via, nullptr);
    ASSERT_EQ(routes(c.config).size(), 1u);
    EXPECT_EQ(tppms(routes(c.config)[0]), std::vector<std::string>{"lh|1000|rh|2000"});
    auto waiting = fwconf::entries(&c->tmp_tppms, [](ywlist_head* e) { return ywlist_entry(e, ywfw_tmp_tppm, link); });
    // No route has the GUID NOPE, so this line is kept for a later merge, and no error is logged
    // for it here.
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_STREQ(waiting[0]->via, "NOPE");
    // Route lines and the reader log through other functions, so the messages are filtered by the
    // name of this parser.
    std::vector<std::string> vpnMessages;
    for (auto& l : capture.writer().lines())
        if (l.function == "ywfw_parse_vpnclient_line")
            vpnMessages.push_back(l.text);
    EXPECT_EQ(vpnMessages, (std::vector<std::string>{"ERROR: Unrecognized \"other=1\" pair",
                                                     "ERROR: Can't find criteria in VPN route. Ignoring the route.",
                                                     "ERROR: Missing \"src\" token in TPPM line",
                                                     "ERROR: Missing \"dst\" token in TPPM line",
                                                     "ERROR: Unrecognized token \"what=3\"",
                                                     "ERROR: Missing \"via\" token in TPPM line",
                                                     "ERROR: Unexpected token \"bogus\": must be \"route\" or \"tppm\""}));
}

TEST_F(FwConfigReader, LongLinesAreReadWhole)
{
    // A comment whose tail would look like a directive past 65535 bytes changes nothing.
    std::string comment = "# " + std::string(65533, 'c') + "keep_history=0";
    // Longer than 65535 bytes as well, this time in a value that must be stored without being cut.
    std::string longIface(100000, 'e');
    Owned c(read("[general]\n" + comment + "\n" + "dynamic_tppm_iface=" + longIface + "\n" + "[outgoing]\n" +
                 "a b\n"));
    ASSERT_NE(c.config, nullptr);
    // The default has survived, so the end of the long comment was not taken for a line of its
    // own.
    EXPECT_EQ(c->keep_history, 1);
    EXPECT_EQ(c->keep_history_set, 0);
    ASSERT_NE(c->dynamic_tppm_iface, nullptr);
    EXPECT_EQ(std::string(c->dynamic_tppm_iface), longIface);
    ASSERT_EQ(routes(c.config).size(), 1u);
    // The sum follows the file: 10 bytes for "[general]" with its line end, the comment and its
    // line end, 19 for "dynamic_tppm_iface=", the name and its line end, and 11 for "[outgoing]".
    // That makes 165591, which also shows that offsets are not limited to 16 bits.
    EXPECT_EQ(routes(c.config)[0]->line_offset,
              static_cast<int32_t>(10 + comment.size() + 1 + 19 + longIface.size() + 1 + 11));
}

TEST_F(FwConfigReader, NulEndsTheTextOfItsLine)
{
    // The length has to be given, because a string built from the literal alone would end at the
    // NUL. It is 10 + 14 + 1 + 11 + 11 = 47 bytes. The rest of the line after the NUL is ignored,
    // and reading goes on with the next line.
    Owned c(read(std::string("[general]\nkeep_history=0\0lockdown=0\nlockdown=0\n", 47)));
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(c->keep_history, 0);
    EXPECT_EQ(c->lockdown, 0);
    EXPECT_EQ(c->lockdown_set, 1);
}

TEST_F(FwConfigReader, FilesThatCannotBeRead)
{
    fwtest::LogCapture capture;
    // A missing file is reported without the ERROR prefix, since each of the three configuration
    // files may be absent.
    const std::string missing = m_dir + "/missing.txt";
    EXPECT_EQ(ywfw_read_config_file(missing.c_str()), nullptr);
    EXPECT_EQ(count(capture, "File \"" + missing + "\" is not present"), 1u);

    const std::string big = m_dir + "/big.txt";
    int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // One byte above 64 MiB (67108864). ftruncate sets the size without writing any data, so the
    // test stays quick.
    ASSERT_EQ(ftruncate(fd, 67108865), 0);
    close(fd);
    EXPECT_EQ(ywfw_read_config_file(big.c_str()), nullptr);
    EXPECT_EQ(count(capture, "ERROR: File \"" + big + "\" is too big: 67108865 bytes"), 1u);

    // A directory exists but cannot be read as a file, so it has to count as an error and not as
    // an absent file.
    const std::string folder = m_dir + "/folder.txt";
    regtest::makeDirs(folder);
    EXPECT_EQ(ywfw_read_config_file(folder.c_str()), nullptr);
    EXPECT_EQ(count(capture, "ERROR: Failed to open \"" + folder + "\": Is a directory"), 1u);

    // The path leads through a regular file, which the system reports as "Not a directory". That
    // too must be an error, distinct from a file that is merely absent.
    const std::string below = m_dir + "/one.txt/x";
    putFile("one.txt", "");
    EXPECT_EQ(ywfw_read_config_file(below.c_str()), nullptr);
    EXPECT_EQ(count(capture, "ERROR: Failed to open \"" + below + "\": Not a directory"), 1u);
    // Each of the four attempts announces itself before it fails, the missing file included.
    EXPECT_EQ(count(capture, "Reading \""), 4u);
}
