#include "wrapper/YWClientBufferEntity.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "connection/ConnectionTimeOuts.h"
#include "core/CLogWriterInterface.h"
#include "wrapper/WrapperTestHooks.h"

int32_t YWClientBufferEntity::s_bufferSize = 65536;
int32_t YWClientBufferEntity::s_threshold = 50;

namespace {
// When the first refused request for a write buffer happened (0: none pending); only drives a
// log line, shared by every buffer entity.
std::atomic<time_t> g_refusalTime{0};
constexpr time_t kRefusalLogAfterSeconds = 120;
} // namespace

YWClientBufferEntity::YWClientBufferEntity(OperationType operation) : YWClientEntity(operation)
{
    m_entityType = BUFFER_ENTITY;
    m_writeEvent = std::make_shared<YwEvent>(false);
    m_readEvent = std::make_shared<YwEvent>(false);
}

YWClientBufferEntity::~YWClientBufferEntity() {}

void YWClientBufferEntity::prepareObjectHeld(const std::string& name, const std::string& metadata)
{
    if (!m_object)
        m_object = std::make_shared<YWObject>();
    m_object->reset();
    m_object->m_name = name;
    m_object->m_metadata = metadata;
    m_object->m_attributes = std::make_shared<YWOB_BackupItemAttributes_t>();
    std::memset(m_object->m_attributes.get(), 0, sizeof(YWOB_BackupItemAttributes_t));
    m_sequence = 0;
    // A wake-up left over from the last object (given while its reader was still marked
    // waiting) would read as the new open's acknowledgement.
    m_readEvent->getHandle()->reset();
    if (m_object->m_buffers && !m_object->m_buffers->empty()) {
        ZE_LOG(3, "Resetting buffer buffer size [%lu]", (unsigned long)m_object->m_buffers->size());
        for (auto& buffer : *m_object->m_buffers)
            buffer->reset();
    } else if (!m_object->m_buffers) {
        m_object->m_buffers = std::make_shared<YWBufferList>();
    }
}

void YWClientBufferEntity::flushObjectHeld()
{
    getWriteBuffer(0);
    m_object->m_closed = true;
    // The reader's look at the queue and its mark are one hold, so one try under this hold
    // reaches a waiting reader; one not yet waiting sees the closed object when it looks.
    setReadEventHeld();
}

int YWClientBufferEntity::openHeader(const std::string& name, struct stat*, const std::string& metadata)
{
    // The object is reset only once the stream side waits for it: until then the last
    // object's restore may still be ending, and its end must not close the new object.
    bool prepared = false;
    bool notified = false;
    bool acknowledged = false;
    bool toldWaiting = false;
    for (int round = 0; round < kOpenRounds && !isError(); ++round) {
        if (!notified) {
            Hold hold(*this);
            if (m_openWaiting && m_writeEvent) {
                prepareObjectHeld(name, metadata);
                prepared = true;
                notified = true;
                m_openNotified = true;
                // Latched: a stream side between two waits sees it at its next one.
                m_writeEvent->set();
                ZE_LOG(3, "successfully notified restore thread");
            }
        }
        if (!notified) {
            if (!toldWaiting) {
                ZE_LOG(3, "waiting for restore thread to start, sleeping for 200 milli seconds");
                toldWaiting = true;
            }
            // One round, ended early once the stream side waits for an object.
            Hold hold(*this);
            if (!m_openWaiting && m_errorCode == 0)
                m_monitor->wait(wrapper_internal::OpenRoundMs());
            continue;
        }
        if (waitReadEvent(kOpenAckWaitMs)) {
            ZE_LOG(3, "restore thread acknowledged & opening the stream");
            acknowledged = true;
            break;
        }
    }
    {
        Hold hold(*this);
        if (!prepared)
            prepareObjectHeld(name, metadata);
        // Withdrawn: a stream side must not take an open nobody waits for any more.
        if (!acknowledged)
            m_openNotified = false;
    }
    if (!acknowledged && !isError()) {
        char text[512];
        snprintf(text, sizeof(text), "TIMEOUT while trying to open the stream for  [%s]", name.c_str());
        setError(110, text);
    }
    return 0;
}

std::shared_ptr<YWBuffer> YWClientBufferEntity::getReadBuffer()
{
    Hold hold(*this);
    if (!m_object) {
        ZE_LOG(-1, "Object has not been initialized, Open Header has to be called before calling getReadBuffer");
        return nullptr;
    }
    if (!m_object->m_buffers)
        return nullptr;
    const YWBufferList& list = *m_object->m_buffers;
    ZE_LOG(3, "Size of buffer [%lu]", (unsigned long)list.size());
    std::shared_ptr<YWBuffer> chosen;
    for (const auto& buffer : list) {
        if (buffer->m_state == YWBuffer::BUFFER_WRITTEN && (!chosen || buffer->m_sequence < chosen->m_sequence))
            chosen = buffer;
    }
    if (chosen)
        ZE_LOG(7, "Sequence processed for read thread [%llu]", (unsigned long long)chosen->m_sequence);
    return chosen;
}

