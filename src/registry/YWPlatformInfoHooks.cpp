// Load time: the UTF-8 file-name calls of the file layer read their ignore-locale switch
// (FileSystemAgent, nIgnoreLocale) through the registry, and the file layer's C entry points
// set the instance focus through it.
#include "files/SharedUtils.h"
#include "files/UtfCalls.h"
#include "registry/YWPI_Focus.h"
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

struct InstallFocusSetter {
    InstallFocusSetter() { setFocusSetter(&YWPI_Focus::setFocus); }
} g_installFocusSetter;

} // namespace
