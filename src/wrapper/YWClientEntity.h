#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "YWOB.h"
#include "threads/YwEvent.h"
#include "threads/YwMonitor.h"

class CCommandLineArguments;

// One block of the buffer queue.
class YWBuffer {
public:
    enum State : int64_t {
        BUFFER_NEW = 0,
        BUFFER_EMPTY = 1,
        BUFFER_WRITTEN = 2,
        BUFFER_WRITING = 4,
        BUFFER_READ = 0x10,
    };
    static constexpr uint64_t NO_SEQUENCE = ~0ULL;

    explicit YWBuffer(int32_t capacity);

    // Back to BUFFER_EMPTY, counts 0, no sequence.
    void reset();

    std::unique_ptr<char[]> m_data;
    int32_t m_capacity;
    int32_t m_dataSize = 0;
    int32_t m_dataRead = 0;
    int64_t m_state = BUFFER_NEW;
    uint64_t m_sequence = NO_SEQUENCE;
};

typedef std::vector<std::shared_ptr<YWBuffer>> YWBufferList;

// The object in transfer, shared by the entity and both sides.
class YWObject {
public:
    static constexpr uint64_t OBJECT_STOP = 8;
    static constexpr uint64_t OBJECT_DONE = 0x10;

    // Clears the flags and texts; the buffer list and the attribute record stay.
    void reset();

    bool m_closed = false;
    uint64_t m_state = 0;
    std::string m_name;
    std::string m_identifier;
    std::shared_ptr<YWBufferList> m_buffers;
    std::string m_metadata;
    std::shared_ptr<YWOB_BackupItemAttributes_t> m_attributes;
};

// Base of the data entities that stand between the producer and the consumer of one
// object's bytes.
class YWClientEntity {
public:
    enum OperationType : int32_t { BACKUP = 1, RESTORE = 2 };
    static constexpr int32_t BASE_ENTITY = -1;
    static constexpr int32_t FILE_ENTITY = 0;
    static constexpr int32_t BUFFER_ENTITY = 1;

    explicit YWClientEntity(OperationType operation);
    virtual ~YWClientEntity();

    virtual int initialize(CCommandLineArguments& args);
    // A file entity fills status (when not null) for a backup; the buffer entity ignores it.
    virtual int openHeader(const std::string& name, struct stat* status, const std::string& metadata) = 0;
    virtual std::shared_ptr<YWBuffer> getReadBuffer() = 0;
    virtual std::shared_ptr<YWBuffer> getWriteBuffer(int32_t size) = 0;
    virtual int closeHeader(bool flush) = 0;
    virtual int writeBuffer(const char* bytes, int32_t length) = 0;
    virtual int readBuffer(char* bytes, int32_t length) = 0;

    bool waitReadEvent(unsigned long ms);
    bool setReadEvent();
    bool waitWriteEvent(unsigned long ms);
    bool setWriteEvent();
    bool isWriteThreadWaiting();
    // True while an opener that told the stream side of its object waits for the
    // acknowledgement; a stream side woken otherwise (a stale signal) must wait again.
    bool isOpenNotified();
    uint64_t openCount();

    std::shared_ptr<YWObject> getCurrentBackupEntity();
    // The current object's closed mark, read under the monitor; false without an object.
    bool isCurrentObjectClosed();
    // Changes the current object under the monitor; false without an object.
    bool updateCurrentObject(const std::function<void(YWObject&)>& change);

    // The first recorded error wins.
    void setError(int32_t code, const std::string& text);
    void clearError();
    void resetError();
    bool isError();
    int32_t getErrorCode();
    std::string getErrorStr();

    bool moreData() const { return !m_endData.load(); }
    void setEndData(bool endData = true) { m_endData.store(endData); }
    void setDataType(int32_t type) { m_dataType = type; }
    int32_t getDataType() const { return m_dataType; }
    int32_t getEntityType() const { return m_entityType; }
    OperationType getOperationType() const { return m_operation; }

    static bool sortBySeqAndWritten(const std::shared_ptr<YWBuffer>& a, const std::shared_ptr<YWBuffer>& b);

protected:
    // Holds the entity's monitor for one scope.
    class Hold {
    public:
        explicit Hold(YWClientEntity& entity) : m_monitor(*entity.m_monitor) { m_monitor.enter(); }
        ~Hold() { m_monitor.leave(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        YwMonitor& m_monitor;
    };

    // Called with the monitor held once: marks this side waiting in the same hold as the
    // caller's look at the queue, waits without the monitor and returns with it held again.
    bool waitReadEventHeld(unsigned long ms);
    bool waitWriteEventHeld(unsigned long ms);
    bool setReadEventHeld();
    bool setWriteEventHeld();

    std::atomic<bool> m_endData{false};
    int32_t m_dataType = 0;
    std::string m_unusedText;
    int32_t m_entityType = BASE_ENTITY;
    OperationType m_operation;
    int32_t m_errorCode = 0;
    std::string m_errorText;
    std::shared_ptr<YWObject> m_object;
    std::shared_ptr<YwEvent> m_writeEvent;
    std::shared_ptr<YwEvent> m_readEvent;
    std::shared_ptr<YwMonitor> m_monitor;
    uint64_t m_sequence = 0;
    bool m_readerWaiting = false;
    bool m_writerWaiting = false;
    // An opener has told the stream side of its object and waits for the acknowledgement.
    bool m_openNotified = false;
    // Counts the objects opened for reading: the stream thread serves each count once, however
    // the wake-ups and acknowledgements of the hand-over fall.
    uint64_t m_openCount = 0;

private:
    bool waitHeld(bool reader, unsigned long ms);
};
