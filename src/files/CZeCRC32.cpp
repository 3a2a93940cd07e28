#include "files/CZeCRC32.h"

#include <cstring>

#include "core/auto_lock.h"
#include "files/SharedUtils.h"

namespace {

constexpr uint32_t kReflectedIeee = 0xEDB88320u;
constexpr uint32_t kReflectedCastagnoli = 0x82F63B78u;

struct ByteTable {
    uint32_t entry[256];
};

constexpr ByteTable makeByteTable(uint32_t poly)
{
    ByteTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t.entry[i] = c;
    }
    return t;
}

constexpr ByteTable kIeeeTable = makeByteTable(kReflectedIeee);
constexpr ByteTable kCastagnoliTable = makeByteTable(kReflectedCastagnoli);

// entry[k][b]: the register left by byte b followed by k zero bytes. Built by the compiler,
// so it is there before any static initialiser and never written at run time.
struct SliceTables {
    uint32_t entry[16][256];
};

constexpr SliceTables makeSliceTables()
{
    const ByteTable base = makeByteTable(kReflectedIeee);
    SliceTables t{};
    for (int b = 0; b < 256; ++b)
        t.entry[0][b] = base.entry[b];
    for (int k = 1; k < 16; ++k)
        for (int b = 0; b < 256; ++b) {
            const uint32_t prev = t.entry[k - 1][b];
            t.entry[k][b] = base.entry[prev & 0xFF] ^ (prev >> 8);
        }
    return t;
}

constexpr SliceTables kSlice = makeSliceTables();

// a * b modulo the generator, both in the reflected convention (0x80000000 is x^0).
constexpr uint32_t mulMod(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
        if (b & bit)
            product ^= a;
        a = (a & 1) ? (a >> 1) ^ kReflectedIeee : a >> 1;
    }
    return product;
}

constexpr uint32_t xPowMod(uint32_t n)
{
    uint32_t result = 0x80000000u; // x^0
    uint32_t power = 0x40000000u;  // x^1
    while (n != 0) {
        if (n & 1)
            result = mulMod(result, power);
        n >>= 1;
        power = mulMod(power, power);
    }
    return result;
}

// Long inputs run as four lanes of kLane bytes side by side, so that four chains of lookups
// are in flight at once; the lanes are then joined by shifting a register over kLane zero
// bytes, i.e. multiplying it by x^(8 kLane), four lookups with this table.
constexpr unsigned long kLane = 256;

struct ShiftTable {
    uint32_t entry[4][256];
};

constexpr ShiftTable makeShiftTable()
{
    const uint32_t m = xPowMod(8 * kLane);
    ShiftTable t{};
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t.entry[k][b] = mulMod(b << (8 * k), m);
    return t;
}

constexpr ShiftTable kLaneShift = makeShiftTable();

inline uint32_t shiftOverLane(uint32_t c)
{
    const auto& t = kLaneShift.entry;
    return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

inline uint32_t slice8(uint32_t c, uint64_t w)
{
    const auto& t = kSlice.entry;
    w ^= c;
    return t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
           t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
}

// Eight input bytes, first byte lowest, on either byte order (compilers turn this into one load).
inline uint64_t loadLittle64(const unsigned char* p)
{
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
           static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 |
           static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[6]) << 48 |
           static_cast<uint64_t>(p[7]) << 56;
}

// The first 128 bytes of this text, from 0xFFFFFFFF, must leave 0x7D1AA8CB.
const char kSelfCheckText[] =
    "123456789012345678901234512345678901234567890123451234567890123456789012345123456789012345"
    "678901234567890123456789012345678901234567890123456789012345123456789012345678901234512345"
    "6789012345678901234512345678901234567890123456789012345678901234567890";

inline uint32_t byteStep(const uint32_t* table, uint32_t c, unsigned char b)
{
    return table[(c ^ b) & 0xFF] ^ (c >> 8);
}

inline bool tablesTrusted()
{
    return __atomic_load_n(&CZeCRC32Private::s_bTableInit, __ATOMIC_ACQUIRE) &&
           CZeCRC32Private::s_bWordByWordTrusted;
}

} // namespace

