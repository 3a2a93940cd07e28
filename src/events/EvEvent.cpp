// The event record: pending arguments per thread, the building of MsgEvent and the raising calls.
#include "events/EvEvent.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <typeinfo>

#include <boost/any.hpp>

#include "core/CLogWriterInterface.h"
#include "core/CZeError.h"
#include "core/CZeErrorBroker.h"
#include "core/FXErrorUtil.h"
#include "events/EvCatalog.h"
#include "events/EvLinkedList.h"
#include "threads/ByteOrder.h"
#include "threads/YwBuffer.h"
#include "threads/YwCriticalSection.h"

namespace {

// Gathers arguments and entity ids for an event on the calling thread, packs them into one flat
// MsgEvent record and passes it to handleMsgEvent for delivery. An EvEvent keeps a linked list of
// per-thread records under argumentLock; a thread finds its own by pthread id. Raising runs in a
// fixed order: setMsgEvent clears the header, SendEvent stores level and message id,
// setMsgEventArguments checks the arguments against that id and packs them, and the flags come
// last. Packing releases the thread's record, so arguments and ids serve one event. The container
// and error forms drop whatever was pending before adding their own.
const char kArgumentsTag[] = "EvEvent::setMsgEventArguments";
// Carries an error that has no event message of its own; the error's text is then the single
// argument.
const unsigned int kErrorTextMessage = 0x4800006A;
const unsigned long kNoLocale = 0xFFFF;

// Gives the tag used in the log lines. Values other than 9, 6 and 3, including 0, fall to "info".
const char* severityName(unsigned int severity)
{
    switch (severity) {
    case 9:
        return "critical";
    case 6:
        return "major";
    case 3:
        return "minor";
    default:
        return "info";
    }
}

// Writes byte by byte, so the result depends on neither the host's byte order nor the alignment of
// p, which matters after arguments of odd length. For example, 260 (0x104) becomes 04 01 00 00.
void putLE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The argument area lies in the 64 KiB buffer the record starts, beyond the struct's end.
unsigned char* countOf(MsgEvent* record) { return reinterpret_cast<unsigned char*>(record) + 248; }

// At most 99 characters and the NUL.
void copyName(char (&field)[100], const char* name)
{
    // Clearing the whole field first supplies the NUL that strncpy omits for a name of 99
    // characters or more, and leaves an empty name when the pointer is null.
    memset(field, 0, sizeof field);
    if (name != nullptr)
        strncpy(field, name, sizeof field - 1);
}

// Shared body of the four id setters; the member pointer picks the field. The id waits in the
// thread's record until the next event consumes it or the arguments are dropped.
bool setEntityId(EvEvent& event, int32_t ThreadEventArgs::*field, int id)
{
    ThreadEventArgs* record = event.getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    record->*field = id;
    return true;
}

} // namespace

EvEvent::EvEvent()
    : EvSocket(nullptr), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF), threadArgsList(nullptr)
{
}

EvEvent::EvEvent(EvDebugFileInstance* instance)
    : EvSocket(instance), argumentLock(new YwCriticalSectionH()), localeId(0xFFFF), threadArgsList(nullptr)
{
}

// The copy gets a lock and an empty list of its own, and it is not bound to the other's debug
// instance.
EvEvent::EvEvent(const EvEvent& other)
    : EvSocket(nullptr), argumentLock(new YwCriticalSectionH()), localeId(other.localeId), threadArgsList(nullptr)
{
}

// Assignment drops the pending arguments of every thread on this object, not just the caller's, so
// no other thread may be adding to it meanwhile. Self-assignment leaves them alone.
EvEvent& EvEvent::operator=(const EvEvent& other)
{
    if (this != &other) {
        localeId = other.localeId;
        releaseAll();
    }
    return *this;
}

EvEvent::~EvEvent()
{
    // An exception leaving a destructor would end the process, so it is swallowed here, and the
    // lock is still deleted afterwards.
    try {
        releaseAll();
    } catch (...) {
    }
    delete argumentLock;
}

// Empties the list from its head: the chain goes first, because the list call then removes the
// record that points to it.
void EvEvent::releaseAll()
{
    argumentLock->enter(true);
    while (threadArgsList != nullptr) {
        // The cast holds only while header stays the first member of ThreadEventArgs; the other
        // list walks rely on this too.
        auto* record = reinterpret_cast<ThreadEventArgs*>(threadArgsList);
        delete record->arguments;
        EvLinkedListDelete(&threadArgsList, threadArgsList);
    }
    argumentLock->leave();
}

