// Stand-in for the outside crypto library "libywcl.so": the block ciphers, digests, HMAC and
// random bytes on libgcrypt, RSA on OpenSSL's libcrypto. Every context starts with the common
// header, so the last-error entries work for any family. No error text holds key bytes.
//
// Test switches (environment, read at each call):
//   YWCL_STANDIN_STATUS        the value ywcl_get_status gives (default 0)
//   YWCL_STANDIN_FAIL_INIT     a family name ("ywcl" for ywcl_init, "blowfish", "aes", "frand",
//                              "md5", "rsa", ...) whose _init fails
//   YWCL_STANDIN_FAIL_FRAND    "get" or "reseed": that generator entry fails
//   YWCL_STANDIN_CLEANUP_NOTE  a file that receives one line per ywcl_cleanup_thread_ctx call
// Built with YWCL_WITHOUT_FRAND_GET, the library lacks ywcl_frand_get.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gcrypt.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

// Gives each entry an unmangled C name and default visibility, so it stays exported and can be
// looked up by name even when the rest of the library is built with hidden symbols.
#define YWCL_API extern "C" __attribute__((visibility("default")))

namespace {

// Must stay the first member of each context type. The last-error entries and notSupported cast an
// untyped context pointer straight to Header, which works only while the header sits at offset 0.
struct Header {
    // Holds at most 255 characters and the terminating zero; vsnprintf cuts a longer message.
    char error[256];
    // 0 means no error. The numbers are shared by the families: 1 bad key length, 2 key refused, 3
    // key not set, 4 output buffer too small, 5 bad pointer or argument, 6 the underlying library
    // failed, 7 length out of range, 8 out of memory, 9 not supported.
    int errnum;
};

// Declared apart from its definition to carry the format attribute, which lets the compiler check
// the arguments from the fourth on against the format in the third.
void setError(Header* h, int number, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setError(Header* h, int number, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(h->error, sizeof h->error, format, args);
    va_end(args);
    h->errnum = number;
}

// Not every entry calls this when it succeeds; cipherBlock, for one, does not. The stored error
// therefore describes a call only after that call has returned -1.
void clearError(Header* h)
{
    h->error[0] = '\0';
    h->errnum = 0;
}

// Reports a failed init through the caller's buffer, as there is no context yet to hold the text.
// A null buffer or a size of zero or less drops the text, and a long one is cut to fit. Passing it
// through "%s" keeps percent signs in it from being read as a format.
void writeReason(char* buffer, int size, const char* text)
{
    if (buffer != nullptr && size > 0)
        std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
}

// Each init that can succeed asks this first, before it allocates anything, so a forced failure
// has nothing to release. The match is exact and case-sensitive: "aes" fails the AES init, "AES"
// fails nothing.
bool forcedInitFailure(const char* family, char* buffer, int size)
{
    const char* named = std::getenv("YWCL_STANDIN_FAIL_INIT");
    if (named == nullptr || std::strcmp(named, family) != 0)
        return false;
    char text[128];
    std::snprintf(text, sizeof text, "%s context refused by test switch", family);
    writeReason(buffer, size, text);
    return true;
}

// Reads the environment at each call, so a test can switch the failure on and off while one
// context stays alive.
bool forcedFrandFailure(const char* entry)
{
    const char* named = std::getenv("YWCL_STANDIN_FAIL_FRAND");
    return named != nullptr && std::strcmp(named, entry) == 0;
}

// The zeroed memory is the starting state the other functions count on: null library handles, no
// key set, an empty error text and errno 0. No constructor runs and the contexts are released with
// free, so T must stay a plain struct. Returns null when memory runs out.
template <typename T>
T* newContext()
{
    T* c = static_cast<T*>(std::calloc(1, sizeof(T)));
    return c;
}

// ---- block ciphers ----

enum Family { Blowfish, Twofish, Serpent, Aes, TripleDes, Gost };

// State of one block cipher. cipherInit fills in family and block, and the handles stay null until
// cipherSetKey succeeds.
struct CipherCtx {
    Header h;
    Family family;
    // The ECB handle, used by cipherBlock for single blocks.
    gcry_cipher_hd_t hd;
    // libgcrypt's own CBC under the same key, for a run of blocks in one call (not for GOST,
    // whose blocks are turned around on the way).
    gcry_cipher_hd_t cbc;
    // Block size in bytes, 8 or 16. The local block buffers in cipherBlock and cipherCbc are 16
    // bytes, so a larger size would overrun them.
    size_t block;
    bool keySet;
};

// Spelling used in error texts. The names that the test switch compares come from familyInitName.
const char* familyName(Family f)
{
    switch (f) {
    case Blowfish: return "Blowfish";
    case Twofish: return "Twofish";
    case Serpent: return "Serpent";
    case Aes: return "AES";
    case TripleDes: return "3DES";
    case Gost: return "GOST";
    }
    return "?";
}

// These spellings are what YWCL_STANDIN_FAIL_INIT is compared with, so changing one breaks the
// tests that set it.
const char* familyInitName(Family f)
{
    switch (f) {
    case Blowfish: return "blowfish";
    case Twofish: return "twofish";
    case Serpent: return "serpent";
    case Aes: return "aes";
    case TripleDes: return "3des";
    case Gost: return "gost";
    }
    return "?";
}

// Object identifier of the S-box set given to libgcrypt for GOST, which has no fixed substitution
// tables of its own. Both sides must use the same set, or the ciphertext differs.
const char kGostParamZ[] = "1.2.643.7.1.2.5.1.1";

// Creates a context without a key; no libgcrypt handle is opened here, because the algorithm
// depends on the key length that cipherSetKey receives.
void* cipherInit(Family f, char* buffer, int size)
{
    if (forcedInitFailure(familyInitName(f), buffer, size))
        return nullptr;
    CipherCtx* c = newContext<CipherCtx>();
    if (c == nullptr) {
        writeReason(buffer, size, "out of memory");
        return nullptr;
    }
    c->family = f;
    // Blowfish, 3DES and GOST work on 64-bit blocks, while Twofish, Serpent and AES work on
    // 128-bit ones.
    c->block = (f == Blowfish || f == TripleDes || f == Gost) ? 8 : 16;
    return c;
}

// Either handle may be null, when no key was ever set or when the CBC handle could not be made.
// Closing a handle also lets libgcrypt wipe its key schedule.
int cipherDestroy(void* ctx)
{
    CipherCtx* c = static_cast<CipherCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (c->hd != nullptr)
        gcry_cipher_close(c->hd);
    if (c->cbc != nullptr)
        gcry_cipher_close(c->cbc);
    std::free(c);
    return 0;
}

// The libgcrypt algorithm for a key length, 0 when the family does not take that length.
int algorithmFor(Family f, int length)
{
    // The key length in bytes picks the variant: for AES, 16 gives AES-128, 24 gives AES-192 and
    // 32 gives AES-256. Twofish takes 16 or 32 here but not 24. There is no default label, so a
    // compiler can warn when a new family is left out.
    switch (f) {
    case Blowfish: return length >= 1 && length <= 72 ? GCRY_CIPHER_BLOWFISH : 0;
    case Twofish: return length == 16 ? GCRY_CIPHER_TWOFISH128 : length == 32 ? GCRY_CIPHER_TWOFISH : 0;
    case Serpent:
        return length == 16 ? GCRY_CIPHER_SERPENT128
               : length == 24 ? GCRY_CIPHER_SERPENT192
               : length == 32 ? GCRY_CIPHER_SERPENT256
                              : 0;
    case Aes:
        return length == 16 ? GCRY_CIPHER_AES128
               : length == 24 ? GCRY_CIPHER_AES192
               : length == 32 ? GCRY_CIPHER_AES256
                              : 0;
    case TripleDes: return length == 24 ? GCRY_CIPHER_3DES : 0;
    case Gost: return length == 32 ? GCRY_CIPHER_GOST28147 : 0;
    }
    return 0;
}

// Builds the new handles completely before it touches the old ones. A refused key thus leaves the
// context working under its previous key, with only the error changed.
int cipherSetKey(void* ctx, const void* key, int length)
{
    CipherCtx* c = static_cast<CipherCtx*>(ctx);
    if (c == nullptr)
        return -1;
    const int algorithm = algorithmFor(c->family, length);
    // A null key is reported in the same way as a bad length, with errno 1.
    if (algorithm == 0 || key == nullptr) {
        setError(&c->h, 1, "Invalid %s key length %d", familyName(c->family), length);
        return -1;
    }
    gcry_cipher_hd_t hd = nullptr;
    // ECB handles keep no chaining state, so one handle can serve independent blocks in any order
    // and in both directions.
    gcry_error_t rc = gcry_cipher_open(&hd, algorithm, GCRY_CIPHER_MODE_ECB, 0);
    // The S-box has to be chosen before the key is set. The length passed includes the terminating
    // zero of the identifier.
    if (rc == 0 && c->family == Gost)
        rc = gcry_cipher_ctl(hd, GCRYCTL_SET_SBOX, const_cast<char*>(kGostParamZ), sizeof kGostParamZ);
    if (rc == 0) {
        if (c->family == Gost) {
            // Each 4-byte group of the key reversed: RFC 8891 byte order on libgcrypt.
            unsigned char swapped[32];
            const unsigned char* k = static_cast<const unsigned char*>(key);
            // The index keeps the 4-byte group and mirrors the place inside it: i = 0 reads k[3],
            // i = 5 reads k[4 + 3 - 1] = k[6], and i = 31 reads k[28].
            for (int i = 0; i < 32; ++i)
                swapped[i] = k[(i & ~3) + 3 - (i & 3)];
            rc = gcry_cipher_setkey(hd, swapped, 32);
            // Clears the stack copy of the key once libgcrypt has its own.
            std::memset(swapped, 0, sizeof swapped);
        } else {
            rc = gcry_cipher_setkey(hd, key, static_cast<size_t>(length));
        }
    }
    if (rc != 0) {
        // The message has to be built while rc still holds the first failure. The handle is null
        // when opening itself failed, hence the test before closing it.
        setError(&c->h, 2, "%s key refused: %s", familyName(c->family), gcry_strerror(rc));
        if (hd != nullptr)
            gcry_cipher_close(hd);
        return -1;
    }
    gcry_cipher_hd_t cbc = nullptr;
    // A failure here is not an error: the CBC handle is only a faster way, and with cbc left null
    // cipherCbc chains the blocks itself through the ECB handle with the same result.
    if (c->family != Gost &&
        (gcry_cipher_open(&cbc, algorithm, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
         gcry_cipher_setkey(cbc, key, static_cast<size_t>(length)) != 0)) {
        if (cbc != nullptr)
            gcry_cipher_close(cbc);
        cbc = nullptr;
    }
    // From here on nothing can fail, so the old handles can be closed and replaced together. hd
    // and cbc must always hold the same key.
    if (c->hd != nullptr)
        gcry_cipher_close(c->hd);
    if (c->cbc != nullptr)
        gcry_cipher_close(c->cbc);
    c->hd = hd;
    c->cbc = cbc;
    c->keySet = true;
    clearError(&c->h);
    return 0;
}

// Runs one block through the ECB handle by way of a local copy, so in and out may be the same
// buffer or overlap. Both must hold c->block bytes, as no length is passed. On failure out is left
// untouched.
int cipherBlock(void* ctx, const void* in, void* out, bool encrypt)
{
    CipherCtx* c = static_cast<CipherCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (!c->keySet) {
        setError(&c->h, 3, "%s key not set", familyName(c->family));
        return -1;
    }
    if (in == nullptr || out == nullptr) {
        setError(&c->h, 5, "Null block pointer");
        return -1;
    }
    unsigned char block[16];
    std::memcpy(block, in, c->block);
    // Reverses all 8 bytes by swapping 0 with 7, 1 with 6, 2 with 5 and 3 with 4. The same swap
    // after the cipher call turns the result back into the caller's byte order.
    if (c->family == Gost)
        for (size_t i = 0; i < 4; ++i)
            std::swap(block[i], block[7 - i]);
    gcry_error_t rc = encrypt ? gcry_cipher_encrypt(c->hd, block, c->block, nullptr, 0)
                              : gcry_cipher_decrypt(c->hd, block, c->block, nullptr, 0);
    if (rc != 0) {
        setError(&c->h, 6, "%s block operation failed: %s", familyName(c->family), gcry_strerror(rc));
        return -1;
    }
    if (c->family == Gost)
        for (size_t i = 0; i < 4; ++i)
            std::swap(block[i], block[7 - i]);
    std::memcpy(out, block, c->block);
    // The local copy holds plaintext after a decryption, so it is cleared before the stack space
    // is reused.
    std::memset(block, 0, sizeof block);
    return 0;
}

// CBC over whole 8-byte blocks, the IV advanced in place to the last ciphertext block.
int cipherCbc(void* ctx, const void* in, int length, void* out, void* iv, bool encrypt)
{
    CipherCtx* c = static_cast<CipherCtx*>(ctx);
    if (c == nullptr)
        return -1;
    // No padding is added or removed here. With 8-byte blocks a length of 24 passes, while 20 is
    // refused with errno 7.
    if (length < 0 || length % static_cast<int>(c->block) != 0) {
        setError(&c->h, 7, "CBC length %d is not a multiple of %d", length, static_cast<int>(c->block));
        return -1;
    }
    if (length > 0 && (in == nullptr || out == nullptr || iv == nullptr)) {
        setError(&c->h, 5, "Null buffer pointer");
        return -1;
    }
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    unsigned char* chain = static_cast<unsigned char*>(iv);
    const size_t b = c->block;
    unsigned char block[16];
    unsigned char saved[16];
    // With no key set, control falls through to the loop, where cipherBlock reports the missing
    // key.
    if (c->keySet && c->cbc != nullptr && length > 0) {
        // The next IV is the last ciphertext block: of the output, or of the input read first.
        const size_t n = static_cast<size_t>(length);
        // Must be copied before the call, because decrypting in place overwrites the ciphertext.
        // For 24 bytes in 8-byte blocks this saves bytes 16 to 23.
        if (!encrypt)
            std::memcpy(saved, src + n - b, b);
        // Set at every call: the chaining value lives in the caller's buffer, so whatever the
        // handle remembers from an earlier call must not be used.
        gcry_error_t rc = gcry_cipher_setiv(c->cbc, chain, b);
        // libgcrypt wants a null input with length 0 for work in place, so equal pointers take
        // that form. Buffers that overlap only in part are not covered by it.
        if (rc == 0)
            rc = encrypt ? (src == dst ? gcry_cipher_encrypt(c->cbc, dst, n, nullptr, 0)
                                       : gcry_cipher_encrypt(c->cbc, dst, n, src, n))
                         : (src == dst ? gcry_cipher_decrypt(c->cbc, dst, n, nullptr, 0)
                                       : gcry_cipher_decrypt(c->cbc, dst, n, src, n));
        if (rc != 0) {
            setError(&c->h, 6, "%s CBC operation failed: %s", familyName(c->family), gcry_strerror(rc));
            return -1;
        }
        // The IV moves on only after success, so a failed call leaves the caller's chaining value
        // as it was.
        std::memcpy(chain, encrypt ? dst + n - b : saved, b);
        std::memset(saved, 0, sizeof saved);
        return 0;
    }
    // The slower way, one ECB call for each block. Unlike the run above, it advances the IV block
    // by block, so an error in the middle leaves the blocks before it written and the IV at the
    // last one finished.
    for (int off = 0; off < length; off += static_cast<int>(b)) {
        if (encrypt) {
            // CBC encryption mixes the previous ciphertext block, or the IV for the first block,
            // into the plaintext before the cipher is applied.
            for (size_t i = 0; i < b; ++i)
                block[i] = src[off + i] ^ chain[i];
            if (cipherBlock(ctx, block, dst + off, true) != 0)
                return -1;
            std::memcpy(chain, dst + off, b);
        } else {
            // Keeps the ciphertext block, which becomes the next chaining value, because writing
            // dst destroys it when both pointers are the same.
            std::memcpy(saved, src + off, b);
            if (cipherBlock(ctx, saved, block, false) != 0)
                return -1;
            for (size_t i = 0; i < b; ++i)
                dst[off + i] = block[i] ^ chain[i];
            std::memcpy(chain, saved, b);
        }
    }
    return 0;
}

// Works for any kind of context, as it touches nothing beyond the common header.
int notSupported(void* ctx)
{
    if (ctx != nullptr)
        setError(static_cast<Header*>(ctx), 9, "not supported");
    return -1;
}

// Used by the families that are not offered. The null result is the failure signal, and the text
// goes to the caller's buffer.
void* initNotSupported(char* buffer, int size)
{
    writeReason(buffer, size, "not supported");
    return nullptr;
}

// ---- hashes ----

struct HashCtx {
    // A context runs a plain digest and an HMAC side by side. They share the algorithm and the
    // error but have separate handles, so feeding one does not disturb the other.
    Header h;
    int algorithm;
    gcry_md_hd_t plain;
    // Null until hashHmacInit succeeds; the HMAC update and final calls fail with errno 3 until
    // then.
    gcry_md_hd_t hmac;
};

void* hashInit(const char* family, int algorithm, char* buffer, int size)
{
    if (forcedInitFailure(family, buffer, size))
        return nullptr;
    HashCtx* c = newContext<HashCtx>();
    if (c == nullptr) {
        writeReason(buffer, size, "out of memory");
        return nullptr;
    }
    c->algorithm = algorithm;
    // The plain digest can be used straight after init, whereas the HMAC needs its key first.
    gcry_error_t rc = gcry_md_open(&c->plain, algorithm, 0);
    if (rc != 0) {
        writeReason(buffer, size, gcry_strerror(rc));
        std::free(c);
        return nullptr;
    }
    return c;
}

int hashDestroy(void* ctx)
{
    HashCtx* c = static_cast<HashCtx*>(ctx);
    if (c == nullptr)
        return -1;
    gcry_md_close(c->plain);
    if (c->hmac != nullptr)
        gcry_md_close(c->hmac);
    std::free(c);
    return 0;
}

// Adds bytes to the running plain digest or HMAC, so a message may come in pieces of any size. A
// length of 0 is accepted with a null pointer and changes nothing.
int hashUpdate(void* ctx, const void* data, int length, bool hmac)
{
    HashCtx* c = static_cast<HashCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (hmac && c->hmac == nullptr) {
        setError(&c->h, 3, "HMAC key not set");
        return -1;
    }
    if (length < 0 || (length > 0 && data == nullptr)) {
        setError(&c->h, 5, "Invalid input buffer");
        return -1;
    }
    if (length > 0)
        gcry_md_write(hmac ? c->hmac : c->plain, data, static_cast<size_t>(length));
    return 0;
}

int hashFinal(void* ctx, void* out, int length, bool hmac)
{
    HashCtx* c = static_cast<HashCtx*>(ctx);
    if (c == nullptr)
        return -1;
    // The plain handle is open for the whole life of the context, so a null here can only mean
    // that no HMAC key was set.
    gcry_md_hd_t hd = hmac ? c->hmac : c->plain;
    if (hd == nullptr) {
        setError(&c->h, 3, "HMAC key not set");
        return -1;
    }
    const int digest = static_cast<int>(gcry_md_get_algo_dlen(c->algorithm));
    // Checked before the digest is read, because reading finalizes it. A caller whose buffer is
    // too short, say 20 bytes for the 32 of SHA-256, gets errno 4 and can call again with a larger
    // one without feeding the data again. A longer buffer is filled only up to the digest length.
    if (out == nullptr || length < digest) {
        setError(&c->h, 4, "Output buffer of %d bytes is shorter than the %d-byte digest", length, digest);
        return -1;
    }
    const unsigned char* result = gcry_md_read(hd, c->algorithm);
    if (result == nullptr) {
        setError(&c->h, 6, "Digest not available");
        return -1;
    }
    std::memcpy(out, result, static_cast<size_t>(digest));
    // The next digest (or HMAC under the same key) starts afresh.
    gcry_md_reset(hd);
    return 0;
}

// Drops the data fed to the plain digest. A running HMAC is not affected; hashHmacInit restarts
// that one.
int hashReset(void* ctx)
{
    HashCtx* c = static_cast<HashCtx*>(ctx);
    if (c == nullptr)
        return -1;
    gcry_md_reset(c->plain);
    return 0;
}

// Prepares a new keyed handle first and swaps it in only when the key was accepted, so a failure
// keeps the earlier HMAC with its key and data. After a success, data fed under the old handle is
// gone.
int hashHmacInit(void* ctx, const void* key, int length)
{
    HashCtx* c = static_cast<HashCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (length < 0 || (length > 0 && key == nullptr)) {
        setError(&c->h, 5, "Invalid HMAC key buffer");
        return -1;
    }
    gcry_md_hd_t hd = nullptr;
    gcry_error_t rc = gcry_md_open(&hd, c->algorithm, GCRY_MD_FLAG_HMAC);
    // An empty key is allowed; the empty text gives libgcrypt a valid pointer when the caller
    // passed null.
    if (rc == 0)
        rc = gcry_md_setkey(hd, length > 0 ? key : "", static_cast<size_t>(length));
    if (rc != 0) {
        setError(&c->h, 2, "HMAC key refused: %s", gcry_strerror(rc));
        if (hd != nullptr)
            gcry_md_close(hd);
        return -1;
    }
    if (c->hmac != nullptr)
        gcry_md_close(c->hmac);
    c->hmac = hd;
    return 0;
}

// ---- random ----

struct FrandCtx {
    // There is no generator state here: the random entries use libgcrypt's process-wide generator,
    // and the context exists only to carry an error.
    Header h;
};

// ---- RSA ----

struct RsaCtx {
    Header h;
    // Owned by the context; null until a key is loaded or generated. It may be a public key alone,
    // in which case the private-key operations fail.
    EVP_PKEY* key;
    // True for PKCS #1 v1.5 padding, false for raw RSA. Read by rsaCrypt alone; signing and
    // verifying do not look at it.
    bool padding;
};

// Joins the given text with the oldest entry of OpenSSL's error queue, which is usually nearest to
// the cause. With an empty queue the text stands alone, without the colon.
void rsaError(RsaCtx* c, int number, const char* what)
{
    const unsigned long code = ERR_get_error();
    char reason[160] = "";
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    // The queue belongs to the thread, not to the context. Entries left in it would turn up as the
    // reason of a later, unrelated failure.
    ERR_clear_error();
    setError(&c->h, number, "%s%s%s", what, reason[0] != '\0' ? ": " : "", reason);
}

// Takes ownership of key whatever the outcome: stored on success, freed on refusal. The loaders
// can therefore pass on a null from a failed decode without checking it, and a refused key leaves
// the one already in the context in place.
bool rsaTake(RsaCtx* c, EVP_PKEY* key, const char* what)
{
    // A PEM private key may be of another kind, such as an elliptic-curve key, which parses well
    // but cannot be used here.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        if (key != nullptr)
            EVP_PKEY_free(key);
        rsaError(c, 2, what);
        return false;
    }
    if (c->key != nullptr)
        EVP_PKEY_free(c->key);
    c->key = key;
    clearError(&c->h);
    return true;
}

RsaCtx* rsaCtx(void* ctx)
{
    return static_cast<RsaCtx*>(ctx);
}

bool rsaHasKey(RsaCtx* c)
{
    if (c->key != nullptr)
        return true;
    setError(&c->h, 3, "RSA key not set");
    return false;
}

// For RSA this size is the modulus length rounded up to bytes: 256 for 2048 bits. Needs a key, so
// callers check rsaHasKey first.
int rsaModulusBytes(RsaCtx* c)
{
    return EVP_PKEY_get_size(c->key);
}

// Encodes into the caller's buffer; too small: errno 4 and the needed size stored.
template <typename Encode>
int rsaExport(RsaCtx* c, unsigned char* buffer, int* size, Encode encode)
{
    if (c == nullptr)
        return -1;
    if (size == nullptr) {
        setError(&c->h, 5, "Null size pointer");
        return -1;
    }
    if (!rsaHasKey(c))
        return -1;
    // Starting from null makes the OpenSSL encoder allocate the output itself; it is released
    // below.
    unsigned char* encoded = nullptr;
    const int length = encode(c->key, &encoded);
    if (length <= 0) {
        rsaError(c, 6, "RSA key encoding failed");
        return -1;
    }
    int rc = 0;
    if (buffer == nullptr || *size < length) {
        // The message needs the capacity the caller gave, so it is built before *size is
        // overwritten.
        setError(&c->h, 4, "Buffer of %d bytes too small: %d bytes needed", *size, length);
        rc = -1;
    } else {
        std::memcpy(buffer, encoded, static_cast<size_t>(length));
        clearError(&c->h);
    }
    *size = length;
    // The encoding may be a private key, so the temporary copy is wiped as well as freed, also
    // when the buffer was too small.
    OPENSSL_clear_free(encoded, static_cast<size_t>(length));
    return rc;
}

// Wraps the key in an unencrypted PKCS #8 structure and encodes that; the wrapper is only needed
// for the encoding. A negative result makes rsaExport report errno 6.
int encodePkcs8(EVP_PKEY* key, unsigned char** out)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (info == nullptr)
        return -1;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, out);
    PKCS8_PRIV_KEY_INFO_free(info);
    return length;
}

