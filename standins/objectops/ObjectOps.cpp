// Stand-in for the outside object-operations library ("ObjectOps") of the client interface's
// local mode. It takes the seventeen calls the local mode hands it and keeps every object it is
// given in the store folder that the configuration text names with the key "objectops-folder";
// browse lists the stored objects and restore gives them back, on the caller's thread.
//
// Its session, job, stream and item handles are objects of its own: every handle is checked
// against the live objects before it is used, so a handle of the network interface (or any
// other address) is refused with a clear error.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "ObjectStore.h"
#include "YWOB.h"
#include "core/FXErrorUtil.h"
#include "openbackup/YWOpenBackup.h"

namespace {

// The key is matched exactly as spelled here, since ConfigurationValue compares whole keys and
// trims nothing.
const char kFolderKey[] = "objectops-folder";
// Size of the one buffer SendItem lends to both getMetadata and getData. It is also the most
// either callback may report in a single pass.
const uint32_t kPiece = 65536;
// Longest item name accepted, without the terminating zero: 1028 characters pass and 1029 are
// refused by checkName.
const size_t kMaxName = 1028;

struct LocalStream;

// Owns the store; the job is only pointed to, and endJob clears that pointer. One session has at
// most one job at a time, which YWLocal_StartJob enforces by refusing while the pointer is set.
struct LocalSession {
    std::unique_ptr<ywstore::ObjectStore> store;
    reportError_f reportError = nullptr;
    struct LocalJob* job = nullptr;
};

// Copies of the record's fields, because the writer that held them is deleted as soon as its item
// ends. The size is the one declared when the item began, not a count of the bytes sent.
struct CommittedItem {
    std::string name, identifier, guid;
    int32_t type;
    int64_t size;
};

// Owns its streams through plain pointers. A stream that ends early must leave this vector first,
// or endJob would delete it a second time.
struct LocalJob {
    LocalSession* session = nullptr;
    uint32_t id = 0;
    YWOB_JobType type = YWOB_JOB_BACKUP;
    std::vector<LocalStream*> streams;
};

// Holds one object while it is being written. Deleting an item that was not committed also drops
// its files, because the writer's destructor aborts.
struct LocalItem {
    LocalStream* stream = nullptr;
    ywstore::ObjectWriter writer;
};

// Carries at most one open item, and remembers what it has stored so that the items can be
// reported later. The committed list goes away with the stream, while the stored objects stay in
// the folder.
struct LocalStream {
    LocalJob* job = nullptr;
    LocalItem* item = nullptr;
    std::vector<CommittedItem> committed;
};

// The live objects of this library; nothing else is ever dereferenced.
std::mutex g_lock;
// Holds the address of every session, job, stream and item between adopt and forget. Read and
// change it only under g_lock.
std::set<const void*> g_live;
// Also guarded by g_lock. It moves on only when a caller leaves the choice of the job id to this
// library.
uint32_t g_nextJobId = 1;

// Turns a handle into an object by looking up its address, without reading the memory behind it;
// an unknown or null handle gives nullptr. The set stores bare addresses, so T must be the type
// the object was adopted as. The lock covers the lookup only, so a handle must not be ended on one
// thread while another call is still using it.
template <typename T>
T* live(const void* handle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_live.count(handle) != 0 ? static_cast<T*>(const_cast<void*>(handle)) : nullptr;
}

// Call this once the object is fully set up, because from here on live() will hand it out.
void adopt(const void* object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.insert(object);
}

// Call this before the delete. Once the memory is released, a new object may get the same address,
// and a late erase would then drop the wrong entry.
void forget(const void* object)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(object);
}

// A macro and not a function, so that the function name and line are taken where it is used.
#define OO_LOCATION FXCodeLocation("ObjectOps", __PRETTY_FUNCTION__, __LINE__)

// The location in these errors is that of badHandle itself, so the code and the text are what tell
// the callers apart. The text goes through "%s" so that a percent sign in it would not be read as
// a format.
CZeError badHandle(int code, const char* what) { return FXErrorUtil::ErrorInt(OO_LOCATION, code, "%s", what); }