ThreadEventArgs* EvEvent::createNewThreadEventArgs(unsigned long threadId)
{
    // calloc leaves the chain null and the type and all entity ids 0, which is what a thread that
    // has set nothing sends.
    auto* record = static_cast<ThreadEventArgs*>(calloc(1, sizeof(ThreadEventArgs)));
    if (record == nullptr)
        return nullptr;
    record->threadId = threadId;
    argumentLock->enter(true);
    EvLinkedListAppend(&threadArgsList, &record->header);
    argumentLock->leave();
    return record;
}

// The record is used after the lock is left. This works because a thread looks up only its own
// record; the lock protects the links that other threads change.
ThreadEventArgs* EvEvent::getCurrentThreadEventArgs()
{
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    argumentLock->enter(true);
    for (LL_HEADER* node = threadArgsList; node != nullptr; node = node->next) {
        auto* record = reinterpret_cast<ThreadEventArgs*>(node);
        if (record->threadId == self) {
            argumentLock->leave();
            return record;
        }
    }
    argumentLock->leave();
    // Creating after leaving the lock cannot produce a duplicate, since no other running thread
    // searches for or creates a record with this id.
    return createNewThreadEventArgs(self);
}

// The chain belongs to the calling thread and is deleted outside the lock; only the unlinking
// needs it. The record pointer is dead on return, so callers must look it up again.
void EvEvent::releaseThreadEventArgs(ThreadEventArgs* record)
{
    delete record->arguments;
    record->arguments = nullptr;
    argumentLock->enter(true);
    EvLinkedListDelete(&threadArgsList, &record->header);
    argumentLock->leave();
}

// Dropped arguments are not reported here. They show up later as a count mismatch when the event
// is packed.
void EvEvent::addArgument(const void* value, int type)
{
    if (!eventInitialized.load() || value == nullptr)
        return;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return;
    if (record->arguments == nullptr)
        record->arguments = new ArgumentInfo();
    record->arguments->AddArgument(value, type);
}

bool EvEvent::AppendArguments(const ArgumentInfo* arguments)
{
    // Nothing to append counts as success, and no record is created for it.
    if (arguments == nullptr || arguments->NoOfArgs() == 0)
        return true;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    // The chain is copied first, so the caller keeps its own; the copy then either becomes the
    // thread's chain or is handed to the existing one.
    ArgumentInfo* copy = new ArgumentInfo(arguments);
    if (record->arguments == nullptr)
        record->arguments = copy;
    else
        record->arguments->MoveToEnd(copy);
    return true;
}

ArgumentInfo* EvEvent::getCopyOfCurrentThreadArguments()
{
    if (!eventInitialized.load())
        return nullptr;
    // The lookup creates an empty record if the thread had none; it stays in the list until an
    // event or a delete releases it.
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr || record->arguments == nullptr)
        return nullptr;
    return new ArgumentInfo(record->arguments);
}

// Entity ids go along with the arguments. With nothing pending the lookup creates a record that is
// released at once, so the result is still true.
bool EvEvent::deleteCurrentThreadArguments()
{
    if (!eventInitialized.load())
        return false;
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    releaseThreadEventArgs(record);
    return true;
}

bool EvEvent::setEventEntities(const EvMessageEntities* entities)
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    // Null keeps the ids already set and still returns true; otherwise all four are replaced
    // together.
    if (entities != nullptr) {
        record->mediaId = entities->mediaId;
        record->driveId = entities->driveId;
        record->libraryId = entities->libraryId;
        record->maClientId = entities->maClientId;
    }
    return true;
}

bool EvEvent::setMediaId(int id) { return setEntityId(*this, &ThreadEventArgs::mediaId, id); }
bool EvEvent::setDriveId(int id) { return setEntityId(*this, &ThreadEventArgs::driveId, id); }
bool EvEvent::setLibraryId(int id) { return setEntityId(*this, &ThreadEventArgs::libraryId, id); }
bool EvEvent::setMAClientId(int id) { return setEntityId(*this, &ThreadEventArgs::maClientId, id); }

bool EvEvent::setEntity(int libraryId, int driveId)
{
    ThreadEventArgs* record = getCurrentThreadEventArgs();
    if (record == nullptr)
        return false;
    record->libraryId = libraryId;
    record->driveId = driveId;
    // Overwrites an id set earlier, so a caller that wants one must call setMAClientId after this.
    record->maClientId = -1;
    return true;
}

void EvEvent::setMsgEvent(MsgEvent* record, long long jobId)
{
    // Covers the 248 bytes before the argument count, the count itself and 4 bytes more. Level,
    // message id and entity ids therefore have to be stored after this call.
    memset(record, 0, 256);
    record->time = static_cast<uint32_t>(::time(nullptr));
    record->jobId = jobId;
    record->type = 1;
    copyName(record->hostName, EvDebug::getClientName());
    copyName(record->appName, getApplicationName());
}

