// isOrvantaGroupConfigured: the marker file in the product temporary directory (YWPI_Base).
#include <sys/stat.h>

#include <string>

#include "settings/YWPI_Base.h"
#include "ywfocus.h"

extern "C" int isOrvantaGroupConfigured(void)
{
    YWPI_Base base;
    const char* directory = base.getOrvantaTempDirectory();
    if (directory == nullptr || *directory == '\0')
        return 0;
    struct stat st;
    return stat((std::string(directory) + "/use_orvanta_group").c_str(), &st) == 0 ? 1 : 0;
}
