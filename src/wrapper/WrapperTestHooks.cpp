#include "wrapper/WrapperTestHooks.h"

#include <atomic>

namespace wrapper_internal {

namespace {
constexpr unsigned int kDefaultOpenRoundMs = 200;
std::atomic<unsigned int> g_openRoundMs{kDefaultOpenRoundMs};
} // namespace

void SetOpenRoundMs(unsigned int ms)
{
    g_openRoundMs.store(ms == 0 ? kDefaultOpenRoundMs : ms);
}

unsigned int OpenRoundMs()
{
    return g_openRoundMs.load();
}

} // namespace wrapper_internal
