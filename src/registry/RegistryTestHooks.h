#pragma once
// What the registry lets its tests change, in one place: process-wide and atomic.
#include "registry/YwRegCache.h"

namespace RegistryTestHooks {

// A probe around the steps of a save; a non-zero result fails the step with that errno.
void SetSaveProbe(YwRegCache::SaveProbe probe);

// The rename of a key's folder in YWPlatformInfo::renameRegKey (null: rename(2)), so that a
// test can send the move down its way across file systems.
typedef int (*KeyRename)(const char* from, const char* to);
void SetKeyRename(KeyRename call);

// Every value a YWPlatformInfo reads passes here first (null: nothing), so that a test can
// count the reads of a call.
typedef void (*ValueRead)(const char* key, const char* field);
void SetValueRead(ValueRead probe);

// A value that is not a number is logged once per process; this forgets which were.
void ForgetNotedNumbers();

} // namespace RegistryTestHooks
