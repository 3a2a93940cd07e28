/*
 * Gives the program typed static function pointers into a crypto library loaded at run time, all
 * declared from one table. Each row holds a member name, an exported symbol and a call shape, and
 * expanding the table with a chosen X applies one step to every entry, so the three stay matched.
 * A call goes from a wrapper through an entry's call operator straight into the library. The
 * pointers are shared by the whole process: init() must have succeeded before an entry is called,
 * and no call may still be running when destroy() unloads.
 */
#pragma once
#include <atomic>

// One entry point of the outside crypto library. Written while the library loads (release),
// read at every call (acquire); constant-initialised, so any static initialiser finds it null.
template <typename Fn>
class YwclEntry;

// The primary template is declared but not defined, so a shape that is not a function pointer
// fails to compile. R and A are deduced from the pointer type: for ywcl_fn::Bits, R is int and A
// is void*, int, which fixes the signature of the call operator.
template <typename R, typename... A>
class YwclEntry<R (*)(A...)> {
public:
    using Fn = R (*)(A...);
    // With a constructor that ran at start-up instead, an entry already filled by an early static
    // initialiser could be reset to null afterwards.
    constexpr YwclEntry() : m_fn(nullptr) {}

    // Loads the pointer once and calls through that value, so a concurrent set() cannot switch the
    // target halfway. The pointer is not tested for null, hence the need for a successful init().
    // The library's result comes back unchanged, leaving the wrapper to check it.
    R operator()(A... args) const { return m_fn.load(std::memory_order_acquire)(args...); }
    // Yields null while the entry is unresolved, so it can test an entry without calling it. Such
    // a test does not keep the library loaded afterwards.
    Fn get() const { return m_fn.load(std::memory_order_acquire); }
    // Storing null makes the entry unresolved again. The ordering covers only earlier writes: if
    // one thread sets aes_init and then aes_destroy, a reader that sees the second store also sees
    // the first, but not the other way round.
    void set(Fn fn) { m_fn.store(fn, std::memory_order_release); }

private:
    // A copy would be a snapshot that later set() calls do not reach, and it would still point
    // into the library after an unload.
    YwclEntry(const YwclEntry&) = delete;
    YwclEntry& operator=(const YwclEntry&) = delete;
    // Atomic, so a reader racing with the loader gets either the old or the new pointer, never a
    // mixture.
    std::atomic<Fn> m_fn;
};

// Entry shapes of the library. An _init takes a null, an error buffer and its size and gives
// a context or null; the other entries give 0 on success.
namespace ywcl_fn {
using Init = void* (*)(void*, char*, int);
using Destroy = int (*)(void*);
using Bytes = int (*)(void*, const void*, int);
using Block = int (*)(void*, const void*, void*);
using Cbc = int (*)(void*, const void*, int, void*, void*);
using Out = int (*)(void*, void*, int);
using Text = const char* (*)(void*);
using Number = int (*)(void*);
using Global = int (*)();
using Library = int (*)(const char*, char*, int);
using Version = const char* (*)();
using Pem = int (*)(void*, const char*);
using PemPass = int (*)(void*, const char*, const char*);
using Bits = int (*)(void*, int);
using Export = int (*)(void*, unsigned char*, int*);
using Size = int (*)(void*, int*);
using Flag = int (*)(void*, bool);
using Crypt = int (*)(void*, const void*, int, void*, int*);
using Sign = int (*)(void*, const void*, int, void*, int);
using Verify = int (*)(void*, const void*, int, const void*, int);
using Scramble = int (*)(void*, const void*, int, void*);
} // namespace ywcl_fn

