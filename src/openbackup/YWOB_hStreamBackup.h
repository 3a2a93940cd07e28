#pragma once
#include <cstdint>
#include <string>

#include "core/CZeError.h"

class ClProxyMsg;
class YWOB_hItem;
class YWOB_hStream;

// What the backup-item operations need of a stream's own fields: the open item, the caller's
// current buffer and the last GUID. A friend of the stream.
class YWOB_hStreamBackup {
public:
    static unsigned long long jobId(const YWOB_hStream& stream);
    // What a failed item leaves behind: the error-report callback, or the log.
    static void reportItemFailure(const YWOB_hStream& stream, const char* name, const char* identifier,
                                  const CZeError& error);
    static void dropOpenItem(YWOB_hStream& stream);
    // The given item must be the stream's open item; it is not looked at otherwise.
    static CZeError checkOpenItem(YWOB_hStream& stream, YWOB_hItem* item);
    static CZeError noConnection(const YWOB_hStream& stream);
    // The next piece of the caller's buffer (at most length bytes and one piece) copied out.
    static int32_t takeRequest(YWOB_hStream& stream, char* buffer, uint32_t* length);
    // The same piece in place: a pointer into the caller's buffer, which lives for the call.
    static const char* takeRequestPiece(YWOB_hStream& stream, uint32_t& length);
    static uint32_t requestMetadataId(const YWOB_hStream& stream);
    static void setLastGUID(YWOB_hStream& stream, const char* guid);
    // Before an item's header goes out: a GUID already waiting on the stream's connection (one
    // sent before any item, or a second one for the item before) would be taken for this
    // item's. It closes the stream and fails the item. Other messages waiting there are
    // dropped, as the GUID's receive would drop them.
    static CZeError refuseWaitingGUID(YWOB_hStream& stream, const std::string& name);
    // An item that ended well with the GUID it received. Until the stream's stop is
    // acknowledged no such GUID is proven the item's own: a late GUID of an earlier item cannot
    // be told from the next item's.
    static void noteEndedItem(YWOB_hStream& stream, const YWOB_hItem& item);
    static void confirmEndedItems(YWOB_hStream& stream);
    // Reports every item not yet confirmed as failed, saying why (under the stream lock), and
    // forgets them; the count of them.
    static unsigned long long failUnconfirmedItems(YWOB_hStream& stream, const std::string& why);
    // A GUID that no item waits for (the text says where it came): the proxy's GUIDs and the
    // stream's items are out of step. It closes the stream, reports every item not yet
    // confirmed as failed and returns 0x2010 naming the GUID.
    static CZeError refuseShiftedGUID(YWOB_hStream& stream, const std::string& guid, const std::string& where);
    // The GUID text of a received GUID message.
    static std::string guidOf(const ClProxyMsg* message);
};