// A key counts as private when OpenSSL can give its private exponent. The number handed out is a
// copy of secret data, hence the clearing free, which also accepts null.
bool rsaIsPrivate(EVP_PKEY* key)
{
    BIGNUM* d = nullptr;
    const bool has = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1 && d != nullptr;
    BN_clear_free(d);
    return has;
}

// Runs the operation into a scratch buffer and copies it out only on success, so in and out may be
// the same memory and a failure leaves out unchanged. The caller's buffer must have room for a
// whole modulus, since *outLength is written but not read as a capacity.
int rsaCrypt(void* ctx, const void* in, int length, void* out, int* outLength, bool encrypt)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr)
        return -1;
    if (!rsaHasKey(c))
        return -1;
    if (outLength == nullptr || out == nullptr || length < 0 || (length > 0 && in == nullptr)) {
        setError(&c->h, 5, "Invalid buffer");
        return -1;
    }
    const int k = rsaModulusBytes(c);
    // PKCS #1 v1.5 padding takes at least 11 bytes of the block, so a 2048-bit key (k = 256)
    // encrypts at most 245 bytes at a time.
    if (encrypt && c->padding && length > k - 11) {
        setError(&c->h, 7, "Input of %d bytes exceeds %d bytes", length, k - 11);
        return -1;
    }
    // A ciphertext is as long as the modulus, so decryption accepts exactly k bytes. Raw
    // encryption may take fewer, which are padded below.
    if (length > k || (!encrypt && length != k)) {
        setError(&c->h, 7, "Input of %d bytes does not fit the %d-byte modulus", length, k);
        return -1;
    }
    unsigned char* block = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<size_t>(k)));
    if (block == nullptr) {
        setError(&c->h, 8, "out of memory");
        return -1;
    }
    const unsigned char* input = static_cast<const unsigned char*>(in);
    size_t inputLength = static_cast<size_t>(length);
    // Leading zeros keep the numeric value of the input: with k = 256, three bytes go to positions
    // 253 to 255. An input of full length whose value is not below the modulus is then refused by
    // OpenSSL and ends as errno 6.
    if (!c->padding) {
        // Raw RSA of the input left-padded with zeros to the modulus.
        std::memcpy(block + (k - length), in, static_cast<size_t>(length));
        input = block;
        inputLength = static_cast<size_t>(k);
    }
    unsigned char* result = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<size_t>(k)));
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, c->key, nullptr);
    size_t resultLength = static_cast<size_t>(k);
    // The conditions run in order and stop at the first failure: the operation has to be
    // initialized before its padding can be set, and both have to precede the call itself.
    bool ok = result != nullptr && pctx != nullptr &&
              (encrypt ? EVP_PKEY_encrypt_init(pctx) : EVP_PKEY_decrypt_init(pctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, c->padding ? RSA_PKCS1_PADDING : RSA_NO_PADDING) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(pctx, result, &resultLength, input, inputLength)
                       : EVP_PKEY_decrypt(pctx, result, &resultLength, input, inputLength)) == 1;
    if (ok) {
        // resultLength is the real output length, which for a padded decryption is shorter than
        // the modulus.
        std::memcpy(out, result, resultLength);
        *outLength = static_cast<int>(resultLength);
        clearError(&c->h);
    } else {
        rsaError(c, 6, encrypt ? "RSA encryption failed" : "RSA decryption failed");
    }
    // All three frees accept null, so this one exit serves every outcome. The buffers can hold
    // plaintext and are therefore wiped.
    EVP_PKEY_CTX_free(pctx);
    OPENSSL_clear_free(result, static_cast<size_t>(k));
    OPENSSL_clear_free(block, static_cast<size_t>(k));
    return ok ? 0 : -1;
}

