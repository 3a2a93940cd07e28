// The ywbr_* C interface: one wrapper with the buffer entity per handle.
#include "ywbr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/CCommandLineArguments.h"
#include "core/CLogWriterInterface.h"
#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "wrapper/WrapperTestHooks.h"
#include "wrapper/YWBkpRstWrapper.h"
#include "wrapper/YwbrShared.h"

namespace {

const char kNoEntity[] = "Context initialization has not happened correctly, BufferEntity is NULL";
// The pair mark is the beginning of the entry mark, so a '#' at the edge of a text would shift
// both. MetadataTextReadable refuses such texts before toString joins them.
const char kEntryJoin[] = "####";
const char kPairJoin[] = "###";
// The most rounds of CloseRoundMs() that ywbr_close waits for a restore to become idle.
constexpr int kCloseRounds = 20;
// An open waits this many close rounds for a restore that is ending (its stream thread may still
// be on its way back from the object's end).
constexpr int kOpenRounds = 5;
// An entity error with this code marks the end of the object's data, so ywbr_close does not count
// it as a failure.
constexpr int32_t kEndOfObject = 7504;
// The client interface's code for an item begun while another is open.
constexpr int32_t kItemStillOpen = 0x2019;

// What the library made: a handle's wrapper and parameter block are checked against these
// before use, so a stale or foreign pointer is refused instead of followed.
std::mutex g_registryLock;
// Addresses only: the sets own nothing, and a pointer is compared with them without being
// followed.
std::set<const void*> g_wrappers;
std::set<const void*> g_params;

bool Registered(const std::set<const void*>& registry, const void* pointer)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return registry.count(pointer) != 0;
}

void Register(std::set<const void*>& registry, const void* pointer)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    registry.insert(pointer);
}

// The erase and its answer are one step under the lock, so when two calls hold the same pointer
// only one of them is told to free it.
bool Unregister(std::set<const void*>& registry, const void* pointer)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    return registry.erase(pointer) != 0;
}

std::mutex g_traceLock;
std::string* g_traceFile = nullptr;

// Cuts the text to the field and ends it with a NUL: "abcdefghij" into 8 bytes becomes "abcdefg".
// The size must be at least 1, because size - 1 would wrap around for 0.
void CopyText(char* field, size_t size, const std::string& text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// A caller's fixed field may lack its NUL: never read past it.
std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// The attribute lets the compiler check the arguments against the format, which is the third
// parameter, with its values from the fourth on.
void Fail(YWBRHandle_t* handle, int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Fail(YWBRHandle_t* handle, int32_t code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Cuts a long text to the field. No argument may point into handle->errorText itself, because
    // vsnprintf does not allow its source and target to overlap.
    vsnprintf(handle->errorText, sizeof(handle->errorText), format, args);
    va_end(args);
    handle->errorCode = code;
}

YWBkpRstWrapper* WrapperOf(YWBRHandle_t* handle)
{
    return static_cast<YWBkpRstWrapper*>(handle->wrapper);
}

// The entry check of every call that takes a handle: a wrapper or parameter block the
// library did not make (or has released) is refused.
bool HandleUsable(YWBRHandle_t* handle)
{
    if (!handle)
        return false;
    // A null wrapper passes, since a handle has none before ywbr_init; calls that need one test
    // for it themselves. The handle must have been zeroed before its first use, or leftover bytes
    // in this field are taken for a foreign pointer and refused.
    if (handle->wrapper && !Registered(g_wrappers, handle->wrapper)) {
        Fail(handle, -1, "Invalid handle: its wrapper was not made by ywbr_init or was released");
        return false;
    }
    if (handle->params && !Registered(g_params, handle->params)) {
        Fail(handle, -1, "Invalid handle: its parameter block was not made by ywbr_memset_and_allocate_params");
        return false;
    }
    return true;
}

// The objects of a wrapper's job whose close failed: how many, and the first one's error.
struct FailedObjects {
    int count = 0;
    int32_t code = 0;
    std::string text;
};
std::map<const void*, FailedObjects> g_failedObjects; // under g_registryLock

void NoteFailedObject(YWBRHandle_t* handle)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    FailedObjects& failed = g_failedObjects[handle->wrapper];
    // The first failure gives the code and the text, later ones only raise the count. The text is
    // copied because later calls overwrite the handle's. A code of 0 becomes -1, so that a
    // recorded failure does not read as success.
    if (failed.count++ == 0) {
        failed.code = handle->errorCode != 0 ? handle->errorCode : -1;
        failed.text = FieldText(handle->errorText, sizeof(handle->errorText));
    }
}

// Reads the record and removes it in one step; a wrapper without failures gives a count of 0.
FailedObjects TakeFailedObjects(const void* wrapper)
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    FailedObjects failed;
    const auto found = g_failedObjects.find(wrapper);
    if (found != g_failedObjects.end()) {
        failed = found->second;
        g_failedObjects.erase(found);
    }
    return failed;
}

