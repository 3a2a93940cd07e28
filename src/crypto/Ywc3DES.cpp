/*
 * Fills a table of 3DES library calls and names from which the shared macro defines the class.
 */
#include "crypto/Ywc3DES.h"

namespace {

const YwcCipherFamily kYwc3DESFamily = {
    Ywcl::des3_init, Ywcl::des3_destroy, Ywcl::des3_set_key, Ywcl::des3_ecb_encrypt,
    Ywcl::des3_ecb_decrypt, "Ywc3DES::setKey", "Ywc3DES::encBlock", "Ywc3DES::decBlock", "YwcDES", "3DES",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(Ywc3DES, 6, 8, kYwc3DESFamily)