// Decodes DER of exactly one structure ("type-specific" is PKCS #1).
EVP_PKEY* decodeDer(const void* key, int length, const char* structure, int selection)
{
    EVP_PKEY* k = nullptr;
    OSSL_DECODER_CTX* dctx =
        OSSL_DECODER_CTX_new_for_pkey(&k, "DER", structure, "RSA", selection, nullptr, nullptr);
    const unsigned char* data = static_cast<const unsigned char*>(key);
    size_t left = static_cast<size_t>(length);
    // The decoder lowers left by what it consumed. Requiring 0 refuses a valid key that is
    // followed by extra bytes.
    if (dctx == nullptr || OSSL_DECODER_from_data(dctx, &data, &left) != 1 || left != 0) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
    return k;
}

// These two are process-wide: libgcrypt is set up once, however many threads or callers use the
// library, and each ywcl_init reads the outcome from g_gcryptReady.
std::once_flag g_gcryptOnce;
bool g_gcryptReady = false;

} // namespace

// ---- general ----

YWCL_API int ywcl_init(const char* path, char* buffer, int size)
{
    (void)path;
    if (forcedInitFailure("ywcl", buffer, size))
        return -1;
    // The setup runs a single time and its result is final: if the version check fails, later
    // calls fail too without trying again. call_once also makes the flag visible to threads that
    // waited for the setup.
    std::call_once(g_gcryptOnce, [] {
        // Besides comparing versions, this call initializes libgcrypt, so it has to come before
        // the other libgcrypt calls, including those behind the cipher, hash and random entries.
        if (gcry_check_version("1.8.0") == nullptr)
            return;
        // The host program may have set up libgcrypt already; its choices are then left alone.
        // Secure memory can be disabled only before initialization is declared finished, which
        // fixes this order.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        g_gcryptReady = true;
    });
    if (!g_gcryptReady) {
        writeReason(buffer, size, "libgcrypt 1.8.0 or later is required");
        return -1;
    }
    return 0;
}

