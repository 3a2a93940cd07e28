// The configuration dump to the log, and the web proxy the configuration names.
#include <cstdio>
#include <cstring>

#include <new>
#include <string>

#include "firewall/YwFwConfigInternal.h"
#include "ywfw.h"

// The line being built: a growing text, so that no fixed piece can overrun it.
struct ywfw_log_line {
    // Filled piece by piece and emptied by emit, so whatever is left here becomes the start of the
    // next line. Growing it can throw std::bad_alloc; the helpers below let that pass, and the
    // extern "C" log functions catch it.
    std::string text;
};

namespace {

// List items are added while the line is shorter than this.
const size_t kItemLimit = 65516;

// A null text adds nothing, so callers may pass optional names straight from the configuration.
// Where null has a meaning of its own, such as "any host", the caller must test for it first.
void add(ywfw_log_line* line, const char* text) { line->text += text != nullptr ? text : ""; }

void addInt(ywfw_log_line* line, long value)
{
    // Room enough for a 64-bit long: the longest, -9223372036854775808, takes 20 characters and
    // the terminator.
    char number[24];
    snprintf(number, sizeof number, "%ld", value);
    line->text += number;
}

// "key=value " pieces of the route and rule lines.
void textPiece(ywfw_log_line* line, const char* key, const char* value)
{
    add(line, key);
    add(line, value);
    line->text += ' ';
}

// Takes a long, so int members pass through unchanged. The trailing space separates the pieces,
// which means a key must bring its own "=".
void numberPiece(ywfw_log_line* line, const char* key, long value)
{
    add(line, key);
    addInt(line, value);
    line->text += ' ';
}

// A range of one port is written as a single number: low 80 and high 80 give "80", low 8000 and
// high 8010 give "8000-8010".
void addRange(ywfw_log_line* line, const ywfw_port_range* r)
{
    addInt(line, r->low);
    if (r->high != r->low) {
        line->text += '-';
        addInt(line, r->high);
    }
}

// Written as plain text: a name holding "%" stays as it is.
void emit(ywfw_log_line* line)
{
    // The text goes in as an argument to "%s", never as the format itself. Clearing afterwards is
    // what lets the next line start empty.
    ywfw_log_msg(0, 0, 0, "", "%s", line->text.c_str());
    line->text.clear();
}

// Assigns rather than appends, so anything still unsent in the line is dropped. Call it only after
// the previous line has been emitted.
void emitText(ywfw_log_line* line, const char* text)
{
    line->text = text;
    emit(line);
}

// Key and ranges, at most seven a line; "any" for 0-0 where the key reads it so.
void portLines(ywfw_log_line* line, const char* key, const ywlist_head* list, bool zeroIsAny)
{
    // Counts the ranges on the current line; zero means the key has to be written again. Nine
    // ranges give one line of seven and one of two, both starting with the key, and an empty list
    // writes nothing at all.
    int onLine = 0;
    for (const ywlist_head* e = list->next; e != list; e = e->next) {
        const ywfw_port_range* r = ywlist_entry(e, const ywfw_port_range, link);
        if (onLine == 0) {
            add(line, key);
            line->text += '=';
        } else {
            line->text += ',';
        }
        if (zeroIsAny && r->low == 0 && r->high == 0)
            add(line, "any");
        else
            addRange(line, r);
        if (++onLine == 7) {
            emit(line);
            onLine = 0;
        }
    }
    // Sends the last, partly filled line. After exactly seven or fourteen ranges the loop has
    // already sent it, and the test avoids an empty log line.
    if (onLine != 0)
        emit(line);
}

// The three-part form appears only when both second and percent are non-zero: 500, 100 and 20 give
// "500/100/20%". If either is zero the rate is just the first number.
void addRate(ywfw_log_line* line, const ywfw_throttle_rate& r)
{
    char text[64];
    if (r.second == 0 || r.percent == 0)
        snprintf(text, sizeof text, "%d", r.first);
    else
        snprintf(text, sizeof text, "%d/%d/%d%%", r.first, r.second, r.percent);
    line->text += text;
}

const char* typeName(int type)
{
    // Indexed by the route type's number, so the order matters. A new type needs its name at the
    // matching place and a higher bound in the test below, which keeps other values from reading
    // outside the table.
    static const char* const kTypes[] = {"passive", "ondemand", "persistent", "dip", "throttling"};
    return type >= 0 && type <= 4 ? kTypes[type] : "UNKNOWN";
}

const char* protoName(int proto)
{
    // Same scheme as typeName: the position is the protocol number, and the bound below must grow
    // with the table.
    static const char* const kProtos[] = {"raw", "http", "https", "httpsa"};
    return proto >= 0 && proto <= 3 ? kProtos[proto] : "UNKNOWN";
}

// Gives local and remote ends joined by colons, leaving out a host that is null together with its
// colon. Local port 8080 with no host and remote "db" port 5432 give "8080:db:5432".
void addTppm(ywfw_log_line* line, const ywfw_tppm* t)
{
    if (t->local_host != nullptr) {
        add(line, t->local_host);
        line->text += ':';
    }
    addInt(line, t->local_port);
    line->text += ':';
    if (t->remote_host != nullptr) {
        add(line, t->remote_host);
        line->text += ':';
    }
    addInt(line, t->remote_port);
}

// Builds one log line for the route, however many items it holds. Optional settings are written
// only when they are set, so a missing key means null or zero, or one stream in the case of
// streams.
void routeLine(ywfw_log_line* line, const ywfw_route* r)
{
    add(line, r->local_client);
    line->text += ' ';
    add(line, r->remote_client);
    line->text += ' ';
    if (r->remote_guid != nullptr) {
        textPiece(line, "remote_guid=", r->remote_guid);
    }
    if (r->fallback)
        add(line, "fallback=1 ");
    if (r->bypassable)
        add(line, "bypassable=1 ");
    if (r->priority != 0) {
        numberPiece(line, "priority=", r->priority);
    }
    // Set once an item list has been cut at kItemLimit; the lists that follow are then left out
    // too, since the line is already full.
    bool limited = false;
    // The first match decides: a route with a proxy shows neither its type nor its ports, and a
    // dip route shows only its two interfaces. The tppm list further down is written for all three
    // forms.
    if (r->proxy != nullptr) {
        textPiece(line, "proxy=", r->proxy);
    } else if (r->type == YWFW_ROUTE_DIP) {
        add(line, "type=dip local_iface=");
        add(line, r->local_iface);
        // For a dip route remote_host holds the remote interface, which is why it is printed under
        // that key here and as the ywfwd host below.
        textPiece(line, " remote_iface=", r->remote_host);
    } else {
        textPiece(line, "type=", typeName(r->type));
        if (r->type == YWFW_ROUTE_ONDEMAND || r->type == YWFW_ROUTE_PERSISTENT || r->type == YWFW_ROUTE_THROTTLING) {
            textPiece(line, "proto=", protoName(r->proto));
        }
        if (r->local_iface != nullptr) {
            textPiece(line, "local_iface=", r->local_iface);
        }
        if (r->remote_host != nullptr) {
            add(line, "ywfwd=");
            add(line, r->remote_host);
            line->text += ':';
            addInt(line, r->ywfwd_port);
            line->text += ' ';
        }
        if (r->ywd_port != 0) {
            numberPiece(line, "ywd_port=", r->ywd_port);
        }
        if (r->compress != 0) {
            numberPiece(line, "compress=", r->compress);
        }
        // 0 is low and 2 is high; every other value is shown as "med".
        textPiece(line, "encryption=", r->encryption == 0 ? "low" : r->encryption == 2 ? "high" : "med");
        if (r->streams != 1) {
            numberPiece(line, "streams=", r->streams);
        }
        if (!ywlist_empty(&r->extraports)) {
            add(line, "extraports=");
            bool first = true;
            for (const ywlist_head* e = r->extraports.next; e != &r->extraports; e = e->next) {
                // Tested before an item is added, so the line may pass the limit by the length of
                // the last item, plus the closing text.
                if (line->text.size() >= kItemLimit) {
                    limited = true;
                    break;
                }
                if (!first)
                    line->text += ',';
                first = false;
                addRange(line, ywlist_entry(e, const ywfw_port_range, link));
            }
            line->text += ' ';
        }
        if (!limited && !ywlist_empty(&r->portmap)) {
            add(line, "portmap=");
            bool first = true;
            for (const ywlist_head* e = r->portmap.next; e != &r->portmap; e = e->next) {
                if (line->text.size() >= kItemLimit) {
                    limited = true;
                    // Follows the last pair with no comma, as in "80:8080...", to show that the
                    // list goes on.
                    add(line, "...");
                    break;
                }
                const ywfw_portmap* m = ywlist_entry(e, const ywfw_portmap, link);
                if (!first)
                    line->text += ',';
                first = false;
                addInt(line, m->first_port);
                line->text += ':';
                addInt(line, m->second_port);
            }
            line->text += ' ';
        }
    }
    // Kept outside the branches above because a proxy or dip route can carry tppm entries as well.
    if (!limited && !ywlist_empty(&r->tppms)) {
        add(line, "tppm=");
        bool first = true;
        for (const ywlist_head* e = r->tppms.next; e != &r->tppms; e = e->next) {
            if (line->text.size() >= kItemLimit)
                break;
            if (!first)
                line->text += ',';
            first = false;
            addTppm(line, ywlist_entry(e, const ywfw_tppm, link));
        }
    }
    emit(line);
}

// Writes each group's clients first, then its rules from Sunday to Saturday. With no groups even
// the header is left out.
void throttling(ywfw_log_line* line, const ywlist_head* groups)
{
    static const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    if (ywlist_empty(groups))
        return;
    emitText(line, "[throttling]");
    for (const ywlist_head* e = groups->next; e != groups; e = e->next) {
        const ywfw_throttle_group* g = ywlist_entry(e, const ywfw_throttle_group, link);
        for (int i = 0; i < g->client_count; ++i) {
            // Five clients to a line, each line opening with the group name. Seven clients give
            // lines of five and two; a group without clients writes none.
            if (i % 5 == 0) {
                add(line, g->name);
                add(line, "_remote_clients=");
            } else {
                line->text += ',';
            }
            add(line, g->clients[i]);
            // The second test sends a short last line; without it those clients would run into the
            // next line written.
            if (i % 5 == 4 || i + 1 == g->client_count)
                emit(line);
        }
        for (int d = 0; d < 7; ++d) {
            for (int i = 0; i < g->days[d].count; ++i) {
                const ywfw_throttle_rule& rule = g->days[d].rules[i];
                char when[48];
                // start is in seconds from midnight: 30600 / 3600 is 8 and 30600 % 3600 / 60 is
                // 30, so a Monday rule reads "_mon_08:30=". Leftover seconds are not shown.
                snprintf(when, sizeof when, "_%s_%02d:%02d=", kDays[d], rule.start / 3600, rule.start % 3600 / 60);
                add(line, g->name);
                add(line, when);
                addRate(line, rule.rate1);
                line->text += ',';
                addRate(line, rule.rate2);
                emit(line);
            }
        }
    }
}

// Repeats the tppm entries of all routes in a src/dst/via form, after the vpn routes. The section
// appears if either kind exists.
void vpnclient(ywfw_log_line* line, const ywfw_config* c)
{
    bool tppms = false;
    // Only looks for one route with a tppm entry, and stops at the first, to decide whether the
    // header is needed.
    for (const ywlist_head* e = c->routes.next; e != &c->routes && !tppms; e = e->next)
        tppms = !ywlist_empty(&ywlist_entry(e, const ywfw_route, link)->tppms);
    if (ywlist_empty(&c->vpnroutes) && !tppms)
        return;
    emitText(line, "[vpnclient]");
    for (const ywlist_head* e = c->vpnroutes.next; e != &c->vpnroutes; e = e->next) {
        const ywfw_vpnroute* v = ywlist_entry(e, const ywfw_vpnroute, link);
        // A route is matched either by pattern or by the resolvable flag; the flag is read only
        // when there is no pattern, and any non-zero value is shown as 1.
        if (v->pattern != nullptr) {
            add(line, "route pattern=");
            add(line, v->pattern);
        } else {
            add(line, "route resolvable=");
            addInt(line, v->resolvable != 0 ? 1 : 0);
        }
        add(line, " via=");
        add(line, v->via != nullptr ? v->via : "direct");
        emit(line);
    }
    for (const ywlist_head* e = c->routes.next; e != &c->routes; e = e->next) {
        const ywfw_route* r = ywlist_entry(e, const ywfw_route, link);
        for (const ywlist_head* t = r->tppms.next; t != &r->tppms; t = t->next) {
            const ywfw_tppm* p = ywlist_entry(t, const ywfw_tppm, link);
            add(line, "tppm src=");
            if (p->local_host != nullptr) {
                add(line, p->local_host);
                line->text += ':';
            }
            addInt(line, p->local_port);
            add(line, " dst=");
            if (p->remote_host != nullptr) {
                add(line, p->remote_host);
                line->text += ':';
            }
            addInt(line, p->remote_port);
            add(line, " via=");
            // The guid is preferred as the peer's identity. The client name still follows after
            // the "#", so the line stays readable when via shows a guid.
            add(line, r->remote_guid != nullptr ? r->remote_guid : r->remote_client);
            add(line, "\t# ");
            add(line, r->remote_client);
            emit(line);
        }
    }
}

// Runs through the sections in a fixed order with a single shared line. Each step must leave that
// line emitted, because the next one appends to it or overwrites it.
void dump(ywfw_log_line* line, const ywfw_config* c)
{
    emitText(line, "Current configuration:");
    emitText(line, "[general]");
    struct Number {
        const char* key;
        int value;
    };
    const Number numbers[] = {{"keepalive_interval=", c->keepalive_interval},
                              {"tunnel_init_interval=", c->tunnel_init_interval},
                              {"force_incoming_httpsa=", c->force_incoming_httpsa},
                              {"force_incoming_https=", c->force_incoming_https},
                              {"lockdown=", c->lockdown},
                              {"proxy=", c->proxy},
                              {"bind_open_ports_only=", c->bind_open_ports_only},
                              {"keep_history=", c->keep_history}};
    for (const Number& n : numbers) {
        add(line, n.key);
        addInt(line, n.value);
        emit(line);
    }
    add(line, "dynamic_tppm_iface=");
    add(line, c->dynamic_tppm_iface != nullptr ? c->dynamic_tppm_iface : "localhost");
    emit(line);
    add(line, "dynamic_tppm_ports=");
    // An empty list is shown as "any" here, whereas portLines writes nothing for an empty list.
    if (ywlist_empty(&c->dynamic_tppm_ports))
        add(line, "any");
    for (const ywlist_head* e = c->dynamic_tppm_ports.next; e != &c->dynamic_tppm_ports; e = e->next) {
        if (e != c->dynamic_tppm_ports.next)
            line->text += ',';
        addRange(line, ywlist_entry(e, const ywfw_port_range, link));
    }
    emit(line);
    if (c->http_proxy_host != nullptr && c->http_proxy_port != 0) {
        add(line, "[http-proxy]=");
        add(line, c->http_proxy_host);
        line->text += ':';
        addInt(line, c->http_proxy_port);
        emit(line);
    } else {
        emitText(line, "[http-proxy]=NO");
    }
    emitText(line, "[incoming]");
    // For the two tunnel keys 0-0 is written as "any"; for data_ports the flag is false and the
    // same range comes out as "0".
    portLines(line, "tunnel_ports", &c->tunnel_ports, true);
    portLines(line, "fallback_tunnel_ports", &c->fallback_tunnel_ports, true);
    portLines(line, "data_ports", &c->data_ports, false);
    add(line, "whitelist_mode=");
    addInt(line, c->whitelist_mode);
    emit(line);
    emitText(line, "[outgoing]");
    for (const ywlist_head* e = c->routes.next; e != &c->routes; e = e->next)
        routeLine(line, ywlist_entry(e, const ywfw_route, link));
    throttling(line, &c->throttle_groups);
    vpnclient(line, c);
    log_acls(line, c->vpnrouter_whitelist, "[vpnrouter-whitelist]");
    log_acls(line, c->vpnrouter_blacklist, "[vpnrouter-blacklist]");
    log_acls(line, c->tppm_whitelist, "[tppm-whitelist]");
    log_acls(line, c->tppm_blacklist, "[tppm-blacklist]");
    log_acls(line, c->whitelist, "[whitelist]");
    log_acls(line, c->blacklist, "[blacklist]");
    // log_iplist writes its header even for an empty list, so the emptiness test has to be made
    // here. log_acls needs no such test for a null table, which it skips itself.
    if (!ywlist_empty(&c->ip_whitelist))
        log_iplist(line, &c->ip_whitelist, "[ip-whitelist]");
    if (!ywlist_empty(&c->ip_blacklist))
        log_iplist(line, &c->ip_blacklist, "[ip-blacklist]");
}

} // namespace

