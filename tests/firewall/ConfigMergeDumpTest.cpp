// Reading and merging the three configuration files, the dump and the web proxy lookup.
#include <algorithm>

#include "ConfigTestSupport.h"
#include "firewall/YwFwConfigInternal.h"
#include "registry/YWPI_Focus.h"

using fwconf::ConfigTest;
using fwconf::Owned;
using fwconf::Ranges;
using fwconf::ranges;
using fwconf::routes;
using fwconf::rules;
using fwconf::texts;

namespace {

using FwConfigMerge = ConfigTest;
using FwConfigDump = ConfigTest;
using FwProxyLookup = ConfigTest;

// Writes up to three configuration texts into the fixture's directory and reads them back as one
// record, so a test gives its input as strings and checks only the merged result.
class Files : public ConfigTest {
protected:
    // The merged record of the three files given (an empty text: the file is absent).
    ywfw_config* merged(const std::string& install, const std::string& config, const std::string& local)
    {
        // The order matches the parameters of merged() and runs from the earliest file to the
        // latest. Where two files give the same single setting, the tests below expect the later
        // one to win.
        const char* names[] = {"FwConfigInstall.txt", "FwConfig.txt", "FwConfigLocal.txt"};
        const std::string* texts[] = {&install, &config, &local};
        for (int i = 0; i < 3; ++i) {
            std::string path = m_dir + "/" + names[i];
            // A test may call merged() several times in one directory, so a file left by the call
            // before has to go first. Otherwise an empty text would pick up the old content
            // instead of standing for an absent file.
            unlink(path.c_str());
            if (!texts[i]->empty())
                regtest::writeFile(path, *texts[i]);
        }
        // The record passes to the caller, which has to free it; the tests do that by wrapping it
        // in Owned.
        return ywfw_internal::readConfigFrom(m_dir.c_str());
    }
};

using FwConfigFiles = Files;

// Gives the routes as "local>remote" in list order, so one comparison checks both which routes
// remain and how they are sorted. The case is kept, which tells "a b" from "A B" when one has
// replaced the other.
std::vector<std::string> names(const ywfw_config* c)
{
    std::vector<std::string> out;
    for (ywfw_route* r : routes(c))
        out.push_back(std::string(r->local_client) + ">" + r->remote_client);
    return out;
}

std::vector<std::string> ips(const ywlist_head* list)
{
    std::vector<std::string> out;
    for (ywfw_iplist* e : fwconf::entries(list, [](ywlist_head* h) { return ywlist_entry(h, ywfw_iplist, link); }))
        out.push_back(e->text);
    return out;
}

} // namespace

// Both a null directory and a directory without files yield a plain default record, not null. Its
// whitelist stays null, whereas a file that exists but is empty brings in the default whitelist
// rule.
TEST_F(FwConfigFiles, NoDirectoryOrNoFile)
{
    Owned none(ywfw_internal::readConfigFrom(nullptr));
    ASSERT_NE(none.config, nullptr);
    EXPECT_EQ(none->whitelist, nullptr);
    EXPECT_EQ(none->tppm_whitelist, nullptr);
    Owned empty(merged("", "", ""));
    ASSERT_NE(empty.config, nullptr);
    EXPECT_EQ(empty->whitelist, nullptr);
    EXPECT_EQ(empty->keepalive_interval, 300);
}

TEST_F(FwConfigFiles, OneFileIsTakenAsRead)
{
    fwtest::LogCapture capture;
    Owned c(merged("", "[outgoing]\na b tppm=5:6\nc d tppm=5:7\n", ""));
    ASSERT_NE(c.config, nullptr);
    // The rule is the default one for a file without [whitelist]: client *, user and group 0, and
    // the range -100 to -100, which is how @svcports@ is stored.
    EXPECT_EQ(rules(c->whitelist), std::vector<std::string>{"* 0 0 - -100--100"});
    EXPECT_EQ(capture.writer().count("Merging configs in one..."), 0u);
    // Without a merge there is no conflict check.
    ASSERT_EQ(routes(c.config).size(), 2u);
    // Both routes use local port 5. The second one, c>d, still has its port map because the check
    // that would remove it belongs to the merge, and a single file never reaches that.
    EXPECT_FALSE(ywlist_empty(&routes(c.config)[1]->tppms));
}

