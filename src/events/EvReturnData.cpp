#include "events/EvReturnData.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "events/EvSharedConnection.h"
#include "events/EvHelpers.h"
#include "events/ywEncode.h"
#include "registry/YWPI_Focus.h"
#include "registry/YWPlatformInfo.h"
#include "threads/YwCriticalSection.h"

YWSessionCallbackFn YWSessionCallback = nullptr;

namespace {

const char kNoConnection[] = "Can't send because no server connection";
const char kSessionTag[] = "EvReturnData::SendThroughYwsession";
const unsigned long kSessionCode = 0x0900070B;
const unsigned long kSessionSubCode = 0x09000000;

// Element bytes of one record: a record never exceeds 0xF830 bytes with its 16-byte head.
const uint64_t kElementLimit = EvReturnData::BufferSize - EvReturnData::RecordHeadSize;
// Every 150th element a big flush still waits a bounded time, so a peer that stopped reading
// is noticed.
const uint64_t kTimedEvery = 150;

// Records are built in host order; the encoder turns them to network order on the way out.
void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

std::vector<unsigned char> head(uint64_t jobId, uint64_t cdrType, uint64_t count, size_t size)
{
    std::vector<unsigned char> body(size, 0);
    put64(body.data(), jobId);
    put32(body.data() + 8, static_cast<uint32_t>(cdrType));
    if (size >= 16)
        put32(body.data() + 12, static_cast<uint32_t>(count));
    return body;
}

} // namespace

EvReturnData::EvReturnData()
    : EvSocket(nullptr), m_errorFlag(false), m_capacity(BufferSize), m_elementTotal(0), m_ended(false),
      m_begun(false), m_mode(0), m_cdrType(0), m_jobId(0), m_fill(0), m_elementCount(0), m_elements(BufferSize, 0),
      m_jobFill(0), m_jobCount(0), m_userId(0), m_checkPointsOn(false), m_checkPointFill(0), m_checkPointCount(0),
      m_network(nullptr), m_sendFailed(false)
{
}

EvReturnData::EvReturnData(CYwNetwork* network) : EvReturnData() { m_network = network; }

EvReturnData::EvReturnData(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode, CYwNetwork* network)
    : EvReturnData()
{
    m_network = network;
    if (mode == 2)
        beginJustInit(cdrType, jobId, socket, mode);
    else
        begin(cdrType, jobId, socket, mode);
}

EvReturnData::EvReturnData(unsigned long cdrType, int64_t jobId, CZeSocket* socket, bool mode, CYwNetwork* network)
    : EvReturnData(cdrType, jobId, socket, mode ? 1 : 0, network)
{
}

EvReturnData::~EvReturnData()
{
    if (!m_jobBuffer.empty())
        DebugLvl("EvReturnData::~EvReturnData", 0, "Warning: destructor called with jobDataBuffer still containing data");
}

void EvReturnData::InitYWSessionCallback(YWSessionCallbackFn callback) { YWSessionCallback = callback; }

void EvReturnData::setSendSocket(CZeSocket* socket) { m_socket = socket != nullptr ? *socket : CZeSocket(); }

void EvReturnData::resetSequence(unsigned long cdrType, int64_t jobId, int mode)
{
    m_jobId = jobId;
    m_cdrType = cdrType;
    m_mode = mode;
    m_capacity = BufferSize;
    m_fill = 0;
    m_elementCount = 0;
    m_elementTotal = 0;
    m_errorFlag = false;
    m_begun = false;
    m_sendFailed = false;
    m_checkPointFill = 0;
    m_checkPointCount = 0;
    std::fill(m_elements.begin(), m_elements.end(), 0);
}

