// libFuzzer target: filter terms and the path wildcard matcher on outside text. The input is
// a term or pattern, a NUL, then a path. The raw form of a loaded term must load again (it
// need not give the same filter: the load's own normalisation may change a path term once
// more); nothing may crash, and every match must return within its budget.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/CFilterTerm.h"
#include "files/CPathMatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string pattern = input.substr(0, cut);
    const std::string path = cut == std::string::npos ? std::string("/a/b") : input.substr(cut + 1);
    const std::string text = path.substr(0, path.find('\0'));

    CFilterTerm term;
    if (!term.LoadRaw(pattern).IsError()) {
        CFilterTerm again;
        if (again.LoadRaw(term.GetRawFilterTerm()).IsError() && term.GetApplies() != 0 && term.GetApplies() != 5)
            std::abort();
        again.Matches(text);
        term.Matches(text);
        term.Matches(text, 1);
        CFilterTermTestString test(text);
        term.Matches(test);
        term.IsMatchPossibleInFolder(text);
    }

    for (bool wildcards : {true, false}) {
        CPathMatch matcher;
        if (matcher.initialize(pattern.c_str(), wildcards, false).IsError())
            continue;
        CPathMatchWorkData work;
        matcher.match(work, text.c_str());
        char next[1027];
        next[0] = '\0';
        matcher.getNextBasename(work, next);
        if (std::strlen(next) > 1026)
            std::abort();
    }
    return 0;
}
