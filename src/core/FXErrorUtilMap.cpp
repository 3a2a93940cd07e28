// The error-code equivalence map: fixed lists of codes that mean the same failure in the errno
// and Win32 code spaces. Codes of one list are equivalent to each other; the relation is not
// transitive across lists (errno 2 is Win32 2 and Win32 3, which are not each other).
#include <cstddef>

#include "core/FXErrorUtil.h"
#include "core/auto_lock.h"

namespace {

constexpr int32_t W(uint32_t code)
{
    return static_cast<int32_t>(0x80070000u | code);
}

constexpr int32_t E(uint32_t errnoValue)
{
    return static_cast<int32_t>(0xECCC0000u | errnoValue);
}

// Each list ends with 0.
const int32_t hr0001[] = {W(1), E(1), 0};        // ERROR_INVALID_FUNCTION, EPERM
const int32_t hr0002[] = {W(2), E(2), 0};        // ERROR_FILE_NOT_FOUND, ENOENT
const int32_t hr0003[] = {W(3), E(2), 0};        // ERROR_PATH_NOT_FOUND, ENOENT
const int32_t hr0004[] = {W(111), E(75), 0};     // ERROR_BUFFER_OVERFLOW, EOVERFLOW
const int32_t hr0005[] = {W(14), E(12), 0};      // ERROR_OUTOFMEMORY, ENOMEM
const int32_t hr0006[] = {W(80), E(17), 0};      // ERROR_FILE_EXISTS, EEXIST
const int32_t hr0007[] = {W(109), E(32), 0};     // ERROR_BROKEN_PIPE, EPIPE
const int32_t hr0008[] = {W(258), E(110), 0};    // WAIT_TIMEOUT, ETIMEDOUT
const int32_t hr0009[] = {W(112), E(28), 0};     // ERROR_DISK_FULL, ENOSPC
const int32_t hr0010[] = {W(5), E(13), 0};       // ERROR_ACCESS_DENIED, EACCES

const int32_t hrsock_0001[] = {E(1), 0};
const int32_t hrsock_0002[] = {E(2), 0};
const int32_t hrsock_0003[] = {E(3), 0};
const int32_t hrsock_0004[] = {E(4), W(10004), 0};   // EINTR, WSAEINTR
const int32_t hrsock_0005[] = {E(5), 0};
const int32_t hrsock_0006[] = {E(6), 0};
const int32_t hrsock_0007[] = {E(7), 0};
const int32_t hrsock_0008[] = {E(8), 0};
const int32_t hrsock_0009[] = {E(9), W(10009), 0};   // EBADF, WSAEBADF
const int32_t hrsock_0010[] = {E(10), 0};
const int32_t hrsock_0011[] = {E(11), 0};
const int32_t hrsock_0012[] = {E(12), 0};
const int32_t hrsock_0013[] = {E(13), W(10013), 0};  // EACCES, WSAEACCES
const int32_t hrsock_0014[] = {E(14), W(10014), 0};  // EFAULT, WSAEFAULT
const int32_t hrsock_0015[] = {E(15), 0};
const int32_t hrsock_0016[] = {E(16), 0};
const int32_t hrsock_0017[] = {E(17), 0};
const int32_t hrsock_0018[] = {E(18), 0};
const int32_t hrsock_0019[] = {E(19), 0};
const int32_t hrsock_0020[] = {E(20), 0};
const int32_t hrsock_0021[] = {E(21), 0};
const int32_t hrsock_0022[] = {E(22), W(10022), 0};  // EINVAL, WSAEINVAL
const int32_t hrsock_0023[] = {E(23), 0};
const int32_t hrsock_0024[] = {E(24), W(10024), 0};  // EMFILE, WSAEMFILE
const int32_t hrsock_0025[] = {E(25), 0};
const int32_t hrsock_0026[] = {E(26), 0};
const int32_t hrsock_0027[] = {E(27), 0};
const int32_t hrsock_0028[] = {E(28), 0};
const int32_t hrsock_0029[] = {E(29), 0};
const int32_t hrsock_0030[] = {E(30), 0};
const int32_t hrsock_0031[] = {E(31), 0};
const int32_t hrsock_0032[] = {E(32), 0};
const int32_t hrsock_0033[] = {E(33), 0};
const int32_t hrsock_0034[] = {E(34), 0};
const int32_t hrsock_0035[] = {E(35), 0};
const int32_t hrsock_0036[] = {E(36), 0};
const int32_t hrsock_0037[] = {E(37), 0};
const int32_t hrsock_0038[] = {E(38), 0};
const int32_t hrsock_0039[] = {E(39), 0};
const int32_t hrsock_0040[] = {E(11), W(10035), 0};   // EAGAIN, WSAEWOULDBLOCK
const int32_t hrsock_0041[] = {E(115), W(10036), 0};  // EINPROGRESS, WSAEINPROGRESS
const int32_t hrsock_0042[] = {E(114), W(10037), 0};  // EALREADY, WSAEALREADY
const int32_t hrsock_0043[] = {E(88), W(10038), 0};   // ENOTSOCK, WSAENOTSOCK
const int32_t hrsock_0044[] = {E(89), W(10039), 0};   // EDESTADDRREQ, WSAEDESTADDRREQ
const int32_t hrsock_0045[] = {E(90), W(10040), 0};   // EMSGSIZE, WSAEMSGSIZE
const int32_t hrsock_0046[] = {E(91), W(10041), 0};   // EPROTOTYPE, WSAEPROTOTYPE
const int32_t hrsock_0047[] = {E(92), W(10042), 0};   // ENOPROTOOPT, WSAENOPROTOOPT
const int32_t hrsock_0048[] = {E(93), W(10043), 0};   // EPROTONOSUPPORT, WSAEPROTONOSUPPORT
const int32_t hrsock_0049[] = {E(94), W(10044), 0};   // ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT
const int32_t hrsock_0050[] = {E(95), W(10045), 0};   // EOPNOTSUPP, WSAEOPNOTSUPP
const int32_t hrsock_0051[] = {E(96), W(10046), 0};   // EPFNOSUPPORT, WSAEPFNOSUPPORT
const int32_t hrsock_0052[] = {E(97), W(10047), 0};   // EAFNOSUPPORT, WSAEAFNOSUPPORT
const int32_t hrsock_0053[] = {E(98), W(10048), 0};   // EADDRINUSE, WSAEADDRINUSE
const int32_t hrsock_0054[] = {E(99), W(10049), 0};   // EADDRNOTAVAIL, WSAEADDRNOTAVAIL
const int32_t hrsock_0055[] = {E(100), W(10050), 0};  // ENETDOWN, WSAENETDOWN
const int32_t hrsock_0056[] = {E(101), W(10051), 0};  // ENETUNREACH, WSAENETUNREACH
const int32_t hrsock_0057[] = {E(102), W(10052), 0};  // ENETRESET, WSAENETRESET
const int32_t hrsock_0058[] = {E(103), W(10053), 0};  // ECONNABORTED, WSAECONNABORTED
const int32_t hrsock_0059[] = {E(104), W(10054), 0};  // ECONNRESET, WSAECONNRESET
const int32_t hrsock_0060[] = {E(105), W(10055), 0};  // ENOBUFS, WSAENOBUFS
const int32_t hrsock_0061[] = {E(106), W(10056), 0};  // EISCONN, WSAEISCONN
const int32_t hrsock_0062[] = {E(107), W(10057), 0};  // ENOTCONN, WSAENOTCONN
const int32_t hrsock_0063[] = {E(108), W(10058), 0};  // ESHUTDOWN, WSAESHUTDOWN
const int32_t hrsock_0064[] = {E(109), W(10059), 0};  // ETOOMANYREFS, WSAETOOMANYREFS
const int32_t hrsock_0065[] = {E(110), W(10060), 0};  // ETIMEDOUT, WSAETIMEDOUT
const int32_t hrsock_0066[] = {E(111), W(10061), 0};  // ECONNREFUSED, WSAECONNREFUSED
const int32_t hrsock_0067[] = {E(40), W(10062), 0};   // ELOOP, WSAELOOP
const int32_t hrsock_0068[] = {E(36), W(10063), 0};   // ENAMETOOLONG, WSAENAMETOOLONG
const int32_t hrsock_0069[] = {E(112), W(10064), 0};  // EHOSTDOWN, WSAEHOSTDOWN
const int32_t hrsock_0070[] = {E(113), W(10065), 0};  // EHOSTUNREACH, WSAEHOSTUNREACH
const int32_t hrsock_0071[] = {E(39), W(10066), 0};   // ENOTEMPTY, WSAENOTEMPTY
const int32_t hrsock_0072[] = {W(10067), 0};          // WSAEPROCLIM
const int32_t hrsock_0073[] = {E(87), W(10068), 0};   // EUSERS, WSAEUSERS
const int32_t hrsock_0074[] = {E(122), W(10069), 0};  // EDQUOT, WSAEDQUOT
const int32_t hrsock_0075[] = {E(116), W(10070), 0};  // ESTALE, WSAESTALE
const int32_t hrsock_0076[] = {E(66), W(10071), 0};   // EREMOTE, WSAEREMOTE
const int32_t hrsock_0077[] = {E(11), W(11002), 0};   // EAGAIN, WSATRY_AGAIN
const int32_t hrsock_0078[] = {E(61), W(11004), 0};   // ENODATA, WSANO_DATA
const int32_t hrsock_0079[] = {E(12), W(8), 0};       // ENOMEM, ERROR_NOT_ENOUGH_MEMORY
const int32_t hrsock_0080[] = {E(22), W(87), 0};      // EINVAL, ERROR_INVALID_PARAMETER
const int32_t hrsock_0081[] = {W(10091), 0};          // WSASYSNOTREADY
const int32_t hrsock_0082[] = {W(10092), 0};          // WSAVERNOTSUPPORTED
const int32_t hrsock_0083[] = {W(10093), 0};          // WSANOTINITIALISED
const int32_t hrsock_0084[] = {W(11001), 0};          // WSAHOST_NOT_FOUND
const int32_t hrsock_0085[] = {W(11003), 0};          // WSANO_RECOVERY
const int32_t hrsock_0086[] = {W(10101), 0};          // WSAEDISCON
const int32_t hrsock_0087[] = {W(10107), 0};          // WSASYSCALLFAILURE
const int32_t hrsock_0088[] = {W(995), 0};            // ERROR_OPERATION_ABORTED
const int32_t hrsock_0089[] = {W(996), 0};            // ERROR_IO_INCOMPLETE
const int32_t hrsock_0090[] = {W(997), 0};            // ERROR_IO_PENDING
const int32_t hrsock_0091[] = {W(6), 0};              // ERROR_INVALID_HANDLE

const int32_t* const hrMap[] = {
    hr0001, hr0002, hr0003, hr0004, hr0005, hr0006, hr0007, hr0008, hr0009, hr0010,
    hrsock_0001, hrsock_0002, hrsock_0003, hrsock_0004, hrsock_0005, hrsock_0006, hrsock_0007,
    hrsock_0008, hrsock_0009, hrsock_0010, hrsock_0011, hrsock_0012, hrsock_0013, hrsock_0014,
    hrsock_0015, hrsock_0016, hrsock_0017, hrsock_0018, hrsock_0019, hrsock_0020, hrsock_0021,
    hrsock_0022, hrsock_0023, hrsock_0024, hrsock_0025, hrsock_0026, hrsock_0027, hrsock_0028,
    hrsock_0029, hrsock_0030, hrsock_0031, hrsock_0032, hrsock_0033, hrsock_0034, hrsock_0035,
    hrsock_0036, hrsock_0037, hrsock_0038, hrsock_0039, hrsock_0040, hrsock_0041, hrsock_0042,
    hrsock_0043, hrsock_0044, hrsock_0045, hrsock_0046, hrsock_0047, hrsock_0048, hrsock_0049,
    hrsock_0050, hrsock_0051, hrsock_0052, hrsock_0053, hrsock_0054, hrsock_0055, hrsock_0056,
    hrsock_0057, hrsock_0058, hrsock_0059, hrsock_0060, hrsock_0061, hrsock_0062, hrsock_0063,
    hrsock_0064, hrsock_0065, hrsock_0066, hrsock_0067, hrsock_0068, hrsock_0069, hrsock_0070,
    hrsock_0071, hrsock_0072, hrsock_0073, hrsock_0074, hrsock_0075, hrsock_0076, hrsock_0077,
    hrsock_0078, hrsock_0079, hrsock_0080, hrsock_0081, hrsock_0082, hrsock_0083, hrsock_0084,
    hrsock_0085, hrsock_0086, hrsock_0087, hrsock_0088, hrsock_0089, hrsock_0090, hrsock_0091,
};
static_assert(sizeof(hrMap) / sizeof(hrMap[0]) == 101, "the map has 101 lists");

bool ListHolds(const int32_t* list, int32_t code)
{
    for (; *list != 0; ++list)
        if (*list == code)
            return true;
    return false;
}

} // namespace

