// The block-cipher modes against bare loops that call the same per-block library entry, encCBC61
// against one libgcrypt CBC call and the scrambler against encCBC61, the digests against
// libgcrypt's, and the framework's CRC-32 against zlib's, over the same buffers in the same run.
// libgcrypt's own ECB over the whole buffer is printed for the record. The crypto library
// stand-in is found in its build folder.
#include <gcrypt.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/CryptoTestHooks.h"
#include "crypto/Ywc.h"
#include "crypto/YwcAES.h"
#include "crypto/YwcBlowfish.h"
#include "crypto/YwcSHA256.h"
#include "crypto/YwcScrambler.h"
#include "crypto/Ywcl.h"

namespace {

// 16 MiB divides evenly by both block sizes used here, 16 for AES and 8 for Blowfish, so the
// per-block loops end exactly at the end of the buffer and the whole-buffer calls need no padding.
const int kCipherBytes = 16 << 20;
const int kCrcBytes = 64 << 20;

// One shared buffer that only grows. Growing may move the storage, so a pointer taken from an
// earlier call must not be kept across a call that asks for more; the benchmarks here fetch theirs
// once, just before the timed loop. The resize has no lock, so this must not be called from
// several threads at once.
std::vector<unsigned char>& input(size_t n)
{
    static std::vector<unsigned char> s_data;
    if (s_data.size() < n) {
        s_data.resize(n);
        // The whole buffer is refilled from index 0 after a resize, and a byte depends only on its
        // index, so a longer buffer starts with the same bytes as a shorter one. The product is
        // shifted before the cast keeps its low 8 bits: i = 1 gives 2654435761 >> 13 = 324027,
        // stored as 187.
        for (size_t i = 0; i < n; ++i)
            s_data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    return s_data;
}

// Returns one long-lived object per cipher type. The static is built on the first call for that
// type, so keyLength counts only then and a later call with another length gets the first object
// back. The bare and digest benchmarks call this just for its set-up and ignore the result.
template <typename Cipher>
Cipher& cipher(int keyLength)
{
    static Cipher* s_cipher = [keyLength] {
        // The directory has to be set before the cipher is constructed and keyed, since that is
        // where the library is to be found.
        YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
        Cipher* c = new Cipher;
        std::vector<unsigned char> key(static_cast<size_t>(keyLength), 0x5c);
        c->setKey(key.data(), keyLength);
        // The IV takes its length from the cipher itself, so the same template serves block sizes
        // of 16 and 8 bytes.
        c->setIV(YwcBucket(c->blockSize()));
        return c;
    }();
    return *s_cipher;
}

// Makes a raw library context with the same repeated key byte as cipher(), so the bare loops and
// the mode classes work under equal keys. The callers keep the result in a static and hold it
// until the process ends.
void* bareContext(YwclEntry<ywcl_fn::Init>& init, YwclEntry<ywcl_fn::Bytes>& setKey, int keyLength)
{
    char reason[1024];
    void* ctx = init(nullptr, reason, sizeof reason);
    std::vector<unsigned char> key(static_cast<size_t>(keyLength), 0x5c);
    setKey(ctx, key.data(), keyLength);
    return ctx;
}

void BM_AesEcb_Mode(benchmark::State& state)
{
    YwcAES& aes = cipher<YwcAES>(16);
    // The output is allocated and zero-filled ahead of the loop, which keeps both the allocation
    // and the first touch of its pages out of the timing.
    std::vector<unsigned char> out(kCipherBytes);
    const unsigned char* in = input(kCipherBytes).data();
    for (auto _ : state)
        benchmark::DoNotOptimize(aes.encECB(in, out.data(), kCipherBytes));
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

void BM_AesEcb_Bare(benchmark::State& state)
{
    // Called for its side effect: the library directory must be set before the Ywcl entries below
    // are used.
    cipher<YwcAES>(16);
    // The benchmark library may call this function several times while it looks for an iteration
    // count; the static makes the context once for all those calls.
    static void* ctx = bareContext(Ywcl::aes_init, Ywcl::aes_set_key, 16);
    std::vector<unsigned char> out(kCipherBytes);
    const unsigned char* in = input(kCipherBytes).data();
    for (auto _ : state) {
        // One iteration makes 16 MiB / 16 = 1,048,576 library calls, which is the per-block cost
        // that encECB is measured against.
        for (int off = 0; off < kCipherBytes; off += 16)
            Ywcl::aes_ecb_encrypt(ctx, in + off, out.data() + off);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

// The second template parameter lets a caller pass another member with the same (in, out, length)
// shape. When run is left out, the default type also picks the encCBC overload that takes two
// pointers and a length.
template <typename Cipher, typename Run = int (Cipher::*)(const void*, void*, int)>
void cbcMode(benchmark::State& state, int keyLength, Run run = &Cipher::encCBC)
{
    Cipher& c = cipher<Cipher>(keyLength);
    std::vector<unsigned char> out(kCipherBytes);
    const unsigned char* in = input(kCipherBytes).data();
    for (auto _ : state)
        benchmark::DoNotOptimize((c.*run)(in, out.data(), kCipherBytes));
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

// CBC by hand: XOR with the previous block, one library call per block.
void cbcBare(benchmark::State& state, void* ctx, YwclEntry<ywcl_fn::Block>& encrypt, int b)
{
    std::vector<unsigned char> out(kCipherBytes);
    const unsigned char* in = input(kCipherBytes).data();
    // The zero chain is set once, before the timed loop, so a later iteration carries on from the
    // last ciphertext block of the one before. The amount of work stays the same. Both arrays hold
    // 16 bytes, so b may be at most 16.
    unsigned char chain[16] = {0};
    unsigned char block[16];
    for (auto _ : state) {
        for (int off = 0; off < kCipherBytes; off += b) {
            for (int i = 0; i < b; ++i)
                block[i] = in[off + i] ^ chain[i];
            // The library writes the ciphertext straight into chain, which makes it both the block
            // to copy out and the value XORed into the next one.
            encrypt(ctx, block, chain);
            std::memcpy(out.data() + off, chain, static_cast<size_t>(b));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

void BM_AesCbc_Mode(benchmark::State& state)
{
    cbcMode<YwcAES>(state, 16);
}

void BM_AesCbc_Bare(benchmark::State& state)
{
    cipher<YwcAES>(16);
    static void* ctx = bareContext(Ywcl::aes_init, Ywcl::aes_set_key, 16);
    cbcBare(state, ctx, Ywcl::aes_ecb_encrypt, 16);
}

void BM_BlowfishCbc_Mode(benchmark::State& state)
{
    cbcMode<YwcBlowfish>(state, 16);
}

void BM_BlowfishCbc_Bare(benchmark::State& state)
{
    cipher<YwcBlowfish>(16);
    static void* ctx = bareContext(Ywcl::blowfish_init, Ywcl::blowfish_set_key, 16);
    // The last argument is the block size, not the key length: 8 bytes means 2,097,152 calls for
    // the same buffer, twice as many as AES needs.
    cbcBare(state, ctx, Ywcl::blowfish_ecb_encrypt, 8);
}

void BM_Crc32_Ywc(benchmark::State& state)
{
    const unsigned char* in = input(kCrcBytes).data();
    for (auto _ : state) {
        // The CRC is passed by pointer and updated in place, so it must be seeded again in each
        // iteration.
        unsigned int crc = 0xFFFFFFFFu;
        Ywc::crc32(in, kCrcBytes, &crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCrcBytes));
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const unsigned char* in = input(kCrcBytes).data();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, in, kCrcBytes));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCrcBytes));
}

// One libgcrypt call over the whole buffer.
void gcryptWhole(benchmark::State& state, int algorithm, int mode, int blockSize)
{
    gcry_cipher_hd_t hd;
    // libgcrypt must be initialised before a handle is opened, so the callers run cipher() first.
    gcry_cipher_open(&hd, algorithm, mode, 0);
    std::vector<unsigned char> key(16, 0x5c);
    gcry_cipher_setkey(hd, key.data(), 16);
    // ECB takes no IV. For CBC its length must equal the block size, 16 or 8. It is set once, so
    // the chain runs on from one iteration to the next.
    if (mode == GCRY_CIPHER_MODE_CBC) {
        const std::vector<unsigned char> iv(static_cast<size_t>(blockSize), 0);
        gcry_cipher_setiv(hd, iv.data(), iv.size());
    }
    std::vector<unsigned char> out(kCipherBytes);
    const unsigned char* in = input(kCipherBytes).data();
    for (auto _ : state) {
        gcry_cipher_encrypt(hd, out.data(), kCipherBytes, in, kCipherBytes);
        benchmark::ClobberMemory();
    }
    gcry_cipher_close(hd);
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

// For the record: libgcrypt's ECB over the whole buffer in one call.
void BM_AesEcb_GcryptWhole(benchmark::State& state)
{
    cipher<YwcAES>(16); // the stand-in initialises libgcrypt
    gcryptWhole(state, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 16);
}

const int kHashBytes = 64 << 20;

void BM_Sha256_Ywc(benchmark::State& state)
{
    // Runs the library set-up before the loop, so that none of it can fall into the timed part.
    cipher<YwcAES>(16);
    const unsigned char* in = input(kHashBytes).data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Ywc::sha256(in, kHashBytes));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashBytes));
}

void BM_Sha256_Gcrypt(benchmark::State& state)
{
    cipher<YwcAES>(16);
    const unsigned char* in = input(kHashBytes).data();
    unsigned char digest[32];
    for (auto _ : state) {
        gcry_md_hash_buffer(GCRY_MD_SHA256, digest, in, kHashBytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashBytes));
}

void BM_Sha512_Ywc(benchmark::State& state)
{
    cipher<YwcAES>(16);
    const unsigned char* in = input(kHashBytes).data();
    for (auto _ : state)
        benchmark::DoNotOptimize(Ywc::sha512(in, kHashBytes));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashBytes));
}

void BM_Sha512_Gcrypt(benchmark::State& state)
{
    cipher<YwcAES>(16);
    const unsigned char* in = input(kHashBytes).data();
    unsigned char digest[64];
    for (auto _ : state) {
        gcry_md_hash_buffer(GCRY_MD_SHA512, digest, in, kHashBytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashBytes));
}

void BM_HmacSha256_Ywc(benchmark::State& state)
{
    cipher<YwcAES>(16);
    const unsigned char* in = input(kHashBytes).data();
    YwcSHA256 hmac;
    // 9 is the length of "bench key" without its terminating zero. The key is assigned before the
    // first reset() and stays in place for the later ones.
    hmac.key = YwcBucket("bench key", 9);
    for (auto _ : state) {
        // Starting over in each iteration makes each finish() cover one pass over the buffer and
        // not the sum of the passes so far.
        hmac.reset();
        hmac.addData(in, kHashBytes);
        benchmark::DoNotOptimize(hmac.finish());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kHashBytes));
}