void DestroyWrapper(YWBRHandle_t* handle)
{
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    handle->wrapper = nullptr;
    // The record is keyed by address, and a later wrapper may be placed at the same one: left
    // behind, these failures would be charged to its job.
    TakeFailedObjects(wrapper);
    if (wrapper && Unregister(g_wrappers, wrapper))
        delete wrapper;
}

// The error text of a failed start-up or run.
std::string ErrorText(const CZeError& error)
{
    std::string text = error.AsString(EErrorOutputFormat::USER_SINGLE_LINE_CODE);
    return text.empty() ? error.AsString() : text;
}

int32_t ErrorCode(const CZeError& error)
{
    // A system error is reported as its plain errno, other errors as the number GetInt gives.
    if (FXErrorUtil::IsTypeErrNo(error))
        return FXErrorUtil::GetErrNo(error);
    return FXErrorUtil::GetInt(error);
}

// A key or value that the one-line form cannot give back.
bool MetadataTextReadable(const char* text)
{
    // A null or empty text is fine: toString writes it as nothing, and it comes back as an empty
    // string.
    if (!text || !*text)
        return true;
    const size_t n = strlen(text);
    // With the key "a#" and the value "1" the line would be "a####1". The first "###" is found at
    // 1, so it would come back as "a" and "#1". A single '#' or "##" inside a text does no harm.
    return strstr(text, kPairJoin) == nullptr && text[0] != '#' && text[n - 1] != '#';
}

char* HeapCopy(const std::string& text)
{
    // Taken from malloc because ywbr_free_metadata_list gives the texts back with free.
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
    }
    return copy;
}


// A restore through this interface reads into the caller's buffers: a file name or standard
// stream in the command text would have the object written to a file, in place. It is ignored.
void RestoreIntoBuffers(YWBkpRstWrapper* wrapper, int dataType)
{
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
    // Nothing is changed when the entity already is a buffer entity, or once the stream thread is
    // active.
    if (!entity || entity->getEntityType() == YWClientEntity::BUFFER_ENTITY || wrapper->isStreamThreadActive())
        return;
    ZE_LOG(0, "A restore through ywbr_* reads into the caller's buffers: the command text's file or stream is "
              "not used");
    std::shared_ptr<YWClientBufferEntity> buffers = std::make_shared<YWClientBufferEntity>(YWClientEntity::RESTORE);
    // A data type of 0 stands for "not given" and becomes 1, the same rule that ywbr_init applies.
    buffers->setDataType(dataType != 0 ? dataType : 1);
    wrapper->setClientBufferObj(buffers);
}

} // namespace

