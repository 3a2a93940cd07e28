#pragma once
#include <string>

// What the file lock and the lock directory need to know of the instance focus.
// The focus lives above this layer, so it installs these at load; until then a
// process has no product group and no product temporary directory.
struct YwNamedSyncFocusHooks {
    // The product group name, "" when none is known (joins the group first).
    const char* (*getOrvantaGroup)();
    // Makes the product group the process's group where that applies.
    void (*joinOrvantaGroup)();
    // The product temporary directory of the focused instance, "" when no instance
    // is focused or the setting is absent.
    std::string (*getOrvantaTempDirectory)();
    // Registers a callback run after every change of the instance focus.
    void (*addFocusChangedCB)(void (*callback)(const char* focus, void* data), void* data);
};

// Installs the hooks (null members keep their default) and computes the lock
// directory afresh with them; failures of that computation are not thrown here,
// the next named lock reports them.
void YwSetNamedSyncFocusHooks(const YwNamedSyncFocusHooks& hooks);

// The hooks in force; the defaults answer "no group" and "no temporary directory".
const YwNamedSyncFocusHooks& YwGetNamedSyncFocusHooks();
