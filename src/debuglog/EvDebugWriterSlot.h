#pragma once
#include <atomic>
#include <string>

#include "core/CZeLogger.h"

// One writer of FileHandleList. Instances share it; a clean-up marks it removed so that no
// instance writes to it again, and the last holder frees it.
struct EvDebugWriterSlot {
    CZeLogger logger;
    // The lock name of the log name and folder; instances with equal ones share the writer.
    std::string lockName;
    std::atomic<bool> removed{false};
};
