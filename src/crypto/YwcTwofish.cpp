/*
 * Gathers the library's Twofish entries and the method names into one table for the macro that
 * defines the class.
 */
#include "crypto/YwcTwofish.h"

namespace {

const YwcCipherFamily kYwcTwofishFamily = {
    Ywcl::twofish_init, Ywcl::twofish_destroy, Ywcl::twofish_set_key, Ywcl::twofish_ecb_encrypt,
    Ywcl::twofish_ecb_decrypt, "YwcTwofish::setKey", "YwcTwofish::encBlock", "YwcTwofish::decBlock", "YwcTwofish", "Twofish",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcTwofish, 5, 16, kYwcTwofishFamily)