TEST_F(FwConfigFiles, GeneralSettings)
{
    fwtest::LogCapture capture;
    {
        // The first text sets values that the second leaves out, and the reverse, so each check
        // below shows either a value carried over or one replaced.
        Owned c(merged("[general]\nkeep_history=0\ndynamic_tppm_iface=eth1\ndynamic_tppm_ports=10-20\n"
                       "[incoming]\ntunnel_ports=80\n[http-proxy]\nhost=p1\nport=8080\n",
                       "[general]\nlockdown=0\nproxy=1\ntunnel_init_interval=9\n[incoming]\ntunnel_ports=81,90\n"
                       "[http-proxy]\nhost=p2\n",
                       ""));
        ASSERT_NE(c.config, nullptr);
        EXPECT_EQ(capture.writer().count("Merging configs in one..."), 1u);
        EXPECT_EQ(c->keep_history, 0);
        // The _set flag is what separates a 0 written in a file from a default. Here it lets
        // keep_history=0 of the first file survive a second file that does not mention it.
        EXPECT_EQ(c->keep_history_set, 1);
        EXPECT_EQ(c->lockdown, 0);
        EXPECT_EQ(c->lockdown_set, 1);
        EXPECT_EQ(c->proxy, 1);
        EXPECT_EQ(c->tunnel_init_interval, 9);
        EXPECT_STREQ(c->http_proxy_host, "p2");
        // Host and port merge separately: the second file names only a host, so p2 is paired with
        // port 8080 from the first file.
        EXPECT_EQ(c->http_proxy_port, 8080);
        // The later file has no dynamic_tppm_iface: the merged record has none either.
        EXPECT_EQ(c->dynamic_tppm_iface, nullptr);
        // Unlike the interface name, the port list of the earlier file stays when the later file
        // has none.
        EXPECT_EQ(ranges(&c->dynamic_tppm_ports), (Ranges{{10, 20}}));
        // Port lists are united and neighbours joined: 80 with 81 and 90 becomes 80-81 and 90.
        EXPECT_EQ(ranges(&c->tunnel_ports), (Ranges{{80, 81}, {90, 90}}));
    }
    // With three files the merge runs twice. The last file does not set keep_history, so the 1
    // from the middle file has to outlast it.
    Owned again(merged("[general]\nkeep_history=0\n", "[general]\nkeep_history=1\n", "[general]\ndynamic_tppm_iface=e3\n"));
    EXPECT_EQ(again->keep_history, 1);
    EXPECT_STREQ(again->dynamic_tppm_iface, "e3");
}

TEST_F(FwConfigFiles, RoutesOfLaterFilesReplaceEarlierOnes)
{
    // Names compare without regard to case, so "A B" replaces "a b" together with its GUID. The
    // result is sorted by remote client: b, c, n, z.
    Owned c(merged("[outgoing]\na b remote_guid=G1\nm n\nz z\n", "[outgoing]\nA B remote_guid=G2\nc c\n", ""));
    EXPECT_EQ(names(c.config), (std::vector<std::string>{"A>B", "c>c", "m>n", "z>z"}));
    EXPECT_STREQ(routes(c.config)[0]->remote_guid, "G2");
    // One route without a GUID is enough to clear this flag; here c>c, m>n and z>z have none.
    EXPECT_EQ(c->all_routes_have_guid, 0);
    // The lookup table has to follow the merge. The bucket of G2 leads to the very route in the
    // list, and the bucket of G1 must be empty, since a leftover link would point to the replaced
    // route.
    ywlist_head* bucket = ywfw_get_string_bucket(c->routes_by_guid, "G2");
    ASSERT_FALSE(ywlist_empty(bucket));
    EXPECT_EQ(ywlist_entry(bucket->next, ywfw_route, guid_link), routes(c.config)[0]);
    EXPECT_TRUE(ywlist_empty(ywfw_get_string_bucket(c->routes_by_guid, "G1")));

    // Routes that differ in fallback are not duplicates, so both stay, whichever file holds the
    // fallback one. With equal names the route of the earlier file comes first.
    Owned f1(merged("[outgoing]\na b fallback=1\n", "[outgoing]\nA B\n", ""));
    EXPECT_EQ(names(f1.config), (std::vector<std::string>{"a>b", "A>B"}));
    Owned f2(merged("[outgoing]\na b\n", "[outgoing]\nA B fallback=1\n", ""));
    EXPECT_EQ(names(f2.config), (std::vector<std::string>{"a>b", "A>B"}));
    Owned guids(merged("[outgoing]\na b remote_guid=G\n", "[outgoing]\nc d remote_guid=H\n", ""));
    EXPECT_EQ(guids->all_routes_have_guid, 1);
}

