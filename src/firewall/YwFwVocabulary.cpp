// Names of the tunnel-daemon protocol: command codes, connection classes, CA kinds, tag kinds.
#include <cstdio>

#include "ywfw.h"

// Stops the build when a change to the structure alters its size.
static_assert(sizeof(YwFwCaDesc) == 72, "a CA descriptor is 72 bytes");

namespace {

// One row of the table below, pairing a command code with its name.
struct CodeName {
    unsigned code;
    const char* name;
};

// The codes have gaps, for example 11, 15 and 16, and these are reported as unknown. Each code is
// used directly as an index into NameIndex::names, so a row above 125 needs a larger array there
// and a higher bound in ywfw_cmd2str.
const CodeName kCommandNames[] = {
    {0, "INVALID_CMD"},
    {1, "HELLO"},
    {2, "WELCOME"},
    {3, "AUTH_CHALLENGE"},
    {4, "AUTH_RESPONSE"},
    {5, "AUTH_CONFIRM"},
    {6, "KEEP_ALIVE"},
    {7, "SEND_CLIENT_ID"},
    {8, "RECV_CLIENT_ID"},
    {9, "CREATE_CLIENT"},
    {10, "CLIENT_CREATED"},
    {12, "CLIENT_CONNECTED"},
    {13, "CLIENT_ERROR"},
    {14, "DELETE_CLIENT"},
    {17, "TUNNEL_DATA"},
    {18, "STOP_TUNNEL"},
    {21, "EXPECT_KEEP_ALIVE"},
    {22, "RECV_CNAME"},
    {24, "CONNECT_CLIENT90"},
    {25, "ACK_DATA90"},
    {26, "IS_REACHABLE_REQ"},
    {27, "IS_REACHABLE_RESP"},
    {28, "TUNNEL_DATA10"},
    {29, "ACK_DATA10"},
    {30, "CONNECT_CLIENT_TPPM"},
    {31, "MEASURE_BWIDTH"},
    {32, "REPORT_BWIDTH"},
    {33, "CLIENT_CHOKED"},
    {34, "START_BWIDTH_TEST"},
    {35, "NOOP"},
    {36, "ASSIGN_TUNNEL_UUID"},
    {37, "ASSIGN_CLIENT_UUID"},
    {38, "RECV_DISCON_REASON"},
    {39, "ONLINE_REPORT"},
    {40, "CONNECT_CLIENT_VPN"},
    {41, "VPN_CONNECT_NOTIFY"},
    {42, "LOOKUP_TOKEN_REQ"},
    {43, "LOOKUP_TOKEN_RESP"},
    {44, "CREATE_CLIENT11"},
    {45, "KNOWN_CAS"},
    {46, "PICKED_CA"},
    {47, "SSL_HANDSHAKE_DONE"},
    {48, "PEER_INFO"},
    {49, "MARK_TUNNEL_CONTROL"},
    {50, "MARK_TUNNEL_EXTRA"},
    {51, "SET_CFG_CLIENT_CLASS"},
    {52, "SWITCH_CLIENT_CLASS"},
    {53, "DISCOVER_STREAMS"},
    {54, "LIMIT_STREAMS"},
    {55, "PARK_CLIENT"},
    {56, "REVIVE_CLIENT"},
    {57, "ENABLE_COMPRESSION"},
    {58, "CREATE_VTUNNELS"},
    {59, "STREAM_SUPPORT"},
    {60, "REVIVE_FAILED"},
    {100, "CLNT_CONNECT"},
    {101, "CLNT_SUCCESS"},
    {102, "CLNT_FAILED"},
    {105, "CLNT_VM_UP_DOWN"},
    {108, "CLNT_OVERRIDE_THROT"},
    {109, "CLNT_GET_RECV_BWIDTH"},
    {110, "CLNT_GET_SEND_BWIDTH"},
    {111, "CLNT_GET_BWIDTH_RESP"},
    {112, "CLNT_SETUP_TPPM_REQ"},
    {113, "CLNT_SETUP_TPPM_RESP"},
    {114, "CLNT_ASSIGN_UUID"},
    {115, "CLNT_RELOAD_CFG"},
    {116, "CLNT_CONNECT_VPN"},
    {117, "CLNT_STORE_VPN_TOKEN"},
    {118, "CLNT_DEL_VPN_TOKEN"},
    {119, "CLNT_CERT_CNAME_CHANGED"},
    {120, "CLNT_STATS_CFG_REQ"},
    {121, "CLNT_STATS_CFG_RESP"},
    {122, "CLNT_STATS_GET_REQ"},
    {123, "CLNT_STATS_GET_RESP"},
    {124, "CLNT_ONLINE_STREAM_INIT"},
    {125, "CLNT_ONLINE_STREAM_NOTIFY"},
};

// Indexed by code 0..125; null for the codes without a name.
struct NameIndex {
    const char* names[126] = {nullptr};
    NameIndex()
    {
        // Nothing checks the range of row.code here. If two rows shared a code, the later one
        // would win.
        for (const CodeName& row : kCommandNames)
            names[row.code] = row.name;
    }
};

// Short aliases that keep the table below readable in columns of ten.
constexpr int32_t T = YWFW_TAG_TEXT, L = YWFW_TAG_LIST, B = YWFW_TAG_BYTES;

} // namespace

