#pragma once
// What every YWOB_* entry point does at its end (internal to the client interface): a failure
// handed over through the caller's error slot and the report callback, a forwarded call's
// result, and the exception that must not leave the C boundary.
#include <cstring>
#include <new>

#include "YWOB.h"
#include "core/CZeError.h"
#include "openbackup/YWOBErrors.h"

namespace YWOB {

// Hands a failure over and gives the entry point's result.
inline int32_t fail(YWOB_hError** slot, const CZeError& error)
{
    assignError(slot, error);
    return resultOf(error);
}

// A forwarded call: every result is handed over, success included.
inline int32_t forwarded(YWOB_hError** slot, const CZeError& result)
{
    assignError(slot, result);
    return resultOf(result);
}

// What an exception becomes at the C boundary.
inline int32_t caught(YWOB_hError** slot, const char* prototype, bool outOfMemory)
{
    return fail(slot, interfaceError(FXCodeLocation("YWOpenBackup", prototype, 0),
                                     outOfMemory ? ERR_OUT_OF_MEMORY : ERR_UNKNOWN));
}

// The extended record of plain attributes: the eight words when given, zero flags and last word.
inline YWOB_BackupItemExtendedAttributes_t extendedAttributes(const YWOB_BackupItemAttributes_t* attributes)
{
    YWOB_BackupItemExtendedAttributes_t record;
    std::memset(&record, 0, sizeof(record));
    if (attributes != nullptr) {
        record.mode = attributes->mode;
        record.uid = attributes->uid;
        record.gid = attributes->gid;
        record.ctime = attributes->ctime;
        record.mtime = attributes->mtime;
        record.atime = attributes->atime;
        record.spare1 = attributes->spare1;
        record.spare2 = attributes->spare2;
    }
    return record;
}

} // namespace YWOB

#define YWOB_ENTRY_CATCH(slot, prototype)                                                                              \
    catch (const std::bad_alloc&) { return YWOB::caught((slot), (prototype), true); }                                  \
    catch (...) { return YWOB::caught((slot), (prototype), false); }
