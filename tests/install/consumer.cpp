// A program outside the library's tree: the C interface's error handles and one exported class,
// through the installed headers and library.
#include <cstdio>
#include <cstring>

#include "YWOB.h"
#include "core/CZeString.h"

int main()
{
    // No session slot: the interface refuses the call and hands back an error.
    YWOB_hError* error = nullptr;
    const int32_t rc = YWOB_Init(nullptr, "localhost", 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &error);
    if (rc == 0 || error == nullptr) {
        std::fprintf(stderr, "YWOB_Init without a session slot succeeded\n");
        return 1;
    }
    int32_t code = 0;
    char text[512] = {0};
    const int32_t got = YWOB_GetError(error, &code, text, sizeof text);
    YWOB_FreeError(error);
    if (got != code || code == 0 || text[0] == '\0') {
        std::fprintf(stderr, "YWOB_GetError gave %d, code %d, text \"%s\"\n", got, code, text);
        return 1;
    }

    CZeString name("yw");
    name.Append("base", 4);
    if (std::strcmp(name.c_str(), "ywbase") != 0 || name.GetLength() != 6) {
        std::fprintf(stderr, "CZeString gave \"%s\"\n", name.c_str());
        return 1;
    }
    std::printf("consumer: error 0x%x \"%s\"; %s\n", static_cast<unsigned>(code), text, name.c_str());
    return 0;
}
