#pragma once

// The catalog text of a message in a language (0 is English), else in English, else the text
// of message 0x2000008 in that language; copied into buf cut to len - 1 characters and
// NUL-terminated, placeholders untouched. An id without any text gives "Unknown event [<id>]".
// Returns buf; a null buf or a len of 0 is left alone.
char* EvGetLocTextFormat(unsigned long id, char* buf, unsigned long len, unsigned long localeId);
