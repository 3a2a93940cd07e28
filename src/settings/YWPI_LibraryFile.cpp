/*
 * Turns the library name read from a setting into an absolute path, or gives the reason for
 * refusing it. The output path is emptied at entry and again when the ownership check refuses it,
 * so it holds text only on success.
 */
#include "settings/YWPI_LibraryFile.h"

#include "registry/YwTrustedFile.h"
#include "settings/YWPI_Base.h"

namespace {

// The library runs code in the caller, often root: only one no other user can have chosen.
bool trusted(std::string& path, std::string& reason)
{
    const std::string refusal = YwTrustedFile::Refusal(path);
    if (refusal.empty())
        return true;
    reason = refusal;
    path.clear();
    return false;
}

} // namespace

bool YWPI_LibraryFile(const std::string& named, YWPI_Base& base, std::string& path, std::string& reason)
{
    path.clear();
    if (named.empty()) {
        reason = "the library path is empty";
        return false;
    }
    if (named[0] == '/') {
        path = named;
        return trusted(path, reason);
    }
    if (named.find('/') != std::string::npos) {
        reason = "a relative library path is not loaded";
        return false;
    }
    const char* home = base.getHomeDirectory();
    if (home == nullptr || *home == '\0') {
        reason = "the product's home directory is not known";
        return false;
    }
    if (home[0] != '/') {
        reason = std::string("the product's home directory ") + home + " is not an absolute path";
        return false;
    }
    path = home;
    // Adds the separator only where home lacks it: "/opt/p" and "/opt/p/" with "liba.so" both give
    // "/opt/p/liba.so". back() needs a non-empty path, which the tests above ensure.
    if (path.back() != '/')
        path += '/';
    path += named;
    return trusted(path, reason);
}