// Copies at most 254 characters and a terminating zero, so the caller's buffer needs room for the
// guid plus one byte, 255 at the most. A null buffer means that the caller does not want the guid.
void copyGuid(char* out, const std::string& guid)
{
    if (out == nullptr)
        return;
    const size_t n = std::min<size_t>(guid.size(), 254);
    memcpy(out, guid.data(), n);
    out[n] = '\0';
}

// Flattens the attributes into the ten words that go into the object header. The order is part of
// the stored format: ObjectStore::restore reads mode from word 0, uid from word 1, and so on up to
// spare2 in word 7. Null attributes give ten zeros. It returns its own argument so that the call
// can stand inside the argument list of begin.
uint64_t* wordsOf(const YWOB_BackupItemExtendedAttributes_t* attributes, uint64_t words[10])
{
    memset(words, 0, 10 * sizeof(uint64_t));
    if (attributes != nullptr) {
        const uint64_t source[10] = {attributes->mode,  attributes->uid,   attributes->gid,    attributes->ctime,
                                     attributes->mtime, attributes->atime, attributes->spare1, attributes->spare2,
                                     attributes->flags, attributes->spare3};
        memcpy(words, source, sizeof(source));
    }
    return words;
}

// Must run before the store's begin, which takes both texts as std::string and so cannot be given
// a null pointer. An empty name or identifier passes; only null, or a name over the limit, is
// refused.
CZeError checkName(const char* name, const char* identifier)
{
    if (name == nullptr || strlen(name) > kMaxName)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2012, "Item name is NULL or too long");
    if (identifier == nullptr)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2013, "Item identifier is NULL");
    return CZeError::Success();
}

// Ends a stream's open item: stored on a good end, dropped otherwise.
CZeError endItem(LocalStream* stream, bool good)
{
    // A stream without an open item is a normal case, since endStream calls this without looking
    // first.
    LocalItem* item = stream->item;
    if (item == nullptr)
        return CZeError::Success();
    // The item is unhooked and its handle withdrawn before anything can fail, so the stream can
    // begin a new item whatever the commit returns.
    stream->item = nullptr;
    forget(item);
    CZeError result;
    if (good) {
        // Copied by value because the fields are still needed after the commit, when they go into
        // the committed list.
        const ywstore::ObjectRecord record = item->writer.record();
        result = item->writer.commit();
        // Only an object that really reached its final place is listed, so CommitStream does not
        // report one whose commit failed.
        if (!result.IsError())
            stream->committed.push_back({record.name, record.identifier, record.guid, record.type, record.size});
    } else {
        item->writer.abort();
    }
    delete item;
    return result;
}

// An item still open is dropped, not stored. This does not touch the job's vector: the caller must
// take the stream out of it, as YWLocal_EndStream does before the call and endJob does after its
// loop.
void endStream(LocalStream* stream)
{
    endItem(stream, false);
    forget(stream);
    delete stream;
}

// Ends every stream, which drops their open items, then detaches the job from its session so that
// a new one can start. The session must still exist here, because its job pointer is read and
// cleared.
void endJob(LocalJob* job)
{
    for (LocalStream* stream : job->streams)
        endStream(stream);
    job->streams.clear();
    if (job->session != nullptr && job->session->job == job)
        job->session->job = nullptr;
    forget(job);
    delete job;
}

// Shared by CommitStream and GetCommitedItems. A non-zero answer from the callback stops the
// listing early, which still counts as success, and so does a null callback. The list is not
// emptied, so a second call reports the same items again.
CZeError reportItems(LocalStream* stream, void* context, backupItemInfo_f callback)
{
    if (callback == nullptr)
        return CZeError::Success();
    for (const CommittedItem& item : stream->committed)
        if (callback(context, item.name.c_str(), item.identifier.c_str(), item.guid.c_str(),
                     static_cast<YWOB_ItemType>(item.type), item.size) != 0)
            break;
    return CZeError::Success();
}

} // namespace

