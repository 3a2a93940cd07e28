/*
 * Gathers items to restore from tape into one size-limited message and hands them out again at the
 * other end. On the sending side add checks each item against the limit and raises
 * m_nRunningBodySize by its wire size. On the receiving side deserializeMsgBody rebuilds tapes and
 * items, and getNext empties the list. itemSize, getMsgBodySize and the two body methods must
 * agree on one layout: drive count, pairs of drive serial and bar code, command type, item count,
 * items.
 */
#include "message/ClTapeRestoreDataMsg.h"

#include "core/FXErrorUtil.h"
#include "core/FXString.h"
#include "message/ClBodyReader.h"
#include "message/ClMsgLog.h"
#include "message/ClProxySerializer.h"

namespace {
// One code stands for three refusals in add: list lengths that differ, another bar code and a full
// body.
const uint32_t ERROR_BUFFER_OVERFLOW_CODE = 111;
const uint32_t ERROR_NO_DATA_CODE = 232;

bool addTraceOn()
{
    return LogDebugLevel() > 2;
}

// Wire size of one item for a message of `tapeCount` tapes.
uint64_t itemSize(size_t tapeCount, const std::string& name, const std::string& exception)
{
    // Each tape costs an 8-byte sequence, then come 8 bytes of flags and both texts with one extra
    // byte each. Two tapes, a name of 4 characters and no exception text give 16 + 8 + 5 + 1 = 30.
    return 8ULL * tapeCount + 8 + name.size() + 1 + exception.size() + 1;
}

std::string joinTexts(const std::vector<std::string>& texts, const char* separator)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i != 0)
            joined += separator;
        joined += texts[i];
    }
    return joined;
}
} // namespace

std::string AsString(IBMiSAVCommandType type)
{
    switch (type) {
    case IBMiSAV_notSet: return "notSet";
    case IBMiSAV_SAVLIB: return "SAVLIB";
    case IBMiSAV_SAVCHGOBJ: return "SAVCHGOBJ";
    case IBMiSAV_SAVDLO: return "SAVDLO";
    case IBMiSAV_SAVCFG: return "SAVCFG";
    case IBMiSAV_SAVSEC: return "SAVSEC";
    case IBMiSAV_SAVOBJ: return "SAVOBJ";
    case IBMiSAV_SAVSAV: return "SAVSAV";
    case IBMiSAV_SAVSAVCHG: return "SAVSAVCHG";
    case IBMiSAV_SAVDLOCHG: return "SAVDLOCHG";
    }
    // deserializeMsgBody keeps whatever number it receives, so a value outside the list can reach
    // this point.
    return "unknown";
}

TapeRestoreData::TapeRestoreData(std::vector<int64_t> vecSequence, uint64_t flags, const std::string& name,
                                 const std::string& exception)
    : m_vecSequence(std::move(vecSequence)), m_ulFlags(flags), m_strName(name), m_strException(exception)
{
}

ClTapeRestoreDataMsg::ClTapeRestoreDataMsg(IBMiSAVCommandType commandType)
    : ClProxyMsg(CL_MSG_TAPE_RESTORE_DATA), m_eCommandType(commandType), m_nRunningBodySize(0)
{
}

ClTapeRestoreDataMsg::~ClTapeRestoreDataMsg() {}

