// The server's seat of a backup of three items: the GUID replies, dedupe answers and the stop
// acknowledgement changed, reordered or joined by others. A backup reported as whole gave each
// item a distinct, non-empty identifier and had its stream's stop acknowledged; every call ends
// within its bound.
#include <set>

#include "PeerSeatFuzz.h"

namespace {

// Whether the proxy put a service check of its own on a stream, for a request other than the
// stop (a reaction's): one still unread when the stop goes out cannot be told from the stop's
// acknowledgement.
bool StrayCheckOnStream(const ywpeer::TestProxy& proxy)
{
    for (const ywpeer::ConnectionRecord& record : proxy.connections()) {
        if (record.kind != ywpeer::ConnectionKind::Stream)
            continue;
        for (const ywpeer::ReceivedMessage& message : record.messages)
            if (message.type != CL_MSG_OB_STOP_STREAM_REQ && proxy.serviceChecksAfter(message.type) > 0)
                return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peerfuzz::SetUpOnce();
    FuzzedDataProvider in(data, size);
    ywpeer::BackupProxy proxy;
    if (!proxy.start())
        return 0;
    peerfuzz::Plan plan(in, peerfuzz::ExchangeOf("backup_peer"));
    plan.Start(proxy.proxy());
    {
        const peerfuzz::Deadline deadline(8);
        peerfuzz::Handle handle(proxy.port(), 1, "-backup");
        bool whole = handle.ok();
        std::set<std::string> ids;
        // Made once: every input backs up the same items.
        static const std::string items[] = {peerfuzz::Pattern(1000, 0), peerfuzz::Pattern(21000, 1),
                                            peerfuzz::Pattern(41000, 2)};
        for (int i = 0; i < 3 && whole; ++i) {
            const std::string name = "item" + std::to_string(i);
            const std::string& bytes = items[i];
            whole = ywbr_open(handle.get(), name.c_str(), 1, nullptr) == 0 &&
                    ywbr_write(handle.get(), bytes.data(), static_cast<int>(bytes.size())) == 0 &&
                    ywbr_close(handle.get()) == 0;
            if (whole) {
                if (handle.get()->ywGuid[0] == '\0')
                    peerfuzz::Broken("an item backed up as whole has no identifier");
                if (!ids.insert(handle.get()->ywGuid).second)
                    peerfuzz::Broken("two items backed up as whole have one identifier");
            }
        }
        const bool ended = handle.ok() && ywbr_end(handle.get()) == 0;
        deadline.Check("a backup call outlived its bound");
        // Only the stop's acknowledgement (a service check after it) confirms what was stored.
        if (whole && ended && !plan.Injects(CL_MSG_SERVICE_CHECK, true) && !StrayCheckOnStream(proxy.proxy()) &&
            proxy.proxy().serviceChecksAfter(CL_MSG_OB_STOP_STREAM_REQ) == 0)
            peerfuzz::Broken("a backup reported as stored had no acknowledgement of its stream's stop");
    }
    // The stop ends the injecting thread's waits.
    proxy.stop();
    plan.StopInjecting();
    return 0;
}
