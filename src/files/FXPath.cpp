#include "files/FXPath.h"

#include <sys/stat.h>

#include "core/CZeUTFOSAPI.h"

bool FXPath::DoesPathExist(const std::string& path)
{
    struct stat info;
    return !CZeUTFOSAPI::stat(path.c_str(), &info).IsError();
}