// A local port may serve one route only. The winner is the route that comes first in the sorted
// merged list, not the one from the later file: a>b takes 100 from c>d, and c>d, although from the
// earlier file, takes 7 from e>f.
TEST_F(FwConfigFiles, TppmConflicts)
{
    fwtest::LogCapture capture;
    Owned c(merged("[outgoing]\nc d tppm=100:300,7:8\n", "[outgoing]\na b tppm=100:200\ne f tppm=7:9\n", ""));
    ASSERT_EQ(names(c.config), (std::vector<std::string>{"a>b", "c>d", "e>f"}));
    auto errors = capture.writer().lines();
    std::vector<std::string> conflicts;
    // Reading the files logs lines too, so only those of the merge function are kept.
    for (auto& l : errors)
        if (l.function == "_ywfw_merge_configs")
            conflicts.push_back(l.text);
    EXPECT_EQ(conflicts, (std::vector<std::string>{
                             "ERROR: 3rd-party port map 100:300 in route c=>d conflicts with 100:200 in route a=>b and "
                             "is ignored.",
                             "ERROR: 3rd-party port map 7:9 in route e=>f conflicts with 7:8 in route c=>d and is "
                             "ignored."}));
    // Equal next and prev mean at most one entry. The following check on port 7 shows that it is
    // the map without a conflict.
    EXPECT_EQ(routes(c.config)[1]->tppms.next, routes(c.config)[1]->tppms.prev);
    EXPECT_EQ(ywlist_entry(routes(c.config)[1]->tppms.next, ywfw_tppm, link)->local_port, 7);
    EXPECT_TRUE(ywlist_empty(&routes(c.config)[2]->tppms));
}

TEST_F(FwConfigFiles, AccessRulesIpListsAndVpnRoutes)
{
    // The three files use different ways to combine: "clear" drops the rules of earlier files,
    // access rules without it add up, and a later address or VPN list that has entries replaces
    // the earlier one.
    Owned c(merged("[blacklist]\nacl clnt=X ports=1\n[whitelist]\nacl clnt=W ports=5\n[ip-whitelist]\n1.1.1.1 "
                   "1.1.1.2\n[ip-blacklist]\n9.9.9.9\n[vpnclient]\nroute pattern=a\n",
                   "[ip-whitelist]\n[vpnclient]\n",
                   "[blacklist]\nclear\nacl clnt=Y ports=2\n[whitelist]\nacl clnt=W ports=6\n[ip-whitelist]\n2.2.2.2\n"
                   "[vpnclient]\nroute pattern=b\nroute pattern=c\n"));
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(rules(c->blacklist), std::vector<std::string>{"Y 0 0 - 2-2"});
    // The clear request has done its work in the merge and is not passed on in the result.
    EXPECT_EQ(c->blacklist_clear, 0);
    // FwConfig.txt has no [whitelist]: its default rule is merged in.
    std::vector<std::string> white = rules(c->whitelist);
    // The rules come out of a hash table, so they are sorted here to make the comparison
    // independent of its order.
    std::sort(white.begin(), white.end());
    EXPECT_EQ(white, (std::vector<std::string>{"* 0 0 - -100--100", "W 0 0 - 5-5", "W 0 0 - 6-6"}));
    EXPECT_EQ(ips(&c->ip_whitelist), std::vector<std::string>{"2.2.2.2"});
    EXPECT_EQ(ips(&c->ip_blacklist), std::vector<std::string>{"9.9.9.9"});
    auto vpn = fwconf::entries(&c->vpnroutes, [](ywlist_head* e) { return ywlist_entry(e, ywfw_vpnroute, link); });
    ASSERT_EQ(vpn.size(), 2u);
    EXPECT_STREQ(vpn[0]->pattern, "b");

    // An empty section does not erase: the address from the first file stays because the second
    // list has no entries.
    Owned kept(merged("[ip-whitelist]\n1.1.1.1\n", "[ip-whitelist]\n", ""));
    EXPECT_EQ(ips(&kept->ip_whitelist), std::vector<std::string>{"1.1.1.1"});
}

