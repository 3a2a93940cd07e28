// libFuzzer target: the language-pack loader and look-up over outside files. The input, behind
// the two magic words, is the pack; every look-up must stay inside the loaded bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "events/EvCatalog.h"
#include "events/EvLangPack.h"
#include "events/EventsTestHooks.h"

namespace {
std::string packDirectory()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/fuzzlangpack.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            abort();
        setlangPackPath((std::string(pattern) + "/").c_str());
        return std::string(pattern);
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = packDirectory() + "/ywTabLangPack_client.langpack";
    std::vector<unsigned char> pack(8);
    const uint32_t magic[2] = {0x65B4F297u, 0x8405C662u};
    memcpy(pack.data(), magic, 8);
    pack.insert(pack.end(), data, data + size);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        abort();
    fwrite(pack.data(), 1, pack.size(), f);
    fclose(f);
    evtesthooks::resetLangPack();
    const char* english = "The service [^1%s] has failed with error [^2%d].";
    for (int catalog : {0, 1, 3, -1}) {
        for (int locale : {1, 2, 3, 6, 0x7FFF}) {
            for (const char* key : {"", "A", "BASE_SERVICE_FAILED", "\xff"}) {
                const char* text = getStringFromLangPack(catalog, locale, 2, english, key);
                if (text != nullptr && strlen(text) >= pack.size())
                    abort();
            }
        }
    }
    // Through the catalogs too, with a substitution of the translation.
    char buf[256];
    EvGetLocText(0x03000003ul, buf, sizeof buf, 1, "svc", 5);
    EvGetLocText(0x03000001ul, buf, sizeof buf, 2, "svc");
    return 0;
}
