/*
 * Holds five text lists and a list of text pairs and moves them to and from a message body through
 * ClProxySerializer. A sender fills the object through the long constructor, which also sets the
 * body size; a receiver starts with an empty one, has the body read into it and takes copies out
 * with get().
 */
#include "message/ClScanConfigMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"

ClScanConfigMsg::ClScanConfigMsg() {}

ClScanConfigMsg::ClScanConfigMsg(const TextList& list1, const TextList& list2, const TextList& list3,
                                 const TextList& list4, const TextList& list5, const PairList& pairs)
    : ClProxyMsg(CL_MSG_SCAN_CONFIG), textList1(list1), textList2(list2), textList3(list3), textList4(list4),
      textList5(list5), pairList(pairs)
{
    msgBodyInitialized = true;
    // Comes after the lists are initialised, since the size is computed from their contents.
    setMsgSize(getMsgBodySize());
}

ClScanConfigMsg::~ClScanConfigMsg() {}

int32_t ClScanConfigMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // This order is the wire format, and deserializeMsgBody must read in the same one.
    ClProxySerializer::serialize(textList1, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(textList2, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(textList3, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(textList4, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(textList5, buf, bufSize, usedBufSize);
    ClProxySerializer::serialize(pairList, buf, bufSize, usedBufSize);
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClScanConfigMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    // Read leniently: a short body stops at the first missing field and shows in the
    // whole-message size check.
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(textList1)(textList2)(textList3)(textList4)(textList5)(pairList);
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClScanConfigMsg::getMsgBodySize()
{
    // Must count the same six fields that are written. Six empty lists still take 24 bytes, a
    // 4-byte count for each.
    return ClProxySerializer::getBufSize(textList1) + ClProxySerializer::getBufSize(textList2) +
           ClProxySerializer::getBufSize(textList3) + ClProxySerializer::getBufSize(textList4) +
           ClProxySerializer::getBufSize(textList5) + ClProxySerializer::getBufSize(pairList);
}

void ClScanConfigMsg::get(TextList& list1, TextList& list2, TextList& list3, TextList& list4, TextList& list5,
                          PairList& pairs) const
{
    // Assignment replaces what the caller's lists held before.
    list1 = textList1;
    list2 = textList2;
    list3 = textList3;
    list4 = textList4;
    list5 = textList5;
    pairs = pairList;
}