// Keeps libgcrypt as it is: other code in the process may be using it, and the setup in ywcl_init
// would not run a second time.
YWCL_API int ywcl_destroy(void)
{
    return 0;
}

// Returns a pointer into the context itself, so the text changes with the next error and is gone
// once the context is destroyed. Copy it to keep it.
YWCL_API const char* ywcl_get_last_error(void* ctx)
{
    return ctx != nullptr ? static_cast<Header*>(ctx)->error : "No context";
}

// A missing context gives -1, which no context stores, so it can be told from 0 for no error.
YWCL_API int ywcl_get_last_errno(void* ctx)
{
    return ctx != nullptr ? static_cast<Header*>(ctx)->errnum : -1;
}

YWCL_API int ywcl_get_status(void)
{
    const char* forced = std::getenv("YWCL_STANDIN_STATUS");
    // atoi gives 0 for a text that does not start with a number, the same as when the variable is
    // not set.
    return forced != nullptr ? std::atoi(forced) : 0;
}

YWCL_API const char* ywcl_get_version(void)
{
    return "ywcl stand-in 1.0";
}

// The entries write their results into buffers of the caller, and contexts have their own destroy
// calls, so there is no memory for this one to release.
YWCL_API int ywcl_free_mem(void*)
{
    return -1;
}