extern "C" {

// Opens the store named in the configuration and hands out a session only when that worked. The
// caller's pointer is set to null first, so after a later failure it does not hold an old value.
CZeError YWLocal_Init(int32_t, int32_t, int32_t, int32_t, const char* configuration, reportError_f reportError,
                      YWOB_session_t** session, YWOB_hError**)
{
    if (session == nullptr)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2002, "Session argument is NULL");
    *session = nullptr;
    // A null configuration, a missing key and an empty value all come back as an empty text and
    // meet the same error below.
    const std::string folder = ywstore::ConfigurationValue(configuration, kFolderKey);
    if (folder.empty())
        return FXErrorUtil::ErrorErrNo(OO_LOCATION, EINVAL, "The configuration does not name the store folder (%s)",
                                       kFolderKey);
    // Held by a unique_ptr until the end, so a failing open() frees the session and its store on
    // the way out.
    std::unique_ptr<LocalSession> created(new LocalSession);
    created->store.reset(new ywstore::ObjectStore(folder));
    created->reportError = reportError;
    CZeError error = created->store->open();
    if (error.IsError())
        return ZE_PUSH(error);
    // Registered while created still owns it, so if the insertion throws, the session is freed and
    // no handle has gone out.
    adopt(created.get());
    *session = reinterpret_cast<YWOB_session_t*>(created.release());
    return CZeError::Success();
}

// Ends a job that is still running before the session goes. The order matters, because endJob
// writes to the session.
CZeError YWLocal_Deinit(YWOB_session_t* handle, int16_t, YWOB_hError**)
{
    LocalSession* session = live<LocalSession>(handle);
    if (session == nullptr)
        return badHandle(0x2003, "Invalid session pointer");
    if (session->job != nullptr)
        endJob(session->job);
    forget(session);
    delete session;
    return CZeError::Success();
}

// Starts the session's single job. The id argument works both ways: a non-zero value is taken over
// as the job's id, while zero is replaced by the next number of this library. With the counter at
// 1, two jobs started with 0 get ids 1 and 2, and one started with 40 keeps 40 and leaves the
// counter alone.
CZeError YWLocal_StartJob(YWOB_session_t* handle, int16_t, int32_t, YWOB_JobType type, const char*, YWOB_hJob** jobOut,
                          uint32_t* jobId, YWOB_hError**)
{
    LocalSession* session = live<LocalSession>(handle);
    if (session == nullptr)
        return badHandle(0x2003, "Invalid session pointer");
    if (session->job != nullptr)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2008, "Can't start a new job while another job (%u) is running.",
                                     session->job->id);
    if (jobOut == nullptr)
        return badHandle(0x2005, "Job handle argument is NULL");
    if (jobId == nullptr)
        return badHandle(0x2007, "Job id argument is NULL");
    LocalJob* job = new LocalJob;
    job->session = session;
    job->type = type;
    {
        // The block around this lock must close before adopt is called: adopt takes the same
        // mutex, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(g_lock);
        job->id = *jobId != 0 ? *jobId : g_nextJobId++;
    }
    session->job = job;
    adopt(job);
    *jobId = job->id;
    *jobOut = reinterpret_cast<YWOB_hJob*>(job);
    return CZeError::Success();
}

// Ends the streams along with the job, so their handles are refused afterwards. Items not yet
// closed by SendEnd are lost, while those already committed stay in the store.
CZeError YWLocal_EndJob(YWOB_hJob* handle, YWOB_hError**)
{
    LocalJob* job = live<LocalJob>(handle);
    if (job == nullptr)
        return badHandle(0x2006, "Invalid job handle");
    endJob(job);
    return CZeError::Success();
}

