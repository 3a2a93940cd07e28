#pragma once
#include <string>

// Where the libraries of the local and direct-restore modes are loaded from. They are always
// loaded by absolute path, never through the loader's search path: by default from the
// directory of the library that holds this code (the product's library directory); a host or a
// test may name another absolute directory. The setting has no lock: it is set before the first
// open call.
namespace YWOBModes {

// An empty text restores the default; a relative path is refused (logged, nothing changes).
void SetLibraryDirectory(const std::string& directory);
std::string LibraryDirectory();
// The absolute file name of a library's base name: "lib%s.so" in the library directory; empty
// when no directory is known.
std::string LibraryPathFor(const char* baseName);

} // namespace YWOBModes