YWCL_API int ywcl_cleanup_thread_ctx(void)
{
    if (const char* note = std::getenv("YWCL_STANDIN_CLEANUP_NOTE")) {
        // Append mode puts each line at the end of the file, so notes from several threads or
        // processes do not overwrite each other.
        const int fd = ::open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const char line[] = "cleanup\n";
            (void)!::write(fd, line, sizeof line - 1);
            ::close(fd);
        }
    }
    // Releases what OpenSSL keeps for the calling thread, such as its error queue. It must run on
    // the thread that is about to end. The result is 0 whether or not the note could be written.
    OPENSSL_thread_stop();
    return 0;
}

// ---- block cipher families ----

#define YWCL_CIPHER_FAMILY(name, family)                                                                      \
    YWCL_API void* ywcl_##name##_init(void*, char* buffer, int size) { return cipherInit(family, buffer, size); } \
    YWCL_API int ywcl_##name##_destroy(void* ctx) { return cipherDestroy(ctx); }                             \
    YWCL_API int ywcl_##name##_set_key(void* ctx, const void* key, int length)                               \
    {                                                                                                        \
        return cipherSetKey(ctx, key, length);                                                               \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_ecb_encrypt(void* ctx, const void* in, void* out)                             \
    {                                                                                                        \
        return cipherBlock(ctx, in, out, true);                                                              \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_ecb_decrypt(void* ctx, const void* in, void* out)                             \
    {                                                                                                        \
        return cipherBlock(ctx, in, out, false);                                                             \
    }

// Gives a family the two CBC entries so that the names can still be found in the library; calling
// them fails with errno 9 in the context.
#define YWCL_CBC_NOT_SUPPORTED(name)                                                                          \
    YWCL_API int ywcl_##name##_cbc_encrypt(void* ctx, const void*, int, void*, void*) { return notSupported(ctx); } \
    YWCL_API int ywcl_##name##_cbc_decrypt(void* ctx, const void*, int, void*, void*) { return notSupported(ctx); }

// The first argument is pasted between "ywcl_" and the entry name, so 3des works although it could
// not begin an identifier by itself. Blowfish is missing from the CBC lines below because its real
// CBC entries follow them; listing it there would define them twice.
YWCL_CIPHER_FAMILY(blowfish, Blowfish)
YWCL_CIPHER_FAMILY(twofish, Twofish)
YWCL_CIPHER_FAMILY(serpent, Serpent)
YWCL_CIPHER_FAMILY(aes, Aes)
YWCL_CIPHER_FAMILY(3des, TripleDes)
YWCL_CIPHER_FAMILY(gost, Gost)
YWCL_CBC_NOT_SUPPORTED(twofish)
YWCL_CBC_NOT_SUPPORTED(serpent)
YWCL_CBC_NOT_SUPPORTED(aes)
YWCL_CBC_NOT_SUPPORTED(3des)
YWCL_CBC_NOT_SUPPORTED(gost)

YWCL_API int ywcl_blowfish_cbc_encrypt(void* ctx, const void* in, int length, void* out, void* iv)
{
    return cipherCbc(ctx, in, length, out, iv, true);
}

YWCL_API int ywcl_blowfish_cbc_decrypt(void* ctx, const void* in, int length, void* out, void* iv)
{
    return cipherCbc(ctx, in, length, out, iv, false);
}

// Single DES is not offered.
YWCL_API void* ywcl_des_init(void*, char* buffer, int size) { return initNotSupported(buffer, size); }
// The init above yields null, so no context of this family exists. These entries ignore their
// arguments and have no place to store an error text.
YWCL_API int ywcl_des_destroy(void*) { return -1; }
YWCL_API int ywcl_des_is_key_weak(void*, const void*, int) { return -1; }
YWCL_API int ywcl_des_set_key(void*, const void*, int) { return -1; }
YWCL_API int ywcl_des_ecb_encrypt(void*, const void*, void*) { return -1; }
YWCL_API int ywcl_des_ecb_decrypt(void*, const void*, void*) { return -1; }
YWCL_API int ywcl_des_cbc_encrypt(void*, const void*, int, void*, void*) { return -1; }
YWCL_API int ywcl_des_cbc_decrypt(void*, const void*, int, void*, void*) { return -1; }

// ---- hash families ----

#define YWCL_HASH_FAMILY(name, algorithm)                                                                     \
    YWCL_API void* ywcl_##name##_init(void*, char* buffer, int size)                                          \
    {                                                                                                        \
        return hashInit(#name, algorithm, buffer, size);                                                     \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_destroy(void* ctx) { return hashDestroy(ctx); }                               \
    YWCL_API int ywcl_##name##_update(void* ctx, const void* data, int length)                               \
    {                                                                                                        \
        return hashUpdate(ctx, data, length, false);                                                         \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_final(void* ctx, void* out, int length) { return hashFinal(ctx, out, length, false); } \
    YWCL_API int ywcl_##name##_reset(void* ctx) { return hashReset(ctx); }                                   \
    YWCL_API int ywcl_##name##_hmac_init(void* ctx, const void* key, int length)                             \
    {                                                                                                        \
        return hashHmacInit(ctx, key, length);                                                               \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_hmac_update(void* ctx, const void* data, int length)                          \
    {                                                                                                        \
        return hashUpdate(ctx, data, length, true);                                                          \
    }                                                                                                        \
    YWCL_API int ywcl_##name##_hmac_final(void* ctx, void* out, int length)                                  \
    {                                                                                                        \
        return hashFinal(ctx, out, length, true);                                                            \
    }

// The first argument also becomes the text compared with YWCL_STANDIN_FAIL_INIT, so "sha256" makes
// that init fail. All four families share the hash functions above and differ only in the
// algorithm number.
YWCL_HASH_FAMILY(md5, GCRY_MD_MD5)
YWCL_HASH_FAMILY(sha1, GCRY_MD_SHA1)
YWCL_HASH_FAMILY(sha256, GCRY_MD_SHA256)
YWCL_HASH_FAMILY(sha512, GCRY_MD_SHA512)

// ---- RSA ----

YWCL_API void* ywcl_rsa_init(void*, char* buffer, int size)
{
    if (forcedInitFailure("rsa", buffer, size))
        return nullptr;
    RsaCtx* c = newContext<RsaCtx>();
    if (c == nullptr) {
        writeReason(buffer, size, "out of memory");
        return nullptr;
    }
    // Padding is on until ywcl_rsa_enable_padding turns it off; the zeroed context would otherwise
    // start with raw RSA.
    c->padding = true;
    return c;
}

YWCL_API int ywcl_rsa_destroy(void* ctx)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr)
        return -1;
    // Accepts null, so a context that never received a key can be destroyed as well.
    EVP_PKEY_free(c->key);
    std::free(c);
    return 0;
}

// Expects the PKCS #1 form in DER; ywcl_rsa_set_pri_key_der takes the PKCS #8 form. Neither
// accepts the other's encoding.
YWCL_API int ywcl_rsa_set_pri_key(void* ctx, const void* key, int length)
{
    RsaCtx* c = rsaCtx(ctx);
    // With a context the comma expression stores the error and gives -1; without one there is
    // nowhere to store it. The other key loaders use the same pattern.
    if (c == nullptr || key == nullptr || length <= 0)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    EVP_PKEY* k = decodeDer(key, length, "type-specific", EVP_PKEY_KEYPAIR);
    return rsaTake(c, k, "Invalid RSA private key") ? 0 : -1;
}

YWCL_API int ywcl_rsa_set_pri_key_pem(void* ctx, const char* pem, const char* pass)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || pem == nullptr)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    BIO* bio = BIO_new_mem_buf(pem, -1);
    // With no callback given, OpenSSL takes the last argument as the passphrase. The empty text
    // for a null pass matters: a null there would make OpenSSL ask for the passphrase on the
    // terminal.
    EVP_PKEY* k = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr,
                                                         const_cast<char*>(pass != nullptr ? pass : ""))
                                 : nullptr;
    BIO_free(bio);
    return rsaTake(c, k, "Invalid RSA private key PEM") ? 0 : -1;
}

YWCL_API int ywcl_rsa_set_pri_key_der(void* ctx, const void* key, int length)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || key == nullptr || length <= 0)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    EVP_PKEY* k = decodeDer(key, length, "PrivateKeyInfo", EVP_PKEY_KEYPAIR);
    return rsaTake(c, k, "Invalid PKCS #8 RSA private key") ? 0 : -1;
}

