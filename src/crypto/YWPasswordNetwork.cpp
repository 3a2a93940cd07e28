// The network form: the legacy cipher over the password's hex text under the shift of a key
// both ends hold, without form character or header.
#include <cstdio>
#include <cstring>

#include "crypto/YWPassword.h"
#include "crypto/YWPasswordInternal.h"

namespace {

const size_t kMaxClear = 511;
const size_t kMaxNetworkText = 1023;

} // namespace

bool YWPassword::networkEncrypt(const char* clear, char* out, unsigned long* length, unsigned long long key)
{
    static const char kName[] = "networkEncrypt";
    const size_t n = clear != nullptr ? strnlen(clear, kMaxClear + 1) : 0;
    if (clear == nullptr || length == nullptr || n > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    if (!validateEncryptKey(key))
        return false;
    if (((key >> 24) & 0xFF) != '1') {
        processLastError(kName, kInternalError);
        return false;
    }
    std::string hex = ywlegacy::hexUpper(reinterpret_cast<const unsigned char*>(clear), n);
    std::string text = ywlegacy::encipher(hex, static_cast<int>(key & 0xFF));
    ywlegacy::wipe(hex);
    const bool ok = deliver(kName, text.data(), text.size(), out, length, capacity);
    ywlegacy::wipe(text);
    return ok;
}

bool YWPassword::networkDecrypt(const char* text, char* out, unsigned long* length, unsigned long long key)
{
    static const char kName[] = "networkDecrypt";
    if (text == nullptr || length == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    if (!validateEncryptKey(key))
        return false;
    const size_t n = strnlen(text, kMaxNetworkText + 1);
    if (n > kMaxNetworkText) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    ywlegacy::Wiped clear;
    if (!ywlegacy::readBody(text, n, static_cast<int>(key & 0xFF), clear.bytes)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    return deliver(kName, clear.bytes.data(), ywlegacy::untilZero(clear.bytes), out, length, capacity);
}

bool YWPassword::putNetworkEncPwd(const char* text, unsigned long long key)
{
    char clear[kMaxClear + 1];
    unsigned long length = kMaxClear;
    const bool ok = networkDecrypt(text, clear, &length, key);
    explicit_bzero(clear, sizeof(clear));
    if (!ok)
        return false;
    char shift[3];
    snprintf(shift, sizeof(shift), "%02X", static_cast<unsigned int>(key & 0xFF));
    std::string stored(1, static_cast<char>((key >> 24) & 0xFF));
    stored += ywlegacy::encipher(shift, 0);
    stored += text;
    hold(stored.data(), stored.size());
    pwdSize = length;
    ywlegacy::wipe(stored);
    return true;
}

bool YWPassword::getNetworkEncPwd(char* out, unsigned long* length, unsigned long long* key)
{
    static const char kName[] = "getNetworkEncPwd";
    if (length == nullptr || key == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    const char form = encPwd[0];
    if (form != '1' && form != '2') {
        processLastError(kName, kInternalError);
        return false;
    }
    long value = 0;
    if (encPwdLen < 3 || !ywlegacy::readHeaderValue(encPwd + 1, value)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    *key = static_cast<unsigned long long>(static_cast<unsigned char>(form)) << 24 |
           (static_cast<unsigned long long>(value) & 0xFF);
    const size_t n = encPwdLen - 3;
    *length = n;
    if (out != nullptr) {
        if (n > capacity) {
            processLastError(kName, kInvalidArgument);
            return false;
        }
        memcpy(out, encPwd + 3, n);
    }
    return true;
}
