// The restore callbacks and the error-report callback.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/CLogWriterInterface.h"
#include "wrapper/YWBkpRstWrapper.h"
#include "wrapper/YWClientFileEntity.h"

namespace {

constexpr int kWakeTries = 90;
constexpr size_t kMetadataLogBytes = 256;
constexpr int32_t kGoOn = 0;
constexpr int32_t kWrapperError = 1;
constexpr int32_t kReaderClosed = 2;

// Metadata are bytes, often without a NUL: at most the first 256, non-printable ones as '.'.
std::string Printable(const char* data, uint64_t length)
{
    const size_t count = length < kMetadataLogBytes ? (size_t)length : kMetadataLogBytes;
    std::string text(data, count);
    for (char& c : text)
        if ((unsigned char)c < 0x20 || (unsigned char)c >= 0x7f)
            c = '.';
    return text;
}

} // namespace

int32_t YWBkpRstWrapper::onItemHeader(void* context, const char* name, const char* objectId, YWOB_ItemType,
                                      YWOB_BackupItemAttributes_t* attributes, int64_t)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    const char* itemName = name ? name : "";
    ZE_LOG(0, "HEADER: filename='%s' '%s'", itemName, objectId ? objectId : "");
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    const std::shared_ptr<YWClientBufferEntity> entity = info->wrapper->m_clientBufferObj;

    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        const std::string identifier = objectId ? objectId : "";
        const bool updated = entity->updateCurrentObject([&](YWObject& object) {
            object.m_name = itemName;
            object.m_identifier = identifier;
            if (attributes && object.m_attributes)
                *object.m_attributes = *attributes;
        });
        if (!updated) {
            ZE_LOG(-1, "No object is open for the restored item '%s'", itemName);
            return kWrapperError;
        }
        for (int i = 0; i < kWakeTries; ++i)
            if (entity->setReadEvent())
                break;
        if (entity->isError()) {
            ZE_LOG(-1, "There is an error on the caller side [%d]", (int)entity->getErrorCode());
            return kWrapperError;
        }
        return kGoOn;
    }

    if (!info->output) {
        const int error = errno;
        ZE_LOG(-1, "failed to open output file '%s'  error '%s'", itemName, strerror(error));
        return kWrapperError;
    }
    return kGoOn;
}

int32_t YWBkpRstWrapper::onItemMetadate(void* context, YWOB_MetadataID id, char* data, uint64_t length)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    const std::shared_ptr<YWClientBufferEntity> entity = info->wrapper->m_clientBufferObj;
    // A null buffer of length 0 ends a metadata section: nothing to keep or show.
    if (data) {
        if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
            entity->updateCurrentObject([&](YWObject& object) { object.m_metadata.assign(data, (size_t)length); });
        }
        ZE_LOG(1, "METADATA: %x : %s", (unsigned)id, Printable(data, length).c_str());
    }
    return entity->isError() ? kWrapperError : kGoOn;
}

int32_t YWBkpRstWrapper::onItemData(void* context, char* data, uint64_t length)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    if (!info || !info->wrapper || !info->wrapper->m_clientBufferObj)
        return kWrapperError;
    YWBkpRstWrapper& wrapper = *info->wrapper;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper.m_clientBufferObj;

    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        if (!entity->getCurrentBackupEntity())
            return kWrapperError;
        if (entity->isCurrentObjectClosed()) {
            wrapper.m_restoreInterrupted = true;
            ZE_LOG(0, "Returning error to restore so that it is marked complete");
            return kReaderClosed;
        }
        ZE_LOG(3, "Write Buffer buffsize [%u]", (unsigned)length);
        if (!data && length > 0)
            return kWrapperError;
        uint64_t done = 0;
        while (done < length) {
            const int32_t piece = (int32_t)(length - done < (uint64_t)INT_MAX ? length - done : (uint64_t)INT_MAX);
            if (entity->writeBuffer(data + done, piece) != 0) {
                // The reader stopped the object while the bytes were being queued.
                if (entity->isCurrentObjectClosed() && !entity->isError()) {
                    wrapper.m_restoreInterrupted = true;
                    ZE_LOG(0, "Returning error to restore so that it is marked complete");
                    return kReaderClosed;
                }
                return kWrapperError;
            }
            done += (uint64_t)piece;
        }
        return kGoOn;
    }

    if (!info->output) {
        ZE_LOG(3, "No writer");
        return kGoOn;
    }
    ZE_LOG(7, "Write to output buffsize [%u]", (unsigned)length);
    if (length > 0 && (!data || fwrite(data, 1, (size_t)length, info->output) != (size_t)length)) {
        const int error = errno;
        ZE_LOG(-1, "failed to write data: %s", strerror(error));
        return kWrapperError;
    }
    return kGoOn;
}

void YWBkpRstWrapper::onItemEof(void* context, int32_t status)
{
    RestoreInfo* info = static_cast<RestoreInfo*>(context);
    if (!info)
        return;
    if (!info->wrapper || !info->wrapper->m_clientBufferObj) {
        info->complete = true;
        return;
    }
    YWBkpRstWrapper& wrapper = *info->wrapper;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper.m_clientBufferObj;

    if (entity->getEntityType() == YWClientEntity::BUFFER_ENTITY) {
        if (entity->isCurrentObjectClosed()) {
            wrapper.m_restoreInterrupted = true;
            ZE_LOG(0, "Returning error to restore so that it is marked complete");
            info->complete = true;
            return;
        }
        const int closed = entity->closeHeader(true);
        info->success = closed == 0 && status == 0;
    } else if (info->output) {
        // Good only when the item ended well and every byte reached the output.
        bool outputGood = true;
        if (info->output == stdout) {
            // Standard output belongs to the process: flushed, never closed.
            if (fflush(info->output) != 0) {
                const int error = errno;
                ZE_LOG(-1, "failed to flush output: %s", strerror(error));
                outputGood = false;
            }
        } else {
            ZE_LOG(3, "Closing output");
            if (fclose(info->output) != 0) {
                const int error = errno;
                ZE_LOG(-1, "failed to close output file: %s", strerror(error));
                outputGood = false;
            }
            info->output = nullptr;
        }
        info->success = outputGood && status == 0;
    }
    info->complete = true;
}

void reportError(void* context, int32_t code, const char* text)
{
    ZE_LOG(-1, "ERROR:%p:%d:%s", context, (int)code, text ? text : "");
}
