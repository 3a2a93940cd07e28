/*
 * Drives one RSA context of the crypto library, made in the constructor and released in the
 * destructor. The methods hand their work to library entries and turn a nonzero status into a
 * YwException carrying the library's own text; verify returns false instead. encrypt and decrypt
 * cut their input into steps derived from the context's modulus, and encrypt also from the padding
 * flag kept beside it. A key has to be set or generated in the context before it is exported or
 * used.
 */
#include "crypto/YwcRSA.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/YwException.h"
#include "crypto/Ywcl.h"

namespace {

// The library's "output buffer too small" number; the needed size is then stored.
const int kBufferTooSmall = 4;
// A key export that keeps asking for more stops here.
const int kMaxExportAttempts = 8;
// 1,048,576 bytes; a larger size request ends the export instead of being allocated.
const int kMaxExportSize = 1 << 20;

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

// A modulus size that leaves no room for a chunk (or a library that reports none).
[[noreturn]] void modulusTooSmall(const char* function, int m)
{
    raise(function, "Failed to retrieve modulus size from RSA cipher: a modulus of " + std::to_string(m) +
                        " bytes is too small.");
}

// The export buffer may hold a private key.
class ExportBuffer {
public:
    // Owns one malloc block at a time and wipes it before every free, also when an exception
    // unwinds exportKey.
    ExportBuffer() = default;
    ~ExportBuffer() { release(); }
    unsigned char* allocate(int size)
    {
        release();
        // malloc(0) may return null, which would pass for a failed allocation.
        m_nSize = size > 0 ? size : 1;
        m_pBytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(m_nSize)));
        return m_pBytes;
    }
    void release()
    {
        if (m_pBytes != nullptr) {
            YwcWipe(m_pBytes, static_cast<size_t>(m_nSize));
            std::free(m_pBytes);
            // Null marks the block as gone, so the destructor after an explicit release does
            // nothing.
            m_pBytes = nullptr;
        }
    }

private:
    ExportBuffer(const ExportBuffer&) = delete;
    ExportBuffer& operator=(const ExportBuffer&) = delete;
    unsigned char* m_pBytes = nullptr;
    int m_nSize = 0;
};

} // namespace

YwcRSA::YwcRSA() : m_bPadding(true), m_pContext(nullptr)
{
    // Has to come first, because the library's entries are resolved only there.
    Ywcl::init();
    char reason[1024] = "";
    m_pContext = Ywcl::rsa_init(nullptr, reason, sizeof reason);
    if (m_pContext == nullptr) {
        // Ends the text even if the library filled the whole buffer.
        reason[sizeof reason - 1] = '\0';
        raise("YwcRSA", std::string("Failed to instantiate RSA cipher: ") + reason);
    }
}

YwcRSA::~YwcRSA()
{
    Ywcl::rsa_destroy(m_pContext);
}

int YwcRSA::getModSize() const
{
    int bits = 0;
    if (Ywcl::rsa_get_mod_size(m_pContext, &bits) != 0)
        raise("YwcRSA::getModSize",
              std::string("Failed to retrieve modulus size from RSA cipher: ") + Ywcl::get_last_error(m_pContext));
    // Rounds up to whole bytes: 2048 bits give 256, 1025 bits give 129.
    return bits > 0 ? (bits + 7) / 8 : 0;
}

void YwcRSA::enablePadding(bool on)
{
    if (Ywcl::rsa_enable_padding(m_pContext, on) != 0)
        raise("YwcRSA::enablePadding",
              std::string("Failed to toggle padding in RSA cipher: ") + Ywcl::get_last_error(m_pContext));
    // Changed only after the library agreed, so encrypt's chunk size keeps matching the context's
    // padding.
    m_bPadding = on;
}

void YwcRSA::setPubKey(const void* key, int length, bool der)
{
    const int rc = der ? Ywcl::rsa_set_pub_key_der(m_pContext, key, length)
                       : Ywcl::rsa_set_pub_key(m_pContext, key, length);
    if (rc != 0)
        raise("YwcRSA::setPubKey", std::string("Failed to set RSA public key: ") + Ywcl::get_last_error(m_pContext));
}

void YwcRSA::setPubKeyPEM(const char* pem)
{
    if (Ywcl::rsa_set_pub_key_pem(m_pContext, pem) != 0)
        raise("YwcRSA::setPubKeyPEM",
              std::string("Failed to set RSA public key: ") + Ywcl::get_last_error(m_pContext));
}

void YwcRSA::setPriKey(const void* key, int length, bool der)
{
    const int rc = der ? Ywcl::rsa_set_pri_key_der(m_pContext, key, length)
                       : Ywcl::rsa_set_pri_key(m_pContext, key, length);
    if (rc != 0)
        raise("YwcRSA::setPriKey", std::string("Failed to set RSA private key: ") + Ywcl::get_last_error(m_pContext));
}

void YwcRSA::setPriKeyPEM(const char* pem, const char* passPhrase)
{
    if (Ywcl::rsa_set_pri_key_pem(m_pContext, pem, passPhrase) != 0)
        raise("YwcRSA::setPriKeyPEM",
              std::string("Failed to set RSA private key: ") + Ywcl::get_last_error(m_pContext));
}

YwcBucket YwcRSA::getPubKey(bool der)
{
    return exportKey(false, der);
}

YwcBucket YwcRSA::getPriKey(bool der)
{
    return exportKey(true, der);
}

