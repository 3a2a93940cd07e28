/*
 * Runs CBC over 8-byte Blowfish blocks through the outside library, padding a short tail with
 * zeros. The raw-pointer methods let checkMode refuse bad arguments, then hand m_iv to the library
 * as the chaining value, so successive calls continue one message until setIV starts another. Key
 * and IV must both be set first. The bucket overloads size the output and forward. The clear
 * length is not recorded in the output, so a caller who needs it must keep it.
 */
#include "crypto/YwcBlowfish.h"

#include <cstring>
#include <string>

#include "core/YwException.h"

namespace {

const YwcCipherFamily kYwcBlowfishFamily = {
    Ywcl::blowfish_init, Ywcl::blowfish_destroy, Ywcl::blowfish_set_key, Ywcl::blowfish_ecb_encrypt,
    Ywcl::blowfish_ecb_decrypt, "YwcBlowfish::setKey", "YwcBlowfish::encBlock", "YwcBlowfish::decBlock", "YwcBlowfish", "Blowfish",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcBlowfish, 2, 8, kYwcBlowfishFamily)

namespace {

[[noreturn]] void raise(const char* function, const std::string& message)
{
    throw YwException(function, message, __FILE__, __LINE__, -1);
}

} // namespace

// For 13 bytes, whole is 8 and the other 5 are padded to a second block, so 16 is returned; out
// needs room for the length rounded up to 8.
int YwcBlowfish::encCBC61(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlowfish::encCBC61", "Cannot encrypt data: They key must be preset.", nullptr,
        "Cannot encrypt data: They IV must be preset.", nullptr, nullptr,
        "Cannot encrypt data: NULL output buffer pointer."};
    const char* const kFunction = kRefusals.function;
    if (!checkMode(kRefusals, in, out, length, 8))
        return 0;
    const unsigned char* src = static_cast<const unsigned char*>(in);
    unsigned char* dst = static_cast<unsigned char*>(out);
    const int whole = length & ~7;
    unsigned char* iv = m_iv.data();
    if (whole > 0 && Ywcl::blowfish_cbc_encrypt(m_pContext, src, whole, dst, iv) != 0)
        raise(kFunction, std::string("Failed to perform CBC encryption using Blowfish: ") +
                             Ywcl::get_last_error(m_pContext));
    if (whole == length)
        return length;
    // The tail is padded in a local block because the library takes whole blocks and would read
    // past the end of in. The same iv pointer chains it to the blocks before it.
    unsigned char last[8] = {0};
    std::memcpy(last, src + whole, static_cast<size_t>(length - whole));
    const int rc = Ywcl::blowfish_cbc_encrypt(m_pContext, last, 8, dst + whole, iv);
    std::memset(last, 0, sizeof last);
    if (rc != 0)
        raise(kFunction, std::string("Failed to perform CBC encryption using Blowfish: ") +
                             Ywcl::get_last_error(m_pContext));
    return whole + 8;
}

int YwcBlowfish::decCBC61(const void* in, void* out, int length)
{
    static const ModeRefusals kRefusals = {
        "YwcBlowfish::decCBC61", "Cannot decrypt data: They key must be preset.", nullptr,
        "Cannot decrypt data: They IV must be preset.", nullptr,
        "Cannot decrypt data: Encrypted data must be provided in 8-byte blocks.",
        "Cannot decrypt data: NULL output buffer pointer."};
    const char* const kFunction = kRefusals.function;
    if (!checkMode(kRefusals, in, out, length, 8))
        return 0;
    if (Ywcl::blowfish_cbc_decrypt(m_pContext, in, length, out, m_iv.data()) != 0)
        raise(kFunction, std::string("Failed to perform CBC decryption using Blowfish: ") +
                             Ywcl::get_last_error(m_pContext));
    return length;
}

YwcBucket YwcBlowfish::encCBC61(const YwcBucket& in)
{
    const int n = in.size();
    // 13 gives (12 / 8 + 1) * 8 = 16, and 16 stays 16. Empty input is handled apart, as -1 / 8 is
    // 0 and would ask for a block.
    YwcBucket out(n <= 0 ? 0 : ((n - 1) / 8 + 1) * 8);
    out.resize(encCBC61(in.data(), out.data(), n));
    return out;
}

YwcBucket YwcBlowfish::decCBC61(const YwcBucket& in)
{
    // Keeps the full size: zero padding added by encCBC61 stays at the end.
    YwcBucket out(in.size());
    decCBC61(in.data(), out.data(), in.size());
    return out;
}
