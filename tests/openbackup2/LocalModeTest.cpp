// The local and direct-restore modes. A bound mode stays bound for the life of its process, so
// every test runs its body in a process of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "openbackup/YWOBModes.h"
#include "openbackup/YWOpenBackup.h"
#include "support/TestFiles.h"
#include "ObjectStore.h"

namespace {

using ob2::Client;
using ob2::ErrorText;

// Returns the path of a newly made, empty directory. An empty string means mkdtemp failed, and
// removeFolder takes that value as nothing to remove.
std::string tempFolder()
{
    // This has to be a writable array, not a pointer to a literal, because mkdtemp replaces the
    // six X characters in place. The pointer it returns is into this array, so the path is copied
    // into the returned string before the array goes away.
    char pattern[] = "/tmp/ywob2-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "";
}

// The prefix test limits the recursive delete to paths under /tmp/. A path shorter than five
// characters simply compares unequal, so it is left alone too.
void removeFolder(const std::string& folder)
{
    if (!folder.empty() && folder.compare(0, 5, "/tmp/") == 0) {
        EXPECT_TRUE(testfiles::RemoveTree(folder));
    }
}

// Filled by recordReport, which ignores its context pointer and so needs a global to write to. A
// test that counts reports clears the list just before the call it is interested in.
struct Reports {
    std::vector<int32_t> codes;
};
Reports g_reports;
void recordReport(void*, int32_t code, const char*) { g_reports.codes.push_back(code); }

// Opens a session with recordReport installed and an all-null certificate. The numbers 2, 3, 4 and
// 5 come back in the recorder's "Init 2 3 4 5" line, so changing them here breaks
// argumentsForwarded. The default port serves opens that the local library is to answer; a test
// that expects the network passes its proxy's port. The cast keeps the 16 bits, so port 50000
// travels as -15536.
int32_t openLocal(const std::string& configuration, YWOB_session_t** session, YWOB_hError** error, uint16_t port = 1)
{
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    return YWOB_Init(&certificate, "127.0.0.1", static_cast<int16_t>(port), 9, 2, 3, 4, 5, configuration.c_str(),
                     &recordReport, session, error);
}

// Without the local library the open falls back to the network, and later opens do not try
// again.
void libraryMissing()
{
    const std::string empty = tempFolder();
    // The library directory has to be set before the first open, since that open does the search.
    // A fresh empty folder makes sure that no library is found.
    YWOBModes::SetLibraryDirectory(empty);
    Client client;
    ASSERT_TRUE(client.proxy.start());
    for (int round = 0; round < 2; ++round) {
        YWOB_session_t* session = nullptr;
        YWOB_hError* error = nullptr;
        ASSERT_EQ(0, openLocal("direct-pipeline:yes", &session, &error, client.proxy.port())) << ErrorText(error);
        // The two flags are separate: checked but not bound means that the search took place and
        // found nothing. The second round runs with that state already in place and must still get
        // a working session.
        EXPECT_TRUE(bLocalInterfaceChecked);
        EXPECT_FALSE(bLocalInterface);
        EXPECT_EQ(nullptr, fYWLocal_Init);
        EXPECT_EQ(nullptr, fYWLocal_GetCommitedItems);
        EXPECT_FALSE(oObjectOpsLibrary.IsLoaded());
        EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    }
    // Both opens reached the proxy.
    EXPECT_TRUE(client.proxy.proxy().waitForConnections(2, 5000));
    client.close();
    removeFolder(empty);
}

TEST(LocalModeTest, LibraryMissingFallsBackToTheNetwork) { OB2_IN_OWN_PROCESS(libraryMissing()); }

// Looks the log function up through the same library object the client uses, so it reads the log
// of the instance that received the calls. argumentsForwarded calls it after YWOB_Deinit, so it
// relies on the library still being loaded then. If the lookup fails, the empty result makes the
// comparison fail instead of calling through null.
std::string recorderLog()
{
    void* address = nullptr;
    EXPECT_FALSE(oObjectOpsLibrary.GetAddress("Recorder_Log", address).IsError());
    return address != nullptr ? reinterpret_cast<const char* (*)()>(address)() : "";
}

// What each entry point hands the local library, and what comes back.
void argumentsForwarded()
{
    YWOBModes::SetLibraryDirectory(YWOB2_RECORDER_DIR);
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    g_reports.codes.clear();
    // No proxy is started in this test, so the open has to be answered by the recorder library.
    ASSERT_EQ(0, openLocal("direct-pipeline:yes", &session, &error));
    // A success is handed back too: a handle with code 0 and a report with code 0.
    ASSERT_NE(nullptr, error);
    // Starting at -1 makes the later check for 0 prove that ErrorText really wrote a code.
    int32_t code = -1;
    ErrorText(error, &code);
    EXPECT_EQ(0, code);
    ASSERT_EQ(1u, g_reports.codes.size());
    EXPECT_EQ(0, g_reports.codes[0]);
    EXPECT_NE(nullptr, fYWLocal_GetCommitedItems);

    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    // The recorder prints its numbers in decimal, so 0x80 appears as 128 in the expected log, and
    // YWOB_JOB_BACKUP as 0.
    EXPECT_EQ(0, YWOB_StartJob(session, 3, 0x80, YWOB_JOB_BACKUP, "token", &job, &jobId, nullptr));
    // The value 77 is set nowhere in this test, so seeing it shows that the library's output
    // reached the caller.
    EXPECT_EQ(77u, jobId);
    YWOB_hStream* stream = nullptr;
    EXPECT_EQ(0, YWOB_StartStream2(job, &stream, nullptr, 4));
    YWOB_BackupItemAttributes_t attributes;
    // Filling the structure with ones shows which fields pass through unchanged. spare2 arrives as
    // 18446744073709551615, which is 64 one bits, while flags and spare3 are expected as 0
    // although they were filled the same way. The mode 0644 is octal and is logged as 420.
    memset(&attributes, 0xFF, sizeof(attributes));
    attributes.mode = 0644;
    YWOB_hItem* item = nullptr;
    EXPECT_EQ(0, YWOB_SendItemBegin(stream, &item, "/x", YWOB_ITEM_FILE, "id", nullptr, 5, &attributes, nullptr));
    // A null attributes pointer is accepted, and the log then shows all four fields as zero.
    EXPECT_EQ(0, YWOB_SendItemBegin(stream, &item, "/y", YWOB_ITEM_FILE, "id", nullptr, 5, nullptr, nullptr));
    // The name checks run before the forward.
    EXPECT_EQ(0x2012, YWOB_SendItemBegin(stream, &item, nullptr, YWOB_ITEM_FILE, "id", nullptr, 5, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_SendMetadata(stream, item, 9, "m", 1, nullptr));
    EXPECT_EQ(0, YWOB_SendData(stream, item, "dd", 2, nullptr));
    EXPECT_EQ(0, YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_FAILED, "why", nullptr));
    EXPECT_EQ(0, YWOB_CommitStream(stream, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_GetCommitedItems(stream, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_EndStream(stream, nullptr));
    EXPECT_EQ(0, YWOB_GetBackuplist(session, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_MarkDeleted(session, "/x", "g", nullptr));
    EXPECT_EQ(0, YWOB_SendContentList(session, job, nullptr, 6, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_RestoreObject(job, nullptr, "/x", 1, 2, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_EndJob(job, nullptr, 42));
    EXPECT_EQ(0, YWOB_Deinit(session, 1, nullptr));
    // Keep-alive does nothing in the local mode.
    EXPECT_EQ(0, YWOB_StartKeepStreamAlive(stream, nullptr));

    // One line for each forwarded call, in call order. The whole text is compared at once, so a
    // missing, extra or reordered call fails the test as surely as a wrong argument does.
    const std::string expected = "Init 2 3 4 5 [direct-pipeline:yes]\n"
                                 "StartJob 3 128 0 [token]\n"
                                 "StartStream\n"
                                 "SendItemBegin [/x] mode=420 spare2=18446744073709551615 flags=0 spare3=0\n"
                                 "SendItemBegin [/y] mode=0 spare2=0 flags=0 spare3=0\n"
                                 "SendMetadata 9 1\n"
                                 "SendData 2\n"
                                 "SendEnd 1 [why]\n"
                                 "CommitStream\n"
                                 "GetCommitedItems\n"
                                 "EndStream\n"
                                 "GetBackuplist\n"
                                 "MarkDeleted [/x] [g]\n"
                                 "SendContentList 6\n"
                                 "RestoreObject [/x] 1 2\n"
                                 "EndJob 1\n"
                                 "Deinit 1 1\n";
    EXPECT_EQ(expected, recorderLog());
}

TEST(LocalModeTest, ArgumentsAreForwardedAndResultsHandedBack) { OB2_IN_OWN_PROCESS(argumentsForwarded()); }

// The second form of the open never binds the local mode.
void init2NeverLocal()
{
    // A library that can be loaded is on offer here, so the null slot below cannot be put down to
    // a missing one.
    YWOBModes::SetLibraryDirectory(YWOB2_RECORDER_DIR);
    Client client;
    ASSERT_TRUE(client.proxy.start());
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(client.proxy.port()), "client", 1, nullptr,
                            nullptr, &session, "direct-pipeline:yes", "", "", "", "", 10, 0, nullptr, &error))
        << ErrorText(error);
    EXPECT_EQ(nullptr, fYWLocal_Init);
    // In libraryMissing this flag ends up true after a failed search. Here it stays false, which
    // shows that this open did not search at all.
    EXPECT_FALSE(bLocalInterfaceChecked);
    EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    client.close();
}

TEST(LocalModeTest, Init2NeverBindsTheLocalMode) { OB2_IN_OWN_PROCESS(init2NeverLocal()); }

// Collects what the four restore callbacks deliver; the object's address travels as their context
// pointer. The starting values matter: ends at 0 with failed at -1 means that the end callback
// never ran, which differs from an end reported with code 0.
struct Restored {
    std::string name, identifier;
    std::string metadata;
    std::string data;
    int ends = 0;
    int failed = -1;
};

// Both strings are assigned to std::string, so neither may be null.
int32_t restoredHeader(void* context, const char* name, const char* identifier, YWOB_ItemType,
                       YWOB_BackupItemAttributes_t*, int64_t)
{
    Restored* r = static_cast<Restored*>(context);
    r->name = name;
    r->identifier = identifier;
    return 0;
}

// A null buffer closes a metadata block and is recorded as a bar. Block 1 with "first" and block 2
// with "second" therefore give "1:first|2:second|". The id is written on each call that has a
// buffer, so the expected strings also require each block to arrive in one piece.
int32_t restoredMetadata(void* context, uint32_t id, char* buffer, uint64_t length)
{
    Restored* r = static_cast<Restored*>(context);
    if (buffer == nullptr)
        r->metadata += "|";
    else
        r->metadata += std::to_string(id) + ":" + std::string(buffer, length);
    return 0;
}

// Data may arrive in any number of calls and is joined in order. The explicit length keeps zero
// bytes, which the test pattern contains.
int32_t restoredData(void* context, char* buffer, uint64_t length)
{
    static_cast<Restored*>(context)->data.append(buffer, length);
    return 0;
}

// Counts the calls instead of setting a flag, so that a second end for the same item would be
// noticed.
void restoredEnd(void* context, int32_t failed)
{
    Restored* r = static_cast<Restored*>(context);
    ++r->ends;
    r->failed = failed;
}

// The two vectors grow together, so names[i] and guids[i] belong to the same item.
struct Listed {
    std::vector<std::string> names;
    std::vector<std::string> guids;
};

// Serves both YWOB_GetCommitedItems and YWOB_GetBackuplist, which take the same kind of callback.
int32_t listed(void* context, const char* name, const char*, const char* guid, YWOB_ItemType, int64_t)
{
    Listed* l = static_cast<Listed*>(context);
    l->names.push_back(name);
    l->guids.push_back(guid);
    return 0;
}

// The source that YWOB_SendItem reads from through the callbacks below. The position never passes
// the end of data, which keeps the unsigned subtraction in wholeData from wrapping.
struct WholeItem {
    std::string data;
    size_t at = 0;
    bool metadataSent = false;
    std::string guidSeen;
};

// Delivers one block on the first call and a length of 0 on the next to say that there are no
// more. Without metadataSent the same block would be offered every time and the end would never be
// signalled.
int32_t wholeMetadata(void* context, uint32_t* id, char* buffer, uint32_t* length)
{
    WholeItem* w = static_cast<WholeItem*>(context);
    if (w->metadataSent) {
        *length = 0;
        return 0;
    }
    w->metadataSent = true;
    *id = 3;
    memcpy(buffer, "meta", 4);
    *length = 4;
    return 0;
}

// On entry the length is the room in the buffer; on return it is the number of bytes written, and
// 0 means the end. With room for 32768 bytes, for example, 70000 bytes would go out as 32768,
// 32768, 4464 and then 0.
int32_t wholeData(void* context, char* buffer, uint32_t* length)
{
    WholeItem* w = static_cast<WholeItem*>(context);
    const size_t n = std::min<size_t>(*length, w->data.size() - w->at);
    memcpy(buffer, w->data.data() + w->at, n);
    w->at += n;
    *length = static_cast<uint32_t>(n);
    return 0;
}

int32_t wholeGuid(void* context, const char*, const char* guid)
{
    static_cast<WholeItem*>(context)->guidSeen = guid;
    return 0;
}

// A round trip through the object-operations stand-in: backed up, browsed, restored, deleted.
void objectOpsRoundTrip()
{
    YWOBModes::SetLibraryDirectory(YWOB2_OBJECTOPS_DIR);
    const std::string store = tempFolder();
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, openLocal("direct-pipeline:yes,objectops-folder:'" + store + "'", &session, &error));
    // In the local mode a successful open also hands back an error handle, so it has to be freed
    // here even though nothing failed.
    YWOB_FreeError(error);

    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_BACKUP, "", &job, &jobId, nullptr));
    YWOB_hStream* stream = nullptr;
    ASSERT_EQ(0, YWOB_StartStream2(job, &stream, nullptr, 1));

    // Piecewise, with two metadata blocks and data in two calls.
    std::string data(200000, '\0');
    // Because 7 is odd, the pattern runs through all 256 byte values before it repeats. Lost or
    // shifted pieces show up, and so does any code that stops at a zero byte.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    YWOB_hItem* item = nullptr;
    // Filled in by YWOB_SendItemBegin. The same identifier is later compared with the listing and
    // used to restore and to delete the item.
    char guid[255] = {0};
    ASSERT_EQ(0, YWOB_SendItemBegin(stream, &item, "/docs/a.bin", YWOB_ITEM_FILE, "app-a", guid,
                                    static_cast<int64_t>(data.size()), nullptr, nullptr));
    EXPECT_NE('\0', guid[0]);
    ASSERT_EQ(0, YWOB_SendMetadata(stream, item, 1, "first", 5, nullptr));
    ASSERT_EQ(0, YWOB_SendMetadata(stream, item, 2, "second", 6, nullptr));
    ASSERT_EQ(0, YWOB_SendData(stream, item, data.data(), 150000, nullptr));
    ASSERT_EQ(0, YWOB_SendData(stream, item, data.data() + 150000, 50000, nullptr));
    ASSERT_EQ(0, YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_OK, nullptr, nullptr));
    // A cancelled item is not kept.
    ASSERT_EQ(0,
              YWOB_SendItemBegin(stream, &item, "/docs/b.bin", YWOB_ITEM_FILE, "app-b", nullptr, 1, nullptr, nullptr));
    ASSERT_EQ(0, YWOB_SendData(stream, item, "b", 1, nullptr));
    ASSERT_EQ(0, YWOB_SendEnd(stream, item, YWOB_ITEM_STATUS_FAILED, "gone", nullptr));
    // A whole item through callbacks.
    WholeItem whole;
    whole.data = std::string(70000, 'w');
    YWOB_BackupCallbackInfo_t callbacks = {&wholeMetadata, &wholeData, &wholeGuid};
    char wholeGuidBuffer[255] = {0};
    ASSERT_EQ(0, YWOB_SendItem(stream, &whole, "/docs/c.bin", YWOB_ITEM_FILE, "app-c", wholeGuidBuffer, 70000, nullptr,
                               &callbacks, nullptr));
    EXPECT_EQ(whole.guidSeen, wholeGuidBuffer);
    Listed committed;
    // Two items are expected out of three sent, because /docs/b.bin was ended as failed.
    ASSERT_EQ(0, YWOB_GetCommitedItems(stream, &committed, &listed, nullptr));
    EXPECT_EQ(2u, committed.names.size());
    ASSERT_EQ(0, YWOB_EndStream(stream, nullptr));
    ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));

    Listed browsed;
    YWOB_BackupItemsQuery_t query;
    // The zeroed query is expected to bring back both kept items, and the comparison below also
    // fixes their order.
    memset(&query, 0, sizeof(query));
    ASSERT_EQ(0, YWOB_GetBackuplist(session, &browsed, &query, &listed, nullptr));
    const std::vector<std::string> names = {"/docs/a.bin", "/docs/c.bin"};
    EXPECT_EQ(names, browsed.names);
    ASSERT_EQ(2u, browsed.guids.size());
    EXPECT_EQ(std::string(guid), browsed.guids[0]);

    ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, nullptr));
    YWOB_RestoreCallbackInfo_t restore = {&restoredHeader, &restoredMetadata, &restoredData, &restoredEnd};
    Restored byGuid;
    // With 0 and 0 as the last two numbers, the full 200000 bytes are expected. The two pieces
    // sent must come back joined at byte 150000.
    ASSERT_EQ(0, YWOB_RestoreObject(job, &byGuid, guid, 0, 0, &restore, nullptr));
    EXPECT_EQ(data, byGuid.data);
    EXPECT_EQ("1:first|2:second|", byGuid.metadata);
    EXPECT_EQ(1, byGuid.ends);
    EXPECT_EQ(0, byGuid.failed);
    Restored byPath;
    // Here the item is found by its path, and the numbers 100 and 10 cut the 70000 bytes down to
    // ten. The metadata is still expected in full.
    ASSERT_EQ(0, YWOB_RestoreObject(job, &byPath, "/docs/c.bin", 100, 10, &restore, nullptr));
    EXPECT_EQ(std::string(10, 'w'), byPath.data);
    EXPECT_EQ("3:meta|", byPath.metadata);
    Restored missing;
    // The cancelled item cannot be restored. The end callback must not run for it, so a caller has
    // to go by the return value.
    EXPECT_EQ(-1, YWOB_RestoreObject(job, &missing, "/docs/b.bin", 0, 0, &restore, nullptr));
    EXPECT_EQ(0, missing.ends);
    ASSERT_EQ(0, YWOB_EndJob(job, nullptr, 0));

    // The item is named by its identifier alone, with a null path; the other item must survive.
    ASSERT_EQ(0, YWOB_MarkDeleted(session, nullptr, guid, nullptr));
    Listed after;
    ASSERT_EQ(0, YWOB_GetBackuplist(session, &after, &query, &listed, nullptr));
    EXPECT_EQ(std::vector<std::string>{"/docs/c.bin"}, after.names);
    // Handles of another kind are refused, not followed.
    int foreign = 0;
    EXPECT_EQ(0x200b, YWOB_SendData(reinterpret_cast<YWOB_hStream*>(&foreign), nullptr, "x", 1, nullptr));
    EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    // The handle of a session already closed gets an error code, not a second close.
    EXPECT_EQ(0x2003, YWOB_Deinit(session, 0, nullptr));
    removeFolder(store);
}