YWCL_API int ywcl_rsa_set_pub_key(void* ctx, const void* key, int length)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || key == nullptr || length <= 0)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    EVP_PKEY* k = decodeDer(key, length, "type-specific", EVP_PKEY_PUBLIC_KEY);
    return rsaTake(c, k, "Invalid RSA public key") ? 0 : -1;
}

YWCL_API int ywcl_rsa_set_pub_key_pem(void* ctx, const char* pem)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || pem == nullptr)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    EVP_PKEY* k = nullptr;
    // No structure is named, so both the PKCS #1 and the SubjectPublicKeyInfo kinds of PEM block
    // are accepted. Unlike decodeDer, text left over after the block is not treated as an error.
    OSSL_DECODER_CTX* dctx =
        OSSL_DECODER_CTX_new_for_pkey(&k, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(pem);
    size_t length = std::strlen(pem);
    if (dctx == nullptr || OSSL_DECODER_from_data(dctx, &data, &length) != 1) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
    return rsaTake(c, k, "Invalid RSA public key PEM") ? 0 : -1;
}

YWCL_API int ywcl_rsa_set_pub_key_der(void* ctx, const void* key, int length)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || key == nullptr || length <= 0)
        return c != nullptr ? (setError(&c->h, 5, "Empty key"), -1) : -1;
    EVP_PKEY* k = decodeDer(key, length, "SubjectPublicKeyInfo", EVP_PKEY_PUBLIC_KEY);
    return rsaTake(c, k, "Invalid SubjectPublicKeyInfo") ? 0 : -1;
}