EvReturnData::Route EvReturnData::route(const char* tag, int msgType, unsigned char* body, uint32_t size,
                                        bool timeLimited, CZeSocket* socket)
{
    bool ok = false;
    if (m_network != nullptr) {
        ok = SendThroughYwsession(static_cast<unsigned long>(msgType), body, size);
    } else if (socket != nullptr && socket->IsValid()) {
        ok = timeLimited ? sendMessage(*socket, msgType, body, size) : sendWithoutSelect(*socket, msgType, body, size);
    } else if (m_socket.IsValid()) {
        // Peers of the own socket read a 32-bit job id.
        if (size >= 8)
            put64(body, static_cast<uint64_t>(static_cast<uint32_t>(m_jobId)));
        ok = timeLimited ? sendMessage(m_socket, msgType, body, size) : sendWithoutSelect(m_socket, msgType, body, size);
    } else {
        unsigned long long generation = 0;
        CZeSocket shared = evshared::socket(&generation);
        if (!shared.IsValid()) {
            evshared::setup();
            shared = evshared::socket(&generation);
        }
        if (!shared.IsValid()) {
            if (strcmp(tag, "EvReturnData::dumpBuffer") == 0)
                warnMissingService();
            DebugLvl(tag, -1, "%s", kNoConnection);
            m_sendFailed = true;
            return Route::NoConnection;
        }
        // The whole 64-bit job id goes on this connection; frames of other threads wait.
        int kind = 0;
        {
            YwCriticalSection& lock = evshared::sendLock();
            lock.enter(true);
            m_errorKind = 0;
            ok = timeLimited ? sendMessage(shared, msgType, body, size) : sendWithoutSelect(shared, msgType, body, size);
            getLastErrors(&kind, nullptr);
            lock.leave();
        }
        // A frame the encoder refused was never written; any other failure breaks the stream.
        if (!ok && kind != ErrEncode)
            evshared::drop(shared, generation);
    }
    if (!ok)
        m_sendFailed = true;
    return ok ? Route::Sent : Route::Failed;
}

bool EvReturnData::sendBegin(const char* tag, CZeSocket* asIs)
{
    std::vector<unsigned char> body = head(static_cast<uint64_t>(m_jobId), m_cdrType, 0, 16);
    CZeSocket* target = asIs != nullptr && asIs->IsValid() ? asIs : nullptr;
    if (m_network == nullptr && (target != nullptr || m_socket.IsValid())) {
        // On a socket the sequence counts as begun even when the write failed.
        route(tag, MsgCDRBegin, body.data(), 16, true, target);
        m_begun = true;
    } else {
        m_begun = route(tag, MsgCDRBegin, body.data(), 16, true) == Route::Sent;
    }
    return m_begun;
}

void EvReturnData::begin(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode)
{
    setSendSocket(socket);
    m_ended = false;
    // Mode 2 stores its sequence too: a begin sent now must carry this sequence's ids.
    resetSequence(cdrType, jobId, mode);
    if (mode == 0)
        return;
    sendBegin("EvReturnData::begin", nullptr);
}

void EvReturnData::begin(unsigned long cdrType, int64_t jobId, CZeSocket* socket, bool mode)
{
    begin(cdrType, jobId, socket, mode ? 1 : 0);
}

void EvReturnData::beginJustInit(unsigned long cdrType, int64_t jobId, CZeSocket* socket, int mode)
{
    if (mode != 2)
        return;
    resetSequence(cdrType, jobId, 2);
    m_ended = false;
    setSendSocket(socket);
}

void EvReturnData::packInto(unsigned char* buffer, uint64_t at, uint32_t type, const void* value, uint32_t length)
{
    const uint32_t total = padded(length);
    put32(buffer + at, type);
    put32(buffer + at + 4, total);
    if (length > 0)
        std::memcpy(buffer + at + 8, value, length);
    std::memset(buffer + at + 8 + length, 0, total - length);
}