CZeError ClTapeRestoreDataMsg::add(const std::vector<std::string>& vecDriveSerial,
                                   const std::vector<std::string>& vecBarCode, const std::vector<long>& vecSequence,
                                   unsigned long flags, const std::string& name, const std::string& exception)
{
    // Either list being empty counts as no tapes fixed yet, which is also the state clear leaves
    // behind.
    if (m_vecDriveSerial.empty() || m_vecBarCode.empty()) {
        m_vecDriveSerial = vecDriveSerial;
        m_vecBarCode = vecBarCode;
        // While no item is held this covers the fixed 12 bytes and the texts: one drive "D1" and
        // one tape "T00001" give 12 + 3 + 7 = 22.
        m_nRunningBodySize = static_cast<int32_t>(getMsgBodySize());
    } else {
        // Lengths are compared first, so the loop below can index both bar code lists with one
        // counter.
        if (vecDriveSerial.size() != m_vecDriveSerial.size() || vecBarCode.size() != m_vecBarCode.size()) {
            if (addTraceOn())
                GetLogWriter()->LogMessage(3, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, "%s",
                                           "Size of drives/tapes list changed");
            return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, ERROR_BUFFER_OVERFLOW_CODE);
        }
        // Only the tapes must match; the drives first taken stay with the message.
        for (size_t i = 0; i < vecBarCode.size(); ++i) {
            if (vecBarCode[i] != m_vecBarCode[i]) {
                if (addTraceOn())
                    GetLogWriter()->LogMessage(3, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, "Next bar code %s",
                                               vecBarCode[i].c_str());
                return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, ERROR_BUFFER_OVERFLOW_CODE);
            }
        }
    }

    const uint64_t size = itemSize(m_vecBarCode.size(), name, exception);
    // A body of exactly 65,536 bytes still fits: a 22-byte item is accepted on top of 65,514 bytes
    // and refused on top of 65,515. The test comes before the push, so a refused item changes
    // neither the list nor the running size.
    if (static_cast<uint64_t>(m_nRunningBodySize) + size > static_cast<uint64_t>(s_nMaxBodySize)) {
        if (addTraceOn())
            GetLogWriter()->LogMessage(3, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr, "%s", "Buffer full.");
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, ERROR_BUFFER_OVERFLOW_CODE);
    }

    // long has only 32 bits on some platforms; the copy to int64 keeps each sequence at the 8
    // bytes itemSize counts.
    m_listItems.push_back(
        TapeRestoreData(std::vector<int64_t>(vecSequence.begin(), vecSequence.end()), flags, name, exception));
    m_nRunningBodySize += static_cast<int32_t>(size);
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());

    if (addTraceOn()) {
        std::string sequences;
        for (size_t i = 0; i < vecSequence.size() && i < m_vecBarCode.size(); ++i) {
            if (i != 0)
                sequences += ";";
            sequences += FXString::Format("%ld", vecSequence[i]);
        }
        GetLogWriter()->LogMessage(3, __PRETTY_FUNCTION__, __LINE__, 0ULL, nullptr,
                                   "Added %s with exception '%s' flags 0x%llX at sequence %s to restore from tape %s "
                                   "using drive %s. Registered %lu items. Message size [%lu]",
                                   name.c_str(), exception.c_str(), static_cast<unsigned long long>(flags),
                                   sequences.c_str(), joinTexts(m_vecBarCode, ";").c_str(),
                                   joinTexts(m_vecDriveSerial, ",").c_str(),
                                   static_cast<unsigned long>(m_listItems.size()),
                                   static_cast<unsigned long>(m_nRunningBodySize));
    }
    return CZeError::Success();
}

CZeError ClTapeRestoreDataMsg::getNext(TapeRestoreData& item)
{
    if (m_listItems.empty())
        return FXErrorUtil::ErrorWin32(ZE_CODE_LOCATION, ERROR_NO_DATA_CODE);
    // Copied before pop_front destroys the element; on the error above, the caller's item keeps
    // its content.
    item = m_listItems.front();
    m_listItems.pop_front();
    return CZeError::Success();
}

void ClTapeRestoreDataMsg::clear()
{
    // m_eCommandType is kept, so the next batch belongs to the same save command.
    m_listItems.clear();
    m_vecBarCode.clear();
    m_vecDriveSerial.clear();
    m_nRunningBodySize = 0;
}

