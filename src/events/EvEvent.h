#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

#include "events/EvMessageContainer.h"
#include "events/EvSocket.h"

class CZeError;
class YwCriticalSection;
class YwCriticalSectionH;
class YwEvent;

// The event record is MsgEvent (ywevparam.h); it is built in a 64 KiB buffer, of which
// totalSize bytes (at most 4,255) are delivered.
enum : unsigned int { EvRecordBufferSize = 65536 };

// One element of the in-process queue: the first totalSize bytes of a record (at most 4,247),
// the rest zero.
struct EvmgrsMsgEvent {
    unsigned char bytes[4248];
};
typedef std::queue<EvmgrsMsgEvent> EvmgrsEventQueue;

// The pending arguments of one thread on one event client; from the C allocator.
struct ThreadEventArgs {
    LL_HEADER header;
    unsigned long threadId;
    ArgumentInfo* arguments; // null when none
    uint32_t type;
    int32_t mediaId;
    int32_t driveId;
    int32_t libraryId;
    int32_t maClientId;
};

// The event client: a caller adds typed arguments on its own thread and raises the event
// with a severity (0 information, 3 minor, 6 major, 9 critical), a catalog message id, a job
// id and flags. The event goes by the route of the process's application type: the session
// library, the in-process queue or the event-manager connection.
class EvEvent : public EvSocket {
public:
    // Argument type codes.
    enum {
        ArgChar = 1,
        ArgByte = 2,
        ArgShort = 3,
        ArgUShort = 4,
        ArgInt = 5,
        ArgUInt = 6,
        ArgLong = 7,
        ArgULong = 8,
        ArgLongLong = 9,
        ArgULongLong = 10,
        ArgText = 11,
        ArgWideText = 12,
        ArgXmlText = 13,
    };
    typedef bool (*SendToYwd_f)(unsigned long type, void* record, unsigned int size);

    EvEvent();
    explicit EvEvent(EvDebugFileInstance* instance);
    // The language only; pending arguments are never copied.
    EvEvent(const EvEvent& other);
    EvEvent& operator=(const EvEvent& other);
    ~EvEvent() override;

    // Appends one typed argument to the calling thread's pending event; ignored before the
    // event client is initialised and for null.
    void addArgument(const void* value, int type);
    // Appends a copy of the chain to the calling thread's arguments; false without a record.
    bool AppendArguments(const ArgumentInfo* arguments);
    // A deep copy the caller owns; null before initialisation or without arguments.
    ArgumentInfo* getCopyOfCurrentThreadArguments();
    // Drops the calling thread's arguments and record; false before initialisation.
    bool deleteCurrentThreadArguments();
    bool setEventEntities(const EvMessageEntities* entities);
    bool setMediaId(int id);
    bool setDriveId(int id);
    bool setLibraryId(int id);
    bool setMAClientId(int id);
    // Library and drive; the MA client becomes -1.
    bool setEntity(int libraryId, int driveId);
    EvEvent* GetMsgStack() { return this; }
    // The calling thread's record, created on first use; null when memory ran out.
    ThreadEventArgs* getCurrentThreadEventArgs();
    ThreadEventArgs* createNewThreadEventArgs(unsigned long threadId);

    // Language of the rendered texts; 0xFFFF: none set.
    void setLocaleId(unsigned long id);
    // The token's top 16 bits.
    void setLocaleId(long long token);
    bool getLocaleId(unsigned long& id);

