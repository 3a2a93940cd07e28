/*
 * Loads four settings from the registry into one process-wide record and hands out references to
 * it. The first accessor call takes the lock and loads; later calls see the flag through an
 * acquire load and skip the lock. A hexadecimal value that does not parse is only marked during
 * the load, and the accessor for that value throws, so the other settings stay usable.
 */
#include "crypto/YwcKeySettings.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>

#include "core/YwException.h"
#include "crypto/CryptoTestHooks.h"
#include "registry/YWPlatformInfo.h"

namespace {

// Chosen once at random; data made under them must keep reading, so they never change.
const unsigned char kBuiltInWrapKey[16] = {0xca, 0x13, 0x57, 0x1f, 0xff, 0x82, 0x27, 0xdc,
                                           0x90, 0x4f, 0x7b, 0x62, 0xab, 0x00, 0x89, 0x04};
const unsigned char kBuiltInScramblerKey[16] = {0x3e, 0x93, 0x30, 0x99, 0x39, 0x1a, 0x3e, 0xbb,
                                                0x82, 0xe7, 0x5a, 0x17, 0xaa, 0x85, 0xd1, 0x5a};
// 116 hexadecimal characters.
const char kBuiltInRSAPassPhrase[] = "fae6a36333776bd1ae834534a0db9b3a9ce41f83fe827ba4f00cd299ad9a18ee"
                                     "640e023160b849a9b0c8e901dd6cea12d0a140927aab9040c5ee";

// Form-3 texts made under it anywhere must keep reading.
const char kBuiltInForm3KeyText[] = "{9e2d9a74-60c9-4f52-aea1-6787b53f0f23}";

const char kRegistryKey[] = "Orvanta";

struct Settings {
    YwcBucket wrapKey;
    YwcBucket scramblerKey;
    std::string rsaPassPhrase;
    std::string form3KeyText;
    bool wrapKeyBad = false;
    bool scramblerKeyBad = false;
};

// Gives 0 to 15, or -1 for any other character: 'C' is lowered to 'c' and gives 2 + 10 = 12.
int digit(char c)
{
    // The <cctype> functions are undefined for negative values, which a plain char above 127 can
    // be.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isdigit(u))
        return u - '0';
    if (std::isxdigit(u))
        return std::tolower(u) - 'a' + 10;
    return -1;
}

// False when the text is not exactly 32 hexadecimal digits.
bool parseKey(const std::string& text, YwcBucket* key)
{
    if (text.size() != 32)
        return false;
    // Filled apart from *key, so a bad digit halfway leaves *key untouched.
    YwcBucket bytes(16);
    for (int i = 0; i < 16; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "1f" gives high 1 and low 15, so 1 << 4 | 15 = 31.
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    *key = bytes;
    return true;
}

void wipe(std::string* text)
{
    // Writing through volatile keeps the compiler from dropping the zeroes as dead stores.
    volatile char* p = &(*text)[0];
    for (size_t i = 0; i < text->size(); ++i)
        p[i] = 0;
    text->clear();
}

// A malformed value does not fall back to the built-in key: *bad is set and *key stays as it was.
void readKey(YWPlatformInfo& reader, const char* name, const unsigned char* builtIn, YwcBucket* key, bool* bad)
{
    std::string text;
    if (!reader.getRegStringFromAbsPath(kRegistryKey, name, &text) || text.empty())
        *key = YwcBucket(builtIn, 16);
    else
        *bad = !parseKey(text, key);
    // The text spells out the key, so it is zeroed before the string gives up its memory.
    wipe(&text);
}

std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}

Settings g_settings;
std::atomic<bool> g_bLoaded{false};

// Runs with settingsLock() held. If a read throws during the first load, the flag stays false and
// the next accessor call tries again.
void load()
{
    Settings& s = g_settings;
    // A fresh record clears the flags and texts of an earlier load; readKey does not reset *bad
    // when it takes the default.
    s = Settings();
    {
        YWPlatformInfo reader(0, 0);
        readKey(reader, "sCryptWrapKey", kBuiltInWrapKey, &s.wrapKey, &s.wrapKeyBad);
        readKey(reader, "sCryptScramblerKey", kBuiltInScramblerKey, &s.scramblerKey, &s.scramblerKeyBad);
        if (!reader.getRegStringFromAbsPath(kRegistryKey, "sCryptRSAPassPhrase", &s.rsaPassPhrase) ||
            s.rsaPassPhrase.empty())
            s.rsaPassPhrase = kBuiltInRSAPassPhrase;
        if (!reader.getRegStringFromAbsPath(kRegistryKey, "sCryptForm3KeyText", &s.form3KeyText) ||
            s.form3KeyText.empty())
            s.form3KeyText = kBuiltInForm3KeyText;
    }
    // Stored last, so a thread that sees true also sees the filled record.
    g_bLoaded.store(true, std::memory_order_release);
}

const Settings& settings()
{
    if (!g_bLoaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(settingsLock());
        // Another thread may have finished loading while this one waited. The mutex already orders
        // the two, so a relaxed load is enough.
        if (!g_bLoaded.load(std::memory_order_relaxed))
            load();
    }
    return g_settings;
}

[[noreturn]] void malformed(const char* name)
{
    throw YwException("YwcKeySettings",
                      std::string("The setting ") + name + " of " + kRegistryKey +
                          " is malformed: 32 hexadecimal digits expected.",
                      __FILE__, __LINE__, -1);
}

} // namespace

const YwcBucket& YwcKeySettings::wrapKey()
{
    const Settings& s = settings();
    if (s.wrapKeyBad)
        malformed("sCryptWrapKey");
    return s.wrapKey;
}

const YwcBucket& YwcKeySettings::scramblerKey()
{
    const Settings& s = settings();
    if (s.scramblerKeyBad)
        malformed("sCryptScramblerKey");
    return s.scramblerKey;
}

const std::string& YwcKeySettings::rsaPassPhrase()
{
    return settings().rsaPassPhrase;
}

const std::string& YwcKeySettings::form3KeyText()
{
    return settings().form3KeyText;
}

// Refills the same record in place, so references handed out earlier show the new values. No other
// thread may be using the settings meanwhile, since readers past the first load take no lock.
void YwcKeySettingsTestReload()
{
    std::lock_guard<std::mutex> guard(settingsLock());
    load();
}
