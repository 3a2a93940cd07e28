#pragma once
/* The firewall and tunnel client's C library: error numbers, log sink, registry glue, the
   listening-ports list, digest and UUID texts, the daemon challenge, and the tunnel-daemon
   command vocabulary. Functions never throw. */
#include <stddef.h>
#include <stdint.h>

#include "ZENET.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Intrusive ring: an empty head points at itself; entries embed their own link. -------------- */
typedef struct ywlist_head {
    struct ywlist_head* next;
    struct ywlist_head* prev;
} ywlist_head;

static inline void ywlist_init(ywlist_head* head) { head->next = head->prev = head; }
static inline int ywlist_empty(const ywlist_head* head) { return head->next == head; }
static inline void ywlist_insert_between(ywlist_head* entry, ywlist_head* prev, ywlist_head* next)
{
    entry->prev = prev;
    entry->next = next;
    prev->next = entry;
    next->prev = entry;
}
/* Puts entry in front of `before` (at the end of the ring when `before` is the head). */
static inline void ywlist_add_before(ywlist_head* entry, ywlist_head* before)
{
    ywlist_insert_between(entry, before->prev, before);
}
static inline void ywlist_add_tail(ywlist_head* entry, ywlist_head* head) { ywlist_add_before(entry, head); }
static inline void ywlist_add_head(ywlist_head* entry, ywlist_head* head)
{
    ywlist_insert_between(entry, head, head->next);
}
static inline void ywlist_del(ywlist_head* entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry->prev = entry;
}
#define ywlist_entry(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))

/* An inclusive port range of the configuration's port lists. */
typedef struct ywfw_port_range {
    int32_t low;
    int32_t high;
    ywlist_head link;
} ywfw_port_range;

/* Error numbers ------------------------------------------------------------------------------ */
typedef int32_t YWFW_ERRNO;

YWFW_ERRNO system2ywfw(int sys_errno);
int ywfw2system(YWFW_ERRNO code);
YWFW_ERRNO ywfw_errno(void);
const char* ywfw_strerror(YWFW_ERRNO code);

/* Logging ------------------------------------------------------------------------------------ */
/* Non-zero: debug lines are written; error lines always are. 0 at load. */
extern int32_t ywfw_log_mask;