void EvReturnData::addBufferActualWithmsgType(uint32_t type, const void* value, uint32_t length, bool smallFlush,
                                              int msgType)
{
    if (value == nullptr && length > 0)
        return;
    if (static_cast<uint64_t>(length) + 8 > kElementLimit) {
        DebugLvl("EvReturnData::add", 0, "WARNING: Discarding buffer Size [%ld] Max Size [%ld]",
                 static_cast<long>(length), static_cast<long>(m_capacity));
        return;
    }
    if (m_fill + 8 + padded(length) > kElementLimit) {
        if (m_checkPointsOn && m_checkPointFill > 0)
            dumpBufferUptoCheckPoint();
        if (m_fill + 8 + padded(length) > kElementLimit)
            dumpBufferActual(msgType, smallFlush);
    }
    packInto(m_elements.data(), m_fill, type, value, length);
    m_fill += 8 + padded(length);
    ++m_elementCount;
    ++m_elementTotal;
    if (m_checkPointsOn && type == EndItem) {
        m_checkPointFill = static_cast<int32_t>(m_fill);
        m_checkPointCount = static_cast<int32_t>(m_elementCount);
    }
}

void EvReturnData::add(uint32_t type, const void* value, uint32_t length)
{
    addBufferActualWithmsgType(type, value, length, true, MsgCDRData);
}

void EvReturnData::addBigBuffer(uint32_t type, const void* value, uint32_t length)
{
    addBufferActualWithmsgType(type, value, length, false, MsgCDRData);
}

void EvReturnData::addWithMsgType(uint32_t type, const void* value, uint32_t length, int msgType)
{
    addBufferActualWithmsgType(type, value, length, true, msgType);
}

void EvReturnData::addBufferActual(uint32_t type, const void* value, uint32_t length, bool smallFlush)
{
    addBufferActualWithmsgType(type, value, length, smallFlush, MsgCDRData);
}

void EvReturnData::addBigItem(uint32_t type, const void* value, uint32_t length)
{
    const uint32_t piece = static_cast<uint32_t>(2 * BufferSize - 0xF849);
    const unsigned char* p = static_cast<const unsigned char*>(value);
    if (p == nullptr)
        return;
    uint32_t done = 0;
    do {
        const uint32_t n = length - done < piece ? length - done : piece;
        add(type, p + done, n);
        done += n;
    } while (done < length);
}

void EvReturnData::addWithoutSend(uint32_t type, const void* value, uint32_t length)
{
    if (value == nullptr && length > 0)
        return;
    // Never flushes; an element that no longer fits is dropped rather than written past the buffer.
    if (static_cast<uint64_t>(length) + 8 > m_capacity || m_fill + 8 + padded(length) > m_elements.size()) {
        DebugLvl("EvReturnData::add", 0, "WARNING: Discarding buffer Size [%ld] Max Size [%ld]",
                 static_cast<long>(length), static_cast<long>(m_capacity));
        return;
    }
    packInto(m_elements.data(), m_fill, type, value, length);
    m_fill += 8 + padded(length);
    ++m_elementCount;
    ++m_elementTotal;
}

void EvReturnData::addForJob(uint32_t type, const void* value, uint32_t length)
{
    if (value == nullptr && length > 0)
        return;
    const uint64_t need = 8 + static_cast<uint64_t>(padded(length));
    try {
        if (m_jobBuffer.empty())
            m_jobBuffer.assign(BufferSize, 0);
        if (m_capacity < static_cast<uint64_t>(length) + 8 || m_jobFill + need >= m_capacity) {
            DebugLvl("EvReturnData::addForJob", 0, "realloc required to send job data");
            while (m_capacity < static_cast<uint64_t>(length) + 8 || m_jobFill + need >= m_capacity)
                m_capacity += BufferSize;
        }
        if (m_jobBuffer.size() < m_capacity)
            m_jobBuffer.resize(m_capacity, 0);
    } catch (const std::bad_alloc&) {
        DebugLvl("EvReturnData::addForJob", -1,
                 "--------------------------Failed to realloc for job data--------------------");
        return;
    }
    packInto(m_jobBuffer.data(), m_jobFill, type, value, length);
    m_jobFill += need;
    ++m_jobCount;
    ++m_elementTotal;
}

void EvReturnData::send(uint32_t type, const void* value, uint32_t length)
{
    add(type, value, length);
    dumpBuffer(MsgCDRData);
}

void EvReturnData::reserveBuffer(uint32_t length)
{
    if (m_fill + length >= m_capacity)
        dumpBuffer(MsgCDRData);
}