// Built before the default-priority statics of the library, and compiled right after, so
// that every later static initialiser already sees the filled containers.
std::set<FXErrorUtil::hresult_pair> FXErrorUtil::s_setErrorMappings __attribute__((init_priority(102)));
std::map<int32_t, std::set<int32_t> > FXErrorUtil::s_mapErrorCodeMatchSets __attribute__((init_priority(102)));
bool FXErrorUtil::s_bErrorMappingsCompiled = false;
FXCriticalSection FXErrorUtil::s_csErrorMappings __attribute__((init_priority(102)));

namespace {
struct CompileAtLoad {
    CompileAtLoad() { FXErrorUtil::CompileErrorMappingsIntoContainer(); }
};
CompileAtLoad s_compileAtLoad __attribute__((init_priority(102)));
} // namespace

void FXErrorUtil::CompileErrorMappingsIntoContainer()
{
    if (__atomic_load_n(&s_bErrorMappingsCompiled, __ATOMIC_ACQUIRE))
        return;
    auto_lock lock(s_csErrorMappings);
    if (s_bErrorMappingsCompiled)
        return;
    for (const int32_t* list : hrMap) {
        if (list[0] == 0)
            continue;
        for (size_t i = 0; list[i] != 0; ++i) {
            for (size_t j = i + 1; list[j] != 0; ++j) {
                s_setErrorMappings.insert(hresult_pair{list[i], list[j]});
                s_setErrorMappings.insert(hresult_pair{list[j], list[i]});
                s_mapErrorCodeMatchSets[list[i]].insert(list[j]);
                s_mapErrorCodeMatchSets[list[j]].insert(list[i]);
            }
        }
    }
    __atomic_store_n(&s_bErrorMappingsCompiled, true, __ATOMIC_RELEASE);
}

bool FXErrorUtil::Matches(int a, int b)
{
    if (a == b)
        return true;
    if (__atomic_load_n(&s_bErrorMappingsCompiled, __ATOMIC_ACQUIRE))
        return s_setErrorMappings.find(hresult_pair{a, b}) != s_setErrorMappings.end();
    for (const int32_t* list : hrMap)
        if (ListHolds(list, a) && ListHolds(list, b))
            return true;
    return false;
}

std::set<int32_t> FXErrorUtil::GetMatches(int code)
{
    std::set<int32_t> matches;
    try {
        if (__atomic_load_n(&s_bErrorMappingsCompiled, __ATOMIC_ACQUIRE)) {
            auto it = s_mapErrorCodeMatchSets.find(code);
            if (it != s_mapErrorCodeMatchSets.end())
                matches = it->second;
            return matches;
        }
        for (const int32_t* list : hrMap) {
            if (!ListHolds(list, code))
                continue;
            for (const int32_t* p = list; *p != 0; ++p)
                if (*p != code)
                    matches.insert(*p);
        }
    } catch (const std::bad_alloc&) {
        // An empty answer: the getters then report "no equivalent".
    }
    return matches;
}
