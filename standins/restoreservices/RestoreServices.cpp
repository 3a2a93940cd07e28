// Stand-in for the outside restore-service library ("YWOpenBackupServices") of the client
// interface's direct-restore mode. It gives back objects of an object store (the store the
// object-operations stand-in writes), named by the environment variable
// YWOPENBACKUPSERVICES_STORE, through the caller's restore callbacks on the caller's thread.
// The job handle is the network interface's and is never looked at.
#include <cstdlib>
#include <string>
#include <type_traits>

#include "ObjectStore.h"
#include "YWOB.h"
#include "core/FXErrorUtil.h"
#include "openbackup/YWOpenBackup.h"

namespace {
const char kStoreVariable[] = "YWOPENBACKUPSERVICES_STORE";
bool g_stopped = false;
} // namespace

#define RS_LOCATION FXCodeLocation("YWOpenBackupServices", __PRETTY_FUNCTION__, __LINE__)

extern "C" {

CZeError YWLocal_RestoreObject(YWOB_hJob*, void* context, const char* name, uint64_t offset, uint64_t length,
                               YWOB_RestoreCallbackInfo_t* callbacks, YWOB_hError**)
{
    if (g_stopped)
        return FXErrorUtil::ErrorErrNo(RS_LOCATION, ESHUTDOWN, "The restore service is stopped");
    if (name == nullptr || *name == '\0')
        return FXErrorUtil::ErrorInt(RS_LOCATION, 0x2013, "Object name is NULL");
    if (callbacks == nullptr || callbacks->onEof == nullptr)
        return FXErrorUtil::ErrorInt(RS_LOCATION, 0x2017, "Item callback function are not set");
    const char* folder = getenv(kStoreVariable);
    if (folder == nullptr || *folder != '/')
        return FXErrorUtil::ErrorErrNo(RS_LOCATION, ENOENT, "%s does not name a store folder", kStoreVariable);
    ywstore::ObjectStore store(folder);
    ywstore::ObjectRecord record;
    CZeError error = store.find(name, record);
    if (error.IsError())
        return ZE_PUSH(error);
    ywstore::RestoreSink sink;
    sink.context = context;
    sink.callbacks = *callbacks;
    error = store.restore(record, offset, length, sink);
    return error.IsError() ? ZE_PUSH(error) : error;
}

CZeError YWLocal_StopDMR()
{
    g_stopped = true;
    return CZeError::Success();
}

} // extern "C"

static_assert(std::is_same<decltype(&YWLocal_RestoreObject), YWLocal_RestoreObject_f>::value, "YWLocal_RestoreObject");
static_assert(std::is_same<decltype(&YWLocal_StopDMR), YWLocal_StopDMR_f>::value, "YWLocal_StopDMR");
