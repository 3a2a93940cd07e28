#pragma once
#include <list>
#include <string>
#include <utility>

#include "message/ClProxyMsg.h"

// 0x10: the configuration of a scan phase: five text lists and one list of text pairs, whose
// meaning the exchanging programs set. A received body is appended to the lists held.
class ClScanConfigMsg : public ClProxyMsg {
public:
    typedef std::list<std::string> TextList;
    typedef std::list<std::pair<std::string, std::string> > PairList;

    ClScanConfigMsg();
    ClScanConfigMsg(const TextList& list1, const TextList& list2, const TextList& list3, const TextList& list4,
                    const TextList& list5, const PairList& pairs);
    ~ClScanConfigMsg() override;

    int32_t serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    int32_t deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize) override;
    uint32_t getMsgBodySize() override;

    void get(TextList& list1, TextList& list2, TextList& list3, TextList& list4, TextList& list5,
             PairList& pairs) const;

private:
    TextList textList1;
    TextList textList2;
    TextList textList3;
    TextList textList4;
    TextList textList5;
    PairList pairList;
};
