#pragma once
#include <string>

// The destination text of a peer: host, second name (usually a client name) and up to two
// ports in one text, fields separated by '*', trailing fields left out. Either text may be null;
// nothing is validated and nothing fails.
std::string MangleHostName(const char* host, const char* name, int first, int second);
// The four parts again; a null text gives empty names and zeros. Numbers read as atoi does.
void DemangleHostName(const char* text, std::string& host, std::string& name, int& first, int& second);

// Copies of a NUL-terminated text (null gives an empty text).
void CharStarToYWString(const char* text, std::string& out);
void YWCharStarToString(std::string& out, const char* text);
// UTF-8 into a zero-filled buffer of count wide characters, one UTF-16 unit each (surrogate
// pairs above U+FFFF). False when the buffer is too small (what was converted stays) and when
// the text is not well-formed UTF-8 (cut or invalid sequence, overlong form, surrogate): then
// the buffer is left all zeros.
bool CharStarToWcharStarSz(wchar_t* out, const char* text, unsigned long long count);
