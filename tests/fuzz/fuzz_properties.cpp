// libFuzzer target: the registry's values-file reader over outside text. Whatever it reads must
// be what a save can write, and the written form must read back as the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry/YwRegCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    YwRegCache::ValueMap values;
    YwRegCache::parse(text.c_str(), values);
    for (const auto& pair : values)
        if (!YwRegCache::isStorableName(pair.first) || !YwRegCache::isStorableValue(pair.second))
            abort();
    YwRegCache::ValueMap back;
    YwRegCache::parse(YwRegCache::format(values).c_str(), back);
    if (back != values)
        abort();
    return 0;
}
