/*
 * Keeps one stored password text in a fixed buffer and writes, reads, converts and compares it in
 * its several forms, the first character of the text choosing the path. Writers build the complete
 * text, make it the held one and only then copy it out; readers that are given a text first make
 * it the held one and then decrypt what is held. Those steps share the held text and its length,
 * the clear length, the form-3 key text and the last failure code, so a call that takes a stored
 * or clear password usually replaces what the object held before. Conversions and comparisons are
 * built from these same writers and readers. Clear passwords and keys pass through working buffers
 * that are zeroed on leaving their scope.
 */
#include "crypto/YWPassword.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "core/YwException.h"
#include "crypto/YWPasswordInternal.h"
#include "crypto/YwHostNamePacking.h"
#include "crypto/YwcKeySettings.h"
#include "events/EvEvent.h"

using ywlegacy::Wiped;

namespace {

// Longest clear password, without the NUL; working buffers have one element more. Length checks
// call strnlen with kMaxClear + 1, so a result of 512 proves a text too long without scanning the
// rest of it.
const size_t kMaxClear = 511;
// Longest stored text, without the NUL. It must stay one below the size of encPwd (2049), because
// hold copies without a check of its own and readers rely on a NUL after the text.
const size_t kMaxText = 2048;
// Room for the form-5 key, whose actual length getV5EncKey reports separately; the same buffer
// also takes the 32-byte form-8 key.
const size_t kV5KeyRoom = 2048;

// Zeroes a working buffer of clear or key bytes when it goes out of scope.
struct Wipe {
    // Start of the caller's array, which is not owned. Declare the guard right after that array
    // and in the same scope, so that it runs on each early return and on a throw.
    void* data;
    size_t size;
    ~Wipe() { explicit_bzero(data, size); }
};

// 1 when enc holds the held password, 0 when not, -1 when either does not read.
template <typename C>
int compareClear(YWPassword& held, const char* enc)
{
    // A second holder reads enc, so the text in held is not replaced by the comparison. It has no
    // event client, so failures on enc raise no event here.
    YWPassword other;
    C a[kMaxClear + 1];
    C b[kMaxClear + 1];
    Wipe wipeA{a, sizeof(a)};
    Wipe wipeB{b, sizeof(b)};
    unsigned long n = kMaxClear;
    unsigned long m = kMaxClear;
    // The type of the buffers selects the narrow or the wide overloads. The two-argument decrypt
    // reads what held already contains, while the three-argument one first stores enc in other.
    if (!other.decrypt(enc, a, &n) || !held.decrypt(b, &m))
        return -1;
    // Lengths are compared first, so the byte comparison covers two texts of the same size; n
    // counts characters, hence the factor sizeof(C) for wide ones.
    return n == m && ywlegacy::sameBytes(a, b, n * sizeof(C)) ? 1 : 0;
}

} // namespace

YWPassword::YWPassword() : YWPassword(static_cast<EvEvent*>(nullptr)) {}

// A delegating constructor can't initialize members as well, so the tag is set in the body.
YWPassword::YWPassword(int t) : YWPassword(static_cast<EvEvent*>(nullptr))
{
    tag = t;
}

// A new holder has length 0, which differs from holding the empty password (length 1, the form
// character alone): reading it fails with kInternalError because no form matches.
YWPassword::YWPassword(EvEvent* e)
    : encPwd(), encPwdLen(0), pwdSize(0), lastError(0), encryptVersion('2'), tag(0), event(e)
{
}

YWPassword::~YWPassword()
{
    // explicit_bzero is used because a plain memset on an object about to die may be removed as a
    // dead store. The key text is wiped too, since a string's destructor only releases its memory.
    explicit_bzero(encPwd, sizeof(encPwd));
    ywlegacy::wipe(keyText);
}

bool YWPassword::setEncryptVersion(unsigned long long)
{
    processLastError("setEncryptVersion", kInvalidArgument);
    return false;
}

// The code is stored before the event check, so getLastError works without an event client. When
// nested operations fail in turn, the last one to report decides the code the caller sees.
void YWPassword::processLastError(const char* name, unsigned long long code)
{
    lastError = code;
    if (event == nullptr || !event->getReady())
        return;
    event->addArgument("YWPassword::", EvEvent::ArgText);
    event->addArgument(name, EvEvent::ArgText);
    // The failure codes fit in an int: 0x14000003 is 335544323.
    event->MinorEvent(static_cast<int>(code), 0, 0);
}

