#pragma once
// Shared pieces of the password holder's tests: the stand-in, a machine-wide tree of the
// test's own, the form-8 switch and keys placed in the test's registry.
#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CryptoTestHooks.h"
#include "crypto/YWPassword.h"
#include "crypto/YWPasswordInternal.h"
#include "crypto/Ywc.h"
#include "registry/YWPlatformInfo.h"
#include "registry/YwRegKey.h"

namespace pwtest {

// "/etc" of the key code: an empty folder of the process.
inline cryptotest::TempDir& machineRoot()
{
    static cryptotest::TempDir* s_pDir = new cryptotest::TempDir;
    return *s_pDir;
}

class PasswordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cryptotest::useStandin();
        YWPasswordTestSetMachineRoot(machineRoot().path().c_str());
    }
};

inline bool setProduct(const char* name, const char* value)
{
    YWPlatformInfo writer(0, 0);
    if (value == nullptr) {
        writer.delRegField("Orvanta", name);
        return true;
    }
    return writer.setRegString("Orvanta", name, value);
}

inline std::string product(const char* name)
{
    std::string text;
    YWPlatformInfo reader(0, 0);
    return reader.getRegStringFromAbsPath("Orvanta", name, &text) ? text : std::string("<missing>");
}

// The form-8 switch for this process, read again at once; off again when the object goes.
struct V8Switch {
    explicit V8Switch(const char* value)
    {
        setProduct("CryptUseV8Encryption", value);
        YWPasswordTestForgetKeys();
    }
    ~V8Switch()
    {
        setProduct("CryptUseV8Encryption", nullptr);
        YWPasswordTestForgetKeys();
    }
};

// The wrapped form the registry holds a machine or instance key in.
inline std::string wrappedHex(const std::vector<unsigned char>& key, bool scramble)
{
    YwcBucket wrapped = Ywc::wrapKey(YwcBucket(key), scramble);
    return cryptotest::toHex(wrapped);
}

inline bool setInstanceKey(const std::string& instance, const std::vector<unsigned char>& key)
{
    YWPlatformInfo writer(instance);
    return writer.setString("Ywd", "sYwPwdV5EncKey", wrappedHex(key, true).c_str());
}

inline std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The stored form-2 text of wide units under a shift, as a peer's network text makes it.
inline std::string form2Text(const std::wstring& units, int shift, YWPassword& holder)
{
    std::vector<unsigned char> bytes;
    for (wchar_t u : units) {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>((u >> 8) & 0xFF));
    }
    const std::string network = ywlegacy::encipher(ywlegacy::hexUpper(bytes.data(), bytes.size()), shift);
    if (!holder.putNetworkEncPwd(network.c_str(), 0x32000000ull | static_cast<unsigned>(shift)))
        return std::string();
    char text[2049];
    unsigned long length = 2048;
    return holder.getEncPwd(text, &length, YWPassword::kHeldForm) ? std::string(text) : std::string();
}

inline std::string heldText(YWPassword& holder)
{
    char text[2049];
    unsigned long length = 2048;
    return holder.getEncPwd(text, &length, YWPassword::kHeldForm) ? std::string(text, length) : std::string();
}

} // namespace pwtest