// Starts with 1024 bytes; a "too small" answer is retried with the size the library stored,
// a bounded number of times and up to a bounded size.
YwcBucket YwcRSA::exportKey(bool pri, bool der)
{
    const char* function = pri ? "YwcRSA::getPriKey" : "YwcRSA::getPubKey";
    const std::string failed = pri ? "Failed to retrieve RSA private key from RSA cipher: "
                                   : "Failed to retrieve RSA public key from RSA cipher: ";
    // The four exports share one signature, so a single loop serves them all.
    YwclEntry<ywcl_fn::Export>& entry = pri ? (der ? Ywcl::rsa_get_pri_key_der : Ywcl::rsa_get_pri_key)
                                            : (der ? Ywcl::rsa_get_pub_key_der : Ywcl::rsa_get_pub_key);
    ExportBuffer buffer;
    int size = 1024;
    for (int attempt = 1;; ++attempt) {
        unsigned char* bytes = buffer.allocate(size);
        if (bytes == nullptr)
            raise(function, pri ? "Failed to allocate memory for private key."
                                : "Failed to allocate memory for public key.");
        // The entry overwrites size with the length written or the length needed, so the offered
        // size is kept for the range check.
        const int asked = size;
        if (entry(m_pContext, bytes, &size) == 0) {
            // A longer length would make the copy below read past the buffer.
            if (size < 0 || size > asked)
                raise(function, failed + "the key length reported is out of range.");
            return YwcBucket(bytes, size);
        }
        const int number = Ywcl::get_last_errno(m_pContext);
        const std::string reason = Ywcl::get_last_error(m_pContext);
        buffer.release();
        // If 1024 bytes are too few and the library stores 1700, the next round allocates 1700.
        // Any other error number, an eighth failure or a size outside 1 to kMaxExportSize raises
        // the library's text.
        if (number != kBufferTooSmall || attempt >= kMaxExportAttempts || size <= 0 || size > kMaxExportSize)
            raise(function, failed + reason);
    }
}

void YwcRSA::genKeyPair(int bits)
{
    if (Ywcl::rsa_gen_key_pair(m_pContext, bits) != 0)
        raise("YwcRSA::genKeyPair",
              std::string("Failed to generate RSA key pair: ") + Ywcl::get_last_error(m_pContext));
}

void YwcRSA::genKeyPair(int bits, YwcBucket& pub, YwcBucket& pri, bool der)
{
    // Both exports read this one context, so the two buckets hold a matching pair. Its destructor
    // releases the context even if a step throws.
    YwcRSA rsa;
    rsa.genKeyPair(bits);
    pub = rsa.getPubKey(der);
    pri = rsa.getPriKey(der);
}

// With a 256-byte modulus and padding on, a chunk holds at most 256 - 11 = 245 bytes: 600 bytes go
// in as 245, 245 and 110 and come out as three blocks, 768 bytes.
int YwcRSA::encrypt(const void* in, void* out, int length)
{
    const int m = getModSize();
    // Chunking needs a modulus with room for data beside the padding.
    const int overhead = m_bPadding ? 11 : 0;
    // With padding on, a modulus of 11 bytes would make the chunk size 0 and the loop would never
    // advance.
    if (m <= (m_bPadding ? 11 : 1))
        modulusTooSmall("YwcRSA::encrypt", m);
    // Comes after the modulus check, so an unusable modulus is reported even for empty input.
    if (length <= 0)
        return 0;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    const int most = m - overhead;
    int total = 0;
    for (int left = length; left > 0;) {
        const int chunk = left < most ? left : most;
        int written = 0;
        if (Ywcl::rsa_encrypt(m_pContext, src, chunk, dst, &written) != 0)
            raise("YwcRSA::encrypt",
                  std::string("Failed to encrypt one data block with RSA: ") + Ywcl::get_last_error(m_pContext));
        src += chunk;
        // out has no length parameter, so the caller must size it from getModSize() and the number
        // of chunks.
        dst += written;
        total += written;
        left -= chunk;
    }
    return total;
}

int YwcRSA::decrypt(const void* in, void* out, int length)
{
    const int m = getModSize();
    // Also keeps a zero divisor out of the remainder below.
    if (m <= 0)
        modulusTooSmall("YwcRSA::decrypt", m);
    // With a 256-byte modulus, 768 bytes are three blocks, while 700 bytes are refused before
    // anything is written.
    if (length % m != 0)
        raise("YwcRSA::decrypt", "Cannot decrypt RSA ciphertext: data length is not multiple of the modulus.");
    if (length <= 0)
        return 0;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    int total = 0;
    for (int left = length; left > 0; left -= m) {
        int written = 0;
        if (Ywcl::rsa_decrypt(m_pContext, src, m, dst, &written) != 0)
            raise("YwcRSA::decrypt",
                  std::string("Failed to decrypt one data block with RSA: ") + Ywcl::get_last_error(m_pContext));
        src += m;
        // A padded block yields fewer bytes than it takes in, so dst moves by the clear length and
        // the pieces join without gaps: 768 bytes in can give 245 + 245 + 110 = 600 out.
        dst += written;
        total += written;
    }
    return total;
}

void YwcRSA::sign(const void* data, int length, void* signature, int signatureLength)
{
    // The signature goes straight into the caller's buffer, whose size is passed along for the
    // library to judge.
    if (Ywcl::rsa_sign(m_pContext, data, length, signature, signatureLength) != 0)
        raise("YwcRSA::sign", Ywcl::get_last_error(m_pContext));
}

bool YwcRSA::verify(const void* data, int length, const void* signature, int signatureLength)
{
    // Only status 0 counts as a match, so the caller cannot tell a wrong signature from a failed
    // call.
    return Ywcl::rsa_verify(m_pContext, data, length, signature, signatureLength) == 0;
}