// A tppm line names its route by GUID, and that route may stand in another file. The line via
// GUID7 finds no route in its own file, so it has to wait until the merge brings in a>b, whose
// list then receives it.
TEST_F(FwConfigFiles, WaitingTppmLinesFindRoutesOfEarlierFiles)
{
    Owned c(merged("[outgoing]\na b remote_guid=GUID7\n",
                   "[vpnclient]\ntppm src=1 dst=h:2 via=NONE\n",
                   "[vpnclient]\ntppm src=lh:1000 dst=rh:2000 via=GUID7\ntppm src=5 dst=h:2 via=OTHER\n"));
    ASSERT_NE(c.config, nullptr);
    ASSERT_EQ(routes(c.config).size(), 1u);
    const ywfw_route* r = routes(c.config)[0];
    ASSERT_FALSE(ywlist_empty(&r->tppms));
    const ywfw_tppm* t = ywlist_entry(r->tppms.next, ywfw_tppm, link);
    EXPECT_STREQ(t->local_host, "lh");
    EXPECT_EQ(t->local_port, 1000);
    EXPECT_STREQ(t->remote_host, "rh");
    EXPECT_EQ(t->remote_port, 2000);
    // The later line with an equal dst is dropped; the earlier one still waits.
    auto waiting = fwconf::entries(&c->tmp_tppms, [](ywlist_head* e) { return ywlist_entry(e, ywfw_tmp_tppm, link); });
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_STREQ(waiting[0]->via, "NONE");
}

// A client belongs to one group at most. The later group n takes B and C, so g1 keeps only a, and
// g2, left without clients, disappears. The later g3 replaces the earlier one whole, so client d
// is gone as well.
TEST_F(FwConfigFiles, ThrottleGroups)
{
    Owned c(merged("[throttling]\ng1_remote_clients=a,b\ng1_mon_01:00=1\ng2_remote_clients=c\ng2_mon_01:00=1\n"
                   "g3_remote_clients=d\ng3_mon_01:00=1\n",
                   "[throttling]\nn_remote_clients=B,C\nn_mon_02:00=2\ng3_remote_clients=e\ng3_tue_01:00=3\n", ""));
    auto groups = fwconf::entries(&c->throttle_groups,
                                  [](ywlist_head* e) { return ywlist_entry(e, ywfw_throttle_group, link); });
    std::vector<std::string> got;
    for (auto* g : groups) {
        std::string s = g->name;
        for (int i = 0; i < g->client_count; ++i)
            s += std::string(" ") + g->clients[i];
        got.push_back(s);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"g1 a", "n B C", "g3 e"}));
}