TEST(LocalModeTest, RoundTripThroughTheObjectOperationsLibrary) { OB2_IN_OWN_PROCESS(objectOpsRoundTrip()); }

// The direct-restore mode: backup content refused, restore requests to the library, and the
// library released by the next close, after which nothing calls into it.
void directRestore()
{
    // The store the restore service reads, with one object in it.
    const std::string store = tempFolder();
    // The store's location goes to the library through the environment, so it has to be set before
    // the library is used. The test's own process keeps the setting from reaching other tests.
    ASSERT_EQ(0, setenv("YWOPENBACKUPSERVICES_STORE", store.c_str(), 1));
    {
        // The inner scope destroys the writer and the store object before the library is given the
        // same folder.
        ywstore::ObjectStore objects(store);
        ASSERT_FALSE(objects.open().IsError());
        ywstore::ObjectWriter writer;
        const uint64_t words[10] = {0100644, 0, 0, 0, 0, 0, 0, 0, 1, 0};
        // The size of 5 matches the "hello" added below, and nothing counts as stored until
        // commit.
        ASSERT_FALSE(objects.begin("/kept", "app-kept", YWOB_ITEM_FILE, 5, words, writer).IsError());
        ASSERT_FALSE(writer.addMetadata(4, "md", 2).IsError());
        ASSERT_FALSE(writer.addData("hello", 5).IsError());
        ASSERT_FALSE(writer.commit().IsError());
    }
    YWOBModes::SetLibraryDirectory(YWOB2_RESTORESERVICES_DIR);
    Client client;
    ASSERT_TRUE(client.proxy.start());
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(client.proxy.port()), "client", 1, nullptr,
                            nullptr, &session, "dmr-direct:yes", "", "", "", "", 10, 0, nullptr, &error))
        << ErrorText(error);
    ASSERT_TRUE(bDMRDirect);
    ASSERT_NE(nullptr, fYWLocal_StopDMR);

    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, nullptr));
    // A marker value that is not a real handle. YWOB_StartStream2 must report success and leave it
    // untouched, which shows that no stream is created in this mode.
    YWOB_hStream* stream = reinterpret_cast<YWOB_hStream*>(0x1);
    EXPECT_EQ(0, YWOB_StartStream2(job, &stream, nullptr, 1));
    EXPECT_EQ(reinterpret_cast<YWOB_hStream*>(0x1), stream);
    // The marker is refused with 0x2010, the code for the mode, and not with the 0x200b that a
    // foreign handle gets in the round trip. The mode is therefore tested before the handle is
    // looked at.
    EXPECT_EQ(0x2010, YWOB_SendData(stream, nullptr, "x", 1, &error));
    EXPECT_NE(std::string::npos, ErrorText(error).find("backup not supported when DMR-Direct is set"));
    EXPECT_EQ(0x2010, YWOB_SendItem(stream, nullptr, "/a", YWOB_ITEM_FILE, "i", nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(0x2010, YWOB_CommitStream(stream, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, YWOB_EndStream(stream, nullptr));

    YWOB_RestoreCallbackInfo_t restore = {&restoredHeader, &restoredMetadata, &restoredData, &restoredEnd};
    Restored kept;
    g_reports.codes.clear();
    EXPECT_EQ(0, YWOB_RestoreObject(job, &kept, "/kept", 0, 0, &restore, &error));
    EXPECT_EQ("hello", kept.data);
    EXPECT_EQ("4:md|", kept.metadata);
    EXPECT_EQ(0, kept.failed);
    int32_t code = -1;
    ErrorText(error, &code);
    EXPECT_EQ(0, code); // the forwarded success is handed back
    // An object the store does not have: the library's own failure.
    Restored missing;
    EXPECT_EQ(-1, YWOB_RestoreObject(job, &missing, "/nothing", 0, 0, &restore, nullptr));
    EXPECT_EQ(0, YWOB_EndJob(job, nullptr, 0));

    EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));
    // The slots must be null once the library is unloaded, since a pointer left in them would lead
    // into code that is no longer mapped.
    EXPECT_EQ(nullptr, fYWLocal_StopDMR);
    EXPECT_EQ(nullptr, fYWLocal_RestoreObject);
    EXPECT_FALSE(oOBService.IsLoaded());
    // The flag outlives the library: closing the session releases the code but does not leave the
    // mode.
    EXPECT_TRUE(bDMRDirect);
    client.close();
    removeFolder(store);
}