// Reads messageId from the record, so it must be set beforehand. A wrong argument count is only
// logged; the arguments are packed regardless. On return the thread's record is gone.
void EvEvent::setMsgEventArguments(MsgEvent* record)
{
    ThreadEventArgs* thread = getCurrentThreadEventArgs();
    ArgumentInfo* chain = thread != nullptr ? thread->arguments : nullptr;
    const unsigned long pushed = chain != nullptr ? static_cast<unsigned long>(chain->NoOfArgs()) : 0;
    const unsigned int messageId = record->messageId;
    // Zero or more is the number of arguments the catalog expects; -1, -2 and -3 are lookup
    // failures, logged below without stopping the packing.
    const int expected = EvGetTextArgCount(messageId);
    if (expected == -2) {
        Error(kArgumentsTag, "MsgId[0x%08x]: Message number out of bounds.", messageId);
    } else if (expected == -1) {
        Error(kArgumentsTag, "MsgId[0x%08x]: Catalog does not exist or Args table does not exist.", messageId);
    } else if (expected == -3) {
        Error(kArgumentsTag, "MsgId[0x%08x]: Args Table corrupt.", messageId);
    } else if (static_cast<unsigned long>(expected) != pushed) {
        // The texts are looked up in the object's language, or 0 when none is set; a text missing
        // in that language is tried again with 0.
        const int language = localeId != kNoLocale ? static_cast<int>(localeId) : 0;
        const char* text = EvGetTextRaw(messageId, language);
        if (text == nullptr)
            text = EvGetTextRaw(messageId, 0);
        if (text == nullptr)
            text = "";
        // A text containing "%a" is exempt from the count check.
        if (strstr(text, "%a") == nullptr)
            argumentMismatch(kArgumentsTag, messageId, text, chain, pushed, expected);
    }
    if (thread == nullptr) {
        putLE32(countOf(record), 0);
        record->totalSize = 260;
        return;
    }
    // Replaces the 1 that setMsgEvent stored, which is why SendEvent adds its flags only after
    // this call.
    record->type = thread->type;
    record->mediaId = thread->mediaId;
    record->driveId = thread->driveId;
    record->libraryId = thread->libraryId;
    record->maClientId = thread->maClientId;
    if (chain == nullptr || pushed == 0) {
        putLE32(countOf(record), 0);
        // Follows the same rule as a filled record, o + 256, with o at 4 for the count alone.
        record->totalSize = 260;
    } else {
        putLE32(countOf(record), static_cast<uint32_t>(pushed));
        // Offsets count from argumentCount; the checks keep every write inside the 64 KiB record.
        unsigned char* area = countOf(record);
        // Starts past the 4-byte count. Each argument then takes 4 bytes of length, which includes
        // the 8 header bytes, 4 bytes of type, and its data. One 4-byte argument is written with
        // length 12 and moves o from 4 to 16, giving a totalSize of 272.
        unsigned long o = 4;
        bool overflow = false;
        for (const ArgumentInfo* a = chain; a != nullptr; a = a->next) {
            putLE32(area + o, static_cast<uint32_t>(a->length + 8));
            // The area has 65536 - 248 = 65288 bytes. The length was written with o at most 65276,
            // ending by 65280; this check keeps the type within the same limit.
            if (o > 65272) {
                overflow = true;
                break;
            }
            putLE32(area + o + 4, static_cast<uint32_t>(a->type));
            if (o + 8 + a->length > 65280) {
                overflow = true;
                break;
            }
            memcpy(area + o + 8, a->data, a->length);
            o += 8 + a->length;
            if (a->next == nullptr)
                break;
            if (o > 65276) {
                overflow = true;
                break;
            }
        }
        // The flag is needed besides o: a first argument of 70000 bytes stops the loop with o
        // still 4, which would otherwise pass for a short record. The largest o accepted, 3999,
        // gives 4255, the same size the cut-off case uses.
        if (!overflow && o <= 3999) {
            record->totalSize = static_cast<uint32_t>(o + 256);
        } else {
            record->totalSize = 4255;
            // Byte 4247 is offset 3999 of the argument area (248 + 3999), so a cut-off record has
            // a NUL there.
            reinterpret_cast<unsigned char*>(record)[4247] = 0;
        }
    }
    releaseThreadEventArgs(thread);
}

