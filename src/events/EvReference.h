#pragma once
// The numbered argument references of catalog texts: a caret, the number, a percent sign and
// letters ("^1%s"). A caret directly before one ("^^1%s") or a digit directly behind the
// number ("^12" for argument 1) makes it no reference to that number.
#include <cstddef>

// The first token "^n" that counts as one, or null; *tokenLength receives its length.
const char* evFindReferenceToken(const char* text, int n, size_t* tokenLength);
// The length of the conversion at p (the percent sign and its run of ASCII letters), 0 when p
// holds no percent sign followed by a letter.
size_t evConversionLength(const char* p);