std::shared_ptr<YWBuffer> YWClientBufferEntity::getWriteBuffer(int32_t size)
{
    Hold hold(*this);
    if (!m_object || !m_object->m_buffers || size < 0)
        return nullptr;
    YWBufferList& list = *m_object->m_buffers;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->m_state == YWBuffer::BUFFER_WRITING) {
            if (size == 0) {
                ZE_LOG(7, "Explicitly setting the buffer flag as WRITTEN");
                (*it)->m_state = YWBuffer::BUFFER_WRITTEN;
            }
            return *it;
        }
    }
    if (size == 0)
        return nullptr;

    std::shared_ptr<YWBuffer> got;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->m_state == YWBuffer::BUFFER_EMPTY || (*it)->m_state == YWBuffer::BUFFER_READ) {
            // No clearing: only the first m_dataSize bytes are ever read.
            got = *it;
            got->m_dataSize = 0;
            got->m_dataRead = 0;
            got->m_state = YWBuffer::BUFFER_WRITING;
            break;
        }
    }
    if (!got && (int32_t)list.size() < s_threshold) {
        got = std::make_shared<YWBuffer>(size);
        got->m_state = YWBuffer::BUFFER_WRITING;
        list.push_back(got);
    }
    if (got) {
        got->m_sequence = ++m_sequence;
        g_refusalTime.store(0);
        return got;
    }
    const time_t now = time(nullptr);
    time_t expected = 0;
    if (!g_refusalTime.compare_exchange_strong(expected, now) && now - expected > kRefusalLogAfterSeconds)
        ZE_LOG(-1,
               "All the buffers are filled upto threshold current sequence [%llu] buffer threshold size [%d] "
               "actualsize=[%lu]",
               (unsigned long long)m_sequence, s_threshold, (unsigned long)list.size());
    return nullptr;
}

int32_t YWClientBufferEntity::writtenCountHeld() const
{
    int32_t count = 0;
    if (m_object && m_object->m_buffers)
        for (const auto& buffer : *m_object->m_buffers)
            if (buffer->m_state == YWBuffer::BUFFER_WRITTEN)
                ++count;
    return count;
}

int32_t YWClientBufferEntity::batchSize()
{
    return std::max<int32_t>(1, s_threshold / 2);
}

bool YWClientBufferEntity::wakeReaderHeld()
{
    if (!m_readerWaiting)
        return false;
    // A writer that finds the queue full wakes the reader before it waits, so the reader's
    // batch never holds both sides.
    if (m_readerBatching && writtenCountHeld() < batchSize())
        return false;
    return setReadEventHeld();
}

int32_t YWClientBufferEntity::freeCountHeld() const
{
    if (!m_object || !m_object->m_buffers)
        return 0;
    const YWBufferList& list = *m_object->m_buffers;
    int32_t count = (int32_t)list.size() < s_threshold ? s_threshold - (int32_t)list.size() : 0;
    for (const auto& buffer : list)
        if (buffer->m_state == YWBuffer::BUFFER_EMPTY || buffer->m_state == YWBuffer::BUFFER_READ)
            ++count;
    return count;
}

bool YWClientBufferEntity::wakeWriterHeld()
{
    if (!m_writerWaiting)
        return false;
    // The reader wakes a waiting writer before it waits itself, as the writer does the reader.
    if (m_writerBatching && freeCountHeld() < batchSize())
        return false;
    return setWriteEventHeld();
}

void YWClientBufferEntity::releaseReadBuffer(const std::shared_ptr<YWBuffer>& buffer)
{
    if (!buffer)
        return;
    Hold hold(*this);
    buffer->m_dataRead = buffer->m_dataSize;
    buffer->m_state = YWBuffer::BUFFER_READ;
    buffer->m_sequence = YWBuffer::NO_SEQUENCE;
    wakeWriterHeld();
}

int YWClientBufferEntity::closeHeader(bool flush)
{
    Hold hold(*this);
    if (!m_object) {
        ZE_LOG(-1, "Object not found");
        return -1;
    }
    if (flush) {
        flushObjectHeld();
        ZE_LOG(3, "Object restore complete");
    } else {
        m_object->m_state = YWObject::OBJECT_STOP;
        m_object->m_closed = true;
        // A writer waiting for a free buffer must see the stop now, not after its wait.
        setWriteEventHeld();
    }
    return 0;
}

