// The key material of the password forms: the instance key of form '5', the machine key of
// form '8' with its switch, and the network keys.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/YwException.h"
#include "core/auto_lock.h"
#include "crypto/CryptoTestHooks.h"
#include "crypto/YWPassword.h"
#include "crypto/YWPasswordInternal.h"
#include "crypto/Ywc.h"
#include "registry/FXNamedMutex.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"
#include "threads/YwCriticalSection.h"

namespace {

const char kProductKey[] = "Orvanta";
const char kMachineKeyValue[] = "GlobalMiscProp";
const size_t kV5KeyRoom = 2048;

// The machine-wide registry tree; tests point it elsewhere.
std::mutex s_machineRootLock;
std::string s_machineRoot = "/etc";

std::string machineRoot()
{
    std::lock_guard<std::mutex> hold(s_machineRootLock);
    return s_machineRoot;
}

class Section {
public:
    explicit Section(YwCriticalSection& section) : m_section(section) { m_section.enter(true); }
    ~Section() { m_section.leave(); }

private:
    YwCriticalSection& m_section;
};

struct MachineKeyCache {
    std::atomic<bool> fetched{false};
    unsigned char key[32] = {};
};

MachineKeyCache& machineKeyCache()
{
    static MachineKeyCache cache;
    return cache;
}

YwCriticalSection& machineKeyLock()
{
    static YwCriticalSection section;
    return section;
}

struct SwitchCache {
    std::atomic<bool> fetched{false};
    std::atomic<bool> enabled{false};
};

SwitchCache& switchCache()
{
    static SwitchCache cache;
    return cache;
}

YwCriticalSection& switchLock()
{
    static YwCriticalSection section;
    return section;
}

// A wrapped key's text is wiped when it goes, on every way out.
struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { ywlegacy::wipe(text); }
};

bool readProductValue(const char* name, std::string& text)
{
    YWPlatformInfo reader(0, 0);
    return reader.getRegStringFromAbsPath(kProductKey, name, &text);
}

} // namespace

void YWPasswordTestSetMachineRoot(const char* root)
{
    std::lock_guard<std::mutex> hold(s_machineRootLock);
    s_machineRoot = root != nullptr ? root : "/etc";
}

void YWPasswordTestForgetKeys()
{
    MachineKeyCache& cache = machineKeyCache();
    cache.fetched.store(false, std::memory_order_release);
    explicit_bzero(cache.key, sizeof(cache.key));
    switchCache().fetched.store(false, std::memory_order_release);
}

bool YWPassword::getV5EncKey(unsigned char* key, int* length)
{
    static const char kName[] = "getV5EncKey";
    if (key == nullptr || length == nullptr) {
        processLastError(kName, kInvalidArgument);
        return false;
    }
    *length = 0;
    std::string instance;
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && focus[0] != '\0')
        instance = focus;
    else if (!readProductValue("sYWPasswordFocus", instance))
        instance = "Instance001";
    WipedText wrapped;
    std::string& text = wrapped.text;
    {
        YWPlatformInfo reader(instance);
        if (!reader.getString("Ywd", "sYwPwdV5EncKey", &text) || text.empty()) {
            processLastError(kName, kInvalidKey);
            return false;
        }
    }
    // Not hexadecimal or not a wrapped key: the caller's handler names its own failure.
    YwcBucket unwrapped = Ywc::unWrapKey(Ywc::hex2bin(text.c_str()));
    if (unwrapped.size() > static_cast<int>(kV5KeyRoom)) {
        processLastError(kName, kInvalidKey);
        return false;
    }
    if (unwrapped.size() > 0)
        memcpy(key, unwrapped.data(), static_cast<size_t>(unwrapped.size()));
    *length = unwrapped.size();
    return true;
}

bool YWPassword::getV8EncKey(unsigned char key[32], bool create)
{
    static const char kName[] = "getV8EncKey";
    MachineKeyCache& cache = machineKeyCache();
    if (cache.fetched.load(std::memory_order_acquire)) {
        memcpy(key, cache.key, sizeof(cache.key));
        return true;
    }
    Section section(machineKeyLock());
    if (cache.fetched.load(std::memory_order_acquire)) {
        memcpy(key, cache.key, sizeof(cache.key));
        return true;
    }
    WipedText wrappedText;
    std::string& text = wrappedText.text;
    if (!readProductValue(kMachineKeyValue, text) || text.empty()) {
        FXNamedMutex mutex("V8_KEK_MUTEX");
        auto_lock guard(mutex);
        ywlegacy::wipe(text);
        // Another process may have made or copied it meanwhile.
        if (!readProductValue(kMachineKeyValue, text) || text.empty()) {
            ywlegacy::wipe(text);
            {
                YwRegKey machine(true);
                machine.setRegBase(machineRoot().c_str());
                machine.open("YorwickGlobalProps", false);
                const char* value = machine.getValue(kMachineKeyValue);
                if (value != nullptr)
                    text = value;
            }
            if (text.empty() && create) {
                unsigned char fresh[32];
                Ywc::getRand(fresh, sizeof(fresh));
                YwcBucket wrapped = Ywc::wrapKey(YwcBucket(fresh, sizeof(fresh)), false);
                explicit_bzero(fresh, sizeof(fresh));
                text = Ywc::bin2hex(wrapped.data(), wrapped.size());
            }
            if (text.empty()) {
                processLastError(kName, kCannotRead);
                return false;
            }
            YWPlatformInfo writer(0, 0);
            if (!writer.setRegString(kProductKey, kMachineKeyValue, text.c_str())) {
                processLastError(kName, kCannotWrite);
                return false;
            }
        }
    }
    YwcBucket unwrapped;
    try {
        unwrapped = Ywc::unWrapKey(Ywc::hex2bin(text.c_str()));
    } catch (const YwException&) {
        processLastError(kName, kInvalidKey);
        return false;
    }
    if (unwrapped.size() != 32) {
        processLastError(kName, kInvalidKey);
        return false;
    }
    memcpy(cache.key, unwrapped.data(), sizeof(cache.key));
    cache.fetched.store(true, std::memory_order_release);
    memcpy(key, cache.key, sizeof(cache.key));
    return true;
}

bool YWPassword::isV8EncryptionEnabled()
{
    SwitchCache& cache = switchCache();
    if (cache.fetched.load(std::memory_order_acquire))
        return cache.enabled.load(std::memory_order_relaxed);
    Section section(switchLock());
    if (!cache.fetched.load(std::memory_order_acquire)) {
        YWPlatformInfo reader(0, 0);
        int number = 0;
        cache.enabled.store(reader.getRegInt(kProductKey, "CryptUseV8Encryption", &number) && number != 0,
                            std::memory_order_relaxed);
        cache.fetched.store(true, std::memory_order_release);
    }
    return cache.enabled.load(std::memory_order_relaxed);
}

unsigned long long YWPassword::createEncryptKey()
{
    const unsigned long long shift = ywlegacy::draw() % ywlegacy::kSymbols;
    return (encryptVersion & 0xFF) << 24 | shift;
}

bool YWPassword::validateEncryptKey(unsigned long long key)
{
    const unsigned long long form = (key >> 24) & 0xFF;
    if ((form == '1' || form == '2') && (key & 0xFF) <= 61)
        return true;
    processLastError("validateEncryptKey", kInvalidKey);
    return false;
}