void EvReturnData::dumpBuffer(int msgType) { dumpBufferActual(msgType, true); }
void EvReturnData::dumpBigBuffer(int msgType) { dumpBufferActual(msgType, false); }

void EvReturnData::dumpBufferActual(int msgType, bool timeLimited)
{
    if (m_fill == 0 || m_elementCount == 0)
        return;
    const char* tag = "EvReturnData::dumpBuffer";
    if (m_mode == 2 && !m_begun)
        sendBegin(tag, nullptr);
    std::vector<unsigned char> body = head(static_cast<uint64_t>(m_jobId), m_cdrType, m_elementCount, 16 + m_fill);
    std::memcpy(body.data() + 16, m_elements.data(), m_fill);
    const bool timed = timeLimited || m_elementTotal % kTimedEvery == 0;
    route(tag, msgType, body.data(), static_cast<uint32_t>(body.size()), timed);
    std::memset(m_elements.data(), 0, m_fill);
    m_fill = 0;
    m_elementCount = 0;
}

void EvReturnData::dumpBufferToSocket(int msgType, CZeSocket* socket)
{
    if (m_fill == 0 || m_elementCount == 0)
        return;
    const char* tag = "EvReturnData::dumpBufferToSocket";
    if (m_mode == 2 && !m_begun)
        sendBegin(tag, socket);
    std::vector<unsigned char> body = head(static_cast<uint64_t>(m_jobId), m_cdrType, m_elementCount, 16 + m_fill);
    std::memcpy(body.data() + 16, m_elements.data(), m_fill);
    route(tag, msgType, body.data(), static_cast<uint32_t>(body.size()), true, socket);
    std::memset(m_elements.data(), 0, m_fill);
    m_fill = 0;
    m_elementCount = 0;
}

// The job buffer goes out as records of at most 0xF830 bytes, cut at element boundaries.
void EvReturnData::dumpBufferForJob(int msgType)
{
    const char* tag = "EvReturnData::dumpBufferForJob";
    if (m_mode == 2 && !m_begun)
        sendBegin(tag, nullptr);
    uint64_t at = 0;
    while (at < m_jobFill) {
        uint64_t end = at;
        uint32_t count = 0;
        while (end < m_jobFill) {
            uint32_t elementSize = 0;
            std::memcpy(&elementSize, m_jobBuffer.data() + end + 4, 4);
            const uint64_t step = 8 + static_cast<uint64_t>(elementSize);
            if (end + step - at > kElementLimit)
                break;
            end += step;
            ++count;
        }
        if (count == 0) {
            // One element larger than any record: it cannot be sent.
            uint32_t elementSize = 0;
            std::memcpy(&elementSize, m_jobBuffer.data() + at + 4, 4);
            DebugLvl("EvReturnData::add", 0, "WARNING: Discarding buffer Size [%ld] Max Size [%ld]",
                     static_cast<long>(elementSize), static_cast<long>(kElementLimit));
            at += 8 + static_cast<uint64_t>(elementSize);
            continue;
        }
        std::vector<unsigned char> body = head(static_cast<uint64_t>(m_jobId), m_cdrType, count, 16 + (end - at));
        std::memcpy(body.data() + 16, m_jobBuffer.data() + at, end - at);
        route(tag, msgType, body.data(), static_cast<uint32_t>(body.size()), true);
        at = end;
    }
    m_jobFill = 0;
    m_jobCount = 0;
    std::vector<unsigned char>().swap(m_jobBuffer);
}

void EvReturnData::dumpBufferUptoCheckPoint()
{
    if (m_checkPointFill <= 0 || static_cast<uint64_t>(m_checkPointFill) > m_fill) {
        m_checkPointFill = 0;
        m_checkPointCount = 0;
        return;
    }
    std::vector<unsigned char> kept;
    try {
        kept.assign(m_elements.begin() + m_checkPointFill, m_elements.begin() + static_cast<long>(m_fill));
    } catch (const std::bad_alloc&) {
        DebugLvl("dumpBufferUptoCheckPoint", -1, "ERROR: Exception thrown when allocating memory");
        return;
    }
    const uint64_t keptCount = m_elementCount - static_cast<uint64_t>(m_checkPointCount);
    m_fill = static_cast<uint64_t>(m_checkPointFill);
    m_elementCount = static_cast<uint64_t>(m_checkPointCount);
    dumpBuffer(MsgCDRData);
    std::memcpy(m_elements.data(), kept.data(), kept.size());
    m_fill = kept.size();
    m_elementCount = keptCount;
    m_checkPointFill = 0;
    m_checkPointCount = 0;
}