// Replaces the key of the context only when generation succeeds. Large sizes can take a long time,
// and the call does not return before the key is ready.
YWCL_API int ywcl_rsa_gen_key_pair(void* ctx, int bits)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr)
        return -1;
    if (bits < 512 || bits > 16384) {
        setError(&c->h, 7, "Unsupported modulus length %d", bits);
        return -1;
    }
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* k = nullptr;
    BIGNUM* e = BN_new();
    // The size and the exponent can be set only after the key generation has been initialized. The
    // setter for the exponent keeps its own copy, so e is freed afterwards in every case.
    const bool ok = pctx != nullptr && e != nullptr && BN_set_word(e, 65537) == 1 &&
                    EVP_PKEY_keygen_init(pctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(pctx, bits) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(pctx, e) == 1 && EVP_PKEY_generate(pctx, &k) == 1;
    BN_free(e);
    EVP_PKEY_CTX_free(pctx);
    if (!ok) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
    return rsaTake(c, k, "RSA key generation failed") ? 0 : -1;
}

YWCL_API int ywcl_rsa_get_pri_key(void* ctx, unsigned char* buffer, int* size)
{
    RsaCtx* c = rsaCtx(ctx);
    // Tells a context holding just a public key apart from one with no key at all. A null context
    // or a missing key passes this test and is reported by rsaExport.
    if (c != nullptr && c->key != nullptr && !rsaIsPrivate(c->key)) {
        setError(&c->h, 3, "RSA private key not set");
        return -1;
    }
    return rsaExport(c, buffer, size, [](EVP_PKEY* k, unsigned char** out) { return i2d_PrivateKey(k, out); });
}

YWCL_API int ywcl_rsa_get_pri_key_der(void* ctx, unsigned char* buffer, int* size)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c != nullptr && c->key != nullptr && !rsaIsPrivate(c->key)) {
        setError(&c->h, 3, "RSA private key not set");
        return -1;
    }
    return rsaExport(c, buffer, size, encodePkcs8);
}

YWCL_API int ywcl_rsa_get_pub_key(void* ctx, unsigned char* buffer, int* size)
{
    return rsaExport(rsaCtx(ctx), buffer, size,
                     [](EVP_PKEY* k, unsigned char** out) { return i2d_PublicKey(k, out); });
}

