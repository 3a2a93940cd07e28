// Load time: the UTF-8 file-name calls of the file layer read their ignore-locale switch
// (FileSystemAgent, nIgnoreLocale) through the registry.
#include "files/UtfCalls.h"
#include "registry/YWPlatformInfo.h"

namespace {

bool readIgnoreLocale(unsigned long* value)
{
    YWPlatformInfo info;
    return info.getNumber("FileSystemAgent", "nIgnoreLocale", value);
}

struct InstallIgnoreLocaleReader {
    InstallIgnoreLocaleReader() { setIgnoreLocaleReader(readIgnoreLocale); }
} g_installIgnoreLocaleReader;

} // namespace