// An absent file is skipped, but one that exists and cannot be read fails the whole read, even
// though the install file is fine. A directory in place of the file produces that case.
TEST_F(FwConfigFiles, AFileThatCannotBeReadMakesTheResultNull)
{
    regtest::makeDirs(m_dir + "/FwConfig.txt");
    regtest::writeFile(m_dir + "/FwConfigInstall.txt", "[general]\n");
    EXPECT_EQ(ywfw_internal::readConfigFrom(m_dir.c_str()), nullptr);
    rmdir((m_dir + "/FwConfig.txt").c_str());
}

// Through the configuration directory of the registry, in fresh processes (the directory is
// cached once per process).
TEST_F(FwConfigFiles, TheConfigurationDirectory)
{
    // The files are prepared here because the first child process only points the registry at this
    // directory and expects to find them.
    const std::string dir = regtest::g_root + "/fwfresh";
    regtest::makeDirs(dir);
    regtest::writeFile(dir + "/FwConfigInstall.txt", "[general]\nkeep_history=0\n[http-proxy]\nhost=px\nport=81\n");
    EXPECT_TRUE(fwtest::runFresh("FwConfigFresh.DISABLED_ReadThroughTheRegistry"));
    EXPECT_TRUE(fwtest::runFresh("FwConfigFresh.DISABLED_NoDirectory"));
}

TEST(FwConfigFresh, DISABLED_ReadThroughTheRegistry)
{
    // The test changes the registry and needs a process that has not yet looked up the directory,
    // so it skips itself when disabled tests are run in the ordinary way.
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    const std::string dir = regtest::g_root + "/fwfresh";
    // This must come before the first read, which fixes the directory for the rest of the process.
    fwtest::setRaw(std::string(fwtest::kInstanceKey) + "/Base", "sConfigDir", dir);
    Owned c(ywfw_read_config());
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(c->keep_history, 0);
    char host[64] = "x";
    char error[64] = "untouched";
    int port = -1;
    // Without a record the lookup reads the configuration itself. The error buffer keeps its text
    // when a proxy is found.
    EXPECT_EQ(ywfw_get_proxy_for_url("http://a/", host, sizeof host, &port, error, sizeof error, nullptr), 0);
    EXPECT_STREQ(host, "px");
    EXPECT_EQ(port, 81);
    EXPECT_STREQ(error, "untouched");

    // Only the directory is cached, not the files, so this blocked file makes the next read fail.
    // The lookup still returns 0 and reports that no proxy is set, clearing host and port.
    regtest::makeDirs(dir + "/FwConfig.txt");
    EXPECT_EQ(ywfw_read_config(), nullptr);
    EXPECT_EQ(ywfw_get_proxy_for_url(nullptr, host, sizeof host, &port, error, sizeof error, nullptr), 0);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(port, 0);
    EXPECT_STREQ(error, "Proxy is not set according to the firewall configuration");
}

TEST(FwConfigFresh, DISABLED_NoDirectory)
{
    if (!fwtest::inFreshChild())
        GTEST_SKIP();
    fwtest::markRan();
    YWPI_Focus::setFocus("Instance001");
    fwtest::delRaw(std::string(fwtest::kInstanceKey) + "/Base", "sConfigDir");
    // Both values have to go before the directory lookup gives null, which the assertion confirms
    // before the read relies on it.
    fwtest::delRaw(std::string(fwtest::kInstanceKey) + "/Base", "dBASEHOME");
    ASSERT_EQ(ywfw_get_config_dir(), nullptr);
    Owned c(ywfw_read_config());
    ASSERT_NE(c.config, nullptr);
    EXPECT_EQ(c->whitelist, nullptr);
    EXPECT_EQ(c->keepalive_interval, 300);
}

// The dump --------------------------------------------------------------------------------