YWCL_API int ywcl_rsa_get_pub_key_der(void* ctx, unsigned char* buffer, int* size)
{
    return rsaExport(rsaCtx(ctx), buffer, size, [](EVP_PKEY* k, unsigned char** out) { return i2d_PUBKEY(k, out); });
}

// Gives bits, not bytes: 2048 where rsaModulusBytes gives 256.
YWCL_API int ywcl_rsa_get_mod_size(void* ctx, int* bits)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || !rsaHasKey(c))
        return -1;
    if (bits == nullptr) {
        setError(&c->h, 5, "Null size pointer");
        return -1;
    }
    *bits = EVP_PKEY_get_bits(c->key);
    return 0;
}

YWCL_API int ywcl_rsa_enable_padding(void* ctx, bool on)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr)
        return -1;
    c->padding = on;
    return 0;
}

YWCL_API int ywcl_rsa_encrypt(void* ctx, const void* in, int length, void* out, int* outLength)
{
    return rsaCrypt(ctx, in, length, out, outLength, true);
}

YWCL_API int ywcl_rsa_decrypt(void* ctx, const void* in, int length, void* out, int* outLength)
{
    return rsaCrypt(ctx, in, length, out, outLength, false);
}

// Signs the SHA-256 digest of data with PKCS #1 v1.5 padding. The data is hashed here, so pass the
// message and not its digest. The signature takes exactly the modulus length, and that length is
// not handed back, so the caller works it out from ywcl_rsa_get_mod_size.
YWCL_API int ywcl_rsa_sign(void* ctx, const void* data, int length, void* signature, int signatureLength)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || !rsaHasKey(c))
        return -1;
    const int k = rsaModulusBytes(c);
    if (signature == nullptr || signatureLength < k || length < 0 || (length > 0 && data == nullptr)) {
        setError(&c->h, 5, "Signature buffer must hold %d bytes", k);
        return -1;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // On entry this is the room in the caller's buffer; OpenSSL replaces it with the length it
    // wrote.
    size_t written = static_cast<size_t>(signatureLength);
    const bool ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, c->key) == 1 &&
                    EVP_DigestSign(md, static_cast<unsigned char*>(signature), &written,
                                   static_cast<const unsigned char*>(data), static_cast<size_t>(length)) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) {
        rsaError(c, 6, "RSA signing failed");
        return -1;
    }
    return 0;
}

// Counterpart of ywcl_rsa_sign, for which a public key is enough. Returns 0 only for a matching
// signature. A mismatch and a failure inside OpenSSL both give -1 with errno 6, so callers must
// treat each non-zero result as not verified.
YWCL_API int ywcl_rsa_verify(void* ctx, const void* data, int length, const void* signature, int signatureLength)
{
    RsaCtx* c = rsaCtx(ctx);
    if (c == nullptr || !rsaHasKey(c))
        return -1;
    if (signature == nullptr || signatureLength <= 0 || length < 0 || (length > 0 && data == nullptr)) {
        setError(&c->h, 5, "Invalid signature buffer");
        return -1;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = md != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, c->key) == 1 &&
                    EVP_DigestVerify(md, static_cast<const unsigned char*>(signature),
                                     static_cast<size_t>(signatureLength), static_cast<const unsigned char*>(data),
                                     static_cast<size_t>(length)) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) {
        rsaError(c, 6, "RSA signature does not verify");
        return -1;
    }
    clearError(&c->h);
    return 0;
}

// ---- random and scrambling ----

YWCL_API void* ywcl_twister_init(void*, char* buffer, int size) { return initNotSupported(buffer, size); }
// As with single DES, no context of this family can exist, so these fail without looking at their
// arguments.
YWCL_API int ywcl_twister_destroy(void*) { return -1; }
YWCL_API int ywcl_twister_seed(void*, const void*, int) { return -1; }
YWCL_API int ywcl_twister_get(void*, void*, int) { return -1; }

YWCL_API void* ywcl_frand_init(void*, char* buffer, int size)
{
    if (forcedInitFailure("frand", buffer, size))
        return nullptr;
    FrandCtx* c = newContext<FrandCtx>();
    if (c == nullptr)
        writeReason(buffer, size, "out of memory");
    return c;
}

YWCL_API int ywcl_frand_destroy(void* ctx)
{
    std::free(ctx);
    return ctx != nullptr ? 0 : -1;
}

// Mixes the bytes into the generator shared by the whole process, so other contexts are affected
// too. The seed adds to the existing state and does not replace it: the same seed does not give a
// repeatable sequence.
YWCL_API int ywcl_frand_reseed(void* ctx, const void* seed, int length)
{
    FrandCtx* c = static_cast<FrandCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (forcedFrandFailure("reseed")) {
        setError(&c->h, 6, "generator refused the seed (test switch)");
        return -1;
    }
    if (length < 0 || (length > 0 && seed == nullptr)) {
        setError(&c->h, 5, "Invalid seed buffer");
        return -1;
    }
    if (length > 0) {
        // The quality -1 tells libgcrypt that the randomness of the bytes is unknown.
        gcry_error_t rc = gcry_random_add_bytes(seed, static_cast<size_t>(length), -1);
        if (rc != 0) {
            setError(&c->h, 6, "Seeding failed: %s", gcry_strerror(rc));
            return -1;
        }
    }
    return 0;
}

#ifndef YWCL_WITHOUT_FRAND_GET
// Can be used without a reseed, since libgcrypt gathers its own entropy. A length of 0 succeeds
// and writes nothing.
YWCL_API int ywcl_frand_get(void* ctx, void* out, int length)
{
    FrandCtx* c = static_cast<FrandCtx*>(ctx);
    if (c == nullptr)
        return -1;
    if (forcedFrandFailure("get")) {
        setError(&c->h, 6, "generator failure (test switch)");
        return -1;
    }
    if (length < 0 || (length > 0 && out == nullptr)) {
        setError(&c->h, 5, "Invalid output buffer");
        return -1;
    }
    // gcry_randomize returns no status, so there is no result to check here.
    if (length > 0)
        gcry_randomize(out, static_cast<size_t>(length), GCRY_STRONG_RANDOM);
    return 0;
}
#endif

// Scrambling is not offered: both entries fail and leave the output buffer untouched.
YWCL_API int ywcl_scramble(void*, const void*, int, void*) { return -1; }
YWCL_API int ywcl_descramble(void*, const void*, int, void*) { return -1; }