int YWClientBufferEntity::writeBuffer(const char* bytes, int32_t length)
{
    if (length < 0 || (!bytes && length > 0)) {
        setError(EINVAL, "Invalid buffer or length for write");
        return -1;
    }
    int32_t written = 0;
    bool batchAsked = false;
    while (written < length) {
        std::shared_ptr<YWBuffer> buffer;
        {
            Hold hold(*this);
            if (m_errorCode != 0)
                break;
            if (!m_object) {
                ZE_LOG(-1, "Object not found");
                break;
            }
            if (m_object->m_state & YWObject::OBJECT_STOP) {
                ZE_LOG(-1, "Application restore completed with less number of bytes, so stop restore from media");
                break;
            }
            buffer = getWriteBuffer(getBlockSize());
            if (!buffer) {
                if (!batchAsked) {
                    // Woken once several buffers are free; a slow reader's one is taken after
                    // the short wait.
                    batchAsked = true;
                    m_writerBatching = true;
                    waitWriteEventHeld(kBatchWaitMs);
                    m_writerBatching = false;
                    continue;
                }
                ZE_LOG(7, "Unable to get the buffer for read, waiting for 20 seconds writeLen = [%d] buffLen=[%d]",
                       written, length);
                waitWriteEventHeld(kDataWaitMs);
                continue;
            }
            batchAsked = false;
        }
        // A buffer in BUFFER_WRITING belongs to the writer: no lock for the copy.
        const int32_t room = buffer->m_capacity - buffer->m_dataSize;
        const int32_t count = std::min(room, length - written);
        if (count > 0) {
            std::memcpy(buffer->m_data.get() + buffer->m_dataSize, bytes + written, count);
            buffer->m_dataSize += count;
            written += count;
        }
        ZE_LOG(7,
               "Filled up buffer to sequence [%llu] size [%d] dataWrote in this attempt[%d] buffer dataSize [%d]  "
               "buffer dataRead [%d]",
               (unsigned long long)buffer->m_sequence, buffer->m_capacity, count, buffer->m_dataSize,
               buffer->m_dataRead);
        if (buffer->m_dataSize >= buffer->m_capacity) {
            Hold hold(*this);
            buffer->m_state = YWBuffer::BUFFER_WRITTEN;
            if (wakeReaderHeld())
                ZE_LOG(7, "notifying read thread ");
        }
    }
    return written - length;
}

int YWClientBufferEntity::readBuffer(char* bytes, int32_t length)
{
    if (length < 0 || (!bytes && length > 0)) {
        setError(EINVAL, "Invalid buffer or length for read");
        return -1;
    }
    int32_t read = 0;
    bool lookedAgain = false;
    bool batchAsked = false;
    // The restore ends an object whose server went silent for the data time-out; a reader
    // that still gets nothing for twice that gives up.
    const std::chrono::milliseconds bound(2000LL * getTimeOutBound(TimeOut_DATA));
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    while (read < length) {
        std::shared_ptr<YWBuffer> buffer;
        {
            Hold hold(*this);
            if (m_errorCode != 0)
                break;
            buffer = getReadBuffer();
            if (!buffer) {
                if (!m_object)
                    break;
                if (m_object->m_closed) {
                    if (!lookedAgain) {
                        lookedAgain = true;
                        continue;
                    }
                    ZE_LOG(-1, "Streaming thread has already completed bailing out, if no buffers available just "
                               "breakout of loop");
                    setError(7504, "EOF reached");
                    break;
                }
                if (!batchAsked) {
                    // Woken once several buffers are full; a slow stream's few are taken after
                    // the short wait.
                    batchAsked = true;
                    m_readerBatching = true;
                    waitReadEventHeld(kBatchWaitMs);
                    m_readerBatching = false;
                    continue;
                }
                const std::chrono::milliseconds waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - lastData);
                if (waited >= bound) {
                    char text[128];
                    snprintf(text, sizeof(text), "No restored data for %lld seconds",
                             (long long)(waited.count() / 1000));
                    ZE_LOG(-1, "%s", text);
                    setError(ETIMEDOUT, text);
                    break;
                }
                ZE_LOG(4, "Delay in reading buffer from media. Therefore waiting for 120 seconds - readLen = %d "
                          "buffLen=%d",
                       read, length);
                waitReadEventHeld(std::min<unsigned long>(kDataWaitMs, (unsigned long)(bound - waited).count()));
                continue;
            }
        }
        lastData = std::chrono::steady_clock::now();
        lookedAgain = false;
        batchAsked = false;
        // A buffer in BUFFER_WRITTEN belongs to the reader: no lock for the copy.
        const int32_t count = std::min(buffer->m_dataSize - buffer->m_dataRead, length - read);
        if (count > 0) {
            std::memcpy(bytes + read, buffer->m_data.get() + buffer->m_dataRead, count);
            buffer->m_dataRead += count;
            read += count;
        }
        ZE_LOG(7, "readLen[%d] Read datasize [%d] actual block size [%d] Buffer dataSize [%d] m_dataRead [%d]", read,
               count, buffer->m_capacity, buffer->m_dataSize, buffer->m_dataRead);
        if (buffer->m_dataRead >= buffer->m_dataSize) {
            Hold hold(*this);
            buffer->m_state = YWBuffer::BUFFER_READ;
            buffer->m_sequence = YWBuffer::NO_SEQUENCE;
            if (wakeWriterHeld())
                ZE_LOG(7, "notifying write thread");
        }
    }
    if (read < length && getErrorCode() != 7504)
        ZE_LOG(-1, "Could not read buffer readLen = [%d] buffLen=[%d]", read, length);
    return read - length;
}