// The HMAC's baseline is the plain digest of the same bytes: the two extra blocks are noise.
void BM_HmacSha256_Gcrypt(benchmark::State& state)
{
    BM_Sha256_Gcrypt(state);
}

void BM_Cbc61_Ywc(benchmark::State& state)
{
    // The member pointer replaces the default encCBC; the rest of the loop is the one the plain
    // CBC benchmarks use.
    cbcMode<YwcBlowfish>(state, 16, &YwcBlowfish::encCBC61);
}

// One libgcrypt Blowfish-CBC call over the whole buffer.
void BM_Cbc61_Gcrypt(benchmark::State& state)
{
    cipher<YwcBlowfish>(16);
    gcryptWhole(state, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, 8);
}

// The scrambler over the same bytes in 64 KiB pieces; its baseline is encCBC61 alone.
void BM_Scrambler_Pieces(benchmark::State& state)
{
    cipher<YwcBlowfish>(16);
    const int piece = 64 << 10;
    YwcScrambler scrambler;
    // The 64 spare bytes leave room for output that is longer than the input.
    std::vector<unsigned char> out(kCipherBytes + 64);
    const unsigned char* in = input(kCipherBytes).data();
    for (auto _ : state) {
        // The running total is both the write offset and what is subtracted from the capacity. It
        // starts at 0 again for each iteration, so the same output buffer is reused. There are 256
        // pieces; the last flag is true only for the one at offset 16,711,680, where off + piece
        // reaches 16,777,216.
        int written = 0;
        for (int off = 0; off < kCipherBytes; off += piece)
            written += scrambler.scramble(in + off, piece, out.data() + written,
                                          static_cast<int>(out.size()) - written, off + piece >= kCipherBytes);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * kCipherBytes);
}

} // namespace

// Registration order is the default run order, so a benchmark and its baseline stand next to each
// other and see similar machine conditions.
BENCHMARK(BM_Cbc61_Ywc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cbc61_Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scrambler_Pieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256_Ywc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256_Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_Ywc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512_Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HmacSha256_Ywc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HmacSha256_Gcrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesEcb_Mode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesEcb_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbc_Mode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesCbc_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlowfishCbc_Mode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlowfishCbc_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Ywc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesEcb_GcryptWhole)->Unit(benchmark::kMillisecond);