namespace {

// Returns the dumped lines and checks that none carries a function name, so the dump reads as
// plain configuration text.
std::vector<std::string> dump(const ywfw_config* c)
{
    fwtest::LogCapture capture;
    ywfw_log_config(c);
    for (auto& l : capture.writer().lines())
        EXPECT_EQ(l.function, "") << l.text;
    return texts(capture);
}

// The dump of a default record. Unset values appear as words: a null interface as localhost, an
// empty port list as any, and a null proxy host as NO.
const std::vector<std::string> kGeneral = {"Current configuration:",
                                           "[general]",
                                           "keepalive_interval=300",
                                           "tunnel_init_interval=-1",
                                           "force_incoming_httpsa=0",
                                           "force_incoming_https=0",
                                           "lockdown=1",
                                           "proxy=0",
                                           "bind_open_ports_only=0",
                                           "keep_history=1",
                                           "dynamic_tppm_iface=localhost",
                                           "dynamic_tppm_ports=any",
                                           "[http-proxy]=NO",
                                           "[incoming]",
                                           "whitelist_mode=0",
                                           "[outgoing]"};

// Cuts away the lines before the first match. If nothing matches the result is empty, so the
// caller's comparison fails instead of passing unnoticed.
std::vector<std::string> after(std::vector<std::string> lines, const std::string& first)
{
    auto at = std::find(lines.begin(), lines.end(), first);
    return std::vector<std::string>(at, lines.end());
}

} // namespace

TEST_F(FwConfigDump, DefaultAndEmptyFileRecords)
{
    Owned d(ywfw_get_default_config());
    EXPECT_EQ(dump(d.config), kGeneral);
    std::vector<std::string> expected = kGeneral;
    // Reading an empty file adds an empty tppm whitelist and the default whitelist rule. A table
    // that exists is dumped with its header even without rules.
    expected.insert(expected.end(), {"[tppm-whitelist]", "[whitelist]", "acl clnt=* dst=@self@ ports=@svcports@"});
    Owned e(read(""));
    EXPECT_EQ(dump(e.config), expected);
    // A null record only has to be accepted here; the lines are not compared.
    dump(nullptr);
    ywfw_log_mask = 0;
    fwtest::LogCapture quiet;
    ywfw_log_config(d.config);
    EXPECT_TRUE(quiet.writer().lines().empty());
}

TEST_F(FwConfigDump, SectionsLineByLine)
{
    // The values are picked to cross the limits of the dump's line breaks. The tunnel ports are
    // odd numbers so that they do not join into ranges, and the names with % must come out
    // unchanged, which fails if a name is ever used as a format string.
    Owned c(read("[general]\ndynamic_tppm_ports=5,7-9\n[http-proxy]\nhost=px\nport=3128\n"
                 "[incoming]\ntunnel_ports=any,3,5,7,9,11,13,15,17,19,21,23,25,27,29\ndata_ports=0,4\n"
                 "[outgoing]\n"
                 "a b type=ondemand ywfwd=gw:8403\n"
                 "a%s%n c%n\n"
                 "d e remote_guid=G fallback=1 bypassable=1 priority=-3 proxy=P tppm=1:2\n"
                 "f g type=dip local_iface=e0 remote_iface=r0 streams=3\n"
                 "h i type=throttling proto=https ywfwd=gw:0 ywd_port=7 compress=1 encryption=low streams=2 "
                 "extraports=1,3-4 portmap=5:6,7:8 tppm=lh:10:rh:20,30:40\n"
                 "[throttling]\noffice_mon_08:30=100,50/1000/20%\noffice_remote_clients=c1,c2,c3,c4,c5,c6\n"
                 "[vpnclient]\nroute pattern=*.x via=V\nroute resolvable=1\n"
                 "[vpnrouter-whitelist]\nacl clnt=C user=5 usergrp=6 dst=host ports=1-2,@svcports@\n"
                 "[ip-blacklist]\n1 2 3 4 5\n"));
    ASSERT_NE(c.config, nullptr);
    std::vector<std::string> lines = dump(c.config);
    // Long lists are split: seven port ranges, five throttle clients or four addresses to a line.
    // Port maps of routes appear again under [vpnclient], with the GUID as via, or the remote
    // client where there is none. @svcports@ precedes 1-2 because it is stored as -100.
    EXPECT_EQ(after(lines, "dynamic_tppm_ports=5,7-9"),
              (std::vector<std::string>{
                  "dynamic_tppm_ports=5,7-9", "[http-proxy]=px:3128", "[incoming]",
                  "tunnel_ports=any,3,5,7,9,11,13", "tunnel_ports=15,17,19,21,23,25,27", "tunnel_ports=29",
                  "data_ports=0,4", "whitelist_mode=0", "[outgoing]",
                  "a b type=ondemand proto=raw ywfwd=gw:8403 encryption=med ",
                  "a%s%n c%n type=passive encryption=med ",
                  "d e remote_guid=G fallback=1 bypassable=1 priority=-3 proxy=P tppm=1:2",
                  "f g type=dip local_iface=e0 remote_iface=r0 ",
                  "h i type=throttling proto=https ywfwd=gw:0 ywd_port=7 compress=1 encryption=low streams=2 "
                  "extraports=1,3-4 portmap=5:6,7:8 tppm=lh:10:rh:20,30:40",
                  "[throttling]", "office_remote_clients=c1,c2,c3,c4,c5", "office_remote_clients=c6",
                  "office_mon_08:30=100,50/1000/20%", "[vpnclient]", "route pattern=*.x via=V",
                  "route resolvable=1 via=direct", "tppm src=1 dst=2 via=G\t# e", "tppm src=lh:10 dst=rh:20 via=i\t# i",
                  "tppm src=30 dst=40 via=i\t# i", "[vpnrouter-whitelist]",
                  "acl clnt=C user=5 usergrp=6 dst=host ports=@svcports@,1-2", "[tppm-whitelist]", "[whitelist]",
                  "acl clnt=* dst=@self@ ports=@svcports@", "[ip-blacklist]", "1 2 3 4", "5"}));
}

