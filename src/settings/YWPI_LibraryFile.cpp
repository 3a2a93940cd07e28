#include "settings/YWPI_LibraryFile.h"

#include "settings/YWPI_Base.h"

bool YWPI_LibraryFile(const std::string& named, YWPI_Base& base, std::string& path, std::string& reason)
{
    path.clear();
    if (named.empty()) {
        reason = "the library path is empty";
        return false;
    }
    if (named[0] == '/') {
        path = named;
        return true;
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
    if (path.back() != '/')
        path += '/';
    path += named;
    return true;
}