void EvReturnData::sendEnd(const char* tag, uint32_t status)
{
    std::vector<unsigned char> body = head(static_cast<uint64_t>(m_jobId), m_cdrType, 0, 24);
    put32(body.data() + 12, m_errorFlag ? 1 : 0);
    put32(body.data() + 16, static_cast<uint32_t>(m_elementCount));
    put32(body.data() + 20, status);
    if (route(tag, MsgCDREnd, body.data(), 24, true) != Route::NoConnection)
        m_ended = true;
}

void EvReturnData::endBufferActual(int64_t status, bool smallFlush, bool disconnect)
{
    if (m_ended)
        return;
    dumpBufferActual(MsgCDRData, smallFlush);
    if (m_mode == 0 || (m_mode == 2 && !m_begun))
        return;
    sendEnd("EvReturnData::end", static_cast<uint32_t>(status));
    if (m_ended && disconnect) {
        evshared::disconnect();
    }
}

// Data for the event manager on a process that has no connection to it (the session-library
// types) most likely went to the wrong service.
void EvReturnData::warnMissingService()
{
    const int type = evshared::applicationType();
    if (type != 2 && type != 6)
        return;
    static const char kTag[] = "EvReturnData::dumpBufferActual";
    DebugLvl(kTag, 0, "*** IMPORTANT WARNING: It is likely that we are attempting to talk to a deprecated service (EvMgrC) ***");
    DebugLvl(kTag, 0, "*** IMPORTANT WARNING: If the purpose of calling this function is to send data to EvMgrS, then consider using EC_EMSA for initializing EvEvent ***");
    DebugLvl(kTag, 0, "*** IMPORTANT WARNING: To collect a dump at this point, set DebugBreakOnTalkingToMissingEvMgrC to 1 under YWD registry ***");
    unsigned long value = 0;
    YWPlatformInfo info(0, 0);
    const char* focus = YWPI_Focus::getFocus();
    if (focus != nullptr && *focus != '\0')
        info.setFocus(focus);
    if (info.getNumber("Ywd", "DebugBreakOnTalkingToMissingEvMgrC", &value) && value == 1) {
        DebugLvl(kTag, 0, "*** IMPORTANT WARNING: DebugBreakOnTalkingToMissingEvMgrC is set to 1 under YWD registry ***");
        YWPI_Focus::doCrashThisProcess(
            false, "*** IMPORTANT WARNING: DebugBreakOnTalkingToMissingEvMgrC is set to 1 under YWD registry. Breaking... ***");
    }
}

void EvReturnData::end(int64_t status) { endBufferActual(status, true, true); }
void EvReturnData::endBigBuffer(int64_t status) { endBufferActual(status, false, true); }
void EvReturnData::endForJM(int64_t status) { endBufferActual(status, true, false); }

void EvReturnData::endForJob(int64_t status)
{
    if (m_ended)
        return;
    dumpBufferForJob(MsgCDRData);
    if (m_mode != 1 && m_mode != 2)
        return;
    if (m_mode == 2 && !m_begun)
        return;
    sendEnd("EvReturnData::endForJob", static_cast<uint32_t>(status));
    if (m_ended && m_network == nullptr) {
        evshared::disconnect();
    }
}

void EvReturnData::flushForTyped() { dumpBuffer(MsgCDRData); }

