/*
 * Gathers the library's Serpent entries and the method names into one table for the macro that
 * defines the class.
 */
#include "crypto/YwcSerpent.h"

namespace {

const YwcCipherFamily kYwcSerpentFamily = {
    Ywcl::serpent_init, Ywcl::serpent_destroy, Ywcl::serpent_set_key, Ywcl::serpent_ecb_encrypt,
    Ywcl::serpent_ecb_decrypt, "YwcSerpent::setKey", "YwcSerpent::encBlock", "YwcSerpent::decBlock", "YwcSerpent", "Serpent",
};

} // namespace

YWC_DEFINE_BLOCK_CIPHER(YwcSerpent, 4, 16, kYwcSerpentFamily)