    // Renders a catalog message with the calling thread's arguments (consumed) into buffer,
    // never beyond size; a language of 0 takes the object's, else English.
    char* evPrintf(unsigned long messageId, char* buffer, unsigned long size, unsigned long localeId);
    char* evPrintf(unsigned long messageId, char* buffer, unsigned long size, long long token);
    bool evPrintf(unsigned long messageId, std::string& text, unsigned long localeId);
    bool evPrintf(unsigned long messageId, std::string& text, long long token);
    char* evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, unsigned long localeId);
    char* evPrintf(const EvMessageContainer* container, char* buffer, unsigned long size, long long token);
    bool evPrintf(const EvMessageContainer* container, std::string& text, unsigned long localeId);
    bool evPrintf(const EvMessageContainer* container, std::string& text, long long token);

    const char* getCachedEvMsgFormat(long long messageId, unsigned long localeId);
    bool getMsgIDFromArgBuffer(ArgumentInfo* argument, long long& id);
    // The text with embedded messages expanded and placeholders renumbered; the arguments stay
    // pending except those that held the embedded ids.
    bool constructEvMsgFmtString(long long messageId, unsigned long localeId, std::vector<long long>& embeddedIds,
                                 std::string& format);

    // The header of a record (job id as given, type 1).
    void setMsgEvent(struct MsgEvent* record, long long jobId);
    // Packs the calling thread's arguments and entities into the record and consumes them.
    void setMsgEventArguments(struct MsgEvent* record);
    // Only the packed arguments (level, message id and type 0); nothing when not ready.
    void getMsgEventArguments(struct MsgEvent* record);

    void SendEvent(unsigned int severity, unsigned int messageId, long long jobId, unsigned int flags);
    void SendEvent(unsigned int severity, const EvMessageContainer* container, long long jobId, unsigned int flags);
    void SendEvent(unsigned int severity, const CZeError& error, long long jobId, unsigned int flags);
    void InfoEvent(int messageId, long long jobId, int flags);
    void MinorEvent(int messageId, long long jobId, int flags);
    void MajorEvent(int messageId, long long jobId, int flags);
    void CriticalEvent(int messageId, long long jobId, int flags);
    void InfoEvent(const EvMessageContainer* container, long long jobId, int flags);
    void MinorEvent(const EvMessageContainer* container, long long jobId, int flags);
    void MajorEvent(const EvMessageContainer* container, long long jobId, int flags);
    void CriticalEvent(const EvMessageContainer* container, long long jobId, int flags);
    void InfoEvent(const CZeError& error, long long jobId, int flags);
    void MinorEvent(const CZeError& error, long long jobId, int flags);
    void MajorEvent(const CZeError& error, long long jobId, int flags);
    void CriticalEvent(const CZeError& error, long long jobId, int flags);
    // The parameters of the error's innermost item become arguments.
    EvEvent& operator<<(const CZeError& error);

    // Delivery routes and the connection (class-wide state, one set per process).
    bool initialize(int appType, unsigned int logId, long long jobId, SendToYwd_f sendFn, const std::string& suffix);
    bool setupConnection(bool unused);
    bool SetupConnectionWithYWD();
    static void SetSendToYwd(SendToYwd_f fn);
    static void SetDoNotLoadLibrary(bool on);
    static bool FreeYwSessionLibrary();
    static void initEvmgrcEvents(EvmgrsEventQueue* queue, YwCriticalSection* lock, YwEvent* event);
    void handleMsgEvent(struct MsgEvent* record);
    void enqueueMsgEvent(struct MsgEvent* record);
    bool getReady();
    void setReady();
    void setServerOnline();
    void setServerOffline();
    // A copy of the connection (copies share the descriptor); reconnects a forked child first.
    static CZeSocket getSocket();
    // Replaces the connection without closing the old one; an empty socket clears ready.
    static void setSocket(CZeSocket socket);
    // Also stops and joins the retry threads.
    void terminate();
    void disconnect();
    static void closeHandles();
    // Reopens the event connection in a forked child; nothing when none was dropped.
    static void reconnectAfterFork();
    bool isOperationCancelled(long long jobId);
    int getEventClientType(unsigned long) { return 2; }
    // Held around every write on the shared event-manager connection, so frames never interleave.
    static YwCriticalSection& sharedSendLock();

    struct ForkHandler {
        static void prepare();
        static void parent();
        static void child();
    };

    static std::atomic<int> appType;
    static std::atomic<bool> eventInitialized;
    static std::atomic<bool> ready;
    // Set by the fork handler when a child dropped its connection.
    static std::atomic<bool> disconnectedAtFork;
    static char hubserver[1024];

private:
    void raise(unsigned int severity, int messageId, long long jobId, int flags);
    void releaseAll();
    // Opens and logs in the event-manager connection of types 1, 3, 7 and 20.
    bool connectToEventManager(CZeSocket* socket);
    void routeToQueue(const struct MsgEvent* record, const char* tag, const char* failure);
    // Unlinks the record and frees it with its chain.
    void releaseThreadEventArgs(ThreadEventArgs* record);
    // Logs the arguments and builds the count-mismatch line.
    std::string argumentMismatch(const char* tag, unsigned long messageId, const char* text,
                                 const ArgumentInfo* chain, unsigned long pushed, long expected);
    bool expandEmbedded(std::string& text, unsigned long messageId, unsigned long language, bool construct,
                        std::vector<long long>* embeddedIds, std::string& failure);

    YwCriticalSectionH* argumentLock;
    unsigned long long localeId;
    LL_HEADER* threadArgsList;
};

// The calling process's id.
int getProcessId();