void EvReturnData::addError(uint32_t code, const char* text)
{
    m_errorFlag = true;
    char fallback[64];
    if (text == nullptr) {
        snprintf(fallback, sizeof fallback, "Unspecified Error [%lu]", static_cast<unsigned long>(code));
        text = fallback;
    }
    const size_t n = strnlen(text, kElementLimit);
    std::vector<unsigned char> value(4 + n);
    put32(value.data(), code);
    std::memcpy(value.data() + 4, text, n);
    flushForTyped();
    const uint64_t saved = m_cdrType;
    m_cdrType = ErrorReturn;
    add(ErrorItem, value.data(), static_cast<uint32_t>(value.size()));
    dumpBuffer(MsgCDRData);
    m_cdrType = saved;
}

void EvReturnData::completeCDR(uint32_t value) { add(CompleteCDRItem, &value, 4); }

bool EvReturnData::SendThroughYwsession(unsigned long msgType, const void* body, uint32_t length)
{
    DebugLvl(kSessionTag, 6, "m_yws [%p], msgType [%lu], msgc [%p], sizeIn [%u]", static_cast<void*>(m_network),
             msgType, body, length);
    if (m_network == nullptr || body == nullptr || length == 0)
        return false;
    YWSessionCallbackFn callback = YWSessionCallback;
    if (callback == nullptr) {
        DebugLvl(kSessionTag, -1, "YWSessionCallback is not initialized");
        return false;
    }
    const uint32_t size = length > MaxSendBody ? static_cast<uint32_t>(MaxSendBody) : length;
    std::vector<unsigned char> framed(8 + MaxSendBody, 0);
    const uint32_t type = static_cast<uint32_t>(msgType);
    put32(framed.data(), type);
    put32(framed.data() + 4, size);
    std::memcpy(framed.data() + 8, body, size);
    if (!netEncodeDecode(0, MsgHeader, framed.data(), 8, false)) {
        DebugLvl(kSessionTag, -1, "netEncode failed for MSG_HEADER");
        DebugLvl(kSessionTag, -1, "m_yws [%p], msgType [%lu], msgc [%p], sizeIn [%u]", static_cast<void*>(m_network),
                 msgType, body, length);
        return false;
    }
    if (!netEncodeDecode(0, static_cast<int>(type), framed.data() + 8, static_cast<int>(size), decodeData)) {
        DebugLvl(kSessionTag, -1, "netEncode failed for payload");
        DebugLvl(kSessionTag, -1, "m_yws [%p], msgType [%lu], msgc [%p], sizeIn [%u]", static_cast<void*>(m_network),
                 msgType, body, length);
        return false;
    }
    ywsDataDescriptor descriptor{static_cast<uint64_t>(msgType), 8 + size, 0, framed.data()};
    ywsDatabuf data{24, 24, 0, &descriptor};
    const CZeError result = callback(m_network, kSessionCode, kSessionSubCode, &data);
    if (result.IsError()) {
        DebugLvl(kSessionTag, 0, "Failed in sending message through CYWNetwork. Error:[%s]", result.AsString().c_str());
        return false;
    }
    DebugLvl(kSessionTag, 6, "Succeeded sending message through YWSession");
    return true;
}

// Typed operations -----------------------------------------------------------------------------

void EvJobReturnData::setProgress(uint32_t percent)
{
    m_lastProgress = time(nullptr);
    flushForTyped();
    const uint64_t saved = m_cdrType;
    m_cdrType = PercentDoneReturn;
    add(PercentDoneItem, &percent, 4);
    dumpBuffer(MsgCDRData);
    m_cdrType = saved;
}

void EvJobReturnData::setJobID(int64_t jobId)
{
    flushForTyped();
    const uint64_t saved = m_cdrType;
    m_cdrType = JobIdReturn;
    add(JobIdItem, &jobId, 8);
    dumpBuffer(MsgCDRData);
    m_cdrType = saved;
}