// A job may hold several streams at once. Each has its own open item and its own committed list.
CZeError YWLocal_StartStream(YWOB_hJob* handle, YWOB_hStream** streamOut, YWOB_hError**)
{
    LocalJob* job = live<LocalJob>(handle);
    if (job == nullptr)
        return badHandle(0x2006, "Invalid job handle");
    if (streamOut == nullptr)
        return badHandle(0x200a, "Stream handle argument is NULL");
    LocalStream* stream = new LocalStream;
    stream->job = job;
    job->streams.push_back(stream);
    adopt(stream);
    *streamOut = reinterpret_cast<YWOB_hStream*>(stream);
    return CZeError::Success();
}

CZeError YWLocal_EndStream(YWOB_hStream* handle, YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    std::vector<LocalStream*>& streams = stream->job->streams;
    // Taken out of the job before it is deleted, otherwise endJob would later walk over a dangling
    // pointer.
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    endStream(stream);
    return CZeError::Success();
}

// Begins an item that is filled by SendMetadata and SendData and closed by SendEnd. The store
// creates its working folder here, but the object cannot be listed until it is committed. The guid
// is already fixed and is copied to the caller at once.
CZeError YWLocal_SendItemBegin(YWOB_hStream* handle, YWOB_hItem** itemOut, const char* name, YWOB_ItemType type,
                               const char* identifier, char* guid, int64_t size,
                               YWOB_BackupItemExtendedAttributes_t* attributes, YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    if (itemOut == nullptr)
        return badHandle(0x2011, "Item handle argument is NULL");
    *itemOut = nullptr;
    CZeError error = checkName(name, identifier);
    if (error.IsError())
        return error;
    // Items on one stream do not overlap: the previous one has to be closed with SendEnd, whatever
    // its status, before the next begins.
    if (stream->item != nullptr)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2019, "Previous backup item (%s) didn't closed",
                                     stream->item->writer.record().name.c_str());
    std::unique_ptr<LocalItem> item(new LocalItem);
    item->stream = stream;
    uint64_t words[10];
    // If begin fails it has already removed its working folder, and the unique_ptr frees the item,
    // so the stream stays as it was.
    error = stream->job->session->store->begin(name, identifier, type, size, wordsOf(attributes, words), item->writer);
    if (error.IsError())
        return ZE_PUSH(error);
    copyGuid(guid, item->writer.record().guid);
    // From here the stream owns the item, and endItem is the one place that deletes it.
    stream->item = item.release();
    adopt(stream->item);
    *itemOut = reinterpret_cast<YWOB_hItem*>(stream->item);
    return CZeError::Success();
}

// Each call stores one metadata block with its own id, and restore hands the blocks back in the
// same order. The limits between calls are therefore kept, unlike those of SendData.
CZeError YWLocal_SendMetadata(YWOB_hStream* handle, YWOB_hItem* itemHandle, YWOB_MetadataID id, const char* bytes,
                              size_t length, YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    LocalItem* item = live<LocalItem>(itemHandle);
    // A live item is not enough: it must be the open one of this very stream, or the bytes would
    // go into an object that another stream is writing.
    if (item == nullptr || item != stream->item)
        return badHandle(0x2011, "Item handle argument is NULL or not the open item");
    if (bytes == nullptr)
        return badHandle(0x2014, "Data buffer is NULL");
    if (length == 0)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2015, "Data buffer size is invalid (%lld)", 0LL);
    CZeError error = item->writer.addMetadata(id, bytes, length);
    return error.IsError() ? ZE_PUSH(error) : error;
}

// Appends to the object's data. Calls only add up: sending 10 bytes and then 20 stores the same as
// sending 30 at once.
CZeError YWLocal_SendData(YWOB_hStream* handle, YWOB_hItem* itemHandle, const char* bytes, int64_t length,
                          YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    LocalItem* item = live<LocalItem>(itemHandle);
    if (item == nullptr || item != stream->item)
        return badHandle(0x2011, "Item handle argument is NULL or not the open item");
    if (bytes == nullptr)
        return badHandle(0x2014, "Data buffer is NULL");
    // The length is signed here, so a negative value has to be refused before the cast below would
    // turn it into a huge unsigned one.
    if (length < 1)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2015, "Data buffer size is invalid (%lld)",
                                     static_cast<long long>(length));
    CZeError error = item->writer.addData(bytes, static_cast<uint64_t>(length));
    return error.IsError() ? ZE_PUSH(error) : error;
}

