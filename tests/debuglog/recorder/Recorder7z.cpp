// Test engine: appends each command line (UTF-8, one per line) to $YW_7ZREC_FILE and returns
// $YW_7ZREC_STATUS with $YW_7ZREC_TEXT / $YW_7ZREC_WTEXT as its error texts; a list command
// gets $YW_7ZREC_LIST entries.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/FXString.h"
#include "debuglog/C7zip.h"

extern "C" __attribute__((visibility("default"))) int Handle7zCompression(CompressionParams* params)
{
    if (const char* file = std::getenv("YW_7ZREC_FILE")) {
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%s|%s|%s\n", FXString::ToString(params->m_commandLine).c_str(),
                         params->m_listing != nullptr ? "listing" : "-", params->m_fileMap != nullptr ? "map" : "-");
            std::fclose(out);
        }
    }
    if (const char* text = std::getenv("YW_7ZREC_TEXT"))
        params->m_errorText = text;
    if (const char* text = std::getenv("YW_7ZREC_WTEXT"))
        params->m_errorTextW = FXString::ToWstring(text);
    const char* count = std::getenv("YW_7ZREC_LIST");
    if (count != nullptr && params->m_listing != nullptr)
        for (int i = 0; i < std::atoi(count); ++i)
            params->m_listing->push_back(
                C7zListEntry{L"member" + std::to_wstring(i), 10ULL + i, 5ULL + i, "2024-01-31 10:00:00"});
    const char* status = std::getenv("YW_7ZREC_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