// The tag number is the index, from 0 to 124, and the number at the start of each row is the index
// of its first entry. Entry 32, the third in the row marked 30, is a list. A 0 gives the tag none
// of the three kinds. Inserting an entry would shift the kind of every later tag.
extern "C" const int32_t ywfw_ebml_tag_types[125] = {
    /*   0 */ 0, 0, 0, B, B, 0, T, T, T, T,
    /*  10 */ 0, 0, 0, T, B, 0, 0, 0, 0, 0,
    /*  20 */ 0, T, 0, 0, T, T, 0, 0, 0, 0,
    /*  30 */ 0, 0, L, 0, 0, 0, 0, 0, L, L,
    /*  40 */ 0, 0, T, 0, T, T, T, 0, 0, 0,
    /*  50 */ 0, 0, 0, 0, 0, 0, T, 0, T, 0,
    /*  60 */ T, 0, 0, T, T, 0, 0, 0, 0, 0,
    /*  70 */ 0, 0, L, T, 0, 0, T, 0, 0, T,
    /*  80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*  90 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 100 */ 0, 0, 0, L, L, L, 0, 0, 0, 0,
    /* 110 */ L, 0, T, 0, T, T, 0, 0, 0, 0,
    /* 120 */ 0, B, B, 0, 0,
};

extern "C" const char* ywfw_cmd2str(int code)
{
    // Built once, on the first call; C++ makes the initialisation of a function-level static
    // thread-safe.
    static const NameIndex index;
    // The cast turns negative codes into large numbers, -1 into 4294967295, so the single upper
    // bound rejects them too.
    unsigned u = static_cast<unsigned>(code);
    if (u < 126 && index.names[u] != nullptr)
        return index.names[u];
    return "UNKNOWN";
}

// The result is a string literal that the caller must not free or change.
extern "C" const char* ywfw_class2str(int cls)
{
    switch (cls) {
    case YWFW_CLASS_AUTO:
        return "auto";
    case YWFW_CLASS_CONTROL:
        return "control";
    case YWFW_CLASS_BULK:
        return "bulk";
    default:
        return "unknown";
    }
}

// Returns buf, so the call can stand inside a log argument. snprintf gets size - 1 as its limit
// and the last byte is set beforehand, so the text is at most size - 2 characters: with size 10,
// "9.0 builtin CA" becomes "9.0 buil".
extern "C" char* ywfw_cadesc2str(const YwFwCaDesc* ca, char* buf, int size)
{
    if (buf == nullptr || size < 1)
        return buf;
    buf[size - 1] = '\0';
    // With size 1 the limit would be 0 and snprintf would write nothing, so the terminator is
    // stored by hand.
    if (size < 2) {
        buf[0] = '\0';
        return buf;
    }
    size_t limit = static_cast<size_t>(size - 1);
    // A null descriptor is taken as kind 0 and ends in the default branch, so case 3 is reached
    // only with a valid pointer.
    switch (ca != nullptr ? ca->kind : 0) {
    case 1:
        snprintf(buf, limit, "%s", "10.0+ builtin CA");
        break;
    case 2:
        snprintf(buf, limit, "%s", "9.0 Pellarum CA");
        break;
    case 3:
        // The GUID is printed up to its NUL or its 64 bytes, whichever comes first.
        snprintf(buf, limit, "%.*s/%d CA", static_cast<int>(sizeof ca->guid), ca->guid, ca->num);
        break;
    case 4:
        snprintf(buf, limit, "%s", "9.0 builtin CA");
        break;
    default:
        snprintf(buf, limit, "%s", "UNKNOWN CA");
        break;
    }
    return buf;
}
