/*
 * Checks the bytes ywfw_encode_cmd_ebml writes for a YwFwCommand and the number it returns. That
 * number has two meanings: up to the capacity it is the length written, and above it an estimate
 * of the room to offer next time. encodeGuarded runs most of the calls in an area with guard bytes
 * behind it, so that writing too far is caught along with wrong bytes. The tests go from single
 * codings through the widest members, which put the estimate under strain, to records that no
 * length form can hold and that give INT32_MAX.
 */
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "CommandTestSupport.h"

namespace {

using namespace cmdtest;

const uint8_t kGuard = 0xEE;
const size_t kGuardBytes = 64;

// Encodes into exactly `capacity` bytes followed by guard bytes; checks the guards.
int32_t encodeGuarded(const YwFwCommand& c, int32_t capacity, Bytes& out)
{
    // The whole area starts as the guard value, but the encoder is told only of the first capacity
    // bytes, so a change in the 64 after them is an overrun. One that reaches further, or happens
    // to write 0xEE, would not show.
    std::vector<uint8_t> area(static_cast<size_t>(capacity) + kGuardBytes, kGuard);
    int32_t n = ywfw_encode_cmd_ebml(&c, area.data(), capacity);
    for (size_t i = static_cast<size_t>(capacity); i < area.size(); ++i) {
        if (area[i] != kGuard) {
            ADD_FAILURE() << "written past capacity at " << i;
            break;
        }
    }
    // A result above the capacity is not a length, so out is left empty instead of copying from
    // beyond the area.
    out.assign(area.begin(), area.begin() + (n <= capacity ? n : 0));
    return n;
}

// Members follow the fixed head, so the last bytes show the last member written. n must not exceed
// b.size().
Bytes tail(const Bytes& b, size_t n) { return Bytes(b.end() - static_cast<long>(n), b.end()); }
// These are 13 bytes: tag 1, length 1 and the code, then tag 121 (0x80 | 121 = 0xF9), length 8 and
// eight zeros. It serves codes below 256; code 300 needs two value bytes, which makes 14.
Bytes commonHead(uint8_t code) { return {0x81, 0x81, code, 0xF9, 0x88, 0, 0, 0, 0, 0, 0, 0, 0}; }

// The command only points into storage, so the caller must keep that string alive and unchanged
// until encoding is done.
YwFwCommand withText(size_t n, std::string& storage)
{
    storage.assign(n, 'x');
    YwFwCommand c = blank(YWFW_CMD_RECV_CNAME);
    c.p.recv_cname.cname = storage.c_str();
    return c;
}

TEST(FwEncoder, EdgeCases)
{
    // The strings are filled when a row's make runs, and they live out here so that the text
    // outlasts the command pointing to it.
    std::string s126, s127, s16383, s2097151;
    std::vector<uint8_t> data1000(1000, 0x5A);
    YwFwCaDesc twoCas[2] = {{1, 0, ""}, {3, 7, "abc"}};
    std::vector<int32_t> items100(100, 7);
    int32_t oneItem = 9;

    struct Row {
        const char* what;
        std::function<YwFwCommand()> make;
        int32_t capacity;
        int32_t result;                  // expected result (-1: the real size, checked by `check`)
        std::function<void(const Bytes&)> check;
    };
    // The rows return copies of these three commands, and the copies share the pointers to the
    // arrays above, which live until the test ends.
    YwFwCommand td = blank(YWFW_CMD_TUNNEL_DATA);
    td.p.tunnel_data.data_len = 1000;
    td.p.tunnel_data.data = data1000.data();
    YwFwCommand kc = blank(YWFW_CMD_KNOWN_CAS);
    kc.p.known_cas.ca_count = 2;
    kc.p.known_cas.cas = twoCas;
    YwFwCommand lt = blank(YWFW_CMD_LOOKUP_TOKEN_RESP);
    lt.p.lookup_token_resp.token = "0123456789";
    lt.p.lookup_token_resp.list_count = 100;
    lt.p.lookup_token_resp.list = items100.data();

    // Signed values are widened to 64 bits before leading zero bytes are dropped, so 0 takes one
    // value byte and -1 takes eight of 0xFF.
    auto peerInt = [](int32_t v) {
        YwFwCommand c = blank(YWFW_CMD_EXPECT_KEEP_ALIVE);
        c.p.expect_keep_alive.keep_alive = v;
        return c;
    };
    // The capacity is weighed against the estimate, not the real size: KEEP_ALIVE needs 13 bytes
    // but is turned away at 127, and TUNNEL_DATA of 1000 bytes asks for 1128, then writes 1019. A
    // text's length counts its NUL and gains a byte past each limit: 126 characters make 127,
    // coded 0xFF; 127 make 128, coded 0x40 0x80; 16383 make 16384, in three bytes; 2097151 make
    // 2097152, in four.
    const Row rows[] = {
        {"capacity 127", [] { return blank(YWFW_CMD_KEEP_ALIVE); }, 127, 128, nullptr},
        {"KEEP_ALIVE in 128", [] { return blank(YWFW_CMD_KEEP_ALIVE); }, 128, 13,
         [](const Bytes& b) { EXPECT_EQ(b, commonHead(6)); }},
        {"code 200", [] { return blank(200); }, 128, 13, [](const Bytes& b) { EXPECT_EQ(b, commonHead(0xC8)); }},
        {"code 300 takes two value bytes", [] { return blank(300); }, 128, 14,
         [](const Bytes& b) { EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x81, 0x82, 0x01, 0x2C})); }},
        {"integer 0", [&] { return peerInt(0); }, 128, 16,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 3), (Bytes{0x8F, 0x81, 0x00})); }},
        {"uint32 4294967295",
         [] {
             // The largest unsigned value keeps to four bytes. Widened as a signed number it would
             // become -1 and take eight.
             YwFwCommand c = blank(YWFW_CMD_RECV_CLIENT_ID);
             c.p.recv_client_id.client_id = 4294967295u;
             return c;
         },
         128, 19, [](const Bytes& b) { EXPECT_EQ(tail(b, 6), (Bytes{0x85, 0x84, 0xFF, 0xFF, 0xFF, 0xFF})); }},
        {"int32 -1", [&] { return peerInt(-1); }, 128, 23,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 10), (Bytes{0x8F, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); }},
        {"int32 -2147483648", [&] { return peerInt(INT32_MIN); }, 128, 23,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 10), (Bytes{0x8F, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0})); }},
        {"64-bit 256",
         [] {
             // Leading zero bytes are dropped from 64-bit members too: 256 takes two, for 13 + 4 =
             // 17 bytes in all.
             YwFwCommand c = blank(YWFW_CMD_CLNT_SUCCESS);
             c.p.clnt_success.t52 = 256;
             return c;
         },
         128, 17, [](const Bytes& b) { EXPECT_EQ(tail(b, 4), (Bytes{0xB4, 0x82, 0x01, 0x00})); }},
        {"text 126", [&] { return withText(126, s126); }, 1000, 13 + 2 + 127,
         [](const Bytes& b) { EXPECT_EQ(b[13], 0x87); EXPECT_EQ(b[14], 0xFF); EXPECT_EQ(b.back(), 0); }},
        {"text 127", [&] { return withText(127, s127); }, 1000, 13 + 3 + 128,
         [](const Bytes& b) { EXPECT_EQ(b[14], 0x40); EXPECT_EQ(b[15], 0x80); }},
        {"text 16383", [&] { return withText(16383, s16383); }, 20000, 13 + 4 + 16384,
         [](const Bytes& b) { EXPECT_EQ(Bytes(b.begin() + 14, b.begin() + 17), (Bytes{0x20, 0x40, 0x00})); }},
        {"text 2097151", [&] { return withText(2097151, s2097151); }, 2097300, 13 + 5 + 2097152,
         [](const Bytes& b) { EXPECT_EQ(Bytes(b.begin() + 14, b.begin() + 18), (Bytes{0x10, 0x20, 0x00, 0x00})); }},
        {"empty text",
         [] {
             // Empty text travels as a lone NUL, which keeps it distinct from null text, whose
             // element is left out.
             YwFwCommand c = blank(YWFW_CMD_RECV_CNAME);
             c.p.recv_cname.cname = "";
             return c;
         },
         128, 16, [](const Bytes& b) { EXPECT_EQ(tail(b, 3), (Bytes{0x87, 0x81, 0x00})); }},
        {"null text absent", [] { return blank(YWFW_CMD_RECV_CNAME); }, 128, 13, nullptr},
        {"TUNNEL_DATA 1000 in 500", [&] { return td; }, 500, 1128, nullptr},
        {"TUNNEL_DATA 1000 in 1128", [&] { return td; }, 1128, 13 + 3 + 1003,
         [](const Bytes& b) { EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 19), (Bytes{0x8E, 0x43, 0xE8})); }},
        {"KNOWN_CAS two in 1000", [&] { return kc; }, 1000, 4352, nullptr},
        {"LOOKUP_TOKEN_RESP 100 in 1000", [&] { return lt; }, 1000, 5834, nullptr},
        {"list count 0",
         [] {
             // The count element is still written for 0, with no list element after it.
             YwFwCommand c = blank(YWFW_CMD_CLNT_STORE_VPN_TOKEN);
             return c;
         },
         128, 13 + 3 + 3, [](const Bytes& b) { EXPECT_EQ(tail(b, 3), (Bytes{0x9F, 0x81, 0x00})); }},
        {"list count -1",
         [&] {
             // The negative count is coded as it stands, in ten bytes, while the list becomes an
             // empty container of five: the tag, 0x10 and three zero size bytes. oneItem must not
             // appear.
             YwFwCommand c = blank(YWFW_CMD_CLNT_STORE_VPN_TOKEN);
             c.p.clnt_store_vpn_token.list_count = -1;
             c.p.clnt_store_vpn_token.list = &oneItem;
             return c;
         },
         5000, 13 + 3 + 10 + 5,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 5), (Bytes{0xA0, 0x10, 0x00, 0x00, 0x00})); }},
        {"CA count -1",
         [&] {
             // The rule is the same for descriptors: tag 0xA6 opens an empty container, and
             // neither entry of twoCas is written.
             YwFwCommand c = blank(YWFW_CMD_KNOWN_CAS);
             c.p.known_cas.ca_count = -1;
             c.p.known_cas.cas = twoCas;
             return c;
         },
         5000, 13 + 3 + 10 + 5,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 5), (Bytes{0xA6, 0x10, 0x00, 0x00, 0x00})); }},
        {"PEER_INFO int8 -1",
         [] {
             // Five zero members of three bytes each come before t36, which makes 13 + 15 + 10 =
             // 38. The sign has to survive the widening from 8 to 64 bits.
             YwFwCommand c = blank(YWFW_CMD_PEER_INFO);
             c.p.peer_info.t36 = -1;
             return c;
         },
         128, 13 + 3 * 5 + 10,
         [](const Bytes& b) { EXPECT_EQ(tail(b, 10), (Bytes{0xA4, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); }},
    };
    for (const Row& r : rows) {
        YwFwCommand c = r.make();
        Bytes first, second;
        int32_t n = encodeGuarded(c, r.capacity, first);
        EXPECT_EQ(n, r.result) << r.what;
        if (n <= r.capacity) {
            if (r.check)
                r.check(first);
            // The same bytes on a second encoding.
            EXPECT_EQ(encodeGuarded(c, r.capacity, second), n) << r.what;
            // Both runs start from the same fill, so a difference would come from state kept
            // between calls or from bytes outside the record.
            EXPECT_EQ(first, second) << r.what;
        }
    }
}

