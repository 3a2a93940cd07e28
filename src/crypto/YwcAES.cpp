/*
 * Hands the AES library calls and their names to the shared macro as one table.
 */
#include "crypto/YwcAES.h"

namespace {

const YwcCipherFamily kYwcAESFamily = {
    Ywcl::aes_init, Ywcl::aes_destroy, Ywcl::aes_set_key, Ywcl::aes_ecb_encrypt,
    Ywcl::aes_ecb_decrypt, "YwcAES::setKey", "YwcAES::encBlock", "YwcAES::decBlock", "YwcAES", "AES",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcAES, 3, 16, kYwcAESFamily)