namespace ywbr_shared {

// The entity's text and code replace the handle's. The prefix is fixed, so failed reads, opens,
// browses and closes carry it as well. Without a wrapper or an entity the handle keeps what it
// had.
void setError(YWBkpRstWrapper* wrapper, YWBRHandle_t* handle)
{
    if (!handle || !wrapper)
        return;
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
    if (!entity)
        return;
    const std::string text = entity->getErrorStr();
    snprintf(handle->errorText, sizeof(handle->errorText), "Failed to write buffer, error =[%s]", text.c_str());
    handle->errorCode = entity->getErrorCode();
}

// Either pointer may be null, and the other side is still cleared.
void resetError(YWBkpRstWrapper* wrapper, YWBRHandle_t* handle)
{
    if (handle) {
        handle->errorCode = 0;
        std::memset(handle->errorText, 0, sizeof(handle->errorText));
    }
    // The entity's error has to go too: calls such as ywbr_open ask entity->isError() and would
    // take an old error for their own.
    if (wrapper && wrapper->getClientBufferObjPtr())
        wrapper->getClientBufferObjPtr()->resetError();
}

// Two entries, a with 1 and b with a null value, give "a###1####b###". An empty list gives an
// empty string.
void toString(const YWBRMetadata_t* list, std::string& text)
{
    text.clear();
    for (const YWBRMetadata_t* entry = list; entry; entry = entry->next) {
        if (entry != list)
            text += kEntryJoin;
        text += entry->key ? entry->key : "";
        text += kPairJoin;
        text += entry->value ? entry->value : "";
    }
}

// Reads the pairs of the one-line form: the first into `list`, each further one into a new
// entry linked after it. Keys and values never begin or end with '#' nor hold "###", so the
// first "###" ends a key and the next "####" ends a value.
int parseMetadataString(const std::string& text, YWBRMetadata_t* list)
{
    if (text.empty() || !list)
        return 0;
    YWBRMetadata_t* entry = list;
    size_t at = 0;
    bool first = true;
    // For "a###1####b###2" the pair mark is found at 1, the value runs from 4 to 5, and the next
    // round starts at 9, on the b.
    while (at <= text.size()) {
        const size_t pair = text.find(kPairJoin, at);
        // A rest without "###" becomes a key with an empty value.
        const size_t keyEnd = pair == std::string::npos ? text.size() : pair;
        const size_t valueAt = pair == std::string::npos ? text.size() : pair + strlen(kPairJoin);
        size_t valueEnd = text.find(kEntryJoin, valueAt);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();
        if (!first) {
            // calloc leaves the new entry's key, value and link null, so the list is properly
            // ended at each step. When this fails, the entries linked so far stay with the caller.
            YWBRMetadata_t* next = static_cast<YWBRMetadata_t*>(calloc(1, sizeof(YWBRMetadata_t)));
            if (!next)
                return -1;
            entry->next = next;
            entry = next;
        }
        // The first pair overwrites the caller's own entry. Texts it held before are not freed
        // here, so it should come in empty.
        entry->key = HeapCopy(text.substr(at, keyEnd - at));
        entry->value = HeapCopy(text.substr(valueAt, valueEnd - valueAt));
        first = false;
        if (valueEnd >= text.size())
            break;
        at = valueEnd + strlen(kEntryJoin);
    }
    return 0;
}

} // namespace ywbr_shared

using ywbr_shared::resetError;
using ywbr_shared::setError;

