#pragma once
#include <string>

class YWPI_Base;

// Where a library named by a setting is loaded from. Such a library runs code in the caller, so
// the loader's search path never chooses it: an absolute path is taken as it stands, a bare file
// name is taken from the product's home directory (itself absolute), and anything else (a
// relative path with a '/', an empty name) is refused. The file and every folder above it must be
// root's or this user's and writable by no one else (YwTrustedFile). False with the reason when
// refused.
bool YWPI_LibraryFile(const std::string& named, YWPI_Base& base, std::string& path, std::string& reason);