// X(member, symbol, shape) for the library's 119 entries, in the order they are resolved.
#define YWCL_BLOCK_FAMILY(X, fam, sym)                                                                        \
    X(fam##_init, "ywcl_" #sym "_init", Init)                                                                 \
    X(fam##_destroy, "ywcl_" #sym "_destroy", Destroy)                                                        \
    X(fam##_set_key, "ywcl_" #sym "_set_key", Bytes)                                                          \
    X(fam##_ecb_encrypt, "ywcl_" #sym "_ecb_encrypt", Block)                                                  \
    X(fam##_ecb_decrypt, "ywcl_" #sym "_ecb_decrypt", Block)                                                  \
    X(fam##_cbc_encrypt, "ywcl_" #sym "_cbc_encrypt", Cbc)                                                    \
    X(fam##_cbc_decrypt, "ywcl_" #sym "_cbc_decrypt", Cbc)
// One name is enough here because a hash name is both a valid member prefix and the symbol part:
// sha256 yields X(sha256_init, "ywcl_sha256_init", Init). The reset row uses the Destroy shape
// because shapes describe signatures, not effects: both take a context and return an int.
#define YWCL_HASH_FAMILY(X, fam)                                                                              \
    X(fam##_init, "ywcl_" #fam "_init", Init)                                                                 \
    X(fam##_destroy, "ywcl_" #fam "_destroy", Destroy)                                                        \
    X(fam##_update, "ywcl_" #fam "_update", Bytes)                                                            \
    X(fam##_final, "ywcl_" #fam "_final", Out)                                                                \
    X(fam##_reset, "ywcl_" #fam "_reset", Destroy)                                                            \
    X(fam##_hmac_init, "ywcl_" #fam "_hmac_init", Bytes)                                                      \
    X(fam##_hmac_update, "ywcl_" #fam "_hmac_update", Bytes)                                                  \
    X(fam##_hmac_final, "ywcl_" #fam "_hmac_final", Out)
// Do not derive a symbol from a member name. An identifier cannot start with a digit, so des3_init
// stands for "ywcl_3des_init"; frand_seed stands for "ywcl_frand_reseed"; ywcl_init and
// ywcl_destroy keep the prefix that other members drop. Single DES is written out because of its
// extra des_is_key_weak row. The total is 8 general rows, 6 x 7 block, 8 DES, 4 x 8 hash, 19 RSA
// and 10 others: 119.
#define YWCL_ENTRIES(X)                                                                                       \
    X(ywcl_init, "ywcl_init", Library)                                                                        \
    X(ywcl_destroy, "ywcl_destroy", Global)                                                                   \
    X(get_last_error, "ywcl_get_last_error", Text)                                                            \
    X(get_last_errno, "ywcl_get_last_errno", Number)                                                          \
    X(get_status, "ywcl_get_status", Global)                                                                  \
    X(get_version, "ywcl_get_version", Version)                                                               \
    X(free_mem, "ywcl_free_mem", Destroy)                                                                     \
    X(cleanup_thread_ctx, "ywcl_cleanup_thread_ctx", Global)                                                  \
    YWCL_BLOCK_FAMILY(X, blowfish, blowfish)                                                                  \
    YWCL_BLOCK_FAMILY(X, twofish, twofish)                                                                    \
    YWCL_BLOCK_FAMILY(X, serpent, serpent)                                                                    \
    YWCL_BLOCK_FAMILY(X, aes, aes)                                                                            \
    X(des_init, "ywcl_des_init", Init)                                                                        \
    X(des_destroy, "ywcl_des_destroy", Destroy)                                                               \
    X(des_is_key_weak, "ywcl_des_is_key_weak", Bytes)                                                         \
    X(des_set_key, "ywcl_des_set_key", Bytes)                                                                 \
    X(des_ecb_encrypt, "ywcl_des_ecb_encrypt", Block)                                                         \
    X(des_ecb_decrypt, "ywcl_des_ecb_decrypt", Block)                                                         \
    X(des_cbc_encrypt, "ywcl_des_cbc_encrypt", Cbc)                                                           \
    X(des_cbc_decrypt, "ywcl_des_cbc_decrypt", Cbc)                                                           \
    YWCL_BLOCK_FAMILY(X, des3, 3des)                                                                          \
    YWCL_BLOCK_FAMILY(X, gost, gost)                                                                          \
    YWCL_HASH_FAMILY(X, md5)                                                                                  \
    YWCL_HASH_FAMILY(X, sha1)                                                                                 \
    YWCL_HASH_FAMILY(X, sha256)                                                                               \
    YWCL_HASH_FAMILY(X, sha512)                                                                               \
    X(rsa_init, "ywcl_rsa_init", Init)                                                                        \
    X(rsa_destroy, "ywcl_rsa_destroy", Destroy)                                                               \
    X(rsa_set_pri_key, "ywcl_rsa_set_pri_key", Bytes)                                                         \
    X(rsa_set_pri_key_pem, "ywcl_rsa_set_pri_key_pem", PemPass)                                               \
    X(rsa_set_pri_key_der, "ywcl_rsa_set_pri_key_der", Bytes)                                                 \
    X(rsa_set_pub_key, "ywcl_rsa_set_pub_key", Bytes)                                                         \
    X(rsa_set_pub_key_pem, "ywcl_rsa_set_pub_key_pem", Pem)                                                   \
    X(rsa_set_pub_key_der, "ywcl_rsa_set_pub_key_der", Bytes)                                                 \
    X(rsa_gen_key_pair, "ywcl_rsa_gen_key_pair", Bits)                                                        \
    X(rsa_get_pri_key, "ywcl_rsa_get_pri_key", Export)                                                        \
    X(rsa_get_pri_key_der, "ywcl_rsa_get_pri_key_der", Export)                                                \
    X(rsa_get_pub_key, "ywcl_rsa_get_pub_key", Export)                                                        \
    X(rsa_get_pub_key_der, "ywcl_rsa_get_pub_key_der", Export)                                                \
    X(rsa_get_mod_size, "ywcl_rsa_get_mod_size", Size)                                                        \
    X(rsa_enable_padding, "ywcl_rsa_enable_padding", Flag)                                                    \
    X(rsa_encrypt, "ywcl_rsa_encrypt", Crypt)                                                                 \
    X(rsa_decrypt, "ywcl_rsa_decrypt", Crypt)                                                                 \
    X(rsa_sign, "ywcl_rsa_sign", Sign)                                                                        \
    X(rsa_verify, "ywcl_rsa_verify", Verify)                                                                  \
    X(twister_init, "ywcl_twister_init", Init)                                                                \
    X(twister_destroy, "ywcl_twister_destroy", Destroy)                                                       \
    X(twister_seed, "ywcl_twister_seed", Bytes)                                                               \
    X(twister_get, "ywcl_twister_get", Out)                                                                   \
    X(frand_init, "ywcl_frand_init", Init)                                                                    \
    X(frand_destroy, "ywcl_frand_destroy", Destroy)                                                           \
    X(frand_seed, "ywcl_frand_reseed", Bytes)                                                                 \
    X(frand_get, "ywcl_frand_get", Out)                                                                       \
    X(scramble, "ywcl_scramble", Scramble)                                                                    \
    X(descramble, "ywcl_descramble", Scramble)

// The binding of the outside crypto library "libywcl.so": found and loaded once per process,
// every entry resolved into the static entry pointers below, unloaded at process exit by the
// crypto statics. Wrappers call init() first and then the entries directly.
class Ywcl {
public:
    // Loads the library unless it is loaded; throws YwException (errno -1) when loading,
    // resolving or initialising fails, and then leaves the binding unloaded.
    static void init();
    // Calls ywcl_destroy and unloads; nothing when not loaded.
    static void destroy();
    // Thread-exit callback: releases the ending thread's state in the library when loaded.
    static void cleanupThreadCtx(void* unused);

// The symbol is ignored, as a declaration needs only name and type: the rsa_sign row becomes
// static YwclEntry<ywcl_fn::Sign> rsa_sign;. The table leaves out the shape's namespace, so it is
// added here. Each member also needs one definition in a source file.
#define YWCL_DECLARE_ENTRY(member, symbol, shape) static YwclEntry<ywcl_fn::shape> member;
    // No semicolon follows because each expanded row brings its own.
    YWCL_ENTRIES(YWCL_DECLARE_ENTRY)
#undef YWCL_DECLARE_ENTRY

private:
    // Every member is static, so an object would carry no state.
    Ywcl() = delete;
};

// The binding's static object; its destructor does nothing (the crypto statics unload).
class YwcYwclStatic {
public:
    // Not constexpr, so unlike the entries an object of this type is not guaranteed constant
    // initialisation, and its order against statics of other source files is unspecified.
    YwcYwclStatic();
    ~YwcYwclStatic();
};
