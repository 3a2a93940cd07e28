// Stored passwords are protected through the crypto library: the binding finds the build's
// stand-in before any test runs.
#include "crypto/CryptoTestHooks.h"

namespace {

struct UseStandin {
    UseStandin() { YwclTestSetOwnDirectory(YW_YWCL_STANDIN_DIR); }
} s_useStandin;

} // namespace
