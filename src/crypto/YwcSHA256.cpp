/*
 * Gathers the library's SHA256 and HMAC-SHA256 entries, the method names and the 32-byte digest
 * size into one table for the macro that defines the class.
 */
#include "crypto/YwcSHA256.h"

namespace {

const YwcHashFamily kYwcSHA256Family = {
    Ywcl::sha256_init,      Ywcl::sha256_destroy,     Ywcl::sha256_update,      Ywcl::sha256_final,
    Ywcl::sha256_reset,     Ywcl::sha256_hmac_init,   Ywcl::sha256_hmac_update, Ywcl::sha256_hmac_final,
    "YwcSHA256",            "YwcSHA256::reset",       "YwcSHA256::addData",     "YwcSHA256::finish",
    "SHA256",              32,
};

} // namespace

YWC_DEFINE_HASH(YwcSHA256, kYwcSHA256Family)