// Works alone, with a null buffer, or as part of the dump with its shared line. Running out of
// memory ends just this list: the exception must not leave a C function, and the dump carries on
// with the next section.
extern "C" void log_acls(ywfw_log_line* buffer, const ywfw_acl_hash* table, const char* header)
{
    if (table == nullptr)
        return;
    try {
        ywfw_log_line own;
        ywfw_log_line* line = buffer != nullptr ? buffer : &own;
        // Drops a half-built line that an earlier list may have left behind when it ran out of
        // memory.
        line->text.clear();
        emitText(line, header);
        for (const ywlist_head& bucket : table->buckets) {
            for (const ywlist_head* e = bucket.next; e != &bucket; e = e->next) {
                const ywfw_acl* a = ywlist_entry(e, const ywfw_acl, link);
                // Null and zero members are wildcards or left out: an entry with no client, user
                // 5, no destination and two ranges reads "acl clnt=* user=5 dst=@self@
                // ports=80,8000-8010".
                textPiece(line, "acl clnt=", a->clnt != nullptr ? a->clnt : "*");
                if (a->user != 0) {
                    numberPiece(line, "user=", a->user);
                }
                if (a->usergrp != 0) {
                    numberPiece(line, "usergrp=", a->usergrp);
                }
                add(line, "dst=");
                add(line, a->dst != nullptr ? a->dst : "@self@");
                add(line, " ports=");
                for (const ywlist_head* p = a->ports.next; p != &a->ports; p = p->next) {
                    const ywfw_port_range* r = ywlist_entry(p, const ywfw_port_range, link);
                    if (p != a->ports.next)
                        line->text += ',';
                    // The low port alone marks this special entry; high is not looked at.
                    if (r->low == YWFW_SVCPORTS_PORT)
                        add(line, "@svcports@");
                    else
                        addRange(line, r);
                }
                emit(line);
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

// Follows log_acls in its use of the buffer and its handling of memory failure, but puts four
// addresses on a line, separated by spaces and without a key.
extern "C" void log_iplist(ywfw_log_line* buffer, const ywlist_head* list, const char* header)
{
    if (list == nullptr)
        return;
    try {
        ywfw_log_line own;
        ywfw_log_line* line = buffer != nullptr ? buffer : &own;
        line->text.clear();
        emitText(line, header);
        int onLine = 0;
        for (const ywlist_head* e = list->next; e != list; e = e->next) {
            if (onLine != 0)
                line->text += ' ';
            add(line, ywlist_entry(e, const ywfw_iplist, link)->text);
            if (++onLine == 4) {
                emit(line);
                onLine = 0;
            }
        }
        if (onLine != 0)
            emit(line);
    } catch (const std::bad_alloc&) {
    }
}

// A null configuration logs nothing. If memory runs out, the lines already sent stay in the log
// and the rest is given up.
extern "C" void ywfw_log_config(const ywfw_config* config)
{
    if (config == nullptr)
        return;
    try {
        ywfw_log_line line;
        dump(&line, config);
    } catch (const std::bad_alloc&) {
    }
}

namespace {

// Copies as much as fits and always terminates: "proxy" into 4 bytes becomes "pro". The text must
// not be null.
void copyCut(char* buffer, uint64_t size, const char* text)
{
    // Besides skipping absent buffers, this keeps size - 1 below from wrapping round to a huge
    // value when size is 0.
    if (buffer == nullptr || size == 0)
        return;
    size_t n = strlen(text);
    if (n > size - 1)
        n = static_cast<size_t>(size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    buffer[size - 1] = '\0';
}

} // namespace

// The URL parameter is unnamed and unused, so the answer is the same for every URL. The result is
// 0 on each path; a failure shows in the error text, which is left untouched on success.
extern "C" int ywfw_get_proxy_for_url(const char*, char* host, uint64_t host_size, int* port, char* error,
                                      uint64_t error_size, const ywfw_config* config)
{
    // Holds only a configuration obtained here. One passed in by the caller stays the caller's and
    // is not freed.
    ywfw_config* own = nullptr;
    if (config == nullptr) {
        // The defaults are fetched only when reading the configuration gives null.
        own = ywfw_read_config();
        if (own == nullptr)
            own = ywfw_get_default_config();
        config = own;
    }
    if (host == nullptr || port == nullptr) {
        copyCut(error, error_size, "Invalid proxy/port");
    } else {
        // Cleared first, so that without a configured proxy the caller finds an empty host and
        // port 0 rather than old contents.
        copyCut(host, host_size, "");
        *port = 0;
        if (config != nullptr && config->http_proxy_host != nullptr) {
            copyCut(host, host_size, config->http_proxy_host);
            *port = config->http_proxy_port;
        } else {
            copyCut(error, error_size, "Proxy is not set according to the firewall configuration");
        }
    }
    // Must come after the copies above, since http_proxy_host belongs to the configuration being
    // released.
    ywfw_free_config(own);
    return 0;
}
