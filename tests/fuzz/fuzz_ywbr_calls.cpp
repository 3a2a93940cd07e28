// The caller's seat of the stream backup/restore interface: an input is a sequence of calls on
// three handles, a null one, a copy of another's (foreign once that one has ended) and ended
// ones, against the test proxy. No call crashes or hangs; an object closed with success in a
// backup is in the proxy's catalogue whole, under the identifier the close gave.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "PeerSeatFuzz.h"

namespace {

struct Slot {
    YWBRHandle_t handle;
    std::string name;    // the object open for writing
    std::string written; // what its writes took
    bool writing = false;
};

bool InCatalogue(const ywpeer::BackupProxy& proxy, const std::string& id, const std::string& bytes)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        for (const auto& item : proxy.catalogue()) {
            if (item->backupId == id || item->guid == id)
                return item->dataFile.empty() && std::string(item->data.begin(), item->data.end()) == bytes;
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
}

// Ends a slot's record. The library refuses a record one part of which is no longer its own (a
// parameter block the copy's end released): then each part is ended on its own, as a caller
// who knows both are its own does, so that the wrapper (its session and threads) does not stay.
void EndSlot(YWBRHandle_t& handle)
{
    if (ywbr_end(&handle) == 0 || (handle.params == nullptr && handle.wrapper == nullptr))
        return;
    YWBRHandle_t part;
    std::memcpy(&part, &handle, sizeof part);
    part.params = nullptr;
    ywbr_end(&part);
    std::memcpy(&part, &handle, sizeof part);
    part.wrapper = nullptr;
    ywbr_end(&part);
    handle.params = nullptr;
    handle.wrapper = nullptr;
}

// What the foreign record made of its own (a parameter block, or a wrapper that a call on the
// copy made), as opposed to what it shares with a slot.
struct ForeignOwn {
    YWBRParams_t* params = nullptr;
    void* wrapper = nullptr;