// An estimate that is too low would let the encoder accept an area and then run past its end, so
// the members here take their widest codings.
TEST(FwEncoder, ResultNeverAboveTheEstimate)
{
    // Asking with capacity 128 gives E whenever the command does not fit; E then succeeds.
    std::string longText(5000, 't');
    // Each descriptor is at its largest: -1 costs ten bytes for kind and again for num, and the
    // GUID fills all 63 characters before its NUL.
    std::vector<YwFwCaDesc> cas(40);
    for (size_t i = 0; i < cas.size(); ++i) {
        cas[i].kind = -1;
        cas[i].num = -1;
        memset(cas[i].guid, 'g', 63);
        cas[i].guid[63] = '\0';
    }
    // At ten bytes an item, the list alone codes to 3000 bytes.
    std::vector<int32_t> items(300, -1);
    YwFwCommand a = blank(YWFW_CMD_CREATE_CLIENT11);
    // The values follow the order of the struct's members, so this line must change along with
    // that order.
    a.p.create_client11 = {4294967295u, longText.c_str(), longText.c_str(), -1, -1, -1, -1,
                           longText.c_str(), longText.c_str(), -1};
    YwFwCommand b = blank(YWFW_CMD_KNOWN_CAS);
    b.p.known_cas = {4294967295u, static_cast<int32_t>(cas.size()), cas.data()};
    YwFwCommand c = blank(YWFW_CMD_CLNT_STORE_VPN_TOKEN);
    c.p.clnt_store_vpn_token = {longText.c_str(), -1, static_cast<int32_t>(items.size()), items.data()};
    // The braces copy the records but not what they point to, so longText, cas and items must stay
    // in place through the loop.
    for (const YwFwCommand& cmd : {a, b, c}) {
        std::vector<uint8_t> area(128);
        int32_t e = ywfw_encode_cmd_ebml(&cmd, area.data(), 128);
        ASSERT_GT(e, 128);
        Bytes out;
        // The estimate itself is the capacity here, which puts the guard bytes right where too low
        // an estimate would spill.
        int32_t n = encodeGuarded(cmd, e, out);
        EXPECT_LE(n, e);
        EXPECT_GT(n, 128);
    }
}

