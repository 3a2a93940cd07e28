#pragma once
// Shared pieces of the crypto tests: a registry of the test's own, a temporary folder, hex
// helpers, the crypto library stand-in and a way to run a case in a fresh child process.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/YwException.h"
#include "crypto/CryptoTestHooks.h"
#include "crypto/Ywc.h"
#include "crypto/Ywcl.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "support/HexVectors.h"
#include "support/TestFiles.h"

namespace cryptotest {

struct TempDir : testfiles::TempDir {
    TempDir() : testfiles::TempDir("ywcryptotest") {}
};

// YWREG points at a registry of this process before anything reads it.
struct RegistryRoot {
    RegistryRoot() { setenv("YWREG", dir.path().c_str(), 1); }
    TempDir dir;
};
inline RegistryRoot g_registryRoot;

inline bool put(const char* section, const char* name, const std::string& value)
{
    YWPlatformInfo writer(0, 0);
    return writer.setString(section, name, value.c_str());
}

inline std::vector<unsigned char> hex(const std::string& text) { return testhex::FromHex(text); }

inline std::string toHex(const void* data, size_t length) { return testhex::ToHex(data, length); }

inline std::string toHex(const std::vector<unsigned char>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}

inline std::string toHex(const YwcBucket& bucket)
{
    return toHex(bucket.data(), static_cast<size_t>(bucket.size()));
}

using Bytes = std::vector<unsigned char>;

// "function: message" of the YwException that f throws (errno -1 expected), empty when none.
inline std::string message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const YwException& e) {
        EXPECT_EQ(e.getErrno(), -1);
        return std::string(e.getFunctionName()) + ": " + e.getMessage();
    }
    return "";
}

inline YwcBucket bucket(const Bytes& b)
{
    return YwcBucket(b.data(), static_cast<int>(b.size()));
}

inline Bytes bytes(const YwcBucket& b)
{
    return Bytes(b.data(), b.data() + b.size());
}

inline Bytes randomBytes(std::mt19937& random, size_t n)
{
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<unsigned char>(random());
    return out;
}

// The binding looks for the stand-in in its build folder first.
inline void useStandin()
{
    YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR);
    Ywcl::init();
}

// Fails a child case with the condition's text.
#define CRYPTO_CHECK(cond)                                                                                   \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "failed: %s (line %d)\n", #cond, __LINE__);                                \
            std::fflush(stderr);                                                                             \
            std::_Exit(1);                                                                                   \
        }                                                                                                    \
    } while (0)

// Runs body in a forked child that starts with the binding unloaded and no random generator,
// whatever this process did before; the child passes when body returns.
template <typename Body>
void inFreshChild(Body body)
{
    auto run = [&] {
        Ywcl::destroy();
        YwcStatic::frand = nullptr;
        YwclTestSetOwnDirectory(nullptr);
        body();
        std::fflush(nullptr);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace cryptotest
