// The local and direct-restore modes as far as the session entry points reach them. Loading
// the outside libraries that take the calls is not built here: without them the local mode
// answers "unavailable" and the direct-restore mode stays off, so every call takes the network.
#include "core/CLogWriterInterface.h"
#include "openbackup/YWOpenBackup.h"

int32_t YWLocalYWOB_Init(const CertificateInfo_t* /*certificate*/, const char* /*proxyHost*/, int16_t /*proxyPort*/,
                         int32_t /*proxyClientId*/, int32_t pellarumId, int32_t clientId, int32_t appId,
                         int32_t appType, const char* configuration, reportError_f reportError,
                         YWOB_session_t** session, YWOB_hError** error)
{
    if (fYWLocal_Init == nullptr) {
        ZE_LOG(-1, "ObjectOps not active:%s", "the object-operations library is not loaded");
        return 1;
    }
    CZeError result = fYWLocal_Init(pellarumId, clientId, appId, appType, configuration, reportError, session, error);
    YWOB::assignError(error, result);
    return YWOB::resultOf(result);
}

namespace YWOB {

void enterDirectRestoreMode()
{
    ZE_LOG(-1, "Can't load DMRService:%s", "the restore-service library is not loaded");
}

} // namespace YWOB