TEST(FwEncoder, UnencodableRecordsWriteNothing)
{
    YwFwCommand c = blank(YWFW_CMD_TUNNEL_DATA);
    // A single real byte stands behind a stated length of 2^28, one more than the 28 bits of the
    // four-byte form hold. An encoder that began to copy would run off it.
    uint8_t one = 0;
    c.p.tunnel_data.data = &one;
    c.p.tunnel_data.data_len = 268435456; // no length form holds it; never read
    Bytes out;
    // INT32_MAX stands for a record that can't be encoded, so a caller must not take it as a size
    // to allocate.
    EXPECT_EQ(encodeGuarded(c, 1000, out), INT32_MAX);
    YwFwCommand k = blank(YWFW_CMD_KNOWN_CAS);
    YwFwCaDesc ca = {1, 0, ""};
    // The room for this many descriptors is beyond int32, and the sum must not wrap round to a
    // small number that seems to fit.
    k.p.known_cas.ca_count = INT32_MAX;
    k.p.known_cas.cas = &ca;
    EXPECT_EQ(encodeGuarded(k, 1000, out), INT32_MAX);
    YwFwCommand l = blank(YWFW_CMD_LOOKUP_TOKEN_RESP);
    l.p.lookup_token_resp.list_count = INT32_MAX;
    // With no list behind it, the answer has to come from the count alone.
    l.p.lookup_token_resp.list = nullptr;
    EXPECT_EQ(encodeGuarded(l, 1000, out), INT32_MAX);
}