// Status 0 stores the item, and any other status drops what was sent. In both cases the item
// handle is dead afterwards, even when the commit itself fails.
CZeError YWLocal_SendEnd(YWOB_hStream* handle, YWOB_hItem* itemHandle, YWOB_ItemStatus status, const char*,
                         YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    LocalItem* item = live<LocalItem>(itemHandle);
    if (item == nullptr || item != stream->item)
        return badHandle(0x2011, "Item handle argument is NULL or not the open item");
    CZeError error = endItem(stream, status == 0);
    return error.IsError() ? ZE_PUSH(error) : error;
}

// Sends a whole item in one call by pulling its content from the callbacks: first the guid notice,
// then metadata until it runs dry, then data, then the commit. A failure on the way drops the
// object. The callbacks run on this thread while the stream and item pointers are held, so they
// must not end that stream or its job.
CZeError YWLocal_SendItem(YWOB_hStream* handle, void* context, const char* name, YWOB_ItemType type,
                          const char* identifier, char* guid, int64_t size, YWOB_BackupItemAttributes_t* attributes,
                          YWOB_BackupCallbackInfo_t* callbacks, YWOB_hError** error)
{
    YWOB_BackupItemExtendedAttributes_t extended;
    // The shorter attributes are laid over the start of the extended ones; whatever they do not
    // cover stays zero and is stored as zero.
    memset(&extended, 0, sizeof(extended));
    if (attributes != nullptr)
        memcpy(&extended, attributes, sizeof(*attributes));
    YWOB_hItem* itemHandle = nullptr;
    // The guid buffer is withheld here by passing null, so the caller's buffer is filled only
    // after the object has been stored.
    CZeError result =
        YWLocal_SendItemBegin(handle, &itemHandle, name, type, identifier, nullptr, size, &extended, error);
    if (result.IsError())
        return result;
    LocalStream* stream = live<LocalStream>(handle);
    LocalItem* item = stream->item;
    // A copy is needed because endItem deletes the writer before the guid is given back at the
    // end.
    const std::string assigned = item->writer.record().guid;
    if (callbacks != nullptr && callbacks->onGuidAssigned != nullptr)
        callbacks->onGuidAssigned(context, identifier, assigned.c_str());

    std::unique_ptr<char[]> buffer(new char[kPiece]);
    bool failed = false;
    const char* why = nullptr;
    if (callbacks != nullptr && callbacks->getMetadata != nullptr) {
        for (;;) {
            // The length goes in as the room available and comes back as the bytes filled, so it
            // must be reset on each pass.
            uint32_t id = 0, length = kPiece;
            const int32_t got = callbacks->getMetadata(context, &id, buffer.get(), &length);
            // A length above the buffer size, say 70000, is treated as a failure, because the
            // store would otherwise read past the end of the buffer.
            if (got < 0 || length > kPiece) {
                failed = true;
                why = "getMetadata failed";
                break;
            }
            // Metadata ends only when both the length and the answer are 0. A positive answer with
            // length 0 stores nothing and asks again.
            if (length == 0 && got == 0)
                break;
            if (length > 0 && item->writer.addMetadata(id, buffer.get(), length).IsError()) {
                failed = true;
                why = "cannot store metadata";
                break;
            }
        }
    }
    // Data is not asked for once the metadata has failed, since the object will be dropped anyway.
    if (!failed && callbacks != nullptr && callbacks->getData != nullptr) {
        for (;;) {
            uint32_t length = kPiece;
            const int32_t got = callbacks->getData(context, buffer.get(), &length);
            if (got < 0 || length > kPiece) {
                failed = true;
                why = "getData failed";
                break;
            }
            // Unlike metadata, an empty piece ends the data whatever the non-negative answer was.
            // An item with no data at all is therefore valid.
            if (length == 0)
                break;
            if (item->writer.addData(buffer.get(), length).IsError()) {
                failed = true;
                why = "cannot store data";
                break;
            }
        }
    }
    // The item is ended on both paths, so the stream is free for the next one even after a
    // failure. The first cause in why takes precedence over the result of ending.
    CZeError ended = endItem(stream, !failed);
    if (failed)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2010, "%s", why);
    if (ended.IsError())
        return ZE_PUSH(ended);
    copyGuid(guid, assigned);
    return CZeError::Success();
}