// When not ready, the record stays untouched and the arguments stay pending. Otherwise they are
// consumed as for a sent event.
void EvEvent::getMsgEventArguments(MsgEvent* record)
{
    if (!ready.load()) {
        Error("info", "Server socket is not ready");
        return;
    }
    setMsgEvent(record, 0);
    setMsgEventArguments(record);
    // Cleared after packing, because setMsgEventArguments copies the thread's type into the
    // record.
    record->level = 0;
    record->messageId = 0;
    record->type = 0;
}

void EvEvent::SendEvent(unsigned int severity, unsigned int messageId, long long jobId, unsigned int flags)
{
    const int type = appType.load();
    // Types 3 and 20 deliver through the in-process queue and need no connection, so they pass
    // without ready.
    if (!ready.load() && type != 3 && type != 20) {
        Error(severityName(severity), "Server socket is not ready");
        // Without this the arguments would attach themselves to the thread's next event.
        deleteCurrentThreadArguments();
        return;
    }
    YwBuffer buffer(static_cast<int>(EvRecordBufferSize));
    memset(buffer.getData(), 0, EvRecordBufferSize);
    auto* record = reinterpret_cast<MsgEvent*>(buffer.getData());
    // -1 asks for no job at all and is sent as 0, while 0 means the client's current job.
    if (jobId == -1)
        jobId = 0;
    else if (jobId == 0)
        jobId = getJobId();
    setMsgEvent(record, jobId);
    record->level = severity;
    record->messageId = messageId;
    setMsgEventArguments(record);
    record->type |= flags;
    // Tested after packing, so the rejected event's arguments are already consumed and cannot leak
    // into the next one.
    if (messageId == 1) {
        Error(severityName(severity), "Invalid Event, MessageId=1");
        return;
    }
    handleMsgEvent(record);
}

void EvEvent::SendEvent(unsigned int severity, const EvMessageContainer* container, long long jobId,
                        unsigned int flags)
{
    // Comes before the check, so pending arguments and ids are dropped even when the container is
    // null or has message id 0.
    deleteCurrentThreadArguments();
    if (container == nullptr || container->messageId == 0)
        return;
    AppendArguments(&container->arguments);
    setEventEntities(&container->entities);
    SendEvent(severity, container->messageId, jobId, flags);
}

void EvEvent::SendEvent(unsigned int severity, const CZeError& error, long long jobId, unsigned int flags)
{
    // Returns before the drop below, so a call without an error leaves the thread's pending
    // arguments in place.
    if (!error.IsError())
        return;
    // Also discards ids set with setMediaId and the like; events raised from an error go out
    // without them.
    deleteCurrentThreadArguments();
    unsigned int messageId;
    const std::string text = error.AsString();
    if (FXErrorUtil::IsTypeEventMessage(error)) {
        messageId = static_cast<unsigned int>(FXErrorUtil::GetEventMessage(error));
        *this << error;
    } else {
        addArgument(text.c_str(), ArgText);
        messageId = kErrorTextMessage;
    }
    SendEvent(severity, messageId, jobId, flags);
    const CLogWriterUse writer;
    if (writer->GetDebugLevel() > 0)
        writer->LogMessage(1, "void EvEvent::SendEvent(ULONG, const CZeError&, LONGLONG, ULONG)", __LINE__, 0, nullptr,
                           "EventLevel=%lu, MessageId=0x%lX, Flags=0x%lX, Event=%s", static_cast<unsigned long>(severity),
                           static_cast<unsigned long>(messageId), static_cast<unsigned long>(flags), text.c_str());
}

