// The server's seat of a browse: its replies changed, cut, doubled or joined by others. A browse
// reported as whole holds only replies of its own request (names of what was backed up that
// match it); every call ends within its bound.
#include <cstdlib>
#include <set>

#include "PeerSeatFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peerfuzz::SetUpOnce();
    FuzzedDataProvider in(data, size);
    // Backed up once: every input browses the same stored objects.
    static const peerfuzz::Stored stored =
        peerfuzz::BackUpOnce({{"one.dmp", "1"}, {"two.log", "22"}, {"three.dmp", "333"}});
    if (stored.ids.empty())
        peerfuzz::Broken("the usual exchange failed a backup");
    ywpeer::BackupProxy proxy;
    proxy.adoptCatalogue(stored.catalogue);
    if (!proxy.start())
        return 0;
    peerfuzz::Plan plan(in, peerfuzz::ExchangeOf("browse_peer"));
    plan.Start(proxy.proxy());
    {
        const peerfuzz::Deadline deadline(8);
        peerfuzz::Handle handle(proxy.port(), 0, "-query");
        YWBRBrowseResp_t* found = nullptr;
        size_t count = 0;
        if (handle.ok() && ywbr_browse(handle.get(), "*.dmp", nullptr, 0, 0, 1, &found, &count) == 0) {
            for (size_t i = 0; i < count; ++i) {
                const std::string path = found[i].path;
                const std::string::size_type slash = path.rfind('/');
                const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
                if (leaf != "one.dmp" && leaf != "three.dmp")
                    peerfuzz::Broken("a browse reported as whole holds a reply of no request of its own");
            }
        }
        std::free(found);
        deadline.Check("a browse call outlived its bound");
    }
    // The stop ends the injecting thread's waits.
    proxy.stop();
    plan.StopInjecting();
    return 0;
}
