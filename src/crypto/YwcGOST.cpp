/*
 * Binds the library's gost functions and the YwcGOST error names to the shared block cipher code.
 */
#include "crypto/YwcGOST.h"

namespace {

const YwcCipherFamily kYwcGOSTFamily = {
    Ywcl::gost_init, Ywcl::gost_destroy, Ywcl::gost_set_key, Ywcl::gost_ecb_encrypt,
    Ywcl::gost_ecb_decrypt, "YwcGOST::setKey", "YwcGOST::encBlock", "YwcGOST::decBlock", "YwcGOST", "GOST",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcGOST, 8, 8, kYwcGOSTFamily)