extern "C" {

int ywbr_memset_and_allocate_params(YWBRHandle_t* handle)
{
    if (!handle)
        return -1;
    // Wipes the handle without releasing anything. Call it on a new handle or after ywbr_end: a
    // wrapper or parameter block still in it would be lost.
    std::memset(handle, 0, sizeof(*handle));
    YWBRParams_t* params = static_cast<YWBRParams_t*>(calloc(1, sizeof(YWBRParams_t)));
    if (!params) {
        Fail(handle, errno, "Failed to allocate memory.");
        return -1;
    }
    // Entered before the handle gets the pointer, because HandleUsable refuses a parameter block
    // it does not find in the set.
    Register(g_params, params);
    handle->params = params;
    return 0;
}

int ywbr_set_trace_file(const char* fileName)
{
    // Null leaves the present name as it is; an empty string is what clears it.
    if (!fileName)
        return 0;
    std::lock_guard<std::mutex> lock(g_traceLock);
    // The old text stays valid until this call: a new one replaces it.
    std::string* next = new std::string(fileName);
    // Deleted only after the new text is built, so the argument may be the very pointer that
    // ywbr_get_trace_file returned.
    delete g_traceFile;
    g_traceFile = next;
    return 0;
}

const char* ywbr_get_trace_file(void)
{
    std::lock_guard<std::mutex> lock(g_traceLock);
    // The first call makes an empty text, so the result is not null even when no name was set.
    if (!g_traceFile)
        g_traceFile = new std::string();
    return g_traceFile->c_str();
}

int ywbr_init(YWBRHandle_t* handle)
{
    if (!HandleUsable(handle))
        return -1;
    // A second init keeps the running wrapper and only clears the errors. Parameters or a command
    // line changed since the first init are not read again.
    if (handle->wrapper) {
        ZE_LOG(0, "Context already initialized");
        resetError(WrapperOf(handle), handle);
        return 0;
    }
    YWBkpRstWrapper* wrapper = new YWBkpRstWrapper();
    Register(g_wrappers, wrapper);
    // The handle owns the wrapper from here on, also when a later step fails; DestroyWrapper is
    // what releases it.
    handle->wrapper = wrapper;
    std::memset(handle->errorText, 0, sizeof(handle->errorText));
    // The parameter block is optional here. Its text fields go through FieldText, since the caller
    // may have filled them to the last byte.
    if (const YWBRParams_t* params = handle->params) {
        wrapper->setAppType(params->appType);
        wrapper->setProxyPort(params->proxyPort);
        wrapper->setMode(params->mode);
        wrapper->setProxyHost(FieldText(params->proxyHost, sizeof(params->proxyHost)).c_str());
        wrapper->setClientName(FieldText(params->clientName, sizeof(params->clientName)).c_str());
        wrapper->setInstanceName(FieldText(params->instanceName, sizeof(params->instanceName)).c_str());
    }
    if (!handle->cmdLine) {
        Fail(handle, -1, "Empty Command Line arguments. Please check the parameters");
        return -1;
    }
    CCommandLineArguments args(handle->cmdLine);
    CZeError result = wrapper->Initialize(args);
    // The order matters: Initialize comes first, then the entity may be exchanged, then the data
    // type is set on the one that stays, and Run starts last. An exchange after Run could leave
    // the run with an entity that ywbr_read no longer asks.
    if (!result.IsError() && (wrapper->getMode() & YWBkpRstWrapper::MODE_RESTORE))
        RestoreIntoBuffers(wrapper, handle->dataType);
    if (!result.IsError()) {
        if (const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr())
            entity->setDataType(handle->dataType != 0 ? handle->dataType : 1);
        result = wrapper->Run();
    }
    if (result.IsError()) {
        // Passed through "%s" so that a percent sign in the error text is not read as a format.
        Fail(handle, ErrorCode(result), "%s", ErrorText(result).c_str());
        return -1;
    }
    return 0;
}

int ywbr_browse(YWBRHandle_t* handle, const char* query, const char* view, time_t startTime, time_t endTime,
                int allCycles, YWBRBrowseResp_t** response, size_t* count)
{
    if (!HandleUsable(handle) || !handle->params) {
        ZE_LOG(-1, "Context has not been initialized");
        return -1;
    }
    if (!handle->wrapper) {
        // A mode set by the caller is kept; only 0 is replaced, and it stays replaced in the
        // parameter block for later calls on this handle.
        if (handle->params->mode == 0)
            handle->params->mode = YWBkpRstWrapper::MODE_QUERY;
        const int rc = ywbr_init(handle);
        if (rc != 0) {
            ZE_LOG(-1, "Failed to initialize YWBkpRstWrapper object for browse");
            Fail(handle, -1, "Failed to browse as context initialization failed");
            return rc;
        }
    }
    if (!query) {
        Fail(handle, -1, "Failed to browse as query string is not set");
        ZE_LOG(-1, "%s", handle->errorText);
        return -1;
    }
    if (!response || !count) {
        Fail(handle, -1, "Response pointer cannot be NULL");
        ZE_LOG(-1, "%s", handle->errorText);
        return -1;
    }
    // No start time together with all cycles means from 1 January 2002, local time. struct tm
    // counts years from 1900 and months from 0, hence 102 and 0, and -1 leaves daylight saving to
    // mktime. The browse made by ywbr_open takes this way.
    if (startTime == 0 && allCycles == 1) {
        struct tm start;
        std::memset(&start, 0, sizeof(start));
        start.tm_year = 2002 - 1900;
        start.tm_mon = 0;
        start.tm_mday = 1;
        start.tm_isdst = -1;
        startTime = mktime(&start);
    }
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    resetError(wrapper, handle);
    wrapper->setViewName(view);
    wrapper->setBrowseFromTime((int64_t)startTime);
    wrapper->setBrowseToTime((int64_t)endTime);
    wrapper->setQueryAllCycles(allCycles);
    // Changes the wrapper's mode but not the parameter block's, so a caller that goes on to
    // restore must set the mode again, as ywbr_open does.
    wrapper->setMode(YWBkpRstWrapper::MODE_QUERY);
    wrapper->setFileName(query);
    const int rc = wrapper->browseFilePath();
    if (rc != 0) {
        // Every failure leaves a code and a text.
        const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
        // An error that the entity already holds is kept, as it says more than the general text
        // set here.
        if (entity && !entity->isError())
            entity->setError(rc, FXString::Format("Browse of [%s] failed", query));
        setError(wrapper, handle);
        return rc;
    }
    const std::list<PathItem>& found = wrapper->getPathList();
    *count = found.size();
    // An empty result is a failure with code 2, and *count is already 0 by then. *response is
    // written only on success, so callers should set it to null beforehand, as ywbr_open does.
    if (found.empty()) {
        ZE_LOG(0, "No paths found in the index");
        Fail(handle, 2, "Browse response is empty, no paths found in the index");
        return -1;
    }
    // One zeroed block for all entries, owned by the caller, who gives it back with a single free
    // as ywbr_open does.
    YWBRBrowseResp_t* results = static_cast<YWBRBrowseResp_t*>(calloc(found.size(), sizeof(YWBRBrowseResp_t)));
    if (!results) {
        Fail(handle, errno, "Failed to allocate memory.");
        ZE_LOG(-1, "Failed to allocate memory for response object");
        return -1;
    }
    size_t i = 0;
    for (const PathItem& item : found) {
        // Path and identifiers are cut to their fields when they are too long.
        CopyText(results[i].path, sizeof(results[i].path), item.m_path);
        CopyText(results[i].objectGuid, sizeof(results[i].objectGuid), item.m_objectId);
        CopyText(results[i].ywGuid, sizeof(results[i].ywGuid), item.m_backupId);
        results[i].type = (int64_t)item.m_type;
        results[i].itemValue = item.m_time;
        ++i;
    }
    *response = results;
    return 0;
}

int ywbr_open(YWBRHandle_t* handle, const char* name, int dataType, YWBRMetadata_t* metadata)
{
    if (!HandleUsable(handle) || !handle->params)
        return -1;
    // Stored before the init below, because ywbr_init takes the data type from the handle.
    handle->dataType = dataType;
    if (!name) {
        Fail(handle, -1, "The object name cannot be NULL");
        return -1;
    }
    if (!handle->wrapper) {
        const int rc = ywbr_init(handle);
        if (rc != 0) {
            // Left in the handle, the wrapper that failed to start would make the next ywbr_open
            // skip the init and work with it.
            DestroyWrapper(handle);
            return rc;
        }
    }
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    // A refused open changes nothing: the open object keeps its state and its error, and can
    // still be written and closed.
    if ((handle->params->mode & YWBkpRstWrapper::MODE_BACKUP) && wrapper->hasOpenItem()) {
        Fail(handle, kItemStillOpen, "Previous backup item is still open: close it before opening [%s]", name);
        ZE_LOG(-1, "%s", handle->errorText);
        return -1;
    }
    // A close gives a running restore a bounded time; past it the restore's thread still reads
    // what an open sets (object identifier, name, mode): nothing is changed until it has ended.
    if (wrapper->isStreamThreadActive() && wrapper->isRestoring()) {
        bool idle = false;
        // At most kOpenRounds waits, ended by the first that reports the restore idle. ywbr_close
        // has its own, longer wait, so time is spent here only when that one ran out or the thread
        // is just finishing.
        for (int round = 0; round < kOpenRounds && !idle; ++round)
            idle = wrapper->waitRestoreIdle(wrapper_internal::CloseRoundMs());
        if (!idle) {
            ZE_LOG(-1, "The previous restore is still running; [%s] not opened", name);
            Fail(handle, -1, "The previous restore is still running: the object [%s] cannot be opened before it ends",
                 name);
            return -1;
        }
    }
    resetError(wrapper, handle);
    const uint64_t mode = handle->params->mode;
    wrapper->setMode(mode);
    struct stat zero;
    std::memset(&zero, 0, sizeof(zero));

    if (mode & YWBkpRstWrapper::MODE_RESTORE) {
        // An identifier in the handle decides what is restored, and no browse is made. A backup
        // open writes its identifier into the same field, so a restore on that handle takes it
        // unless the caller clears it.
        if (handle->ywGuid[0] == 0) {
            YWBRBrowseResp_t* found = nullptr;
            size_t count = 0;
            const int rc = ywbr_browse(handle, name, nullptr, 0, 0, 1, &found, &count);
            if (rc != 0 || count == 0 || !found) {
                // The handle must end with a text and the code -1. A browse that found nothing has
                // left its own text and code 2: the text stays and the code becomes -1. The other
                // two cases supply a text where the browse gave none.
                if (rc != 0 && handle->errorText[0] == 0)
                    Fail(handle, -1, "Failed while browing the file [%s]", name);
                else if (rc == 0)
                    Fail(handle, -1, "Browse response is empty");
                else
                    handle->errorCode = -1;
                free(found);
                return -1;
            }
            // Only the first entry found is used, and its identifier is copied out before the
            // block is freed.
            const std::string guid = FieldText(found[0].ywGuid, sizeof(found[0].ywGuid));
            free(found);
            wrapper->setGuid(guid.c_str());
            ZE_LOG(0, "Got GUID = [%s]", guid.c_str());
        } else {
            wrapper->setGuid(FieldText(handle->ywGuid, sizeof(handle->ywGuid)).c_str());
        }
        // The browse above has left the wrapper in query mode. Without this, ywbr_read and
        // ywbr_close would not see a restore and would refuse the handle.
        wrapper->setMode(mode);
        // Asked again after the init, since the handle may have been initialized in another mode,
        // in which the exchange was not made.
        RestoreIntoBuffers(wrapper, dataType);
        const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
        if (!entity) {
            Fail(handle, -1, kNoEntity);
            return -1;
        }
        entity->resetError();
        // The thread is started first, and the header is not opened when that fails. The last test
        // catches an error that was put into the entity although both calls returned 0.
        if (wrapper->startRestoreThread() != 0 || entity->openHeader(name, &zero, "") != 0 || entity->isError()) {
            if (!entity->isError())
                entity->setError(-1, FXString::Format("Failed to open [%s] for restore", name));
            setError(wrapper, handle);
            return -1;
        }
        // The restored object's metadata reach the entity after the open: the list stays as given.
        return 0;
    }
    // Reached only without the restore bit, as the branch above returns on every path: with both
    // bits set, the call is a restore.
    if (mode & YWBkpRstWrapper::MODE_BACKUP) {
        // The whole list is checked before the wrapper opens anything, so a refused key or value
        // leaves no half-opened item behind.
        for (const YWBRMetadata_t* entry = metadata; entry; entry = entry->next) {
            if (!MetadataTextReadable(entry->key) || !MetadataTextReadable(entry->value)) {
                Fail(handle, -1,
                     "Metadata keys and values cannot contain \"###\" nor begin or end with \"#\" (key [%.64s])",
                     entry->key ? entry->key : "");
                return -1;
            }
        }
        std::string text;
        ywbr_shared::toString(metadata, text);
        wrapper->setMode(mode);
        const int rc = wrapper->open(name, &zero, text.c_str(), dataType);
        if (rc == 0) {
            // The new backup's identifier goes back to the caller through the handle.
            CopyText(handle->ywGuid, sizeof(handle->ywGuid), wrapper->getGuid());
            ZE_LOG(0, "context->ywGuid = [%s] ", handle->ywGuid);
        } else {
            setError(wrapper, handle);
        }
        return rc;
    }
    Fail(handle, -1,
         "Operation only applicable for backups and restore. Please set the appropriate mode before calling this API");
    return -1;
}

int ywbr_write(YWBRHandle_t* handle, const char* buffer, int length)
{
    if (!HandleUsable(handle))
        return -1;
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    // The wrapper's present mode is asked, not the parameter block's, so a browse in between turns
    // writing off until the next open.
    if (!wrapper || !(wrapper->getMode() & YWBkpRstWrapper::MODE_BACKUP)) {
        CopyText(handle->errorText, sizeof(handle->errorText), "Operation only applicable for backups");
        return -1;
    }
    // A length of 0 is allowed even with a null buffer; a null buffer with a positive length is
    // not.
    if (length < 0 || (!buffer && length > 0)) {
        Fail(handle, -1, "Invalid buffer or length [%d] for write", length);
        return -1;
    }
    const int rc = wrapper->writeBuffer(buffer, length);
    if (rc != 0)
        setError(wrapper, handle);
    return rc;
}

int ywbr_read(YWBRHandle_t* handle, char* buffer, int length)
{
    if (!HandleUsable(handle))
        return -1;
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    if (!wrapper || !(wrapper->getMode() & YWBkpRstWrapper::MODE_RESTORE)) {
        Fail(handle, -1, "Operation only applicable for restores");
        return -1;
    }
    const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
    if (!entity) {
        Fail(handle, -1, kNoEntity);
        return -1;
    }
    if (length < 0 || (!buffer && length > 0)) {
        Fail(handle, -1, "Invalid buffer or length [%d] for read", length);
        return -1;
    }
    const int rc = entity->readBuffer(buffer, length);
    // The entity's code is passed on as it is. When that code is kEndOfObject, the caller can tell
    // the end of the data from a failed read by handle->errorCode.
    if (rc != 0)
        setError(wrapper, handle);
    return rc;
}

int ywbr_close(YWBRHandle_t* handle)
{
    if (!HandleUsable(handle))
        return -1;
    YWBkpRstWrapper* wrapper = WrapperOf(handle);
    // Without a wrapper the mode is 0, so both branches are passed over and the call ends in the
    // error at the bottom.
    const uint32_t mode = wrapper ? wrapper->getMode() : 0;
    if (mode & YWBkpRstWrapper::MODE_RESTORE) {
        const std::shared_ptr<YWClientBufferEntity> entity = wrapper->getClientBufferObjPtr();
        if (!entity) {
            Fail(handle, -1, kNoEntity);
            return -1;
        }
        // An object whose restore has ended (the restore side closed it) needs no wait; only one
        // the stream thread is still restoring does.
        const bool ended = entity->isCurrentObjectClosed();
        // A read that failed before this close is the object's failure: the stop that the close
        // then makes is not the reader's own.
        const bool readFailed = entity->isError() && entity->getErrorCode() != kEndOfObject;
        // Both flags above have to be taken before this call, since it closes the object they
        // describe and may stop a restore that is still running.
        const int rc = entity->closeHeader(false);
        if (!ended && wrapper->isStreamThreadActive() && wrapper->isRestoring()) {
            ZE_LOG(-1, "Waiting for streaming thread to cleanup with 2 seconds wait & 90 retries");
            bool idle = false;
            // The wait is bounded. If the restore is still busy after the last round, the close
            // goes on, and ywbr_open checks again before it changes anything the thread reads.
            for (int round = 0; round < kCloseRounds && !idle; ++round)
                idle = wrapper->waitRestoreIdle(wrapper_internal::CloseRoundMs());
            if (!idle)
                ZE_LOG(-1, "Failed to close the restore streaming thread");
        }
        // A failed restore is reported; the end of the object and the reader's own stop are not failures.
        if (entity->isError() && entity->getErrorCode() != kEndOfObject &&
            (readFailed || !wrapper->isRestoreInterrupted())) {
            // An error raised only after closeHeader counts unless the restore was interrupted;
            // one that was there before counts in either case.
            setError(wrapper, handle);
            handle->errorCode = -1;
            // Noted after the code is set, because the record copies the handle: a failed restore
            // is remembered with -1 and the entity's text.
            NoteFailedObject(handle);
            return -1;
        }
        // The last ywbr_read may have left the end of the object as an error in the handle; a good
        // close must not leave it standing.
        handle->errorCode = 0;
        std::memset(handle->errorText, 0, sizeof(handle->errorText));
        return rc;
    }
    if (mode & YWBkpRstWrapper::MODE_BACKUP) {
        // Unlike a failed restore, a failed backup keeps the entity's own code in the handle and
        // in the job's record.
        if (wrapper->close() != 0) {
            setError(wrapper, handle);
            NoteFailedObject(handle);
            return -1;
        }
        return 0;
    }
    Fail(handle, -1, "Operation only applicable for backups or restore");
    return -1;
}

int ywbr_end(YWBRHandle_t* handle)
{
    if (!handle)
        return 0;
    if (!HandleUsable(handle))
        return -1;
    int rc = 0;
    if (YWBkpRstWrapper* wrapper = WrapperOf(handle)) {
        rc = wrapper->endJobAndDeInit();
        // Copied while the wrapper still exists, since its entity is out of reach once
        // DestroyWrapper has run.
        if (rc != 0)
            setError(wrapper, handle);
        // A job with a failed object ended as failed, as its close reported it.
        const FailedObjects failed = TakeFailedObjects(wrapper);
        // An error of the job itself comes first. Only a job that ended well is turned into a
        // failure by its objects, with the first one's code and a text such as "2 of the job's
        // objects failed; the first: ...".
        if (rc == 0 && failed.count > 0) {
            Fail(handle, failed.code, "%d of the job's objects failed; the first: %s", failed.count,
                 failed.text.c_str());
            ZE_LOG(-1, "%s", handle->errorText);
            rc = -1;
        }
        // Released whatever the result, so a failed end cannot be repeated: a second call finds
        // neither wrapper nor parameters and returns 0.
        DestroyWrapper(handle);
    }
    if (handle->params && Unregister(g_params, handle->params))
        free(handle->params);
    handle->params = nullptr;
    return rc;
}

// Frees the entries along with their texts, the first one included, so the whole list must come
// from malloc or calloc. A head that lives on the stack or inside another object must not be
// passed.
int ywbr_free_metadata_list(YWBRMetadata_t* list)
{
    while (list) {
        // Read before the entry is freed, as the link is gone with it.
        YWBRMetadata_t* next = list->next;
        free(list->key);
        free(list->value);
        free(list);
        list = next;
    }
    return 0;
}

} // extern "C"
