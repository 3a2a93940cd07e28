#include "crypto/YwcBlowfish.h"

namespace {

const YwcCipherFamily kYwcBlowfishFamily = {
    Ywcl::blowfish_init, Ywcl::blowfish_destroy, Ywcl::blowfish_set_key, Ywcl::blowfish_ecb_encrypt,
    Ywcl::blowfish_ecb_decrypt, "YwcBlowfish::setKey", "YwcBlowfish::encBlock", "YwcBlowfish::decBlock", "YwcBlowfish", "Blowfish",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcBlowfish, 2, 8, kYwcBlowfishFamily)
