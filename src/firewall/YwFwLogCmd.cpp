// The one-line log text of a tunnel-daemon command.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ywfw.h"

namespace {

// A null pointer must not reach a "%s", so an absent text is logged as "(null)".
const char* txt(const char* t) { return t != nullptr ? t : "(null)"; }
// Login tokens never reach a log.
const char* token(const char* t) { return t != nullptr ? "****" : "(null)"; }
// The type behind int64_t differs between platforms; widening to intmax_t lets one "%jd" fit them
// all, and uj does the same for "%ju".
intmax_t sj(int64_t v) { return static_cast<intmax_t>(v); }
uintmax_t uj(uint64_t v) { return static_cast<uintmax_t>(v); }

// Appends formatted pieces to the caller's buffer. Between calls len stays below size and
// line[len] is the terminator, so the text is whole after each add, even when it was cut.
struct Line {
    char* line;
    size_t size;
    // Characters written so far, without the terminator; the next piece starts here and overwrites
    // that terminator.
    size_t len;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // Once only the terminator's byte is left, further pieces are dropped. A buffer of size 1
        // therefore stays an empty string.
        if (len + 1 >= size)
            return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(line + len, size - len, format, args);
        va_end(args);
        // vsnprintf returns the length the piece would have had uncut, so len is capped at size -
        // 1. With size 10, len 4 and a 9-character piece, 5 characters are stored and len becomes
        // 9, not 13. A negative result leaves len as it was.
        if (n > 0)
            len = len + static_cast<size_t>(n) < size ? len + static_cast<size_t>(n) : size - 1;
    }
};

// ", name" per descriptor, held within 511 characters; ", ..." once a name no longer fits.
void caList(char out[512], const YwFwCaDesc* cas, int32_t count)
{
    size_t len = 0;
    out[0] = '\0';
    // A null array or a count of zero or less skips the loop and leaves the empty string set
    // above.
    for (int32_t i = 0; cas != nullptr && i < count; ++i) {
        char name[128];
        ywfw_cadesc2str(&cas[i], name, sizeof name);
        size_t n = strlen(name);
        // 511 characters plus the terminator fill out. At len 500 a 9-character name still fits
        // (500 + 2 + 9 = 511); a 20-character one does not, so the 5-character marker is tried and
        // len becomes 505.
        if (len + 2 + n > 511) {
            if (len + 5 <= 511) {
                // Six bytes are copied but len grows by five: the sixth is the terminator, which
                // the next append overwrites.
                memcpy(out + len, ", ...", 6);
                len += 5;
            }
        } else {
            memcpy(out + len, ", ", 2);
            // n + 1 brings the name's terminator along, so out is a complete string after each
            // round.
            memcpy(out + len + 2, name, n + 1);
            len += 2 + n;
        }
    }
}

} // namespace