    // After a call on the record: what it refers to no more was ended or replaced by the call,
    // what it refers to anew the call made.
    void Follow(const YWBRHandle_t& foreign, const YWBRParams_t* paramsBefore, const void* wrapperBefore)
    {
        if (foreign.params != params)
            params = foreign.params != nullptr && foreign.params != paramsBefore ? foreign.params : nullptr;
        if (foreign.wrapper != wrapper)
            wrapper = foreign.wrapper != nullptr && foreign.wrapper != wrapperBefore ? foreign.wrapper : nullptr;
    }
    // Before the record is written over (or forgotten), its own part is ended, as a caller ends
    // what it made before it forgets it; the slots' part stays theirs. Each part on its own: a
    // wrapper made over a slot's parameter block outlives that block.
    void End(const YWBRHandle_t& foreign)
    {
        YWBRHandle_t own;
        if (wrapper != nullptr) {
            std::memcpy(&own, &foreign, sizeof own);
            own.params = nullptr;
            own.wrapper = wrapper;
            ywbr_end(&own);
        }
        if (params != nullptr) {
            std::memcpy(&own, &foreign, sizeof own);
            own.params = params;
            own.wrapper = nullptr;
            ywbr_end(&own);
        }
        params = nullptr;
        wrapper = nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    peerfuzz::SetUpOnce();
    FuzzedDataProvider in(data, size);
    ywpeer::BackupProxy proxy;
    if (!proxy.start())
        return 0;
    Slot slots[3];
    for (Slot& slot : slots)
        std::memset(&slot.handle, 0, sizeof slot.handle);
    YWBRHandle_t foreign;
    std::memset(&foreign, 0, sizeof foreign);
    ForeignOwn foreignOwn;
    const char* const names[] = {"a.dmp", "b.dmp", "", "../x", "c/d.dmp"};
    const char* const modeWords[] = {"-backup", "-restore", "-query"};
    const uint64_t modes[] = {1, 2, 0};
    std::string cmdLines[3];
    for (int mode = 0; mode < 3; ++mode)
        cmdLines[mode] = peerfuzz::CmdLine(proxy.port(), modeWords[mode]);
    for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
        const peerfuzz::Deadline deadline(6);
        const int which = in.ConsumeIntegralInRange<int>(0, 4);
        Slot* slot = which < 3 ? &slots[which] : nullptr;
        YWBRHandle_t* handle = which < 3 ? &slot->handle : which == 3 ? &foreign : nullptr;
        const YWBRParams_t* paramsBefore = foreign.params;
        const void* wrapperBefore = foreign.wrapper;
        const int call = in.ConsumeIntegralInRange<int>(0, 9);
        switch (call) {
        case 0: {
            // Making a handle again clears it: a caller ends the one it held first (of a copy,
            // what it made of its own).
            if (slot != nullptr) {
                EndSlot(*handle);
                slot->writing = false;
            } else if (handle == &foreign) {
                foreignOwn.End(foreign);
            }
            if (ywbr_memset_and_allocate_params(handle) == 0 && slot != nullptr) {
                const int mode = in.ConsumeIntegralInRange<int>(0, 2);
                handle->params->mode = modes[mode];
                // The caller's option text outlives every handle that points at it, copies too.
                handle->cmdLine = cmdLines[mode].c_str();
            }
            break;
        }
        case 1:
            ywbr_init(handle);
            break;
        case 2: {
            const char* name = names[in.ConsumeIntegralInRange<int>(0, 4)];
            if (ywbr_open(handle, name, in.ConsumeIntegralInRange<int>(-1, 2), nullptr) == 0 && slot != nullptr &&
                handle->params != nullptr && handle->params->mode == 1) {
                slot->name = name;
                slot->written.clear();
                slot->writing = true;
            }
            break;
        }
        case 3: {
            const std::string bytes = in.ConsumeRandomLengthString(3000);
            const bool nullBuffer = in.ConsumeIntegralInRange<int>(0, 7) == 0;
            if (ywbr_write(handle, nullBuffer ? nullptr : bytes.data(), static_cast<int>(bytes.size())) == 0 &&
                slot != nullptr && slot->writing)
                slot->written += nullBuffer ? std::string() : bytes;
            break;
        }
        case 4: {
            char buffer[1024];
            ywbr_read(handle, buffer, in.ConsumeIntegralInRange<int>(-1, 1024));
            break;
        }
        case 5: {
            const bool writing = slot != nullptr && slot->writing;
            if (ywbr_close(handle) == 0 && writing) {
                if (!InCatalogue(proxy, handle->ywGuid, slot->written))
                    peerfuzz::Broken("an object closed with success is not whole in the catalogue");
            }
            if (slot != nullptr)
                slot->writing = false;
            break;
        }
        case 6:
            ywbr_end(handle);
            if (slot != nullptr)
                slot->writing = false;
            break;
        case 7: {
            YWBRBrowseResp_t* found = nullptr;
            size_t count = 0;
            const bool query = in.ConsumeBool();
            const bool all = in.ConsumeBool();
            const bool response = in.ConsumeBool();
            ywbr_browse(handle, query ? "*" : nullptr, nullptr, 0, 0, all ? 1 : 0, response ? &found : nullptr, &count);
            std::free(found);
            break;
        }
        case 8:
            // The foreign handle: a copy of another one's record, which may end under it.
            foreignOwn.End(foreign);
            std::memcpy(&foreign, &slots[in.ConsumeIntegralInRange<int>(0, 2)].handle, sizeof foreign);
            break;
        default:
            ywbr_free_metadata_list(nullptr);
            break;
        }
        deadline.Check("an interface call outlived its bound");
        if (handle == &foreign && call != 8)
            foreignOwn.Follow(foreign, paramsBefore, wrapperBefore);
    }
    for (Slot& slot : slots)
        EndSlot(slot.handle);
    // The copy last: what it made of its own (an init of a copied record) ends with it, what it
    // shares with a slot has ended already.
    foreignOwn.End(foreign);
    ywbr_end(&foreign);
    proxy.stop();
    return 0;
}
