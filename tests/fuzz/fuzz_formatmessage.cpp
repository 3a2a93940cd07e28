// libFuzzer target: formatMessageString with outside texts, buffer sizes and parameters. Input:
// a size byte, a type byte, a reference number byte, eight value bytes, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ywevparam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11)
        return 0;
    const unsigned long bufferSize = 1 + data[0] * 2ul;
    evParam param;
    memset(&param, 0, sizeof param);
    param.type = data[1] % 14;
    memcpy(param.data, data + 3, 8);
    param.length = param.type == 11 ? strnlen(param.data, 8) : 8;
    const int n = data[2] % 16;
    std::vector<char> text(bufferSize + 1, '\0');
    const size_t textLength = size - 11 < bufferSize - 1 ? size - 11 : bufferSize - 1;
    memcpy(text.data(), data + 11, textLength);
    text[bufferSize] = '\x7f';
    formatMessageString(text.data(), bufferSize, &param, n);
    if (text[bufferSize] != '\x7f' || strnlen(text.data(), bufferSize) >= bufferSize)
        abort();
    char out[1025];
    formatArgument(&param, out, data[2] & 1);
    return 0;
}
