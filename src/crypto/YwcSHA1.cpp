/*
 * Gathers the library's SHA1 and HMAC-SHA1 entries, the method names and the 20-byte digest size
 * into one table for the macro that defines the class.
 */
#include "crypto/YwcSHA1.h"

namespace {

const YwcHashFamily kYwcSHA1Family = {
    Ywcl::sha1_init,      Ywcl::sha1_destroy,     Ywcl::sha1_update,      Ywcl::sha1_final,
    Ywcl::sha1_reset,     Ywcl::sha1_hmac_init,   Ywcl::sha1_hmac_update, Ywcl::sha1_hmac_final,
    "YwcSHA1",            "YwcSHA1::reset",       "YwcSHA1::addData",     "YwcSHA1::finish",
    "SHA1",              20,
};

} // namespace

YWC_DEFINE_HASH(YwcSHA1, kYwcSHA1Family)
