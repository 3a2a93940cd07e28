// Load time: the file locks and the named-synchronisation store of the thread layer learn the
// product group and the product temporary directory from the instance focus and YWPI_Base.
#include <string>

#include "registry/YWPI_Focus.h"
#include "settings/YWPI_Base.h"
#include "threads/YwNamedSyncFocus.h"

namespace {

const char* focusGroup()
{
    return YWPI_Focus::getOrvantaGroup();
}

void focusJoinGroup()
{
    YWPI_Focus::joinOrvantaGroup();
}

std::string focusTempDirectory()
{
    const char* focus = YWPI_Focus::getFocus();
    if (focus == nullptr || *focus == '\0')
        return std::string();
    YWPI_Base base;
    const char* dir = base.getOrvantaTempDirectory();
    return dir != nullptr ? dir : std::string();
}

void focusAddCallback(void (*callback)(const char* focus, void* data), void* data)
{
    YWPI_Focus::addFocusChangedCB(callback, data);
}

struct InstallFocusHooks {
    InstallFocusHooks()
    {
        YwNamedSyncFocusHooks hooks = {focusGroup, focusJoinGroup, focusTempDirectory, focusAddCallback};
        YwSetNamedSyncFocusHooks(hooks);
    }
} g_installFocusHooks;

} // namespace
