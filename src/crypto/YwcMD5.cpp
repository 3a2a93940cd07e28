/*
 * Gathers the library's MD5 and HMAC-MD5 entries, the method names and the 16-byte digest size
 * into one table for the macro that defines the class.
 */
#include "crypto/YwcMD5.h"

namespace {

const YwcHashFamily kYwcMD5Family = {
    Ywcl::md5_init,      Ywcl::md5_destroy,     Ywcl::md5_update,      Ywcl::md5_final,
    Ywcl::md5_reset,     Ywcl::md5_hmac_init,   Ywcl::md5_hmac_update, Ywcl::md5_hmac_final,
    "YwcMD5",            "YwcMD5::reset",       "YwcMD5::addData",     "YwcMD5::finish",
    "MD5",              16,
};

} // namespace

YWC_DEFINE_HASH(YwcMD5, kYwcMD5Family)
