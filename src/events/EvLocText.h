#pragma once

// The catalog text of a message in a language (0 is English), else in English, copied into buf
// cut to len - 1 characters and NUL-terminated, placeholders untouched. An id without text
// gives the unknown-event message (0x2000008) in that language with the id filled in, or
// "Unknown event [<id>]" without that message. Returns buf; a null buf or a len of 0 is left
// alone.
char* EvGetLocTextFormat(unsigned long id, char* buf, unsigned long len, unsigned long localeId);