const uint32_t CZeCRC32Private::s_ByteTable[256] = {
#define YW_CRC_ROW(i) kIeeeTable.entry[i], kIeeeTable.entry[i + 1], kIeeeTable.entry[i + 2], kIeeeTable.entry[i + 3]
#define YW_CRC_ROW16(i) YW_CRC_ROW(i), YW_CRC_ROW(i + 4), YW_CRC_ROW(i + 8), YW_CRC_ROW(i + 12)
    YW_CRC_ROW16(0),   YW_CRC_ROW16(16),  YW_CRC_ROW16(32),  YW_CRC_ROW16(48),
    YW_CRC_ROW16(64),  YW_CRC_ROW16(80),  YW_CRC_ROW16(96),  YW_CRC_ROW16(112),
    YW_CRC_ROW16(128), YW_CRC_ROW16(144), YW_CRC_ROW16(160), YW_CRC_ROW16(176),
    YW_CRC_ROW16(192), YW_CRC_ROW16(208), YW_CRC_ROW16(224), YW_CRC_ROW16(240),
#undef YW_CRC_ROW16
#undef YW_CRC_ROW
};

uint32_t CZeCRC32Private::s_MulWordByXpowD[8][256];
uint32_t CZeCRC32Private::s_MulInterleavedWordByXpowD[8][256];
bool CZeCRC32Private::s_bTableInit = false;
bool CZeCRC32Private::s_bWordByWordTrusted = false;

unsigned CZeCRC32Private::Multiply(unsigned a, unsigned b)
{
    return mulMod(a, b);
}

unsigned CZeCRC32Private::XpowN(unsigned n)
{
    return xPowMod(n);
}

unsigned CZeCRC32Private::MultiplyUnnormalized(unsigned v, int degree, unsigned m)
{
    unsigned result = 0;
    for (unsigned k = 0; degree > 0; k += 32) {
        const int d = degree < 32 ? degree : 32;
        const unsigned mask = d == 32 ? 0xFFFFFFFFu : ((1u << d) - 1);
        const unsigned part = d == 32 ? (v & mask) : (v & mask) << (32 - d);
        result ^= Multiply(part, Multiply(m, XpowN(k)));
        degree -= d;
    }
    return result;
}

unsigned CZeCRC32Private::Swap_uint32(unsigned v)
{
    return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

bool CZeCRC32Private::IsLittleEndian() { return hostIsLittleEndian(); }

void CZeCRC32Private::InitByteTable()
{
    if (__atomic_load_n(&s_bTableInit, __ATOMIC_ACQUIRE))
        return;
    // A function-local lock: the tables may be wanted by another file's static initialiser.
    static FXMutex s_mutex;
    auto_lock guard(s_mutex);
    if (__atomic_load_n(&s_bTableInit, __ATOMIC_RELAXED))
        return;
    // The word path reads the data byte by byte, so the entries are kept as computed on
    // either byte order.
    for (unsigned b = 0; b < 256; ++b) {
        for (int j = 0; j < 8; ++j) {
            s_MulWordByXpowD[j][b] = MultiplyUnnormalized(b, 8, XpowN(88 - 8 * j));
            s_MulInterleavedWordByXpowD[j][b] = MultiplyUnnormalized(b, 8, XpowN(88 - 8 * j + 192));
        }
    }
    s_bWordByWordTrusted = CheckWordByWord();
    __atomic_store_n(&s_bTableInit, true, __ATOMIC_RELEASE);
}

bool CZeCRC32Private::CheckWordByWord()
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(kSelfCheckText);
    return CrcWordByWord(text, 128, 0xFFFFFFFFu, 0) == 0x7D1AA8CBu;
}

