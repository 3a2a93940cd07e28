#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/CZeError.h"
#include "message/ClProxyMsg.h"

// The IBM i save commands; carried as a uint32.
enum IBMiSAVCommandType : int32_t {
    IBMiSAV_notSet = 0,
    IBMiSAV_SAVLIB = 1,
    IBMiSAV_SAVCHGOBJ = 2,
    IBMiSAV_SAVDLO = 3,
    IBMiSAV_SAVCFG = 4,
    IBMiSAV_SAVSEC = 5,
    IBMiSAV_SAVOBJ = 6,
    IBMiSAV_SAVSAV = 7,
    IBMiSAV_SAVSAVCHG = 8,
    IBMiSAV_SAVDLOCHG = 9,
};

// "notSet", "SAVLIB", ... ; "unknown" for any other value.
std::string AsString(IBMiSAVCommandType type);

// One item to restore from tape: a sequence number for each tape of its message, in the
// message's tape order, a flags word, the name of what is restored and an exception text.
struct TapeRestoreData {
    TapeRestoreData() : m_ulFlags(0) {}
    TapeRestoreData(std::vector<int64_t> vecSequence, uint64_t flags, const std::string& name,
                    const std::string& exception);
    TapeRestoreData(const TapeRestoreData&) = default;
    TapeRestoreData(TapeRestoreData&&) = default;
    TapeRestoreData& operator=(const TapeRestoreData&) = default;

    std::vector<int64_t> m_vecSequence;
    uint64_t m_ulFlags;
    std::string m_strName;
    std::string m_strException;
};
typedef TapeRestoreData TapeRestoreData_t;

// 0x56: the items to restore from tape for one save command, in a batch of at most 65,536
// bytes of body. The first add fixes the tapes (bar codes) and the drives that read them;
// every later item must name the same tapes in the same order. The receiver takes the items
// out again with getNext in the order they were added.
class ClTapeRestoreDataMsg : public ClProxyMsg {
public:
    static const int32_t s_nMaxBodySize = 65536;

    // Also the factory's constructor (with 0); the header gets the type, nothing is marked and
    // the body size stays 0 until the first item is added.
    explicit ClTapeRestoreDataMsg(IBMiSAVCommandType commandType);
    ~ClTapeRestoreDataMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    // Win32 111 when the tapes differ from the message's (in number or in any bar code) or
    // when the item would take the body past 65,536 bytes; the item is then not added.
    CZeError add(const std::vector<std::string>& vecDriveSerial, const std::vector<std::string>& vecBarCode,
                 const std::vector<long>& vecSequence, unsigned long flags, const std::string& name,
                 const std::string& exception);
    // Hands out and removes the first item; Win32 232 when none is left.
    CZeError getNext(TapeRestoreData& item);
    // Back to the empty state for the next batch with new tapes.
    void clear();

    IBMiSAVCommandType getCommandType() const { return m_eCommandType; }
    const std::vector<std::string>& getBarCodes() const { return m_vecBarCode; }
    const std::vector<std::string>& getDriveSerials() const { return m_vecDriveSerial; }
    size_t getItemCount() const { return m_listItems.size(); }
    int32_t getRunningBodySize() const { return m_nRunningBodySize; }

private:
    IBMiSAVCommandType m_eCommandType;
    std::vector<std::string> m_vecBarCode;
    std::vector<std::string> m_vecDriveSerial;
    std::list<TapeRestoreData> m_listItems;
    int32_t m_nRunningBodySize;
};