// Web proxy --------------------------------------------------------------------------------

TEST_F(FwProxyLookup, Cases)
{
    Owned c(ywfw_get_default_config());
    char host[64];
    char error[64];
    int port = -1;
    // A known text in the buffer shows whether the lookup wrote to it; the return value is 0 in
    // each of these cases and cannot tell them apart.
    strcpy(error, "untouched");
    EXPECT_EQ(ywfw_get_proxy_for_url("u", host, sizeof host, &port, error, sizeof error, c.config), 0);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(port, 0);
    EXPECT_STREQ(error, "Proxy is not set according to the firewall configuration");

    c->http_proxy_host = strdup("proxy.example.com");
    strcpy(error, "untouched");
    EXPECT_EQ(ywfw_get_proxy_for_url("u", host, sizeof host, &port, error, sizeof error, c.config), 0);
    EXPECT_STREQ(host, "proxy.example.com");
    // A host without a port still counts as a proxy: the port is 0 and no error is written.
    EXPECT_EQ(port, 0);
    EXPECT_STREQ(error, "untouched");
    c->http_proxy_port = 3128;
    // Six bytes hold five characters and the terminator, so the host is cut to "proxy" without an
    // error. The name in the record stays whole.
    EXPECT_EQ(ywfw_get_proxy_for_url("u", host, 6, &port, error, sizeof error, c.config), 0);
    EXPECT_STREQ(host, "proxy");
    EXPECT_EQ(port, 3128);
    EXPECT_STREQ(error, "untouched");
    EXPECT_STREQ(c->http_proxy_host, "proxy.example.com");

    strcpy(host, "keep");
    // A null port pointer is refused before the host buffer is touched.
    EXPECT_EQ(ywfw_get_proxy_for_url("u", host, sizeof host, nullptr, error, sizeof error, c.config), 0);
    EXPECT_STREQ(host, "keep");
    EXPECT_STREQ(error, "Invalid proxy/port");

    Owned none(ywfw_get_default_config());
    // The message is cut in the same way: 19 characters and the terminator fill the 20 bytes.
    char small[20];
    EXPECT_EQ(ywfw_get_proxy_for_url("u", host, sizeof host, &port, small, sizeof small, none.config), 0);
    EXPECT_STREQ(small, "Proxy is not set ac");
}