// Looks at the first character alone; the rest of the text is not checked.
bool YWPassword::isV8Password(const char* text)
{
    return text != nullptr && text[0] == '8';
}

// Sets *length to the full size before any check, so a caller with a null or too small buffer
// learns how much room is needed. With m = 600 and capacity 511 it returns false, leaves out
// untouched and reports 600.
bool YWPassword::deliver(const char* name, const void* text, size_t m, char* out, unsigned long* length,
                         unsigned long capacity)
{
    *length = m;
    if (out == nullptr)
        return true;
    if (m > capacity) {
        processLastError(name, kInvalidArgument);
        return false;
    }
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (m != 0)
        memcpy(out, text, m);
    // Writes element m, which may equal capacity; this is why buffers need capacity + 1 elements.
    out[m] = '\0';
    return true;
}

bool YWPassword::acceptStored(const char* name, const char* enc, const char* forms, unsigned long long formCode)
{
    if (enc == nullptr || strnlen(enc, kMaxText + 1) > kMaxText) {
        processLastError(name, kInvalidArgument);
        return false;
    }
    // The test for an empty text has to come first: strchr also finds the terminating NUL of
    // forms, so an empty text would otherwise count as a known form.
    if (enc[0] == '\0' || strchr(forms, enc[0]) == nullptr) {
        processLastError(name, formCode);
        return false;
    }
    return true;
}

// Leaves lastError, encryptVersion and keyText alone, so the reason for a failure can still be
// read afterwards.
void YWPassword::emptyHeld()
{
    explicit_bzero(encPwd, sizeof(encPwd));
    encPwdLen = 0;
    pwdSize = 0;
}

// The caller must keep length at 2048 or less. Zeroing the whole buffer before the copy removes
// the tail of a longer earlier text and supplies the NUL that unwrapHex and getEncPwd depend on.
void YWPassword::hold(const char* text, size_t length)
{
    char copy[sizeof(encPwd)];
    Wipe wipe{copy, sizeof(copy)};
    // text may point into encPwd itself.
    memcpy(copy, text, length);
    explicit_bzero(encPwd, sizeof(encPwd));
    memcpy(encPwd, copy, length);
    encPwdLen = length;
}

// ---- Writing