void ywfw_log_msg(int unused1, int unused2, int error, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/* Registry ----------------------------------------------------------------------------------- */
/* 0 when copied; the needed size when the buffer is too small (buffer untouched); -1 when it
   cannot be read. A key starting with "~" is "Orvanta/<focus>/<rest>". */
int ywfw_get_reg_value(const char* key, const char* name, char* buffer, int size);
int ywfw_set_reg_value(const char* key, const char* name, const char* value);
/* The sub-key names separated by one blank (free() it), or null. */
char* ywfw_get_subkey_list(const char* key, int* count);
int ywfw_get_producttype(void);

/* Directories (process-wide caches). */
const char* ywfw_get_log_dir(void);
void ywfw_set_log_dir(const char* dir);
const char* ywfw_get_base_dir(void);
const char* ywfw_get_config_dir(void);
const char* ywfw_get_temp_dir(void);

/* The firewall file lock "FwLock.txt" in the temporary directory. ywfw_lock_fw_files is the one
   function here that throws (YwFwError): it is for the library's C++ callers. */
void* ywfw_lock_fw_files(void);
void ywfw_unlock_fw_files(void* handle);

/* Listening-ports list ("~Runtime" sSvcListenPorts) ------------------------------------------ */
typedef struct ywfw_svcport {
    ywlist_head link;
    int64_t pid;
    int32_t port;
} ywfw_svcport;

int ywfw_svcports_add(int port, int64_t pid);
int ywfw_svcports_del(int port, int64_t pid);
int ywfw_svcports_get(ywlist_head* list);
void ywfw_svcports_free(ywlist_head* list);

/* Digest (the library's MD5 variant), CRC-32, clocks, UUID texts, hex dump -------------------- */
typedef struct ywfw_md5_ctx {
    uint32_t state[4];
    uint64_t count;
    uint8_t pending[64];
    uint64_t pending_len;
} ywfw_md5_ctx;

ywfw_md5_ctx* ywfw_md5_init(void);
void ywfw_md5_update(ywfw_md5_ctx* ctx, const void* data, uint64_t len);
void ywfw_md5_pad(ywfw_md5_ctx* ctx);
void ywfw_md5_get(const ywfw_md5_ctx* ctx, uint8_t out[16]);
void ywfw_md5_destroy(ywfw_md5_ctx* ctx);
void ywfw_md5_compute(const void* data, uint64_t len, uint8_t out[16]);

void ywfw_crc32(const void* data, uint64_t len, uint32_t* crc);
int64_t ywfw_uclock(void);
int64_t ywfw_clock(void);
int ywfw_generate_uuid(char text[39]);
void ywfw_hexdump(const void* data, int len);

/* Daemon challenge and answer. */
void ywfw_make_challenge(uint8_t out[16]);
void ywfw_compute_response(const uint8_t challenge[16], uint8_t out[16]);

/* Tunnel-daemon command codes ---------------------------------------------------------------- */
enum {
    YWFW_CMD_INVALID_CMD = 0,
    YWFW_CMD_HELLO = 1,
    YWFW_CMD_WELCOME = 2,
    YWFW_CMD_AUTH_CHALLENGE = 3,
    YWFW_CMD_AUTH_RESPONSE = 4,
    YWFW_CMD_AUTH_CONFIRM = 5,
    YWFW_CMD_KEEP_ALIVE = 6,
    YWFW_CMD_SEND_CLIENT_ID = 7,
    YWFW_CMD_RECV_CLIENT_ID = 8,
    YWFW_CMD_CREATE_CLIENT = 9,
    YWFW_CMD_CLIENT_CREATED = 10,
    YWFW_CMD_CLIENT_CONNECTED = 12,
    YWFW_CMD_CLIENT_ERROR = 13,
    YWFW_CMD_DELETE_CLIENT = 14,
    YWFW_CMD_TUNNEL_DATA = 17,
    YWFW_CMD_STOP_TUNNEL = 18,
    YWFW_CMD_EXPECT_KEEP_ALIVE = 21,
    YWFW_CMD_RECV_CNAME = 22,
    YWFW_CMD_CONNECT_CLIENT90 = 24,
    YWFW_CMD_ACK_DATA90 = 25,
    YWFW_CMD_IS_REACHABLE_REQ = 26,
    YWFW_CMD_IS_REACHABLE_RESP = 27,
    YWFW_CMD_TUNNEL_DATA10 = 28,
    YWFW_CMD_ACK_DATA10 = 29,
    YWFW_CMD_CONNECT_CLIENT_TPPM = 30,
    YWFW_CMD_MEASURE_BWIDTH = 31,
    YWFW_CMD_REPORT_BWIDTH = 32,
    YWFW_CMD_CLIENT_CHOKED = 33,
    YWFW_CMD_START_BWIDTH_TEST = 34,
    YWFW_CMD_NOOP = 35,
    YWFW_CMD_ASSIGN_TUNNEL_UUID = 36,
    YWFW_CMD_ASSIGN_CLIENT_UUID = 37,
    YWFW_CMD_RECV_DISCON_REASON = 38,
    YWFW_CMD_ONLINE_REPORT = 39,
    YWFW_CMD_CONNECT_CLIENT_VPN = 40,
    YWFW_CMD_VPN_CONNECT_NOTIFY = 41,
    YWFW_CMD_LOOKUP_TOKEN_REQ = 42,
    YWFW_CMD_LOOKUP_TOKEN_RESP = 43,
    YWFW_CMD_CREATE_CLIENT11 = 44,
    YWFW_CMD_KNOWN_CAS = 45,
    YWFW_CMD_PICKED_CA = 46,
    YWFW_CMD_SSL_HANDSHAKE_DONE = 47,
    YWFW_CMD_PEER_INFO = 48,
    YWFW_CMD_MARK_TUNNEL_CONTROL = 49,
    YWFW_CMD_MARK_TUNNEL_EXTRA = 50,
    YWFW_CMD_SET_CFG_CLIENT_CLASS = 51,
    YWFW_CMD_SWITCH_CLIENT_CLASS = 52,
    YWFW_CMD_DISCOVER_STREAMS = 53,
    YWFW_CMD_LIMIT_STREAMS = 54,
    YWFW_CMD_PARK_CLIENT = 55,
    YWFW_CMD_REVIVE_CLIENT = 56,
    YWFW_CMD_ENABLE_COMPRESSION = 57,
    YWFW_CMD_CREATE_VTUNNELS = 58,
    YWFW_CMD_STREAM_SUPPORT = 59,
    YWFW_CMD_REVIVE_FAILED = 60,
    YWFW_CMD_CLNT_CONNECT = 100,
    YWFW_CMD_CLNT_SUCCESS = 101,
    YWFW_CMD_CLNT_FAILED = 102,
    YWFW_CMD_CLNT_VM_UP_DOWN = 105,
    YWFW_CMD_CLNT_OVERRIDE_THROT = 108,
    YWFW_CMD_CLNT_GET_RECV_BWIDTH = 109,
    YWFW_CMD_CLNT_GET_SEND_BWIDTH = 110,
    YWFW_CMD_CLNT_GET_BWIDTH_RESP = 111,
    YWFW_CMD_CLNT_SETUP_TPPM_REQ = 112,
    YWFW_CMD_CLNT_SETUP_TPPM_RESP = 113,
    YWFW_CMD_CLNT_ASSIGN_UUID = 114,
    YWFW_CMD_CLNT_RELOAD_CFG = 115,
    YWFW_CMD_CLNT_CONNECT_VPN = 116,
    YWFW_CMD_CLNT_STORE_VPN_TOKEN = 117,
    YWFW_CMD_CLNT_DEL_VPN_TOKEN = 118,
    YWFW_CMD_CLNT_CERT_CNAME_CHANGED = 119,
    YWFW_CMD_CLNT_STATS_CFG_REQ = 120,
    YWFW_CMD_CLNT_STATS_CFG_RESP = 121,
    YWFW_CMD_CLNT_STATS_GET_REQ = 122,
    YWFW_CMD_CLNT_STATS_GET_RESP = 123,
    YWFW_CMD_CLNT_ONLINE_STREAM_INIT = 124,
    YWFW_CMD_CLNT_ONLINE_STREAM_NOTIFY = 125
};

/* Connection classes. */
enum { YWFW_CLASS_AUTO = 0, YWFW_CLASS_CONTROL = 1, YWFW_CLASS_BULK = 2 };

/* Element tags ------------------------------------------------------------------------------- */
enum {
    YWFW_EBML_CMD = 1,
    YWFW_EBML_VERSION = 2,
    YWFW_EBML_CHALLENGE = 3,
    YWFW_EBML_RESPONSE = 4,
    YWFW_EBML_CLIENT_ID = 5,
    YWFW_EBML_CLIENT_GUID = 6,
    YWFW_EBML_CNAME = 7,
    YWFW_EBML_HNAME = 8,
    YWFW_EBML_UUID = 9,
    YWFW_EBML_PORT4 = 10,
    YWFW_EBML_PORT6 = 11,
    YWFW_EBML_ERR_CODE = 12,
    YWFW_EBML_ERR_MSG = 13,
    YWFW_EBML_DATA = 14,
    YWFW_EBML_KEEP_ALIVE = 15,
    YWFW_EBML_T16 = 16,
    YWFW_EBML_T17 = 17,
    YWFW_EBML_T18 = 18,
    YWFW_EBML_T19 = 19,
    YWFW_EBML_T20 = 20,
    YWFW_EBML_REQ_ID = 21,
    YWFW_EBML_T22 = 22,
    YWFW_EBML_BWIDTH = 23,
    YWFW_EBML_TOKEN = 24,
    YWFW_EBML_HOST = 25,
    YWFW_EBML_DST_PORT = 26,
    YWFW_EBML_T27 = 27,
    YWFW_EBML_T28 = 28,
    YWFW_EBML_T29 = 29,
    YWFW_EBML_USER = 30,
    YWFW_EBML_LIST_COUNT = 31,
    YWFW_EBML_LIST = 32,
    YWFW_EBML_LIST_ITEM = 33,
    YWFW_EBML_T34 = 34,
    YWFW_EBML_T35 = 35,
    YWFW_EBML_T36 = 36,
    YWFW_EBML_CA_COUNT = 37,
    YWFW_EBML_CA_LIST = 38,
    YWFW_EBML_CA = 39,
    YWFW_EBML_CA_KIND = 40,
    YWFW_EBML_CA_NUM = 41,
    YWFW_EBML_CA_GUID = 42,
    YWFW_EBML_T43 = 43,
    YWFW_EBML_LOC_CNAME = 44,
    YWFW_EBML_REM_CNAME = 45,
    YWFW_EBML_CONTROL_UUID = 46,
    YWFW_EBML_T47 = 47,
    YWFW_EBML_CLASS = 48,
    YWFW_EBML_CFG_CLASS = 49,
    YWFW_EBML_T50 = 50,
    YWFW_EBML_STREAM_LIMIT = 51,
    YWFW_EBML_T52 = 52,
    YWFW_EBML_VM_UP = 53,
    YWFW_EBML_SEND_RATE = 54,
    YWFW_EBML_RECV_RATE = 55,
    YWFW_EBML_TGT_HNAME = 56,
    YWFW_EBML_TPPM_PORT = 57,
    YWFW_EBML_ROUTER_GUID = 58,
    YWFW_EBML_T59 = 59,
    YWFW_EBML_PARKED_UUID = 60,
    YWFW_EBML_T61 = 61,
    YWFW_EBML_PORT = 62,
    YWFW_EBML_PROXY_CNAME = 63,
    YWFW_EBML_NEW_CNAME = 64,
    YWFW_EBML_T65 = 65,
    YWFW_EBML_T66 = 66,
    YWFW_EBML_T67 = 67,
    YWFW_EBML_T68 = 68,
    YWFW_EBML_T69 = 69,
    YWFW_EBML_T70 = 70,
    YWFW_EBML_T71 = 71,
    YWFW_EBML_ONLINE = 111,
    YWFW_EBML_SRC_IP = 112,
    YWFW_EBML_T113 = 113,
    YWFW_EBML_LOG_FROM_CNAME = 114,
    YWFW_EBML_LOG_TO_CNAME = 115,
    YWFW_EBML_T116 = 116,
    YWFW_EBML_T117 = 117,
    YWFW_EBML_T118 = 118,
    YWFW_EBML_T119 = 119,
    YWFW_EBML_T120 = 120,
    YWFW_EBML_T121 = 121,
    YWFW_EBML_T122 = 122,
    YWFW_EBML_T124 = 124,
    YWFW_EBML_MAX_TAG = 124
};

/* Kinds of ywfw_ebml_tag_types. */
enum { YWFW_TAG_INTEGER = 0, YWFW_TAG_TEXT = 1, YWFW_TAG_LIST = 2, YWFW_TAG_BYTES = 3 };
/* The kind of every tag 0..124 (entry 0 unused). */
extern const int32_t ywfw_ebml_tag_types[125];

/* Certificate-authority descriptor. */
typedef struct YwFwCaDesc {
    int32_t kind;
    int32_t num;
    char guid[64];
} YwFwCaDesc;

/* Parameter sets ----------------------------------------------------------------------------- */
/* Texts point into the received message (not owned); in a sending record they are the caller's. */
typedef struct { int32_t version; int32_t t65; } ywfw_p_hello;
typedef struct { int32_t version; int32_t t65; int64_t t16; uint8_t t122[8]; } ywfw_p_welcome;
typedef struct { uint8_t challenge[16]; } ywfw_p_auth_challenge;
typedef struct { uint8_t response[16]; } ywfw_p_auth_response;
typedef struct { uint32_t client_id; } ywfw_p_client_id;
typedef struct { uint32_t client_id; int32_t t50; } ywfw_p_client_t50;
typedef struct { uint32_t client_id; uint32_t err_code; const char* err_msg; const char* cname; } ywfw_p_client_error;
typedef struct { uint32_t client_id; int32_t data_len; const uint8_t* data; } ywfw_p_tunnel_data;
typedef struct { int32_t keep_alive; } ywfw_p_expect_keep_alive;
typedef struct { const char* cname; } ywfw_p_cname;
typedef struct { uint32_t client_id; const char* cname; int32_t port4; int32_t port6; } ywfw_p_connect_client90;
typedef struct { uint32_t client_id; int64_t t16; int64_t t17; int32_t t18; } ywfw_p_ack_data90;
typedef struct { const char* cname; uint64_t t19; const char* req_id; int32_t t113; } ywfw_p_is_reachable_req;
typedef struct { const char* cname; int32_t t22; const char* req_id; uint64_t t19; } ywfw_p_is_reachable_resp;
typedef struct {
    uint32_t client_id;
    int32_t data_len;
    uint64_t t19;
    int64_t t20;
    const uint8_t* data;
} ywfw_p_tunnel_data10;
typedef struct { uint32_t client_id; int64_t t16; int64_t t17; int32_t t18; uint64_t t19; } ywfw_p_ack_data10;
typedef struct {
    uint32_t client_id;
    const char* cname;
    const char* hname;
    int32_t port4;
    int32_t port6;
} ywfw_p_connect_client_tppm;
typedef struct { int32_t bwidth; } ywfw_p_report_bwidth;
typedef struct { int32_t data_len; const uint8_t* data; } ywfw_p_data;
typedef struct { const char* uuid; } ywfw_p_uuid;
typedef struct { uint32_t client_id; const char* uuid; } ywfw_p_assign_client_uuid;
typedef struct { uint32_t err_code; const char* err_msg; } ywfw_p_err;
typedef struct { uint32_t client_id; uint32_t online; const char* client_guid; const char* cname; } ywfw_p_online_report;
typedef struct {
    uint32_t client_id;
    const char* src_ip;
    const char* token;
    const char* host;
    int32_t dst_port;
} ywfw_p_connect_client_vpn;
typedef struct {
    const char* token;
    const char* client_guid;
    const char* host;
    int32_t dst_port;
    int32_t t27;
} ywfw_p_vpn_connect_notify;
typedef struct { uint32_t t28; const char* token; } ywfw_p_lookup_token_req;
typedef struct {
    uint32_t t28;
    const char* token;
    int32_t t29;
    int32_t user;
    int32_t list_count;
    int32_t* list;
} ywfw_p_lookup_token_resp;
typedef struct {
    uint32_t client_id;
    const char* cname;
    const char* uuid;
    int32_t t113;
    int32_t t117;
    int32_t t50;
    int32_t t124;
    const char* log_from_cname;
    const char* log_to_cname;
    int32_t t116;
} ywfw_p_create_client11;
typedef struct { uint32_t client_id; int32_t ca_count; YwFwCaDesc* cas; } ywfw_p_known_cas;
typedef struct { uint32_t client_id; YwFwCaDesc ca; } ywfw_p_picked_ca;
typedef struct { uint32_t client_id; uint32_t err_code; const char* err_msg; } ywfw_p_ssl_handshake_done;
typedef struct {
    uint32_t client_id;
    int32_t t34;
    int32_t t120;
    int8_t t35;
    int8_t t61;
    int8_t t36;
} ywfw_p_peer_info;
typedef struct { int32_t t43; } ywfw_p_mark_tunnel_control;
typedef struct { const char* rem_cname; const char* control_uuid; int32_t t47; } ywfw_p_mark_tunnel_extra;
typedef struct { uint32_t client_id; int32_t cls; int32_t cfg_cls; } ywfw_p_set_cfg_client_class;
typedef struct { uint32_t client_id; int32_t cls; } ywfw_p_switch_client_class;
typedef struct { int32_t stream_limit; } ywfw_p_limit_streams;
typedef struct { uint32_t client_id; int64_t t59; const char* parked_uuid; } ywfw_p_revive_client;
typedef struct { int32_t t118; int32_t t119; } ywfw_p_create_vtunnels;
typedef struct { int32_t t29; int64_t t16; uint8_t t122[8]; } ywfw_p_stream_support;
typedef struct { uint32_t client_id; const char* parked_uuid; const char* err_msg; } ywfw_p_revive_failed;
typedef struct {
    const char* cname;
    const char* loc_cname;
    const char* hname;
    int32_t port;
    int32_t port4;
    int32_t port6;
    int32_t cls;
    int32_t cfg_cls;
} ywfw_p_clnt_connect;
typedef struct { int64_t t52; const char* proxy_cname; } ywfw_p_clnt_success;
typedef struct { const char* cname; int32_t vm_up; } ywfw_p_clnt_vm_up_down;
typedef struct { int32_t recv_rate; int32_t send_rate; } ywfw_p_clnt_override_throt;
typedef struct { int32_t recv_rate; int32_t send_rate; int32_t err_code; const char* err_msg; } ywfw_p_clnt_get_bwidth_resp;
typedef struct {
    const char* cname;
    const char* hname;
    int32_t port;
    int32_t dst_port;
    const char* tgt_hname;
} ywfw_p_clnt_setup_tppm_req;
typedef struct { int32_t tppm_port; uint32_t err_code; const char* err_msg; } ywfw_p_clnt_setup_tppm_resp;
typedef struct { const char* router_guid; const char* token; const char* hname; int32_t dst_port; } ywfw_p_clnt_connect_vpn;
typedef struct { const char* token; int32_t user; int32_t list_count; int32_t* list; } ywfw_p_clnt_store_vpn_token;
typedef struct { const char* token; } ywfw_p_token;
typedef struct { const char* new_cname; } ywfw_p_clnt_cert_cname_changed;
typedef struct { int32_t t66; int32_t t67; int32_t t68; int32_t t69; } ywfw_p_clnt_stats_cfg_req;
typedef struct { int32_t t70; int32_t t71; } ywfw_p_clnt_stats_get_req;
typedef struct { uint32_t err_code; const char* err_msg; int32_t data_len; const uint8_t* data; } ywfw_p_clnt_stats_get_resp;
typedef struct { const char* cname; const char* client_guid; int32_t online; } ywfw_p_clnt_online_stream_notify;

/* One tunnel-daemon command. A record for sending starts zero-filled. */
typedef struct YwFwCommand {
    uint32_t cmd;
    uint8_t opaque[8];
    union {
        ywfw_p_hello hello;
        ywfw_p_welcome welcome;
        ywfw_p_auth_challenge auth_challenge;
        ywfw_p_auth_response auth_response;
        ywfw_p_client_id recv_client_id;
        ywfw_p_client_id create_client;
        ywfw_p_client_t50 client_created;
        ywfw_p_client_id client_connected;
        ywfw_p_client_error client_error;
        ywfw_p_client_id delete_client;
        ywfw_p_tunnel_data tunnel_data;
        ywfw_p_expect_keep_alive expect_keep_alive;
        ywfw_p_cname recv_cname;
        ywfw_p_connect_client90 connect_client90;
        ywfw_p_ack_data90 ack_data90;
        ywfw_p_is_reachable_req is_reachable_req;
        ywfw_p_is_reachable_resp is_reachable_resp;
        ywfw_p_tunnel_data10 tunnel_data10;
        ywfw_p_ack_data10 ack_data10;
        ywfw_p_connect_client_tppm connect_client_tppm;
        ywfw_p_report_bwidth report_bwidth;
        ywfw_p_data noop;
        ywfw_p_uuid assign_tunnel_uuid;
        ywfw_p_assign_client_uuid assign_client_uuid;
        ywfw_p_err recv_discon_reason;
        ywfw_p_online_report online_report;
        ywfw_p_connect_client_vpn connect_client_vpn;
        ywfw_p_vpn_connect_notify vpn_connect_notify;
        ywfw_p_lookup_token_req lookup_token_req;
        ywfw_p_lookup_token_resp lookup_token_resp;
        ywfw_p_create_client11 create_client11;
        ywfw_p_known_cas known_cas;
        ywfw_p_picked_ca picked_ca;
        ywfw_p_ssl_handshake_done ssl_handshake_done;
        ywfw_p_peer_info peer_info;
        ywfw_p_mark_tunnel_control mark_tunnel_control;
        ywfw_p_mark_tunnel_extra mark_tunnel_extra;
        ywfw_p_set_cfg_client_class set_cfg_client_class;
        ywfw_p_switch_client_class switch_client_class;
        ywfw_p_client_t50 discover_streams;
        ywfw_p_limit_streams limit_streams;
        ywfw_p_client_id park_client;
        ywfw_p_revive_client revive_client;
        ywfw_p_create_vtunnels create_vtunnels;
        ywfw_p_stream_support stream_support;
        ywfw_p_revive_failed revive_failed;
        ywfw_p_clnt_connect clnt_connect;
        ywfw_p_clnt_success clnt_success;
        ywfw_p_err clnt_failed;
        ywfw_p_clnt_vm_up_down clnt_vm_up_down;
        ywfw_p_clnt_override_throt clnt_override_throt;
        ywfw_p_cname clnt_get_recv_bwidth;
        ywfw_p_cname clnt_get_send_bwidth;
        ywfw_p_clnt_get_bwidth_resp clnt_get_bwidth_resp;
        ywfw_p_clnt_setup_tppm_req clnt_setup_tppm_req;
        ywfw_p_clnt_setup_tppm_resp clnt_setup_tppm_resp;
        ywfw_p_uuid clnt_assign_uuid;
        ywfw_p_clnt_connect_vpn clnt_connect_vpn;
        ywfw_p_clnt_store_vpn_token clnt_store_vpn_token;
        ywfw_p_token clnt_del_vpn_token;
        ywfw_p_clnt_cert_cname_changed clnt_cert_cname_changed;
        ywfw_p_clnt_stats_cfg_req clnt_stats_cfg_req;
        ywfw_p_err clnt_stats_cfg_resp;
        ywfw_p_clnt_stats_get_req clnt_stats_get_req;
        ywfw_p_clnt_stats_get_resp clnt_stats_get_resp;
        ywfw_p_clnt_online_stream_notify clnt_online_stream_notify;
    } p;
} YwFwCommand;

/* Command coding ----------------------------------------------------------------------------- */
/* Writes the command's elements. A result above `capacity` is the size to call again with
   (nothing usable written); INT32_MAX for a record no size can hold. */
int32_t ywfw_encode_cmd_ebml(const YwFwCommand* command, uint8_t* buffer, int32_t capacity);
/* Fills `cmd` from a received message: `cmd->cmd` is the code, 0 after a failure (logged), or an
   unknown code (logged). The lists go into `buf`; when it is too small *buf_size receives the
   size needed and the call is to be repeated. Texts and data point into the message. */
void ywfw_decode_cmd_ebml(const void* data, long size, YwFwCommand* cmd, void* buf, int* buf_size);
/* The command's one-line log text; login tokens show as "****". */
void ywfw_log_cmd(const YwFwCommand* command, char* line, unsigned size);

const char* ywfw_cmd2str(int code);
const char* ywfw_class2str(int cls);
char* ywfw_cadesc2str(const YwFwCaDesc* ca, char* buf, int size);

/* Firewall configuration --------------------------------------------------------------------- */
/* Records are allocated zero-filled and own their texts; parsers work in place on the caller's
   text and write NUL bytes into it. Bad items are logged and skipped. */

/* The range -100..-100 of a port list stands for the registered service listening ports. */
#define YWFW_SVCPORTS_PORT (-100)
#define YWFW_HASH_BUCKETS 32768

/* One token of an [ip-whitelist] or [ip-blacklist] line. */
typedef struct ywfw_iplist {
    char* text;
    ywlist_head link;
} ywfw_iplist;

/* Fixed-size string hash table: the records embed the links, the table keeps no keys. */
typedef struct ywfw_hash_table {
    ywlist_head buckets[YWFW_HASH_BUCKETS];
} ywfw_hash_table;

/* One access rule; filed in its table's bucket by clnt, strcmp order, equal clients in filing order. */
typedef struct ywfw_acl {
    char* clnt;
    int32_t user;
    int32_t usergrp;
    char* dst;
    ywlist_head ports;
    ywlist_head link;
} ywfw_acl;
typedef ywfw_hash_table ywfw_acl_hash;

char* ywfw_extract_token(char** cursor);
int ywfw_parse_name_value(char* text, char** name, char** value);
int parse_int(const char* text);
int ywfw_parse_throt_rate(const char* text, int* a, int* b, int* c);
void ywfw_parse_port_range(char* text, ywlist_head* list);
void ywfw_add_port_range(ywlist_head* list, int low, int high);
void ywfw_parse_iplist_line(char* line, ywlist_head* list);
int ywfw_cname_cmp(const void* a, const void* b);
int ywfw_route_cmp(const void* a, const void* b);
uint32_t ywfw_get_string_hash(const char* text);
ywlist_head* ywfw_get_string_bucket(ywfw_hash_table* table, const char* text);
ywfw_hash_table* create_hash_table(ywfw_hash_table** table);

void ywfw_parse_acl_line(char* line, ywfw_acl_hash** table, int8_t* clear_flag, const char* section,
                         int allow_users, int allow_dst);
void ywfw_hash_acl(ywfw_acl_hash* table, ywfw_acl* rule);
void ywfw_merge_acl_hashes(ywfw_acl_hash** into, ywfw_acl_hash** from);
void ywfw_free_acl_hash(ywfw_acl_hash* table);

typedef struct ywfw_portmap {
    int32_t first_port;
    int32_t second_port;
    ywlist_head link;
} ywfw_portmap;

typedef struct ywfw_tppm {
    int32_t local_port;
    int32_t remote_port;
    char* local_host;
    char* remote_host;
    ywlist_head link;
} ywfw_tppm;

/* A [vpnclient] tppm line waiting for the route whose remote_guid is `via`. */
typedef struct ywfw_tmp_tppm {
    char* src;
    char* dst;
    char* via;
    ywlist_head link;
} ywfw_tmp_tppm;

typedef struct ywfw_vpnroute {
    int32_t resolvable; /* -1 not given */
    char* pattern;
    char* via;          /* null: direct */
    ywlist_head link;
} ywfw_vpnroute;

typedef struct ywfw_throttle_rate {
    int32_t first;
    int32_t second;
    int32_t percent;
} ywfw_throttle_rate;

typedef struct ywfw_throttle_rule {
    int32_t start; /* second of the day */
    ywfw_throttle_rate rate1;
    ywfw_throttle_rate rate2;
} ywfw_throttle_rule;

typedef struct ywfw_throttle_day {
    ywfw_throttle_rule* rules;
    int32_t count;
    int32_t capacity;
} ywfw_throttle_day;

typedef struct ywfw_throttle_group {
    char* name;
    char** clients;
    int32_t client_count;
    int32_t client_capacity;
    ywfw_throttle_day days[7]; /* Sunday first */
    ywlist_head link;
} ywfw_throttle_group;

enum { YWFW_ROUTE_PASSIVE = 0, YWFW_ROUTE_ONDEMAND = 1, YWFW_ROUTE_PERSISTENT = 2, YWFW_ROUTE_DIP = 3,
       YWFW_ROUTE_THROTTLING = 4 };
enum { YWFW_PROTO_RAW = 0, YWFW_PROTO_HTTP = 1, YWFW_PROTO_HTTPS = 2, YWFW_PROTO_HTTPSA = 3 };

typedef struct ywfw_route {
    char* local_client;
    char* remote_client;
    char* remote_guid;
    int32_t line_offset;
    int8_t type;
    int8_t proto;
    int8_t bypassable;
    int8_t fallback;
    int8_t compress;
    int8_t encryption;
    int8_t streams;
    int8_t priority;
    char* local_iface;
    char* remote_host; /* remote_iface, or the host of ywfwd */
    int32_t ywfwd_port;
    int32_t ywd_port;
    char* proxy;
    ywlist_head extraports;
    ywlist_head portmap;
    ywlist_head tppms;
    ywlist_head link;
    ywlist_head remote_link;
    ywlist_head guid_link;
} ywfw_route;

typedef struct ywfw_config {
    int32_t keepalive_interval;
    int32_t tunnel_init_interval;
    int8_t force_incoming_httpsa;
    int8_t force_incoming_https;
    int8_t lockdown;
    int8_t proxy;
    int8_t bind_open_ports_only;
    int8_t all_routes_have_guid;
    int8_t keep_history;
    int8_t whitelist_mode;
    int8_t keepalive_interval_set;
    int8_t force_incoming_httpsa_set;
    int8_t force_incoming_https_set;
    int8_t lockdown_set;
    int8_t bind_open_ports_only_set;
    int8_t keep_history_set;
    int8_t whitelist_mode_set;
    char* http_proxy_host;
    int32_t http_proxy_port;
    char* dynamic_tppm_iface;
    ywlist_head dynamic_tppm_ports;
    ywlist_head tunnel_ports;
    ywlist_head fallback_tunnel_ports;
    ywlist_head data_ports;
    ywlist_head routes;
    ywlist_head throttle_groups;
    ywfw_hash_table* routes_by_remote;
    ywfw_hash_table* routes_by_guid;
    ywlist_head ip_whitelist;
    ywlist_head ip_blacklist;
    ywlist_head vpnroutes;
    ywlist_head tmp_tppms;
    ywfw_acl_hash* vpnrouter_blacklist;
    ywfw_acl_hash* vpnrouter_whitelist;
    ywfw_acl_hash* tppm_blacklist;
    ywfw_acl_hash* tppm_whitelist;
    ywfw_acl_hash* blacklist;
    ywfw_acl_hash* whitelist;
    int8_t vpnrouter_blacklist_clear;
    int8_t vpnrouter_whitelist_clear;
    int8_t tppm_blacklist_clear;
    int8_t tppm_whitelist_clear;
    int8_t blacklist_clear;
    int8_t whitelist_clear;
} ywfw_config;

void ywfw_free_config(ywfw_config* config);
void ywfw_free_route(ywfw_route* route);
void ywfw_free_tppm(ywfw_tppm* tppm);
void ywfw_free_vpnroute(ywfw_vpnroute* route);
void ywfw_free_tmp_tppm(ywfw_tmp_tppm* tppm);
void ywfw_free_throttle_group(ywfw_throttle_group* group);
void ywfw_free_port_range_list(ywlist_head* list);
void ywfw_free_iplist(ywlist_head* list);
void ywfw_free_acl(ywfw_acl* rule);
ywfw_throttle_group* ywfw_create_24_7_throttle_group(int first, int second);
void ywfw_free_24_7_throttle_group(ywfw_throttle_group* group);

/* One [outgoing] line (modified in place) into a new route, or null when it is refused. */
ywfw_route* ywfw_parse_route(char* line, int32_t line_offset);

/* One file, or null (missing, unreadable, too big). A null path gives the initial record. */
ywfw_config* ywfw_read_config_file(const char* path);
ywfw_config* ywfw_get_default_config(void);
void ywfw_apply_tmp_tppm(ywfw_config* config);
/* FwConfigInstall.txt, FwConfig.txt and FwConfigLocal.txt of the configuration directory,
   merged; null when one that exists cannot be read. */
ywfw_config* ywfw_read_config(void);
/* Merges `later` into `earlier` and frees `later`; with one of them null, the other. */
ywfw_config* ywfw_merge_configs(ywfw_config* earlier, ywfw_config* later);

/* The dump. The line buffer of log_acls and log_iplist may be null (they use their own). */
typedef struct ywfw_log_line ywfw_log_line;
void ywfw_log_config(const ywfw_config* config);
void log_acls(ywfw_log_line* buffer, const ywfw_acl_hash* table, const char* header);
void log_iplist(ywfw_log_line* buffer, const ywlist_head* list, const char* header);

/* The [http-proxy] of the configuration (read when `config` is null). Always 0. */
int ywfw_get_proxy_for_url(const char* url, char* host, uint64_t host_size, int* port, char* error,
                           uint64_t error_size, const ywfw_config* config);

/* Host addresses, local-address tests and host filters ------------------------------------ */
/* 0, or -1 (wrong family of a numeric address, failed or empty lookup). `out` is cleared first. */
int ywfw_host2ip_fam(const char* host, ZENET_SockAddr* out, int family);
int ywfw_host2ip(const char* host, ZENET_SockAddr* out);
/* A cleared address gives "0.0.0.0"; the last byte of `buf` is always NUL. */
char* ywfw_ip2str(const ZENET_SockAddr* addr, char* buf, size_t size);
/* 1 when the host is this machine, 0 when not (or unresolvable), -1 on a local failure (the
   reason in `msg` when given). */
int ywfw_is_local(const char* host, char* msg, size_t msg_size);

/* "*" is the only wildcard; an empty or null pattern matches. The first form ignores case. */
int ywfw_match_filter_str(const char* pattern, const char* text);
int _ywfw_match_filter_str(const char* pattern, const char* text);

#define YWFW_FILTER_CTX_MAGIC 0x5823EAF7u
typedef struct ywfw_filter_ctx {
    uint32_t magic;
    char* host;
    uint8_t resolved;
    uint8_t tried;
    ZENET_HostEnt addresses;
} ywfw_filter_ctx;

ywfw_filter_ctx* ywfw_init_filter_ctx(const char* host);
/* 1 when the host belongs to the filter (blank-separated terms, "-" excludes, first deciding
   term wins). */
int ywfw_match_host_ctx(const char* filter, ywfw_filter_ctx* ctx);
void ywfw_destroy_filter_ctx(ywfw_filter_ctx* ctx);
int ywfw_match_host(const char* filter, const char* host);
/* One term without its sign. */
int match_filter(const char* term, ywfw_filter_ctx* ctx);
/* New texts (free() them), or null. */
char* ywfw_merge_filters(const char* a, const char* b);
char* ywfw_subtract_filters(const char* a, const char* b);

/* Firewall client ---------------------------------------------------------------------------- */
/* The error of a client entry: code 0 and a null text on success; otherwise the code and a
   malloc'ed copy of the text, which the caller frees. */
typedef struct ywfw_error {
    int32_t code;
    char* text;
} ywfw_error;

/* A connected socket (the caller owns and closes it), or -1 with the error in *err. */
int ywfw_connect(int data, const char* local_cname, const char* mangled_host, int port4, int port6, int timeout,
                 int bypass, ywfw_error* err);
/* A listening socket (the caller owns and closes it) of the family (0 any, 2 IPv4, 10 IPv6) on the
   port (0: chosen within the configured data ports when `data`), or -1 with the error in *err. */
int ywfw_get_listen_sock(int family, int data, int port, ywfw_error* err);
/* 1 when connections to the client go through the tunnel daemon; 0 otherwise or on error. */
int ywfw_is_firewalled(const char* remote_cname, const char* local_cname);
/* The same, answered from the given files (read for this question only). */
int ywfw_is_firewalled2(const char* cname, const char* install_file, const char* config_file,
                        const char* local_file);
/* Sets the process-wide focus to `instance` (left set); 1, 0, or -1 when the focus fails. */
int IsFirewalled(const char* remote_cname, const char* local_cname, const char* instance, char* err_buf,
                 int err_buf_size);
ywfw_error ywfw_set_standalone_mode90(int on, int port4, int port6, const char* install_file,
                                      const char* config_file, const char* local_file);
int ywfw_get_keepalive_interval(void);
void ywfw_vm_up(const char* vm_cname);
void ywfw_vm_down(const char* vm_cname);
/* The daemon's local port of a third-party port map, 0 on failure (the text in err_buf). Sets
   the process-wide focus to `instance` (left set). */
int setupTPPM(const char* relay, int target_port, const char* target_host, const char* instance, char* err_buf,
              int err_buf_size);

#ifdef __cplusplus
}
#endif