// Writes the command's name and then its arguments in brackets. The command code picks the member
// of p that is read, so a new command needs a case that reads its own member. A text too long for
// the buffer is cut by Line, with no sign to the caller.
extern "C" void ywfw_log_cmd(const YwFwCommand* command, char* line, unsigned size)
{
    if (line == nullptr || size == 0)
        return;
    // Emptied before the command is looked at, so a null command leaves an empty string and not
    // the buffer's old content.
    line[0] = '\0';
    if (command == nullptr)
        return;
    Line l{line, size, 0};
    // The name goes in first, so a short buffer loses arguments before it loses the name.
    l.add("%s", ywfw_cmd2str(static_cast<int>(command->cmd)));
    const auto& p = command->p;
    switch (command->cmd) {
    case YWFW_CMD_HELLO:
        l.add("(%d)", p.hello.version);
        break;
    case YWFW_CMD_WELCOME:
        l.add("(%d)", p.welcome.version);
        break;
    case YWFW_CMD_AUTH_CHALLENGE:
    case YWFW_CMD_AUTH_RESPONSE:
        // The login's challenge and answer, like its tokens, never reach a log.
        l.add("(****)");
        break;
    // These five commands share one branch that reads the id through recv_client_id. If one of
    // them gets a different layout, it must move to a case of its own.
    case YWFW_CMD_RECV_CLIENT_ID:
    case YWFW_CMD_CREATE_CLIENT:
    case YWFW_CMD_CLIENT_CONNECTED:
    case YWFW_CMD_DELETE_CLIENT:
    case YWFW_CMD_PARK_CLIENT:
        l.add("(%d)", static_cast<int>(p.recv_client_id.client_id));
        break;
    case YWFW_CMD_CLIENT_CREATED:
        l.add("(%d)", static_cast<int>(p.client_created.client_id));
        break;
    case YWFW_CMD_CLIENT_ERROR:
        // Both texts go through txt because either pointer may be null in an error report.
        l.add("(%d, %d, %s, %s)", static_cast<int>(p.client_error.client_id), static_cast<int>(p.client_error.err_code),
              txt(p.client_error.err_msg), txt(p.client_error.cname));
        break;
    case YWFW_CMD_TUNNEL_DATA:
        // The length is logged and the "..." stands for the tunnelled bytes, which are left out.
        // TUNNEL_DATA10 and NOOP below follow the same rule.
        l.add("(%d, %d, ...)", static_cast<int>(p.tunnel_data.client_id), p.tunnel_data.data_len);
        break;
    case YWFW_CMD_EXPECT_KEEP_ALIVE:
        l.add("(%d)", p.expect_keep_alive.keep_alive);
        break;
    case YWFW_CMD_RECV_CNAME:
        l.add("(%s)", txt(p.recv_cname.cname));
        break;
    case YWFW_CMD_CONNECT_CLIENT90:
        l.add("(%d, %s, %d, %d)", static_cast<int>(p.connect_client90.client_id), txt(p.connect_client90.cname),
              p.connect_client90.port4, p.connect_client90.port6);
        break;
    case YWFW_CMD_ACK_DATA90:
        // The two 64-bit fields need sj to match "%jd"; passing them to "%d" would misread the
        // arguments after them.
        l.add("(%d, %jd, %jd, %d)", static_cast<int>(p.ack_data90.client_id), sj(p.ack_data90.t16),
              sj(p.ack_data90.t17), p.ack_data90.t18);
        break;
    case YWFW_CMD_IS_REACHABLE_REQ:
        l.add("(%s, %ju, %s, %d)", txt(p.is_reachable_req.cname), uj(p.is_reachable_req.t19),
              txt(p.is_reachable_req.req_id), p.is_reachable_req.t113);
        break;
    case YWFW_CMD_IS_REACHABLE_RESP:
        l.add("(%s, %d, %ju, %s)", txt(p.is_reachable_resp.cname), p.is_reachable_resp.t22,
              uj(p.is_reachable_resp.t19), txt(p.is_reachable_resp.req_id));
        break;
    case YWFW_CMD_TUNNEL_DATA10:
        // Signed and unsigned 64-bit values sit side by side here: uj goes with "%ju" and sj with
        // "%jd", in the order of the format.
        l.add("(%d, %d, %ju, %jd, ...)", static_cast<int>(p.tunnel_data10.client_id), p.tunnel_data10.data_len,
              uj(p.tunnel_data10.t19), sj(p.tunnel_data10.t20));
        break;
    case YWFW_CMD_ACK_DATA10:
        l.add("(%d, %jd, %jd, %d, %ju)", static_cast<int>(p.ack_data10.client_id), sj(p.ack_data10.t16),
              sj(p.ack_data10.t17), p.ack_data10.t18, uj(p.ack_data10.t19));
        break;
    case YWFW_CMD_CONNECT_CLIENT_TPPM:
        l.add("(%d, %s, %s, %d, %d)", static_cast<int>(p.connect_client_tppm.client_id),
              txt(p.connect_client_tppm.cname), txt(p.connect_client_tppm.hname), p.connect_client_tppm.port4,
              p.connect_client_tppm.port6);
        break;
    case YWFW_CMD_REPORT_BWIDTH:
        l.add("(%d)", p.report_bwidth.bwidth);
        break;
    case YWFW_CMD_NOOP:
        l.add("(%d, ...)", p.noop.data_len);
        break;
    case YWFW_CMD_ASSIGN_TUNNEL_UUID:
        l.add("(%s)", txt(p.assign_tunnel_uuid.uuid));
        break;
    case YWFW_CMD_ASSIGN_CLIENT_UUID:
        l.add("(%u, %s)", p.assign_client_uuid.client_id, txt(p.assign_client_uuid.uuid));
        break;
    case YWFW_CMD_RECV_DISCON_REASON:
        l.add("(%d, %s)", static_cast<int>(p.recv_discon_reason.err_code), txt(p.recv_discon_reason.err_msg));
        break;
    case YWFW_CMD_ONLINE_REPORT:
        // The flag is reduced to one letter, so any non-zero value shows as Y.
        l.add("(%d, %c, %s, %s)", static_cast<int>(p.online_report.client_id), p.online_report.online ? 'Y' : 'N',
              txt(p.online_report.cname), txt(p.online_report.client_guid));
        break;
    case YWFW_CMD_CONNECT_CLIENT_VPN:
        // The token keeps its place as "****", or "(null)" when absent, so the line still shows
        // whether one was sent. A command with a new token field must use token() here, not txt().
        l.add("(%d, %s, %s, %s, %d)", static_cast<int>(p.connect_client_vpn.client_id),
              txt(p.connect_client_vpn.src_ip), token(p.connect_client_vpn.token), txt(p.connect_client_vpn.host),
              p.connect_client_vpn.dst_port);
        break;
    case YWFW_CMD_VPN_CONNECT_NOTIFY:
        l.add("(%s, %s, %s, %d, %d)", token(p.vpn_connect_notify.token), txt(p.vpn_connect_notify.client_guid),
              txt(p.vpn_connect_notify.host), p.vpn_connect_notify.dst_port, p.vpn_connect_notify.t27);
        break;
    case YWFW_CMD_LOOKUP_TOKEN_REQ:
        l.add("(%s)", token(p.lookup_token_req.token));
        break;
    case YWFW_CMD_LOOKUP_TOKEN_RESP:
        // Of the list only its count is logged, not its entries.
        l.add("(%s, %d, %d, %d)", token(p.lookup_token_resp.token), p.lookup_token_resp.t29, p.lookup_token_resp.user,
              p.lookup_token_resp.list_count);
        break;
    case YWFW_CMD_CREATE_CLIENT11:
        l.add("(%d, %s, %s, %d, %d)", static_cast<int>(p.create_client11.client_id), txt(p.create_client11.cname),
              txt(p.create_client11.uuid), p.create_client11.t113, p.create_client11.t117);
        break;
    // The braces give the list buffer a scope of its own, as a later case label may not jump past
    // an initialised local.
    case YWFW_CMD_KNOWN_CAS: {
        char list[512];
        caList(list, p.known_cas.cas, p.known_cas.ca_count);
        // There is no separator before the last "%s" because caList starts each name with ", ".
        // Client 7 with the two names A and B gives "(7, 2, A, B)", and with no descriptors "(7,
        // 0)".
        l.add("(%d, %d%s)", static_cast<int>(p.known_cas.client_id), p.known_cas.ca_count, list);
        break;
    }
    case YWFW_CMD_PICKED_CA: {
        char name[128];
        // The descriptor is part of the command itself, so its address is never null and, unlike
        // the array in KNOWN_CAS, needs no test.
        ywfw_cadesc2str(&p.picked_ca.ca, name, sizeof name);
        l.add("(%d, %s)", static_cast<int>(p.picked_ca.client_id), name);
        break;
    }
    case YWFW_CMD_SSL_HANDSHAKE_DONE:
        l.add("(%d, %d, %s)", static_cast<int>(p.ssl_handshake_done.client_id),
              static_cast<int>(p.ssl_handshake_done.err_code), txt(p.ssl_handshake_done.err_msg));
        break;
    case YWFW_CMD_PEER_INFO:
        l.add("(%d, %d, %d, %d, %d, %d)", static_cast<int>(p.peer_info.client_id), p.peer_info.t34, p.peer_info.t120,
              p.peer_info.t35, p.peer_info.t61, p.peer_info.t36);
        break;
    case YWFW_CMD_MARK_TUNNEL_CONTROL:
        l.add("(%d)", p.mark_tunnel_control.t43);
        break;
    case YWFW_CMD_MARK_TUNNEL_EXTRA:
        l.add("(%s, %s, %d)", txt(p.mark_tunnel_extra.rem_cname), txt(p.mark_tunnel_extra.control_uuid),
              p.mark_tunnel_extra.t47);
        break;
    case YWFW_CMD_SET_CFG_CLIENT_CLASS:
        // Classes are logged as the text ywfw_class2str gives for them, here and in the other
        // commands that carry one.
        l.add("(%d, %s, %s)", static_cast<int>(p.set_cfg_client_class.client_id),
              ywfw_class2str(p.set_cfg_client_class.cls), ywfw_class2str(p.set_cfg_client_class.cfg_cls));
        break;
    case YWFW_CMD_SWITCH_CLIENT_CLASS:
        l.add("(%d, %s)", static_cast<int>(p.switch_client_class.client_id), ywfw_class2str(p.switch_client_class.cls));
        break;
    case YWFW_CMD_DISCOVER_STREAMS:
        l.add("(%d, %d)", static_cast<int>(p.discover_streams.client_id), p.discover_streams.t50);
        break;
    case YWFW_CMD_LIMIT_STREAMS:
        l.add("(%d)", p.limit_streams.stream_limit);
        break;
    case YWFW_CMD_REVIVE_CLIENT:
        // The id comes first, then the uuid the client was parked under; REVIVE_FAILED below
        // starts with the same two, so both lines can be matched by them.
        l.add("(%d, %s, %jd)", static_cast<int>(p.revive_client.client_id), txt(p.revive_client.parked_uuid),
              sj(p.revive_client.t59));
        break;
    case YWFW_CMD_CREATE_VTUNNELS:
        l.add("(%d, %d)", p.create_vtunnels.t118, p.create_vtunnels.t119);
        break;
    case YWFW_CMD_STREAM_SUPPORT:
        l.add("(%d)", p.stream_support.t29);
        break;
    case YWFW_CMD_REVIVE_FAILED:
        l.add("(%d, %s, %s)", static_cast<int>(p.revive_failed.client_id), txt(p.revive_failed.parked_uuid),
              txt(p.revive_failed.err_msg));
        break;
    case YWFW_CMD_CLNT_CONNECT:
        // Host, cname and port are joined by "*" into one argument: "hostA", "c1" and 1414 are
        // logged as "hostA*c1*1414". A null part shows as "(null)" between the stars.
        l.add("(%s*%s*%d, %d, %d, %s, %s)", txt(p.clnt_connect.hname), txt(p.clnt_connect.cname), p.clnt_connect.port,
              p.clnt_connect.port4, p.clnt_connect.port6, ywfw_class2str(p.clnt_connect.cls),
              ywfw_class2str(p.clnt_connect.cfg_cls));
        break;
    case YWFW_CMD_CLNT_SUCCESS:
        l.add("(%jd, %s)", sj(p.clnt_success.t52), txt(p.clnt_success.proxy_cname));
        break;
    case YWFW_CMD_CLNT_FAILED:
        l.add("(%d, %s)", static_cast<int>(p.clnt_failed.err_code), txt(p.clnt_failed.err_msg));
        break;
    case YWFW_CMD_CLNT_VM_UP_DOWN:
        l.add("(%s, %d)", txt(p.clnt_vm_up_down.cname), p.clnt_vm_up_down.vm_up);
        break;
    case YWFW_CMD_CLNT_OVERRIDE_THROT:
        l.add("(%d, %d)", p.clnt_override_throt.recv_rate, p.clnt_override_throt.send_rate);
        break;
    // Both queries read their cname through clnt_get_recv_bwidth, so the two layouts have to stay
    // alike; the command name in front tells the directions apart.
    case YWFW_CMD_CLNT_GET_RECV_BWIDTH:
    case YWFW_CMD_CLNT_GET_SEND_BWIDTH:
        l.add("(%s)", txt(p.clnt_get_recv_bwidth.cname));
        break;
    case YWFW_CMD_CLNT_GET_BWIDTH_RESP:
        // The message stands in quotes, so an empty one is still visible as "" at the end of the
        // line.
        l.add("(%d, %d, %d, \"%s\")", p.clnt_get_bwidth_resp.recv_rate, p.clnt_get_bwidth_resp.send_rate,
              p.clnt_get_bwidth_resp.err_code, txt(p.clnt_get_bwidth_resp.err_msg));
        break;
    case YWFW_CMD_CLNT_SETUP_TPPM_REQ:
        // Uses the same starred form as CLNT_CONNECT for the first target, while the second
        // target's host and port are separate arguments.
        l.add("(%s*%s*%d, %s, %d)", txt(p.clnt_setup_tppm_req.hname), txt(p.clnt_setup_tppm_req.cname),
              p.clnt_setup_tppm_req.port, txt(p.clnt_setup_tppm_req.tgt_hname), p.clnt_setup_tppm_req.dst_port);
        break;
    case YWFW_CMD_CLNT_SETUP_TPPM_RESP:
        l.add("(%d, %u, %s)", p.clnt_setup_tppm_resp.tppm_port, p.clnt_setup_tppm_resp.err_code,
              txt(p.clnt_setup_tppm_resp.err_msg));
        break;
    case YWFW_CMD_CLNT_ASSIGN_UUID:
        l.add("(%s)", txt(p.clnt_assign_uuid.uuid));
        break;
    case YWFW_CMD_CLNT_CONNECT_VPN:
        l.add("(%s, %s, %s, %d)", txt(p.clnt_connect_vpn.router_guid), token(p.clnt_connect_vpn.token),
              txt(p.clnt_connect_vpn.hname), p.clnt_connect_vpn.dst_port);
        break;
    case YWFW_CMD_CLNT_STORE_VPN_TOKEN:
        // As with the lookup answer, the token is masked and the list appears only as its count.
        l.add("(%s, %d, %d)", token(p.clnt_store_vpn_token.token), p.clnt_store_vpn_token.user,
              p.clnt_store_vpn_token.list_count);
        break;
    case YWFW_CMD_CLNT_DEL_VPN_TOKEN:
        l.add("(%s)", token(p.clnt_del_vpn_token.token));
        break;
    case YWFW_CMD_CLNT_CERT_CNAME_CHANGED:
        l.add("(%s)", txt(p.clnt_cert_cname_changed.new_cname));
        break;
    case YWFW_CMD_CLNT_STATS_CFG_REQ:
        l.add("(%d, %d, %d, %d)", p.clnt_stats_cfg_req.t66, p.clnt_stats_cfg_req.t67, p.clnt_stats_cfg_req.t68,
              p.clnt_stats_cfg_req.t69);
        break;
    case YWFW_CMD_CLNT_STATS_CFG_RESP:
        l.add("(%d, %s)", static_cast<int>(p.clnt_stats_cfg_resp.err_code), txt(p.clnt_stats_cfg_resp.err_msg));
        break;
    case YWFW_CMD_CLNT_STATS_GET_REQ:
        l.add("(%d, %d)", p.clnt_stats_get_req.t70, p.clnt_stats_get_req.t71);
        break;
    case YWFW_CMD_CLNT_STATS_GET_RESP:
        // The statistics themselves are left out: data_len says how much there was and "..." marks
        // the omission.
        l.add("(%d, %s, %d, ...)", static_cast<int>(p.clnt_stats_get_resp.err_code),
              txt(p.clnt_stats_get_resp.err_msg), p.clnt_stats_get_resp.data_len);
        break;
    case YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY:
        // The format supplies the common ending, so the flag yields ONLINE or OFFLINE.
        l.add("(%s, %s, %sLINE)", txt(p.clnt_online_stream_notify.cname), txt(p.clnt_online_stream_notify.client_guid),
              p.clnt_online_stream_notify.online ? "ON" : "OFF");
        break;
    default:
        // A command without a case gets a single space after its name instead of brackets, so none
        // of its fields are read.
        l.add(" ");
        break;
    }
}