bool YWPassword::encryption(const char* clear)
{
    static const char kName[] = "encryption";
    const size_t n = clear != nullptr ? strnlen(clear, kMaxClear + 1) : 0;
    if (clear == nullptr || n > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    encryptVersion = '1';
    encPwd[0] = '1';
    // The empty password is stored as the form character alone, which both decryption overloads
    // recognize by its length of 1.
    if (n == 0) {
        hold("1", 1);
        pwdSize = 0;
        return true;
    }
    std::string hex = ywlegacy::hexUpper(reinterpret_cast<const unsigned char*>(clear), n);
    // Each call draws a new shift, so the same password can give different texts; stored texts
    // must be compared by decrypting them.
    const int shift = static_cast<int>(ywlegacy::draw() % ywlegacy::kSymbols);
    char header[3];
    snprintf(header, sizeof(header), "%02X", shift);
    // The header carries the shift as two hexadecimal digits, 10 becoming "0A". It is enciphered
    // with the fixed shift 0 so that a reader can recover it before knowing the shift of the body.
    std::string text = "1" + ywlegacy::encipher(header, 0);
    std::string body = ywlegacy::encipher(hex, shift);
    text += body;
    hold(text.data(), text.size());
    pwdSize = n;
    // The strings live on the heap, outside the reach of Wipe, so they are wiped by hand.
    ywlegacy::wipe(hex);
    ywlegacy::wipe(body);
    ywlegacy::wipe(text);
    return true;
}

// Chooses the key by form, wraps the clear bytes, holds the result and then delivers it. Bad
// arguments leave the held text alone, but any later failure up to the size check empties it, so
// no half-changed text remains under the new form character.
bool YWPassword::encryptWrapped(char form, const char* name, const char* clear, char* out, unsigned long* length,
                                const char* givenKeyText)
{
    const size_t n = clear != nullptr ? strnlen(clear, kMaxClear + 1) : 0;
    if (clear == nullptr || length == nullptr || n > kMaxClear) {
        processLastError(name, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    encPwd[0] = form;
    encryptVersion = static_cast<unsigned char>(form);
    std::string text;
    try {
        unsigned char key[kV5KeyRoom];
        Wipe wipeKey{key, sizeof(key)};
        const void* material = nullptr;
        size_t materialLength = 0;
        if (form == '3') {
            // A given key text serves this call only and is not stored in keyText.
            if (givenKeyText == nullptr) {
                const std::string& builtIn = YwcKeySettings::form3KeyText();
                text = form + ywwrap::wrapHex(reinterpret_cast<const unsigned char*>(clear), n, builtIn.data(),
                                              builtIn.size());
            } else {
                text = form + ywwrap::wrapHex(reinterpret_cast<const unsigned char*>(clear), n, givenKeyText,
                                              strlen(givenKeyText));
            }
        } else {
            if (form == '5') {
                int keyLength = 0;
                if (!getV5EncKey(key, &keyLength)) {
                    emptyHeld();
                    return false;
                }
                materialLength = static_cast<size_t>(keyLength);
            } else {
                // Writing passes true for create, whereas readHeld passes false: a key made at
                // reading time could not open a text wrapped earlier.
                if (!getV8EncKey(key, true)) {
                    emptyHeld();
                    return false;
                }
                materialLength = 32;
            }
            material = key;
            text = form + ywwrap::wrapHex(reinterpret_cast<const unsigned char*>(clear), n, material, materialLength);
        }
    } catch (const YwException&) {
        ywlegacy::wipe(text);
        emptyHeld();
        processLastError(name, kEncryptionFailed);
        return false;
    }
    const size_t L = text.size();
    // hold has no bound of its own, so a text that would not fit encPwd must be stopped here.
    if (L > kMaxText) {
        ywlegacy::wipe(text);
        emptyHeld();
        processLastError(name, kEncryptionFailed);
        return false;
    }
    hold(text.data(), L);
    pwdSize = n;
    // The text is already held at this point. If the caller's buffer is too small the call returns
    // false, yet the holder keeps the new text and *length gives its size.
    return deliver(name, text.data(), L, out, length, capacity);
}

bool YWPassword::encryptStrong(const char* clear, char* out, unsigned long* length, const char* givenKeyText)
{
    return encryptWrapped('3', "encryptStrong", clear, out, length, givenKeyText);
}

bool YWPassword::encrypt(const char* clear)
{
    // A capacity of 0 is enough because a null out makes deliver return before it compares sizes.
    unsigned long length = 0;
    return encryptStrong(clear, nullptr, &length, nullptr);
}

bool YWPassword::encrypt(const char* clear, char* out, unsigned long* length)
{
    return encryptStrong(clear, out, length, nullptr);
}

bool YWPassword::encryptV5(const char* clear, char* out, unsigned long* length)
{
    return encryptWrapped('5', "encryptV5", clear, out, length, nullptr);
}

bool YWPassword::encryptV8(const char* clear, char* out, unsigned long* length)
{
    // With the switch off the result begins with '3', so callers must go by the text's first
    // character rather than by the method they called.
    if (!isV8EncryptionEnabled())
        return encryptStrong(clear, out, length, nullptr);
    return encryptWrapped('8', "encryptV8", clear, out, length, nullptr);
}

// ---- Reading

bool YWPassword::readHeld(const char* name, std::vector<unsigned char>& clear, bool& legacy)
{
    const char form = encPwd[0];
    legacy = form == '1';
    if (form == '1') {
        int shift = 0;
        // Three characters are the minimum: the form character and the two of the enciphered
        // header. The body starts at offset 3 and is read with the shift the header gave.
        if (encPwdLen < 3 || !ywlegacy::readHeader(encPwd + 1, shift) ||
            !ywlegacy::readBody(encPwd + 3, encPwdLen - 3, shift, clear)) {
            processLastError(name, kDecryptionFailed);
            return false;
        }
        clear.resize(ywlegacy::untilZero(clear));
        return true;
    }
    // Form '2' is refused here as well, since its bytes are UTF-16 units; both decryption
    // overloads handle it before calling this.
    if (form != '3' && form != '5' && form != '8') {
        processLastError(name, kInternalError);
        return false;
    }
    try {
        if (form == '3') {
            // The key text is fetched on the first form-3 read and then kept, unless decrypt with
            // a key text has already set one.
            if (keyText.empty())
                keyText = YwcKeySettings::form3KeyText();
            ywwrap::unwrapHex(encPwd + 1, keyText.data(), keyText.size(), clear);
        } else {
            unsigned char key[kV5KeyRoom];
            Wipe wipeKey{key, sizeof(key)};
            size_t keyLength = 32;
            if (form == '5') {
                int length = 0;
                if (!getV5EncKey(key, &length))
                    return false;
                keyLength = static_cast<size_t>(length);
            } else if (!getV8EncKey(key, false)) {
                return false;
            }
            ywwrap::unwrapHex(encPwd + 1, key, keyLength, clear);
        }
    } catch (const YwException&) {
        processLastError(name, kInternalError);
        return false;
    }
    const size_t m = ywlegacy::untilZero(clear);
    // Handing back the first 511 bytes of a longer password would report a wrong one as read.
    if (m > kMaxClear) {
        processLastError(name, kInternalError);
        return false;
    }
    clear.resize(m);
    return true;
}

// Reads the held text without changing it. *length becomes 0 at once, so a failed read reports 0,
// except when the buffer is too small: then it reports the length needed.
bool YWPassword::decryption(char* out, unsigned long* length)
{
    static const char kName[] = "decryption";
    if (length == nullptr || pwdSize > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    // One character means a form character with no body, the empty password. With capacity 0
    // nothing is written to out.
    if (encPwdLen == 1) {
        if (capacity != 0 && out != nullptr)
            out[0] = '\0';
        return true;
    }
    Wiped clear;
    // A form-2 password takes the locale's multibyte form here, so a narrow read depends on the
    // process locale while the wide overload does not.
    if (encPwd[0] == '2') {
        char buffer[kMaxClear + 1];
        Wipe wipe{buffer, sizeof(buffer)};
        if (!decryption_v2pass(buffer))
            return false;
        clear.bytes.assign(buffer, buffer + strlen(buffer));
    } else {
        bool legacy = false;
        if (!readHeld(kName, clear.bytes, legacy))
            return false;
    }
    return deliver(kName, clear.bytes.data(), clear.bytes.size(), out, length, capacity);
}

bool YWPassword::decryption(wchar_t* out, unsigned long* length)
{
    static const char kName[] = "decryption";
    if (length == nullptr || pwdSize > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    if (encPwdLen == 1) {
        if (capacity != 0 && out != nullptr)
            out[0] = L'\0';
        return true;
    }
    wchar_t wide[kMaxClear + 1];
    Wipe wipeWide{wide, sizeof(wide)};
    // Filling with zeros first lets the copy loops below stop without writing a terminator; wcslen
    // then finds the end.
    wmemset(wide, L'\0', kMaxClear + 1);
    Wiped clear;
    if (encPwd[0] == '2') {
        int shift = 0;
        if (encPwdLen < 3 || !ywlegacy::readHeader(encPwd + 1, shift) ||
            !ywlegacy::readBody(encPwd + 3, encPwdLen - 3, shift, clear.bytes)) {
            processLastError(kName, kDecryptionFailed);
            return false;
        }
        for (size_t i = 0; 2 * i + 1 < clear.bytes.size(); ++i) {
            // Two bytes make one unit, low byte first: 0x41 0x00 gives 0x0041, 'A'. The loop
            // condition needs both bytes, so an odd last byte is ignored.
            const wchar_t unit = static_cast<wchar_t>(clear.bytes[2 * i] | clear.bytes[2 * i + 1] << 8);
            if (unit == 0)
                break;
            wide[i] = unit;
        }
    } else {
        bool legacy = false;
        if (!readHeld(kName, clear.bytes, legacy))
            return false;
        // Form-1 bytes are widened by value, 0xE9 becoming U+00E9, while the wrapped forms are
        // decoded as UTF-8 below.
        if (legacy) {
            for (size_t i = 0; i < clear.bytes.size(); ++i)
                wide[i] = static_cast<wchar_t>(clear.bytes[i]);
        } else {
            char text[kMaxClear + 1];
            Wipe wipeText{text, sizeof(text)};
            if (!clear.bytes.empty())
                memcpy(text, clear.bytes.data(), clear.bytes.size());
            text[clear.bytes.size()] = '\0';
            // Clear bytes that are not UTF-8 have no wide form: a cut or garbled one would
            // pass for the password.
            if (!CharStarToWcharStarSz(wide, text, kMaxClear)) {
                processLastError(kName, kDecryptionFailed);
                return false;
            }
        }
    }
    const size_t m = wcslen(wide);
    *length = m;
    if (out == nullptr)
        return true;
    if (m > capacity) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    wcscpy(out, wide);
    return true;
}

// Does not look at the form character, so the caller must know that form '2' is held. The
// conversion goes to a local buffer first, and out is written only on success.
bool YWPassword::decryption_v2pass(char* out)
{
    static const char kName[] = "decryption_v2pass";
    if (out == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    Wiped decoded;
    int shift = 0;
    if (encPwdLen < 3 || !ywlegacy::readHeader(encPwd + 1, shift) ||
        !ywlegacy::readBody(encPwd + 3, encPwdLen - 3, shift, decoded.bytes)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    // The locale's form of the UTF-16LE units up to the first zero unit, stopping before a
    // character it cannot represent; more than 511 bytes is refused rather than cut.
    char converted[kMaxClear + 1];
    Wipe wipeConverted{converted, sizeof(converted)};
    size_t used = 0;
    mbstate_t state;
    // An all-zero mbstate_t is the initial conversion state; it must carry over from one wcrtomb
    // call to the next.
    memset(&state, 0, sizeof(state));
    for (size_t i = 0; 2 * i + 1 < decoded.bytes.size(); ++i) {
        const wchar_t unit = static_cast<wchar_t>(decoded.bytes[2 * i] | decoded.bytes[2 * i + 1] << 8);
        if (unit == 0)
            break;
        char piece[MB_LEN_MAX];
        const size_t n = wcrtomb(piece, unit, &state);
        if (n == static_cast<size_t>(-1)) {
            explicit_bzero(piece, sizeof(piece));
            break;
        }
        // Tested before the copy: with 510 bytes used, a two-byte character would make 512 and is
        // refused, while a one-byte one still fits.
        if (used + n > kMaxClear) {
            explicit_bzero(piece, sizeof(piece));
            processLastError(kName, kDecryptionFailed);
            return false;
        }
        memcpy(converted + used, piece, n);
        used += n;
        explicit_bzero(piece, sizeof(piece));
    }
    converted[used] = '\0';
    memcpy(out, converted, used + 1);
    return true;
}

// A failure in reading empties the holder, and so does a buffer that is too small; only bad
// arguments leave the earlier text in place. The finer code recorded by decryption stays as the
// last error.
bool YWPassword::decrypt(const char* enc, char* out, unsigned long* length)
{
    const size_t n = enc != nullptr ? strnlen(enc, kMaxText + 1) : 0;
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

bool YWPassword::decrypt(const char* enc, wchar_t* out, unsigned long* length)
{
    static const char kName[] = "decrypt";
    const size_t n = enc != nullptr ? strnlen(enc, kMaxText + 1) : 0;
    if (enc == nullptr || length == nullptr || n > kMaxText) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    hold(enc, n);
    if (!decryption(out, length)) {
        emptyHeld();
        // Replaces whatever code the read recorded, so wide callers see kDecryptionFailed even
        // when the buffer was too small.
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    pwdSize = *length;
    return true;
}

bool YWPassword::decrypt(const char* enc, char* out, unsigned long* length, const char* givenKeyText)
{
    ywlegacy::wipe(keyText);
    // The key text stays with the object and also serves later form-3 reads; passing null goes
    // back to the configured one.
    keyText = givenKeyText != nullptr ? std::string(givenKeyText) : YwcKeySettings::form3KeyText();
    return decrypt(enc, out, length);
}

bool YWPassword::decrypt(char* out, unsigned long* length)
{
    return decryption(out, length);
}

bool YWPassword::decrypt(wchar_t* out, unsigned long* length)
{
    return decryption(out, length);
}

// ---- Conversions and comparisons

bool YWPassword::putEncPwd(const char* enc)
{
    static const char kName[] = "putEncPwd";
    if (!acceptStored(kName, enc, "1238", kDecryptionFailed))
        return false;
    char clear[kMaxClear + 1];
    Wipe wipe{clear, sizeof(clear)};
    unsigned long length = kMaxClear;
    if (!decrypt(enc, clear, &length)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    return true;
}

// Converts by decrypting and encrypting again through this same object, which overwrites the held
// text; the copy taken first is put back afterwards.
bool YWPassword::getEncPwd(char* out, unsigned long* length, unsigned long version)
{
    static const char kName[] = "getEncPwd";
    char saved[sizeof(encPwd)];
    Wipe wipeSaved{saved, sizeof(saved)};
    memcpy(saved, encPwd, sizeof(saved));
    const unsigned long long savedLength = encPwdLen;
    if (length == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    const unsigned long capacity = *length;
    *length = 0;
    const bool known = version == 0x31000000ul || version == 0x32000000ul || version == 0x33000000ul ||
                       version == 0x35000000ul || version == 0x38000000ul;
    // kHeldForm and other unlisted values skip the conversion and return the held text as it is.
    if (!known)
        return deliver(kName, saved, savedLength, out, length, capacity);
    // The form character sits in the top byte: 0x35000000 >> 24 is 0x35, '5'. Requests for '1',
    // '2' and '3' all go through encrypt and yield a form-3 text.
    const char form = static_cast<char>(version >> 24);
    char clear[kMaxClear + 1];
    Wipe wipeClear{clear, sizeof(clear)};
    char text[kMaxText + 1];
    Wipe wipeText{text, sizeof(text)};
    unsigned long clearLength = kMaxClear;
    unsigned long textLength = kMaxText;
    bool ok = decrypt(saved, clear, &clearLength);
    if (ok) {
        if (form == '5')
            ok = encryptV5(clear, text, &textLength);
        else if (form == '8')
            ok = encryptV8(clear, text, &textLength);
        else
            ok = encrypt(clear, text, &textLength);
    }
    // Restored before ok is tested, so a failed conversion leaves the held text in place too.
    memcpy(encPwd, saved, sizeof(encPwd));
    encPwdLen = savedLength;
    if (!ok)
        return false;
    return deliver(kName, text, textLength, out, length, capacity);
}

// Performs the whole conversion to learn its length. A result of 0 means either a failure or, for
// the held form, that nothing is held.
unsigned long YWPassword::getEncPwdSize(unsigned long version)
{
    unsigned long n = 0;
    return getEncPwd(nullptr, &n, version) ? n : 0;
}

// Besides filling out, this leaves the converted text held in place of the earlier one. Reading
// uses the object's current form-3 key text, writing the configured one.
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

// Decrypts the held text and compares clear bytes, lengths first. A text that can't be read gives
// kDecryptionFailed and a different password kNoMatch, so callers can tell the two apart by the
// last error.
bool YWPassword::comparePwd(const char* clear)
{
    static const char kName[] = "comparePwd";
    const size_t n = clear != nullptr ? strnlen(clear, kMaxClear + 1) : 0;
    if (clear == nullptr || n > kMaxClear) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    char held[kMaxClear + 1];
    Wipe wipe{held, sizeof(held)};
    unsigned long m = kMaxClear;
    if (!decryption(held, &m)) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    if (m == n && ywlegacy::sameBytes(held, clear, n))
        return true;
    processLastError(kName, kNoMatch);
    return false;
}

bool YWPassword::compareEncPwd(const char* enc)
{
    static const char kName[] = "compareEncPwd";
    if (!acceptStored(kName, enc, "1235", kNoMatch))
        return false;
    // A form-2 text exists only as UTF-16: then both sides compare wide, otherwise both narrow,
    // so one password reads alike whichever form holds it.
    const int same = enc[0] == '2' || encPwd[0] == '2' ? compareClear<wchar_t>(*this, enc)
                                                       : compareClear<char>(*this, enc);
    // A negative result means that one side could not be read, which must not be reported as a
    // mere mismatch.
    if (same < 0) {
        processLastError(kName, kDecryptionFailed);
        return false;
    }
    if (same == 1)
        return true;
    processLastError(kName, kNoMatch);
    return false;
}
