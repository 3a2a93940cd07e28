/*
 * Pulls the instance and client names out of the arguments in one constructor: trailing pairs
 * first, then a scan of what is left.
 */
#include "registry/VMArgsAdjust.h"

#include <cstring>

namespace {
const char kFatalError[] = "**FatalError**";

bool is(const char* argument, const char* option)
{
    return argument != nullptr && strcmp(argument, option) == 0;
}
} // namespace

// With "prog -cn c1 -vm i1" both pairs are cut and argc goes 5, 3, 1. With "prog -vm i1 -cn c1"
// only "-cn" is cut; the scan then finds "-vm" and argc stays 3.
VMArgsAdjust::VMArgsAdjust(int& argc, char** argv, bool wantClientName)
    : m_sName(kFatalError), m_sClientName(kFatalError), m_bNameMissing(true), m_bClientNameMissing(true)
{
    if (argc < 3 || argv == nullptr)
        return;
    bool nameFound = false;
    bool clientFound = false;
    if (is(argv[argc - 2], "-vm") && argv[argc - 1] != nullptr) {
        m_sName = argv[argc - 1];
        m_bNameMissing = false;
        nameFound = true;
        argc -= 2;
        if (argc < 3)
            return;
    }
    if (wantClientName && is(argv[argc - 2], "-cn") && argv[argc - 1] != nullptr) {
        m_sClientName = argv[argc - 1];
        m_bClientNameMissing = false;
        clientFound = true;
        argc -= 2;
    }
    // Only a trailing pair sets nameFound or clientFound, so among scanned pairs the last one
    // wins.
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i + 1] == nullptr)
            continue;
        if (wantClientName && !clientFound && is(argv[i], "-cn")) {
            m_sClientName = argv[++i];
            m_bClientNameMissing = false;
        } else if (!nameFound && is(argv[i], "-vm")) {
            m_sName = argv[++i];
            m_bNameMissing = false;
        }
    }
}
