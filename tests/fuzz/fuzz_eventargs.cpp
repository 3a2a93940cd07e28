// libFuzzer target: GetEventMessageArguments over outside event records. The input is the
// record from its first byte; what it does not fill stays zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "events/EvLinkedList.h"
#include "ywevparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MsgEvent* msg = static_cast<MsgEvent*>(calloc(1, sizeof(MsgEvent)));
    memcpy(msg, data, size < sizeof(MsgEvent) ? size : sizeof(MsgEvent));
    LL_HEADER* list = nullptr;
    if (GetEventMessageArguments(msg, &list) != 1)
        abort();
    for (LL_HEADER* p = list; p != nullptr; p = p->next) {
        evParam* param = reinterpret_cast<evParam*>(p);
        if (param->length > 1023)
            abort();
        char out[1025];
        formatArgument(param, out, 0);
    }
    EvLinkedListDeleteAll(&list);
    free(msg);
    return 0;
}
