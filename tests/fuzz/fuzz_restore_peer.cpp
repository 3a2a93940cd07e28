// The server's seat of a restore of two objects: the proxy's answers, the object's header,
// metadata, data and end changed, reordered or joined by others. A restore reported as whole
// delivered exactly the bytes of the object asked for; a request the proxy accepted is ended
// exactly once; every call ends within its bound.
#include "PeerSeatFuzz.h"

namespace {

void acceptedRequestGone(int ends)
{
    if (ends != 1)
        peerfuzz::Broken("an accepted restore request was not ended exactly once");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peerfuzz::SetUpOnce();
    YWOBProbes::current().acceptedRequestGone = &acceptedRequestGone;
    FuzzedDataProvider in(data, size);
    // Backed up once: every input restores the same stored objects.
    static const std::vector<std::pair<std::string, std::string>> objects = {{"db/a.dmp", peerfuzz::Pattern(3000, 1)},
                                                                      {"db/b.dmp", peerfuzz::Pattern(70000, 2)}};
    static const peerfuzz::Stored stored = peerfuzz::BackUpOnce(objects);
    if (stored.ids.empty())
        peerfuzz::Broken("the usual exchange failed a backup");
    const std::vector<std::string>& ids = stored.ids;
    ywpeer::BackupProxy proxy;
    proxy.adoptCatalogue(stored.catalogue);
    if (!proxy.start())
        return 0;
    peerfuzz::Plan plan(in, peerfuzz::ExchangeOf("restore_peer"));
    plan.Start(proxy.proxy());
    for (size_t i = 0; i < objects.size(); ++i) {
        const peerfuzz::Deadline deadline(8);
        peerfuzz::Handle handle(proxy.port(), 2, "-restore");
        if (!handle.ok())
            break;
        std::snprintf(handle.get()->ywGuid, sizeof handle.get()->ywGuid, "%s", ids[i].c_str());
        bool whole = ywbr_open(handle.get(), objects[i].first.c_str(), 1, nullptr) == 0;
        std::string got;
        char buffer[4096];
        while (whole) {
            const int rc = ywbr_read(handle.get(), buffer, sizeof buffer);
            if (rc == 0) {
                got.append(buffer, sizeof buffer);
                if (got.size() > objects[i].second.size() + sizeof buffer)
                    break;
                continue;
            }
            // The end of the object: the negative shortfall, no error.
            if (rc < 0 && -rc <= static_cast<int>(sizeof buffer) && handle.get()->errorCode == 0)
                got.append(buffer, sizeof buffer - static_cast<size_t>(-rc));
            else
                whole = false;
            break;
        }
        whole = ywbr_close(handle.get()) == 0 && whole;
        deadline.Check("a restore call outlived its bound");
        if (whole && got != objects[i].second)
            peerfuzz::Broken("a restore reported as whole delivered other bytes than the object's");
    }
    // The stop ends the injecting thread's waits.
    proxy.stop();
    plan.StopInjecting();
    return 0;
}
