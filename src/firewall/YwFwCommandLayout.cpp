// Wire layouts of the tunnel-daemon commands.
#include "firewall/YwFwCommandLayout.h"

namespace ywfw_layout {

namespace {

// The offset runs from the start of the whole YwFwCommand, through its parameter union p, so one
// base pointer reaches the members of whichever set a command uses. The member may be a nested
// path such as ca.kind. The cast keeps 16 bits, so a member must lie below offset 65536; a larger
// offset would be cut without a diagnostic.
#define OFF(set, m) static_cast<uint16_t>(offsetof(YwFwCommand, p.set.m))
// A field entry is, in order: tag, kind, flags, absent value, main offset, second offset. Only the
// offset and the kind are recorded, not the member's C++ type, so the kind must match the member's
// width and signedness by hand; the compiler doesn't compare them.
#define INT(kind, tag, set, m) {tag, kind, 0, 0, OFF(set, m), 0}
// Like INT, but with an absent value other than 0. The port members that use it carry -1, which
// keeps them distinct from a port number of 0.
#define INTA(kind, tag, set, m, absent) {tag, kind, 0, absent, OFF(set, m), 0}
// The offset is that of the text member itself. A text's limit isn't part of the entry: it belongs
// to the tag and comes from kTextRules, so a new text tag needs a rule there if it is to have one.
#define TXT(tag, set, m) {tag, TEXT, 0, 0, OFF(set, m), 0}
// Flags set here affect this one entry, not its tag, so the same tag can be treated differently in
// two commands.
#define TXTF(tag, set, m, flags) {tag, TEXT, flags, 0, OFF(set, m), 0}
// The two offsets are a pair: the length member first, the data member second. The parameter set
// must name them exactly data_len and data, and a set can hold just one such block, since the tag
// is fixed too.
#define DAT(set, flags) {YWFW_EBML_DATA, DATA, flags, 0, OFF(set, data_len), OFF(set, data)}

// The parameter set needs an unsigned 32-bit member called client_id. In the arrays below that use
// it, this entry stands first.
#define CID(set) INT(U32, YWFW_EBML_CLIENT_ID, set, client_id)

// Each array is tied to a command only through kLayouts below; a new array has no effect until it
// is listed there. The tags here are also used by welcome, but the offsets are taken from each
// command's own parameter set.
const Field hello[] = {INT(I32, YWFW_EBML_VERSION, hello, version), INT(I32, YWFW_EBML_T65, hello, t65)};
// The last entry is spelled out because the macros cover no fixed-size byte kind. Its size is part
// of the kind, so there is no length member and the second offset stays 0.
const Field welcome[] = {INT(I32, YWFW_EBML_VERSION, welcome, version), INT(I32, YWFW_EBML_T65, welcome, t65),
                         INT(I64, YWFW_EBML_T16, welcome, t16),
                         {YWFW_EBML_T122, BYTES8, 0, 0, OFF(welcome, t122), 0}};
// The kind fixes the size at 16 bytes here and in auth_response, so changing either member's array
// size means changing its kind as well.
const Field auth_challenge[] = {{YWFW_EBML_CHALLENGE, BYTES16, 0, 0, OFF(auth_challenge, challenge), 0}};
const Field auth_response[] = {{YWFW_EBML_RESPONSE, BYTES16, 0, 0, OFF(auth_response, response), 0}};
// Five commands use this array: RECV_CLIENT_ID, CREATE_CLIENT, CLIENT_CONNECTED, DELETE_CLIENT and
// PARK_CLIENT. A field added here is added to all five, so a command that needs more than the id
// must get an array of its own.
const Field recv_client_id[] = {CID(recv_client_id)};
// DISCOVER_STREAMS uses these fields too, so a change here alters both commands.
const Field client_created[] = {CID(client_created), INT(I32, YWFW_EBML_T50, client_created, t50)};
// The name carries NO_LIMIT although its tag has a limit of 256 in kTextRules. The error text
// needs no flag, as its tag has no rule there.
const Field client_error[] = {CID(client_error), INT(U32, YWFW_EBML_ERR_CODE, client_error, err_code),
                              TXT(YWFW_EBML_ERR_MSG, client_error, err_msg),
                              TXTF(YWFW_EBML_CNAME, client_error, cname, NO_LIMIT)};
// An acceptable command of this kind has a data block, which DATA_REQUIRED marks; noop lists the
// same block without the flag.
const Field tunnel_data[] = {CID(tunnel_data), DAT(tunnel_data, DATA_REQUIRED)};
const Field expect_keep_alive[] = {INT(I32, YWFW_EBML_KEEP_ALIVE, expect_keep_alive, keep_alive)};
const Field recv_cname[] = {TXT(YWFW_EBML_CNAME, recv_cname, cname)};
// The two ports have separate tags and separate members, so either one can be left at -1 while the
// other holds a port.
const Field connect_client90[] = {CID(connect_client90), TXT(YWFW_EBML_CNAME, connect_client90, cname),
                                  INTA(I32, YWFW_EBML_PORT4, connect_client90, port4, -1),
                                  INTA(I32, YWFW_EBML_PORT6, connect_client90, port6, -1)};
// ack_data10 repeats these four fields and adds T19. The two are separate arrays because their
// offsets come from different parameter sets.
const Field ack_data90[] = {CID(ack_data90), INT(I64, YWFW_EBML_T16, ack_data90, t16),
                            INT(I64, YWFW_EBML_T17, ack_data90, t17), INT(I32, YWFW_EBML_T18, ack_data90, t18)};
// The response below repeats the name, T19 and the request id, though in another order. T19 is
// unsigned 64-bit in both, and the two kinds must stay alike if the value is to come back
// unchanged.
const Field is_reachable_req[] = {TXT(YWFW_EBML_CNAME, is_reachable_req, cname),
                                  INT(U64, YWFW_EBML_T19, is_reachable_req, t19),
                                  TXT(YWFW_EBML_REQ_ID, is_reachable_req, req_id),
                                  INT(I32, YWFW_EBML_T113, is_reachable_req, t113)};
const Field is_reachable_resp[] = {TXT(YWFW_EBML_CNAME, is_reachable_resp, cname),
                                   INT(I32, YWFW_EBML_T22, is_reachable_resp, t22),
                                   TXT(YWFW_EBML_REQ_ID, is_reachable_resp, req_id),
                                   INT(U64, YWFW_EBML_T19, is_reachable_resp, t19)};
// Unlike tunnel_data, this form has T19 and T20 before its block. T19 is unsigned and T20 signed,
// so their kinds can't be swapped even though both take 64 bits.
const Field tunnel_data10[] = {CID(tunnel_data10), INT(U64, YWFW_EBML_T19, tunnel_data10, t19),
                               INT(I64, YWFW_EBML_T20, tunnel_data10, t20), DAT(tunnel_data10, DATA_REQUIRED)};
const Field ack_data10[] = {CID(ack_data10), INT(I64, YWFW_EBML_T16, ack_data10, t16),
                            INT(I64, YWFW_EBML_T17, ack_data10, t17), INT(I32, YWFW_EBML_T18, ack_data10, t18),
                            INT(U64, YWFW_EBML_T19, ack_data10, t19)};
const Field connect_client_tppm[] = {CID(connect_client_tppm), TXT(YWFW_EBML_CNAME, connect_client_tppm, cname),
                                     TXT(YWFW_EBML_HNAME, connect_client_tppm, hname),
                                     INTA(I32, YWFW_EBML_PORT4, connect_client_tppm, port4, -1),
                                     INTA(I32, YWFW_EBML_PORT6, connect_client_tppm, port6, -1)};
const Field report_bwidth[] = {INT(I32, YWFW_EBML_BWIDTH, report_bwidth, bwidth)};
// With no flags the block is optional, so a command without a payload still fits this layout.
const Field noop[] = {DAT(noop, 0)};
const Field assign_tunnel_uuid[] = {TXT(YWFW_EBML_UUID, assign_tunnel_uuid, uuid)};
const Field assign_client_uuid[] = {CID(assign_client_uuid), TXT(YWFW_EBML_UUID, assign_client_uuid, uuid)};
const Field recv_discon_reason[] = {INT(U32, YWFW_EBML_ERR_CODE, recv_discon_reason, err_code),
                                    TXT(YWFW_EBML_ERR_MSG, recv_discon_reason, err_msg)};
// An absent online value counts as 1 here, not 0. The same tag in clnt_online_stream_notify is
// signed and has an absent value of 0, so a tag's kind and default must be looked up per command,
// never by tag alone.
const Field online_report[] = {CID(online_report), INTA(U32, YWFW_EBML_ONLINE, online_report, online, 1),
                               TXT(YWFW_EBML_CNAME, online_report, cname),
                               TXT(YWFW_EBML_CLIENT_GUID, online_report, client_guid)};
// NULL_ABSENT is set on the source address alone; the token and host next to it are plain texts.
const Field connect_client_vpn[] = {CID(connect_client_vpn),
                                    TXTF(YWFW_EBML_SRC_IP, connect_client_vpn, src_ip, NULL_ABSENT),
                                    TXT(YWFW_EBML_TOKEN, connect_client_vpn, token),
                                    TXT(YWFW_EBML_HOST, connect_client_vpn, host),
                                    INT(I32, YWFW_EBML_DST_PORT, connect_client_vpn, dst_port)};
const Field vpn_connect_notify[] = {TXT(YWFW_EBML_TOKEN, vpn_connect_notify, token),
                                    TXT(YWFW_EBML_CLIENT_GUID, vpn_connect_notify, client_guid),
                                    TXT(YWFW_EBML_HOST, vpn_connect_notify, host),
                                    INT(I32, YWFW_EBML_DST_PORT, vpn_connect_notify, dst_port),
                                    INT(I32, YWFW_EBML_T27, vpn_connect_notify, t27)};
const Field lookup_token_req[] = {INT(U32, YWFW_EBML_T28, lookup_token_req, t28),
                                  TXT(YWFW_EBML_TOKEN, lookup_token_req, token)};
// list_count is named twice: once as a number with its own tag, and once as the first offset of
// the list entry, where it gives the length that goes with the list member. Both must name the
// same member, or the stated count and the list would disagree. The count also comes before the
// list.
const Field lookup_token_resp[] = {INT(U32, YWFW_EBML_T28, lookup_token_resp, t28),
                                   TXT(YWFW_EBML_TOKEN, lookup_token_resp, token),
                                   INT(I32, YWFW_EBML_T29, lookup_token_resp, t29),
                                   INT(I32, YWFW_EBML_USER, lookup_token_resp, user),
                                   INT(I32, YWFW_EBML_LIST_COUNT, lookup_token_resp, list_count),
                                   {YWFW_EBML_LIST, INTLIST, 0, 0, OFF(lookup_token_resp, list_count),
                                    OFF(lookup_token_resp, list)}};
// Both log names carry NULL_ABSENT, which sets them apart from the plain name and uuid texts above
// them.
const Field create_client11[] = {CID(create_client11), TXT(YWFW_EBML_CNAME, create_client11, cname),
                                 TXT(YWFW_EBML_UUID, create_client11, uuid),
                                 INT(I32, YWFW_EBML_T113, create_client11, t113),
                                 INT(I32, YWFW_EBML_T117, create_client11, t117),
                                 INT(I32, YWFW_EBML_T50, create_client11, t50),
                                 INT(I32, YWFW_EBML_T124, create_client11, t124),
                                 TXTF(YWFW_EBML_LOG_FROM_CNAME, create_client11, log_from_cname, NULL_ABSENT),
                                 TXTF(YWFW_EBML_LOG_TO_CNAME, create_client11, log_to_cname, NULL_ABSENT),
                                 INT(I32, YWFW_EBML_T116, create_client11, t116)};
// The same pairing as for an integer list: ca_count is a number of its own and also the length
// that belongs to cas.
const Field known_cas[] = {CID(known_cas), INT(I32, YWFW_EBML_CA_COUNT, known_cas, ca_count),
                           {YWFW_EBML_CA_LIST, CALIST, 0, 0, OFF(known_cas, ca_count), OFF(known_cas, cas)}};
// The three entries reach into one nested ca member, so they depend on the layout of that struct
// as well as on the parameter set. The guid has a kind of its own instead of TEXT, though its tag
// does have a limit in kTextRules.
const Field picked_ca[] = {CID(picked_ca), INT(I32, YWFW_EBML_CA_KIND, picked_ca, ca.kind),
                           INT(I32, YWFW_EBML_CA_NUM, picked_ca, ca.num),
                           {YWFW_EBML_CA_GUID, CAGUID, 0, 0, OFF(picked_ca, ca.guid), 0}};
const Field ssl_handshake_done[] = {CID(ssl_handshake_done),
                                    INT(U32, YWFW_EBML_ERR_CODE, ssl_handshake_done, err_code),
                                    TXT(YWFW_EBML_ERR_MSG, ssl_handshake_done, err_msg)};
// The last three members are 8 bits wide. Giving them I32 would make an access through their
// offsets run into the neighbouring members.
const Field peer_info[] = {CID(peer_info), INT(I32, YWFW_EBML_T34, peer_info, t34),
                           INT(I32, YWFW_EBML_T120, peer_info, t120), INT(I8, YWFW_EBML_T35, peer_info, t35),
                           INT(I8, YWFW_EBML_T61, peer_info, t61), INT(I8, YWFW_EBML_T36, peer_info, t36)};
const Field mark_tunnel_control[] = {INT(I32, YWFW_EBML_T43, mark_tunnel_control, t43)};
const Field mark_tunnel_extra[] = {TXT(YWFW_EBML_REM_CNAME, mark_tunnel_extra, rem_cname),
                                   TXT(YWFW_EBML_CONTROL_UUID, mark_tunnel_extra, control_uuid),
                                   INT(I32, YWFW_EBML_T47, mark_tunnel_extra, t47)};
const Field set_cfg_client_class[] = {CID(set_cfg_client_class),
                                      INT(I32, YWFW_EBML_CLASS, set_cfg_client_class, cls),
                                      INT(I32, YWFW_EBML_CFG_CLASS, set_cfg_client_class, cfg_cls)};
const Field switch_client_class[] = {CID(switch_client_class), INT(I32, YWFW_EBML_CLASS, switch_client_class, cls)};
const Field limit_streams[] = {INT(I32, YWFW_EBML_STREAM_LIMIT, limit_streams, stream_limit)};
const Field revive_client[] = {CID(revive_client), INT(I64, YWFW_EBML_T59, revive_client, t59),
                               TXT(YWFW_EBML_PARKED_UUID, revive_client, parked_uuid)};
const Field create_vtunnels[] = {INT(I32, YWFW_EBML_T118, create_vtunnels, t118),
                                 INT(I32, YWFW_EBML_T119, create_vtunnels, t119)};
const Field stream_support[] = {INT(I32, YWFW_EBML_T29, stream_support, t29),
                                INT(I64, YWFW_EBML_T16, stream_support, t16),
                                {YWFW_EBML_T122, BYTES8, 0, 0, OFF(stream_support, t122), 0}};
// There is an error text but no error code here, unlike in the other layouts that carry an error
// text.
const Field revive_failed[] = {CID(revive_failed), TXT(YWFW_EBML_PARKED_UUID, revive_failed, parked_uuid),
                               TXT(YWFW_EBML_ERR_MSG, revive_failed, err_msg)};
// All three ports default to -1, while the two classes default to 0.
const Field clnt_connect[] = {TXT(YWFW_EBML_LOC_CNAME, clnt_connect, loc_cname),
                              TXT(YWFW_EBML_CNAME, clnt_connect, cname),
                              TXT(YWFW_EBML_HNAME, clnt_connect, hname),
                              INTA(I32, YWFW_EBML_PORT, clnt_connect, port, -1),
                              INTA(I32, YWFW_EBML_PORT4, clnt_connect, port4, -1),
                              INTA(I32, YWFW_EBML_PORT6, clnt_connect, port6, -1),
                              INT(I32, YWFW_EBML_CLASS, clnt_connect, cls),
                              INT(I32, YWFW_EBML_CFG_CLASS, clnt_connect, cfg_cls)};
const Field clnt_success[] = {INT(I64, YWFW_EBML_T52, clnt_success, t52),
                              TXT(YWFW_EBML_PROXY_CNAME, clnt_success, proxy_cname)};
// The code is unsigned here, while clnt_get_bwidth_resp carries the same tag as a signed number;
// each follows its own member's type.
const Field clnt_failed[] = {INT(U32, YWFW_EBML_ERR_CODE, clnt_failed, err_code),
                             TXT(YWFW_EBML_ERR_MSG, clnt_failed, err_msg)};
const Field clnt_vm_up_down[] = {TXT(YWFW_EBML_CNAME, clnt_vm_up_down, cname),
                                 INT(I32, YWFW_EBML_VM_UP, clnt_vm_up_down, vm_up)};
const Field clnt_override_throt[] = {INT(I32, YWFW_EBML_SEND_RATE, clnt_override_throt, send_rate),
                                     INT(I32, YWFW_EBML_RECV_RATE, clnt_override_throt, recv_rate)};
// GET_SEND_BWIDTH shares this array, so only the command code tells the two requests apart.
const Field clnt_get_recv_bwidth[] = {TXT(YWFW_EBML_CNAME, clnt_get_recv_bwidth, cname)};
const Field clnt_get_bwidth_resp[] = {INT(I32, YWFW_EBML_SEND_RATE, clnt_get_bwidth_resp, send_rate),
                                      INT(I32, YWFW_EBML_RECV_RATE, clnt_get_bwidth_resp, recv_rate),
                                      INT(I32, YWFW_EBML_ERR_CODE, clnt_get_bwidth_resp, err_code),
                                      TXT(YWFW_EBML_ERR_MSG, clnt_get_bwidth_resp, err_msg)};
// The port uses INT, so its absent value is 0, whereas clnt_connect gives the same tag -1.
const Field clnt_setup_tppm_req[] = {TXT(YWFW_EBML_CNAME, clnt_setup_tppm_req, cname),
                                     TXT(YWFW_EBML_HNAME, clnt_setup_tppm_req, hname),
                                     INT(I32, YWFW_EBML_PORT, clnt_setup_tppm_req, port),
                                     TXT(YWFW_EBML_TGT_HNAME, clnt_setup_tppm_req, tgt_hname),
                                     INT(I32, YWFW_EBML_DST_PORT, clnt_setup_tppm_req, dst_port)};
const Field clnt_setup_tppm_resp[] = {INT(I32, YWFW_EBML_TPPM_PORT, clnt_setup_tppm_resp, tppm_port),
                                      INT(U32, YWFW_EBML_ERR_CODE, clnt_setup_tppm_resp, err_code),
                                      TXT(YWFW_EBML_ERR_MSG, clnt_setup_tppm_resp, err_msg)};
const Field clnt_assign_uuid[] = {TXT(YWFW_EBML_UUID, clnt_assign_uuid, uuid)};
const Field clnt_connect_vpn[] = {TXT(YWFW_EBML_ROUTER_GUID, clnt_connect_vpn, router_guid),
                                  TXT(YWFW_EBML_TOKEN, clnt_connect_vpn, token),
                                  TXT(YWFW_EBML_HNAME, clnt_connect_vpn, hname),
                                  INT(I32, YWFW_EBML_DST_PORT, clnt_connect_vpn, dst_port)};
// As in lookup_token_resp, the count is both a field and the list's first offset, and the two have
// to name the same member.
const Field clnt_store_vpn_token[] = {TXT(YWFW_EBML_TOKEN, clnt_store_vpn_token, token),
                                      INT(I32, YWFW_EBML_USER, clnt_store_vpn_token, user),
                                      INT(I32, YWFW_EBML_LIST_COUNT, clnt_store_vpn_token, list_count),
                                      {YWFW_EBML_LIST, INTLIST, 0, 0, OFF(clnt_store_vpn_token, list_count),
                                       OFF(clnt_store_vpn_token, list)}};
const Field clnt_del_vpn_token[] = {TXT(YWFW_EBML_TOKEN, clnt_del_vpn_token, token)};
const Field clnt_cert_cname_changed[] = {TXT(YWFW_EBML_NEW_CNAME, clnt_cert_cname_changed, new_cname)};
const Field clnt_stats_cfg_req[] = {INT(I32, YWFW_EBML_T66, clnt_stats_cfg_req, t66),
                                    INT(I32, YWFW_EBML_T67, clnt_stats_cfg_req, t67),
                                    INT(I32, YWFW_EBML_T68, clnt_stats_cfg_req, t68),
                                    INT(I32, YWFW_EBML_T69, clnt_stats_cfg_req, t69)};
const Field clnt_stats_cfg_resp[] = {INT(U32, YWFW_EBML_ERR_CODE, clnt_stats_cfg_resp, err_code),
                                     TXT(YWFW_EBML_ERR_MSG, clnt_stats_cfg_resp, err_msg)};
const Field clnt_stats_get_req[] = {INT(I32, YWFW_EBML_T70, clnt_stats_get_req, t70),
                                    INT(I32, YWFW_EBML_T71, clnt_stats_get_req, t71)};
// The block is marked DATA_UNCHANGED rather than DATA_REQUIRED, so a response with only an error
// code and text can still be described by this layout.
const Field clnt_stats_get_resp[] = {INT(U32, YWFW_EBML_ERR_CODE, clnt_stats_get_resp, err_code),
                                     TXT(YWFW_EBML_ERR_MSG, clnt_stats_get_resp, err_msg),
                                     DAT(clnt_stats_get_resp, DATA_UNCHANGED)};
// Both texts are freed from their tags' limits, 256 for the name and 64 for the guid. The limits
// still hold for the same tags in other commands.
const Field clnt_online_stream_notify[] = {TXTF(YWFW_EBML_CNAME, clnt_online_stream_notify, cname, NO_LIMIT),
                                           TXTF(YWFW_EBML_CLIENT_GUID, clnt_online_stream_notify, client_guid,
                                                NO_LIMIT),
                                           INT(I32, YWFW_EBML_ONLINE, clnt_online_stream_notify, online)};

// The count comes from the array itself, so adding a field needs no second edit: hello has two
// entries and gets 2, clnt_connect has eight and gets 8. The argument must be a real array; for a
// pointer the division would give a wrong count.
#define L(code, fields) {code, fields, static_cast<int>(sizeof(fields) / sizeof(fields[0]))}
// A command without parameters still gets an entry, with null fields and a count of 0. That lets
// find tell it from an unknown code, for which the result is a null layout.
#define NONE(code) {code, nullptr, 0}

// Commands sharing a parameter set share the fields of its first command: the union members of
// one struct type lie at the same offsets.
const Layout kLayouts[] = {
    L(YWFW_CMD_HELLO, hello),
    L(YWFW_CMD_WELCOME, welcome),
    L(YWFW_CMD_AUTH_CHALLENGE, auth_challenge),
    L(YWFW_CMD_AUTH_RESPONSE, auth_response),
    NONE(YWFW_CMD_AUTH_CONFIRM),
    NONE(YWFW_CMD_KEEP_ALIVE),
    NONE(YWFW_CMD_SEND_CLIENT_ID),
    L(YWFW_CMD_RECV_CLIENT_ID, recv_client_id),
    L(YWFW_CMD_CREATE_CLIENT, recv_client_id),
    L(YWFW_CMD_CLIENT_CREATED, client_created),
    L(YWFW_CMD_CLIENT_CONNECTED, recv_client_id),
    L(YWFW_CMD_CLIENT_ERROR, client_error),
    L(YWFW_CMD_DELETE_CLIENT, recv_client_id),
    L(YWFW_CMD_TUNNEL_DATA, tunnel_data),
    NONE(YWFW_CMD_STOP_TUNNEL),
    L(YWFW_CMD_EXPECT_KEEP_ALIVE, expect_keep_alive),
    L(YWFW_CMD_RECV_CNAME, recv_cname),
    L(YWFW_CMD_CONNECT_CLIENT90, connect_client90),
    L(YWFW_CMD_ACK_DATA90, ack_data90),
    L(YWFW_CMD_IS_REACHABLE_REQ, is_reachable_req),
    L(YWFW_CMD_IS_REACHABLE_RESP, is_reachable_resp),
    L(YWFW_CMD_TUNNEL_DATA10, tunnel_data10),
    L(YWFW_CMD_ACK_DATA10, ack_data10),
    L(YWFW_CMD_CONNECT_CLIENT_TPPM, connect_client_tppm),
    NONE(YWFW_CMD_MEASURE_BWIDTH),
    L(YWFW_CMD_REPORT_BWIDTH, report_bwidth),
    NONE(YWFW_CMD_CLIENT_CHOKED),
    NONE(YWFW_CMD_START_BWIDTH_TEST),
    L(YWFW_CMD_NOOP, noop),
    L(YWFW_CMD_ASSIGN_TUNNEL_UUID, assign_tunnel_uuid),
    L(YWFW_CMD_ASSIGN_CLIENT_UUID, assign_client_uuid),
    L(YWFW_CMD_RECV_DISCON_REASON, recv_discon_reason),
    L(YWFW_CMD_ONLINE_REPORT, online_report),
    L(YWFW_CMD_CONNECT_CLIENT_VPN, connect_client_vpn),
    L(YWFW_CMD_VPN_CONNECT_NOTIFY, vpn_connect_notify),
    L(YWFW_CMD_LOOKUP_TOKEN_REQ, lookup_token_req),
    L(YWFW_CMD_LOOKUP_TOKEN_RESP, lookup_token_resp),
    L(YWFW_CMD_CREATE_CLIENT11, create_client11),
    L(YWFW_CMD_KNOWN_CAS, known_cas),
    L(YWFW_CMD_PICKED_CA, picked_ca),
    L(YWFW_CMD_SSL_HANDSHAKE_DONE, ssl_handshake_done),
    L(YWFW_CMD_PEER_INFO, peer_info),
    L(YWFW_CMD_MARK_TUNNEL_CONTROL, mark_tunnel_control),
    L(YWFW_CMD_MARK_TUNNEL_EXTRA, mark_tunnel_extra),
    L(YWFW_CMD_SET_CFG_CLIENT_CLASS, set_cfg_client_class),
    L(YWFW_CMD_SWITCH_CLIENT_CLASS, switch_client_class),
    L(YWFW_CMD_DISCOVER_STREAMS, client_created),
    L(YWFW_CMD_LIMIT_STREAMS, limit_streams),
    L(YWFW_CMD_PARK_CLIENT, recv_client_id),
    L(YWFW_CMD_REVIVE_CLIENT, revive_client),
    NONE(YWFW_CMD_ENABLE_COMPRESSION),
    L(YWFW_CMD_CREATE_VTUNNELS, create_vtunnels),
    L(YWFW_CMD_STREAM_SUPPORT, stream_support),
    L(YWFW_CMD_REVIVE_FAILED, revive_failed),
    L(YWFW_CMD_CLNT_CONNECT, clnt_connect),
    L(YWFW_CMD_CLNT_SUCCESS, clnt_success),
    L(YWFW_CMD_CLNT_FAILED, clnt_failed),
    L(YWFW_CMD_CLNT_VM_UP_DOWN, clnt_vm_up_down),
    L(YWFW_CMD_CLNT_OVERRIDE_THROT, clnt_override_throt),
    L(YWFW_CMD_CLNT_GET_RECV_BWIDTH, clnt_get_recv_bwidth),
    L(YWFW_CMD_CLNT_GET_SEND_BWIDTH, clnt_get_recv_bwidth),
    L(YWFW_CMD_CLNT_GET_BWIDTH_RESP, clnt_get_bwidth_resp),
    L(YWFW_CMD_CLNT_SETUP_TPPM_REQ, clnt_setup_tppm_req),
    L(YWFW_CMD_CLNT_SETUP_TPPM_RESP, clnt_setup_tppm_resp),
    L(YWFW_CMD_CLNT_ASSIGN_UUID, clnt_assign_uuid),
    NONE(YWFW_CMD_CLNT_RELOAD_CFG),
    L(YWFW_CMD_CLNT_CONNECT_VPN, clnt_connect_vpn),
    L(YWFW_CMD_CLNT_STORE_VPN_TOKEN, clnt_store_vpn_token),
    L(YWFW_CMD_CLNT_DEL_VPN_TOKEN, clnt_del_vpn_token),
    L(YWFW_CMD_CLNT_CERT_CNAME_CHANGED, clnt_cert_cname_changed),
    L(YWFW_CMD_CLNT_STATS_CFG_REQ, clnt_stats_cfg_req),
    L(YWFW_CMD_CLNT_STATS_CFG_RESP, clnt_stats_cfg_resp),
    L(YWFW_CMD_CLNT_STATS_GET_REQ, clnt_stats_get_req),
    L(YWFW_CMD_CLNT_STATS_GET_RESP, clnt_stats_get_resp),
    NONE(YWFW_CMD_CLNT_ONLINE_STREAM_INIT),
    L(YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY, clnt_online_stream_notify),
};

// A direct table from command code to layout. It has 126 slots, so each code in kLayouts must be
// at most 125; a higher one would be written past the end. When a command with a larger code is
// added, this size and the bound in find must grow together.
struct Index {
    const Layout* byCode[126] = {nullptr};
    Index()
    {
        // Codes without a layout keep their null slot. If a code were listed twice, the later
        // entry would win. The stored pointers refer to kLayouts itself, which lives as long as
        // the process, so nothing is copied or freed.
        for (const Layout& l : kLayouts)
            byCode[l.code] = &l;
    }
};

// The limit and the printable name of one text tag, kept together so that textLimit and tagName
// answer from the same entry.
struct TextRule {
    uint8_t tag;
    uint32_t limit;
    const char* name;
};

// A tag missing here has neither limit nor name. ERR_MSG and TOKEN are such tags: textLimit gives
// 0 for them and tagName an empty text. The names are written out by hand and must be kept in step
// with the tags.
const TextRule kTextRules[] = {
    {YWFW_EBML_CNAME, 256, "YWFW_EBML_CNAME"},
    {YWFW_EBML_HNAME, 256, "YWFW_EBML_HNAME"},
    {YWFW_EBML_UUID, 64, "YWFW_EBML_UUID"},
    {YWFW_EBML_CLIENT_GUID, 64, "YWFW_EBML_CLIENT_GUID"},
    {YWFW_EBML_REQ_ID, 32768, "YWFW_EBML_REQ_ID"},
    {YWFW_EBML_HOST, 256, "YWFW_EBML_HOST"},
    {YWFW_EBML_CA_GUID, 64, "YWFW_EBML_CA_GUID"},
    {YWFW_EBML_LOC_CNAME, 256, "YWFW_EBML_LOC_CNAME"},
    {YWFW_EBML_REM_CNAME, 256, "YWFW_EBML_REM_CNAME"},
    {YWFW_EBML_CONTROL_UUID, 64, "YWFW_EBML_CONTROL_UUID"},
    {YWFW_EBML_TGT_HNAME, 256, "YWFW_EBML_TGT_HNAME"},
    {YWFW_EBML_ROUTER_GUID, 64, "YWFW_EBML_ROUTER_GUID"},
    {YWFW_EBML_PARKED_UUID, 64, "YWFW_EBML_PARKED_UUID"},
    {YWFW_EBML_PROXY_CNAME, 256, "YWFW_EBML_PROXY_CNAME"},
    {YWFW_EBML_NEW_CNAME, 256, "YWFW_EBML_NEW_CNAME"},
    {YWFW_EBML_SRC_IP, 128, "YWFW_EBML_SRC_IP"},
    {YWFW_EBML_LOG_FROM_CNAME, 256, "YWFW_EBML_LOG_FROM_CNAME"},
    {YWFW_EBML_LOG_TO_CNAME, 256, "YWFW_EBML_LOG_TO_CNAME"},
};

// A linear search, short enough with 18 rules; the result points into the constant table and is
// null for a tag without a rule.
const TextRule* rule(uint8_t tag)
{
    // The first match wins, so a second rule for the same tag would have no effect.
    for (const TextRule& r : kTextRules)
        if (r.tag == tag)
            return &r;
    // Not an error: both callers turn the null into a neutral answer of their own.
    return nullptr;
}

} // namespace

// The layout of a command code, or null when there is none. The caller doesn't own the result. A
// non-null layout may still have null fields, so its count has to be respected before the fields
// are read.
const Layout* find(uint32_t code)
{
    // Built once, on the first call. The language makes that initialization thread-safe, and the
    // table is only read afterwards, so concurrent callers need no lock.
    static const Index index;
    // The bound is checked before the table is read, so any 32-bit code may be passed: 125 reads
    // the last slot and 126 gives null. The code is unsigned, so a negative number converted to it
    // is also out of range.
    return code < 126 ? index.byCode[code] : nullptr;
}

// 0 means that the tag has no rule, not that its text must be empty; a caller has to test for 0
// before comparing a length with the result.
uint32_t textLimit(uint8_t tag)
{
    // For example, the UUID tag gives 64 and the REQ_ID tag 32768.
    const TextRule* r = rule(tag);
    return r != nullptr ? r->limit : 0;
}

// Never null, so the result can go straight into a formatted message; an empty text stands for a
// tag without a rule.
const char* tagName(uint8_t tag)
{
    const TextRule* r = rule(tag);
    return r != nullptr ? r->name : "";
}

} // namespace ywfw_layout
