// One-way password hashes: '4' (SHA-1 over the password and the salt's UTF-16 units, Base64),
// '6' and '7' (1000 chained HMAC-SHA-256 rounds; '7' is PBKDF2 with one block).
#include <cstring>

#include "core/FXUTF.h"
#include "crypto/YWPassword.h"
#include "crypto/YWPasswordInternal.h"
#include "crypto/Ywc.h"
#include "crypto/YwcSHA1.h"
#include "crypto/YwcSHA256.h"

namespace {

const int kRounds = 1000;
const int kDigest = 32;

bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ywlegacy::sameBytes(a.data(), b.data(), a.size());
}

} // namespace

const std::string YWPassword::base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool YWPassword::isHashPassword(const char* text)
{
    return text != nullptr && (text[0] == '4' || text[0] == '6' || text[0] == '7');
}

std::string YWPassword::base64_encode(const unsigned char* data, unsigned int length)
{
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned int group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += base64_chars[(group >> shift) & 0x3F];
    }
    if (i < length) {
        const unsigned int rest = length - i;
        const unsigned int group = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
        text += base64_chars[(group >> 18) & 0x3F];
        text += base64_chars[(group >> 12) & 0x3F];
        text += rest == 2 ? base64_chars[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

int YWPassword::hashPasswordInternal(const std::string& password, std::vector<unsigned char>& salt,
                                     std::string* out, int form)
{
    if (salt.empty() || out == nullptr) {
        processLastError("int YWPassword::hashPasswordInternal(const string&, std::vector<unsigned char>&, "
                         "std::string*, int)",
                         kInvalidArgument);
        return 0;
    }
    YwcSHA256 hash;
    hash.key = YwcBucket(password.data(), static_cast<int>(password.size()));
    YwcBucket u(salt.data(), static_cast<int>(salt.size()));
    unsigned char a[kDigest] = {};
    for (int round = 0; round < kRounds; ++round) {
        hash.reset();
        hash.addData(u.data(), u.size());
        u = hash.finish();
        for (int i = 0; i < kDigest; ++i)
            a[i] ^= u[i];
    }
    *out = std::string(1, static_cast<char>(form)) + Ywc::bin2hex(a, kDigest);
    explicit_bzero(a, sizeof(a));
    return 1;
}

int YWPassword::hashPassword(const std::string& password, const std::string& salt, std::string* out)
{
    std::vector<unsigned char> message(salt.begin(), salt.end());
    const unsigned char index[4] = {0, 0, 0, 1};
    message.insert(message.end(), index, index + 4);
    return hashPasswordInternal(password, message, out, '7');
}

int YWPassword::hashPassword(const std::string& password, std::string* salt, std::string* out)
{
    if (salt == nullptr || out == nullptr) {
        processLastError("int YWPassword::hashPassword(const string&, std::string*, std::string*)", kInvalidArgument);
        return 0;
    }
    unsigned char bytes[32];
    Ywc::getRand(bytes, sizeof(bytes));
    *salt = Ywc::bin2hex(bytes, sizeof(bytes));
    return hashPassword(password, *salt, out);
}

int YWPassword::hashPasswordV6(const std::string& password, std::string& salt, std::string* out)
{
    std::vector<unsigned char> message(salt.begin(), salt.end());
    return hashPasswordInternal(password, message, out, '6');
}

bool YWPassword::validatePassword(const std::string& clear, const std::string& stored, std::string salt)
{
    static const char kName[] = "int YWPassword::validatePassword(const string&, const string&, std::string)";
    const char form = stored.empty() ? '\0' : stored[0];
    if (form == '4' || form == '6' || form == '7') {
        if (salt.empty()) {
            processLastError(kName, kInvalidArgument);
            return false;
        }
        std::string expected;
        if (form == '4') {
            std::vector<FXUTF::UTF16> units(salt.size());
            const FXUTF::UTF8* source = reinterpret_cast<const FXUTF::UTF8*>(salt.data());
            FXUTF::UTF16* target = units.data();
            if (FXUTF::ConvertUTF8ToUTF16(&source, source + salt.size(), &target, units.data() + units.size(),
                                          FXUTF::STRICT_CONVERSION)
                    .IsError())
                return false;
            YwcSHA1 hash;
            hash.reset();
            hash.addData(clear.data(), static_cast<int>(clear.size()));
            // High byte first on every host, as the texts of the product's other programs are made.
            for (const FXUTF::UTF16* unit = units.data(); unit != target; ++unit) {
                const unsigned char pair[2] = {static_cast<unsigned char>(*unit >> 8),
                                               static_cast<unsigned char>(*unit & 0xFF)};
                hash.addData(pair, 2);
            }
            YwcBucket digest = hash.finish();
            expected = "4" + base64_encode(digest.data(), static_cast<unsigned int>(digest.size()));
        } else if (form == '6') {
            if (hashPasswordV6(clear, salt, &expected) == 0)
                return false;
        } else if (hashPassword(clear, salt, &expected) == 0) {
            return false;
        }
        return sameText(expected, stored);
    }
    unsigned long n = 0;
    if (!decrypt(stored.c_str(), static_cast<char*>(nullptr), &n))
        return false;
    ywlegacy::Wiped buffer;
    buffer.bytes.assign(n + 1, 0);
    if (!decrypt(stored.c_str(), reinterpret_cast<char*>(buffer.bytes.data()), &n))
        return false;
    return strlen(clear.c_str()) == n && ywlegacy::sameBytes(buffer.bytes.data(), clear.data(), n);
}
