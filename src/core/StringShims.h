#pragma once
#include <cstddef>
#include <wchar.h>

// Bounded copies in the other platform's runtime form; results are errno numbers.
int strncpy_s(char* destination, size_t size, const char* source, size_t count);
int strcpy_s(char* destination, size_t size, const char* source);

// Asks for truncation in strncpy_s.
constexpr size_t _TRUNCATE = 0x7FFFFFFF;

extern "C" {
// wcscmp and wcsncmp are defined by this library and exported under their bare names (the
// declarations are those of <wchar.h>): wcscmp gives -1, 0 or 1, wcsncmp the unit difference.
// Case-blind comparison (strcasecmp).
int _stricmp(const char* a, const char* b);
}
