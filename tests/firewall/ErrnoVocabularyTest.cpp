/*
 * Checks the library's lookup functions and tables against values written out here: errno
 * conversion both ways with its texts, the names of commands, client classes and CAs, and the kind
 * of each EBML tag. The two errno directions are not inverses, because several library codes share
 * one system value and some have none. The name and tag tests also cover the gaps between known
 * codes, so an entry added to the library without its row here fails.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ywfw.h"

namespace {

TEST(FwErrno, EdgeCasesBothWays)
{
    // The numbers on the two sides can differ: on Linux ELOOP is 40 and becomes 67, while library
    // code 40 stands for EAGAIN. ENOMSG and 123456 have no row and both end as 92.
    struct Row {
        int sys;
        YWFW_ERRNO fw;
        const char* text;
    } rows[] = {
        {0, 0, "No error"},          {EAGAIN, 11, "Try again"},        {ENOMEM, 12, "Out of memory"},
        {EINVAL, 22, "Invalid argument"}, {ENAMETOOLONG, 36, "File name too long"},
        {ENOTEMPTY, 39, "Directory not empty"}, {ENODATA, 81, "Valid name, no data record of requested type"},
        {ELOOP, 67, "Too many levels of symbolic links"}, {EHOSTDOWN, 68, "Host is down"},
        {ENOMSG, 92, "Unknown error"}, {123456, 92, "Unknown error"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(system2ywfw(r.sys), r.fw) << r.sys;
        EXPECT_STREQ(ywfw_strerror(r.fw), r.text) << r.sys;
    }
    // Back again: the first row wins.
    EXPECT_EQ(ywfw2system(11), EAGAIN);
    // Codes 11, 40 and 79 all give EAGAIN, but EAGAIN gives only 11, so 40 does not survive a
    // round trip. In the same way 84 comes back as 12 and 88 as 22.
    EXPECT_EQ(ywfw2system(40), EAGAIN);
    EXPECT_EQ(ywfw2system(79), EAGAIN);
    EXPECT_EQ(ywfw2system(84), ENOMEM);
    EXPECT_EQ(ywfw2system(88), EINVAL);
    EXPECT_EQ(ywfw2system(36), ENAMETOOLONG);
    EXPECT_EQ(ywfw2system(39), ENOTEMPTY);
    // These codes have no system value. The catch-all 92 is among them, so an unknown system error
    // cannot be turned back.
    for (int code : {70, 75, 76, 77, 78, 80, 82, 83, 85, 86, 87, 89, 92, -1, 93, 1000})
        EXPECT_EQ(ywfw2system(code), -1) << code;
    for (int code : {90, 91, -1, 1000})
        EXPECT_STREQ(ywfw_strerror(code), "Unknown error") << code;
    EXPECT_STREQ(ywfw_strerror(40), "Operation would block");
    // A code can have a text without having a system value: 89 is also in the -1 list above.
    EXPECT_STREQ(ywfw_strerror(89), "Event object handle not valid");
}

TEST(FwErrno, EveryPairRowAgainstTheSystemValue)
{
    // Rows 41-80 by their system names; rows 1-40 are n <-> n.
    const struct {
        int sys;
        YWFW_ERRNO fw;
    } rows[] = {
        {EAGAIN, 40},       {EINPROGRESS, 41},  {EALREADY, 42},       {ENOTSOCK, 43},       {EDESTADDRREQ, 44},
        {EMSGSIZE, 45},     {EPROTOTYPE, 46},   {ENOPROTOOPT, 47},    {EPROTONOSUPPORT, 48}, {ESOCKTNOSUPPORT, 49},
        {EOPNOTSUPP, 50},   {EPFNOSUPPORT, 51}, {EAFNOSUPPORT, 52},   {EADDRINUSE, 53},     {EADDRNOTAVAIL, 54},
        {ENETDOWN, 55},     {ENETUNREACH, 56},  {ENETRESET, 57},      {ECONNABORTED, 58},   {ECONNRESET, 59},
        {ENOBUFS, 60},      {EISCONN, 61},      {ENOTCONN, 62},       {ESHUTDOWN, 63},      {ETOOMANYREFS, 64},
        {ETIMEDOUT, 65},    {ECONNREFUSED, 66}, {ELOOP, 67},          {ENAMETOOLONG, 36},   {EHOSTDOWN, 68},
        {EHOSTUNREACH, 69}, {ENOTEMPTY, 39},    {EUSERS, 71},         {EDQUOT, 72},         {ESTALE, 73},
        {EREMOTE, 74},      {EAGAIN, 79},       {ENODATA, 81},        {ENOMEM, 84},         {EINVAL, 88},
    };
    // Stops before 40, where the two numberings part.
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(system2ywfw(n), n);
        EXPECT_EQ(ywfw2system(n), n);
    }
    for (const auto& r : rows) {
        EXPECT_EQ(ywfw2system(r.fw), r.sys) << r.fw;
        // A system value listed earlier keeps the earlier code.
        if (r.sys >= 40) {
            // On Linux the rows left out are EAGAIN, ENOMEM, EINVAL, ENAMETOOLONG and ENOTEMPTY,
            // numbered 11 to 39, whose identity the loop above has already checked.
            EXPECT_EQ(system2ywfw(r.sys), r.fw) << r.sys;
        }
    }
}

TEST(FwErrno, CurrentErrnoIsKept)
{
    // ECONNREFUSED is 111 on Linux and 66 here; the second check makes sure that asking for the
    // library's code leaves errno usable for the caller.
    errno = ECONNREFUSED;
    EXPECT_EQ(ywfw_errno(), 66);
    EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(FwVocabulary, CommandNames)
{
    // Indexed by command code, 0 to 130. A slot left null is a gap, such as 11 or 103, and must
    // read "UNKNOWN". A command above 130 needs a larger array and a higher loop limit, since the
    // filling loop does not check its index.
    const char* expected[131] = {nullptr};
    const char* names[] = {"INVALID_CMD", "HELLO", "WELCOME", "AUTH_CHALLENGE", "AUTH_RESPONSE", "AUTH_CONFIRM",
                           "KEEP_ALIVE", "SEND_CLIENT_ID", "RECV_CLIENT_ID", "CREATE_CLIENT", "CLIENT_CREATED"};
    for (int i = 0; i <= 10; ++i)
        expected[i] = names[i];
    const struct {
        int code;
        const char* name;
    } more[] = {{12, "CLIENT_CONNECTED"}, {13, "CLIENT_ERROR"}, {14, "DELETE_CLIENT"}, {17, "TUNNEL_DATA"},
                {18, "STOP_TUNNEL"}, {21, "EXPECT_KEEP_ALIVE"}, {22, "RECV_CNAME"}, {24, "CONNECT_CLIENT90"},
                {25, "ACK_DATA90"}, {26, "IS_REACHABLE_REQ"}, {27, "IS_REACHABLE_RESP"}, {28, "TUNNEL_DATA10"},
                {29, "ACK_DATA10"}, {30, "CONNECT_CLIENT_TPPM"}, {31, "MEASURE_BWIDTH"}, {32, "REPORT_BWIDTH"},
                {33, "CLIENT_CHOKED"}, {34, "START_BWIDTH_TEST"}, {35, "NOOP"}, {36, "ASSIGN_TUNNEL_UUID"},
                {37, "ASSIGN_CLIENT_UUID"}, {38, "RECV_DISCON_REASON"}, {39, "ONLINE_REPORT"},
                {40, "CONNECT_CLIENT_VPN"}, {41, "VPN_CONNECT_NOTIFY"}, {42, "LOOKUP_TOKEN_REQ"},
                {43, "LOOKUP_TOKEN_RESP"}, {44, "CREATE_CLIENT11"}, {45, "KNOWN_CAS"}, {46, "PICKED_CA"},
                {47, "SSL_HANDSHAKE_DONE"}, {48, "PEER_INFO"}, {49, "MARK_TUNNEL_CONTROL"},
                {50, "MARK_TUNNEL_EXTRA"}, {51, "SET_CFG_CLIENT_CLASS"}, {52, "SWITCH_CLIENT_CLASS"},
                {53, "DISCOVER_STREAMS"}, {54, "LIMIT_STREAMS"}, {55, "PARK_CLIENT"}, {56, "REVIVE_CLIENT"},
                {57, "ENABLE_COMPRESSION"}, {58, "CREATE_VTUNNELS"}, {59, "STREAM_SUPPORT"}, {60, "REVIVE_FAILED"},
                {100, "CLNT_CONNECT"}, {101, "CLNT_SUCCESS"}, {102, "CLNT_FAILED"}, {105, "CLNT_VM_UP_DOWN"},
                {108, "CLNT_OVERRIDE_THROT"}, {109, "CLNT_GET_RECV_BWIDTH"}, {110, "CLNT_GET_SEND_BWIDTH"},
                {111, "CLNT_GET_BWIDTH_RESP"}, {112, "CLNT_SETUP_TPPM_REQ"}, {113, "CLNT_SETUP_TPPM_RESP"},
                {114, "CLNT_ASSIGN_UUID"}, {115, "CLNT_RELOAD_CFG"}, {116, "CLNT_CONNECT_VPN"},
                {117, "CLNT_STORE_VPN_TOKEN"}, {118, "CLNT_DEL_VPN_TOKEN"}, {119, "CLNT_CERT_CNAME_CHANGED"},
                {120, "CLNT_STATS_CFG_REQ"}, {121, "CLNT_STATS_CFG_RESP"}, {122, "CLNT_STATS_GET_REQ"},
                {123, "CLNT_STATS_GET_RESP"}, {124, "CLNT_ONLINE_STREAM_INIT"}, {125, "CLNT_ONLINE_STREAM_NOTIFY"}};
    for (const auto& m : more)
        expected[m.code] = m.name;
    for (int code = 0; code <= 130; ++code)
        EXPECT_STREQ(ywfw_cmd2str(code), expected[code] != nullptr ? expected[code] : "UNKNOWN") << code;
    // A negative code must be caught before it is used as an index.
    EXPECT_STREQ(ywfw_cmd2str(-1), "UNKNOWN");
    EXPECT_STREQ(ywfw_cmd2str(YWFW_CMD_CLNT_CONNECT), "CLNT_CONNECT");
}

TEST(FwVocabulary, ClassesAndCaNames)
{
    EXPECT_STREQ(ywfw_class2str(0), "auto");
    EXPECT_STREQ(ywfw_class2str(1), "control");
    EXPECT_STREQ(ywfw_class2str(2), "bulk");
    EXPECT_STREQ(ywfw_class2str(3), "unknown");
    EXPECT_STREQ(ywfw_class2str(-1), "unknown");

    char buf[100];
    // Kind 3 is the one built from the descriptor's own fields, as GUID, slash and number; the
    // kinds in the table below give fixed texts.
    YwFwCaDesc ca = {3, 7, "abc"};
    EXPECT_STREQ(ywfw_cadesc2str(&ca, buf, sizeof buf), "abc/7 CA");
    const struct {
        int kind;
        const char* text;
    } kinds[] = {{0, "UNKNOWN CA"}, {1, "10.0+ builtin CA"}, {2, "9.0 Pellarum CA"}, {4, "9.0 builtin CA"},
                 {5, "UNKNOWN CA"}};
    for (const auto& k : kinds) {
        YwFwCaDesc d = {k.kind, 0, ""};
        EXPECT_STREQ(ywfw_cadesc2str(&d, buf, sizeof buf), k.text) << k.kind;
    }
    YwFwCaDesc one = {1, 0, ""};
    char small[8];
    // The filling makes a missing terminator show. With a size of 8 the result is the six
    // characters "10.0+ " and a NUL, one character fewer than would fit.
    memset(small, 'x', sizeof small);
    EXPECT_STREQ(ywfw_cadesc2str(&one, small, sizeof small), "10.0+ ");
    // A GUID without NUL in its 64 bytes is printed up to its end, never beyond.
    YwFwCaDesc full;
    // The GUID is the last field, so reading on for a NUL would leave the struct. The expected
    // text has 64 + 5 = 69 characters and fits the 100-byte buffer.
    full.kind = 3;
    full.num = 1;
    memset(full.guid, 'g', sizeof full.guid);
    EXPECT_EQ(std::string(ywfw_cadesc2str(&full, buf, sizeof buf)), std::string(64, 'g') + "/1 CA");
}

TEST(FwVocabulary, TagKinds)
{
    const int text[] = {6, 7, 8, 9, 13, 21, 24, 25, 42, 44, 45, 46, 56, 58, 60, 63, 64, 73, 76, 79, 112, 114, 115};
    const int list[] = {32, 38, 39, 72, 103, 104, 105, 110};
    const int bytes[] = {3, 4, 14, 121, 122};
    // Tags in none of the three lists stay 0, and the table must hold 0 for them too. The size 125
    // makes 124 the last valid index.
    int expected[125] = {0};
    for (int t : text)
        expected[t] = YWFW_TAG_TEXT;
    for (int t : list)
        expected[t] = YWFW_TAG_LIST;
    for (int t : bytes)
        expected[t] = YWFW_TAG_BYTES;
    for (int t = 1; t <= 124; ++t)
        EXPECT_EQ(ywfw_ebml_tag_types[t], expected[t]) << t;
    // Two 4-byte integers and the 64-byte GUID make 72 with no padding, so a field added or
    // widened shows up here.
    EXPECT_EQ(sizeof(YwFwCaDesc), 72u);
}

} // namespace