TEST(LocalModeTest, DirectRestoreMode) { OB2_IN_OWN_PROCESS(directRestore()); }

// A restore-service library without its stop entry point: the mode stays off, but restore
// requests still reach the library through the slot that was bound.
void directRestoreIncomplete()
{
    YWOBModes::SetLibraryDirectory(YWOB2_PARTIALDMR_DIR);
    Client client;
    client.open();
    CertificateInfo_t certificate = {nullptr, nullptr, nullptr, nullptr};
    YWOB_session_t* session = nullptr;
    YWOB_hError* error = nullptr;
    ASSERT_EQ(0, YWOB_Init2(&certificate, "127.0.0.1", static_cast<int16_t>(client.proxy.port()), "client", 1, nullptr,
                            nullptr, &session, "dmr-direct:yes", "", "", "", "", 10, 0, nullptr, &error))
        << ErrorText(error);
    // The flag and the slots are independent. The mode needs the stop entry point, but the restore
    // slot that was found stays filled.
    EXPECT_FALSE(bDMRDirect);
    EXPECT_NE(nullptr, fYWLocal_RestoreObject);
    EXPECT_EQ(nullptr, fYWLocal_StopDMR);
    YWOB_hJob* job = nullptr;
    uint32_t jobId = 0;
    ASSERT_EQ(0, YWOB_StartJob(session, 1, 0, YWOB_JOB_RESTORE, "", &job, &jobId, nullptr));
    YWOB_RestoreCallbackInfo_t restore = {&restoredHeader, &restoredMetadata, &restoredData, &restoredEnd};
    Restored r;
    EXPECT_EQ(0, YWOB_RestoreObject(job, &r, "GUID-1", 0, 0, &restore, nullptr));
    EXPECT_EQ(1, r.ends);
    // The library's own counter shows that the restore went to it and not over the network. It is
    // read before the close, because in directRestore the close leaves oOBService unloaded.
    void* address = nullptr;
    ASSERT_FALSE(oOBService.GetAddress("PartialDMR_Restores", address).IsError());
    EXPECT_EQ(1, reinterpret_cast<int (*)()>(address)());
    EXPECT_EQ(0, YWOB_EndJob(job, nullptr, 0));
    EXPECT_EQ(0, YWOB_Deinit(session, 0, nullptr));
}

TEST(LocalModeTest, DirectRestoreLibraryWithoutStop) { OB2_IN_OWN_PROCESS(directRestoreIncomplete()); }

} // namespace
