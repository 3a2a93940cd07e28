#include "crypto/YWPassword.h"

#include <cstring>
#include <mutex>

#include "registry/YWPlatformInfo.h"

namespace {
const size_t kMaxClear = 511;
const size_t kMaxText = 2048;
// The built-in form-3 key text; it never changes, so form-3 texts stay readable everywhere.
const char kBuiltInForm3KeyText[] = "{9e2d9a74-60c9-4f52-aea1-6787b53f0f23}";

// Zeroes a working buffer of clear or key bytes when it goes out of scope.
struct Wipe {
    void* data;
    size_t size;
    ~Wipe() { explicit_bzero(data, size); }
};
} // namespace

YWPassword::YWPassword() : YWPassword(nullptr) {}

YWPassword::YWPassword(int t) : YWPassword(nullptr)
{
    tag = t;
}

YWPassword::YWPassword(EvEvent* e)
    : encPwd(), encPwdLen(0), pwdSize(0), lastError(0), encryptVersion('2'), tag(0), event(e)
{
}

YWPassword::~YWPassword()
{
    explicit_bzero(encPwd, sizeof(encPwd));
    if (!keyText.empty())
        explicit_bzero(&keyText[0], keyText.size());
}

bool YWPassword::setEncryptVersion(unsigned long long)
{
    processLastError("setEncryptVersion", kInvalidArgument);
    return false;
}

void YWPassword::processLastError(const char*, unsigned long long code)
{
    // The failure event joins here with the event client; until then the code is recorded.
    lastError = code;
}

bool YWPassword::isV8Password(const char* text)
{
    return text != nullptr && text[0] == '8';
}

bool YWPassword::isV8EncryptionEnabled()
{
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] {
        YWPlatformInfo reader(0, 0);
        int number = 0;
        enabled = reader.getRegInt("Orvanta", "CryptUseV8Encryption", &number) && number != 0;
    });
    return enabled;
}

const std::string& YWPassword::form3KeyText()
{
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] {
        YWPlatformInfo reader(0, 0);
        if (!reader.getRegStringFromAbsPath("Orvanta", "sCryptForm3KeyText", &text) || text.empty())
            text = kBuiltInForm3KeyText;
    });
    return text;
}

void YWPassword::emptyHeld()
{
    explicit_bzero(encPwd, sizeof(encPwd));
    encPwdLen = 0;
    pwdSize = 0;
}

void YWPassword::hold(const char* text, size_t length)
{
    explicit_bzero(encPwd, sizeof(encPwd));
    memcpy(encPwd, text, length);
    encPwdLen = length;
}

