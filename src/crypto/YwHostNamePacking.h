#pragma once
#include <string>

// The destination text of a peer: host, second name (usually a client name) and up to two
// ports in one text, fields separated by '*', trailing fields left out. Either text may be null;
// nothing is validated and nothing fails.
std::string MangleHostName(const char* host, const char* name, int first, int second);
