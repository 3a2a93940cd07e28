#pragma once
#include <cstdint>

// The other platform's result and word types, as the error codes of the library use them.
typedef int32_t HRESULT;
typedef uint32_t DWORD;
