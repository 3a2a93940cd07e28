// The server's seat of a backup of three items: the GUID replies, dedupe answers and the stop
// acknowledgement changed, reordered or joined by others. A backup reported as whole gave each
// item a distinct, non-empty identifier; every call ends within its bound.
#include <set>

#include "PeerSeatFuzz.h"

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
        if (handle.ok())
            ywbr_end(handle.get());
        deadline.Check("a backup call outlived its bound");
    }
    // The stop ends the injecting thread's waits.
    proxy.stop();
    plan.StopInjecting();
    return 0;
}
