#pragma once
// The argument substitution of the catalog texts, with the arguments taken from an array (the
// form that tests and the fuzz target drive; the catalog calls take them from a va_list).
#include <cstddef>
#include <cstdint>

struct EvArgumentValue {
    uint64_t number;  // for the numeric references, cut to their width
    const char* text; // for the text references
};

// Copies text into buf (cut to len - 1 characters) and fills its references in number order
// from values; english, when text is a translation, gives the references' types. Values beyond
// count read as 0 and null.
void EvSubstituteText(char* buf, unsigned long len, const char* text, const char* english,
                      const EvArgumentValue* values, size_t count);
