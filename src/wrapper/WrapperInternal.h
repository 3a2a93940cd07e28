#pragma once
// What the wrapper's own source files share; not for callers of the wrapper.
#include <cstdint>
#include <string>

#include "YWOB.h"

namespace wrapper_internal {

constexpr int kErrorTextSize = 1024;

// The code and text of a failed call; the handle is released.
int32_t TakeError(YWOB_hError* error, std::string& text);

} // namespace wrapper_internal
