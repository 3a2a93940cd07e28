/*
 * Gathers the library's SHA512 and HMAC-SHA512 entries, the method names and the 64-byte digest
 * size into one table for the macro that defines the class.
 */
#include "crypto/YwcSHA512.h"

namespace {

const YwcHashFamily kYwcSHA512Family = {
    Ywcl::sha512_init,      Ywcl::sha512_destroy,     Ywcl::sha512_update,      Ywcl::sha512_final,
    Ywcl::sha512_reset,     Ywcl::sha512_hmac_init,   Ywcl::sha512_hmac_update, Ywcl::sha512_hmac_final,
    "YwcSHA512",            "YwcSHA512::reset",       "YwcSHA512::addData",     "YwcSHA512::finish",
    "SHA512",              64,
};

} // namespace

YWC_DEFINE_HASH(YwcSHA512, kYwcSHA512Family)
