#include "files/CZeCRC32.h"

#include <cstring>

#include "core/auto_lock.h"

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
    unsigned product = 0;
    for (unsigned bit = 0x80000000u; bit != 0; bit >>= 1) {
        if (b & bit)
            product ^= a;
        a = (a & 1) ? (a >> 1) ^ kReflectedIeee : a >> 1;
    }
    return product;
}

unsigned CZeCRC32Private::XpowN(unsigned n)
{
    unsigned result = 0x80000000u; // x^0
    unsigned power = 0x40000000u;  // x^1
    for (int i = 0; i < 32; ++i) {
        if (n & 1)
            result = Multiply(result, power);
        n >>= 1;
        if (n == 0)
            break;
        power = Multiply(power, power);
    }
    return result;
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

bool CZeCRC32Private::IsLittleEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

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
    uint32_t c = start ^ v;
    while (bytes >= 8) {
        const unsigned char d0 = data[0] ^ static_cast<unsigned char>(c);
        const unsigned char d1 = data[1] ^ static_cast<unsigned char>(c >> 8);
        const unsigned char d2 = data[2] ^ static_cast<unsigned char>(c >> 16);
        const unsigned char d3 = data[3] ^ static_cast<unsigned char>(c >> 24);
        c = s_MulWordByXpowD[0][d0] ^ s_MulWordByXpowD[1][d1] ^ s_MulWordByXpowD[2][d2] ^
            s_MulWordByXpowD[3][d3] ^ s_MulWordByXpowD[4][data[4]] ^ s_MulWordByXpowD[5][data[5]] ^
            s_MulWordByXpowD[6][data[6]] ^ s_MulWordByXpowD[7][data[7]];
        data += 8;
        bytes -= 8;
    }
    while (bytes-- > 0)
        c = byteStep(s_MulWordByXpowD[7], c, *data++);
    return c ^ v;
}

void CZeCRC32::UpdateCRC32(const unsigned char* buf, unsigned int len)
{
    if (buf == nullptr || len == 0)
        return;
    CZeCRC32Private::InitByteTable();
    if (len >= 8 && CZeCRC32Private::s_bWordByWordTrusted && (reinterpret_cast<uintptr_t>(buf) & 7) == 0)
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