// Turns each parameter into a typed argument, in order. The held type must match exactly; one that
// matches no branch, such as a bool or double, is skipped with a log line, leaving fewer arguments
// than parameters.
EvEvent& EvEvent::operator<<(const CZeError& error)
{
    static const char kTag[] = "EvEvent& EvEvent::operator<<(const CZeError&)";
    const std::vector<boost::any>& parameters = CZeErrorBroker::GetParameters(error);
    for (const boost::any& p : parameters) {
        const std::type_info& held = p.type();
        // Inside the loop, so a failed cast loses one parameter and the rest still follow.
        try {
            if (held == typeid(std::string)) {
                addArgument(boost::any_cast<const std::string&>(p).c_str(), ArgText);
            } else if (held == typeid(const char*)) {
                addArgument(boost::any_cast<const char*>(p), ArgText);
            } else if (held == typeid(char*)) {
                addArgument(boost::any_cast<char*>(p), ArgText);
            } else if (held == typeid(std::wstring)) {
                addArgument(boost::any_cast<const std::wstring&>(p).c_str(), ArgWideText);
            } else if (held == typeid(const wchar_t*)) {
                addArgument(boost::any_cast<const wchar_t*>(p), ArgWideText);
            } else if (held == typeid(wchar_t*)) {
                addArgument(boost::any_cast<wchar_t*>(p), ArgWideText);
            } else if (held == typeid(char)) {
                char v = boost::any_cast<char>(p);
                addArgument(&v, ArgChar);
            } else if (held == typeid(unsigned char)) {
                unsigned char v = boost::any_cast<unsigned char>(p);
                addArgument(&v, ArgByte);
            } else if (held == typeid(short)) {
                short v = boost::any_cast<short>(p);
                // Numbers of more than one byte are put in little-endian order in a local copy;
                // the parameter itself is const and belongs to the error.
                littleEndianShort(&v);
                addArgument(&v, ArgShort);
            } else if (held == typeid(unsigned short)) {
                unsigned short v = boost::any_cast<unsigned short>(p);
                ulittleEndianShort(&v);
                addArgument(&v, ArgUShort);
            } else if (held == typeid(int)) {
                int v = boost::any_cast<int>(p);
                littleEndianInt(&v);
                addArgument(&v, ArgInt);
            } else if (held == typeid(unsigned int)) {
                unsigned int v = boost::any_cast<unsigned int>(p);
                ulittleEndianInt(&v);
                addArgument(&v, ArgUInt);
            } else if (held == typeid(long) || held == typeid(long long)) {
                long long v = held == typeid(long) ? boost::any_cast<long>(p) : boost::any_cast<long long>(p);
                littleEndianLongLong(&v);
                addArgument(&v, ArgLongLong);
            } else if (held == typeid(unsigned long) || held == typeid(unsigned long long)) {
                unsigned long long v = held == typeid(unsigned long) ? boost::any_cast<unsigned long>(p)
                                                                      : boost::any_cast<unsigned long long>(p);
                ulittleEndianLongLong(&v);
                addArgument(&v, ArgULongLong);
            } else {
                const CLogWriterUse writer;
                if (writer->GetDebugLevel() > 0)
                    writer->LogMessage(1, kTag, __LINE__, 0, nullptr, "No conversion found for type, TypeId=%s",
                                       held.name());
            }
        } catch (const boost::bad_any_cast&) {
            const CLogWriterUse writer;
            if (writer->GetDebugLevel() > 0)
                writer->LogMessage(1, kTag, __LINE__, 0, nullptr, "Bad cast for type, TypeId=%s", held.name());
        }
    }
    return *this;
}

// The debug line follows the attempt and is written even when SendEvent dropped the event.
void EvEvent::raise(unsigned int severity, int messageId, long long jobId, int flags)
{
    SendEvent(severity, static_cast<unsigned int>(messageId), jobId, static_cast<unsigned int>(flags));
    DebugLvl(severityName(severity), 10, "EvEvent message id - [%x], job id - [%lld], flags - [%x]",
             static_cast<unsigned int>(messageId), jobId, static_cast<unsigned int>(flags));
}

void EvEvent::InfoEvent(int messageId, long long jobId, int flags) { raise(0, messageId, jobId, flags); }
void EvEvent::MinorEvent(int messageId, long long jobId, int flags) { raise(3, messageId, jobId, flags); }
void EvEvent::MajorEvent(int messageId, long long jobId, int flags) { raise(6, messageId, jobId, flags); }
void EvEvent::CriticalEvent(int messageId, long long jobId, int flags) { raise(9, messageId, jobId, flags); }

// The container and error forms call SendEvent directly, so they do not write the debug line of
// raise.
void EvEvent::InfoEvent(const EvMessageContainer* c, long long jobId, int flags)
{
    SendEvent(0, c, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::MinorEvent(const EvMessageContainer* c, long long jobId, int flags)
{
    SendEvent(3, c, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::MajorEvent(const EvMessageContainer* c, long long jobId, int flags)
{
    SendEvent(6, c, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::CriticalEvent(const EvMessageContainer* c, long long jobId, int flags)
{
    SendEvent(9, c, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::InfoEvent(const CZeError& e, long long jobId, int flags)
{
    SendEvent(0, e, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::MinorEvent(const CZeError& e, long long jobId, int flags)
{
    SendEvent(3, e, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::MajorEvent(const CZeError& e, long long jobId, int flags)
{
    SendEvent(6, e, jobId, static_cast<unsigned int>(flags));
}
void EvEvent::CriticalEvent(const CZeError& e, long long jobId, int flags)
{
    SendEvent(9, e, jobId, static_cast<unsigned int>(flags));
}
