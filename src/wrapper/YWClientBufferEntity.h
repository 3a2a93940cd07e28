#pragma once
#include "wrapper/YWClientEntity.h"

// In-memory queue of fixed-size, numbered buffers between one writer and one reader thread.
class YWClientBufferEntity : public YWClientEntity {
public:
    static int32_t s_bufferSize;
    static int32_t s_threshold;

    explicit YWClientBufferEntity(OperationType operation);
    ~YWClientBufferEntity() override;

    int openHeader(const std::string& name, struct stat* status, const std::string& metadata) override;
    std::shared_ptr<YWBuffer> getReadBuffer() override;
    std::shared_ptr<YWBuffer> getWriteBuffer(int32_t size) override;
    int closeHeader(bool flush) override;
    int writeBuffer(const char* bytes, int32_t length) override;
    int readBuffer(char* bytes, int32_t length) override;
    int32_t getBlockSize() const { return s_bufferSize; }
    // A consumer that took a whole buffer from getReadBuffer gives it back: BUFFER_READ, and a
    // waiting writer is woken.
    void releaseReadBuffer(const std::shared_ptr<YWBuffer>& buffer);

protected:
    // With the monitor held: makes or resets the current object for a new transfer; its
    // buffers are kept and put back to BUFFER_EMPTY, and numbering starts again.
    void prepareObjectHeld(const std::string& name, const std::string& metadata);
    // With the monitor held: the writer's end of the object. The buffer being filled becomes
    // BUFFER_WRITTEN, the object is closed and a waiting reader is woken.
    void flushObjectHeld();

    // With the monitor held: the number of full buffers waiting for the reader.
    int32_t writtenCountHeld() const;
    // With the monitor held: a buffer just became BUFFER_WRITTEN; wakes a waiting reader unless
    // it asked for a batch that is not yet complete.
    bool wakeReaderHeld();
    // With the monitor held: buffers a writer could take now (free ones and room to add more).
    int32_t freeCountHeld() const;
    // With the monitor held: a buffer was read out; wakes a waiting writer unless it asked for
    // a batch of free buffers that is not yet there.
    bool wakeWriterHeld();
    // The batch a waiting side asks for: half the queue, so that one side fills while the
    // other drains.
    static int32_t batchSize();

    // Rounds of the open hand-over and the waits of the copy loops.
    static constexpr int kOpenRounds = 1800;
    static constexpr unsigned long kOpenAckWaitMs = 2000;
    static constexpr unsigned long kDataWaitMs = 120000;
    // A reader that finds the queue empty (a writer that finds it full) first waits for a batch
    // of full (free) buffers, one wake-up for many buffers instead of one each, at most
    // kBatchWaitMs; then for any one.
    static constexpr unsigned long kBatchWaitMs = 20;

    // The waiting reader (writer) asked for a batch of buffers.
    bool m_readerBatching = false;
    bool m_writerBatching = false;
};