unsigned CZeCRC32Private::CrcWordByWord(const unsigned char* data, unsigned long bytes, unsigned start, unsigned v)
{
    // Sixteen bytes a round (slicing by 16): the byte lookups of a round are independent of
    // each other, only the register carries from one round to the next.
    const auto& t = kSlice.entry;
    uint32_t c = start ^ v;
    while (bytes >= 4 * kLane) {
        uint32_t c0 = c, c1 = 0, c2 = 0, c3 = 0;
        for (unsigned long i = 0; i < kLane; i += 8) {
            c0 = slice8(c0, loadLittle64(data + i));
            c1 = slice8(c1, loadLittle64(data + kLane + i));
            c2 = slice8(c2, loadLittle64(data + 2 * kLane + i));
            c3 = slice8(c3, loadLittle64(data + 3 * kLane + i));
        }
        c = shiftOverLane(shiftOverLane(shiftOverLane(c0) ^ c1) ^ c2) ^ c3;
        data += 4 * kLane;
        bytes -= 4 * kLane;
    }
    while (bytes >= 16) {
        const uint64_t lo = loadLittle64(data) ^ c;
        const uint64_t hi = loadLittle64(data + 8);
        c = t[15][lo & 0xFF] ^ t[14][(lo >> 8) & 0xFF] ^ t[13][(lo >> 16) & 0xFF] ^ t[12][(lo >> 24) & 0xFF] ^
            t[11][(lo >> 32) & 0xFF] ^ t[10][(lo >> 40) & 0xFF] ^ t[9][(lo >> 48) & 0xFF] ^ t[8][lo >> 56] ^
            t[7][hi & 0xFF] ^ t[6][(hi >> 8) & 0xFF] ^ t[5][(hi >> 16) & 0xFF] ^ t[4][(hi >> 24) & 0xFF] ^
            t[3][(hi >> 32) & 0xFF] ^ t[2][(hi >> 40) & 0xFF] ^ t[1][(hi >> 48) & 0xFF] ^ t[0][hi >> 56];
        data += 16;
        bytes -= 16;
    }
    while (bytes-- > 0)
        c = byteStep(t[0], c, *data++);
    return c ^ v;
}

void CZeCRC32::UpdateCRC32(const unsigned char* buf, unsigned int len)
{
    if (buf == nullptr || len == 0)
        return;
    CZeCRC32Private::InitByteTable();
    // The word path reads byte by byte, so any alignment takes it.
    if (len >= 16 && CZeCRC32Private::s_bWordByWordTrusted)
        m_uCRC = CZeCRC32Private::CrcWordByWord(buf, len, m_uCRC, 0);
    else
        UpdateCRC32_old(buf, len);
}

void CZeCRC32::UpdateCRC32_old(const unsigned char* buf, unsigned int len)
{
    if (buf == nullptr || len == 0)
        return;
    uint32_t c = m_uCRC;
    for (unsigned int i = 0; i < len; ++i)
        c = byteStep(CZeCRC32Private::s_ByteTable, c, buf[i]);
    m_uCRC = c;
}

bool CZeCRC32::CheckWordByWord()
{
    CZeCRC32Private::InitByteTable();
    return CZeCRC32Private::s_bWordByWordTrusted;
}

uint32_t CZeCRC32::Advance(uint32_t reg, const void* data, uint64_t len)
{
    if (data == nullptr || len == 0)
        return reg;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    CZeCRC32Private::InitByteTable();
    if (!tablesTrusted()) {
        for (uint64_t i = 0; i < len; ++i)
            reg = byteStep(CZeCRC32Private::s_ByteTable, reg, p[i]);
        return reg;
    }
    // Large inputs are cut into pieces the word path's length type holds on any target.
    const uint64_t kPiece = 1ull << 30;
    while (len > 0) {
        const uint64_t n = len < kPiece ? len : kPiece;
        reg = CZeCRC32Private::CrcWordByWord(p, static_cast<unsigned long>(n), reg, 0);
        p += n;
        len -= n;
    }
    return reg;
}

uint32_t CZeCRC32::AdvanceCastagnoli(uint32_t reg, const void* data, uint64_t len)
{
    if (data == nullptr)
        return reg;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (uint64_t i = 0; i < len; ++i)
        reg = byteStep(kCastagnoliTable.entry, reg, p[i]);
    return reg;
}