// Writes nothing: each item was already committed when it ended, so this only reports what the
// stream has stored so far.
CZeError YWLocal_CommitStream(YWOB_hStream* handle, void* context, backupItemInfo_f callback, YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    return reportItems(stream, context, callback);
}

// Gives the same report as CommitStream, and can be called before or after it.
CZeError YWLocal_GetCommitedItems(YWOB_hStream* handle, void* context, backupItemInfo_f callback, YWOB_hError**)
{
    LocalStream* stream = live<LocalStream>(handle);
    if (stream == nullptr)
        return badHandle(0x200b, "Invalid stream handle");
    return reportItems(stream, context, callback);
}

// Reports the whole store, not just this session's objects, in order of name and then guid. The
// query argument is not looked at. Unlike the stream reports, a missing callback is an error here.
CZeError YWLocal_GetBackuplist(YWOB_session_t* handle, void* context, YWOB_BackupItemsQuery_t*,
                               backupItemInfo_f callback, YWOB_hError**)
{
    LocalSession* session = live<LocalSession>(handle);
    if (session == nullptr)
        return badHandle(0x2003, "Invalid session pointer");
    if (callback == nullptr)
        return FXErrorUtil::ErrorErrNo(OO_LOCATION, EINVAL, "No item callback");
    // All records are gathered before the first callback, so a callback that removes objects does
    // not disturb the listing.
    std::vector<ywstore::ObjectRecord> records;
    CZeError error = session->store->list(records);
    if (error.IsError())
        return ZE_PUSH(error);
    for (const ywstore::ObjectRecord& record : records)
        if (callback(context, record.name.c_str(), record.identifier.c_str(), record.guid.c_str(),
                     static_cast<YWOB_ItemType>(record.type), record.size) != 0)
            break;
    return CZeError::Success();
}

// Removes the object's files at once; there is no later step that clears them.
CZeError YWLocal_MarkDeleted(YWOB_session_t* handle, const char* name, const char* identifier, YWOB_hError**)
{
    LocalSession* session = live<LocalSession>(handle);
    if (session == nullptr)
        return badHandle(0x2003, "Invalid session pointer");
    // A non-empty identifier wins and the name is only the fallback. With identifier "" and name
    // "/a/b", the key is "/a/b", and find then picks the newest object of that name, so older ones
    // remain.
    const char* key = identifier != nullptr && *identifier != '\0' ? identifier : name;
    if (key == nullptr || *key == '\0')
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2012, "Item name and guid are empty");
    ywstore::ObjectRecord record;
    CZeError error = session->store->find(key, record);
    if (!error.IsError())
        error = session->store->remove(record);
    return error.IsError() ? ZE_PUSH(error) : error;
}

CZeError YWLocal_SendContentList(YWOB_session_t* handle, YWOB_hJob*, void*, int16_t, contentItem_f, backupItemInfo_f,
                                 YWOB_hError**)
{
    // The store keeps no content lists: the list is taken and nothing more happens.
    if (live<LocalSession>(handle) == nullptr)
        return badHandle(0x2003, "Invalid session pointer");
    return CZeError::Success();
}