bool YWPassword::encryptStrong(const char* clear, char* out, unsigned long* length, const char* key)
{
    static const char kName[] = "encryptStrong";
    size_t n = clear != nullptr ? strnlen(clear, kMaxClear + 1) : 0;
    if (clear == nullptr || n > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    unsigned long capacity = length != nullptr ? *length : 0;
    if (length != nullptr)
        *length = 0;
    encPwd[0] = '3';
    encryptVersion = '3';
    std::string hex;
    if (!protect(reinterpret_cast<const unsigned char*>(clear), n, key != nullptr ? std::string(key) : form3KeyText(),
                 hex) ||
        hex.size() + 1 > kMaxText) {
        emptyHeld();
        processLastError(kName, kEncryptionFailed);
        return false;
    }
    std::string text = "3" + hex;
    hold(text.c_str(), text.size());
    pwdSize = n;
    if (length != nullptr)
        *length = text.size();
    if (out == nullptr)
        return true;
    if (text.size() > capacity) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool YWPassword::encrypt(const char* clear)
{
    return encryptStrong(clear, nullptr, nullptr, nullptr);
}

bool YWPassword::encrypt(const char* clear, char* out, unsigned long* length)
{
    if (length == nullptr) {
        processLastError("encryptStrong", kInvalidArgument);
        return false;
    }
    return encryptStrong(clear, out, length, nullptr);
}

bool YWPassword::encryptV8(const char* clear, char* out, unsigned long* length)
{
    // Form '8' needs the machine key; until it is here, form '3' stands in for it.
    return encrypt(clear, out, length);
}

bool YWPassword::decryption(char* out, unsigned long* length)
{
    static const char kName[] = "decryption";
    if (length == nullptr || pwdSize > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    unsigned long capacity = *length;
    *length = 0;
    if (encPwdLen == 1 && (encPwd[0] == '3' || encPwd[0] == '8')) {
        if (capacity != 0 && out != nullptr)
            out[0] = '\0';
        return true;
    }
    if (encPwd[0] != '3') {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    if (keyText.empty())
        keyText = form3KeyText();
    unsigned char clear[kMaxClear + 1];
    Wipe wipe{clear, sizeof(clear)};
    size_t n = 0;
    if (!unprotect(encPwd + 1, keyText, clear, kMaxClear, n)) {
        processLastError(kName, kInternalError);
        return false;
    }
    clear[n] = 0;
    size_t m = strlen(reinterpret_cast<const char*>(clear));
    *length = m;
    if (out == nullptr)
        return true;
    if (m > capacity) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    memcpy(out, clear, m + 1);
    return true;
}

bool YWPassword::decrypt(const char* enc, char* out, unsigned long* length)
{
    size_t n = enc != nullptr ? strnlen(enc, kMaxText + 1) : 0;
    if (enc == nullptr || length == nullptr || n > kMaxText) {
        processLastError("decrypt", kInvalidArgument);
        return false;
    }
    hold(enc, n);
    if (!decryption(out, length)) {
        emptyHeld();
        return false;
    }
    pwdSize = *length;
    return true;
}

bool YWPassword::putEncPwd(const char* enc)
{
    static const char kName[] = "putEncPwd";
    if (enc == nullptr || strnlen(enc, kMaxText + 1) > kMaxText) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    if (strchr("1238", enc[0]) == nullptr || enc[0] == '\0') {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    char clear[kMaxClear + 1];
    Wipe wipe{clear, sizeof(clear)};
    unsigned long length = kMaxClear;
    if (!decrypt(enc, clear, &length)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    return true;
}

bool YWPassword::getEncPwd(char* out, unsigned long* length, unsigned long version)
{
    static const char kName[] = "getEncPwd";
    if (length == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    unsigned long capacity = *length;
    *length = 0;
    const char form = static_cast<char>((version >> 24) & 0xFF);
    bool known = (version & 0x00FFFFFFul) == 0 && (version >> 32) == 0 && strchr("12358", form) != nullptr && form != 0;
    if (!known) {
        *length = encPwdLen;
        if (out == nullptr)
            return true;
        if (encPwdLen > capacity) {
            processLastError(kName, kInvalidArgument);
            return false;
        }
        memcpy(out, encPwd, encPwdLen);
        out[encPwdLen] = '\0';
        return true;
    }
    if (form == '5') {
        processLastError(kName, kInternalError);
        return false;
    }
    // Re-protect the held password; the held text comes back whatever happens.
    char saved[sizeof(encPwd)];
    Wipe wipeSaved{saved, sizeof(saved)};
    memcpy(saved, encPwd, sizeof(saved));
    unsigned long long savedLength = encPwdLen;
    char clear[kMaxClear + 1];
    Wipe wipeClear{clear, sizeof(clear)};
    unsigned long clearLength = kMaxClear;
    char text[kMaxText + 1];
    unsigned long textLength = kMaxText;
    bool ok = decryption(clear, &clearLength) &&
              (form == '8' ? encryptV8(clear, text, &textLength) : encrypt(clear, text, &textLength));
    memcpy(encPwd, saved, sizeof(encPwd));
    encPwdLen = savedLength;
    if (!ok)
        return false;
    *length = textLength;
    if (out == nullptr)
        return true;
    if (textLength > capacity) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    memcpy(out, text, textLength + 1);
    return true;
}

unsigned long YWPassword::getEncPwdSize(unsigned long version)
{
    unsigned long n = 0;
    return getEncPwd(nullptr, &n, version) ? n : 0;
}

bool YWPassword::ConvertToV3(const char* enc, char* out, unsigned long* length)
{
    char clear[kMaxClear + 1];
    Wipe wipe{clear, sizeof(clear)};
    unsigned long n = kMaxClear;
    return decrypt(enc, clear, &n) && encrypt(clear, out, length);
}

bool YWPassword::ConvertToV8(const char* enc, char* out, unsigned long* length)
{
    char clear[kMaxClear + 1];
    Wipe wipe{clear, sizeof(clear)};
    unsigned long n = kMaxClear;
    return decrypt(enc, clear, &n) && encryptV8(clear, out, length);
}
