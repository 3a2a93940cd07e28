#pragma once
// What the registry lets its tests change, in one place: process-wide and atomic.
#include "registry/YwRegCache.h"

namespace RegistryTestHooks {

// A probe around the steps of a save; a non-zero result fails the step with that errno.
void SetSaveProbe(YwRegCache::SaveProbe probe);

} // namespace RegistryTestHooks