// Zero-filled memory that costs nothing until written: untouched pages are never backed.
class LazyArea {
public:
    // mmap reports failure as MAP_FAILED, which is not null, so valid() must be asked before as()
    // is used.
    explicit LazyArea(size_t size)
        : m_size(size), m_data(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                    -1, 0))
    {
    }
    ~LazyArea()
    {
        if (valid())
            munmap(m_data, m_size);
    }
    bool valid() const { return m_data != MAP_FAILED; }
    // No T is constructed; the cast relies on zero bytes being a proper value, as they are for
    // int32_t and uint8_t.
    template <typename T> T* as() const { return static_cast<T*>(m_data); }

private:
    // Two copies would unmap the same range twice.
    LazyArea(const LazyArea&) = delete;
    LazyArea& operator=(const LazyArea&) = delete;
    size_t m_size;
    void* m_data;
};

TEST(FwEncoder, ContainerBeyondTheLongestLengthIsRefusedBeforeWriting)
{
    // The list's items code as 3 bytes (a zero) and 10 bytes (-1): 89,478,482 zeros and one -1
    // make a container of 268,435,456 bytes, one more than the longest length form holds.
    const int32_t zeros = 89478482;
    const int32_t count = zeros + 1;
    LazyArea list(static_cast<size_t>(count) * sizeof(int32_t));
    // An area large enough for everything the encoder asks, so only the refusal keeps it from
    // writing; only its head is ever touched here.
    const int32_t capacity = INT32_MAX;
    LazyArea area(static_cast<size_t>(capacity));
    ASSERT_TRUE(list.valid() && area.valid());
    // The other items are zero from the mapping. If this one were zero too, the container would
    // have 89478483 * 3 = 268435449 bytes and its length could still be coded.
    list.as<int32_t>()[zeros] = -1;
    memset(area.as<uint8_t>(), kGuard, kGuardBytes);

    YwFwCommand c = blank(YWFW_CMD_LOOKUP_TOKEN_RESP);
    c.p.lookup_token_resp.list_count = count;
    c.p.lookup_token_resp.list = list.as<int32_t>();
    EXPECT_EQ(ywfw_encode_cmd_ebml(&c, area.as<uint8_t>(), capacity), INT32_MAX);
    // INT32_MAX equals the capacity here, so the result alone can't show a refusal. Output would
    // begin at the head of the area, which makes these 64 bytes the real proof.
    for (size_t i = 0; i < kGuardBytes; ++i)
        ASSERT_EQ(area.as<uint8_t>()[i], kGuard) << "written at " << i;
}

} // namespace