int EvBackupReturn::returnItem(uint32_t id, const char* name, time_t time, int64_t size, uint32_t firstAttribute,
                               uint32_t secondAttribute)
{
    if (name == nullptr)
        return 0;
    const size_t n = strnlen(name, kElementLimit);
    if (n + 48 + 8 > kElementLimit) {
        DebugLvl("EvReturnData::add", 0, "WARNING: Discarding buffer Size [%ld] Max Size [%ld]",
                 static_cast<long>(n + 48), static_cast<long>(m_capacity));
        return 0;
    }
    std::vector<unsigned char> value(n + 48, ' ');
    put32(value.data(), id);
    char stamp[32] = {0};
    YwTime(time, stamp, sizeof stamp);
    std::memset(value.data() + 4, ' ', 20);
    std::memcpy(value.data() + 4, stamp, strnlen(stamp, 20));
    put64(value.data() + 24, static_cast<uint64_t>(size));
    put32(value.data() + 32, firstAttribute);
    put32(value.data() + 36, secondAttribute);
    std::memcpy(value.data() + 40, name, n);
    value[40 + n] = '\0';
    add(BackupItem, value.data(), static_cast<uint32_t>(value.size()));
    if (m_elementCount > 9)
        dumpBuffer(MsgCDRData);
    return 0;
}

void EvRestoreReturn::addCounted(uint32_t type, const void* value, uint32_t length)
{
    add(type, value, length);
    if (m_elementCount >= 256)
        dumpBuffer(MsgCDRData);
}

int EvRestoreReturn::returnItem(uint32_t firstId, const char* name, uint32_t secondId, int64_t value, uint32_t a,
                                uint32_t b, uint32_t c, uint32_t nameLength)
{
    if (name == nullptr)
        return 0;
    const size_t n = nameLength != 0 ? nameLength : strlen(name);
    if (n == 0)
        return 0;
    const size_t piece = 2 * BufferSize - 0xF880;
    for (size_t done = 0; done < n; done += piece) {
        const size_t k = n - done < piece ? n - done : piece;
        std::vector<unsigned char> element(28 + k);
        put32(element.data(), firstId);
        put32(element.data() + 4, secondId);
        put64(element.data() + 8, static_cast<uint64_t>(value));
        put32(element.data() + 16, a);
        put32(element.data() + 20, b);
        put32(element.data() + 24, c);
        std::memcpy(element.data() + 28, name + done, k);
        addCounted(RestoreItem, element.data(), static_cast<uint32_t>(element.size()));
    }
    return 0;
}

int EvRestoreReturn::returnItem_8_0(uint32_t a, uint32_t b, int64_t value, uint32_t c, uint32_t d, uint32_t e,
                                    const std::string* const* texts)
{
    if (texts == nullptr || texts[0] == nullptr)
        return 0;
    uint32_t count = 0;
    size_t bytes = 0;
    for (const std::string* const* t = texts; *t != nullptr; ++t) {
        ++count;
        bytes += (*t)->size() + 1;
        if (bytes > kElementLimit)
            break;
    }
    if (40 + bytes + 8 > kElementLimit) {
        DebugLvl("EvReturnData::add", 0, "WARNING: Discarding buffer Size [%ld] Max Size [%ld]",
                 static_cast<long>(40 + bytes), static_cast<long>(m_capacity));
        return 0;
    }
    std::vector<unsigned char> element(40 + bytes, 0);
    put32(element.data(), a);
    put32(element.data() + 4, b);
    put64(element.data() + 8, static_cast<uint64_t>(value));
    put32(element.data() + 16, c);
    put32(element.data() + 20, d);
    put32(element.data() + 24, e);
    put32(element.data() + 28, count);
    size_t at = 32;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(element.data() + at, texts[i]->c_str(), texts[i]->size() + 1);
        at += texts[i]->size() + 1;
    }
    addCounted(OldRestoreItem, element.data(), static_cast<uint32_t>(element.size()));
    return 0;
}

int EvRestoreReturn::returnItem_9_0(const std::string& text)
{
    const size_t n = text.size() < 65535 ? text.size() : 65535;
    addCounted(OldRestoreTextItem, text.data(), static_cast<uint32_t>(n));
    return 0;
}

