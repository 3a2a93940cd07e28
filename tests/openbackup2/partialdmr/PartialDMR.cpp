// A restore-service library for the tests that has the restore entry point but no stop entry
// point: the direct-restore mode must stay off, and restore requests still reach it.
#include <atomic>

#include "openbackup/YWOpenBackup.h"

namespace {
std::atomic<int> g_restores(0);
}

extern "C" {

int PartialDMR_Restores() { return g_restores.load(); }

CZeError YWLocal_RestoreObject(YWOB_hJob*, void* context, const char*, uint64_t, uint64_t,
                               YWOB_RestoreCallbackInfo_t* callbacks, YWOB_hError**)
{
    ++g_restores;
    if (callbacks != nullptr && callbacks->onEof != nullptr)
        callbacks->onEof(context, 0);
    return CZeError::Success();
}

} // extern "C"
