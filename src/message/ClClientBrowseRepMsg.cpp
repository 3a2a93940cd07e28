/*
 * Builds, writes and reads a list of entries, each a name with three numbers. On the sending side
 * the header's body size starts at 4 for the empty list and follows each added entry. On the
 * receiving side a read replaces the list, and each whole entry is charged to the memory budget
 * before it is stored. entrySize, serializeMsgBody and the read loop rely on the same entry layout
 * and must change together.
 */
#include "message/ClClientBrowseRepMsg.h"

#include "message/ClBodyReader.h"
#include "message/ClProxySerializer.h"
#include "message/ClElementBudget.h"

ClClientBrowseRepMsg::ClientBrowseEntry_t::ClientBrowseEntry_t() : number1(0), number64(0), number2(0) {}

ClClientBrowseRepMsg::ClientBrowseEntry_t::ClientBrowseEntry_t(const ClientBrowseEntry_t& other)
    : name(other.name), number1(other.number1), number64(other.number64), number2(other.number2)
{
}

ClClientBrowseRepMsg::ClientBrowseEntry_t::~ClientBrowseEntry_t() {}

ClClientBrowseRepMsg::ClClientBrowseRepMsg() : ClProxyMsg(CL_MSG_CLIENT_BROWSE_REP)
{
    msgBodyInitialized = true;
    setMsgSize(getMsgBodySize());
}

ClClientBrowseRepMsg::ClClientBrowseRepMsg(int32_t) {}

ClClientBrowseRepMsg::~ClClientBrowseRepMsg() {}

uint32_t ClClientBrowseRepMsg::entrySize(const ClientBrowseEntry_t& entry)
{
    // The three numbers take 16 bytes; the rest is the name in its wire form.
    return ClProxySerializer::getBufSize(entry.name) + 4 + 4 + 8;
}

void ClClientBrowseRepMsg::addEntry(char const* name, unsigned int number1, unsigned long number64,
                                    unsigned int number2)
{
    ClientBrowseEntry_t entry;
    entry.name = name != nullptr ? name : "";
    entry.number1 = number1;
    entry.number64 = number64;
    entry.number2 = number2;
    entries.push_back(entry);
    // A zero size marks a header that was not set up for sending, and it stays zero.
    if (header.msgSize != 0)
        header.msgSize += entrySize(entry);
}

int32_t ClClientBrowseRepMsg::serializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    ClProxySerializer::serialize(static_cast<uint32_t>(entries.size()), buf, bufSize, usedBufSize);
    for (const ClientBrowseEntry_t& entry : entries) {
        ClProxySerializer::serialize(entry.name, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(entry.number1, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(entry.number2, buf, bufSize, usedBufSize);
        ClProxySerializer::serialize(entry.number64, buf, bufSize, usedBufSize);
    }
    return CL_PROXY_STATUS_SUCCESS;
}

int32_t ClClientBrowseRepMsg::deserializeMsgBody(char* buf, uint32_t bufSize, uint32_t& usedBufSize)
{
    uint32_t count = 0;
    ClBodyReader read(buf, bufSize, usedBufSize);
    read(count);
    entries.clear();
    // An entry takes at least 17 bytes and reading stops at the first that is not whole, so a
    // count from the wire cannot make the loop outrun the body.
    for (; read.ok() && count > 0; --count) {
        ClientBrowseEntry_t entry;
        // Each entry is read through a position of its own, and usedBufSize moves on only once the
        // entry is whole and charged. A body cut inside its third entry thus gives two entries,
        // with usedBufSize at the end of the second.
        uint32_t position = usedBufSize;
        ClBodyReader readEntry(buf, bufSize, position);
        readEntry(entry.name)(entry.number1)(entry.number2)(entry.number64);
        if (!readEntry.ok())
            break;
        // The cost is that of the list node, the entry and the name's heap block: a name of 20
        // characters adds 21 bytes, one under 16 adds none.
        const int32_t charged = ClElementBudget::charge(ClElementBudget::kNodeBytes + sizeof entry +
                                                        ClElementBudget::heapOf(entry.name));
        // Leaves before the body is marked as initialized; entries stored so far remain in the
        // list.
        if (charged != CL_PROXY_STATUS_SUCCESS)
            return charged;
        usedBufSize = position;
        entries.push_back(entry);
    }
    msgBodyInitialized = true;
    return CL_PROXY_STATUS_SUCCESS;
}

uint32_t ClClientBrowseRepMsg::getMsgBodySize()
{
    uint32_t size = 4;
    for (const ClientBrowseEntry_t& entry : entries)
        size += entrySize(entry);
    // Brings a size that is already set in line with the list, while a header still at zero is
    // left untouched by a mere question about the size.
    if (header.msgSize != 0 && header.msgSize != size)
        header.msgSize = size;
    return size;
}