// Runs the whole restore before it returns. The job serves only to reach the store, and no stream
// or item is made. The name may be a path, a guid or an identifier, as ObjectStore::find decides.
CZeError YWLocal_RestoreObject(YWOB_hJob* handle, void* context, const char* name, uint64_t offset, uint64_t length,
                               YWOB_RestoreCallbackInfo_t* callbacks, YWOB_hError**)
{
    LocalJob* job = live<LocalJob>(handle);
    if (job == nullptr)
        return badHandle(0x2006, "Invalid job handle");
    if (name == nullptr || *name == '\0')
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2013, "Object name is NULL");
    // onEof is the one callback that must be set, as it tells the receiver how the restore ended.
    // The others may be null.
    if (callbacks == nullptr || callbacks->onEof == nullptr)
        return FXErrorUtil::ErrorInt(OO_LOCATION, 0x2017, "Item callback function are not set");
    ywstore::ObjectRecord record;
    CZeError error = job->session->store->find(name, record);
    if (error.IsError())
        return ZE_PUSH(error);
    ywstore::RestoreSink sink;
    sink.context = context;
    // The callback table is copied, so the sink keeps no pointer to the caller's structure.
    sink.callbacks = *callbacks;
    error = job->session->store->restore(record, offset, length, sink);
    return error.IsError() ? ZE_PUSH(error) : error;
}

} // extern "C"

// Every entry point keeps the type the local mode calls it through.
static_assert(std::is_same<decltype(&YWLocal_Init), YWLocal_Init_f>::value, "YWLocal_Init");
// These checks matter because extern "C" names carry no parameter types: without them a changed
// signature would still link, and the call would go wrong only at run time.
static_assert(std::is_same<decltype(&YWLocal_Deinit), YWLocal_Deinit_f>::value, "YWLocal_Deinit");
static_assert(std::is_same<decltype(&YWLocal_StartJob), YWLocal_StartJob_f>::value, "YWLocal_StartJob");
static_assert(std::is_same<decltype(&YWLocal_EndJob), YWLocal_EndJob_f>::value, "YWLocal_EndJob");
static_assert(std::is_same<decltype(&YWLocal_StartStream), YWLocal_StartStream_f>::value, "YWLocal_StartStream");
static_assert(std::is_same<decltype(&YWLocal_EndStream), YWLocal_EndStream_f>::value, "YWLocal_EndStream");
static_assert(std::is_same<decltype(&YWLocal_SendItem), YWLocal_SendItem_f>::value, "YWLocal_SendItem");
static_assert(std::is_same<decltype(&YWLocal_SendItemBegin), YWLocal_SendItemBegin_f>::value, "YWLocal_SendItemBegin");
static_assert(std::is_same<decltype(&YWLocal_SendMetadata), YWLocal_SendMetadata_f>::value, "YWLocal_SendMetadata");
static_assert(std::is_same<decltype(&YWLocal_SendData), YWLocal_SendData_f>::value, "YWLocal_SendData");
static_assert(std::is_same<decltype(&YWLocal_SendEnd), YWLocal_SendEnd_f>::value, "YWLocal_SendEnd");
static_assert(std::is_same<decltype(&YWLocal_CommitStream), YWLocal_CommitStream_f>::value, "YWLocal_CommitStream");
static_assert(std::is_same<decltype(&YWLocal_GetBackuplist), YWLocal_GetBackuplist_f>::value, "YWLocal_GetBackuplist");
static_assert(std::is_same<decltype(&YWLocal_MarkDeleted), YWLocal_MarkDeleted_f>::value, "YWLocal_MarkDeleted");
static_assert(std::is_same<decltype(&YWLocal_SendContentList), YWLocal_SendContentList_f>::value,
              "YWLocal_SendContentList");
static_assert(std::is_same<decltype(&YWLocal_RestoreObject), YWLocal_RestoreObject_f>::value, "YWLocal_RestoreObject");
static_assert(std::is_same<decltype(&YWLocal_GetCommitedItems), YWLocal_GetCommitedItems_f>::value,
              "YWLocal_GetCommitedItems");