int EvRestoreReturn::returnXMLItem(const std::string& text)
{
    CZeSocket own = m_socket;
    begin(XmlItemReturn, m_jobId, own.IsValid() ? &own : nullptr, 1);
    const size_t piece = 4103;
    size_t lastAt = 0;
    for (size_t done = 0; done < text.size(); done += piece) {
        const size_t k = text.size() - done < piece ? text.size() - done : piece;
        add(XmlPieceItem, text.data() + done, static_cast<uint32_t>(k));
        lastAt = done;
    }
    unsigned char endValue[4] = {0, 0, 0, 0};
    const size_t tail = text.size() - lastAt;
    std::memcpy(endValue, text.data() + lastAt, tail < 4 ? tail : 4);
    add(EndItem, endValue, 4);
    dumpBuffer(MsgCDRData);
    return 0;
}

int EvRestoreReturn::returnMessage(const char* text)
{
    if (text == nullptr)
        return 0;
    add(MessageTextItem, text, static_cast<uint32_t>(strnlen(text, kElementLimit)));
    dumpBuffer(MsgCDRData);
    return 0;
}

int EvRestoreReturn::predictionItem(const TPredictionItem* item)
{
    if (item != nullptr)
        addCounted(PredictionItem, item->bytes, sizeof item->bytes);
    return 0;
}

int EvRestoreReturn::predictionSizeItem(const TPredictionSizeItem* item)
{
    if (item != nullptr)
        addCounted(PredictionSizeItem, item->bytes, sizeof item->bytes);
    return 0;
}

void EvRestoreReturn::setJobProgress(int64_t jobId, int64_t first, const char* text, int64_t v1, int64_t v2,
                                     int64_t v3, int64_t v4, int64_t v5)
{
    m_lastJobProgress = time(nullptr);
    std::vector<unsigned char> body(1088, 0);
    put64(body.data(), static_cast<uint64_t>(static_cast<uint32_t>(jobId)));
    put64(body.data() + 8, static_cast<uint64_t>(first));
    put32(body.data() + 16, static_cast<uint32_t>(m_cdrType));
    if (text != nullptr)
        std::memcpy(body.data() + 20, text, strnlen(text, 1027));
    const int64_t values[5] = {v1, v2, v3, v4, v5};
    for (int i = 0; i < 5; ++i)
        put64(body.data() + 1048 + 8 * i, static_cast<uint64_t>(values[i]));
    // The own socket's job-id cut does not apply: the field already holds the low 32 bits.
    const int64_t saved = m_jobId;
    m_jobId = static_cast<int64_t>(static_cast<uint32_t>(jobId));
    route("EvRestoreReturn::setJobProgress", MsgJobProgress, body.data(), 1088, true);
    m_jobId = saved;
}

int EvDb2DataBaseReturn::returnDb(const char* name)
{
    if (name != nullptr)
        add(DatabaseNameItem, name, static_cast<uint32_t>(strnlen(name, kElementLimit)));
    return 0;
}

int EvDb2DataBaseReturn::returnDbInfo(const char* info)
{
    if (info != nullptr)
        add(DatabaseInfoItem, info, static_cast<uint32_t>(strnlen(info, kElementLimit)));
    return 0;
}

void sendResponse(int64_t jobId, CZeSocket* socket, uint32_t code, const char* text, CYwNetwork* network)
{
    EvReturnData data(network);
    if (code != 1 && text != nullptr)
        data.DebugLvl("::sendResponse", 0, "FAILED [%s]", text);
    data.begin(ResponseReturn, jobId, socket, 0);
    const char* t = text != nullptr ? text : "";
    const size_t n = strnlen(t, kElementLimit);
    std::vector<unsigned char> value(4 + n);
    put32(value.data(), code);
    std::memcpy(value.data() + 4, t, n);
    data.add(ResponseItem, value.data(), static_cast<uint32_t>(value.size()));
    data.end(0);
}

void sendNoJobId(int64_t jobId, CZeSocket* socket)
{
    EvReturnData data;
    data.begin(NoJobIdReturn, jobId, socket, 0);
    const uint32_t zero = 0;
    data.add(JobIdItem, &zero, 4);
    data.end(0);
}