int32_t ClTapeRestoreDataMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    const size_t driveCount = m_vecDriveSerial.size();
    // Serials and bar codes go out as pairs under one count, so the lists must be equally long;
    // nothing is written before this check.
    if (driveCount != m_vecBarCode.size()) {
        CL_MSG_LOG_ERROR("The size of m_vecDriveSerial(%zu) and m_vecBarCode(%zu) does not match.", driveCount,
                         m_vecBarCode.size());
        return CL_PROXY_STATUS_INVALID;
    }
    ClProxySerializer::serialize(static_cast<uint32_t>(driveCount), buf, bufSize, usedBufSize);
    for (size_t i = 0; i < driveCount; ++i) {
        ClProxySerializer::serialize(m_vecDriveSerial[i], buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(m_vecBarCode[i], buf, bufSize, usedBufSize);
    }
    ClProxySerializer::serialize(static_cast<uint32_t>(m_eCommandType), buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(static_cast<uint32_t>(m_listItems.size()), buf, bufSize, usedBufSize);
    for (const TapeRestoreData& item : m_listItems) {
        // The reader takes exactly driveCount sequences per item, so another number would shift
        // every field after it. Earlier fields are written by then, so a refusal here leaves a
        // partial body behind.
        if (item.m_vecSequence.size() != driveCount) {
            CL_MSG_LOG_ERROR("The size of m_vecDriveSerial(%zu) and m_vecSequence(%zu) does not match.", driveCount,
                             item.m_vecSequence.size());
            return CL_PROXY_STATUS_INVALID;
        }
        for (int64_t sequence : item.m_vecSequence)
            ClProxySerializer::serialize(sequence, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.m_ulFlags, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.m_strName, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(item.m_strException, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClTapeRestoreDataMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Read element by element into locals, never sizing anything from a count on the wire: a
    // count promising more than the body holds ends at the first missing element, and the
    // object keeps what it had unless the whole body reads.
    uint32_t position = usedBufSize;
    ClBodyReader read(buf, bufSize, position);
    uint32_t driveCount = 0;
    read(driveCount);
    std::vector<std::string> driveSerials;
    std::vector<std::string> barCodes;
    // Starts at the 12 bytes of drive count, command type and item count, and grows with texts and
    // items as getMsgBodySize does.
    uint64_t bodySize = 12;
    for (uint32_t i = 0; read.ok() && i < driveCount; ++i) {
        std::string serial;
        std::string barCode;
        read(serial)(barCode);
        if (!read.ok())
            break;
        bodySize += serial.size() + 1 + barCode.size() + 1;
        driveSerials.push_back(serial);
        barCodes.push_back(barCode);
    }
    uint32_t commandType = 0;
    uint32_t itemCount = 0;
    read(commandType)(itemCount);
    std::list<TapeRestoreData> items;
    for (uint32_t j = 0; read.ok() && j < itemCount; ++j) {
        TapeRestoreData item;
        for (uint32_t i = 0; read.ok() && i < driveCount; ++i) {
            int64_t sequence = 0;
            read(sequence);
            if (read.ok())
                item.m_vecSequence.push_back(sequence);
        }
        read(item.m_ulFlags)(item.m_strName)(item.m_strException);
        if (!read.ok())
            break;
        // The batch limit of the sender holds for what is received too.
        bodySize += itemSize(driveCount, item.m_strName, item.m_strException);
        if (bodySize > static_cast<uint64_t>(s_nMaxBodySize)) {
            CL_MSG_LOG_ERROR("%s", "Buffer full.");
            return CL_PROXY_STATUS_INVALID;
        }
        items.push_back(std::move(item));
    }
    // A failed read in any loop above ends here, with the members and usedBufSize still untouched.
    if (!read.ok())
        return read.status();

    // No error return follows, so the members change together; the old contents go away with the
    // locals.
    m_vecDriveSerial.swap(driveSerials);
    m_vecBarCode.swap(barCodes);
    m_eCommandType = static_cast<IBMiSAVCommandType>(static_cast<int32_t>(commandType));
    m_listItems.swap(items);
    usedBufSize = position;
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClTapeRestoreDataMsg::getMsgBodySize()
{
    // Drive count, command type and item count at 4 bytes each. An empty message thus measures 12
    // here, while m_nRunningBodySize is 0 until the first add.
    uint64_t size = 12;
    for (const std::string& serial : m_vecDriveSerial)
        size += serial.size() + 1;
    for (const std::string& barCode : m_vecBarCode)
        size += barCode.size() + 1;
    for (const TapeRestoreData& item : m_listItems)
        size += itemSize(m_vecDriveSerial.size(), item.m_strName, item.m_strException);
    return static_cast<uint32_t>(size);
}
